// The services used as a careless or hostile user would: files that are no
// files, empty or oversized streams, a full disk, starts and stops out of
// order, and units used before they exist. Each case is a real run of the
// service on the stand-in in a child process of its own, so that a hang
// shows as the child outliving its time limit (and is killed) instead of
// stalling the test program; each child compares its threads and
// descriptors before and after.
#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "pf/bind.h"
#include "pf/rgn.h"
#include "pf/sys.h"
#include "pf/vb.h"
#include "pf/vdec.h"
#include "pf/venc.h"
#include "pf/vpss.h"
#include "pf_host/audio.h"
#include "pf_host/test_api.h"
#include "pf_host/vdec.h"
#include "pf_host/venc.h"
#include "services/audio/sample_comm_audio.h"
#include "services/region/sample_comm_region.h"
#include "services/vda/sample_comm_vda.h"
#include "services/vdec/sample_comm_vdec.h"
#include "services/venc/sample_comm_venc.h"
#include "services/venc/sample_comm_venc_file.h"
#include "test_support/bmp_writer.h"
#include "test_support/capture.h"
#include "test_support/proc_counts.h"
#include "vdec_fixture.h"
#include "venc_fixture.h"

namespace
{

// A child that outlives this is taken as hung. Far above what any case
// takes, also under the sanitizers.
constexpr int kLimitMs = 60000;

// What a case found wrong; empty when nothing.
using Report = std::string;

// Leaves the enclosing function with a Report, so it fits only in functions and lambdas that
// return one. `what` is built only when the condition fails, so a costly message costs nothing on
// success. Whatever follows in the case, its stops and frees included, is then skipped; the
// child's _exit clears that up.
#define CHECK(cond, what)                                                                                    \
    do {                                                                                                     \
        if (!(cond)) {                                                                                       \
            return std::string(what) + " (" #cond ")";                                                       \
        }                                                                                                    \
    } while (0)

struct Outcome {
    // True once the pipe has reached its end, which a crashing child causes too; `status` tells
    // the two apart.
    bool finished = false; // within the limit
    // The raw word from waitpid, to be read with WIFEXITED and WEXITSTATUS; -1 when no child was
    // started.
    int status = -1;
    std::string report;
};

// Runs `body` in a forked child; the child writes its report to a pipe and
// leaves with _exit, so that nothing of this program's own ending runs in it.
Outcome run_in_child(const std::function<Report()> &body)
{
    // The end of the pipe is the sign that the child is gone: the parent collects the report until
    // then or until the deadline, and only afterwards reaps the child.
    Outcome o;
    int p[2];
    if (pipe2(p, O_CLOEXEC) != 0) {
        o.report = "no pipe";
        return o;
    }
    // The child gets a copy of whatever stdio still holds; a flush in the child would print that
    // text a second time.
    fflush(stdout);
    fflush(stderr);
    const pid_t pid = fork();
    if (pid < 0) {
        close(p[0]);
        close(p[1]);
        o.report = "no fork";
        return o;
    }
    if (pid == 0) {
        close(p[0]);
        Report r = body();
        size_t at = 0;
        // A pipe may take only part of a long report at once, so the rest is offered again from
        // `at`. The parent reads while the child runs, so a report larger than the pipe does not
        // block for good.
        while (at < r.size()) {
            ssize_t n = write(p[1], r.data() + at, r.size() - at);
            if (n <= 0) {
                break;
            }
            at += static_cast<size_t>(n);
        }
        _exit(r.empty() ? 0 : 1);
    }
    // Without this the parent would itself hold a write end open, and read would never see the end
    // of the pipe.
    close(p[1]);
    // One deadline for the whole run, on a clock that does not jump: a child that writes now and
    // then does not gain time by it.
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(kLimitMs);
    bool eof = false;
    while (!eof) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now())
                .count();
        if (left <= 0) {
            break;
        }
        pollfd pf{p[0], POLLIN, 0};
        // Zero is a time-out and -1 may be an interrupting signal; both go back to the top, where
        // the time left decides whether to wait again.
        if (poll(&pf, 1, static_cast<int>(left)) <= 0) {
            continue;
        }
        char buf[512];
        ssize_t n = read(p[0], buf, sizeof buf);
        if (n <= 0) {
            eof = true;
        } else {
            o.report.append(buf, static_cast<size_t>(n));
        }
    }
    close(p[0]);
    // No end of the pipe means that the child still runs. It has to be killed first, or the
    // waitpid below would block with it.
    if (!eof) {
        kill(pid, SIGKILL);
    }
    int st = 0;
    waitpid(pid, &st, 0);
    o.finished = eof;
    o.status = st;
    return o;
}

