/*
 * Asks the engine driver whether a submitted run has finished. The arguments are checked, packed
 * into a zeroed request and sent over the shared descriptor; the answer comes back in the same
 * request.
 */
#include <safeclib/safe_mem_lib.h>

#include "common/vis_log.h"
#include "common/vis_status.h"
#include "npu/client/npu_device.h"
#include "npu/npu_client.h"
#include "pf/npu_drv.h"

namespace
{

uint32_t vis_npu_check_query_param_user(uint32_t npu_id, uint32_t handle, const uint32_t *finish,
                                        uint32_t is_block)
{
    const uint32_t illegal = VIS_NPU_ERR_ILLEGAL_PARAM;
    if (npu_id != 0) {
        NPU_LOG("Error(%#x),npu_id(%d) must be [%d,%d)!\n", illegal, static_cast<int>(npu_id), 0, 1);
        return illegal;
    }
    // The handle is unsigned, so one upper bound is enough: a caller's -1 arrives as a huge value
    // and is refused.
    if (handle > NPU_MAX_HANDLE) {
        NPU_LOG("Error,handle(%d) must be (%d,%d)\n", static_cast<int>(handle), -1, NPU_MAX_HANDLE + 1);
        return illegal;
    }
    if (finish == PF_NULL) {
        NPU_LOG("Error(%#x),finish is PF_NULL\n", VIS_NPU_ERR_NULL_PTR);
        return VIS_NPU_ERR_NULL_PTR;
    }
    if (is_block != PF_TRUE && is_block != PF_FALSE) {
        NPU_LOG("Error, is_block (%d) must be PF_TRUE or PF_FALSE!\n", static_cast<int>(is_block));
        return illegal;
    }
    return 0;
}

} // namespace

uint32_t pf_mpi_vis_npu_query(uint32_t npu_id, uint32_t handle, uint32_t *finish, uint32_t is_block)
{
    uint32_t ret = vis_npu_check_query_param_user(npu_id, handle, finish, is_block);
    if (ret != 0) {
        NPU_LOG("Error(%#x): Check query parameters failed!\n", ret);
        return ret;
    }
    npu_query_request arg;
    (void)memset_s(&arg, sizeof arg, 0, sizeof arg);
    arg.npu_id = npu_id;
    arg.handle = handle;
    arg.is_block = is_block;

    int32_t fd = -1;
    ret = vis_npu_check_open(&fd);
    if (ret != 0) {
        return ret;
    }
    // No loop here: is_block goes to the driver, and one ioctl gives the answer.
    ret = vis_npu_dev_ioctl(fd, NPU_IOC_QUERY, &arg);
    // finish is written only on 0, so after an error the caller still holds its old value.
    if (ret == 0) {
        *finish = arg.finish;
    }
    return ret;
}
