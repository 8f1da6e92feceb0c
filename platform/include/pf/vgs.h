// The graphics engine: jobs of tasks drawn into video frames (cover
// quadrilaterals, bitmap overlays). A job is begun, tasks are added, and
// ending it draws every task before it returns; a cancelled job draws
// nothing.
#pragma once

#include <cstddef>
#include <cstdint>

#include "pf/errors.h"
#include "pf/types.h"
#include "pf/video_frame.h"

typedef int32_t vgs_handle;

// Open jobs at one time.
constexpr uint32_t VGS_MAX_JOBS = 16;
// Tasks of either kind one job carries.
constexpr uint32_t VGS_MAX_TASKS = 256;

struct vgs_task {
    video_frame_info img_in;
    video_frame_info img_out;
    uint64_t private_data[4]; // the engine reads nothing here
    uint32_t reserved;
    uint32_t pad;
};
static_assert(sizeof(vgs_task) == 2 * 240 + 40);
static_assert(offsetof(vgs_task, img_out) == 240);

struct pf_point {
    uint32_t x;
    uint32_t y;
};
static_assert(sizeof(pf_point) == 8);

// Cover kinds.
constexpr uint32_t VGS_COVER_RECT = 0;
constexpr uint32_t VGS_COVER_QUAD = 1; // four corners, in order around it

struct vgs_cover {
    uint32_t cover_type;
    uint32_t hollow;     // 0: filled; outlines are not drawn by this engine
    uint32_t line_width; // of an outline
    pf_point point[4];
    uint32_t color; // 0xRRGGBB
};
static_assert(sizeof(vgs_cover) == 48);
static_assert(offsetof(vgs_cover, point) == 12);
static_assert(offsetof(vgs_cover, color) == 44);

// A canvas laid onto the frame at (x, y), width x height pixels, blended by
// each pixel's alpha (scaled by fg_alpha for pixels with alpha; bg_alpha for
// those of one-bit-alpha formats whose alpha bit is clear).
struct vgs_osd {
    uint32_t x;
    uint32_t y;
    uint32_t width;
    uint32_t height;
    uint32_t bg_color;
    uint32_t pixel_format; // a region pixel format, pf/rgn.h
    uint64_t phys_addr;
    uint32_t stride;
    uint32_t fg_alpha;
    uint32_t bg_alpha;
    uint32_t pad;
};
static_assert(sizeof(vgs_osd) == 48);
static_assert(offsetof(vgs_osd, phys_addr) == 24);
static_assert(offsetof(vgs_osd, stride) == 32);
static_assert(offsetof(vgs_osd, fg_alpha) == 36);
static_assert(offsetof(vgs_osd, bg_alpha) == 40);

int32_t pf_mpi_vgs_begin_job(vgs_handle *handle);
int32_t pf_mpi_vgs_add_cover_task(vgs_handle handle, const vgs_task *task, const vgs_cover *cover,
                                  uint32_t num);
int32_t pf_mpi_vgs_add_osd_task(vgs_handle handle, const vgs_task *task, const vgs_osd *osd, uint32_t num);
// Draws every task of the job into its frame; 0 when the frame carries it.
int32_t pf_mpi_vgs_end_job(vgs_handle handle);
int32_t pf_mpi_vgs_cancel_job(vgs_handle handle);
