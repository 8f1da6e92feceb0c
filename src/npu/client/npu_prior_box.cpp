/*
 * Attaches prior-box blobs to a model record and clears such a record on unload. Setting first
 * checks the model without its prior boxes, then the number of blobs and each blob against its
 * segment, and copies them into the record after all of them have passed. A bad blob therefore
 * leaves the record as it was. The check and the copy walk the segments in the same way, which
 * keeps blob k paired with the same segment in both. Nothing here talks to the device.
 */
#include <safeclib/safe_mem_lib.h>

#include "common/vis_log.h"
#include "common/vis_status.h"
#include "npu/npu_client.h"
#include "npu/npu_model_api.h"

namespace
{

// k is the blob's place in the caller's array and s its segment; both serve the messages, while
// the limits come from seg.
uint32_t vis_npu_check_prior_box_blob_user(const vis_blob *blob, uint32_t k, uint32_t s, const npu_seg *seg)
{
    const uint32_t illegal = VIS_NPU_ERR_ILLEGAL_PARAM;
    const uint32_t want_chn = (seg->proposal_flag & NPU_PROPOSAL_FLAG_VARIANCE) != 0 ? 2u : 1u;
    // 64-bit so that a prior_box_num near 2^32 cannot wrap the minimum to 0.
    const uint64_t min_stride = (4ull * seg->prior_box_num + 15u) & ~15ull;
    if (blob->type != VIS_BLOB_TYPE_S32) {
        NPU_LOG("Error(%#x),prior_box[%u].type(%d) must be PF_VIS_BLOB_TYPE_S20Q12(%d)\n", illegal, k,
                static_cast<int>(blob->type), 0);
        return illegal;
    }
    if (blob->num != 1) {
        NPU_LOG("Error(%#x),prior_box[%u].num(%u) must be 1\n", illegal, k, blob->num);
        return illegal;
    }
    if (blob->shape.whc.chn != want_chn) {
        NPU_LOG("Error(%#x),prior_box[%u].shape.whc.chn(%u) must be equal to %u\n", illegal, k,
                blob->shape.whc.chn, want_chn);
        return illegal;
    }
    if (blob->shape.whc.width != seg->prior_box_num) {
        NPU_LOG("Error(%#x),prior_box[%u].shape.whc.width(%u) must be equal to "
                "model->seg[%u].prior_box_num(%u)\n",
                illegal, k, blob->shape.whc.width, s, seg->prior_box_num);
        return illegal;
    }
    if (blob->shape.whc.height != 4) {
        NPU_LOG("Error(%#x),prior_box[%u].shape.whc.height(%u)must be equal to %u\n", illegal, k,
                blob->shape.whc.height, 4u);
        return illegal;
    }
    // Zero is a multiple of 16, so the alignment test below would let it through; testing it first
    // also gives it a message of its own.
    if (blob->stride == 0) {
        NPU_LOG("Error(%#x),prior_box[%u].stride(%u) can't be 0\n", illegal, k, 0u);
        return illegal;
    }
    if (blob->stride % 16 != 0) {
        NPU_LOG("Error(%#x),prior_box[%u].stride(%u) should be %u byte aligned\n", illegal, k, blob->stride,
                16u);
        return illegal;
    }
    // Rows hold 4-byte values rounded up to 16: 100 boxes need 400 bytes, and 101 need 404, so a
    // stride of at least 416.
    if (blob->stride < min_stride) {
        NPU_LOG("Error(%#x),prior_box[%u].stride(%u) should be equal to or greater than %u\n", illegal, k,
                blob->stride, static_cast<uint32_t>(min_stride));
        return illegal;
    }
    // As with the stride, 0 would count as aligned.
    if (blob->phys_addr == 0) {
        NPU_LOG("Error(%#x),prior_box[%u].phys_addr(%llu) can't be 0\n", illegal, k, 0ull);
        return illegal;
    }
    if (blob->phys_addr % 16 != 0) {
        NPU_LOG("Error(%#x),prior_box[%u].phys_addr(%llu) should be %u byte aligned\n", illegal, k,
                static_cast<unsigned long long>(blob->phys_addr), 16u);
        return illegal;
    }
    return 0;
}

uint32_t vis_npu_check_set_prior_box_param_user(const vis_blob *prior_box, uint32_t prior_box_num,
                                                const npu_model *model)
{
    const uint32_t illegal = VIS_NPU_ERR_ILLEGAL_PARAM;
    if (prior_box == PF_NULL) {
        NPU_LOG("Error(%#x),prior_box is PF_NULL\n", VIS_NPU_ERR_NULL_PTR);
        return VIS_NPU_ERR_NULL_PTR;
    }
    if (model == PF_NULL) {
        NPU_LOG("Error(%#x),model is PF_NULL\n", VIS_NPU_ERR_NULL_PTR);
        return VIS_NPU_ERR_NULL_PTR;
    }
    // The 0 skips the model's own prior_box entries, which this call is about to fill. Passing
    // also proves net_seg_num is within bounds, so the loops may index seg by it.
    uint32_t ret = vis_npu_check_model_user(model, 0);
    if (ret != 0) {
        NPU_LOG("Error(%#x),model(%p) is illegal\n", ret, static_cast<const void *>(model));
        return ret;
    }
    uint32_t count = 0;
    for (uint32_t s = 0; s < model->net_seg_num; s++) {
        if ((model->seg[s].proposal_flag & NPU_PROPOSAL_FLAG_PRIOR_BOX) != 0) {
            count++;
        }
    }
    // A model without flagged segments needs a count of 0, though prior_box must still not be
    // null.
    if (prior_box_num != count) {
        NPU_LOG("Error(%#x),prior_box_num(%u) must be equal to (%u)\n", illegal, prior_box_num, count);
        return illegal;
    }
    for (uint32_t s = 0, k = 0; s < model->net_seg_num; s++) {
        if ((model->seg[s].proposal_flag & NPU_PROPOSAL_FLAG_PRIOR_BOX) == 0) {
            continue;
        }
        ret = vis_npu_check_prior_box_blob_user(&prior_box[k], k, s, &model->seg[s]);
        if (ret != 0) {
            NPU_LOG("Error(%#x), %u-th seg's vis_npu_check_priorbox_blob_user failed\n", ret, s);
            return ret;
        }
        k++;
    }
    return 0;
}

} // namespace

