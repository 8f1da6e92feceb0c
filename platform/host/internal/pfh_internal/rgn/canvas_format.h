// Bits per pixel of the region pixel formats canvases are made in.
#pragma once

#include <cstdint>

#include "pf/rgn.h"

namespace pfh
{

// 0 for a format no canvas is made in.
inline uint32_t canvas_bits(uint32_t pixel_format)
{
    switch (pixel_format) {
    case RGN_PIXEL_FORMAT_ARGB1555:
    case RGN_PIXEL_FORMAT_ARGB4444:
        return 16;
    case RGN_PIXEL_FORMAT_ARGB8888:
        return 32;
    case RGN_PIXEL_FORMAT_CLUT2:
        return 2;
    case RGN_PIXEL_FORMAT_CLUT4:
        return 4;
    default:
        return 0;
    }
}

} // namespace pfh
