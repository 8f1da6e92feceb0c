// Loading and checking compiled network models (.nmf). Pure functions on
// caller memory: they never reach the engine or the platform.
#pragma once

#include <cstdint>

#include "common/npu_model.h"
#include "common/vis_types.h"

// Fixed sizes of the compiled model file's records.
constexpr uint32_t NPU_MODEL_HEADER_LEN = 192;
constexpr uint32_t NPU_SEG_INFO_LEN = 16;
constexpr uint32_t NPU_NODE_INFO_LEN = 64;
constexpr uint32_t NPU_ROI_NODE_INFO_LEN = 112;
constexpr uint32_t NPU_PRIOR_BOX_INFO_LEN = 32;
constexpr uint32_t NPU_LAYER_INFO_LEN = 48;
constexpr uint32_t NPU_ADDR_ALIGN = 16;

// Bits of npu_seg::proposal_flag.
constexpr uint32_t NPU_PROPOSAL_FLAG_PRIOR_BOX = 0x10; // a prior-box record closes the segment
constexpr uint32_t NPU_PROPOSAL_FLAG_VARIANCE = 0x20;  // prior boxes carry variances
constexpr uint32_t NPU_PROPOSAL_FLAG_MAX = 64;

// Parses the model image held in model_buf into model, then applies the
// validity rules. The record's base points into model_buf's block, which
// must outlive it.
uint32_t pf_mpi_vis_npu_load_model(const vis_mem_info *model_buf, npu_model *model);

// The validity rules of a parsed record; check_prior_box 1 also tests the
// record's prior_box blobs.
uint32_t vis_npu_check_model_user(const npu_model *model, uint32_t check_prior_box);
