// The capture stand-in: devices and channels with a platform's states and
// refusals; channels film the current frame source once the decoder chip
// has been set up for them.
#include <limits>

#include "pf/vi.h"
#include "pf/video_frame.h"
#include "pf_host/capture.h"
#include "pf_host/chips.h"
#include "pf_host/clock.h"
#include "pfh_internal/core/bind.h"
#include "pfh_internal/core/core.h"
#include "pfh_internal/core/media.h"
#include "pfh_internal/core/pools.h"
#include "pfh_internal/core/timing.h"
#include "pfh_internal/scene/frame_source.h"
#include "pfh_internal/vi/capture.h"
#include "pfh_internal/vpss/processing.h"

namespace pfh
{
namespace
{

constexpr uint32_t kMaxSide = 8192;
constexpr uint32_t kMaxDepth = 8;

int32_t vi_err(uint32_t e)
{
    return pf_err(PF_ID_VI, e);
}

struct ViDev {
    bool attr_set = false;
    vi_dev_attr attr{};
    bool enabled = false;
};

// One channel's settings and filming clock. next_due is the time of its next frame in
// microseconds, and serial numbers the frame periods, including those for which no frame was made.
struct ViChn {
    bool attr_set = false;
    bool minor = false;
    vi_chn_attr attr{};
    bool enabled = false;
    uint32_t depth = 0;
    uint64_t next_due = 0;
    uint32_t serial = 0;
};

struct Vi {
    ViDev dev[PF_VI_MAX_DEV];
    ViChn chn[PF_VI_MAX_CHN];
    CaptureCounters counters{};
};

// Kept on the heap and never freed, so the hooks can reach it at any point of start-up or
// shutdown.
Vi &vi()
{
    static Vi *v = new Vi;
    return *v;
}

uint32_t dev_of(uint32_t chn)
{
    return chn / PF_VI_CHN_PER_DEV;
}
uint32_t decoder_chn_of(uint32_t chn)
{
    // Devices share four decoder channels in turn, so device 5 uses decoder channel 1.
    return dev_of(chn) % 4;
}

// A channel films only while it and its device are enabled and the decoder reports its input
// ready. Both the pump and the next-due query use this test, so they agree on which channels
// count.
bool films(uint32_t c)
{
    const ViChn &ch = vi().chn[c];
    return ch.enabled && vi().dev[dev_of(c)].enabled && decoder_channel_ready(decoder_chn_of(c));
}

uint64_t period_us(uint32_t c)
{
    // Whole microseconds only: 25 frames a second give 40000, and 30 give 33333 with the remainder
    // dropped.
    return 1000000u / decoder_channel_fps(decoder_chn_of(c));
}

// Makes one frame and hands it to every bound VPSS sink. With no such sink it only counts the
// frame as unbound, before taking a pool block.
void make_frame(uint32_t c, uint64_t pts)
{
    ViChn &ch = vi().chn[c];
    std::vector<bind_endpoint> sinks = bind_sinks_of({PF_ID_VI, dev_of(c), c});
    if (sinks.empty()) {
        // A binding may name device 0 instead of the channel's real device, so that form is tried
        // when the exact one finds nothing.
        sinks = bind_sinks_of({PF_ID_VI, 0, c});
    }
    bool to_vpss = false;
    for (const bind_endpoint &s : sinks) {
        to_vpss = to_vpss || s.mod_id == PF_ID_VPSS;
    }
    if (!to_vpss) {
        ++vi().counters.frames_unbound;
        return;
    }
    uint32_t w = vi_chn_attr_dest_width(ch.attr);
    uint32_t h = vi_chn_attr_dest_height(ch.attr);
    // Rows are padded to a multiple of 16 bytes: a width of 1000 gives a stride of 1008. The size
    // then adds half as much again for the interleaved chroma.
    uint32_t stride = (w + 15) & ~15u;
    uint64_t size = static_cast<uint64_t>(stride) * h * 3 / 2;
    PoolBlock blk{};
    if (!pool_acquire(size, &blk)) {
        // The pump still advances the serial after this return, so a consumer sees a lost frame as
        // a gap in time_ref.
        ++vi().counters.frames_no_block;
        return;
    }
    {
        // The inner scope ends the timing after the picture is filled, leaving the VPSS work below
        // out of the capture figure.
        Timed t("capture");
        current_source().fill(blk.info.engine, w, h, stride, ch.serial);
    }
    video_frame_info f = nv21_block_frame(blk, w, h, stride, PF_ID_VI);
    f.pts = pts;
    f.time_ref = ch.serial;
    for (const bind_endpoint &s : sinks) {
        if (s.mod_id == PF_ID_VPSS) {
            vpss_take_input(s.dev_id, blk, f);
        }
    }
    ++vi().counters.frames_made;
    // Gives up the capture's own hold on the block, and must come after the last sink has been
    // handed the frame.
    pool_unref(blk.handle);
}

void drop_all()
{
    // Clears devices and channels but not the counters, so a summary after system exit still has
    // its totals. Only the reset hook clears those.
    Vi &v = vi();
    for (ViDev &d : v.dev) {
        d = ViDev{};
    }
    for (ViChn &c : v.chn) {
        c = ViChn{};
    }
}

bool valid_chn_attr(const vi_chn_attr &a)
{
    uint32_t w = vi_chn_attr_dest_width(a);
    uint32_t h = vi_chn_attr_dest_height(a);
    // Both sides must be even because each chroma pair covers a 2 x 2 block of pixels.
    return vi_chn_attr_pix_fmt(a) == PF_PIXEL_FORMAT_YVU_SEMIPLANAR_420 && w != 0 && h != 0 && w % 2 == 0 &&
           h % 2 == 0 && w <= kMaxSide && h <= kMaxSide && vi_chn_attr_cap_width(a) != 0 &&
           vi_chn_attr_cap_height(a) != 0;
}

struct Hooks {
    Hooks()
    {
        // A capture channel is made by giving it its attributes.
        bind_register_exists(PF_ID_VI, [](const bind_endpoint &e) {
            return e.chn_id < PF_VI_MAX_CHN && vi().chn[e.chn_id].attr_set;
        });
        on_reset([] {
            drop_all();
            vi().counters = CaptureCounters{};
        });
        on_sys_exit(drop_all);
        on_summary([](std::string &s) {
            const CaptureCounters &c = vi().counters;
            s += "capture frames made: " + std::to_string(c.frames_made) +
                 ", late: " + std::to_string(c.frames_late) +
                 ", without a pool block: " + std::to_string(c.frames_no_block) + "\n";
        });
    }
} hooks;

} // namespace

// Gives each filming channel at most one frame per call and skips the periods it missed. It takes
// no lock itself, unlike capture_counters.
void capture_pump(uint64_t now_us)
{
    for (uint32_t c = 0; c < PF_VI_MAX_CHN; ++c) {
        if (!films(c)) {
            continue;
        }
        ViChn &ch = vi().chn[c];
        if (ch.next_due > now_us) {
            continue;
        }
        uint64_t period = period_us(c);
        // With next_due 100000, now 230000 and a period of 40000, three periods are late. The
        // serial moves on by 3, the frame is stamped 220000 and the next is due at 260000.
        uint64_t late = (now_us - ch.next_due) / period;
        ch.serial += static_cast<uint32_t>(late);
        ch.next_due += late * period;
        vi().counters.frames_late += late;
        // The frame carries its scheduled time, not the time of the call, so timestamps stay on
        // the period's grid however irregularly the pump runs.
        make_frame(c, ch.next_due);
        ch.next_due += period;
        ++ch.serial;
    }
}

uint64_t capture_next_due_us()
{
    // The largest value stands for "nothing is due" and is returned when no channel films.
    uint64_t next = std::numeric_limits<uint64_t>::max();
    for (uint32_t c = 0; c < PF_VI_MAX_CHN; ++c) {
        if (films(c) && vi().chn[c].next_due < next) {
            next = vi().chn[c].next_due;
        }
    }
    return next;
}

CaptureCounters capture_counters()
{
    Guard g(state_lock());
    return vi().counters;
}

} // namespace pfh

