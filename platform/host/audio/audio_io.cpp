// The stand-in's audio input and output devices. An input channel hands out
// frames of a synthetic signal on demand: frame k holds the k-th run of
// samples since the channel was enabled and is stamped with that run's time
// at the sample rate, so what a channel gives never depends on the host's
// timing. An output channel plays what it is sent at once and keeps counts
// and a hash of it. Devices take attributes only while disabled, channels
// only while their device is enabled; disabling what is already off is
// accepted.
#include <cerrno>
#include <cstring>

#include "pfh_internal/audio/audio_state.h"
#include "pfh_internal/core/core.h"
#include "pfh_internal/core/media.h"

namespace pfh
{

// Depends only on the channel and the sample's index, so any frame can be computed again without
// stored state. On channel 0 the period is 64: samples 0, 16, 32 and 48 are -12000, 0, 12000 and
// 0.
int16_t ai_signal(uint32_t chn, uint64_t n)
{
    // A triangle wave whose period depends on the channel: exact in integers.
    const uint64_t period = 64 + 16 * static_cast<uint64_t>(chn);
    // Made signed before the arithmetic below, which goes negative in the first quarter and the
    // last.
    const int64_t phase = static_cast<int64_t>(n % period);
    const int64_t half = static_cast<int64_t>(period / 2);
    const int64_t amp = 12000;
    // Multiplies before dividing so that rounding does not add up along the slope. On channel 3
    // half is 56: phase 55 climbs 24000 * 55 / 56 = 23571, where a rounded step of 428 would reach
    // only 23540.
    int64_t v = phase < half ? -amp + 2 * amp * phase / half : amp - 2 * amp * (phase - half) / half;
    return static_cast<int16_t>(v);
}

namespace
{

// Decides which attributes a device may store. Later code sizes buffers and computes time stamps
// from them without checking again. A width for which sample_bytes gives 0 is refused.
bool attr_ok(const aio_attr &a)
{
    const uint32_t points = a.word[AIO_ATTR_POINT_NUM];
    return valid_rate(a.word[AIO_ATTR_SAMPLE_RATE]) && sample_bytes(a.word[AIO_ATTR_BIT_WIDTH]) != 0 &&
           a.word[AIO_ATTR_WORK_MODE] <= 5 && a.word[AIO_ATTR_SND_MODE] <= 1 && points >= 80 &&
           points <= kMaxPoints && a.word[AIO_ATTR_CHN_CNT] >= 1 && a.word[AIO_ATTR_CHN_CNT] <= kAioChns;
}

// The start is an index counted from the channel's first sample, not from the frame, so
// consecutive frames join without a jump in the wave.
void fill_samples(std::vector<uint8_t> &out, uint32_t chn, uint64_t first, uint32_t points, uint32_t bytes)
{
    out.assign(static_cast<size_t>(points) * bytes, 0);
    for (uint32_t i = 0; i < points; ++i) {
        int32_t v = ai_signal(chn, first + i);
        uint8_t *p = out.data() + static_cast<size_t>(i) * bytes;
        if (bytes == 1) {
            // Keeps the upper byte as a signed value: 12000 becomes 46.
            p[0] = static_cast<uint8_t>(static_cast<int8_t>(v >> 8));
        } else if (bytes == 2) {
            int16_t s = static_cast<int16_t>(v);
            // Copied bytewise because the output is a plain byte buffer; the sample lands in the
            // host's byte order.
            std::memcpy(p, &s, 2);
        } else {
            // Scales the 16-bit value up by 8 bits: 12000 becomes 3072000. This branch writes four
            // bytes a sample, so it needs a size of 4.
            int32_t s = v * 256;
            std::memcpy(p, &s, 4);
        }
    }
}

// Common checks of a device call: the lock, the journal, the device id.
#define AUDIO_ENTER(devs, err)                                                                               \
    Guard g(state_lock());                                                                                   \
    if (int32_t f = enter(__func__)) {                                                                       \
        return f;                                                                                            \
    }                                                                                                        \
    if (dev >= (devs)) {                                                                                     \
        return err(PF_ERR_INVALID_DEVID);                                                                    \
    }

// Accepts a channel that is still off, which pf_mpi_ai_enable_chn needs. The caller must have
// checked dev, since it indexes the array directly. The error is written only when the result is
// null.
AiChn *ai_chn(uint32_t dev, uint32_t chn, int32_t *err)
{
    if (chn >= kAioChns) {
        *err = ai_err(PF_ERR_INVALID_CHNID);
        return nullptr;
    }
    if (!audio().ai[dev].enabled) {
        *err = ai_err(PF_ERR_NOT_PERM);
        return nullptr;
    }
    return &audio().ai[dev].chn[chn];
}

// Adds the channel's own state to the checks of ai_chn. A device that is off and a channel that is
// off give the same error.
AiChn *ai_enabled_chn(uint32_t dev, uint32_t chn, int32_t *err)
{
    AiChn *c = ai_chn(dev, chn, err);
    if (c != nullptr && !c->enabled) {
        *err = ai_err(PF_ERR_NOT_PERM);
        return nullptr;
    }
    return c;
}

// The id is checked before it is used as an index; after that, a disabled device and a disabled
// channel are not told apart.
AoChn *ao_enabled_chn(uint32_t dev, uint32_t chn, int32_t *err)
{
    if (chn >= kAioChns) {
        *err = ao_err(PF_ERR_INVALID_CHNID);
        return nullptr;
    }
    AoChn *c = &audio().ao[dev].chn[chn];
    if (!audio().ao[dev].enabled || !c->enabled) {
        *err = ao_err(PF_ERR_NOT_PERM);
        return nullptr;
    }
    return c;
}

using ErrFn = int32_t (*)(uint32_t);

// What either device checks before taking attributes; the caller stores them.
int32_t check_pub_attr(const AioDev &d, const aio_attr *attr, ErrFn err)
{
    if (attr == nullptr) {
        return err(PF_ERR_NULL_PTR);
    }
    // Keeps the point count and rate fixed while channels run. pf_mpi_ai_get_frame multiplies its
    // frame counter by the current point count, so a change in between would shift the signal and
    // the time stamps.
    if (d.enabled) {
        return err(PF_ERR_NOT_PERM);
    }
    if (!attr_ok(*attr)) {
        return err(PF_ERR_ILLEGAL_PARAM);
    }
    return 0;
}

int32_t get_pub_attr(const AioDev &d, aio_attr *attr, ErrFn err)
{
    if (attr == nullptr) {
        return err(PF_ERR_NULL_PTR);
    }
    // Until the first successful set there is nothing to return, and the caller's structure stays
    // as it was.
    if (!d.pub_set) {
        return err(PF_ERR_NOT_CONFIG);
    }
    *attr = d.attr;
    return 0;
}

int32_t enable_dev(AioDev &d, ErrFn err)
{
    if (!sys_is_up()) {
        return err(PF_ERR_NOTREADY);
    }
    if (!d.pub_set) {
        return err(PF_ERR_NOT_CONFIG);
    }
    // Enabling a device that is already on succeeds and changes nothing.
    d.enabled = true;
    return 0;
}

template <typename Dev> int32_t disable_dev(Dev &d, ErrFn err)
{
    // One enabled channel is enough to refuse. As channels can only be enabled on an enabled
    // device, a device that is off has no channel on.
    for (const auto &c : d.chn) {
        if (c.enabled) {
            return err(PF_ERR_BUSY);
        }
    }
    d.enabled = false;
    return 0;
}

} // namespace
} // namespace pfh

