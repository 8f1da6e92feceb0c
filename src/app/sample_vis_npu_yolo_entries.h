// The application's other detector entries: YOLO v1 and v2 with the
// engine's own detection output, and YOLO v1, v2 and v3 decoded on the
// processor. Each runs its network once on a raw sample image, prints the
// result and releases everything; none starts the video pipeline.
#pragma once

#include <cstdint>

#include "common/npu_runtime_types.h"
#include "decode/yolov1_decode.h"
#include "decode/yolov2_decode.h"

// The YOLO v1 and v2 networks' records; zero at program start.
extern vis_npu_model g_yolov1_model;
extern npu_param g_yolov1_npu_param;
extern yolov1_sw_param g_yolov1_sw_param;
extern vis_npu_model g_yolov2_model;
extern npu_param g_yolov2_npu_param;
extern yolov2_sw_param g_yolov2_sw_param;

// Build the network's runtime record (its model field must point to the
// loaded model) and, with cfg->sw_post_flag 1, the software-decoding
// parameters and their work block. 0 or 0xA0338007.
uint32_t sample_vis_npu_yolov1_param_init(const npu_cfg *cfg);
uint32_t sample_vis_npu_yolov2_param_init(const npu_cfg *cfg);
// Release the network memory, the work block if one is recorded and, when
// model is given, the model's block; each failure is printed and the
// release goes on.
uint32_t sample_vis_npu_yolov1_deinit(npu_param *param, yolov1_sw_param *sw_param, vis_npu_model *model);
uint32_t sample_vis_npu_yolov2_deinit(npu_param *param, yolov2_sw_param *sw_param, vis_npu_model *model);
// Tear-downs for an interrupted run (release, records cleared, media
// system shut down). Not async-signal-safe, so nothing installs them.
void sample_vis_npu_yolov1_handle_sig(void);
void sample_vis_npu_yolov2_handle_sig(void);

// The entries and their procedures (0 or the failed step's code).
void sample_vis_npu_yolov3_detect_out_sw(void);
void sample_vis_npu_yolov2_detect_out_sw(void);
void sample_vis_npu_yolov1_detect_out_sw(void);
void sample_vis_npu_yolov2_detect_out_hw(void);
void sample_vis_npu_yolov1_detect_out_hw(void);
int32_t sample_vis_npu_yolov3_detect_out_sw_proc(void);
int32_t sample_vis_npu_yolov2_detect_out_sw_proc(void);
int32_t sample_vis_npu_yolov1_detect_out_sw_proc(void);
int32_t sample_vis_npu_yolov2_detect_out_hw_proc(void);
int32_t sample_vis_npu_yolov1_detect_out_hw_proc(void);
