// The per-segment task-buffer sizes, and what the engine driver is told
// about one segment (npu_forward_ctrl, which travels byte for byte inside the
// forward request and so is defined with the driver's requests).
#pragma once

#include <cstdint>

#include "common/vis_types.h"
#include "pf/npu_drv.h"

// One segment's task-buffer size, with copies of its prior-box counts.
struct npu_task_buf_info {
    uint32_t task_buf_size;
    uint32_t prior_box_num;
    uint32_t var_num;
};

static_assert(sizeof(npu_task_buf_info) == 12);
