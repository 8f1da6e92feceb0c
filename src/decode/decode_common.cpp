/*
 * Turns raw network values into ranked detections. Softmax passes differences from the maximum
 * through the float-to-integer conversion and the table exponential; the row sort then orders
 * records by a key word, and suppression marks overlaps in the sorted array. Suppression depends
 * on that order, because a box can remove only boxes behind it. Result blobs take a separate path,
 * in which the public checks share one helper that measures widths in 64 bits and returns at the
 * first failure.
 */
#include <algorithm>
#include <cmath>
#include <cstring>

#include "common/vis_log.h"
#include "common/vis_status.h"
#include "decode/decode_common.h"

// Six significant digits of the single-precision value of each factor.
const float exp_factor_table[VIS_NPU_EXP_TABLE_ROWS][VIS_NPU_EXP_TABLE_COLS] = {
    {1.0f, 1.00024f, 1.00049f, 1.00073f, 1.00098f, 1.00122f, 1.00147f, 1.00171f, 1.00196f, 1.0022f, 1.00244f,
     1.00269f, 1.00293f, 1.00318f, 1.00342f, 1.00367f},
    {1.0f, 1.00391f, 1.00784f, 1.01179f, 1.01575f, 1.01972f, 1.02371f, 1.02772f, 1.03174f, 1.03578f, 1.03984f,
     1.04391f, 1.04799f, 1.05209f, 1.05621f, 1.06034f},
    {1.0f, 1.06449f, 1.13315f, 1.20623f, 1.28403f, 1.36684f, 1.45499f, 1.54883f, 1.64872f, 1.75505f, 1.86825f,
     1.98874f, 2.117f, 2.25353f, 2.39888f, 2.55359f},
    {1.0f, 2.71828f, 7.38906f, 20.0855f, 54.5981f, 148.413f, 403.429f, 1096.63f, 2980.96f, 8103.08f, 22026.5f,
     59874.1f, 162755.0f, 442413.0f, 1.2026e+06f, 3.26902e+06f},
    {1.0f, 8.88611e+06f, 7.8963e+13f, 7.01674e+20f, 6.23515e+27f, 5.54062e+34f, 5.54062e+34f, 5.54062e+34f,
     5.54062e+34f, 5.54062e+34f, 5.54062e+34f, 5.54062e+34f, 5.54062e+34f, 5.54062e+34f, 5.54062e+34f,
     5.54062e+34f},
    {1.0f, 0.999756f, 0.999512f, 0.999268f, 0.999024f, 0.99878f, 0.998536f, 0.998292f, 0.998049f, 0.997805f,
     0.997562f, 0.997318f, 0.997075f, 0.996831f, 0.996588f, 0.996345f},
    {1.0f, 0.996101f, 0.992218f, 0.98835f, 0.984496f, 0.980658f, 0.976835f, 0.973027f, 0.969233f, 0.965455f,
     0.961691f, 0.957941f, 0.954207f, 0.950487f, 0.946781f, 0.94309f},
    {1.0f, 0.939413f, 0.882497f, 0.829029f, 0.778801f, 0.731616f, 0.687289f, 0.645649f, 0.606531f, 0.569783f,
     0.535261f, 0.502832f, 0.472367f, 0.443747f, 0.416862f, 0.391606f},
    {1.0f, 0.367879f, 0.135335f, 0.0497871f, 0.0183156f, 0.00673795f, 0.00247875f, 0.000911882f, 0.000335463f,
     0.00012341f, 4.53999e-05f, 1.67017e-05f, 6.14421e-06f, 2.26033e-06f, 8.31529e-07f, 3.05902e-07f},
    {1.0f, 1.12535e-07f, 1.26642e-14f, 1.42516e-21f, 1.60381e-28f, 1.80485e-35f, 2.03048e-42f, 0.0f, 0.0f,
     0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f},
};

