/*
 * Registers a memory range with the engine driver or removes it again. Both public calls share one
 * helper and differ in the command they send; the range is copied field by field into a zeroed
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

// func is the public caller's name, so the null-pointer message points at the call that was made.
uint32_t vis_npu_mem_info_request(const char *func, uint32_t cmd, const vis_mem_info *mem_info)
{
    if (mem_info == PF_NULL) {
        NPU_LOG_AT(func, "Error(%#x),mem_info is PF_NULL\n", VIS_NPU_ERR_NULL_PTR);
        return VIS_NPU_ERR_NULL_PTR;
    }
    npu_mem_info_request arg;
    (void)memset_s(&arg, sizeof arg, 0, sizeof arg);
    arg.phys_addr = mem_info->phys_addr;
    arg.virt_addr = mem_info->virt_addr;
    arg.size = mem_info->size;

    int32_t fd = -1;
    uint32_t ret = vis_npu_check_open(&fd);
    if (ret != 0) {
        return ret;
    }
    return vis_npu_dev_ioctl(fd, cmd, &arg);
}

} // namespace

uint32_t pf_mpi_vis_npu_add_mem_info(const vis_mem_info *mem_info)
{
    return vis_npu_mem_info_request(__func__, NPU_IOC_ADD_MEM_INFO, mem_info);
}

uint32_t pf_mpi_vis_npu_rm_mem_info(const vis_mem_info *mem_info)
{
    return vis_npu_mem_info_request(__func__, NPU_IOC_RM_MEM_INFO, mem_info);
}
