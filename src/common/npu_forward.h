// What the engine driver is told about one segment, and the per-segment
// task-buffer sizes. npu_forward_ctrl travels byte for byte inside the
// forward request, so its layout is fixed and pinned below.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/vis_types.h"

constexpr uint32_t NPU_MAX_THRESHOLD_NUM = 2; // entries one forward control carries

// Thresholds handed to the engine unchanged; the last two carry 12 fraction
// bits (4096 = 1.0).
struct npu_threshold {
    uint32_t word0; // 0 in every configuration
    uint32_t word1; // 0 in every configuration
    uint32_t nms_threshold;
    uint32_t conf_threshold;
};

struct npu_forward_ctrl {
    uint32_t src_num;       // input blobs (one more while a region segment runs)
    uint32_t dst_num;       // output blobs
    uint32_t threshold_num; // entries of threshold in use, 1 or 2
    uint32_t net_seg_id;    // the segment's index
    uint32_t npu_id;        // engine core
    npu_threshold threshold[NPU_MAX_THRESHOLD_NUM];
    uint32_t pad;
    vis_mem_info tmp_buf;  // the model's temporary buffer
    vis_mem_info task_buf; // this segment's task buffer
};

static_assert(sizeof(npu_threshold) == 16);
static_assert(sizeof(npu_forward_ctrl) == 104, "npu_forward_ctrl is copied into the forward request");
static_assert(offsetof(npu_forward_ctrl, src_num) == 0);
static_assert(offsetof(npu_forward_ctrl, dst_num) == 4);
static_assert(offsetof(npu_forward_ctrl, threshold_num) == 8);
static_assert(offsetof(npu_forward_ctrl, net_seg_id) == 12);
static_assert(offsetof(npu_forward_ctrl, npu_id) == 16);
static_assert(offsetof(npu_forward_ctrl, threshold) == 20);
static_assert(offsetof(npu_forward_ctrl, tmp_buf) == 56);
static_assert(offsetof(npu_forward_ctrl, task_buf) == 80);

// One segment's task-buffer size, with copies of its prior-box counts.
struct npu_task_buf_info {
    uint32_t task_buf_size;
    uint32_t prior_box_num;
    uint32_t var_num;
};

static_assert(sizeof(npu_task_buf_info) == 12);
