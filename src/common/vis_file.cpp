/*
 * Opens, identifies, reads and writes regular files by name, reporting failures through errno or
 * as an errno value. Both the reading and the writing open pass their descriptor through
 * keep_regular, which judges the opened file itself, so a name swapped afterwards changes nothing.
 * Reads and writes give explicit offsets and loop until the length is done, the file ends or a
 * call fails.
 */
#include "common/vis_file.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{

// The nanoseconds tell apart two rewrites of equal size within one second.
void stamp_of(const struct stat &st, vis_file_stamp *stamp)
{
    stamp->dev = static_cast<uint64_t>(st.st_dev);
    stamp->ino = static_cast<uint64_t>(st.st_ino);
    stamp->size = static_cast<int64_t>(st.st_size);
    stamp->mtime_sec = static_cast<int64_t>(st.st_mtim.tv_sec);
    stamp->mtime_nsec = static_cast<int64_t>(st.st_mtim.tv_nsec);
}

// Keeps `fd` only if it is a regular file, then makes it blocking again so
// that reads and writes of a regular file behave as usual.
int keep_regular(int fd, struct stat *st)
{
    // The descriptor belongs to this routine on failure: each failing path closes it, and errno is
    // restored because close may overwrite it.
    if (fstat(fd, st) != 0) {
        int e = errno;
        (void)close(fd);
        errno = e;
        return -1;
    }
    if (!S_ISREG(st->st_mode)) {
        (void)close(fd);
        errno = EINVAL;
        return -1;
    }
    int flags = fcntl(fd, F_GETFL);
    if (flags < 0 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
        int e = errno;
        (void)close(fd);
        errno = e;
        return -1;
    }
    return fd;
}

} // namespace

bool vis_same_stamp(const vis_file_stamp &a, const vis_file_stamp &b)
{
    return a.dev == b.dev && a.ino == b.ino && a.size == b.size && a.mtime_sec == b.mtime_sec &&
           a.mtime_nsec == b.mtime_nsec;
}

int vis_open_regular(const char *name, vis_file_stamp *stamp)
{
    if (name == nullptr) {
        errno = EINVAL;
        return -1;
    }
    // O_NONBLOCK keeps the open of a FIFO from waiting, and O_NOCTTY keeps a terminal from
    // becoming the controlling one.
    int fd = open(name, O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        return -1;
    }
    struct stat st;
    fd = keep_regular(fd, &st);
    if (fd >= 0 && stamp != nullptr) {
        stamp_of(st, stamp);
    }
    return fd;
}

FILE *vis_fopen_regular(const char *name)
{
    int fd = vis_open_regular(name, nullptr);
    if (fd < 0) {
        return nullptr;
    }
    // On success the stream owns the descriptor and fclose closes it; a failed fdopen leaves it
    // open, so it is closed here.
    FILE *fp = fdopen(fd, "rb");
    if (fp == nullptr) {
        int e = errno;
        (void)close(fd);
        errno = e;
    }
    return fp;
}

int vis_write_file(const char *name, const void *data, size_t len, bool *opened)
{
    *opened = false;
    if (name == nullptr || (data == nullptr && len != 0)) {
        return EINVAL;
    }
    // There is no O_TRUNC: old content stays untouched until the file is known to be regular.
    int fd = open(name, O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY, 0600);
    if (fd < 0) {
        return errno;
    }
    struct stat st;
    fd = keep_regular(fd, &st);
    if (fd < 0) {
        return errno;
    }
    *opened = true;
    const uint8_t *p = static_cast<const uint8_t *>(data);
    size_t done = 0;
    int err = 0;
    while (done < len) {
        ssize_t n = pwrite(fd, p + done, len - done, static_cast<off_t>(done));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            // A write that returns 0 counts as EIO, otherwise the loop could spin forever.
            err = n < 0 ? errno : EIO;
            break;
        }
        done += static_cast<size_t>(n);
    }
    // Only a file that was longer than the content keeps bytes to cut; the
    // size is asked again, as another writer may have grown it meanwhile.
    if (err == 0 && fstat(fd, &st) == 0 && static_cast<uint64_t>(st.st_size) > len &&
        ftruncate(fd, static_cast<off_t>(len)) != 0) {
        err = errno;
    }
    // Close may report a delayed write error; an earlier error takes precedence.
    if (close(fd) != 0 && err == 0) {
        err = errno;
    }
    return err;
}

// pread leaves the file position alone, so the same descriptor can be read from the start again.
// On an error *got still holds the bytes read before it.
int vis_read_fd(int fd, uint8_t *buf, size_t len, size_t *got)
{
    *got = 0;
    while (*got < len) {
        ssize_t n = pread(fd, buf + *got, len - *got, static_cast<off_t>(*got));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            return errno;
        }
        if (n == 0) {
            break;
        }
        *got += static_cast<size_t>(n);
    }
    return 0;
}
