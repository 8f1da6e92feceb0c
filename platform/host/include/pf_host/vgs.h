// How tests look at what the graphics stand-in was asked to draw.
#pragma once

#include <vector>

#include "pf/vgs.h"

namespace pfh
{

// Every cover record accepted since the last reset, as the caller passed it
// (the first 4096 of them).
std::vector<vgs_cover> vgs_covers_received();

} // namespace pfh
