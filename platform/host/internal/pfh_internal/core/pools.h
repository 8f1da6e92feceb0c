// The video-buffer pools, for the stand-in's media modules (capture takes
// its frames from them). Pools exist between pf_mpi_vb_init and
// pf_mpi_vb_exit; pool ids are the configuration's entry indices.
#pragma once

#include <cstdint>
#include <vector>

#include "pfh_internal/core/mem.h"

namespace pfh
{

struct PoolBlock {
    uint32_t pool_id;
    uint32_t handle; // unique for the life of the pools, never 0
    uint64_t phys;
    BlockInfo info; // info.size is the pool's block size
};

// Takes a free block from the smallest pool whose blocks hold `size` bytes
// and that has a free block (lowest id on a tie), with one reference.
// false when the pools are down or no fitting block is free.
bool pool_acquire(uint64_t size, PoolBlock *out);
// Takes a free block of pool `pool_id` (any kind: common, a module's own or
// one a caller created); false when it has none free or does not exist.
bool pool_acquire_in(uint32_t pool_id, PoolBlock *out);
// The ids of a module's own common pools (pf_mpi_vb_init_mod_common_pool).
std::vector<uint32_t> mod_pool_ids(uint32_t vb_uid);
// A pool made by pf_mpi_vb_create_pool; its block size.
bool pool_is_own(uint32_t pool_id, uint64_t *blk_size);
// Adds a reference to a held block; false for an unknown or free block.
bool pool_ref(uint32_t handle);
// Drops a reference; at zero the block goes back to its pool. false for an
// unknown block or one already free (a double release).
bool pool_unref(uint32_t handle);
// The block with this handle (held or free); false if unknown.
bool pool_find(uint32_t handle, PoolBlock *out);
// The block whose memory contains `phys`; false if none.
bool pool_find_phys(uint64_t phys, PoolBlock *out);
// References held on a block (0 when free or unknown).
uint32_t pool_refs(uint32_t handle);
// Free blocks of one pool; 0 for a pool that does not exist.
uint32_t pool_free_count(uint32_t pool_id);
bool vb_is_up();

} // namespace pfh
