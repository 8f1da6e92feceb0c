// The Faster-RCNN proposal step, and the proposal-stage pieces that the RFCN
// proposal step shares with it.
#include <safe_mem_lib.h>

#include "common/vis_log.h"
#include "common/vis_status.h"
#include "decode/frcnn_decode.h"
#include "vis/sample_common_vis_mem.h"

// Runs the proposal step and makes its output visible to the engine. Settings are checked,
// flattened into an rpn_param and handed to vis_npu_rpn; the proposal rows are then flushed from
// the CPU cache. The record holds addresses into the rcnn_sw_param, so both must describe the same
// network and the latter must stay alive until the run ends. The count comes back through such an
// address, into the height of rpn_bbox.
void vis_npu_rcnn_fill_rpn_param(const rcnn_sw_param *sw_param, rpn_param *param)
{
    (void)memset_s(param, sizeof *param, 0, sizeof *param);
    param->conv_num = sw_param->conv_num;
    // The second bound keeps the copy inside the fixed arrays, whatever conv_num says.
    for (uint32_t i = 0; i < sw_param->conv_num && i < RPN_CONV_NUM; ++i) {
        const vis_blob &conv = sw_param->conv[i];
        param->conv_addr[i] = conv.virt_addr;
        param->conv_height[i] = conv.shape.whc.height;
        param->conv_width[i] = conv.shape.whc.width;
        param->conv_chn[i] = conv.shape.whc.chn;
        param->conv_stride[i] = conv.stride;
    }
    param->ratio_anchor_num = sw_param->ratio_anchor_num;
    param->scale_anchor_num = sw_param->scale_anchor_num;
    param->ori_img_height = sw_param->ori_img_height;
    param->ori_img_width = sw_param->ori_img_width;
    param->max_roi_num = sw_param->max_roi_num;
    param->min_box_size = sw_param->min_box_size;
    param->spatial_scale = sw_param->spatial_scale;
    param->nms_threshold = sw_param->nms_threshold;
    param->filter_threshold = sw_param->filter_threshold;
    param->num_before_nms = sw_param->num_before_nms;
    param->anchor_addr = sw_param->anchor_mem.virt_addr;
    param->tmp_buf_addr = sw_param->tmp_mem.virt_addr;
    param->dst_stride = sw_param->rpn_bbox.stride;
    param->dst_addr = sw_param->rpn_bbox.virt_addr;
    // An address, not a value: through it the proposal count reaches sw_param, where
    // vis_npu_rcnn_run_rpn reads it.
    param->roi_num_addr = reinterpret_cast<uint64_t>(&sw_param->rpn_bbox.shape.whc.height);
}

// The record is filled only after the settings pass, so a failed check leaves param as it was.
uint32_t vis_npu_rcnn_check_and_fill_rpn_param(const char *step, const rcnn_sw_param *sw_param,
                                               rpn_param *param)
{
    if (sw_param == PF_NULL || param == PF_NULL) {
        VIS_ERR_AT(step, "Error,sw_param or param is PF_NULL!");
        return VIS_NPU_ERR_NULL_PTR;
    }
    uint32_t ret = sample_vis_npu_check_rpn_param(sw_param);
    if (ret != 0) {
        VIS_ERR_AT(step, "Error,sample_vis_npu_check_rpn_param failed!");
        return ret;
    }
    vis_npu_rcnn_fill_rpn_param(sw_param, param);
    return 0;
}

// param must have been filled from this same sw_param. Otherwise the height read below would not
// be the count of this run.
uint32_t vis_npu_rcnn_run_rpn(const char *step, rpn_param *param, rcnn_sw_param *sw_param)
{
    uint32_t ret = vis_npu_rpn(param);
    if (ret != 0) {
        VIS_ERR_AT(step, "Error,vis_npu_rpn failed!");
        return ret;
    }
    const vis_blob &rpn_bbox = sw_param->rpn_bbox;
    if (rpn_bbox.shape.whc.height == 0) {
        return 0; // nothing written, nothing for the engine to see
    }
    // The flush takes a 32-bit size; a range that does not fit is refused
    // rather than flushed short.
    const uint64_t size = static_cast<uint64_t>(rpn_bbox.shape.whc.height) * rpn_bbox.num *
                          rpn_bbox.shape.whc.chn * rpn_bbox.stride;
    // The range covers whole strides, padding included: 300 rows of 32 bytes with num and chn 1
    // make 9600 bytes.
    if (size > UINT32_MAX) {
        VIS_ERR_AT(step, "Error,flush cache failed!");
        return VIS_NPU_ERR_ILLEGAL_PARAM;
    }
    // The rows were written through the CPU's cached mapping, so they must reach memory before the
    // engine reads them.
    int32_t flushed =
        sample_common_vis_flush_cache(rpn_bbox.phys_addr, rpn_bbox.virt_addr, static_cast<uint32_t>(size));
    if (flushed != 0) {
        VIS_ERR_AT(step, "Error,flush cache failed!");
        // A negative code turns into a large unsigned one, which still reads as failure because it
        // is not 0.
        return static_cast<uint32_t>(flushed);
    }
    return 0;
}

uint32_t sample_vis_npu_check_and_fill_faster_rcnn_rpn_param(const rcnn_sw_param *sw_param, rpn_param *param)
{
    return vis_npu_rcnn_check_and_fill_rpn_param(__func__, sw_param, param);
}

// A null sw_param is caught by the check-and-fill call, so it needs no test here.
uint32_t sample_vis_npu_faster_rcnn_rpn(rcnn_sw_param *sw_param)
{
    rpn_param param;
    (void)memset_s(&param, sizeof param, 0, sizeof param);
    uint32_t ret = sample_vis_npu_check_and_fill_faster_rcnn_rpn_param(sw_param, &param);
    if (ret != 0) {
        VIS_ERR("Error,sample_vis_npu_check_faster_rcnn_rpn_param failed!");
        return ret;
    }
    return vis_npu_rcnn_run_rpn(__func__, &param, sw_param);
}
