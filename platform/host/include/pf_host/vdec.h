// Test access to the decoder stand-in: what each channel received and the
// pictures it decoded, and waits on its counters (no sleeps in tests).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "pf/vb.h"
#include "pf/vdec.h"

namespace pfh
{

// One decoded picture: the frame's time_ref is `serial`, and the frame's
// first luma row begins with serial, length and hash (little-endian u32s).
struct VdecPicture {
    uint32_t serial; // 0, 1, ... per channel
    uint64_t pts;
    uint32_t len;  // bytes of stream the picture was made from
    uint32_t hash; // vdec_picture_hash of those bytes
};

struct VdecChannel {
    bool exists = false;
    bool receiving = false;
    vdec_chn_attr attr{};
    vdec_chn_param param{};
    vdec_chn_pool pool{PF_VB_INVALID_POOL_ID, PF_VB_INVALID_POOL_ID};
    uint64_t send_calls = 0;           // every pf_mpi_vdec_send_stream on the channel
    uint64_t packets = 0;              // packets taken (with or without bytes)
    uint64_t eos_packets = 0;          // packets with end of stream set
    uint64_t bytes = 0;                // stream bytes taken
    uint64_t no_block = 0;             // pictures decoded without a free block
    uint64_t unbound = 0;              // pictures with no module bound to show them
    uint64_t dropped_bytes = 0;        // bytes that held no picture
    std::vector<VdecPicture> pictures; // the newest 4096
};

VdecChannel vdec_channel(uint32_t chn);
vdec_mod_param vdec_mod_param_now();
uint32_t vdec_picture_hash(const uint8_t *d, size_t n);

// Waits until the channel has seen at least `n` send calls (or packets
// taken, or sends that ended), or `limit_ms` passed (a safety net, not a
// pace): true when reached.
bool vdec_wait_send_calls(uint32_t chn, uint64_t n, uint32_t limit_ms = 10000);
bool vdec_wait_packets(uint32_t chn, uint64_t n, uint32_t limit_ms = 10000);
bool vdec_wait_eos_packets(uint32_t chn, uint64_t n, uint32_t limit_ms = 10000);

} // namespace pfh
