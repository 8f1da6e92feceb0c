// The real program's whole loop on the host stand-in, unpaced (virtual
// clock): the time of one turn, split into the stand-in's work (everything
// inside a platform call, which a board does in hardware or in its drivers)
// and the system's own, phase by phase. The program runs as a copy built
// with the phase shim (phases.h); its own code is the same objects.
//
// The page faults of the per-frame mapping stay the system's: they happen
// where the conversion first touches the frame, as on the board, which maps
// each frame too.
//
// One sample is a run of 1 frame (start-up, set-up and the first frame, no
// turn) and a run of N + 1 frames, both in the same directory; their
// difference over N is one turn. Samples are repeated on a memory file
// system and on the checkout's own file system, interleaved, and the
// medians are printed.
//   VORNEL_BENCH_FRAMES    turns per sample (default 500)
//   VORNEL_BENCH_REPEATS   samples per file system (default 5)
//   VORNEL_BENCH_DIR       the disk directory (default: under the build tree)
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <system_error>
#include <unistd.h>
#include <vector>

#include "demo_data/demo_data.h"
#include "phases.h"
#include "test_support/e2e_support.h"

#ifndef VORNEL_BENCH_CHECKOUT_DIR
#error "VORNEL_BENCH_CHECKOUT_DIR names a directory on the checkout's file system"
#endif

namespace
{

constexpr double kOwnBudgetMs = 1000.0 / 60.0 / 10.0;
constexpr double kOwnGoalMs = 1.0;

struct Timing {
    double wall_ms = 0;
    std::map<std::string, double> standin_ms; // the stand-in's own timed scopes, per module, and "total"
    phases::Record rec = {};
    std::string err; // standard error, when the journal was asked for
    bool ok = false;
};

// "stand-in time <module>: <us> us, ..." lines of the summary.
std::map<std::string, double> standin_times(const std::string &summary)
{
    std::map<std::string, double> t;
    const std::string key = "stand-in time ";
    for (const std::string &l : e2e::lines_of(summary)) {
        if (l.rfind(key, 0) != 0) {
            continue;
        }
        size_t colon = l.find(':', key.size());
        if (colon != std::string::npos) {
            t[l.substr(key.size(), colon - key.size())] =
                std::strtod(l.c_str() + colon + 1, nullptr) / 1000.0;
        }
    }
    return t;
}

bool make_phase_file(const std::string &path)
{
    int fd = open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) {
        return false;
    }
    bool ok = ftruncate(fd, sizeof(phases::Record)) == 0;
    close(fd);
    return ok;
}

bool read_phase_file(const std::string &path, phases::Record *rec)
{
    std::vector<unsigned char> b = e2e::read_file(path);
    if (b.size() != sizeof(*rec)) {
        return false;
    }
    memcpy(rec, b.data(), sizeof(*rec));
    return rec->magic == phases::kMagic;
}

Timing run_in(const std::string &dir, uint64_t frames, bool journal = false)
{
    Timing t;
    const std::string phase_file = dir + "/phases.bin";
    if (!make_phase_file(phase_file)) {
        return t;
    }
    setenv("VORNEL_BENCH_PHASE_FILE", phase_file.c_str(), 1);
    e2e::Run run;
    run.dir = dir;
    run.settings = {{"clock", "virtual"}, {"frame_budget", std::to_string(frames)}};
    if (journal) {
        run.settings.push_back({"journal_at_exit", "1"});
    }
    run.timeout_s = 3600;
    auto start = std::chrono::steady_clock::now();
    e2e::Result r = e2e::run_vornel(run);
    t.wall_ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    unsetenv("VORNEL_BENCH_PHASE_FILE");
    e2e::Summary s = e2e::summary_of(r);
    t.ok = !r.timed_out && r.exited && r.status == 137 && s.found && s.frames_taken == frames &&
           read_phase_file(phase_file, &t.rec);
    t.standin_ms = standin_times(s.text);
    if (journal) {
        t.err = r.err;
    }
    return t;
}

std::string fresh_dir(const std::string &root)
{
    setenv("VORNEL_TEST_TMP", root.c_str(), 1);
    std::string dir = e2e::make_run_dir("bench");
    if (!demo::write_run_dir(dir)) {
        return "";
    }
    return dir;
}

void remove_dir(const std::string &dir)
{
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
}

