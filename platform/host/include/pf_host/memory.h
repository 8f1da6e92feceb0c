// Test access to the stand-in's contiguous memory. A test may act as an
// engine (the network or graphics engine) through engine_view(): on a cached
// block that is memory separate from the processor's, and only
// pf_mpi_sys_flush_cache moves data between them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace pfh
{

struct LiveBlock {
    uint64_t phys;
    size_t size;
    bool cached;
    std::string kind; // "mmz", "pool" or "canvas"
    std::string name;
};

// Every live block, by physical address (pool blocks included).
std::vector<LiveBlock> live_blocks();
// Live blocks of kind "mmz" and "canvas": what a caller must free.
size_t live_owned_blocks();
// Engine and processor views of [phys, phys + len) inside one live block;
// null when the range is not inside one.
uint8_t *engine_view(uint64_t phys, size_t len);
uint8_t *cpu_view(uint64_t phys, size_t len);
// Live mappings made by pf_mpi_sys_mmap.
size_t live_mappings();

} // namespace pfh