using namespace pfh;

int32_t pf_mpi_ai_set_pub_attr(uint32_t dev, const aio_attr *attr)
{
    AUDIO_ENTER(kAioDevs, ai_err)
    if (int32_t e = check_pub_attr(audio().ai[dev], attr, ai_err)) {
        return e;
    }
    // Stored only after every check has passed, so a refused set leaves the earlier attributes in
    // force.
    audio().ai[dev].attr = *attr;
    audio().ai[dev].pub_set = true;
    return 0;
}

int32_t pf_mpi_ai_get_pub_attr(uint32_t dev, aio_attr *attr)
{
    AUDIO_ENTER(kAioDevs, ai_err)
    return get_pub_attr(audio().ai[dev], attr, ai_err);
}

int32_t pf_mpi_ai_enable(uint32_t dev)
{
    AUDIO_ENTER(kAioDevs, ai_err)
    return enable_dev(audio().ai[dev], ai_err);
}

int32_t pf_mpi_ai_disable(uint32_t dev)
{
    AUDIO_ENTER(kAioDevs, ai_err)
    return disable_dev(audio().ai[dev], ai_err);
}

int32_t pf_mpi_ai_enable_chn(uint32_t dev, uint32_t chn)
{
    AUDIO_ENTER(kAioDevs, ai_err)
    int32_t err = 0;
    AiChn *c = ai_chn(dev, chn, &err);
    if (c == nullptr) {
        return err;
    }
    // ai_chn checked against the fixed array size; this checks against the configured count. With
    // a count of 1, only channel 0 can be enabled.
    if (chn >= audio().ai[dev].attr.word[AIO_ATTR_CHN_CNT]) {
        return ai_err(PF_ERR_INVALID_CHNID);
    }
    // Enabling a running channel again must not reset it, or its frame numbers would restart and
    // the frames still held by the caller would be freed.
    if (!c->enabled) {
        // The limit alone is carried over the reset. Parameters, the chosen VQE type, counters and
        // the frame number start anew, so a caller sets them after enabling, not before.
        const uint64_t limit = c->limit;
        *c = AiChn{};
        c->limit = limit;
        c->enabled = true;
        (void)ai_fd(dev, chn).get();
        ai_sync_fd(dev, chn);
        audio_changed();
    }
    return 0;
}