// A fresh stand-in with pools and the media system up, and the contiguous
// arena's backing file opened (it stays open for the process's life).
bool bring_up()
{
    // Starts from a reset, so that nothing set up earlier in the process carries over. The pool
    // configuration has to be in place before the pools are initialised, and the media system
    // comes last.
    pfh::reset();
    vb_config cfg{};
    cfg.max_pool_cnt = 1;
    cfg.pool[0].blk_size = 4096;
    cfg.pool[0].blk_cnt = 2;
    if (pf_mpi_vb_set_conf(&cfg) != 0 || pf_mpi_vb_init() != 0 || pf_mpi_sys_init() != 0) {
        return false;
    }
    uint64_t phys;
    void *virt;
    // The block is given straight back; what counts is that the backing file is now open.
    // Otherwise the first allocation inside a case would open it between the two descriptor counts
    // and look like a leak. The && keeps the free from running on values that a failed allocation
    // never set.
    return pf_mpi_sys_mmz_alloc(&phys, &virt, "warm", nullptr, 4096) == 0 &&
           pf_mpi_sys_mmz_free(phys, virt) == 0;
}

// Makes a new folder under VORNEL_TEST_TMP, or under /tmp when that is not set. An empty string
// means failure, which callers check before they build paths from it.
std::string temp_dir()
{
    const char *base = getenv("VORNEL_TEST_TMP");
    const std::string root = base != nullptr ? base : "/tmp";
    // The result is ignored because the folder usually exists already; if it could not be made,
    // mkdtemp below fails and reports it.
    mkdir(root.c_str(), 0700);
    std::string tmpl = root + "/hostile_XXXXXX";
    return mkdtemp(tmpl.data()) != nullptr ? tmpl : std::string();
}

bool write_file(const std::string &path, const std::vector<uint8_t> &bytes)
{
    FILE *f = fopen(path.c_str(), "wb");
    if (f == nullptr) {
        return false;
    }
    // An empty vector may have a null data(), so fwrite is left out for it; opening with "wb" has
    // already made the empty file.
    const bool ok = bytes.empty() || fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    // fclose comes first in the expression so that the file is closed even after a short write.
    // Its result matters too, since buffered bytes may fail only here.
    return fclose(f) == 0 && ok;
}

// Counts the places where `what` begins. The search goes on one character after each hit, so
// overlapping hits count as well.
size_t count(const std::string &s, const std::string &what)
{
    size_t n = 0;
    for (size_t at = s.find(what); at != std::string::npos; at = s.find(what, at + 1)) {
        ++n;
    }
    return n;
}

// An H.264 picture of exactly `size` bytes: one slice that starts a picture,
// then bytes that hold no start code.
std::vector<uint8_t> h264_picture(size_t size, uint8_t seed)
{
    // A four-byte start code, then 0x65, the H.264 header of an IDR slice. The top bit of 0x88
    // codes first_mb_in_slice as 0, which is what marks the start of a new picture. A `size` below
    // 6 still gives these six bytes.
    std::vector<uint8_t> b = {0x00, 0x00, 0x00, 0x01, 0x65, 0x88};
    while (b.size() < size) {
        // The values stay within 0x40 to 0x7E, so no zero byte and hence no start code can arise.
        // The seed shifts the pattern, so pictures with different small seeds differ and a mix-up
        // shows in their hashes.
        b.push_back(static_cast<uint8_t>(0x40 + (seed + b.size()) % 0x3F));
    }
    return b;
}

// One decoder channel of 64 x 48 (a stream buffer of 3072 bytes).
bool start_decoder(uint32_t payload, uint32_t send_mode)
{
    // Static, so that the address handed to the two calls below stays valid after this function
    // returns.
    static sample_vdec_attr attr;
    attr = vt::vdec_attr(payload, 64, 48, send_mode);
    // The pools come before the channel, and a failure there keeps the channel from being started.
    return sample_comm_vdec_init_vb_pool(1, &attr, 1) == 0 && sample_comm_vdec_start(1, &attr, 1) == 0;
}

void stop_decoder()
{
    (void)sample_comm_vdec_stop(1);
    // The reverse order of start_decoder: the pools go only after the channel has been stopped.
    sample_comm_vdec_free_vb_pools();
}

// Runs `play` between counts of threads and descriptors taken after the
// stand-in is up; the counts must agree.
Report counted(const std::function<Report()> &play)
{
    // Has to come before the counts below, since setting up may itself open descriptors or start
    // threads that stay.
    if (!bring_up()) {
        return "stand-in set-up failed";
    }
    const size_t threads = vt::baseline_thread_count();
    const size_t fds = vt::fd_count();
    Report r = play();
    // A failed case has left by an early return with things still running, so the counts would
    // only hide the real reason behind a leak.
    if (!r.empty()) {
        return r;
    }
    // Counting comes after a reset, so that what the reset itself gives back is not held against
    // the case.
    pfh::reset();
    const size_t t = vt::settled_thread_count(threads);
    const size_t f = vt::fd_count();
    // Tested for equality, not for growth: a descriptor closed that belonged to someone else fails
    // the case as well.
    CHECK(t == threads, "threads before " + std::to_string(threads) + ", after " + std::to_string(t));
    CHECK(f == fds, "descriptors before " + std::to_string(fds) + ", after " + std::to_string(f));
    return "";
}

// ---- the cases ----

