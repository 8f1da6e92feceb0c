// The processing stand-in: groups fed by a bound source, channels that
// scale (nearest neighbour) into queues of a small depth that drop their
// oldest frame, and frames held by callers until they release them.
#include <algorithm>
#include <deque>
#include <limits>
#include <list>
#include <mutex>

#include "pf/vpss.h"
#include "pf_host/capture.h"
#include "pf_host/clock.h"
#include "pfh_internal/core/bind.h"
#include "pfh_internal/core/core.h"
#include "pfh_internal/core/media.h"
#include "pfh_internal/core/mem.h"
#include "pfh_internal/core/pools.h"
#include "pfh_internal/core/settings.h"
#include "pfh_internal/core/timing.h"
#include "pfh_internal/scene/video_settings.h"
#include "pfh_internal/vda/vda_feed.h"
#include "pfh_internal/venc/venc_feed.h"
#include "pfh_internal/vi/capture.h"
#include "pfh_internal/vpss/processing.h"

namespace pfh
{
namespace
{

// Largest width or height that a group or channel may be given; both setters answer
// PF_ERR_ILLEGAL_PARAM above it.
constexpr uint32_t kMaxSide = 8192;
// A wait for ever on the virtual clock gives up after this much virtual
// time: nothing else can make a frame come while the caller waits.
constexpr uint64_t kVirtualForeverUs = 10ull * 1000 * 1000;
// Step of the wait on a clock that is not virtual when no capture is due:
// pf_mpi_vpss_get_chn_frame sleeps this long, then looks again.
constexpr uint64_t kPacedIdleUs = 10 * 1000;

int32_t vpss_err(uint32_t e)
{
    return pf_err(PF_ID_VPSS, e);
}

struct Entry {
    video_frame_info frame;
};

// Each entry in queue or held owns one pool reference to its block. An entry that leaves either
// list must pass that reference on or give it back, or the block leaks.
struct Chn {
    bool attr_set = false;
    vpss_chn_attr attr{};
    bool enabled = false;
    std::deque<Entry> queue;
    std::list<Entry> held;
};

struct Grp {
    bool created = false;
    bool started = false;
    vpss_grp_attr attr{};
    Chn chn[PF_VPSS_MAX_CHN];
};

struct Vpss {
    Grp grp[PF_VPSS_MAX_GRP];
    ProcessingCounters counters{};
};

// Allocated at first use and never deleted, so the state stays usable even for code that runs
// while statics are being destroyed.
Vpss &vpss()
{
    static Vpss *v = new Vpss;
    return *v;
}

// Gives back only the references of the queue. Frames in held stay valid, which is why stopping a
// group or disabling a channel can use this while callers still hold pictures.
void drop_queue(Chn &c)
{
    for (Entry &e : c.queue) {
        pool_unref(e.frame.blk_handle);
    }
    c.queue.clear();
}

// Unlike drop_queue, this also takes back the references of frames that callers still hold. They
// are not counted as released, and a later release of such a frame no longer finds it and is
// refused.
void drop_group(Grp &g)
{
    for (Chn &c : g.chn) {
        drop_queue(c);
        for (Entry &e : c.held) {
            pool_unref(e.frame.blk_handle);
        }
        // Has to come before the channel is reset, since the reset empties held and its size would
        // then read 0.
        vpss().counters.held_now -= c.held.size();
        c = Chn{};
    }
    g = Grp{};
}

void drop_all()
{
    for (Grp &g : vpss().grp) {
        drop_group(g);
    }
}

// Nearest neighbour by integer division: destination column x reads source column x * sw / dw,
// rounded down. From 1920 to 640 wide, x = 1 reads column 3 and x = 639 reads 1917, so the index
// stays below sw. One stride serves both planes of a picture.
void scale_nv21(const uint8_t *src, uint32_t sw, uint32_t sh, uint32_t ss, uint8_t *dst, uint32_t dw,
                uint32_t dh, uint32_t ds)
{
    for (uint32_t y = 0; y < dh; ++y) {
        const uint8_t *s = src + static_cast<size_t>(static_cast<uint64_t>(y) * sh / dh) * ss;
        uint8_t *d = dst + static_cast<size_t>(y) * ds;
        for (uint32_t x = 0; x < dw; ++x) {
            d[x] = s[static_cast<uint64_t>(x) * sw / dw];
        }
    }
    // The chroma plane is expected directly after the full luma rows, stride times height bytes
    // in, the same layout that nv21_block_frame describes.
    const uint8_t *svu = src + static_cast<size_t>(ss) * sh;
    uint8_t *dvu = dst + static_cast<size_t>(ds) * dh;
    for (uint32_t y = 0; y < dh / 2; ++y) {
        const uint8_t *s = svu + static_cast<size_t>(static_cast<uint64_t>(y) * (sh / 2) / (dh / 2)) * ss;
        uint8_t *d = dvu + static_cast<size_t>(y) * ds;
        for (uint32_t x = 0; x < dw / 2; ++x) {
            // sx counts chroma pairs, not bytes, so both bytes of a pair move together and the two
            // colour parts cannot swap. From 1920 to 1280 wide, x = 2 gives sx = 2 * 960 / 640 =
            // 3, and bytes 6 and 7 go to bytes 4 and 5.
            size_t sx = static_cast<size_t>(static_cast<uint64_t>(x) * (sw / 2) / (dw / 2));
            d[2 * x] = s[2 * sx];
            d[2 * x + 1] = s[2 * sx + 1];
        }
    }
}

// Encoder and detection channels bound to a processing channel take each of
// its frames; they read the picture at once and keep nothing of the frame.
void feed_encoders(uint32_t grp, uint32_t chn, const video_frame_info &frame)
{
    // Sinks of other modules are passed over without an error.
    for (const bind_endpoint &s : bind_sinks_of({PF_ID_VPSS, grp, chn})) {
        if (s.mod_id == PF_ID_VENC) {
            venc_feed_frame(s.chn_id, frame);
        } else if (s.mod_id == PF_ID_VDA) {
            vda_feed_frame(s.chn_id, frame);
        }
    }
}

bool valid_grp(uint32_t grp)
{
    return grp < PF_VPSS_MAX_GRP;
}
bool valid_chn(uint32_t chn)
{
    return chn < PF_VPSS_MAX_CHN;
}

// The group a caller names, or the code refusing the name.
int32_t find_grp(uint32_t grp, Grp *&gr)
{
    if (!valid_grp(grp)) {
        return vpss_err(PF_ERR_INVALID_DEVID);
    }
    // Set even when the group was not created, so callers must go by the returned code and not by
    // the pointer.
    gr = &vpss().grp[grp];
    return gr->created ? 0 : vpss_err(PF_ERR_UNEXIST);
}

// Checks ranges only; whether the group was created is left to find_grp.
int32_t check_ids(uint32_t grp, uint32_t chn)
{
    if (!valid_grp(grp)) {
        return vpss_err(PF_ERR_INVALID_DEVID);
    }
    return valid_chn(chn) ? 0 : vpss_err(PF_ERR_INVALID_CHNID);
}

// Identity rests on block, pool, address and time, so a caller's change to another field, such as
// width, does not matter. Channels that pass the same captured picture through hold frames that
// compare equal here.
bool same_frame(const video_frame_info &a, const video_frame_info &b)
{
    return a.blk_handle == b.blk_handle && a.pool_id == b.pool_id && a.phys_addr[0] == b.phys_addr[0] &&
           a.time_ref == b.time_ref;
}

// The constructor of the namespace-scope object registers the callbacks, so no init call is
// needed.
struct Hooks {
    Hooks()
    {
        // A group is bound by its number; its channels need not be enabled.
        bind_register_exists(PF_ID_VPSS, [](const bind_endpoint &e) {
            return valid_grp(e.dev_id) && vpss().grp[e.dev_id].created;
        });
        // Groups are dropped before the counters are cleared, because drop_group subtracts from
        // held_now; in the other order it would subtract from a count already at zero.
        on_reset([] {
            drop_all();
            vpss().counters = ProcessingCounters{};
        });
        // Leaves the counters standing, so a summary can still show them after the system was
        // taken down.
        on_sys_exit(drop_all);
        on_summary([](std::string &s) {
            const ProcessingCounters &c = vpss().counters;
            s += "processing frames in: " + std::to_string(c.frames_in) +
                 ", taken: " + std::to_string(c.taken) + ", released: " + std::to_string(c.released) +
                 ", held: " + std::to_string(c.held_now) + "\n";
        });
    }
} hooks;

} // namespace

// Describes a block without taking a reference to it. Chroma starts after stride * h bytes:
// 2073600 for a stride of 1920 and a height of 1080. Fields not set here stay zero, the time among
// them.
video_frame_info nv21_block_frame(const PoolBlock &blk, uint32_t w, uint32_t h, uint32_t stride,
                                  uint32_t mod_id)
{
    video_frame_info f{};
    f.width = w;
    f.height = h;
    f.pixel_format = PF_PIXEL_FORMAT_YVU_SEMIPLANAR_420;
    f.stride[0] = stride;
    f.stride[1] = stride;
    f.phys_addr[0] = blk.phys;
    f.phys_addr[1] = blk.phys + static_cast<uint64_t>(stride) * h;
    f.pool_id = blk.pool_id;
    f.blk_handle = blk.handle;
    f.mod_id = mod_id;
    return f;
}

bool vpss_grp_exists(uint32_t grp)
{
    Guard g(state_lock());
    return valid_grp(grp) && vpss().grp[grp].created;
}

// Takes no lock itself, so the caller must hold state_lock(). Each enabled channel gets its own
// entry from the one input; a refused input is counted once and touches no channel.
void vpss_take_input(uint32_t grp, const PoolBlock &blk, const video_frame_info &in)
{
    Vpss &v = vpss();
    if (!valid_grp(grp) || !v.grp[grp].started || in.width > vpss_grp_attr_max_width(v.grp[grp].attr) ||
        in.height > vpss_grp_attr_max_height(v.grp[grp].attr)) {
        ++v.counters.frames_refused;
        return;
    }
    ++v.counters.frames_in;
    const VideoSettings &vs = video_settings();
    // The threshold counts accepted frames over all groups, and this frame is already counted:
    // with resize_from at 5, the fifth frame is the first to get the other size. Zero turns the
    // change off.
    const bool resized = vs.resize_from != 0 && v.counters.frames_in >= vs.resize_from;
    Grp &g = v.grp[grp];
    for (Chn &c : g.chn) {
        if (!c.enabled) {
            continue;
        }
        uint32_t w = resized ? vs.resize_width : vpss_chn_attr_width(c.attr);
        uint32_t h = resized ? vs.resize_height : vpss_chn_attr_height(c.attr);
        // Starts as a copy of the input, so fields not overwritten below, such as time_ref, carry
        // over to the scaled picture too.
        Entry e{in};
        e.frame.mod_id = PF_ID_VPSS;
        if (w == in.width && h == in.height) {
            // Same size: the channel passes the captured picture through.
            pool_ref(blk.handle);
        } else {
            // Rounds the width up to a multiple of 16 before the pad: 1000 becomes 1008, while
            // 1920 stays. With no pad, 1000 by 600 then needs 1008 * 600 * 3 / 2 = 907200 bytes.
            uint32_t stride = ((w + 15) & ~15u) + vs.stride_pad;
            PoolBlock out{};
            // Without a free block only this channel misses the frame; the remaining channels
            // still get theirs. On success the reference to the new block goes to the queue entry.
            if (!pool_acquire(static_cast<uint64_t>(stride) * h * 3 / 2, &out)) {
                ++v.counters.no_block;
                continue;
            }
            Timed t("processing");
            scale_nv21(blk.info.engine, in.width, in.height, in.stride[0], out.info.engine, w, h, stride);
            e.frame.width = w;
            e.frame.height = h;
            e.frame.stride[0] = stride;
            e.frame.stride[1] = stride;
            e.frame.phys_addr[0] = out.phys;
            e.frame.phys_addr[1] = out.phys + static_cast<uint64_t>(stride) * h;
            e.frame.pool_id = out.pool_id;
            e.frame.blk_handle = out.handle;
        }
        // Sinks are fed before the queue is trimmed, while the entry's reference surely keeps the
        // block alive. They get the frame whether or not a caller ever takes it from the queue.
        feed_encoders(grp, static_cast<uint32_t>(&c - g.chn), e.frame);
        c.queue.push_back(e);
        ++v.counters.queued;
        // Trimming from the front keeps the newest frames, so a slow caller loses old pictures and
        // the input never waits.
        while (c.queue.size() > kVpssChnDepth) {
            pool_unref(c.queue.front().frame.blk_handle);
            c.queue.pop_front();
            ++v.counters.dropped_oldest;
        }
    }
}

// Looks through held only; a frame still queued does not count. It takes no lock, so the caller
// must hold state_lock().
bool vpss_frame_held(const video_frame_info &frame)
{
    for (const Grp &g : vpss().grp) {
        for (const Chn &c : g.chn) {
            for (const Entry &e : c.held) {
                if (same_frame(e.frame, frame)) {
                    return true;
                }
            }
        }
    }
    return false;
}

ProcessingCounters processing_counters()
{
    Guard g(state_lock());
    return vpss().counters;
}

// Bad numbers give 0, the same answer as an empty queue.
uint32_t vpss_queued(uint32_t grp, uint32_t chn)
{
    Guard g(state_lock());
    return valid_grp(grp) && valid_chn(chn) ? static_cast<uint32_t>(vpss().grp[grp].chn[chn].queue.size())
                                            : 0;
}

} // namespace pfh

