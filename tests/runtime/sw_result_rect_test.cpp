// Drawing per-class quadrilaterals on a frame in one graphics job: what is
// drawn, when no job begins, and that a failure cancels the job.
#include <gtest/gtest.h>

#include <memory>

#include "pf/sys.h"
#include "pf_host/test_api.h"
#include "runtime/sw_result.h"
#include "test_support/capture.h"
#include "test_support/nv21_frame.h"

namespace
{

// Fills boxes on a small NV21 frame of flat luma 100, then judges the call by its return code, the
// frame's pixels and the counts of job calls that pfh keeps. SetUp gives a started platform, a new
// frame and an empty list of three classes; put_box adds to the list and fill() makes the call.
// The counts run from the last pfh::reset, so one made after several calls covers them together.
constexpr const char *kFill = "sample_common_vis_npu_fill_rect";
constexpr const char *kCheck = "sample_sample_common_vis_npu_fill_rect_check_param";
constexpr uint32_t kGreen = 0x00FF00;
// Full green in limited range gives 16 + 219 * 0.587 = 144.6, which rounds to 145.
constexpr uint8_t kGreenY = 145; // the cover's luma in limited range

// Appends one axis-aligned box as four corners, going round from top left. It checks no bounds, so
// the caller must leave room in the class.
void put_box(npu_rect_info &info, uint32_t c, uint32_t x1, uint32_t y1, uint32_t x2, uint32_t y2)
{
    // The old count is the free slot: a first box goes to slot 0 and leaves the count at 1.
    vis_point *q = info.rect[c][info.roi_num[c]++];
    q[0] = {x1, y1};
    q[1] = {x2, y1};
    q[2] = {x2, y2};
    q[3] = {x1, y2};
    ++info.total_num;
}

class SwRect : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        pfh::reset();
        ASSERT_EQ(pf_mpi_sys_init(), 0);
        frame_ = std::make_unique<vt::Nv21Frame>(64, 32, 100, 128, 128);
        // make_unique zeroes the struct, so each class starts without boxes.
        info_ = std::make_unique<npu_rect_info>();
        info_->class_num = 3;
    }
    void TearDown() override
    {
        frame_.reset();
        pf_mpi_sys_exit();
        pfh::reset();
    }
    // Runs the call with its output captured; the error lines are handed over only when a test
    // asks for them.
    uint32_t fill(std::vector<std::string> *err = nullptr)
    {
        vt::Capture cap;
        uint32_t ret = sample_common_vis_npu_fill_rect(&frame_->info, info_.get(), kGreen);
        if (err != nullptr) {
            *err = cap.stop().err_lines();
        }
        return ret;
    }
    std::unique_ptr<vt::Nv21Frame> frame_;
    std::unique_ptr<npu_rect_info> info_;
};

TEST_F(SwRect, EveryClassIsDrawnInOneJob)
{
    put_box(*info_, 0, 2, 2, 10, 10);
    // Class 1 stays empty, so the drawing has to carry on past a gap in the classes.
    put_box(*info_, 2, 40, 16, 60, 30);
    ASSERT_EQ(fill(), 0u);
    EXPECT_EQ(pfh::call_count("pf_mpi_vgs_begin_job"), 1u);
    EXPECT_EQ(pfh::call_count("pf_mpi_vgs_add_cover_task"), 2u);
    EXPECT_EQ(pfh::call_count("pf_mpi_vgs_end_job"), 1u);
    EXPECT_EQ(frame_->y(6, 6), kGreenY);
    EXPECT_EQ(frame_->y(50, 20), kGreenY);
    EXPECT_EQ(frame_->y(30, 6), 100) << "outside every box";
}

TEST_F(SwRect, NothingToDrawBeginsNoJob)
{
    // All three counts are zero, and that is success, not an error.
    ASSERT_EQ(fill(), 0u);
    EXPECT_EQ(pfh::call_count("pf_mpi_vgs_begin_job"), 0u);
}

TEST_F(SwRect, RefusedListsBeginNoJob)
{
    struct Case {
        const char *name;
        void (*spoil)(npu_rect_info &);
        uint32_t code;
        const char *line;
    };
    const Case cases[] = {
        {"101 classes", [](npu_rect_info &i) { i.class_num = 101; }, 0xA0338007u,
         "Error,rect_info->class_num(101) is greater than 100!"},
        {"51 boxes in class 0", [](npu_rect_info &i) { i.roi_num[0] = 51; }, 0xA0338007u,
         "Error,rect_info->roi_num[0](51) is greater than 50!"},
        {"51 boxes in class 2", [](npu_rect_info &i) { i.roi_num[2] = 51; }, 0xA0338007u,
         "Error,rect_info->roi_num[2](51) is greater than 50!"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        *info_ = npu_rect_info{};
        info_->class_num = 3;
        // A valid box is in the list, so a missed refusal would go on to begin a job.
        put_box(*info_, 0, 2, 2, 10, 10);
        c.spoil(*info_);
        std::vector<std::string> err;
        EXPECT_EQ(fill(&err), c.code);
        EXPECT_TRUE(vt::contains_in_order(err, {{kCheck, c.line}, {kFill, "Error,check param fail!"}}));
    }
    // A class beyond class_num is not looked at.
    *info_ = npu_rect_info{};
    info_->class_num = 1;
    info_->roi_num[1] = 51;
    EXPECT_EQ(fill(), 0u);
    std::vector<std::string> err;
    vt::Capture cap;
    EXPECT_EQ(sample_common_vis_npu_fill_rect(nullptr, info_.get(), kGreen), 0xA033800Au);
    EXPECT_TRUE(vt::contains_in_order(cap.stop().err_lines(),
                                      {{kCheck, "Error,frame_info or rect_info is PF_NULL!"}}));
    // There is no reset within this test, so zero covers the refused calls and the accepted empty
    // one alike.
    EXPECT_EQ(pfh::call_count("pf_mpi_vgs_begin_job"), 0u);
}

TEST_F(SwRect, PlatformFailuresCancelTheJobAndDrawNothing)
{
    struct Case {
        const char *op;
        // With 2, the first cover is already in the job when the second fails, so the cancel has
        // to discard accepted work.
        int nth;
        const char *line;
        // Zero when the begin itself fails, as there is then no job to cancel.
        uint64_t cancels;
    };
    const Case cases[] = {
        {"pf_mpi_vgs_begin_job", 1, "Error,vgs begin job fail!", 0},
        {"pf_mpi_vgs_add_cover_task", 2, "pf_mpi_vgs_add_cover_task fail", 1},
        {"pf_mpi_vgs_end_job", 1, "pf_mpi_vgs_end_job fail", 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.op);
        // A full restart per case clears the call counts and gives a frame with nothing drawn on
        // it.
        TearDown();
        SetUp();
        put_box(*info_, 0, 2, 2, 10, 10);
        put_box(*info_, 1, 40, 16, 60, 30);
        pfh::inject_fault(c.op, c.nth, 0x12345);
        std::vector<std::string> err;
        // The platform's own code comes back unchanged.
        EXPECT_EQ(fill(&err), 0x12345u);
        EXPECT_TRUE(vt::contains_in_order(err, {{kFill, c.line}}));
        EXPECT_EQ(pfh::call_count("pf_mpi_vgs_cancel_job"), c.cancels);
        EXPECT_EQ(frame_->y(6, 6), 100) << "a cancelled job draws nothing";
    }
}

} // namespace
