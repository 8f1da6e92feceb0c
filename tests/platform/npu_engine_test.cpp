// The engine stand-in behind "/dev/npu", driven through the engine client
// the way the runtime drives it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <libyuv.h>

#include "common/vis_status.h"
#include "nmf/nmf_builder.h"
#include "npu/npu_client.h"
#include "npu/npu_model_api.h"
#include "pf/sys.h"
#include "pf_host/npu.h"
#include "pf_host/test_api.h"
#include "test_support/capture.h"

namespace
{

// The tests paint solid marker rectangles into a planar 416x416 image, run a forward through the
// client and decode the detection output back into boxes to compare with what was painted. The
// fixture's build() has to come first: it loads a generated model, lays out the buffers and fills
// in the blobs and control structure that forward() passes on. Tests of refusals alter those
// members before calling forward(), then check the code, the handle, the message on stderr and the
// counter of forwards run. The last test leaves the engine out and feeds the detector an image
// that went through camera-style conversions.
constexpr uint32_t kSide = 416;
constexpr uint32_t kMaxBoxes = 64;

// Rounds v up to a multiple of a, which need not be a power of two but must not be zero. align(4,
// 32) gives 35 / 32 * 32 = 32, while align(320, 32) stays 320.
uint32_t align(uint32_t v, uint32_t a)
{
    return (v + a - 1) / a * a;
}

struct Rgb {
    uint8_t r, g, b;
};
constexpr Rgb kPerson{pfh::npu_person_marker.r, pfh::npu_person_marker.g, pfh::npu_person_marker.b};
constexpr Rgb kRed{pfh::npu_other_markers[0].r, pfh::npu_other_markers[0].g, pfh::npu_other_markers[0].b};
constexpr Rgb kBlue{pfh::npu_other_markers[1].r, pfh::npu_other_markers[1].g, pfh::npu_other_markers[1].b};

struct Rect {
    int x1, y1, x2, y2; // x2, y2 one past the last pixel
};

// A detection network laid out as the runtime lays it out: one uncached
// block holding the task buffer, the temporary buffer, the 416x416x3 input
// and the detection output.
class Engine : public ::testing::Test
{
  protected:
    void SetUp() override { pfh::reset(); }
    // A physical address of 0 means the block was never allocated, as when build() stopped early
    // or was not called, so only blocks that exist are freed.
    void TearDown() override
    {
        if (phys_ != 0) {
            pf_mpi_sys_mmz_free(phys_, virt_);
        }
        if (model_phys_ != 0) {
            pf_mpi_sys_mmz_free(model_phys_, model_virt_);
        }
    }

