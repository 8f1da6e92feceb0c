// How tests feed and look into the stand-in's video detection.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

namespace pfh
{

struct VdaCounters {
    bool exists = false;
    bool receiving = false;
    uint64_t pictures = 0; // pictures analysed
    uint64_t results = 0;  // results made
    uint64_t dropped = 0;  // results dropped unread from a full queue
    uint64_t taken = 0;    // successful pf_mpi_vda_get_data
    uint64_t released = 0; // successful pf_mpi_vda_release_data
    uint64_t resets = 0;   // successful pf_mpi_vda_reset_od_rgn
    uint32_t queued = 0;
    uint32_t held = 0;
};

// Counters of a channel since its creation (kept after it is destroyed,
// until it is created again or the stand-in is reset).
VdaCounters vda_counters(uint32_t chn);

// Blocks until `pred` holds (checked at every change and at vda_notify) or
// `timeout_ms` passes; false on time-out.
bool vda_wait(uint32_t chn, const std::function<bool(const VdaCounters &)> &pred, int timeout_ms = 20000);
// Wakes vda_wait so that it looks at its predicate again.
void vda_notify();

// Hands a picture (width x height luma bytes, rows without gaps) to a
// receiving channel as if a bound source had sent it. 0, or the platform's
// code: no channel, not receiving, or a picture of another size.
int32_t vda_push_picture(uint32_t chn, const std::vector<uint8_t> &luma);

} // namespace pfh
