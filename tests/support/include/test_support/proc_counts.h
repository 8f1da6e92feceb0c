// Counts of the process's own threads and descriptors, for tests that check
// a stop leaves nothing running or open.
#pragma once

#include <cstddef>
#include <functional>
#include <string>

namespace vt
{

size_t thread_count();

// Whether one of the process's threads carries this name (as
// pthread_setname_np set it, at most 15 characters).
bool thread_named(const std::string &name);

// Looks again every millisecond until `done` holds or 20 s have passed on the
// monotonic clock; true when it held. The bound is a safety net for a real
// fault, never a pace: a loaded machine may keep a thread from running for
// far longer than any fixed count of short sleeps would allow.
bool settle(const std::function<bool()> &done);

// pthread_join returns once the kernel clears the thread's id, which is a
// little before the thread leaves /proc/self/task; nothing signals that last
// step, so this looks again (see settle()) until the count is `expected` and
// returns the last count.
size_t settled_thread_count(size_t expected);

// The thread count to compare a test's end with. It first starts and joins
// one thread and waits until that thread has left /proc/self/task, so that a
// runtime that starts a helper of its own at the first thread creation (a
// sanitizer's) has done so and the joined thread is not counted.
size_t baseline_thread_count();

// Open descriptors, not counting the one the count itself uses.
size_t fd_count();

} // namespace vt
