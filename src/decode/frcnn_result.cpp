// The Faster-RCNN result step, and the region and class loop that the RFCN
// result step shares with it.
#include <cmath>

#include <safe_mem_lib.h>

#include "common/vis_log.h"
#include "common/vis_status.h"
#include "decode/decode_common.h"
#include "decode/frcnn_decode.h"

namespace
{

// Turns the second-pass outputs of the network into final boxes, scores and per-class counts. The
// entry function has its inputs checked and flattened into an rcnn_get_result_param, converts the
// proposals to pixels in place, unpacks the scores to floats in the work buffer, and then runs the
// class loop. For each class that loop decodes one box per region, sorts, suppresses overlaps and
// appends the survivors to the output blobs. The checks must come first, because the later loops
// index memory with the checked sizes and test nothing again.
constexpr uint32_t DELTA_BLOB_TYPE = VIS_BLOB_TYPE_VEC_S32;
constexpr uint32_t SCORE_BLOB_TYPE = VIS_BLOB_TYPE_VEC_S32;

// Blob and buffer addresses travel as 64-bit integers. The step through uintptr_t narrows them to
// the pointer width of the platform before the cast. Zero is not tested here, so the address must
// already have been checked.
template <typename T> T *at(uint64_t addr)
{
    return reinterpret_cast<T *>(static_cast<uintptr_t>(addr));
}

// Deltas come from output 0 of segment 1 and scores from output 1. Each class has its own four
// deltas, so with 21 classes a delta row is 84 words wide and a score row 21. class_num must
// already be range-checked, since both widths derive from it.
uint32_t sample_vis_npu_check_faster_rcnn_get_result_src_blob(const npu_param *npu_param,
                                                              const rcnn_sw_param *sw_param)
{
    uint32_t ret = vis_npu_rcnn_check_result_src_blob(
        __func__, "bbox", &npu_param->seg_data[1].dst[0], DELTA_BLOB_TYPE,
        VIS_NPU_BBOX_WORDS * sw_param->class_num, sw_param->max_roi_num, true);
    if (ret != 0) {
        return ret;
    }
    return vis_npu_rcnn_check_result_src_blob(__func__, "score", &npu_param->seg_data[1].dst[1],
                                              SCORE_BLOB_TYPE, sw_param->class_num, sw_param->max_roi_num,
                                              true);
}

// The scalar parameters are checked first because the blob and buffer checks use class_num and
// max_roi_num as sizes. The pointers must be non-null; the calling check-and-fill function tests
// them.
uint32_t sample_vis_npu_check_faster_rcnn_get_result_input_param(const npu_param *npu_param,
                                                                 const rcnn_sw_param *sw_param)
{
    uint32_t ret = vis_npu_rcnn_check_result_sw_param(__func__, sw_param);
    if (ret != 0) {
        return ret;
    }
    ret = sample_vis_npu_check_faster_rcnn_get_result_src_blob(npu_param, sw_param);
    if (ret != 0) {
        VIS_ERR("Error,sample_vis_npu_check_faster_rcnn_get_result_src_blob failed!");
        return ret;
    }
    return vis_npu_rcnn_check_result_bufs(__func__, sw_param, FRCNN_TMP_BYTES_PER_ROI);
}

} // namespace