    // The order matters: the model must be loaded before the task buffer size can be asked for,
    // and that size and the model's temporary size decide where the input starts. With chn 80 the
    // tests find one class per channel; with 1, the classes share a single list.
    void build(uint32_t chn)
    {
        nmf::Desc d = nmf::detector_desc(kMaxBoxes);
        d.segs[0].dst[0].chn = chn;
        std::vector<uint8_t> image = nmf::build(d);
        ASSERT_EQ(pf_mpi_sys_mmz_alloc(&model_phys_, &model_virt_, "model", nullptr, image.size()), 0);
        memcpy(model_virt_, image.data(), image.size());
        vis_mem_info buf{model_phys_, reinterpret_cast<uintptr_t>(model_virt_),
                         static_cast<uint32_t>(image.size()), 0};
        ASSERT_EQ(pf_mpi_vis_npu_load_model(&buf, &model_), 0u);
        npu_task_buf_info info[1];
        ASSERT_EQ(pf_mpi_vis_npu_get_task_buf_size(1, 0, &model_, info, 1), 0u);

        const npu_node &out = model_.seg[0].dst_node[0];
        dst_ = {};
        dst_.type = out.type;
        dst_.num = 1;
        // Each row holds one 32-bit word per possible box, rounded up to 16 bytes: a width of 64
        // gives 256.
        dst_.stride = align(out.shape.whc.width * 4, 16);
        dst_.shape.whc = {out.shape.whc.width, out.shape.whc.height, out.shape.whc.chn};
        src_ = {};
        src_.type = VIS_BLOB_TYPE_U8;
        src_.num = 1;
        src_.stride = kSide;
        src_.shape.whc = {kSide, kSide, 3};

        const uint32_t task = info[0].task_buf_size, tmp = model_.tmp_buf_size;
        const uint32_t in = 3 * kSide * kSide;
        // This must match read_detection_output(): the count words padded to 32 bytes, then six
        // rows per channel. For 80 channels that is 320 + 480 strides, for one channel 32 + 6
        // strides.
        const uint32_t outsz = align(chn * 4, 32) + 6 * chn * dst_.stride;
        // The output comes last in the block, so a request for two outputs runs past its end,
        // which one of the refusal cases uses.
        size_ = task + tmp + in + outsz;
        ASSERT_EQ(pf_mpi_sys_mmz_alloc(&phys_, reinterpret_cast<void **>(&virt_), "net", nullptr, size_), 0);
        memset(virt_, 0, size_);
        ctrl_ = {};
        ctrl_.src_num = ctrl_.dst_num = 1;
        ctrl_.task_buf = {phys_, reinterpret_cast<uintptr_t>(virt_), task, 0};
        ctrl_.tmp_buf = {phys_ + task, reinterpret_cast<uintptr_t>(virt_ + task), tmp, 0};
        // Physical and processor addresses advance by the same offsets, because the driver refuses
        // a blob whose two addresses disagree.
        src_.phys_addr = phys_ + task + tmp;
        src_.virt_addr = reinterpret_cast<uintptr_t>(virt_ + task + tmp);
        dst_.phys_addr = src_.phys_addr + in;
        dst_.virt_addr = src_.virt_addr + in;
        paint({0, 0, int(kSide), int(kSide)}, {120, 110, 100});
        // A faint texture, as a scene would have.
        for (uint32_t y = 0; y < kSide; y += 7) {
            paint({0, int(y), int(kSide), int(y) + 1}, {100, 120, 140});
        }
    }

    // The planes follow each other without gaps, in the order red, green, blue that paint() uses.
    uint8_t *plane(int c) { return reinterpret_cast<uint8_t *>(src_.virt_addr) + size_t(c) * kSide * kSide; }

    // Nothing is clipped, so the rectangle must lie within the 416x416 image. The ends are
    // exclusive: x1 40 and x2 90 write 50 bytes per row in each plane.
    void paint(Rect r, Rgb c)
    {
        for (int y = r.y1; y < r.y2; ++y) {
            memset(plane(0) + y * kSide + r.x1, c.r, r.x2 - r.x1);
            memset(plane(1) + y * kSide + r.x1, c.g, r.x2 - r.x1);
            memset(plane(2) + y * kSide + r.x1, c.b, r.x2 - r.x1);
        }
    }

    // Runs one forward on the current members and keeps what it printed to stderr in err_,
    // replacing the text of the previous call. Tests can therefore change a member, call this and
    // check both the code and the message.
    uint32_t forward(uint32_t *handle)
    {
        vt::Capture cap;
        uint32_t ret = pf_mpi_vis_npu_forward(handle, &src_, &model_, &dst_, &ctrl_, 1);
        err_ = cap.stop().err;
        return ret;
    }

