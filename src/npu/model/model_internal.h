// Pieces of the model loader shared with its tests and benchmarks.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/npu_model.h"
#include "common/vis_types.h"

// The model image checksum: reflected CRC-32 (polynomial 0xEDB88320) with
// the register started at 0 and complemented at the end.
uint32_t vis_npu_model_checksum(const uint8_t *data, size_t len);

// The argument test the load runs first.
uint32_t vis_npu_check_load_model_param_user(const vis_mem_info *model_buf, const npu_model *model);
