// Loading of uncompressed, bottom-up BMP files into caller-owned pixel
// buffers (overlay canvases or plain surfaces) in the overlay colour formats.
#pragma once

#include <cstddef>
#include <cstdint>

struct bmp_file_header {
    uint32_t file_size;
    uint16_t reserved1;
    uint16_t reserved2;
    uint32_t data_offset;
};
static_assert(sizeof(bmp_file_header) == 12, "the file header follows the 2-byte magic, 12 bytes");

struct bmp_info_header {
    uint32_t bi_size;
    int32_t bi_width;
    int32_t bi_height;
    uint16_t bi_planes;
    uint16_t bi_bit_count;
    uint32_t bi_compression;
    uint32_t bi_size_image;
    int32_t bi_x_pels_per_meter;
    int32_t bi_y_pels_per_meter;
    uint32_t bi_clr_used;
    uint32_t bi_clr_important;
};
static_assert(sizeof(bmp_info_header) == 40, "the published information header is 40 bytes");

struct bmp_rgb_quad {
    uint8_t blue;
    uint8_t green;
    uint8_t red;
    uint8_t reserved;
};

struct bmp_info {
    bmp_info_header bmp_header;
    bmp_rgb_quad bmi_colors[1];
};
static_assert(sizeof(bmp_info) == 44, "the information record is read as 44 bytes");

// The target buffer: rows `stride` bytes apart from `virt_addr` on.
struct bmp_canvas {
    uint32_t width;
    uint32_t height;
    uint32_t stride;
    uint64_t virt_addr;
};

struct bmp_canvas_size {
    uint32_t width;
    uint32_t height;
    uint32_t stride;
};

struct bmp_surface {
    uint32_t color_fmt;
    uint16_t height;
    uint16_t width;
    uint16_t stride;
};

// Loader colour formats.
enum bmp_color_fmt : uint32_t {
    BMP_FMT_RGB444 = 0,
    BMP_FMT_ARGB4444 = 1,
    BMP_FMT_RGB555 = 2,
    BMP_FMT_RGB565 = 3,
    BMP_FMT_ARGB1555 = 4,
    BMP_FMT_RESERVED = 5,
    BMP_FMT_RGB888 = 6,
    BMP_FMT_ARGB8888 = 7,
    BMP_FMT_CLUT2 = 8,
    BMP_FMT_CLUT4 = 9,
};

// Limits applied on every load.
constexpr uint32_t BMP_MAX_WIDTH = 16384;
constexpr int32_t BMP_MAX_HEIGHT = 8192;
constexpr uint32_t BMP_MAX_DATA_OFFSET = 118;
constexpr uint32_t BMP_MIN_DATA_OFFSET = 54;
constexpr size_t BMP_MAX_NAME = 4096;
// The target's size is unknown to the caller of the unbounded forms, which
// must then pass a buffer of height rows of stride bytes.
constexpr size_t BMP_UNBOUNDED = SIZE_MAX;

int32_t get_bmp_info(const char *filename, bmp_file_header *file_header, bmp_info *info);
int32_t check_bmp_format(int32_t height, uint16_t bit_count, uint32_t *compression,
                         uint16_t min_bytes_per_pixel);
uint16_t convert_rgb_to_16(uint8_t blue, uint8_t green, uint8_t red, uint32_t widths);

int32_t load_bmp(const char *filename, bmp_canvas *canvas);
int32_t load_bmp_ex(const char *filename, bmp_canvas *canvas, uint32_t color_fmt);
int32_t load_bmp_canvas(const char *filename, bmp_canvas *canvas, uint32_t color_fmt);
const char *get_ext_name(const char *filename);
int32_t load_image(const char *filename, bmp_canvas *canvas);
int32_t load_image_ex(const char *filename, bmp_canvas *canvas, uint32_t color_fmt);
int32_t load_canvas_ex(const char *filename, bmp_canvas *canvas, uint32_t color_fmt);
int32_t load_image_to_buffer(const char *filename, bmp_surface *surface, uint8_t *buffer);
int32_t create_surface_by_buffer(const char *filename, bmp_surface *surface, uint8_t *buffer);
int32_t create_surface_by_canvas(const char *filename, bmp_surface *surface, uint64_t virt_addr,
                                 bmp_canvas_size *canvas_size);

// The same loads with the number of bytes the target holds from virt_addr
// on: a bitmap whose rows would reach past it, or whose written row is
// longer than the target's stride, is refused before anything is written.
int32_t load_bmp_bounded(const char *filename, bmp_canvas *canvas, size_t capacity);
int32_t load_bmp_ex_bounded(const char *filename, bmp_canvas *canvas, uint32_t color_fmt, size_t capacity);
int32_t load_bmp_canvas_bounded(const char *filename, bmp_canvas *canvas, uint32_t color_fmt,
                                size_t capacity);
int32_t create_surface_by_buffer_bounded(const char *filename, bmp_surface *surface, uint8_t *buffer,
                                         size_t capacity);
int32_t create_surface_by_canvas_bounded(const char *filename, bmp_surface *surface, uint64_t virt_addr,
                                         bmp_canvas_size *canvas_size, size_t capacity);