Report occlusion_stop_with_no_picture()
{
    return counted([]() -> Report {
        vpss_grp_attr g{};
        g.word[0] = 1;
        g.word[2] = 1;
        g.word[VPSS_GRP_WORD_MAX_W] = 1920;
        g.word[VPSS_GRP_WORD_MAX_H] = 1080;
        g.word[VPSS_GRP_WORD_PIX_FMT] = 28;
        CHECK(pf_mpi_vpss_create_grp(0, &g) == 0, "processing group 0");
        const sample_vda_size s{64, 32};
        vt::Capture cap;
        CHECK(sample_common_vda_od_start(0, 0, &s) == 0, "occlusion start");
        CHECK(sample_common_vda_md_start(1, 1, &s) == 0, "motion start");
        // Long enough for both readers to be inside their wait, so that the stops have to end a
        // wait in progress and not a thread that has yet to begin.
        usleep(50 * 1000); // the readers wait for a result that never comes
        CHECK(sample_common_vda_od_stop(0, 0) == 0, "occlusion stop");
        CHECK(sample_common_vda_md_stop(1, 1) == 0, "motion stop");
        // Starting the same channel again shows that the first stop really gave it up.
        CHECK(sample_common_vda_od_start(0, 0, &s) == 0, "occlusion start again");
        // Here the threads are ended by the common call first, and the stop that follows must
        // still succeed with no reader left to end.
        sample_common_vda_end_threads();
        CHECK(sample_common_vda_od_stop(0, 0) == 0, "occlusion stop again");
        cap.stop();
        return "";
    });
}

// A tmpfs of 32 KiB over `dir`, in a mount namespace of the child's own (the
// user's own namespace when not root), so that nothing of it outlives the
// child.
bool own_mounts()
{
    // The first form needs privilege. The second gets it from a new user namespace, which Linux
    // refuses to a process with several threads, so this has to be called before the case starts
    // any.
    if (unshare(CLONE_NEWNS) != 0 && unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) {
        return false;
    }
    // Where the root mount is shared, a mount made here would otherwise spread to the other
    // namespaces.
    return mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
}

bool mount_small_fs(const std::string &dir)
{
    // 32 KiB has room for at most eight streams of 4096 bytes, so 40 of them cannot fit.
    return mkdir(dir.c_str(), 0700) == 0 && mount("tmpfs", dir.c_str(), "tmpfs", 0, "size=32k") == 0;
}

// One channel's streams saved into a filesystem that fills: 40 streams of
// 4 KiB into 32 KiB.
Report save_until_full(uint32_t payload)
{
    return counted([payload]() -> Report {
        venc_start_param req = vt::venc_request(payload, PIC_352X288, 0);
        CHECK(sample_comm_venc_start(0, &req) == 0, "encoder channel");
        uint32_t list[] = {0};
        vt::Capture cap;
        CHECK(sample_comm_venc_start_get_stream(list, 1) == 0, "saving start");
        const uint64_t n = 40;
        for (uint64_t i = 0; i < n; ++i) {
            // 4096 bytes each, the size that every saved picture is later compared with. All 40
            // together are 163840 bytes against the 32768 of the filesystem.
            std::vector<uint8_t> b(4096, static_cast<uint8_t>(i));
            // Gets on only as the saving thread gives streams back. If the thread stopped taking
            // them once the disk is full, this loop would never end and the child's time limit
            // would show it.
            while (pfh::venc_push_stream(0, {{b, 0}}) != 0) {
                usleep(1000); // the channel's buffer is full: let the thread take some
            }
        }
        // All 40 must be released, those that could not be written included. The answer is only
        // kept here and checked after the stop, so that the captured output can go into the
        // message.
        const bool all = pfh::venc_wait(0, [n](const pfh::VencCounters &k) { return k.released >= n; });
        CHECK(sample_comm_venc_stop_get_stream(1) == 0, "saving stop");
        const std::string out = cap.stop().out;
        CHECK(all, "every stream given back: " + out);
        (void)sample_comm_venc_stop(0);
        // H.264 goes into one growing file, so the message names it in full. JPEG pictures get a
        // file each, and which number fails first is not fixed, so below only the start of the
        // name is matched.
        if (payload == PF_PT_H264) {
            CHECK(count(out, "chn[0] write to file stream_chn0.h264 failed, stream not saved!") == 1,
                  "the failure said once: " + out);
        } else {
            CHECK(count(out, "chn[0] write to file stream_chn0_") == 1, "the failure said once: " + out);
            // The pictures saved are whole; none is left empty or cut.
            uint32_t k = 0;
            // Walks the numbers from 0 and ends at the first name that is missing, so `k` is the
            // length of the unbroken run of saved pictures.
            for (;; ++k) {
                struct stat st;
                const std::string name = "stream_chn0_" + std::to_string(k) + ".jpg";
                if (stat(name.c_str(), &st) != 0) {
                    break;
                }
                CHECK(st.st_size == 4096, name + " is whole");
            }
            // Zero would mean that saving never worked, and 40 that the disk never filled, in
            // which case the checks above would have proved nothing.
            CHECK(k > 0 && k < n, "some pictures saved, not all: " + std::to_string(k));
        }
        CHECK(count(out, "streams were not saved!") == 1, "the count said at the end: " + out);
        return "";
    });
}