// The platform operations of the turns (after the first frame's release)
// that the shim does not time: they would count as the system's.
std::vector<std::string> untimed_ops(const std::string &root)
{
    std::vector<std::string> missing;
    std::string dir = fresh_dir(root);
    Timing t = run_in(dir, 4, true);
    remove_dir(dir);
    const std::vector<std::string> lines = e2e::lines_of(t.err);
    if (!t.ok) {
        missing.push_back("(the check run did not end on its budget)");
        return missing;
    }
    std::set<std::string> seen;
    bool in_journal = false, in_turns = false;
    for (const std::string &l : lines) {
        if (l == "== pf_host journal ==") {
            in_journal = true;
            continue;
        }
        if (!in_journal || l.rfind("==", 0) == 0) {
            continue;
        }
        std::string op = l.substr(0, l.find(' '));
        if (op == "pf_mpi_vpss_release_chn_frame") {
            in_turns = true;
        }
        if (!in_turns) {
            continue;
        }
        if (op.rfind("dev:", 0) == 0) {
            op = "pf_dev_" + op.substr(op.rfind(':') + 1);
        } else if (op.rfind("npu:", 0) == 0) {
            op = "pf_dev_ioctl";
        } else if (op.rfind("pf_", 0) != 0) {
            continue;
        }
        seen.insert(op);
    }
    for (const std::string &op : seen) {
        bool timed = false;
        for (uint32_t i = 0; i < phases::kOps; ++i) {
            timed = timed || (op == phases::kPlatformOps[i] && t.rec.op_calls[i] > 0);
        }
        if (!timed) {
            missing.push_back(op);
        }
    }
    return missing;
}

uint64_t turns_per_sample()
{
    const char *env = std::getenv("VORNEL_BENCH_FRAMES");
    return env != nullptr && std::atoll(env) > 0 ? static_cast<uint64_t>(std::atoll(env)) : 500;
}

void BM_whole_loop(benchmark::State &st, std::string root)
{
    const uint64_t turns = turns_per_sample();
    for (auto _ : st) {
        std::string dir = fresh_dir(root);
        if (dir.empty()) {
            st.SkipWithError("cannot make a run directory");
            return;
        }
        Timing base = run_in(dir, 1);
        Timing full = run_in(dir, turns + 1);
        remove_dir(dir);
        if (!base.ok || !full.ok) {
            st.SkipWithError("a run did not end on its frame budget");
            return;
        }
        const double n = static_cast<double>(turns);
        const double turn_ms = (full.wall_ms - base.wall_ms) / n;
        st.SetIterationTime(turn_ms / 1000.0);
        // The shim's own cost, per timed call, is taken off the phase of the call.
        auto shim_ms = [&](uint32_t p) {
            return (static_cast<double>(full.rec.entries[p]) - static_cast<double>(base.rec.entries[p])) *
                   static_cast<double>(full.rec.scope_ps) / 1e9 / n;
        };
        auto phase_ms = [&](uint32_t p) {
            // Signed: with few turns, the noise of start-up can outweigh them.
            return (static_cast<double>(full.rec.ns[p]) - static_cast<double>(base.rec.ns[p])) / 1e6 / n -
                   shim_ms(p);
        };
        double shim_total_ms = 0;
        for (uint32_t p = 0; p < phases::kPhases; ++p) {
            shim_total_ms += shim_ms(p);
        }
        const double platform_ms = phase_ms(phases::kPlatform);
        const double own_ms = turn_ms - platform_ms - shim_total_ms;
        st.counters["shim_ms"] = shim_total_ms;
        st.counters["fps"] = 1000.0 / turn_ms;
        st.counters["turn_ms"] = turn_ms;
        st.counters["standin_ms"] = platform_ms;
        st.counters["standin_timed_ms"] = (full.standin_ms["total"] - base.standin_ms["total"]) / n;
        st.counters["own_ms"] = own_ms;
        for (uint32_t p = 0; p < phases::kPhases; ++p) {
            if (p != phases::kPlatform) {
                st.counters[std::string("own_") + phases::kPhaseNames[p] + "_ms"] = phase_ms(p);
            }
        }
        for (const auto &[module, v] : full.standin_ms) {
            if (module != "total") {
                st.counters["standin_" + module + "_ms"] = (v - base.standin_ms[module]) / n;
            }
        }
        for (uint32_t p = 0; p < phases::kPhases; ++p) {
            if (p != phases::kLoop && full.rec.entries[p] == base.rec.entries[p]) {
                st.counters[std::string("never_") + phases::kPhaseNames[p]] = 1;
            }
        }
    }
}

class MedianReporter : public benchmark::ConsoleReporter
{
  public:
    std::map<std::string, std::map<std::string, double>> medians; // root -> counter -> value
    void ReportRuns(const std::vector<Run> &runs) override
    {
        for (const Run &r : runs) {
            if (r.run_type == Run::RT_Aggregate && r.aggregate_name == "median") {
                for (const auto &[k, c] : r.counters) {
                    medians[r.run_name.function_name][k] = c.value;
                }
            }
        }
        ConsoleReporter::ReportRuns(runs);
    }
};

// The file system a directory lies on, with its mount options.
std::string describe_fs(const std::string &dir)
{
    std::ifstream mi("/proc/self/mountinfo");
    std::string line, best_mp, best_desc;
    char real[4096];
    std::string path = realpath(dir.c_str(), real) != nullptr ? real : dir;
    while (std::getline(mi, line)) {
        // id parent major:minor root mountpoint options ... - type source superoptions
        std::vector<std::string> f;
        size_t b = 0;
        while (b < line.size()) {
            size_t e = line.find(' ', b);
            f.push_back(line.substr(b, e == std::string::npos ? std::string::npos : e - b));
            if (e == std::string::npos) {
                break;
            }
            b = e + 1;
        }
        auto dash = std::find(f.begin(), f.end(), "-");
        if (f.size() < 5 || dash == f.end() || dash + 3 >= f.end() + 1) {
            continue;
        }
        const std::string &mp = f[4];
        bool under = path == mp || mp == "/" || path.rfind(mp + "/", 0) == 0;
        if (under && mp.size() >= best_mp.size()) {
            best_mp = mp;
            best_desc = *(dash + 1) + " (" + mp + ", " + (dash + 3 < f.end() ? *(dash + 3) : "") + ")";
        }
    }
    return best_desc.empty() ? "unknown" : best_desc;
}