int32_t pf_mpi_ai_disable_chn(uint32_t dev, uint32_t chn)
{
    AUDIO_ENTER(kAioDevs, ai_err)
    if (chn >= kAioChns) {
        return ai_err(PF_ERR_INVALID_CHNID);
    }
    AiChn &c = audio().ai[dev].chn[chn];
    // Resampling and VQE must be switched off first. The device's state is not asked for, so
    // disabling a channel that is already off succeeds.
    if (c.resample || c.vqe) {
        return ai_err(PF_ERR_BUSY);
    }
    c.enabled = false;
    // Frees the sample memory of frames not yet released, so their addresses end here.
    c.held.clear();
    ai_sync_fd(dev, chn);
    // Follows the change of state: the test in pf_mpi_ai_get_frame counts a disabled channel as
    // ready, so a waiting call can end.
    audio_changed();
    return 0;
}

int32_t pf_mpi_ai_enable_resample(uint32_t dev, uint32_t chn, uint32_t out_sample_rate)
{
    AUDIO_ENTER(kAioDevs, ai_err)
    int32_t err = 0;
    AiChn *c = ai_enabled_chn(dev, chn, &err);
    if (c == nullptr) {
        return err;
    }
    if (!valid_rate(out_sample_rate)) {
        return ai_err(PF_ERR_ILLEGAL_PARAM);
    }
    // A second enable is refused even with the same rate; to change the rate, disable resampling
    // first.
    if (c->resample) {
        return ai_err(PF_ERR_NOT_PERM);
    }
    c->resample = true;
    c->resample_rate = out_sample_rate;
    return 0;
}

int32_t pf_mpi_ai_disable_resample(uint32_t dev, uint32_t chn)
{
    AUDIO_ENTER(kAioDevs, ai_err)
    if (chn >= kAioChns) {
        return ai_err(PF_ERR_INVALID_CHNID);
    }
    // Needs only a valid id, so it can be called in cleanup whether or not resampling, the channel
    // or the device is on.
    audio().ai[dev].chn[chn].resample = false;
    return 0;
}

namespace
{
// Shared by the record and talk setters, which differ in the type they pass, 1 or 2. The
// attributes are only checked for null; what is kept is the type.
int32_t set_vqe(uint32_t dev, uint32_t chn, const ai_vqe_attr *attr, uint32_t type)
{
    int32_t err = 0;
    AiChn *c = ai_enabled_chn(dev, chn, &err);
    if (c == nullptr) {
        return err;
    }
    if (attr == nullptr) {
        return ai_err(PF_ERR_NULL_PTR);
    }
    // The type cannot change while VQE is running; it has to be disabled first.
    if (c->vqe) {
        return ai_err(PF_ERR_NOT_PERM);
    }
    c->vqe_type = type;
    return 0;
}
} // namespace