using namespace pfh;

int32_t pf_mpi_vi_set_dev_attr(uint32_t dev, const vi_dev_attr *attr)
{
    Guard g(state_lock());
    if (int32_t f = enter(__func__)) {
        return f;
    }
    if (dev >= PF_VI_MAX_DEV) {
        return vi_err(PF_ERR_INVALID_DEVID);
    }
    if (attr == nullptr) {
        return vi_err(PF_ERR_NULL_PTR);
    }
    ViDev &d = vi().dev[dev];
    // Attributes are fixed while the device runs; it has to be disabled before they can be
    // replaced.
    if (d.enabled) {
        return vi_err(PF_ERR_NOT_PERM);
    }
    d.attr = *attr;
    d.attr_set = true;
    return 0;
}

int32_t pf_mpi_vi_get_dev_attr(uint32_t dev, vi_dev_attr *attr)
{
    Guard g(state_lock());
    if (int32_t f = enter(__func__)) {
        return f;
    }
    if (dev >= PF_VI_MAX_DEV) {
        return vi_err(PF_ERR_INVALID_DEVID);
    }
    if (attr == nullptr) {
        return vi_err(PF_ERR_NULL_PTR);
    }
    if (!vi().dev[dev].attr_set) {
        return vi_err(PF_ERR_NOT_CONFIG);
    }
    *attr = vi().dev[dev].attr;
    return 0;
}

