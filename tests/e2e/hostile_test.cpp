// The real program where an accident or an attacker has placed things in its
// run directory, and where the platform keeps failing: files are never
// written through a link, nothing blocks, and a failure repeated every frame
// is said once.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include "demo_data/demo_data.h"
#include "reference.h"
#include "test_support/e2e_support.h"

namespace
{

// 128 + 9, the status a shell gives a process ended by SIGKILL. A run that uses up its frame
// budget ends this way, so here it means success.
constexpr int EXIT_KILLED = 137;
constexpr int EXIT_SETUP_FAILED = 1;
// Blocks the program holds for its whole run. They are still live when the budget ends it and are
// not counted as leaks.
const std::vector<std::string> OWN_BLOCKS = {"sample_npu_model", "sample_npu_task", "region 0 canvas"};

// Counts lines and not occurrences: a line that holds the text twice counts once.
size_t lines_with(const std::vector<std::string> &lines, const std::string &text)
{
    return static_cast<size_t>(std::count_if(
        lines.begin(), lines.end(), [&](const std::string &l) { return l.find(text) != std::string::npos; }));
}

// Common end state of a run that reached its frame budget. Its ASSERTs leave only this helper, so
// the caller's later checks still run after a failure here.
void expect_run_ended_cleanly(const e2e::Result &r, uint64_t frames)
{
    // Checked first, because status and summary say little about a run that had to be stopped.
    ASSERT_FALSE(r.timed_out) << r.err;
    EXPECT_EQ(r.status, EXIT_KILLED) << r.err;
    e2e::Summary s = e2e::summary_of(r);
    ASSERT_TRUE(s.found) << r.err;
    EXPECT_EQ(s.frames_taken, frames);
    // Each frame taken has to be given back, also on turns where a step failed; a failure path
    // that forgets the release shows up here and in frames_held.
    EXPECT_EQ(s.frames_released, s.frames_taken);
    EXPECT_EQ(s.frames_held, 0u) << s.text;
    EXPECT_EQ(s.jobs_open, 0u) << s.text;
    EXPECT_EQ(s.mappings, 0u) << s.text;
    EXPECT_EQ(s.live_blocks_not_named(OWN_BLOCKS), 0u) << s.text;
}

// Gives the file as a string so that its whole content can be compared with a literal; a single
// changed or added byte fails.
std::string slurp(const std::string &path)
{
    std::vector<unsigned char> b = e2e::read_file(path);
    return std::string(b.begin(), b.end());
}

// One obstacle in the run directory and how far the program must still get with it. detects and
// shows are separate because a lost count picture costs neither, while a lost network input costs
// both.
struct PlacedCase {
    const char *what;
    std::function<void(const std::string &dir)> place;
    bool detects;       // boxes are still reported
    bool shows;         // frames still reach the display
    const char *line;   // said once (on either stream), or null
    const char *victim; // a file that must keep "precious", or null
};

TEST(Hostile, ThingsPlacedInTheRunDirectory)
{
    // Returns the placing step for one name. The link points at an existing file, so a program
    // that followed it would overwrite real content. The name is captured as a pointer, which is
    // enough for the string literals passed here.
    auto link_to_victim = [](const char *name) {
        return [name](const std::string &dir) {
            ASSERT_TRUE(demo::write_file(dir, "victim", {'p', 'r', 'e', 'c', 'i', 'o', 'u', 's'}));
            ASSERT_EQ(0, symlink((dir + "/victim").c_str(), (dir + "/" + name).c_str()));
        };
    };
    // Opening a FIFO for writing normally waits for a reader, and none ever comes here. A program
    // that opened it plainly would hang until the time limit.
    auto fifo = [](const char *name) {
        return [name](const std::string &dir) { ASSERT_EQ(0, mkfifo((dir + "/" + name).c_str(), 0600)); };
    };
    const PlacedCase cases[] = {
        {"link named pelk.bgr", link_to_victim("pelk.bgr"), false, false, "Error,open pelk.bgr failed",
         "victim"},
        {"FIFO named pelk.bgr", fifo("pelk.bgr"), false, false, "Error,open pelk.bgr failed", nullptr},
        {"link named pelk.bmp", link_to_victim("pelk.bmp"), true, true, "pelk.bmp cannot be written",
         "victim"},
        {"FIFO named pelk.bmp", fifo("pelk.bmp"), true, true, "pelk.bmp cannot be written", nullptr},
        {"FIFO named bg.jpg",
         [](const std::string &dir) {
             // The demo file has to go first, since mkfifo fails on a name that exists.
             std::filesystem::remove(dir + "/bg.jpg");
             ASSERT_EQ(0, mkfifo((dir + "/bg.jpg").c_str(), 0600));
         },
         true, true, "bg.jpg cannot be read, the count is drawn on black", nullptr},
    };
    for (const PlacedCase &c : cases) {
        SCOPED_TRACE(c.what);
        e2e::Run run;
        run.dir = e2e::make_run_dir("placed");
        ASSERT_TRUE(demo::write_run_dir(run.dir));
        // Placed after the demo data is written, so that writing the data cannot replace the
        // obstacle or go through the link.
        c.place(run.dir);
        // Six frames make five turns: the first frame is only measured. That is where the 5 in the
        // checks below comes from.
        run.settings = e2e::base_settings(run.dir, 6);
        // The limit turns a blocked open into a failed assertion instead of a test that never
        // ends.
        run.timeout_s = 60;
        e2e::Result r = e2e::run_vornel(run);
        expect_run_ended_cleanly(r, 6);
        std::vector<std::string> all = r.out_lines();
        std::vector<std::string> err = r.err_lines();
        // Both streams are joined because a case does not say which one carries its line; the
        // count of one then also covers the same line being printed on both.
        all.insert(all.end(), err.begin(), err.end());
        EXPECT_EQ(lines_with(all, c.line), 1u) << r.out << r.err;
        const std::vector<e2e::Turn> turns = e2e::turns_of(r.out_lines());
        if (c.detects) {
            ASSERT_EQ(turns.size(), 5u) << r.out;
            EXPECT_GT(turns.back().total, 0);
        } else {
            // Without a network input there must be no total line at all, not even one reporting
            // zero persons.
            EXPECT_TRUE(turns.empty()) << r.out;
        }
        EXPECT_EQ(e2e::summary_of(r).frames_shown, c.shows ? 5u : 0u);
        // Only the link cases have a victim. The content is read after the run, so truncation and
        // overwriting are both noticed.
        if (c.victim != nullptr) {
            EXPECT_EQ(slurp(run.dir + "/" + c.victim), "precious");
        }
    }
}

TEST(Hostile, FifoAtTheModelPathFailsTheStartWithoutBlocking)
{
    e2e::Run run;
    run.dir = e2e::make_run_dir("fifomodel");
    ASSERT_TRUE(demo::write_run_dir(run.dir));
    // The FIFO takes the place of the detector model, which is read during set-up, so the run must
    // end before the frame loop.
    const std::string model = run.dir + "/" + demo::DETECTOR_MODEL_PATH;
    std::filesystem::remove(model);
    ASSERT_EQ(0, mkfifo(model.c_str(), 0600));
    run.settings = e2e::base_settings(run.dir, 0);
    run.timeout_s = 60;
    e2e::Result r = e2e::run_vornel(run);
    ASSERT_FALSE(r.timed_out) << r.err;
    EXPECT_TRUE(r.exited);
    EXPECT_EQ(r.status, EXIT_SETUP_FAILED);
    // The load helper names the cause and its caller reports the failed load, each once.
    EXPECT_EQ(lines_with(r.err_lines(), "Error, model file is not a regular file!"), 1u) << r.err;
    EXPECT_EQ(lines_with(r.err_lines(), "Error,sample_common_vis_npu_load_model failed!"), 1u) << r.err;
}

// Faults for uses first..last of an operation.
void fail_uses(e2e::Run *run, const std::string &op, int first, int last, const char *code)
{
    // Both ends are included and each use gets its own setting: uses 1 to 2 become one fault for
    // use 1 and one for use 2. Uses outside the range work normally.
    for (int n = first; n <= last; ++n) {
        run->settings.emplace_back("fault", op + " " + std::to_string(n) + " " + code);
    }
}

TEST(Hostile, TheFirstFrameIsAskedForThreeTimes)
{
    e2e::Run run;
    run.dir = e2e::make_run_dir("firstframe");
    ASSERT_TRUE(demo::write_run_dir(run.dir));
    run.settings = e2e::base_settings(run.dir, 4);
    // Two refusals are the most the start-up tolerates: the third request must succeed, and a
    // third refusal would end the run as a failed set-up.
    fail_uses(&run, "pf_mpi_vpss_get_chn_frame", 1, 2, "0xA0078016");
    e2e::Result r = e2e::run_vornel(run);
    ASSERT_FALSE(r.timed_out) << r.err;
    EXPECT_EQ(r.status, EXIT_KILLED) << "the third try gave the first frame: " << r.out << r.err;
    EXPECT_EQ(r.out.find("obtaing video fram failed"), std::string::npos) << r.out;
    // The refused requests do not count against the budget of four, which leaves the first frame
    // and three turns.
    EXPECT_EQ(e2e::turns_of(r.out_lines()).size(), 3u) << r.out;
    // Two failures and three frames asked for (the first, then three turns;
    // the fourth request after the budget ends the run).
    EXPECT_EQ(e2e::summary_of(r).frames_taken, 4u);
}

// Turns where a platform step fails, one after the other: the failure is
// said when it starts and once more when it ends, not on every frame.
struct RepeatedCase {
    const char *what;
    const char *op;
    // Inclusive, counted from the first use of op in the run. The range ends before the run does,
    // so that the recovery line can be seen.
    int first, last; // failing uses of op
    const char *code;
    const char *starts;
    const char *ends; // null: no line when it ends
};

TEST(Hostile, FailuresRepeatedEveryFrameAreSaidOnce)
{
    // Uses 3 to 202 are 202 - 3 + 1 = 200 failures, the number the recovery line must give. No
    // range starts at use 1, so the operation has worked before it begins to fail.
    const RepeatedCase cases[] = {
        {"frame gets failing at once", "pf_mpi_vpss_get_chn_frame", 3, 202, "0xA0078016",
         "pf_mpi_vpss_get_chn_frame failed, vpss_group(0), vpss_chn(1)!",
         "pf_mpi_vpss_get_chn_frame works again after 200 failures"},
        {"frames that cannot be mapped", "pf_mpi_sys_mmap", 2, 6, "0xA0028010",
         "pf_mpi_sys_mmap of a frame failed", "pf_mpi_sys_mmap of frames works again"},
        {"graphics jobs that cannot be begun", "pf_mpi_vgs_begin_job", 2, 6, "0xA02D8010",
         "pf_mpi_vgs_begin_job failed with 0xa02d8010", "pf_mpi_vgs_begin_job works again"},
        {"covers that cannot be added", "pf_mpi_vgs_add_cover_task", 4, 9, "0xA02D8010",
         "pf_mpi_vgs_add_cover_task failed with 0xa02d8010", "pf_mpi_vgs_add_cover_task works again"},
        {"graphics jobs that cannot be ended", "pf_mpi_vgs_end_job", 2, 6, "0xA02D8010",
         "pf_mpi_vgs_end_job failed with 0xa02d8010", "pf_mpi_vgs_end_job works again"},
    };
    for (const RepeatedCase &c : cases) {
        SCOPED_TRACE(c.what);
        e2e::Run run;
        run.dir = e2e::make_run_dir("repeated");
        ASSERT_TRUE(demo::write_run_dir(run.dir));
        run.settings = e2e::base_settings(run.dir, 10);
        fail_uses(&run, c.op, c.first, c.last, c.code);
        // A steady clock, so that a change of the system time during the run cannot alter the
        // number of lines allowed below.
        const auto start = std::chrono::steady_clock::now();
        e2e::Result r = e2e::run_vornel(run);
        const auto seconds = static_cast<size_t>(
            std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - start)
                .count());
        // Ten frames are still taken and returned in each case; for the failing frame gets this
        // means that 200 refused requests use up none of the budget.
        expect_run_ended_cleanly(r, 10);
        std::vector<std::string> all = r.out_lines();
        std::vector<std::string> err = r.err_lines();
        all.insert(all.end(), err.begin(), err.end());
        // The start line must not repeat, however many uses fail in a row.
        EXPECT_EQ(lines_with(all, c.starts), 1u) << r.out << r.err;
        EXPECT_EQ(lines_with(all, c.ends), 1u) << r.out << r.err;
        // At most a handful of lines about it in all: the first, the count
        // at doubling gaps from a second on while it lasts, the end (however
        // slowly the run went).
        size_t reports = 0;
        // The allowed reports fall at 1, 3, 7, 15 seconds and so on, as the gap doubles each time.
        // A run under a second allows none; one of 10 seconds allows three.
        for (size_t gap = 1, at = 1; at <= seconds; gap *= 2, at += gap) {
            ++reports;
        }
        // Counts each line that names the operation, so repeats worded differently from the start
        // line are caught too. After 10 seconds the limit is 2 + 3 + 1 = 6.
        EXPECT_LE(lines_with(all, c.op), 2u + reports + 1u) << r.err;
        EXPECT_GT(e2e::turns_of(r.out_lines()).size(), 0u) << "the run goes on once it works again";
    }
}