using namespace pfh;

int32_t pf_mpi_vpss_create_grp(uint32_t grp, const vpss_grp_attr *attr)
{
    Guard g(state_lock());
    // A nonzero answer from enter() is returned as it is, before any argument is looked at; the
    // other calls do the same.
    if (int32_t f = enter(__func__)) {
        return f;
    }
    if (!valid_grp(grp)) {
        return vpss_err(PF_ERR_INVALID_DEVID);
    }
    if (attr == nullptr) {
        return vpss_err(PF_ERR_NULL_PTR);
    }
    if (!sys_is_up()) {
        return vpss_err(PF_ERR_NOTREADY);
    }
    // Indexed directly because find_grp would refuse a group that is not created yet.
    Grp &gr = vpss().grp[grp];
    if (gr.created) {
        return vpss_err(PF_ERR_EXIST);
    }
    uint32_t w = vpss_grp_attr_max_width(*attr);
    uint32_t h = vpss_grp_attr_max_height(*attr);
    if (w == 0 || h == 0 || w > kMaxSide || h > kMaxSide ||
        vpss_grp_attr_pix_fmt(*attr) != PF_PIXEL_FORMAT_YVU_SEMIPLANAR_420) {
        return vpss_err(PF_ERR_ILLEGAL_PARAM);
    }
    gr.created = true;
    gr.attr = *attr;
    return 0;
}

