// Processing's intake, for the capture stand-in. Internal to platform/host;
// call under the state lock.
#pragma once

#include <cstdint>

#include "pf/video_frame.h"
#include "pfh_internal/core/pools.h"

namespace pfh
{

// A frame from the source bound to group `grp`; the group takes its own
// references (the caller keeps and drops its own).
// Whether the group has been created (and not destroyed).
bool vpss_grp_exists(uint32_t grp);
void vpss_take_input(uint32_t grp, const PoolBlock &blk, const video_frame_info &frame);

// The record of a 4:2:0 picture filling a fresh pool block, as a source
// made by module `mod_id` hands it on; time stamp and serial are the
// source's to set.
video_frame_info nv21_block_frame(const PoolBlock &blk, uint32_t w, uint32_t h, uint32_t stride,
                                  uint32_t mod_id);

// The record names a frame some caller holds from a processing channel
// (block, address and serial all agree).
bool vpss_frame_held(const video_frame_info &frame);

} // namespace pfh
