// The media part of the test API.
#include "pf_host/media.h"

#include "pfh_internal/core/media.h"
#include "pfh_internal/core/pools.h"

namespace pfh
{

// Answers the tests' questions about the media system, pools and bindings by passing them on to
// the core modules. It keeps no state of its own.
std::vector<std::pair<uint32_t, uint32_t>> pool_shapes_and_free(std::vector<uint64_t> *sizes,
                                                                std::vector<std::string> *zones);
uint32_t vb_supplement_mask();
std::vector<std::pair<bind_endpoint, bind_endpoint>> bind_all();

bool media_sys_up()
{
    return sys_is_up();
}

bool media_vb_up()
{
    return vb_is_up();
}

std::vector<PoolState> pools()
{
    std::vector<uint64_t> sizes;
    std::vector<std::string> zones;
    auto shapes = pool_shapes_and_free(&sizes, &zones);
    std::vector<PoolState> v;
    for (size_t i = 0; i < shapes.size(); ++i) {
        // sizes and zones run parallel to shapes, so index i must mean the same pool in all three.
        // The first of each pair is also the key for pool_free_count().
        v.push_back(PoolState{shapes[i].first, sizes[i], shapes[i].second, pool_free_count(shapes[i].first),
                              zones[i]});
    }
    return v;
}

uint32_t vb_supplement()
{
    return vb_supplement_mask();
}

std::vector<std::pair<bind_endpoint, bind_endpoint>> bindings()
{
    return bind_all();
}

} // namespace pfh
