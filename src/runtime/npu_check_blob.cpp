/*
 * Validates one blob header without changing it, returning 0 or an error code once the reason is
 * logged. The tests shared by the types come first: null pointer, type range, item count and
 * address. A switch then applies the shape rules of the blob's type, and a last test covers stride
 * alignment. Detection outputs go to sample_vis_npu_check_hw_bsi_blob for their shape rules.
 */
#include "common/vis_log.h"
#include "common/vis_status.h"
#include "runtime/blob_rows.h"
#include "runtime/hw_detect_result.h"
#include "runtime/npu_forward_pass.h"

namespace
{

constexpr uint32_t NPU_MAX_HW_BLOB_TYPE = 9;
constexpr uint32_t NPU_STRIDE_ALIGN = 16;

// The product is formed in 64 bits so that it cannot wrap: a width of 0x40000001 with 4-byte
// elements needs 4294967300 bytes, while a 32-bit product would be 4 and would pass a stride of
// 16.
bool row_fits(const vis_blob *blob, uint32_t width, uint32_t e)
{
    uint64_t need = static_cast<uint64_t>(width) * e;
    if (need > blob->stride) {
        VIS_ERR_AT("sample_vis_npu_check_hw_blob", "Error,blob->stride(%u) is less than %llu!", blob->stride,
                   static_cast<unsigned long long>(need));
        return false;
    }
    return true;
}

} // namespace

uint32_t sample_vis_npu_check_hw_blob(const vis_blob *blob)
{
    if (blob == nullptr) {
        VIS_ERR("Error,blob is PF_NULL!");
        return VIS_NPU_ERR_NULL_PTR;
    }
    // Has to come before the switch, whose default branch would otherwise take an unknown type for
    // an image or tensor.
    if (blob->type > NPU_MAX_HW_BLOB_TYPE) {
        VIS_ERR("Error, blob->type(%d) is greater than %d!", static_cast<int>(blob->type),
                NPU_MAX_HW_BLOB_TYPE);
        return VIS_NPU_ERR_ILLEGAL_PARAM;
    }
    if (blob->num == 0) {
        VIS_ERR("Error,blob->num(%d) is 0!", static_cast<int>(blob->num));
        return VIS_NPU_ERR_ILLEGAL_PARAM;
    }
    if (blob->virt_addr == 0) {
        VIS_ERR("Error,blob->virt_addr is 0!");
        return VIS_NPU_ERR_ILLEGAL_PARAM;
    }
    const uint32_t e = vis_rows::elem_bytes(blob->type);
    const vis_blob_whc &whc = blob->shape.whc;
    switch (blob->type) {
    case VIS_BLOB_TYPE_SEQ_S32:
        if (blob->shape.seq.dim == 0) {
            VIS_ERR("Error,blob->shape.seq.dim(%u) is 0!", blob->shape.seq.dim);
            return VIS_NPU_ERR_ILLEGAL_PARAM;
        }
        if (!row_fits(blob, blob->shape.seq.dim, e)) {
            return VIS_NPU_ERR_ILLEGAL_PARAM;
        }
        if (blob->shape.seq.virt_addr_step == 0) {
            VIS_ERR("Error,blob->shape.seq.virt_addr_step is 0!");
            return VIS_NPU_ERR_ILLEGAL_PARAM;
        }
        break;
    // The blob's own channel count is passed as the class count. The alignment test below still
    // applies to this type.
    case VIS_BLOB_TYPE_DETECT_OUT: {
        uint32_t ret = sample_vis_npu_check_hw_bsi_blob(blob, whc.chn);
        if (ret != 0) {
            VIS_ERR("Error,sample_vis_npu_check_hw_bsi_blob failed!");
            return ret;
        }
        break;
    }
    // One-dimensional types: one channel and one row, so the width alone gives the size of an
    // item.
    case VIS_BLOB_TYPE_VEC_S32:
    case VIS_BLOB_TYPE_S16:
        if (whc.chn != 1) {
            VIS_ERR("Error,blob->shape.whc.chn(%u) should be 1!", whc.chn);
            return VIS_NPU_ERR_ILLEGAL_PARAM;
        }
        if (whc.height != 1) {
            VIS_ERR("Error,blob->shape.whc.height(%u) should be 1!", whc.height);
            return VIS_NPU_ERR_ILLEGAL_PARAM;
        }
        if (whc.width == 0) {
            VIS_ERR("Error,blob->shape.whc.width(%u) is 0!", whc.width);
            return VIS_NPU_ERR_ILLEGAL_PARAM;
        }
        if (!row_fits(blob, whc.width, e)) {
            return VIS_NPU_ERR_ILLEGAL_PARAM;
        }
        break;
    default: // 0, 1, 2, 3, 6, 8
        if (whc.chn == 0) {
            VIS_ERR("Error,blob->shape.whc.chn(%u) is 0!", whc.chn);
            return VIS_NPU_ERR_ILLEGAL_PARAM;
        }
        if (whc.height == 0) {
            VIS_ERR("Error,blob->shape.whc.height(%u) is 0!", whc.height);
            return VIS_NPU_ERR_ILLEGAL_PARAM;
        }
        if (whc.width == 0) {
            VIS_ERR("Error,blob->shape.whc.width(%u) is 0!", whc.width);
            return VIS_NPU_ERR_ILLEGAL_PARAM;
        }
        if (!row_fits(blob, whc.width, e)) {
            return VIS_NPU_ERR_ILLEGAL_PARAM;
        }
        break;
    }
    // A stride can be wide enough and still be unaligned: ten 4-byte elements fit a stride of 40,
    // which is refused here, while 48 passes.
    if (blob->stride % NPU_STRIDE_ALIGN != 0) {
        VIS_ERR("Error,blob->stride(%u) is not %u bytes align!", blob->stride, NPU_STRIDE_ALIGN);
        return VIS_NPU_ERR_ILLEGAL_PARAM;
    }
    return 0;
}