// Accepts a blob only if it holds one row of `width` 32-bit words per region, with `num` counting
// the regions. `step` and `name` serve the log messages alone, so that an error points at the
// detector's own function and blob.
uint32_t vis_npu_rcnn_check_result_src_blob(const char *step, const char *name, const vis_blob *blob,
                                            uint32_t type, uint32_t width, uint32_t max_roi_num,
                                            bool check_num)
{
    // This test only gives an empty blob a message of its own. With check_num false, a zero num
    // still fails the max_roi_num comparison below, as max_roi_num has been checked to be
    // non-zero.
    if (check_num && blob->num == 0) {
        VIS_ERR_AT(step, "Error,%s->num(%u) is 0!", name, blob->num);
        return VIS_NPU_ERR_ILLEGAL_PARAM;
    }
    if (blob->type != type) {
        VIS_ERR_AT(step, "Error,%s->type(%d) should be %d!", name, static_cast<int>(blob->type),
                   static_cast<int>(type));
        return VIS_NPU_ERR_ILLEGAL_PARAM;
    }
    // Channel and height must be 1 so that consecutive regions lie exactly one stride apart, which
    // is how the result loops address them.
    if (blob->shape.whc.chn != 1) {
        VIS_ERR_AT(step, "Error,%s->shape.whc.chn(%u) should be 1!", name, blob->shape.whc.chn);
        return VIS_NPU_ERR_ILLEGAL_PARAM;
    }
    if (blob->shape.whc.height != 1) {
        VIS_ERR_AT(step, "Error,%s->shape.whc.height(%u) should be 1!", name, blob->shape.whc.height);
        return VIS_NPU_ERR_ILLEGAL_PARAM;
    }
    if (blob->shape.whc.width != width) {
        VIS_ERR_AT(step, "Error,%s->shape.whc.width(%u) should be %u!", name, blob->shape.whc.width, width);
        return VIS_NPU_ERR_ILLEGAL_PARAM;
    }
    // The real region count is not known yet, so the blob must have room for the largest count
    // allowed.
    if (blob->num < max_roi_num) {
        VIS_ERR_AT(step, "Error,%s->num(%u) is less than %u!", name, blob->num, max_roi_num);
        return VIS_NPU_ERR_ILLEGAL_PARAM;
    }
    // A row must fit in its stride: 84 words need at least 336 bytes. The product is formed in 64
    // bits so that a large width cannot wrap and pass.
    if (4ull * width > blob->stride) {
        VIS_ERR_AT(step, "Error,%s->stride(%u) is less than %u!", name, blob->stride, 4 * width);
        return VIS_NPU_ERR_ILLEGAL_PARAM;
    }
    if (blob->stride % VIS_NPU_RESULT_STRIDE_ALIGN != 0) {
        VIS_ERR_AT(step, "Error,%s->stride(%u) is not %u bytes align!", name, blob->stride,
                   VIS_NPU_RESULT_STRIDE_ALIGN);
        return VIS_NPU_ERR_ILLEGAL_PARAM;
    }
    if (blob->virt_addr == 0) {
        VIS_ERR_AT(step, "Error,%s->virt_addr is 0!", name);
        return VIS_NPU_ERR_ILLEGAL_PARAM;
    }
    return 0;
}

