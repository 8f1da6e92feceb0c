// The RFCN result step: class scores from segment 1, one set of box deltas
// per region from segment 2, used for every class.
#include <safe_mem_lib.h>

#include "common/vis_log.h"
#include "common/vis_status.h"
#include "decode/decode_common.h"
#include "decode/rfcn_decode.h"

namespace
{

constexpr uint32_t kSrcBlobType = VIS_BLOB_TYPE_S32;
constexpr uint32_t kDeltaRowWords = 8; // words 4 to 7 hold the deltas
constexpr uint32_t kDeltaFirstWord = 4;

template <typename T> T *at(uint64_t addr)
{
    return reinterpret_cast<T *>(static_cast<uintptr_t>(addr));
}

uint32_t sample_vis_npu_check_rfcn_get_result_src_blob(const npu_param *npu_param,
                                                       const rcnn_sw_param *sw_param)
{
    const vis_blob *bbox = &npu_param->seg_data[2].dst[0];
    const vis_blob *score = &npu_param->seg_data[1].dst[0];
    const uint32_t class_num = sw_param->class_num;
    const uint32_t max_roi_num = sw_param->max_roi_num;

    if (bbox->type != kSrcBlobType) {
        VIS_ERR("Error,bbox->type(%d) should be %d!", static_cast<int>(bbox->type), kSrcBlobType);
        return VIS_NPU_ERR_ILLEGAL_PARAM;
    }
    if (bbox->shape.whc.chn != 1) {
        VIS_ERR("Error,bbox->shape.whc.chn(%u) should be 1!", bbox->shape.whc.chn);
        return VIS_NPU_ERR_ILLEGAL_PARAM;
    }
    if (bbox->shape.whc.height != 1) {
        VIS_ERR("Error,bbox->shape.whc.height(%u) should be 1!", bbox->shape.whc.height);
        return VIS_NPU_ERR_ILLEGAL_PARAM;
    }
    if (bbox->shape.whc.width != kDeltaRowWords) {
        VIS_ERR("Error,bbox->shape.whc.width(%u) should be %u!", bbox->shape.whc.width, kDeltaRowWords);
        return VIS_NPU_ERR_ILLEGAL_PARAM;
    }
    if (bbox->num < max_roi_num) {
        VIS_ERR("Error,bbox->num(%u) is less than %u!", bbox->num, max_roi_num);
        return VIS_NPU_ERR_ILLEGAL_PARAM;
    }
    if (bbox->stride < 4 * kDeltaRowWords) {
        VIS_ERR("Error,bbox->stride(%u) is less than %u!", bbox->stride, 4 * kDeltaRowWords);
        return VIS_NPU_ERR_ILLEGAL_PARAM;
    }
    if (bbox->stride % VIS_NPU_RESULT_STRIDE_ALIGN != 0) {
        VIS_ERR("Error,bbox->stride(%u) is not %u bytes align!", bbox->stride, VIS_NPU_RESULT_STRIDE_ALIGN);
        return VIS_NPU_ERR_ILLEGAL_PARAM;
    }
    if (bbox->virt_addr == 0) {
        VIS_ERR("Error,bbox->virt_addr is 0!");
        return VIS_NPU_ERR_ILLEGAL_PARAM;
    }

    if (score->type != kSrcBlobType) {
        VIS_ERR("Error,score->type(%d) should be %d!", static_cast<int>(score->type), kSrcBlobType);
        return VIS_NPU_ERR_ILLEGAL_PARAM;
    }
    if (score->shape.whc.chn != 1) {
        VIS_ERR("Error,score->shape.whc.chn(%u) should be 1!", score->shape.whc.chn);
        return VIS_NPU_ERR_ILLEGAL_PARAM;
    }
    if (score->shape.whc.height != 1) {
        VIS_ERR("Error,score->shape.whc.height(%u) should be 1!", score->shape.whc.height);
        return VIS_NPU_ERR_ILLEGAL_PARAM;
    }
    if (score->shape.whc.width != class_num) {
        VIS_ERR("Error,score->shape.whc.width(%u) should be %u!", score->shape.whc.width, class_num);
        return VIS_NPU_ERR_ILLEGAL_PARAM;
    }
    if (score->num < max_roi_num) {
        VIS_ERR("Error,score->num(%u) is less than %u!", score->num, max_roi_num);
        return VIS_NPU_ERR_ILLEGAL_PARAM;
    }
    if (4ull * class_num > score->stride) {
        VIS_ERR("Error,score->stride(%u) is less than %u!", score->stride, 4 * class_num);
        return VIS_NPU_ERR_ILLEGAL_PARAM;
    }
    if (score->stride % VIS_NPU_RESULT_STRIDE_ALIGN != 0) {
        VIS_ERR("Error,score->stride(%u) is not %u bytes align!", score->stride, VIS_NPU_RESULT_STRIDE_ALIGN);
        return VIS_NPU_ERR_ILLEGAL_PARAM;
    }
    if (score->virt_addr == 0) {
        VIS_ERR("Error,score->virt_addr is 0!");
        return VIS_NPU_ERR_ILLEGAL_PARAM;
    }
    return 0;
}

uint32_t sample_vis_npu_check_rfcn_get_result_input_param(const npu_param *npu_param,
                                                          const rcnn_sw_param *sw_param)
{
    if (sw_param->conv_num != RPN_CONV_NUM) {
        VIS_ERR("Error,sw_param->conv_num(%u) must be %u!", sw_param->conv_num, RPN_CONV_NUM);
        return VIS_NPU_ERR_ILLEGAL_PARAM;
    }
    if (sw_param->max_roi_num == 0) {
        VIS_ERR("Error,sw_param->max_roi_num(%u) is 0!", sw_param->max_roi_num);
        return VIS_NPU_ERR_ILLEGAL_PARAM;
    }
    if (sw_param->nms_threshold > VIS_NPU_MAX_THRESHOLD) {
        VIS_ERR("Error,sw_param->nms_threshold(%u) must be [0, %u]!", sw_param->nms_threshold,
                VIS_NPU_MAX_THRESHOLD);
        return VIS_NPU_ERR_ILLEGAL_PARAM;
    }
    if (sw_param->class_num == 0 || sw_param->class_num > RCNN_MAX_CLASS_NUM) {
        VIS_ERR("Error,sw_param->class_num(%u) should be (0, %u]!", sw_param->class_num, RCNN_MAX_CLASS_NUM);
        return VIS_NPU_ERR_ILLEGAL_PARAM;
    }
    for (uint32_t i = 0; i < sw_param->class_num; ++i) {
        if (sw_param->conf_threshold[i] > VIS_NPU_MAX_THRESHOLD) {
            VIS_ERR("Error,sw_param->conf_threshold[%u](%u) must be [0, %u]!", i, sw_param->conf_threshold[i],
                    VIS_NPU_MAX_THRESHOLD);
            return VIS_NPU_ERR_ILLEGAL_PARAM;
        }
    }
    if (sw_param->ori_img_width == 0 || sw_param->ori_img_width > VIS_NPU_MAX_SIZE) {
        VIS_ERR("Error,sw_param->ori_img_width(%u) should be (0, %u]!", sw_param->ori_img_width,
                VIS_NPU_MAX_SIZE);
        return VIS_NPU_ERR_ILLEGAL_PARAM;
    }
    if (sw_param->ori_img_height == 0 || sw_param->ori_img_height > VIS_NPU_MAX_SIZE) {
        VIS_ERR("Error,sw_param->ori_img_height(%u) should be (0, %u]!", sw_param->ori_img_height,
                VIS_NPU_MAX_SIZE);
        return VIS_NPU_ERR_ILLEGAL_PARAM;
    }

    uint32_t ret = sample_vis_npu_check_rfcn_get_result_src_blob(npu_param, sw_param);
    if (ret != 0) {
        VIS_ERR("Error,sample_vis_npu_check_rfcn_get_result_src_blob failed!");
        return ret;
    }
    ret =
        sample_vis_npu_check_get_result_dst_blob(&sw_param->bbox, &sw_param->score, &sw_param->class_roi_num,
                                                 sw_param->max_roi_num, sw_param->class_num);
    if (ret != 0) {
        VIS_ERR("Error,sample_vis_npu_check_get_result_dst_blob failed!");
        return ret;
    }
    if (sw_param->get_result_tmp_buf.virt_addr == 0) {
        VIS_ERR("Error,sw_param->get_result_tmp_buf.virt_addr is 0!");
        return VIS_NPU_ERR_ILLEGAL_PARAM;
    }
    // In 64 bits: a product wrapped to 32 bits would let a short buffer pass.
    const uint64_t need = (4ull * sw_param->class_num + RFCN_TMP_BYTES_PER_ROI) * sw_param->max_roi_num;
    if (sw_param->get_result_tmp_buf.size < need) {
        VIS_ERR("Error,sw_param->get_result_tmp_buf.size(%u) is less than %llu!",
                sw_param->get_result_tmp_buf.size, static_cast<unsigned long long>(need));
        return VIS_NPU_ERR_ILLEGAL_PARAM;
    }
    return 0;
}

} // namespace

