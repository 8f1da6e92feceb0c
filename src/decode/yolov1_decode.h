// YOLO v1 software decoding: the flat output vector of segment 0 becomes
// per-class boxes in input-image pixels with Q12 scores.
#pragma once

#include <cstdint>

#include "common/npu_runtime_types.h"
#include "common/vis_types.h"
#include "decode/decode_common.h"

// YOLO v1 software-decoding parameters, with the decoder's work block and
// its three result blobs.
struct yolov1_sw_param {
    uint32_t ori_img_height;
    uint32_t ori_img_width;
    uint32_t bbox_num_each_grid;
    uint32_t class_num;
    uint32_t grid_num_height;
    uint32_t grid_num_width;
    uint32_t nms_threshold;  // 12 fraction bits
    uint32_t conf_threshold; // 12 fraction bits
    vis_mem_info get_result_tmp_buf;
    vis_blob class_roi_num;
    vis_blob bbox;
    vis_blob score;
};

struct yolov1_get_result_param {
    uint64_t src_addr;
    uint32_t class_num;
    uint32_t bbox_num_each_grid;
    uint32_t grid_num_height;
    uint32_t grid_num_width;
    uint32_t conf_threshold;
    uint32_t nms_threshold;
    uint32_t ori_img_width;
    uint32_t ori_img_height;
    uint64_t tmp_buf_addr;
    uint64_t dst_score_addr;
    uint64_t dst_bbox_addr;
    uint64_t dst_roi_num_addr;
};

uint32_t sample_vis_npu_yolov1_get_result(npu_param *npu_param, yolov1_sw_param *sw_param);

uint32_t sample_vis_npu_check_and_fill_yolov1_get_result_param(npu_param *npu_param,
                                                               yolov1_sw_param *sw_param,
                                                               yolov1_get_result_param *param);
