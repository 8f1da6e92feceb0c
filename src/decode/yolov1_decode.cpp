// YOLO v1 decoding: raw class probabilities times box confidences give
// per-class scores; each class is sorted as index-score pairs and
// suppressed on its own, the boxes never moving.
#include <algorithm>
#include <cstring>

#include "common/vis_log.h"
#include "common/vis_status.h"
#include "decode/yolo_steps.h"
#include "decode/yolov1_decode.h"

namespace
{

constexpr uint32_t YOLOV1_BOX_VALUES = 5;
// The sort sees pairs as rows of 32-bit words, so these two constants must follow the layout of
// yolov1_pair.
constexpr uint32_t PAIR_WORDS = 2; // {index, score}
constexpr uint32_t PAIR_SCORE_WORD = 1;

// The index is the box's position in the grid, cell * boxes per cell + box, and stays valid after
// sorting because the pair carries it along.
struct yolov1_pair {
    int32_t index;
    int32_t score;
};

// Overlap ratio of two centre-size boxes.
float yolov1_overlap(const float *a, const float *b)
{
    float a_xmin = a[0] - a[2] * 0.5f;
    float a_xmax = a[0] + a[2] * 0.5f;
    float a_ymin = a[1] - a[3] * 0.5f;
    float a_ymax = a[1] + a[3] * 0.5f;
    float b_xmin = b[0] - b[2] * 0.5f;
    float b_xmax = b[0] + b[2] * 0.5f;
    float b_ymin = b[1] - b[3] * 0.5f;
    float b_ymax = b[1] + b[3] * 0.5f;
    float iw = std::min(a_xmax, b_xmax) - std::max(a_xmin, b_xmin);
    float ih = std::min(a_ymax, b_ymax) - std::max(a_ymin, b_ymin);
    // Both sides are tested because two negative extents would multiply to a positive area for
    // boxes that do not touch.
    float inter = (iw < 0.0f || ih < 0.0f) ? 0.0f : iw * ih;
    // Two 4 x 4 boxes with centres 2 apart in x share 2 * 4 = 8, so the ratio is 8 / (16 + 16 -
    // 8), or one third.
    return inter / (a[2] * a[3] + b[2] * b[3] - inter);
}

// Walks the sorted pairs: each keeper suppresses the later pairs that
// overlap it more than the threshold. A pass ends at the first zero score;
// the walk ends at the first zero keeper or first candidate.
void yolov1_suppress(yolov1_pair *pairs, uint32_t NUM, int32_t *class_scores, const float *boxes,
                     int32_t nms_threshold)
{
    // Scores are sorted largest first, so a zero here means the class has no box at all.
    if (pairs[0].score == 0) {
        return;
    }
    uint32_t n = 0;
    for (;;) {
        // The bound is tested first so that pairs[n + 1] is not read past the last pair.
        if (n + 1 == NUM || pairs[n + 1].score == 0) {
            return;
        }
        const float *keeper = boxes + static_cast<size_t>(pairs[n].index) * 4;
        for (uint32_t j = n + 1; j < NUM; ++j) {
            if (pairs[j].score == 0) {
                break;
            }
            const float *cand = boxes + static_cast<size_t>(pairs[j].index) * 4;
            // The ratio is brought to 12 fraction bits to match the threshold: one third becomes
            // 1365. An overlap equal to the threshold does not suppress.
            int32_t overlap = vis_npu_f32_to_s32(yolov1_overlap(keeper, cand) * VIS_NPU_Q12_SCALE_F32);
            if (overlap > nms_threshold) {
                class_scores[pairs[j].index] = 0;
                pairs[j].score = 0;
            }
        }
        ++n;
        if (pairs[n].score == 0) {
            return;
        }
    }
}

} // namespace

