// Kernels of the region-proposal stage that the two-stage detectors and
// SSD share: the partial proposal sort, integer suppression and per-class
// box decoding.
#include <algorithm>
#include <cmath>

#include "decode/decode_common.h"
#include "decode/rcnn_types.h"
#include "decode/rpn_util.h"

namespace
{

inline void swap_proposals(rpn_proposal *p, int32_t a, int32_t b)
{
    rpn_proposal t = p[a];
    p[a] = p[b];
    p[b] = t;
}

// Leaves the pivot at the returned index: rows before it score at least as
// high, rows after it at most as high.
int32_t partition(rpn_proposal *p, int32_t low, int32_t high)
{
    int32_t i = low;
    int32_t j = high;
    const int32_t pivot = p[low].score;
    while (i < j) {
        while (i < j && pivot > p[j].score) {
            j--;
        }
        if (i < j) {
            swap_proposals(p, i, j);
            i++;
        }
        while (i < j && pivot < p[i].score) {
            i++;
        }
        if (i < j) {
            swap_proposals(p, i, j);
            j--;
        }
    }
    return i;
}

} // namespace

void vis_npu_proposal_quick_sort(rpn_proposal *proposals, uint32_t high, sort_range *stack, uint32_t limit)
{
    int32_t top = 0;
    stack[0].low = 0;
    stack[0].high = static_cast<int32_t>(high);
    for (;;) {
        const int32_t lo = stack[top].low;
        const int32_t hi = stack[top].high;
        const int32_t i = partition(proposals, lo, hi);
        // Ranges that start past the limit cannot reach a ranked position:
        // drop them instead of splitting further.
        if (static_cast<uint32_t>(lo) > limit) {
            top--;
            if (top == -1) {
                return;
            }
            continue;
        }
        if (i - 1 > lo) {
            stack[top].low = lo;
            stack[top].high = i - 1;
            if (hi > i + 1) {
                top++;
                stack[top].low = i + 1;
                stack[top].high = hi;
            }
            continue;
        }
        top--;
        if (hi > i + 1) {
            top++;
            stack[top].low = i + 1;
            stack[top].high = hi;
            continue;
        }
        if (top == -1) {
            return;
        }
    }
}

void vis_npu_proposal_nms(rpn_proposal *proposals, uint32_t count, uint32_t nms_threshold, uint32_t max_keep)
{
    if (max_keep == 0 || count == 0) {
        return;
    }
    // Sides stay 32-bit; the areas and the cross-multiplication are formed
    // in 64 bits, since a 32-bit area wraps on pictures above 524,288
    // pixels (1024 x 768: (0,0,1023,767) against (0,0,511,767) would read
    // as an overlap above 0.7). The 64-bit sums wrap only for corners
    // nothing decodes to, and then without undefined behaviour.
    const int64_t thresh = static_cast<int64_t>(nms_threshold);
    uint32_t kept = 0;
    for (uint32_t i = 0;; i++) {
        const rpn_proposal &a = proposals[i];
        if (a.suppressed == 0) {
            kept++;
            if (i == count - 1) {
                return;
            }
            const int64_t area_a = rpn_area64(rpn_wrap_add(rpn_wrap_sub(a.x2, a.x1), 1),
                                              rpn_wrap_add(rpn_wrap_sub(a.y2, a.y1), 1));
            for (uint32_t j = i + 1; j < count; j++) {
                rpn_proposal &b = proposals[j];
                if (b.suppressed != 0 || a.x1 > b.x2 || a.x2 < b.x1 || a.y2 < b.y1 || a.y1 > b.y2) {
                    continue;
                }
                const int64_t area_b = rpn_area64(rpn_wrap_add(rpn_wrap_sub(b.x2, b.x1), 1),
                                                  rpn_wrap_add(rpn_wrap_sub(b.y2, b.y1), 1));
                int32_t iw = rpn_wrap_add(rpn_wrap_sub(std::min(a.x2, b.x2), std::max(a.x1, b.x1)), 1);
                int32_t ih = rpn_wrap_add(rpn_wrap_sub(std::min(a.y2, b.y2), std::max(a.y1, b.y1)), 1);
                iw = std::max(iw, 0);
                ih = std::max(ih, 0);
                const int64_t inter = rpn_area64(iw, ih);
                const int64_t uni = rpn_wrap_sub64(rpn_wrap_add64(area_a, area_b), inter);
                const int64_t q12_inter = rpn_wrap_mul64(inter, static_cast<int64_t>(VIS_NPU_Q12_ONE));
                if (rpn_wrap_mul64(uni, thresh) < q12_inter) {
                    b.suppressed = 1;
                }
            }
        }
        if (!(i + 1 < count && kept < max_keep)) {
            return;
        }
    }
}

void vis_npu_rcnn_decode_bbox(uint32_t class_num, uint32_t img_width, uint32_t img_height,
                              const float region[4], uint32_t roi, uint32_t cls, uint32_t delta_offset,
                              const int32_t *deltas, const float *probabilities, rpn_proposal *out)
{
    const float cx = region[0];
    const float cy = region[1];
    const float w = region[2];
    const float h = region[3];
    const float dx = vis_npu_q12_to_f32(deltas[delta_offset]);
    const float dy = vis_npu_q12_to_f32(deltas[delta_offset + 1]);
    const float pcx = std::fmaf(dx, w, cx);
    const float pcy = std::fmaf(dy, h, cy);
    const float pw = w * vis_npu_table_exp(deltas[delta_offset + 2]);
    const float ph = h * vis_npu_table_exp(deltas[delta_offset + 3]);
    rpn_proposal &o = out[roi];
    o.x1 = vis_npu_f32_to_s32(std::fmaf(-0.5f, pw, pcx));
    o.y1 = vis_npu_f32_to_s32(std::fmaf(-0.5f, ph, pcy));
    o.x2 = vis_npu_f32_to_s32(std::fmaf(0.5f, pw, pcx));
    o.y2 = vis_npu_f32_to_s32(std::fmaf(0.5f, ph, pcy));
    const size_t p = static_cast<size_t>(roi) * class_num + cls;
    o.score = vis_npu_f32_to_s32(probabilities[p] * VIS_NPU_Q12_SCALE_F32);
    o.suppressed = 0;
    const int32_t max_x = static_cast<int32_t>(img_width) - 1;
    const int32_t max_y = static_cast<int32_t>(img_height) - 1;
    o.x1 = std::max(std::min(o.x1, max_x), 0);
    o.x2 = std::max(std::min(o.x2, max_x), 0);
    o.y1 = std::max(std::min(o.y1, max_y), 0);
    o.y2 = std::max(std::min(o.y2, max_y), 0);
}
