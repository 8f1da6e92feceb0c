// Loading compiled network models into contiguous memory.
#pragma once

#include <cstdint>

#include "common/npu_runtime_types.h"

// Reads the whole model file into an uncached contiguous block and parses it
// in place; on success model_buf and model are set. The record must be
// unloaded (block addresses 0) before it is loaded again.
uint32_t sample_common_vis_npu_load_model(const char *model_file, vis_npu_model *npu_model);
// Frees the model file's block; safe on a record that was never loaded.
uint32_t sample_common_vis_npu_unload_model(vis_npu_model *npu_model);