int32_t pf_mpi_vpss_destroy_grp(uint32_t grp)
{
    Guard g(state_lock());
    if (int32_t f = enter(__func__)) {
        return f;
    }
    Grp *gr = nullptr;
    if (int32_t e = find_grp(grp, gr)) {
        return e;
    }
    // A running group must be stopped first; only then are its queues, held frames and settings
    // dropped.
    if (gr->started) {
        return vpss_err(PF_ERR_NOT_PERM);
    }
    drop_group(*gr);
    return 0;
}

int32_t pf_mpi_vpss_start_grp(uint32_t grp)
{
    Guard g(state_lock());
    if (int32_t f = enter(__func__)) {
        return f;
    }
    Grp *gr = nullptr;
    if (int32_t e = find_grp(grp, gr)) {
        return e;
    }
    // Starting needs no configured or enabled channel; until one is enabled, inputs are accepted
    // but queued nowhere.
    if (gr->started) {
        return vpss_err(PF_ERR_NOT_PERM);
    }
    gr->started = true;
    return 0;
}

int32_t pf_mpi_vpss_stop_grp(uint32_t grp)
{
    Guard g(state_lock());
    if (int32_t f = enter(__func__)) {
        return f;
    }
    Grp *gr = nullptr;
    if (int32_t e = find_grp(grp, gr)) {
        return e;
    }
    if (!gr->started) {
        return vpss_err(PF_ERR_NOT_PERM);
    }
    gr->started = false;
    // Channel settings and enabled flags survive, so a later start resumes with them. Old pictures
    // do not.
    for (Chn &c : gr->chn) {
        drop_queue(c);
    }
    return 0;
}

