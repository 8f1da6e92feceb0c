// The fake "/dev/mem". Each declared window is a small memfd, so that every
// mapping of it (and the test API) sees the same bytes; a mapping outside a
// declared window is refused like an unbacked physical range.
#include "pf_host/devmem.h"

#include <cerrno>
#include <cstring>
#include <map>
#include <memory>
#include <sys/mman.h>
#include <unistd.h>

#include "pfh_internal/core/core.h"
#include "pfh_internal/core/device.h"

namespace pfh
{
namespace
{

constexpr uint64_t kPage = 4096;

struct Window {
    uint64_t size;
    int fd;
};

// `maps` holds mappings made through the device and still in place, while last_offset and
// last_length describe the latest successful one and survive its unmapping.
struct State {
    std::map<uint64_t, Window> windows; // by page-aligned start
    std::map<void *, size_t> maps;
    uint64_t last_offset = 0;
    uint64_t last_length = 0;
};

State &st()
{
    static State *s = new State;
    return *s;
}

// The window containing [phys, phys + len), or null.
const std::pair<const uint64_t, Window> *window_of(uint64_t phys, uint64_t len)
{
    auto &w = st().windows;
    // upper_bound finds the first window starting after `phys`, so the one before it is the only
    // candidate.
    auto it = w.upper_bound(phys);
    if (it == w.begin()) {
        return nullptr;
    }
    --it;
    uint64_t off = phys - it->first;
    // Comparing `len` with the space left avoids overflow in phys + len. For a window of 0x2000 at
    // 0x1000, phys 0x2ff0 gives off 0x1ff0 and leaves 0x10 bytes, so a length of 0x20 is refused.
    if (off >= it->second.size || len > it->second.size - off) {
        return nullptr;
    }
    return &*it;
}

class MemDevice : public Device
{
  public:
    void *mmap(size_t length, int prot, int flags, off_t offset) override
    {
        Guard g(state_lock());
        if (offset < 0 || static_cast<uint64_t>(offset) % kPage != 0 || length == 0) {
            errno = EINVAL;
            return MAP_FAILED;
        }
        auto *w = window_of(static_cast<uint64_t>(offset), length);
        if (w == nullptr) {
            journal("devmem: refused mapping outside the declared windows");
            errno = EINVAL;
            return MAP_FAILED;
        }
        // The physical offset becomes an offset into the window's memfd. Both are page-aligned, as
        // mmap requires.
        void *p = ::mmap(nullptr, length, prot, flags, w->second.fd, static_cast<off_t>(offset - w->first));
        if (p != MAP_FAILED) {
            st().maps[p] = length;
            st().last_offset = static_cast<uint64_t>(offset);
            st().last_length = length;
        }
        return p;
    }
    int munmap(void *addr, size_t length) override
    {
        Guard g(state_lock());
        auto it = st().maps.find(addr);
        if (it == st().maps.end() || it->second != length) {
            errno = EINVAL;
            return -1;
        }
        st().maps.erase(it);
        return ::munmap(addr, length);
    }
};

// Also forgets the windows themselves, so a test must declare them again after a reset.
void clear()
{
    State &s = st();
    for (auto &[addr, len] : s.maps) {
        ::munmap(addr, len);
    }
    s.maps.clear();
    for (auto &[phys, w] : s.windows) {
        ::close(w.fd);
    }
    s.windows.clear();
    s.last_offset = 0;
    s.last_length = 0;
}

// Maps the one page holding the register and returns a pointer into it; on success the caller must
// unmap `*base`. An offset of 0x1234 maps page 0x1000 and points 0x234 bytes in. The multiple-of-4
// rule keeps the word from crossing the page end. These short mappings are not entered in `maps`,
// so they don't affect the mapping count or the last offset.
volatile uint32_t *reg_ptr(uint64_t phys, void **base)
{
    auto *w = window_of(phys, 4);
    if (w == nullptr || phys % 4 != 0) {
        return nullptr;
    }
    uint64_t off = phys - w->first;
    uint64_t page = off & ~(kPage - 1);
    void *p =
        ::mmap(nullptr, kPage, PROT_READ | PROT_WRITE, MAP_SHARED, w->second.fd, static_cast<off_t>(page));
    if (p == MAP_FAILED) {
        return nullptr;
    }
    *base = p;
    return reinterpret_cast<volatile uint32_t *>(static_cast<uint8_t *>(p) + (off - page));
}

} // namespace

// Grows the range to whole pages before checking it, so 0x10 bytes at 0x1010 take up 0x1000 to
// 0x2000, and a second window at 0x1800 is refused. Returns false for an empty or wrapping range.
bool devmem_declare_window(uint64_t phys, uint64_t size)
{
    Guard g(state_lock());
    if (size == 0 || phys + size < phys) {
        return false;
    }
    uint64_t lo = phys & ~(kPage - 1);
    uint64_t hi = (phys + size + kPage - 1) & ~(kPage - 1);
    for (auto &[start, w] : st().windows) {
        // Both ranges exclude their end, so windows that merely touch are allowed.
        if (lo < start + w.size && start < hi) {
            return false;
        }
    }
    int fd = memfd_create("pf_host_devmem", MFD_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    // Extending the empty memfd fills it with zeros, so undisturbed registers read as 0.
    if (ftruncate(fd, static_cast<off_t>(hi - lo)) != 0) {
        ::close(fd);
        return false;
    }
    st().windows[lo] = Window{hi - lo, fd};
    return true;
}

// Returns 0 for an address that is misaligned or outside the windows, the same as for a register
// holding 0.
uint32_t devmem_read32(uint64_t phys)
{
    Guard g(state_lock());
    void *base = nullptr;
    volatile uint32_t *r = reg_ptr(phys, &base);
    if (r == nullptr) {
        return 0;
    }
    uint32_t v = *r;
    ::munmap(base, kPage);
    return v;
}

void devmem_write32(uint64_t phys, uint32_t value)
{
    Guard g(state_lock());
    void *base = nullptr;
    volatile uint32_t *r = reg_ptr(phys, &base);
    if (r != nullptr) {
        *r = value;
        ::munmap(base, kPage);
    }
}

int devmem_mappings()
{
    Guard g(state_lock());
    return static_cast<int>(st().maps.size());
}

uint64_t devmem_last_map_offset()
{
    Guard g(state_lock());
    return st().last_offset;
}

uint64_t devmem_last_map_length()
{
    Guard g(state_lock());
    return st().last_length;
}

// Called from the media system's static initialiser too, so that the fake
// device is present in every program that links the stand-in's core.
void devmem_install()
{
    // Several static initialisers may call this in any order; the flag, tested under the lock,
    // keeps the device and its hooks from being registered twice.
    static bool done = false;
    Guard g(state_lock());
    if (done) {
        return;
    }
    done = true;
    register_device("/dev/mem", std::make_shared<MemDevice>());
    on_reset(clear);
    on_summary([](std::string &s) {
        s += "register windows: " + std::to_string(st().windows.size()) + ", mappings " +
             std::to_string(st().maps.size()) + "\n";
    });
}

namespace
{
struct Hooks {
    Hooks() { devmem_install(); }
} hooks;
} // namespace

} // namespace pfh
