// Conversion of one NV21 camera frame into the network's input: three
// planes of dst_width x dst_height bytes in the order red, green, blue.
#pragma once

#include <cstddef>
#include <cstdint>

// The network input file's size: three planes of 416 x 416 bytes.
constexpr int32_t NET_INPUT_SIDE = 416;
constexpr size_t NET_INPUT_BYTES = 3u * NET_INPUT_SIDE * NET_INPUT_SIDE;
// Largest picture side the conversion takes.
constexpr int32_t CONVERT_MAX_SIDE = 8192;

// NV21 (Y plane, then interleaved V/U rows, both src_width bytes apart) to
// planes R, G, B of dst_width x dst_height. Converts nothing when an argument
// is refused or a work buffer is unavailable; dst then keeps what it held.
void yuv420sp_to_bgr_planner(const uint8_t *src, uint8_t *dst, int32_t src_width, int32_t src_height,
                             int32_t dst_width, int32_t dst_height, int32_t channels);

// The same conversion with the sizes of both buffers, for callers that must
// know whether it ran: 0 when dst holds the new picture, -1 when nothing was
// converted (refused argument, buffer too small, no work memory).
int32_t yuv420sp_to_bgr_planner_ex(const uint8_t *src, size_t src_len, uint8_t *dst, size_t dst_len,
                                   int32_t src_width, int32_t src_height, int32_t dst_width,
                                   int32_t dst_height, int32_t channels);

// Single libyuv steps of the same unit; each returns libyuv's result.
int nv21ToI420(const uint8_t *src, uint16_t width, uint16_t height, uint8_t *dst);
int scaleI420(const uint8_t *src, int32_t src_width, int32_t src_height, uint8_t *dst, int32_t dst_width,
              int32_t dst_height, int32_t filter);
int yuvI420ToNV21(const uint8_t *src, uint8_t *dst, int32_t width, int32_t height);

// Work-memory seam, so that tests can make allocations fail. Null restores
// malloc and free.
using convert_alloc_fn = void *(*)(size_t);
using convert_free_fn = void (*)(void *);
void frame_convert_set_allocator(convert_alloc_fn alloc, convert_free_fn release);
