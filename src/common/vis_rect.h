// Cover quadrilaterals: corners and a list of up to 64 quadrilaterals of
// four corners each, as the drawing helpers hand them to the graphics engine.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr uint32_t VIS_RECT_MAX_NUM = 64;

struct vis_point {
    uint32_t x;
    uint32_t y;
};

static_assert(sizeof(vis_point) == 8);

struct vis_rect_array {
    uint16_t num; // quadrilaterals used, at most VIS_RECT_MAX_NUM
    vis_point quad[VIS_RECT_MAX_NUM][4];
};

static_assert(offsetof(vis_rect_array, quad) == 4);
static_assert(sizeof(vis_rect_array) == 4 + VIS_RECT_MAX_NUM * 4 * 8);
