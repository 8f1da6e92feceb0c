// The stand-in's video detection. A channel compares each picture it
// receives, in 16 x 16 macroblocks of luma, with a reference picture:
// - motion: the reference is the previous picture; every picture after the
//   first gives the mean absolute difference of each macroblock, the
//   4-connected groups of macroblocks at or above the alarm difference as
//   objects, and the count of pixels at or above the pixel alarm difference;
// - occlusion: each region keeps the picture it was last reset on (the
//   first one it saw); a region alarms while at least its area percent of
//   macroblocks differ from that reference by its alarm difference or more.
// Results queue (at most 8; the oldest unread is dropped) and are taken and
// given back oldest first. The channel's descriptor is an eventfd that is
// readable exactly while results wait to be taken.
#include <sys/eventfd.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "pf/vda.h"
#include "pf_host/vda.h"
#include "pfh_internal/core/bind.h"
#include "pfh_internal/core/core.h"
#include "pfh_internal/core/media.h"
#include "pfh_internal/core/mem.h"
#include "pfh_internal/vda/vda_feed.h"

namespace pfh
{
namespace
{

constexpr uint32_t kMb = 16;
constexpr size_t kQueueDepth = 8;
constexpr uint32_t kMinSide = 32;

int32_t vda_err(uint32_t e)
{
    return pf_err(PF_ID_VDA, e);
}

// One finished comparison. `data` carries raw pointers into `sad` and `objs`, so the Result must
// outlive every copy of `data` given to a caller, and the vectors must not grow once the pointers
// are set.
struct Result {
    vda_data data{};
    std::vector<uint8_t> sad;
    std::vector<vda_obj> objs;
};

// A result moves from `queue` (not yet taken) to `held` (taken, not yet given back) and is then
// freed. Both store unique_ptr, so the move leaves the Result at its address. Width and height are
// multiples of kMb, which makes mb_w and mb_h exact.
struct Channel {
    vda_chn_attr attr{};
    uint32_t width = 0, height = 0, mb_w = 0, mb_h = 0;
    bool receiving = false;
    std::vector<uint8_t> last;                // the latest picture, empty before the first
    std::vector<std::vector<uint8_t>> od_ref; // per occlusion region
    std::deque<std::unique_ptr<Result>> queue;
    std::deque<std::unique_ptr<Result>> held;
    int efd = -1;
    // Remembers whether the eventfd's counter is nonzero; refresh() keeps the two in step.
    bool efd_ready = false;
};

// Guarded by state_lock(). Counters live apart from the channels, so they can still be read after
// a channel is destroyed.
struct Vda {
    std::map<uint32_t, Channel> chn;
    std::map<uint32_t, VdaCounters> counters;
    std::condition_variable_any changed;
};

Vda &vda()
{
    // Never deleted, so it stays usable while other statics are being destroyed at exit.
    static auto *v = new Vda;
    return *v;
}

// The pointer holds until drop() erases the channel; adding other channels does not move map
// entries. Look it up again after any wait that releases the lock.
Channel *find(uint32_t chn)
{
    auto it = vda().chn.find(chn);
    return it == vda().chn.end() ? nullptr : &it->second;
}

// Call after every change to queue, held or receiving: it brings the eventfd and the public
// counters into line and wakes the waiters. The eventfd is written only when the queue stops being
// empty and read only when it becomes empty, so its counter stays 0 or 1 however many results
// wait.
void refresh(uint32_t chn, Channel &c)
{
    const bool want = !c.queue.empty();
    if (want && !c.efd_ready) {
        uint64_t one = 1;
        // The flag changes only when the call succeeds, so a failed write or read is tried again
        // at the next refresh.
        if (::write(c.efd, &one, sizeof one) == sizeof one) {
            c.efd_ready = true;
        }
    } else if (!want && c.efd_ready) {
        uint64_t v = 0;
        if (::read(c.efd, &v, sizeof v) == sizeof v) {
            c.efd_ready = false;
        }
    }
    VdaCounters &k = vda().counters[chn];
    k.exists = true;
    k.receiving = c.receiving;
    k.queued = static_cast<uint32_t>(c.queue.size());
    k.held = static_cast<uint32_t>(c.held.size());
    vda().changed.notify_all();
}

// Frees the channel with its queued and held results, so addresses a caller got from
// pf_mpi_vda_get_data die here. The counters entry stays, marked as not existing, and waiters are
// woken so that they notice the channel has gone.
void drop(uint32_t chn)
{
    Channel *c = find(chn);
    if (c == nullptr) {
        return;
    }
    ::close(c->efd);
    vda().chn.erase(chn);
    vda().counters[chn].exists = false;
    vda().counters[chn].receiving = false;
    vda().changed.notify_all();
}

void drop_all()
{
    // Starts from begin() each time because drop() erases the entry, which would invalidate a loop
    // iterator.
    while (!vda().chn.empty()) {
        drop(vda().chn.begin()->first);
    }
}

// The static object below registers these callbacks during static initialisation.
struct Hooks {
    Hooks()
    {
        bind_register_exists(PF_ID_VDA, [](const bind_endpoint &e) { return find(e.chn_id) != nullptr; });
        on_reset([] {
            // Channels go first: drop() writes to the counters and would create entries again
            // after a clear.
            drop_all();
            vda().counters.clear();
        });
        on_sys_exit(drop_all);
        on_summary([](std::string &s) {
            s += "detection channels: " + std::to_string(vda().chn.size()) + " live\n";
        });
    }
} hooks;

// Mean absolute difference of macroblock (mx, my) between two pictures, and
// the pixels in it whose difference reaches `pixel_alarm`.
uint32_t mb_diff(const Channel &c, const uint8_t *a, const uint8_t *b, uint32_t mx, uint32_t my,
                 uint32_t pixel_alarm, uint64_t *alarm_pixels)
{
    // At most 256 * 255 = 65280, far from overflowing.
    uint32_t sum = 0;
    for (uint32_t y = my * kMb; y < (my + 1) * kMb; ++y) {
        for (uint32_t x = mx * kMb; x < (mx + 1) * kMb; ++x) {
            const size_t at = static_cast<size_t>(y) * c.width + x;
            const uint32_t d =
                static_cast<uint32_t>(std::abs(static_cast<int>(a[at]) - static_cast<int>(b[at])));
            sum += d;
            // Occlusion passes a null count because it needs the mean alone.
            if (alarm_pixels != nullptr && d >= pixel_alarm) {
                ++*alarm_pixels;
            }
        }
    }
    // Integer division rounds down: a sum of 1023 gives 3, so that block stays below an alarm
    // difference of 4.
    return sum / (kMb * kMb);
}

// Compares `cur` with c.last, so it must run before c.last is replaced and needs c.last to hold a
// full picture. From the attribute words it takes the entry size (3), the object limit (5), the
// macroblock alarm (8) and the pixel alarm (9).
std::unique_ptr<Result> motion(const Channel &c, const uint8_t *cur)
{
    const uint32_t *w = c.attr.word;
    auto r = std::make_unique<Result>();
    const bool two_bytes = w[3] != 0;
    const uint32_t mb_alarm = w[8];
    const uint32_t most_objs = w[5];
    // Bytes per row of macroblocks: a picture 352 wide has 22 of them, so 22 or 44 bytes.
    const uint32_t stride = c.mb_w * (two_bytes ? 2 : 1);
    r->sad.assign(static_cast<size_t>(stride) * c.mb_h, 0);
    // 0 is quiet, 1 is alarmed and not yet in a group, 2 is already in a group.
    std::vector<uint8_t> alarmed(static_cast<size_t>(c.mb_w) * c.mb_h, 0);
    uint64_t alarm_pixels = 0;
    for (uint32_t my = 0; my < c.mb_h; ++my) {
        for (uint32_t mx = 0; mx < c.mb_w; ++mx) {
            const uint32_t d = mb_diff(c, c.last.data(), cur, mx, my, w[9], &alarm_pixels);
            uint8_t *at = r->sad.data() + static_cast<size_t>(my) * stride;
            if (two_bytes) {
                // Two bytes carry the block's whole difference sum.
                const uint16_t v = static_cast<uint16_t>(d * kMb * kMb);
                // d is at most 255, so the product is at most 65280 and fits 16 bits; a mean of 3
                // is stored as 768. The bytes are in host order.
                memcpy(at + 2 * mx, &v, sizeof v);
            } else {
                at[mx] = static_cast<uint8_t>(d);
            }
            alarmed[static_cast<size_t>(my) * c.mb_w + mx] = d >= mb_alarm ? 1 : 0;
        }
    }
    // Objects: 4-connected groups of alarmed macroblocks, found in raster order.
    uint32_t total = 0, biggest = 0, biggest_idx = 0;
    std::vector<uint32_t> stack;
    for (uint32_t start = 0; start < alarmed.size(); ++start) {
        if (alarmed[start] != 1) {
            continue;
        }
        // The box starts inside out, so the first macroblock sets all four edges.
        uint32_t x0 = c.mb_w, y0 = c.mb_h, x1 = 0, y1 = 0, n = 0;
        // Marked when pushed, not when popped, so no macroblock enters the stack twice and n
        // counts each once.
        alarmed[start] = 2;
        stack.assign(1, start);
        while (!stack.empty()) {
            const uint32_t at = stack.back();
            stack.pop_back();
            const uint32_t x = at % c.mb_w, y = at / c.mb_w;
            ++n;
            x0 = std::min(x0, x), y0 = std::min(y0, y), x1 = std::max(x1, x), y1 = std::max(y1, y);
            // At the left or top edge x - 1 or y - 1 wraps to a huge unsigned value, which the
            // bounds test below rejects like any other position outside.
            const uint32_t next[4][2] = {{x - 1, y}, {x + 1, y}, {x, y - 1}, {x, y + 1}};
            for (const auto &p : next) {
                if (p[0] < c.mb_w && p[1] < c.mb_h && alarmed[p[1] * c.mb_w + p[0]] == 1) {
                    alarmed[p[1] * c.mb_w + p[0]] = 2;
                    stack.push_back(p[1] * c.mb_w + p[0]);
                }
            }
        }
        // In pixels of whole macroblocks: a group of 3 counts as 768.
        const uint32_t size = n * kMb * kMb;
        total += size;
        // Groups past the limit still add to the total, but the biggest is chosen among the listed
        // ones so that its index is valid. On a tie the earlier group stays.
        if (r->objs.size() < most_objs) {
            if (size > biggest) {
                biggest = size;
                biggest_idx = static_cast<uint32_t>(r->objs.size());
            }
            // Corners are inclusive pixel positions: macroblock columns 2 to 3 give 32 to 63.
            r->objs.push_back({static_cast<uint16_t>(x0 * kMb), static_cast<uint16_t>(y0 * kMb),
                               static_cast<uint16_t>((x1 + 1) * kMb - 1),
                               static_cast<uint16_t>((y1 + 1) * kMb - 1)});
        }
    }
    // Filled in last, since push_back may have moved the object array until now.
    vda_md_data &md = r->data.data.md_data;
    md.mb_sad_valid = 1;
    md.mb_sad_data.stride = stride;
    md.mb_sad_data.mb_sad_bits = two_bytes ? 1 : 0;
    md.mb_sad_data.addr = r->sad.data();
    md.obj_valid = 1;
    md.obj_data.obj_num = static_cast<uint32_t>(r->objs.size());
    md.obj_data.obj = r->objs.empty() ? nullptr : r->objs.data();
    md.obj_data.idx_of_max_obj = biggest_idx;
    md.obj_data.size_of_max_obj = biggest;
    md.obj_data.size_of_total_obj = total;
    md.pixel_num_valid = 1;
    md.alarm_pixel_cnt = static_cast<uint32_t>(alarm_pixels);
    return r;
}

// Needs c.last to be as large as `cur`, because its size is the length copied into a new
// reference.
std::unique_ptr<Result> occlusion(Channel &c, const uint8_t *cur)
{
    auto r = std::make_unique<Result>();
    vda_od_data &od = r->data.data.od_data;
    od.rgn_num = c.attr.word[1];
    for (uint32_t i = 0; i < od.rgn_num; ++i) {
        // No reference yet: this picture becomes it, and the region's alarm stays 0.
        if (c.od_ref[i].empty()) {
            c.od_ref[i].assign(cur, cur + c.last.size());
            continue;
        }
        // Each region takes eight words from word 2 on, so region 1 starts at word 10. The first
        // six are x, y, width, height, alarm difference and area percent.
        const uint32_t *rw = c.attr.word + 2 + 8 * i;
        const uint32_t mx0 = rw[0] / kMb, my0 = rw[1] / kMb;
        // Both edges round down to macroblocks: x 8 with width 32 covers columns 0 and 1, while x
        // 4 with width 8 covers none.
        const uint32_t mx1 = std::min(c.mb_w, (rw[0] + rw[2]) / kMb),
                       my1 = std::min(c.mb_h, (rw[1] + rw[3]) / kMb);
        uint32_t n = 0, changed = 0;
        for (uint32_t my = my0; my < my1; ++my) {
            for (uint32_t mx = mx0; mx < mx1; ++mx) {
                ++n;
                if (mb_diff(c, c.od_ref[i].data(), cur, mx, my, 0, nullptr) >= rw[4]) {
                    ++changed;
                }
            }
        }
        // Multiplied out to avoid a rounded percentage: 3 of 6 blocks at 50 percent gives 300 >=
        // 300 and alarms. Without the n test an empty region would always alarm, as 0 >= 0.
        od.rgn_alarm_en[i] = n != 0 && changed * 100 >= rw[5] * n ? 1 : 0;
    }
    return r;
}

bool attr_valid(const vda_chn_attr &a)
{
    const uint32_t w = a.word[VDA_ATTR_WIDTH], h = a.word[VDA_ATTR_HEIGHT];
    // Whole macroblocks only, so mb_diff never reads beyond the picture's edge.
    if (w < kMinSide || h < kMinSide || w > VDA_MAX_WIDTH || h > VDA_MAX_HEIGHT || w % kMb != 0 ||
        h % kMb != 0) {
        return false;
    }
    if (a.word[0] == VDA_WORK_MODE_MD) {
        return a.word[3] <= 1;
    }
    // The region count bounds the indexes into od_ref and the attribute words.
    if (a.word[0] != VDA_WORK_MODE_OD || a.word[1] == 0 || a.word[1] > VDA_OD_RGN_NUM_MAX) {
        return false;
    }
    for (uint32_t i = 0; i < a.word[1]; ++i) {
        const uint32_t *rw = a.word + 2 + 8 * i;
        // Tested in this order, w - rw[0] cannot wrap; a plain sum rw[0] + rw[2] could, and would
        // let a huge width through.
        if (rw[2] == 0 || rw[3] == 0 || rw[0] >= w || rw[1] >= h || rw[2] > w - rw[0] || rw[3] > h - rw[1] ||
            rw[5] > 100) {
            return false;
        }
    }
    return true;
}

} // namespace

// Returns a copy. A number never used gives default counters, a destroyed channel its last ones.
VdaCounters vda_counters(uint32_t chn)
{
    Guard g(state_lock());
    auto it = vda().counters.find(chn);
    return it == vda().counters.end() ? VdaCounters{} : it->second;
}

// Returns what `pred` last said, so false means the time ran out. `pred` runs under the lock. Do
// not call this with state_lock() already held: the wait releases one level of the recursive
// mutex, and no other thread could then make progress.
bool vda_wait(uint32_t chn, const std::function<bool(const VdaCounters &)> &pred, int timeout_ms)
{
    std::unique_lock<std::recursive_mutex> lk(state_lock());
    return vda().changed.wait_for(lk, std::chrono::milliseconds(timeout_ms), [&] {
        auto it = vda().counters.find(chn);
        return pred(it == vda().counters.end() ? VdaCounters{} : it->second);
    });
}

// Makes waiters test their predicates again when something other than the counters has changed.
void vda_notify()
{
    Guard g(state_lock());
    vda().changed.notify_all();
}

int32_t vda_push_picture(uint32_t chn, const std::vector<uint8_t> &luma)
{
    Guard g(state_lock());
    Channel *c = find(chn);
    if (c == nullptr) {
        return vda_err(PF_ERR_UNEXIST);
    }
    if (!c->receiving) {
        return vda_err(PF_ERR_NOT_PERM);
    }
    if (luma.size() != static_cast<size_t>(c->width) * c->height) {
        return vda_err(PF_ERR_ILLEGAL_PARAM);
    }
    VdaCounters &k = vda().counters[chn];
    ++k.pictures;
    std::unique_ptr<Result> r;
    if (c->attr.word[0] == VDA_WORK_MODE_OD) {
        // Stored before the comparison because occlusion() takes the picture size from c->last.
        c->last = luma;
        r = occlusion(*c, luma.data());
    } else if (!c->last.empty()) {
        r = motion(*c, luma.data());
    }
    // For motion this comes after the comparison, which still needed the previous picture. The
    // first picture yields no result and is only kept.
    c->last = luma;
    if (r != nullptr) {
        r->data.mb_width = c->mb_w;
        r->data.mb_height = c->mb_h;
        // Only untaken results are dropped; those in `held` stay valid for the caller and do not
        // count towards the depth.
        if (c->queue.size() == kQueueDepth) {
            c->queue.pop_front();
            ++k.dropped;
        }
        c->queue.push_back(std::move(r));
        ++k.results;
    }
    refresh(chn, *c);
    return 0;
}

int32_t vda_feed_frame(uint32_t chn, const video_frame_info &frame)
{
    Guard g(state_lock());
    Channel *c = find(chn);
    if (c == nullptr) {
        return vda_err(PF_ERR_UNEXIST);
    }
    // A stopped channel ignores the frame without an error, whereas vda_push_picture refuses it.
    if (!c->receiving) {
        return 0;
    }
    if (frame.width != c->width || frame.height != c->height || frame.stride[0] < frame.width) {
        return vda_err(PF_ERR_ILLEGAL_PARAM);
    }
    // The last row needs only its visible bytes: stride 384, width 352 and height 288 give 384 *
    // 287 + 352 = 110560.
    const uint64_t len = uint64_t{frame.stride[0]} * (frame.height - 1) + frame.width;
    const uint8_t *y = mem_engine_ptr(frame.phys_addr[0], len);
    if (y == nullptr) {
        return vda_err(PF_ERR_ILLEGAL_PARAM);
    }
    // Rows are packed without stride padding, the layout that mb_diff indexes.
    std::vector<uint8_t> luma(static_cast<size_t>(c->width) * c->height);
    for (uint32_t r = 0; r < c->height; ++r) {
        memcpy(luma.data() + static_cast<size_t>(r) * c->width, y + static_cast<size_t>(r) * frame.stride[0],
               c->width);
    }
    // Takes state_lock() a second time, which the recursive mutex allows.
    return vda_push_picture(chn, luma);
}

} // namespace pfh

