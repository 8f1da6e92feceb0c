// Printing a software decoder's results: per-class counts, box records and
// scores, each blob one row, class after class.
#include <cstdint>

#include "common/vis_log.h"
#include "common/vis_status.h"
#include "runtime/sw_result.h"

namespace
{

// Prints class-by-class detections out of three one-row blobs: a count per class, box records of
// four words, and fixed-point scores. The checks run first and in a fixed order, because the
// counts must be readable before their sum can size the other two rows. The print loop then walks
// boxes and scores in step with one running offset, as the entries of a class follow directly on
// those of the class before it.
constexpr uint32_t RESULT_CLASS_NUM_MAX = 100;
constexpr uint64_t RESULT_ROI_NUM_MAX = 4294967295u;
constexpr uint32_t RESULT_STRIDE_ALIGN = 16;
constexpr uint32_t RESULT_BOX_WORDS = 4;
// Raw scores are integers in steps of 1/4096, so 4096 reads as 1.0 and 2048 as 0.5.
constexpr float SCORE_QUANT = 0.000244140625f; // 2^-12

// This unit's own checks; the decoders' checks of the same names take the
// counts from their parameters instead of from the count blob.
uint32_t sample_vis_npu_check_each_get_result_dst_blob(const vis_blob *blob, uint64_t min_width)
{
    // Later code indexes the data as one flat array from virt_addr, without using stride, so chn
    // and height must both be 1.
    if (blob->num == 0) {
        VIS_ERR("Error,blob->num(%d) is 0!", 0);
        return VIS_NPU_ERR_ILLEGAL_PARAM;
    }
    if (blob->shape.whc.chn != 1) {
        VIS_ERR("Error,blob->shape.whc.chn(%u) should be 1!", blob->shape.whc.chn);
        return VIS_NPU_ERR_ILLEGAL_PARAM;
    }
    if (blob->shape.whc.height != 1) {
        VIS_ERR("Error,blob->shape.whc.height(%u) should be 1!", blob->shape.whc.height);
        return VIS_NPU_ERR_ILLEGAL_PARAM;
    }
    if (blob->shape.whc.width < min_width) {
        VIS_ERR("Error,blob->shape.whc.width(%u) is less than %llu!", blob->shape.whc.width,
                static_cast<unsigned long long>(min_width));
        return VIS_NPU_ERR_ILLEGAL_PARAM;
    }
    // Computed in 64 bits, since a width of 2^30 would wrap to 0 in 32 bits and pass. Together
    // with the alignment test, a width of 5 needs 20 bytes and so a stride of at least 32.
    const uint64_t row_bytes = 4ull * blob->shape.whc.width;
    if (row_bytes > blob->stride) {
        VIS_ERR("Error,blob->stride(%u) is less than %u!", blob->stride, static_cast<uint32_t>(row_bytes));
        return VIS_NPU_ERR_ILLEGAL_PARAM;
    }
    if (blob->stride % RESULT_STRIDE_ALIGN != 0) {
        VIS_ERR("Error,blob->stride(%u) is not %u bytes align!", blob->stride, RESULT_STRIDE_ALIGN);
        return VIS_NPU_ERR_ILLEGAL_PARAM;
    }
    if (blob->virt_addr == 0) {
        VIS_ERR("Error,blob->virt_addr is 0!");
        return VIS_NPU_ERR_ILLEGAL_PARAM;
    }
    return 0;
}

uint32_t sample_vis_npu_check_get_result_dst_blob(const vis_blob *score, const vis_blob *bbox,
                                                  const vis_blob *class_roi_num)
{
    // The width of the count blob is the number of classes, and it also scales the minimum widths
    // demanded of the other two blobs.
    const uint32_t class_num = class_roi_num->shape.whc.width;
    if (class_num == 0 || class_num > RESULT_CLASS_NUM_MAX) {
        VIS_ERR("Error,class_num(%u) should be (0, %u]!", class_num, RESULT_CLASS_NUM_MAX);
        return VIS_NPU_ERR_ILLEGAL_PARAM;
    }
    if (class_roi_num->type != VIS_BLOB_TYPE_CLASS_NUM) {
        VIS_ERR("Error,class_roi_num->type(%d) should be %d!", static_cast<int>(class_roi_num->type),
                static_cast<int>(VIS_BLOB_TYPE_CLASS_NUM));
        return VIS_NPU_ERR_ILLEGAL_PARAM;
    }
    // Must come before the counts are summed: it rejects a zero address that the loop below would
    // read through.
    uint32_t ret = sample_vis_npu_check_each_get_result_dst_blob(class_roi_num, class_num);
    if (ret != 0) {
        VIS_ERR("Error,sample_vis_npu_check_each_get_result_dst_blob failed!");
        return ret;
    }
    const uint32_t *counts =
        reinterpret_cast<const uint32_t *>(static_cast<uintptr_t>(class_roi_num->virt_addr));
    // At most 100 counts of 32 bits each are added, so a 64-bit sum cannot overflow.
    uint64_t total = 0;
    for (uint32_t c = 0; c < class_num; ++c) {
        total += counts[c];
    }
    if (total > RESULT_ROI_NUM_MAX) {
        VIS_ERR("Error,max_roi_num(%llu) is greater than %u!", static_cast<unsigned long long>(total),
                static_cast<uint32_t>(RESULT_ROI_NUM_MAX));
        return VIS_NPU_ERR_ILLEGAL_PARAM;
    }
    if (bbox->type != VIS_BLOB_TYPE_BBOX) {
        VIS_ERR("Error,bbox->type(%d) should be %d!", static_cast<int>(bbox->type),
                static_cast<int>(VIS_BLOB_TYPE_BBOX));
        return VIS_NPU_ERR_ILLEGAL_PARAM;
    }
    // Counts {2, 3} give total 5 and class_num 2, so bbox must be at least 5 * 2 * 4 = 40 words
    // wide and score at least 10. A total of 0 demands no width, but both blobs still need a
    // nonzero address.
    ret = sample_vis_npu_check_each_get_result_dst_blob(bbox, total * class_num * RESULT_BOX_WORDS);
    if (ret != 0) {
        VIS_ERR("Error,sample_vis_npu_check_each_get_result_dst_blob failed!");
        return ret;
    }
    if (score->type != VIS_BLOB_TYPE_S32) {
        VIS_ERR("Error,score->type(%d) should be %d!", static_cast<int>(score->type),
                static_cast<int>(VIS_BLOB_TYPE_S32));
        return VIS_NPU_ERR_ILLEGAL_PARAM;
    }
    ret = sample_vis_npu_check_each_get_result_dst_blob(score, total * class_num);
    if (ret != 0) {
        VIS_ERR("Error,sample_vis_npu_check_each_get_result_dst_blob failed!");
        return ret;
    }
    return 0;
}

float entry_score(const int32_t *scores, uint64_t k)
{
    return static_cast<float>(scores[k]) * SCORE_QUANT;
}

} // namespace

