// Media system and contiguous memory.
#pragma once

#include <cstdint>

#include "pf/errors.h"
#include "pf/types.h"

int32_t pf_mpi_sys_init(void);
int32_t pf_mpi_sys_exit(void);

// Contiguous memory: physical and processor address out; zone may be null
// (the platform's choice).
int32_t pf_mpi_sys_mmz_alloc(uint64_t *phys_addr, void **virt_addr, const char *name, const char *zone,
                             uint32_t size);
int32_t pf_mpi_sys_mmz_alloc_cached(uint64_t *phys_addr, void **virt_addr, const char *name, const char *zone,
                                    uint32_t size);
int32_t pf_mpi_sys_mmz_free(uint64_t phys_addr, void *virt_addr);
// Makes processor writes visible to the engines and engine writes to the
// processor over [phys_addr, phys_addr + size) of one cached block.
int32_t pf_mpi_sys_flush_cache(uint64_t phys_addr, void *virt_addr, uint32_t size);

// A fresh processor mapping of a range inside one live unit (pool block,
// contiguous block or canvas); null on refusal.
void *pf_mpi_sys_mmap(uint64_t phys_addr, uint32_t size);
int32_t pf_mpi_sys_munmap(void *virt_addr, uint32_t size);
