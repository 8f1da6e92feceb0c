// The steps that the YOLO v2 and v3 decoders share once an anchor's values
// lie contiguous: the logistic, the anchor's score and its threshold test,
// the candidate box from its centre and size, the score sort of the
// candidates, and the output of the kept boxes class after class. What
// differs between the two (output layout, class activation, anchor units,
// corner clipping order) stays in each decoder.
#pragma once

#include <cmath>
#include <cstdint>

#include "decode/decode_common.h"

// Every anchor record begins with tx, ty, tw, th and the objectness; the
// class scores follow.
constexpr uint32_t VIS_NPU_YOLO_BOX_VALUES = 5;
constexpr uint32_t VIS_NPU_YOLO_OBJECTNESS = 4;

// (f32)(1 / (e^-v + 1)), the exponential and the quotient in double.
inline float vis_npu_yolo_logistic(float v)
{
    return static_cast<float>(1.0 / (std::exp(-static_cast<double>(v)) + 1.0));
}

// The Q12 score of an anchor: objectness times the class probability times
// 4096, in single precision, toward zero.
inline int32_t vis_npu_yolo_score(float objectness, float prob)
{
    return vis_npu_f32_to_s32(objectness * prob * VIS_NPU_Q12_SCALE_F32);
}

// Whether a score is kept: one equal to the threshold is dropped.
inline bool vis_npu_yolo_score_passes(uint32_t conf_threshold, int32_t score)
{
    return static_cast<int32_t>(conf_threshold) < score;
}

// A box centre along one axis as a fraction of the image: the cell's
// offset through (f32)(1 / (1 + e^-t)), plus the cell's index, over the
// grid's size.
inline float vis_npu_yolo_centre(float t, uint32_t cell, uint32_t grid)
{
    const double e = std::exp(-static_cast<double>(t));
    return (static_cast<float>(1.0 / (1.0 + e)) + static_cast<float>(cell)) / static_cast<float>(grid);
}

// Appends the candidate with centre (cx, cy) and size (w, h), all fractions
// of the image, at boxes[count]; returns the new count.
uint32_t vis_npu_yolo_append_box(decoded_box *boxes, uint32_t count, float cx, float cy, float w, float h,
                                 int32_t score, uint32_t class_idx);

// Sorts boxes[0 .. count - 1] by score, largest first, with the sort's
// range stack at `stack` (room for count entries). Call with count >= 1.
void vis_npu_yolo_sort_boxes(decoded_box *boxes, uint32_t count, sort_range *stack);

// The two orders in which a corner in pixels (the image size times the
// corner's fraction, in single precision) is brought into [0, size] and
// converted toward zero. Truncation is monotonic and keeps 0 and the size,
// so both give the same value on every input, not a number included; each
// decoder keeps its own order (v1 and v2 the first, v3
// the second).
enum class vis_npu_corner_order {
    clamp_then_truncate, // the float is clipped to the image, then truncated
    truncate_then_clamp, // the float is truncated, then the integer clipped
};

int32_t vis_npu_corner_low_clamp_then_truncate(float pixels);
int32_t vis_npu_corner_high_clamp_then_truncate(float pixels, uint32_t size);
int32_t vis_npu_corner_low_truncate_then_clamp(float pixels);
int32_t vis_npu_corner_high_truncate_then_clamp(float pixels, uint32_t size);

// Where the decoded boxes go: the three result blobs' data.
struct vis_npu_yolo_results {
    int32_t *bbox;           // {x1, y1, x2, y2} records
    int32_t *score;          // one Q12 score a record
    uint32_t *class_roi_num; // one count a class
};

// Writes the boxes not suppressed, class after class and in their sorted
// order within a class, as pixel corners of an img_width x img_height
// image, and stores each class's count.
void vis_npu_yolo_write_results(const decoded_box *boxes, uint32_t count, uint32_t class_num,
                                uint32_t img_width, uint32_t img_height, vis_npu_corner_order order,
                                const vis_npu_yolo_results *dst);
