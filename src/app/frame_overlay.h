// Marks a frame before it is shown: a cover quadrilateral over each person
// and the count image laid over the frame, in one graphics job.
#pragma once

#include <cstdint>

#include "common/vis_rect.h"
#include "pf/vgs.h"
#include "pf/video_frame.h"

// 416 / frame width and 416 / frame height, set by the frame loop from its
// first frame; network coordinates are divided by them.
extern float width_scale;
extern float height_scale;

// The count image's overlay: region 0, a 500 x 200 canvas laid at (20, 20).
constexpr int32_t COUNT_REGION_HANDLE = 0;
constexpr uint32_t COUNT_CANVAS_WIDTH = 500;
constexpr uint32_t COUNT_CANVAS_HEIGHT = 200;
constexpr uint32_t COUNT_OVERLAY_X = 20;
constexpr uint32_t COUNT_OVERLAY_Y = 20;

// Covers every person of personBoxes in `colour` and overlays "./pelk.bmp";
// 0, or the code of the platform call that failed.
int32_t frame_cover_box(video_frame_info *frame, uint32_t colour);
// The same, with the overlay left out when `with_overlay` is false (the
// count image of this turn could not be written, and an older one must not
// be shown).
int32_t frame_cover_box_ex(video_frame_info *frame, uint32_t colour, bool with_overlay);
// Adds the count overlay to the job; always 0, failures are printed.
int32_t frame_overlay(video_frame_info *frame, vgs_handle job_handle, vgs_task *task);
// Corners of the first `count` person boxes in frame coordinates.
void fill_rect(vis_point *corners, int32_t count);
