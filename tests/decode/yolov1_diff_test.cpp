// YOLO v1 against a plain reference of its own: seeded random vectors on
// non-square grids with padded strides, raw (negative, saturating) values,
// equal scores, a confidence threshold on a score that occurs and a
// suppression threshold on an overlap that occurs; the output must agree
// exactly, including where the suppression walk stops at a zero score.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

#include "decode/yolov1_decode.h"
#include "diff_support.h"
#include "yolo_fixture.h"

namespace
{

using diff::Rng;
using yolo_test::Found;

// One random input for the decoder. vec holds Q12 numbers in three runs: C probabilities per cell,
// then B confidences per cell, then four coordinates per box. conf and nms are Q12 as well, and
// stride counts bytes, padding included.
struct Case {
    uint32_t img_w, img_h, B, C, gw, gh, conf, nms, stride;
    std::vector<int32_t> vec;
};

// index is cell * B + box, and score belongs to the class being decoded. A score of 0 marks the
// box as dropped, so suppression only overwrites the score and leaves the list in place.
struct Pair {
    int32_t index, score;
};

// Centre-size boxes of every cell and box, in pixels.
std::vector<float> reference_boxes(const Case &k)
{
    const uint32_t G = k.gw * k.gh;
    std::vector<float> boxes(static_cast<size_t>(G) * k.B * 4);
    for (uint32_t i = 0; i < G; i++) {
        const float row = static_cast<float>(i / k.gw);
        const float col = static_cast<float>(i % k.gw);
        for (uint32_t b = 0; b < k.B; b++) {
            const int32_t *raw = &k.vec[G * k.C + G * k.B + (i * k.B + b) * 4];
            const float x = static_cast<float>(raw[0]) * 0.000244140625f;
            const float y = static_cast<float>(raw[1]) * 0.000244140625f;
            const float w = static_cast<float>(raw[2]) * 0.000244140625f;
            const float h = static_cast<float>(raw[3]) * 0.000244140625f;
            float *o = &boxes[(static_cast<size_t>(i) * k.B + b) * 4];
            // Dividing before scaling matters: float rounding depends on the order, and the
            // corners made from these values are compared exactly.
            o[0] = (col + x) / static_cast<float>(k.gw) * static_cast<float>(k.img_w);
            o[1] = (row + y) / static_cast<float>(k.gh) * static_cast<float>(k.img_h);
            // The vector carries square roots of the sizes: raw 2048 is 0.5, and 0.5 * 0.5 * 448
            // gives 112 pixels. A negative raw value therefore still gives a positive size.
            o[2] = w * w * static_cast<float>(k.img_w);
            o[3] = h * h * static_cast<float>(k.img_h);
        }
    }
    return boxes;
}

// Intersection over union in Q12. Two 112 x 112 boxes shifted by 56 share 6272 of 18816 pixels, so
// 1/3 * 4096 becomes 1365. Two boxes without area give 0 / 0, and the result is then whatever
// diff::to_s32 makes of NaN.
int32_t reference_overlap(const float *a, const float *b)
{
    const float ax1 = a[0] - a[2] * 0.5f, ax2 = a[0] + a[2] * 0.5f;
    const float ay1 = a[1] - a[3] * 0.5f, ay2 = a[1] + a[3] * 0.5f;
    const float bx1 = b[0] - b[2] * 0.5f, bx2 = b[0] + b[2] * 0.5f;
    const float by1 = b[1] - b[3] * 0.5f, by2 = b[1] + b[3] * 0.5f;
    const float iw = std::min(ax2, bx2) - std::max(ax1, bx1);
    const float ih = std::min(ay2, by2) - std::max(ay1, by1);
    float inter = 0.0f;
    // Boxes apart on both axes have two negative extents, whose product would pass for a positive
    // area.
    if (!(iw < 0.0f || ih < 0.0f)) {
        inter = iw * ih;
    }
    const float ratio = inter / (a[2] * a[3] + b[2] * b[3] - inter);
    return diff::to_s32(ratio * 4096.0f);
}

// The probability belongs to the cell and is shared by its B boxes; the confidence is per box. Raw
// 2048 and 2048 give 0.5 * 0.5 * 4096 = 1024. Two negative factors give a positive score, which
// counts like any other.
int32_t reference_score(const Case &k, uint32_t i, uint32_t b, uint32_t c)
{
    const uint32_t G = k.gw * k.gh;
    const float prob = static_cast<float>(k.vec[i * k.C + c]) * 0.000244140625f;
    const float conf = static_cast<float>(k.vec[G * k.C + i * k.B + b]) * 0.000244140625f;
    return diff::to_s32(prob * conf * 4096.0f);
}

std::vector<Found> reference_decode(const Case &k, std::vector<uint32_t> &counts)
{
    const uint32_t G = k.gw * k.gh;
    const uint32_t K = G * k.B;
    const std::vector<float> boxes = reference_boxes(k);
    std::vector<Found> out;
    counts.assign(k.C, 0);
    for (uint32_t c = 0; c < k.C; c++) {
        std::vector<Pair> pairs(K);
        for (uint32_t i = 0; i < G; i++) {
            for (uint32_t b = 0; b < k.B; b++) {
                int32_t s = reference_score(k, i, b, c);
                // A score equal to the threshold stays. As conf is at least 0, negative scores
                // become 0 here too, so after the sort the zeros form the tail of the list.
                if (s < static_cast<int32_t>(k.conf)) {
                    s = 0;
                }
                pairs[i * k.B + b] = {static_cast<int32_t>(i * k.B + b), s};
            }
        }
        // Equal scores are common in these vectors and the output order is compared, so the result
        // depends on how this sort places ties. K is at least 1, so K - 1 cannot wrap.
        diff::sort_desc(
            pairs, 0, K - 1, [](const Pair &p) { return p.score; }, std::numeric_limits<int64_t>::max());
        // The walk: it stops at the first zero score it meets as a keeper or
        // as the first candidate of a pass; a pass ends at its first zero.
        if (pairs[0].score != 0) {
            uint32_t n = 0;
            while (true) {
                // The bound is tested first, so pairs[n + 1] is never read past the end.
                if (n + 1 == K || pairs[n + 1].score == 0) {
                    break;
                }
                // If A has already zeroed D in the order A, B, C, D, E, the pass of B looks at C,
                // ends at D and never compares B with E.
                for (uint32_t j = n + 1; j < K; j++) {
                    if (pairs[j].score == 0) {
                        break;
                    }
                    const float *keeper = &boxes[static_cast<size_t>(pairs[n].index) * 4];
                    const float *cand = &boxes[static_cast<size_t>(pairs[j].index) * 4];
                    if (reference_overlap(keeper, cand) > static_cast<int32_t>(k.nms)) {
                        pairs[j].score = 0;
                    }
                }
                n = n + 1;
                if (pairs[n].score == 0) {
                    break;
                }
            }
        }
        // The whole list is scanned, not just the part the walk reached: boxes behind the stopping
        // point keep their scores and are output.
        for (const Pair &p : pairs) {
            if (p.score == 0) {
                continue;
            }
            const float *box = &boxes[static_cast<size_t>(p.index) * 4];
            const float x1 = box[0] - box[2] * 0.5f;
            const float y1 = box[1] - box[3] * 0.5f;
            const float x2 = box[0] + box[2] * 0.5f;
            const float y2 = box[1] + box[3] * 0.5f;
            const float w = static_cast<float>(k.img_w), h = static_cast<float>(k.img_h);
            Found f;
            f.cls = c;
            f.score = p.score;
            // Low corners are bounded only below and high corners only above. A box wholly left of
            // the image keeps a negative x2, and one far to the right can have x1 beyond x2.
            f.x1 = x1 > 0.0f ? diff::to_s32(x1) : 0;
            f.y1 = y1 > 0.0f ? diff::to_s32(y1) : 0;
            f.x2 = diff::to_s32(x2 < w ? x2 : w);
            f.y2 = diff::to_s32(y2 < h ? y2 : h);
            out.push_back(f);
            counts[c]++;
        }
    }
    return out;
}

Case random_case(Rng &r)
{
    Case k;
    k.img_w = static_cast<uint32_t>(r.in(1, 700));
    k.img_h = static_cast<uint32_t>(r.in(1, 700));
    k.B = static_cast<uint32_t>(r.in(1, 3));
    k.C = static_cast<uint32_t>(r.in(1, 5));
    k.gw = static_cast<uint32_t>(r.in(1, 8));
    k.gh = static_cast<uint32_t>(r.in(1, 8));
    // Unequal sides make a swap of grid width and height show up. The replacement stays in 1 to 8:
    // 3 becomes 4 and 8 becomes 1.
    if (k.gw == k.gh) {
        k.gh = k.gh % 8 + 1;
    }
    const uint32_t G = k.gw * k.gh;
    const uint32_t len = (k.C + 5 * k.B) * G;
    k.stride = yolo_test::align16(4ull * len) + 16 * static_cast<uint32_t>(r.in(0, 2));
    // The padding gets a large value instead of 0, so reading it as data is likely to change the
    // result.
    k.vec.assign(k.stride / 4, 0x7F7F7F7F);
    for (uint32_t n = 0; n < len; n++) {
        const bool box = n >= G * (k.C + k.B);
        // Probabilities and confidences are multiples of 512, so scores are multiples of 64 and
        // often tie: 2 * 6 and 3 * 4 both give 768.
        int32_t v =
            box ? static_cast<int32_t>(r.real(-0.1, 1.0) * 4096) : static_cast<int32_t>(r.in(-1, 8) * 512);
        if (r.chance(3)) {
            v = r.chance(50) ? INT32_MAX : INT32_MIN;
        }
        if (box && n % 4 >= 2 && r.chance(50)) {
            v = static_cast<int32_t>(r.real(0.3, 0.8) * 4096); // large boxes, so that they overlap
        }
        k.vec[n] = v;
    }
    // Thresholds on a score and on an overlap that occur.
    const uint32_t i = static_cast<uint32_t>(r.in(0, G - 1));
    const uint32_t b = static_cast<uint32_t>(r.in(0, k.B - 1));
    // This reads vec and the grid fields, so it must follow the fill. The clamp keeps the
    // threshold in the range 0 to 4096 that the decoder accepts.
    k.conf = static_cast<uint32_t>(std::min(std::max(reference_score(k, i, b, 0), 0), 4096));
    if (r.chance(30)) {
        k.conf = static_cast<uint32_t>(r.in(0, 4096));
    }
    const std::vector<float> boxes = reference_boxes(k);
    const size_t p = static_cast<size_t>(r.in(0, G * k.B - 1)), q = static_cast<size_t>(r.in(0, G * k.B - 1));
    k.nms =
        static_cast<uint32_t>(std::min(std::max(reference_overlap(&boxes[4 * p], &boxes[4 * q]), 0), 4096));
    if (r.chance(30)) {
        k.nms = static_cast<uint32_t>(r.in(0, 4096));
    }
    return k;
}

TEST(DecodeYolov1Diff, RandomVectorsAgreeExactlyWithTheReference)
{
    size_t boxes_seen = 0;
    for (uint32_t seed = 1; seed <= 600; seed++) {
        Rng r(seed);
        Case k = random_case(r);
        const uint32_t G = k.gw * k.gh;
        const uint32_t len = (k.C + 5 * k.B) * G;
        yolo_test::Network net;
        net.dst(0) = yolo_test::make_blob(VIS_BLOB_TYPE_VEC_S32, k.vec.data(), len, 1, 1, k.stride);
        yolov1_sw_param sw;
        std::memset(&sw, 0, sizeof sw);
        sw.ori_img_width = k.img_w;
        sw.ori_img_height = k.img_h;
        sw.bbox_num_each_grid = k.B;
        sw.class_num = k.C;
        sw.grid_num_width = k.gw;
        sw.grid_num_height = k.gh;
        sw.conf_threshold = k.conf;
        sw.nms_threshold = k.nms;
        // The exact need without slack: four floats per box, then 4 bytes for each vector element
        // and for each score of every class and box.
        std::vector<uint8_t> work(16 * G * k.B + 4 * (len + k.C * G * k.B));
        yolo_test::Results res(k.C, G * k.B);
        yolo_test::attach(sw, work, res);
        ASSERT_EQ(sample_vis_npu_yolov1_get_result(net.param.get(), &sw), 0u) << "seed " << seed;

        std::vector<uint32_t> counts;
        const std::vector<Found> want = reference_decode(k, counts);
        // A fatal assertion inside the helper only leaves the helper; this macro also ends the
        // test at the first seed that differs.
        ASSERT_NO_FATAL_FAILURE(yolo_test::expect_same_results(res, k.C, want, counts, seed, boxes_seen));
    }
    // Guards against a run that agrees only because hardly any box came out.
    EXPECT_GT(boxes_seen, 1000u);
}

} // namespace
