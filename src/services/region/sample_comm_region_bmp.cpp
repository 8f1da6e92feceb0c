// BMP files into region bitmaps and canvases, with the 2-bit and 4-bit
// indexed conversions and the colour key.
#include <cstdlib>

#include <safe_mem_lib.h>

#include "common/vis_log.h"
#include "media/loadbmp.h"
#include "services/region/sample_comm_region.h"

namespace
{

constexpr uint32_t SAMPLE_REGION_BMP_MAX_BITS = 32;

// Loader colour format of a region pixel format; false for one it cannot give.
bool loader_format(uint32_t pixel_format, bool for_canvas, uint32_t *color_fmt)
{
    switch (pixel_format) {
    case RGN_PIXEL_FORMAT_ARGB1555:
        *color_fmt = BMP_FMT_ARGB1555;
        return true;
    case RGN_PIXEL_FORMAT_ARGB4444:
        *color_fmt = BMP_FMT_ARGB4444;
        return true;
    case RGN_PIXEL_FORMAT_ARGB8888:
        *color_fmt = BMP_FMT_ARGB8888;
        return true;
    case SAMPLE_REGION_PIXEL_FORMAT_2BPP:
    case SAMPLE_REGION_PIXEL_FORMAT_4BPP:
        // A bitmap is loaded in 16 bits and converted; a canvas takes the
        // loader's own indexed form.
        *color_fmt = for_canvas ? BMP_FMT_CLUT4 : BMP_FMT_ARGB1555;
        return true;
    default:
        return false;
    }
}

// Grey level weight of a 16-bit pixel: 28, 58 and 14 parts of its three
// 5-bit channels, lowest first.
uint32_t level_weight(uint16_t p)
{
    return (p & 31u) * 28u + ((p >> 5) & 31u) * 58u + ((p >> 10) & 31u) * 14u;
}

// Packs the 16-bit picture into 2 (format 13) or 4 (format 14) bits a pixel,
// first pixel in the top bits. Each source row is read at its own start, so
// pixels beyond the last whole byte of a row are dropped rather than
// shifting the rows after it.
void pack_levels(const uint16_t *src, uint32_t width, uint32_t height, bool two_bits, uint8_t *dst)
{
    const uint32_t per_byte = two_bits ? 4 : 2;
    const uint32_t bits = two_bits ? 2 : 4;
    const uint32_t divisor = two_bits ? 800 : 200;
    const uint32_t row_bytes = width / per_byte;
    for (uint32_t y = 0; y < height; ++y) {
        const uint16_t *s = src + static_cast<size_t>(y) * width;
        uint8_t *d = dst + static_cast<size_t>(y) * row_bytes;
        for (uint32_t b = 0; b < row_bytes; ++b) {
            uint8_t v = 0;
            for (uint32_t k = 0; k < per_byte; ++k) {
                const uint32_t level = level_weight(s[b * per_byte + k]) / divisor;
                v = static_cast<uint8_t>(v | (level << (8 - bits * (k + 1))));
            }
            d[b] = v;
        }
    }
}

} // namespace

void region_mst_clear_key_alpha(rgn_bitmap *bitmap, uint32_t key_colour)
{
    // The key is a 16-bit colour: 32-bit pixels walked as pairs of 16-bit
    // ones would have their halves matched against it.
    if (bitmap->pixel_format != RGN_PIXEL_FORMAT_ARGB1555 &&
        bitmap->pixel_format != RGN_PIXEL_FORMAT_ARGB4444) {
        return;
    }
    auto *p = static_cast<uint16_t *>(bitmap->data);
    const uint64_t n = static_cast<uint64_t>(bitmap->width) * bitmap->height;
    for (uint64_t i = 0; i < n; ++i) {
        if (p[i] == key_colour) {
            p[i] = static_cast<uint16_t>(key_colour & 0x7FFF);
        }
    }
}

void region_mst_apply_colour_key(rgn_bitmap *bitmap, uint32_t colour_key_flag, uint32_t key_colour)
{
    if (colour_key_flag != 0) {
        region_mst_clear_key_alpha(bitmap, key_colour);
    }
}

