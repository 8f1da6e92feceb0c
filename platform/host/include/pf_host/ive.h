// How tests look into and steer the stand-in's image engine.
#pragma once

#include <cstdint>

namespace pfh
{

struct IveCounters {
    uint64_t dma_tasks;    // DMA tasks accepted (their copy is done)
    uint64_t bytes_copied; // by those tasks
    uint64_t queries;      // pf_mpi_ive_query calls that reached a task
    uint64_t busy_answers; // of those, answered busy
};
IveCounters ive_counters();

// The next `times` queries of a task answer busy before it is reported
// ended.
void ive_script_busy(uint32_t times);

} // namespace pfh
