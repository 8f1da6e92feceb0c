// The stand-in's video encoder. Each channel owns a stream buffer in
// contiguous memory used as a ring: the streams it makes are laid end to end
// and a pack may run across the ring's end. Its physical addresses wrap
// there, as the hardware's do; its processor view is the buffer's memory
// mapped twice in a row, so a pack is also contiguous through its processor
// address. Streams are taken oldest first and given back in the same order,
// which frees their room. The channel's descriptor is an eventfd that is
// readable exactly while streams wait to be taken.
#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <sys/eventfd.h>
#include <sys/mman.h>
#include <unistd.h>

#include "pfh_internal/core/bind.h"
#include "pf/venc.h"
#include "pf_host/venc.h"
#include "pfh_internal/core/core.h"
#include "pfh_internal/core/media.h"
#include "pfh_internal/core/mem.h"
#include "pfh_internal/venc/venc_chn.h"
#include "pfh_internal/venc/venc_feed.h"
#include "pfh_internal/venc/venc_payload.h"

namespace pfh
{
namespace
{

// mmap takes only page-aligned addresses and file offsets, so the ring's size is rounded up to
// this. That makes the second view start exactly where the first one ends.
constexpr uint64_t kPage = 4096;
constexpr uint64_t kMaxBuf = 256ull << 20;
constexpr uint32_t kMaxDim = 8192;

int32_t venc_err(uint32_t e)
{
    return pf_err(PF_ID_VENC, e);
}

// Where one pack lies in the ring. The position stays below the ring's size, but position plus
// length may run past it; such a pack goes on at the ring's start.
struct PackRef {
    uint64_t pos; // offset in the ring
    uint32_t len;
    uint32_t offset;
};

// One queued or taken picture. The byte total is the sum of its packs' lengths and is exactly what
// release subtracts from the channel's used count.
struct Stream {
    std::vector<PackRef> packs;
    uint64_t bytes;
    uint32_t seq;
    uint32_t layer;
    bool taken;
};

// The ring's bookkeeping rests on three rules: the used bytes are the sum over all streams in the
// deque, taken or not; the first held entries of the deque are the taken ones; the write position
// stays below the size. Change these fields only under the state lock, and follow a change of the
// deque or of the held count with sync_fd and refresh.
struct Channel {
    venc_chn_attr attr{};
    venc_rc_param rc{};
    bool receiving = false;
    uint64_t phys = 0; // the ring's block
    uint64_t size = 0;
    uint8_t *view = nullptr; // 2 * size bytes: the ring, twice
    // Ring offset where the next pack starts. It only moves forward, modulo the size; giving a
    // stream back does not touch it.
    uint64_t wp = 0;
    // Taking a stream leaves this as it is, since the caller still reads those bytes; only release
    // lowers it.
    uint64_t used = 0;
    int efd = -1;
    // Mirrors whether the eventfd's counter has been raised, so that sync_fd writes once however
    // many streams wait.
    bool efd_ready = false;
    std::deque<Stream> streams; // oldest first; the taken ones lead
    // Besides counting the taken streams, this is the index of the oldest one still waiting.
    uint32_t held = 0;
    uint32_t next_seq = 1;
    // How many coming status queries report no packs, whatever is queued.
    uint32_t empty_status = 0;
};

// The counters are kept apart from the channels because they outlive them: dropping a channel
// clears only its live state, and its totals stay until the same number is created again or a
// reset clears the map.
struct Venc {
    std::map<uint32_t, std::unique_ptr<Channel>> chns;
    std::map<uint32_t, VencCounters> counters;
    // The state lock is a recursive mutex, which std::condition_variable cannot wait on; the _any
    // variant can.
    std::condition_variable_any changed;
    std::vector<std::function<void(uint32_t)>> drop_hooks;
};

// Built on first use, so a static initialiser of another source, such as one registering a drop
// hook, can call in before this one's statics exist. It is never deleted, so it also stays usable
// while the process exits.
Venc &venc()
{
    static Venc *v = new Venc;
    return *v;
}

// The pointer is good only while the state lock is held and the channel is not dropped. Code that
// has waited on the condition must look it up again.
Channel *find(uint32_t chn)
{
    auto it = venc().chns.find(chn);
    return it == venc().chns.end() ? nullptr : it->second.get();
}

// An entry's argument and the channel it names, or the code refusing them.
template <typename T> int32_t lookup(uint32_t chn, const T *arg, Channel *&c)
{
    // The argument is checked before the channel, so a null pointer is reported as such even when
    // the channel does not exist either.
    if (arg == nullptr) {
        return venc_err(PF_ERR_NULL_PTR);
    }
    c = find(chn);
    return c == nullptr ? venc_err(PF_ERR_UNEXIST) : 0;
}

// Lets an entry that only reads or writes one field of its channel say just that.
template <typename T, typename Use> int32_t with_channel(uint32_t chn, T *arg, Use use)
{
    Channel *c = nullptr;
    if (int32_t e = lookup(chn, arg, c)) {
        return e;
    }
    // Runs under the lock the calling entry holds, and only once both checks have passed.
    use(*c);
    return 0;
}

// Waiters for different channels and with different predicates share the one condition, so all are
// woken; waking a single one could pick a thread whose predicate is still false.
void note_change()
{
    venc().changed.notify_all();
}

// The held streams are part of the deque, so the subtraction cannot go below zero.
uint32_t queued(const Channel &c)
{
    return static_cast<uint32_t>(c.streams.size()) - c.held;
}

// Keeps the eventfd readable exactly while streams wait to be taken.
void sync_fd(Channel &c)
{
    // One write raises the eventfd's counter to 1 and one read sets it back to 0. With three
    // streams waiting the counter is still 1, so the single read made when the last is taken is
    // enough to make the descriptor unreadable.
    bool want = queued(c) > 0;
    if (want && !c.efd_ready) {
        uint64_t one = 1;
        if (::write(c.efd, &one, sizeof one) == sizeof one) {
            c.efd_ready = true;
        }
    } else if (!want && c.efd_ready) {
        uint64_t v;
        if (::read(c.efd, &v, sizeof v) == sizeof v) {
            c.efd_ready = false;
        }
    }
}

// Maps the same block twice, back to back. On failure everything obtained so far is given back and
// the channel's fields are left untouched.
bool map_ring(Channel &c, uint64_t want)
{
    // Rounds up to whole pages: 5000 + 4095 = 9095, and masking off the low 12 bits gives 8192.
    uint64_t size = (want + kPage - 1) & ~(kPage - 1);
    BlockInfo info;
    uint64_t phys = mem_alloc(size, "venc_stream_buf", false, BlockKind::mmz, &info);
    if (phys == 0) {
        return false;
    }
    // Reserves the address range for both views in one piece. The fixed mappings below then
    // replace only pages of this reservation and cannot land on another mapping.
    void *base = ::mmap(nullptr, 2 * size, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    bool ok = base != MAP_FAILED;
    for (int half = 0; ok && half < 2; ++half) {
        // For a ring of 8192 bytes the halves go to base and base + 8192, both backed by the same
        // file offset, so a byte written through one shows through the other.
        void *at = static_cast<uint8_t *>(base) + half * size;
        ok = ::mmap(at, size, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_FIXED, mem_arena_fd(),
                    static_cast<off_t>(mem_file_offset(phys))) != MAP_FAILED;
    }
    if (!ok) {
        // One call over the whole range removes the reservation as well as any half already mapped
        // over it.
        if (base != MAP_FAILED) {
            ::munmap(base, 2 * size);
        }
        mem_free(phys);
        return false;
    }
    c.phys = phys;
    c.size = size;
    c.view = static_cast<uint8_t *>(base);
    return true;
}

// Frees the ring even if streams are still held; the destroy entry refuses that case itself, while
// reset and system exit do not. An unknown channel is ignored.
void drop_channel(uint32_t chn)
{
    auto it = venc().chns.find(chn);
    if (it == venc().chns.end()) {
        return;
    }
    Channel &c = *it->second;
    ::munmap(c.view, 2 * c.size);
    mem_free(c.phys);
    ::close(c.efd);
    // Only the live state is cleared. The totals of streams made, taken, released and dropped
    // remain readable after the channel is gone.
    VencCounters &k = venc().counters[chn];
    k.exists = false;
    k.receiving = false;
    k.queued = 0;
    k.held = 0;
    // This destroys the Channel, so the reference to it must not be used below. The hooks run
    // afterwards and no longer find the channel.
    venc().chns.erase(it);
    for (auto &fn : venc().drop_hooks) {
        fn(chn);
    }
    // Wakes a thread waiting in get_stream, which then sees that the channel is gone and returns.
    note_change();
}

void drop_all()
{
    // Starts from the first entry each time, because drop_channel erases it and would invalidate a
    // kept iterator.
    while (!venc().chns.empty()) {
        drop_channel(venc().chns.begin()->first);
    }
}

// Creates a zeroed entry for a number not seen before; the readers for tests use a plain lookup
// instead, so that asking leaves no entry behind.
VencCounters &counters(uint32_t chn)
{
    return venc().counters[chn];
}

// Copies the channel's live state into its counters, where the wait predicates look. Call it
// before note_change, or a woken waiter tests old values. The running totals are raised
// separately, at each event.
void refresh(uint32_t chn, const Channel &c)
{
    VencCounters &k = counters(chn);
    k.exists = true;
    k.receiving = c.receiving;
    k.queued = queued(c);
    k.held = c.held;
}

// Lays a stream's packs into the ring after the newest one; false when the
// buffer has no room for it.
bool queue_stream(uint32_t chn, Channel &c, const std::vector<PackBytes> &packs, uint32_t layer)
{
    // The whole stream is measured before anything is written, so one that does not fit leaves the
    // ring, the write position and the sequence number as they were.
    uint64_t bytes = 0;
    for (const PackBytes &p : packs) {
        bytes += p.bytes.size();
    }
    // Used never exceeds the size, so the subtraction cannot wrap. With a ring of 8192 bytes and
    // 8000 in use, 192 are free and a stream of 200 is refused.
    if (bytes > c.size - c.used) {
        return false;
    }
    // The number is used up only after the room check, so dropped pictures leave no gap in the
    // sequence the caller sees.
    Stream s{{}, bytes, c.next_seq++, layer, false};
    for (const PackBytes &p : packs) {
        // The doubled view takes the part that runs past the end; it lands
        // at the ring's start. An empty pack has no bytes to copy (and no
        // address to copy them from).
        if (!p.bytes.empty()) {
            std::memcpy(c.view + c.wp, p.bytes.data(), p.bytes.size());
        }
        // The start is recorded before the position moves on. In a ring of 8192 bytes a pack of 10
        // at 8190 is stored with position 8190, its last 8 bytes land at 0 to 7, and the next pack
        // starts at 8200 % 8192 = 8.
        s.packs.push_back({c.wp, static_cast<uint32_t>(p.bytes.size()), p.offset});
        c.wp = (c.wp + p.bytes.size()) % c.size;
    }
    c.used += bytes;
    c.streams.push_back(std::move(s));
    ++counters(chn).streams;
    sync_fd(c);
    refresh(chn, c);
    note_change();
    return true;
}

// The picture must fit the channel's maximum size, which itself is capped at kMaxDim. The buffer
// size need not be a multiple of the page; map_ring rounds it up.
int32_t check_attr(const venc_chn_attr &a)
{
    uint32_t pt = a.payload();
    if (pt != PF_PT_H264 && pt != PF_PT_H265 && pt != PF_PT_JPEG && pt != PF_PT_MJPEG) {
        return venc_err(PF_ERR_NOT_SUPPORT);
    }
    uint32_t mw = a.word[VENC_ATTR_MAX_WIDTH], mh = a.word[VENC_ATTR_MAX_HEIGHT];
    uint32_t w = a.word[VENC_ATTR_PIC_WIDTH], h = a.word[VENC_ATTR_PIC_HEIGHT];
    uint32_t buf = a.word[VENC_ATTR_BUF_SIZE];
    if (mw == 0 || mh == 0 || mw > kMaxDim || mh > kMaxDim || w == 0 || h == 0 || w > mw || h > mh) {
        return venc_err(PF_ERR_ILLEGAL_PARAM);
    }
    if (buf == 0 || buf > kMaxBuf) {
        return venc_err(PF_ERR_ILLEGAL_PARAM);
    }
    return 0;
}

// Rate parameters of a new channel: a recognisable non-zero pattern, so that
// what a caller clears shows.
venc_rc_param initial_rc()
{
    venc_rc_param rc;
    for (uint32_t i = 0; i < VENC_RC_PARAM_WORDS; ++i) {
        // Each word carries its own index: word 3 starts as 0x5A000003.
        rc.word[i] = 0x5A000000u | i;
    }
    return rc;
}

// The common path of fed and sent pictures. It does not look at the receiving flag; each caller
// decides what a stopped channel means.
int32_t take_frame(uint32_t chn, Channel &c, const video_frame_info &f)
{
    uint32_t w = f.width, h = f.height, stride = f.stride[0];
    if (w == 0 || h == 0 || w > c.attr.word[VENC_ATTR_PIC_WIDTH] || h > c.attr.word[VENC_ATTR_PIC_HEIGHT] ||
        stride < w) {
        journal("venc: frame size outside the channel's picture");
        return venc_err(PF_ERR_ILLEGAL_PARAM);
    }
    // The block must hold full strides for all rows, the last one included, before any sample is
    // read.
    const uint8_t *luma = mem_engine_ptr(f.phys_addr[0], static_cast<size_t>(stride) * h);
    if (luma == nullptr) {
        journal("venc: frame image outside one live block");
        return venc_err(PF_ERR_ILLEGAL_PARAM);
    }
    VencCounters &k = counters(chn);
    uint32_t payload = c.attr.payload();
    // The key picture interval, with 0 taken as 30. At 30, pictures 0, 30 and 60 are key pictures.
    uint32_t gop = c.attr.word[VENC_ATTR_RC];
    if (gop == 0) {
        gop = 30;
    }
    PictureIn in{w, h, luma, stride, static_cast<uint32_t>(k.frames), (k.frames % gop) == 0};
    // Counts pictures accepted, not streams made. It advances even if the stream is then dropped,
    // so the serials in the payload show the gap and a dropped key picture is followed by the next
    // one only a full interval later.
    ++k.frames;
    // A full ring is no error for the sender: the picture is counted as dropped and the call still
    // succeeds. queue_stream wakes waiters only on success, so the drop has to do it here.
    if (!queue_stream(chn, c, encode_picture(payload, in), 0)) {
        ++k.dropped;
        note_change();
    }
    return 0;
}

// Its one static object registers the callbacks while the program's statics are initialised.
struct Hooks {
    Hooks()
    {
        bind_register_exists(PF_ID_VENC, [](const bind_endpoint &e) { return find(e.chn_id) != nullptr; });
        // A reset also forgets the counters; a system exit drops the channels but leaves the
        // totals readable.
        on_reset([] {
            drop_all();
            venc().counters.clear();
        });
        on_sys_exit(drop_all);
        on_summary([](std::string &s) {
            uint64_t made = 0, taken = 0, released = 0, dropped = 0, held = 0;
            for (auto &kv : venc().counters) {
                made += kv.second.streams;
                taken += kv.second.taken;
                released += kv.second.released;
                dropped += kv.second.dropped;
                held += kv.second.held;
            }
            // The channel count covers live channels only, while the totals include destroyed ones
            // whose number has not been created again.
            s += "venc: channels " + std::to_string(venc().chns.size()) + ", streams made " +
                 std::to_string(made) + ", taken " + std::to_string(taken) + ", released " +
                 std::to_string(released) + ", dropped " + std::to_string(dropped) + ", held " +
                 std::to_string(held) + "\n";
        });
    }
} hooks;

} // namespace

int32_t venc_feed_frame(uint32_t chn, const video_frame_info &frame)
{
    Guard g(state_lock());
    Channel *c = find(chn);
    if (c == nullptr) {
        return venc_err(PF_ERR_UNEXIST);
    }
    // A picture fed to a stopped channel is swallowed: success is returned and no counter moves.
    // Compare pf_mpi_venc_send_frame, which refuses it.
    if (!c->receiving) {
        return 0;
    }
    return take_frame(chn, *c, frame);
}

// Takes no lock, so the caller must hold the state lock. The outputs are written only when the
// channel exists.
bool venc_chn_state(uint32_t chn, venc_chn_attr *attr, bool *receiving)
{
    Channel *c = find(chn);
    if (c == nullptr) {
        return false;
    }
    *attr = c->attr;
    *receiving = c->receiving;
    return true;
}

// For callers that already hold the state lock and have checked that the channel is receiving;
// neither is done here.
int32_t venc_take_sent_frame(uint32_t chn, const video_frame_info &frame)
{
    Channel *c = find(chn);
    return c == nullptr ? venc_err(PF_ERR_UNEXIST) : take_frame(chn, *c, frame);
}

// Hooks are never removed, and they run inside drop_channel, so what they capture must live as
// long as the process.
void venc_on_channel_drop(std::function<void(uint32_t)> fn)
{
    venc().drop_hooks.push_back(std::move(fn));
}

VencCounters venc_counters(uint32_t chn)
{
    Guard g(state_lock());
    auto it = venc().counters.find(chn);
    return it == venc().counters.end() ? VencCounters{} : it->second;
}

// Call this without holding the state lock: the wait releases one level of the recursive mutex,
// and with an outer level still held no other thread could bring the change. The predicate runs
// under the lock and gets zeroed counters for an unknown channel.
bool venc_wait(uint32_t chn, const std::function<bool(const VencCounters &)> &pred, int timeout_ms)
{
    std::unique_lock<std::recursive_mutex> lk(state_lock());
    return venc().changed.wait_for(lk, std::chrono::milliseconds(timeout_ms), [&] {
        auto it = venc().counters.find(chn);
        return pred(it == venc().counters.end() ? VencCounters{} : it->second);
    });
}

// Queues ready-made packs past the encoder, whether or not the channel is receiving. Unlike a
// picture, a stream without room is reported to the caller and not counted as dropped.
int32_t venc_push_stream(uint32_t chn, const std::vector<VencPack> &packs, uint32_t layer)
{
    Guard g(state_lock());
    Channel *c = find(chn);
    if (c == nullptr) {
        return venc_err(PF_ERR_UNEXIST);
    }
    std::vector<PackBytes> bytes;
    for (const VencPack &p : packs) {
        bytes.push_back({p.bytes, p.offset});
    }
    return queue_stream(chn, *c, bytes, layer) ? 0 : venc_err(PF_ERR_BUF_FULL);
}

int32_t venc_set_write_pos(uint32_t chn, uint64_t pos)
{
    Guard g(state_lock());
    Channel *c = find(chn);
    if (c == nullptr) {
        return venc_err(PF_ERR_UNEXIST);
    }
    // Moving the position with streams in the ring could make the next one overwrite them, so the
    // ring must be empty, with taken streams given back too.
    if (c->used != 0) {
        return venc_err(PF_ERR_NOT_PERM);
    }
    // In a ring of 8192 bytes, position 8190 makes any next pack longer than 2 bytes run across
    // the end.
    c->wp = pos % c->size;
    return 0;
}

void venc_script_empty_status(uint32_t chn, uint32_t times)
{
    Guard g(state_lock());
    if (Channel *c = find(chn)) {
        c->empty_status = times;
    }
}

} // namespace pfh

using namespace pfh;

int32_t pf_mpi_venc_create_chn(uint32_t chn, const venc_chn_attr *attr)
{
    Guard g(state_lock());
    if (int32_t f = enter(__func__)) {
        return f;
    }
    if (chn >= PF_VENC_MAX_CHN) {
        return venc_err(PF_ERR_INVALID_CHNID);
    }
    if (attr == nullptr) {
        return venc_err(PF_ERR_NULL_PTR);
    }
    if (!sys_is_up()) {
        return venc_err(PF_ERR_NOT_PERM);
    }
    if (find(chn) != nullptr) {
        return venc_err(PF_ERR_EXIST);
    }
    if (int32_t e = check_attr(*attr)) {
        return e;
    }
    // The channel is built completely before it enters the map, so a failure has only its own
    // descriptor and memory to give back and no other entry sees a half-made channel.
    auto c = std::make_unique<Channel>();
    c->attr = *attr;
    c->rc = initial_rc();
    c->efd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (c->efd < 0) {
        return venc_err(PF_ERR_NOMEM);
    }
    if (!map_ring(*c, attr->word[VENC_ATTR_BUF_SIZE])) {
        ::close(c->efd);
        return venc_err(PF_ERR_NOMEM);
    }
    // A new channel starts its totals from zero, even if an earlier one with this number left some
    // behind.
    counters(chn) = VencCounters{};
    refresh(chn, *c);
    venc().chns[chn] = std::move(c);
    note_change();
    return 0;
}

int32_t pf_mpi_venc_destroy_chn(uint32_t chn)
{
    Guard g(state_lock());
    if (int32_t f = enter(__func__)) {
        return f;
    }
    if (chn >= PF_VENC_MAX_CHN) {
        return venc_err(PF_ERR_INVALID_CHNID);
    }
    Channel *c = find(chn);
    if (c == nullptr) {
        return venc_err(PF_ERR_UNEXIST);
    }
    // A stream still taken lies in the channel's buffer: the channel goes
    // only once every stream is given back.
    if (c->held != 0) {
        return venc_err(PF_ERR_BUSY);
    }
    drop_channel(chn);
    return 0;
}

int32_t pf_mpi_venc_get_chn_attr(uint32_t chn, venc_chn_attr *attr)
{
    Guard g(state_lock());
    if (int32_t f = enter(__func__)) {
        return f;
    }
    return with_channel(chn, attr, [attr](const Channel &c) { *attr = c.attr; });
}

int32_t pf_mpi_venc_start_recv_pic(uint32_t chn, const venc_recv_pic_param *param)
{
    Guard g(state_lock());
    if (int32_t f = enter(__func__)) {
        return f;
    }
    // The parameter only has to be non-null; its contents are not read.
    return with_channel(chn, param, [chn](Channel &c) {
        c.receiving = true;
        refresh(chn, c);
        note_change();
    });
}

int32_t pf_mpi_venc_stop_recv_pic(uint32_t chn)
{
    Guard g(state_lock());
    if (int32_t f = enter(__func__)) {
        return f;
    }
    Channel *c = find(chn);
    if (c == nullptr) {
        return venc_err(PF_ERR_UNEXIST);
    }
    // Streams already queued stay and can still be taken.
    c->receiving = false;
    refresh(chn, *c);
    note_change();
    return 0;
}

int32_t pf_mpi_venc_get_rc_param(uint32_t chn, venc_rc_param *param)
{
    Guard g(state_lock());
    if (int32_t f = enter(__func__)) {
        return f;
    }
    return with_channel(chn, param, [param](const Channel &c) { *param = c.rc; });
}

int32_t pf_mpi_venc_set_rc_param(uint32_t chn, const venc_rc_param *param)
{
    Guard g(state_lock());
    if (int32_t f = enter(__func__)) {
        return f;
    }
    // Stored whole and unchecked. The encoding path does not read these words; the get entry
    // returns them.
    return with_channel(chn, param, [param](Channel &c) { c.rc = *param; });
}

int32_t pf_mpi_venc_query_status(uint32_t chn, venc_chn_status *status)
{
    Guard g(state_lock());
    if (int32_t f = enter(__func__)) {
        return f;
    }
    Channel *c = nullptr;
    if (int32_t e = lookup(chn, status, c)) {
        return e;
    }
    *status = venc_chn_status{};
    // Scripted empty answers come first: with the count at 2, the next two queries report no packs
    // even if streams wait, and the third reports what is there. The count also falls when nothing
    // is queued.
    if (c->empty_status > 0) {
        --c->empty_status;
    } else if (queued(*c) > 0) {
        // Describes the stream that the next get_stream hands out, so the caller can size its pack
        // array from it.
        status->word[VENC_STATUS_CUR_PACKS] = static_cast<uint32_t>(c->streams[c->held].packs.size());
    }
    return 0;
}

int32_t pf_mpi_venc_get_stream(uint32_t chn, venc_stream *stream, int32_t milli_sec)
{
    std::unique_lock<std::recursive_mutex> lk(state_lock());
    if (int32_t f = enter(__func__)) {
        return f;
    }
    if (stream == nullptr || stream->pack == nullptr) {
        return venc_err(PF_ERR_NULL_PTR);
    }
    // A missing channel counts as ready, so that destroying it ends the wait. The lookup is by
    // number each time because the lock is released while waiting.
    auto ready = [chn] {
        Channel *c = find(chn);
        return c == nullptr || queued(*c) > 0;
    };
    // Negative waits without limit, positive waits that many milliseconds, and zero only looks.
    if (milli_sec < 0) {
        venc().changed.wait(lk, ready);
    } else if (milli_sec > 0) {
        venc().changed.wait_for(lk, std::chrono::milliseconds(milli_sec), ready);
    }
    Channel *c = find(chn);
    if (c == nullptr) {
        return venc_err(PF_ERR_UNEXIST);
    }
    if (queued(*c) == 0) {
        return venc_err(PF_ERR_BUF_EMPTY);
    }
    Stream &s = c->streams[c->held];
    // On entry the count is the capacity of the caller's array. If it is too small nothing has
    // changed yet: the stream stays queued and can be asked for again with a larger array.
    if (stream->pack_count < s.packs.size()) {
        journal("venc: pack array too small for the stream");
        return venc_err(PF_ERR_ILLEGAL_PARAM);
    }
    for (size_t i = 0; i < s.packs.size(); ++i) {
        venc_pack &p = stream->pack[i];
        p = venc_pack{};
        p.phys_addr = c->phys + s.packs[i].pos;
        // For a pack that crosses the ring's end only this address can be read straight through;
        // from the physical one the reader has to go on at the start of the block.
        p.virt_addr = reinterpret_cast<uintptr_t>(c->view + s.packs[i].pos);
        p.len = s.packs[i].len;
        p.offset = s.packs[i].offset;
    }
    stream->pack_count = static_cast<uint32_t>(s.packs.size());
    stream->seq = s.seq;
    stream->layer = s.layer;
    s.taken = true;
    // Moves the boundary between taken and waiting streams by one. The bytes remain in use until
    // release.
    ++c->held;
    ++counters(chn).taken;
    sync_fd(*c);
    refresh(chn, *c);
    note_change();
    return 0;
}

int32_t pf_mpi_venc_release_stream(uint32_t chn, const venc_stream *stream)
{
    Guard g(state_lock());
    if (int32_t f = enter(__func__)) {
        return f;
    }
    if (stream == nullptr || stream->pack == nullptr) {
        return venc_err(PF_ERR_NULL_PTR);
    }
    Channel *c = find(chn);
    if (c == nullptr) {
        return venc_err(PF_ERR_UNEXIST);
    }
    if (c->held == 0) {
        journal("venc: release without a taken stream");
        return venc_err(PF_ERR_ILLEGAL_PARAM);
    }
    // With at least one stream held, the front of the deque is the oldest taken one.
    const Stream &s = c->streams.front();
    // Sequence number, pack count and first address must all match, so the caller has to pass back
    // the structure as get_stream filled it.
    if (stream->seq != s.seq || stream->pack_count != s.packs.size() ||
        (!s.packs.empty() && stream->pack[0].phys_addr != c->phys + s.packs[0].pos)) {
        journal("venc: release of a stream that is not the oldest taken");
        return venc_err(PF_ERR_ILLEGAL_PARAM);
    }
    // Must come before the pop, which destroys the stream being referred to.
    c->used -= s.bytes;
    c->streams.pop_front();
    // The deque and the held count shrink together, so the number of waiting streams, and with it
    // the descriptor's state, stays the same.
    --c->held;
    ++counters(chn).released;
    sync_fd(*c);
    refresh(chn, *c);
    note_change();
    return 0;
}

int32_t pf_mpi_venc_get_fd(uint32_t chn)
{
    Guard g(state_lock());
    if (int32_t f = enter(__func__)) {
        return f;
    }
    Channel *c = find(chn);
    if (c == nullptr) {
        return venc_err(PF_ERR_UNEXIST);
    }
    // The channel keeps ownership and closes the descriptor when it is dropped; the caller may
    // poll it but must not close it.
    return c->efd;
}

int32_t pf_mpi_venc_get_stream_buf_info(uint32_t chn, venc_stream_buf_info *info)
{
    Guard g(state_lock());
    if (int32_t f = enter(__func__)) {
        return f;
    }
    Channel *c = nullptr;
    if (int32_t e = lookup(chn, info, c)) {
        return e;
    }
    info->phys_addr = c->phys;
    info->user_addr = reinterpret_cast<uintptr_t>(c->view);
    // The length of one view after rounding up to pages. The mapping behind the user address is
    // twice as long.
    info->buf_size = c->size;
    return 0;
}

int32_t pf_mpi_venc_send_frame(uint32_t chn, const video_frame_info *frame, int32_t milli_sec)
{
    (void)milli_sec; // pictures are taken at once
    Guard g(state_lock());
    if (int32_t f = enter(__func__)) {
        return f;
    }
    Channel *c = nullptr;
    if (int32_t e = lookup(chn, frame, c)) {
        return e;
    }
    // A stopped channel is an error here. On a running one, success does not mean a stream was
    // made, as a full ring drops the picture silently.
    if (!c->receiving) {
        return venc_err(PF_ERR_NOT_PERM);
    }
    return take_frame(chn, *c, *frame);
}
