// Shared state of the audio units, their descriptors, reset and summary, and
// the test API that reads them.
#include "pfh_internal/audio/audio_state.h"

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <string>
#include <sys/eventfd.h>
#include <unistd.h>

#include "pfh_internal/core/bind.h"
#include "pfh_internal/core/core.h"
#include "pfh_internal/core/media.h"

namespace pfh
{
namespace
{

// Allocated once and never deleted, so it stays usable from static initialisers and during exit.
// The `_any` variant is needed because waiters hold a unique_lock over a recursive_mutex, which
// the plain condition_variable does not accept.
std::condition_variable_any &changed()
{
    static auto *cv = new std::condition_variable_any;
    return *cv;
}

// Puts every unit back to its defaults. The readiness descriptors live outside Audio, so each is
// made unreadable here but stays open for whoever polls it. Input and output counters sit inside
// the channels and go with them; encoder and decoder counters have their own maps, which only the
// reset hook clears.
void drop_all()
{
    Audio &a = audio();
    for (uint32_t d = 0; d < kAioDevs; ++d) {
        for (uint32_t c = 0; c < kAioChns; ++c) {
            a.ai[d].chn[c] = AiChn{};
            a.ao[d].chn[c] = AoChn{};
            ai_fd(d, c).set(false);
        }
        a.ai[d] = AiDev{};
        a.ao[d] = AoDev{};
    }
    for (uint32_t c = 0; c < kAencChns; ++c) {
        aenc_fd(c).set(false);
    }
    a.aenc.clear();
    a.adec.clear();
    audio_changed();
}

// Input and output channels are there once they and their device are
// enabled; encoder and decoder channels once created.
bool ai_exists(const bind_endpoint &e)
{
    // The range checks must come first, since the ids index fixed arrays.
    return e.dev_id < kAioDevs && e.chn_id < kAioChns && audio().ai[e.dev_id].enabled &&
           audio().ai[e.dev_id].chn[e.chn_id].enabled;
}
bool ao_exists(const bind_endpoint &e)
{
    return e.dev_id < kAioDevs && e.chn_id < kAioChns && audio().ao[e.dev_id].enabled &&
           audio().ao[e.dev_id].chn[e.chn_id].enabled;
}
// Encoders are keyed by channel alone, so the endpoint's device id plays no part.
bool aenc_exists(const bind_endpoint &e)
{
    return audio().aenc.count(e.chn_id) != 0;
}
bool adec_exists(const bind_endpoint &e)
{
    return audio().adec.count(e.chn_id) != 0;
}

// Registers the unit with the core during static initialisation. The reset and summary callbacks
// run with the state lock already held by the core, so they touch audio() without taking it.
struct Hooks {
    Hooks()
    {
        bind_register_exists(PF_ID_AI, ai_exists);
        bind_register_exists(PF_ID_AO, ao_exists);
        bind_register_exists(PF_ID_AENC, aenc_exists);
        bind_register_exists(PF_ID_ADEC, adec_exists);
        on_reset([] {
            drop_all();
            audio().aenc_counters.clear();
            audio().adec_counters.clear();
        });
        on_sys_exit([] {
            // The counters outlive the units so that a test can still read them.
            drop_all();
        });
        on_summary([](std::string &s) {
            const Audio &a = audio();
            uint32_t held = 0;
            for (const AiDev &d : a.ai) {
                for (const AiChn &c : d.chn) {
                    held += static_cast<uint32_t>(c.held.size());
                }
            }
            uint32_t packets_held = 0;
            for (const auto &e : a.aenc) {
                packets_held += e.second->held;
            }
            s += "audio: " + std::to_string(a.aenc.size()) + " encoder and " + std::to_string(a.adec.size()) +
                 " decoder channels, " + std::to_string(held) + " input frames and " +
                 std::to_string(packets_held) + " packets held\n";
        });
    }
} hooks;

} // namespace

Audio &audio()
{
    static Audio *a = new Audio;
    return *a;
}

// The eventfd is made on first use and starts unreadable, so a frame or packet that is already
// waiting shows only after a following set(true). If eventfd fails, `fd` stays negative and the
// next call tries again.
int ReadyFd::get()
{
    if (fd < 0) {
        fd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
        ready = false;
    }
    return fd;
}

// Uses the eventfd as a level: counter 1 is readable, 0 is not. `ready` mirrors the counter, so
// two set(true) calls write once and a single read empties it again. The flag moves only when the
// system call succeeds, which lets the next call retry a failed one.
void ReadyFd::set(bool want)
{
    if (fd < 0) {
        return;
    }
    if (want && !ready) {
        uint64_t one = 1;
        if (::write(fd, &one, sizeof one) == sizeof one) {
            ready = true;
        }
    } else if (!want && ready) {
        uint64_t v = 0;
        if (::read(fd, &v, sizeof v) == sizeof v) {
            ready = false;
        }
    }
}

// The pair is flattened to one index, so device 1, channel 0 lands at kAioChns. Nothing is checked
// here: callers must pass ids in range.
ReadyFd &ai_fd(uint32_t dev, uint32_t chn)
{
    static auto *fds = new ReadyFd[kAioDevs * kAioChns];
    return fds[dev * kAioChns + chn];
}

ReadyFd &aenc_fd(uint32_t chn)
{
    static auto *fds = new ReadyFd[kAencChns];
    return fds[chn];
}

// Must follow any change that a waiter's predicate may depend on; otherwise that waiter can sleep
// on until the next notification or its timeout.
void audio_changed()
{
    changed().notify_all();
}

// The caller must hold the state lock exactly once: waiting releases a single level of the
// recursive mutex, so a nested hold would keep out the threads that could make `ready` true. The
// predicate runs with the lock held. A negative `ms` waits without limit; otherwise false means
// the time ran out with the predicate still false.
bool audio_wait_locked(std::unique_lock<std::recursive_mutex> &g, int32_t ms,
                       const std::function<bool()> &ready)
{
    if (ms < 0) {
        changed().wait(g, ready);
        return true;
    }
    return changed().wait_for(g, std::chrono::milliseconds(ms), ready);
}

// A frame is due while next_frame is below the limit and the user holds fewer frames than the
// depth allows. With depth 2 and two frames held the answer is false until one leaves `held`; with
// depth 0 it is false throughout.
bool ai_frame_ready(const AiChn &c)
{
    return c.enabled && c.next_frame < c.limit && c.held.size() < c.param.word[AI_CHN_PARAM_USR_FRM_DEPTH];
}

void ai_sync_fd(uint32_t dev, uint32_t chn)
{
    ai_fd(dev, chn).set(ai_frame_ready(audio().ai[dev].chn[chn]));
}

// Held packets remain in the queue, so only the surplus counts: 3 packets with 2 held is readable,
// 2 with 2 held is not. A channel that no longer exists becomes unreadable.
void aenc_sync_fd(uint32_t chn)
{
    auto it = audio().aenc.find(chn);
    bool want = it != audio().aenc.end() && it->second->packets.size() > it->second->held;
    aenc_fd(chn).set(want);
}

bool valid_rate(uint32_t rate)
{
    switch (rate) {
    case 8000:
    case 11025:
    case 12000:
    case 16000:
    case 22050:
    case 24000:
    case 32000:
    case 44100:
    case 48000:
    case 64000:
    case 96000:
        return true;
    default:
        return false;
    }
}

// A 24-bit sample occupies four bytes, not three. An unknown width gives 0, which frame_ok turns
// into a refusal.
uint32_t sample_bytes(uint32_t bit_width)
{
    switch (bit_width) {
    case PF_AUDIO_BIT_WIDTH_8:
        return 1;
    case PF_AUDIO_BIT_WIDTH_16:
        return 2;
    case PF_AUDIO_BIT_WIDTH_24:
        return 4;
    default:
        return 0;
    }
}

int32_t ai_err(uint32_t e)
{
    return pf_err(PF_ID_AI, e);
}
int32_t ao_err(uint32_t e)
{
    return pf_err(PF_ID_AO, e);
}
int32_t aenc_err(uint32_t e)
{
    return pf_err(PF_ID_AENC, e);
}
int32_t adec_err(uint32_t e)
{
    return pf_err(PF_ID_ADEC, e);
}

// `len` counts the bytes of one plane and must be whole samples, so 5 bytes of 16-bit audio is
// refused. For an unknown width `bytes` is 0, and the length test against kMaxPoints * 0 rejects
// the frame before the modulo could divide by zero. Any non-zero sound mode needs a second plane
// too.
bool frame_ok(const audio_frame &f, uint32_t bit_width, uint32_t snd_mode)
{
    uint32_t bytes = sample_bytes(bit_width);
    if (f.bit_width != bit_width || f.snd_mode != snd_mode || f.len == 0 || f.len > kMaxPoints * bytes ||
        f.len % bytes != 0 || f.virt_addr[0] == 0) {
        return false;
    }
    return snd_mode == 0 || f.virt_addr[1] != 0;
}

// Both planes have length `len` and are hashed one after the other, so swapping them generally
// changes the result. The addresses are read directly; check the frame with frame_ok first.
uint64_t frame_hash(uint64_t h, const audio_frame &f)
{
    h = audio_hash(h, reinterpret_cast<const void *>(static_cast<uintptr_t>(f.virt_addr[0])), f.len);
    if (f.snd_mode != 0) {
        h = audio_hash(h, reinterpret_cast<const void *>(static_cast<uintptr_t>(f.virt_addr[1])), f.len);
    }
    return h;
}

// An FNV-1a step per byte: XOR, then multiply. The running value comes in as `h`, so hashing two
// blocks in turn equals hashing them joined, and an empty block returns `h` unchanged.
uint64_t audio_hash(uint64_t h, const void *data, size_t len)
{
    const uint8_t *p = static_cast<const uint8_t *>(data);
    for (size_t i = 0; i < len; ++i) {
        h ^= p[i];
        h *= 0x100000001b3ull;
    }
    return h;
}

// A negative timeout is turned into 0, a single immediate check, so unlike audio_wait_locked this
// cannot wait forever.
bool audio_wait(const std::function<bool()> &pred, int timeout_ms)
{
    std::unique_lock<std::recursive_mutex> g(state_lock());
    return audio_wait_locked(g, timeout_ms < 0 ? 0 : timeout_ms, pred);
}

namespace
{
// Exactly one of `ai` and `ao` must be non-null, as the else branch reads `ao` unchecked. Each
// mask has one bit per channel: an enabled channel 2 adds 4 to chn_mask. vqe_set_mask marks
// channels with a VQE type chosen, vqe_mask those with VQE switched on; both are filled for inputs
// only.
AudioDevState dev_state(const AioDev &d, const AiChn *ai, const AoChn *ao)
{
    AudioDevState s;
    s.pub_set = d.pub_set;
    s.enabled = d.enabled;
    for (uint32_t i = 0; i < 11; ++i) {
        s.aio[i] = d.attr.word[i];
    }
    for (uint32_t c = 0; c < kAioChns; ++c) {
        uint32_t bit = 1u << c;
        if (ai != nullptr) {
            s.chn_mask |= ai[c].enabled ? bit : 0;
            s.resample_mask |= ai[c].resample ? bit : 0;
            s.vqe_set_mask |= ai[c].vqe_type != 0 ? bit : 0;
            s.vqe_mask |= ai[c].vqe ? bit : 0;
        } else {
            s.chn_mask |= ao[c].enabled ? bit : 0;
            s.resample_mask |= ao[c].resample ? bit : 0;
        }
    }
    return s;
}
} // namespace

AudioDevState ai_dev_state(uint32_t dev)
{
    Guard g(state_lock());
    return dev < kAioDevs ? dev_state(audio().ai[dev], audio().ai[dev].chn, nullptr) : AudioDevState{};
}

AudioDevState ao_dev_state(uint32_t dev)
{
    Guard g(state_lock());
    return dev < kAioDevs ? dev_state(audio().ao[dev], nullptr, audio().ao[dev].chn) : AudioDevState{};
}

// Starts from the stored counters and overlays values read from the live channel. The resample
// rate is reported as 0 while resampling is off, even if a rate is still stored.
AiCounters ai_counters(uint32_t dev, uint32_t chn)
{
    Guard g(state_lock());
    if (dev >= kAioDevs || chn >= kAioChns) {
        return {};
    }
    const AiChn &c = audio().ai[dev].chn[chn];
    AiCounters r = c.counters;
    r.held = static_cast<uint32_t>(c.held.size());
    r.usr_frm_depth = c.param.word[AI_CHN_PARAM_USR_FRM_DEPTH];
    r.resample_rate = c.resample ? c.resample_rate : 0;
    r.vqe_type = c.vqe_type;
    return r;
}

// The limit is compared with next_frame, so it is a total, not an increment: with next_frame at 3,
// a limit of 5 allows two more frames. Readiness can change either way, hence the descriptor
// update and the wake-up.
void ai_set_frame_limit(uint32_t dev, uint32_t chn, uint64_t frames)
{
    Guard g(state_lock());
    if (dev < kAioDevs && chn < kAioChns) {
        audio().ai[dev].chn[chn].limit = frames;
        ai_sync_fd(dev, chn);
        audio_changed();
    }
}

AoCounters ao_counters(uint32_t dev, uint32_t chn)
{
    Guard g(state_lock());
    return dev < kAioDevs && chn < kAioChns ? audio().ao[dev].chn[chn].counters : AoCounters{};
}

// An out-of-range device also reads as 0, the same as a volume of 0.
int32_t ao_volume(uint32_t dev)
{
    Guard g(state_lock());
    return dev < kAioDevs ? audio().ao[dev].volume : 0;
}

uint64_t ao_volume_sets(uint32_t dev)
{
    Guard g(state_lock());
    return dev < kAioDevs ? audio().ao[dev].volume_sets : 0;
}

AoMute ao_mute(uint32_t dev)
{
    Guard g(state_lock());
    return dev < kAioDevs ? audio().ao[dev].mute : AoMute{};
}

// Counters outlast their channel, so a destroyed encoder still reports its totals with `exists`
// false. For a live one, `queued` leaves out held packets: 3 in the queue with 2 held gives queued
// 1, held 2.
AencCounters aenc_counters(uint32_t chn)
{
    Guard g(state_lock());
    auto it = audio().aenc_counters.find(chn);
    if (it == audio().aenc_counters.end()) {
        return {};
    }
    AencCounters r = it->second;
    auto c = audio().aenc.find(chn);
    r.exists = c != audio().aenc.end();
    if (r.exists) {
        r.queued = static_cast<uint32_t>(c->second->packets.size()) - c->second->held;
        r.held = c->second->held;
    }
    return r;
}

AdecCounters adec_counters(uint32_t chn)
{
    Guard g(state_lock());
    auto it = audio().adec_counters.find(chn);
    if (it == audio().adec_counters.end()) {
        return {};
    }
    AdecCounters r = it->second;
    r.exists = audio().adec.count(chn) != 0;
    return r;
}

} // namespace pfh
