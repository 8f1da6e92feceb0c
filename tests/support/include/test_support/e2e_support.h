// Runs the real program in a run directory of its own on the host stand-in
// and reads back what a user would look at: its output, its files, the
// display's snapshots and the stand-in's exit summary.
#pragma once

#include <cstdint>
#include <functional>
#include <sys/types.h>
#include <utility>
#include <string>
#include <vector>

namespace e2e
{

// A fresh, empty directory for one run (under VORNEL_TEST_TMP when set).
std::string make_run_dir(const std::string &tag);

struct Run {
    std::string dir; // the run directory (the program's working directory)
    std::vector<std::pair<std::string, std::string>> settings; // the stand-in's settings, key = value
    std::vector<std::string> args;                             // command-line arguments
    int timeout_s = 120;                                       // safety net: the run is killed after this
    // Called every few milliseconds while the program runs, with its pid.
    std::function<void(pid_t)> watch;
};

struct Result {
    bool exited = false; // ended by exit() / return from main
    int status = -1;     // exit status when exited
    bool timed_out = false;
    std::string out, err;
    std::vector<std::string> out_lines() const;
    std::vector<std::string> err_lines() const;
};

// The stand-in's settings every run starts from: the frame budget (0: none),
// snapshots into <dir>/snapshots, the exit summary also on a normal exit.
std::vector<std::pair<std::string, std::string>> base_settings(const std::string &dir, uint64_t frame_budget);

// The stand-in's exit summary, as printed on standard error.
struct Summary {
    bool found = false;
    std::string text;
    uint64_t frames_taken = 0; // handed out by the processing group
    uint64_t frames_released = 0;
    uint64_t frames_held = 0;
    uint64_t jobs_open = 0;
    uint64_t live_blocks = 0;
    std::vector<std::string> block_names; // of the live blocks
    uint64_t mappings = 0;
    uint64_t open_descriptors = 0;
    uint64_t frames_shown = 0;
    bool media_up = false;
    uint64_t bindings = 0;
    // Live blocks whose names are not in `allowed`.
    uint64_t live_blocks_not_named(const std::vector<std::string> &allowed) const;
};
Summary summary_of(const Result &r);

// Writes the settings file into the run directory and runs the program
// there with the stand-in pointed at it.
Result run_vornel(const Run &run);

// Lines of text (a trailing newline ends the last line).
std::vector<std::string> lines_of(const std::string &s);

// Drops the terminal colour sequences the error lines carry.
std::string plain(const std::string &s);

std::vector<unsigned char> read_file(const std::string &path);

} // namespace e2e
