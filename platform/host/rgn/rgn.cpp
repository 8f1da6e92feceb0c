// Overlay regions: each overlay region owns its canvases (as many as its
// attributes ask, one or two) in the contiguous arena. A canvas is handed
// out by get, drawn by the processor, and published by update; the next get
// hands out the other canvas, so that the one shown is never the one drawn.
#include "pf/rgn.h"

#include <cstring>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "pf_host/rgn.h"
#include "pfh_internal/core/bind.h"
#include "pfh_internal/core/core.h"
#include "pfh_internal/core/limits.h"
#include "pfh_internal/core/media.h"
#include "pfh_internal/core/mem.h"
#include "pfh_internal/rgn/canvas_format.h"
#include "pfh_internal/vpss/processing.h"

namespace pfh
{
namespace
{

constexpr int32_t rgn_err(uint32_t e)
{
    return pf_err(PF_ID_RGN, e);
}

// What a freshly made canvas holds: not zeros, so that a caller who shows
// parts it never wrote sees it.
constexpr uint8_t kStaleByte = 0xA5;
// Canvas rows are rounded up to a multiple of this many bytes: 100 pixels at 16 bits need 200
// bytes and get a stride of 256.
constexpr uint32_t kStrideAlign = 64;
// Bounding both sides also keeps the 32-bit row arithmetic in create from overflowing: 8192 pixels
// at 32 bits each are 262144 bits.
constexpr uint32_t kMaxSide = 8192;
constexpr uint32_t kMaxCanvases = 2;

// State of one live handle. `phys` and `cpu` repeat the entry of `canvases` at index `current` and
// have to change together with it. A `phys` of 0 marks a region without canvases, which is how get
// and set_bit_map recognise the types that have none.
struct Region {
    rgn_attr attr;
    // The canvas handed out next (and written by a bitmap): one of `canvases`.
    uint64_t phys = 0;
    uint8_t *cpu = nullptr;
    // Arena address and host pointer of each block. Copying a Region copies these pairs, not the
    // memory, and no destructor releases it: free_canvases has to be called before a region is
    // dropped.
    std::vector<std::pair<uint64_t, uint8_t *>> canvases;
    size_t current = 0;
    // Points into one of `canvases`; null until the first update.
    uint8_t *published = nullptr;
    size_t size = 0;
    uint32_t stride = 0;
    // Set by get and cleared by update, so that each update needs a get before it.
    bool handed_out = false;
    uint64_t updates = 0;
    uint64_t bitmaps = 0;
    // Holds at most one entry per channel, since attach refuses a second.
    std::vector<std::pair<media_chn, rgn_chn_attr>> attached;
};

bool same_chn(const media_chn &a, const media_chn &b)
{
    return a.mod_id == b.mod_id && a.dev_id == b.dev_id && a.chn_id == b.chn_id;
}

// Bytes of one row of a bitmap: 2 and 4 bits a pixel pack from the top bits.
uint64_t bitmap_row_bytes(uint32_t pixel_format, uint32_t width)
{
    switch (pixel_format) {
    case RGN_PIXEL_FORMAT_ARGB1555:
    case RGN_PIXEL_FORMAT_ARGB4444:
        return 2ull * width;
    case RGN_PIXEL_FORMAT_ARGB8888:
        return 4ull * width;
    case RGN_PIXEL_FORMAT_CLUT2:
        return width / 4;
    case RGN_PIXEL_FORMAT_CLUT4:
        return width / 2;
    default:
        return 0;
    }
}

// Live regions by handle. The map is allocated once and never destroyed, so it stays usable while
// other static objects are torn down at exit.
std::map<rgn_handle, Region> &regions()
{
    static auto *m = new std::map<rgn_handle, Region>;
    return *m;
}

// Gives the blocks back and clears each pointer into them. `current` and `handed_out` keep their
// values, so the region is meant to be discarded afterwards, as the callers here do.
void free_canvases(Region &r)
{
    for (const auto &c : r.canvases) {
        mem_free(c.first);
    }
    r.canvases.clear();
    r.phys = 0;
    r.cpu = nullptr;
    r.published = nullptr;
}

// The blocks must go first: clearing the map alone would lose their addresses and leak them.
void drop_all()
{
    for (auto &[h, r] : regions()) {
        free_canvases(r);
    }
    regions().clear();
}

// The pointer is to a map node: adding other regions leaves it valid, erasing this one does not.
// Use it only while the state lock is held.
Region *find(rgn_handle h)
{
    auto it = regions().find(h);
    return it == regions().end() ? nullptr : &it->second;
}

// The region an entry names, once the entry has its arguments.
int32_t lookup(rgn_handle handle, bool args_given, Region **r)
{
    // A missing argument is reported ahead of an unknown handle when both apply.
    if (!args_given) {
        return rgn_err(PF_ERR_NULL_PTR);
    }
    *r = find(handle);
    return *r == nullptr ? rgn_err(PF_ERR_UNEXIST) : 0;
}

// The single static instance registers the callbacks during static initialisation, so regions are
// dropped on a reset as well as on system exit without an explicit setup call.
struct Hooks {
    Hooks()
    {
        on_reset(drop_all);
        on_sys_exit(drop_all);
        on_summary([](std::string &s) {
            s += "regions: " + std::to_string(regions().size()) + " live\n";
            for (auto &[h, r] : regions()) {
                s += "  region " + std::to_string(h) + " " + std::to_string(r.attr.width) + "x" +
                     std::to_string(r.attr.height) + " updates " + std::to_string(r.updates);
                if (r.bitmaps != 0) {
                    s += " bitmaps " + std::to_string(r.bitmaps);
                }
                if (!r.attached.empty()) {
                    s += " attached " + std::to_string(r.attached.size());
                }
                s += "\n";
            }
        });
    }
} hooks;

} // namespace
} // namespace pfh

