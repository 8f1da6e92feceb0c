// The work block of a single-vector YOLO decoder (v1, v2): scratch, then
// the box, score and count data of its three result blobs, without gaps.
#pragma once

#include <cstdint>

#include "common/npu_runtime_types.h"
#include "common/vis_types.h"

struct yolo_sw_block {
    vis_mem_info *tmp_buf; // receives the block; size: the scratch part
    vis_blob *class_roi_num;
    vis_blob *bbox;
    vis_blob *score;
};

// Fills the three result blob headers for class_num classes of box_num
// candidates each (N = class_num x box_num).
void yolo_sw_blob_headers(const yolo_sw_block *blk, uint32_t class_num, uint64_t n);
// Allocates the cached block under block_name, records it in tmp_buf at
// once (so the caller's release frees it whatever fails next), clears and
// flushes it and places the result blobs' data. Failures print under
// step_name and return the platform's code.
uint32_t yolo_sw_mem_init(const char *step_name, const char *block_name, const yolo_sw_block *blk,
                          uint64_t scratch, uint32_t class_num, uint64_t n);
// Frees a recorded block and clears every address that pointed into it.
void yolo_sw_mem_release(const yolo_sw_block *blk);
// Releases the network memory, the block when one is given and, when given,
// the model; each failure prints under step_name and the release goes on.
// 0 or VIS_NPU_ERR_ILLEGAL_PARAM.
uint32_t yolo_sw_net_deinit(const char *step_name, npu_param *param, const yolo_sw_block *blk,
                            vis_npu_model *model);