// Checks the scalar settings both detectors rely on, before anything is sized by them. sw_param
// must not be null.
uint32_t vis_npu_rcnn_check_result_sw_param(const char *step, const rcnn_sw_param *sw_param)
{
    if (sw_param->conv_num != RPN_CONV_NUM) {
        VIS_ERR_AT(step, "Error,sw_param->conv_num(%u) must be %u!", sw_param->conv_num, RPN_CONV_NUM);
        return VIS_NPU_ERR_ILLEGAL_PARAM;
    }
    if (sw_param->max_roi_num == 0) {
        VIS_ERR_AT(step, "Error,sw_param->max_roi_num(%u) is 0!", sw_param->max_roi_num);
        return VIS_NPU_ERR_ILLEGAL_PARAM;
    }
    if (sw_param->nms_threshold > VIS_NPU_MAX_THRESHOLD) {
        VIS_ERR_AT(step, "Error,sw_param->nms_threshold(%u) must be [0, %u]!", sw_param->nms_threshold,
                   VIS_NPU_MAX_THRESHOLD);
        return VIS_NPU_ERR_ILLEGAL_PARAM;
    }
    // The upper bound also keeps the threshold loop below, and the later lookup by class, inside
    // conf_threshold, which has RCNN_MAX_CLASS_NUM entries.
    if (sw_param->class_num == 0 || sw_param->class_num > RCNN_MAX_CLASS_NUM) {
        VIS_ERR_AT(step, "Error,sw_param->class_num(%u) should be (0, %u]!", sw_param->class_num,
                   RCNN_MAX_CLASS_NUM);
        return VIS_NPU_ERR_ILLEGAL_PARAM;
    }
    // Only the thresholds of classes in use are checked; entries past class_num may hold anything.
    // vis_npu_rcnn_output_class later casts these values to signed to compare them with scores.
    for (uint32_t i = 0; i < sw_param->class_num; ++i) {
        if (sw_param->conf_threshold[i] > VIS_NPU_MAX_THRESHOLD) {
            VIS_ERR_AT(step, "Error,sw_param->conf_threshold[%u](%u) must be [0, %u]!", i,
                       sw_param->conf_threshold[i], VIS_NPU_MAX_THRESHOLD);
            return VIS_NPU_ERR_ILLEGAL_PARAM;
        }
    }
    if (sw_param->ori_img_width == 0 || sw_param->ori_img_width > VIS_NPU_MAX_SIZE) {
        VIS_ERR_AT(step, "Error,sw_param->ori_img_width(%u) should be (0, %u]!", sw_param->ori_img_width,
                   VIS_NPU_MAX_SIZE);
        return VIS_NPU_ERR_ILLEGAL_PARAM;
    }
    if (sw_param->ori_img_height == 0 || sw_param->ori_img_height > VIS_NPU_MAX_SIZE) {
        VIS_ERR_AT(step, "Error,sw_param->ori_img_height(%u) should be (0, %u]!", sw_param->ori_img_height,
                   VIS_NPU_MAX_SIZE);
        return VIS_NPU_ERR_ILLEGAL_PARAM;
    }
    return 0;
}

// Checks where the results go and the scratch memory used on the way. tmp_bytes_per_roi is what a
// detector needs per region beyond one float per class, so each detector passes its own constant.
uint32_t vis_npu_rcnn_check_result_bufs(const char *step, const rcnn_sw_param *sw_param,
                                        uint32_t tmp_bytes_per_roi)
{
    uint32_t ret =
        sample_vis_npu_check_get_result_dst_blob(&sw_param->bbox, &sw_param->score, &sw_param->class_roi_num,
                                                 sw_param->max_roi_num, sw_param->class_num);
    if (ret != 0) {
        VIS_ERR_AT(step, "Error,sample_vis_npu_check_get_result_dst_blob failed!");
        return ret;
    }
    if (sw_param->get_result_tmp_buf.virt_addr == 0) {
        VIS_ERR_AT(step, "Error,sw_param->get_result_tmp_buf.virt_addr is 0!");
        return VIS_NPU_ERR_ILLEGAL_PARAM;
    }
    // In 64 bits: a product wrapped to 32 bits would let a short buffer pass.
    const uint64_t need = (4ull * sw_param->class_num + tmp_bytes_per_roi) * sw_param->max_roi_num;
    // With 21 classes, 48 extra bytes and 300 regions, need is (84 + 48) * 300 = 39600 bytes. It
    // is sized by max_roi_num, not the current count, because the work areas are laid out at that
    // spacing.
    if (sw_param->get_result_tmp_buf.size < need) {
        VIS_ERR_AT(step, "Error,sw_param->get_result_tmp_buf.size(%u) is less than %llu!",
                   sw_param->get_result_tmp_buf.size, static_cast<unsigned long long>(need));
        return VIS_NPU_ERR_ILLEGAL_PARAM;
    }
    return 0;
}

