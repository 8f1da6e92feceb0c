// RGB colours as the graphics engine writes them into 4:2:0 frames: BT.601,
// limited range.
#pragma once

#include <cstdint>

namespace pfh
{

struct Yuv {
    uint8_t y, u, v;
};

Yuv rgb_to_yuv601(uint8_t r, uint8_t g, uint8_t b);

} // namespace pfh
