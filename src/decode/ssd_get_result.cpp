// SSD decoding: class softmax, box decoding against the priors, per-class
// sort and suppression, and the keep-top-k limit over classes 1 and on.
#include <algorithm>
#include <cmath>

#include "common/vis_log.h"
#include "common/vis_status.h"
#include "decode/decode_common.h"
#include "decode/rcnn_types.h"
#include "decode/rpn_util.h"
#include "decode/ssd_decode.h"

namespace
{

// Turns the network outputs of six layers into packed lists of boxes and scores, class after
// class. After the request is checked, the softmax and the box decoding each run once and number
// their results by the same running prior index. Each class then combines the two into proposals,
// sorts and suppresses them, and appends the survivors to the shared result arrays. If the total
// exceeds keep_top_k, a last pass regathers classes 1 and on and rewrites their part. The proposal
// and stack regions are reused for each class, so the classes must run one after another.
constexpr uint32_t SSD_LOC_VALUES = 4;

// Total priors over the six layers.
size_t ssd_prior_num(const ssd_get_result_param *p)
{
    size_t n = 0;
    for (uint32_t i = 0; i < SSD_LAYER_NUM; i++) {
        // Exact for each layer, since loc_width was checked to be a multiple of four.
        n += static_cast<size_t>(p->loc_chn[i]) * p->loc_height[i] * p->loc_width[i] / SSD_LOC_VALUES;
    }
    return n;
}

// Integer softmax of every prior's class scores, with the library
// exponential; probabilities in Q12, layer after layer.
void ssd_softmax(const ssd_get_result_param *p, int32_t *out)
{
    const uint32_t class_num = p->class_num;
    for (uint32_t layer = 0; layer < SSD_LAYER_NUM; layer++) {
        const uint8_t *base = rpn_ptr<const uint8_t>(p->conf_addr[layer]);
        const uint32_t rows = p->conf_chn[layer] * p->conf_height[layer];
        const uint32_t priors = p->conf_width[layer] / class_num;
        for (uint32_t r = 0; r < rows; r++) {
            // The stride counts bytes, so it is applied to a byte pointer before the cast; this
            // also skips the padding after a row.
            const int32_t *row =
                reinterpret_cast<const int32_t *>(base + static_cast<size_t>(r) * p->conf_stride[layer]);
            for (uint32_t q = 0; q < priors; q++) {
                const int32_t *v = row + static_cast<size_t>(q) * class_num;
                // Starting at 0 keeps max from going negative, so scores that are all below 0 are
                // measured from 0. If every term then truncates to 0, the sum is 0, the division
                // gives not a number and each class gets 0.
                int32_t max = 0;
                for (uint32_t k = 0; k < class_num; k++) {
                    max = std::max(max, v[k]);
                }
                // The sum is kept in 64 bits: 4096 per class overflows 32
                // bits beyond half a million classes.
                int64_t sum = 0;
                for (uint32_t k = 0; k < class_num; k++) {
                    // The difference can leave the 32-bit range, hence the 64 bits. It is never
                    // positive, so a term is at most 4096.
                    const float t = static_cast<float>(static_cast<int64_t>(v[k]) - max) * VIS_NPU_Q12_TO_F32;
                    out[k] = rpn_f64_to_s32(std::exp(static_cast<double>(t)) * 4096.0);
                    sum += out[k];
                }
                for (uint32_t k = 0; k < class_num; k++) {
                    // Truncation can leave the total a little under 4096: three equal scores of 0
                    // or more give 1365 each, 4095 together.
                    out[k] = rpn_f64_to_s32(static_cast<float>(out[k]) / static_cast<float>(sum) * 4096.0);
                }
                // Advancing by prior and not by stride packs the output: class c of prior k lies
                // at k * class_num + c, which the class loop relies on.
                out += class_num;
            }
        }
    }
}

// Decodes every prior's box with its deltas and variances, in prior order.
void ssd_decode_boxes(const ssd_get_result_param *p, int32_t *boxes)
{
    for (uint32_t layer = 0; layer < SSD_LAYER_NUM; layer++) {
        const uint8_t *base = rpn_ptr<const uint8_t>(p->loc_addr[layer]);
        const int32_t *prior = rpn_ptr<const int32_t>(p->prior_box[layer]);
        const size_t layer_words =
            static_cast<size_t>(p->loc_chn[layer]) * p->loc_height[layer] * p->loc_width[layer];
        // A layer has as many corner words as location values, so the variances begin right behind
        // them: at word 23104 for 5776 priors.
        const int32_t *variance = prior + layer_words;
        const uint32_t rows = p->loc_chn[layer] * p->loc_height[layer];
        const uint32_t priors = p->loc_width[layer] / SSD_LOC_VALUES;
        for (uint32_t r = 0; r < rows; r++) {
            const int32_t *row =
                reinterpret_cast<const int32_t *>(base + static_cast<size_t>(r) * p->loc_stride[layer]);
            for (uint32_t q = 0; q < priors; q++, prior += 4, variance += 4, boxes += 4) {
                const int32_t *loc = row + static_cast<size_t>(q) * SSD_LOC_VALUES;
                const float pw = static_cast<float>(static_cast<int64_t>(prior[2]) - prior[0]);
                const float ph = static_cast<float>(static_cast<int64_t>(prior[3]) - prior[1]);
                float d[4];
                for (uint32_t k = 0; k < 4; k++) {
                    // Both factors are Q12, so the product is a plain fraction: 1024 times 4096
                    // gives 0.25 times 1.0.
                    d[k] = vis_npu_q12_to_f32(variance[k]) * vis_npu_q12_to_f32(loc[k]);
                }
                // The prior's centre, moved by a fraction of its width: corners 100 and 140 with a
                // delta of 0.25 give 120 + 10 = 130. The corners are added in 64 bits to avoid
                // overflow.
                const float cx =
                    static_cast<float>(static_cast<int64_t>(prior[0]) + prior[2]) * 0.5f + d[0] * pw;
                const float cy =
                    static_cast<float>(static_cast<int64_t>(prior[1]) + prior[3]) * 0.5f + d[1] * ph;
                // The size delta is an exponent, so 0 keeps the prior's width and the result
                // cannot turn negative for a prior of positive width.
                const float w =
                    static_cast<float>(static_cast<double>(pw) * std::exp(static_cast<double>(d[2])));
                const float h =
                    static_cast<float>(static_cast<double>(ph) * std::exp(static_cast<double>(d[3])));
                // Back to corners: centre 130 and width 40 give 110 and 150. Nothing is clipped to
                // the image here.
                boxes[0] = vis_npu_f32_to_s32(cx - w * 0.5f);
                boxes[1] = vis_npu_f32_to_s32(cy - h * 0.5f);
                boxes[2] = vis_npu_f32_to_s32(cx + w * 0.5f);
                boxes[3] = vis_npu_f32_to_s32(cy + h * 0.5f);
            }
        }
    }
}

// The result arrays are packed over all classes; only the counts in roi_num tell where one class
// ends and the next begins.
struct ssd_out {
    int32_t *bbox;
    int32_t *score;
    uint32_t *roi_num;
};

inline void put_record(const ssd_out &o, size_t at, const rpn_proposal &r)
{
    o.bbox[4 * at] = r.x1;
    o.bbox[4 * at + 1] = r.y1;
    o.bbox[4 * at + 2] = r.x2;
    o.bbox[4 * at + 3] = r.y2;
    o.score[at] = r.score;
}

// Records of classes 1 and on beyond the best keep_top_k over all of them
// are dropped; class 0 stays as written.
void ssd_keep_top_k(const ssd_get_result_param *p, const ssd_out &o, rpn_proposal *keep, sort_range *stack)
{
    const size_t class0 = o.roi_num[0];
    size_t gathered = 0;
    size_t at = class0;
    for (uint32_t c = 1; c < p->class_num; c++) {
        for (uint32_t j = 0; j < o.roi_num[c]; j++, at++) {
            // All records are copied out before the rewrite below starts, so writing in place
            // cannot destroy one that is still needed.
            rpn_proposal &r = keep[gathered++];
            r.x1 = o.bbox[4 * at];
            r.y1 = o.bbox[4 * at + 1];
            r.x2 = o.bbox[4 * at + 2];
            r.y2 = o.bbox[4 * at + 3];
            r.score = o.score[at];
            r.suppressed = static_cast<int32_t>(c); // word 5 holds the class here
        }
    }
    // The sort takes the index of the last record, which would wrap for an empty list.
    if (gathered > 1) {
        vis_npu_proposal_quick_sort(keep, static_cast<uint32_t>(gathered - 1), stack,
                                    static_cast<uint32_t>(gathered));
    }
    const size_t kept = std::min<size_t>(p->keep_top_k, gathered);
    at = class0;
    // One scan of the kept records per class puts them back grouped by class, in sorted order
    // within each. A class with none left gets a count of 0, and the rewritten part never outgrows
    // the old one.
    for (uint32_t c = 1; c < p->class_num; c++) {
        uint32_t n = 0;
        for (size_t j = 0; j < kept; j++) {
            if (keep[j].suppressed == static_cast<int32_t>(c)) {
                put_record(o, at++, keep[j]);
                n++;
            }
        }
        o.roi_num[c] = n;
    }
}

} // namespace

