// The decoder stand-in: channels with a platform's states and refusals, a
// stream buffer per channel that finds the pictures in what it is sent, and
// one synthetic NV21 frame per picture, handed to the module bound to the
// channel. The frame's pixels say which packet it came from.
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <vector>

#include "pf/vb.h"
#include "pf/vdec.h"
#include "pf/video_frame.h"
#include "pf_host/vdec.h"
#include "pfh_internal/core/bind.h"
#include "pfh_internal/core/core.h"
#include "pfh_internal/core/media.h"
#include "pfh_internal/core/pools.h"
#include "pfh_internal/vdec/stream_units.h"
#include "pfh_internal/vo/display_input.h"
#include "pfh_internal/vpss/processing.h"

namespace pfh
{
namespace
{

constexpr uint32_t kMaxSide = 8192;
constexpr size_t kPictureLog = 4096;
// What a byte stream's scan keeps of a packet's end: the first bytes of a
// start code (00 00 00 01) whose last byte comes with the next packet.
constexpr size_t kStartCodeCarry = 3;

int32_t vdec_err(uint32_t e)
{
    return pf_err(PF_ID_VDEC, e);
}

struct Chn {
    bool exists = false;
    bool receiving = false;
    vdec_chn_attr attr{};
    vdec_chn_param param{};
    vdec_chn_pool pool{PF_VB_INVALID_POOL_ID, PF_VB_INVALID_POOL_ID};
    std::vector<uint8_t> pending; // the stream buffer
    uint32_t serial = 0;
    uint32_t pack_err = 0;
    uint32_t recv_frames = 0;
    uint32_t decode_frames = 0;
    VdecChannel info; // counters and the picture log for tests
    std::deque<VdecPicture> log;
};

struct Vdec {
    vdec_mod_param mod{};
    Chn chn[PF_VDEC_MAX_CHN];
    std::condition_variable_any changed;
};

vdec_mod_param default_mod()
{
    vdec_mod_param m{};
    m.word[VDEC_MOD_WORD_VB_SOURCE] = 1;
    return m;
}

Vdec &vd()
{
    static Vdec *v = [] {
        Vdec *p = new Vdec;
        p->mod = default_mod();
        return p;
    }();
    return *v;
}

bool any_channel()
{
    for (const Chn &c : vd().chn) {
        if (c.exists) {
            return true;
        }
    }
    return false;
}

void drop_all()
{
    for (Chn &c : vd().chn) {
        c = Chn{};
    }
    vd().changed.notify_all();
}

bool payload_known(uint32_t p)
{
    return p == PF_PT_H264 || p == PF_PT_H265 || p == PF_PT_JPEG || p == PF_PT_MJPEG;
}

uint32_t vb_source()
{
    return vd().mod.word[VDEC_MOD_WORD_VB_SOURCE];
}

// A free block of at least `bytes` from where the channel's pictures live.
bool picture_block(const Chn &ch, uint64_t bytes, PoolBlock *out)
{
    std::vector<uint32_t> ids;
    if (vb_source() == 3) {
        ids.push_back(ch.pool.pic_pool_id);
    } else if (vb_source() == 1) {
        ids = mod_pool_ids(PF_VB_UID_VDEC);
    }
    for (uint32_t id : ids) {
        PoolBlock b{};
        if (id == PF_VB_INVALID_POOL_ID || !pool_acquire_in(id, &b)) {
            continue;
        }
        if (b.info.size >= bytes) {
            *out = b;
            return true;
        }
        pool_unref(b.handle);
    }
    return false;
}

void put_u32(uint8_t *p, uint32_t v)
{
    for (int i = 0; i < 4; ++i) {
        p[i] = static_cast<uint8_t>(v >> (8 * i));
    }
}

// Luma: a header row (serial, length, hash) on a flat grey chosen by the
// hash; chroma neutral.
void fill_picture(uint8_t *dst, uint32_t w, uint32_t h, uint32_t stride, const VdecPicture &pic)
{
    const uint8_t grey = static_cast<uint8_t>(16 + pic.hash % 220);
    memset(dst, grey, static_cast<size_t>(stride) * h);
    memset(dst + static_cast<size_t>(stride) * h, 128, static_cast<size_t>(stride) * h / 2);
    if (w >= 12) {
        put_u32(dst, pic.serial);
        put_u32(dst + 4, pic.len);
        put_u32(dst + 8, pic.hash);
    }
}

void decode(uint32_t c, const uint8_t *d, size_t n, uint64_t pts, bool display)
{
    Chn &ch = vd().chn[c];
    VdecPicture pic{ch.serial++, pts, static_cast<uint32_t>(n), picture_hash(d, n)};
    ++ch.recv_frames;
    ++ch.decode_frames;
    ch.log.push_back(pic);
    if (ch.log.size() > kPictureLog) {
        ch.log.pop_front();
    }
    if (!display) {
        return;
    }
    std::vector<bind_endpoint> sinks = bind_sinks_of({PF_ID_VDEC, 0, c});
    if (sinks.empty()) {
        ++ch.info.unbound;
        return;
    }
    const uint32_t w = ch.attr.word[VDEC_ATTR_WORD_WIDTH] & ~1u;
    const uint32_t h = ch.attr.word[VDEC_ATTR_WORD_HEIGHT] & ~1u;
    const uint32_t stride = (w + 15) & ~15u;
    PoolBlock blk{};
    if (!picture_block(ch, static_cast<uint64_t>(stride) * h * 3 / 2, &blk)) {
        ++ch.info.no_block;
        return;
    }
    fill_picture(blk.info.engine, w, h, stride, pic);
    video_frame_info f = nv21_block_frame(blk, w, h, stride, PF_ID_VDEC);
    f.pts = pts;
    f.time_ref = pic.serial;
    for (const bind_endpoint &s : sinks) {
        if (s.mod_id == PF_ID_VPSS) {
            vpss_take_input(s.dev_id, blk, f);
        } else if (s.mod_id == PF_ID_VO) {
            vo_take_input(s.dev_id, s.chn_id, blk, f);
        }
    }
    pool_unref(blk.handle);
}

void drop_front(Chn &ch, size_t n)
{
    if (n == 0) {
        return;
    }
    ch.info.dropped_bytes += n;
    ++ch.pack_err;
    ch.pending.erase(ch.pending.begin(), ch.pending.begin() + static_cast<std::ptrdiff_t>(n));
}

// The rest of the buffer: one picture if one starts in it.
void flush(uint32_t c, uint64_t pts, bool display)
{
    Chn &ch = vd().chn[c];
    const uint32_t pt = ch.attr.word[VDEC_ATTR_WORD_PAYLOAD];
    if (!ch.pending.empty()) {
        if (has_picture_start(pt, ch.pending.data(), ch.pending.size())) {
            decode(c, ch.pending.data(), ch.pending.size(), pts, display);
        } else {
            drop_front(ch, ch.pending.size());
        }
    }
    ch.pending.clear();
}

// A byte stream: every picture completed by what has arrived.
void split(uint32_t c, uint64_t pts, bool display)
{
    Chn &ch = vd().chn[c];
    const uint32_t pt = ch.attr.word[VDEC_ATTR_WORD_PAYLOAD];
    for (;;) {
        drop_front(ch, unusable_prefix(pt, ch.pending.data(), ch.pending.size()));
        size_t k = complete_picture(pt, ch.pending.data(), ch.pending.size());
        if (k == 0) {
            break;
        }
        decode(c, ch.pending.data(), k, pts, display);
        ch.pending.erase(ch.pending.begin(), ch.pending.begin() + static_cast<std::ptrdiff_t>(k));
    }
    // A full buffer without a complete picture cannot wait for more.
    if (ch.pending.size() >= ch.attr.word[VDEC_ATTR_WORD_STREAM_BUF_SIZE]) {
        flush(c, pts, display);
    }
}

int32_t channel(uint32_t c, Chn **out)
{
    if (c >= PF_VDEC_MAX_CHN) {
        return vdec_err(PF_ERR_INVALID_CHNID);
    }
    if (!vd().chn[c].exists) {
        return vdec_err(PF_ERR_UNEXIST);
    }
    *out = &vd().chn[c];
    return 0;
}

// The channel an entry names, then the argument it is asked with.
template <typename T> int32_t channel(uint32_t c, const T *arg, Chn **out)
{
    if (int32_t e = channel(c, out)) {
        return e;
    }
    return arg == nullptr ? vdec_err(PF_ERR_NULL_PTR) : 0;
}

bool wait_for(uint32_t c, uint64_t n, uint32_t limit_ms, uint64_t VdecChannel::*field)
{
    if (c >= PF_VDEC_MAX_CHN) {
        return false;
    }
    std::unique_lock<std::recursive_mutex> lk(state_lock());
    return vd().changed.wait_for(lk, std::chrono::milliseconds(limit_ms),
                                 [&] { return vd().chn[c].info.*field >= n; });
}

struct Hooks {
    Hooks()
    {
        bind_register_exists(PF_ID_VDEC, [](const bind_endpoint &e) {
            return e.chn_id < PF_VDEC_MAX_CHN && vd().chn[e.chn_id].exists;
        });
        on_reset([] {
            drop_all();
            vd().mod = default_mod();
        });
        on_sys_exit(drop_all);
        on_summary([](std::string &s) {
            uint32_t n = 0;
            uint64_t pics = 0;
            for (const Chn &c : vd().chn) {
                n += c.exists;
                pics += c.decode_frames;
            }
            s += "decoder channels: " + std::to_string(n) + ", pictures decoded: " + std::to_string(pics) +
                 "\n";
        });
    }
} hooks;

} // namespace

VdecChannel vdec_channel(uint32_t chn)
{
    Guard g(state_lock());
    if (chn >= PF_VDEC_MAX_CHN) {
        return {};
    }
    const Chn &c = vd().chn[chn];
    VdecChannel v = c.info;
    v.exists = c.exists;
    v.receiving = c.receiving;
    v.attr = c.attr;
    v.param = c.param;
    v.pool = c.pool;
    v.pictures.assign(c.log.begin(), c.log.end());
    return v;
}

vdec_mod_param vdec_mod_param_now()
{
    Guard g(state_lock());
    return vd().mod;
}

uint32_t vdec_picture_hash(const uint8_t *d, size_t n)
{
    return picture_hash(d, n);
}

bool vdec_wait_send_calls(uint32_t chn, uint64_t n, uint32_t limit_ms)
{
    return wait_for(chn, n, limit_ms, &VdecChannel::send_calls);
}
bool vdec_wait_packets(uint32_t chn, uint64_t n, uint32_t limit_ms)
{
    return wait_for(chn, n, limit_ms, &VdecChannel::packets);
}
bool vdec_wait_eos_packets(uint32_t chn, uint64_t n, uint32_t limit_ms)
{
    return wait_for(chn, n, limit_ms, &VdecChannel::eos_packets);
}

} // namespace pfh

