// YOLO v3 decoding: tensors built from known boxes decode back to them, the
// thresholds' edges, and every refusal of the check with its lines.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <vector>

#include "common/vis_status.h"
#include "decode/yolov3_decode.h"
#include "test_support/capture.h"
#include "yolo_fixture.h"
#include "yolo_nets.h"

namespace
{

using namespace yolo_test;

// The decoder's score of an anchor with objectness and best class logits.
int32_t v3_score(double obj, double cls)
{
    // Both logits go through the fixed-point form first: 0.000244140625 is 1/4096, so q12's result
    // is brought back to a real number before the logistic.
    auto logistic = [](double v) {
        float f = static_cast<float>(q12(v)) * 0.000244140625f;
        // The exponential is taken in double and the result narrowed to float, so the products
        // below are float products. expect_found compares scores with EXPECT_EQ, so a change of
        // precision or order here can move a score by one and fail the tests.
        return static_cast<float>(1.0 / (std::exp(-static_cast<double>(f)) + 1.0));
    };
    // The cast drops the fraction instead of rounding. Two logistics of 0.5 give 0.5 * 0.5 * 4096
    // = 1024, and a score cannot exceed 4096.
    return static_cast<int32_t>(logistic(cls) * logistic(obj) * 4096.0f);
}

// A box centred in cell (y, x) of scale s with anchor a: tx = ty = 0 put
// the centre mid-cell, tw = th = 0 make it the anchor's size.
Found expect_box(const V3 &v, uint32_t s, uint32_t y, uint32_t x, uint32_t a, uint32_t cls, int32_t score)
{
    // With an image 64 wide and a grid of 2, column 0 gives (0 + 0.5) / 2 * 64 = 16, and row 1
    // gives 48 in the same way for the height.
    double cx = (x + 0.5) / v.sw.grid_num_width[s] * v.sw.ori_img_width;
    double cy = (y + 0.5) / v.sw.grid_num_height[s] * v.sw.ori_img_height;
    // The bias row of a scale holds width and height pairs, one pair per anchor, hence 2 * a and 2
    // * a + 1.
    double w = v.sw.bias[s][2 * a], h = v.sw.bias[s][2 * a + 1];
    // The 1e-3 keeps an edge that rounding left just under a whole number from dropping a full
    // pixel. Left and top edges stop at 0: a 48 wide box centred at 20 starts at -4 and is
    // expected at 0, while its right edge stays at 44.
    auto lo = [](double p) { return std::max(0, static_cast<int32_t>(std::floor(p + 1e-3))); };
    return {
        cls,
        lo(cx - w / 2),
        lo(cy - h / 2),
        std::min<int32_t>(static_cast<int32_t>(cx + w / 2 + 1e-3), static_cast<int32_t>(v.sw.ori_img_width)),
        std::min<int32_t>(static_cast<int32_t>(cy + h / 2 + 1e-3), static_cast<int32_t>(v.sw.ori_img_height)),
        score};
}

// Results are compared position by position, so callers must list the wanted boxes in the order
// found() returns them, which in these tests is ascending class and not score or scale.
void expect_found(const std::vector<Found> &got, const std::vector<Found> &want)
{
    // Must be an ASSERT: the loop indexes both vectors with one counter, and a shorter want would
    // be read past its end. It leaves only this helper, so the calling test goes on.
    ASSERT_EQ(got.size(), want.size());
    for (size_t i = 0; i < got.size(); ++i) {
        EXPECT_EQ(got[i].cls, want[i].cls) << i;
        // Corners may differ by one pixel because the expected box is computed in double; class
        // and score have to match exactly.
        EXPECT_NEAR(got[i].x1, want[i].x1, 1) << i;
        EXPECT_NEAR(got[i].y1, want[i].y1, 1) << i;
        EXPECT_NEAR(got[i].x2, want[i].x2, 1) << i;
        EXPECT_NEAR(got[i].y2, want[i].y2, 1) << i;
        EXPECT_EQ(got[i].score, want[i].score) << i;
    }
}

// One box goes into each scale, with classes 2, 0 and 1 for scales 0, 1 and 2, so a mix-up between
// scale order and class order shows.
TEST(DecodeYolov3, KnownBoxesDecodeBack)
{
    V3 v;
    v.put(0, 1, 0, 1, 0, 0, 0, 0, 6.0, {-8, -8, 7.0}); // class 2, 32 x 16 at (16, 48)
    v.put(1, 2, 3, 0, 0, 0, 0, 0, 8.0, {5.0});         // class 0, 16 x 8 at (56, 40)
    v.put(2, 1, 2, 1, 0, 0, 0, 0, 4.0, {-8, 4.0});     // class 1, 48 x 24 at (20, 12)
    ASSERT_EQ(v.run(), 0u) << v.out.err;
    // The expected boxes are listed by class, so scale 1 (class 0) comes first and scale 0 (class
    // 2) last.
    expect_found(v.found(), {expect_box(v, 1, 2, 3, 0, 0, v3_score(8.0, 5.0)),
                             expect_box(v, 2, 1, 2, 1, 1, v3_score(4.0, 4.0)),
                             expect_box(v, 0, 1, 0, 1, 2, v3_score(6.0, 7.0))});
    // Counts only for the classes; the rest of the blobs untouched.
    EXPECT_EQ(v.res->bbox[12], Results::kUntouched);
}

// Columns beyond the grid (padding inside the row stride) are not read.
TEST(DecodeYolov3, BlobWiderThanItsGridDecodesTheGrid)
{
    V3 v;
    // Four columns of 4 bytes fill the 16 byte stride exactly, so the blob still passes the check.
    // A decoder that took the cell size from the blob width would put the centre at 0.5 / 4 * 64 =
    // 8 instead of 16.
    v.net.dst(0).shape.whc.width = 4; // grid 2, stride 16
    v.put(0, 1, 0, 1, 0, 0, 0, 0, 6.0, {-8, -8, 7.0});
    ASSERT_EQ(v.run(), 0u) << v.out.err;
    expect_found(v.found(), {expect_box(v, 0, 1, 0, 1, 2, v3_score(6.0, 7.0))});
}

TEST(DecodeYolov3, ConfidenceThresholdEdges)
{
    // A logit of 3 has a logistic of about 0.9526, so the score is 3716 after the fraction is
    // dropped. The cases are built from this value so that they sit exactly on the edge.
    const int32_t s = v3_score(3.0, 3.0);
    struct Case {
        uint32_t conf;
        // A score must be strictly above the threshold: 3716 against 3716 gives no box, against
        // 3715 gives one. No score exceeds 4096, so that threshold refuses everything.
        size_t boxes;
    } cases[] = {{static_cast<uint32_t>(s), 0}, {static_cast<uint32_t>(s - 1), 1}, {4096, 0}, {0, 1}};
    for (const Case &c : cases) {
        // A new fixture per case, so that boxes written by the previous threshold cannot be
        // counted again.
        V3 v;
        v.sw.conf_threshold = c.conf;
        v.put(0, 0, 0, 0, 0, 0, 0, 0, 3.0, {3.0});
        ASSERT_EQ(v.run(), 0u);
        EXPECT_EQ(v.found().size(), c.boxes) << "conf " << c.conf;
    }
}

TEST(DecodeYolov3, NoCandidateLeavesCountsZeroAndBlobsUntouched)
{
    V3 v;
    ASSERT_EQ(v.run(), 0u);
    // The class counts are written even when nothing is found; a reader relies on them to know
    // that the box blob holds no result.
    for (uint32_t c = 0; c < 3; ++c) {
        EXPECT_EQ(v.res->roi[c], 0u);
    }
    // ASSERT stops at the first changed value, which avoids one failure message per element of a
    // large blob.
    for (int32_t x : v.res->bbox) {
        ASSERT_EQ(x, Results::kUntouched);
    }
}

TEST(DecodeYolov3, TiesClassOneAndClipping)
{
    V3 v;
    // Classes 1 and 2 have equal logits, so the lower index has to win; a comparison that accepts
    // equality would report class 2.
    v.put(0, 0, 1, 0, 0, 0, 0, 0, 8.0, {2.0, 6.0, 6.0}); // tie: class 1 wins
    // Far left and far right in the finest scale: a huge width clips at 0
    // and at the image width (not width - 1).
    v.put(2, 7, 0, 1, 0, 0, 3.0, 0, 8.0, {-8, -8, 8.0});
    // The anchor is 48 wide and tw = 3 scales it by e^3, about 20, to roughly 964 around x = 4.
    // Both side edges therefore fall far outside the 64 pixel image.
    ASSERT_EQ(v.run(), 0u) << v.out.err;
    std::vector<Found> got = v.found();
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].cls, 1u);
    EXPECT_EQ(got[1].cls, 2u);
    EXPECT_EQ(got[1].x1, 0);
    EXPECT_EQ(got[1].x2, 64);

    // With a single class there is nothing to compare, so this covers the best-class search at its
    // smallest size. The fixture is built from the shape, which is why class_num is set before V3
    // is constructed.
    V3Shape one;
    one.class_num = 1;
    V3 single(one);
    single.put(1, 3, 3, 1, 0, 0, 0, 0, 8.0, {-2.0}); // low class score still class 0
    // A class logit of -2 with objectness 8 comes to about 488 in v3_score. Threshold 0 keeps the
    // case independent of the fixture's own threshold.
    single.sw.conf_threshold = 0;
    ASSERT_EQ(single.run(), 0u);
    // The count is asserted before element 0 is read, as an empty result would make the next line
    // index past the end.
    ASSERT_EQ(single.found().size(), 1u);
    EXPECT_EQ(single.found()[0].cls, 0u);
}

