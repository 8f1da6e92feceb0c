// YOLO v3 decoding: anchors whose objectness can pass the confidence
// threshold are gathered into the scale's map (their values contiguous, at
// the place a full transposition would give them) and decoded; candidates
// above the threshold become boxes, and one suppression over all classes
// keeps the best.
#include <cmath>
#include <cstring>

#include "common/vis_log.h"
#include "common/vis_status.h"
#include "decode/yolov3_decode.h"

namespace
{

constexpr uint32_t YOLOV3_BOX_VALUES = 5; // tx, ty, tw, th, objectness

float logistic(float v)
{
    return static_cast<float>(1.0 / (std::exp(-static_cast<double>(v)) + 1.0));
}

struct yolov3_sizes {
    uint64_t map_bytes; // the largest scale's tensor as floats
    uint32_t total;     // candidate boxes over all scales
};

yolov3_sizes yolov3_work_sizes(const yolov3_get_result_param *p)
{
    yolov3_sizes z{0, 0};
    uint64_t values = static_cast<uint64_t>(p->class_num) + YOLOV3_BOX_VALUES;
    uint64_t total = 0;
    for (uint32_t s = 0; s < VIS_YOLOV3_SCALE_NUM; ++s) {
        uint64_t cells = static_cast<uint64_t>(p->grid_num_width[s]) * p->grid_num_height[s];
        uint64_t bytes = cells * p->bbox_num_each_grid * values * sizeof(float);
        z.map_bytes = bytes > z.map_bytes ? bytes : z.map_bytes;
        total += cells * p->bbox_num_each_grid;
    }
    z.total = static_cast<uint32_t>(total);
    return z;
}

// The truncated objectness score of a raw Q12 objectness value. No anchor
// scores above it: its class probability is at most 1.0, and rounding the
// product cannot carry it past the objectness.
int32_t objectness_score(int32_t raw)
{
    return vis_npu_f32_to_s32(logistic(vis_npu_q12_to_f32(raw)) * VIS_NPU_Q12_SCALE_F32);
}

// The smallest raw objectness whose truncated score passes the threshold,
// as a 64-bit value so that "none passes" is INT32_MAX + 1. The score is
// non-decreasing in the raw value (neighbouring raw values differ by 2^-12,
// far more than the exponential's rounding), so every anchor below it is
// dropped by the threshold whatever its classes: skipping it changes
// nothing in the output.
int64_t objectness_floor(int32_t conf_threshold)
{
    int64_t lo = INT32_MIN;
    int64_t hi = static_cast<int64_t>(INT32_MAX) + 1;
    while (lo < hi) {
        const int64_t mid = lo + (hi - lo) / 2;
        if (objectness_score(static_cast<int32_t>(mid)) > conf_threshold) {
            hi = mid;
        } else {
            lo = mid + 1;
        }
    }
    return lo;
}

struct yolov3_scale {
    const int32_t *src;
    uint64_t row_pitch; // elements
    uint64_t chn_pitch; // elements
    uint32_t width;
    uint32_t height;
};

// Decodes the anchor of cell (row, col): its values are gathered into the
// scale's map at the anchor's place (as they are; their activations are
// computed only where they can change the result), the box is appended
// when its score passes. Returns the new count.
uint32_t yolov3_decode_anchor(const yolov3_get_result_param *p, uint32_t s, const yolov3_scale &g,
                              uint32_t row, uint32_t col, uint32_t a, float *map, decoded_box *boxes,
                              uint32_t count)
{
    const uint32_t values = p->class_num + YOLOV3_BOX_VALUES;
    const uint32_t chn = p->bbox_num_each_grid * values;
    float *v = map + (static_cast<size_t>(row) * g.width + col) * chn + static_cast<size_t>(a) * values;
    const int32_t *cell = g.src + row * g.row_pitch + col;
    for (uint32_t i = 0; i < values; ++i) {
        v[i] = vis_npu_q12_to_f32(cell[(static_cast<uint64_t>(a) * values + i) * g.chn_pitch]);
    }
    // The logistic is non-decreasing, and a later class replaces the best
    // only when strictly greater: a class whose value is not above the
    // best one's cannot win, and its logistic is not needed.
    const float *cls = v + YOLOV3_BOX_VALUES;
    uint32_t best = 0;
    float best_value = cls[0];
    float prob = logistic(cls[0]);
    for (uint32_t c = 1; c < p->class_num; ++c) {
        if (cls[c] > best_value) {
            const float q = logistic(cls[c]);
            if (q > prob) {
                prob = q;
                best = c;
                best_value = cls[c];
            }
        }
    }
    int32_t score = vis_npu_f32_to_s32(prob * logistic(v[4]) * VIS_NPU_Q12_SCALE_F32);
    if (!(static_cast<int32_t>(p->conf_threshold) < score)) {
        return count;
    }
    double ex = std::exp(-static_cast<double>(v[0]));
    double ey = std::exp(-static_cast<double>(v[1]));
    double ew = std::exp(static_cast<double>(v[2]));
    double eh = std::exp(static_cast<double>(v[3]));
    float cx = (static_cast<float>(1.0 / (1.0 + ex)) + static_cast<float>(col)) / static_cast<float>(g.width);
    float cy =
        (static_cast<float>(1.0 / (1.0 + ey)) + static_cast<float>(row)) / static_cast<float>(g.height);
    float w = static_cast<float>(static_cast<double>(p->bias[s][2 * a]) * ew) /
              static_cast<float>(p->ori_img_width);
    float h = static_cast<float>(static_cast<double>(p->bias[s][2 * a + 1]) * eh) /
              static_cast<float>(p->ori_img_height);
    decoded_box &box = boxes[count++];
    box.xmin = cx - w * 0.5f;
    box.xmax = cx + w * 0.5f;
    box.ymin = cy - h * 0.5f;
    box.ymax = cy + h * 0.5f;
    box.score = score;
    box.class_idx = best;
    box.suppressed = 0;
    return count;
}

// Appends the kept anchors of one scale to boxes, cell by cell and anchor
// by anchor; returns the new count. An anchor whose objectness alone cannot
// pass the threshold is not looked at further, so that a frame with few
// objects costs one comparison an anchor.
uint32_t yolov3_decode_scale(const yolov3_get_result_param *p, uint32_t s, int64_t objectness_min, float *map,
                             decoded_box *boxes, uint32_t count)
{
    yolov3_scale g;
    g.width = p->grid_num_width[s];
    g.height = p->grid_num_height[s];
    g.row_pitch = p->src_stride[s] / sizeof(int32_t);
    g.chn_pitch = static_cast<uint64_t>(g.height) * p->src_stride[s] / sizeof(int32_t);
    g.src = reinterpret_cast<const int32_t *>(p->src_addr[s]);
    const uint32_t anchors = p->bbox_num_each_grid;
    const uint64_t values = p->class_num + YOLOV3_BOX_VALUES;
    for (uint32_t row = 0; row < g.height; ++row) {
        for (uint32_t col = 0; col < g.width; ++col) {
            const int32_t *cell = g.src + row * g.row_pitch + col;
            for (uint32_t a = 0; a < anchors; ++a) {
                if (cell[(a * values + YOLOV3_BOX_VALUES - 1) * g.chn_pitch] < objectness_min) {
                    continue;
                }
                count = yolov3_decode_anchor(p, s, g, row, col, a, map, boxes, count);
            }
        }
    }
    return count;
}

int32_t corner_low(uint32_t size, float frac)
{
    int32_t v = vis_npu_f32_to_s32(static_cast<float>(size) * frac);
    return v > 0 ? v : 0;
}

int32_t corner_high(uint32_t size, float frac)
{
    int32_t v = vis_npu_f32_to_s32(static_cast<float>(size) * frac);
    return v < static_cast<int32_t>(size) ? v : static_cast<int32_t>(size);
}

} // namespace

