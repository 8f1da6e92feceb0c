// The decoding kernels against hand-worked values, and the result-blob
// checks' refusals with their lines.
#include <gtest/gtest.h>

#include <cmath>
#include <algorithm>
#include <cstring>
#include <functional>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "test_support/capture.h"
#include "common/vis_status.h"
#include "decode/decode_common.h"
#include "yolo_fixture.h"

namespace
{

using yolo_test::make_blob;

// Tables of inputs and literal results pin down each kernel in turn: the exponential, the softmax
// built on it, the row sort, the box suppression and the conversion to integers. The exponential
// takes fixed-point input in which 4096 stands for 1.0, so 4096 gives 2.71828. The blob tests
// start from three descriptors that pass, spoil one field per case, and expect a refusal with its
// captured lines. Results are mostly compared exactly, so a change in rounding or in the order of
// equal keys shows up here.
struct ExpCase {
    int32_t x;
    float want;
};

TEST(DecodeTableExp, HandWorkedValues)
{
    // The factor for 5 x 65536, an exponent of 80. The next step, 96, would exceed the largest
    // float, so the higher entries repeat this value.
    const float held = 5.54062e34f;
    // The magnitude is split into hexadecimal digits and one factor is multiplied in for each:
    // 4097 is 4096 + 1 and gives 2.71828 x 1.00024. For 1 << 20 all the digits that count are 0,
    // which leaves 1.
    const ExpCase cases[] = {
        {0, 1.0f},
        {4096, 2.71828f},
        {-4096, 0.367879f},
        {4 * 4096, 54.5981f},
        {-7 * 65536, 0.0f},
        {-6 * 65536, 2.03048e-42f},
        {1 << 20, 1.0f}, // only 20 bits of the magnitude count
        {-(1 << 20), 1.0f},
        {std::numeric_limits<int32_t>::min(), 1.0f},
        {6 * 65536, held}, // held beyond single precision
        {15 * 65536, held},
        {(1 << 20) + 4096, 2.71828f},
        {4096 + 1, 2.71828f * 1.00024f},
    };
    for (const ExpCase &c : cases) {
        EXPECT_EQ(vis_npu_table_exp(c.x), c.want) << "x=" << c.x;
    }
    // The held factor times the other nibbles' factors overflows.
    EXPECT_TRUE(std::isinf(vis_npu_table_exp((1 << 20) - 1)));
}

TEST(DecodeTableExp, FactorsAreSixDigitExponentials)
{
    for (uint32_t k = 0; k < VIS_NPU_EXP_TABLE_ROWS; ++k) {
        for (uint32_t n = 0; n < VIS_NPU_EXP_TABLE_COLS; ++n) {
            // Rows 0 to 4 serve positive input and rows 5 to 9 negative, one row per hexadecimal
            // digit. Row 3, column 1 stands for 4096/4096 = 1, and row 8, column 1 for -1.
            double arg = n * std::pow(16.0, k % 5) / 4096.0 * (k < 5 ? 1 : -1);
            double want = std::exp(arg);
            float got = exp_factor_table[k][n];
            if (want > std::numeric_limits<float>::max()) {
                EXPECT_EQ(got, 5.54062e34f) << k << "," << n;
            } else if (k == 9 && n >= 7) {
                EXPECT_EQ(got, 0.0f) << k << "," << n;
            } else if (k == 9 && n == 6) {
                // A subnormal this small keeps only about three digits, too few for the relative
                // tolerance used below, so the entry is compared exactly.
                EXPECT_EQ(got, 2.03048e-42f);
            } else {
                // A ratio, because the entries span some seventy orders of magnitude. Six
                // significant digits are off by at most 5 parts in a million, inside the
                // tolerance.
                EXPECT_NEAR(got / want, 1.0, 1e-5) << k << "," << n;
            }
        }
    }
}

TEST(DecodeSoftmax, HandWorkedValues)
{
    vis_npu_softmax_in_place(nullptr, 0); // nothing read or written

    std::vector<float> two{-1.0f, -1.0f};
    vis_npu_softmax_in_place(two.data(), 2);
    EXPECT_EQ(two[0], 0.5f);
    EXPECT_EQ(two[1], 0.5f);

    for (float v : {0.0f, 3.5f}) {
        vis_npu_softmax_in_place(&v, 1);
        EXPECT_EQ(v, 1.0f);
    }

    // In steps of 1/4096 this is -7 x 65536, for which the exponential is 0 in the cases above.
    // The value is evidently not shifted to 0 first, or the result would be 1 as for 3.5.
    float tiny = -112.0f; // its factor product underflows: 0 / 0
    vis_npu_softmax_in_place(&tiny, 1);
    EXPECT_TRUE(std::isnan(tiny));

    std::vector<float> pair{1.0f, 0.0f};
    vis_npu_softmax_in_place(pair.data(), 2);
    // Shows that the largest value is subtracted before the exponential: 1 and 0 become 0 and -1,
    // with exponentials 1 and 0.367879.
    const float sum = 1.0f + 0.367879f;
    EXPECT_EQ(pair[0], 1.0f / sum);
    EXPECT_EQ(pair[1], 0.367879f / sum);
}

struct SortCase {
    std::vector<int32_t> keys;
    // Starting positions of the rows, read from top to bottom after the sort.
    std::vector<int32_t> want_ids;
};

TEST(DecodeSortRows, EqualKeysEndInTheStepsOrder)
{
    // The sort is not stable, and that exact order is part of the contract: three equal keys end
    // as 2, 0, 1 instead of 0, 1, 2. Replacing the kernel with a stable sort would fail here.
    const SortCase cases[] = {
        {{9}, {0}},
        {{5, 5, 5}, {2, 0, 1}},
        {{2, 2, 1, 1}, {1, 0, 3, 2}},
        {{7, 3, 7, 3, 7}, {2, 4, 0, 1, 3}},
        {{1, 2, 3, 4}, {3, 2, 1, 0}},
        {{-1, 0}, {1, 0}}, // keys compare signed
    };
    for (const SortCase &c : cases) {
        // Rows are laid flat as {id, key}, hence 2 words per row with the key in word 1 in the
        // call below.
        std::vector<int32_t> rows;
        for (size_t i = 0; i < c.keys.size(); ++i) {
            rows.push_back(static_cast<int32_t>(i));
            rows.push_back(c.keys[i]);
        }
        std::vector<sort_range> stack(c.keys.size());
        // The kernel starts from this entry, whose upper end is the last row's index and not the
        // row count.
        stack[0] = {0, static_cast<int32_t>(c.keys.size() - 1)};
        vis_npu_sort_rows_desc(rows.data(), 2, 1, stack.data());
        std::vector<int32_t> ids;
        for (size_t i = 0; i < c.keys.size(); ++i) {
            ids.push_back(rows[2 * i]);
        }
        EXPECT_EQ(ids, c.want_ids) << "keys of " << c.keys.size() << " rows starting " << c.keys[0];
    }
}

// Random boxes sort by score with every word moved along, and the stack
// needs no more than one entry per row (ASan sees any overrun).
TEST(DecodeSortRows, BoxesSortByScoreWithinOneStackEntryPerRow)
{
    // The seed is fixed and the standard defines this generator's output, so each run sorts the
    // same boxes.
    std::mt19937 rng(7);
    for (uint32_t n : {2u, 3u, 17u, 500u}) {
        std::vector<decoded_box> boxes(n);
        for (uint32_t i = 0; i < n; ++i) {
            // Scores range from -10 to 39, so 500 boxes must share many of them. The starting
            // index goes into class_idx, which leads each sorted box back to its original.
            boxes[i] = {
                static_cast<float>(i), 0.5f, 0.25f, 1.0f, static_cast<int32_t>(rng() % 50) - 10, i, 0};
        }
        std::vector<sort_range> stack(n);
        stack[0] = {0, static_cast<int32_t>(n - 1)};
        std::vector<decoded_box> before = boxes;
        vis_npu_sort_rows_desc(reinterpret_cast<int32_t *>(boxes.data()), DECODED_BOX_WORDS,
                               DECODED_BOX_SCORE_WORD, stack.data());
        std::vector<bool> seen(n, false);
        for (uint32_t i = 0; i < n; ++i) {
            if (i > 0) {
                EXPECT_GE(boxes[i - 1].score, boxes[i].score);
            }
            const decoded_box &orig = before[boxes[i].class_idx];
            EXPECT_EQ(boxes[i].xmin, orig.xmin);
            EXPECT_EQ(boxes[i].score, orig.score);
            seen[boxes[i].class_idx] = true;
        }
        // Every starting index must turn up; a row copied over another would leave one unseen.
        EXPECT_EQ(std::count(seen.begin(), seen.end(), true), static_cast<long>(n));
    }
}

decoded_box box(float x0, float x1, float y0, float y1, uint32_t cls = 0)
{
    return {x0, x1, y0, y1, 100, cls, 0};
}

struct NmsCase {
    const char *name;
    std::vector<decoded_box> boxes;
    uint32_t threshold;
    uint32_t max_keep;
    // In input order, as suppression marks boxes without moving them.
    std::vector<uint32_t> want_suppressed;
};

TEST(DecodeFloatNms, SuppressionTable)
{
    // Side by side: overlap 0.5 x 1 over a union of 1.5, a ratio of 1/3.
    const decoded_box a = box(0.0f, 1.0f, 0.0f, 1.0f);
    const decoded_box b = box(0.5f, 1.5f, 0.0f, 1.0f);
    const decoded_box far = box(5.0f, 6.0f, 5.0f, 6.0f);
    // 1365/4096 is 0.33325, just under 1/3, and 1366/4096 is 0.33350, just over, so the two cases
    // enclose the ratio of a and b. At threshold 0 even a box with no overlap is marked, since its
    // ratio of 0 reaches the threshold. In the case of the suppressed box, the third overlaps b by
    // 1/3, above 1228/4096, but survives because a has already removed b and merely touches the
    // third.
    const NmsCase cases[] = {
        {"threshold 0 keeps only the first", {a, far, b}, 0, 3, {0, 1, 1}},
        {"threshold 4096 only identical", {a, b, a}, 4096, 3, {0, 0, 1}},
        {"ratio 1/3 reaches 1365/4096", {a, b}, 1365, 2, {0, 1}},
        {"ratio 1/3 below 1366/4096", {a, b}, 1366, 2, {0, 0}},
        {"classes are not compared", {box(0, 1, 0, 1, 0), box(0, 1, 0, 1, 3)}, 2048, 2, {0, 1}},
        {"max_keep 1 leaves later boxes", {a, b, far, far}, 1228, 1, {0, 1, 0, 0}},
        {"suppressed boxes suppress nothing", {a, b, box(1.0f, 2.0f, 0.0f, 1.0f)}, 1228, 3, {0, 1, 0}},
        {"touching boxes do not overlap", {a, box(1.0f, 2.0f, 0.0f, 1.0f)}, 0, 2, {0, 1}},
        {"max_keep 0 does nothing", {a, a}, 0, 0, {0, 0}},
    };
    for (const NmsCase &c : cases) {
        std::vector<decoded_box> boxes = c.boxes;
        vis_npu_float_box_nms(boxes.data(), static_cast<uint32_t>(boxes.size()), c.threshold, c.max_keep);
        std::vector<uint32_t> got;
        for (const decoded_box &x : boxes) {
            got.push_back(x.suppressed);
        }
        EXPECT_EQ(got, c.want_suppressed) << c.name;
    }
}

// A plain C++ cast is undefined for NaN and for values beyond the integer's range, so the kernel
// has to settle these cases itself: out of range goes to the nearest limit, and NaN to 0.
TEST(DecodeFloatToS32, SaturatesAndTruncates)
{
    EXPECT_EQ(vis_npu_f32_to_s32(1.9f), 1);
    EXPECT_EQ(vis_npu_f32_to_s32(-1.9f), -1);
    EXPECT_EQ(vis_npu_f32_to_s32(3e9f), INT32_MAX);
    EXPECT_EQ(vis_npu_f32_to_s32(-3e9f), INT32_MIN);
    EXPECT_EQ(vis_npu_f32_to_s32(std::numeric_limits<float>::infinity()), INT32_MAX);
    EXPECT_EQ(vis_npu_f32_to_s32(std::numeric_limits<float>::quiet_NaN()), 0);
}

// Result blobs for class_num 2 of total 3: widths 24, 6 and 2.
struct DstBlobs {
    // All three blobs point at this one array, which is enough because the tests look at the
    // descriptors only.
    int32_t data[64] = {};
    // 2 classes x 3 boxes x 4 corners make 24 words, or 96 bytes. The scores need 6 words and the
    // counts 2, with strides rounded up to 32 and 16.
    vis_blob bbox = make_blob(VIS_BLOB_TYPE_BBOX, data, 24, 1, 1, 96);
    vis_blob score = make_blob(VIS_BLOB_TYPE_S32, data, 6, 1, 1, 32);
    vis_blob roi = make_blob(VIS_BLOB_TYPE_CLASS_NUM, data, 2, 1, 1, 16);
};

struct DstCase {
    const char *name;
    std::function<void(DstBlobs &)> spoil;
    std::vector<vt::LogLine> lines;
};

// The first routine checks the rules common to all blobs, the second the types. A wrong type
// therefore gives a single line, while other faults give the specific line followed by the second
// routine's note that the check failed.
const char *const kEach = "sample_vis_npu_check_each_get_result_dst_blob";
const char *const kDst = "sample_vis_npu_check_get_result_dst_blob";
const char *const kEachFailed = "Error,sample_vis_npu_check_each_get_result_dst_blob failed!";

TEST(DecodeResultBlobCheck, RefusalsAndTheirLines)
{
    // A stride of 80 is aligned but short of 96, and 100 is long enough but unaligned, so each
    // case breaks exactly one rule.
    const DstCase cases[] = {
        {"bbox type", [](DstBlobs &d) { d.bbox.type = 0; }, {{kDst, "Error,bbox->type(0) should be 10!"}}},
        {"bbox num",
         [](DstBlobs &d) { d.bbox.num = 0; },
         {{kEach, "Error,blob->num(0) is 0!"}, {kDst, kEachFailed}}},
        {"bbox chn",
         [](DstBlobs &d) { d.bbox.shape.whc.chn = 2; },
         {{kEach, "Error,blob->shape.whc.chn(2) should be 1!"}, {kDst, kEachFailed}}},
        {"bbox height",
         [](DstBlobs &d) { d.bbox.shape.whc.height = 0; },
         {{kEach, "Error,blob->shape.whc.height(0) should be 1!"}, {kDst, kEachFailed}}},
        {"bbox width",
         [](DstBlobs &d) { d.bbox.shape.whc.width = 23; },
         {{kEach, "Error,blob->shape.whc.width(23) is less than 24!"}, {kDst, kEachFailed}}},
        {"bbox stride",
         [](DstBlobs &d) { d.bbox.stride = 80; },
         {{kEach, "Error,blob->stride(80) is less than 96!"}, {kDst, kEachFailed}}},
        {"bbox stride align",
         [](DstBlobs &d) { d.bbox.stride = 100; },
         {{kEach, "Error,blob->stride(100) is not 16 bytes align!"}, {kDst, kEachFailed}}},
        {"bbox address",
         [](DstBlobs &d) { d.bbox.virt_addr = 0; },
         {{kEach, "Error,blob->virt_addr is 0!"}, {kDst, kEachFailed}}},
        {"score type", [](DstBlobs &d) { d.score.type = 8; }, {{kDst, "Error,score->type(8) should be 0!"}}},
        {"score width",
         [](DstBlobs &d) { d.score.shape.whc.width = 5; },
         {{kEach, "Error,blob->shape.whc.width(5) is less than 6!"}, {kDst, kEachFailed}}},
        {"count type",
         [](DstBlobs &d) { d.roi.type = 10; },
         {{kDst, "Error,class_roi_num->type(10) should be 11!"}}},
        {"count width",
         [](DstBlobs &d) { d.roi.shape.whc.width = 1; },
         {{kEach, "Error,blob->shape.whc.width(1) is less than 2!"}, {kDst, kEachFailed}}},
        {"count address",
         [](DstBlobs &d) { d.roi.virt_addr = 0; },
         {{kEach, "Error,blob->virt_addr is 0!"}, {kDst, kEachFailed}}},
    };
    for (const DstCase &c : cases) {
        // Built anew for each case, so one spoiled field cannot leak into the next.
        DstBlobs d;
        c.spoil(d);
        vt::Capture cap;
        uint32_t ret = sample_vis_npu_check_get_result_dst_blob(&d.bbox, &d.score, &d.roi, 3, 2);
        vt::Output out = cap.stop();
        EXPECT_EQ(ret, VIS_NPU_ERR_ILLEGAL_PARAM) << c.name;
        EXPECT_TRUE(vt::contains_in_order(out.err_lines(), c.lines)) << c.name << "\n" << out.err;
    }
}

TEST(DecodeResultBlobCheck, ExactSizesPass)
{
    DstBlobs d; // widths exactly the need; strides exactly 4 x width
    EXPECT_EQ(sample_vis_npu_check_get_result_dst_blob(&d.bbox, &d.score, &d.roi, 3, 2), 0u);
    // Called directly with a need of 6 words, equal to the width: only a smaller width is refused.
    EXPECT_EQ(sample_vis_npu_check_each_get_result_dst_blob(&d.score, 6), 0u);
}

// 2 classes of 2^31 boxes need 2^34 box words: a 32-bit product would wrap
// to 0 and pass any blob.
TEST(DecodeResultBlobCheck, NeedDoesNotWrap)
{
    DstBlobs d;
    vt::Capture cap;
    // 2 x 2^31 x 4 is 17179869184, and the full number must also appear in the printed line.
    uint32_t ret = sample_vis_npu_check_get_result_dst_blob(&d.bbox, &d.score, &d.roi, 0x80000000u, 2);
    vt::Output out = cap.stop();
    EXPECT_EQ(ret, VIS_NPU_ERR_ILLEGAL_PARAM);
    EXPECT_TRUE(vt::contains_in_order(out.err_lines(),
                                      {{kEach, "Error,blob->shape.whc.width(24) is less than 17179869184!"}}))
        << out.err;
}

} // namespace
