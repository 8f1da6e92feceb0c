// How tests look into and steer the stand-in's encoder.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

namespace pfh
{

struct VencCounters {
    bool exists = false;
    bool receiving = false;
    uint64_t frames = 0;   // pictures received (sent or from a binding)
    uint64_t streams = 0;  // streams made (encoded or pushed)
    uint64_t dropped = 0;  // pictures whose stream found no room in the buffer
    uint64_t taken = 0;    // successful pf_mpi_venc_get_stream
    uint64_t released = 0; // successful pf_mpi_venc_release_stream
    uint32_t queued = 0;   // made, not yet taken
    uint32_t held = 0;     // taken, not yet given back
};

// Counters of a channel since its creation (kept after it is destroyed,
// until it is created again or the stand-in is reset).
VencCounters venc_counters(uint32_t chn);

// Blocks until `pred` holds for the channel's counters (checked at every
// change) or `timeout_ms` passes; false on time-out.
bool venc_wait(uint32_t chn, const std::function<bool(const VencCounters &)> &pred, int timeout_ms = 20000);

// One pack of a pushed stream: its bytes and where its payload starts
// (an offset beyond the bytes is allowed, to show what readers do with it).
struct VencPack {
    std::vector<uint8_t> bytes;
    uint32_t offset = 0;
};

// Queues a stream on an existing channel (receiving or not) as if the
// channel had encoded it. 0, or the platform's code: no channel, or no room
// left in the stream buffer.
int32_t venc_push_stream(uint32_t chn, const std::vector<VencPack> &packs, uint32_t layer = 0);

// Moves the write position of an empty stream buffer, so that the next
// stream starts `pos` bytes into it (and may wrap around its end).
int32_t venc_set_write_pos(uint32_t chn, uint64_t pos);

// The next `times` status queries of the channel report 0 packs, whatever
// is queued.
void venc_script_empty_status(uint32_t chn, uint32_t times);

} // namespace pfh
