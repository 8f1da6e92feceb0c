// YOLO v1 decoding: a vector built from known boxes decodes back to them,
// the per-class suppression walk, the thresholds' edges and the refusals.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <vector>

#include "common/vis_status.h"
#include "decode/yolov1_decode.h"
#include "test_support/capture.h"
#include "yolo_fixture.h"
#include "yolo_nets.h"

namespace
{

using namespace yolo_test;

// Cells are 64 pixels wide on a 448 x 448 image with a 7 x 7 grid. The first box has its centre at
// 3.5 * 64 = 224 and a side of 0.5 * 0.5 * 448 = 112, hence corners 168 and 280, and a score of
// 0.75 * 4096 = 3072.
TEST(DecodeYolov1, KnownBoxesDecodeBack)
{
    V1 v;
    // Centre (224, 224), 112 x 112; centre (96, 352), 28 x 252 reaching
    // past nothing; class 1 twice far apart.
    v.put(3, 3, 0, 0.5, 0.5, 0.5, 0.5, 1.0, 2, 0.75);
    // Sizes are given as square roots: 0.25 squared is 28 pixels of width and 0.75 squared is 252
    // of height. Around y = 352 that runs from 226 to 478, past the bottom edge.
    v.put(5, 1, 1, 0.5, 0.5, 0.25, 0.75, 0.5, 1, 1.0);
    // The centre is (400, 48) and the side 7, so the corners 396.5, 44.5, 403.5 and 51.5 are cut
    // to 396, 44, 403 and 51.
    v.put(0, 6, 0, 0.25, 0.75, 0.125, 0.125, 1.0, 1, 0.5);
    ASSERT_EQ(v.run(), 0u) << v.out.err;
    std::vector<Found> got = v.found();
    ASSERT_EQ(got.size(), 3u);
    // Class 1: score 2048 first, then 2048 again; order of the sort.
    EXPECT_EQ(got[0].cls, 1u);
    // Output goes by class number before score, so both boxes of class 1 precede the
    // higher-scoring box of class 2.
    EXPECT_EQ(got[1].cls, 1u);
    EXPECT_EQ(got[2].cls, 2u);
    // Looks for a box anywhere in the output, because the two boxes of class 1 tie at 2048 and
    // their order is up to the sort.
    auto has = [&](int32_t x1, int32_t y1, int32_t x2, int32_t y2, int32_t score) {
        for (const Found &f : got) {
            if (f.x1 == x1 && f.y1 == y1 && f.x2 == x2 && f.y2 == y2 && f.score == score) {
                return true;
            }
        }
        return false;
    };
    EXPECT_TRUE(has(168, 168, 280, 280, 3072));
    EXPECT_TRUE(has(82, 226, 110, 478 > 448 ? 448 : 478, 2048)); // bottom clipped to the image
    EXPECT_TRUE(has(396, 44, 403, 51, 2048));
    // Every box of every other class is 0 and not written.
    EXPECT_EQ(v.res->roi[0], 0u);
}

TEST(DecodeYolov1, ThresholdEdgesAndNegativeScores)
{
    struct Case {
        double prob, conf;
        // In Q12, while prob and conf are fractions: 0.5 * 0.5 * 4096 = 1024. The negative rows
        // use threshold 0 to show that even the lowest setting lets no negative score out.
        uint32_t conf_threshold;
        size_t boxes;
    } cases[] = {
        {0.5, 0.5, 1024, 1}, // equal to the threshold: stays
        {0.5, 0.5, 1025, 0},
        {-0.5, 0.5, 0, 0}, // negative probability: below any threshold
        {0.5, -1.0, 0, 0},
    };
    for (const Case &c : cases) {
        V1 v;
        v.sw.conf_threshold = c.conf_threshold;
        v.put(2, 2, 0, 0.5, 0.5, 0.5, 0.5, c.conf, 0, c.prob);
        ASSERT_EQ(v.run(), 0u);
        EXPECT_EQ(v.found().size(), c.boxes) << c.prob << " " << c.conf << " " << c.conf_threshold;
    }
}

// Boxes 112 x 112 in row 1 centred at x = 100 and x = 156 overlap by 1/3,
// which is 1365 in Q12.
TEST(DecodeYolov1, OverlapEqualToThresholdDoesNotSuppress)
{
    // The exact overlap is 1365.33, cut to 1365 before the comparison. At 1365 it is not greater
    // and both boxes stay; at 1364 the box with the lower score goes.
    for (uint32_t nms : {1365u, 1364u}) {
        V1 v;
        v.sw.nms_threshold = nms;
        v.put(1, 1, 0, 0.5625, 0.5, 0.5, 0.5, 1.0, 0, 0.9);
        v.put(1, 2, 0, 0.4375, 0.5, 0.5, 0.5, 1.0, 0, 0.8);
        ASSERT_EQ(v.run(), 0u);
        EXPECT_EQ(v.found().size(), nms == 1365 ? 2u : 1u) << nms;
    }
}

// A > B > C > D in score; A overlaps B, C overlaps D, A touches neither C
// nor D: B goes, the walk stops at B, and D survives C.
TEST(DecodeYolov1, WalkStopsAtTheFirstSuppressedKeeper)
{
    // Both boxes of a cell have the same geometry and so overlap fully, while the two cells lie
    // far apart: 40 to 152 against 296 to 408 on each axis. The first pass zeroes the second box,
    // which is next in line as keeper, so the walk ends before the two boxes of cell (5, 5) are
    // compared.
    V1 v;
    v.put(1, 1, 0, 0.5, 0.5, 0.5, 0.5, 0.9, 0, 1.0); // confidences per box, probabilities per cell
    v.put(1, 1, 1, 0.5, 0.5, 0.5, 0.5, 0.8, 0, 1.0);
    v.put(5, 5, 0, 0.5, 0.5, 0.5, 0.5, 0.7, 0, 1.0);
    v.put(5, 5, 1, 0.5, 0.5, 0.5, 0.5, 0.6, 0, 1.0);
    ASSERT_EQ(v.run(), 0u);
    std::vector<Found> got = v.found();
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[0].score, q12(0.9));
    EXPECT_EQ(got[1].score, q12(0.7));
    EXPECT_EQ(got[2].score, q12(0.6));
    // Centre 352 less half of 112 is 296, the same for both survivors. Only their scores tell them
    // apart.
    EXPECT_EQ(got[1].x1, 5 * 64 + 32 - 56);
    EXPECT_EQ(got[2].x1, 5 * 64 + 32 - 56);
}

