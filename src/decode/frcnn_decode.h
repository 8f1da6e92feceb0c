// Faster-RCNN software steps around the network's second pass: the proposal
// step (checks, the shared proposal stage, the flush for the engine) and the
// result step (per-class decoding, sorting, suppression and output). The
// per-class output and the region and class loop are shared with RFCN.
#pragma once

#include <cstdint>

#include "common/npu_runtime_types.h"
#include "decode/rcnn_types.h"

// The flat record of one result step, filled by the check-and-fill functions.
struct rcnn_get_result_param {
    uint64_t delta_addr;
    uint32_t delta_stride;
    uint64_t score_addr;
    uint32_t score_stride;
    uint64_t proposal_addr; // first software row, or plane 0 of the engine layout
    uint32_t proposal_stride;
    uint32_t is_sw_layout; // 1: rows of type 6; 0: planes of type 7
    uint32_t roi_num;
    uint64_t conf_threshold_addr; // rcnn_sw_param.conf_threshold
    uint32_t result_nms_threshold;
    uint32_t max_roi_num;
    uint32_t class_num;
    uint32_t ori_img_width;
    uint32_t ori_img_height;
    uint64_t tmp_buf_addr;
    uint64_t dst_score_addr;
    uint64_t dst_bbox_addr;
    uint64_t dst_roi_num_addr;
};

// Work-buffer bytes per region of the result step beyond the class
// probabilities: a proposal record (24) and a sort-stack entry (8).
constexpr uint32_t FRCNN_TMP_BYTES_PER_ROI = 32;

uint32_t sample_vis_npu_faster_rcnn_rpn(rcnn_sw_param *sw_param);
uint32_t sample_vis_npu_faster_rcnn_get_result(const npu_param *npu_param, rcnn_sw_param *sw_param);
uint32_t sample_vis_npu_check_and_fill_faster_rcnn_rpn_param(const rcnn_sw_param *sw_param, rpn_param *param);
uint32_t sample_vis_npu_check_and_fill_faster_rcnn_get_result_param(const npu_param *npu_param,
                                                                    const rcnn_sw_param *sw_param,
                                                                    rcnn_get_result_param *param);

// Appends class cls's unsuppressed proposals scoring above its threshold
// to the result blobs at *total, writes its count and advances *total.
void vis_npu_rcnn_output_class(const rcnn_get_result_param *param, const rpn_proposal *proposals,
                               uint32_t cls, uint32_t *total);

// Shared by the two detectors.
// Fills an rpn_param from a checked rcnn_sw_param.
void vis_npu_rcnn_fill_rpn_param(const rcnn_sw_param *sw_param, rpn_param *param);
// Checks sw_param (both non-null) and fills param from it; lines are
// printed under `step`.
uint32_t vis_npu_rcnn_check_and_fill_rpn_param(const char *step, const rcnn_sw_param *sw_param,
                                               rpn_param *param);
// Runs the proposal stage and flushes the proposals for the engine; lines
// are printed under `step`.
uint32_t vis_npu_rcnn_run_rpn(const char *step, rpn_param *param, rcnn_sw_param *sw_param);
// Checks one source blob of a result step: type `type`, one row of `width`
// words per region, at least max_roi_num rows (with check_num, first that
// it has any); lines are printed under `step` and call the blob `name`.
uint32_t vis_npu_rcnn_check_result_src_blob(const char *step, const char *name, const vis_blob *blob,
                                            uint32_t type, uint32_t width, uint32_t max_roi_num,
                                            bool check_num);
// Checks the scalars of a result step's parameters; lines are printed under
// `step`.
uint32_t vis_npu_rcnn_check_result_sw_param(const char *step, const rcnn_sw_param *sw_param);
// Checks the result blobs and the work buffer, which holds the class
// probabilities and tmp_bytes_per_roi more bytes per region; lines are
// printed under `step`.
uint32_t vis_npu_rcnn_check_result_bufs(const char *step, const rcnn_sw_param *sw_param,
                                        uint32_t tmp_bytes_per_roi);
// Fills proposal_addr, proposal_stride, is_sw_layout and roi_num from the
// proposal blob and checks both; lines are printed under `step`.
uint32_t vis_npu_rcnn_check_proposals(const char *step, const rcnn_sw_param *sw_param,
                                      rcnn_get_result_param *param);
// Fills the delta and score sources, the scalars and the work-buffer and
// result addresses.
void vis_npu_rcnn_fill_result_param(const rcnn_sw_param *sw_param, const vis_blob *delta,
                                    const vis_blob *score, rcnn_get_result_param *param);
// For every class: decodes every region with its deltas (word
// r * row_words + cls * class_words of `deltas`), sorts, suppresses and
// appends the class's records. `probs` holds roi_num x class_num
// probabilities; `proposals` and `stack` one entry per region.
void vis_npu_rcnn_classify(const rcnn_get_result_param *param, const int32_t *deltas, uint64_t row_words,
                           uint32_t class_words, const float *probs, rpn_proposal *proposals,
                           sort_range *stack);
