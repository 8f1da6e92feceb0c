// What every software decoder shares: the fixed-point convention (12
// fraction bits, 4096 = 1.0), the YOLO candidate box, the sort's range
// stack, the four kernels (table exponential, softmax, row sort, float box
// suppression) and the checks of the three result blobs.
//
// All of it is plain computation on memory that the caller owns: no
// allocation, no globals, no platform calls.
#pragma once

#include <cstdint>

#include "common/vis_types.h"

constexpr uint32_t VIS_NPU_Q12_ONE = 4096;            // 1.0 with 12 fraction bits
constexpr float VIS_NPU_Q12_TO_F32 = 0.000244140625f; // 2^-12
constexpr float VIS_NPU_Q12_SCALE_F32 = 4096.0f;      // probability -> Q12 score
constexpr uint32_t VIS_NPU_MAX_SIZE = 4096;           // image and grid sizes: (0, 4096]
constexpr uint32_t VIS_NPU_MAX_THRESHOLD = 4096;      // thresholds: [0, 4096]
constexpr uint32_t VIS_NPU_MAX_CLASS_NUM = 100;       // class counts: (0, 100]
constexpr uint32_t VIS_NPU_MAX_U32 = 4294967295u;     // derived counts stay within 32 bits
constexpr uint32_t VIS_NPU_RESULT_STRIDE_ALIGN = 16;  // blob strides: multiples of 16
constexpr uint32_t VIS_NPU_BBOX_WORDS = 4;            // {x1, y1, x2, y2}

// Result blob element kinds.
constexpr uint32_t VIS_NPU_BBOX_BLOB_TYPE = VIS_BLOB_TYPE_BBOX;               // 10
constexpr uint32_t VIS_NPU_SCORE_BLOB_TYPE = VIS_BLOB_TYPE_S32;               // 0
constexpr uint32_t VIS_NPU_CLASS_ROI_NUM_BLOB_TYPE = VIS_BLOB_TYPE_CLASS_NUM; // 11

// exp_factor_table[k][n] = exp(n * 16^k / 4096) for k = 0..4 and
// exp(-n * 16^(k-5) / 4096) for k = 5..9: one row per nibble of a Q12
// magnitude. Entries beyond single precision hold row 4 entry 5; those that
// underflow are 0.
constexpr uint32_t VIS_NPU_EXP_TABLE_ROWS = 10;
constexpr uint32_t VIS_NPU_EXP_TABLE_COLS = 16;
extern const float exp_factor_table[VIS_NPU_EXP_TABLE_ROWS][VIS_NPU_EXP_TABLE_COLS];

// One YOLO v2/v3 candidate. The sort handles it as a row of seven s32 words
// keyed by word 4 (score).
struct decoded_box {
    float xmin; // corners as fractions of the input image (not clipped)
    float xmax;
    float ymin;
    float ymax;
    int32_t score; // Q12 confidence
    uint32_t class_idx;
    uint32_t suppressed; // 1 once suppression removed the box
};
constexpr uint32_t DECODED_BOX_WORDS = 7;
constexpr uint32_t DECODED_BOX_SCORE_WORD = 4;
static_assert(sizeof(decoded_box) == DECODED_BOX_WORDS * 4, "decoded_box is seven words");

// One pending range of the row sort, inclusive row indices.
struct sort_range {
    int32_t low;
    int32_t high;
};
static_assert(sizeof(sort_range) == 8, "sort_range is two words");

// A Q12 tensor value as a float.
inline float vis_npu_q12_to_f32(int32_t v)
{
    return static_cast<float>(v) * VIS_NPU_Q12_TO_F32;
}

// Float to s32 toward zero, saturating at the s32 range; not a number gives
// 0. A plain conversion of an out-of-range float is undefined and differs
// between processors.
int32_t vis_npu_f32_to_s32(float v);

// e^(x / 4096) by the factor table; only the lowest 20 bits of |x| count.
float vis_npu_table_exp(int32_t x);

// Replaces count values by their softmax (the maximum used never falls
// below 0; exponentials by the table).
void vis_npu_softmax_in_place(float *values, uint32_t count);

// Sorts rows stack[0].low .. stack[0].high (each `width` s32 words,
// contiguous) by word `key`, largest first, without recursion; `stack` is
// scratch for at least as many entries as rows. Call with at least one row.
void vis_npu_sort_rows_desc(int32_t *rows, uint32_t width, uint32_t key, sort_range *stack);

// Marks boxes suppressed in place (boxes sorted by score, largest first);
// a box suppresses the later boxes of every class whose overlap ratio
// reaches nms_threshold / 4096. Stops after max_keep kept boxes.
void vis_npu_float_box_nms(decoded_box *boxes, uint32_t count, uint32_t nms_threshold, uint32_t max_keep);

// Checks one result blob: one item, one channel, one row of at least
// min_width s32 elements, stride aligned, data present.
uint32_t sample_vis_npu_check_each_get_result_dst_blob(const vis_blob *blob, uint32_t min_width);

// Checks a decoder's three result blobs for class_num classes of at most
// `total` boxes each: bbox (type 10, 4 x class_num x total), score (type 0,
// class_num x total) and class_roi_num (type 11, class_num).
uint32_t sample_vis_npu_check_get_result_dst_blob(const vis_blob *bbox, const vis_blob *score,
                                                  const vis_blob *class_roi_num, uint32_t total,
                                                  uint32_t class_num);