Report saving_on_a_full_disk()
{
    const std::string dir = temp_dir();
    CHECK(!dir.empty(), "temporary folder");
    if (!own_mounts()) {
        // No way to mount here: the writer the thread uses, on a device that
        // is always full.
        fprintf(stderr, "no mount namespace here: the writer is tried on /dev/full\n");
        FILE *full = fopen("/dev/full", "w");
        CHECK(full != nullptr, "/dev/full");
        std::vector<uint8_t> bytes(5000, 0x41);
        venc_pack pack{};
        // The pack only points into `bytes`, which has to outlive the write.
        pack.virt_addr = reinterpret_cast<uintptr_t>(bytes.data());
        pack.len = static_cast<uint32_t>(bytes.size());
        venc_stream stream{};
        stream.pack = &pack;
        stream.pack_count = 1;
        // stdio may hold bytes back and meet the error only on a flush. The result of the fclose
        // below is not looked at, so the writer itself has to report the full device.
        const int32_t ret = sample_comm_venc_write_packs_all(full, &stream);
        fclose(full);
        CHECK(ret == -1, "a write to a full device is seen");
        return "";
    }
    for (uint32_t payload : {PF_PT_H264, PF_PT_JPEG}) {
        // A filesystem for each payload: the first is full when its turn is over and would leave
        // the second no room to save a single picture.
        const std::string fs = dir + "/fs" + std::to_string(payload);
        CHECK(mount_small_fs(fs), "a small filesystem");
        // The saving thread writes to names without a folder, so the working directory decides
        // where the streams land. It must be set before the thread starts.
        CHECK(chdir(fs.c_str()) == 0, "into the small filesystem");
        Report r = save_until_full(payload);
        if (!r.empty()) {
            return "payload " + std::to_string(payload) + ": " + r;
        }
    }
    return "";
}

Report player_started_twice()
{
    const std::string dir = temp_dir();
    CHECK(!dir.empty(), "temporary folder");
    CHECK(write_file(dir + "/s.h264", vt::vdec_concat(vt::vdec_pictures(PF_PT_H264, 4))), "stream file");
    // Capturing by reference is sound here because `counted` runs the lambda before it returns,
    // while `dir` still exists.
    return counted([&]() -> Report {
        CHECK(start_decoder(PF_PT_H264, 1), "decoder");
        // The final 1 makes the sender loop over the file. Four pictures would otherwise be played
        // quickly, and the second start might find no running sender to refuse.
        vdec_thread_param p = vt::vdec_sender(0, PF_PT_H264, dir, "s.h264", 512, 1, 1);
        pthread_t t[1] = {0};
        vt::Capture cap;
        sample_comm_vdec_start_send_threads(1, &p, t, 1, 1);
        const pthread_t first = t[0];
        // Two packets prove that the first sender is up before the second start is tried.
        CHECK(pfh::vdec_wait_packets(0, 2), "the first sender plays");
        sample_comm_vdec_start_send_threads(1, &p, t, 1, 1);
        // The stop below finds the thread through this id; an overwritten one would leave the
        // first sender beyond reach.
        CHECK(t[0] == first, "the running sender's id is kept");
        sample_comm_vdec_stop_send_threads(1, &p, t, 1, 1);
        const std::string out = cap.stop().out;
        CHECK(count(out, "chn 0 send stream thread is running!") == 1, "the second start refused: " + out);
        CHECK(count(out, "send steam thread return") == 1, "one sender ended: " + out);
        stop_decoder();
        return "";
    });
}

Report player_on_a_fifo()
{
    const std::string dir = temp_dir();
    CHECK(!dir.empty(), "temporary folder");
    // Opening a FIFO for reading blocks until a writer comes, and none does here. A folder is the
    // opposite trap: on Linux fopen can open it for reading, and only the reads fail.
    CHECK(mkfifo((dir + "/s.h264").c_str(), 0600) == 0, "FIFO");
    CHECK(mkdir((dir + "/d.h264").c_str(), 0700) == 0, "folder");
    return counted([&]() -> Report {
        CHECK(start_decoder(PF_PT_H264, 1), "decoder");
        for (const char *name : {"s.h264", "d.h264"}) {
            vdec_thread_param p = vt::vdec_sender(0, PF_PT_H264, dir, name, 512, 1, 1);
            pthread_t t[1] = {0};
            vt::Capture cap;
            sample_comm_vdec_start_send_threads(1, &p, t, 1, 1);
            // Called although there is nothing to play: the stop has to return cleanly after a
            // sender that never got its file open.
            sample_comm_vdec_stop_send_threads(1, &p, t, 1, 1);
            const std::string out = cap.stop().out;
            CHECK(count(out, std::string("chn 0 can't open file ") + dir + "/" + name) == 1,
                  std::string(name) + " refused: " + out);
            // Not even an end mark may go out. The channel is the same for both names, so on the
            // second round this covers the first as well.
            CHECK(pfh::vdec_channel(0).send_calls == 0, "nothing sent");
            // The second name is tried on this same channel, so it has to accept streams once
            // more.
            CHECK(pf_mpi_vdec_start_recv_stream(0) == 0, "the channel receives again");
        }
        stop_decoder();
        return "";
    });
}