uint32_t sample_vis_npu_yolov1_get_result(npu_param *npu_param, yolov1_sw_param *sw_param)
{
    yolov1_get_result_param p;
    std::memset(&p, 0, sizeof p);
    uint32_t ret = sample_vis_npu_check_and_fill_yolov1_get_result_param(npu_param, sw_param, &p);
    if (ret != 0) {
        VIS_ERR("Error,sample_vis_npu_check_yolov1_get_result_param failed");
        return ret;
    }
    const uint32_t b_num = p.bbox_num_each_grid;
    const uint32_t c_num = p.class_num;
    const uint32_t g_num = p.grid_num_height * p.grid_num_width;
    // Boxes in the whole grid, and so the number of scores each class has. A 7 x 7 grid with 2
    // boxes a cell gives 98.
    const uint32_t NUM = g_num * b_num;
    const size_t n_num = static_cast<size_t>(YOLOV1_BOX_VALUES * b_num + c_num) * g_num;

    const int32_t *src = reinterpret_cast<const int32_t *>(p.src_addr);
    // The work buffer holds, in order, the vector as floats, the scores of every class, one
    // class's pairs and the sort stack. Each region starts where the previous one ends, so a
    // change in one size moves all that follow.
    float *f = reinterpret_cast<float *>(p.tmp_buf_addr);
    int32_t *scores = reinterpret_cast<int32_t *>(f + n_num);
    yolov1_pair *pairs = reinterpret_cast<yolov1_pair *>(scores + static_cast<size_t>(c_num) * NUM);
    sort_range *stack = reinterpret_cast<sort_range *>(pairs + NUM);

    for (size_t k = 0; k < n_num; ++k) {
        f[k] = vis_npu_q12_to_f32(src[k]);
    }
    // The vector holds all class probabilities, then all confidences, then all boxes. For 49
    // cells, 20 classes and 2 boxes a cell, confidences start at 980, boxes at 1078, and the end
    // is 1470.
    const float *prob = f;
    const float *conf = f + static_cast<size_t>(g_num) * c_num;
    float *boxes = f + static_cast<size_t>(g_num) * c_num + static_cast<size_t>(g_num) * b_num;

    for (uint32_t i = 0; i < g_num; ++i) {
        for (uint32_t b = 0; b < b_num; ++b) {
            for (uint32_t c = 0; c < c_num; ++c) {
                float v = prob[static_cast<size_t>(i) * c_num + c] *
                          conf[static_cast<size_t>(i) * b_num + b] * VIS_NPU_Q12_SCALE_F32;
                // Scores are stored class after class, unlike the probabilities, which lie cell
                // after cell. This gives each class a contiguous run of NUM scores to threshold
                // and sort.
                scores[static_cast<size_t>(c) * NUM + i * b_num + b] = vis_npu_f32_to_s32(v);
            }
        }
    }
    for (uint32_t i = 0; i < g_num; ++i) {
        const float row = static_cast<float>(i / p.grid_num_width);
        const float col = static_cast<float>(i % p.grid_num_width);
        for (uint32_t b = 0; b < b_num; ++b) {
            // Boxes are converted to pixels in place, once, before the class loop, since every
            // class reads the same ones. Converting a second time would corrupt them.
            float *box = boxes + (static_cast<size_t>(i) * b_num + b) * 4;
            // The centre is an offset within its cell: column 3 with offset 0.5, on a grid 7 wide
            // and an image 448 wide, gives 3.5 / 7 * 448 = 224.
            box[0] =
                (col + box[0]) / static_cast<float>(p.grid_num_width) * static_cast<float>(p.ori_img_width);
            box[1] =
                (row + box[1]) / static_cast<float>(p.grid_num_height) * static_cast<float>(p.ori_img_height);
            // The vector carries the square root of the size as a fraction of the image, so 0.5 on
            // a 448 wide image gives 0.25 * 448 = 112.
            box[2] = box[2] * box[2] * static_cast<float>(p.ori_img_width);
            box[3] = box[3] * box[3] * static_cast<float>(p.ori_img_height);
        }
    }

    int32_t *dst_bbox = reinterpret_cast<int32_t *>(p.dst_bbox_addr);
    int32_t *dst_score = reinterpret_cast<int32_t *>(p.dst_score_addr);
    uint32_t *roi_num = reinterpret_cast<uint32_t *>(p.dst_roi_num_addr);
    const int32_t conf_threshold = static_cast<int32_t>(p.conf_threshold);
    // Counts records over all classes, while n below restarts for each one.
    size_t out = 0;
    for (uint32_t c = 0; c < c_num; ++c) {
        int32_t *class_scores = scores + static_cast<size_t>(c) * NUM;
        for (uint32_t k = 0; k < NUM; ++k) {
            // A score equal to the threshold is kept. Zero marks a dropped box from here on, for
            // the suppression and the output alike.
            if (class_scores[k] < conf_threshold) {
                class_scores[k] = 0;
            }
            // The pairs are rebuilt for each class because the previous class left them sorted and
            // partly zeroed.
            pairs[k].index = static_cast<int32_t>(k);
            pairs[k].score = class_scores[k];
        }
        // The sort takes its inclusive range from the first stack entry, which is therefore set
        // again for each class.
        stack[0].low = 0;
        stack[0].high = static_cast<int32_t>(NUM - 1);
        vis_npu_sort_rows_desc(reinterpret_cast<int32_t *>(pairs), PAIR_WORDS, PAIR_SCORE_WORD, stack);
        yolov1_suppress(pairs, NUM, class_scores, boxes, static_cast<int32_t>(p.nms_threshold));

        uint32_t n = 0;
        for (uint32_t k = 0; k < NUM; ++k) {
            // Skips rather than stops, because suppression can leave zeros between kept pairs.
            if (pairs[k].score == 0) {
                continue;
            }
            const float *box = boxes + static_cast<size_t>(pairs[k].index) * 4;
            float x1 = box[0] - box[2] * 0.5f;
            float y1 = box[1] - box[3] * 0.5f;
            dst_score[out] = pairs[k].score;
            int32_t *rec = dst_bbox + out * VIS_NPU_BBOX_WORDS;
            rec[0] = vis_npu_corner_low_clamp_then_truncate(x1);
            rec[1] = vis_npu_corner_low_clamp_then_truncate(y1);
            rec[2] = vis_npu_corner_high_clamp_then_truncate(box[0] + box[2] * 0.5f, p.ori_img_width);
            rec[3] = vis_npu_corner_high_clamp_then_truncate(box[1] + box[3] * 0.5f, p.ori_img_height);
            ++out;
            ++n;
        }
        // Stored even when zero, so that a reader can find each class's first record by adding up
        // the counts before it.
        roi_num[c] = n;
    }
    return 0;
}