int32_t pf_mpi_vi_enable_dev(uint32_t dev)
{
    Guard g(state_lock());
    if (int32_t f = enter(__func__)) {
        return f;
    }
    if (dev >= PF_VI_MAX_DEV) {
        return vi_err(PF_ERR_INVALID_DEVID);
    }
    if (!sys_is_up()) {
        return vi_err(PF_ERR_NOTREADY);
    }
    ViDev &d = vi().dev[dev];
    if (!d.attr_set) {
        return vi_err(PF_ERR_NOT_CONFIG);
    }
    if (d.enabled) {
        return vi_err(PF_ERR_NOT_PERM);
    }
    d.enabled = true;
    return 0;
}

int32_t pf_mpi_vi_disable_dev(uint32_t dev)
{
    Guard g(state_lock());
    if (int32_t f = enter(__func__)) {
        return f;
    }
    if (dev >= PF_VI_MAX_DEV) {
        return vi_err(PF_ERR_INVALID_DEVID);
    }
    // Refusing while one of the device's channels is enabled, together with the check in
    // enable_chn, means an enabled channel always has an enabled device.
    for (uint32_t c = dev * PF_VI_CHN_PER_DEV; c < (dev + 1) * PF_VI_CHN_PER_DEV && c < PF_VI_MAX_CHN; ++c) {
        if (vi().chn[c].enabled) {
            return vi_err(PF_ERR_NOT_PERM);
        }
    }
    vi().dev[dev].enabled = false;
    return 0;
}

static int32_t set_chn_attr(uint32_t chn, const vi_chn_attr *attr, bool minor)
{
    if (chn >= PF_VI_MAX_CHN) {
        return vi_err(PF_ERR_INVALID_CHNID);
    }
    if (attr == nullptr) {
        return vi_err(PF_ERR_NULL_PTR);
    }
    if (!valid_chn_attr(*attr)) {
        return vi_err(PF_ERR_ILLEGAL_PARAM);
    }
    // A minor channel needs the channel just before it to be configured first. Testing for channel
    // 0 first keeps chn - 1 from wrapping.
    if (minor && (chn == 0 || !vi().chn[chn - 1].attr_set)) {
        return vi_err(PF_ERR_NOT_CONFIG);
    }
    // The enabled flag, due time and serial are left alone, so a running channel simply films at
    // the new size from its next frame.
    ViChn &c = vi().chn[chn];
    c.attr = *attr;
    c.attr_set = true;
    c.minor = minor;
    return 0;
}