Report player_loops_an_empty_file()
{
    const std::string dir = temp_dir();
    CHECK(!dir.empty(), "temporary folder");
    CHECK(write_file(dir + "/empty.h264", {}), "empty file");
    return counted([&]() -> Report {
        // Both send modes are tried, each on a decoder started anew, so the counts below are
        // expected to begin at zero in each round.
        for (uint32_t mode : {1u, 0u}) {
            CHECK(start_decoder(PF_PT_H264, mode), "decoder");
            vdec_thread_param p = vt::vdec_sender(0, PF_PT_H264, dir, "empty.h264", 512, mode, 1);
            pthread_t t[1] = {0};
            vt::Capture cap;
            sample_comm_vdec_start_send_threads(1, &p, t, 1, 1);
            // The sender ends by itself: the stop only joins it.
            CHECK(pfh::vdec_wait_eos_packets(0, 2), "the end marks");
            // Time for a sender that kept rewinding the empty file to give itself away: each
            // further round would push the exact counts below past 2.
            usleep(100 * 1000);
            sample_comm_vdec_stop_send_threads(1, &p, t, 1, 1);
            const std::string out = cap.stop().out;
            CHECK(count(out, "stream file empty.h264 gives nothing to send") == 1, "one line: " + out);
            const pfh::VdecChannel ch = pfh::vdec_channel(0);
            // One at the end of the file, one as the sender leaves.
            CHECK(ch.eos_packets == 2, "end marks: " + std::to_string(ch.eos_packets));
            // Equal to the number of end marks, so the sender sent nothing else.
            CHECK(ch.send_calls == 2, "sends: " + std::to_string(ch.send_calls));
            stop_decoder();
        }
        return "";
    });
}

Report audio_file_worker_on_an_empty_file()
{
    const std::string dir = temp_dir();
    CHECK(!dir.empty(), "temporary folder");
    CHECK(write_file(dir + "/empty.pcm", {}), "empty file");
    return counted([&]() -> Report {
        CHECK(sample_comm_audio_start_adec(1, PF_PT_LPCM) == 0, "decoder channel");
        // The case never closes `f` on the way through. The descriptor count can only agree
        // afterwards if the worker or its stop closes it.
        FILE *f = fopen((dir + "/empty.pcm").c_str(), "rb");
        CHECK(f != nullptr, "open");
        vt::Capture cap;
        CHECK(sample_comm_audio_creat_trd_file_adec(0, f) == 0, "worker");
        CHECK(pfh::audio_wait([] { return pfh::adec_counters(0).events.size() >= 1; }), "the end mark");
        // As with the empty stream file, the pause lets a worker that still loops add a second
        // event before the count is checked.
        usleep(100 * 1000);
        CHECK(sample_comm_audio_destory_trd_file_adec(0) == 0, "stop");
        const std::string out = cap.stop().out;
        CHECK(pfh::adec_counters(0).events.size() == 1,
              "end marks: " + std::to_string(pfh::adec_counters(0).events.size()));
        CHECK(count(out, "nothing to read from the file of adec chn 0") == 1, "one line: " + out);
        CHECK(sample_comm_audio_stop_adec(0) == 0, "decoder channel stop");
        return "";
    });
}

Report region_bmp_the_loader_refuses()
{
    const std::string dir = temp_dir();
    CHECK(!dir.empty(), "temporary folder");
    vt::BmpLayout layout;
    layout.width = 8;
    layout.height = -4; // top-down: passes the first checks, refused by the loader
    CHECK(vt::write_file(dir + "/r.bmp", vt::make_bmp(layout)), "BMP");
    return counted([&]() -> Report {
        for (uint32_t format : {8u, 9u, 11u, 13u, 14u}) {
            // Fresh and zeroed for each format, so the check below shows that a refusal leaves no
            // pointer or size behind. A BMP file left open by any of the five tries would show in
            // the descriptor count.
            rgn_bitmap b{};
            vt::Capture cap;
            const int32_t ret = region_mst_load_bmp((dir + "/r.bmp").c_str(), &b, 1, 0xFFFF, format);
            cap.stop();
            CHECK(ret == -1, "refused, format " + std::to_string(format));
            CHECK(b.data == nullptr && b.width == 0 && b.height == 0, "no picture handed back");
        }
        return "";
    });
}