using namespace pfh;

namespace
{

// Starting and stopping: a channel that exists and is not so already.
int32_t switch_receiving(uint32_t chn, bool on)
{
    Channel *c = find(chn);
    if (c == nullptr) {
        return vda_err(PF_ERR_UNEXIST);
    }
    if (c->receiving == on) {
        return vda_err(PF_ERR_NOT_PERM);
    }
    // Queued results and the latest picture survive a stop, so after a restart motion compares
    // with the picture from before it.
    c->receiving = on;
    refresh(chn, *c);
    return 0;
}

} // namespace

int32_t pf_mpi_vda_create_chn(uint32_t chn, const vda_chn_attr *attr)
{
    Guard g(state_lock());
    if (int32_t f = enter(__func__)) {
        return f;
    }
    if (attr == nullptr) {
        return vda_err(PF_ERR_NULL_PTR);
    }
    if (chn >= VDA_MAX_CHN) {
        return vda_err(PF_ERR_INVALID_CHNID);
    }
    if (!sys_is_up()) {
        return vda_err(PF_ERR_NOTREADY);
    }
    if (find(chn) != nullptr) {
        return vda_err(PF_ERR_EXIST);
    }
    if (!attr_valid(*attr)) {
        return vda_err(PF_ERR_ILLEGAL_PARAM);
    }
    // Built outside the map, so a failure to get an eventfd leaves no half-made channel behind.
    Channel c;
    c.attr = *attr;
    c.width = attr->word[VDA_ATTR_WIDTH];
    c.height = attr->word[VDA_ATTR_HEIGHT];
    c.mb_w = c.width / kMb;
    c.mb_h = c.height / kMb;
    c.od_ref.resize(VDA_OD_RGN_NUM_MAX);
    c.efd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (c.efd < 0) {
        return vda_err(PF_ERR_NOMEM);
    }
    // Clears what an earlier channel of this number counted; refresh() then marks it as existing.
    vda().counters[chn] = VdaCounters{};
    refresh(chn, vda().chn.emplace(chn, std::move(c)).first->second);
    return 0;
}

