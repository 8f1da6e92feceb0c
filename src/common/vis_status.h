// Status codes of the network layers and the helpers: 0 is success; errors
// are 0xA0 | module << 16 | 0x80 << 8 | error.
#pragma once

#include <cstdint>

constexpr uint32_t vis_status(uint32_t module, uint32_t error)
{
    return 0xA0000000u | (module << 16) | 0x8000u | error;
}

// Modules that own status codes in the system's own layers.
constexpr uint32_t VIS_MOD_NPU = 0x33;    // network engine (runtime, client, decoders)
constexpr uint32_t VIS_MOD_IVE = 0x1D;    // image engine helpers
constexpr uint32_t VIS_MOD_MATRIX = 0x3E; // matrix helpers

// Error numbers.
constexpr uint32_t VIS_ERR_ILLEGAL_PARAM = 0x07; // out of range, and every other failure
constexpr uint32_t VIS_ERR_NULL_PTR = 0x0A;      // a required pointer is missing
constexpr uint32_t VIS_ERR_OPEN_FAILED = 0x18;   // the engine device cannot be opened
constexpr uint32_t VIS_ERR_BUSY = 0x41;          // the task is still running

constexpr uint32_t VIS_NPU_ERR_ILLEGAL_PARAM = vis_status(VIS_MOD_NPU, VIS_ERR_ILLEGAL_PARAM);
constexpr uint32_t VIS_NPU_ERR_NULL_PTR = vis_status(VIS_MOD_NPU, VIS_ERR_NULL_PTR);
constexpr uint32_t VIS_NPU_ERR_OPEN_FAILED = vis_status(VIS_MOD_NPU, VIS_ERR_OPEN_FAILED);
constexpr uint32_t VIS_NPU_ERR_BUSY = vis_status(VIS_MOD_NPU, VIS_ERR_BUSY);

constexpr uint32_t VIS_IVE_ERR_ILLEGAL_PARAM = vis_status(VIS_MOD_IVE, VIS_ERR_ILLEGAL_PARAM);
constexpr uint32_t VIS_IVE_ERR_NULL_PTR = vis_status(VIS_MOD_IVE, VIS_ERR_NULL_PTR);
constexpr uint32_t VIS_MATRIX_ERR_ILLEGAL_PARAM = vis_status(VIS_MOD_MATRIX, VIS_ERR_ILLEGAL_PARAM);
constexpr uint32_t VIS_MATRIX_ERR_NULL_PTR = vis_status(VIS_MOD_MATRIX, VIS_ERR_NULL_PTR);

static_assert(VIS_NPU_ERR_ILLEGAL_PARAM == 0xA0338007u);
static_assert(VIS_NPU_ERR_NULL_PTR == 0xA033800Au);
static_assert(VIS_NPU_ERR_OPEN_FAILED == 0xA0338018u);
static_assert(VIS_NPU_ERR_BUSY == 0xA0338041u);
