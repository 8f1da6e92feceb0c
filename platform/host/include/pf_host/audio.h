// How tests look into and steer the stand-in's audio units.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

namespace pfh
{

struct AudioDevState {
    bool pub_set = false;
    bool enabled = false;
    uint32_t chn_mask = 0;      // enabled channels, bit per channel
    uint32_t resample_mask = 0; // channels resampling
    uint32_t vqe_set_mask = 0;  // channels with voice-quality attributes
    uint32_t vqe_mask = 0;      // channels with voice-quality enhancement on
    uint32_t aio[11] = {};      // the public attributes as set
};
AudioDevState ai_dev_state(uint32_t dev);
AudioDevState ao_dev_state(uint32_t dev);

struct AiCounters {
    uint64_t taken = 0;    // successful pf_mpi_ai_get_frame
    uint64_t released = 0; // successful pf_mpi_ai_release_frame
    uint32_t held = 0;
    uint32_t usr_frm_depth = 0;
    uint32_t resample_rate = 0;
    uint32_t vqe_type = 0; // 0 none, 1 record, 2 talk
};
AiCounters ai_counters(uint32_t dev, uint32_t chn);

// The synthetic signal: the value of sample `n` (counted from the
// channel's enabling) of input channel `chn`, for a 16-bit width. Frame k of
// a channel holds samples k * points .. k * points + points - 1, and its
// time stamp is the first sample's time at the sample rate.
int16_t ai_signal(uint32_t chn, uint64_t n);
// Frames channel (dev, chn) hands out before it goes quiet (its descriptor
// no longer readable, nonblocking takes refused); default unlimited.
void ai_set_frame_limit(uint32_t dev, uint32_t chn, uint64_t frames);

struct AoCounters {
    uint64_t frames = 0; // frames played on the channel
    uint64_t bytes = 0;
    uint64_t hash = 0; // audio_hash of every byte played, in order
};
AoCounters ao_counters(uint32_t dev, uint32_t chn);
int32_t ao_volume(uint32_t dev);
uint64_t ao_volume_sets(uint32_t dev); // successful pf_mpi_ao_set_volume
struct AoMute {
    bool muted = false;
    bool fade_given = false;
    uint32_t fade[3] = {};
    uint64_t sets = 0;
};
AoMute ao_mute(uint32_t dev);

struct AencCounters {
    bool exists = false;
    uint32_t payload = 0;
    uint32_t points = 0;    // samples per frame of the attribute
    uint32_t buf_size = 0;  // packets the channel keeps
    uint32_t codec[7] = {}; // the codec attribute's words as created
    uint64_t frames = 0;    // frames received
    uint64_t packets = 0;   // packets made
    uint64_t dropped = 0;   // frames whose packet found the channel's buffer full
    uint64_t taken = 0;
    uint64_t released = 0;
    uint32_t queued = 0;
    uint32_t held = 0;
    uint64_t bytes_taken = 0;
    uint64_t hash_taken = 0; // audio_hash of the bytes of every packet taken, in order
};
AencCounters aenc_counters(uint32_t chn);

struct AdecCounters {
    bool exists = false;
    uint32_t payload = 0;
    uint32_t buf_size = 0;
    uint32_t mode = 0;
    uint32_t codec0 = 0; // the codec attribute's first word
    uint64_t packets = 0;
    uint64_t bytes = 0;
    uint64_t eos = 0;
    uint64_t hash = 0; // audio_hash of every byte received, in order
    // Lengths of the first 256 sends in order; an end-of-stream mark is -1.
    std::vector<int32_t> events;
};
AdecCounters adec_counters(uint32_t chn);

// FNV-1a, 64 bits, continued from `h` (start with kAudioHashStart).
constexpr uint64_t kAudioHashStart = 0xcbf29ce484222325ull;
uint64_t audio_hash(uint64_t h, const void *data, size_t len);

// Blocks until `pred` holds (checked, under the stand-in's lock, at every
// change of the audio units) or `timeout_ms` passes; false on time-out.
bool audio_wait(const std::function<bool()> &pred, int timeout_ms = 20000);

} // namespace pfh
