// RFCN software steps around the network's second pass: the proposal step
// (as Faster-RCNN's) and the result step, whose box deltas are shared by
// every class.
#pragma once

#include <cstdint>

#include "decode/frcnn_decode.h"

// Work-buffer bytes per region beyond the class probabilities: the region's
// deltas (16), a proposal record (24) and a sort-stack entry (8).
constexpr uint32_t RFCN_TMP_BYTES_PER_ROI = 48;

uint32_t sample_vis_npu_rfcn_rpn(rcnn_sw_param *sw_param);
uint32_t sample_vis_npu_rfcn_get_result(const npu_param *npu_param, rcnn_sw_param *sw_param);
uint32_t sample_vis_npu_check_and_fill_rfcn_rpn_param(const rcnn_sw_param *sw_param, rpn_param *param);
uint32_t sample_vis_npu_check_and_fill_rfcn_get_result_param(const npu_param *npu_param,
                                                             const rcnn_sw_param *sw_param,
                                                             rcnn_get_result_param *param);
