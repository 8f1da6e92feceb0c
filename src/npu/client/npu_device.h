// The engine device, opened once on first use and never closed.
#pragma once

#include <cstdint>
#include <pthread.h>

extern int32_t g_npu_fd;            // -1, or the result of the last open
extern pthread_mutex_t g_npu_mutex; // guards only the test-and-open of g_npu_fd

// Opens the device if it is not open yet and gives its descriptor, read
// under the lock; 0xA0338018 (after "open /dev/npu err") when it cannot be
// opened, so that the next request tries again.
uint32_t vis_npu_check_open(int32_t *fd);
// One request on the open device; the driver's answer, taken as u32, passes
// through unchanged.
uint32_t vis_npu_dev_ioctl(int32_t fd, uint32_t cmd, void *arg);
