// The contiguous-memory arena. One sparse memfd file stands for physical
// memory: a block's physical address is its file offset plus kPhysBase, and
// its processor view is a real shared mapping of that file range, so that
// pf_mpi_sys_mmap can hand out fresh mappings that see the same bytes.
//
// Cached blocks get a second, separate engine view (anonymous memory) and a
// snapshot of the last synchronised contents. A flush compares both sides
// with the snapshot line by line: what the processor changed goes to the
// engine, what only the engine changed comes back; where both changed the
// processor's dirty line wins, as a write-back would.
//
// Freed views are replaced by inaccessible reservations so that a use after
// free faults instead of reading a recycled block.
#include "pfh_internal/core/mem.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <map>
#include <sys/mman.h>
#include <unistd.h>

#include "pfh_internal/core/core.h"

namespace pfh
{
namespace
{

constexpr uint64_t kPage = 4096;
// Above 4 GiB, so that an address cut to 32 bits never names a live block.
constexpr uint64_t kPhysBase = 0x110000000ull;
// Address space of the arena file (sparse: only touched pages cost memory).
constexpr uint64_t kSpan = 64ull << 30;
// Live bytes the arena hands out before it answers "no memory".
constexpr uint64_t kCapacity = 3ull << 30;
// Address space kept reserved for freed views before the oldest is released.
constexpr uint64_t kTombstoneMax = 2ull << 30;
constexpr size_t kLine = 64;
// What a new block holds: not zeros, as on a real platform whose memory
// keeps what its last user left, so that a caller who forgets to clear a
// block reads garbage in tests too.
constexpr uint8_t kFreshByte = 0xC3;

struct Block {
    BlockInfo info;
    uint64_t span;     // size rounded up to pages: the block's share of the arena
    uint8_t *snapshot; // cached blocks: contents at the last flush
};

struct Arena {
    int fd = -1;
    std::map<uint64_t, Block> blocks;           // by physical start
    std::map<const uint8_t *, uint64_t> by_cpu; // processor view start -> phys
    uint64_t cursor = kPhysBase;
    uint64_t live = 0;
    std::deque<std::pair<void *, size_t>> tombstones;
    uint64_t tomb_bytes = 0;
};

Arena &arena()
{
    static Arena *a = new Arena;
    return *a;
}

bool ensure_file(Arena &a)
{
    if (a.fd >= 0) {
        return true;
    }
    int fd = memfd_create("pf_host_mmz", MFD_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    if (ftruncate(fd, static_cast<off_t>(kSpan)) != 0) {
        ::close(fd);
        return false;
    }
    a.fd = fd;
    return true;
}

uint64_t round_page(uint64_t v)
{
    return (v + kPage - 1) & ~(kPage - 1);
}

// Next fit from the cursor, wrapping once: physical addresses are not
// reused soon after a free, so a stale one is refused rather than aliased.
uint64_t find_gap(Arena &a, uint64_t span)
{
    auto try_from = [&](uint64_t start, uint64_t limit) -> uint64_t {
        uint64_t at = start;
        auto it = a.blocks.upper_bound(at);
        if (it != a.blocks.begin()) {
            auto prev = std::prev(it);
            at = std::max(at, prev->first + prev->second.span);
        }
        for (;;) {
            uint64_t next = it == a.blocks.end() ? kPhysBase + kSpan : it->first;
            if (next > limit) {
                next = std::max(limit, at);
            }
            if (next >= at && next - at >= span) {
                return at;
            }
            if (it == a.blocks.end() || it->first >= limit) {
                return 0;
            }
            at = it->first + it->second.span;
            ++it;
        }
    };
    uint64_t at = try_from(a.cursor, kPhysBase + kSpan);
    if (at == 0) {
        at = try_from(kPhysBase, kPhysBase + kSpan);
    }
    return at;
}

void bury(Arena &a, void *p, size_t len)
{
    void *r = ::mmap(p, len, PROT_NONE, MAP_FIXED | MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (r == MAP_FAILED) {
        ::munmap(p, len);
        return;
    }
    a.tombstones.emplace_back(p, len);
    a.tomb_bytes += len;
    while (a.tomb_bytes > kTombstoneMax && !a.tombstones.empty()) {
        ::munmap(a.tombstones.front().first, a.tombstones.front().second);
        a.tomb_bytes -= a.tombstones.front().second;
        a.tombstones.pop_front();
    }
}

void release(Arena &a, Block &b)
{
    bury(a, b.info.cpu, b.span);
    if (b.info.cached) {
        bury(a, b.info.engine, b.span);
        ::munmap(b.snapshot, b.span);
    }
    fallocate(a.fd, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, static_cast<off_t>(b.info.phys - kPhysBase),
              static_cast<off_t>(b.span));
    a.live -= b.span;
}

Block *containing(Arena &a, uint64_t phys, size_t len)
{
    auto it = a.blocks.upper_bound(phys);
    if (it == a.blocks.begin()) {
        return nullptr;
    }
    --it;
    Block &b = it->second;
    uint64_t off = phys - b.info.phys;
    if (off >= b.info.size || len > b.info.size - off) {
        return nullptr;
    }
    return &b;
}

const char *kind_name(BlockKind k)
{
    switch (k) {
    case BlockKind::mmz:
        return "mmz";
    case BlockKind::pool:
        return "pool";
    case BlockKind::canvas:
        return "canvas";
    }
    return "?";
}

} // namespace

uint64_t mem_alloc(size_t size, const std::string &name, bool cached, BlockKind kind, BlockInfo *out)
{
    Guard g(state_lock());
    Arena &a = arena();
    if (size == 0 || size > kCapacity || !ensure_file(a)) {
        return 0;
    }
    uint64_t span = round_page(size);
    if (a.live + span > kCapacity) {
        return 0;
    }
    uint64_t phys = find_gap(a, span);
    if (phys == 0) {
        return 0;
    }
    void *cpu =
        ::mmap(nullptr, span, PROT_READ | PROT_WRITE, MAP_SHARED, a.fd, static_cast<off_t>(phys - kPhysBase));
    if (cpu == MAP_FAILED) {
        return 0;
    }
    Block b{};
    b.span = span;
    b.info.phys = phys;
    b.info.cpu = static_cast<uint8_t *>(cpu);
    b.info.engine = b.info.cpu;
    b.info.size = size;
    b.info.cached = cached;
    b.info.kind = kind;
    b.info.name = name;
    if (cached) {
        void *eng = ::mmap(nullptr, span, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        void *snap = ::mmap(nullptr, span, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (eng == MAP_FAILED || snap == MAP_FAILED) {
            if (eng != MAP_FAILED) {
                ::munmap(eng, span);
            }
            if (snap != MAP_FAILED) {
                ::munmap(snap, span);
            }
            ::munmap(cpu, span);
            return 0;
        }
        b.info.engine = static_cast<uint8_t *>(eng);
        b.snapshot = static_cast<uint8_t *>(snap);
    }
    // Both views and the snapshot agree, so the fill is no change to flush.
    memset(b.info.cpu, kFreshByte, size);
    if (cached) {
        memset(b.info.engine, kFreshByte, size);
        memset(b.snapshot, kFreshByte, size);
    }
    a.blocks.emplace(phys, b);
    a.by_cpu[b.info.cpu] = phys;
    a.cursor = phys + span;
    a.live += span;
    if (out != nullptr) {
        *out = b.info;
    }
    return phys;
}

bool mem_free(uint64_t phys)
{
    Guard g(state_lock());
    Arena &a = arena();
    auto it = a.blocks.find(phys);
    if (it == a.blocks.end()) {
        return false;
    }
    a.by_cpu.erase(it->second.info.cpu);
    release(a, it->second);
    a.blocks.erase(it);
    return true;
}

bool mem_find(uint64_t phys, size_t len, BlockInfo *out)
{
    Guard g(state_lock());
    Block *b = containing(arena(), phys, len);
    if (b == nullptr) {
        return false;
    }
    if (out != nullptr) {
        *out = b->info;
    }
    return true;
}

bool mem_find_cpu(const void *cpu, size_t len, BlockInfo *out)
{
    Guard g(state_lock());
    Arena &a = arena();
    const uint8_t *p = static_cast<const uint8_t *>(cpu);
    auto it = a.by_cpu.upper_bound(p);
    if (it == a.by_cpu.begin()) {
        return false;
    }
    --it;
    const Block &b = a.blocks.at(it->second);
    // Compare as integers: the pointers may belong to unrelated objects.
    uintptr_t off = reinterpret_cast<uintptr_t>(p) - reinterpret_cast<uintptr_t>(b.info.cpu);
    if (off >= b.info.size || len > b.info.size - off) {
        return false;
    }
    if (out != nullptr) {
        *out = b.info;
    }
    return true;
}

uint8_t *mem_engine_ptr(uint64_t phys, size_t len)
{
    Guard g(state_lock());
    Block *b = containing(arena(), phys, len);
    return b == nullptr ? nullptr : b->info.engine + (phys - b->info.phys);
}

uint8_t *mem_cpu_ptr(uint64_t phys, size_t len)
{
    Guard g(state_lock());
    Block *b = containing(arena(), phys, len);
    return b == nullptr ? nullptr : b->info.cpu + (phys - b->info.phys);
}

bool mem_sync(uint64_t phys, size_t len)
{
    Guard g(state_lock());
    Block *b = containing(arena(), phys, len);
    if (b == nullptr) {
        return false;
    }
    if (!b->info.cached) {
        return true;
    }
    // Whole cache lines, clipped to the block.
    uint64_t off = phys - b->info.phys;
    uint64_t lo = off / kLine * kLine;
    uint64_t hi = std::min<uint64_t>(b->info.size, (off + len + kLine - 1) / kLine * kLine);
    uint8_t *cpu = b->info.cpu;
    uint8_t *eng = b->info.engine;
    uint8_t *snap = b->snapshot;
    for (uint64_t at = lo; at < hi; at += kLine) {
        size_t n = static_cast<size_t>(std::min<uint64_t>(kLine, hi - at));
        bool cpu_dirty = std::memcmp(cpu + at, snap + at, n) != 0;
        bool eng_dirty = std::memcmp(eng + at, snap + at, n) != 0;
        if (cpu_dirty) {
            std::memcpy(eng + at, cpu + at, n);
        } else if (eng_dirty) {
            std::memcpy(cpu + at, eng + at, n);
        } else {
            continue;
        }
        std::memcpy(snap + at, cpu + at, n);
    }
    return true;
}

int mem_arena_fd()
{
    return arena().fd;
}

uint64_t mem_file_offset(uint64_t phys)
{
    return phys - kPhysBase;
}

std::vector<BlockInfo> mem_blocks()
{
    Guard g(state_lock());
    std::vector<BlockInfo> v;
    for (auto &[phys, b] : arena().blocks) {
        v.push_back(b.info);
    }
    return v;
}

void mem_reset()
{
    Guard g(state_lock());
    Arena &a = arena();
    for (auto &[phys, b] : a.blocks) {
        release(a, b);
    }
    a.blocks.clear();
    a.by_cpu.clear();
    a.cursor = kPhysBase;
    a.live = 0;
}

namespace
{
struct Hooks {
    Hooks()
    {
        on_reset(mem_reset);
        on_summary([](std::string &s) {
            Arena &a = arena();
            // Pool blocks are the pools' to report; list what callers own.
            size_t owned = 0;
            for (auto &[phys, b] : a.blocks) {
                owned += b.info.kind != BlockKind::pool;
            }
            s += "live memory blocks: " + std::to_string(owned) + "\n";
            for (auto &[phys, b] : a.blocks) {
                if (b.info.kind == BlockKind::pool) {
                    continue;
                }
                char line[160];
                snprintf(line, sizeof line, "  block %#llx size %zu %s%s ",
                         static_cast<unsigned long long>(phys), b.info.size, kind_name(b.info.kind),
                         b.info.cached ? " cached" : "");
                s += line + b.info.name + "\n";
            }
        });
    }
} hooks;
} // namespace

} // namespace pfh
