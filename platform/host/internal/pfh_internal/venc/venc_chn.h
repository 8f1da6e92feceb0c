// The encoder's channels as its other calls (frames with side information,
// scalable coding) see them. Internal to platform/host; call under the state
// lock.
#pragma once

#include <cstdint>
#include <functional>

#include "pf/venc.h"

namespace pfh
{

// False when the channel does not exist.
bool venc_chn_state(uint32_t chn, venc_chn_attr *attr, bool *receiving);

// Encodes a frame sent to a receiving channel, as pf_mpi_venc_send_frame
// does after its checks: 0 or the platform's code.
int32_t venc_take_sent_frame(uint32_t chn, const video_frame_info &frame);

// Runs `fn` with the channel whenever a channel goes away (destroyed, the
// media system's exit, a reset).
void venc_on_channel_drop(std::function<void(uint32_t)> fn);

} // namespace pfh