TEST(DecodeYolov3, SuppressionAcrossClasses)
{
    // Three candidates go in and two must come out. If suppression ran per class, the class 1 box
    // over the best one would survive as a third.
    V3 v;
    v.put(1, 1, 1, 0, 0, 0, 0, 0, 8.0, {8.0});          // best
    v.put(1, 1, 1, 1, 0.1, 0, -0.2, 0, 6.0, {-8, 6.0}); // same place, another class: suppressed
    v.put(1, 3, 3, 0, 0, 0, 0, 0, 5.0, {-8, 5.0});      // far away: kept
    ASSERT_EQ(v.run(), 0u);
    std::vector<Found> got = v.found();
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].cls, 0u);
    EXPECT_EQ(got[1].cls, 1u);
    // The suppressed candidate is of class 1 too, so the class alone would not tell which one was
    // kept. The left edge does: the far box is 16 wide around 56 and starts at 48, while the
    // suppressed one is centred near 24. The score argument is 0 because only x1 is read.
    EXPECT_EQ(got[1].x1, expect_box(v, 1, 3, 3, 0, 1, 0).x1);
}

TEST(DecodeYolov3, ApplicationSizesNeedExactWorkBuffer)
{
    // The shape is filled in completely before V3 is built from it, since the tensors and buffers
    // take their sizes from it.
    V3Shape app;
    app.img_w = app.img_h = 416;
    app.class_num = 80;
    app.bbox_num = 3;
    const uint32_t grids[3] = {13, 26, 52};
    for (uint32_t k = 0; k < 3; ++k) {
        app.grid_w[k] = app.grid_h[k] = grids[k];
    }
    V3 v(app);
    // The grids have 169 + 676 + 2704 = 3549 cells, and three anchors in each give 10647
    // candidates.
    EXPECT_EQ(v.total, 10647u);
    EXPECT_EQ(v.work.size(), 3141372u);
    // The output blobs are sized for every candidate in every class: 10647 * 80 = 851760 scores,
    // and four times as many coordinates, 3407040.
    EXPECT_EQ(v.sw.bbox.shape.whc.width, 3407040u);
    EXPECT_EQ(v.sw.score.shape.whc.width, 851760u);
    // One box in the coarsest and one in the finest grid, the latter with the last anchor. Their
    // centres are (208, 208) and (84, 324) in the 416 pixel image.
    v.put(0, 6, 6, 0, 0, 0, 0, 0, 8.0, {-8, -8, -8, 8.0});
    v.put(2, 40, 10, 2, 0, 0, 0, 0, 8.0, {8.0});
    // This run has exactly the required work size and must succeed; the one below has a byte less
    // and must be refused. Together they pin the limit from both sides.
    ASSERT_EQ(v.run(), 0u);
    expect_found(v.found(), {expect_box(v, 2, 40, 10, 2, 0, v3_score(8.0, 8.0)),
                             expect_box(v, 0, 6, 6, 0, 3, v3_score(8.0, 8.0))});

    v.sw.get_result_tmp_buf.size = 3141371;
    ASSERT_EQ(v.run(), VIS_NPU_ERR_ILLEGAL_PARAM);
    // The log runs from the innermost check outwards, each caller adding its own line, so the
    // order of the list is part of what is tested.
    EXPECT_TRUE(vt::contains_in_order(
        v.out.err_lines(),
        {{"sample_vis_npu_check_yolov3_get_result_tmp_buf",
          "Error,sw_param->get_result_tmp_buf.size(3141371) is less than 3141372!"},
         {"sample_vis_npu_check_yolov3_param",
          "Error,sample_vis_npu_check_yolov3_get_result_tmp_buf failed!"},
         {"sample_vis_npu_check_and_fill_yolov3_get_result_param",
          "Error,sample_vis_npu_check_yolov3_param failed!"},
         {"sample_vis_npu_yolov3_get_result", "Error,sample_vis_npu_yolov3_get_result failed"}}))
        << v.out.err;
}

