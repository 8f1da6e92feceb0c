// Task-buffer sizing. Every product and sum is taken in 64 bits: the ROI
// part multiplies three caller- and file-controlled 32-bit values, and a
// wrapped size would hand the engine an undersized buffer.
#include "common/vis_log.h"
#include "common/vis_status.h"
#include "npu/npu_client.h"
#include "npu/npu_model_api.h"

namespace
{

// Largest size that survives the cast to uint32_t when task_buf_size is stored; totals stay in 64
// bits until they have been compared with it.
constexpr uint64_t MAX_SIZE = 0xFFFFFFFFull;

// Adding 15 before clearing the low four bits rounds up and leaves multiples alone: 0 stays 0, 16
// stays 16, 17 becomes 32.
uint64_t align16(uint64_t v)
{
    return (v + 15u) & ~15ull;
}
// b must not be 0. A zero a gives 0, so callers that need at least one unit handle zero
// themselves; 5 over 4 gives 8 / 4 = 2.
uint64_t ceil_div(uint64_t a, uint64_t b)
{
    return (a + b - 1) / b;
}

// The segment lists at most two ROI pooling layers, whatever its count says.
uint32_t seg_roi_layers(const npu_seg &seg)
{
    return seg.roi_pool_num < NPU_SEG_ROI_IDX_NUM ? seg.roi_pool_num : NPU_SEG_ROI_IDX_NUM;
}

// Upper limit for the caller's max_roi_num, taken over the ROI layers of all segments rather than
// per segment. The result is 0 when no layer is listed or none allows a box.
uint32_t largest_bbox_max_num(const npu_model *model)
{
    uint32_t b = 0;
    for (uint32_t s = 0; s < model->net_seg_num && s < NPU_MAX_SEG_NUM; s++) {
        const npu_seg &seg = model->seg[s];
        for (uint32_t k = 0; k < seg_roi_layers(seg); k++) {
            uint32_t r = seg.roi_idx[k];
            // The index comes from the model, so it is tested before it subscripts roi_info. An
            // index out of range is passed over here, while vis_npu_get_roi_info_size rejects it.
            if (r < NPU_MAX_ROI_NUM && model->roi_info[r].bbox_max_num > b) {
                b = model->roi_info[r].bbox_max_num;
            }
        }
    }
    return b;
}

// Adds up one 16-byte-aligned table per source node, its entry size set by the blob type. *size is
// written only on success, so a caller must not use it after an error.
uint32_t vis_npu_get_addr_size(uint32_t max_input_num, const npu_seg &seg, uint64_t *size)
{
    const uint64_t n = max_input_num;
    uint64_t total = 0;
    for (uint32_t i = 0; i < seg.src_num && i < NPU_MAX_SRC_NODE_NUM; i++) {
        const npu_node &node = seg.src_node[i];
        switch (node.type) {
        case VIS_BLOB_TYPE_S32:
        case VIS_BLOB_TYPE_VEC_S32:
        case VIS_BLOB_TYPE_SEQ_S32:
            // With n = 3 this is 24 bytes, rounded up to 32. The 16- and 32-byte entries below are
            // multiples of 16 already, so rounding leaves them unchanged.
            total += align16(8 * n);
            break;
        case VIS_BLOB_TYPE_YVU420SP:
        case VIS_BLOB_TYPE_YVU422SP:
            total += align16(16 * n);
            break;
        case VIS_BLOB_TYPE_U8:
            // For U8 the channel count decides the entry size, and only 1 and 3 are accepted. The
            // breaks inside these ifs leave the switch, not the node loop; any other count falls
            // through to the error.
            if (node.shape.whc.chn == 1) {
                total += align16(8 * n);
                break;
            }
            if (node.shape.whc.chn == 3) {
                total += align16(32 * n);
                break;
            }
            NPU_LOG("Error(%#x): src_node[%u].shape.whc.chn(%u) of type(%u) is not supported!\n",
                    VIS_NPU_ERR_ILLEGAL_PARAM, i, node.shape.whc.chn, node.type);
            return VIS_NPU_ERR_ILLEGAL_PARAM;
        default:
            NPU_LOG("Error(%#x): src_node[%u].type(%u) is not supported!\n", VIS_NPU_ERR_ILLEGAL_PARAM, i,
                    node.type);
            return VIS_NPU_ERR_ILLEGAL_PARAM;
        }
    }
    *size = total;
    return 0;
}

// Sums the ROI working space of the segment's pooling layers for r boxes. A segment without such
// layers gives 0, and *size is left alone on error.
uint32_t vis_npu_get_roi_info_size(uint32_t max_roi_num, const npu_model *model, const npu_seg &seg,
                                   uint64_t *size)
{
    const uint32_t illegal = VIS_NPU_ERR_ILLEGAL_PARAM;
    const uint64_t r = max_roi_num;
    uint64_t t = 0;
    for (uint32_t k = 0; k < seg_roi_layers(seg); k++) {
        const uint32_t idx = seg.roi_idx[k];
        if (idx >= NPU_MAX_ROI_NUM) {
            NPU_LOG("Error(%#x),roi_idx[%u](%u) should be less than %u\n", illegal, k, idx, NPU_MAX_ROI_NUM);
            return illegal;
        }
        const npu_roi_info &layer = model->roi_info[idx];
        // Output cells over all boxes: a 7 x 7 output with r = 5 gives m = 245. Holding m to 32
        // bits leaves ample room for the multiplications by 16 below.
        const uint64_t m = static_cast<uint64_t>(layer.dst_height) * layer.dst_width * r;
        if (m > MAX_SIZE) {
            NPU_LOG(
                "Error(%#x),max_roi_num(%u)*roi_info[%u].dst_height(%u)*roi_info[%u].dst_width(%u) can't be "
                "greater than %u\n",
                illegal, max_roi_num, idx, layer.dst_height, idx, layer.dst_width, 0xFFFFFFFFu);
            return illegal;
        }
        // An all-ones blk_num counts like 0 and gives 2; without this case it would add about a
        // billion units. A blk_num of 10 gives 10 / 4 + 2 = 4.
        const uint64_t kk = layer.blk_num == 0xFFFFFFFFu ? 2 : layer.blk_num / 4 + 2;
        // Part common to both pooling types: r = 5 gives align16(20) + 80 = 112.
        const uint64_t x = align16(4 * r) + 16 * r;
        switch (layer.roi_pool_type) {
        case 0:
            // The type 0 extra grows with the boxes, four to a 16-byte unit, with one unit kept
            // even for r = 0. For r = 5, m = 245 and kk = 4 the layer takes 32 + 3984 + 112 = 4128
            // bytes.
            t += (r != 0 ? 16 * ceil_div(r, 4) : 16) + 16 * (kk + m) + x;
            break;
        case 1:
            // Here the extra grows with the cells instead: the same numbers give 3984 + 16 * 62 +
            // 112 = 5088 bytes.
            t += 16 * (kk + m) + (m != 0 ? 16 * ceil_div(m, 4) : 16) + x;
            break;
        default:
            NPU_LOG("Error(%#x),roi_info[%u].roi_pool_type(%u) is not supported\n", illegal, idx,
                    layer.roi_pool_type);
            return illegal;
        }
        // Tested after each layer, so the running sum starts the next one within 32 bits and
        // cannot wrap.
        if (t > MAX_SIZE) {
            NPU_LOG("Error(%#x),total_roi_info_size(%llu) can't be greater than %u\n", illegal,
                    static_cast<unsigned long long>(t), 0xFFFFFFFFu);
            return illegal;
        }
    }
    *size = t;
    return 0;
}

// Total for segment s: fixed tables, source address tables, then ROI space. s must be a valid
// segment index, and the caller compares the result with MAX_SIZE.
uint32_t vis_npu_calc_seg_task_buf_size(uint32_t max_input_num, uint32_t max_roi_num, const npu_model *model,
                                        uint32_t s, uint64_t *size)
{
    const npu_seg &seg = model->seg[s];
    const uint64_t n = max_input_num;
    // The inner rounding places the extra 8 bytes of net_type 2 on a 16-byte boundary. One ROI
    // layer gives 16, then 24, then 32 in all; for other net types it stays 16.
    uint64_t total = align16(align16(8ull * seg.roi_pool_num) + (seg.net_type == 2 ? 8 : 0));

    uint64_t part = 0;
    uint32_t ret = vis_npu_get_addr_size(max_input_num, seg, &part);
    if (ret != 0) {
        NPU_LOG("Error(%#x): vis_npu_get_addr_size failed!\n", ret);
        return ret;
    }
    // Must be added before the ROI call below reuses part.
    total += part;
    total += align16(4ull * (seg.src_num + seg.dst_num)) + align16(8ull * seg.dst_num);
    total += seg.proposal_flag != 0 ? 48 : 0;
    // 80 bytes for every 16 inputs or part of them: n = 17 needs 160.
    total += seg.net_type == 2 ? 80 * ceil_div(n, 16) : 0;

    ret = vis_npu_get_roi_info_size(max_roi_num, model, seg, &part);
    if (ret != 0) {
        NPU_LOG("Error(%#x): vis_npu_get_roi_info_size failed!\n", ret);
        return ret;
    }
    *size = total + part;
    return 0;
}

} // namespace

