// Test access to the capture and processing stand-ins.
#pragma once

#include <cstdint>

namespace pfh
{

struct CaptureCounters {
    uint64_t frames_made;     // handed to a processing group
    uint64_t frames_late;     // due but skipped because nobody waited in time
    uint64_t frames_no_block; // no free pool block
    uint64_t frames_unbound;  // due on a channel that feeds nothing
};
CaptureCounters capture_counters();

struct ProcessingCounters {
    uint64_t frames_in;      // taken from a bound source
    uint64_t frames_refused; // larger than the group or not running
    uint64_t queued;         // channel frames queued
    uint64_t dropped_oldest; // pushed out of a full channel queue
    uint64_t no_block;       // a scaled channel frame found no pool block
    uint64_t taken;          // by pf_mpi_vpss_get_chn_frame
    uint64_t released;
    uint64_t held_now; // taken and not yet released
};
ProcessingCounters processing_counters();
// Frames waiting in a channel's queue.
uint32_t vpss_queued(uint32_t grp, uint32_t chn);
// A channel's queue depth: its oldest frame is dropped beyond it.
constexpr uint32_t kVpssChnDepth = 4;

} // namespace pfh
