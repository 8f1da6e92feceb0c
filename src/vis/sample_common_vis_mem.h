// Contiguous-memory and blob helpers of the network layers: size alignment,
// uncached and cached allocation, cache flush, blob element sizes, and
// filled quadrilaterals drawn onto a frame by the graphics engine.
#pragma once

#include <cstdint>

#include "common/vis_rect.h"
#include "common/vis_types.h"
#include "pf/video_frame.h"

// Largest size that sample_common_vis_align accepts.
constexpr uint32_t SAMPLE_VIS_ALIGN_MAX_SIZE = 32768;

// `size` rounded up to a multiple of `align`; 0 on refusal.
uint32_t sample_common_vis_align(uint32_t size, uint16_t align);
// Both addresses are written on success; `zone` null leaves the zone to the
// platform. Return 0, -1 or the platform's code.
int32_t sample_common_vis_malloc_mem(const char *name, const char *zone, uint64_t *phys_addr,
                                     uint64_t *virt_addr, uint32_t size);
int32_t sample_common_vis_malloc_cached(const char *name, const char *zone, uint64_t *phys_addr,
                                        uint64_t *virt_addr, uint32_t size);
int32_t sample_common_vis_flush_cache(uint64_t phys_addr, uint64_t virt_addr, uint32_t size);
int32_t sample_common_vis_get_blob_data_byte_num(vis_blob_type type, uint32_t *byte_num);
// Fills the first rect->num quadrilaterals on the frame in `colour`, in one
// graphics job.
int32_t sample_common_vis_vgs_fill_rect(video_frame_info *frame_info, vis_rect_array *rect, uint32_t colour);
