// A video frame's first plane copied into an image by the engine's DMA.
#include <unistd.h>

#include "common/vis_log.h"
#include "services/ive/sample_common_ive.h"

// With instant equal to 1 it returns after the engine has answered the query for this copy. With
// other values a 0 only means the copy was accepted, so both buffers must stay allocated and the
// target unread until it is done.
int32_t sample_common_ive_dma_image(video_frame_info *frame_info, ive_image *dst, uint32_t instant)
{
    if (frame_info == nullptr) {
        VIS_ERR("frame_info can't be null");
        return VIS_IVE_ERR_NULL_PTR;
    }
    if (dst == nullptr) {
        VIS_ERR("dst can't be null");
        return VIS_IVE_ERR_NULL_PTR;
    }
    // Each side keeps its own stride and size, taken from its record; nothing here compares the
    // two.
    ive_data src_data{};
    src_data.phys_addr = frame_info->phys_addr[0];
    src_data.virt_addr = frame_info->virt_addr[0];
    src_data.stride = frame_info->stride[0];
    src_data.width = frame_info->width;
    src_data.height = frame_info->height;
    ive_data dst_data{};
    dst_data.phys_addr = dst->phys_addr[0];
    dst_data.virt_addr = dst->virt_addr[0];
    dst_data.stride = dst->stride[0];
    dst_data.width = dst->width;
    dst_data.height = dst->height;
    ive_dma_ctrl ctrl{};
    ive_handle handle = 0;
    pf_bool wait = instant == 1 ? PF_TRUE : PF_FALSE;
    int32_t ret = pf_mpi_ive_dma(&handle, &src_data, &dst_data, &ctrl, wait);
    if (ret != 0) {
        VIS_ERR("Error(%#x),pf_mpi_ive_dma failed!", static_cast<unsigned>(ret));
        return ret;
    }
    if (instant == 1) {
        pf_bool finished = PF_FALSE;
        ret = pf_mpi_ive_query(handle, &finished, PF_TRUE);
        // Busy is not treated as a failure: the query repeats every 100 microseconds or so, with
        // no limit on the number of tries.
        while (ret == PF_ERR_IVE_BUSY) {
            usleep(100);
            ret = pf_mpi_ive_query(handle, &finished, PF_TRUE);
        }
        if (ret != 0) {
            VIS_ERR("Error(%#x),pf_mpi_ive_query failed!", static_cast<unsigned>(ret));
        }
    }
    return ret;
}
