// Engine-side access to the pixels of an NV21 frame, wherever its planes
// live (pool block, contiguous block), checked against the live blocks.
#pragma once

#include <cstdint>

#include "pf/video_frame.h"

namespace pfh
{

struct FramePlanes {
    uint32_t width, height;
    uint8_t *y;
    uint32_t y_stride;
    uint8_t *vu;
    uint32_t vu_stride;
};

// False when the record is not a 4:2:0 semi-planar frame of even size whose
// planes lie inside live blocks.
bool frame_planes(const video_frame_info &f, FramePlanes *out);

// False when the frame's planes lie in a pool block nobody holds, or the
// record names a processing channel's frame that has been released: the
// engine would draw into memory that already belongs to someone else.
bool frame_in_hand(const video_frame_info &f);

// Whether two records describe the same frame.
bool same_frame(const video_frame_info &a, const video_frame_info &b);

} // namespace pfh