TEST(DecodeYolov1, ClipsAtTheImageEdges)
{
    V1 v;
    v.put(0, 0, 0, 0.0, 0.0, 0.5, 0.5, 1.0, 0, 1.0); // centre (0, 0): corners -56 -> 0
    // The two boxes use different classes, which fixes their order in the output: got[0] is the
    // top left one and got[1] the bottom right one.
    v.put(6, 6, 0, 1.0, 1.0, 0.5, 0.5, 1.0, 1, 1.0); // centre (448, 448): 504 -> 448
    ASSERT_EQ(v.run(), 0u);
    std::vector<Found> got = v.found();
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].x1, 0);
    EXPECT_EQ(got[0].y1, 0);
    EXPECT_EQ(got[1].x2, 448);
    EXPECT_EQ(got[1].y2, 448);
}

// One way to make a valid setup invalid: spoil changes it just before the run, and lines are the
// log lines expected in that order. The list may be partial; "source num", for one, leaves out the
// kParam line that "source type 0" names.
struct Refusal {
    const char *name;
    std::function<void(V1 &)> spoil;
    std::vector<vt::LogLine> lines;
};

const char *const kParam = "sample_vis_npu_check_yolov1_param";
const char *const kSrc = "sample_vis_npu_check_yolov1_get_result_src_blob";
const char *const kTmp = "sample_vis_npu_check_yolov1_get_result_tmp_buf";

// Adds the lines that the two outer callers log as the error passes up, so a case lists only the
// inner ones, deepest first.
std::vector<vt::LogLine> chain(std::vector<vt::LogLine> inner)
{
    inner.push_back({"sample_vis_npu_check_and_fill_yolov1_get_result_param",
                     "Error,sample_vis_npu_check_yolov1_param failed!"});
    inner.push_back(
        {"sample_vis_npu_yolov1_get_result", "Error,sample_vis_npu_check_yolov1_get_result_param failed"});
    return inner;
}

