// The RFCN proposal step: Faster-RCNN's, under its own names.
#include <safe_mem_lib.h>

#include "common/vis_log.h"
#include "common/vis_status.h"
#include "decode/rfcn_decode.h"

// Zeroes a local rpn_param, lets the shared RCNN helper check sw_param and fill it, then runs the
// shared proposal step on it; __func__ goes down with each call so the helpers are given this
// step's own names.
uint32_t sample_vis_npu_check_and_fill_rfcn_rpn_param(const rcnn_sw_param *sw_param, rpn_param *param)
{
    return vis_npu_rcnn_check_and_fill_rpn_param(__func__, sw_param, param);
}

uint32_t sample_vis_npu_rfcn_rpn(rcnn_sw_param *sw_param)
{
    rpn_param param;
    (void)memset_s(&param, sizeof param, 0, sizeof param);
    uint32_t ret = sample_vis_npu_check_and_fill_rfcn_rpn_param(sw_param, &param);
    if (ret != 0) {
        VIS_ERR("Error,sample_vis_npu_check_rfcn_rpn_param failed!");
        return ret;
    }
    return vis_npu_rcnn_run_rpn(__func__, &param, sw_param);
}
