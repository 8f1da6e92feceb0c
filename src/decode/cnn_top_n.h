// Top-N classes of a classification network: for every image of the batch,
// the best classes with their scores, best first.
#pragma once

#include <cstdint>

#include "common/npu_runtime_types.h"
#include "common/vis_types.h"

// One class and its score.
struct top_n_pair {
    uint32_t class_idx;
    uint32_t score;
};
static_assert(sizeof(top_n_pair) == 8, "pairs are packed eight bytes apart in the result rows");

// Built by the application.
struct cnn_sw_param {
    uint32_t top_n;          // classes reported per image, 1 to the class count
    vis_blob top_n_result;   // type 11, one row of top_n pairs per image
    vis_mem_info assist_buf; // at least one pair per class
};

// The flat record the step works from, filled by the check.
struct cnn_top_n_param {
    uint64_t src_addr;
    uint32_t src_stride;
    uint32_t class_num;
    uint32_t num;
    uint32_t top_n;
    uint64_t assist_addr;
    uint32_t result_stride;
    uint64_t result_addr;
};

uint32_t sample_vis_npu_cnn_get_top_n(const npu_param *npu_param, cnn_sw_param *sw_param);
uint32_t sample_vis_npu_check_and_fill_cnn_get_top_n_param(const npu_param *npu_param,
                                                           const cnn_sw_param *sw_param,
                                                           cnn_top_n_param *param);
