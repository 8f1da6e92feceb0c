// YOLO v3 against a plain reference of its own: seeded random tensors on
// non-square grids with padded strides, saturating logits, equal scores and
// thresholds that land on a score; the output must agree exactly. Then
// random parameter records with several faults at once: the first line
// printed must be the one the order of the checks gives.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "common/vis_status.h"
#include "decode/yolov3_decode.h"
#include "diff_support.h"
#include "test_support/capture.h"
#include "yolo_fixture.h"

namespace
{

using diff::Rng;
using yolo_test::align16;
using yolo_test::Found;
using yolo_test::make_blob;

using Box = diff::FloatBox;

// Computes in double and narrows once at the end. Large inputs give exactly 1.0 because the
// exponential vanishes; very negative ones give 0 because it overflows to infinity. An input of 0
// gives 0.5.
float logistic(float v)
{
    return static_cast<float>(1.0 / (std::exp(-static_cast<double>(v)) + 1.0));
}

// One decoder call with three output scales. The blob of a scale may be wider or taller than its
// grid; stride is the row length in bytes, and bias holds three width and height pairs per scale,
// in pixels of the original image.
struct Case {
    uint32_t img_w, img_h, class_num, anchors, conf, nms;
    uint32_t grid_w[3], grid_h[3], blob_w[3], blob_h[3], stride[3];
    float bias[3][6];
    std::vector<int32_t> src[3];

