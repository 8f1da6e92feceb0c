// The file that a target hands to a reader that opens files by name: it
// lives in memory (tmpfs), is rewritten in place for every input, and goes
// with its private directory when the process ends. A process that dies on
// a finding cannot remove it (libFuzzer ends it at once), so the directory
// carries the process id and the next run of the target removes those of
// processes that are gone. (A memfd cannot stand in: its /proc/self/fd link
// does not resolve through realpath, and the readers resolve the names they
// get.)
#pragma once

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fuzz_input
{

struct File {
    char dir[64] = {0};
    char path[128] = {0};
    int fd = -1;
};

inline File &file()
{
    static File f;
    return f;
}

inline void remove()
{
    File &f = file();
    if (f.fd >= 0) {
        close(f.fd);
        f.fd = -1;
        unlink(f.path);
        rmdir(f.dir);
    }
}

// Removes what runs of `tag` that are gone left in `base`: directories
// "<tag>-<pid>-XXXXXX" holding the one file `name`.
inline void remove_stale(const char *base, const char *tag, const char *name)
{
    DIR *d = opendir(base);
    if (d == nullptr) {
        return;
    }
    const size_t tag_len = strlen(tag);
    while (struct dirent *e = readdir(d)) {
        if (strncmp(e->d_name, tag, tag_len) != 0 || e->d_name[tag_len] != '-') {
            continue;
        }
        char *end = nullptr;
        long pid = strtol(e->d_name + tag_len + 1, &end, 10);
        if (end == nullptr || *end != '-' || pid <= 0) {
            continue; // not one of ours
        }
        if (kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH) {
            continue; // its process still runs
        }
        char path[256];
        snprintf(path, sizeof path, "%s/%s/%s", base, e->d_name, name);
        unlink(path);
        snprintf(path, sizeof path, "%s/%s", base, e->d_name);
        rmdir(path);
    }
    closedir(d);
}

// Creates the file `name` in a new private directory; aborts when it
// cannot, since every input would then test nothing.
inline void open(const char *tag, const char *name)
{
    File &f = file();
    struct stat st;
    const char *base = stat("/dev/shm", &st) == 0 && S_ISDIR(st.st_mode) ? "/dev/shm" : "/tmp";
    remove_stale(base, tag, name);
    snprintf(f.dir, sizeof f.dir, "%s/%s-%ld-XXXXXX", base, tag, static_cast<long>(getpid()));
    if (mkdtemp(f.dir) == nullptr) {
        perror(f.dir);
        abort();
    }
    snprintf(f.path, sizeof f.path, "%s/%s", f.dir, name);
    f.fd = ::open(f.path, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (f.fd < 0) {
        perror(f.path);
        rmdir(f.dir);
        abort();
    }
    atexit(remove);
}

inline const char *path()
{
    return file().path;
}

// The file's contents become exactly `data`.
inline bool put(const uint8_t *data, size_t size)
{
    int fd = file().fd;
    if (ftruncate(fd, 0) != 0) {
        return false;
    }
    size_t done = 0;
    while (done < size) {
        ssize_t n = pwrite(fd, data + done, size - done, static_cast<off_t>(done));
        if (n <= 0) {
            return false;
        }
        done += static_cast<size_t>(n);
    }
    return true;
}

} // namespace fuzz_input