Report player_packets_refused()
{
    const std::string dir = temp_dir();
    CHECK(!dir.empty(), "temporary folder");
    // A picture larger than the channel's stream buffer between two that fit.
    std::vector<uint8_t> file = h264_picture(1000, 1);
    std::vector<uint8_t> big = h264_picture(5000, 2);
    std::vector<uint8_t> last = h264_picture(1000, 3);
    file.insert(file.end(), big.begin(), big.end());
    file.insert(file.end(), last.begin(), last.end());
    CHECK(write_file(dir + "/big.h264", file), "stream file");
    CHECK(write_file(dir + "/s.h264", vt::vdec_concat(vt::vdec_pictures(PF_PT_H264, 4))), "stream file");
    return counted([&]() -> Report {
        CHECK(start_decoder(PF_PT_H264, 1), "decoder");
        {
            // Not looped: the wait for the end must return, the big one
            // dropped with a line, the others decoded.
            vdec_thread_param p = vt::vdec_sender(0, PF_PT_H264, dir, "big.h264", 8192, 1, 0);
            pthread_t t[1] = {0};
            vt::Capture cap;
            sample_comm_vdec_start_send_threads(1, &p, t, 1, 1);
            sample_comm_vdec_key_loop(1, &p, t, 1, 1);
            const std::string out = cap.stop().out;
            // Offset 1001 and not 1000, because packets are cut at the three-byte form of the
            // start code and the extra zero ahead of it falls to the packet before. The big packet
            // thus runs from 1001 up to the same point of the next picture at 6001, again 5000
            // bytes.
            CHECK(count(out, "chn 0 packet of 5000 bytes at offset 1001 refused with") == 1,
                  "dropped: " + out);
            CHECK(pfh::vdec_channel(0).pictures.size() == 2, "the two that fit decoded");
        }
        {
            // A channel that takes nothing: the refusal said once, the
            // sender waits between tries and stops when asked.
            CHECK(pf_mpi_vdec_stop_recv_stream(0) == 0, "reception stopped");
            // The channel is still the one from the first half, so its earlier sends have to be
            // taken off.
            const uint64_t calls = pfh::vdec_channel(0).send_calls;
            vdec_thread_param p = vt::vdec_sender(0, PF_PT_H264, dir, "s.h264", 512, 1, 1);
            pthread_t t[1] = {0};
            vt::Capture cap;
            sample_comm_vdec_start_send_threads(1, &p, t, 1, 1);
            usleep(200 * 1000);
            sample_comm_vdec_stop_send_threads(1, &p, t, 1, 1);
            const std::string out = cap.stop().out;
            const uint64_t tries = pfh::vdec_channel(0).send_calls - calls;
            CHECK(count(out, "chn 0 send stream refused with") == 1, "said once: " + out);
            // 400 tries in 200 ms would be one every half millisecond. A sender that sleeps a
            // millisecond or more between tries stays well below that, while one that spins goes
            // far above it.
            CHECK(tries < 400, "no busy loop: " + std::to_string(tries) + " sends in 200 ms");
        }
        stop_decoder();
        return "";
    });
}

Report decoder_drains_chunks()
{
    const std::string dir = temp_dir();
    CHECK(!dir.empty(), "temporary folder");
    std::vector<std::vector<uint8_t>> pics;
    for (uint8_t i = 0; i < 6; ++i) {
        pics.push_back(h264_picture(2506, i));
    }
    CHECK(write_file(dir + "/c.h264", vt::vdec_concat(pics)), "stream file");
    return counted([&]() -> Report {
        CHECK(start_decoder(PF_PT_H264, 0), "decoder");
        // Chunks of 2000 bytes never line up with pictures of 2506. The first chunk holds no whole
        // picture, and a second does not fit beside it, as 4000 is more than 3072. The decoder
        // must therefore take the partial picture out of its buffer to make room. The 15036 bytes
        // go out as seven full chunks and one of 1036.
        vdec_thread_param p = vt::vdec_sender(0, PF_PT_H264, dir, "c.h264", 2000, 0, 0);
        pthread_t t[1] = {0};
        vt::Capture cap;
        sample_comm_vdec_start_send_threads(1, &p, t, 1, 1);
        sample_comm_vdec_key_loop(1, &p, t, 1, 1);
        cap.stop();
        const pfh::VdecChannel ch = pfh::vdec_channel(0);
        // Also guards the indexing in the loop below.
        CHECK(ch.pictures.size() == 6, "pictures: " + std::to_string(ch.pictures.size()));
        for (size_t i = 0; i < 6; ++i) {
            // Compares with the hash of the picture as it was written, so a byte lost, doubled or
            // given to a neighbour at a chunk border shows.
            CHECK(ch.pictures[i].hash == pfh::vdec_picture_hash(pics[i].data(), pics[i].size()),
                  "picture " + std::to_string(i));
        }
        CHECK(ch.dropped_bytes == 0, "nothing dropped");
        stop_decoder();
        return "";
    });
}