// Finds where the proposals start, how they are laid out and how many there are, and stores that
// in param. It relies on max_roi_num having been checked. On failure param may be partly filled
// and must not be used.
uint32_t vis_npu_rcnn_check_proposals(const char *step, const rcnn_sw_param *sw_param,
                                      rcnn_get_result_param *param)
{
    const vis_blob *rpn_bbox = &sw_param->rpn_bbox;
    // Any type other than VIS_BLOB_TYPE_PROPOSAL is treated as the engine's plane layout and
    // passed on as such to the blob check.
    param->is_sw_layout = rpn_bbox->type == VIS_BLOB_TYPE_PROPOSAL ? 1 : 0;
    uint32_t ret = sample_vis_npu_check_rpn_dst_blob(rpn_bbox, sw_param->max_roi_num, param->is_sw_layout);
    if (ret != 0) {
        VIS_ERR_AT(step, "Error,sample_vis_npu_check_rpn_dst_blob failed!");
        return ret;
    }
    param->proposal_stride = rpn_bbox->stride;
    // In the software layout the proposal step has stored the count in the blob's height, and the
    // rows start at the blob's address.
    if (param->is_sw_layout != 0) {
        param->proposal_addr = rpn_bbox->virt_addr;
        param->roi_num = rpn_bbox->shape.whc.height;
    } else {
        // The engine's planes follow a header of the count and its padding.
        const uint64_t header = (4ull * rpn_bbox->shape.whc.chn + 31) / 32 * 32;
        // The header is four bytes per channel rounded up to a multiple of 32: one channel gives
        // 32 bytes, nine channels give 36 and so 64.
        param->proposal_addr = rpn_bbox->virt_addr + header;
        // The count is the first word of the blob itself. It is read only after the blob check has
        // passed.
        param->roi_num = *at<const uint32_t>(rpn_bbox->virt_addr);
    }
    // The count is data, not configuration, so it is bounded before it drives a loop; the buffers
    // were sized for max_roi_num regions. An image without proposals therefore ends in an error,
    // not in an empty result.
    if (param->roi_num == 0 || param->roi_num > sw_param->max_roi_num) {
        VIS_ERR_AT(step, "Error,param->roi_num(%u) should be (0, %u]!", param->roi_num,
                   sw_param->max_roi_num);
        return VIS_NPU_ERR_ILLEGAL_PARAM;
    }
    return 0;
}

// Copies the remaining fields without checking them; the proposal fields and roi_num are left as
// vis_npu_rcnn_check_proposals set them. The caller picks the delta and score blobs, since the
// detectors take them from different segments.
void vis_npu_rcnn_fill_result_param(const rcnn_sw_param *sw_param, const vis_blob *delta,
                                    const vis_blob *score, rcnn_get_result_param *param)
{
    param->delta_addr = delta->virt_addr;
    param->delta_stride = delta->stride;
    param->score_addr = score->virt_addr;
    param->score_stride = score->stride;
    // This points into sw_param instead of copying the table, so sw_param must outlive param.
    param->conf_threshold_addr = reinterpret_cast<uint64_t>(sw_param->conf_threshold);
    param->result_nms_threshold = sw_param->result_nms_threshold;
    param->max_roi_num = sw_param->max_roi_num;
    param->class_num = sw_param->class_num;
    param->ori_img_width = sw_param->ori_img_width;
    param->ori_img_height = sw_param->ori_img_height;
    param->tmp_buf_addr = sw_param->get_result_tmp_buf.virt_addr;
    param->dst_score_addr = sw_param->score.virt_addr;
    param->dst_bbox_addr = sw_param->bbox.virt_addr;
    param->dst_roi_num_addr = sw_param->class_roi_num.virt_addr;
}

// param is first written after the input checks have passed, but a failure in the proposal check
// can leave it half filled. Use it only when 0 is returned.
uint32_t sample_vis_npu_check_and_fill_faster_rcnn_get_result_param(const npu_param *npu_param,
                                                                    const rcnn_sw_param *sw_param,
                                                                    rcnn_get_result_param *param)
{
    if (npu_param == PF_NULL || sw_param == PF_NULL || param == PF_NULL) {
        VIS_ERR("Error,npu_param or sw_param or param is PF_NULL!");
        return VIS_NPU_ERR_NULL_PTR;
    }
    uint32_t ret = sample_vis_npu_check_faster_rcnn_get_result_input_param(npu_param, sw_param);
    if (ret != 0) {
        VIS_ERR("Error,sample_vis_npu_check_faster_rcnn_get_result_input_param failed!");
        return ret;
    }
    ret = vis_npu_rcnn_check_proposals(__func__, sw_param, param);
    if (ret != 0) {
        return ret;
    }
    vis_npu_rcnn_fill_result_param(sw_param, &npu_param->seg_data[1].dst[0], &npu_param->seg_data[1].dst[1],
                                   param);
    return 0;
}