namespace
{

// This is also the number of factors multiplied per exponential and the number of table rows per
// sign, so it has to change together with the row offset below and the table itself.
constexpr uint32_t EXP_NIBBLES = 5;       // 20 bits of the magnitude
constexpr uint32_t EXP_NEGATIVE_ROWS = 5; // rows 5..9: negative arguments
constexpr uint32_t EXP_NIBBLE_MASK = 0xF;

// Rows may be records of other types (decoded_box): words are moved as bytes.
int32_t row_word(const int32_t *rows, uint32_t width, int32_t row, uint32_t word)
{
    // Going through memcpy keeps the read valid when the row is really a decoded_box, whose first
    // words are floats; dereferencing the int32_t pointer would break the aliasing rules.
    int32_t v;
    std::memcpy(&v, rows + static_cast<size_t>(row) * width + word, sizeof v);
    return v;
}

// Exchanges two rows word by word through one temporary, so a row of any width needs no buffer.
// Indices are widened to size_t before the multiplication, which keeps the offset from overflowing
// 32 bits.
void swap_rows(int32_t *rows, uint32_t width, int32_t a, int32_t b)
{
    int32_t *ra = rows + static_cast<size_t>(a) * width;
    int32_t *rb = rows + static_cast<size_t>(b) * width;
    for (uint32_t w = 0; w < width; ++w) {
        int32_t t;
        std::memcpy(&t, ra + w, sizeof t);
        std::memmove(ra + w, rb + w, sizeof t);
        std::memcpy(rb + w, &t, sizeof t);
    }
}

// Ratio of intersection to union. For x ranges 0 to 0.4 and 0.2 to 0.6 with y from 0 to 0.5 in
// both, the intersection is 0.1, the areas add up to 0.4 and the result is 0.1 / 0.3, about 0.333.
float box_overlap(const decoded_box &a, const decoded_box &b)
{
    float w = std::min(a.xmax, b.xmax) - std::max(a.xmin, b.xmin);
    // Leaving here also keeps two negative extents from multiplying into a positive intersection.
    // Boxes that merely touch have width 0 and count as disjoint.
    if (w <= 0.0f) {
        return 0.0f;
    }
    float h = std::min(a.ymax, b.ymax) - std::max(a.ymin, b.ymin);
    if (h <= 0.0f) {
        return 0.0f;
    }
    float inter = w * h;
    float area_b = (b.xmax - b.xmin) * (b.ymax - b.ymin);
    // The fused operation adds the unrounded area of a to the rounded area of b, so splitting it
    // into a product and a sum can change the last bit and tip a ratio that lies right at the
    // threshold.
    float areas = std::fmaf(a.xmax - a.xmin, a.ymax - a.ymin, area_b);
    return inter / (areas - inter);
}

const char *const CHECK_EACH_NAME = "sample_vis_npu_check_each_get_result_dst_blob";

// The result-blob check with the needed width in 64 bits, so that a large
// class count times a large box count cannot wrap to a small need.
uint32_t check_each_dst_blob(const vis_blob *blob, uint64_t min_width)
{
    if (blob->num == 0) {
        VIS_ERR_AT(CHECK_EACH_NAME, "Error,blob->num(%d) is 0!", 0);
        return VIS_NPU_ERR_ILLEGAL_PARAM;
    }
    if (blob->shape.whc.chn != 1) {
        VIS_ERR_AT(CHECK_EACH_NAME, "Error,blob->shape.whc.chn(%u) should be 1!", blob->shape.whc.chn);
        return VIS_NPU_ERR_ILLEGAL_PARAM;
    }
    if (blob->shape.whc.height != 1) {
        VIS_ERR_AT(CHECK_EACH_NAME, "Error,blob->shape.whc.height(%u) should be 1!", blob->shape.whc.height);
        return VIS_NPU_ERR_ILLEGAL_PARAM;
    }
    if (blob->shape.whc.width < min_width) {
        VIS_ERR_AT(CHECK_EACH_NAME, "Error,blob->shape.whc.width(%u) is less than %llu!",
                   blob->shape.whc.width, static_cast<unsigned long long>(min_width));
        return VIS_NPU_ERR_ILLEGAL_PARAM;
    }
    // Stride is measured against the blob's own width, not the needed minimum. In 32 bits a width
    // of 2^30 elements would give 0 bytes and pass with any stride.
    uint64_t row_bytes = static_cast<uint64_t>(blob->shape.whc.width) * sizeof(int32_t);
    if (row_bytes > blob->stride) {
        VIS_ERR_AT(CHECK_EACH_NAME, "Error,blob->stride(%u) is less than %llu!", blob->stride,
                   static_cast<unsigned long long>(row_bytes));
        return VIS_NPU_ERR_ILLEGAL_PARAM;
    }
    // A row of 5 elements takes 20 bytes, so the smallest stride that passes both this test and
    // the previous one is 32.
    if (blob->stride % VIS_NPU_RESULT_STRIDE_ALIGN != 0) {
        VIS_ERR_AT(CHECK_EACH_NAME, "Error,blob->stride(%u) is not %u bytes align!", blob->stride,
                   VIS_NPU_RESULT_STRIDE_ALIGN);
        return VIS_NPU_ERR_ILLEGAL_PARAM;
    }
    if (blob->virt_addr == 0) {
        VIS_ERR_AT(CHECK_EACH_NAME, "Error,blob->virt_addr is 0!");
        return VIS_NPU_ERR_ILLEGAL_PARAM;
    }
    return 0;
}

} // namespace