int32_t pf_mpi_vpss_set_chn_attr(uint32_t grp, uint32_t chn, const vpss_chn_attr *attr)
{
    Guard g(state_lock());
    if (int32_t f = enter(__func__)) {
        return f;
    }
    if (int32_t e = check_ids(grp, chn)) {
        return e;
    }
    if (attr == nullptr) {
        return vpss_err(PF_ERR_NULL_PTR);
    }
    Grp *gr = nullptr;
    if (int32_t e = find_grp(grp, gr)) {
        return e;
    }
    uint32_t w = vpss_chn_attr_width(*attr);
    uint32_t h = vpss_chn_attr_height(*attr);
    // Sides must be even because chroma has half the width and height. A change on an enabled
    // channel applies from the next input; frames already queued keep their size.
    if (w == 0 || h == 0 || w % 2 != 0 || h % 2 != 0 || w > kMaxSide || h > kMaxSide ||
        vpss_chn_attr_pix_fmt(*attr) != PF_PIXEL_FORMAT_YVU_SEMIPLANAR_420) {
        return vpss_err(PF_ERR_ILLEGAL_PARAM);
    }
    gr->chn[chn].attr = *attr;
    gr->chn[chn].attr_set = true;
    return 0;
}

int32_t pf_mpi_vpss_get_chn_attr(uint32_t grp, uint32_t chn, vpss_chn_attr *attr)
{
    Guard g(state_lock());
    if (int32_t f = enter(__func__)) {
        return f;
    }
    if (int32_t e = check_ids(grp, chn)) {
        return e;
    }
    if (attr == nullptr) {
        return vpss_err(PF_ERR_NULL_PTR);
    }
    Grp *gr = nullptr;
    if (int32_t e = find_grp(grp, gr)) {
        return e;
    }
    if (!gr->chn[chn].attr_set) {
        return vpss_err(PF_ERR_NOT_CONFIG);
    }
    *attr = gr->chn[chn].attr;
    return 0;
}

