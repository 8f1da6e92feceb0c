// The device seam on a real board: straight to the kernel.
#include "pf/dev.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <unistd.h>

int pf_dev_open(const char *path, int flags)
{
    return ::open(path, flags);
}

int pf_dev_close(int fd)
{
    return ::close(fd);
}

int pf_dev_ioctl(int fd, uint32_t request, void *arg)
{
    // The unsigned request widens without sign extension where ioctl takes an unsigned long, so
    // 0x80000000 keeps its value.
    return ::ioctl(fd, request, arg);
}

void *pf_dev_mmap(void *addr, size_t length, int prot, int flags, int fd, off_t offset)
{
    // Failure comes back as MAP_FAILED, not null, with the cause in errno.
    return ::mmap(addr, length, prot, flags, fd, offset);
}

int pf_dev_munmap(void *addr, size_t length)
{
    return ::munmap(addr, length);
}
