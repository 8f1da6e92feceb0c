// The device seam: every device file the system reaches ("/dev/npu", the
// companion chips, "/dev/mem") goes through these five calls. A board build
// links the real system calls; the host build links the stand-in, which
// answers its emulated devices in-process.
#pragma once

#include <cstddef>
#include <cstdint>
#include <sys/types.h>

// Same contract as open(2), close(2), ioctl(2), mmap(2), munmap(2): -1 (or
// MAP_FAILED) and errno on failure.
int pf_dev_open(const char *path, int flags);
int pf_dev_close(int fd);
int pf_dev_ioctl(int fd, uint32_t request, void *arg);
void *pf_dev_mmap(void *addr, size_t length, int prot, int flags, int fd, off_t offset);
int pf_dev_munmap(void *addr, size_t length);
