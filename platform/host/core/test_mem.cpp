// The memory part of the test API.
#include "pf_host/memory.h"

#include "pfh_internal/core/core.h"
#include "pfh_internal/core/mem.h"

namespace pfh
{

// Shows tests the live memory blocks, the views of them and the mapping count, all fetched afresh
// from the memory core.
std::vector<LiveBlock> live_blocks()
{
    std::vector<LiveBlock> v;
    for (const BlockInfo &b : mem_blocks()) {
        const char *kind = b.kind == BlockKind::mmz ? "mmz" : b.kind == BlockKind::pool ? "pool" : "canvas";
        v.push_back(LiveBlock{b.phys, b.size, b.cached, kind, b.name});
    }
    return v;
}

size_t live_owned_blocks()
{
    size_t n = 0;
    for (const BlockInfo &b : mem_blocks()) {
        // Adds one for each block not of pool kind: two mmz, one canvas and three pool blocks give
        // 3.
        n += b.kind != BlockKind::pool;
    }
    return n;
}

uint8_t *engine_view(uint64_t phys, size_t len)
{
    return mem_engine_ptr(phys, len);
}

uint8_t *cpu_view(uint64_t phys, size_t len)
{
    return mem_cpu_ptr(phys, len);
}

size_t live_mappings()
{
    return mem_mapping_count();
}

} // namespace pfh