// The null tests come first because what follows reads the model. The limits on the counts rest on
// the model having passed its own rules.
uint32_t vis_npu_check_get_task_buf_size_param_user(uint32_t max_input_num, uint32_t max_roi_num,
                                                    const npu_model *model,
                                                    const npu_task_buf_info *tskbuf_info,
                                                    uint32_t net_seg_num)
{
    const uint32_t illegal = VIS_NPU_ERR_ILLEGAL_PARAM;
    if (model == PF_NULL) {
        NPU_LOG("Error(%#x): model is PF_NULL!\n", VIS_NPU_ERR_NULL_PTR);
        return VIS_NPU_ERR_NULL_PTR;
    }
    if (tskbuf_info == PF_NULL) {
        NPU_LOG("Error(%#x): tskbuf_info is PF_NULL!\n", VIS_NPU_ERR_NULL_PTR);
        return VIS_NPU_ERR_NULL_PTR;
    }
    // The 0 leaves the prior_box blobs untested; sizing reads only prior_box_num.
    uint32_t ret = vis_npu_check_model_user(model, 0);
    if (ret != 0) {
        NPU_LOG("Error(%#x),model(%p) is illegal\n", ret, static_cast<const void *>(model));
        return ret;
    }
    if (max_input_num == 0 || max_input_num > NPU_MAX_INPUT_NUM) {
        NPU_LOG("Error(%#x): max_input_num(%u) can't be 0 or greater than %u!\n", illegal, max_input_num,
                NPU_MAX_INPUT_NUM);
        return illegal;
    }
    // The sizing loop writes one tskbuf_info entry per segment, so the caller must state the exact
    // count and supply an array that long.
    if (net_seg_num != model->net_seg_num) {
        NPU_LOG("Error(%#x): net_seg_num(%u) should equal to %u!\n", illegal, net_seg_num,
                model->net_seg_num);
        return illegal;
    }
    const uint32_t b = largest_bbox_max_num(model);
    if (b != 0 && max_roi_num == 0) {
        NPU_LOG("Error(%#x): max_roi_num(%u) can't be 0 when roi_info->bbox_max_num(%u) is not 0!\n", illegal,
                0u, b);
        return illegal;
    }
    // With the test above, b = 300 admits 1 to 300, and b = 0 admits only 0.
    if (max_roi_num > b) {
        NPU_LOG("Error(%#x): max_roi_num(%u) should less than or euqal to %u!\n", illegal, max_roi_num, b);
        return illegal;
    }
    return 0;
}

