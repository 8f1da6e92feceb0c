// The stand-in's backbone, shared by every emulated module: one lock over
// all state, the call journal, fault injection, reset and summary hooks.
// Internal to platform/host; tests use pf_host/test_api.h.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

namespace pfh
{

// One lock over all of the stand-in's state. Recursive so that a module may
// call another's helpers; never held while calling back into system code.
std::recursive_mutex &state_lock();
using Guard = std::lock_guard<std::recursive_mutex>;

// Every pf_mpi_* entry starts with enter("pf_mpi_..."), which journals the
// call and returns the code of a fault injected for this use of it, or 0.
// Typical use, under the lock:
//   Guard g(state_lock());
//   if (int32_t f = enter(__func__)) return f;
int32_t enter(const char *op);

// Appends a free-form line to the journal (bounded; oldest lines dropped).
void journal(const std::string &line);

// Registers a module's reset (back to power-on state, between tests) and its
// part of the exit summary. Call from a static initialiser of the module.
void on_reset(std::function<void()> fn);
void on_summary(std::function<void(std::string &)> fn);

// Runs every module's reset under the lock.
void reset_all();

} // namespace pfh
