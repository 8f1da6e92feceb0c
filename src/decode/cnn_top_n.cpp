/*
 * Picks the top_n highest scores of each item from the first output blob of segment 0 and writes
 * them, best first, as class and score pairs. The entry routine has the blob headers and scratch
 * buffer checked and their addresses and sizes gathered in one parameter record, then works from
 * that record alone. For each item it copies the scores into the scratch buffer and partly sorts
 * them there, so the network's output stays unchanged. The scratch buffer is shared by all items
 * in turn, so two calls must not use the same one at once.
 */
#include "decode/cnn_top_n.h"

#include <safe_mem_lib.h>

#include "common/vis_log.h"
#include "common/vis_status.h"

namespace
{

constexpr uint32_t STRIDE_ALIGN = 16;

// Compares the score blob with the result blob by their headers only; no score is read. Both
// pointers must be non-null and top_n non-zero, which the callers have tested.
uint32_t sample_vis_npu_check_cnn_blob(const npu_param *npu_param, const cnn_sw_param *sw_param)
{
    const vis_blob *src = &npu_param->seg_data[0].dst[0];
    const vis_blob *dst = &sw_param->top_n_result;
    const uint32_t top_n = sw_param->top_n;

    if (src->type != VIS_BLOB_TYPE_VEC_S32) {
        VIS_ERR("Error,npu_param->seg_data[0].dst[0].type(%d) must be %d!", static_cast<int>(src->type),
                VIS_BLOB_TYPE_VEC_S32);
        return VIS_NPU_ERR_ILLEGAL_PARAM;
    }
    if (src->num == 0) {
        VIS_ERR("Error,npu_param->seg_data[0].dst[0].num(%u) is 0!", src->num);
        return VIS_NPU_ERR_ILLEGAL_PARAM;
    }
    // The width is the number of classes. Selection reads one scratch entry per result place, so a
    // top_n above the width would run past the filled entries.
    if (src->shape.whc.width == 0 || src->shape.whc.width < top_n) {
        VIS_ERR("Error,npu_param->seg_data[0].dst[0].shape.whc.width(%u) is 0 or less than %u!",
                src->shape.whc.width, top_n);
        return VIS_NPU_ERR_ILLEGAL_PARAM;
    }
    if (src->shape.whc.height != 1) {
        VIS_ERR("Error,npu_param->seg_data[0].dst[0].shape.whc.height(%u) should be 1!",
                src->shape.whc.height);
        return VIS_NPU_ERR_ILLEGAL_PARAM;
    }
    if (src->shape.whc.chn != 1) {
        VIS_ERR("Error,npu_param->seg_data[0].dst[0].shape.whc.chn(%u) should be 1!", src->shape.whc.chn);
        return VIS_NPU_ERR_ILLEGAL_PARAM;
    }
    // Each score takes 4 bytes: 10 classes need 40 bytes, and with the alignment test below the
    // smallest stride accepted is 48. The 64-bit product keeps a huge width from wrapping to a
    // small row.
    const uint64_t src_row = 4ull * src->shape.whc.width;
    if (src_row > src->stride) {
        VIS_ERR("Error,npu_param->seg_data[0].dst[0].stride(%u) is less than %llu!", src->stride,
                static_cast<unsigned long long>(src_row));
        return VIS_NPU_ERR_ILLEGAL_PARAM;
    }
    if (src->stride % STRIDE_ALIGN != 0) {
        VIS_ERR("Error,npu_param->seg_data[0].dst[0].stride(%u) should be %u bytes align!", src->stride,
                STRIDE_ALIGN);
        return VIS_NPU_ERR_ILLEGAL_PARAM;
    }
    if (src->virt_addr == 0) {
        VIS_ERR("Error,npu_param->seg_data[0].dst[0].virt_addr is 0!");
        return VIS_NPU_ERR_ILLEGAL_PARAM;
    }

    if (dst->type != VIS_BLOB_TYPE_CLASS_NUM) {
        VIS_ERR("Error,sw_param->top_n_result.type(%d) must be %d!", static_cast<int>(dst->type),
                VIS_BLOB_TYPE_CLASS_NUM);
        return VIS_NPU_ERR_ILLEGAL_PARAM;
    }
    // One loop index walks the rows of both blobs, so their counts have to agree.
    if (dst->num != src->num) {
        VIS_ERR("Error,sw_param->top_n_result.num(%u) should be equal to %u!", dst->num, src->num);
        return VIS_NPU_ERR_ILLEGAL_PARAM;
    }
    if (dst->shape.whc.chn != 1) {
        VIS_ERR("Error,sw_param->top_n_result.shape.whc.chn(%u) must be 1!", dst->shape.whc.chn);
        return VIS_NPU_ERR_ILLEGAL_PARAM;
    }
    if (dst->shape.whc.height != 1) {
        VIS_ERR("Error,sw_param->top_n_result.shape.whc.height(%u) must be 1!", dst->shape.whc.height);
        return VIS_NPU_ERR_ILLEGAL_PARAM;
    }
    // top_n <= width <= 2^32 - 1 here, so 2 * top_n needs 64 bits.
    const uint64_t pair_words = 2ull * top_n;
    // The width counts 32-bit words, two per pair: a top_n of 5 needs exactly 10. In 32 bits a
    // top_n of 2147483653 would also give 10 and be accepted.
    if (dst->shape.whc.width != pair_words) {
        VIS_ERR("Error,sw_param->top_n_result.shape.whc.width(%u) must be %llu!", dst->shape.whc.width,
                static_cast<unsigned long long>(pair_words));
        return VIS_NPU_ERR_ILLEGAL_PARAM;
    }
    // The result rows follow the same rule as the score rows: 5 pairs take 40 bytes, so 48 is the
    // smallest stride accepted.
    const uint64_t dst_row = 4ull * dst->shape.whc.width;
    if (dst_row > dst->stride) {
        VIS_ERR("Error,sw_param->top_n_result.stride(%u) is less than %llu!", dst->stride,
                static_cast<unsigned long long>(dst_row));
        return VIS_NPU_ERR_ILLEGAL_PARAM;
    }
    if (dst->stride % STRIDE_ALIGN != 0) {
        VIS_ERR("Error,sw_param->top_n_result.stride(%u) should be %u bytes align!", dst->stride,
                STRIDE_ALIGN);
        return VIS_NPU_ERR_ILLEGAL_PARAM;
    }
    if (dst->virt_addr == 0) {
        VIS_ERR("Error,sw_param->top_n_result.virt_addr is 0!");
        return VIS_NPU_ERR_ILLEGAL_PARAM;
    }
    return 0;
}

// The blobs are checked before the scratch buffer because its required size comes from the score
// blob's width.
uint32_t sample_vis_npu_check_cnn_get_top_n_input_param(const npu_param *npu_param,
                                                        const cnn_sw_param *sw_param)
{
    if (sw_param->top_n == 0) {
        VIS_ERR("Error,sw_param->top_n(%u) is 0!", sw_param->top_n);
        return VIS_NPU_ERR_ILLEGAL_PARAM;
    }
    uint32_t ret = sample_vis_npu_check_cnn_blob(npu_param, sw_param);
    if (ret != 0) {
        VIS_ERR("Error,sample_vis_npu_check_cnn_blob failed!");
        return ret;
    }
    if (sw_param->assist_buf.virt_addr == 0) {
        VIS_ERR("Error,sw_param->assist_buf.virt_addr is 0!");
        return VIS_NPU_ERR_ILLEGAL_PARAM;
    }
    // One 8-byte pair per class is enough for any number of items, since the buffer is refilled
    // for each: 1000 classes need 8000 bytes.
    const uint64_t need = 8ull * npu_param->seg_data[0].dst[0].shape.whc.width;
    if (sw_param->assist_buf.size < need) {
        VIS_ERR("Error,sw_param->assist_buf.size(%u) is less than %llu!", sw_param->assist_buf.size,
                static_cast<unsigned long long>(need));
        return VIS_NPU_ERR_ILLEGAL_PARAM;
    }
    return 0;
}

} // namespace

