// The persons found in the last frame, in the 416x416 network image. The
// detection application owns the list; the runtime's result collection
// fills it and the frame loop prints, counts and draws it.
#pragma once

#include <cstdint>

constexpr uint32_t PERSON_BOX_MAX_NUM = 128;

struct person_box {
    uint16_t x1; // left
    uint16_t y1; // top
    uint16_t x2; // right
    uint16_t y2; // bottom
};

static_assert(sizeof(person_box) == 8);

// Entries at and beyond people_count hold stale boxes of earlier frames.
extern person_box personBoxes[PERSON_BOX_MAX_NUM];
extern int32_t people_count;
