// Frames per second of the real program's whole loop on the host stand-in,
// unpaced (virtual clock), beside the time the stand-in spends on its own
// work (capture rendering, the engine, drawing, display copies, memory
// flushes and mappings), which a board does in hardware. What is left is
// the system's own work per frame, held against 10 % of a 60 fps frame
// period (1.667 ms).
//
// A run of 1 frame (start-up, set-up and the first frame, no turn) is taken
// from a run of N frames, so the figures are per turn of the loop.
//   VORNEL_BENCH_FRAMES   turns per run (default 1000)
// The run directory is on the disk (VORNEL_BENCH_DIR, else /tmp) and, when
// present, on a memory file system (/dev/shm): the per-frame "pelk.bgr" and
// "pelk.bmp" writes cost far more on the first.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <sys/stat.h>

#include "demo_data/demo_data.h"
#include "e2e/e2e_support.h"

namespace
{

constexpr double kOwnBudgetMs = 1000.0 / 60.0 / 10.0;

struct Timing {
    double wall_ms = 0;
    std::map<std::string, double> standin_ms; // per module, and "total"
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

Timing run_for(const std::string &root, uint64_t frames)
{
    setenv("VORNEL_TEST_TMP", root.c_str(), 1);
    e2e::Run run;
    run.dir = e2e::make_run_dir("bench");
    Timing t;
    if (!demo::write_run_dir(run.dir)) {
        return t;
    }
    run.settings = {{"clock", "virtual"}, {"frame_budget", std::to_string(frames)}};
    run.timeout_s = 3600;
    auto start = std::chrono::steady_clock::now();
    e2e::Result r = e2e::run_vornel(run);
    t.wall_ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    e2e::Summary s = e2e::summary_of(r);
    t.ok = !r.timed_out && r.exited && r.status == 137 && s.found && s.frames_taken == frames;
    t.standin_ms = standin_times(s.text);
    std::system(("rm -rf '" + run.dir + "'").c_str());
    return t;
}

void BM_whole_loop(benchmark::State &st, std::string root)
{
    const char *env = std::getenv("VORNEL_BENCH_FRAMES");
    const uint64_t turns =
        env != nullptr && std::atoll(env) > 0 ? static_cast<uint64_t>(std::atoll(env)) : 1000;
    std::map<std::string, double> per_turn;
    double wall = 0;
    for (auto _ : st) {
        Timing base = run_for(root, 1);
        Timing full = run_for(root, turns + 1);
        if (!base.ok || !full.ok) {
            st.SkipWithError("a run did not end on its frame budget");
            return;
        }
        const double ms = full.wall_ms - base.wall_ms;
        st.SetIterationTime(ms / 1000.0);
        wall += ms;
        for (const auto &[module, v] : full.standin_ms) {
            per_turn[module] += v - base.standin_ms[module];
        }
    }
    const double n = static_cast<double>(st.iterations()) * static_cast<double>(turns);
    const double turn_ms = wall / n;
    const double standin_ms = per_turn["total"] / n;
    const double own_ms = turn_ms - standin_ms;
    st.counters["fps"] = 1000.0 / turn_ms;
    st.counters["turn_ms"] = turn_ms;
    st.counters["standin_ms"] = standin_ms;
    st.counters["engine_ms"] = per_turn["engine"] / n;
    st.counters["own_ms"] = own_ms;
    st.counters["own_of_budget"] = own_ms / kOwnBudgetMs;
    std::printf("%s: %.0f fps; per turn %.3f ms = stand-in %.3f ms (", root.c_str(), 1000.0 / turn_ms,
                turn_ms, standin_ms);
    const char *sep = "";
    for (const auto &[module, v] : per_turn) {
        if (module != "total") {
            std::printf("%s%s %.3f", sep, module.c_str(), v / n);
            sep = ", ";
        }
    }
    std::printf(") + the system's own %.3f ms (%.0f %% of the %.3f ms budget)\n", own_ms,
                100.0 * own_ms / kOwnBudgetMs, kOwnBudgetMs);
}

} // namespace

int main(int argc, char **argv)
{
    const char *dir = std::getenv("VORNEL_BENCH_DIR");
    std::vector<std::string> roots = {dir != nullptr && *dir != '\0' ? dir : "/tmp"};
    struct stat sb;
    if (stat("/dev/shm", &sb) == 0 && S_ISDIR(sb.st_mode)) {
        roots.push_back("/dev/shm");
    }
    for (const std::string &root : roots) {
        benchmark::RegisterBenchmark(("whole_loop/" + root).c_str(), BM_whole_loop, root)
            ->UseManualTime()
            ->Iterations(1)
            ->Unit(benchmark::kMillisecond);
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
