// What the phase shim (phase_shim.cpp, linked into a copy of the program
// built for this benchmark) measures, and how it hands it over: a record in
// a file that the benchmark names in VORNEL_BENCH_PHASE_FILE and the shim
// maps shared, so that it survives the stand-in ending the process with
// _exit at the end of the frame budget.
//
// Every moment of the main thread belongs to exactly one phase: the
// innermost of the measured calls it is in, or "loop" outside all of them.
// A platform call (pf_mpi_*, pf_dev_*) is the stand-in's from its entry to
// its return, whatever the stand-in times inside it; file calls of the
// system's own code (the C library's, not OpenCV's) are "file".
#pragma once

#include <cstdint>

namespace phases
{

enum Phase : uint32_t {
    kLoop,     // the loop's own code and everything not below
    kPlatform, // inside a platform call: the stand-in's
    kFile,     // the system's own file calls
    kConvert,
    kFill,
    kForward,
    kCollect,
    kCountImage, // the count image, less the overlay it draws through
    kOverlay,
    kPhases
};

constexpr const char *kPhaseNames[kPhases] = {"loop",    "platform", "file",        "convert", "fill",
                                              "forward", "collect",  "count_image", "overlay"};

// The platform operations the shim times, by the names the stand-in's
// journal gives them, in the order of the shim's numbers for them.
constexpr const char *kPlatformOps[] = {
    "pf_mpi_vpss_get_chn_frame",
    "pf_mpi_vpss_release_chn_frame",
    "pf_mpi_sys_mmap",
    "pf_mpi_sys_munmap",
    "pf_mpi_sys_flush_cache",
    "pf_mpi_vgs_begin_job",
    "pf_mpi_vgs_add_cover_task",
    "pf_mpi_vgs_add_osd_task",
    "pf_mpi_vgs_end_job",
    "pf_mpi_vgs_cancel_job",
    "pf_mpi_rgn_create",
    "pf_mpi_rgn_destroy",
    "pf_mpi_rgn_get_canvas_info",
    "pf_mpi_rgn_update_canvas",
    "pf_mpi_vo_send_frame",
    "pf_dev_open",
    "pf_dev_close",
    "pf_dev_ioctl",
    "pf_dev_mmap",
    "pf_dev_munmap",
};
constexpr uint32_t kOps = sizeof(kPlatformOps) / sizeof(kPlatformOps[0]);

constexpr uint64_t kMagic = 0x7068617365733032ull; // "phases02"

struct Record {
    uint64_t magic;
    // What timing one call costs the shim itself (two clock reads), in
    // picoseconds, measured when the program starts; the benchmark takes
    // it off the phases, entries times this.
    uint64_t scope_ps;
    uint64_t ns[kPhases];
    uint64_t entries[kPhases];
    uint64_t op_calls[kOps];
};

} // namespace phases
