// Bindings made by pf_mpi_sys_bind, for the stand-in's media modules: a
// module asks what feeds one of its channels, or where its output goes.
#pragma once

#include <cstdint>
#include <vector>

#include "pf/bind.h"

namespace pfh
{

// The source bound to `dst`; false if none.
bool bind_source_of(const bind_endpoint &dst, bind_endpoint *src);
// Every destination that `src` feeds, in binding order.
std::vector<bind_endpoint> bind_sinks_of(const bind_endpoint &src);

// Whether the channel an endpoint names has been created (or enabled, for
// the units that enable theirs). A module registers its own answer; modules
// that register none accept every channel in their id ranges.
using EndpointExists = bool (*)(const bind_endpoint &e);
void bind_register_exists(uint32_t mod_id, EndpointExists exists);
bool endpoint_exists(const bind_endpoint &e);

} // namespace pfh
