/*
 * Shares one engine descriptor across the process: callers fetch it with vis_npu_check_open, then
 * pass it to vis_npu_dev_ioctl.
 */
#include "npu/client/npu_device.h"

#include <fcntl.h>

#include "common/vis_log.h"
#include "common/vis_status.h"
#include "pf/dev.h"
#include "pf/npu_drv.h"

int32_t g_npu_fd = -1;
pthread_mutex_t g_npu_mutex = PTHREAD_MUTEX_INITIALIZER;

uint32_t vis_npu_check_open(int32_t *fd)
{
    pthread_mutex_lock(&g_npu_mutex);
    if (g_npu_fd < 0) {
        // O_CLOEXEC keeps the long-lived descriptor from being inherited by a program started with
        // exec.
        g_npu_fd = pf_dev_open(NPU_DEV_PATH, O_RDONLY | O_CLOEXEC);
        if (g_npu_fd < 0) {
            NPU_LOG("open /dev/npu err\n");
            pthread_mutex_unlock(&g_npu_mutex);
            return VIS_NPU_ERR_OPEN_FAILED;
        }
    }
    *fd = g_npu_fd;
    pthread_mutex_unlock(&g_npu_mutex);
    return 0;
}

uint32_t vis_npu_dev_ioctl(int32_t fd, uint32_t cmd, void *arg)
{
    return static_cast<uint32_t>(pf_dev_ioctl(fd, cmd, arg));
}
