// Helpers for matrix work on network blobs: matrix and index blob checks,
// the media system brought up once, row-index vectors and test matrices.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/vis_types.h"

constexpr uint32_t SAMPLE_MAU_MATRIX_MAX_WIDTH = 8192;
constexpr uint32_t SAMPLE_MAU_MATRIX_MAX_HEIGHT = 100000;
constexpr uint32_t SAMPLE_MAU_IDX_MAX_WIDTH = 100000;
constexpr uint32_t SAMPLE_MAU_ADDR_ALIGN = 4;
constexpr uint32_t SAMPLE_MAU_STRIDE_ALIGN = 16;

// Two matrices of one operation.
struct mau_src {
    vis_blob left_matrix;
    vis_blob right_matrix;
};

// The row-index vectors that select rows of the two matrices.
struct mau_src_idx {
    vis_blob left_idx;
    vis_blob right_idx;
};

// The operation's control record; only the index flags are read here.
struct mau_ctrl {
    uint32_t reserved[3];
    uint32_t has_left_idx;  // 0 or 1
    uint32_t has_right_idx; // 0 or 1
};
static_assert(offsetof(mau_ctrl, has_left_idx) == 12);
static_assert(offsetof(mau_ctrl, has_right_idx) == 16);

int32_t sample_vis_mau_check_src_idx_blob_info(vis_blob *blob);
int32_t sample_vis_mau_check_src_blob_info(vis_blob *blob);
// 1 once the media system is up; a failed start ends the process.
uint32_t sample_common_vis_mau_check_mau_mpi_init(void);
int32_t sample_common_vis_mau_mpi_exit(void);
int32_t sample_vis_mau_set_idx_info(mau_src_idx *src_idx, mau_ctrl *ctrl, mau_src *src);
int32_t sample_vis_mau_generate_matrix_data(mau_src *src);