TEST(Hostile, ARefusedFrameReleaseIsSaidOnce)
{
    e2e::Run run;
    run.dir = e2e::make_run_dir("release");
    ASSERT_TRUE(demo::write_run_dir(run.dir));
    run.settings = e2e::base_settings(run.dir, 10);
    // Three releases in a row are refused, then the next ones succeed, which gives one start and
    // one recovery line.
    fail_uses(&run, "pf_mpi_vpss_release_chn_frame", 3, 5, "0xA007800C");
    e2e::Result r = e2e::run_vornel(run);
    // The shared clean-end check is not used: a refused release leaves the frame with the program,
    // so held frames are expected here.
    ASSERT_FALSE(r.timed_out) << r.err;
    EXPECT_EQ(r.status, EXIT_KILLED) << r.err;
    EXPECT_EQ(lines_with(r.err_lines(), "pf_mpi_vpss_release_chn_frame refused a frame!"), 1u) << r.err;
    EXPECT_EQ(lines_with(r.err_lines(), "pf_mpi_vpss_release_chn_frame takes frames back again"), 1u)
        << r.err;
    // Ten frames less the first, which is only measured, give nine turns: the refused releases
    // must not cost any.
    EXPECT_EQ(e2e::turns_of(r.out_lines()).size(), 9u) << "the turns go on";
}

