// What the feeding threads share: their run flags and the processing
// channels' frame depth.
#pragma once

#include <cstdint>
#include <pthread.h>

#include "pf/venc.h"

namespace venc_feed
{

inline uint32_t running(const uint32_t *start)
{
    return __atomic_load_n(start, __ATOMIC_ACQUIRE);
}

inline void set_running(uint32_t *start, uint32_t v)
{
    __atomic_store_n(start, v, __ATOMIC_RELEASE);
}

// Frames a processing channel keeps for its readers.
constexpr uint32_t VPSS_DEPTH = 3;
constexpr int32_t FRAME_TIMEOUT_MS = 1000;

// The channels a map thread takes of cnt: at most four.
int32_t vpss_chn_count(int32_t cnt);

// Marks a thread running and starts proc(arg) as *pid; a thread that could
// not start leaves the flag clear, as there is nothing to join.
// pthread_create's code.
int start_thread(uint32_t *start, pthread_t *pid, void *(*proc)(void *), void *arg);
// Clears the flag of a running thread and joins it; false when it was not
// running.
bool stop_thread(uint32_t *start, pthread_t pid);

enum class send_end { sent, restart, stop };

// Sends frame rec, taken from processing channel vpss_chn of group grp, to
// encoding channel venc_chn and gives the frame back: sent; a refused send
// whose frame went back, restart; a frame that could not go back, stop.
// The send's lines print under send_step, the return's after a send under
// frame_step, in the form "<call> err:0x%x" or, with `spaced`,
// "<call> err: 0x%x".
send_end send_and_release(uint32_t grp, uint32_t vpss_chn, uint32_t venc_chn, venc_user_frame *rec,
                          const char *send_step, const char *frame_step, bool spaced);

// Sets the depth of the first min(cnt, 4) channels of the group; messages
// under `routine` in the form "<call> err:0x%x" or, with `spaced`,
// "<call> err: 0x%x". 0, or the first failure's code.
int32_t set_vpss_depth(uint32_t grp, const uint32_t *vpss_chn, int32_t cnt, const char *routine, bool spaced);

} // namespace venc_feed
