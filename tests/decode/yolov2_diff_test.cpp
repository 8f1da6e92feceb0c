// YOLO v2 against a plain reference of its own: seeded random vectors on
// non-square grids with padded strides, up to five anchors, saturating
// logits (a softmax that underflows to 0/0), equal scores, infinite anchor
// sizes and a confidence threshold on a score that occurs; the output must
// agree exactly.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "decode/yolov2_decode.h"
#include "diff_support.h"
#include "yolo_fixture.h"

namespace
{

using diff::Rng;
using yolo_test::Found;

// One decoder call's inputs. bias holds five width and height pairs measured in grid cells, of
// which the reference reads the first B; vec is the planar output vector and stride its length in
// bytes, padding included.
struct Case {
    uint32_t img_w, img_h, B, C, gw, gh, conf, nms, stride;
    float bias[10];
    std::vector<int32_t> vec;
};

using Box = diff::FloatBox;

// Every candidate with its score, before the threshold.
std::vector<Box> reference_candidates(const Case &k)
{
    const uint32_t G = k.gw * k.gh;
    const uint32_t values = k.C + 5;
    std::vector<Box> out;
    for (uint32_t i = 0; i < G; i++) {
        const uint32_t r = i / k.gw, q = i % k.gw;
        for (uint32_t a = 0; a < k.B; a++) {
            std::vector<float> v(values);
            for (uint32_t j = 0; j < values; j++) {
                // Value j of anchor a fills a run of G cells. With C = 2 (7 values), G = 6, a = 1,
                // j = 4 and cell 3 the index is (7 + 4) * 6 + 3 = 69. The factor is 1/4096, so a
                // raw 2048 becomes 0.5.
                v[j] = static_cast<float>(k.vec[(a * values + j) * G + i]) * 0.000244140625f;
            }
            // Exact agreement rests on where a double is narrowed to float, so dropping or moving
            // a cast here or below can change a last bit and fail a seed.
            const double ex = std::exp(-static_cast<double>(v[0]));
            const double ey = std::exp(-static_cast<double>(v[1]));
            const double ew = std::exp(static_cast<double>(v[2]));
            const double eh = std::exp(static_cast<double>(v[3]));
            const float o = static_cast<float>(1.0 / (std::exp(-static_cast<double>(v[4])) + 1.0));
            std::vector<float> cls(v.begin() + 5, v.end());
            diff::softmax(cls);
            uint32_t best = 0;
            float p = cls[0];
            for (uint32_t c = 1; c < k.C; c++) {
                // Strictly greater keeps the lowest class on a tie. If the softmax leaves NaN in
                // class 0, no comparison succeeds and class 0 stays chosen.
                if (cls[c] > p) {
                    p = cls[c];
                    best = c;
                }
            }
            const int32_t score = diff::to_s32(o * p * 4096.0f);
            const float cx =
                (static_cast<float>(1.0 / (1.0 + ex)) + static_cast<float>(q)) / static_cast<float>(k.gw);
            const float cy =
                (static_cast<float>(1.0 / (1.0 + ey)) + static_cast<float>(r)) / static_cast<float>(k.gh);
            // The division happens in double, before narrowing: bias 2, ew 1 and gw 8 give 0.25 of
            // the image width.
            const float w =
                static_cast<float>(static_cast<double>(k.bias[2 * a]) * ew / static_cast<double>(k.gw));
            const float h =
                static_cast<float>(static_cast<double>(k.bias[2 * a + 1]) * eh / static_cast<double>(k.gh));
            out.push_back({cx - w * 0.5f, cx + w * 0.5f, cy - h * 0.5f, cy + h * 0.5f, score, best, false});
        }
    }
    return out;
}

// Suppression runs over all classes together; the grouping by class comes afterwards and keeps the
// order of the boxes within a class. counts gets an entry for classes without a box too.
std::vector<Found> reference_decode(const Case &k, std::vector<uint32_t> &counts)
{
    const std::vector<Box> boxes = diff::threshold_and_suppress(reference_candidates(k), k.conf, k.nms);
    const float w = static_cast<float>(k.img_w), h = static_cast<float>(k.img_h);
    std::vector<Found> out;
    counts.assign(k.C, 0);
    for (uint32_t c = 0; c < k.C; c++) {
        for (const Box &b : boxes) {
            if (b.suppressed || b.cls != c) {
                continue;
            }
            Found f;
            f.cls = c;
            f.score = b.score;
            // The test for greater than zero sends a negative edge and a NaN alike to 0. The far
            // edges are limited while still float: on a 400 pixel wide image an xmax of 1.1 gives
            // 440, cut to 400.
            f.x1 = w * b.xmin > 0.0f ? diff::to_s32(w * b.xmin) : 0;
            f.y1 = h * b.ymin > 0.0f ? diff::to_s32(h * b.ymin) : 0;
            f.x2 = diff::to_s32(std::min(w * b.xmax, w));
            f.y2 = diff::to_s32(std::min(h * b.ymax, h));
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
    k.B = static_cast<uint32_t>(r.in(1, 5));
    k.C = static_cast<uint32_t>(r.chance(20) ? 1 : r.in(2, 6));
    k.gw = static_cast<uint32_t>(r.in(1, 8));
    k.gh = static_cast<uint32_t>(r.in(1, 8));
    // 3 becomes 4 and 8 wraps to 1, so the height stays within 1 to 8 and differs from the width;
    // a square grid would hide swapped dimensions.
    if (k.gw == k.gh) {
        k.gh = k.gh % 8 + 1;
    }
    k.nms = static_cast<uint32_t>(r.chance(10) ? (r.chance(50) ? 0 : 4096) : r.in(0, 4096));
    for (float &b : k.bias) {
        b = static_cast<float>(r.real(0.2, 4.0));
    }
    if (r.chance(5)) {
        k.bias[r.in(0, 9)] = std::numeric_limits<float>::infinity();
    }
    const uint32_t G = k.gw * k.gh;
    const uint32_t len = (k.C + 5) * k.B * G;
    k.stride = yolo_test::align16(4ull * len) + 16 * static_cast<uint32_t>(r.in(0, 2));
    // Words past len keep this large value, so a decoder that read into the padding would produce
    // visibly different boxes.
    k.vec.assign(k.stride / 4, 0x7F7F7F7F);
    for (uint32_t n = 0; n < len; n++) {
        int32_t v = diff::q12_value(r, -4.0, 4.0);
        if (r.chance(30)) {
            v = static_cast<int32_t>(r.in(-2, 2) * 2048);
        }
        k.vec[n] = v;
    }
    // The threshold comes last because it is taken from the scores of the finished vector. Grid
    // and anchor count are at least 1, so the list is never empty.
    const std::vector<Box> all = reference_candidates(k);
    k.conf = static_cast<uint32_t>(r.in(0, 4096));
    if (r.chance(60)) {
        const int32_t s = all[r.in(0, static_cast<int64_t>(all.size()) - 1)].score;
        k.conf = static_cast<uint32_t>(std::min(std::max(s, 0), 4096));
    }
    return k;
}

TEST(DecodeYolov2Diff, RandomVectorsAgreeExactlyWithTheReference)
{
    size_t boxes_seen = 0;
    for (uint32_t seed = 1; seed <= 500; seed++) {
        Rng r(seed);
        Case k = random_case(r);
        const uint32_t G = k.gw * k.gh;
        const uint32_t len = (k.C + 5) * k.B * G;
        yolo_test::Network net;
        net.dst(0) = yolo_test::make_blob(VIS_BLOB_TYPE_VEC_S32, k.vec.data(), len, 1, 1, k.stride);
        yolov2_sw_param sw;
        std::memset(&sw, 0, sizeof sw);
        sw.ori_img_width = k.img_w;
        sw.ori_img_height = k.img_h;
        sw.bbox_num_each_grid = k.B;
        sw.class_num = k.C;
        sw.grid_num_width = k.gw;
        sw.grid_num_height = k.gh;
        sw.conf_threshold = k.conf;
        sw.nms_threshold = k.nms;
        std::memcpy(sw.bias, k.bias, sizeof sw.bias);
        // Room per candidate is 8 * C + 76 bytes: with 4 classes and 845 candidates that is 108 *
        // 845 = 91260, the size below which yolov2_test.cpp expects a refusal.
        std::vector<uint8_t> work((8ull * k.C + 76) * G * k.B);
        yolo_test::Results res(k.C, G * k.B);
        yolo_test::attach(sw, work, res);
        ASSERT_EQ(sample_vis_npu_yolov2_get_result(net.param.get(), &sw), 0u) << "seed " << seed;

        std::vector<uint32_t> counts;
        const std::vector<Found> want = reference_decode(k, counts);
        ASSERT_NO_FATAL_FAILURE(yolo_test::expect_same_results(res, k.C, want, counts, seed, boxes_seen));
    }
    // Two empty results also agree, so this makes sure the seeds really produced boxes.
    EXPECT_GT(boxes_seen, 1000u);
}

} // namespace
