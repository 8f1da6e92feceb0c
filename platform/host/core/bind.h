// Bindings made by pf_mpi_sys_bind, for the stand-in's media modules: a
// module asks what feeds one of its channels, or where its output goes.
#pragma once

#include <vector>

#include "pf/bind.h"

namespace pfh
{

// The source bound to `dst`; false if none.
bool bind_source_of(const bind_endpoint &dst, bind_endpoint *src);
// Every destination that `src` feeds, in binding order.
std::vector<bind_endpoint> bind_sinks_of(const bind_endpoint &src);

} // namespace pfh