    uint64_t model_phys_ = 0;
    void *model_virt_ = nullptr;
    npu_model model_{};
    uint64_t phys_ = 0;
    uint8_t *virt_ = nullptr;
    uint32_t size_ = 0;
    vis_blob src_{}, dst_{};
    npu_forward_ctrl ctrl_{};
    std::string err_;
};

// Read from the detection-output layout: chn count words padded to a
// multiple of 32 bytes, then per channel six rows `stride` bytes apart
// (x1, y1, x2, y2, class with 12 fraction bits; score with 20).
struct Box {
    double x1, y1, x2, y2, score;
    int cls;
};

std::vector<std::vector<Box>> read_detection_output(const vis_blob &b)
{
    const auto *base = reinterpret_cast<const uint8_t *>(b.virt_addr);
    const uint32_t chn = b.shape.whc.chn;
    const uint8_t *rows = base + align(chn * 4, 32);
    auto value = [&](uint32_t c, int row, uint32_t k) {
        int32_t v;
        // Six rows per channel come first, then the box index: channel 2, row 4, box 3 lies at 16
        // strides + 12 bytes. Copying avoids reading the byte buffer through a pointer of another
        // type.
        memcpy(&v, rows + (size_t(c) * 6 + row) * b.stride + 4 * k, 4);
        return v;
    };
    std::vector<std::vector<Box>> out(chn);
    for (uint32_t c = 0; c < chn; ++c) {
        uint32_t count;
        memcpy(&count, base + 4 * c, 4);
        EXPECT_LE(count, b.shape.whc.width);
        // The check above does not stop the function, so the second bound keeps a wrong count from
        // reading beyond the row.
        for (uint32_t k = 0; k < count && k < b.shape.whc.width; ++k) {
            // Coordinates divide by 2^12 and the score by 2^20, so a stored 163840 is x1 = 40.0.
            // The class uses integer division because it has no fraction to keep.
            out[c].push_back({value(c, 0, k) / 4096.0, value(c, 1, k) / 4096.0, value(c, 2, k) / 4096.0,
                              value(c, 3, k) / 4096.0, value(c, 4, k) / 1048576.0, value(c, 5, k) / 4096});
        }
    }
    return out;
}

// Both lists are taken by value and sorted by top, then left edge, so the order of detection does
// not matter. The pairing relies on wanted boxes whose tops are further apart than the tolerance
// of 2 pixels.
void expect_boxes(std::vector<Box> got, std::vector<Rect> want, const char *what)
{
    // Stops here on a different count, since the loop indexes both lists by the same number.
    ASSERT_EQ(got.size(), want.size()) << what;
    auto by_pos = [](auto &a, auto &b) { return a.y1 != b.y1 ? a.y1 < b.y1 : a.x1 < b.x1; };
    std::sort(got.begin(), got.end(), by_pos);
    std::sort(want.begin(), want.end(), by_pos);
    for (size_t i = 0; i < want.size(); ++i) {
        EXPECT_NEAR(got[i].x1, want[i].x1, 2) << what << " box " << i;
        EXPECT_NEAR(got[i].y1, want[i].y1, 2) << what << " box " << i;
        EXPECT_NEAR(got[i].x2, want[i].x2, 2) << what << " box " << i;
        EXPECT_NEAR(got[i].y2, want[i].y2, 2) << what << " box " << i;
    }
}

void expect_descending(const std::vector<Box> &boxes)
{
    for (size_t i = 1; i < boxes.size(); ++i) {
        EXPECT_GE(boxes[i - 1].score, boxes[i].score);
    }
}

TEST_F(Engine, ThreeMarkedPersonsComeBackAsClassZeroBoxes)
{
    build(80);
    const std::vector<Rect> persons = {{40, 60, 90, 200}, {200, 100, 240, 300}, {300, 20, 380, 120}};
    for (const Rect &r : persons) {
        paint(r, kPerson);
    }
    paint({100, 320, 180, 380}, kRed);
    paint({10, 250, 60, 300}, kBlue);
    uint32_t handle = 0xFFFF;
    ASSERT_EQ(forward(&handle), 0u) << err_;
    uint32_t finish = 0;
    // No busy answers are scripted after the reset, so the first query already reports the forward
    // as finished.
    ASSERT_EQ(pf_mpi_vis_npu_query(0, handle, &finish, 1), 0u);
    EXPECT_EQ(finish, 1u);

    auto channels = read_detection_output(dst_);
    ASSERT_EQ(channels.size(), 80u);
    expect_boxes(channels[0], persons, "persons");
    for (const Box &b : channels[0]) {
        EXPECT_EQ(b.cls, 0);
        EXPECT_GT(b.score, 0.9);
        EXPECT_LE(b.score, 1.0);
    }
    expect_boxes(channels[pfh::npu_other_markers[0].class_id], {{100, 320, 180, 380}}, "red");
    expect_boxes(channels[pfh::npu_other_markers[1].class_id], {{10, 250, 60, 300}}, "blue");
    // Starting at 3 relies on the person, red and blue markers having the class ids 0 to 2.
    for (uint32_t c = 3; c < 80; ++c) {
        EXPECT_TRUE(channels[c].empty()) << c;
    }
}

TEST_F(Engine, OneChannelListsEveryClassByScoreAndHonoursTheThreshold)
{
    build(1);
    paint({20, 20, 60, 100}, kRed);       // a solid rectangle: score 1.0
    paint({200, 200, 300, 220}, kPerson); // an L shape: about half its box
    paint({200, 220, 220, 300}, kPerson);
    uint32_t handle;
    ASSERT_EQ(forward(&handle), 0u) << err_;
    auto all = read_detection_output(dst_);
    ASSERT_EQ(all.size(), 1u);
    ASSERT_EQ(all[0].size(), 2u);
    expect_descending(all[0]);
    EXPECT_EQ(all[0][0].cls, int(pfh::npu_other_markers[0].class_id));
    EXPECT_EQ(all[0][1].cls, 0);
    // The score is the share of the bounding box that is filled: 2000 + 1600 pixels out of 100 x
    // 100 gives 0.36.
    EXPECT_NEAR(all[0][1].score, (100.0 * 20 + 20 * 80) / (100.0 * 100), 0.01);

    // The confidence threshold travels to the driver unchanged.
    ctrl_.threshold_num = 1;
    // The last value is a fraction of 4096: 3276 / 4096 is just under 0.8, so the solid rectangle
    // at 1.0 stays and the L shape at 0.36 is dropped.
    ctrl_.threshold[0] = {0, 0, 1228, 3276}; // 0.8
    ASSERT_EQ(forward(&handle), 0u) << err_;
    auto kept = read_detection_output(dst_);
    ASSERT_EQ(kept[0].size(), 1u);
    EXPECT_EQ(kept[0][0].cls, int(pfh::npu_other_markers[0].class_id));
}

TEST_F(Engine, FillsTaskTemporaryAndOutputsBeforeResults)
{
    build(80);
    paint({50, 50, 100, 100}, kPerson);
    uint32_t handle;
    ASSERT_EQ(forward(&handle), 0u) << err_;
    auto filled = [](const uint8_t *p, size_t n) {
        return std::all_of(p, p + n, [](uint8_t v) { return v == pfh::npu_fill_byte; });
    };
    // build() left the whole block zeroed, so a non-zero fill byte found here was written by the
    // forward.
    EXPECT_TRUE(filled(reinterpret_cast<uint8_t *>(ctrl_.task_buf.virt_addr), ctrl_.task_buf.size));
    EXPECT_TRUE(filled(reinterpret_cast<uint8_t *>(ctrl_.tmp_buf.virt_addr), ctrl_.tmp_buf.size));
    // Values past channel 0's one box, and every row of the empty channels.
    const uint8_t *rows = reinterpret_cast<uint8_t *>(dst_.virt_addr) + align(80 * 4, 32);
    EXPECT_TRUE(filled(rows + 4, dst_.stride - 4));
    // Skips channel 0's six rows and covers all six rows of the other 79 channels.
    EXPECT_TRUE(filled(rows + 6 * dst_.stride, 6 * 79 * dst_.stride));
}

TEST_F(Engine, HandlesCycleAndBusyAnswersAreScripted)
{
    build(80);
    // The first two queries answer busy and leave finish at 0; the third succeeds and sets it.
    pfh::npu_set_busy_count(2);
    uint32_t h0, h1, finish = 0;
    ASSERT_EQ(forward(&h0), 0u) << err_;
    ASSERT_EQ(forward(&h1), 0u) << err_;
    EXPECT_EQ(h1, h0 + 1);
    EXPECT_EQ(pf_mpi_vis_npu_query(0, h0, &finish, 1), VIS_NPU_ERR_BUSY);
    EXPECT_EQ(pf_mpi_vis_npu_query(0, h0, &finish, 1), VIS_NPU_ERR_BUSY);
    EXPECT_EQ(finish, 0u);
    EXPECT_EQ(pf_mpi_vis_npu_query(0, h0, &finish, 1), 0u);
    EXPECT_EQ(finish, 1u);
    vt::Capture cap;
    // Only two forwards have run, so a handle seven past the second was never given out.
    EXPECT_EQ(pf_mpi_vis_npu_query(0, h1 + 7, &finish, 1), pfh::NPU_ENGINE_ERR_HANDLE);
    EXPECT_NE(cap.stop().err.find("npu stand-in: query refused"), std::string::npos);

    pfh::npu_script_forward_code(1, 0xA0338099u);
    uint32_t h2 = 0;
    EXPECT_EQ(forward(&h2), 0xA0338099u);
    EXPECT_EQ(h2, NPU_INVALID_HANDLE);
}

TEST_F(Engine, RefusesWhatARealDriverWouldRefuse)
{
    struct Case {
        const char *what;
        // Lambdas without captures convert to plain function pointers, so each row carries its own
        // change to the request.
        void (*mutate)(npu_model &, vis_blob &, vis_blob &, npu_forward_ctrl &);
        uint32_t code;
    };
    using M = npu_model;
    using B = vis_blob;
    using C = npu_forward_ctrl;
    const Case cases[] = {
        {"invalid model", [](M &m, B &, B &, C &) { m.run_mode = 1; }, pfh::NPU_ENGINE_ERR_MODEL},
        {"segment id", [](M &, B &, B &, C &c) { c.net_seg_id = 1; }, pfh::NPU_ENGINE_ERR_SEG_ID},
        {"engine core", [](M &, B &, B &, C &c) { c.npu_id = 1; }, pfh::NPU_ENGINE_ERR_NPU_ID},
        {"src_num", [](M &, B &, B &, C &c) { c.src_num = 2; }, pfh::NPU_ENGINE_ERR_SRC_NUM},
        {"dst_num", [](M &, B &, B &, C &c) { c.dst_num = 2; }, pfh::NPU_ENGINE_ERR_DST_NUM},
        {"unaligned input",
         [](M &, B &s, B &, C &) {
             // Both addresses move by the same 8 bytes, so they still agree and alignment is the
             // only thing wrong.
             s.phys_addr += 8;
             s.virt_addr += 8;
         },
         pfh::NPU_ENGINE_ERR_BLOB_ALIGN},
        {"output past its block", [](M &, B &, B &d, C &) { d.num = 2; }, pfh::NPU_ENGINE_ERR_BLOB_MEM},
        {"input address disagrees", [](M &, B &s, B &, C &) { s.virt_addr += 16; },
         pfh::NPU_ENGINE_ERR_BLOB_VIRT},
        {"sequence output without steps",
         [](M &, B &, B &d, C &) {
             d.type = VIS_BLOB_TYPE_SEQ_S32;
             d.shape.seq.virt_addr_step = 0;
         },
         pfh::NPU_ENGINE_ERR_BLOB_SHAPE},
        {"sequence output with unreadable steps",
         [](M &, B &, B &d, C &) {
             d.type = VIS_BLOB_TYPE_SEQ_S32;
             // Not null, but no live block holds this address, so the driver has to check it
             // before reading step counts through it.
             d.shape.seq.virt_addr_step = 0x10;
         },
         pfh::NPU_ENGINE_ERR_BLOB_SHAPE},
        {"sequence output of more items than a request carries",
         [](M &, B &, B &d, C &) {
             d.type = VIS_BLOB_TYPE_SEQ_S32;
             // The steps point into the live block here, which leaves the huge item count as the
             // reason for the refusal.
             d.shape.seq.virt_addr_step = d.virt_addr;
             d.num = 0xFFFFFFFFu;
         },
         pfh::NPU_ENGINE_ERR_BLOB_SHAPE},
        {"task buffer outside", [](M &, B &, B &, C &c) { c.task_buf.phys_addr = 0x1000; },
         pfh::NPU_ENGINE_ERR_TASK_MEM},
        {"task buffer too small", [](M &, B &, B &, C &c) { c.task_buf.size -= 16; },
         pfh::NPU_ENGINE_ERR_TASK_SIZE},
        {"temporary buffer disagrees", [](M &, B &, B &, C &c) { c.tmp_buf.virt_addr += 16; },
         pfh::NPU_ENGINE_ERR_TMP_MEM},
        {"temporary buffer too small", [](M &, B &, B &, C &c) { c.tmp_buf.size -= 1; },
         pfh::NPU_ENGINE_ERR_TMP_SIZE},
    };
    build(80);
    // Each case starts from these untouched copies, so a change made by one row cannot cause or
    // hide the refusal of the next.
    const npu_model model = model_;
    const vis_blob src = src_, dst = dst_;
    const npu_forward_ctrl ctrl = ctrl_;
    for (const Case &c : cases) {
        model_ = model;
        src_ = src;
        dst_ = dst;
        ctrl_ = ctrl;
        c.mutate(model_, src_, dst_, ctrl_);
        // Starting from 0 shows that the refused call itself wrote NPU_INVALID_HANDLE.
        uint32_t handle = 0;
        EXPECT_EQ(forward(&handle), c.code) << c.what << "\n" << err_;
        EXPECT_EQ(handle, NPU_INVALID_HANDLE) << c.what;
        char head[64];
        snprintf(head, sizeof head, "npu stand-in: forward refused (%#x)", c.code);
        EXPECT_NE(err_.find(head), std::string::npos) << c.what << "\n" << err_;
    }
    EXPECT_EQ(pfh::npu_get_counters().forwards_run, 0u);
}

// The driver sizes the task buffer by its own rule, not by the client's: the
// detector's segment (one three-channel planar input, one output, no region
// layer, no proposal) needs 32 + 16 + 16 bytes for one item, whatever the
// client computed, and a buffer one step (16 bytes) short is refused.
TEST_F(Engine, TaskBufferOneStepShortOfTheDriversOwnSizeIsRefused)
{
    build(80);
    // Setting the size to 64 below may stretch the task buffer over the start of the temporary
    // one. Together they must hold 64 bytes, or the forward's fill would reach the input image.
    ASSERT_GE(ctrl_.task_buf.size + model_.tmp_buf_size, 64u);
    const npu_forward_ctrl ctrl = ctrl_;
    ctrl_.task_buf.size = 64 - 16;
    uint32_t handle = 0;
    EXPECT_EQ(forward(&handle), pfh::NPU_ENGINE_ERR_TASK_SIZE) << err_;
    EXPECT_NE(err_.find("task_buf.size 48 is below the 64 bytes segment 0 needs"), std::string::npos) << err_;
    EXPECT_EQ(pfh::npu_get_counters().forwards_run, 0u);
    ctrl_ = ctrl;
    // The smallest size the driver accepts, one step above the refused 48, so the two calls pin
    // the limit from both sides.
    ctrl_.task_buf.size = 64;
    EXPECT_EQ(forward(&handle), 0u) << err_;
    EXPECT_EQ(pfh::npu_get_counters().forwards_run, 1u);
}

// A sequence blob's step counts are read where the request says they are:
// inside a live contiguous block the forward runs, anywhere else (process
// memory the arena does not hold, a block already freed, a range running
// past its block) it is refused before anything is written.
TEST_F(Engine, SequenceBlobRunsWithItsStepsInALiveBlock)
{
    build(80);
    uint64_t steps_phys = 0;
    void *steps_virt = nullptr;
    ASSERT_EQ(pf_mpi_sys_mmz_alloc(&steps_phys, &steps_virt, "steps", nullptr, 4096), 0);
    auto *steps = static_cast<uint32_t *>(steps_virt);
    uint32_t on_the_heap[2] = {7, 7};
    struct Case {
        const char *what;
        const void *at; // the step counts' address
        uint32_t step;
        uint32_t stride;
        uint32_t code;
    };
    // The block is 4096 bytes long, so word 1023 is its last, at bytes 4092 to 4095, while a word
    // at byte 4094 would end two bytes outside. The longest sequence fits at a stride of 64 but
    // not at 1024, where the refusal concerns the blob's memory and no longer its steps.
    const Case cases[] = {
        {"steps in a live block", steps, 7, 64, 0},
        {"steps at the block's last word", steps + 1023, 7, 64, 0},
        {"the longest sequence", steps, NPU_MAX_STEP, 64, 0},
        {"steps running past the block", reinterpret_cast<uint8_t *>(steps) + 4094, 7, 64,
         pfh::NPU_ENGINE_ERR_BLOB_SHAPE},
        {"steps in memory the arena does not hold", on_the_heap, 7, 64, pfh::NPU_ENGINE_ERR_BLOB_SHAPE},
        {"a step above the limit", steps, NPU_MAX_STEP + 1, 64, pfh::NPU_ENGINE_ERR_BLOB_SHAPE},
        {"sequence longer than its block", steps, NPU_MAX_STEP, 1024, pfh::NPU_ENGINE_ERR_BLOB_MEM},
    };
    const vis_blob image = src_;
    uint64_t runs = 0;
    for (const Case &c : cases) {
        // The accepted cases read either the first or the last word, so both get the step count.
        steps[0] = steps[1023] = c.step;
        if (c.at == on_the_heap) {
            // The value is a valid step count too, so only its address can be the reason for the
            // refusal.
            on_the_heap[0] = c.step;
        }
        src_ = image;
        src_.type = VIS_BLOB_TYPE_SEQ_S32;
        src_.num = 1;
        src_.stride = c.stride;
        src_.shape.seq.dim = 16;
        src_.shape.seq.virt_addr_step = reinterpret_cast<uintptr_t>(c.at);
        uint32_t handle = 0;
        EXPECT_EQ(forward(&handle), c.code) << c.what << "\n" << err_;
        // Adds 1 for an accepted case and 0 for a refused one, so the next check also proves that
        // a refused request never ran.
        runs += c.code == 0;
        EXPECT_EQ(pfh::npu_get_counters().forwards_run, runs) << c.what;
    }
    // Freed, the block's memory is no longer the caller's to point at.
    ASSERT_EQ(pf_mpi_sys_mmz_free(steps_phys, steps_virt), 0);
    // The other fields keep the last case's values, which were refused for the blob's memory.
    // Getting the shape code instead shows that the step address is checked before the sequence's
    // extent.
    src_.shape.seq.virt_addr_step = reinterpret_cast<uintptr_t>(steps_virt);
    uint32_t handle = 0;
    EXPECT_EQ(forward(&handle), pfh::NPU_ENGINE_ERR_BLOB_SHAPE) << err_;
    EXPECT_NE(err_.find("src[0] (type 5) covers no bytes"), std::string::npos) << err_;
    EXPECT_EQ(pfh::npu_get_counters().forwards_run, runs);
}

// Markers drawn into a camera frame survive 4:2:0 subsampling, the frame's
// conversion back and the unfiltered scale to the network input.
TEST(NpuDetector, MarkersSurviveTheCameraPath)
{
    constexpr int W = 1280, H = 720;
    std::vector<uint8_t> bgr(size_t(W) * H * 3);
    for (size_t i = 0; i < bgr.size(); i += 3) {
        bgr[i] = 90, bgr[i + 1] = 110, bgr[i + 2] = 130; // B, G, R in memory
    }
    auto draw = [&](Rect r, Rgb c) {
        for (int y = r.y1; y < r.y2; ++y) {
            for (int x = r.x1; x < r.x2; ++x) {
                uint8_t *p = &bgr[(size_t(y) * W + x) * 3];
                p[0] = c.b, p[1] = c.g, p[2] = c.r;
            }
        }
    };
    // The first rectangle has odd edges, so its border cuts through the 2x2 pixel groups that
    // share one chroma sample and gets mixed colours there.
    const std::vector<Rect> persons = {{101, 81, 301, 601}, {640, 200, 760, 500}, {1000, 50, 1200, 700}};
    for (const Rect &r : persons) {
        draw(r, kPerson);
    }
    draw({400, 600, 560, 680}, kBlue);

    std::vector<uint8_t> y(W * H), u(W * H / 4), v(W * H / 4), nv21(W * H * 3 / 2);
    // libyuv's RGB24 is stored as B, G, R in memory, which is the order written above.
    libyuv::RGB24ToI420(bgr.data(), W * 3, y.data(), W, u.data(), W / 2, v.data(), W / 2, W, H);
    libyuv::I420ToNV21(y.data(), W, u.data(), W / 2, v.data(), W / 2, nv21.data(), W, nv21.data() + W * H, W,
                       W, H);
    libyuv::NV21ToI420(nv21.data(), W, nv21.data() + W * H, W, y.data(), W, u.data(), W / 2, v.data(), W / 2,
                       W, H);
    std::vector<uint8_t> sy(kSide * kSide), su(kSide * kSide / 4), sv(kSide * kSide / 4),
        rgb(kSide * kSide * 3);
    // Without a filter each output pixel is taken from one source sample per plane, so the scale
    // adds no blended colours of its own.
    libyuv::I420Scale(y.data(), W, u.data(), W / 2, v.data(), W / 2, W, H, sy.data(), kSide, su.data(),
                      kSide / 2, sv.data(), kSide / 2, kSide, kSide, libyuv::kFilterNone);
    libyuv::I420ToRGB24(sy.data(), kSide, su.data(), kSide / 2, sv.data(), kSide / 2, rgb.data(), kSide * 3,
                        kSide, kSide);
    std::vector<uint8_t> planes(3 * kSide * kSide);
    for (size_t i = 0; i < size_t(kSide) * kSide; ++i) {
        // The bytes are B, G, R again, so offset 2 is red and goes to the first plane, the order
        // the detector expects.
        planes[i] = rgb[i * 3 + 2];
        planes[kSide * kSide + i] = rgb[i * 3 + 1];
        planes[2 * kSide * kSide + i] = rgb[i * 3];
    }
    std::vector<pfh::npu_detection> dets = pfh::npu_detect(planes.data(), kSide, kSide, kSide);
    std::vector<Box> person_boxes, others;
    for (const auto &d : dets) {
        (d.class_id == 0 ? person_boxes : others)
            .push_back({double(d.x1), double(d.y1), double(d.x2), double(d.y2), d.score, int(d.class_id)});
    }
    auto scaled = [](Rect r) {
        // Width and height scale by different factors, since the frame is squeezed into a square.
        // Integer division rounds down: the first person's 101, 81, 301, 601 become 32, 46, 97,
        // 347, and the tolerance in expect_boxes() absorbs the rounding.
        return Rect{r.x1 * int(kSide) / W, r.y1 * int(kSide) / H, r.x2 * int(kSide) / W,
                    r.y2 * int(kSide) / H};
    };
    std::vector<Rect> want;
    for (const Rect &r : persons) {
        want.push_back(scaled(r));
    }
    expect_boxes(person_boxes, want, "persons");
    // The exact count also matters here: a blended edge taken for another marker would add a box
    // and fail.
    expect_boxes(others, {scaled({400, 600, 560, 680})}, "blue");
}

} // namespace
