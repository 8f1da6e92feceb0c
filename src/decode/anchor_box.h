// Anchors of a region-proposal network: for every feature-map cell one
// reference box per aspect ratio and scale, shifted by the cell's position.
#pragma once

#include <cstdint>

#include "decode/rcnn_types.h"

// The request of anchor generation, built by the caller.
struct rpn_anchor_box_param {
    uint32_t ratio_anchor_num;           // 1..9
    uint32_t scale_anchor_num;           // 1..9
    uint32_t scales[RPN_MAX_ANCHOR_NUM]; // Q12 scale factors
    uint32_t ratios[RPN_MAX_ANCHOR_NUM]; // Q12 aspect ratios, height over width
    uint32_t feature_map_height;         // cells, 1..4096
    uint32_t feature_map_width;          // cells, 1..4096
    uint32_t min_size;                   // side of the base anchor in pixels, 0..4096
    uint32_t spatial_scale;              // Q12; the cell step is 4096 / spatial_scale pixels
    uint32_t stride;                     // byte distance of the four planes (plane layout)
    uint64_t dst;                        // address of the output (s32 words)
    uint32_t dst_size;                   // bytes available at dst
};

// is_used_for_sw 1: rows {x1, y1, x2, y2} of pixels, 16 bytes an anchor, as
// the software proposal step reads them; 0: four planes of Q12 values
// (x1, y1, x2, y2), `stride` bytes apart, for the engine.
uint32_t sample_vis_npu_rpn_generate_anchor_box(rpn_anchor_box_param *param, uint32_t is_used_for_sw);
uint32_t sample_vis_npu_check_rpn_generate_anchor_box_param(const rpn_anchor_box_param *param,
                                                            uint32_t is_used_for_sw);