using namespace pfh;

// The order of the checks decides which error a caller sees: null argument, handle out of range,
// system not up, handle taken, and only then the attributes.
int32_t pf_mpi_rgn_create(rgn_handle handle, const rgn_attr *attr)
{
    Guard g(state_lock());
    if (int32_t f = enter(__func__)) {
        return f;
    }
    if (attr == nullptr) {
        return rgn_err(PF_ERR_NULL_PTR);
    }
    if (handle < 0 || handle >= RGN_MAX_HANDLE) {
        return rgn_err(PF_ERR_INVALID_CHNID);
    }
    if (!sys_is_up()) {
        return rgn_err(PF_ERR_NOTREADY);
    }
    if (find(handle) != nullptr) {
        return rgn_err(PF_ERR_EXIST);
    }
    // Built in a local and stored at the very end, so a failed create leaves no half-made region
    // under the handle.
    Region r;
    r.attr = *attr;
    if (attr->type == RGN_TYPE_OVERLAY || attr->type == RGN_TYPE_OVERLAYEX) {
        const uint32_t bits = canvas_bits(attr->pixel_format);
        if (bits == 0) {
            return rgn_err(PF_ERR_NOT_SUPPORT);
        }
        if (attr->width == 0 || attr->height == 0 || attr->width > kMaxSide || attr->height > kMaxSide) {
            return rgn_err(PF_ERR_ILLEGAL_PARAM);
        }
        // Bits are rounded up to whole bytes, then to the stride: 100 pixels at 4 bits give (400 +
        // 7) / 8 = 50 bytes and a stride of 64.
        const uint32_t row = (attr->width * bits + 7) / 8;
        r.stride = (row + kStrideAlign - 1) / kStrideAlign * kStrideAlign;
        r.size = static_cast<size_t>(r.stride) * attr->height;
        // A count of 0 is taken as one canvas; more than two is refused before anything is
        // allocated.
        const uint32_t count = attr->canvas_num == 0 ? 1 : attr->canvas_num;
        if (count > kMaxCanvases) {
            return rgn_err(PF_ERR_ILLEGAL_PARAM);
        }
        for (uint32_t i = 0; i < count; ++i) {
            BlockInfo info;
            uint64_t phys = mem_alloc(r.size, "region " + std::to_string(handle) + " canvas", false,
                                      BlockKind::canvas, &info);
            if (phys == 0) {
                // When the second canvas fails, the first is already in the local region and would
                // leak without this.
                free_canvases(r);
                return rgn_err(PF_ERR_NOMEM);
            }
            // Each canvas its own stale pattern, so that one shown in place
            // of the other shows.
            memset(info.cpu, static_cast<uint8_t>(kStaleByte + i), r.size);
            r.canvases.emplace_back(phys, info.cpu);
        }
        r.phys = r.canvases[0].first;
        // The remaining types up to RGN_TYPE_MOSAICEX are accepted without canvases and keep
        // `phys` at 0.
        r.cpu = r.canvases[0].second;
    } else if (attr->type > RGN_TYPE_MOSAICEX) {
        return rgn_err(PF_ERR_ILLEGAL_PARAM);
    }
    // The map's copy takes over the blocks; the local goes out of scope without freeing them.
    regions()[handle] = r;
    return 0;
}

