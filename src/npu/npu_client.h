// The network engine client: task-buffer sizing and the requests to the
// engine driver. Any thread may call any of these; only the first-use open
// of the device is serialised.
#pragma once

#include <cstdint>

#include "common/npu_forward.h"
#include "common/npu_model.h"
#include "common/vis_types.h"

constexpr uint32_t NPU_MAX_INPUT_NUM = 256; // items per input blob
constexpr uint32_t NPU_MAX_HANDLE = 0xFFFFFFE;
constexpr uint32_t NPU_INVALID_HANDLE = 0xFFFFFFFFu;

// Task-buffer sizes of every segment of model into tskbuf_info[0 ..
// net_seg_num - 1]. A pure computation: it never reaches the device.
uint32_t pf_mpi_vis_npu_get_task_buf_size(uint32_t max_input_num, uint32_t max_roi_num,
                                          const npu_model *model, npu_task_buf_info *tskbuf_info,
                                          uint32_t net_seg_num);
uint32_t vis_npu_check_get_task_buf_size_param_user(uint32_t max_input_num, uint32_t max_roi_num,
                                                    const npu_model *model,
                                                    const npu_task_buf_info *tskbuf_info,
                                                    uint32_t net_seg_num);

// Submits one segment's forward task; *vis_npu_handle receives its handle
// (0xFFFFFFFF when the driver refuses). Only the first src_num / dst_num
// blobs of forward_ctrl are read.
uint32_t pf_mpi_vis_npu_forward(uint32_t *vis_npu_handle, const vis_blob *src, const npu_model *model,
                                const vis_blob *dst, const npu_forward_ctrl *forward_ctrl,
                                uint32_t is_instant);
// Asks whether a task is done; *finish is written only when the driver
// answers 0.
uint32_t pf_mpi_vis_npu_query(uint32_t npu_id, uint32_t handle, uint32_t *finish, uint32_t is_block);

uint32_t pf_mpi_vis_npu_add_mem_info(const vis_mem_info *mem_info);
uint32_t pf_mpi_vis_npu_rm_mem_info(const vis_mem_info *mem_info);

// Copies prior_box[k] into model->prior_box[s] for the k-th segment whose
// proposal_flag has the prior-box bit.
uint32_t pf_mpi_vis_npu_set_prior_box(const vis_blob *prior_box, uint32_t prior_box_num, npu_model *model);
// Clears the record; the model file's block is the caller's to free.
uint32_t pf_mpi_vis_npu_unload_model(npu_model *model);
