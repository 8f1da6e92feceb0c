// Checks of the SSD decoder's parameters, source blobs, work buffers and
// result blobs, and the fill of its flat decode record.
#include <algorithm>

#include <safe_mem_lib.h>

#include "common/vis_log.h"
#include "common/vis_status.h"
#include "decode/decode_common.h"
#include "decode/ssd_decode.h"

namespace
{

// Validates an SSD decode request in stages and then copies it into the flat record that the
// decoder works from. Scalars and prior addresses come first, then each layer's source blobs, then
// the result blobs, and last the sizes that combine several of these. The order matters: a blob
// index is range-checked before a blob is read through it, and class_num is known to be nonzero
// before it serves as a divisor. The first failing stage logs and returns its status, so the
// record is filled only from a request that passed them all.
constexpr uint32_t SSD_LOC_VALUES = 4; // deltas of cx, cy, w, h per prior

// Tests one source blob against the layout the decoder walks. For confidences width is the exact
// row width, for locations (is_loc 1) only a divisor of it. It is 64 bits wide because the
// confidence width is derived from a product of two 32-bit values. The blob must not be null.
uint32_t check_each_src_blob(const vis_blob *blob, uint64_t width, uint32_t is_loc)
{
    // Messages carry the exported function's name, also when the call comes from the per-layer
    // loops below.
    const char *func = "sample_vis_npu_check_ssd_param_each_src_blob";
    if (blob->type != VIS_BLOB_TYPE_S32) {
        VIS_ERR_AT(func, "Error,blob->type(%d) must be %d!", static_cast<int>(blob->type), 0);
        return VIS_NPU_ERR_ILLEGAL_PARAM;
    }
    if (blob->num == 0) {
        VIS_ERR_AT(func, "Error,blob->num(%u) is 0!", blob->num);
        return VIS_NPU_ERR_ILLEGAL_PARAM;
    }
    if (blob->shape.whc.chn == 0 || blob->shape.whc.chn > VIS_NPU_MAX_SIZE) {
        VIS_ERR_AT(func, "Error,blob->shape.whc.chn(%u) should be (0, %u]!", blob->shape.whc.chn,
                   VIS_NPU_MAX_SIZE);
        return VIS_NPU_ERR_ILLEGAL_PARAM;
    }
    if (blob->shape.whc.height == 0 || blob->shape.whc.height > VIS_NPU_MAX_SIZE) {
        VIS_ERR_AT(func, "Error,blob->shape.whc.height(%u) should be (0, %u]!", blob->shape.whc.height,
                   VIS_NPU_MAX_SIZE);
        return VIS_NPU_ERR_ILLEGAL_PARAM;
    }
    // A location row may hold several priors per position: against a width of 4, 24 passes as six
    // priors and 22 fails. The zero tests come first because a modulo by zero is undefined and an
    // empty row would pass the modulo.
    if (is_loc == 1) {
        if (blob->shape.whc.width == 0 || width == 0 || blob->shape.whc.width % width != 0) {
            VIS_ERR_AT(func, "Error,blob->shape.whc.width(%u) should be multiple of %llu!",
                       blob->shape.whc.width, static_cast<unsigned long long>(width));
            return VIS_NPU_ERR_ILLEGAL_PARAM;
        }
    } else if (blob->shape.whc.width != width) {
        VIS_ERR_AT(func, "Error,blob->shape.whc.width(%u) should be %llu!", blob->shape.whc.width,
                   static_cast<unsigned long long>(width));
        return VIS_NPU_ERR_ILLEGAL_PARAM;
    }
    // Taken in 64 bits: a width of 2^30 would give a row of 0 bytes in 32 bits and pass the stride
    // test. A stride above the row size is allowed, as the decoder steps from row to row by
    // stride.
    const uint64_t row_bytes = 4ull * blob->shape.whc.width;
    if (blob->stride == 0 || blob->stride < row_bytes) {
        VIS_ERR_AT(func, "Error,blob->stride(%u) is 0 or less than %llu!", blob->stride,
                   static_cast<unsigned long long>(row_bytes));
        return VIS_NPU_ERR_ILLEGAL_PARAM;
    }
    if (blob->stride % VIS_NPU_RESULT_STRIDE_ALIGN != 0) {
        VIS_ERR_AT(func, "Error,blob->stride(%u) is not %u bytes align!", blob->stride,
                   VIS_NPU_RESULT_STRIDE_ALIGN);
        return VIS_NPU_ERR_ILLEGAL_PARAM;
    }
    if (blob->virt_addr == 0) {
        VIS_ERR_AT(func, "Error,blob->virt_addr is 0!");
        return VIS_NPU_ERR_ILLEGAL_PARAM;
    }
    return 0;
}

// A blob index names one of segment 0's output headers: one past them
// would read beyond the runtime record.
bool check_blob_idx(const char *name, uint32_t i, uint32_t idx)
{
    if (idx >= NPU_MAX_DST_NODE_NUM) {
        VIS_ERR_AT("sample_vis_npu_check_ssd_param_src_blob",
                   "Error,sw_param->%s[%u](%u) should be less than %u!", name, i, idx, NPU_MAX_DST_NODE_NUM);
        return false;
    }
    return true;
}

// Uses the stored index as it is, so call it only after check_blob_idx has accepted that index.
const vis_blob *loc_blob(const npu_param *npu_param, const ssd_sw_param *sw_param, uint32_t i)
{
    return &npu_param->seg_data[0].dst[sw_param->loc_blob_idx[i]];
}

// Same precondition as loc_blob: the confidence index must have been range-checked.
const vis_blob *conf_blob(const npu_param *npu_param, const ssd_sw_param *sw_param, uint32_t i)
{
    return &npu_param->seg_data[0].dst[sw_param->conf_blob_idx[i]];
}

// All location blobs are checked before the confidence blobs, because the width a confidence blob
// must have is computed from the location blob of the same layer.
uint32_t sample_vis_npu_check_ssd_param_src_blob(const npu_param *npu_param, const ssd_sw_param *sw_param)
{
    for (uint32_t i = 0; i < SSD_LAYER_NUM; i++) {
        // The index test stands left of the ||, so a bad index ends the check before an address is
        // formed from it.
        if (!check_blob_idx("loc_blob_idx", i, sw_param->loc_blob_idx[i]) ||
            check_each_src_blob(loc_blob(npu_param, sw_param, i), SSD_LOC_VALUES, 1) != 0) {
            VIS_ERR("Error,%u-th loc_blob check failed!", i);
            return VIS_NPU_ERR_ILLEGAL_PARAM;
        }
    }
    for (uint32_t i = 0; i < SSD_LAYER_NUM; i++) {
        if (!check_blob_idx("conf_blob_idx", i, sw_param->conf_blob_idx[i])) {
            VIS_ERR("Error,%u-th conf_blob check failed!", i);
            return VIS_NPU_ERR_ILLEGAL_PARAM;
        }
        // A location row of width w carries w / 4 priors with class_num scores each: 24 with 21
        // classes gives 126. Multiplying before dividing loses nothing, since w is known to be a
        // multiple of 4 here.
        const uint64_t width = static_cast<uint64_t>(loc_blob(npu_param, sw_param, i)->shape.whc.width) *
                               sw_param->class_num / 4;
        if (check_each_src_blob(conf_blob(npu_param, sw_param, i), width, 0) != 0) {
            VIS_ERR("Error,%u-th conf_blob check failed!", i);
            return VIS_NPU_ERR_ILLEGAL_PARAM;
        }
    }
    return 0;
}

// Priors of layer i: one per four loc values of the whole blob.
uint64_t layer_priors(const vis_blob *loc)
{
    // The cast on the first factor makes the whole product 64-bit. A 38 by 38 layer with location
    // width 16 has 23104 values, so 5776 priors.
    return static_cast<uint64_t>(loc->shape.whc.chn) * loc->shape.whc.height * loc->shape.whc.width /
           SSD_LOC_VALUES;
}

// Checks that need several blobs or buffers at once. It reads blobs by index and divides by
// class_num, so it relies on the scalar and source-blob checks having passed.
uint32_t sample_vis_npu_check_ssd_get_result_param_dim(const npu_param *npu_param,
                                                       const ssd_sw_param *sw_param)
{
    if (sw_param->softmax_tmp_buf.virt_addr == 0 || sw_param->get_result_tmp_buf.virt_addr == 0) {
        VIS_ERR("Error,sw_param->softmax_tmp_buf.virt_addr or sw_param->get_result_tmp_buf.virt_addr is 0!");
        return VIS_NPU_ERR_ILLEGAL_PARAM;
    }
    for (uint32_t i = 0; i < SSD_LAYER_NUM; i++) {
        const vis_blob_whc &loc = loc_blob(npu_param, sw_param, i)->shape.whc;
        const vis_blob_whc &conf = conf_blob(npu_param, sw_param, i)->shape.whc;
        // Boxes and probabilities are both written in running prior order and paired by that
        // number, so a layer's two blobs must agree in chn and height or scores would attach to
        // the wrong boxes.
        if (loc.chn != conf.chn) {
            VIS_ERR("Error,%u-th loc_blob->shape.whc.chn(%u) should be equal to %u!", i, loc.chn, conf.chn);
            return VIS_NPU_ERR_ILLEGAL_PARAM;
        }
        if (loc.height != conf.height) {
            VIS_ERR("Error,%u-th loc_blob->shape.whc.height(%u) should be equal to %u!", i, loc.height,
                    conf.height);
            return VIS_NPU_ERR_ILLEGAL_PARAM;
        }
    }
    // The decoder reads corners and variances of every prior of the layer
    // (32 bytes each), not of one loc row only.
    for (uint32_t i = 0; i < SSD_LAYER_NUM; i++) {
        // Four corners and four variances of 4 bytes each: 5776 priors need 184832 bytes.
        const uint64_t need = 32 * layer_priors(loc_blob(npu_param, sw_param, i));
        if (sw_param->prior_box_size[i] < need) {
            VIS_ERR("Error,sw_param->prior_box_size[%u](%u) is less than %llu!", i,
                    sw_param->prior_box_size[i], static_cast<unsigned long long>(need));
            return VIS_NPU_ERR_ILLEGAL_PARAM;
        }
    }
    uint64_t softmax_need = 0;
    uint64_t priors = 0;
    for (uint32_t i = 0; i < SSD_LAYER_NUM; i++) {
        const vis_blob_whc &conf = conf_blob(npu_param, sw_param, i)->shape.whc;
        const uint64_t values = static_cast<uint64_t>(conf.chn) * conf.height * conf.width;
        // The softmax stores one 4-byte probability for each confidence value.
        softmax_need += 4 * values;
        // Exact, because the confidence width was checked to be class_num times the priors of a
        // row. The sum therefore equals the prior total that the decoder derives from the location
        // shapes.
        priors += values / sw_param->class_num;
    }
    if (sw_param->softmax_tmp_buf.size < softmax_need) {
        VIS_ERR("Error,sw_param->softmax_tmp_buf.size(%u) is less than %llu!", sw_param->softmax_tmp_buf.size,
                static_cast<unsigned long long>(softmax_need));
        return VIS_NPU_ERR_ILLEGAL_PARAM;
    }
    // A floor of 288 bytes per prior, whatever class_num and top_k are; the buffer must meet this
    // and the layout test below. With 8732 priors and 21 classes this asks for 2514816 bytes,
    // while the layout asks for 611136 at a top_k of 400 but 5937760 once top_k reaches 8732.
    const uint64_t tmp_need = 72 * (4 * priors);
    if (sw_param->get_result_tmp_buf.size < tmp_need) {
        VIS_ERR("Error,sw_param->get_result_tmp_buf.size(%u) is less than %llu!",
                sw_param->get_result_tmp_buf.size, static_cast<unsigned long long>(tmp_need));
        return VIS_NPU_ERR_ILLEGAL_PARAM;
    }
    // The keep-top-k array holds every record of classes 1 and on that the
    // per-class passes can keep, and the sort stack lies behind it: the
    // buffer must hold that layout, however many priors there are.
    const uint64_t gather_need = ssd_tmp_buf_need(priors, sw_param->class_num, sw_param->top_k);
    if (sw_param->get_result_tmp_buf.size < gather_need) {
        VIS_ERR("Error,sw_param->get_result_tmp_buf.size(%u) is less than %llu!",
                sw_param->get_result_tmp_buf.size, static_cast<unsigned long long>(gather_need));
        return VIS_NPU_ERR_ILLEGAL_PARAM;
    }
    return 0;
}

// Neither pointer is tested here, so the caller must have done it. Scalars are checked before the
// helpers run, because those use class_num and top_k without testing them again.
uint32_t sample_vis_npu_check_ssd_param(const npu_param *npu_param, const ssd_sw_param *sw_param)
{
    if (sw_param->concat_num != SSD_LAYER_NUM) {
        VIS_ERR("Error,sw_param->concat_num(%u) must be %u!", sw_param->concat_num, SSD_LAYER_NUM);
        return VIS_NPU_ERR_ILLEGAL_PARAM;
    }
    if (sw_param->conf_threshold > VIS_NPU_MAX_THRESHOLD) {
        VIS_ERR("Error,sw_param->conf_threshold(%u) must be [0, %u]!", sw_param->conf_threshold,
                VIS_NPU_MAX_THRESHOLD);
        return VIS_NPU_ERR_ILLEGAL_PARAM;
    }
    if (sw_param->class_num == 0) {
        VIS_ERR("Error,sw_param->class_num(%u) is 0!", sw_param->class_num);
        return VIS_NPU_ERR_ILLEGAL_PARAM;
    }
    if (sw_param->top_k == 0) {
        VIS_ERR("Error,sw_param->top_k(%u) is 0!", sw_param->top_k);
        return VIS_NPU_ERR_ILLEGAL_PARAM;
    }
    // top_k is nonzero at this point, so the permitted range is never empty.
    if (sw_param->keep_top_k == 0 || sw_param->keep_top_k > sw_param->top_k) {
        VIS_ERR("Error,sw_param->keep_top_k(%u) should be (0, %u]!", sw_param->keep_top_k, sw_param->top_k);
        return VIS_NPU_ERR_ILLEGAL_PARAM;
    }
    if (sw_param->nms_threshold > VIS_NPU_MAX_THRESHOLD) {
        VIS_ERR("Error,sw_param->nms_threshold(%u) must be [0, %u]!", sw_param->nms_threshold,
                VIS_NPU_MAX_THRESHOLD);
        return VIS_NPU_ERR_ILLEGAL_PARAM;
    }
    // The message prints concat_num as the required count, which is right because it was held to
    // SSD_LAYER_NUM above.
    if (sw_param->prior_box_num != SSD_LAYER_NUM) {
        VIS_ERR("Error,sw_param->prior_box_num(%u) must be %u!", sw_param->prior_box_num,
                sw_param->concat_num);
        return VIS_NPU_ERR_ILLEGAL_PARAM;
    }
    // Only the addresses are tested here; the array sizes depend on the blob shapes and follow in
    // the dimension check.
    for (uint32_t i = 0; i < SSD_LAYER_NUM; i++) {
        if (sw_param->prior_box[i] == 0) {
            VIS_ERR("Error,sw_param->prior_box[%u] is PF_NULL!", i);
            return VIS_NPU_ERR_ILLEGAL_PARAM;
        }
    }
    uint32_t ret = sample_vis_npu_check_ssd_param_src_blob(npu_param, sw_param);
    if (ret != 0) {
        VIS_ERR("Error,sample_vis_npu_check_ssd_param_src_blob failed!");
        return ret;
    }
    // Passes top_k and not keep_top_k, because the per-class passes can write up to top_k records
    // for a class before the final limit trims them.
    ret = sample_vis_npu_check_get_result_dst_blob(
        &sw_param->bbox, &sw_param->score, &sw_param->class_roi_num, sw_param->top_k, sw_param->class_num);
    if (ret != 0) {
        VIS_ERR("Error,sample_vis_npu_check_get_result_dst_blob failed!");
        return ret;
    }
    ret = sample_vis_npu_check_ssd_get_result_param_dim(npu_param, sw_param);
    if (ret != 0) {
        VIS_ERR("Error,sample_vis_npu_check_ssd_get_result_param_dim failed!");
        return ret;
    }
    return 0;
}

} // namespace

