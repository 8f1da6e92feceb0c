/*
 * Wraps system calls into helpers that create owner-only output files, check the working directory
 * and name a thread.
 */
#include "services/venc/sample_comm_venc_file.h"

#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

FILE *sample_comm_venc_create_file(const char *name, const char *mode)
{
    int fd = open(name, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, S_IRUSR | S_IWUSR);
    if (fd < 0) {
        return nullptr;
    }
    // A file that already existed keeps its bits through open(); set them.
    if (fchmod(fd, S_IRUSR | S_IWUSR) != 0) {
        close(fd);
        return nullptr;
    }
    FILE *file = fdopen(fd, mode);
    // On success the stream owns the descriptor and fclose closes it; only a failure leaves it to
    // be closed here.
    if (file == nullptr) {
        close(fd);
    }
    return file;
}

bool sample_comm_venc_cwd_resolves(void)
{
    char path[PATH_MAX];
    return realpath("./", path) != nullptr;
}

void sample_comm_venc_name_thread(const char *name)
{
    char cut[16];
    // Leaves room for the terminator: pthread_setname_np rejects a longer name instead of cutting
    // it.
    size_t n = strnlen(name, sizeof cut - 1);
    memcpy(cut, name, n);
    cut[n] = '\0';
    pthread_setname_np(pthread_self(), cut);
}
