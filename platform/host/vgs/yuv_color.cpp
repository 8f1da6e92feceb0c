/*
 * Converts 8-bit RGB to limited-range BT.601 in floating point, then rounds and clamps: black
 * gives Y 16, white gives Y 235, both with neutral chroma of 128.
 */
#include "pfh_internal/vgs/yuv_color.h"

#include <cmath>

namespace pfh
{
namespace
{

uint8_t clamp8(double v)
{
    long r = std::lround(v);
    return static_cast<uint8_t>(r < 0 ? 0 : r > 255 ? 255 : r);
}

} // namespace

Yuv rgb_to_yuv601(uint8_t r, uint8_t g, uint8_t b)
{
    const double R = r, G = g, B = b;
    return {clamp8(16.0 + (65.481 * R + 128.553 * G + 24.966 * B) / 255.0),
            clamp8(128.0 + (-37.797 * R - 74.203 * G + 112.0 * B) / 255.0),
            clamp8(128.0 + (112.0 * R - 93.786 * G - 18.214 * B) / 255.0)};
}

} // namespace pfh
