// How many devices and channels each media module of the platform has: the
// bounds every stand-in module checks endpoints and handles against.
#pragma once

#include <cstdint>

#include "pf/bind.h"

namespace pfh
{

struct ModLimits {
    uint32_t devs; // devices, groups or layers
    uint32_t chns; // channels of each
};

// Bounds of a known module; {0, 0} for an unknown one.
ModLimits mod_limits(uint32_t mod_id);
// The endpoint names an existing module device and channel.
bool endpoint_valid(const bind_endpoint &ep);

} // namespace pfh