// The record is filled only after all checks have passed; on a failure it keeps what the caller
// put there.
uint32_t sample_vis_npu_check_and_fill_cnn_get_top_n_param(const npu_param *npu_param,
                                                           const cnn_sw_param *sw_param,
                                                           cnn_top_n_param *param)
{
    if (npu_param == PF_NULL || sw_param == PF_NULL || param == PF_NULL) {
        VIS_ERR("Error,npu_param or sw_param or param is PF_NULL!");
        return VIS_NPU_ERR_NULL_PTR;
    }
    uint32_t ret = sample_vis_npu_check_cnn_get_top_n_input_param(npu_param, sw_param);
    if (ret != 0) {
        VIS_ERR("Error,sample_vis_npu_check_cnn_get_top_n_input_param failed!");
        return ret;
    }
    const vis_blob *src = &npu_param->seg_data[0].dst[0];
    const vis_blob *dst = &sw_param->top_n_result;
    param->src_addr = src->virt_addr;
    param->src_stride = src->stride;
    param->class_num = src->shape.whc.width;
    // The check made both blobs' counts equal, so this is also the number of score rows.
    param->num = dst->num;
    param->top_n = sw_param->top_n;
    param->assist_addr = sw_param->assist_buf.virt_addr;
    param->result_stride = dst->stride;
    param->result_addr = dst->virt_addr;
    return 0;
}

