// YOLO v2 decoding: the channel-major vector is transposed once so that
// each anchor's values are contiguous for the class softmax; candidates
// above the confidence threshold are sorted and suppressed across classes.
#include <cmath>
#include <cstring>

#include "common/vis_log.h"
#include "common/vis_status.h"
#include "decode/yolo_steps.h"
#include "decode/yolov2_decode.h"

namespace
{

// The work buffer's regions, in their order.
struct yolov2_work {
    float *vector;     // the output vector as floats
    sort_range *stack; // one entry a candidate
    decoded_box *boxes;
    float *map; // the vector cell by cell
};

yolov2_work yolov2_work_regions(const yolov2_get_result_param *p, size_t n_num, size_t NUM)
{
    yolov2_work w;
    w.vector = reinterpret_cast<float *>(p->tmp_buf_addr);
    w.stack = reinterpret_cast<sort_range *>(w.vector + n_num);
    w.boxes = reinterpret_cast<decoded_box *>(w.stack + NUM);
    w.map = reinterpret_cast<float *>(w.boxes + NUM);
    return w;
}

// Copies the vector as floats, then transposes it into the map: all the
// channels of cell 0, then of cell 1, and so on.
void yolov2_transpose(const yolov2_get_result_param *p, size_t n_num, const yolov2_work &w)
{
    const int32_t *src = reinterpret_cast<const int32_t *>(p->src_addr);
    for (size_t k = 0; k < n_num; ++k) {
        w.vector[k] = vis_npu_q12_to_f32(src[k]);
    }
    const uint32_t gw = p->grid_num_width;
    const uint32_t g_num = p->grid_num_height * gw;
    const uint32_t chn = (p->class_num + VIS_NPU_YOLO_BOX_VALUES) * p->bbox_num_each_grid;
    size_t idx = 0;
    for (uint32_t r = 0; r < p->grid_num_height; ++r) {
        for (uint32_t q = 0; q < gw; ++q) {
            for (uint32_t k = 0; k < chn; ++k) {
                w.map[idx++] = w.vector[static_cast<size_t>(k) * g_num + r * gw + q];
            }
        }
    }
}

// The index of the largest probability; a later one replaces the best only
// when strictly greater, so the first of equal ones wins.
uint32_t yolov2_best_class(const float *prob, uint32_t class_num, float *best_prob)
{
    uint32_t best = 0;
    float p = prob[0];
    for (uint32_t c = 1; c < class_num; ++c) {
        if (prob[c] > p) {
            p = prob[c];
            best = c;
        }
    }
    *best_prob = p;
    return best;
}

// An anchor's width or height as a fraction of the image: its size in grid
// cells times e^t over the grid's size, in double.
float yolov2_anchor_extent(float bias, float t, uint32_t grid)
{
    const double e = std::exp(static_cast<double>(t));
    return static_cast<float>(static_cast<double>(bias) * e / static_cast<double>(grid));
}

// Decodes anchor a of cell (r, q), its values v in the map: the class
// scores become probabilities in place, the box is appended when its score
// passes. Returns the new count.
uint32_t yolov2_decode_anchor(const yolov2_get_result_param *p, float *v, uint32_t r, uint32_t q, uint32_t a,
                              decoded_box *boxes, uint32_t count)
{
    const float o = vis_npu_yolo_logistic(v[VIS_NPU_YOLO_OBJECTNESS]);
    float *cls = v + VIS_NPU_YOLO_BOX_VALUES;
    vis_npu_softmax_in_place(cls, p->class_num);
    float prob = 0.0f;
    const uint32_t best = yolov2_best_class(cls, p->class_num, &prob);
    const int32_t score = vis_npu_yolo_score(o, prob);
    if (!vis_npu_yolo_score_passes(p->conf_threshold, score)) {
        return count;
    }
    const float cx = vis_npu_yolo_centre(v[0], q, p->grid_num_width);
    const float cy = vis_npu_yolo_centre(v[1], r, p->grid_num_height);
    const float w = yolov2_anchor_extent(p->bias[2 * a], v[2], p->grid_num_width);
    const float h = yolov2_anchor_extent(p->bias[2 * a + 1], v[3], p->grid_num_height);
    return vis_npu_yolo_append_box(boxes, count, cx, cy, w, h, score, best);
}

// Decodes every anchor of every cell in the map, cell by cell; returns the
// number of candidates appended to boxes.
uint32_t yolov2_decode_cells(const yolov2_get_result_param *p, float *map, decoded_box *boxes)
{
    const uint32_t b_num = p->bbox_num_each_grid;
    const uint32_t values = p->class_num + VIS_NPU_YOLO_BOX_VALUES;
    const uint32_t gw = p->grid_num_width;
    const uint32_t g_num = p->grid_num_height * gw;
    uint32_t count = 0;
    for (uint32_t i = 0; i < g_num; ++i) {
        for (uint32_t a = 0; a < b_num; ++a) {
            float *v = map + (static_cast<size_t>(i) * b_num + a) * values;
            count = yolov2_decode_anchor(p, v, i / gw, i % gw, a, boxes, count);
        }
    }
    return count;
}

} // namespace

uint32_t sample_vis_npu_yolov2_get_result(npu_param *npu_param, yolov2_sw_param *sw_param)
{
    yolov2_get_result_param p;
    std::memset(&p, 0, sizeof p);
    uint32_t ret = sample_vis_npu_check_and_fill_yolov2_get_result_param(npu_param, sw_param, &p);
    if (ret != 0) {
        VIS_ERR("Error,sample_vis_npu_check_yolov2_get_result_param failed");
        return ret;
    }
    const size_t g_num = static_cast<size_t>(p.grid_num_height) * p.grid_num_width;
    const size_t NUM = g_num * p.bbox_num_each_grid;
    const size_t n_num = NUM * (p.class_num + VIS_NPU_YOLO_BOX_VALUES);
    const yolov2_work w = yolov2_work_regions(&p, n_num, NUM);

    yolov2_transpose(&p, n_num, w);
    const uint32_t count = yolov2_decode_cells(&p, w.map, w.boxes);
    // A single candidate is its own order.
    if (count >= 2) {
        vis_npu_yolo_sort_boxes(w.boxes, count, w.stack);
    }
    vis_npu_float_box_nms(w.boxes, count, p.nms_threshold, count);

    vis_npu_yolo_results dst;
    dst.bbox = reinterpret_cast<int32_t *>(p.dst_bbox_addr);
    dst.score = reinterpret_cast<int32_t *>(p.dst_score_addr);
    dst.class_roi_num = reinterpret_cast<uint32_t *>(p.dst_roi_num_addr);
    vis_npu_yolo_write_results(w.boxes, count, p.class_num, p.ori_img_width, p.ori_img_height,
                               vis_npu_corner_order::clamp_then_truncate, &dst);
    return 0;
}
