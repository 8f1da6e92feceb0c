// For the stand-in's frame sources: a module whose output is bound to an
// encoder channel hands each frame it makes to that channel here (under the
// state lock). The encoder reads the picture at once and keeps no reference
// to the frame's block.
#pragma once

#include <cstdint>

#include "pf/video_frame.h"

namespace pfh
{

// 0, or the platform's code for a missing channel or a frame it cannot read.
// A channel that is not receiving ignores the frame (0).
int32_t venc_feed_frame(uint32_t chn, const video_frame_info &frame);

} // namespace pfh