int32_t pf_mpi_ai_set_record_vqe_attr(uint32_t dev, uint32_t chn, const ai_vqe_attr *attr)
{
    AUDIO_ENTER(kAioDevs, ai_err)
    return set_vqe(dev, chn, attr, 1);
}

int32_t pf_mpi_ai_set_talk_vqe_attr(uint32_t dev, uint32_t chn, uint32_t ao_dev, uint32_t ao_chn,
                                    const ai_vqe_attr *attr)
{
    AUDIO_ENTER(kAioDevs, ai_err)
    if (ao_dev >= kAioDevs || ao_chn >= kAioChns) {
        // The output ids are only checked for range, not for being enabled. They are reported as
        // an illegal parameter because they are not the channel the call addresses.
        return ai_err(PF_ERR_ILLEGAL_PARAM);
    }
    return set_vqe(dev, chn, attr, 2);
}

int32_t pf_mpi_ai_enable_vqe(uint32_t dev, uint32_t chn)
{
    AUDIO_ENTER(kAioDevs, ai_err)
    int32_t err = 0;
    AiChn *c = ai_enabled_chn(dev, chn, &err);
    if (c == nullptr) {
        return err;
    }
    // Zero means that neither setter has succeeded since the channel was last enabled, as enabling
    // resets the channel.
    if (c->vqe_type == 0) {
        return ai_err(PF_ERR_NOT_CONFIG);
    }
    if (c->vqe) {
        return ai_err(PF_ERR_NOT_PERM);
    }
    c->vqe = true;
    return 0;
}

int32_t pf_mpi_ai_disable_vqe(uint32_t dev, uint32_t chn)
{
    AUDIO_ENTER(kAioDevs, ai_err)
    if (chn >= kAioChns) {
        return ai_err(PF_ERR_INVALID_CHNID);
    }
    // The chosen type stays, so VQE can be enabled again without setting its attributes anew.
    audio().ai[dev].chn[chn].vqe = false;
    return 0;
}

int32_t pf_mpi_ai_get_chn_param(uint32_t dev, uint32_t chn, ai_chn_param *param)
{
    AUDIO_ENTER(kAioDevs, ai_err)
    if (param == nullptr) {
        // Here null is reported before a channel that is off; the VQE setters check the channel
        // first.
        return ai_err(PF_ERR_NULL_PTR);
    }
    int32_t err = 0;
    AiChn *c = ai_enabled_chn(dev, chn, &err);
    if (c == nullptr) {
        return err;
    }
    *param = c->param;
    return 0;
}

int32_t pf_mpi_ai_set_chn_param(uint32_t dev, uint32_t chn, const ai_chn_param *param)
{
    AUDIO_ENTER(kAioDevs, ai_err)
    if (param == nullptr) {
        return ai_err(PF_ERR_NULL_PTR);
    }
    int32_t err = 0;
    AiChn *c = ai_enabled_chn(dev, chn, &err);
    if (c == nullptr) {
        return err;
    }
    // Only the depth has a limit; the other words are stored as given.
    if (param->word[AI_CHN_PARAM_USR_FRM_DEPTH] > PF_AI_MAX_USR_FRM_DEPTH) {
        return ai_err(PF_ERR_ILLEGAL_PARAM);
    }
    // A depth of 0 is accepted and makes pf_mpi_ai_get_frame refuse the channel.
    c->param = *param;
    ai_sync_fd(dev, chn);
    audio_changed();
    return 0;
}

int32_t pf_mpi_ai_get_fd(uint32_t dev, uint32_t chn)
{
    AUDIO_ENTER(kAioDevs, ai_err)
    int32_t err = 0;
    AiChn *c = ai_enabled_chn(dev, chn, &err);
    if (c == nullptr) {
        return err;
    }
    int fd = ai_fd(dev, chn).get();
    ai_sync_fd(dev, chn);
    // A descriptor is returned as the positive result, so success is not simply zero.
    return fd < 0 ? ai_err(PF_ERR_NOMEM) : fd;
}