// One way of making a valid fixture invalid, with the refusal it must cause. spoil runs on a V3
// that would otherwise decode, so the refusal comes from that change alone.
struct RefusalCase {
    const char *name;
    std::function<void(V3 &)> spoil;
    uint32_t code;
    std::vector<vt::LogLine> lines; // the decoder's own closing lines follow
};

// Function names as they appear in the log; each expected line pairs one of them with its message.
const char *const kParam = "sample_vis_npu_check_yolov3_param";
const char *const kBbox = "sample_vis_npu_check_yolov3_bbox_num";
const char *const kSrc = "sample_vis_npu_check_yolov3_get_result_src_blob";
const char *const kTmp = "sample_vis_npu_check_yolov3_get_result_tmp_buf";
const char *const kFill = "sample_vis_npu_check_and_fill_yolov3_get_result_param";

// Appends the two lines that the outer functions add to a refusal of the parameter check, so a
// case lists only what its inner checks print. The vector is taken by value and can be extended
// without touching the caller's.
std::vector<vt::LogLine> chain(std::vector<vt::LogLine> inner)
{
    inner.push_back({kFill, "Error,sample_vis_npu_check_yolov3_param failed!"});
    inner.push_back({"sample_vis_npu_yolov3_get_result", "Error,sample_vis_npu_yolov3_get_result failed"});
    return inner;
}

