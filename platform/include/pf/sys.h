// Media system and contiguous memory.
#pragma once

#include <cstdint>

#include "pf/bind.h"
#include "pf/errors.h"
#include "pf/types.h"

// Brings the media system up (pools are not required); refused while up.
int32_t pf_mpi_sys_init(void);
// Shuts the media modules down (bindings, capture, processing, display,
// jobs, regions); contiguous memory stays. 0 when nothing is up.
int32_t pf_mpi_sys_exit(void);

// Puts the memory of one module channel into a zone (null: the default).
int32_t pf_mpi_sys_set_mem_cfg(const bind_endpoint *chn, const char *mmz_name);

// Contiguous memory: physical and processor address out; zone may be null
// (the platform's choice).
int32_t pf_mpi_sys_mmz_alloc(uint64_t *phys_addr, void **virt_addr, const char *name, const char *zone,
                             uint32_t size);
int32_t pf_mpi_sys_mmz_alloc_cached(uint64_t *phys_addr, void **virt_addr, const char *name, const char *zone,
                                    uint32_t size);
// Only for the exact (physical, processor) pair of a live block.
int32_t pf_mpi_sys_mmz_free(uint64_t phys_addr, void *virt_addr);
// Makes processor writes visible to the engines and engine writes to the
// processor over [phys_addr, phys_addr + size) of one block; the processor
// address must lie at the same offset in the block as the physical one.
int32_t pf_mpi_sys_flush_cache(uint64_t phys_addr, void *virt_addr, uint32_t size);

// A fresh processor mapping of a range inside one live unit (pool block,
// contiguous block or canvas); null on refusal.
void *pf_mpi_sys_mmap(uint64_t phys_addr, uint32_t size);
// Ends a mapping made by pf_mpi_sys_mmap (the same address and size).
int32_t pf_mpi_sys_munmap(void *virt_addr, uint32_t size);