int32_t pf_mpi_ai_get_frame(uint32_t dev, uint32_t chn, audio_frame *frame, aec_frame *aec, int32_t milli_sec)
{
    // Does the steps of AUDIO_ENTER by hand, because the wait below needs the lock object itself.
    std::unique_lock<std::recursive_mutex> g(state_lock());
    if (int32_t f = enter(__func__)) {
        return f;
    }
    if (dev >= kAioDevs) {
        return ai_err(PF_ERR_INVALID_DEVID);
    }
    if (frame == nullptr) {
        return ai_err(PF_ERR_NULL_PTR);
    }
    int32_t err = 0;
    if (ai_enabled_chn(dev, chn, &err) == nullptr) {
        return err;
    }
    if (audio().ai[dev].chn[chn].param.word[AI_CHN_PARAM_USR_FRM_DEPTH] == 0) {
        return ai_err(PF_ERR_NOT_PERM);
    }
    // The channel may be disabled while this waits.
    auto ready = [&] {
        // A disabled channel counts as ready, so the waiter stops early and reports the state
        // instead of an empty buffer.
        return ai_frame_ready(audio().ai[dev].chn[chn]) || !audio().ai[dev].chn[chn].enabled;
    };
    if (!ready()) {
        // A time of 0 only polls and never waits.
        if (milli_sec == 0 || !audio_wait_locked(g, milli_sec, ready)) {
            return ai_err(PF_ERR_BUF_EMPTY);
        }
    }
    AiChn &c = audio().ai[dev].chn[chn];
    // Tested again because the channel may have gone off during the wait; without this, a frame
    // would be added to a disabled channel.
    if (!c.enabled) {
        return ai_err(PF_ERR_NOT_PERM);
    }
    const aio_attr &a = audio().ai[dev].attr;
    const uint32_t points = a.word[AIO_ATTR_POINT_NUM];
    const uint32_t bytes = sample_bytes(a.word[AIO_ATTR_BIT_WIDTH]);
    // The first sample's index: with 320 points a frame, frame 3 starts at sample 960.
    const uint64_t first = c.next_frame * points;
    HeldFrame h;
    // The number handed out is cut to 32 bits, while the 64-bit counter goes on feeding the sample
    // index and the time stamp.
    h.seq = static_cast<uint32_t>(c.next_frame);
    fill_samples(h.left, chn, first, points, bytes);
    if (a.word[AIO_ATTR_SND_MODE] != 0) {
        // The right channel carries the next channel's signal.
        fill_samples(h.right, chn + 1, first, points, bytes);
    }
    // The channel owns the sample memory until the frame is released or the channel disabled.
    // Moving a vector keeps its buffer, so addresses given out earlier stay valid while the list
    // grows.
    c.held.push_back(std::move(h));
    ++c.next_frame;
    ++c.counters.taken;
    // Addresses are taken from the stored frame, not from the local one that was moved from.
    const HeldFrame &held = c.held.back();
    *frame = audio_frame{};
    frame->bit_width = a.word[AIO_ATTR_BIT_WIDTH];
    frame->snd_mode = a.word[AIO_ATTR_SND_MODE];
    frame->virt_addr[0] = reinterpret_cast<uintptr_t>(held.left.data());
    // In mono the right buffer is empty and its address is given as 0.
    frame->virt_addr[1] = held.right.empty() ? 0 : reinterpret_cast<uintptr_t>(held.right.data());
    // Microseconds, multiplied first to keep the fraction: sample 960 at 16000 Hz gives 60000.
    frame->time_stamp = first * 1000000ull / a.word[AIO_ATTR_SAMPLE_RATE];
    frame->seq = held.seq;
    // Bytes of one channel, also in stereo: 320 points of 16 bits give 640.
    frame->len = static_cast<uint32_t>(held.left.size());
    if (aec != nullptr) {
        *aec = aec_frame{};
    }
    ai_sync_fd(dev, chn);
    audio_changed();
    return 0;
}

