// The parameter check shared by the decoders of one flat output vector
// (YOLO v1 and v2): the same bounds and messages, printed under each
// network's own check names.
#pragma once

#include <cstdint>

#include "common/npu_runtime_types.h"
#include "common/vis_types.h"

struct vis_npu_flat_check_names {
    const char *param;    // the scalar check, which calls the others
    const char *src_blob; // the output vector's check
    const char *tmp_buf;  // the work buffer's check
};

struct vis_npu_flat_check_args {
    uint32_t class_num;
    uint32_t bbox_num_each_grid;
    uint32_t max_bbox_num_each_grid; // anchors the parameters can describe; 0: no bound
    uint32_t grid_num_height;
    uint32_t grid_num_width;
    uint32_t ori_img_width;
    uint32_t ori_img_height;
    uint32_t conf_threshold;
    uint32_t nms_threshold;
    uint64_t vector_len; // values in the output vector (64-bit product)
    uint64_t tmp_need;   // work-buffer bytes (64-bit product)
    const vis_mem_info *tmp_buf;
    const vis_blob *bbox;
    const vis_blob *score;
    const vis_blob *class_roi_num;
};

// Scalars, the vector length, the source blob, the result blobs, then the
// work buffer; the first failure ends it with its chain of lines.
uint32_t vis_npu_check_flat_param(const vis_npu_flat_check_names *names, const npu_param *npu_param,
                                  const vis_npu_flat_check_args *args);