// Entry for callers outside the chain: it adds the null test and widens width without loss.
uint32_t sample_vis_npu_check_ssd_param_each_src_blob(const vis_blob *blob, uint32_t width, uint32_t is_loc)
{
    if (blob == nullptr) {
        VIS_ERR("Error,blob is PF_NULL!");
        return VIS_NPU_ERR_NULL_PTR;
    }
    return check_each_src_blob(blob, width, is_loc);
}

// A failed check leaves param untouched. The record takes over addresses and not the data behind
// them, so blobs, priors and buffers must stay alive while it is in use. The softmax buffer has no
// field in it; the decoder takes that address from sw_param.
uint32_t sample_vis_npu_check_and_fill_ssd_get_result_param(npu_param *npu_param, ssd_sw_param *sw_param,
                                                            ssd_get_result_param *param)
{
    if (npu_param == nullptr || sw_param == nullptr || param == nullptr) {
        VIS_ERR("Error,npu_param or sw_param or param is PF_NULL!");
        return VIS_NPU_ERR_NULL_PTR;
    }
    uint32_t ret = sample_vis_npu_check_ssd_param(npu_param, sw_param);
    if (ret != 0) {
        VIS_ERR("Error,sample_vis_npu_check_ssd_param failed!");
        return ret;
    }
    param->concat_num = sw_param->concat_num;
    param->conf_threshold = sw_param->conf_threshold;
    param->class_num = sw_param->class_num;
    param->top_k = sw_param->top_k;
    param->keep_top_k = sw_param->keep_top_k;
    param->nms_threshold = sw_param->nms_threshold;
    param->prior_box_num = sw_param->prior_box_num;
    for (uint32_t i = 0; i < SSD_LAYER_NUM; i++) {
        const vis_blob *loc = loc_blob(npu_param, sw_param, i);
        const vis_blob *conf = conf_blob(npu_param, sw_param, i);
        param->loc_height[i] = loc->shape.whc.height;
        param->loc_width[i] = loc->shape.whc.width;
        param->loc_chn[i] = loc->shape.whc.chn;
        param->loc_stride[i] = loc->stride;
        param->loc_addr[i] = loc->virt_addr;
        param->conf_height[i] = conf->shape.whc.height;
        param->conf_width[i] = conf->shape.whc.width;
        param->conf_chn[i] = conf->shape.whc.chn;
        param->conf_stride[i] = conf->stride;
        param->conf_addr[i] = conf->virt_addr;
    }
    // The destination size bounds the copy. If it fails, the fields above are already filled, so
    // the caller has to discard the record on any nonzero return.
    if (memcpy_s(param->prior_box, sizeof(param->prior_box), sw_param->prior_box,
                 sizeof(sw_param->prior_box)) != EOK) {
        VIS_ERR("Error,memcpy_s param->prior_box[] failed!");
        return VIS_NPU_ERR_ILLEGAL_PARAM;
    }
    // Buffer and result sizes are not carried along, so the decoder depends on the checks above
    // for its bounds.
    param->tmp_buf_addr = sw_param->get_result_tmp_buf.virt_addr;
    param->dst_score_addr = sw_param->score.virt_addr;
    param->dst_bbox_addr = sw_param->bbox.virt_addr;
    param->dst_roi_num_addr = sw_param->class_roi_num.virt_addr;
    return 0;
}
