// Linked into the benchmark's copy of the program with the linker's --wrap,
// so that every platform call, every file call of the system's own code
// and each of the turn's steps is timed from its entry to its return
// without a line of the system changed. See phases.h.
#include "phases.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <pthread.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include "app/count_image.h"
#include "app/frame_convert.h"
#include "app/frame_overlay.h"
#include "pf/dev.h"
#include "pf/rgn.h"
#include "pf/sys.h"
#include "pf/vgs.h"
#include "pf/vo.h"
#include "pf/vpss.h"
#include "runtime/sample_common_vis_npu.h"

using namespace phases;

// Charges the main thread's time to one phase at a time and counts the calls into each. Each
// wrapper opens a Scope, calls the __real_ function and lets the Scope close on return; opening
// and closing both charge the time since g_last to the phase on top of g_stack, so a nested call's
// time leaves its caller's phase. start() has to come first, because counted() refuses calls until
// the main thread is known; it also points g_rec at the shared file and measures the cost of two
// clock reads.
extern "C" int __real_open(const char *path, int flags, ...);

namespace
{

// Constant-initialised: file calls of the stand-in's static initialisers
// may arrive before any constructor of this file has run.
Record g_local = {};
// Stays on g_local when no file is named or it cannot be opened or mapped, so the wrappers can
// write through it without a null check.
Record *g_rec = &g_local;
pthread_t g_main;
bool g_main_known = false;
uint32_t g_stack[64];
uint32_t g_depth = 0;
// Moment up to which time has been charged, in nanoseconds of the monotonic clock; 0 means that no
// time has been taken yet.
uint64_t g_last = 0;

uint64_t now_ns()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1000000000ull + static_cast<uint64_t>(ts.tv_nsec);
}

// Priorities up to 100 are reserved, so 101 runs this ahead of constructors without a priority in
// the same linked program.
__attribute__((constructor(101))) void start()
{
    g_main = pthread_self();
    g_main_known = true;
    const char *path = getenv("VORNEL_BENCH_PHASE_FILE");
    if (path != nullptr && *path != '\0') {
        // Calls __real_open so that the shim's own open is not counted. The file has to exist
        // already and hold at least sizeof(Record) bytes, since touching mapped pages beyond a
        // file's end raises SIGBUS.
        int fd = __real_open(path, O_RDWR | O_CLOEXEC);
        if (fd >= 0) {
            void *m = mmap(nullptr, sizeof(Record), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
            close(fd);
            if (m != MAP_FAILED) {
                // Once switched, the mapped record is overwritten with g_local, which carries over
                // what was recorded since g_main_known was set.
                g_rec = static_cast<Record *>(m);
                *g_rec = g_local;
            }
        }
    }
    g_rec->magic = kMagic;
    constexpr int kCalibration = 20000;
    const uint64_t t0 = now_ns();
    for (int i = 0; i < kCalibration; ++i) {
        (void)now_ns();
        (void)now_ns();
    }
    const uint64_t t1 = now_ns();
    // Multiplying before dividing keeps fractions of a nanosecond: 1,010,000 ns over 20000 rounds
    // gives 50500 ps, where whole nanoseconds would give 50.
    g_rec->scope_ps = (t1 - t0) * 1000 / kCalibration;
    // A call timed earlier in this function has already set g_last; that mark is kept, and the
    // time since it goes to the loop phase.
    if (g_last == 0) {
        g_last = t1;
    }
}

uint32_t top()
{
    return g_depth == 0 ? kLoop : g_stack[g_depth - 1];
}

// Measured: on the main thread, and not already inside the stand-in.
bool counted()
{
    // The order matters: g_main is valid only once g_main_known is set, and top() reads the stack,
    // which belongs to the main thread. A call refused because 64 scopes are open stays in its
    // caller's phase.
    return g_main_known && pthread_equal(pthread_self(), g_main) && top() != kPlatform &&
           g_depth < sizeof(g_stack) / sizeof(g_stack[0]);
}

class Scope
{
  public:
    explicit Scope(uint32_t phase, int op = -1) : on_(counted())
    {
        if (!on_) {
            return;
        }
        // The time so far belongs to the phase being left, so it is charged before the push. With
        // g_last at 100 and a file call from the loop lasting from 150 to 180, the loop gets 50
        // here and kFile gets 30 in the destructor.
        const uint64_t t = now_ns();
        // Calls from static initialisers may come before start().
        g_rec->ns[top()] += g_last == 0 ? 0 : t - g_last;
        g_last = t;
        g_stack[g_depth++] = phase;
        ++g_rec->entries[phase];
        // Only the platform wrappers pass an op; -1 marks the rest, and the number indexes
        // op_calls in the order of kPlatformOps.
        if (op >= 0) {
            ++g_rec->op_calls[op];
        }
    }
    ~Scope()
    {
        if (!on_) {
            return;
        }
        // Charged before the pop, while top() is still this scope's phase; the caller's time then
        // runs on from t.
        const uint64_t t = now_ns();
        g_rec->ns[top()] += t - g_last;
        g_last = t;
        --g_depth;
    }
    Scope(const Scope &) = delete;
    Scope &operator=(const Scope &) = delete;

  private:
    // The decision taken on entry, kept for the destructor: asking counted() again inside a
    // platform scope would say no, and the phase would never be popped.
    bool on_;
};

} // namespace

