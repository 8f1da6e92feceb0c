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

// The capture and processing stand-ins call frame_request() at every
// request for a frame, before they hand one out, and frame_taken() once per
// frame they hand out. A request that arrives when the budget's frames have
// all been taken ends the run: it prints the exit summary to standard error,
// flushes both streams and ends the process with status 137, as a killed
// process would, without running destructors or atexit handlers. Ending
// there, rather than as the last frame is handed out, lets the program
// finish that frame's turn and give the frame back first.
void frame_request();
void frame_taken();
uint64_t frames_taken();

// Flushes standard output, then prints the exit summary to standard error
// (with journal_at_exit = 1 also the call journal) and flushes it: what
// both ends of a run print, the frame budget's and a normal exit's.
void print_exit_report();

} // namespace pfh
