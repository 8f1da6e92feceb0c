#include "app/frame_convert.h"

#include <cstdlib>
#include <cstring>

#include <libyuv/convert.h>
#include <libyuv/convert_argb.h>
#include <libyuv/convert_from.h>
#include <libyuv/planar_functions.h>
#include <libyuv/scale.h>
#include <libyuv/scale_uv.h>

#include "app/frame_point_sample.h"
#include "common/vis_log.h"

namespace
{

convert_alloc_fn g_alloc = malloc;
convert_free_fn g_free = free;

// Rows converted to packed pixels at a time: small enough to stay in the
// first-level cache between the colour conversion and the split.
constexpr int32_t STRIP_ROWS = 16;

bool size_ok(int32_t v)
{
    return v > 0 && v <= CONVERT_MAX_SIDE && (v % 2) == 0;
}

size_t round16(size_t n)
{
    return (n + 15) & ~size_t{15};
}

// The work block: the point-sampling kernel's scratch first (it wants
// alignment), the scaled Y and V/U planes, a strip of packed pixels, and,
// when the source is at an odd address, an aligned copy of its chroma plane
// for libyuv's 16-bit scaler.
size_t scratch_size(int32_t w)
{
    return round16(point_sample_scratch_bytes(w));
}

size_t work_size(int32_t W, int32_t H, int32_t w, int32_t h, bool copy_chroma)
{
    size_t n = scratch_size(w) + static_cast<size_t>(w) * h * 3 / 2 + static_cast<size_t>(STRIP_ROWS) * 4 * w;
    return copy_chroma ? n + static_cast<size_t>(W) * H / 2 : n;
}

// Nearest-sample scaling picks the same source rows and columns whether it
// runs on the I420 planes or on the semi-planar ones, and the colour
// conversion is a per-pixel function of (Y, U, V); so scaling the NV21
// planes first and converting only the small picture gives the same bytes
// as converting the whole frame and scaling afterwards. The chroma plane is
// scaled as 16-bit V/U pairs (libyuv's 8-bit and 16-bit plane scalers
// choose samples alike at every ratio; its dedicated pair scaler does not
// at 1/2). The packed pixels go through ARGB, whose four-byte pixels libyuv
// converts and splits faster than three-byte ones, to the same values.
void convert(const uint8_t *src, uint8_t *dst, int32_t W, int32_t H, int32_t w, int32_t h, uint8_t *work,
             bool copy_chroma)
{
    void *scratch = work;
    uint8_t *y = work + scratch_size(w);
    uint8_t *vu = y + static_cast<size_t>(w) * h; // even offset: w and h are even
    uint8_t *strip = vu + static_cast<size_t>(w) * (h / 2);
    const uint8_t *src_vu = src + static_cast<size_t>(W) * H;

    if (!point_sample_plane(src, W, W, H, y, w, w, h, 1, scratch)) {
        libyuv::ScalePlane(src, W, W, H, y, w, w, h, libyuv::kFilterNone);
    }
    if (!point_sample_plane(src_vu, W, W / 2, H / 2, vu, w, w / 2, h / 2, 2, scratch)) {
        if (copy_chroma) {
            // libyuv reads the pairs as aligned 16-bit words.
            uint8_t *aligned = strip + static_cast<size_t>(STRIP_ROWS) * 4 * w;
            memcpy(aligned, src_vu, static_cast<size_t>(W) * H / 2);
            src_vu = aligned;
        }
        libyuv::ScalePlane_16(reinterpret_cast<const uint16_t *>(src_vu), W / 2, W / 2, H / 2,
                              reinterpret_cast<uint16_t *>(vu), w / 2, w / 2, h / 2, libyuv::kFilterNone);
    }

    const size_t plane = static_cast<size_t>(w) * h;
    for (int32_t row = 0; row < h; row += STRIP_ROWS) {
        int32_t rows = (h - row < STRIP_ROWS) ? h - row : STRIP_ROWS;
        // ARGB is blue, green, red, alpha in memory; the split names the
        // colours, so the planes come out red, green, blue.
        libyuv::NV21ToARGB(y + static_cast<size_t>(row) * w, w, vu + static_cast<size_t>(row / 2) * w, w,
                           strip, 4 * w, w, rows);
        size_t at = static_cast<size_t>(row) * w;
        libyuv::SplitARGBPlane(strip, 4 * w, dst + at, w, dst + plane + at, w, dst + 2 * plane + at, w,
                               nullptr, 0, w, rows);
    }
}

} // namespace