TEST(DecodeYolov1, RefusalsLeaveEverythingUntouched)
{
    // The numbers in the messages follow from 7 x 7 cells, 2 boxes and 3 classes. The vector has
    // 49 * (3 + 5 * 2) = 637 elements, or 2548 bytes; stride 2552 is long enough but no multiple
    // of 16. The work buffer needs 16 * 98 + 4 * (637 + 3 * 98) = 5292 bytes.
    const Refusal cases[] = {
        {"class 101", [](V1 &v) { v.sw.class_num = 101; },
         chain({{kParam, "Error,sw_param->class_num(101) should be (0, 100]!"}})},
        {"boxes 0", [](V1 &v) { v.sw.bbox_num_each_grid = 0; },
         chain({{kParam, "Error,sw_param->bbox_num_each_grid(0) is 0!"}})},
        {"grid height 4097", [](V1 &v) { v.sw.grid_num_height = 4097; },
         chain({{kParam, "Error,sw_param->grid_num_height(4097) should be (0, 4096]!"}})},
        {"grid width 0", [](V1 &v) { v.sw.grid_num_width = 0; },
         chain({{kParam, "Error,sw_param->grid_num_width(0) should be (0, 4096]!"}})},
        {"image width 0", [](V1 &v) { v.sw.ori_img_width = 0; },
         chain({{kParam, "Error,sw_param->ori_img_width(0) should be (0, 4096]!"}})},
        {"image height 4097", [](V1 &v) { v.sw.ori_img_height = 4097; },
         chain({{kParam, "Error,sw_param->ori_img_height(4097) should be (0, 4096]!"}})},
        {"conf 4097", [](V1 &v) { v.sw.conf_threshold = 4097; },
         chain({{kParam, "Error,sw_param->conf_threshold(4097) must be [0, 4096]!"}})},
        {"nms 4097", [](V1 &v) { v.sw.nms_threshold = 4097; },
         chain({{kParam, "Error,sw_param->nms_threshold(4097) must be [0, 4096]!"}})},
        {"vector too long",
         [](V1 &v) {
             // 4096 * 4096 cells times 3 + 5 * 60 = 303 elements is 5083496448, more than 32 bits
             // hold, although each field is within its own limit.
             v.sw.grid_num_width = v.sw.grid_num_height = 4096;
             v.sw.bbox_num_each_grid = 60;
         },
         chain({{kParam, "Error,width(5083496448) is greater than 4294967295!"}})},
        {"source type 0", [](V1 &v) { v.net.dst(0).type = 0; },
         chain({{kSrc, "Error,blob->type (0) must be 4!"},
                {kParam, "Error,sample_vis_npu_check_yolov1_get_result_src_blob failed!"}})},
        {"source width one short", [](V1 &v) { v.net.dst(0).shape.whc.width -= 1; },
         chain({{kSrc, "Error,blob->shape.whc.width(636) must be 637!"}, {kParam, "failed!"}})},
        {"source num", [](V1 &v) { v.net.dst(0).num = 0; }, chain({{kSrc, "Error,blob->num (0) is 0!"}})},
        {"source chn", [](V1 &v) { v.net.dst(0).shape.whc.chn = 2; },
         chain({{kSrc, "Error,blob->shape.whc.chn(2) must be 1!"}})},
        {"source height", [](V1 &v) { v.net.dst(0).shape.whc.height = 2; },
         chain({{kSrc, "Error,blob->shape.whc.height(2) must be 1!"}})},
        {"source stride", [](V1 &v) { v.net.dst(0).stride = 16; },
         chain({{kSrc, "Error,blob->stride(16) is less than 2548!"}})},
        {"source align", [](V1 &v) { v.net.dst(0).stride = 2552; },
         chain({{kSrc, "Error,blob->stride(2552) is not 16 bytes align!"}})},
        {"source address", [](V1 &v) { v.net.dst(0).virt_addr = 0; },
         chain({{kSrc, "Error,blob->virt_addr is 0!"}})},
        {"count blob type", [](V1 &v) { v.sw.class_roi_num.type = 0; },
         chain({{"sample_vis_npu_check_get_result_dst_blob", "Error,class_roi_num->type(0) should be 11!"},
                {kParam, "Error,sample_vis_npu_check_get_result_dst_blob failed!"}})},
        {"work one byte short, after the result blobs", [](V1 &v) { v.sw.get_result_tmp_buf.size -= 1; },
         chain({{kTmp, "Error,sw_param->get_result_tmp_buf.size(5291) is less than 5292!"},
                {kParam, "Error,sample_vis_npu_check_yolov1_get_result_tmp_buf failed!"}})},
        {"work address", [](V1 &v) { v.sw.get_result_tmp_buf.virt_addr = 0; },
         chain({{kTmp, "Error,sw_param->get_result_tmp_buf.virt_addr(0) is 0!"}})},
    };
    for (const Refusal &c : cases) {
        // A fresh setup for each case, so that one change cannot hide behind another.
        V1 v;
        // A box with full score, which would be written if the decoder got that far; this gives
        // the untouched check its force.
        v.put(2, 2, 0, 0.5, 0.5, 0.5, 0.5, 1.0, 0, 1.0);
        c.spoil(v);
        // Copied after spoil and before the run, so that a difference can only come from the
        // decoder.
        std::vector<uint8_t> work_before = v.work;
        EXPECT_EQ(v.run(), VIS_NPU_ERR_ILLEGAL_PARAM) << c.name;
        EXPECT_TRUE(vt::contains_in_order(v.out.err_lines(), c.lines)) << c.name << "\n" << v.out.err;
        EXPECT_TRUE(v.res->untouched()) << c.name;
        EXPECT_EQ(v.work, work_before) << c.name;
    }
    // A null pointer has its own error code. The call is made directly here, so the log has to be
    // captured by hand and stopped before it is read.
    V1 v;
    vt::Capture cap;
    EXPECT_EQ(sample_vis_npu_yolov1_get_result(nullptr, &v.sw), VIS_NPU_ERR_NULL_PTR);
    vt::Output out = cap.stop();
    EXPECT_TRUE(
        vt::contains_in_order(out.err_lines(), {{"sample_vis_npu_check_and_fill_yolov1_get_result_param",
                                                 "Error,npu_param or sw_param or param is PF_NULL!"}}));
}

