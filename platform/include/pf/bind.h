// Source-to-sink bindings between media modules.
#pragma once

#include <cstddef>
#include <cstdint>

#include "pf/errors.h"
#include "pf/types.h"

// One end of a binding: a module id (pf_mod_id), device (or group, layer)
// and channel.
struct bind_endpoint {
    uint32_t mod_id;
    uint32_t dev_id;
    uint32_t chn_id;
};

static_assert(sizeof(bind_endpoint) == 12, "bind_endpoint is 12 bytes");
static_assert(offsetof(bind_endpoint, mod_id) == 0);
static_assert(offsetof(bind_endpoint, dev_id) == 4);
static_assert(offsetof(bind_endpoint, chn_id) == 8);

// Makes the source's frames flow into the destination. A destination takes
// one source; a source may feed several destinations.
int32_t pf_mpi_sys_bind(const bind_endpoint *src, const bind_endpoint *dst);
// Removes exactly that binding.
int32_t pf_mpi_sys_unbind(const bind_endpoint *src, const bind_endpoint *dst);
