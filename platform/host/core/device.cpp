/*
 * Routes open, ioctl, mmap and close calls on fake device paths to Device objects held in one
 * registry. Opening looks up the path and hands out a made-up descriptor, which later calls use to
 * find the device; mappings are remembered by address so that unmapping reaches the right one. The
 * state lock guards the registry, but these functions call the device after releasing their own
 * hold on it.
 */
#include "pfh_internal/core/device.h"

#include <cerrno>
#include <map>
#include <sys/mman.h>
#include <unistd.h>

#include "pfh_internal/core/core.h"

namespace pfh
{
namespace
{

// Far above anything the kernel hands out to this process.
constexpr int kFirstFd = 1 << 24;

struct Registry {
    std::map<std::string, std::shared_ptr<Device>> by_path;
    std::map<int, std::pair<std::string, std::shared_ptr<Device>>> by_fd;
    std::map<void *, std::pair<size_t, std::shared_ptr<Device>>> maps;
    int next_fd = kFirstFd;
};

Registry &reg()
{
    static Registry *r = new Registry;
    return *r;
}

} // namespace

// The defaults let a device override only what it supports: opening and closing succeed, the rest
// fails with an errno.
int Device::open(int)
{
    return 0;
}
void Device::close(int) {}
int Device::ioctl(int, uint32_t, void *)
{
    errno = ENOTTY;
    return -1;
}
void *Device::mmap(size_t, int, int, off_t)
{
    errno = ENODEV;
    return MAP_FAILED;
}
int Device::munmap(void *, size_t)
{
    errno = EINVAL;
    return -1;
}

void register_device(const std::string &path, std::shared_ptr<Device> dev)
{
    Guard g(state_lock());
    reg().by_path[path] = std::move(dev);
}

void unregister_device(const std::string &path)
{
    Guard g(state_lock());
    reg().by_path.erase(path);
}

std::shared_ptr<Device> find_device(const std::string &path)
{
    Guard g(state_lock());
    auto it = reg().by_path.find(path);
    return it == reg().by_path.end() ? nullptr : it->second;
}

// Tests the number range only, so a closed descriptor still passes; device_for_fd tells whether it
// is open.
bool is_device_fd(int fd)
{
    return fd >= kFirstFd;
}

std::shared_ptr<Device> device_for_fd(int fd)
{
    Guard g(state_lock());
    auto it = reg().by_fd.find(fd);
    return it == reg().by_fd.end() ? nullptr : it->second.second;
}

int device_open(const std::string &path, int flags)
{
    std::shared_ptr<Device> dev = find_device(path);
    if (!dev) {
        errno = ENOENT;
        return -1;
    }
    if (dev->open(flags) != 0) {
        return -1;
    }
    Guard g(state_lock());
    // Numbers are not reused, so a stale descriptor gets EBADF instead of reaching a device opened
    // later.
    int fd = reg().next_fd++;
    reg().by_fd[fd] = {path, dev};
    return fd;
}

int device_close(int fd)
{
    std::shared_ptr<Device> dev;
    {
        Guard g(state_lock());
        auto it = reg().by_fd.find(fd);
        if (it == reg().by_fd.end()) {
            errno = EBADF;
            return -1;
        }
        // The shared pointer keeps the device alive after its entry is erased, even if its path
        // has been unregistered. Erasing before the call makes a second close fail with EBADF.
        dev = it->second.second;
        reg().by_fd.erase(it);
    }
    dev->close(fd);
    return 0;
}

void *device_mmap(int fd, size_t length, int prot, int flags, off_t offset)
{
    std::shared_ptr<Device> dev = device_for_fd(fd);
    if (!dev) {
        errno = EBADF;
        return MAP_FAILED;
    }
    void *p = dev->mmap(length, prot, flags, offset);
    if (p != MAP_FAILED) {
        Guard g(state_lock());
        reg().maps[p] = {length, dev};
    }
    return p;
}

int device_munmap(void *addr, size_t length)
{
    std::shared_ptr<Device> dev;
    {
        Guard g(state_lock());
        auto it = reg().maps.find(addr);
        if (it == reg().maps.end()) {
            // An address no device mapped belongs to the real system call.
            return ::munmap(addr, length);
        }
        // Only whole mappings can be released; a partial unmap fails and leaves the entry in
        // place.
        if (it->second.first != length) {
            errno = EINVAL;
            return -1;
        }
        dev = it->second.second;
        reg().maps.erase(it);
    }
    return dev->munmap(addr, length);
}

size_t open_device_fds()
{
    Guard g(state_lock());
    return reg().by_fd.size();
}

namespace
{
struct Hooks {
    Hooks()
    {
        on_summary([](std::string &s) {
            Registry &r = reg();
            s += "device mappings: " + std::to_string(r.maps.size()) + "\n";
            s += "open device descriptors: " + std::to_string(r.by_fd.size()) + "\n";
            for (auto &[fd, entry] : r.by_fd) {
                s += "  fd " + std::to_string(fd) + " " + entry.first + "\n";
            }
        });
    }
} hooks;
} // namespace

} // namespace pfh