using namespace pfh;

int32_t pf_mpi_vdec_get_mod_param(vdec_mod_param *param)
{
    Guard g(state_lock());
    if (int32_t f = enter(__func__)) {
        return f;
    }
    if (param == nullptr) {
        return vdec_err(PF_ERR_NULL_PTR);
    }
    *param = vd().mod;
    return 0;
}

int32_t pf_mpi_vdec_set_mod_param(const vdec_mod_param *param)
{
    Guard g(state_lock());
    if (int32_t f = enter(__func__)) {
        return f;
    }
    if (param == nullptr) {
        return vdec_err(PF_ERR_NULL_PTR);
    }
    if (any_channel()) {
        return vdec_err(PF_ERR_NOT_PERM);
    }
    uint32_t src = param->word[VDEC_MOD_WORD_VB_SOURCE];
    if (src < 1 || src > 3) {
        return vdec_err(PF_ERR_ILLEGAL_PARAM);
    }
    vd().mod = *param;
    return 0;
}

int32_t pf_mpi_vdec_create_chn(uint32_t chn, const vdec_chn_attr *attr)
{
    Guard g(state_lock());
    if (int32_t f = enter(__func__)) {
        return f;
    }
    if (chn >= PF_VDEC_MAX_CHN) {
        return vdec_err(PF_ERR_INVALID_CHNID);
    }
    if (attr == nullptr) {
        return vdec_err(PF_ERR_NULL_PTR);
    }
    if (!sys_is_up()) {
        return vdec_err(PF_ERR_NOTREADY);
    }
    Chn &c = vd().chn[chn];
    if (c.exists) {
        return vdec_err(PF_ERR_EXIST);
    }
    const uint32_t *w = attr->word;
    if (!payload_known(w[VDEC_ATTR_WORD_PAYLOAD])) {
        return vdec_err(PF_ERR_NOT_SUPPORT);
    }
    if (w[VDEC_ATTR_WORD_WIDTH] < 2 || w[VDEC_ATTR_WORD_HEIGHT] < 2 || w[VDEC_ATTR_WORD_WIDTH] > kMaxSide ||
        w[VDEC_ATTR_WORD_HEIGHT] > kMaxSide || w[VDEC_ATTR_WORD_STREAM_BUF_SIZE] == 0 ||
        w[VDEC_ATTR_WORD_PIC_BUF_SIZE] == 0) {
        return vdec_err(PF_ERR_ILLEGAL_PARAM);
    }
    c = Chn{};
    c.exists = true;
    c.attr = *attr;
    vd().changed.notify_all();
    return 0;
}

