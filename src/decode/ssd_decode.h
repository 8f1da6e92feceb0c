// SSD: prior boxes of six feature-map layers, and the decoding of the
// network's box-regression and class-confidence outputs against them into
// per-class boxes with Q12 scores.
#pragma once

#include <cstdint>

#include "common/npu_runtime_types.h"
#include "common/vis_types.h"

constexpr uint32_t SSD_LAYER_NUM = 6;
constexpr uint32_t SSD_MAX_ASPECT_RATIO_NUM = 6;
constexpr uint32_t SSD_VARIANCE_NUM = 4;

// The prior-box request, built by the caller.
struct ssd_prior_box_param {
    uint32_t prior_box_width[SSD_LAYER_NUM]; // feature-map cells per layer
    uint32_t prior_box_height[SSD_LAYER_NUM];
    float min_size[SSD_LAYER_NUM]; // input pixels
    float max_size[SSD_LAYER_NUM];
    uint32_t min_size_num; // must be 1
    uint32_t max_size_num; // must be 1
    uint32_t ori_img_height;
    uint32_t ori_img_width;
    uint32_t input_aspect_ratio_num[SSD_LAYER_NUM];
    float input_aspect_ratio[SSD_LAYER_NUM][SSD_MAX_ASPECT_RATIO_NUM]; // width / height
    float step_w[SSD_LAYER_NUM];                                       // pixels between cell centres
    float step_h[SSD_LAYER_NUM];
    float offset;       // cell-centre offset in cells
    uint32_t flip_flag; // 1: every extra ratio also inverted
    uint32_t clip_flag; // 1: corners clipped to the image
    int32_t variance[SSD_VARIANCE_NUM];
    uint64_t prior_box[SSD_LAYER_NUM]; // software layout: per-layer arrays
    uint32_t prior_box_size[SSD_LAYER_NUM];
    uint32_t plane_stride; // engine layout: bytes between planes (rounded down to 4)
    uint64_t dst;          // engine layout: eight planes
    uint32_t dst_size;
};

// The decoder's parameters, built by the caller.
struct ssd_sw_param {
    uint32_t loc_blob_idx[SSD_LAYER_NUM];  // segment 0 output blob of each layer's box deltas
    uint32_t conf_blob_idx[SSD_LAYER_NUM]; // ... and of its class confidences
    uint32_t concat_num;                   // must be 6
    uint32_t class_num;                    // classes, class 0 included
    uint32_t top_k;                        // candidates per class entering suppression
    uint32_t keep_top_k;                   // detections kept over classes 1 and on
    uint32_t nms_threshold;                // Q12
    uint32_t conf_threshold;               // Q12
    uint64_t prior_box[SSD_LAYER_NUM];     // software-layout prior arrays
    uint32_t prior_box_size[SSD_LAYER_NUM];
    uint32_t prior_box_num; // must be 6
    uint8_t reserved[24];   // not read
    vis_mem_info softmax_tmp_buf;
    vis_mem_info get_result_tmp_buf;
    vis_blob class_roi_num;
    vis_blob bbox;
    vis_blob score;
};

// The flat record that the decoder works from.
struct ssd_get_result_param {
    uint32_t concat_num;
    uint32_t conf_threshold;
    uint32_t class_num;
    uint32_t top_k;
    uint32_t keep_top_k;
    uint32_t nms_threshold;
    uint32_t prior_box_num;
    uint32_t loc_height[SSD_LAYER_NUM];
    uint32_t loc_width[SSD_LAYER_NUM];
    uint32_t loc_chn[SSD_LAYER_NUM];
    uint32_t loc_stride[SSD_LAYER_NUM];
    uint64_t loc_addr[SSD_LAYER_NUM];
    uint32_t conf_height[SSD_LAYER_NUM];
    uint32_t conf_width[SSD_LAYER_NUM];
    uint32_t conf_chn[SSD_LAYER_NUM];
    uint32_t conf_stride[SSD_LAYER_NUM];
    uint64_t conf_addr[SSD_LAYER_NUM];
    uint64_t prior_box[SSD_LAYER_NUM];
    uint64_t tmp_buf_addr;
    uint64_t dst_score_addr;
    uint64_t dst_bbox_addr;
    uint64_t dst_roi_num_addr;
};

// The decoder's work buffer, in s32 words from its start: the decoded boxes
// (4 a prior), the per-class proposals (6 a prior), the keep-top-k records
// (6 for each record that classes 1 and on can keep), then the sort stack
// (2 for each row of the larger of the two sorts).
struct ssd_tmp_layout {
    uint64_t proposals;
    uint64_t keep;
    uint64_t stack;
    uint64_t end;
};
ssd_tmp_layout ssd_tmp_buf_layout(uint64_t prior_num, uint32_t class_num, uint32_t top_k);
// The bytes that layout spans.
uint64_t ssd_tmp_buf_need(uint64_t prior_num, uint32_t class_num, uint32_t top_k);

// Where one prior is stored: the layer's array (software layout) or planes
// 0 to 3 (engine layout).
struct ssd_prior_box_out {
    int32_t *array;
    int32_t *plane[4];
};

// Converts one prior {cx, cy, w, h} to corners and stores it at *index,
// advancing the index (by 4 in an array, by 1 in the planes).
void vis_npu_ssd_store_prior_box(const float box[4], uint32_t *index, uint32_t is_used_for_sw,
                                 const ssd_prior_box_out *output);

// is_used_for_sw 1: per-layer arrays of corners then variances; 0: eight
// Q12 planes (corners, then variances) over all layers.
uint32_t sample_vis_npu_ssd_generate_prior_box(ssd_prior_box_param *param, uint32_t is_used_for_sw);
uint32_t sample_vis_npu_check_ssd_generate_prior_box_param(const ssd_prior_box_param *param,
                                                           uint32_t is_used_for_sw);

uint32_t sample_vis_npu_ssd_get_result(npu_param *npu_param, ssd_sw_param *sw_param);
uint32_t sample_vis_npu_check_and_fill_ssd_get_result_param(npu_param *npu_param, ssd_sw_param *sw_param,
                                                            ssd_get_result_param *param);
uint32_t sample_vis_npu_check_ssd_param_each_src_blob(const vis_blob *blob, uint32_t width, uint32_t is_loc);
