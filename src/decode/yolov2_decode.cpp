// YOLO v2 decoding: the channel-major vector is transposed once so that
// each anchor's values are contiguous for the class softmax; candidates
// above the confidence threshold are sorted and suppressed across classes.
#include <safe_mem_lib.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "common/vis_log.h"
#include "common/vis_status.h"
#include "decode/yolov2_decode.h"

namespace
{

constexpr uint32_t YOLOV2_BOX_VALUES = 5; // tx, ty, tw, th, objectness

int32_t corner_low(float v)
{
    return v > 0.0f ? vis_npu_f32_to_s32(v) : 0;
}

int32_t corner_high(float v, uint32_t size)
{
    return vis_npu_f32_to_s32(std::min(v, static_cast<float>(size)));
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
    const uint32_t b_num = p.bbox_num_each_grid;
    const uint32_t c_num = p.class_num;
    const uint32_t gw = p.grid_num_width;
    const uint32_t g_num = p.grid_num_height * gw;
    const uint32_t values = c_num + YOLOV2_BOX_VALUES;
    const uint32_t chn = values * b_num;
    const size_t n_num = static_cast<size_t>(chn) * g_num;
    const size_t k_num = static_cast<size_t>(g_num) * b_num;

    const int32_t *src = reinterpret_cast<const int32_t *>(p.src_addr);
    float *f = reinterpret_cast<float *>(p.tmp_buf_addr);
    sort_range *stack = reinterpret_cast<sort_range *>(f + n_num);
    decoded_box *boxes = reinterpret_cast<decoded_box *>(stack + k_num);
    float *map = reinterpret_cast<float *>(boxes + k_num);

    for (size_t k = 0; k < n_num; ++k) {
        f[k] = vis_npu_q12_to_f32(src[k]);
    }
    size_t idx = 0;
    for (uint32_t r = 0; r < p.grid_num_height; ++r) {
        for (uint32_t q = 0; q < gw; ++q) {
            for (uint32_t k = 0; k < chn; ++k) {
                map[idx++] = f[static_cast<size_t>(k) * g_num + r * gw + q];
            }
        }
    }

    const int32_t conf_threshold = static_cast<int32_t>(p.conf_threshold);
    uint32_t count = 0;
    for (uint32_t i = 0; i < g_num; ++i) {
        const uint32_t r = i / gw;
        const uint32_t q = i % gw;
        for (uint32_t a = 0; a < b_num; ++a) {
            float *v = map + (static_cast<size_t>(i) * b_num + a) * values;
            double ex = std::exp(-static_cast<double>(v[0]));
            double ey = std::exp(-static_cast<double>(v[1]));
            double ew = std::exp(static_cast<double>(v[2]));
            double eh = std::exp(static_cast<double>(v[3]));
            float o = static_cast<float>(1.0 / (std::exp(-static_cast<double>(v[4])) + 1.0));
            float *cls = v + YOLOV2_BOX_VALUES;
            vis_npu_softmax_in_place(cls, c_num);
            uint32_t best = 0;
            float prob = cls[0];
            for (uint32_t c = 1; c < c_num; ++c) {
                if (cls[c] > prob) {
                    prob = cls[c];
                    best = c;
                }
            }
            int32_t score = vis_npu_f32_to_s32(o * prob * VIS_NPU_Q12_SCALE_F32);
            if (!(conf_threshold < score)) {
                continue;
            }
            float cx =
                (static_cast<float>(1.0 / (1.0 + ex)) + static_cast<float>(q)) / static_cast<float>(gw);
            float cy = (static_cast<float>(1.0 / (1.0 + ey)) + static_cast<float>(r)) /
                       static_cast<float>(p.grid_num_height);
            float w = static_cast<float>(static_cast<double>(p.bias[2 * a]) * ew / static_cast<double>(gw));
            float h = static_cast<float>(static_cast<double>(p.bias[2 * a + 1]) * eh /
                                         static_cast<double>(p.grid_num_height));
            decoded_box &box = boxes[count++];
            box.xmin = cx - w * 0.5f;
            box.xmax = cx + w * 0.5f;
            box.ymin = cy - h * 0.5f;
            box.ymax = cy + h * 0.5f;
            box.score = score;
            box.class_idx = best;
            box.suppressed = 0;
        }
    }
    if (count >= 2) {
        stack[0].low = 0;
        stack[0].high = static_cast<int32_t>(count - 1);
        vis_npu_sort_rows_desc(reinterpret_cast<int32_t *>(boxes), DECODED_BOX_WORDS, DECODED_BOX_SCORE_WORD,
                               stack);
    }
    vis_npu_float_box_nms(boxes, count, p.nms_threshold, count);

    int32_t *dst_bbox = reinterpret_cast<int32_t *>(p.dst_bbox_addr);
    int32_t *dst_score = reinterpret_cast<int32_t *>(p.dst_score_addr);
    uint32_t *roi_num = reinterpret_cast<uint32_t *>(p.dst_roi_num_addr);
    size_t counts_bytes = static_cast<size_t>(c_num) * sizeof(uint32_t);
    (void)memset_s(roi_num, counts_bytes, 0, counts_bytes);
    const float img_w = static_cast<float>(p.ori_img_width);
    const float img_h = static_cast<float>(p.ori_img_height);
    size_t out = 0;
    for (uint32_t c = 0; c < c_num; ++c) {
        for (uint32_t i = 0; i < count; ++i) {
            const decoded_box &b = boxes[i];
            if (b.suppressed != 0 || b.class_idx != c) {
                continue;
            }
            int32_t *rec = dst_bbox + out * VIS_NPU_BBOX_WORDS;
            rec[0] = corner_low(img_w * b.xmin);
            rec[1] = corner_low(img_h * b.ymin);
            rec[2] = corner_high(img_w * b.xmax, p.ori_img_width);
            rec[3] = corner_high(img_h * b.ymax, p.ori_img_height);
            dst_score[out] = b.score;
            ++out;
            ++roi_num[c];
        }
    }
    return 0;
}