int32_t vis_npu_f32_to_s32(float v)
{
    // Not a number fails both range comparisons below and would otherwise reach the cast, which is
    // undefined for it.
    if (std::isnan(v)) {
        return 0;
    }
    // The bounds differ because 2^31 is the first float above the s32 range, as INT32_MAX has no
    // exact float, while -2^31 is exact and still fits, so only values below it saturate.
    if (v >= 2147483648.0f) {
        return INT32_MAX;
    }
    if (v < -2147483648.0f) {
        return INT32_MIN;
    }
    return static_cast<int32_t>(v);
}

// Multiplies one factor per hexadecimal digit of the magnitude. For x = -6144 the magnitude is
// 0x1800, so digit 2 picks 0.606531 from row 7, digit 3 picks 0.367879 from row 8 and the zero
// digits contribute 1.0; the product is about 0.2231, which is e^-1.5.
float vis_npu_table_exp(int32_t x)
{
    uint32_t m = static_cast<uint32_t>(x);
    uint32_t base = 0;
    if (x < 0) {
        m = 0u - m; // two's complement: the most negative value keeps its bits
        base = EXP_NEGATIVE_ROWS;
    }
    float product = 1.0f;
    for (uint32_t k = 0; k < EXP_NIBBLES; ++k) {
        product *= exp_factor_table[base + k][(m >> (4 * k)) & EXP_NIBBLE_MASK];
    }
    return product;
}

// Needs three passes, since the maximum must be known before the first exponential and the sum
// before the first division. For {1.0, 0.0} the exponentials are 1.0 and 0.367879, their sum is
// 1.367879, and the results are about 0.731 and 0.269.
void vis_npu_softmax_in_place(float *values, uint32_t count)
{
    if (count == 0) {
        return;
    }
    float max = 0.0f;
    for (uint32_t i = 0; i < count; ++i) {
        if (values[i] > max) {
            max = values[i];
        }
    }
    float sum = 0.0f;
    for (uint32_t i = 0; i < count; ++i) {
        // Subtracting the maximum makes every finite argument zero or negative, so the
        // exponentials stay at or below 1 and the sum cannot overflow through the large positive
        // factors.
        float e = vis_npu_table_exp(vis_npu_f32_to_s32((values[i] - max) * VIS_NPU_Q12_SCALE_F32));
        values[i] = e;
        sum += e;
    }
    for (uint32_t i = 0; i < count; ++i) {
        values[i] = values[i] / sum;
    }
}

// Quicksort with the first row as pivot. The range in work owns slot stack[top]: its left part
// overwrites that slot, or the slot is dropped when the left part has fewer than two rows. Rows
// with equal keys may change their relative order.
void vis_npu_sort_rows_desc(int32_t *rows, uint32_t width, uint32_t key, sort_range *stack)
{
    int32_t top = 0;
    int32_t low = stack[0].low;
    int32_t high = stack[0].high;
    for (;;) {
        int32_t i = low;
        int32_t j = high;
        int32_t pivot = row_word(rows, width, low, key);
        // The pivot row always sits at i or j and moves to the other end with each swap, so it
        // rests at its final place when they meet. Keys {3, 5, 1} skip the 1, swap 3 with 5 and
        // end as {5, 3, 1} with the pivot at index 1.
        while (i < j) {
            while (i < j && pivot > row_word(rows, width, j, key)) {
                --j;
            }
            if (i < j) {
                swap_rows(rows, width, i, j);
                ++i;
            }
            while (i < j && pivot < row_word(rows, width, i, key)) {
                ++i;
            }
            if (i < j) {
                swap_rows(rows, width, i, j);
                --j;
            }
        }
        // The right part is taken first; the left part waits on the stack.
        if (i - 1 > low) {
            stack[top].low = low;
            stack[top].high = i - 1;
        } else {
            --top;
        }
        if (high > i + 1) {
            ++top;
            stack[top].low = i + 1;
            stack[top].high = high;
            low = i + 1;
        } else if (top < 0) {
            return;
        } else {
            low = stack[top].low;
            high = stack[top].high;
        }
    }
}