int32_t region_mst_load_bmp(const char *file_name, rgn_bitmap *bitmap, uint32_t colour_key_flag,
                            uint32_t key_colour, uint32_t pixel_format)
{
    bmp_file_header file_header;
    bmp_info info;
    memset_s(&file_header, sizeof file_header, 0, sizeof file_header);
    memset_s(&info, sizeof info, 0, sizeof info);
    if (get_bmp_info(file_name, &file_header, &info) < 0) {
        SAMPLE_PRT("get_bmp_info err!\n");
        return -1;
    }
    const bmp_info_header &h = info.bmp_header;
    // The room below is sized from the height's magnitude, so heights far
    // below zero are bounded too (the loader refuses any negative height).
    if (h.bi_bit_count > SAMPLE_REGION_BMP_MAX_BITS || static_cast<uint32_t>(h.bi_width) > BMP_MAX_WIDTH ||
        h.bi_height > BMP_MAX_HEIGHT || h.bi_height < -BMP_MAX_HEIGHT) {
        SAMPLE_PRT("bmp info error!");
        return -1;
    }
    uint32_t color_fmt = 0;
    if (!loader_format(pixel_format, false, &color_fmt)) {
        SAMPLE_PRT("pixel format is not support!\n");
        return -1;
    }
    const uint64_t abs_height = static_cast<uint64_t>(h.bi_height < 0 ? -static_cast<int64_t>(h.bi_height)
                                                                      : static_cast<int64_t>(h.bi_height));
    const uint64_t bytes_per_pixel = pixel_format == RGN_PIXEL_FORMAT_ARGB8888 ? 4 : 2;
    const uint64_t room = abs_height * static_cast<uint32_t>(h.bi_width) * bytes_per_pixel;
    auto *pixels = static_cast<uint8_t *>(malloc(room == 0 ? 1 : room));
    if (pixels == nullptr) {
        SAMPLE_PRT("malloc osd memroy err!\n");
        return -1;
    }
    bmp_surface surface;
    memset_s(&surface, sizeof surface, 0, sizeof surface);
    surface.color_fmt = color_fmt;
    // A refused file leaves the room unwritten: nothing of it may reach a
    // region as a picture.
    if (create_surface_by_buffer_bounded(file_name, &surface, pixels, room) != 0) {
        free(pixels);
        return -1;
    }
    bitmap->pixel_format = pixel_format;
    bitmap->width = surface.width;
    bitmap->height = surface.height;
    bitmap->data = pixels;

    if (pixel_format == SAMPLE_REGION_PIXEL_FORMAT_2BPP || pixel_format == SAMPLE_REGION_PIXEL_FORMAT_4BPP) {
        const bool two_bits = pixel_format == SAMPLE_REGION_PIXEL_FORMAT_2BPP;
        const uint64_t row_bytes = bitmap->width / (two_bits ? 4u : 2u);
        const uint64_t packed_size = row_bytes * bitmap->height;
        auto *packed = static_cast<uint8_t *>(malloc(packed_size == 0 ? 1 : packed_size));
        if (packed == nullptr) {
            SAMPLE_PRT("malloc osd memroy err!\n");
            return -1;
        }
        pack_levels(reinterpret_cast<const uint16_t *>(pixels), bitmap->width, bitmap->height, two_bits,
                    packed);
        free(pixels);
        bitmap->data = packed;
    } else {
        region_mst_apply_colour_key(bitmap, colour_key_flag, key_colour);
    }
    return 0;
}

int32_t region_mst_update_canvas(const char *file_name, rgn_bitmap *bitmap, sample_region_size *size,
                                 uint32_t stride, uint32_t pixel_format)
{
    bmp_file_header file_header;
    bmp_info info;
    memset_s(&file_header, sizeof file_header, 0, sizeof file_header);
    memset_s(&info, sizeof info, 0, sizeof info);
    if (get_bmp_info(file_name, &file_header, &info) < 0) {
        SAMPLE_PRT("get_bmp_info err!\n");
        return -1;
    }
    uint32_t color_fmt = 0;
    if (!loader_format(pixel_format, true, &color_fmt)) {
        SAMPLE_PRT("pixel format is not support!\n");
        return -1;
    }
    if (bitmap->data == nullptr) {
        SAMPLE_PRT("malloc osd memroy err!\n");
        return -1;
    }
    bmp_surface surface;
    memset_s(&surface, sizeof surface, 0, sizeof surface);
    surface.color_fmt = color_fmt;
    bmp_canvas_size canvas_size{size->width, size->height, stride};
    // The canvas holds `height` rows of `stride` bytes: nothing is written
    // past them, and a refused load leaves the canvas unpublished.
    const size_t capacity = static_cast<size_t>(static_cast<uint64_t>(stride) * size->height);
    if (create_surface_by_canvas_bounded(file_name, &surface, reinterpret_cast<uintptr_t>(bitmap->data),
                                         &canvas_size, capacity) != 0) {
        return -1;
    }
    bitmap->pixel_format = pixel_format;
    bitmap->width = surface.width;
    bitmap->height = surface.height;
    return 0;
}