    int32_t raw(uint32_t s, uint32_t c, uint32_t y, uint32_t x) const
    {
        // The channel pitch follows the grid's height, not the blob's.
        const size_t row = stride[s] / 4;
        // With grid_h 3 and stride 32 a row is 8 words and a channel 24, so channel 2, row 1,
        // column 4 is word 48 + 8 + 4 = 60. As no blob is lower than its grid, the index stays
        // inside the tensor.
        return src[s][c * (grid_h[s] * stride[s] / 4) + y * row + x];
    }
};

// Every candidate of the case with its score, before the threshold.
std::vector<Box> reference_candidates(const Case &k)
{
    std::vector<Box> boxes;
    const uint32_t values = k.class_num + 5;
    for (uint32_t s = 0; s < 3; s++) {
        const uint32_t W = k.grid_w[s];
        const uint32_t H = k.grid_h[s];
        for (uint32_t y = 0; y < H; y++) {
            for (uint32_t x = 0; x < W; x++) {
                for (uint32_t a = 0; a < k.anchors; a++) {
                    // 105 is 5 box values plus the 100 classes the parameter check allows at most.
                    float v[105];
                    for (uint32_t i = 0; i < values; i++) {
                        // The channels of one anchor follow each other: two for the centre, two
                        // for the size, then objectness, then the classes. Anchor 1 with 2 classes
                        // therefore starts at channel 7.
                        v[i] = static_cast<float>(k.raw(s, a * values + i, y, x)) * 0.000244140625f;
                    }
                    const double ex = std::exp(-static_cast<double>(v[0]));
                    const double ey = std::exp(-static_cast<double>(v[1]));
                    const double ew = std::exp(static_cast<double>(v[2]));
                    const double eh = std::exp(static_cast<double>(v[3]));
                    const float obj = logistic(v[4]);
                    uint32_t best = 0;
                    float p = logistic(v[5]);
                    for (uint32_t c = 1; c < k.class_num; c++) {
                        const float q = logistic(v[5 + c]);
                        // On equal probabilities the lower class number wins, which the coarse
                        // random levels make a frequent case.
                        if (q > p) {
                            p = q;
                            best = c;
                        }
                    }
                    // Each class has its own logistic, so unlike the softmax of v2 the
                    // probabilities need not add up to 1. Raw zeros for objectness and class give
                    // 0.5 * 0.5 = 0.25, a score of 1024.
                    const float product = p * obj;
                    const int32_t score = diff::to_s32(product * 4096.0f);
                    const float cx = (static_cast<float>(1.0 / (1.0 + ex)) + static_cast<float>(x)) /
                                     static_cast<float>(W);
                    const float cy = (static_cast<float>(1.0 / (1.0 + ey)) + static_cast<float>(y)) /
                                     static_cast<float>(H);
                    // The size is narrowed to float before the division, where v2 divides in
                    // double and narrows afterwards. The two formulas must stay apart because the
                    // comparison is exact. A bias of 160 with ew 1 on a 640 pixel wide image gives
                    // 0.25.
                    const float w = static_cast<float>(static_cast<double>(k.bias[s][2 * a]) * ew) /
                                    static_cast<float>(k.img_w);
                    const float h = static_cast<float>(static_cast<double>(k.bias[s][2 * a + 1]) * eh) /
                                    static_cast<float>(k.img_h);
                    // Candidates are stored by scale, row, column and anchor. The edge test
                    // compares results by index, so a changed loop order could show up there.
                    boxes.push_back(
                        {cx - w * 0.5f, cx + w * 0.5f, cy - h * 0.5f, cy + h * 0.5f, score, best, false});
                }
            }
        }
    }
    return boxes;
}

// Suppresses across classes first and then collects the survivors class by class, recording in
// counts how many each class has.
std::vector<Found> reference_decode(const Case &k, std::vector<uint32_t> &counts)
{
    const std::vector<Box> boxes = diff::threshold_and_suppress(reference_candidates(k), k.conf, k.nms);
    std::vector<Found> out;
    counts.assign(k.class_num, 0);
    const int32_t iw = static_cast<int32_t>(k.img_w);
    const int32_t ih = static_cast<int32_t>(k.img_h);
    for (uint32_t c = 0; c < k.class_num; c++) {
        for (const Box &b : boxes) {
            if (b.suppressed || b.cls != c) {
                continue;
            }
            Found f;
            f.cls = c;
            // Here conversion comes first and the limit second, on integers, the reverse of v2. At
            // width 100 an xmin of -0.2 becomes -20 and then 0, an xmax of 1.3 becomes 130 and
            // then 100. Infinite or NaN anchor sizes thus reach to_s32 unclamped.
            f.x1 = std::max(diff::to_s32(static_cast<float>(k.img_w) * b.xmin), 0);
            f.y1 = std::max(diff::to_s32(static_cast<float>(k.img_h) * b.ymin), 0);
            f.x2 = std::min(diff::to_s32(static_cast<float>(k.img_w) * b.xmax), iw);
            f.y2 = std::min(diff::to_s32(static_cast<float>(k.img_h) * b.ymax), ih);
            f.score = b.score;
            out.push_back(f);
            counts[c]++;
        }
    }
    return out;
}

// Builds a case from the generator alone, so a seed always gives the same case. Sizes are drawn
// before the tensors that depend on them, and the confidence threshold last, since it may copy a
// score of the finished tensors.
Case random_case(Rng &r)
{
    Case k;
    k.img_w = static_cast<uint32_t>(r.in(1, 640));
    k.img_h = static_cast<uint32_t>(r.in(1, 640));
    k.class_num = static_cast<uint32_t>(r.chance(20) ? 1 : r.in(2, 7));
    k.anchors = static_cast<uint32_t>(r.in(1, 3));
    k.nms = static_cast<uint32_t>(r.chance(10) ? (r.chance(50) ? 0 : 4096) : r.in(0, 4096));
    const uint32_t values = k.class_num + 5;
    for (uint32_t s = 0; s < 3; s++) {
        k.grid_w[s] = static_cast<uint32_t>(r.in(1, 9));
        k.grid_h[s] = static_cast<uint32_t>(r.in(1, 9));
        if (k.grid_w[s] == k.grid_h[s]) {
            k.grid_h[s] = k.grid_h[s] % 9 + 1; // never square
        }
        // About a quarter of the scales get a blob larger than the grid in each direction, so that
        // code mixing up blob and grid sizes gives different results.
        k.blob_w[s] = k.grid_w[s] + static_cast<uint32_t>(r.chance(25) ? r.in(1, 3) : 0);
        k.blob_h[s] = k.grid_h[s] + static_cast<uint32_t>(r.chance(25) ? r.in(1, 2) : 0);
        // Rounding up to 16 bytes makes the row hold the whole blob width, and up to 32 more bytes
        // of padding follow: 5 columns need 20 bytes, giving a stride of 32, 48 or 64.
        k.stride[s] = align16(4ull * k.blob_w[s]) + 16 * static_cast<uint32_t>(r.in(0, 2));
        for (uint32_t i = 0; i < 6; i++) {
            k.bias[s][i] = static_cast<float>(r.real(1.0, 300.0));
        }
        if (r.chance(5)) {
            // The index covers all three pairs. With fewer than three anchors it can hit a pair
            // nobody reads, and then the case is an ordinary one.
            k.bias[s][r.in(0, 5)] = r.chance(50) ? std::numeric_limits<float>::quiet_NaN()
                                                 : std::numeric_limits<float>::infinity();
        }
        const uint32_t chn = k.anchors * values;
        // The words between blob_w and the end of a row keep this large value, so reading padding
        // would stand out.
        k.src[s].assign(static_cast<size_t>(k.stride[s] / 4) * k.blob_h[s] * chn, 0x7F7F7F7F);
        const size_t row = k.stride[s] / 4;
        for (uint32_t c = 0; c < chn; c++) {
            for (uint32_t y = 0; y < k.blob_h[s]; y++) {
                for (uint32_t x = 0; x < k.blob_w[s]; x++) {
                    const uint32_t v = c % values;
                    // The four box channels are drawn from a narrower range than objectness and
                    // classes, which keeps the exponential of the sizes moderate: at 3.0 an anchor
                    // grows about twentyfold.
                    int32_t val = v < 4 ? diff::q12_value(r, -3.0, 3.0) : diff::q12_value(r, -6.0, 4.0);
                    // Few levels, so that equal scores and equal boxes occur.
                    if (r.chance(30)) {
                        val = static_cast<int32_t>(r.in(-2, 2) * 2048);
                    }
                    // Writing steps by the blob's height while raw() steps by the grid's. Both are
                    // whole rows and the whole blob is filled, so for a taller blob raw() reads
                    // other random values but never padding.
                    k.src[s][c * row * k.blob_h[s] + y * row + x] = val;
                }
            }
        }
    }
    // The threshold on a score that occurs, so that equality decides.
    std::vector<Box> all = reference_candidates(k);
    k.conf = static_cast<uint32_t>(r.in(0, 4096));
    if (r.chance(60) && !all.empty()) {
        // The score is limited to 0 to 4096 because the parameter check refuses a larger
        // threshold, and a negative one would turn into a huge unsigned number.
        const int32_t s = all[r.in(0, static_cast<int64_t>(all.size()) - 1)].score;
        k.conf = static_cast<uint32_t>(std::min(std::max(s, 0), 4096));
    }
    return k;
}

// The system's records over the case's tensors.
struct Decoder {
    yolo_test::Network net;
    yolov3_sw_param sw;
    std::vector<uint8_t> work;
    // Held by pointer because its size, the candidates of all scales, is known only after the loop
    // in the constructor.
    std::unique_ptr<yolo_test::Results> res;

