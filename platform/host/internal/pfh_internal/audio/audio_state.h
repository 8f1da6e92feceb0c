// The stand-in's audio units, shared by its input/output and coding files.
// Everything here is guarded by state_lock().
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "pf/audio.h"
#include "pf_host/audio.h"

namespace pfh
{

constexpr uint32_t kAioDevs = 2;
constexpr uint32_t kAioChns = 20;
constexpr uint32_t kAencChns = 49;
constexpr uint32_t kAdecChns = 32;
constexpr uint32_t kMaxPoints = 2048;
constexpr uint32_t kMaxPacket = 16384;
constexpr uint32_t kMaxEvents = 256;

// A descriptor that is readable exactly while `want` says so. Made on first
// use and kept for the life of the process, so that a worker waiting on it
// never sees it closed and reused under it.
struct ReadyFd {
    int fd = -1;
    bool ready = false;
    int get();
    void set(bool want);
};

struct HeldFrame {
    uint32_t seq;
    std::vector<uint8_t> left, right;
};

struct AiChn {
    bool enabled = false;
    bool resample = false;
    uint32_t resample_rate = 0;
    uint32_t vqe_type = 0;
    bool vqe = false;
    ai_chn_param param{};
    uint64_t next_frame = 0; // frames handed out since enabling
    uint64_t limit = UINT64_MAX;
    std::deque<HeldFrame> held;
    AiCounters counters;
};

struct AoChn {
    bool enabled = false;
    bool resample = false;
    AoCounters counters;
};

struct AioDev {
    bool pub_set = false;
    bool enabled = false;
    aio_attr attr{};
};

struct AiDev : AioDev {
    AiChn chn[kAioChns];
};

struct AoDev : AioDev {
    AoChn chn[kAioChns];
    int32_t volume = 0;
    uint64_t volume_sets = 0;
    AoMute mute;
};

struct Packet {
    std::vector<uint8_t> bytes;
    uint64_t time_stamp;
    uint32_t seq;
};

struct AencChn {
    aenc_chn_attr attr{};
    uint32_t codec[7] = {};
    std::deque<Packet> packets; // oldest first; the held ones lead
    uint32_t held = 0;
    uint32_t next_seq = 0;
};

struct AdecChn {
    adec_chn_attr attr{};
};

struct Audio {
    AiDev ai[kAioDevs];
    AoDev ao[kAioDevs];
    std::map<uint32_t, std::unique_ptr<AencChn>> aenc;
    std::map<uint32_t, std::unique_ptr<AdecChn>> adec;
    std::map<uint32_t, AencCounters> aenc_counters;
    std::map<uint32_t, AdecCounters> adec_counters;
};

Audio &audio();
ReadyFd &ai_fd(uint32_t dev, uint32_t chn);
ReadyFd &aenc_fd(uint32_t chn);
// Wakes audio_wait() and blocking takes; call after every change.
void audio_changed();
// Waits on the audio units' change signal for at most `ms` (< 0: without
// limit) until `ready` holds; the lock `g` is the state lock.
bool audio_wait_locked(std::unique_lock<std::recursive_mutex> &g, int32_t ms,
                       const std::function<bool()> &ready);

// Frames that the channel can hand out now.
bool ai_frame_ready(const AiChn &c);
void ai_sync_fd(uint32_t dev, uint32_t chn);
void aenc_sync_fd(uint32_t chn);

bool valid_rate(uint32_t rate);
uint32_t sample_bytes(uint32_t bit_width); // 0 for an unknown width

int32_t ai_err(uint32_t e);
int32_t ao_err(uint32_t e);
int32_t aenc_err(uint32_t e);
int32_t adec_err(uint32_t e);

// Checks a frame the system hands in against a device's attributes and
// reads every byte of it into `hash`; false if it is malformed.
bool frame_ok(const audio_frame &f, uint32_t bit_width, uint32_t snd_mode);
uint64_t frame_hash(uint64_t h, const audio_frame &f);

} // namespace pfh