int32_t pf_mpi_rgn_destroy(rgn_handle handle)
{
    Guard g(state_lock());
    if (int32_t f = enter(__func__)) {
        return f;
    }
    Region *r = find(handle);
    if (r == nullptr) {
        return rgn_err(PF_ERR_UNEXIST);
    }
    // After this, pointers obtained from get or from rgn_published_canvas are dead. The
    // attachments vanish with the entry, so no detach is needed first.
    free_canvases(*r);
    regions().erase(handle);
    return 0;
}

int32_t pf_mpi_rgn_get_attr(rgn_handle handle, rgn_attr *attr)
{
    Guard g(state_lock());
    if (int32_t f = enter(__func__)) {
        return f;
    }
    Region *r = nullptr;
    if (int32_t e = lookup(handle, attr != nullptr, &r)) {
        return e;
    }
    *attr = r->attr;
    return 0;
}

int32_t pf_mpi_rgn_get_canvas_info(rgn_handle handle, rgn_canvas_info *info)
{
    Guard g(state_lock());
    if (int32_t f = enter(__func__)) {
        return f;
    }
    Region *r = nullptr;
    if (int32_t e = lookup(handle, info != nullptr, &r)) {
        return e;
    }
    if (r->phys == 0) {
        return rgn_err(PF_ERR_NOT_SUPPORT);
    }
    *info = rgn_canvas_info{};
    info->phys_addr = r->phys;
    info->virt_addr = reinterpret_cast<uintptr_t>(r->cpu);
    info->width = r->attr.width;
    info->height = r->attr.height;
    info->stride = r->stride;
    info->pixel_format = r->attr.pixel_format;
    info->size = r->size;
    // Nothing advances here: repeated gets before an update return the same canvas.
    r->handed_out = true;
    return 0;
}

int32_t pf_mpi_rgn_update_canvas(rgn_handle handle)
{
    Guard g(state_lock());
    if (int32_t f = enter(__func__)) {
        return f;
    }
    Region *r = find(handle);
    if (r == nullptr) {
        return rgn_err(PF_ERR_UNEXIST);
    }
    // Without a get since the last update there is no newly drawn canvas to publish.
    if (!r->handed_out) {
        return rgn_err(PF_ERR_NOT_PERM);
    }
    r->handed_out = false;
    ++r->updates;
    // Also keeps the modulo below from dividing by zero.
    if (!r->canvases.empty()) {
        // Publish before advancing. With two canvases, index 0 is published and 1 is handed out
        // next, then 1 is published and 0 comes back. With one, (0 + 1) % 1 stays 0, so the
        // published canvas is also the one drawn next.
        r->published = r->canvases[r->current].second;
        r->current = (r->current + 1) % r->canvases.size();
        r->phys = r->canvases[r->current].first;
        r->cpu = r->canvases[r->current].second;
    }
    return 0;
}

int32_t pf_mpi_rgn_attach_to_chn(rgn_handle handle, const media_chn *chn, const rgn_chn_attr *attr)
{
    Guard g(state_lock());
    if (int32_t f = enter(__func__)) {
        return f;
    }
    Region *r = nullptr;
    if (int32_t e = lookup(handle, chn != nullptr && attr != nullptr, &r)) {
        return e;
    }
    // A malformed channel and a well-formed one that does not exist give different errors. For
    // VPSS, existence is judged by the group in `dev_id` alone.
    if (!endpoint_valid(*chn)) {
        return rgn_err(PF_ERR_INVALID_CHNID);
    }
    // A region lies over the pictures of a channel that is there.
    const bool there = chn->mod_id == PF_ID_VPSS ? vpss_grp_exists(chn->dev_id) : endpoint_exists(*chn);
    if (!there) {
        return rgn_err(PF_ERR_UNEXIST);
    }
    // The second word has to repeat the type the region was created with.
    if (attr->word[0] > 1 || attr->word[1] != r->attr.type) {
        return rgn_err(PF_ERR_ILLEGAL_PARAM);
    }
    // A second attach to the same channel is refused even with other attributes; changing them
    // takes a detach first. Different channels may share one region.
    for (const auto &a : r->attached) {
        if (same_chn(a.first, *chn)) {
            return rgn_err(PF_ERR_EXIST);
        }
    }
    r->attached.emplace_back(*chn, *attr);
    return 0;
}

