// A long run of the real program on the virtual clock: nothing of what it
// holds grows once it is warm. Long by nature, so it runs only when asked:
// VORNEL_SOAK_FRAMES=10000 (run it under the asan preset).
//
// Under ASan the resident size of a healthy run is mostly the allocator's:
// every turn frees a few MB of conversion and picture buffers into the
// quarantine (256 MB by default), and which of those pages are resident at
// a given moment wobbles by tens of MB as the quarantine recycles them
// (398.9 MB at turn ~1,000, 420.5 MB at turn 10,000, with no live growth).
// The program under test therefore runs with the quarantine off and freed
// memory returned to the system at once, so that resident memory measures
// what the program and the stand-in keep (about 100 MB, flat). Use after
// free is still caught by the normal test run, which keeps the quarantine.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <dirent.h>
#include <fstream>
#include <string>
#include <vector>

#include "demo_data/demo_data.h"
#include "test_support/e2e_support.h"

namespace
{

struct Sample {
    uint64_t turns = 0;
    uint64_t rss_kb = 0;
    uint64_t fds = 0;
};

uint64_t rss_kb(pid_t pid)
{
    std::ifstream f("/proc/" + std::to_string(pid) + "/status");
    std::string key;
    while (f >> key) {
        if (key == "VmRSS:") {
            uint64_t v = 0;
            f >> v;
            return v;
        }
        f.ignore(4096, '\n');
    }
    return 0;
}

uint64_t open_fds(pid_t pid)
{
    uint64_t n = 0;
    DIR *d = opendir(("/proc/" + std::to_string(pid) + "/fd").c_str());
    if (d == nullptr) {
        return 0;
    }
    while (readdir(d) != nullptr) {
        ++n;
    }
    closedir(d);
    return n;
}

// Turns printed so far, read from the growing output file.
struct TurnCounter {
    std::string path;
    std::streamoff at = 0;
    uint64_t turns = 0;
    uint64_t count()
    {
        std::ifstream f(path);
        f.seekg(at);
        std::string line;
        while (std::getline(f, line)) {
            if (f.eof()) {
                break; // a line still being written
            }
            turns += line.rfind("total people : ", 0) == 0;
            at = f.tellg();
        }
        return turns;
    }
};

// A single look can land while a turn has one of its files open ("pelk.bgr",
// "pelk.bmp", "bg.jpg"), or between an allocation and its free. What a run
// keeps is the least it holds over a few looks, so each end of the
// comparison is the minimum over a window of samples.
constexpr size_t kWindow = 10;

struct Window {
    std::vector<Sample> samples;
    void add(const Sample &s)
    {
        samples.push_back(s);
        if (samples.size() > kWindow) {
            samples.erase(samples.begin());
        }
    }
    bool full() const { return samples.size() == kWindow; }
    Sample least() const
    {
        Sample m = samples.empty() ? Sample{} : samples.front();
        for (const Sample &s : samples) {
            m.turns = std::max(m.turns, s.turns);
            m.rss_kb = std::min(m.rss_kb, s.rss_kb);
            m.fds = std::min(m.fds, s.fds);
        }
        return m;
    }
};

e2e::Summary run_frames(uint64_t frames, Sample *warm, Sample *last)
{
    Window warm_window, last_window;
    e2e::Run run;
    run.dir = e2e::make_run_dir("soak");
    EXPECT_TRUE(demo::write_run_dir(run.dir));
    run.settings = e2e::base_settings(run.dir, frames);
    run.timeout_s = 3600;
    TurnCounter counter{run.dir + "/.stdout"};
    run.watch = [&](pid_t pid) {
        static int tick = 0;
        if (++tick % 20 != 0) {
            return; // every 100 ms
        }
        Sample s{counter.count(), rss_kb(pid), open_fds(pid)};
        if (s.rss_kb == 0) {
            return;
        }
        if (warm != nullptr && s.turns >= 1000 && !warm_window.full()) {
            warm_window.add(s);
            *warm = warm_window.least();
        }
        if (last != nullptr) {
            last_window.add(s);
            *last = last_window.least();
        }
    };
    e2e::Result r = e2e::run_vornel(run);
    EXPECT_FALSE(r.timed_out);
    return e2e::summary_of(r);
}

} // namespace

TEST(Soak, NothingGrowsOverTenThousandFrames)
{
#if defined(VORNEL_UNDER_EMULATOR)
    // Under a user-mode emulator the resident size is the emulator's own
    // heap (translated code, its bookkeeping), which grows while the program
    // holds steady: the soak would measure the emulator. It runs natively.
    GTEST_SKIP() << "the soak runs natively only: under the emulator resident memory is the emulator's";
#endif
    const char *env = getenv("VORNEL_SOAK_FRAMES");
    if (env == nullptr || atoll(env) < 2000) {
        GTEST_SKIP() << "set VORNEL_SOAK_FRAMES (at least 2000) to run the soak";
    }
    const uint64_t frames = static_cast<uint64_t>(atoll(env));
    const char *asan = getenv("ASAN_OPTIONS");
    std::string options = asan != nullptr && *asan != '\0' ? std::string(asan) + ":" : std::string();
    options += "quarantine_size_mb=0:allocator_release_to_os_interval_ms=0";
    setenv("ASAN_OPTIONS", options.c_str(), 1); // inherited by the program

    e2e::Summary at_1000 = run_frames(1000, nullptr, nullptr);
    Sample warm, last;
    e2e::Summary at_end = run_frames(frames, &warm, &last);
    ASSERT_TRUE(at_1000.found);
    ASSERT_TRUE(at_end.found);
    ASSERT_GE(warm.turns, 1000u) << "never saw the run warm";
    EXPECT_GE(last.turns, frames * 9 / 10);

    EXPECT_EQ(at_end.live_blocks, at_1000.live_blocks) << at_end.text;
    EXPECT_EQ(at_end.block_names, at_1000.block_names);
    EXPECT_EQ(at_end.frames_held, at_1000.frames_held);
    EXPECT_EQ(at_end.open_descriptors, at_1000.open_descriptors);
    EXPECT_EQ(at_end.mappings, 0u);
    EXPECT_EQ(last.fds, warm.fds);
    // Resident memory may wobble by allocator pages, never climb with turns.
    EXPECT_LE(last.rss_kb, warm.rss_kb + 4096) << "resident memory grew from " << warm.rss_kb << " kB";
    printf("soak: %llu frames; at turn %llu rss %llu kB, fds %llu; at turn %llu rss %llu kB, fds %llu\n",
           static_cast<unsigned long long>(frames), static_cast<unsigned long long>(warm.turns),
           static_cast<unsigned long long>(warm.rss_kb), static_cast<unsigned long long>(warm.fds),
           static_cast<unsigned long long>(last.turns), static_cast<unsigned long long>(last.rss_kb),
           static_cast<unsigned long long>(last.fds));
}