    // Fills the parameter record, the source blobs and the buffers from one case. The blobs are
    // made from pointers into the tensors of k, so the tests keep the case alive as long as the
    // decoder.
    explicit Decoder(Case &k)
    {
        std::memset(&sw, 0, sizeof sw);
        sw.ori_img_width = k.img_w;
        sw.ori_img_height = k.img_h;
        sw.class_num = k.class_num;
        sw.bbox_num_each_grid = k.anchors;
        sw.conf_threshold = k.conf;
        sw.nms_threshold = k.nms;
        const uint32_t chn = k.anchors * (k.class_num + 5);
        uint64_t map = 0;
        uint32_t total = 0;
        for (uint32_t s = 0; s < 3; s++) {
            sw.grid_num_width[s] = k.grid_w[s];
            sw.grid_num_height[s] = k.grid_h[s];
            std::memcpy(sw.bias[s], k.bias[s], sizeof sw.bias[s]);
            // The blob carries its own, possibly larger size, while the model node below carries
            // the grid size; the two differ whenever the case has an oversized blob.
            net.dst(s) =
                make_blob(VIS_BLOB_TYPE_S32, k.src[s].data(), k.blob_w[s], k.blob_h[s], chn, k.stride[s]);
            net.model->seg[0].dst_node[s].shape.whc = {k.grid_w[s], k.grid_h[s], chn};
            // The first part of the work buffer is as large as the biggest scale without padding,
            // not the sum of the scales, whereas the candidates are added up over all three.
            map = std::max<uint64_t>(map, 4ull * k.grid_w[s] * k.grid_h[s] * chn);
            total += k.grid_w[s] * k.grid_h[s] * k.anchors;
        }
        net.model->seg[0].dst_num = 3;
        // With 7 channels and grids of 5, 3 and 2 cells the largest map is 4 * 5 * 7 = 140 bytes
        // and total is 10, so the buffer gets 140 + 360 = 500 bytes.
        work.assign(map + 36ull * total, 0);
        res.reset(new yolo_test::Results(k.class_num, total));
        // Comes last because both buffers must have their final size before the record refers to
        // them.
        yolo_test::attach(sw, work, *res);
    }
};

TEST(DecodeYolov3Diff, RandomTensorsAgreeExactlyWithTheReference)
{
    size_t boxes_seen = 0;
    for (uint32_t seed = 1; seed <= 400; seed++) {
        Rng r(seed);
        Case k = random_case(r);
        Decoder run(k);
        ASSERT_EQ(sample_vis_npu_yolov3_get_result(run.net.param.get(), &run.sw), 0u) << "seed " << seed;
        std::vector<uint32_t> want_counts;
        const std::vector<Found> want = reference_decode(k, want_counts);
        // Stops at the first seed that differs, so the output shows one case instead of hundreds
        // of follow-up failures.
        ASSERT_NO_FATAL_FAILURE(
            yolo_test::expect_same_results(*run.res, k.class_num, want, want_counts, seed, boxes_seen));
    }
    EXPECT_GT(boxes_seen, 1000u); // the cases decode something
}

// The objectness score as the reference computes it.
int32_t objectness_score(int32_t raw)
{
    // The same arithmetic as in reference_candidates with a class probability of 1.0, which leaves
    // the product unchanged.
    return diff::to_s32(logistic(static_cast<float>(raw) * 0.000244140625f) * 4096.0f);
}

// With certain classes (probability 1.0) an anchor scores its truncated
// objectness: raw objectness values on either side of where that score
// first passes the threshold must decode exactly as the reference does,
// for thresholds across the whole range.
TEST(DecodeYolov3Diff, ObjectnessAtThePassingEdgeDecodesAsTheReference)
{
    // Both ends are included. No score exceeds 4096, so at that threshold nothing may pass.
    for (uint32_t conf : {0u, 1u, 2u, 100u, 1228u, 2047u, 2048u, 2049u, 3000u, 4094u, 4095u, 4096u}) {
        // The first raw value whose score passes, found on the reference.
        int64_t lo = INT32_MIN, hi = static_cast<int64_t>(INT32_MAX) + 1;
        // Bisection, valid because the score never falls as the raw value rises. hi starts one
        // past the largest int32, which stands for "nothing passes". For conf 2047 it ends at 0,
        // since raw 0 scores 2048 and raw -1 only 2047; for conf 2048 it ends at 4.
        while (lo < hi) {
            // Halving the distance rounds towards lo. With lo = -1 and hi = 0 this gives -1,
            // whereas (lo + hi) / 2 would give 0, which is hi again, and the loop might never end.
            const int64_t mid = lo + (hi - lo) / 2;
            if (objectness_score(static_cast<int32_t>(mid)) > static_cast<int32_t>(conf)) {
                hi = mid;
            } else {
                lo = mid + 1;
            }
        }
        Case k;
        k.img_w = 640;
        k.img_h = 480;
        k.class_num = 2;
        k.anchors = 1;
        k.conf = conf;
        // An overlap cannot exceed 1.0, so this setting suppresses nothing and the number of boxes
        // equals the number of passing cells.
        k.nms = 4096;
        const uint32_t gw[3] = {5, 1, 2}, gh[3] = {1, 3, 1};
        uint32_t passing = 0;
        for (uint32_t s = 0; s < 3; s++) {
            k.grid_w[s] = k.blob_w[s] = gw[s];
            k.grid_h[s] = k.blob_h[s] = gh[s];
            // 32 bytes are 8 words, more than the widest grid of 5, so every row has padding
            // behind it.
            k.stride[s] = 32;
            for (uint32_t i = 0; i < 6; i++) {
                k.bias[s][i] = 20.0f + 10.0f * s;
            }
            const size_t plane = k.stride[s] / 4 * gh[s];
            // Seven channels for one anchor and two classes. The zeros left in the box channels
            // put the centre in the middle of the cell and keep the anchor size as it is.
            k.src[s].assign(plane * 7, 0);
            for (uint32_t cell = 0; cell < gw[s] * gh[s]; cell++) {
                // Turns the flat cell number into row and column: on the 1 x 3 grid cell 2 is row
                // 2, column 0, hence word 16.
                const size_t at = (cell / gw[s]) * (k.stride[s] / 4) + cell % gw[s];
                // Scale 0 runs from lo - 3 to lo + 1, scale 1 from lo - 1 to lo + 1, and scale 2
                // holds lo + 1 and lo + 2, so the edge is crossed within a row and within a
                // column. The limits matter for conf 4096, where lo itself is beyond int32.
                const int64_t raw =
                    std::min<int64_t>(std::max<int64_t>(lo - 3 + cell + 2 * s, INT32_MIN), INT32_MAX);
                k.src[s][4 * plane + at] = static_cast<int32_t>(raw);
                k.src[s][5 * plane + at] = INT32_MAX / 2; // probability 1.0
                // The logit of the second class is at most 4, a probability below 1.0, so class 0
                // always wins and the score depends on objectness alone.
                k.src[s][6 * plane + at] = static_cast<int32_t>(cell) * 4096;
                passing += objectness_score(static_cast<int32_t>(raw)) > static_cast<int32_t>(conf) ? 1 : 0;
            }
        }
        Decoder run(k);
        ASSERT_EQ(sample_vis_npu_yolov3_get_result(run.net.param.get(), &run.sw), 0u);
        std::vector<uint32_t> counts;
        const std::vector<Found> want = reference_decode(k, counts);
        const std::vector<Found> got = yolo_test::read_results(*run.res, k.class_num);
        // Checks the reference against a count made without it, so an error in the suppression or
        // threshold of the reference shows up here first.
        EXPECT_EQ(want.size(), passing) << conf;
        ASSERT_EQ(got.size(), want.size()) << conf;
        for (size_t i = 0; i < got.size(); i++) {
            EXPECT_EQ(got[i].score, want[i].score) << conf << " " << i;
            EXPECT_EQ(got[i].x1, want[i].x1) << conf << " " << i;
            EXPECT_EQ(got[i].cls, want[i].cls) << conf << " " << i;
        }
        if (conf < 4096) {
            EXPECT_GT(passing, 0u) << conf;
            EXPECT_LT(passing, 13u) << conf; // the edge lies among the cells
        }
    }
}

// The first line each check prints for its case, in the order they run.
std::string reference_first_error(const yolov3_sw_param &sw, const npu_param &np)
{
    char line[160];
    // The order of these tests is itself what is being checked: each returns at once, so moving
    // one changes which message is expected when several fields are wrong.
    if (sw.class_num == 0 || sw.class_num > 100) {
        snprintf(line, sizeof line, "Error,sw_param->class_num(%u) should be (0, 100]!", sw.class_num);
        return line;
    }
    if (sw.ori_img_width == 0 || sw.ori_img_width > 4096) {
        snprintf(line, sizeof line, "Error,sw_param->ori_img_width(%u) should be (0, 4096]!",
                 sw.ori_img_width);
        return line;
    }
    if (sw.ori_img_height == 0 || sw.ori_img_height > 4096) {
        snprintf(line, sizeof line, "Error,sw_param->ori_img_height(%u) should be (0, 4096]!",
                 sw.ori_img_height);
        return line;
    }
    if (sw.conf_threshold > 4096) {
        snprintf(line, sizeof line, "Error,sw_param->conf_threshold(%u) must be [0, 4096]!",
                 sw.conf_threshold);
        return line;
    }
    if (sw.nms_threshold > 4096) {
        snprintf(line, sizeof line, "Error,sw_param->nms_threshold(%u) must be [0, 4096]!", sw.nms_threshold);
        return line;
    }
    // Only zero is refused this early. An anchor count above 3 is reported at the very end, after
    // the blobs, the work buffer and the result type.
    if (sw.bbox_num_each_grid == 0) {
        return "Error,sw_param->bbox_num_each_grid(0) is 0!";
    }
    unsigned long long total = 0;
    for (uint32_t s = 0; s < 3; s++) {
        if (sw.grid_num_height[s] == 0 || sw.grid_num_height[s] > 4096) {
            snprintf(line, sizeof line, "Error,sw_param->grid_num_height[%u](%u) should be (0, 4096]!", s,
                     sw.grid_num_height[s]);
            return line;
        }
        if (sw.grid_num_width[s] == 0 || sw.grid_num_width[s] > 4096) {
            snprintf(line, sizeof line, "Error,sw_param->grid_num_width[%u](%u) should be (0, 4096]!", s,
                     sw.grid_num_width[s]);
            return line;
        }
        // The leading 1ull makes the whole product 64 bits wide. The sum is tested after each
        // scale, so the message shows the boxes counted so far, and a bad size in a later scale
        // goes unreported.
        total += 1ull * sw.grid_num_width[s] * sw.grid_num_height[s] * sw.bbox_num_each_grid;
        if (total > 4294967295ull) {
            snprintf(line, sizeof line, "Error,num(%llu) is greater than 4294967295!", total);
            return line;
        }
    }
    const unsigned long long chn = (sw.class_num + 5ull) * sw.bbox_num_each_grid;
    if (chn > 4294967295ull) {
        snprintf(line, sizeof line, "Error,chn(%llu) is greater than 4294967295!", chn);
        return line;
    }
    // One scale is checked completely before the next begins: a wrong channel count in scale 0 is
    // reported ahead of a wrong type in scale 1.
    for (uint32_t s = 0; s < 3; s++) {
        const vis_blob &b = np.seg_data[0].dst[s];
        if (b.type != 0) {
            snprintf(line, sizeof line, "Error,blob->type (%d) should be 0!", static_cast<int>(b.type));
            return line;
        }
        if (b.num == 0) {
            return "Error,blob->num (0) is 0!";
        }
        // This also catches most raised anchor counts. With 2 classes and 1 anchor the blob has 7
        // channels; an anchor count of 4 asks for 28, and this message appears instead of the one
        // about the range.
        if (b.shape.whc.chn != chn) {
            snprintf(line, sizeof line, "Error,blob->shape.whc.chn(%u) must be %llu!", b.shape.whc.chn, chn);
            return line;
        }
        if (b.stride % 16 != 0) {
            snprintf(line, sizeof line, "Error,blob->stride(%u) is not 16 bytes align!", b.stride);
            return line;
        }
        if (b.virt_addr == 0) {
            return "Error,blob->virt_addr is 0!";
        }
    }
    if (sw.get_result_tmp_buf.virt_addr == 0) {
        return "Error,sw_param->get_result_tmp_buf.virt_addr(0) is 0!";
    }
    if (sw.get_result_tmp_buf.size == 0) {
        // Ends before the required size. The test compares only as many characters as this text
        // has, so the missing number does not matter.
        return "Error,sw_param->get_result_tmp_buf.size(0) is less than";
    }
    if (sw.bbox.type != 10) {
        snprintf(line, sizeof line, "Error,bbox->type(%d) should be 10!", static_cast<int>(sw.bbox.type));
        return line;
    }
    if (sw.bbox_num_each_grid > 3) {
        snprintf(line, sizeof line, "Error,sw_param->bbox_num_each_grid(%u) should be (0, 3]!",
                 sw.bbox_num_each_grid);
        return line;
    }
    return "";
}

// Draws one to three faults, possibly on the same field, where the later one overwrites the
// earlier. The expected message is therefore worked out from the finished record and not from the
// list of faults.
TEST(DecodeYolov3Diff, SeveralFaultsAtOnceReportTheFirstInCheckOrder)
{
    for (uint32_t seed = 1; seed <= 600; seed++) {
        Rng r(seed);
        Case k = random_case(r);
        Decoder run(k);
        yolov3_sw_param &sw = run.sw;
        // Points into the parameters passed to the decoder, so changes made through it are seen by
        // the call and by reference_first_error.
        vis_blob *blobs = run.net.param->seg_data[0].dst;
        const int faults = static_cast<int>(r.in(1, 3));
        for (int f = 0; f < faults; f++) {
            const uint32_t s = static_cast<uint32_t>(r.in(0, 2));
            switch (r.in(0, 17)) {
            case 0:
                sw.class_num = r.chance(50) ? 0 : 101;
                break;
            case 1:
                sw.ori_img_width = r.chance(50) ? 0 : 4097;
                break;
            case 2:
                sw.ori_img_height = r.chance(50) ? 0 : 4097;
                break;
            case 3:
                sw.conf_threshold = 4097;
                break;
            case 4:
                sw.nms_threshold = 4097;
                break;
            case 5:
                sw.bbox_num_each_grid = 0;
                break;
            case 6:
                sw.bbox_num_each_grid = static_cast<uint32_t>(r.in(4, 6));
                break;
            case 7:
                sw.class_num = 100;
                // The smallest anchor count whose product with 105 values passes the 32-bit limit:
                // 105 * 40904451 = 4294967355. If the three grids together have 105 cells or more,
                // the box total passes the limit too and is reported first.
                sw.bbox_num_each_grid = 40904451; // channels beyond 32 bits, boxes within
                break;
            case 8:
                sw.grid_num_height[s] = r.chance(50) ? 0 : 4097;
                break;
            case 9:
                sw.grid_num_width[s] = r.chance(50) ? 0 : 4097;
                break;
            case 10:
                blobs[s].type = 4;
                break;
            case 11:
                blobs[s].num = 0;
                break;
            case 12:
                blobs[s].shape.whc.chn += 1;
                break;
            // Three faults add at most 12 bytes, so repeated draws cannot bring the stride back to
            // a multiple of 16.
            case 13:
                blobs[s].stride += 4;
                break;
            case 14:
                blobs[s].virt_addr = 0;
                break;
            case 15:
                sw.get_result_tmp_buf.virt_addr = 0;
                break;
            case 16:
                sw.get_result_tmp_buf.size = 0;
                break;
            default:
                sw.bbox.type = 0;
                break;
            }
        }
        const std::string want = reference_first_error(sw, *run.net.param);
        // Copied after the faults and before the call, so any difference later comes from the
        // decoder.
        std::vector<uint8_t> work_before = run.work;
        vt::Capture cap;
        const uint32_t ret = sample_vis_npu_yolov3_get_result(run.net.param.get(), &sw);
        // The capture ends before the expectations run, so their own failure messages are not
        // swallowed with the log.
        const vt::Output out = cap.stop();
        if (want.empty()) {
            EXPECT_EQ(ret, 0u) << "seed " << seed << "\n" << out.err;
            continue;
        }
        EXPECT_EQ(ret, VIS_NPU_ERR_ILLEGAL_PARAM) << "seed " << seed;
        const std::string got = diff::first_error(out.err_lines());
        // The result is 0 only if the logged line begins with the expected text; a missing or
        // shorter line fails as well.
        EXPECT_EQ(got.compare(0, want.size(), want), 0)
            << "seed " << seed << ": got " << got << ", want " << want;
        // A refused call must leave the results and the work buffer exactly as they were, however
        // many faults the record has.
        EXPECT_TRUE(run.res->untouched()) << "seed " << seed;
        EXPECT_EQ(run.work, work_before) << "seed " << seed;
    }
}

} // namespace