// A chunk of the stream buffer's whole size after bytes that start no
// picture: the last two bytes of the junk are kept in case a start code
// spans the two packets, and must not make the next chunk wait for ever.
Report decoder_takes_a_full_chunk_after_junk()
{
    const std::string dir = temp_dir();
    CHECK(!dir.empty(), "temporary folder");
    const std::vector<std::vector<uint8_t>> pics = {h264_picture(3000, 0), h264_picture(3000, 1)};
    // Exactly one chunk of zeros. With its last two bytes kept, the next full chunk would need
    // 3074 bytes in a buffer of 3072. That chunk carries all of the first picture and 72 bytes of
    // the second; the remaining 2928 come in the third.
    std::vector<uint8_t> stream(3072, 0);
    const std::vector<uint8_t> tail = vt::vdec_concat(pics);
    stream.insert(stream.end(), tail.begin(), tail.end());
    CHECK(write_file(dir + "/j.h264", stream), "stream file");
    return counted([&]() -> Report {
        CHECK(start_decoder(PF_PT_H264, 0), "decoder");
        vdec_thread_param p = vt::vdec_sender(0, PF_PT_H264, dir, "j.h264", 3072, 0, 0);
        pthread_t t[1] = {0};
        vt::Capture cap;
        sample_comm_vdec_start_send_threads(1, &p, t, 1, 1);
        sample_comm_vdec_key_loop(1, &p, t, 1, 1);
        const std::string out = cap.stop().out;
        CHECK(out.find("refused") == std::string::npos, "no send refused: " + out);
        const pfh::VdecChannel ch = pfh::vdec_channel(0);
        CHECK(ch.pictures.size() == 2, "pictures: " + std::to_string(ch.pictures.size()));
        for (size_t i = 0; i < 2; ++i) {
            // The hash covers just the 3000 bytes of the picture, so zeros of the junk counted
            // into the first one would show here.
            CHECK(ch.pictures[i].hash == pfh::vdec_picture_hash(pics[i].data(), pics[i].size()),
                  "picture " + std::to_string(i));
        }
        stop_decoder();
        return "";
    });
}

Report units_used_before_they_exist()
{
    return counted([]() -> Report {
        // Audio links with nothing started.
        CHECK(sample_comm_audio_link_ai_ao(0, 0, 0, 0) == pf_err(PF_ID_SYS, PF_ERR_UNEXIST),
              "input to output");
        CHECK(sample_comm_audio_link_adec_ao(0, 0, 0) == pf_err(PF_ID_SYS, PF_ERR_UNEXIST),
              "decoder to output");
        CHECK(sample_comm_audio_link_ai_aenc(0, 0, 0) == pf_err(PF_ID_SYS, PF_ERR_UNEXIST),
              "input to encoder");
        // A detection channel bound before it is created.
        CHECK(sample_common_vda_set_vpss_bind(3, 0) == pf_err(PF_ID_SYS, PF_ERR_UNEXIST),
              "detection binding");
        // Capture bound to a processing group that was never created.
        const bind_endpoint vi{PF_ID_VI, 0, 0};
        const bind_endpoint grp{PF_ID_VPSS, 5, 0};
        CHECK(pf_mpi_sys_bind(&vi, &grp) == pf_err(PF_ID_SYS, PF_ERR_UNEXIST), "capture to a missing group");
        // A cover over a processing group that was never created.
        vt::Capture cap;
        CHECK(sample_comm_region_create(1, 1) == 0, "cover region");
        media_chn chn{PF_ID_VPSS, 0, 0};
        CHECK(sample_comm_region_attach_to_chn(1, 1, &chn) == -1, "cover attach");
        rgn_chn_attr ca{};
        ca.word[0] = 1;
        ca.word[1] = 1;
        // The sample's own call above reports just -1, so the attach is made directly as well to
        // see which code the platform gives.
        CHECK(pf_mpi_rgn_attach_to_chn(40, &chn, &ca) == pf_err(PF_ID_RGN, PF_ERR_UNEXIST),
              "the platform's code");
        // A failed attach must not keep the region from being destroyed.
        CHECK(sample_comm_region_destroy(1, 1) == 0, "cover destroy");
        // An encoder channel destroyed while one of its streams is taken.
        venc_start_param req = vt::venc_request(PF_PT_H264, PIC_352X288, 0);
        CHECK(sample_comm_venc_start(0, &req) == 0, "encoder channel");
        CHECK(pfh::venc_push_stream(0, {{std::vector<uint8_t>(64, 7), 0}}) == 0, "a stream");
        venc_chn_status st{};
        CHECK(pf_mpi_venc_query_status(0, &st) == 0, "status");
        // The status says how many packs the waiting stream has, and the array has to be that
        // large before the stream is taken.
        std::vector<venc_pack> packs(st.cur_packs());
        venc_stream s{};
        s.pack = packs.data();
        s.pack_count = st.cur_packs();
        CHECK(pf_mpi_venc_get_stream(0, &s, 0) == 0, "take");
        // Receiving is stopped first, so the taken stream is the one reason left for the destroy
        // to be refused.
        CHECK(pf_mpi_venc_stop_recv_pic(0) == 0, "stop receiving");
        CHECK(pf_mpi_venc_destroy_chn(0) == pf_err(PF_ID_VENC, PF_ERR_BUSY), "destroy while taken");
        // The refused destroy must leave the stream with its holder, so that it can still be given
        // back and the second destroy succeeds.
        CHECK(pfh::venc_counters(0).held == 1, "still held");
        CHECK(pf_mpi_venc_release_stream(0, &s) == 0, "give back");
        CHECK(pf_mpi_venc_destroy_chn(0) == 0, "destroy");
        cap.stop();
        // A frame packet of no bytes at no address.
        CHECK(start_decoder(PF_PT_H264, 1), "decoder");
        vdec_stream empty{};
        empty.end_of_frame = 1;
        // Both packets have a null address and no length; only the flag differs. As the end of a
        // frame that is an error, as the end of the stream it is accepted.
        CHECK(pf_mpi_vdec_send_stream(0, &empty, 0) == pf_err(PF_ID_VDEC, PF_ERR_NULL_PTR),
              "empty frame packet");
        vdec_stream eos{};
        eos.end_of_stream = 1;
        CHECK(pf_mpi_vdec_send_stream(0, &eos, 0) == 0, "the end mark carries no bytes");
        stop_decoder();
        // Audio: a sound mode above stereo.
        aio_attr a{};
        a.word[AIO_ATTR_SAMPLE_RATE] = 8000;
        a.word[AIO_ATTR_BIT_WIDTH] = 1;
        // Only the mode is out of range; the other values are ordinary ones, so the refusal can be
        // put down to it.
        a.word[AIO_ATTR_SND_MODE] = 2;
        a.word[AIO_ATTR_POINT_NUM] = 320;
        a.word[AIO_ATTR_CHN_CNT] = 8;
        vt::Capture cap2;
        CHECK(sample_comm_audio_start_ai(0, 8, &a, nullptr, 0) == -1, "input, mode 2");
        a.word[AIO_ATTR_SND_MODE] = 32;
        CHECK(sample_comm_audio_start_ao(0, 8, &a, 0, 0) == -1, "output, mode 32");
        const std::string out = cap2.stop().out;
        // One line from each of the two calls, so neither refusal is silent.
        CHECK(count(out, "snd_mode") == 2, "both said: " + out);
        CHECK(pfh::call_count("pf_mpi_ai_set_pub_attr") == 0, "refused before any platform call");
        return "";
    });
}

