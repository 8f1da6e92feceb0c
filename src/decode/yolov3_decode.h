// YOLO v3 software decoding: the three raw output tensors of segment 0
// become per-class boxes in input-image pixels with Q12 scores.
#pragma once

#include <cstdint>

#include "common/npu_runtime_types.h"
#include "common/vis_types.h"
#include "decode/decode_common.h"

constexpr uint32_t VIS_YOLOV3_SCALE_NUM = 3; // output scales
constexpr uint32_t VIS_YOLOV3_BIAS_NUM = 6;  // anchor widths and heights per scale

// YOLO v3 software-decoding parameters, with the decoder's work block and
// its three result blobs (their data inside the work block).
struct yolov3_sw_param {
    uint32_t ori_img_height;
    uint32_t ori_img_width;
    uint32_t bbox_num_each_grid;
    uint32_t class_num;
    uint32_t grid_num_height[VIS_YOLOV3_SCALE_NUM];
    uint32_t grid_num_width[VIS_YOLOV3_SCALE_NUM];
    uint32_t nms_threshold;  // 12 fraction bits
    uint32_t conf_threshold; // 12 fraction bits
    // Anchors in input pixels: scale s, anchor a: width [s][2a], height [s][2a+1].
    float bias[VIS_YOLOV3_SCALE_NUM][VIS_YOLOV3_BIAS_NUM];
    vis_mem_info get_result_tmp_buf; // size: the scratch part only
    vis_blob class_roi_num;
    vis_blob bbox;
    vis_blob score;
};

// The flat record the decoder works from, filled by the check.
struct yolov3_get_result_param {
    uint64_t src_addr[VIS_YOLOV3_SCALE_NUM];
    uint32_t src_stride[VIS_YOLOV3_SCALE_NUM];
    const uint32_t *grid_num_width;  // sw_param->grid_num_width
    const uint32_t *grid_num_height; // sw_param->grid_num_height
    uint32_t bbox_num_each_grid;
    uint32_t class_num;
    uint32_t ori_img_width;
    uint32_t ori_img_height;
    uint32_t nms_threshold;
    uint32_t conf_threshold;
    float bias[VIS_YOLOV3_SCALE_NUM][VIS_YOLOV3_BIAS_NUM];
    uint64_t tmp_buf_addr;
    uint64_t dst_score_addr;
    uint64_t dst_bbox_addr;
    uint64_t dst_roi_num_addr;
};

// Decodes seg_data[0].dst[0..2] of npu_param into sw_param's result blobs.
// 0, or the check's code (nothing written then).
uint32_t sample_vis_npu_yolov3_get_result(npu_param *npu_param, yolov3_sw_param *sw_param);

uint32_t sample_vis_npu_check_and_fill_yolov3_get_result_param(npu_param *npu_param,
                                                               yolov3_sw_param *sw_param,
                                                               yolov3_get_result_param *param);
