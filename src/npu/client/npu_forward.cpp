/*
 * Submits one forward run of a model to the engine device. Arguments are checked first, then the
 * blobs and the control block are copied into a zeroed request, and the shared descriptor is
 * fetched, opening the device if needed, before the single ioctl. The driver fills the run's
 * handle into the same request, from where it goes back to the caller. Errors of the checks, the
 * open and the driver are returned as they come.
 */
#include <safeclib/safe_mem_lib.h>

#include "common/vis_log.h"
#include "common/vis_status.h"
#include "npu/client/npu_device.h"
#include "npu/npu_client.h"
#include "pf/npu_drv.h"

namespace
{

// Pointers are tested before anything is read through them, and the counts before the loop that
// uses src_num as its bound. The model's content is not examined here.
uint32_t vis_npu_check_forward_param_user(const uint32_t *vis_npu_handle, const vis_blob *src,
                                          const npu_model *model, const vis_blob *dst,
                                          const npu_forward_ctrl *forward_ctrl, uint32_t is_instant)
{
    const uint32_t null_ptr = VIS_NPU_ERR_NULL_PTR;
    const uint32_t illegal = VIS_NPU_ERR_ILLEGAL_PARAM;
    if (vis_npu_handle == PF_NULL) {
        NPU_LOG("Error(%#x),vis_npu_handle is PF_NULL\n", null_ptr);
        return null_ptr;
    }
    if (src == PF_NULL) {
        NPU_LOG("Error(%#x),src is PF_NULL\n", null_ptr);
        return null_ptr;
    }
    if (model == PF_NULL) {
        NPU_LOG("Error(%#x),model is PF_NULL\n", null_ptr);
        return null_ptr;
    }
    if (dst == PF_NULL) {
        NPU_LOG("Error(%#x),dst is PF_NULL\n", null_ptr);
        return null_ptr;
    }
    if (forward_ctrl == PF_NULL) {
        NPU_LOG("Error(%#x),forward_ctrl is PF_NULL\n", null_ptr);
        return null_ptr;
    }
    // The request holds fixed arrays, so the counts are limited before their sizes in bytes are
    // worked out.
    if (forward_ctrl->src_num < 1 || forward_ctrl->src_num > NPU_MAX_FORWARD_BLOB_NUM) {
        NPU_LOG("Error(%#x),forward_ctrl->src_num(%u) must be [1,%u]\n", illegal, forward_ctrl->src_num,
                NPU_MAX_FORWARD_BLOB_NUM);
        return illegal;
    }
    if (forward_ctrl->dst_num < 1 || forward_ctrl->dst_num > NPU_MAX_FORWARD_BLOB_NUM) {
        NPU_LOG("Error(%#x),forward_ctrl->dst_num(%u) must be [1,%u]\n", illegal, forward_ctrl->dst_num,
                NPU_MAX_FORWARD_BLOB_NUM);
        return illegal;
    }
    // A sequence blob with a zero step is refused; other blob types pass without a look at their
    // shape.
    for (uint32_t i = 0; i < forward_ctrl->src_num; i++) {
        if (src[i].type == VIS_BLOB_TYPE_SEQ_S32 && src[i].shape.seq.virt_addr_step == 0) {
            NPU_LOG("Error(%#x),src[%u].shape.seq.virt_addr_step can't be 0!\n", illegal, i);
            return illegal;
        }
    }
    if (is_instant != PF_TRUE && is_instant != PF_FALSE) {
        NPU_LOG("Error(%#x): is_instant(%d) should be PF_TURE(%d) or PF_FALSE(%d)!\n", illegal,
                static_cast<int>(is_instant), PF_TRUE, PF_FALSE);
        return illegal;
    }
    return 0;
}

} // namespace

uint32_t pf_mpi_vis_npu_forward(uint32_t *vis_npu_handle, const vis_blob *src, const npu_model *model,
                                const vis_blob *dst, const npu_forward_ctrl *forward_ctrl,
                                uint32_t is_instant)
{
    const uint32_t illegal = VIS_NPU_ERR_ILLEGAL_PARAM;
    uint32_t ret =
        vis_npu_check_forward_param_user(vis_npu_handle, src, model, dst, forward_ctrl, is_instant);
    if (ret != 0) {
        NPU_LOG("Error(%#x): Check forward parameters failed!\n", ret);
        return ret;
    }

    // The driver sees the whole block: bytes the request leaves unused must
    // not carry stack contents.
    npu_forward_request arg;
    (void)memset_s(&arg, sizeof arg, 0, sizeof arg);
    if (memcpy_s(arg.src, sizeof arg.src, src, forward_ctrl->src_num * sizeof(vis_blob)) != 0) {
        NPU_LOG("Error(%#x): set arg.src failed!\n", illegal);
        return illegal;
    }
    // The model travels as an address, while the blobs and the control block are copied.
    arg.model = reinterpret_cast<uintptr_t>(model);
    if (memcpy_s(arg.dst, sizeof arg.dst, dst, forward_ctrl->dst_num * sizeof(vis_blob)) != 0) {
        NPU_LOG("Error(%#x): set arg.dst failed!\n", illegal);
        return illegal;
    }
    if (memcpy_s(&arg.forward_ctrl, sizeof arg.forward_ctrl, forward_ctrl, sizeof *forward_ctrl) != 0) {
        NPU_LOG("Error(%#x): set arg.forward_ctrl failed!\n", illegal);
        return illegal;
    }
    arg.handle = 0;
    arg.is_instant = is_instant;

    int32_t fd = -1;
    ret = vis_npu_check_open(&fd);
    if (ret != 0) {
        return ret;
    }
    // Once the ioctl has run, the caller's handle is written either way: the driver's on 0,
    // NPU_INVALID_HANDLE on an error. Earlier returns leave it untouched.
    ret = vis_npu_dev_ioctl(fd, NPU_IOC_FORWARD, &arg);
    *vis_npu_handle = (ret == 0) ? arg.handle : NPU_INVALID_HANDLE;
    return ret;
}