TEST(DecodeYolov3, RefusalsLeaveEverythingUntouched)
{
    const uint32_t E = VIS_NPU_ERR_ILLEGAL_PARAM;
    // Named strings and not temporaries, because the table below takes their c_str(), which is
    // valid only while these objects live unchanged.
    const std::string src_failed = std::string("Error,") + kSrc + " failed!";
    const std::string bbox_failed = std::string("Error,") + kBbox + " failed!";
    // The fixture has 3 classes and 2 anchors, so a blob needs (5 + 3) * 2 = 16 channels; raising
    // the anchors to 4 makes the check ask for 32. Where a change breaks several rules, the
    // expected line is that of the rule checked first.
    const RefusalCase cases[] = {
        {"class 0", [](V3 &v) { v.sw.class_num = 0; }, E,
         chain({{kParam, "Error,sw_param->class_num(0) should be (0, 100]!"}})},
        {"class 101", [](V3 &v) { v.sw.class_num = 101; }, E,
         chain({{kParam, "Error,sw_param->class_num(101) should be (0, 100]!"}})},
        {"width 4097", [](V3 &v) { v.sw.ori_img_width = 4097; }, E,
         chain({{kParam, "Error,sw_param->ori_img_width(4097) should be (0, 4096]!"}})},
        {"height 0", [](V3 &v) { v.sw.ori_img_height = 0; }, E,
         chain({{kParam, "Error,sw_param->ori_img_height(0) should be (0, 4096]!"}})},
        {"conf 4097", [](V3 &v) { v.sw.conf_threshold = 4097; }, E,
         chain({{kParam, "Error,sw_param->conf_threshold(4097) must be [0, 4096]!"}})},
        {"nms 4097", [](V3 &v) { v.sw.nms_threshold = 4097; }, E,
         chain({{kParam, "Error,sw_param->nms_threshold(4097) must be [0, 4096]!"}})},
        {"anchors 0", [](V3 &v) { v.sw.bbox_num_each_grid = 0; }, E,
         chain({{kBbox, "Error,sw_param->bbox_num_each_grid(0) is 0!"}, {kParam, bbox_failed.c_str()}})},
        // The anchor bound comes after every other check: each of those
        // still reports its own case, the channel count beyond 32 bits
        // (which needs millions of anchors) included.
        {"anchors beyond the bias rows and a blob of other channels",
         [](V3 &v) { v.sw.bbox_num_each_grid = 4; }, E,
         chain({{kSrc, "Error,blob->shape.whc.chn(16) must be 32!"}, {kParam, src_failed.c_str()}})},
        {"channels beyond 32 bits",
         [](V3 &v) {
             // 100 is the largest class count accepted, which gives 105 channels per anchor.
             // 40904451 is then the smallest anchor count whose product passes 4294967295; one
             // less gives 4294967250. A product kept in 32 bits would wrap to 59 and hide the
             // overflow.
             v.sw.class_num = 100;
             v.sw.bbox_num_each_grid = 40904451; // 105 x 40904451 = 4294967355
         },
         E, chain({{kParam, "Error,chn(4294967355) is greater than 4294967295!"}})},
        {"grid height 0", [](V3 &v) { v.sw.grid_num_height[1] = 0; }, E,
         chain({{kBbox, "Error,sw_param->grid_num_height[1](0) should be (0, 4096]!"},
                {kParam, bbox_failed.c_str()}})},
        {"grid width 4097", [](V3 &v) { v.sw.grid_num_width[2] = 4097; }, E,
         chain({{kBbox, "Error,sw_param->grid_num_width[2](4097) should be (0, 4096]!"},
                {kParam, bbox_failed.c_str()}})},
        {"second blob type", [](V3 &v) { v.net.dst(1).type = 4; }, E,
         chain({{kSrc, "Error,blob->type (4) should be 0!"}, {kParam, src_failed.c_str()}})},
        {"third blob num", [](V3 &v) { v.net.dst(2).num = 0; }, E,
         chain({{kSrc, "Error,blob->num (0) is 0!"}, {kParam, src_failed.c_str()}})},
        {"first blob channels", [](V3 &v) { v.net.dst(0).shape.whc.chn = 15; }, E,
         chain({{kSrc, "Error,blob->shape.whc.chn(15) must be 16!"}, {kParam, src_failed.c_str()}})},
        {"blob height 4097", [](V3 &v) { v.net.dst(0).shape.whc.height = 4097; }, E,
         chain({{kSrc, "Error,blob->shape.whc.height(4097) must be (0, 4096]!"},
                {kParam, src_failed.c_str()}})},
        {"blob fewer rows than the grid", [](V3 &v) { v.net.dst(1).shape.whc.height = 3; }, E,
         chain({{kSrc, "Error,blob->shape.whc.height(3) is less than 4!"}, {kParam, src_failed.c_str()}})},
        {"blob fewer columns than the grid", [](V3 &v) { v.net.dst(2).shape.whc.width = 7; }, E,
         chain({{kSrc, "Error,blob->shape.whc.width(7) is less than 8!"}, {kParam, src_failed.c_str()}})},
        {"blob stride short", [](V3 &v) { v.net.dst(2).stride = 16; }, E,
         chain({{kSrc, "Error,blob->stride(16) is less than 32!"}, {kParam, src_failed.c_str()}})},
        {"blob stride unaligned", [](V3 &v) { v.net.dst(1).stride = 20; }, E,
         chain({{kSrc, "Error,blob->stride(20) is not 16 bytes align!"}, {kParam, src_failed.c_str()}})},
        {"blob address", [](V3 &v) { v.net.dst(2).virt_addr = 0; }, E,
         chain({{kSrc, "Error,blob->virt_addr is 0!"}, {kParam, src_failed.c_str()}})},
        {"work address", [](V3 &v) { v.sw.get_result_tmp_buf.virt_addr = 0; }, E,
         chain({{kTmp, "Error,sw_param->get_result_tmp_buf.virt_addr(0) is 0!"},
                {kParam, "Error,sample_vis_npu_check_yolov3_get_result_tmp_buf failed!"}})},
        // Smaller model nodes than the grids do not shrink the need below
        // what the decoder writes.
        {"work sized by small nodes",
         [](V3 &v) {
             // Only the model's node shrinks, the grid stays. If the required size came from the
             // node alone, a buffer one byte short would be accepted and the decoder would write
             // beyond it.
             v.net.model->seg[0].dst_node[2].shape.whc.width = 1;
             v.sw.get_result_tmp_buf.size -= 1;
         },
         E, chain({{kTmp, "is less than"}})},
        {"box blob type", [](V3 &v) { v.sw.bbox.type = 0; }, E,
         chain({{"sample_vis_npu_check_get_result_dst_blob", "Error,bbox->type(0) should be 10!"},
                {kParam, "Error,sample_vis_npu_check_get_result_dst_blob failed!"}})},
        {"score blob short", [](V3 &v) { v.sw.score.shape.whc.width -= 1; }, E,
         chain({{"sample_vis_npu_check_each_get_result_dst_blob", "is less than"},
                {"sample_vis_npu_check_get_result_dst_blob",
                 "Error,sample_vis_npu_check_each_get_result_dst_blob failed!"},
                {kParam, "Error,sample_vis_npu_check_get_result_dst_blob failed!"}})},
    };
    for (const RefusalCase &c : cases) {
        V3 v;
        // A strong candidate is present in each case, so a check that let the fault through would
        // most likely write a box and not pass unnoticed.
        v.put(0, 0, 0, 0, 0, 0, 0, 0, 8.0, {8.0});
        c.spoil(v);
        // The copy is taken after spoil and right before the run, so a difference can only come
        // from the decoder.
        std::vector<uint8_t> work_before = v.work;
        EXPECT_EQ(v.run(), c.code) << c.name;
        EXPECT_TRUE(vt::contains_in_order(v.out.err_lines(), c.lines)) << c.name << "\n" << v.out.err;
        // A refusal must come before the first write: neither the results, class counts included,
        // nor the work buffer may change.
        EXPECT_TRUE(v.res->untouched()) << c.name;
        EXPECT_EQ(v.work, work_before) << c.name;
    }
}

