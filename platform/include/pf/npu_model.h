// The parsed network model. The engine driver reads this record in place
// through the address each forward request carries, so every field, its
// order and its width are part of the driver interface and pinned below.
#pragma once

#include <cstddef>
#include <cstdint>

#include "pf/vis_blob.h"

constexpr uint32_t NPU_MAX_SEG_NUM = 8;       // segments in one model
constexpr uint32_t NPU_MAX_SRC_NODE_NUM = 16; // input nodes of one segment
constexpr uint32_t NPU_MAX_DST_NODE_NUM = 16; // output nodes of one segment
constexpr uint32_t NPU_MAX_ROI_NUM = 4;       // ROI pooling layers of the whole model
constexpr uint32_t NPU_SEG_ROI_IDX_NUM = 2;   // ROI pooling layers one segment can list
constexpr uint32_t NPU_NODE_NAME_LEN = 32;    // name bytes, NUL included
constexpr uint32_t NPU_MAX_STEP = 1024;

struct npu_node_whc {
    uint32_t width;
    uint32_t height;
    uint32_t chn;
};

struct npu_node {
    uint32_t type; // vis_blob_type
    union {
        npu_node_whc whc;
        uint32_t dim; // sequence nodes; shares the first word
    } shape;
    uint32_t node_id; // output nodes only
    char name[NPU_NODE_NAME_LEN];
};

struct npu_seg {
    uint32_t net_type;
    uint16_t src_num;
    uint16_t dst_num;
    uint16_t roi_pool_num;
    uint16_t max_step;
    uint32_t instr_offset;
    uint32_t instr_len;
    uint32_t proposal_flag;
    uint32_t prior_box_num;
    uint32_t var_num;
    npu_node src_node[NPU_MAX_SRC_NODE_NUM];
    npu_node dst_node[NPU_MAX_DST_NODE_NUM];
    uint32_t roi_idx[NPU_SEG_ROI_IDX_NUM]; // into npu_model::roi_info
};

struct npu_roi_info {
    uint32_t src_height;
    uint32_t src_width;
    uint32_t src_map_num;
    uint32_t dst_height;
    uint32_t dst_width;
    uint32_t dst_map_num;
    uint32_t norm_width_ram_offset;
    uint32_t norm_height_ram_offset;
    uint32_t total_width_ram_offset;
    uint32_t total_height_ram_offset;
    uint32_t blk_max_height;
    uint32_t blk_num;
    uint32_t bbox_max_num;
    uint32_t spatial_scale;
    uint32_t norm_ping_pong_mode_en;
    uint32_t total_ping_pong_mode_en;
    uint32_t high_precision_en;
    uint32_t roi_pool_type;
    char name[NPU_NODE_NAME_LEN];
};

struct npu_model {
    uint32_t run_mode;
    uint32_t model_version;
    uint32_t arch_version;
    uint32_t tmp_buf_size;
    uint32_t net_seg_num;
    npu_seg seg[NPU_MAX_SEG_NUM];
    npu_roi_info roi_info[NPU_MAX_ROI_NUM];
    vis_mem_info base;                   // the parameter area inside the model file's block
    vis_blob prior_box[NPU_MAX_SEG_NUM]; // filled by the prior-box setter, never by the loader
};

static_assert(sizeof(npu_node) == 52);
static_assert(offsetof(npu_node, type) == 0);
static_assert(offsetof(npu_node, shape) == 4);
static_assert(offsetof(npu_node, shape.whc.width) == 4);
static_assert(offsetof(npu_node, shape.whc.height) == 8);
static_assert(offsetof(npu_node, shape.whc.chn) == 12);
static_assert(offsetof(npu_node, shape.dim) == 4);
static_assert(offsetof(npu_node, node_id) == 16);
static_assert(offsetof(npu_node, name) == 20);

static_assert(sizeof(npu_seg) == 1704);
static_assert(offsetof(npu_seg, net_type) == 0);
static_assert(offsetof(npu_seg, src_num) == 4);
static_assert(offsetof(npu_seg, dst_num) == 6);
static_assert(offsetof(npu_seg, roi_pool_num) == 8);
static_assert(offsetof(npu_seg, max_step) == 10);
static_assert(offsetof(npu_seg, instr_offset) == 12);
static_assert(offsetof(npu_seg, instr_len) == 16);
static_assert(offsetof(npu_seg, proposal_flag) == 20);
static_assert(offsetof(npu_seg, prior_box_num) == 24);
static_assert(offsetof(npu_seg, var_num) == 28);
static_assert(offsetof(npu_seg, src_node) == 32);
static_assert(offsetof(npu_seg, dst_node) == 864);
static_assert(offsetof(npu_seg, roi_idx) == 1696);

static_assert(sizeof(npu_roi_info) == 104);
static_assert(offsetof(npu_roi_info, src_height) == 0);
static_assert(offsetof(npu_roi_info, src_width) == 4);
static_assert(offsetof(npu_roi_info, src_map_num) == 8);
static_assert(offsetof(npu_roi_info, dst_height) == 12);
static_assert(offsetof(npu_roi_info, dst_width) == 16);
static_assert(offsetof(npu_roi_info, dst_map_num) == 20);
static_assert(offsetof(npu_roi_info, norm_width_ram_offset) == 24);
static_assert(offsetof(npu_roi_info, norm_height_ram_offset) == 28);
static_assert(offsetof(npu_roi_info, total_width_ram_offset) == 32);
static_assert(offsetof(npu_roi_info, total_height_ram_offset) == 36);
static_assert(offsetof(npu_roi_info, blk_max_height) == 40);
static_assert(offsetof(npu_roi_info, blk_num) == 44);
static_assert(offsetof(npu_roi_info, bbox_max_num) == 48);
static_assert(offsetof(npu_roi_info, spatial_scale) == 52);
static_assert(offsetof(npu_roi_info, norm_ping_pong_mode_en) == 56);
static_assert(offsetof(npu_roi_info, total_ping_pong_mode_en) == 60);
static_assert(offsetof(npu_roi_info, high_precision_en) == 64);
static_assert(offsetof(npu_roi_info, roi_pool_type) == 68);
static_assert(offsetof(npu_roi_info, name) == 72);

static_assert(sizeof(npu_model) == 14480);
static_assert(offsetof(npu_model, run_mode) == 0);
static_assert(offsetof(npu_model, model_version) == 4);
static_assert(offsetof(npu_model, arch_version) == 8);
static_assert(offsetof(npu_model, tmp_buf_size) == 12);
static_assert(offsetof(npu_model, net_seg_num) == 16);
static_assert(offsetof(npu_model, seg) == 20);
static_assert(offsetof(npu_model, roi_info) == 13652);
static_assert(offsetof(npu_model, base) == 14072);
static_assert(offsetof(npu_model, prior_box) == 14096);