int32_t pf_mpi_vda_destroy_chn(uint32_t chn)
{
    Guard g(state_lock());
    if (int32_t f = enter(__func__)) {
        return f;
    }
    Channel *c = find(chn);
    if (c == nullptr) {
        return vda_err(PF_ERR_UNEXIST);
    }
    // Must be stopped first. Results not yet given back do not prevent destruction.
    if (c->receiving) {
        return vda_err(PF_ERR_NOT_PERM);
    }
    drop(chn);
    return 0;
}

int32_t pf_mpi_vda_start_recv_pic(uint32_t chn)
{
    Guard g(state_lock());
    if (int32_t f = enter(__func__)) {
        return f;
    }
    return switch_receiving(chn, true);
}

int32_t pf_mpi_vda_stop_recv_pic(uint32_t chn)
{
    Guard g(state_lock());
    if (int32_t f = enter(__func__)) {
        return f;
    }
    return switch_receiving(chn, false);
}

// The channel owns the descriptor and closes it when destroyed. Callers should only poll it:
// reading it would empty the counter while efd_ready still says it is set.
int32_t pf_mpi_vda_get_fd(uint32_t chn)
{
    Guard g(state_lock());
    if (int32_t f = enter(__func__)) {
        return f;
    }
    Channel *c = find(chn);
    return c == nullptr ? vda_err(PF_ERR_UNEXIST) : c->efd;
}

