// Overlay regions of one type in a fixed handle range: creation and
// destruction, attachment to a channel with per-type layouts, BMP files into
// region bitmaps (2-bit and 4-bit indexed pictures converted here) or into a
// region's canvas, and a colour key turned transparent.
#pragma once

#include <cstdint>

#include "pf/rgn.h"

constexpr int32_t SAMPLE_REGION_MAX_HANDLE_NUM = 16;

// Handle bases of the region types.
constexpr int32_t SAMPLE_REGION_OVERLAY_BASE = 0;
constexpr int32_t SAMPLE_REGION_COVER_BASE = 40;
constexpr int32_t SAMPLE_REGION_OVERLAYEX_BASE = 20;
constexpr int32_t SAMPLE_REGION_COVEREX_BASE = 60;
constexpr int32_t SAMPLE_REGION_LINE_BASE = 80;
constexpr int32_t SAMPLE_REGION_MOSAIC_BASE = 100;
constexpr int32_t SAMPLE_REGION_MOSAICEX_BASE = 120;

// Bitmap pixel formats that pack several pixels a byte from the top bits.
constexpr uint32_t SAMPLE_REGION_PIXEL_FORMAT_2BPP = 13;
constexpr uint32_t SAMPLE_REGION_PIXEL_FORMAT_4BPP = 14;

struct sample_region_size {
    uint32_t width;
    uint32_t height;
};

// The first handle of a type's range; all ones for a type above 6.
int32_t sample_region_get_handle_base(uint32_t type);

// Type-wide operations on handles base .. base + handle_num - 1.
int32_t sample_comm_region_create(int32_t handle_num, uint32_t type);
int32_t sample_comm_region_destroy(int32_t handle_num, uint32_t type);
int32_t sample_comm_region_attach_check(int32_t handle_num, uint32_t type, const media_chn *chn);
int32_t sample_comm_region_attach_to_chn(int32_t handle_num, uint32_t type, media_chn *chn);
int32_t sample_comm_region_detach_frm_chn(int32_t handle_num, uint32_t type, media_chn *chn);
int32_t sample_comm_region_set_bit_map(int32_t handle, const char *file_name);
int32_t sample_comm_region_get_up_canvas(uint32_t handle, const char *file_name);

// One-region operations.
int32_t sample_region_destroy(int32_t handle);
int32_t sample_region_attach_to_chn(int32_t handle, media_chn *chn, rgn_chn_attr *attr);
int32_t sample_region_detach_from_chn(int32_t handle, media_chn *chn);
int32_t sample_region_set_bit_map(int32_t handle, rgn_bitmap *bitmap);
int32_t sample_region_get_up_canvas_info(int32_t handle, rgn_canvas_info *canvas);

// Per-type creation.
int32_t sample_region_create_overlay(int32_t handle_num);
int32_t sample_region_create_overlayex(int32_t handle_num);
int32_t sample_region_create_cover(int32_t handle_num);
int32_t sample_region_create_coverex(int32_t handle_num);
int32_t sample_region_create_line(int32_t handle_num);
int32_t sample_region_create_mosaic(int32_t handle_num);
int32_t sample_region_create_mosaicex(int32_t handle_num);

// Per-type attachment: the type's layout for each region in turn; on the
// first refusal the regions so far are detached again.
int32_t sample_region_get_overlay_chn_attr(int32_t handle_num, media_chn *chn, rgn_chn_attr *attr);
int32_t sample_region_get_overlayex_chn_attr(int32_t handle_num, media_chn *chn, rgn_chn_attr *attr);
int32_t sample_region_get_cover_chn_attr(int32_t handle_num, media_chn *chn, rgn_chn_attr *attr);
int32_t sample_region_get_coverex_chn_attr(int32_t handle_num, media_chn *chn, rgn_chn_attr *attr);
int32_t sample_region_get_line_chn_attr(int32_t handle_num, media_chn *chn, rgn_chn_attr *attr);
int32_t sample_region_get_mosaic_chn_attr(int32_t handle_num, media_chn *chn, rgn_chn_attr *attr);
int32_t sample_region_get_mosaicex_chn_attr(int32_t handle_num, media_chn *chn, rgn_chn_attr *attr);
int32_t sample_region_attach_by_type(int32_t handle_num, uint32_t type, media_chn *chn, rgn_chn_attr *attr);

// Bitmap helpers. A loaded bitmap's pixel data is the caller's to free.
int32_t region_mst_load_bmp(const char *file_name, rgn_bitmap *bitmap, uint32_t colour_key_flag,
                            uint32_t key_colour, uint32_t pixel_format);
int32_t region_mst_update_canvas(const char *file_name, rgn_bitmap *bitmap, sample_region_size *size,
                                 uint32_t stride, uint32_t pixel_format);
void region_mst_clear_key_alpha(rgn_bitmap *bitmap, uint32_t key_colour);
void region_mst_apply_colour_key(rgn_bitmap *bitmap, uint32_t colour_key_flag, uint32_t key_colour);
