// The stand-in encoder's frames with side information and its scalable
// coding. A frame's maps are checked against the sizes the channel's codec
// and picture ask for and must lie inside live contiguous memory; their
// bytes are kept so that tests can see what was sent. Scalable coding is a
// per-channel switch, region set and parameter record; regions and
// parameters are refused while it is off.
#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <map>

#include "pf/venc.h"
#include "pf_host/venc_side.h"
#include "pfh_internal/core/core.h"
#include "pfh_internal/core/mem.h"
#include "pfh_internal/venc/venc_chn.h"

namespace pfh
{
namespace
{

// Upper bound of the list of map addresses kept per channel.
constexpr size_t kPhysHistory = 64;

int32_t venc_err(uint32_t e)
{
    return pf_err(PF_ID_VENC, e);
}

struct Side {
    std::map<uint32_t, VencSideCounters> chns;
    std::condition_variable_any changed;
};

// Created on first use and never deleted, so hooks and waits can reach it at any point of the
// process's life.
Side &side()
{
    static Side *s = new Side;
    return *s;
}

// Creates the record on first use, with the initial parameters filled in. Call it only after the
// channel has been found to exist, or a record without a channel is left behind.
VencSideCounters &state(uint32_t chn)
{
    auto it = side().chns.find(chn);
    if (it == side().chns.end()) {
        it = side().chns.emplace(chn, VencSideCounters{}).first;
        it->second.param = venc_initial_svc_param();
    }
    return it->second;
}

// Rounds up to a multiple of 16: 120 becomes 128 and 128 stays.
uint32_t a16(uint32_t x)
{
    return (x + 15) / 16 * 16;
}

uint32_t ceil_div(uint32_t x, uint32_t n)
{
    return (x + n - 1) / n;
}

// Sizes in bytes. Zero means the codec has no such map, and a frame that brings one is refused.
struct MapSizes {
    uint64_t qp = 0;
    uint64_t skip = 0;
    uint64_t roi = 0;
};

// What the codec reads of each map for the channel's picture.
MapSizes map_sizes(const venc_chn_attr &a)
{
    // For 1920 x 1080 a row is 120 rounded up to 128. H.264 then needs 128 * 68 = 8704 bytes of qp
    // map and 64 * 68 = 4352 of skip weights; H.265 needs 256 * 34 = 8704 and 32 * 34 = 1088; JPEG
    // needs a region map of 32 * 68 = 2176.
    uint32_t w = a.word[VENC_ATTR_PIC_WIDTH], h = a.word[VENC_ATTR_PIC_HEIGHT];
    MapSizes m;
    uint64_t row = a16(ceil_div(w, 16));
    switch (a.payload()) {
    case PF_PT_H264:
        m.qp = row * ceil_div(h, 16);
        m.skip = static_cast<uint64_t>(a16(ceil_div(w, 32))) * ceil_div(h, 16);
        break;
    case PF_PT_H265:
        m.qp = row * 2 * ceil_div(h, 32);
        m.skip = static_cast<uint64_t>(a16(ceil_div(w, 64))) * ceil_div(h, 32);
        break;
    case PF_PT_JPEG:
    case PF_PT_MJPEG:
        m.roi = static_cast<uint64_t>(a16(ceil_div(w, 64))) * ceil_div(h, 16);
        break;
    default:
        break;
    }
    return m;
}

// The map's bytes, or false when they are not inside one live block.
bool read_map(uint64_t phys, uint64_t len, std::vector<uint8_t> *out)
{
    // A length of zero is refused without asking for memory. The bytes are copied out, so the
    // caller may reuse its map after the call.
    const uint8_t *p = len == 0 ? nullptr : mem_engine_ptr(phys, len);
    if (p == nullptr) {
        return false;
    }
    out->assign(p, p + len);
    return true;
}

int32_t find_chn(uint32_t chn, venc_chn_attr *attr, bool *receiving)
{
    if (chn >= PF_VENC_MAX_CHN) {
        return venc_err(PF_ERR_INVALID_CHNID);
    }
    return venc_chn_state(chn, attr, receiving) ? 0 : venc_err(PF_ERR_UNEXIST);
}

// An entry's argument and the existing channel it names, or the code refusing them.
template <typename T> int32_t check_target(uint32_t chn, const T *arg)
{
    if (arg == nullptr) {
        return venc_err(PF_ERR_NULL_PTR);
    }
    // find_chn has to write these somewhere; only its result matters here.
    venc_chn_attr attr;
    bool receiving = false;
    return find_chn(chn, &attr, &receiving);
}

void changed()
{
    side().changed.notify_all();
}

struct Hooks {
    Hooks()
    {
        on_reset([] {
            side().chns.clear();
            changed();
        });
        // The record goes with its channel, so a new channel of the same number starts with fresh
        // counters, scalable coding off and the initial parameters.
        venc_on_channel_drop([](uint32_t chn) { side().chns.erase(chn); });
    }
} hooks;

} // namespace

venc_svc_param venc_initial_svc_param()
{
    venc_svc_param p;
    for (size_t i = 0; i < sizeof p.byte; ++i) {
        p.byte[i] = static_cast<uint8_t>(0xA0 + i);
    }
    return p;
}

// Returns a copy. An unknown channel gives default counters, without the initial parameter pattern
// that state() fills in.
VencSideCounters venc_side_counters(uint32_t chn)
{
    Guard g(state_lock());
    auto it = side().chns.find(chn);
    return it == side().chns.end() ? VencSideCounters{} : it->second;
}

bool venc_side_wait(uint32_t chn, const std::function<bool(const VencSideCounters &)> &pred, int timeout_ms)
{
    // As with venc_wait, the caller must not already hold the state lock, or no other thread could
    // make the change waited for.
    std::unique_lock<std::recursive_mutex> lk(state_lock());
    // The encoder's own changes (frames taken) wake this wait too: every
    // send of a frame ends here, so one condition suffices.
    return side().changed.wait_for(lk, std::chrono::milliseconds(timeout_ms), [&] {
        auto it = side().chns.find(chn);
        return pred(it == side().chns.end() ? VencSideCounters{} : it->second);
    });
}

} // namespace pfh

