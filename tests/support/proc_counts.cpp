/*
 * Reads the process's own threads and descriptors from /proc/self, where each is one directory
 * entry. settle() is the shared polling loop: the two functions that wait for threads to vanish
 * pass it a condition, then report a count taken afterwards or on its last look.
 */
#include "test_support/proc_counts.h"

#include <chrono>
#include <dirent.h>
#include <fstream>
#include <pthread.h>
#include <string>
#include <unistd.h>

namespace vt
{

namespace
{

// Entries of a /proc directory other than "." and "..", or 0 if it cannot
// be read.
size_t entries(const char *dir)
{
    DIR *d = opendir(dir);
    if (d == nullptr) {
        return 0;
    }
    size_t n = 0;
    while (dirent *e = readdir(d)) {
        n += e->d_name[0] != '.';
    }
    closedir(d);
    return n;
}

} // namespace

size_t thread_count()
{
    return entries("/proc/self/task");
}

bool thread_named(const std::string &name)
{
    DIR *d = opendir("/proc/self/task");
    if (d == nullptr) {
        return false;
    }
    bool found = false;
    while (!found) {
        dirent *e = readdir(d);
        if (e == nullptr) {
            break;
        }
        if (e->d_name[0] == '.') {
            continue;
        }
        // A thread may end between the listing and this read; the name then stays empty and
        // matches no real one.
        std::ifstream comm(std::string("/proc/self/task/") + e->d_name + "/comm");
        std::string n;
        std::getline(comm, n);
        found = n == name;
    }
    closedir(d);
    return found;
}

bool settle(const std::function<bool()> &done)
{
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    for (;;) {
        // Tested before the clock, so the condition is checked at least once and again after the
        // last sleep.
        if (done()) {
            return true;
        }
        if (std::chrono::steady_clock::now() >= limit) {
            return false;
        }
        usleep(1000);
    }
}

size_t settled_thread_count(size_t expected)
{
    size_t n = 0;
    settle([&] {
        n = thread_count();
        return n == expected;
    });
    // After a timeout this differs from expected, so the caller's comparison shows the real count.
    return n;
}

size_t baseline_thread_count()
{
    pid_t tid = 0;
    pthread_t t;
    if (pthread_create(
            &t, nullptr,
            [](void *arg) -> void * {
                *static_cast<pid_t *>(arg) = gettid();
                return nullptr;
            },
            &tid) == 0) {
        // The join also makes the thread's write to tid visible before it is read below.
        pthread_join(t, nullptr);
        const std::string own = "/proc/self/task/" + std::to_string(tid);
        settle([&] { return access(own.c_str(), F_OK) != 0; });
    }
    return thread_count();
}

size_t fd_count()
{
    size_t n = entries("/proc/self/fd");
    // With 0, 1 and 2 open the listing shows four entries, one being its own, and the result is 3.
    // The test for zero keeps an unreadable directory from wrapping round to a huge count.
    return n > 0 ? n - 1 : 0;
}

} // namespace vt