// Appends the surviving boxes of one class behind those of the classes before it. The outputs are
// packed without gaps: if classes 0, 1 and 2 keep 3, 0 and 2 boxes, class 2 starts at index 3.
// Classes must therefore be output in ascending order with the same total, and a reader finds a
// class by adding up the earlier counts.
void vis_npu_rcnn_output_class(const rcnn_get_result_param *param, const rpn_proposal *proposals,
                               uint32_t cls, uint32_t *total)
{
    const int32_t threshold = static_cast<int32_t>(at<const uint32_t>(param->conf_threshold_addr)[cls]);
    int32_t *dst_score = at<int32_t>(param->dst_score_addr);
    int32_t *dst_bbox = at<int32_t>(param->dst_bbox_addr);
    const uint64_t t = *total;
    uint32_t k = 0;
    for (uint32_t i = 0; i < param->roi_num && k < param->roi_num; ++i) {
        const rpn_proposal &p = proposals[i];
        // The comparison is strict, so a score equal to the threshold is dropped. Survivors keep
        // the order of the sorted records.
        if (p.suppressed != 0 || p.score <= threshold) {
            continue;
        }
        // The index is 64-bit so that the multiplication by four words below cannot wrap.
        const uint64_t n = t + k;
        dst_score[n] = p.score;
        dst_bbox[VIS_NPU_BBOX_WORDS * n] = p.x1;
        dst_bbox[VIS_NPU_BBOX_WORDS * n + 1] = p.y1;
        dst_bbox[VIS_NPU_BBOX_WORDS * n + 2] = p.x2;
        dst_bbox[VIS_NPU_BBOX_WORDS * n + 3] = p.y2;
        ++k;
    }
    // Written even when nothing was kept, so that no count from an earlier run stays behind.
    at<uint32_t>(param->dst_roi_num_addr)[cls] = k;
    *total += k;
}

// row_words is the distance between two regions' deltas and class_words the distance between two
// classes within a row. With class_words 4, class 3 reads words 12 to 15 of the row; with 0, every
// class reads the same four words. roi_num must be at least 1, and proposals and stack need one
// entry per region.
void vis_npu_rcnn_classify(const rcnn_get_result_param *param, const int32_t *deltas, uint64_t row_words,
                           uint32_t class_words, const float *probs, rpn_proposal *proposals,
                           sort_range *stack)
{
    const uint32_t roi_num = param->roi_num;
    const uint64_t stride_words = param->proposal_stride / 4;
    const int32_t *rows = at<const int32_t>(param->proposal_addr);
    uint32_t total = 0;
    for (uint32_t c = 0; c < param->class_num; ++c) {
        // The records are decoded afresh for each class, because sorting and suppression have
        // reordered and marked those of the previous one.
        for (uint32_t r = 0; r < roi_num; ++r) {
            int32_t corner[VIS_NPU_BBOX_WORDS];
            for (uint32_t k = 0; k < VIS_NPU_BBOX_WORDS; ++k) {
                // Software rows keep the four corners of a box together; engine planes keep one
                // coordinate of all boxes together. For region 5, coordinate 2, a row stride of 8
                // words gives word 42, while a plane stride of 304 words gives word 613.
                corner[k] =
                    param->is_sw_layout != 0 ? rows[r * stride_words + k] : rows[k * stride_words + r];
            }
            // Corners come from outside: form the sizes with wrapping arithmetic.
            const int32_t w = static_cast<int32_t>(static_cast<uint32_t>(corner[2]) -
                                                   static_cast<uint32_t>(corner[0]) + 1u);
            // Corners are inclusive, hence the added 1: y1 = 10 and y2 = 19 give a height of 10.
            const int32_t h = static_cast<int32_t>(static_cast<uint32_t>(corner[3]) -
                                                   static_cast<uint32_t>(corner[1]) + 1u);
            const float fw = static_cast<float>(w);
            const float fh = static_cast<float>(h);
            // The decoder wants a centre and a size. The centre is the first corner plus half the
            // size, so x1 = 10 with width 10 gives 15; fmaf rounds just once.
            const float region[4] = {std::fmaf(0.5f, fw, static_cast<float>(corner[0])),
                                     std::fmaf(0.5f, fh, static_cast<float>(corner[1])), fw, fh};
            // The row is addressed here, in 64 bits, so that only the class's
            // offset within it goes through the 32-bit delta offset.
            vis_npu_rcnn_decode_bbox(param->class_num, param->ori_img_width, param->ori_img_height, region, r,
                                     c, c * class_words, deltas + r * row_words, probs, proposals);
        }
        // A single box has nothing to be ordered against or overlap with. The sort takes the index
        // of the last record, not the count, and must run before the suppression, which expects
        // descending scores.
        if (roi_num > 1) {
            vis_npu_proposal_quick_sort(proposals, roi_num - 1, stack, roi_num);
            vis_npu_proposal_nms(proposals, roi_num, param->result_nms_threshold, roi_num);
        }
        vis_npu_rcnn_output_class(param, proposals, c, &total);
    }
}