uint32_t sample_vis_npu_yolov3_get_result(npu_param *npu_param, yolov3_sw_param *sw_param)
{
    yolov3_get_result_param p;
    std::memset(&p, 0, sizeof p);
    uint32_t ret = sample_vis_npu_check_and_fill_yolov3_get_result_param(npu_param, sw_param, &p);
    if (ret != 0) {
        VIS_ERR("Error,sample_vis_npu_yolov3_get_result failed");
        return ret;
    }
    const yolov3_sizes z = yolov3_work_sizes(&p);
    uint8_t *work = reinterpret_cast<uint8_t *>(p.tmp_buf_addr);
    float *map = reinterpret_cast<float *>(work);
    decoded_box *boxes = reinterpret_cast<decoded_box *>(work + z.map_bytes);
    const int64_t objectness_min = objectness_floor(static_cast<int32_t>(p.conf_threshold));
    uint32_t count = 0;
    for (uint32_t s = 0; s < VIS_YOLOV3_SCALE_NUM; ++s) {
        count = yolov3_decode_scale(&p, s, objectness_min, map, boxes, count);
    }
    if (count > 0) {
        sort_range *stack = reinterpret_cast<sort_range *>(boxes + z.total);
        stack[0].low = 0;
        stack[0].high = static_cast<int32_t>(count - 1);
        vis_npu_sort_rows_desc(reinterpret_cast<int32_t *>(boxes), DECODED_BOX_WORDS, DECODED_BOX_SCORE_WORD,
                               stack);
    }
    vis_npu_float_box_nms(boxes, count, p.nms_threshold, count);

    int32_t *bbox = reinterpret_cast<int32_t *>(p.dst_bbox_addr);
    int32_t *score = reinterpret_cast<int32_t *>(p.dst_score_addr);
    uint32_t *roi_num = reinterpret_cast<uint32_t *>(p.dst_roi_num_addr);
    size_t out = 0;
    for (uint32_t c = 0; c < p.class_num; ++c) {
        uint32_t n = 0;
        for (uint32_t i = 0; i < count; ++i) {
            const decoded_box &b = boxes[i];
            if (b.suppressed != 0 || b.class_idx != c) {
                continue;
            }
            int32_t *rec = bbox + out * VIS_NPU_BBOX_WORDS;
            rec[0] = corner_low(p.ori_img_width, b.xmin);
            rec[1] = corner_low(p.ori_img_height, b.ymin);
            rec[2] = corner_high(p.ori_img_width, b.xmax);
            rec[3] = corner_high(p.ori_img_height, b.ymax);
            score[out] = b.score;
            ++out;
            ++n;
        }
        roi_num[c] = n;
    }
    return 0;
}
