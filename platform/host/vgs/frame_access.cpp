/*
 * Turns a frame record into CPU pointers for its luma and interleaved chroma planes, and tells
 * whether the frame's memory is still held. The graphics jobs ask both questions when a task is
 * added and again when the job ends.
 */
#include "pfh_internal/vgs/frame_access.h"

#include "pf/errors.h"
#include "pfh_internal/core/mem.h"
#include "pfh_internal/core/pools.h"
#include "pfh_internal/vpss/processing.h"

namespace pfh
{

bool frame_planes(const video_frame_info &f, FramePlanes *out)
{
    if (f.pixel_format != PF_PIXEL_FORMAT_YVU_SEMIPLANAR_420 || f.width == 0 || f.height == 0 ||
        (f.width % 2) != 0 || (f.height % 2) != 0 || f.stride[0] < f.width) {
        return false;
    }
    // A zero chroma stride means the luma stride applies to both planes.
    const uint32_t vu_stride = f.stride[1] != 0 ? f.stride[1] : f.stride[0];
    if (vu_stride < f.width) {
        return false;
    }
    const uint64_t y_len = static_cast<uint64_t>(f.stride[0]) * f.height;
    // With no chroma address the VU plane follows the luma directly: stride 1920 and height 1080
    // put it 2073600 bytes on.
    const uint64_t vu_phys = f.phys_addr[1] != 0 ? f.phys_addr[1] : f.phys_addr[0] + y_len;
    const uint64_t vu_len = static_cast<uint64_t>(vu_stride) * (f.height / 2);
    uint8_t *y = mem_engine_ptr(f.phys_addr[0], y_len);
    uint8_t *vu = mem_engine_ptr(vu_phys, vu_len);
    if (y == nullptr || vu == nullptr) {
        return false;
    }
    *out = {f.width, f.height, y, f.stride[0], vu, vu_stride};
    return true;
}

bool frame_in_hand(const video_frame_info &f)
{
    PoolBlock blk{};
    // An address with no pool block found passes here; only a found block with no references is
    // refused.
    if (pool_find_phys(f.phys_addr[0], &blk) && pool_refs(blk.handle) == 0) {
        return false;
    }
    return f.mod_id != PF_ID_VPSS || vpss_frame_held(f);
}

bool same_frame(const video_frame_info &a, const video_frame_info &b)
{
    return a.width == b.width && a.height == b.height && a.pixel_format == b.pixel_format &&
           a.stride[0] == b.stride[0] && a.stride[1] == b.stride[1] && a.phys_addr[0] == b.phys_addr[0] &&
           a.phys_addr[1] == b.phys_addr[1];
}

} // namespace pfh
