// Reading the engine's detection output into the person list.
#pragma once

#include <cstdint>

#include "common/vis_types.h"

// The six rows of one channel of a detection-output blob.
struct hw_bbox_rows {
    const int32_t *x1; // 12 fraction bits
    const int32_t *y1;
    const int32_t *x2;
    const int32_t *y2;
    const int32_t *score; // 20 fraction bits
    const int32_t *cls;   // class index, 12 fraction bits
};

// Checks dst and copies the boxes of the person class, in output order and
// at most 128, into personBoxes / people_count. threshold is a score on the
// 0.0 to 1.0 scale; skip_class0 1 means class 0 is not a class to visit.
uint32_t sample_common_vis_npu_print_hw_detect_result(const vis_blob *dst, uint32_t class_num,
                                                      uint32_t skip_class0, float threshold);
// Collects the boxes of class_idx among the first count boxes; the list is
// started afresh.
void sample_vis_npu_print_hw_detect_each_class_result(const hw_bbox_rows *rows, uint32_t class_idx,
                                                      uint32_t count, float threshold);
// Checks a detection-output blob against a class count (reads its count
// header, so the blob must have been flushed for the processor).
uint32_t sample_vis_npu_check_hw_bsi_blob(const vis_blob *dst, uint32_t class_num);