uint32_t sample_vis_npu_faster_rcnn_get_result(const npu_param *npu_param, rcnn_sw_param *sw_param)
{
    if (sw_param == PF_NULL) {
        VIS_ERR("Error,sw_param is PF_NULL!");
        return VIS_NPU_ERR_NULL_PTR;
    }
    rcnn_get_result_param param;
    (void)memset_s(&param, sizeof param, 0, sizeof param);
    uint32_t ret = sample_vis_npu_check_and_fill_faster_rcnn_get_result_param(npu_param, sw_param, &param);
    if (ret != 0) {
        VIS_ERR("Error,sample_vis_npu_faster_rcnn_get_result failed!");
        return ret;
    }
    // This must follow the checks and precede the class loop, which reads the corners as pixels.
    // It rewrites the caller's blob, so the Q12 corners are gone afterwards.
    ret = sample_vis_npu_trans_rpn_bbox_data_type(&sw_param->rpn_bbox);
    if (ret != 0) {
        VIS_ERR("Error,sample_vis_npu_trans_rpn_bbox_data_type failed!");
        return ret;
    }

    // Work buffer: probabilities (M x C floats), proposals (M), sort stack (M).
    const uint64_t m = param.max_roi_num;
    const uint32_t class_num = param.class_num;
    float *probs = at<float>(param.tmp_buf_addr);
    // Offsets use the maximum region count, matching the size check. With M = 300 and 21 classes
    // the probabilities take 25200 bytes, the proposals start there, and the stack follows 7200
    // bytes later at 32400.
    rpn_proposal *proposals = at<rpn_proposal>(param.tmp_buf_addr + 4 * m * class_num);
    sort_range *stack = at<sort_range>(param.tmp_buf_addr + 4 * m * class_num + sizeof(rpn_proposal) * m);

    const int32_t *scores = at<const int32_t>(param.score_addr);
    const uint64_t score_words = param.score_stride / 4;
    for (uint32_t r = 0; r < param.roi_num; ++r) {
        for (uint32_t c = 0; c < class_num; ++c) {
            // Score rows are padded to their stride, while the float table is packed at class_num
            // entries per region, the spacing implied by its share of the work buffer.
            probs[static_cast<uint64_t>(r) * class_num + c] = vis_npu_q12_to_f32(scores[r * score_words + c]);
        }
    }
    // Deltas are read straight from the network's output: one stride per region, four words per
    // class.
    vis_npu_rcnn_classify(&param, at<const int32_t>(param.delta_addr), param.delta_stride / 4,
                          VIS_NPU_BBOX_WORDS, probs, proposals, stack);
    return 0;
}
