// How tests look into the stand-in encoder's frames with side information
// and its scalable-coding state.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "pf/venc.h"

namespace pfh
{

struct VencSideCounters {
    uint64_t frames_ex = 0;           // accepted by pf_mpi_venc_send_frame_ex
    uint64_t qpmap_frames = 0;        // of those, with a quantisation map
    uint64_t roimap_frames = 0;       // of those, with a region-of-interest map
    std::vector<uint64_t> qpmap_phys; // map addresses in send order (newest 64)
    std::vector<uint8_t> last_qpmap;  // the bytes of the newest maps
    std::vector<uint8_t> last_skip_weight;
    std::vector<uint8_t> last_roimap;
    venc_user_frame last_frame{}; // the newest record accepted
    bool svc_enabled = false;
    uint64_t svc_enable_calls = 0; // pf_mpi_venc_enable_svc calls on the channel
    uint64_t svc_enables = 0;      // of those, the ones that succeeded
    uint64_t region_sends = 0;
    venc_svc_region last_region{};
    uint64_t param_sets = 0;
    venc_svc_param param{}; // the channel's current parameters
};

// The channel's state since its creation (empty for a channel that does not
// exist).
VencSideCounters venc_side_counters(uint32_t chn);

// Blocks until `pred` holds for the channel (checked at every change) or
// `timeout_ms` passes; false on time-out.
bool venc_side_wait(uint32_t chn, const std::function<bool(const VencSideCounters &)> &pred,
                    int timeout_ms = 20000);

// The parameters a channel starts with: a pattern, so that what a caller
// keeps and what it writes can be told apart.
venc_svc_param venc_initial_svc_param();

} // namespace pfh
