// Contiguous memory as the system reaches it: allocation, free by exact
// (physical, processor) pair, cache flush, and fresh processor mappings of a
// range inside one live unit. Blocks do not depend on the media system being
// up: they survive pf_mpi_sys_exit, and the tear-down frees them after it.
#include <cstring>
#include <map>
#include <sys/mman.h>

#include "pf/sys.h"
#include "pfh_internal/core/core.h"
#include "pfh_internal/core/mem.h"
#include "pfh_internal/core/timing.h"

namespace pfh
{
namespace
{

// Hands out contiguous memory blocks, frees and flushes them, and maps ranges of them a second
// time into the process. The blocks live in the arena behind mem_alloc() and mem_find(); only the
// extra mappings are recorded here, keyed by the address given to the caller. Each call takes
// state_lock(), lets enter() refuse it, checks its arguments and only then acts. A reset unmaps
// whatever mappings are left, and the summary lists them.
constexpr uint64_t kPage = 4096;
constexpr size_t kNameMax = 32; // block names are kept to this many characters

// Keeps what the caller asked for apart from what was really mapped: phys and size serve the size
// check and the summary, base and len are what munmap() needs.
struct Mapping {
    uint64_t phys;
    uint32_t size;
    void *base; // page-aligned start of the mapping
    size_t len;
};

std::map<void *, Mapping> &mappings()
{
    static auto *m = new std::map<void *, Mapping>;
    return *m;
}

int32_t sys_err(uint32_t e)
{
    return pf_err(PF_ID_SYS, e);
}

// Shared by the cached and uncached calls, which differ only in the flag. The two output pointers
// are written only on success, so after an error they keep their old contents.
int32_t alloc(uint64_t *phys_addr, void **virt_addr, const char *name, const char *zone, uint32_t size,
              bool cached)
{
    if (phys_addr == nullptr || virt_addr == nullptr) {
        return sys_err(PF_ERR_NULL_PTR);
    }
    if (size == 0) {
        return sys_err(PF_ERR_ILLEGAL_PARAM);
    }
    // There is one zone; a named one must at least be a bounded name.
    if (zone != nullptr && strnlen(zone, kNameMax) >= kNameMax) {
        return sys_err(PF_ERR_ILLEGAL_PARAM);
    }
    std::string n = name == nullptr ? std::string() : std::string(name, strnlen(name, kNameMax));
    BlockInfo info;
    if (mem_alloc(size, n, cached, BlockKind::mmz, &info) == 0) {
        journal("mmz: no memory for " + std::to_string(size) + " bytes");
        return sys_err(PF_ERR_NOMEM);
    }
    *phys_addr = info.phys;
    *virt_addr = info.cpu;
    return 0;
}

void unmap_all()
{
    for (auto &[addr, m] : mappings()) {
        ::munmap(m.base, m.len);
    }
    mappings().clear();
}

} // namespace
} // namespace pfh

using namespace pfh;

int32_t pf_mpi_sys_mmz_alloc(uint64_t *phys_addr, void **virt_addr, const char *name, const char *zone,
                             uint32_t size)
{
    Guard g(state_lock());
    if (int32_t f = enter(__func__)) {
        return f;
    }
    return alloc(phys_addr, virt_addr, name, zone, size, false);
}

int32_t pf_mpi_sys_mmz_alloc_cached(uint64_t *phys_addr, void **virt_addr, const char *name, const char *zone,
                                    uint32_t size)
{
    Guard g(state_lock());
    if (int32_t f = enter(__func__)) {
        return f;
    }
    return alloc(phys_addr, virt_addr, name, zone, size, true);
}

int32_t pf_mpi_sys_mmz_free(uint64_t phys_addr, void *virt_addr)
{
    Guard g(state_lock());
    if (int32_t f = enter(__func__)) {
        return f;
    }
    if (virt_addr == nullptr) {
        return sys_err(PF_ERR_NULL_PTR);
    }
    BlockInfo info;
    // Only the exact start of a live block allocated here, with its own
    // processor address: a second free or a mismatched pair is refused.
    if (!mem_find(phys_addr, 1, &info) || info.phys != phys_addr || info.kind != BlockKind::mmz ||
        info.cpu != virt_addr) {
        journal("mmz: refused free of unknown pair");
        return sys_err(PF_ERR_ILLEGAL_PARAM);
    }
    mem_free(phys_addr);
    return 0;
}