int32_t pf_mpi_vi_set_chn_attr(uint32_t chn, const vi_chn_attr *attr)
{
    Guard g(state_lock());
    if (int32_t f = enter(__func__)) {
        return f;
    }
    return set_chn_attr(chn, attr, false);
}

int32_t pf_mpi_vi_set_minor_chn_attr(uint32_t chn, const vi_chn_attr *attr)
{
    Guard g(state_lock());
    if (int32_t f = enter(__func__)) {
        return f;
    }
    return set_chn_attr(chn, attr, true);
}

int32_t pf_mpi_vi_get_chn_attr(uint32_t chn, vi_chn_attr *attr)
{
    Guard g(state_lock());
    if (int32_t f = enter(__func__)) {
        return f;
    }
    if (chn >= PF_VI_MAX_CHN) {
        return vi_err(PF_ERR_INVALID_CHNID);
    }
    if (attr == nullptr) {
        return vi_err(PF_ERR_NULL_PTR);
    }
    if (!vi().chn[chn].attr_set) {
        return vi_err(PF_ERR_NOT_CONFIG);
    }
    *attr = vi().chn[chn].attr;
    return 0;
}

int32_t pf_mpi_vi_enable_chn(uint32_t chn)
{
    Guard g(state_lock());
    if (int32_t f = enter(__func__)) {
        return f;
    }
    if (chn >= PF_VI_MAX_CHN) {
        return vi_err(PF_ERR_INVALID_CHNID);
    }
    ViChn &c = vi().chn[chn];
    if (!c.attr_set) {
        return vi_err(PF_ERR_NOT_CONFIG);
    }
    if (!vi().dev[dev_of(chn)].enabled || c.enabled) {
        return vi_err(PF_ERR_NOT_PERM);
    }
    c.enabled = true;
    // The first frame comes one full period after enabling. The serial isn't reset here, so
    // numbering goes on across a disable and enable.
    c.next_due = clock_now_us() + period_us(chn);
    return 0;
}

int32_t pf_mpi_vi_disable_chn(uint32_t chn)
{
    Guard g(state_lock());
    if (int32_t f = enter(__func__)) {
        return f;
    }
    if (chn >= PF_VI_MAX_CHN) {
        return vi_err(PF_ERR_INVALID_CHNID);
    }
    // Disabling a channel that is already off succeeds, and its attributes stay set for a later
    // enable.
    vi().chn[chn].enabled = false;
    return 0;
}

int32_t pf_mpi_vi_get_frame_depth(uint32_t chn, uint32_t *depth)
{
    Guard g(state_lock());
    if (int32_t f = enter(__func__)) {
        return f;
    }
    if (chn >= PF_VI_MAX_CHN) {
        return vi_err(PF_ERR_INVALID_CHNID);
    }
    if (depth == nullptr) {
        return vi_err(PF_ERR_NULL_PTR);
    }
    *depth = vi().chn[chn].depth;
    return 0;
}

int32_t pf_mpi_vi_set_frame_depth(uint32_t chn, uint32_t depth)
{
    Guard g(state_lock());
    if (int32_t f = enter(__func__)) {
        return f;
    }
    if (chn >= PF_VI_MAX_CHN) {
        return vi_err(PF_ERR_INVALID_CHNID);
    }
    if (depth > kMaxDepth) {
        return vi_err(PF_ERR_ILLEGAL_PARAM);
    }
    // The depth is stored for the getter to return; the filming code here doesn't read it.
    vi().chn[chn].depth = depth;
    return 0;
}