TEST(Hostile, APaddedStrideIsNotConvertedAsIfPacked)
{
    // Frames of 1200 x 700 leave room in the pool's blocks for longer rows.
    struct Case {
        const char *pad;
        bool detects;
    } cases[] = {{"0", true}, {"64", false}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.pad);
        e2e::Run run;
        run.dir = e2e::make_run_dir("padded");
        ASSERT_TRUE(demo::write_run_dir(run.dir));
        run.settings = e2e::base_settings(run.dir, 6);
        // The new size applies from frame 1, so the frames agree with the first one and are not
        // left undetected for a change of size.
        run.settings.emplace_back("chn_resize", "1 1200x700");
        // 1200 plus a pad of 64 gives the stride of 1264 in the error line. The pad of 0 is the
        // control: it shows that the unusual size alone does not stop detection.
        run.settings.emplace_back("chn_stride_pad", c.pad);
        e2e::Result r = e2e::run_vornel(run);
        expect_run_ended_cleanly(r, 6);
        const std::vector<e2e::Turn> turns = e2e::turns_of(r.out_lines());
        // The frames are shown in both cases; the padding costs the detection, not the picture.
        EXPECT_EQ(e2e::summary_of(r).frames_shown, 5u);
        if (c.detects) {
            ASSERT_EQ(turns.size(), 5u) << r.out;
            EXPECT_GT(turns.back().total, 0);
        } else {
            // The stride is wrong on each of the five turns, but the line may appear only once.
            EXPECT_EQ(lines_with(r.err_lines(),
                                 "frame 1200x700 stride 1264 format 28 is not one packed 4:2:0 "
                                 "picture with its V/U plane after the Y plane"),
                      1u)
                << r.err;
            EXPECT_TRUE(turns.empty()) << "no detection on rows read at the wrong stride: " << r.out;
        }
    }
}

} // namespace