// The work-buffer need is formed in 64 bits. One class, 8 boxes on a 4096 x
// 4096 grid: every header fits 32 bits, but the need of 5435817984 bytes would
// wrap to 1140850688 and pass a buffer far too small. Refused before any memory is
// read, so the addresses are never used.
TEST(DecodeYolov1, WorkNeedDoesNotWrap)
{
    V1 v;
    v.sw.grid_num_width = v.sw.grid_num_height = 4096;
    v.sw.bbox_num_each_grid = 8;
    v.sw.class_num = 1;
    // 4096 * 4096 * (1 + 5 * 8) elements. Times 4 this is 2751463424 bytes, which still fits the
    // 32-bit stride.
    const uint32_t len = 687865856u;
    // Boxes in the grid: 2^24 cells times 8. The largest product below, 16 * k = 2^31, also fits
    // 32 bits.
    const uint32_t k = 1u << 27;
    v.net.dst(0).shape.whc.width = len;
    v.net.dst(0).stride = 4 * len;
    v.sw.bbox.shape.whc.width = 4 * k;
    v.sw.bbox.stride = 16 * k;
    v.sw.score.shape.whc.width = k;
    v.sw.score.stride = 4 * k;
    v.sw.class_roi_num.shape.whc.width = 1;
    // The largest multiple of 16 in 32 bits. It lies above the wrapped need and below the true
    // one, 16 * 2^27 + 4 * (687865856 + 2^27), so only a 64-bit sum leads to the refusal.
    v.sw.get_result_tmp_buf.size = 0xFFFFFFF0u;
    ASSERT_EQ(v.run(), VIS_NPU_ERR_ILLEGAL_PARAM);
    EXPECT_TRUE(vt::contains_in_order(
        v.out.err_lines(),
        {{kTmp, "Error,sw_param->get_result_tmp_buf.size(4294967280) is less than 5435817984!"}}))
        << v.out.err;
}

} // namespace