int32_t pf_mpi_ai_release_frame(uint32_t dev, uint32_t chn, const audio_frame *frame, const aec_frame *)
{
    AUDIO_ENTER(kAioDevs, ai_err)
    if (frame == nullptr) {
        return ai_err(PF_ERR_NULL_PTR);
    }
    int32_t err = 0;
    AiChn *c = ai_enabled_chn(dev, chn, &err);
    if (c == nullptr) {
        return err;
    }
    // Searches all held frames, so they may be released in any order, unlike the encoder's
    // packets.
    for (auto it = c->held.begin(); it != c->held.end(); ++it) {
        // Both the number and the left buffer's address must match, so a frame altered by the
        // caller is not taken for a held one.
        if (it->seq == frame->seq && reinterpret_cast<uintptr_t>(it->left.data()) == frame->virt_addr[0]) {
            c->held.erase(it);
            ++c->counters.released;
            ai_sync_fd(dev, chn);
            audio_changed();
            return 0;
        }
    }
    // Also the answer to releasing the same frame twice, since the first release removed it from
    // the list.
    return ai_err(PF_ERR_ILLEGAL_PARAM);
}

int32_t pf_mpi_ao_set_pub_attr(uint32_t dev, const aio_attr *attr)
{
    AUDIO_ENTER(kAioDevs, ao_err)
    if (int32_t e = check_pub_attr(audio().ao[dev], attr, ao_err)) {
        return e;
    }
    // The HDMI output device runs from the display's clock only.
    if (dev == 1 && attr->word[AIO_ATTR_CLK_SEL] != 0) {
        // The shared check has already refused a null attribute, so it could be read here. Nothing
        // has been stored yet, so the old attributes stay.
        return ao_err(PF_ERR_NOT_SUPPORT);
    }
    audio().ao[dev].attr = *attr;
    audio().ao[dev].pub_set = true;
    return 0;
}

int32_t pf_mpi_ao_get_pub_attr(uint32_t dev, aio_attr *attr)
{
    AUDIO_ENTER(kAioDevs, ao_err)
    return get_pub_attr(audio().ao[dev], attr, ao_err);
}

int32_t pf_mpi_ao_enable(uint32_t dev)
{
    AUDIO_ENTER(kAioDevs, ao_err)
    return enable_dev(audio().ao[dev], ao_err);
}

int32_t pf_mpi_ao_disable(uint32_t dev)
{
    AUDIO_ENTER(kAioDevs, ao_err)
    return disable_dev(audio().ao[dev], ao_err);
}

int32_t pf_mpi_ao_enable_chn(uint32_t dev, uint32_t chn)
{
    AUDIO_ENTER(kAioDevs, ao_err)
    if (chn >= kAioChns) {
        return ao_err(PF_ERR_INVALID_CHNID);
    }
    if (!audio().ao[dev].enabled) {
        return ao_err(PF_ERR_NOT_PERM);
    }
    AoChn &c = audio().ao[dev].chn[chn];
    // Only a channel that was off is reset, which clears its counters and hash; enabling it twice
    // keeps them.
    if (!c.enabled) {
        c = AoChn{};
        c.enabled = true;
        audio_changed();
    }
    return 0;
}

int32_t pf_mpi_ao_disable_chn(uint32_t dev, uint32_t chn)
{
    AUDIO_ENTER(kAioDevs, ao_err)
    if (chn >= kAioChns) {
        return ao_err(PF_ERR_INVALID_CHNID);
    }
    AoChn &c = audio().ao[dev].chn[chn];
    if (c.resample) {
        return ao_err(PF_ERR_BUSY);
    }
    // The counters are left alone, so they can still be read until the channel is next enabled.
    c.enabled = false;
    audio_changed();
    return 0;
}

int32_t pf_mpi_ao_enable_resample(uint32_t dev, uint32_t chn, uint32_t in_sample_rate)
{
    AUDIO_ENTER(kAioDevs, ao_err)
    int32_t err = 0;
    AoChn *c = ao_enabled_chn(dev, chn, &err);
    if (c == nullptr) {
        return err;
    }
    if (!valid_rate(in_sample_rate)) {
        return ao_err(PF_ERR_ILLEGAL_PARAM);
    }
    if (c->resample) {
        return ao_err(PF_ERR_NOT_PERM);
    }
    // The input rate is checked above but not kept; the flag is what blocks a second enable and
    // the channel's disable.
    c->resample = true;
    return 0;
}