using namespace pfh;

int32_t pf_mpi_venc_send_frame_ex(uint32_t chn, const venc_user_frame *frame, int32_t milli_sec)
{
    (void)milli_sec; // pictures are taken at once
    Guard g(state_lock());
    if (int32_t f = enter(__func__)) {
        return f;
    }
    if (frame == nullptr) {
        return venc_err(PF_ERR_NULL_PTR);
    }
    venc_chn_attr attr;
    bool receiving = false;
    if (int32_t e = find_chn(chn, &attr, &receiving)) {
        return e;
    }
    if (!receiving) {
        return venc_err(PF_ERR_NOT_PERM);
    }
    // Both kinds of map are checked and copied before the picture goes to the encoder, so a bad
    // map leaves no stream and no counter behind.
    MapSizes sizes = map_sizes(attr);
    std::vector<uint8_t> qp, skip, roi;
    const bool with_qp = frame->qpmap_word[0] != 0;
    const bool with_roi = frame->roimap_word != 0;
    // The first qp word switches both quantisation maps on together; one without the other is
    // refused. For JPEG the size is zero, which ends the test before memory is touched.
    if (with_qp && (sizes.qp == 0 || !read_map(frame->qpmap_phys, sizes.qp, &qp) ||
                    !read_map(frame->skip_weight_phys, sizes.skip, &skip))) {
        journal("venc: quantisation maps missing, outside memory or not of this codec");
        return venc_err(PF_ERR_ILLEGAL_PARAM);
    }
    if (with_roi && (sizes.roi == 0 || !read_map(frame->roimap_phys, sizes.roi, &roi))) {
        journal("venc: region-of-interest map missing, outside memory or not of this codec");
        return venc_err(PF_ERR_ILLEGAL_PARAM);
    }
    // Comes before the record is touched, so a refused picture is not counted. One dropped because
    // the ring is full returns success and is counted below.
    if (int32_t e = venc_take_sent_frame(chn, frame->frame)) {
        return e;
    }
    VencSideCounters &s = state(chn);
    ++s.frames_ex;
    s.last_frame = *frame;
    if (with_qp) {
        ++s.qpmap_frames;
        s.qpmap_phys.push_back(frame->qpmap_phys);
        // The 65th address pushes out the oldest one.
        if (s.qpmap_phys.size() > kPhysHistory) {
            s.qpmap_phys.erase(s.qpmap_phys.begin());
        }
        // Replaced only by a frame that brings maps; after one without them the bytes of the
        // earlier frame are still here.
        s.last_qpmap = std::move(qp);
        s.last_skip_weight = std::move(skip);
    }
    if (with_roi) {
        ++s.roimap_frames;
        s.last_roimap = std::move(roi);
    }
    changed();
    return 0;
}