uint32_t pf_mpi_vis_npu_set_prior_box(const vis_blob *prior_box, uint32_t prior_box_num, npu_model *model)
{
    uint32_t ret = vis_npu_check_set_prior_box_param_user(prior_box, prior_box_num, model);
    if (ret != 0) {
        NPU_LOG("Error(%#x): Check set_priorbox parameters failed!\n", ret);
        return ret;
    }
    // The caller's array is packed, the model's is indexed by segment: with segments 1 and 3
    // flagged, prior_box[0] goes to model->prior_box[1] and prior_box[1] to model->prior_box[3].
    for (uint32_t s = 0, k = 0; s < model->net_seg_num; s++) {
        if ((model->seg[s].proposal_flag & NPU_PROPOSAL_FLAG_PRIOR_BOX) == 0) {
            continue;
        }
        if (memcpy_s(&model->prior_box[s], sizeof model->prior_box[s], &prior_box[k], sizeof prior_box[k]) !=
            0) {
            NPU_LOG("Error(%#x): set_priorbox failed!\n", VIS_NPU_ERR_ILLEGAL_PARAM);
            return VIS_NPU_ERR_ILLEGAL_PARAM;
        }
        k++;
    }
    return 0;
}

// Unloading zeroes the caller's record and does nothing else; the memory behind base.phys_addr is
// not released here.
uint32_t pf_mpi_vis_npu_unload_model(npu_model *model)
{
    if (model == PF_NULL) {
        NPU_LOG("Error(%#x): model is PF_NULL!\n", VIS_NPU_ERR_NULL_PTR);
        return VIS_NPU_ERR_NULL_PTR;
    }
    if (memset_s(model, sizeof *model, 0, sizeof *model) != 0) {
        NPU_LOG("Error(%#x): clear model failed!\n", VIS_NPU_ERR_ILLEGAL_PARAM);
        return VIS_NPU_ERR_ILLEGAL_PARAM;
    }
    return 0;
}
