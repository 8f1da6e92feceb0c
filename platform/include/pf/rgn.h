// Overlay regions: named by a handle, each with a canvas in contiguous
// memory that the processor draws into and then publishes.
#pragma once

#include <cstddef>
#include <cstdint>

#include "pf/bind.h"
#include "pf/errors.h"
#include "pf/types.h"

typedef int32_t rgn_handle;

constexpr int32_t RGN_MAX_HANDLE = 1024; // handles 0 .. 1023

// Region kinds.
constexpr uint32_t RGN_TYPE_OVERLAY = 0;
constexpr uint32_t RGN_TYPE_COVER = 1;
constexpr uint32_t RGN_TYPE_OVERLAYEX = 2;
constexpr uint32_t RGN_TYPE_COVEREX = 3;
constexpr uint32_t RGN_TYPE_LINE = 4;
constexpr uint32_t RGN_TYPE_MOSAIC = 5;
constexpr uint32_t RGN_TYPE_MOSAICEX = 6;

// Pixel formats of canvases.
constexpr uint32_t RGN_PIXEL_FORMAT_ARGB1555 = 8;
constexpr uint32_t RGN_PIXEL_FORMAT_ARGB4444 = 9;
constexpr uint32_t RGN_PIXEL_FORMAT_ARGB8888 = 11;
constexpr uint32_t RGN_PIXEL_FORMAT_CLUT2 = 13; // four pixels a byte, first in the top bits
constexpr uint32_t RGN_PIXEL_FORMAT_CLUT4 = 14; // two pixels a byte, first in the top nibble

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

// The channel a region is laid over.
typedef bind_endpoint media_chn;

// How a region is laid over one channel, by word: word 0 shown (0 or 1),
// word 1 the region's type, the rest the type's layout (position, size,
// alpha, layer and the like).
constexpr uint32_t RGN_CHN_ATTR_WORDS = 16;
struct rgn_chn_attr {
    uint32_t word[RGN_CHN_ATTR_WORDS];
};
static_assert(sizeof(rgn_chn_attr) == 64);

// A picture for an overlay region: rows follow one another without gaps,
// in the region's pixel format.
struct rgn_bitmap {
    uint32_t pixel_format;
    uint32_t width;
    uint32_t height;
    uint32_t reserved;
    void *data;
};
static_assert(offsetof(rgn_bitmap, data) == 16);

int32_t pf_mpi_rgn_attach_to_chn(rgn_handle handle, const media_chn *chn, const rgn_chn_attr *attr);
int32_t pf_mpi_rgn_detach_from_chn(rgn_handle handle, const media_chn *chn);
// Copies the picture into the region's canvas, from its top left.
int32_t pf_mpi_rgn_set_bit_map(rgn_handle handle, const rgn_bitmap *bitmap);