uint32_t sample_common_vis_npu_print_sw_detect_result(const vis_blob *score, const vis_blob *bbox,
                                                      const vis_blob *class_roi_num, uint32_t skip_class0,
                                                      float threshold)
{
    if (score == PF_NULL || bbox == PF_NULL || class_roi_num == PF_NULL) {
        VIS_ERR("Error,some input params are PF_NULL!");
        return VIS_NPU_ERR_NULL_PTR;
    }
    uint32_t ret = sample_vis_npu_check_get_result_dst_blob(score, bbox, class_roi_num);
    if (ret != 0) {
        VIS_ERR("Error,sample_vis_npu_check_get_result_dst_blob failed!");
        return ret;
    }

    const uint32_t class_num = class_roi_num->shape.whc.width;
    const uint32_t *counts =
        reinterpret_cast<const uint32_t *>(static_cast<uintptr_t>(class_roi_num->virt_addr));
    const int32_t *boxes = reinterpret_cast<const int32_t *>(static_cast<uintptr_t>(bbox->virt_addr));
    const int32_t *scores = reinterpret_cast<const int32_t *>(static_cast<uintptr_t>(score->virt_addr));

    // Offsets in 64 bits: the check bounds the counts' sum, not each prefix
    // in 32 bits.
    uint64_t offset = 0;
    uint32_t c = 0;
    // Skipping class 0 still has to step over its entries, or class 1 would print class 0's boxes.
    // With counts {2, 3} the walk starts at entry 2. Values other than 1 keep class 0.
    if (skip_class0 == 1) {
        offset = counts[0];
        c = 1;
    }
    for (; c < class_num; ++c) {
        const uint32_t n = counts[c];
        // An empty class owns no entry, so the score at offset belongs to a later class or lies
        // past the last one; it must not be tested here.
        if (n == 0) {
            continue;
        }
        // The first score decides whether the heading appears, so a class with nothing to show
        // prints no line at all.
        if (entry_score(scores, offset) >= threshold) {
            VIS_INFO("==== the %u-th class box info ====", c);
            for (uint32_t j = 0; j < n && entry_score(scores, offset + j) >= threshold; ++j) {
                // Boxes take four words and scores one, so entry 2 has its box at word 8 and its
                // score at word 2.
                const int32_t *box = boxes + (offset + j) * RESULT_BOX_WORDS;
                VIS_INFO("%d %d %d %d %f", box[0], box[1], box[2], box[3],
                         static_cast<double>(entry_score(scores, offset + j)));
            }
        }
        // Advances by the full count even when printing stopped early at a low score, which keeps
        // the next class aligned.
        offset += n;
    }
    return 0;
}
