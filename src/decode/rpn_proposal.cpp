// The proposal step of the two-stage detectors: objectness softmax, anchor
// decoding, clipping, filtering, partial sort, suppression and output of
// the best proposals in Q12.
#include <algorithm>
#include <cmath>

#include <safe_mem_lib.h>

#include "common/vis_log.h"
#include "common/vis_status.h"
#include "decode/decode_common.h"
#include "decode/rcnn_types.h"
#include "decode/rpn_util.h"

namespace
{

// The four areas of the work buffer, 56 bytes an anchor.
struct rpn_work {
    // Still Q12 integers, regrouped by anchor; rpn_decode converts them.
    int32_t *deltas;         // N x {dx, dy, dw, dh}
    // Filled with raw scores by rpn_gather, then turned into probabilities in place by the
    // softmax.
    float *probs;            // N x {background, object}
    rpn_proposal *proposals; // N records
    // Pending ranges of the sort, kept here instead of recursing.
    sort_range *stack;       // N entries
};

// Splits one buffer by byte offset: 16 bytes of deltas, 8 of probabilities, 24 of proposal and 8
// of stack per anchor. For n = 100 the areas start at 0, 1600, 2400 and 4800 and end at 5600. A
// change to a record's size must be matched here and in the size calculation.
rpn_work rpn_work_areas(uint64_t tmp_addr, size_t n)
{
    uint8_t *base = rpn_ptr<uint8_t>(tmp_addr);
    rpn_work w;
    w.deltas = reinterpret_cast<int32_t *>(base);
    w.probs = reinterpret_cast<float *>(base + 16 * n);
    w.proposals = reinterpret_cast<rpn_proposal *>(base + 24 * n);
    w.stack = reinterpret_cast<sort_range *>(base + 48 * n);
    return w;
}

// Element (c, y, x) of a blob of `height` rows of `stride` bytes a channel.
inline int32_t conv_elem(const int32_t *data, uint32_t height, uint32_t stride, uint32_t c, uint32_t y,
                         uint32_t x)
{
    const size_t row_words = stride / 4;
    return data[static_cast<size_t>(c) * height * row_words + static_cast<size_t>(y) * row_words + x];
}

// Reorders the maps from one plane per channel to one record per anchor, the order in which
// rpn_decode walks the anchor table.
void rpn_gather(const rpn_param *param, uint32_t anchor_num, const rpn_work &w)
{
    const int32_t *score = rpn_ptr<const int32_t>(param->conv_addr[0]);
    const int32_t *delta = rpn_ptr<const int32_t>(param->conv_addr[1]);
    for (uint32_t c = 0; c < param->conv_chn[1]; c++) {
        // Channels hold four deltas per anchor in turn: channel 6 is anchor 1, component 2, which
        // is dw.
        const uint32_t a = c / 4;
        const uint32_t k = c % 4;
        for (uint32_t y = 0; y < param->conv_height[1]; y++) {
            for (uint32_t x = 0; x < param->conv_width[1]; x++) {
                // Anchors vary fastest, then x, then y. With a width of 50 and 9 anchors, y = 1, x
                // = 2, a = 3 gives (50 + 2) x 9 + 3 = 471.
                const size_t n = (static_cast<size_t>(y) * param->conv_width[1] + x) * anchor_num + a;
                w.deltas[4 * n + k] = conv_elem(delta, param->conv_height[1], param->conv_stride[1], c, y, x);
                // The score map holds all background channels first and the object channels after
                // them, hence the anchor_num offset. The pair is stored again with the same values
                // for each of the anchor's four delta channels.
                w.probs[2 * n] = vis_npu_q12_to_f32(
                    conv_elem(score, param->conv_height[0], param->conv_stride[0], a, y, x));
                w.probs[2 * n + 1] = vis_npu_q12_to_f32(
                    conv_elem(score, param->conv_height[0], param->conv_stride[0], anchor_num + a, y, x));
            }
        }
    }
}

// Shifts each anchor's centre by its size times dx, dy and scales its sides by the exponential of
// dw, dh. The centre and sides are converted to integers before the corners are formed, so keeping
// them as floats would change results. An anchor from 0 to 15 has side 16 and centre 8; with no
// shift and a scale of 1 it decodes to 0 and 16.
void rpn_decode(const rpn_param *param, size_t n_total, const rpn_work &w)
{
    const int32_t *anchors = rpn_ptr<const int32_t>(param->anchor_addr);
    for (size_t n = 0; n < n_total; n++) {
        const int32_t *an = anchors + 4 * n;
        const int32_t *d = w.deltas + 4 * n;
        const int32_t aw = rpn_wrap_add(rpn_wrap_sub(an[2], an[0]), 1);
        const int32_t ah = rpn_wrap_add(rpn_wrap_sub(an[3], an[1]), 1);
        const float fw = static_cast<float>(aw);
        const float fh = static_cast<float>(ah);
        const int32_t cx = rpn_wrap_add(an[0], vis_npu_f32_to_s32(0.5f * fw));
        const int32_t cy = rpn_wrap_add(an[1], vis_npu_f32_to_s32(0.5f * fh));
        const int32_t pcx =
            vis_npu_f32_to_s32(std::fmaf(fw, vis_npu_q12_to_f32(d[0]), static_cast<float>(cx)));
        const int32_t pcy =
            vis_npu_f32_to_s32(std::fmaf(fh, vis_npu_q12_to_f32(d[1]), static_cast<float>(cy)));
        const int32_t pw = vis_npu_f32_to_s32(fw * vis_npu_table_exp(d[2]));
        const int32_t ph = vis_npu_f32_to_s32(fh * vis_npu_table_exp(d[3]));
        rpn_proposal &q = w.proposals[n];
        q.x1 = vis_npu_f32_to_s32(std::fmaf(-0.5f, static_cast<float>(pw), static_cast<float>(pcx)));
        q.y1 = vis_npu_f32_to_s32(std::fmaf(-0.5f, static_cast<float>(ph), static_cast<float>(pcy)));
        q.x2 = vis_npu_f32_to_s32(std::fmaf(0.5f, static_cast<float>(pw), static_cast<float>(pcx)));
        q.y2 = vis_npu_f32_to_s32(std::fmaf(0.5f, static_cast<float>(ph), static_cast<float>(pcy)));
        // Only the object probability is kept, in Q12: 0.75 becomes 3072.
        q.score = vis_npu_f32_to_s32(w.probs[2 * n + 1] * VIS_NPU_Q12_SCALE_F32);
        q.suppressed = 0;
    }
}

// Drops proposals scoring below the threshold and packs the rest to the
// front, in order.
uint32_t vis_npu_rpn_filter_bbox(rpn_proposal *proposals, uint32_t filter_threshold, uint32_t *count)
{
    // With no threshold the list is not packed. Boxes marked as too small stay in it with their
    // flag set, count towards num_before_nms, and are skipped by suppression and output.
    if (filter_threshold == 0) {
        return 0;
    }
    const uint32_t n = *count;
    for (uint32_t i = 0; i < n; i++) {
        if (proposals[i].score < static_cast<int32_t>(filter_threshold)) {
            proposals[i].suppressed = 1;
        }
    }
    uint32_t kept = 0;
    for (uint32_t i = 0; i < n; i++) {
        if (proposals[i].suppressed != 0) {
            continue;
        }
        // A row already in place is not copied onto itself, since memcpy_s does not permit
        // overlapping regions. With a threshold of 8, scores 10, 5, 20 move the third row to slot
        // 1 and leave a count of 2.
        if (kept != i &&
            memcpy_s(&proposals[kept], sizeof(rpn_proposal), &proposals[i], sizeof(rpn_proposal)) != EOK) {
            VIS_ERR("Error,memcpy_s %u-th propoasl failed!", i);
            return VIS_NPU_ERR_ILLEGAL_PARAM;
        }
        kept++;
    }
    *count = kept;
    return 0;
}

// Clips before measuring, so the size test sees only the part inside the picture: at width 1920, x
// from 1915 to 1960 becomes 1915 to 1919, a side of 5.
uint32_t vis_npu_rpn_clip_and_filter_bbox(const rpn_param *param, rpn_proposal *proposals, uint32_t *count)
{
    const int32_t max_x = static_cast<int32_t>(param->ori_img_width) - 1;
    const int32_t max_y = static_cast<int32_t>(param->ori_img_height) - 1;
    const uint32_t n = *count;
    for (uint32_t i = 0; i < n; i++) {
        rpn_proposal &q = proposals[i];
        q.x1 = std::max(std::min(q.x1, max_x), 0);
        q.y1 = std::max(std::min(q.y1, max_y), 0);
        q.x2 = std::max(std::min(q.x2, max_x), 0);
        q.y2 = std::max(std::min(q.y2, max_y), 0);
    }
    for (uint32_t i = 0; i < n; i++) {
        rpn_proposal &q = proposals[i];
        const uint32_t w = static_cast<uint32_t>(rpn_wrap_add(rpn_wrap_sub(q.x2, q.x1), 1));
        const uint32_t h = static_cast<uint32_t>(rpn_wrap_add(rpn_wrap_sub(q.y2, q.y1), 1));
        if (w < param->min_box_size || h < param->min_box_size) {
            q.suppressed = 1;
        }
    }
    uint32_t ret = vis_npu_rpn_filter_bbox(proposals, param->filter_threshold, count);
    if (ret != 0) {
        VIS_ERR("Error,vis_npu_rpn_filter_bbox failed!");
    }
    return ret;
}

} // namespace