// Checks everything first, then sizes the segments in order. If a segment fails, the entries of
// those before it are already written, so the array is complete only when 0 is returned.
uint32_t pf_mpi_vis_npu_get_task_buf_size(uint32_t max_input_num, uint32_t max_roi_num,
                                          const npu_model *model, npu_task_buf_info *tskbuf_info,
                                          uint32_t net_seg_num)
{
    uint32_t ret = vis_npu_check_get_task_buf_size_param_user(max_input_num, max_roi_num, model, tskbuf_info,
                                                              net_seg_num);
    if (ret != 0) {
        NPU_LOG("Error(%#x),check get_task_buf_size param failed!\n", ret);
        return ret;
    }
    for (uint32_t s = 0; s < net_seg_num; s++) {
        uint64_t total = 0;
        ret = vis_npu_calc_seg_task_buf_size(max_input_num, max_roi_num, model, s, &total);
        if (ret != 0) {
            NPU_LOG("Error(%#x),vis_npu_calc_seg_task_buf_size failed\n", VIS_NPU_ERR_ILLEGAL_PARAM);
            return VIS_NPU_ERR_ILLEGAL_PARAM;
        }
        // The ROI part was limited on its own, but adding the other tables can still pass 32 bits.
        if (total > MAX_SIZE) {
            NPU_LOG("Error(%#x),%u-th seg TskBufSize (%llu) is greater than %u\n", VIS_NPU_ERR_ILLEGAL_PARAM,
                    s, static_cast<unsigned long long>(total), 0xFFFFFFFFu);
            return VIS_NPU_ERR_ILLEGAL_PARAM;
        }
        tskbuf_info[s].task_buf_size = static_cast<uint32_t>(total);
        tskbuf_info[s].prior_box_num = model->seg[s].prior_box_num;
        tskbuf_info[s].var_num = model->seg[s].var_num;
    }
    return 0;
}