// WRAP(phase, op, result, symbol, (parameters), (arguments)): symbol is the
// wrapped function's linker name, here and in CMakeLists.txt. A function
// whose signature changes shows here as an undefined reference to its old
// name; a platform operation that the journal shows in the turns but that is
// not wrapped is reported by the benchmark.
#define WRAP(phase, op, ret, sym, params, args)                                                              \
    extern "C" ret __real_##sym params;                                                                      \
    extern "C" ret __wrap_##sym params                                                                       \
    {                                                                                                        \
        Scope scope_(phase, op);                                                                             \
        return __real_##sym args;                                                                            \
    }

// Platform calls, in the order of kPlatformOps.
WRAP(kPlatform, 0, int32_t, _Z25pf_mpi_vpss_get_chn_framejjP16video_frame_infoi,
     (uint32_t g, uint32_t c, video_frame_info *f, int32_t t), (g, c, f, t))
WRAP(kPlatform, 1, int32_t, _Z29pf_mpi_vpss_release_chn_framejjPK16video_frame_info,
     (uint32_t g, uint32_t c, const video_frame_info *f), (g, c, f))
WRAP(kPlatform, 2, void *, _Z15pf_mpi_sys_mmapmj, (uint64_t p, uint32_t n), (p, n))
WRAP(kPlatform, 3, int32_t, _Z17pf_mpi_sys_munmapPvj, (void *v, uint32_t n), (v, n))
WRAP(kPlatform, 4, int32_t, _Z22pf_mpi_sys_flush_cachemPvj, (uint64_t p, void *v, uint32_t n), (p, v, n))
WRAP(kPlatform, 5, int32_t, _Z20pf_mpi_vgs_begin_jobPi, (int32_t * h), (h))
WRAP(kPlatform, 6, int32_t, _Z25pf_mpi_vgs_add_cover_taskiPK8vgs_taskPK9vgs_coverj,
     (int32_t h, const vgs_task *t, const vgs_cover *c, uint32_t n), (h, t, c, n))
WRAP(kPlatform, 7, int32_t, _Z23pf_mpi_vgs_add_osd_taskiPK8vgs_taskPK7vgs_osdj,
     (int32_t h, const vgs_task *t, const vgs_osd *o, uint32_t n), (h, t, o, n))
WRAP(kPlatform, 8, int32_t, _Z18pf_mpi_vgs_end_jobi, (int32_t h), (h))
WRAP(kPlatform, 9, int32_t, _Z21pf_mpi_vgs_cancel_jobi, (int32_t h), (h))
WRAP(kPlatform, 10, int32_t, _Z17pf_mpi_rgn_createiPK8rgn_attr, (int32_t h, const rgn_attr *a), (h, a))
WRAP(kPlatform, 11, int32_t, _Z18pf_mpi_rgn_destroyi, (int32_t h), (h))
WRAP(kPlatform, 12, int32_t, _Z26pf_mpi_rgn_get_canvas_infoiP15rgn_canvas_info,
     (int32_t h, rgn_canvas_info *c), (h, c))
WRAP(kPlatform, 13, int32_t, _Z24pf_mpi_rgn_update_canvasi, (int32_t h), (h))
WRAP(kPlatform, 14, int32_t, _Z20pf_mpi_vo_send_framejjPK16video_frame_infoi,
     (uint32_t l, uint32_t c, const video_frame_info *f, int32_t t), (l, c, f, t))
WRAP(kPlatform, 15, int, _Z11pf_dev_openPKci, (const char *p, int f), (p, f))
WRAP(kPlatform, 16, int, _Z12pf_dev_closei, (int fd), (fd))
WRAP(kPlatform, 17, int, _Z12pf_dev_ioctlijPv, (int fd, uint32_t r, void *a), (fd, r, a))
WRAP(kPlatform, 18, void *, _Z11pf_dev_mmapPvmiiil, (void *a, size_t n, int p, int f, int fd, off_t o),
     (a, n, p, f, fd, o))
WRAP(kPlatform, 19, int, _Z13pf_dev_munmapPvm, (void *a, size_t n), (a, n))