int32_t pf_mpi_vdec_destroy_chn(uint32_t chn)
{
    Guard g(state_lock());
    if (int32_t f = enter(__func__)) {
        return f;
    }
    Chn *c = nullptr;
    if (int32_t e = channel(chn, &c)) {
        return e;
    }
    if (c->receiving) {
        return vdec_err(PF_ERR_NOT_PERM);
    }
    *c = Chn{};
    vd().changed.notify_all();
    return 0;
}

int32_t pf_mpi_vdec_attach_vb_pool(uint32_t chn, const vdec_chn_pool *pool)
{
    Guard g(state_lock());
    if (int32_t f = enter(__func__)) {
        return f;
    }
    Chn *c = nullptr;
    if (int32_t e = channel(chn, pool, &c)) {
        return e;
    }
    if (vb_source() != 3 || c->receiving) {
        return vdec_err(PF_ERR_NOT_PERM);
    }
    uint64_t size = 0;
    if (!pool_is_own(pool->pic_pool_id, &size) ||
        (pool->tmv_pool_id != PF_VB_INVALID_POOL_ID && !pool_is_own(pool->tmv_pool_id, nullptr))) {
        return vdec_err(PF_ERR_ILLEGAL_PARAM);
    }
    c->pool = *pool;
    return 0;
}