// Four anchors a cell with everything else sized for them: only the anchor
// bound refuses, after all the other checks.
TEST(DecodeYolov3, AnchorsBeyondTheBiasRowsAreRefusedLast)
{
    V3Shape shape;
    // The fixture is sized for 4 anchors, so channel counts and buffers agree with each other and
    // the earlier checks have nothing to report.
    shape.bbox_num = 4;
    V3 v(shape);
    std::vector<uint8_t> work_before = v.work;
    EXPECT_EQ(v.run(), VIS_NPU_ERR_ILLEGAL_PARAM);
    EXPECT_TRUE(vt::contains_in_order(
        v.out.err_lines(), chain({{kParam, "Error,sw_param->bbox_num_each_grid(4) should be (0, 3]!"}})))
        << v.out.err;
    // The exact number of lines shows that no other check spoke; contains_in_order alone would
    // accept extra lines.
    EXPECT_EQ(v.out.err_lines().size(), 3u * 2u)
        << v.out.err; // three lines, each ending in a colour reset line
    EXPECT_TRUE(v.res->untouched());
    EXPECT_EQ(v.work, work_before);
}

TEST(DecodeYolov3, MissingPointers)
{
    V3 v;
    // These calls bypass v.run(), so the test has to capture the log itself.
    vt::Capture cap;
    EXPECT_EQ(sample_vis_npu_yolov3_get_result(v.net.param.get(), nullptr), VIS_NPU_ERR_NULL_PTR);
    EXPECT_EQ(sample_vis_npu_yolov3_get_result(nullptr, &v.sw), VIS_NPU_ERR_NULL_PTR);
    // The entry point takes no such argument, so the missing third pointer can only be tested on
    // the check itself.
    EXPECT_EQ(sample_vis_npu_check_and_fill_yolov3_get_result_param(v.net.param.get(), &v.sw, nullptr),
              VIS_NPU_ERR_NULL_PTR);
    // Comes last because it changes the fixture: the calls above need a valid model pointer so
    // that their own null argument is the one reported.
    v.net.param->model = nullptr;
    EXPECT_EQ(sample_vis_npu_yolov3_get_result(v.net.param.get(), &v.sw), VIS_NPU_ERR_NULL_PTR);
    vt::Output out = cap.stop();
    EXPECT_TRUE(vt::contains_in_order(
        out.err_lines(),
        {{kFill, "Error,npu_param or sw_param or param is PF_NULL!"},
         {"sample_vis_npu_yolov3_get_result", "Error,sample_vis_npu_yolov3_get_result failed"},
         {kFill, "Error,npu_param->model is PF_NULL!"}}))
        << out.err;
}

} // namespace
