// Overlay regions: named by a handle, each with a canvas in contiguous
// memory that the processor draws into and then publishes.
#pragma once

#include <cstddef>
#include <cstdint>

#include "pf/errors.h"
#include "pf/types.h"

typedef int32_t rgn_handle;

constexpr int32_t RGN_MAX_HANDLE = 128; // handles 0 .. 127

// Region kinds.
constexpr uint32_t RGN_TYPE_OVERLAY = 0;
constexpr uint32_t RGN_TYPE_COVER = 1;
constexpr uint32_t RGN_TYPE_OVERLAYEX = 2;

// Pixel formats of canvases.
constexpr uint32_t RGN_PIXEL_FORMAT_ARGB1555 = 8;
constexpr uint32_t RGN_PIXEL_FORMAT_ARGB4444 = 9;
constexpr uint32_t RGN_PIXEL_FORMAT_ARGB8888 = 11;
constexpr uint32_t RGN_PIXEL_FORMAT_CLUT4 = 13;
constexpr uint32_t RGN_PIXEL_FORMAT_CLUT2BPP_1555 = 14;

struct rgn_attr {
    uint32_t type;
    uint32_t pixel_format;
    uint32_t bg_color;
    uint32_t width;
    uint32_t height;
    uint32_t canvas_num;
    uint32_t palette[16];
};
static_assert(sizeof(rgn_attr) == 88);
static_assert(offsetof(rgn_attr, canvas_num) == 20);

struct rgn_canvas_info {
    uint64_t phys_addr;
    uint64_t virt_addr; // mapped for the processor
    uint32_t width;
    uint32_t height;
    uint32_t stride;
    uint32_t pixel_format;
    uint64_t size; // bytes from phys_addr on
};
static_assert(sizeof(rgn_canvas_info) == 40);

int32_t pf_mpi_rgn_create(rgn_handle handle, const rgn_attr *attr);
int32_t pf_mpi_rgn_destroy(rgn_handle handle);
int32_t pf_mpi_rgn_get_attr(rgn_handle handle, rgn_attr *attr);
// The canvas to draw into next; may be asked again before it is published.
int32_t pf_mpi_rgn_get_canvas_info(rgn_handle handle, rgn_canvas_info *info);
// Publishes the canvas last handed out.
int32_t pf_mpi_rgn_update_canvas(rgn_handle handle);