// Tests only param itself for null; the addresses and sizes in it must have been checked before.
uint32_t vis_npu_rpn(rpn_param *param)
{
    if (param == nullptr) {
        VIS_ERR("Error,param is PF_NULL!");
        return VIS_NPU_ERR_NULL_PTR;
    }
    const uint32_t anchor_num = param->ratio_anchor_num * param->scale_anchor_num;
    const uint32_t n_total = param->conv_height[0] * param->conv_width[0] * anchor_num;
    const rpn_work w = rpn_work_areas(param->tmp_buf_addr, n_total);

    rpn_gather(param, anchor_num, w);
    // Has to run between gathering and decoding, because rpn_decode takes the score from the
    // normalised pair.
    for (size_t n = 0; n < n_total; n++) {
        vis_npu_softmax_in_place(w.probs + 2 * n, 2);
    }
    rpn_decode(param, n_total, w);

    uint32_t count = n_total;
    uint32_t ret = vis_npu_rpn_clip_and_filter_bbox(param, w.proposals, &count);
    // On this path neither the output rows nor the proposal count is written.
    if (ret != 0) {
        VIS_ERR("Error,vis_npu_rpn_clip_and_filter_bbox failed!");
        return ret;
    }

    uint32_t m = count;
    // Also protects the sort from an empty list, where count - 1 would wrap. A single proposal
    // needs neither sorting nor suppression.
    if (count > 1) {
        // The sort takes the last index, not the count, and settles only the ranks up to the
        // limit; rows further back may stay unordered.
        vis_npu_proposal_quick_sort(w.proposals, count - 1, w.stack, param->num_before_nms);
        m = std::min(count, param->num_before_nms);
        vis_npu_proposal_nms(w.proposals, m, param->nms_threshold, param->max_roi_num);
    }

    uint8_t *dst = rpn_ptr<uint8_t>(param->dst_addr);
    uint32_t out = 0;
    // Stops at m because rows past it never went through suppression. The survivors are written in
    // descending score order without gaps.
    for (uint32_t i = 0; i < m && out < param->max_roi_num; i++) {
        const rpn_proposal &q = w.proposals[i];
        if (q.suppressed != 0) {
            continue;
        }
        int32_t *row = reinterpret_cast<int32_t *>(dst + static_cast<size_t>(out) * param->dst_stride);
        row[0] = rpn_to_q12(q.x1);
        row[1] = rpn_to_q12(q.y1);
        row[2] = rpn_to_q12(q.x2);
        row[3] = rpn_to_q12(q.y2);
        out++;
    }
    *rpn_ptr<uint32_t>(param->roi_num_addr) = out;
    return 0;
}