int32_t pf_mpi_vpss_enable_chn(uint32_t grp, uint32_t chn)
{
    Guard g(state_lock());
    if (int32_t f = enter(__func__)) {
        return f;
    }
    if (int32_t e = check_ids(grp, chn)) {
        return e;
    }
    Grp *gr = nullptr;
    if (int32_t e = find_grp(grp, gr)) {
        return e;
    }
    // Enabling needs a size set before, since vpss_take_input reads it for each enabled channel.
    if (!gr->chn[chn].attr_set) {
        return vpss_err(PF_ERR_NOT_CONFIG);
    }
    gr->chn[chn].enabled = true;
    return 0;
}

int32_t pf_mpi_vpss_disable_chn(uint32_t grp, uint32_t chn)
{
    Guard g(state_lock());
    if (int32_t f = enter(__func__)) {
        return f;
    }
    if (int32_t e = check_ids(grp, chn)) {
        return e;
    }
    Grp *gr = nullptr;
    if (int32_t e = find_grp(grp, gr)) {
        return e;
    }
    gr->chn[chn].enabled = false;
    // The attributes stay, so the channel can be enabled again without setting them. Frames held
    // by callers stay valid as well.
    drop_queue(gr->chn[chn]);
    return 0;
}

// Indexes the arrays directly, so both numbers must have passed check_ids.
static bool running(uint32_t grp, uint32_t chn)
{
    const Grp &gr = vpss().grp[grp];
    return gr.created && gr.started && gr.chn[chn].enabled;
}