int32_t pf_mpi_venc_enable_svc(uint32_t chn, pf_bool enable)
{
    Guard g(state_lock());
    if (int32_t f = enter(__func__)) {
        return f;
    }
    venc_chn_attr attr;
    bool receiving = false;
    if (int32_t e = find_chn(chn, &attr, &receiving)) {
        return e;
    }
    VencSideCounters &s = state(chn);
    // Counts every call that names an existing channel, even one refused below, and so wakes
    // waiters at once. svc_enables further down counts only accepted calls, those switching off
    // included.
    ++s.svc_enable_calls;
    changed();
    if (enable != PF_TRUE && enable != PF_FALSE) {
        return venc_err(PF_ERR_ILLEGAL_PARAM);
    }
    if (attr.payload() != PF_PT_H264 && attr.payload() != PF_PT_H265) {
        return venc_err(PF_ERR_NOT_SUPPORT);
    }
    // Switching off keeps the last region and the parameters; they are only closed to changes
    // until it is on again.
    s.svc_enabled = enable == PF_TRUE;
    ++s.svc_enables;
    changed();
    return 0;
}

int32_t pf_mpi_venc_send_svc_region(uint32_t chn, const venc_svc_region *region)
{
    Guard g(state_lock());
    if (int32_t f = enter(__func__)) {
        return f;
    }
    if (int32_t e = check_target(chn, region)) {
        return e;
    }
    VencSideCounters &s = state(chn);
    if (!s.svc_enabled) {
        return venc_err(PF_ERR_NOT_PERM);
    }
    // Must come before the loop, which uses the count as the bound for indexing the rectangle
    // array. A count of zero is accepted.
    if (region->count > PF_VENC_SVC_RECT_NUM) {
        return venc_err(PF_ERR_ILLEGAL_PARAM);
    }
    for (uint32_t i = 0; i < region->count; ++i) {
        const venc_svc_rect &r = region->rect[i];
        // The sums are made in 64 bits so that a large offset cannot wrap round and seem to fit. A
        // rectangle may touch the region's edge: x 1280 and width 640 fit a width of 1920.
        if (r.width == 0 || r.height == 0 || static_cast<uint64_t>(r.x) + r.width > region->width ||
            static_cast<uint64_t>(r.y) + r.height > region->height) {
            return venc_err(PF_ERR_ILLEGAL_PARAM);
        }
    }
    // Stored only after each rectangle has passed, so a refused call leaves the earlier region in
    // place.
    s.last_region = *region;
    ++s.region_sends;
    changed();
    return 0;
}

int32_t pf_mpi_venc_get_svc_param(uint32_t chn, venc_svc_param *param)
{
    Guard g(state_lock());
    if (int32_t f = enter(__func__)) {
        return f;
    }
    // Reading works while scalable coding is off too, and gives the initial pattern until
    // parameters are set.
    if (int32_t e = check_target(chn, param)) {
        return e;
    }
    *param = state(chn).param;
    return 0;
}

int32_t pf_mpi_venc_set_svc_param(uint32_t chn, const venc_svc_param *param)
{
    Guard g(state_lock());
    if (int32_t f = enter(__func__)) {
        return f;
    }
    if (int32_t e = check_target(chn, param)) {
        return e;
    }
    VencSideCounters &s = state(chn);
    if (!s.svc_enabled) {
        return venc_err(PF_ERR_NOT_PERM);
    }
    // Kept byte for byte without a check of the contents, so the get entry returns exactly what
    // was set.
    s.param = *param;
    ++s.param_sets;
    changed();
    return 0;
}