// A negative time waits without limit, zero does not wait, and a positive one is a limit in
// milliseconds.
int32_t pf_mpi_vda_get_data(uint32_t chn, vda_data *data, int32_t milli_sec)
{
    std::unique_lock<std::recursive_mutex> lk(state_lock());
    if (int32_t f = enter(__func__)) {
        return f;
    }
    if (data == nullptr) {
        return vda_err(PF_ERR_NULL_PTR);
    }
    if (find(chn) == nullptr) {
        return vda_err(PF_ERR_UNEXIST);
    }
    auto ready = [chn] {
        Channel *c = find(chn);
        // A missing channel also ends the wait, otherwise destroying it would leave the caller
        // blocked.
        return c == nullptr || !c->queue.empty();
    };
    if (milli_sec < 0) {
        vda().changed.wait(lk, ready);
    } else if (milli_sec > 0) {
        vda().changed.wait_for(lk, std::chrono::milliseconds(milli_sec), ready);
    }
    // Looked up afresh, as the channel may have been destroyed while the wait had released the
    // lock.
    Channel *c = find(chn);
    if (c == nullptr) {
        return vda_err(PF_ERR_UNEXIST);
    }
    if (c->queue.empty()) {
        return vda_err(PF_ERR_BUF_EMPTY);
    }
    *data = c->queue.front()->data;
    // Ownership moves but the Result does not, so the addresses just copied to the caller stay
    // valid until release.
    c->held.push_back(std::move(c->queue.front()));
    c->queue.pop_front();
    ++vda().counters[chn].taken;
    refresh(chn, *c);
    return 0;
}

