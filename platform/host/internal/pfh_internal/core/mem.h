// The stand-in's contiguous memory: one arena with physical addresses above
// 4 GiB, blocks of three kinds. Engine-side stand-ins (network engine,
// graphics engine, capture, display) work on the engine view of a block;
// for cached blocks that view is separate memory, synchronised only by
// pf_mpi_sys_flush_cache, so a missing flush shows in tests.
// Internal to platform/host.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace pfh
{

enum class BlockKind { mmz, pool, canvas };

struct BlockInfo {
    uint64_t phys;
    uint8_t *cpu;    // processor view
    uint8_t *engine; // engine view (== cpu for uncached blocks)
    size_t size;
    bool cached;
    BlockKind kind;
    std::string name;
};

// Allocates a 4096-aligned block; 0 on failure (no memory). Caller holds no
// particular lock requirement; the arena locks itself.
uint64_t mem_alloc(size_t size, const std::string &name, bool cached, BlockKind kind, BlockInfo *out);
// Frees the block starting at `phys` (exact start). false if none.
bool mem_free(uint64_t phys);
// The live block containing [phys, phys + len), or false.
bool mem_find(uint64_t phys, size_t len, BlockInfo *out);
// The live block whose processor view contains [cpu, cpu + len), or false.
bool mem_find_cpu(const void *cpu, size_t len, BlockInfo *out);
// Engine-side access to [phys, phys + len) of one live block; null when the
// range is not inside one.
uint8_t *mem_engine_ptr(uint64_t phys, size_t len);
// Processor view of [phys, phys + len) of one live block; null otherwise.
uint8_t *mem_cpu_ptr(uint64_t phys, size_t len);

// Synchronises the two views of [phys, phys + len) (whole cache lines) of a
// cached block: processor writes reach the engine view, engine writes the
// processor view; the processor wins a line both changed. A no-op for an
// uncached block; false when the range is not inside one live block.
bool mem_sync(uint64_t phys, size_t len);

// The arena file and a physical address's offset in it, for fresh
// processor mappings (pf_mpi_sys_mmap).
int mem_arena_fd();
uint64_t mem_file_offset(uint64_t phys);

// Every live block, by physical address.
std::vector<BlockInfo> mem_blocks();
// Live processor mappings made by pf_mpi_sys_mmap.
size_t mem_mapping_count();

} // namespace pfh
