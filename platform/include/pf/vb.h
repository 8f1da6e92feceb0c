// Video-buffer pools: the configuration handed to the platform and the
// calls that bring the pools up and down.
#pragma once

#include <cstddef>
#include <cstdint>

#include "pf/errors.h"
#include "pf/types.h"

// Pool entries of a configuration; only these are read, whatever
// max_pool_cnt says.
constexpr uint32_t PF_VB_MAX_COMM_POOLS = 16;
// Longest memory-zone name, terminator included.
constexpr uint32_t PF_MMZ_NAME_LEN = 32;

struct vb_pool_config {
    uint64_t blk_size; // bytes per block
    uint32_t blk_cnt;
    uint32_t pool_mode;             // left 0
    char mmz_name[PF_MMZ_NAME_LEN]; // empty: the default zone
};

static_assert(sizeof(vb_pool_config) == 48, "vb_pool_config is 48 bytes");
static_assert(offsetof(vb_pool_config, blk_size) == 0);
static_assert(offsetof(vb_pool_config, blk_cnt) == 8);
static_assert(offsetof(vb_pool_config, pool_mode) == 12);
static_assert(offsetof(vb_pool_config, mmz_name) == 16);

// An entry with blk_size 0 and blk_cnt 0 is an empty pool.
struct vb_config {
    uint32_t max_pool_cnt; // pool slots the platform may use
    uint32_t pad;
    vb_pool_config pool[PF_VB_MAX_COMM_POOLS];
};

static_assert(sizeof(vb_config) == 776, "vb_config is 776 bytes");
static_assert(offsetof(vb_config, max_pool_cnt) == 0);
static_assert(offsetof(vb_config, pool) == 8);
static_assert(offsetof(vb_config, pool[1]) == 56);

// Extra information carried with each block, as a mask chosen by the caller.
struct vb_supplement_config {
    uint32_t supplement_config;
};

static_assert(sizeof(vb_supplement_config) == 4);

// Stores the configuration for the next pf_mpi_vb_init; refused while the
// pools are up.
int32_t pf_mpi_vb_set_conf(const vb_config *cfg);
int32_t pf_mpi_vb_get_conf(vb_config *cfg);
int32_t pf_mpi_vb_set_supplement_conf(const vb_supplement_config *cfg);
// Creates the pools of the stored configuration.
int32_t pf_mpi_vb_init(void);
// Destroys the pools; 0 when none are up.
int32_t pf_mpi_vb_exit(void);
// Releases the common pool kept for one module (`vb_uid`); 0 when none.
int32_t pf_mpi_vb_exit_mod_common_pool(uint32_t vb_uid);

// A pool id that names no pool (what pf_mpi_vb_create_pool gives on failure).
constexpr uint32_t PF_VB_INVALID_POOL_ID = 0xFFFFFFFFu;
// Module pool uid of the video decoder.
constexpr uint32_t PF_VB_UID_VDEC = 4;

// A module's own common pools: the configuration, then the pools made of it,
// released by pf_mpi_vb_exit_mod_common_pool. Configuring is refused while
// the module's pools are up.
int32_t pf_mpi_vb_set_mod_pool_config(uint32_t vb_uid, const vb_config *cfg);
int32_t pf_mpi_vb_init_mod_common_pool(uint32_t vb_uid);
// A pool of the caller's own, outside the common configuration: its id, or
// PF_VB_INVALID_POOL_ID. Destroying is refused while a block is held.
uint32_t pf_mpi_vb_create_pool(const vb_pool_config *cfg);
int32_t pf_mpi_vb_destroy_pool(uint32_t pool_id);
