// Files the system opens by name in its working directory. Any of them may
// have been replaced by a link, a FIFO or a directory: reads never block on
// a FIFO, writes never follow a link, and only regular files are used.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <sys/types.h>

// Identity of a file's content as far as a reader can cheaply tell: when
// none of these changed, the bytes are taken to be the same.
struct vis_file_stamp {
    uint64_t dev;
    uint64_t ino;
    int64_t size;
    int64_t mtime_sec;
    int64_t mtime_nsec;
};

bool vis_same_stamp(const vis_file_stamp &a, const vis_file_stamp &b);

// Opens `name` for reading without blocking and without waiting for a
// writer; -1 (errno set, EINVAL for anything but a regular file) unless it
// is a regular file. The descriptor reads blocking from then on. `stamp`,
// when given, receives the open file's identity.
int vis_open_regular(const char *name, vis_file_stamp *stamp);

// The same as a stream; null on failure.
FILE *vis_fopen_regular(const char *name);

// Reads up to `len` bytes from the start of `fd` into `buf`; the count read
// in *got (short when the file was cut meanwhile). 0 or the errno.
int vis_read_fd(int fd, uint8_t *buf, size_t len, size_t *got);

// Writes `len` bytes as the whole content of `name`, in place: the file is
// created owner-only when missing, a link or anything but a regular file is
// refused, and the file is cut only when it was longer than `len`. 0, or the
// errno of the failing step; *opened tells whether the file could be
// opened at all (a failure after the open leaves a file to be rewritten).
int vis_write_file(const char *name, const void *data, size_t len, bool *opened);