// Both the size check and the decoder take the layout from here, which keeps them in step. For 100
// priors, 3 classes and top_k 40, 80 records can be gathered: proposals start at word 400, keep at
// 1000, stack at 1480, and the end is 1680.
ssd_tmp_layout ssd_tmp_buf_layout(uint64_t prior_num, uint32_t class_num, uint32_t top_k)
{
    const uint64_t per_class = std::min<uint64_t>(top_k, prior_num);
    // The test keeps class_num - 1 from wrapping when class_num is 0.
    const uint64_t gathered = class_num > 1 ? static_cast<uint64_t>(class_num - 1) * per_class : 0;
    ssd_tmp_layout l;
    l.proposals = 4 * prior_num;
    l.keep = l.proposals + 6 * prior_num;
    l.stack = l.keep + 6 * gathered;
    l.end = l.stack + 2 * std::max(prior_num, gathered);
    return l;
}

uint64_t ssd_tmp_buf_need(uint64_t prior_num, uint32_t class_num, uint32_t top_k)
{
    return sizeof(int32_t) * ssd_tmp_buf_layout(prior_num, class_num, top_k).end;
}

uint32_t sample_vis_npu_ssd_get_result(npu_param *npu_param, ssd_sw_param *sw_param)
{
    ssd_get_result_param param = {};
    uint32_t ret = sample_vis_npu_check_and_fill_ssd_get_result_param(npu_param, sw_param, &param);
    if (ret != 0) {
        VIS_ERR("Error,sample_vis_npu_check_ssd_get_result_param failed!");
        return ret;
    }
    if (sw_param->softmax_tmp_buf.virt_addr == 0) {
        VIS_ERR("Error,sw_param->softmax_tmp_buf.virt_addr is 0");
        return VIS_NPU_ERR_NULL_PTR;
    }
    const size_t prior_num = ssd_prior_num(&param);
    int32_t *probs = rpn_ptr<int32_t>(sw_param->softmax_tmp_buf.virt_addr);
    int32_t *work = rpn_ptr<int32_t>(param.tmp_buf_addr);
    int32_t *boxes = work;
    const ssd_tmp_layout layout = ssd_tmp_buf_layout(prior_num, param.class_num, param.top_k);
    rpn_proposal *proposals = reinterpret_cast<rpn_proposal *>(work + layout.proposals);
    rpn_proposal *keep = reinterpret_cast<rpn_proposal *>(work + layout.keep);
    sort_range *stack = reinterpret_cast<sort_range *>(work + layout.stack);
    const ssd_out out = {rpn_ptr<int32_t>(param.dst_bbox_addr), rpn_ptr<int32_t>(param.dst_score_addr),
                         rpn_ptr<uint32_t>(param.dst_roi_num_addr)};

    ssd_softmax(&param, probs);
    ssd_decode_boxes(&param, boxes);

    // A top_k above the number of priors must not reach past the proposals: 400 with 100 priors
    // gives 100.
    const uint32_t m = static_cast<uint32_t>(std::min<size_t>(param.top_k, prior_num));
    size_t total = 0;
    for (uint32_t c = 0; c < param.class_num; c++) {
        // Rebuilt for each class, because sorting and suppression have reordered and marked the
        // rows of the class before.
        for (size_t k = 0; k < prior_num; k++) {
            rpn_proposal &r = proposals[k];
            r.x1 = boxes[4 * k];
            r.y1 = boxes[4 * k + 1];
            r.x2 = boxes[4 * k + 2];
            r.y2 = boxes[4 * k + 3];
            r.score = probs[k * param.class_num + c];
            r.suppressed = 0;
        }
        if (prior_num > 1) {
            vis_npu_proposal_quick_sort(proposals, static_cast<uint32_t>(prior_num - 1), stack, param.top_k);
        }
        vis_npu_proposal_nms(proposals, m, param.nms_threshold, m);
        uint32_t n = 0;
        // The comparison is strict, so a score equal to conf_threshold is dropped.
        for (uint32_t j = 0; j < m; j++) {
            if (proposals[j].suppressed == 0 &&
                proposals[j].score > static_cast<int32_t>(param.conf_threshold)) {
                put_record(out, total + n, proposals[j]);
                n++;
            }
        }
        out.roi_num[c] = n;
        total += n;
    }
    // The total includes class 0, but the limit applies to classes 1 and on: with 150 records in
    // class 0, 100 in the others and a keep_top_k of 200, the pass runs and drops nothing.
    if (param.keep_top_k < total && param.class_num > 1) {
        ssd_keep_top_k(&param, out, keep, stack);
    }
    return 0;
}