int32_t pf_mpi_vdec_get_chn_param(uint32_t chn, vdec_chn_param *param)
{
    Guard g(state_lock());
    if (int32_t f = enter(__func__)) {
        return f;
    }
    Chn *c = nullptr;
    if (int32_t e = channel(chn, param, &c)) {
        return e;
    }
    *param = c->param;
    return 0;
}

int32_t pf_mpi_vdec_set_chn_param(uint32_t chn, const vdec_chn_param *param)
{
    Guard g(state_lock());
    if (int32_t f = enter(__func__)) {
        return f;
    }
    Chn *c = nullptr;
    if (int32_t e = channel(chn, param, &c)) {
        return e;
    }
    if (c->receiving) {
        return vdec_err(PF_ERR_NOT_PERM);
    }
    c->param = *param;
    return 0;
}

int32_t pf_mpi_vdec_start_recv_stream(uint32_t chn)
{
    Guard g(state_lock());
    if (int32_t f = enter(__func__)) {
        return f;
    }
    Chn *c = nullptr;
    if (int32_t e = channel(chn, &c)) {
        return e;
    }
    // Private pools: nowhere to put a picture until they are attached.
    if (c->receiving || (vb_source() == 3 && c->pool.pic_pool_id == PF_VB_INVALID_POOL_ID)) {
        return vdec_err(PF_ERR_NOT_PERM);
    }
    c->receiving = true;
    return 0;
}

