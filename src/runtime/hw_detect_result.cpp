/*
 * Turns a detection-output blob into the shared person list, personBoxes and people_count. The
 * entry function rejects a null blob, has its layout checked, finds the six rows behind the count
 * header and hands them to a walk that picks one class above a score threshold. The check has to
 * come first, because the walk trusts the count and the row length. The walk restarts the list
 * each time, whereas a blob that fails the checks leaves the previous list in place.
 */
#include "runtime/hw_detect_result.h"

#include "common/person_box.h"
#include "common/vis_log.h"
#include "common/vis_status.h"
#include "runtime/blob_rows.h"

namespace
{

constexpr uint32_t NPU_MAX_CLASS_NUM = 100;
constexpr uint32_t NPU_DETECT_ROWS = 6;
constexpr uint32_t NPU_STRIDE_ALIGN = 16;
// A raw score of 524288 becomes 0.5.
constexpr float NPU_SCORE_SCALE = 9.5367431640625e-07f; // 2^-20
constexpr int32_t NPU_COORD_SCALE = 4096;               // 12 fraction bits

float score_of(const hw_bbox_rows *rows, uint32_t i)
{
    return static_cast<float>(rows->score[i]) * NPU_SCORE_SCALE;
}

// The class number is fixed point like the coordinates: raw 4096 is class 1, and 4095 truncates to
// 0.
int32_t class_of(const hw_bbox_rows *rows, uint32_t i)
{
    return rows->cls[i] / NPU_COORD_SCALE;
}

// Negative coordinates keep the 16-bit store: clamping belongs to drawing.
uint16_t coord_of(const int32_t *row, uint32_t i)
{
    // Division truncates towards zero and the cast keeps the low 16 bits: raw -8192 becomes -2,
    // stored as 65534.
    return static_cast<uint16_t>(row[i] / NPU_COORD_SCALE);
}

} // namespace

// The order matters: class_num is limited before chn is compared with it, and the address and chn
// are tested before the counts are read through them.
uint32_t sample_vis_npu_check_hw_bsi_blob(const vis_blob *dst, uint32_t class_num)
{
    if (class_num < 1 || class_num > NPU_MAX_CLASS_NUM) {
        VIS_ERR("Error,class_num(%u) should be (0, %u]!", class_num, NPU_MAX_CLASS_NUM);
        return VIS_NPU_ERR_ILLEGAL_PARAM;
    }
    if (dst->type != VIS_BLOB_TYPE_DETECT_OUT) {
        VIS_ERR("Error,dst->type(%d) must be %d!", static_cast<int>(dst->type), VIS_BLOB_TYPE_DETECT_OUT);
        return VIS_NPU_ERR_ILLEGAL_PARAM;
    }
    if (dst->virt_addr == 0) {
        VIS_ERR("Error,dst->virt_addr(%llu) is 0!", static_cast<unsigned long long>(dst->virt_addr));
        return VIS_NPU_ERR_ILLEGAL_PARAM;
    }
    if (dst->num == 0) {
        VIS_ERR("Error,dst->num(%u) is 0!", dst->num);
        return VIS_NPU_ERR_ILLEGAL_PARAM;
    }
    uint32_t chn = dst->shape.whc.chn;
    if (chn != 1 && chn != class_num) {
        VIS_ERR("Error,dst->shape.whc.chn(%u) must be 1 or %u!", chn, class_num);
        return VIS_NPU_ERR_ILLEGAL_PARAM;
    }
    if (dst->shape.whc.height != NPU_DETECT_ROWS) {
        VIS_ERR("Error,dst->shape.whc.height(%u) must be %u!", dst->shape.whc.height, NPU_DETECT_ROWS);
        return VIS_NPU_ERR_ILLEGAL_PARAM;
    }
    const uint32_t *counts = reinterpret_cast<const uint32_t *>(dst->virt_addr);
    uint32_t max_count = 0;
    // chn is 1 or class_num by now, so at most 100 counts are read.
    for (uint32_t c = 0; c < chn; ++c) {
        max_count = counts[c] > max_count ? counts[c] : max_count;
    }
    // Boxes are indexed along a row up to the count, so a count above the width would run past the
    // row's values.
    if (max_count > dst->shape.whc.width) {
        VIS_ERR("Error,dst->shape.whc.width(%u) is less than %u!", dst->shape.whc.width, max_count);
        return VIS_NPU_ERR_ILLEGAL_PARAM;
    }
    // In 64 bits, since a width of 0x40000000 times 4 would wrap to 0 and pass. A width of 50
    // needs 200 bytes, hence a stride of at least 208 once aligned.
    uint64_t row_bytes = static_cast<uint64_t>(dst->shape.whc.width) * 4;
    if (row_bytes > dst->stride) {
        VIS_ERR("Error,dst->stride(%u) is less than %u!", dst->stride, static_cast<uint32_t>(row_bytes));
        return VIS_NPU_ERR_ILLEGAL_PARAM;
    }
    if (dst->stride % NPU_STRIDE_ALIGN != 0) {
        VIS_ERR("Error,dst->stride(%u) must be %u bytes align!", dst->stride, NPU_STRIDE_ALIGN);
        return VIS_NPU_ERR_ILLEGAL_PARAM;
    }
    return 0;
}

