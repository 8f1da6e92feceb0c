// Contiguous-memory and blob helpers.
#include <cstdio>
#include <string>

#include <gtest/gtest.h>

#include "pf/sys.h"
#include "pf/vgs.h"
#include "pf_host/memory.h"
#include "pf_host/test_api.h"
#include "test_support/capture.h"
#include "test_support/nv21_frame.h"
#include "vis/sample_common_vis_mem.h"

namespace
{

// Checks the memory and blob helpers and the rectangle filling built on the platform's drawing
// jobs. The plain fixture only resets the host, which is enough for alignment, allocation and
// flushing; FillRect adds a started system. Two kinds of failure are kept apart throughout: a
// helper's own refusal gives -1, or 0 from the alignment helper, while a platform failure must
// come back with its code unchanged. Call counts and injected faults show which platform calls a
// helper made.
class VisMem : public ::testing::Test
{
  protected:
    void SetUp() override { pfh::reset(); }
    void TearDown() override { pfh::reset(); }
};

// The size is rounded up to the next multiple, so 17 with 16 gives 32. A result of 0 can only mean
// a refusal, since the smallest size taken is 1. The upper limit of 32768 is itself allowed.
TEST_F(VisMem, Align)
{
    struct Case {
        uint32_t size;
        // Need not be a power of two: 100 with 3 gives 102. Rounding by bit masks would give 100
        // for that case.
        uint16_t align;
        uint32_t want;
        const char *line; // printed on refusal
    } cases[] = {
        {1, 16, 16, nullptr},
        {16, 16, 16, nullptr},
        {17, 16, 32, nullptr},
        {32768, 16, 32768, nullptr},
        {100, 3, 102, nullptr},
        {32769, 16, 0, "size(32769) must be [1, 32768]"},
        {0, 16, 0, "size(0) must be [1, 32768]"},
        {100, 0, 0, "align can't be zero!"},
    };
    for (const Case &c : cases) {
        vt::Capture cap;
        EXPECT_EQ(sample_common_vis_align(c.size, c.align), c.want) << c.size << "/" << c.align;
        vt::Output out = cap.stop();
        if (c.line != nullptr) {
            EXPECT_TRUE(vt::contains_in_order(out.err_lines(), {{"sample_common_vis_align", c.line}}))
                << out.err;
        } else {
            EXPECT_EQ(out.err, "");
        }
    }
}

TEST_F(VisMem, BlobElementBytes)
{
    // Indexed by the type's number. Types 11 and 12, the ones the matrix helpers take, are 4 bytes
    // an entry.
    const uint32_t want[17] = {4, 1, 1, 1, 4, 4, 4, 4, 4, 4, 4, 4, 4, 2, 1, 2, 2};
    for (uint32_t t = 0; t < 17; ++t) {
        uint32_t n = 0;
        EXPECT_EQ(sample_common_vis_get_blob_data_byte_num(static_cast<vis_blob_type>(t), &n), 0) << t;
        EXPECT_EQ(n, want[t]) << "type " << t;
    }
    // The first value past the end, and one that would be -1 if the type were compared as a signed
    // number and so slip under an upper limit.
    for (uint32_t t : {17u, 0xFFFFFFFFu}) {
        // A marker that is no valid size; finding it unchanged shows that a refusal doesn't write
        // the output.
        uint32_t n = 77;
        vt::Capture cap;
        EXPECT_EQ(sample_common_vis_get_blob_data_byte_num(static_cast<vis_blob_type>(t), &n), -1);
        vt::Output out = cap.stop();
        EXPECT_EQ(n, 77u);
        EXPECT_TRUE(vt::contains_in_order(out.err_lines(), {{"sample_common_vis_get_blob_data_byte_num",
                                                             "Error: type should be [0, 17)!"}}));
    }
    vt::Capture cap;
    EXPECT_EQ(sample_common_vis_get_blob_data_byte_num(VIS_BLOB_TYPE_S32, nullptr), -1);
    EXPECT_TRUE(vt::contains_in_order(
        cap.stop().err_lines(), {{"sample_common_vis_get_blob_data_byte_num", "byte_num can't be null"}}));
}

using AllocFn = int32_t (*)(const char *, const char *, uint64_t *, uint64_t *, uint32_t);

// Both allocators run through the same steps, and the table holds what differs: the name they log,
// the platform call beneath and whether the block is cached.
TEST_F(VisMem, AllocationWritesBothAddressesAndPassesPlatformCodesOn)
{
    struct Kind {
        const char *func;
        AllocFn fn;
        const char *op;
        bool cached;
    } kinds[] = {
        {"sample_common_vis_malloc_mem", sample_common_vis_malloc_mem, "pf_mpi_sys_mmz_alloc", false},
        {"sample_common_vis_malloc_cached", sample_common_vis_malloc_cached, "pf_mpi_sys_mmz_alloc_cached",
         true},
    };
    for (const Kind &k : kinds) {
        // Clears what the first allocator left, so the one live block found below belongs to this
        // one.
        pfh::reset();
        uint64_t phys = 0, virt = 0;
        ASSERT_EQ(k.fn("blk", nullptr, &phys, &virt, 1000), 0) << k.func;
        EXPECT_NE(phys, 0u);
        EXPECT_NE(virt, 0u);
        auto blocks = pfh::live_blocks();
        ASSERT_EQ(blocks.size(), 1u);
        EXPECT_EQ(blocks[0].cached, k.cached) << k.func;
        EXPECT_EQ(blocks[0].name, "blk");
        EXPECT_EQ(pf_mpi_sys_mmz_free(phys, reinterpret_cast<void *>(virt)), 0);

        // Leaves out the physical address first and then the virtual one; the helper must name the
        // one that is missing.
        for (int which = 0; which < 2; ++which) {
            vt::Capture cap;
            EXPECT_EQ(which == 0 ? k.fn("b", nullptr, nullptr, &virt, 16)
                                 : k.fn("b", nullptr, &phys, nullptr, 16),
                      -1);
            EXPECT_TRUE(vt::contains_in_order(
                cap.stop().err_lines(),
                {{k.func, which == 0 ? "phys_addr can't be null" : "virt_addr can't be null"}}));
        }
        // Differs from the helper's own -1, so the test can tell a passed-on code from a replaced
        // one.
        constexpr int32_t kNoMem = pf_err(PF_ID_SYS, PF_ERR_NOMEM);
        pfh::inject_fault(k.op, 1, kNoMem);
        EXPECT_EQ(k.fn("b", nullptr, &phys, &virt, 16), kNoMem) << "the platform's code, unchanged";
        // The fault was spent on the call before. A size of 0 is not refused by the helper but
        // reaches the platform, whose code comes back.
        EXPECT_EQ(k.fn("b", nullptr, &phys, &virt, 0), pf_err(PF_ID_SYS, PF_ERR_ILLEGAL_PARAM));
    }
}

// Only a missing virtual address is refused by the helper itself, with -1. A zero physical address
// or a zero size is left to the platform to refuse.
TEST_F(VisMem, FlushPassesThePlatformAnswerOn)
{
    uint64_t phys = 0, virt = 0;
    ASSERT_EQ(sample_common_vis_malloc_cached("net", nullptr, &phys, &virt, 4096), 0);
    // Written through the cached address and read back below through the engine's view, so the
    // value gets there by the flush.
    reinterpret_cast<uint8_t *>(virt)[0] = 42;
    EXPECT_EQ(sample_common_vis_flush_cache(phys, virt, 4096), 0);
    EXPECT_EQ(pfh::engine_view(phys, 1)[0], 42);

    vt::Capture cap;
    EXPECT_EQ(sample_common_vis_flush_cache(phys, 0, 4096), -1);
    EXPECT_TRUE(vt::contains_in_order(cap.stop().err_lines(),
                                      {{"sample_common_vis_flush_cache", "virt_addr can't be null"}}));
    EXPECT_EQ(sample_common_vis_flush_cache(0, virt, 4096), pf_err(PF_ID_SYS, PF_ERR_ILLEGAL_PARAM));
    EXPECT_EQ(sample_common_vis_flush_cache(phys, virt, 0), pf_err(PF_ID_SYS, PF_ERR_ILLEGAL_PARAM));
    EXPECT_EQ(pf_mpi_sys_mmz_free(phys, reinterpret_cast<void *>(virt)), 0);
}

// Quadrilaterals on a 128 x 64 frame: up to 64 squares of 16 x 8 pixels in
// an 8 x 8 grid, corners in the drawing order (top-left, top-right,
// bottom-right, bottom-left).
class FillRect : public VisMem
{
  protected:
    void SetUp() override
    {
        // The base reset has to run before the start, or it would wipe out the system just brought
        // up.
        VisMem::SetUp();
        ASSERT_EQ(pf_mpi_sys_init(), 0);
    }
    void TearDown() override
    {
        (void)pf_mpi_sys_exit();
        // The system goes down before the reset, the reverse of the set-up.
        VisMem::TearDown();
    }
    // Fills all the squares whatever num is, so num alone decides how many are drawn. Square 10
    // has column 2 and row 1 and spans x 32 to 48 and y 8 to 16; square 63 ends at 128 and 64, the
    // frame's far corner.
    static vis_rect_array grid(uint16_t num)
    {
        vis_rect_array r{};
        r.num = num;
        for (uint32_t i = 0; i < VIS_RECT_MAX_NUM; ++i) {
            const uint32_t x1 = 16 * (i % 8), y1 = 8 * (i / 8), x2 = x1 + 16, y2 = y1 + 8;
            r.quad[i][0] = {x1, y1};
            r.quad[i][1] = {x2, y1};
            r.quad[i][2] = {x2, y2};
            r.quad[i][3] = {x1, y2};
        }
        return r;
    }
    static uint32_t drawn(const vt::Nv21Frame &f)
    {
        uint32_t n = 0;
        for (uint32_t i = 0; i < VIS_RECT_MAX_NUM; ++i) {
            // Looks at one pixel in the middle of each square, (8, 4) for the first and (120, 60)
            // for the last, away from the edges that neighbours share.
            n += f.y(16 * (i % 8) + 8, 8 * (i / 8) + 4) == kWhiteY ? 1 : 0;
        }
        return n;
    }
    // "<what> fail,Error(<code>)", the code as %#x prints it.
    static std::string with_code(const char *what, int32_t code)
    {
        // Room for 0x, eight digits and the closing zero, 11 characters in all.
        char hex[16];
        snprintf(hex, sizeof hex, "%#x", static_cast<unsigned>(code));
        return std::string(what) + " fail,Error(" + hex + ")";
    }
    static constexpr uint8_t kWhiteY = 235;
};

// Arguments are checked before the platform is asked for anything. The count is read after all the
// calls, so it covers the three refusals and the empty list.
TEST_F(FillRect, RefusalsBeginNoJob)
{
    vt::Nv21Frame f(128, 64, 100);
    vis_rect_array r = grid(1);
    vis_rect_array over = grid(VIS_RECT_MAX_NUM);
    // The array holds 64 squares, so a count of 65 would lead the helper past its end.
    over.num = VIS_RECT_MAX_NUM + 1;
    struct Case {
        video_frame_info *frame;
        vis_rect_array *rect;
        const char *line;
    } cases[] = {
        {nullptr, &r, "frame_info can't be null"},
        {&f.info, nullptr, "rect can't be null"},
        {&f.info, &over, "rect->num can't lager than 64"},
    };
    for (const Case &c : cases) {
        vt::Capture cap;
        EXPECT_EQ(sample_common_vis_vgs_fill_rect(c.frame, c.rect, 0xFFFFFF), -1) << c.line;
        EXPECT_TRUE(
            vt::contains_in_order(cap.stop().err_lines(), {{"sample_common_vis_vgs_fill_rect", c.line}}))
            << c.line;
    }
    // An empty list is a success and not a refusal, and it too opens no job.
    vis_rect_array none = grid(0);
    EXPECT_EQ(sample_common_vis_vgs_fill_rect(&f.info, &none, 0xFFFFFF), 0);
    EXPECT_EQ(pfh::call_count("pf_mpi_vgs_begin_job"), 0u);
    EXPECT_EQ(drawn(f), 0u);
}

// The largest list allowed still goes into a single job, with one cover task for each square.
TEST_F(FillRect, SixtyFourCoversInOneJob)
{
    vt::Nv21Frame f(128, 64, 100);
    vis_rect_array r = grid(VIS_RECT_MAX_NUM);
    EXPECT_EQ(sample_common_vis_vgs_fill_rect(&f.info, &r, 0xFFFFFF), 0);
    EXPECT_EQ(pfh::call_count("pf_mpi_vgs_begin_job"), 1u);
    EXPECT_EQ(pfh::call_count("pf_mpi_vgs_add_cover_task"), 64u);
    EXPECT_EQ(pfh::call_count("pf_mpi_vgs_end_job"), 1u);
    EXPECT_EQ(pfh::call_count("pf_mpi_vgs_cancel_job"), 0u);
    EXPECT_EQ(drawn(f), 64u);
}

// A job that was begun must be ended or cancelled, whichever step fails. The cover task is made to
// fail at the first square and at the last, so the cancel is shown to work with an empty job and
// with 63 tasks waiting.
TEST_F(FillRect, EveryFailureAfterTheBeginCancelsTheJob)
{
    constexpr int32_t kBusy = pf_err(PF_ID_VGS, PF_ERR_BUSY);
    struct Case {
        const char *op;
        int nth;
        const char *what;
        // Zero when the begin itself fails, as there is no job to cancel then. A failed end counts
        // as still open and takes one cancel.
        uint64_t cancels;
    } cases[] = {
        {"pf_mpi_vgs_begin_job", 1, "Vgs begin job", 0},
        {"pf_mpi_vgs_add_cover_task", 1, "pf_mpi_vgs_add_cover_task", 1},
        {"pf_mpi_vgs_add_cover_task", 64, "pf_mpi_vgs_add_cover_task", 1},
        {"pf_mpi_vgs_end_job", 1, "pf_mpi_vgs_end_job", 1},
    };
    for (const Case &c : cases) {
        // Puts the counts back to zero for each case. It takes the system down as well, so that
        // has to be started again.
        pfh::reset();
        ASSERT_EQ(pf_mpi_sys_init(), 0);
        vt::Nv21Frame f(128, 64, 100);
        vis_rect_array r = grid(VIS_RECT_MAX_NUM);
        pfh::inject_fault(c.op, c.nth, kBusy);
        vt::Capture cap;
        EXPECT_EQ(sample_common_vis_vgs_fill_rect(&f.info, &r, 0xFFFFFF), kBusy) << c.op << " #" << c.nth;
        EXPECT_TRUE(vt::contains_in_order(cap.stop().err_lines(),
                                          {{"sample_common_vis_vgs_fill_rect", with_code(c.what, kBusy)}}))
            << c.op;
        EXPECT_EQ(pfh::call_count("pf_mpi_vgs_cancel_job"), c.cancels) << c.op << " #" << c.nth;
        // The cancel count alone could be right while a job stayed open, so the host's own tally
        // is read too.
        EXPECT_NE(pfh::summary().find("cancelled, 0 open\n"), std::string::npos) << pfh::summary();
        EXPECT_EQ(drawn(f), 0u) << "a cancelled job draws nothing";
    }
}

} // namespace