int32_t pf_mpi_vda_release_data(uint32_t chn, const vda_data *data)
{
    Guard g(state_lock());
    if (int32_t f = enter(__func__)) {
        return f;
    }
    if (data == nullptr) {
        return vda_err(PF_ERR_NULL_PTR);
    }
    Channel *c = find(chn);
    if (c == nullptr) {
        return vda_err(PF_ERR_UNEXIST);
    }
    if (c->held.empty()) {
        journal("vda: release without a result taken");
        return vda_err(PF_ERR_NOT_PERM);
    }
    // Compares the whole structure, addresses included, so the caller must give back an unaltered
    // copy, in the order taken.
    if (memcmp(&c->held.front()->data, data, sizeof *data) != 0) {
        journal("vda: release of a result other than the oldest taken");
        return vda_err(PF_ERR_ILLEGAL_PARAM);
    }
    c->held.pop_front();
    ++vda().counters[chn].released;
    refresh(chn, *c);
    return 0;
}

int32_t pf_mpi_vda_reset_od_rgn(uint32_t chn, uint32_t rgn)
{
    Guard g(state_lock());
    if (int32_t f = enter(__func__)) {
        return f;
    }
    Channel *c = find(chn);
    if (c == nullptr) {
        return vda_err(PF_ERR_UNEXIST);
    }
    if (c->attr.word[0] != VDA_WORK_MODE_OD) {
        return vda_err(PF_ERR_NOT_SUPPORT);
    }
    if (rgn >= c->attr.word[1]) {
        return vda_err(PF_ERR_ILLEGAL_PARAM);
    }
    // Before any picture has arrived `last` is empty, which leaves the region without a reference,
    // and the next picture becomes it.
    c->od_ref[rgn] = c->last;
    journal("vda: chn " + std::to_string(chn) + " region " + std::to_string(rgn) + " reset");
    ++vda().counters[chn].resets;
    refresh(chn, *c);
    return 0;
}