int32_t pf_mpi_vpss_get_chn_frame(uint32_t grp, uint32_t chn, video_frame_info *frame, int32_t timeout_ms)
{
    // A unique_lock, because the wait below must let go of the lock and take it again.
    std::unique_lock<std::recursive_mutex> lk(state_lock());
    frame_request(); // ends the run when its frame budget is spent
    if (int32_t f = enter(__func__)) {
        return f;
    }
    if (int32_t e = check_ids(grp, chn)) {
        return e;
    }
    if (frame == nullptr) {
        return vpss_err(PF_ERR_NULL_PTR);
    }
    // A timeout of -1 waits for ever and 0 looks once without waiting; anything lower is refused.
    if (timeout_ms < -1) {
        return vpss_err(PF_ERR_ILLEGAL_PARAM);
    }
    uint64_t start = clock_now_us();
    bool forever = timeout_ms < 0;
    uint64_t deadline =
        forever ? start + kVirtualForeverUs : start + static_cast<uint64_t>(timeout_ms) * 1000;
    for (;;) {
        // Asked again on each turn, since another thread may stop the group or disable the channel
        // while the lock is released. A group never created also ends here, with PF_ERR_NOT_PERM.
        if (!running(grp, chn)) {
            return vpss_err(PF_ERR_NOT_PERM);
        }
        uint64_t now = clock_now_us();
        // Runs before the look at the queue, so a frame due by now can be taken in this same turn,
        // even with a timeout of 0.
        capture_pump(now);
        Chn &c = vpss().grp[grp].chn[chn];
        if (!c.queue.empty()) {
            Entry e = c.queue.front();
            c.queue.pop_front();
            // The queue's pool reference passes to held, so no ref or unref is needed here.
            c.held.push_back(e);
            *frame = e.frame;
            ++vpss().counters.taken;
            ++vpss().counters.held_now;
            frame_taken();
            return 0;
        }
        if (timeout_ms == 0) {
            return vpss_err(PF_ERR_BUF_EMPTY);
        }
        bool is_virtual = clock_is_virtual();
        // Tested only after the queue, so a frame that is there at the deadline is still handed
        // out. Waiting for ever ends here only on the virtual clock.
        if (now >= deadline && (is_virtual || !forever)) {
            return vpss_err(PF_ERR_TIMEOUT);
        }
        uint64_t next = capture_next_due_us();
        // The largest value means that no capture is due. The virtual clock can then go straight
        // to the deadline, while the other clock waits a short step and looks again.
        if (next == std::numeric_limits<uint64_t>::max()) {
            next = is_virtual ? deadline : now + kPacedIdleUs;
        }
        // Wakes at the next capture or the deadline, whichever is first: with a capture due at
        // 33000 and a deadline of 20000, it waits until 20000.
        uint64_t until = (forever && !is_virtual) ? next : std::min(next, deadline);
        if (is_virtual) {
            clock_wait_until(until);
        } else {
            // Lets other threads call in during a real wait. The channel is looked up afresh on
            // the next turn, so nothing read before the wait is relied on.
            lk.unlock();
            clock_wait_until(until);
            lk.lock();
        }
    }
}

int32_t pf_mpi_vpss_release_chn_frame(uint32_t grp, uint32_t chn, const video_frame_info *frame)
{
    Guard g(state_lock());
    if (int32_t f = enter(__func__)) {
        return f;
    }
    if (int32_t e = check_ids(grp, chn)) {
        return e;
    }
    if (frame == nullptr) {
        return vpss_err(PF_ERR_NULL_PTR);
    }
    // Neither created nor started is asked for, so frames taken earlier can be released after the
    // group stops or the channel is disabled.
    std::list<Entry> &held = vpss().grp[grp].chn[chn].held;
    auto it =
        std::find_if(held.begin(), held.end(), [&](const Entry &e) { return same_frame(e.frame, *frame); });
    // Also the answer to a second release of the same frame, or to one named with the wrong
    // channel, so one hold gives back one reference.
    if (it == held.end()) {
        journal("pf_mpi_vpss_release_chn_frame: not a frame held from this channel");
        return vpss_err(PF_ERR_ILLEGAL_PARAM);
    }
    // Must come before the erase, which destroys the entry that the iterator reads the handle
    // from.
    pool_unref(it->frame.blk_handle);
    held.erase(it);
    ++vpss().counters.released;
    --vpss().counters.held_now;
    return 0;
}
