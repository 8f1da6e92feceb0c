// The steps the YOLO decoders share: both corner orders on a table of
// edge values and their agreement on every float of a wide sweep, the
// centre and box forms, the threshold's sense, the score sort, and the
// class-by-class output.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "decode/yolo_steps.h"

namespace
{

constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

struct CornerCase {
    float pixels;
    uint32_t size;
    int32_t low;  // x1 / y1
    int32_t high; // x2 / y2
};

TEST(YoloSteps, CornerOrdersOnEdgeValues)
{
    const CornerCase cases[] = {
        {0.0f, 416, 0, 0},
        {-0.0f, 416, 0, 0},
        {0.999f, 416, 0, 0},
        {1.0f, 416, 1, 1},
        {-0.999f, 416, 0, 0},
        {-5.5f, 416, 0, -5},
        {207.9f, 416, 207, 207},
        {415.99f, 416, 415, 415},
        {416.0f, 416, 416, 416},
        {416.5f, 416, 416, 416},
        {1e30f, 416, INT32_MAX, 416},
        {-1e30f, 416, 0, INT32_MIN},
        {kInf, 4096, INT32_MAX, 4096},
        {-kInf, 4096, 0, INT32_MIN},
        {kNaN, 416, 0, 0},
        {1.0f, 1, 1, 1},
        {1.5f, 1, 1, 1},
    };
    for (const CornerCase &k : cases) {
        EXPECT_EQ(vis_npu_corner_low_clamp_then_truncate(k.pixels), k.low) << k.pixels;
        EXPECT_EQ(vis_npu_corner_low_truncate_then_clamp(k.pixels), k.low) << k.pixels;
        EXPECT_EQ(vis_npu_corner_high_clamp_then_truncate(k.pixels, k.size), k.high) << k.pixels;
        EXPECT_EQ(vis_npu_corner_high_truncate_then_clamp(k.pixels, k.size), k.high) << k.pixels;
    }
}

// Floats on both sides of every integer in [-8192, 8192], and a stride
// through all bit patterns: the two orders never differ.
TEST(YoloSteps, CornerOrdersAgreeOnEveryInput)
{
    const uint32_t sizes[] = {1, 13, 416, 4096};
    auto agree = [&](float v) {
        if (vis_npu_corner_low_clamp_then_truncate(v) != vis_npu_corner_low_truncate_then_clamp(v)) {
            return false;
        }
        for (uint32_t s : sizes) {
            if (vis_npu_corner_high_clamp_then_truncate(v, s) !=
                vis_npu_corner_high_truncate_then_clamp(v, s)) {
                return false;
            }
        }
        return true;
    };
    // Around every integer up to twice the largest size, where truncation
    // and the bounds turn.
    size_t seen = 0;
    for (int32_t n = -8192; n <= 8192; ++n) {
        float v = static_cast<float>(n);
        for (int k = 0; k < 4; ++k) {
            v = std::nextafter(v, -kInf);
        }
        for (int k = 0; k < 9; ++k, v = std::nextafter(v, kInf)) {
            ASSERT_TRUE(agree(v)) << v;
            ++seen;
        }
        ASSERT_TRUE(agree(static_cast<float>(n) + 0.5f)) << n;
    }
    for (uint64_t bits = 0; bits <= 0xFFFFFFFFull; bits += 65521) {
        const uint32_t b = static_cast<uint32_t>(bits);
        float v;
        std::memcpy(&v, &b, sizeof v);
        ASSERT_TRUE(agree(v)) << std::hex << b;
    }
    EXPECT_GT(seen, 100000u);
}

TEST(YoloSteps, ScoreThresholdDropsAnEqualScore)
{
    EXPECT_FALSE(vis_npu_yolo_score_passes(2048, 2048));
    EXPECT_TRUE(vis_npu_yolo_score_passes(2048, 2049));
    EXPECT_TRUE(vis_npu_yolo_score_passes(0, 1));
    EXPECT_FALSE(vis_npu_yolo_score_passes(0, 0));
    EXPECT_FALSE(vis_npu_yolo_score_passes(4096, 4096));
    EXPECT_EQ(vis_npu_yolo_score(0.5f, 0.5f), 1024);
    EXPECT_EQ(vis_npu_yolo_score(1.0f, 0.99999f), 4095); // toward zero
    EXPECT_EQ(vis_npu_yolo_score(1.0f, kNaN), 0);
}

TEST(YoloSteps, CentreAndBoxAreFractionsOfTheImage)
{
    EXPECT_FLOAT_EQ(vis_npu_yolo_logistic(0.0f), 0.5f);
    // Offset 0: half a cell past the cell's index.
    EXPECT_FLOAT_EQ(vis_npu_yolo_centre(0.0f, 0, 13), 0.5f / 13.0f);
    EXPECT_FLOAT_EQ(vis_npu_yolo_centre(0.0f, 12, 13), 12.5f / 13.0f);
    // A very negative offset pulls the centre onto the cell's left edge.
    EXPECT_FLOAT_EQ(vis_npu_yolo_centre(-200.0f, 3, 4), 0.75f);

    decoded_box boxes[2];
    std::memset(boxes, 0x5A, sizeof boxes);
    uint32_t n = vis_npu_yolo_append_box(boxes, 0, 0.5f, 0.25f, 0.2f, 0.1f, 3000, 7);
    EXPECT_EQ(n, 1u);
    EXPECT_FLOAT_EQ(boxes[0].xmin, 0.4f);
    EXPECT_FLOAT_EQ(boxes[0].xmax, 0.6f);
    EXPECT_FLOAT_EQ(boxes[0].ymin, 0.2f);
    EXPECT_FLOAT_EQ(boxes[0].ymax, 0.3f);
    EXPECT_EQ(boxes[0].score, 3000);
    EXPECT_EQ(boxes[0].class_idx, 7u);
    EXPECT_EQ(boxes[0].suppressed, 0u);
    uint32_t untouched;
    std::memset(&untouched, 0x5A, sizeof untouched);
    EXPECT_EQ(boxes[1].class_idx, untouched);
}

TEST(YoloSteps, SortPutsTheLargestScoreFirst)
{
    const int32_t scores[] = {5, 900, -1, 900, 40};
    decoded_box boxes[5];
    uint32_t n = 0;
    for (uint32_t i = 0; i < 5; ++i) {
        n = vis_npu_yolo_append_box(boxes, n, 0.5f, 0.5f, 0.1f, 0.1f, scores[i], i);
    }
    sort_range stack[5];
    vis_npu_yolo_sort_boxes(boxes, n, stack);
    const int32_t want[] = {900, 900, 40, 5, -1};
    for (uint32_t i = 0; i < 5; ++i) {
        EXPECT_EQ(boxes[i].score, want[i]) << i;
    }
    // One box is its own order.
    decoded_box one[1];
    vis_npu_yolo_append_box(one, 0, 0.5f, 0.5f, 0.1f, 0.1f, 7, 2);
    vis_npu_yolo_sort_boxes(one, 1, stack);
    EXPECT_EQ(one[0].score, 7);
    EXPECT_EQ(one[0].class_idx, 2u);
}

struct Written {
    std::vector<int32_t> bbox, score;
    std::vector<uint32_t> counts;
};

Written write(const std::vector<decoded_box> &boxes, uint32_t class_num, vis_npu_corner_order order)
{
    Written w;
    w.bbox.assign(4 * boxes.size() + 4, -7);
    w.score.assign(boxes.size() + 1, -7);
    w.counts.assign(class_num, 99);
    vis_npu_yolo_results dst{w.bbox.data(), w.score.data(), w.counts.data()};
    vis_npu_yolo_write_results(boxes.data(), static_cast<uint32_t>(boxes.size()), class_num, 100, 50, order,
                               &dst);
    return w;
}

// Class after class, sorted order within a class, suppressed boxes left
// out, a count stored for every class, nothing written past the last box.
TEST(YoloSteps, ResultsGoOutClassAfterClass)
{
    std::vector<decoded_box> boxes = {
        {0.1f, 0.2f, 0.1f, 0.2f, 4000, 1, 0},   //
        {-0.5f, 1.5f, -0.5f, 1.5f, 3000, 0, 0}, // clipped to the image
        {0.3f, 0.4f, 0.3f, 0.4f, 2500, 1, 1},   // suppressed
        {0.505f, 0.5f, 0.5f, 0.5f, 2000, 1, 0}, //
        {kNaN, kNaN, 0.0f, 1.0f, 1000, 0, 0},   // not a number gives 0
    };
    for (vis_npu_corner_order order :
         {vis_npu_corner_order::clamp_then_truncate, vis_npu_corner_order::truncate_then_clamp}) {
        const Written w = write(boxes, 3, order);
        EXPECT_EQ(w.counts, (std::vector<uint32_t>{2, 2, 0}));
        const std::vector<int32_t> bbox = {0, 0, 100, 50, 0, 0, 0, 50, 10, 5, 20, 10, 50, 25, 50, 25};
        EXPECT_EQ(std::vector<int32_t>(w.bbox.begin(), w.bbox.begin() + 16), bbox);
        EXPECT_EQ(std::vector<int32_t>(w.score.begin(), w.score.begin() + 4),
                  (std::vector<int32_t>{3000, 1000, 4000, 2000}));
        for (size_t i = 16; i < w.bbox.size(); ++i) {
            EXPECT_EQ(w.bbox[i], -7) << i;
        }
        for (size_t i = 4; i < w.score.size(); ++i) {
            EXPECT_EQ(w.score[i], -7) << i;
        }
    }
    // No box: every count 0, no record.
    const Written none = write({}, 2, vis_npu_corner_order::truncate_then_clamp);
    EXPECT_EQ(none.counts, (std::vector<uint32_t>{0, 0}));
    EXPECT_EQ(none.bbox, std::vector<int32_t>(4, -7));
}

} // namespace