int32_t pf_mpi_sys_flush_cache(uint64_t phys_addr, void *virt_addr, uint32_t size)
{
    Guard g(state_lock());
    if (int32_t f = enter(__func__)) {
        return f;
    }
    if (virt_addr == nullptr) {
        return sys_err(PF_ERR_NULL_PTR);
    }
    if (phys_addr == 0 || size == 0) {
        return sys_err(PF_ERR_ILLEGAL_PARAM);
    }
    BlockInfo info;
    if (!mem_find(phys_addr, size, &info)) {
        journal("flush: range outside one live block");
        return sys_err(PF_ERR_ILLEGAL_PARAM);
    }
    // Both addresses must lie equally far into the block: for a physical address 0x100 past its
    // start, virt_addr must be info.cpu + 0x100. An address below info.cpu wraps to a huge offset
    // and fails the comparison.
    uintptr_t cpu_off = reinterpret_cast<uintptr_t>(virt_addr) - reinterpret_cast<uintptr_t>(info.cpu);
    if (cpu_off != phys_addr - info.phys) {
        journal("flush: physical and processor offsets disagree");
        return sys_err(PF_ERR_ILLEGAL_PARAM);
    }
    // Started after the checks, so refused calls add neither time nor a call to the "memory"
    // total.
    Timed t("memory");
    mem_sync(phys_addr, size);
    return 0;
}

void *pf_mpi_sys_mmap(uint64_t phys_addr, uint32_t size)
{
    Guard g(state_lock());
    if (enter(__func__) != 0) {
        return nullptr;
    }
    BlockInfo info;
    if (size == 0 || !mem_find(phys_addr, size, &info)) {
        journal("mmap: range outside one live unit");
        return nullptr;
    }
    Timed t("memory");
    // mmap() works in whole pages, so the start is rounded down and the end up. For phys_addr
    // 0x5010 and size 0x2000, page is 0x5000, off is 0x10 and len is 0x3000.
    uint64_t page = phys_addr & ~(kPage - 1);
    uint64_t off = phys_addr - page;
    size_t len = static_cast<size_t>((off + size + kPage - 1) & ~(kPage - 1));
    // MAP_SHARED on the arena's descriptor makes writes through this mapping reach the same memory
    // as the block's other views.
    void *base = ::mmap(nullptr, len, PROT_READ | PROT_WRITE, MAP_SHARED, mem_arena_fd(),
                        static_cast<off_t>(mem_file_offset(page)));
    if (base == MAP_FAILED) {
        return nullptr;
    }
    // The offset is added back so the caller's pointer matches phys_addr exactly; in the example
    // above it is base + 0x10.
    void *addr = static_cast<uint8_t *>(base) + off;
    mappings()[addr] = Mapping{phys_addr, size, base, len};
    return addr;
}

int32_t pf_mpi_sys_munmap(void *virt_addr, uint32_t size)
{
    Guard g(state_lock());
    if (int32_t f = enter(__func__)) {
        return f;
    }
    if (virt_addr == nullptr) {
        return sys_err(PF_ERR_NULL_PTR);
    }
    auto it = mappings().find(virt_addr);
    // The caller must pass the pointer and size of the original request, not the page-rounded
    // ones. A second unmap finds no record and is refused.
    if (it == mappings().end() || it->second.size != size) {
        journal("munmap: not a recorded mapping");
        return sys_err(PF_ERR_ILLEGAL_PARAM);
    }
    Timed t("memory");
    ::munmap(it->second.base, it->second.len);
    mappings().erase(it);
    return 0;
}

namespace pfh
{

size_t mem_mapping_count()
{
    Guard g(state_lock());
    return mappings().size();
}

namespace
{
struct Hooks {
    Hooks()
    {
        on_reset(unmap_all);
        on_summary([](std::string &s) {
            s += "memory mappings: " + std::to_string(mappings().size()) + "\n";
            for (auto &[addr, m] : mappings()) {
                char line[96];
                snprintf(line, sizeof line, "  mapping %#llx size %u\n",
                         static_cast<unsigned long long>(m.phys), m.size);
                s += line;
            }
        });
    }
} hooks;
} // namespace

} // namespace pfh
