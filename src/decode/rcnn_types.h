// Records and routines of the region-proposal stage shared by the two-stage
// detectors (Faster-RCNN, RFCN) and, for the proposal sort and suppression,
// by the SSD decoder.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/vis_types.h"

struct sort_range; // the row sorts' range stack entry (decode_common.h)

constexpr uint32_t RCNN_MAX_CLASS_NUM = 100;
constexpr uint32_t RPN_CONV_NUM = 2;        // score blob, delta blob
constexpr uint32_t RPN_MAX_ANCHOR_NUM = 9;  // most ratios, most scales per cell
constexpr uint32_t RPN_MAX_MAP_SIZE = 4096; // most feature-map cells per side
constexpr uint32_t RPN_ANCHOR_BYTES = 16;   // one anchor row {x1, y1, x2, y2}
constexpr uint32_t RPN_TMP_BYTES_PER_ANCHOR = 56;

// One candidate box: corners in pixels, a Q12 score and the suppression mark.
// The sorts and the suppression move and mark whole records.
struct rpn_proposal {
    int32_t x1;
    int32_t y1;
    int32_t x2;
    int32_t y2;
    int32_t score;
    int32_t suppressed;
};
static_assert(sizeof(rpn_proposal) == 24, "a proposal is six s32 words");
static_assert(offsetof(rpn_proposal, score) == 16, "the sort key is word 4");

// Software-decoding parameters of one Faster-RCNN or RFCN network, built by
// the application. Only the proposal count in rpn_bbox.shape.whc.height is
// ever written by the decoders.
struct rcnn_sw_param {
    vis_blob conv[RPN_CONV_NUM]; // [0] objectness scores (2A chn), [1] deltas (4A chn)
    uint32_t conv_num;
    uint32_t ratio_anchor_num;
    uint32_t scale_anchor_num;
    uint32_t ori_img_height;
    uint32_t ori_img_width;
    uint32_t min_box_size;
    uint32_t spatial_scale; // Q12 cells per input pixel; carried, not used by the proposal step
    uint32_t nms_threshold;
    uint32_t filter_threshold;
    uint32_t num_before_nms;
    uint32_t max_roi_num;
    uint32_t class_num;
    uint32_t conf_threshold[RCNN_MAX_CLASS_NUM];
    uint32_t result_nms_threshold;
    vis_mem_info anchor_mem; // anchor rows, 16 bytes an anchor
    vis_mem_info tmp_mem;    // proposal step's work buffer, 56 bytes an anchor
    vis_blob rpn_bbox;       // proposals (type 6 rows or type 7 planes)
    vis_blob class_roi_num;
    vis_blob bbox;
    vis_blob score;
    vis_mem_info get_result_tmp_buf;
};

// The flat record of one proposal step, filled from an rcnn_sw_param by the
// detectors' check-and-fill functions.
struct rpn_param {
    uint64_t conv_addr[RPN_CONV_NUM];
    uint32_t ratio_anchor_num;
    uint32_t scale_anchor_num;
    uint32_t ori_img_height;
    uint32_t ori_img_width;
    uint32_t conv_num;
    uint32_t conv_height[RPN_CONV_NUM];
    uint32_t conv_width[RPN_CONV_NUM];
    uint32_t conv_chn[RPN_CONV_NUM];
    uint32_t conv_stride[RPN_CONV_NUM];
    uint32_t max_roi_num;
    uint32_t min_box_size;
    uint32_t spatial_scale;
    uint32_t nms_threshold;
    uint32_t filter_threshold;
    uint32_t num_before_nms;
    uint64_t anchor_addr;
    uint64_t tmp_buf_addr;
    uint32_t dst_stride;
    uint64_t dst_addr;
    uint64_t roi_num_addr; // address of rpn_bbox.shape.whc.height
};

// Work-buffer size of the proposal step for a feature map of the given shape.
uint32_t sample_vis_npu_rpn_tmp_buf_size(uint32_t ratio_anchors_num, uint32_t scale_anchors_num,
                                         uint32_t conv_height, uint32_t conv_width, uint32_t *total_size);

// The proposal step's checks of an rcnn_sw_param.
uint32_t sample_vis_npu_check_rpn_param(const rcnn_sw_param *sw_param);
uint32_t sample_vis_npu_check_sw_rpn_dst_blob(const vis_blob *rpn_bbox, uint32_t max_roi_num);
// is_sw_layout 1: software rows (type 6); any other value: engine planes (type 7).
uint32_t sample_vis_npu_check_rpn_dst_blob(const vis_blob *rpn_bbox, uint32_t max_roi_num,
                                           uint32_t is_sw_layout);

// The proposal step on a checked and filled record.
uint32_t vis_npu_rpn(rpn_param *param);

// Sorts proposals 0..high by score, largest first; every position up to
// `limit` ends in full order. `stack` holds one entry per proposal.
void vis_npu_proposal_quick_sort(rpn_proposal *proposals, uint32_t high, sort_range *stack, uint32_t limit);
// Marks overlapping proposals suppressed; expects them sorted by score.
void vis_npu_proposal_nms(rpn_proposal *proposals, uint32_t count, uint32_t nms_threshold, uint32_t max_keep);
// Decodes region `roi` for class `cls` into out[roi]; region is {cx, cy, w, h}.
void vis_npu_rcnn_decode_bbox(uint32_t class_num, uint32_t img_width, uint32_t img_height,
                              const float region[4], uint32_t roi, uint32_t cls, uint32_t delta_offset,
                              const int32_t *deltas, const float *probabilities, rpn_proposal *out);

// Converts a proposal blob's corners from Q12 to pixels in place.
uint32_t sample_vis_npu_trans_rpn_bbox_data_type(vis_blob *rpn_bbox);
