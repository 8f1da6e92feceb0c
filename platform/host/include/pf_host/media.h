// Test access to the stand-in's media system, buffer pools and bindings.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "pf/bind.h"

namespace pfh
{

bool media_sys_up();
bool media_vb_up();

struct PoolState {
    uint32_t id; // the configuration's entry index
    uint64_t blk_size;
    uint32_t blk_cnt;
    uint32_t free_cnt;
    std::string zone;
};
// The pools while they are up, by id.
std::vector<PoolState> pools();
// The mask last given to pf_mpi_vb_set_supplement_conf.
uint32_t vb_supplement();

// Every binding (source, destination), in binding order.
std::vector<std::pair<bind_endpoint, bind_endpoint>> bindings();

} // namespace pfh