int32_t pf_mpi_ao_disable_resample(uint32_t dev, uint32_t chn)
{
    AUDIO_ENTER(kAioDevs, ao_err)
    if (chn >= kAioChns) {
        return ao_err(PF_ERR_INVALID_CHNID);
    }
    audio().ao[dev].chn[chn].resample = false;
    return 0;
}

// The last argument has no name because nothing here waits: a frame is accounted for within the
// call.
int32_t pf_mpi_ao_send_frame(uint32_t dev, uint32_t chn, const audio_frame *frame, int32_t)
{
    AUDIO_ENTER(kAioDevs, ao_err)
    if (frame == nullptr) {
        return ao_err(PF_ERR_NULL_PTR);
    }
    int32_t err = 0;
    AoChn *c = ao_enabled_chn(dev, chn, &err);
    if (c == nullptr) {
        return err;
    }
    const aio_attr &a = audio().ao[dev].attr;
    // The frame must have the device's own width and sound mode, whereas the encoder hands
    // frame_ok the frame's values.
    if (!frame_ok(*frame, a.word[AIO_ATTR_BIT_WIDTH], a.word[AIO_ATTR_SND_MODE])) {
        return ao_err(PF_ERR_ILLEGAL_PARAM);
    }
    // The first frame after enabling starts the hash from the fixed value; later ones continue it,
    // so order matters.
    c->counters.hash = frame_hash(c->counters.frames == 0 ? kAudioHashStart : c->counters.hash, *frame);
    ++c->counters.frames;
    // The length covers one channel, so stereo counts twice: 640 becomes 1280.
    c->counters.bytes += frame->len * (frame->snd_mode != 0 ? 2u : 1u);
    audio_changed();
    return 0;
}

int32_t pf_mpi_ao_set_volume(uint32_t dev, int32_t volume_db)
{
    AUDIO_ENTER(kAioDevs, ao_err)
    if (!audio().ao[dev].enabled) {
        return ao_err(PF_ERR_NOT_PERM);
    }
    // Both ends are allowed, -121 and 6.
    if (volume_db < -121 || volume_db > 6) {
        return ao_err(PF_ERR_ILLEGAL_PARAM);
    }
    audio().ao[dev].volume = volume_db;
    // Counts successful calls, including those that set the same volume again.
    ++audio().ao[dev].volume_sets;
    audio_changed();
    return 0;
}

// Unlike the setter, this also answers while the device is off.
int32_t pf_mpi_ao_get_volume(uint32_t dev, int32_t *volume_db)
{
    AUDIO_ENTER(kAioDevs, ao_err)
    if (volume_db == nullptr) {
        return ao_err(PF_ERR_NULL_PTR);
    }
    *volume_db = audio().ao[dev].volume;
    return 0;
}

int32_t pf_mpi_ao_set_mute(uint32_t dev, pf_bool enable, const audio_fade *fade)
{
    AUDIO_ENTER(kAioDevs, ao_err)
    if (!audio().ao[dev].enabled) {
        return ao_err(PF_ERR_NOT_PERM);
    }
    // A null fade is allowed and skips the range checks; a given one must be in range even when
    // unmuting.
    if ((enable != PF_TRUE && enable != PF_FALSE) ||
        (fade != nullptr && (fade->fade > 1 || fade->fade_in_rate > 7 || fade->fade_out_rate > 7))) {
        return ao_err(PF_ERR_ILLEGAL_PARAM);
    }
    AoMute &m = audio().ao[dev].mute;
    m.muted = enable == PF_TRUE;
    // Tells a call without a fade from one whose fade is all zeros, as both store zeros below.
    m.fade_given = fade != nullptr;
    // Without a fade, zeros replace the values of an earlier call, so none of them linger.
    m.fade[0] = fade != nullptr ? fade->fade : 0;
    m.fade[1] = fade != nullptr ? fade->fade_in_rate : 0;
    m.fade[2] = fade != nullptr ? fade->fade_out_rate : 0;
    ++m.sets;
    audio_changed();
    return 0;
}