int32_t sample_region_set_bit_map(int32_t handle, rgn_bitmap *bitmap)
{
    int32_t ret = pf_mpi_rgn_set_bit_map(handle, bitmap);
    if (ret != 0) {
        SAMPLE_PRT("pf_mpi_rgn_set_bit_map failed with %#x!\n", ret);
        return -1;
    }
    return 0;
}

int32_t sample_comm_region_set_bit_map(int32_t handle, const char *file_name)
{
    // The overlay layout of eight regions: a pair in each format.
    uint32_t pixel_format = 0;
    if (handle == 0 || handle == 1) {
        pixel_format = SAMPLE_REGION_PIXEL_FORMAT_2BPP;
    } else if (handle == 2 || handle == 3) {
        pixel_format = SAMPLE_REGION_PIXEL_FORMAT_4BPP;
    } else if (handle == 4 || handle == 5) {
        pixel_format = RGN_PIXEL_FORMAT_ARGB1555;
    } else if (handle == 6 || handle == 7) {
        pixel_format = RGN_PIXEL_FORMAT_ARGB4444;
    } else {
        return 0;
    }
    rgn_bitmap bitmap;
    memset_s(&bitmap, sizeof bitmap, 0, sizeof bitmap);
    const int32_t loaded = region_mst_load_bmp(file_name, &bitmap, 0, 0, pixel_format);
    if (loaded != 0) {
        SAMPLE_PRT("region_mst_load_bmp failed!handle\n");
    }
    int32_t ret = sample_region_set_bit_map(handle, &bitmap);
    if (ret != 0) {
        SAMPLE_PRT("sample_region_set_bit_map failed!handle:%d\n", handle);
    }
    free(bitmap.data);
    // A bitmap that did not load is not the file's picture, even when the
    // region took it.
    return ret != 0 ? ret : (loaded != 0 ? -1 : 0);
}

int32_t sample_region_get_up_canvas_info(int32_t handle, rgn_canvas_info *canvas)
{
    int32_t ret = pf_mpi_rgn_get_canvas_info(handle, canvas);
    if (ret != 0) {
        SAMPLE_PRT("pf_mpi_rgn_get_canvas_info failed with %#x!\n", ret);
        return -1;
    }
    ret = pf_mpi_rgn_update_canvas(handle);
    if (ret != 0) {
        SAMPLE_PRT("pf_mpi_rgn_update_canvas failed with %#x!\n", ret);
        return -1;
    }
    return 0;
}

int32_t sample_comm_region_get_up_canvas(uint32_t handle, const char *file_name)
{
    const auto h = static_cast<int32_t>(handle);
    rgn_canvas_info canvas;
    memset_s(&canvas, sizeof canvas, 0, sizeof canvas);
    int32_t ret = pf_mpi_rgn_get_canvas_info(h, &canvas);
    if (ret != 0) {
        SAMPLE_PRT("pf_mpi_rgn_get_canvas_info failed with %#x!\n", ret);
        return -1;
    }
    rgn_bitmap bitmap;
    memset_s(&bitmap, sizeof bitmap, 0, sizeof bitmap);
    bitmap.data = reinterpret_cast<void *>(static_cast<uintptr_t>(canvas.virt_addr));
    sample_region_size size{canvas.width, canvas.height};
    ret = region_mst_update_canvas(file_name, &bitmap, &size, canvas.stride, canvas.pixel_format);
    if (ret != 0) {
        SAMPLE_PRT("region_mst_update_canvas failed with %#x!\n", ret);
        return -1;
    }
    ret = pf_mpi_rgn_update_canvas(h);
    if (ret != 0) {
        SAMPLE_PRT("pf_mpi_rgn_update_canvas failed with %#x!\n", ret);
        return -1;
    }
    return 0;
}
