// Records of the network runtime: the detector's request, one network's
// runtime record, the loaded model and the forward-call selector.
#pragma once

#include <cstdint>

#include "common/npu_forward.h"
#include "common/npu_model.h"
#include "common/vis_types.h"

constexpr uint32_t NPU_CFG_THRESHOLD_NUM = 16; // threshold entries in a request
constexpr uint32_t NPU_STEP_ADDR_NUM = 2;      // per segment: sequence inputs, sequence outputs
constexpr uint32_t NPU_MAX_BLOB_SIZE = 0xFFFFFFFFu;

// The detector entry's request; built on the caller's stack, zero-filled.
struct npu_cfg {
    uint32_t max_input_num;                                 // items per input blob
    uint32_t max_roi_num;                                   // regions per item for region segments
    uint64_t step_addr[NPU_MAX_SEG_NUM][NPU_STEP_ADDR_NUM]; // u32 step counts, one per item
    uint32_t npu_id[NPU_MAX_SEG_NUM];                       // engine core per segment
    npu_threshold threshold[NPU_CFG_THRESHOLD_NUM];
    uint32_t threshold_num[NPU_MAX_SEG_NUM];
    uint32_t sw_post_flag; // also set up software decoding (detector set-up)
};

// The blob headers of one segment; only the first src_num / dst_num are used.
struct npu_seg_data {
    vis_blob src[NPU_MAX_SRC_NODE_NUM];
    vis_blob dst[NPU_MAX_DST_NODE_NUM];
};

// One network's runtime record. Task buffers, the temporary buffer and all
// blob memory lie in one cached block owned by this record (task_buf's
// addresses are its start).
struct npu_param {
    npu_model *model; // not owned; must stay loaded while the record is used
    uint32_t tmp_buf_size;
    npu_task_buf_info tskbuf_info[NPU_MAX_SEG_NUM];
    vis_mem_info task_buf; // size: the task buffers' sum, not the block's size
    vis_mem_info tmp_buf;
    vis_mem_info step_buf; // never allocated here; released when set
    npu_seg_data seg_data[NPU_MAX_SEG_NUM];
    npu_forward_ctrl forward_ctrl[NPU_MAX_SEG_NUM];
    // Bytes of block memory behind each blob header, recorded at set-up (and
    // carried along when a later segment takes an earlier one's outputs), so
    // that step counts that grew since set-up cannot reach past a blob.
    uint32_t src_mem_size[NPU_MAX_SEG_NUM][NPU_MAX_SRC_NODE_NUM];
    uint32_t dst_mem_size[NPU_MAX_SEG_NUM][NPU_MAX_DST_NODE_NUM];
};

// A loaded model: the parsed record and the block holding the model file.
// The record points into the block; the block belongs to this record.
struct vis_npu_model {
    npu_model model;
    vis_mem_info model_buf;
};

// Which segment one forward call runs and whether it waits for completion.
struct npu_process_seg_index {
    uint32_t prev_seg_idx; // the segment whose outputs feed this one
    uint32_t proc_seg_idx; // the segment to run
    uint32_t is_instant;   // not 0: wait for completion before reading outputs
};