// The scores must already be in memory when this is called. On a failed check the result blob is
// left untouched and the check's code is returned.
uint32_t sample_vis_npu_cnn_get_top_n(const npu_param *npu_param, cnn_sw_param *sw_param)
{
    cnn_top_n_param param;
    (void)memset_s(&param, sizeof param, 0, sizeof param);
    uint32_t ret = sample_vis_npu_check_and_fill_cnn_get_top_n_param(npu_param, sw_param, &param);
    if (ret != 0) {
        VIS_ERR("Error,sample_vis_npu_check_cnn_get_top_n_param!");
        return ret;
    }

    top_n_pair *assist = reinterpret_cast<top_n_pair *>(static_cast<uintptr_t>(param.assist_addr));
    const uint32_t class_num = param.class_num;
    for (uint32_t i = 0; i < param.num; ++i) {
        // The index is widened before the multiplication, so the byte offset of a late row cannot
        // wrap at 32 bits.
        const uint32_t *src = reinterpret_cast<const uint32_t *>(
            static_cast<uintptr_t>(param.src_addr + static_cast<uint64_t>(i) * param.src_stride));
        top_n_pair *result = reinterpret_cast<top_n_pair *>(
            static_cast<uintptr_t>(param.result_addr + static_cast<uint64_t>(i) * param.result_stride));
        // Selection reorders the pairs, so they are rebuilt for each item; the stored index keeps
        // the class known after its pair has moved.
        for (uint32_t k = 0; k < class_num; ++k) {
            assist[k].class_idx = k;
            assist[k].score = src[k];
        }
        // Selection of the first top_n places only; the rest stays unordered.
        for (uint32_t r = 0; r < param.top_n; ++r) {
            // This stands as the result when no later pair scores higher.
            result[r] = assist[r];
            uint32_t m = r;
            // When top_n equals the class count, the last place has no later pair to compare with.
            if (r + 1 < class_num) {
                uint32_t best = assist[r].score;
                for (uint32_t j = r + 1; j < class_num; ++j) {
                    // Equal scores keep the pair standing first in the scratch buffer, which is
                    // not always the lower class. Scores 5, 5, 9 give classes 2, 1, 0, because
                    // moving class 2 to the front sends class 0 to the end.
                    if (assist[j].score > best) {
                        best = assist[j].score;
                        m = j;
                    }
                }
            }
            // The displaced pair moves to place m and so stays a candidate for later places. With
            // scores 3, 7, 5 and a top_n of 2, the first round swaps classes 0 and 1 and stores
            // class 1 with 7; the second finds 5 above 3 and stores class 2.
            if (m != r) {
                const top_n_pair t = assist[r];
                assist[r] = assist[m];
                assist[m] = t;
                result[r] = assist[r];
            }
        }
    }
    return 0;
}