uint32_t sample_vis_npu_check_and_fill_rfcn_get_result_param(const npu_param *npu_param,
                                                             const rcnn_sw_param *sw_param,
                                                             rcnn_get_result_param *param)
{
    if (npu_param == PF_NULL || sw_param == PF_NULL || param == PF_NULL) {
        VIS_ERR("Error,npu_param or sw_param or param is PF_NULL!");
        return VIS_NPU_ERR_NULL_PTR;
    }
    uint32_t ret = sample_vis_npu_check_rfcn_get_result_input_param(npu_param, sw_param);
    if (ret != 0) {
        VIS_ERR("Error,sample_vis_npu_check_rfcn_get_result_input_param failed!");
        return ret;
    }
    ret = vis_npu_rcnn_check_proposals(__func__, sw_param, param);
    if (ret != 0) {
        return ret;
    }
    const vis_blob &delta = npu_param->seg_data[2].dst[0];
    const vis_blob &score = npu_param->seg_data[1].dst[0];
    param->delta_addr = delta.virt_addr;
    param->delta_stride = delta.stride;
    param->score_addr = score.virt_addr;
    param->score_stride = score.stride;
    vis_npu_rcnn_fill_result_param(sw_param, param);
    return 0;
}

uint32_t sample_vis_npu_rfcn_get_result(const npu_param *npu_param, rcnn_sw_param *sw_param)
{
    rcnn_get_result_param param;
    (void)memset_s(&param, sizeof param, 0, sizeof param);
    uint32_t ret = sample_vis_npu_check_and_fill_rfcn_get_result_param(npu_param, sw_param, &param);
    if (ret != 0) {
        VIS_ERR("Error,sample_vis_npu_check_and_fill_rfcn_get_result_param failed!");
        return ret;
    }
    ret = sample_vis_npu_trans_rpn_bbox_data_type(&sw_param->rpn_bbox);
    if (ret != 0) {
        VIS_ERR("Error,sample_vis_npu_trans_rpn_bbox_data_type failed!");
        return ret;
    }

    // Work buffer: probabilities (M x C floats), deltas (M x 4), proposals
    // (M), sort stack (M).
    const uint64_t m = param.max_roi_num;
    const uint32_t class_num = param.class_num;
    float *probs = at<float>(param.tmp_buf_addr);
    int32_t *deltas = at<int32_t>(param.tmp_buf_addr + 4 * m * class_num);
    rpn_proposal *proposals = at<rpn_proposal>(param.tmp_buf_addr + 4 * m * class_num + 16 * m);
    sort_range *stack =
        at<sort_range>(param.tmp_buf_addr + 4 * m * class_num + 16 * m + sizeof(rpn_proposal) * m);

    const int32_t *scores = at<const int32_t>(param.score_addr);
    const uint64_t score_words = param.score_stride / 4;
    for (uint32_t r = 0; r < param.roi_num; ++r) {
        for (uint32_t c = 0; c < class_num; ++c) {
            probs[static_cast<uint64_t>(r) * class_num + c] = vis_npu_q12_to_f32(scores[r * score_words + c]);
        }
    }
    const int32_t *src_deltas = at<const int32_t>(param.delta_addr);
    const uint64_t delta_words = param.delta_stride / 4;
    for (uint32_t r = 0; r < param.roi_num; ++r) {
        for (uint32_t k = 0; k < VIS_NPU_BBOX_WORDS; ++k) {
            deltas[VIS_NPU_BBOX_WORDS * static_cast<uint64_t>(r) + k] =
                src_deltas[r * delta_words + kDeltaFirstWord + k];
        }
    }
    vis_npu_rcnn_classify(&param, deltas, VIS_NPU_BBOX_WORDS, 0, probs, proposals, stack);
    return 0;
}