bool is_tmpfs(const std::string &dir)
{
    struct statfs s;
    return statfs(dir.c_str(), &s) == 0 && s.f_type == 0x01021994; // TMPFS_MAGIC
}

} // namespace

int main(int argc, char **argv)
{
    const char *disk_env = std::getenv("VORNEL_BENCH_DIR");
    const std::string disk = disk_env != nullptr && *disk_env != '\0' ? disk_env : VORNEL_BENCH_CHECKOUT_DIR;
    std::error_code made;
    std::filesystem::create_directories(disk, made);
    std::vector<std::pair<std::string, std::string>> roots; // label, directory
    if (is_tmpfs("/dev/shm")) {
        roots.push_back({"tmpfs", "/dev/shm"});
    }
    roots.push_back({"checkout", disk});

    const char *reps_env = std::getenv("VORNEL_BENCH_REPEATS");
    const int reps = reps_env != nullptr && std::atoi(reps_env) > 0 ? std::atoi(reps_env) : 5;
    std::vector<char *> args(argv, argv + argc);
    std::string rep_arg = "--benchmark_repetitions=" + std::to_string(reps);
    std::string interleave = "--benchmark_enable_random_interleaving=true";
    std::string aggregates = "--benchmark_report_aggregates_only=true";
    args.insert(args.begin() + 1, {rep_arg.data(), interleave.data(), aggregates.data()});
    int n = static_cast<int>(args.size());
    benchmark::Initialize(&n, args.data());

    for (const auto &[label, dir] : roots) {
        std::printf("%-9s %s: %s\n", label.c_str(), dir.c_str(), describe_fs(dir).c_str());
    }
    std::vector<std::string> missing = untimed_ops(roots.front().second);
    if (missing.empty()) {
        std::printf("every platform operation of a turn is timed as the stand-in's\n");
    } else {
        for (const std::string &op : missing) {
            std::printf("WARNING: %s is not timed; it counts as the system's\n", op.c_str());
        }
    }

    for (const auto &[label, dir] : roots) {
        benchmark::RegisterBenchmark(("whole_loop/" + label).c_str(), BM_whole_loop, dir)
            ->UseManualTime()
            ->Iterations(1)
            ->Unit(benchmark::kMillisecond);
    }
    MedianReporter rep;
    benchmark::RunSpecifiedBenchmarks(&rep);

    std::printf("\nmedians of %d samples of %llu turns, per turn (ms):\n", reps,
                static_cast<unsigned long long>(turns_per_sample()));
    for (const auto &[label, dir] : roots) {
        auto &m = rep.medians["whole_loop/" + label];
        if (m.empty()) {
            continue;
        }
        std::printf("%s: %.0f fps; turn %.3f = stand-in %.3f (its timed scopes %.3f:", label.c_str(),
                    m["fps"], m["turn_ms"], m["standin_ms"], m["standin_timed_ms"]);
        for (const auto &[k, v] : m) {
            if (k.rfind("standin_", 0) == 0 && k != "standin_ms" && k != "standin_timed_ms") {
                std::printf(" %s %.3f", k.substr(8, k.size() - 11).c_str(), v);
            }
        }
        std::printf(
            ") + the system's own %.3f (%.0f %% of the %.3f budget; goal %.1f) + the shim's timing %.3f\n",
            m["own_ms"], 100.0 * m["own_ms"] / kOwnBudgetMs, kOwnBudgetMs, kOwnGoalMs, m["shim_ms"]);
        std::printf("  own by phase:");
        for (uint32_t p = 0; p < phases::kPhases; ++p) {
            if (p != phases::kPlatform) {
                std::printf(" %s %.3f", phases::kPhaseNames[p],
                            m[std::string("own_") + phases::kPhaseNames[p] + "_ms"]);
            }
        }
        std::printf("\n");
        for (uint32_t p = 0; p < phases::kPhases; ++p) {
            if (m.count(std::string("never_") + phases::kPhaseNames[p])) {
                std::printf("  WARNING: phase %s was never entered (has its function changed?)\n",
                            phases::kPhaseNames[p]);
            }
        }
    }
    std::printf(
        "(convert..overlay exclude the file calls and platform calls made inside them; file is the\n"
        " C library's file calls of the system's own code; OpenCV's own file access stays in\n"
        " count_image; loop is the rest: the loop's code, printing, and what lies outside the rest)\n");
    benchmark::Shutdown();
    return 0;
}