int32_t pf_mpi_vdec_stop_recv_stream(uint32_t chn)
{
    Guard g(state_lock());
    if (int32_t f = enter(__func__)) {
        return f;
    }
    Chn *c = nullptr;
    if (int32_t e = channel(chn, &c)) {
        return e;
    }
    c->receiving = false;
    vd().changed.notify_all();
    return 0;
}

int32_t pf_mpi_vdec_send_stream(uint32_t chn, const vdec_stream *stream, int32_t timeout_ms)
{
    Guard g(state_lock());
    if (int32_t f = enter(__func__)) {
        return f;
    }
    // Pictures are found and decoded as the bytes arrive, so a full buffer
    // never drains by waiting: every answer is given at once.
    (void)timeout_ms;
    Chn *c = nullptr;
    if (int32_t e = channel(chn, &c)) {
        return e;
    }
    ++c->info.send_calls;
    vd().changed.notify_all();
    if (stream == nullptr) {
        return vdec_err(PF_ERR_NULL_PTR);
    }
    if (!c->receiving) {
        return vdec_err(PF_ERR_NOT_PERM);
    }
    // A packet with no address is refused whatever its length: only the
    // end-of-stream mark may carry no bytes.
    if (stream->addr == 0 && (stream->len != 0 || stream->end_of_stream == 0)) {
        return vdec_err(PF_ERR_NULL_PTR);
    }
    const uint64_t cap = c->attr.word[VDEC_ATTR_WORD_STREAM_BUF_SIZE];
    if (stream->len > cap) {
        return vdec_err(PF_ERR_ILLEGAL_PARAM);
    }
    // The decoder works on the picture at the front of the buffer while the
    // rest of it arrives: those bytes have left the stream buffer, so only
    // bytes that are not yet part of a picture take its room. Counting them
    // would refuse, for ever, the chunk that completes a picture. Nor do the
    // last bytes of a packet kept in case a start code spans two packets:
    // they are the decoder's scan, and counting them would refuse, for ever,
    // a chunk of the buffer's whole size.
    const uint32_t pt = c->attr.word[VDEC_ATTR_WORD_PAYLOAD];
    const size_t carried = std::min<size_t>(c->pending.size(), kStartCodeCarry);
    const size_t held =
        has_picture_start(pt, c->pending.data(), c->pending.size()) ? 0 : c->pending.size() - carried;
    if (held + stream->len > cap) {
        return vdec_err(PF_ERR_BUF_FULL);
    }
    const auto *src = reinterpret_cast<const uint8_t *>(static_cast<uintptr_t>(stream->addr));
    c->pending.insert(c->pending.end(), src, src + stream->len);
    ++c->info.packets;
    c->info.bytes += stream->len;
    const bool display = stream->display != 0;
    if (c->attr.word[VDEC_ATTR_WORD_SEND_MODE] == 1 && stream->end_of_frame != 0) {
        flush(chn, stream->pts, display);
    } else {
        split(chn, stream->pts, display);
    }
    if (stream->end_of_stream != 0) {
        flush(chn, stream->pts, display);
        ++c->info.eos_packets;
    }
    vd().changed.notify_all();
    return 0;
}

int32_t pf_mpi_vdec_query_status(uint32_t chn, vdec_chn_status *status)
{
    Guard g(state_lock());
    if (int32_t f = enter(__func__)) {
        return f;
    }
    Chn *c = nullptr;
    if (int32_t e = channel(chn, status, &c)) {
        return e;
    }
    *status = vdec_chn_status{};
    status->word[VDEC_STATUS_TYPE] = c->attr.word[VDEC_ATTR_WORD_PAYLOAD];
    status->word[VDEC_STATUS_LEFT_BYTES] = static_cast<uint32_t>(c->pending.size());
    status->word[VDEC_STATUS_START] = c->receiving ? 1 : 0;
    status->word[VDEC_STATUS_RECV_FRAMES] = c->recv_frames;
    status->word[VDEC_STATUS_DECODE_FRAMES] = c->decode_frames;
    status->word[VDEC_STATUS_PACK_ERR] = c->pack_err;
    return 0;
}
