/*
 * Converts an NV21 picture to separate R, G and B planes of the target size, one libyuv call per
 * stage, each stage reading the buffer that the one before it filled.
 */
#include "test_support/convert_reference.h"

#include <cstdlib>
#include <memory>

#include <libyuv/convert.h>
#include <libyuv/convert_argb.h>
#include <libyuv/scale.h>

namespace vt
{

bool reference_nv21_to_planes(const uint8_t *src, uint8_t *dst, int32_t W, int32_t H, int32_t w, int32_t h)
{
    const size_t big = static_cast<size_t>(W) * H;
    const size_t small = static_cast<size_t>(w) * h;
    // Uninitialised, like the work buffers of the original chain.
    std::unique_ptr<uint8_t[]> i420_buf(new uint8_t[3 * big]), scaled_buf(new uint8_t[3 * small]),
        rgb_buf(new uint8_t[3 * small]);
    uint8_t *i420 = i420_buf.get(), *scaled = scaled_buf.get(), *rgb = rgb_buf.get();

    uint8_t *u = i420 + big;
    // U and V follow the luma plane: for 4x2, big is 8, U starts at 8 and V at 10.
    uint8_t *v = u + static_cast<size_t>(H / 2) * (W / 2);
    libyuv::NV21ToI420(src, W, src + big, W, i420, W, u, W / 2, v, W / 2, W, H);

    uint8_t *su = scaled + small;
    uint8_t *sv = su + static_cast<size_t>(h / 2) * (w / 2);
    libyuv::I420Scale(i420, W, u, W / 2, v, W / 2, W, H, scaled, w, su, w / 2, sv, w / 2, w, h,
                      libyuv::kFilterNone);

    libyuv::I420ToRGB24(scaled, w, su, w / 2, sv, w / 2, rgb, 3 * w, w, h);

    for (size_t p = 0; p < small; ++p) {
        // libyuv's RGB24 lies in memory as B, G, R, so byte 2 is red. With small = 4, pixel 1
        // reads bytes 5, 4 and 3 and writes dst[1], dst[5] and dst[9].
        dst[p] = rgb[3 * p + 2];
        dst[small + p] = rgb[3 * p + 1];
        dst[2 * small + p] = rgb[3 * p];
    }
    return true;
}

} // namespace vt
