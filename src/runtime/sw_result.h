// Services of the runtime beside the road of a frame: printing what a
// software decoder wrote into its three result blobs, dumping every output
// blob of a network to text files, and drawing per-class quadrilaterals on
// a frame as covers.
#pragma once

#include <cstdint>

#include "common/npu_runtime_types.h"
#include "common/vis_rect.h"
#include "common/vis_types.h"
#include "pf/video_frame.h"

constexpr uint32_t NPU_RECT_CLASS_NUM = 100; // classes of a rectangle list
constexpr uint32_t NPU_RECT_ROI_NUM = 50;    // quadrilaterals per class

// The quadrilaterals to draw, class by class.
struct npu_rect_info {
    uint32_t class_num; // classes in use, at most NPU_RECT_CLASS_NUM
    uint32_t total_num; // quadrilaterals of all classes; 0: nothing to draw
    uint32_t roi_num[NPU_RECT_CLASS_NUM];
    vis_point rect[NPU_RECT_CLASS_NUM][NPU_RECT_ROI_NUM][4]; // corners in drawing order
};

// Prints, class by class, the boxes whose scores reach threshold (0.0 to
// 1.0), each class's list ending at its first score below it. skip_class0
// 1 leaves class 0 out.
uint32_t sample_common_vis_npu_print_sw_detect_result(const vis_blob *score, const vis_blob *bbox,
                                                      const vis_blob *class_roi_num, uint32_t skip_class0,
                                                      float threshold);

// Writes each output blob of each segment to
// "seg<s>_layer<node_id>_output0_inst.linear.hex" in the current directory,
// one "%08x" line per 32-bit word.
uint32_t sample_common_vis_npu_print_report_result(const npu_param *npu_param);

// Draws every quadrilateral of rect_info on the frame as a filled cover of
// color, all in one graphics job.
uint32_t sample_common_vis_npu_fill_rect(const video_frame_info *frame_info, const npu_rect_info *rect_info,
                                         uint32_t color);
