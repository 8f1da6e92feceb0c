// YOLO v3 decoding: anchors whose objectness can pass the confidence
// threshold are gathered into the scale's map (their values contiguous, at
// the place a full transposition would give them) and decoded; candidates
// above the threshold become boxes, and one suppression over all classes
// keeps the best.
#include <cmath>
#include <cstring>

#include "common/vis_log.h"
#include "common/vis_status.h"
#include "decode/yolo_steps.h"
#include "decode/yolov3_decode.h"

namespace
{

struct yolov3_sizes {
    uint64_t map_bytes; // the largest scale's tensor as floats
    uint32_t total;     // candidate boxes over all scales
};

yolov3_sizes yolov3_work_sizes(const yolov3_get_result_param *p)
{
    yolov3_sizes z{0, 0};
    uint64_t values = static_cast<uint64_t>(p->class_num) + VIS_NPU_YOLO_BOX_VALUES;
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
    return vis_npu_f32_to_s32(vis_npu_yolo_logistic(vis_npu_q12_to_f32(raw)) * VIS_NPU_Q12_SCALE_F32);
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

// An anchor's width or height as a fraction of the image: its size in
// input pixels times e^t (in double), over the image's size.
float yolov3_anchor_extent(float bias, float t, uint32_t img_size)
{
    const double e = std::exp(static_cast<double>(t));
    return static_cast<float>(static_cast<double>(bias) * e) / static_cast<float>(img_size);
}

// Decodes the anchor of cell (row, col): its values are gathered into the
// scale's map at the anchor's place (as they are; their activations are
// computed only where they can change the result), the box is appended
// when its score passes. Returns the new count. Kept out of line: few
// anchors get here, and inlined into the scale's scan it crowds the scan's
// registers.
[[gnu::noinline]] uint32_t yolov3_decode_anchor(const yolov3_get_result_param *p, uint32_t s,
                                                const yolov3_scale &g, uint32_t row, uint32_t col, uint32_t a,
                                                float *map, decoded_box *boxes, uint32_t count)
{
    const uint32_t values = p->class_num + VIS_NPU_YOLO_BOX_VALUES;
    const uint32_t chn = p->bbox_num_each_grid * values;
    float *v = map + (static_cast<size_t>(row) * g.width + col) * chn + static_cast<size_t>(a) * values;
    const int32_t *cell = g.src + row * g.row_pitch + col;
    for (uint32_t i = 0; i < values; ++i) {
        v[i] = vis_npu_q12_to_f32(cell[(static_cast<uint64_t>(a) * values + i) * g.chn_pitch]);
    }
    // The logistic is non-decreasing, and a later class replaces the best
    // only when strictly greater: a class whose value is not above the
    // best one's cannot win, and its logistic is not needed.
    const float *cls = v + VIS_NPU_YOLO_BOX_VALUES;
    uint32_t best = 0;
    float best_value = cls[0];
    float prob = vis_npu_yolo_logistic(cls[0]);
    for (uint32_t c = 1; c < p->class_num; ++c) {
        if (cls[c] > best_value) {
            const float q = vis_npu_yolo_logistic(cls[c]);
            if (q > prob) {
                prob = q;
                best = c;
                best_value = cls[c];
            }
        }
    }
    const int32_t score = vis_npu_yolo_score(vis_npu_yolo_logistic(v[VIS_NPU_YOLO_OBJECTNESS]), prob);
    if (!vis_npu_yolo_score_passes(p->conf_threshold, score)) {
        return count;
    }
    const float cx = vis_npu_yolo_centre(v[0], col, g.width);
    const float cy = vis_npu_yolo_centre(v[1], row, g.height);
    const float w = yolov3_anchor_extent(p->bias[s][2 * a], v[2], p->ori_img_width);
    const float h = yolov3_anchor_extent(p->bias[s][2 * a + 1], v[3], p->ori_img_height);
    return vis_npu_yolo_append_box(boxes, count, cx, cy, w, h, score, best);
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
    const uint64_t values = p->class_num + VIS_NPU_YOLO_BOX_VALUES;
    for (uint32_t row = 0; row < g.height; ++row) {
        for (uint32_t col = 0; col < g.width; ++col) {
            const int32_t *cell = g.src + row * g.row_pitch + col;
            for (uint32_t a = 0; a < anchors; ++a) {
                if (cell[(a * values + VIS_NPU_YOLO_OBJECTNESS) * g.chn_pitch] < objectness_min) {
                    continue;
                }
                count = yolov3_decode_anchor(p, s, g, row, col, a, map, boxes, count);
            }
        }
    }
    return count;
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
        vis_npu_yolo_sort_boxes(boxes, count, reinterpret_cast<sort_range *>(boxes + z.total));
    }
    vis_npu_float_box_nms(boxes, count, p.nms_threshold, count);

    vis_npu_yolo_results dst;
    dst.bbox = reinterpret_cast<int32_t *>(p.dst_bbox_addr);
    dst.score = reinterpret_cast<int32_t *>(p.dst_score_addr);
    dst.class_roi_num = reinterpret_cast<uint32_t *>(p.dst_roi_num_addr);
    vis_npu_yolo_write_results(boxes, count, p.class_num, p.ori_img_width, p.ori_img_height,
                               vis_npu_corner_order::truncate_then_clamp, &dst);
    return 0;
}