// Once max_keep boxes are kept, the remaining ones retain whatever mark they have, so a clear mark
// alone does not prove that a box was kept and readers must apply the same limit.
void vis_npu_float_box_nms(decoded_box *boxes, uint32_t count, uint32_t nms_threshold, uint32_t max_keep)
{
    if (count == 0 || max_keep == 0) {
        return;
    }
    float threshold = static_cast<float>(nms_threshold) * VIS_NPU_Q12_TO_F32;
    uint32_t kept = 0;
    for (uint32_t i = 0; i < count && kept < max_keep; ++i) {
        if (boxes[i].suppressed != 0) {
            continue;
        }
        ++kept;
        for (uint32_t j = i + 1; j < count; ++j) {
            // The comparison includes equality, so a threshold of 0 lets the first kept box
            // suppress all later ones, even those without overlap.
            if (boxes[j].suppressed == 0 && box_overlap(boxes[i], boxes[j]) >= threshold) {
                boxes[j].suppressed = 1;
            }
        }
    }
}

uint32_t sample_vis_npu_check_each_get_result_dst_blob(const vis_blob *blob, uint32_t min_width)
{
    return check_each_dst_blob(blob, min_width);
}

uint32_t sample_vis_npu_check_get_result_dst_blob(const vis_blob *bbox, const vis_blob *score,
                                                  const vis_blob *class_roi_num, uint32_t total,
                                                  uint32_t class_num)
{
    // For 20 classes of up to 845 boxes this is 16900, so the box blob needs 67600 words and the
    // score blob 16900. The class count blob needs 20, one per class.
    uint64_t boxes = static_cast<uint64_t>(class_num) * total;
    if (bbox->type != VIS_NPU_BBOX_BLOB_TYPE) {
        VIS_ERR("Error,bbox->type(%d) should be %d!", static_cast<int>(bbox->type),
                static_cast<int>(VIS_NPU_BBOX_BLOB_TYPE));
        return VIS_NPU_ERR_ILLEGAL_PARAM;
    }
    uint32_t ret = check_each_dst_blob(bbox, boxes * VIS_NPU_BBOX_WORDS);
    if (ret != 0) {
        VIS_ERR("Error,%s failed!", CHECK_EACH_NAME);
        return ret;
    }
    if (score->type != VIS_NPU_SCORE_BLOB_TYPE) {
        VIS_ERR("Error,score->type(%d) should be %d!", static_cast<int>(score->type),
                static_cast<int>(VIS_NPU_SCORE_BLOB_TYPE));
        return VIS_NPU_ERR_ILLEGAL_PARAM;
    }
    ret = check_each_dst_blob(score, boxes);
    if (ret != 0) {
        VIS_ERR("Error,%s failed!", CHECK_EACH_NAME);
        return ret;
    }
    if (class_roi_num->type != VIS_NPU_CLASS_ROI_NUM_BLOB_TYPE) {
        VIS_ERR("Error,class_roi_num->type(%d) should be %d!", static_cast<int>(class_roi_num->type),
                static_cast<int>(VIS_NPU_CLASS_ROI_NUM_BLOB_TYPE));
        return VIS_NPU_ERR_ILLEGAL_PARAM;
    }
    ret = check_each_dst_blob(class_roi_num, class_num);
    if (ret != 0) {
        VIS_ERR("Error,%s failed!", CHECK_EACH_NAME);
        return ret;
    }
    return 0;
}
