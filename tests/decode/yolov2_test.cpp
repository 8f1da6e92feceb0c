// YOLO v2 decoding: a vector built from known boxes decodes back to them,
// suppression across classes, the thresholds' edges and the refusals.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <vector>

#include "common/vis_status.h"
#include "decode/yolov2_decode.h"
#include "test_support/capture.h"
#include "yolo_fixture.h"
#include "yolo_nets.h"

namespace
{

using namespace yolo_test;

TEST(DecodeYolov2, KnownBoxesDecodeBack)
{
    V2 v;
    // A cell is 32 pixels wide. The centre 3.5 less half of 4 cells is 1.5, times 32 gives 48; the
    // right edge is 5.5 * 32 = 176.
    v.put(2, 3, 3, 8.0, 1);  // 4 x 4 cells at (3.5, 2.5): pixels 48..176, 16..144
    v.put(10, 8, 0, 8.0, 3); // 1 x 1 cell at (8.5, 10.5): 256..288, 320..352
    v.put(6, 6, 2, 6.0, 0);  // 1 x 2 cells at (6.5, 6.5): 192..224, 176..240
    ASSERT_EQ(v.run(), 0u) << v.out.err;
    std::vector<Found> got = v.found();
    ASSERT_EQ(got.size(), 3u);
    // Each row is class, x1, y1, x2, y2. Rows follow the class number, not the order of the put
    // calls, because results come out grouped by class.
    const int32_t want[3][5] = {{0, 192, 176, 224, 240}, {1, 48, 16, 176, 144}, {3, 256, 320, 288, 352}};
    for (size_t k = 0; k < 3; ++k) {
        EXPECT_EQ(got[k].cls, static_cast<uint32_t>(want[k][0]));
        // One pixel of slack absorbs the rounding on the way to whole pixels, so this test checks
        // geometry and leaves bit-exact agreement to the random comparison.
        EXPECT_NEAR(got[k].x1, want[k][1], 1) << k;
        EXPECT_NEAR(got[k].y1, want[k][2], 1) << k;
        EXPECT_NEAR(got[k].x2, want[k][3], 1) << k;
        EXPECT_NEAR(got[k].y2, want[k][4], 1) << k;
        EXPECT_GT(got[k].score, 1024);
    }
}

// Finding nothing is a success: the call returns 0, each class count is written as 0 and the box
// array is not touched. The second half checks clipping with a 4 x 4 cell box centred at (12.5,
// 0.5), which would reach from y = -48 to x = 464 without it.
TEST(DecodeYolov2, SingleAndNoCandidate)
{
    V2 none;
    ASSERT_EQ(none.run(), 0u);
    for (uint32_t c = 0; c < V2::C; ++c) {
        EXPECT_EQ(none.res->roi[c], 0u);
    }
    EXPECT_EQ(none.res->bbox[0], Results::kUntouched);

    V2 one;
    one.put(0, 12, 3, 8.0, 2); // clipped at the right edge: x2 = 416
    ASSERT_EQ(one.run(), 0u);
    ASSERT_EQ(one.found().size(), 1u);
    EXPECT_EQ(one.found()[0].x2, 416);
    EXPECT_EQ(one.found()[0].y1, 0);
}

TEST(DecodeYolov2, SuppressionAcrossClassesAndThresholdEdge)
{
    V2 v;
    // The small box lies wholly inside the large one, so the intersection is 1 cell and the union
    // 2, an overlap of 0.5. The survivor is the one with the higher score, although their classes
    // differ.
    v.put(5, 5, 1, 8.0, 0); // 2 x 1 cells
    v.put(5, 5, 0, 4.0, 2); // 1 x 1 inside it (overlap 0.5), another class, lower score
    ASSERT_EQ(v.run(), 0u);
    ASSERT_EQ(v.found().size(), 1u);
    EXPECT_EQ(v.found()[0].cls, 0u);

    // A score equal to the threshold is dropped.
    V2 w;
    w.put(1, 1, 0, 8.0, 0);
    ASSERT_EQ(w.run(), 0u);
    ASSERT_EQ(w.found().size(), 1u);
    V2 edge;
    edge.put(1, 1, 0, 8.0, 0);
    // The threshold is the score the identical box has just produced, so the test stays on the
    // edge even if the score of that box changes.
    edge.sw.conf_threshold = static_cast<uint32_t>(w.found()[0].score);
    ASSERT_EQ(edge.run(), 0u);
    EXPECT_TRUE(edge.found().empty());
}

// One way to spoil an otherwise valid call. spoil changes a single field, lines are the log
// entries expected in order, innermost check first, and name identifies the case in a failure
// message.
struct Refusal {
    const char *name;
    std::function<void(V2 &)> spoil;
    std::vector<vt::LogLine> lines;
};

const char *const kParam = "sample_vis_npu_check_yolov2_param";
const char *const kSrc = "sample_vis_npu_check_yolov2_get_result_src_blob";
const char *const kTmp = "sample_vis_npu_check_yolov2_get_result_tmp_buf";

// Appends what the two outer functions log after an inner check fails. Every case passes through
// both, so a case lists only its own lines: the single line of "class 0" becomes three.
std::vector<vt::LogLine> chain(std::vector<vt::LogLine> inner)
{
    inner.push_back({"sample_vis_npu_check_and_fill_yolov2_get_result_param",
                     "Error,sample_vis_npu_check_yolov2_param failed!"});
    inner.push_back(
        {"sample_vis_npu_yolov2_get_result", "Error,sample_vis_npu_check_yolov2_get_result_param failed"});
    return inner;
}

TEST(DecodeYolov2, RefusalsLeaveEverythingUntouched)
{
    // The sizes in the messages belong together: 3380 scores are 4 classes times 845 candidates,
    // 7605 source values are (4 + 5) * 845, and 91260 work bytes are (8 * 4 + 76) * 845. Changing
    // the grid, anchors or classes changes all three.
    const Refusal cases[] = {
        {"class 0", [](V2 &v) { v.sw.class_num = 0; },
         chain({{kParam, "Error,sw_param->class_num(0) should be (0, 100]!"}})},
        {"anchors beyond the bias table", [](V2 &v) { v.sw.bbox_num_each_grid = 6; },
         chain({{kParam, "Error,sw_param->bbox_num_each_grid(6) should be (0, 5]!"}})},
        {"nms 4097", [](V2 &v) { v.sw.nms_threshold = 4097; },
         chain({{kParam, "Error,sw_param->nms_threshold(4097) must be [0, 4096]!"}})},
        {"source type 0", [](V2 &v) { v.net.dst(0).type = 0; },
         chain({{kSrc, "Error,blob->type (0) must be 4!"},
                {kParam, "Error,sample_vis_npu_check_yolov2_get_result_src_blob failed!"}})},
        {"source width one short", [](V2 &v) { v.net.dst(0).shape.whc.width -= 1; },
         chain({{kSrc, "Error,blob->shape.whc.width(7604) must be 7605!"}})},
        {"score blob short", [](V2 &v) { v.sw.score.shape.whc.width -= 1; },
         chain({{"sample_vis_npu_check_each_get_result_dst_blob",
                 "Error,blob->shape.whc.width(3379) is less than 3380!"},
                {kParam, "Error,sample_vis_npu_check_get_result_dst_blob failed!"}})},
        {"work one byte short, after the result blobs", [](V2 &v) { v.sw.get_result_tmp_buf.size -= 1; },
         chain({{kTmp, "Error,sw_param->get_result_tmp_buf.size(91259) is less than 91260!"},
                {kParam, "Error,sample_vis_npu_check_yolov2_get_result_tmp_buf failed!"}})},
    };
    for (const Refusal &c : cases) {
        V2 v;
        // A real box is put in before spoiling, so a decoder that ran in spite of the fault would
        // have something to write and the untouched checks could catch it.
        v.put(3, 3, 0, 8.0, 0);
        c.spoil(v);
        std::vector<uint8_t> work_before = v.work;
        EXPECT_EQ(v.run(), VIS_NPU_ERR_ILLEGAL_PARAM) << c.name;
        EXPECT_TRUE(vt::contains_in_order(v.out.err_lines(), c.lines)) << c.name << "\n" << v.out.err;
        EXPECT_TRUE(v.res->untouched()) << c.name;
        EXPECT_EQ(v.work, work_before) << c.name;
    }
    V2 v;
    vt::Capture cap;
    // A null record has its own error code, distinct from the illegal parameter code of the table
    // above.
    EXPECT_EQ(sample_vis_npu_yolov2_get_result(v.net.param.get(), nullptr), VIS_NPU_ERR_NULL_PTR);
    cap.stop();
}

} // namespace
