// The display's intake for frames of a module bound to one of its windows
// (the decoder). Internal to platform/host; call under the state lock.
#pragma once

#include <cstdint>

#include "pf/video_frame.h"
#include "pfh_internal/core/pools.h"

namespace pfh
{

// Shows a frame of the bound source in the window (copied, as
// pf_mpi_vo_send_frame does); the caller keeps its block reference. A
// window that is not shown drops it.
void vo_take_input(uint32_t layer, uint32_t chn, const PoolBlock &blk, const video_frame_info &frame);

} // namespace pfh
