// For the stand-in's frame sources: a module whose output is bound to a
// detection channel hands each frame it makes to that channel here (under
// the state lock). The channel reads the frame's luma at once and keeps no
// reference to the frame's block.
#pragma once

#include <cstdint>

#include "pf/video_frame.h"

namespace pfh
{

// 0, or the platform's code for a missing channel or a frame of another
// size. A channel that is not receiving ignores the frame (0).
int32_t vda_feed_frame(uint32_t chn, const video_frame_info &frame);

} // namespace pfh
