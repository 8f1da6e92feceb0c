// How tests look into the stand-in's regions.
#pragma once

#include <cstdint>
#include <vector>

#include "pf/rgn.h"

namespace pfh
{

// Whether the region is attached to the channel, and with what attributes.
bool rgn_attachment(int32_t handle, const bind_endpoint &chn, rgn_chn_attr *attr);
// Handles of the live regions, in increasing order.
std::vector<int32_t> rgn_handles();
// Bitmaps set into the region since its creation.
uint64_t rgn_bitmaps_set(int32_t handle);
// Canvas blocks of all live regions (an overlay region has one per canvas).
uint64_t rgn_canvas_blocks();
// The processor view of the canvas the region's last update published;
// null before its first update.
const uint8_t *rgn_published_canvas(int32_t handle);

} // namespace pfh
