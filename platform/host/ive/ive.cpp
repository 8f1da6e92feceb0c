// The stand-in's image engine: DMA tasks that copy a block of rows between
// frames, images and contiguous blocks of the arena, and the query of a
// task's end. The copy is made on the engine's view when the task is
// submitted; a scripted number of queries answers busy first, so that the
// callers' polling is exercised. Both sides must lie inside one live block
// each: an address outside the arena is refused, never touched.
#include <cstring>
#include <set>

#include "pf/ive.h"
#include "pf_host/ive.h"
#include "pfh_internal/core/core.h"
#include "pfh_internal/core/media.h"
#include "pfh_internal/core/mem.h"

namespace pfh
{
namespace
{

constexpr uint32_t kMaxSide = 4096;
constexpr size_t kMaxTasks = 4096; // unqueried tasks remembered

int32_t ive_err(uint32_t e)
{
    return pf_err(PF_ID_IVE, e);
}

struct Ive {
    IveCounters counters{};
    uint32_t busy_script = 0;
    ive_handle next = 1;
    std::set<ive_handle> tasks; // submitted, not yet reported ended
};

Ive &ive()
{
    static Ive *v = new Ive;
    return *v;
}

// Bytes a side spans: height - 1 strides and one last row.
uint64_t span(const ive_data &d)
{
    return static_cast<uint64_t>(d.stride) * (d.height - 1) + d.width;
}

int32_t check_side(const ive_data &d)
{
    if (d.width == 0 || d.height == 0 || d.width > kMaxSide || d.height > kMaxSide || d.stride < d.width) {
        return ive_err(PF_ERR_ILLEGAL_PARAM);
    }
    if (d.phys_addr == 0) {
        return ive_err(PF_ERR_NULL_PTR);
    }
    if (mem_engine_ptr(d.phys_addr, span(d)) == nullptr) {
        journal("ive: dma side outside one live block");
        return ive_err(PF_ERR_ILLEGAL_PARAM);
    }
    return 0;
}

struct Hooks {
    Hooks()
    {
        on_reset([] { ive() = Ive{}; });
        on_summary([](std::string &s) {
            const IveCounters &c = ive().counters;
            s += "ive: dma tasks " + std::to_string(c.dma_tasks) + ", queries " + std::to_string(c.queries) +
                 ", running " + std::to_string(ive().tasks.size()) + "\n";
        });
    }
} hooks;

} // namespace

IveCounters ive_counters()
{
    Guard g(state_lock());
    return ive().counters;
}

void ive_script_busy(uint32_t times)
{
    Guard g(state_lock());
    ive().busy_script = times;
}

} // namespace pfh

using namespace pfh;

int32_t pf_mpi_ive_dma(ive_handle *handle, const ive_data *src, const ive_data *dst, const ive_dma_ctrl *ctrl,
                       pf_bool instant)
{
    Guard g(state_lock());
    if (int32_t f = enter(__func__)) {
        return f;
    }
    if (handle == nullptr || src == nullptr || dst == nullptr || ctrl == nullptr) {
        return ive_err(PF_ERR_NULL_PTR);
    }
    if (instant != PF_TRUE && instant != PF_FALSE) {
        return ive_err(PF_ERR_ILLEGAL_PARAM);
    }
    if (!sys_is_up()) {
        return ive_err(PF_ERR_NOT_PERM);
    }
    // Only the direct copy is modelled; its control words are all zero.
    static const ive_dma_ctrl zero{};
    if (std::memcmp(ctrl, &zero, sizeof zero) != 0) {
        return ive_err(PF_ERR_NOT_SUPPORT);
    }
    if (int32_t e = check_side(*src)) {
        return e;
    }
    if (int32_t e = check_side(*dst)) {
        return e;
    }
    if (src->width != dst->width || src->height != dst->height) {
        journal("ive: dma sides of different sizes");
        return ive_err(PF_ERR_ILLEGAL_PARAM);
    }
    const uint8_t *s = mem_engine_ptr(src->phys_addr, span(*src));
    uint8_t *d = mem_engine_ptr(dst->phys_addr, span(*dst));
    for (uint32_t y = 0; y < src->height; ++y) {
        std::memmove(d + static_cast<size_t>(y) * dst->stride, s + static_cast<size_t>(y) * src->stride,
                     src->width);
    }
    ive_handle h = ive().next;
    ive().next = h == INT32_MAX ? 1 : h + 1;
    if (ive().tasks.size() >= kMaxTasks) {
        ive().tasks.erase(ive().tasks.begin()); // long ended; nobody asked
    }
    ive().tasks.insert(h);
    ++ive().counters.dma_tasks;
    ive().counters.bytes_copied += static_cast<uint64_t>(src->width) * src->height;
    *handle = h;
    return 0;
}

int32_t pf_mpi_ive_query(ive_handle handle, pf_bool *finish, pf_bool block)
{
    Guard g(state_lock());
    if (int32_t f = enter(__func__)) {
        return f;
    }
    if (finish == nullptr) {
        return ive_err(PF_ERR_NULL_PTR);
    }
    if (block != PF_TRUE && block != PF_FALSE) {
        return ive_err(PF_ERR_ILLEGAL_PARAM);
    }
    if (ive().tasks.count(handle) == 0) {
        journal("ive: query of a task never submitted or already reported ended");
        return ive_err(PF_ERR_ILLEGAL_PARAM);
    }
    ++ive().counters.queries;
    if (ive().busy_script > 0) {
        --ive().busy_script;
        ++ive().counters.busy_answers;
        *finish = PF_FALSE;
        return PF_ERR_IVE_BUSY;
    }
    ive().tasks.erase(handle);
    *finish = PF_TRUE;
    return 0;
}