void frame_convert_set_allocator(convert_alloc_fn alloc, convert_free_fn release)
{
    g_alloc = alloc ? alloc : malloc;
    g_free = release ? release : free;
}

int32_t yuv420sp_to_bgr_planner_ex(const uint8_t *src, size_t src_len, uint8_t *dst, size_t dst_len,
                                   int32_t src_width, int32_t src_height, int32_t dst_width,
                                   int32_t dst_height, int32_t channels)
{
    if (src == nullptr || dst == nullptr) {
        APP_PRT_AT("yuv420sp_to_bgr_planner", ", params NULL error !");
        return -1;
    }
    if (channels != 3 || !size_ok(src_width) || !size_ok(src_height) || !size_ok(dst_width) ||
        !size_ok(dst_height)) {
        APP_PRT_AT("yuv420sp_to_bgr_planner", ", params size error !");
        return -1;
    }
    // Sides are at most 8192, so every product below fits in size_t.
    const size_t src_need = static_cast<size_t>(src_width) * src_height * 3 / 2;
    const size_t dst_plane = static_cast<size_t>(dst_width) * dst_height;
    if (src_len < src_need || dst_len < 3 * dst_plane) {
        APP_PRT_AT("yuv420sp_to_bgr_planner", ", params size error !");
        return -1;
    }
    const bool copy_chroma = (reinterpret_cast<uintptr_t>(src) & 1u) != 0;
    auto *work =
        static_cast<uint8_t *>(g_alloc(work_size(src_width, src_height, dst_width, dst_height, copy_chroma)));
    if (work == nullptr) {
        return -1;
    }
    convert(src, dst, src_width, src_height, dst_width, dst_height, work, copy_chroma);
    g_free(work);
    return 0;
}

void yuv420sp_to_bgr_planner(const uint8_t *src, uint8_t *dst, int32_t src_width, int32_t src_height,
                             int32_t dst_width, int32_t dst_height, int32_t channels)
{
    // The callers of this form hand in a whole frame and a whole output of
    // the sizes they name; the lengths follow from them (0 when a size is
    // refused, which the checks then report).
    size_t src_len = 0;
    size_t dst_len = 0;
    if (size_ok(src_width) && size_ok(src_height) && size_ok(dst_width) && size_ok(dst_height)) {
        src_len = static_cast<size_t>(src_width) * src_height * 3 / 2;
        dst_len = static_cast<size_t>(dst_width) * dst_height * 3;
    }
    (void)yuv420sp_to_bgr_planner_ex(src, src_len, dst, dst_len, src_width, src_height, dst_width, dst_height,
                                     channels);
}

int nv21ToI420(const uint8_t *src, uint16_t width, uint16_t height, uint8_t *dst)
{
    const size_t ysize = static_cast<size_t>(width) * height;
    uint8_t *u = dst + ysize;
    uint8_t *v = u + static_cast<size_t>(height / 2) * (width / 2);
    return libyuv::NV21ToI420(src, width, src + ysize, width, dst, width, u, width / 2, v, width / 2, width,
                              height);
}

int scaleI420(const uint8_t *src, int32_t src_width, int32_t src_height, uint8_t *dst, int32_t dst_width,
              int32_t dst_height, int32_t filter)
{
    if (filter < libyuv::kFilterNone || filter > libyuv::kFilterBox) {
        return -1;
    }
    const size_t sy = static_cast<size_t>(src_width) * src_height;
    const uint8_t *su = src + sy;
    const uint8_t *sv = su + static_cast<size_t>(src_height / 2) * (src_width / 2);
    const size_t dy = static_cast<size_t>(dst_width) * dst_height;
    uint8_t *du = dst + dy;
    uint8_t *dv = du + static_cast<size_t>(dst_height / 2) * (dst_width / 2);
    return libyuv::I420Scale(src, src_width, su, src_width / 2, sv, src_width / 2, src_width, src_height, dst,
                             dst_width, du, dst_width / 2, dv, dst_width / 2, dst_width, dst_height,
                             static_cast<libyuv::FilterMode>(filter));
}

int yuvI420ToNV21(const uint8_t *src, uint8_t *dst, int32_t width, int32_t height)
{
    const size_t ysize = static_cast<size_t>(width) * height;
    const uint8_t *u = src + ysize;
    const uint8_t *v = u + static_cast<size_t>(height / 2) * (width / 2);
    return libyuv::I420ToNV21(src, width, u, width / 2, v, width / 2, dst, width, dst + ysize, width, width,
                              height);
}
