/*
 * Collects candidate boxes, orders them by score and turns the kept ones into pixel records. The
 * YOLO v2 decoder appends boxes one at a time, sorts them, marks overlaps through each box's
 * suppressed flag, and then has the results written class by class. All steps share one
 * caller-owned decoded_box array whose length travels as a plain count. The v1 decoder keeps its
 * own pairs and uses just the corner helpers.
 */
#include "decode/yolo_steps.h"

#include <algorithm>

namespace
{

// Scales fractional corners to pixels. With a width of 416, an xmin of 0.25 gives 104, and an xmax
// of 1.1 gives 457.6, which is limited to 416.
void write_corners(int32_t *rec, const decoded_box &b, uint32_t img_width, uint32_t img_height,
                   vis_npu_corner_order order)
{
    const float w = static_cast<float>(img_width);
    const float h = static_cast<float>(img_height);
    if (order == vis_npu_corner_order::clamp_then_truncate) {
        rec[0] = vis_npu_corner_low_clamp_then_truncate(w * b.xmin);
        rec[1] = vis_npu_corner_low_clamp_then_truncate(h * b.ymin);
        rec[2] = vis_npu_corner_high_clamp_then_truncate(w * b.xmax, img_width);
        rec[3] = vis_npu_corner_high_clamp_then_truncate(h * b.ymax, img_height);
    } else {
        rec[0] = vis_npu_corner_low_truncate_then_clamp(w * b.xmin);
        rec[1] = vis_npu_corner_low_truncate_then_clamp(h * b.ymin);
        rec[2] = vis_npu_corner_high_truncate_then_clamp(w * b.xmax, img_width);
        rec[3] = vis_npu_corner_high_truncate_then_clamp(h * b.ymax, img_height);
    }
}

} // namespace

uint32_t vis_npu_yolo_append_box(decoded_box *boxes, uint32_t count, float cx, float cy, float w, float h,
                                 int32_t score, uint32_t class_idx)
{
    // The caller must have room at boxes[count]; the slot's old contents are fully overwritten.
    decoded_box &box = boxes[count];
    box.xmin = cx - w * 0.5f;
    box.xmax = cx + w * 0.5f;
    box.ymin = cy - h * 0.5f;
    box.ymax = cy + h * 0.5f;
    box.score = score;
    box.class_idx = class_idx;
    box.suppressed = 0;
    return count + 1;
}

void vis_npu_yolo_sort_boxes(decoded_box *boxes, uint32_t count, sort_range *stack)
{
    stack[0].low = 0;
    // The range is inclusive and is the sort's only notice of the length, so three boxes give 0 to
    // 2.
    stack[0].high = static_cast<int32_t>(count - 1);
    vis_npu_sort_rows_desc(reinterpret_cast<int32_t *>(boxes), DECODED_BOX_WORDS, DECODED_BOX_SCORE_WORD,
                           stack);
}

int32_t vis_npu_corner_low_clamp_then_truncate(float pixels)
{
    // Not a number fails the comparison and gives 0.
    return pixels > 0.0f ? vis_npu_f32_to_s32(pixels) : 0;
}

int32_t vis_npu_corner_high_clamp_then_truncate(float pixels, uint32_t size)
{
    return vis_npu_f32_to_s32(std::min(pixels, static_cast<float>(size)));
}

int32_t vis_npu_corner_low_truncate_then_clamp(float pixels)
{
    const int32_t v = vis_npu_f32_to_s32(pixels);
    return v > 0 ? v : 0;
}

int32_t vis_npu_corner_high_truncate_then_clamp(float pixels, uint32_t size)
{
    const int32_t v = vis_npu_f32_to_s32(pixels);
    return v < static_cast<int32_t>(size) ? v : static_cast<int32_t>(size);
}

void vis_npu_yolo_write_results(const decoded_box *boxes, uint32_t count, uint32_t class_num,
                                uint32_t img_width, uint32_t img_height, vis_npu_corner_order order,
                                const vis_npu_yolo_results *dst)
{
    // Runs on across classes, so records are packed without gaps. Counts of 2, 0 and 1 put the
    // third class's record at index 2.
    size_t out = 0;
    for (uint32_t c = 0; c < class_num; ++c) {
        uint32_t n = 0;
        for (uint32_t i = 0; i < count; ++i) {
            const decoded_box &b = boxes[i];
            if (b.suppressed != 0 || b.class_idx != c) {
                continue;
            }
            write_corners(dst->bbox + out * VIS_NPU_BBOX_WORDS, b, img_width, img_height, order);
            dst->score[out] = b.score;
            ++out;
            ++n;
        }
        dst->class_roi_num[c] = n;
    }
}
