// One network's runtime record: forward controls, blob headers and the one
// cached block that holds task, temporary and blob memory.
#pragma once

#include <cstdint>

#include "common/npu_runtime_types.h"

// Builds param from cfg; param->model must point to a loaded model and the
// record must not hold a block yet. On failure the record is left empty.
uint32_t sample_common_vis_npu_param_init(const npu_cfg *cfg, npu_param *param);
// Frees the block (and the step block when set) and clears every address
// that pointed into it; safe on a record that was never built.
uint32_t sample_common_vis_npu_param_deinit(npu_param *param);

// The build itself, called by sample_common_vis_npu_param_init only.
uint32_t sample_vis_npu_param_init(const npu_cfg *cfg, npu_param *param);
// Sizes of count blobs into sizes[i], each added to *total.
uint32_t sample_vis_npu_get_blob_mem_size(const vis_blob *blobs, uint32_t count, uint32_t total_step,
                                          uint64_t *total, uint32_t *sizes);
// *out = num rounded up to a multiple of byte.
uint32_t sample_vis_npu_align_byte(uint32_t num, uint32_t byte, uint32_t *out);