struct HostileCase {
    const char *name;
    // A plain function, which run_in_child wraps; it runs in the child and returns an empty Report
    // when all went well.
    Report (*run)();
};

// The names also become test names through case_name, so two of them must not differ in
// punctuation or spaces alone: GoogleTest requires unique names.
const HostileCase kCases[] = {
    {"occlusion stop with no picture coming", occlusion_stop_with_no_picture},
    {"stream saving on a full disk", saving_on_a_full_disk},
    {"decoding player started twice", player_started_twice},
    {"decoding player on a FIFO and a folder", player_on_a_fifo},
    {"decoding player looping an empty file", player_loops_an_empty_file},
    {"audio file worker on an empty file", audio_file_worker_on_an_empty_file},
    {"region BMP the loader refuses", region_bmp_the_loader_refuses},
    {"decoding player: packets refused and too large", player_packets_refused},
    {"decoder stand-in drains chunks of a picture", decoder_drains_chunks},
    {"decoder stand-in takes a full chunk after junk", decoder_takes_a_full_chunk_after_junk},
    {"units used before they exist", units_used_before_they_exist},
};

// GoogleTest finds this through the namespace of its argument and prints the name in place of the
// raw bytes of the struct.
void PrintTo(const HostileCase &c, std::ostream *os)
{
    *os << c.name;
}

class Hostile : public ::testing::TestWithParam<HostileCase>
{
};

TEST_P(Hostile, EndsInTimeAndLeavesNothingBehind)
{
    const HostileCase &c = GetParam();
    const Outcome o = run_in_child(c.run);
    // Stops here on a hang: the status would only show the kill and add a second, misleading
    // failure.
    ASSERT_TRUE(o.finished) << c.name << ": hung (killed after " << kLimitMs / 1000 << " s)";
    // A crash also closes the pipe and so counts as finished. It is caught here by the status, and
    // since it usually leaves no report, the message then says so itself.
    EXPECT_TRUE(WIFEXITED(o.status) && WEXITSTATUS(o.status) == 0)
        << c.name << ": " << (o.report.empty() ? "child ended abnormally" : o.report);
}

std::string case_name(const ::testing::TestParamInfo<HostileCase> &info)
{
    std::string n;
    for (const char *p = info.param.name; *p != '\0'; ++p) {
        // GoogleTest allows only letters, digits and underscores in these names. "player: packets"
        // becomes "player__packets", one underscore for each character replaced. The cast is
        // needed because isalnum is undefined for negative char values.
        n += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
    }
    return n;
}

INSTANTIATE_TEST_SUITE_P(Cases, Hostile, ::testing::ValuesIn(kCases), case_name);

} // namespace
