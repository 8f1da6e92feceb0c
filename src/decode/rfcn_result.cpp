// The RFCN result step: class scores from segment 1, one set of box deltas
// per region from segment 2, used for every class.
#include <safe_mem_lib.h>

#include "common/vis_log.h"
#include "common/vis_status.h"
#include "decode/decode_common.h"
#include "decode/rfcn_decode.h"

namespace
{

// Produces the final boxes for a network whose regions each have one set of deltas for all
// classes. Inputs are checked and flattened, proposals are converted to pixels, and scores and
// deltas are repacked into the work buffer. The shared class loop then decodes, sorts, suppresses
// and outputs. The checks must pass before the buffer is divided up, since its areas are placed by
// the checked class and region counts.
constexpr uint32_t SRC_BLOB_TYPE = VIS_BLOB_TYPE_S32;
constexpr uint32_t DELTA_ROW_WORDS = 8; // words 4 to 7 hold the deltas
constexpr uint32_t DELTA_FIRST_WORD = 4;

template <typename T> T *at(uint64_t addr)
{
    return reinterpret_cast<T *>(static_cast<uintptr_t>(addr));
}

// Unlike Faster-RCNN, the deltas come from segment 2 and the scores from segment 1. An empty blob
// is caught by the comparison with max_roi_num, so the separate zero test is switched off.
uint32_t sample_vis_npu_check_rfcn_get_result_src_blob(const npu_param *npu_param,
                                                       const rcnn_sw_param *sw_param)
{
    uint32_t ret =
        vis_npu_rcnn_check_result_src_blob(__func__, "bbox", &npu_param->seg_data[2].dst[0], SRC_BLOB_TYPE,
                                           DELTA_ROW_WORDS, sw_param->max_roi_num, false);
    if (ret != 0) {
        return ret;
    }
    return vis_npu_rcnn_check_result_src_blob(__func__, "score", &npu_param->seg_data[1].dst[0],
                                              SRC_BLOB_TYPE, sw_param->class_num, sw_param->max_roi_num,
                                              false);
}

// class_num and max_roi_num are validated first, as the blob and buffer checks measure against
// them.
uint32_t sample_vis_npu_check_rfcn_get_result_input_param(const npu_param *npu_param,
                                                          const rcnn_sw_param *sw_param)
{
    uint32_t ret = vis_npu_rcnn_check_result_sw_param(__func__, sw_param);
    if (ret != 0) {
        return ret;
    }
    ret = sample_vis_npu_check_rfcn_get_result_src_blob(npu_param, sw_param);
    if (ret != 0) {
        VIS_ERR("Error,sample_vis_npu_check_rfcn_get_result_src_blob failed!");
        return ret;
    }
    return vis_npu_rcnn_check_result_bufs(__func__, sw_param, RFCN_TMP_BYTES_PER_ROI);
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
    // Deltas go first, then scores. Both blobs have the same type, so swapping them would compile
    // and read the wrong data.
    vis_npu_rcnn_fill_result_param(sw_param, &npu_param->seg_data[2].dst[0], &npu_param->seg_data[1].dst[0],
                                   param);
    return 0;
}

uint32_t sample_vis_npu_rfcn_get_result(const npu_param *npu_param, rcnn_sw_param *sw_param)
{
    rcnn_get_result_param param;
    (void)memset_s(&param, sizeof param, 0, sizeof param);
    uint32_t ret = sample_vis_npu_check_and_fill_rfcn_get_result_param(npu_param, sw_param, &param);
    if (ret != 0) {
        VIS_ERR("Error,sample_vis_npu_rfcn_get_result failed!");
        return ret;
    }
    // The class loop expects pixel corners, so this comes before it. The caller's proposal blob is
    // changed in place.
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
    // With M = 300 and 21 classes the deltas start at byte 25200, the proposals at 30000 and the
    // stack at 37200. Eight bytes per stack entry end it at 39600, just what the size check
    // demands. Adding or resizing an area means changing RFCN_TMP_BYTES_PER_ROI too.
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
    // Only words 4 to 7 of each source row are kept. With a stride of 32 bytes, region 2 is read
    // from words 20 to 23 and stored in words 8 to 11.
    for (uint32_t r = 0; r < param.roi_num; ++r) {
        for (uint32_t k = 0; k < VIS_NPU_BBOX_WORDS; ++k) {
            deltas[VIS_NPU_BBOX_WORDS * static_cast<uint64_t>(r) + k] =
                src_deltas[r * delta_words + DELTA_FIRST_WORD + k];
        }
    }
    // Rows are now four words apart, and the class step of 0 makes every class use the same
    // deltas; only the probabilities differ between classes.
    vis_npu_rcnn_classify(&param, deltas, VIS_NPU_BBOX_WORDS, 0, probs, proposals, stack);
    return 0;
}
