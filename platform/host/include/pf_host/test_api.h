// How tests (and the demo) inspect and steer the host stand-in. The system's
// own code never includes this.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace pfh
{

// Back to power-on state: media modules, memory, devices, faults, journal.
void reset();

// Makes the nth use (1-based, counted from now) of operation `op` (the
// pf_mpi_* name, or a device operation such as "dev:/dev/npu:ioctl") fail
// with `code`. Several faults may be armed at once.
void inject_fault(const std::string &op, int nth, int32_t code);
void clear_faults();
// How often `op` was entered since the last reset.
uint64_t call_count(const std::string &op);

// The call journal since the last reset (oldest first, bounded).
std::vector<std::string> journal_lines();

// Sets one of the stand-in's settings for this process (an empty value
// removes it), as the settings file would; see platform/host/README.md.
void set_setting(const std::string &key, const std::string &value);
// Frames handed out since the last reset (counted against frame_budget).
uint64_t frames_taken();

// The exit summary: live blocks with their names, held frames, open jobs,
// mappings, bindings, counters. Each module adds its own lines.
std::string summary();

} // namespace pfh