// The turn's steps.
WRAP(kConvert, -1, int32_t, _Z26yuv420sp_to_bgr_planner_exPKhmPhmiiiii,
     (const uint8_t *s, size_t sl, uint8_t *d, size_t dl, int32_t sw, int32_t sh, int32_t dw, int32_t dh,
      int32_t c),
     (s, sl, d, dl, sw, sh, dw, dh, c))
WRAP(kFill, -1, uint32_t, _Z35sample_common_vis_npu_fill_src_dataPKcjjP9npu_param,
     (const char *f, uint32_t s, uint32_t i, npu_param *p), (f, s, i, p))
WRAP(kForward, -1, uint32_t,
     _Z29sample_common_vis_npu_forwardPK21npu_process_seg_indexPK8vis_blobjP9npu_param,
     (const npu_process_seg_index *i, const vis_blob *b, uint32_t n, npu_param *p), (i, b, n, p))
WRAP(kCollect, -1, uint32_t, _Z44sample_common_vis_npu_print_hw_detect_resultPK8vis_blobjjf,
     (const vis_blob *b, uint32_t c, uint32_t s, float t), (b, c, s, t))
WRAP(kCountImage, -1, void, _Z21customize_video_frameP16video_frame_info, (video_frame_info * f), (f))
WRAP(kOverlay, -1, int32_t, _Z18frame_cover_box_exP16video_frame_infojb,
     (video_frame_info * f, uint32_t c, bool o), (f, c, o))

// The C library's file calls.
WRAP(kFile, -1, FILE *, fopen, (const char *p, const char *m), (p, m))
WRAP(kFile, -1, int, fclose, (FILE * f), (f))
WRAP(kFile, -1, size_t, fread, (void *b, size_t s, size_t n, FILE *f), (b, s, n, f))
WRAP(kFile, -1, size_t, fwrite, (const void *b, size_t s, size_t n, FILE *f), (b, s, n, f))
WRAP(kFile, -1, int, fflush, (FILE * f), (f))
WRAP(kFile, -1, int, fseek, (FILE * f, long o, int w), (f, o, w))
WRAP(kFile, -1, long, ftell, (FILE * f), (f))
WRAP(kFile, -1, int, fstat, (int fd, struct stat *s), (fd, s))
WRAP(kFile, -1, int, stat, (const char *p, struct stat *s), (p, s))
WRAP(kFile, -1, int, lstat, (const char *p, struct stat *s), (p, s))
WRAP(kFile, -1, int, close, (int fd), (fd))
WRAP(kFile, -1, ssize_t, read, (int fd, void *b, size_t n), (fd, b, n))
WRAP(kFile, -1, ssize_t, write, (int fd, const void *b, size_t n), (fd, b, n))
WRAP(kFile, -1, ssize_t, pread, (int fd, void *b, size_t n, off_t o), (fd, b, n, o))
WRAP(kFile, -1, ssize_t, pwrite, (int fd, const void *b, size_t n, off_t o), (fd, b, n, o))
WRAP(kFile, -1, int, ftruncate, (int fd, off_t n), (fd, n))
WRAP(kFile, -1, int, fsync, (int fd), (fd))
WRAP(kFile, -1, int, fdatasync, (int fd), (fd))
WRAP(kFile, -1, int, unlink, (const char *p), (p))
WRAP(kFile, -1, int, rename, (const char *a, const char *b), (a, b))

// open and openat take a mode only when they may create.
namespace
{
bool takes_mode(int flags)
{
    // O_TMPFILE includes the O_DIRECTORY bit on Linux, so all its bits are compared; a test for
    // non-zero would take a plain directory open for one with a mode.
    return (flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE;
}
} // namespace

extern "C" int __real_openat(int dir, const char *path, int flags, ...);

extern "C" int __wrap_open(const char *path, int flags, ...)
{
    mode_t mode = 0;
    // The argument is read only when the flags call for it, as va_arg on one that was not passed
    // is undefined.
    if (takes_mode(flags)) {
        va_list ap;
        va_start(ap, flags);
        mode = static_cast<mode_t>(va_arg(ap, int));
        va_end(ap);
    }
    Scope scope_(kFile);
    return __real_open(path, flags, mode);
}

extern "C" int __wrap_openat(int dir, const char *path, int flags, ...)
{
    mode_t mode = 0;
    if (takes_mode(flags)) {
        va_list ap;
        va_start(ap, flags);
        mode = static_cast<mode_t>(va_arg(ap, int));
        va_end(ap);
    }
    // Opened after the arguments are read, so unpacking them is charged to the caller's phase.
    Scope scope_(kFile);
    return __real_openat(dir, path, flags, mode);
}
