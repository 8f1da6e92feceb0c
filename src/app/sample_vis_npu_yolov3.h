// The YOLO v3 detector of the application: its static records, its set-up
// and tear-down, the hardware-detection entry and its frame loop.
#pragma once

#include <cstdint>

#include "common/npu_runtime_types.h"
#include "common/vis_types.h"
#include "decode/yolov3_decode.h"
#include "vis/sample_common_vis_pipeline.h"

constexpr uint32_t YOLOV3_SCALE_NUM = 3;      // output scales
constexpr uint32_t YOLOV3_BBOX_EACH_GRID = 3; // anchors per grid cell
constexpr uint32_t YOLOV3_CLASS_NUM = 80;
constexpr uint32_t YOLOV3_BIAS_NUM = 6; // anchor widths and heights per scale

// The detector's records; zero at program start.
extern vis_npu_model g_yolov3_model;
extern npu_param g_yolov3_npu_param;
extern yolov3_sw_param g_yolov3_sw_param;
extern vi_config g_yolov3_vi_config;
extern vis_switch g_yolov3_switch; // {venc_on 0, vo_on 1}

// Builds g_yolov3_npu_param (g_yolov3_npu_param.model must point to the
// loaded model) and, with cfg->sw_post_flag 1, the software-decoding
// parameters and their work block. 0 or 0xA0338007.
uint32_t sample_vis_npu_yolov3_param_init(const npu_cfg *cfg);
// Releases the network memory, the work block if one is recorded and, when
// model is given, the model's block; each failure is printed and the release
// goes on.
uint32_t sample_vis_npu_yolov3_deinit(npu_param *param, yolov3_sw_param *sw_param, vis_npu_model *model);
// Tear-down for an interrupted run. Not async-signal-safe, so nothing
// installs it as a signal handler.
void sample_vis_npu_yolov3_handle_sig(void);

// The YOLO v3 hardware-detection entry.
void sample_vis_npu_yolov3_detect_out_hw(void);
// The same entry, giving the process's exit status: the entry regains
// control only when the pipeline start or the frame loop's set-up failed,
// which must not look like success to whatever supervises the process.
int sample_vis_npu_yolov3_detect_out_hw_run(void);
// The detector's procedure: loads the model, builds the network and runs
// the endless frame loop; returns only after a failed set-up step.
int32_t sample_vis_npu_yolov3_detect_out_hw_proc(void);
