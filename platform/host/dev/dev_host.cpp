// The device seam on the host: emulated device paths are answered by the
// stand-in's device models; any other "/dev/" path is refused so that a test
// run as root can never reach real hardware ("/dev/mem" above all); every
// other path goes to the operating system.
#include "pf/dev.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <unistd.h>

#include "pfh_internal/core/core.h"
#include "pfh_internal/core/device.h"

int pf_dev_open(const char *path, int flags)
{
    if (path == nullptr) {
        errno = EFAULT;
        return -1;
    }
    std::string p(path);
    if (pfh::find_device(p)) {
        if (int32_t f = pfh::enter(("dev:" + p + ":open").c_str())) {
            (void)f;
            errno = EIO;
            return -1;
        }
        return pfh::device_open(p, flags);
    }
    if (p.rfind("/dev/", 0) == 0) {
        pfh::journal("dev: refused unemulated " + p);
        errno = ENOENT;
        return -1;
    }
    return ::open(path, flags, 0600);
}

int pf_dev_close(int fd)
{
    if (pfh::is_device_fd(fd)) {
        return pfh::device_close(fd);
    }
    return ::close(fd);
}

int pf_dev_ioctl(int fd, uint32_t request, void *arg)
{
    if (pfh::is_device_fd(fd)) {
        auto dev = pfh::device_for_fd(fd);
        if (!dev) {
            errno = EBADF;
            return -1;
        }
        return dev->ioctl(fd, request, arg);
    }
    return ::ioctl(fd, request, arg);
}

void *pf_dev_mmap(void *addr, size_t length, int prot, int flags, int fd, off_t offset)
{
    if (pfh::is_device_fd(fd)) {
        return pfh::device_mmap(fd, length, prot, flags, offset);
    }
    return ::mmap(addr, length, prot, flags, fd, offset);
}

int pf_dev_munmap(void *addr, size_t length)
{
    // Mappings made by a device model are owned by it; ask each open one.
    return pfh::device_munmap(addr, length);
}