void sample_vis_npu_print_hw_detect_each_class_result(const hw_bbox_rows *rows, uint32_t class_idx,
                                                      uint32_t count, float threshold)
{
    // Reset before the early returns, so an empty channel or one without a match reports nobody.
    // Entries from people_count onwards may still hold old boxes.
    people_count = 0;
    if (count == 0) {
        return;
    }
    const int32_t cls = static_cast<int32_t>(class_idx);
    bool found = false;
    for (uint32_t i = 0; i < count && !found; ++i) {
        // Starting needs a box of the class strictly above the threshold; the walk below then also
        // keeps boxes exactly at it.
        found = score_of(rows, i) > threshold && class_of(rows, i) == cls;
    }
    if (!found || score_of(rows, 0) < threshold) {
        return;
    }
    // The boxes of a channel come by descending score: the walk ends at the
    // first one below the threshold, whatever its class.
    for (uint32_t i = 0;; ++i) {
        if (class_of(rows, i) == cls) {
            personBoxes[people_count] = {coord_of(rows->x1, i), coord_of(rows->y1, i), coord_of(rows->x2, i),
                                         coord_of(rows->y2, i)};
            ++people_count;
            // Tested after the store, so the last slot is filled and the next index is never used.
            if (people_count >= static_cast<int32_t>(PERSON_BOX_MAX_NUM)) {
                APP_PRT(" people count is reached the maximum limit ! \n");
                return;
            }
        }
        // Looks one entry ahead, and the count test comes first so that no score beyond the last
        // box is read.
        if (i + 1 >= count || score_of(rows, i + 1) < threshold) {
            return;
        }
    }
}

// Returns 0 for any well-formed blob, even if no person was found; the outcome is in people_count.
uint32_t sample_common_vis_npu_print_hw_detect_result(const vis_blob *dst, uint32_t class_num,
                                                      uint32_t skip_class0, float threshold)
{
    if (dst == nullptr) {
        VIS_ERR("Error,dst is PF_NULL!");
        return VIS_NPU_ERR_NULL_PTR;
    }
    if (sample_vis_npu_check_hw_bsi_blob(dst, class_num) != 0) {
        VIS_ERR("Error,sample_vis_npu_check_hw_bsi_blob failed!");
        return VIS_NPU_ERR_ILLEGAL_PARAM;
    }
    // The header holds 4 bytes per channel rounded up to 32: one channel takes 32 bytes, nine take
    // 64. With one channel and a stride of 208 the sixth row starts at 32 + 5 * 208 = 1072.
    const uint8_t *base =
        reinterpret_cast<const uint8_t *>(dst->virt_addr) + vis_rows::detect_header_bytes(dst->shape.whc.chn);
    // The mask changes nothing on a checked stride, which is already a multiple of 16.
    const uint64_t stride = dst->stride & ~3u;
    auto row = [&](uint32_t k) { return reinterpret_cast<const int32_t *>(base + k * stride); };
    hw_bbox_rows rows = {row(0), row(1), row(2), row(3), row(4), row(5)};
    // Only the first count is read, so later channels and items do not reach the list.
    uint32_t count = *reinterpret_cast<const uint32_t *>(dst->virt_addr);

    // With a single class both layouts have one channel, and the second test sends that case to
    // the branch that honours skip_class0.
    if (dst->shape.whc.chn == class_num && dst->shape.whc.chn != 1) {
        // One channel per class: the persons are channel 0's boxes of class 0.
        sample_vis_npu_print_hw_detect_each_class_result(&rows, 0, count, threshold);
    } else {
        // One channel holding every class: the person class is the first
        // class visited, and the per-class walk starts the list afresh.
        sample_vis_npu_print_hw_detect_each_class_result(&rows, skip_class0 == 1 ? 1 : 0, count, threshold);
    }
    return 0;
}