int32_t pf_mpi_rgn_detach_from_chn(rgn_handle handle, const media_chn *chn)
{
    Guard g(state_lock());
    if (int32_t f = enter(__func__)) {
        return f;
    }
    Region *r = nullptr;
    if (int32_t e = lookup(handle, chn != nullptr, &r)) {
        return e;
    }
    // The channel's existence is not checked, so a region can still be detached after its channel
    // has gone. Returning right after the erase matters, because `it` is no longer valid then.
    for (auto it = r->attached.begin(); it != r->attached.end(); ++it) {
        if (same_chn(it->first, *chn)) {
            r->attached.erase(it);
            return 0;
        }
    }
    return rgn_err(PF_ERR_UNEXIST);
}

// Writes into the canvas that get would hand out next, without publishing it or setting
// `handed_out`. With two canvases the bitmap becomes the published picture only after a get and an
// update.
int32_t pf_mpi_rgn_set_bit_map(rgn_handle handle, const rgn_bitmap *bitmap)
{
    Guard g(state_lock());
    if (int32_t f = enter(__func__)) {
        return f;
    }
    Region *r = nullptr;
    if (int32_t e = lookup(handle, bitmap != nullptr && bitmap->data != nullptr, &r)) {
        return e;
    }
    if (r->phys == 0) {
        return rgn_err(PF_ERR_NOT_SUPPORT);
    }
    const uint64_t row = bitmap_row_bytes(bitmap->pixel_format, bitmap->width);
    // The format must match exactly, as nothing is converted. A smaller bitmap is allowed: it
    // lands in the top-left corner and the rest of the canvas keeps its bytes.
    if (bitmap->pixel_format != r->attr.pixel_format || bitmap->width == 0 || bitmap->height == 0 ||
        bitmap->width > r->attr.width || bitmap->height > r->attr.height || row > r->stride) {
        return rgn_err(PF_ERR_ILLEGAL_PARAM);
    }
    const auto *src = static_cast<const uint8_t *>(bitmap->data);
    // Source rows are packed without padding while canvas rows are a stride apart: a 100-pixel
    // ARGB1555 row moves 200 bytes, then the target advances by 256.
    for (uint32_t y = 0; y < bitmap->height; ++y) {
        memcpy(r->cpu + static_cast<size_t>(y) * r->stride, src + static_cast<size_t>(y * row), row);
    }
    ++r->bitmaps;
    return 0;
}

namespace pfh
{

// `attr` may be null when only the yes or no matters; it is left untouched when the result is
// false.
bool rgn_attachment(int32_t handle, const bind_endpoint &chn, rgn_chn_attr *attr)
{
    Guard g(state_lock());
    Region *r = find(handle);
    if (r == nullptr) {
        return false;
    }
    for (const auto &a : r->attached) {
        if (same_chn(a.first, chn)) {
            if (attr != nullptr) {
                *attr = a.second;
            }
            return true;
        }
    }
    return false;
}

// Handles come out in ascending order, the order of the map.
std::vector<int32_t> rgn_handles()
{
    Guard g(state_lock());
    std::vector<int32_t> v;
    for (const auto &[h, r] : regions()) {
        v.push_back(h);
    }
    return v;
}

// An unknown handle and a region without bitmaps both give 0.
uint64_t rgn_bitmaps_set(int32_t handle)
{
    Guard g(state_lock());
    Region *r = find(handle);
    return r == nullptr ? 0 : r->bitmaps;
}

// Counts all canvases held, whether published or waiting to be drawn.
uint64_t rgn_canvas_blocks()
{
    Guard g(state_lock());
    uint64_t n = 0;
    for (const auto &[h, r] : regions()) {
        n += r.canvases.size();
    }
    return n;
}

// Null for an unknown handle and before the first update. The pointer outlives the lock taken
// here, but not the region.
const uint8_t *rgn_published_canvas(int32_t handle)
{
    Guard g(state_lock());
    Region *r = find(handle);
    return r == nullptr ? nullptr : r->published;
}

} // namespace pfh
