// Running a built network: filling an input blob from a raw file, running
// one segment on the engine, and the blob header check both rely on.
#pragma once

#include <cstdint>

#include "common/npu_runtime_types.h"

// Fills seg_data[seg_idx].src[src_blob_idx] row by row from the file (rows
// packed without padding) and flushes it for the engine.
uint32_t sample_common_vis_npu_fill_src_data(const char *file_name, uint32_t seg_idx, uint32_t src_blob_idx,
                                             npu_param *npu_param);
// Runs segment proc_seg_idx: flushes its task buffer, joins its inputs to
// segment prev_seg_idx's outputs, submits it, waits for it when is_instant
// is set, and flushes its outputs for the processor. bbox / bbox_num are
// read only for a region segment.
uint32_t sample_common_vis_npu_forward(const npu_process_seg_index *input_index, const vis_blob *bbox,
                                       uint32_t bbox_num, npu_param *param);
// Checks one blob header (types 0 to 9).
uint32_t sample_vis_npu_check_hw_blob(const vis_blob *blob);
