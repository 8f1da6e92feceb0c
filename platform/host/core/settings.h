// The stand-in's own settings (never the system's): compiled defaults that
// need nothing, optionally overridden by a settings file named by the
// environment variable VORNEL_HOST_SETTINGS. Keys: platform/host/README.md.
#pragma once

#include <cstdint>
#include <string>

namespace pfh
{

// The value of `key`, or `def` when neither the file nor a test set it.
std::string setting(const std::string &key, const std::string &def = "");
uint64_t setting_u64(const std::string &key, uint64_t def);

// Frames the run may take before it ends (frame_budget; 0: no end).
uint64_t frame_budget();

// The capture and processing stand-ins call this once per frame they hand
// out. When the budget is reached it prints the exit summary to standard
// error, flushes both streams and ends the process with status 137, as a
// killed process would, without running destructors or atexit handlers.
void frame_taken();
uint64_t frames_taken();

} // namespace pfh
