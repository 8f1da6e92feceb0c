// Loading a large model: the checksum over the parameter area dominates.
// The load and its checksum run beside a plain 256-entry byte-table CRC and
// beside memcpy of the same bytes (the memory-bandwidth floor), in one run.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "nmf/nmf_builder.h"
#include "npu/model/model_internal.h"
#include "npu/npu_model_api.h"

namespace
{

// Compares loading a model whose parameter area is 64 MiB with the checksum alone, a
// byte-at-a-time CRC and a plain copy. All four work on the one image that image() builds on first
// use and report their rate over covered() bytes, so the rates compare directly. main() runs them
// through RatioReporter, which keeps the times by name, and then prints the ratios.
constexpr uint32_t kParamLen = 64u << 20;

const std::vector<uint8_t> &image()
{
    static const std::vector<uint8_t> img = [] {
        nmf::Desc d = nmf::detector_desc();
        d.param.resize(kParamLen);
        uint32_t x = 0x12345678;
        for (uint8_t &b : d.param) {
            // A linear congruential generator with a fixed seed gives the same bytes in each run;
            // the top byte is taken because the low bits of such a generator repeat after short
            // periods.
            x = x * 1664525u + 1013904223u;
            b = static_cast<uint8_t>(x >> 24);
        }
        return nmf::build(d);
    }();
    return img;
}

// Bytes the checksum covers: [4, param_offset + param_len).
size_t covered()
{
    // The offset comes from a description whose param was not enlarged, which holds only as long
    // as param_offset does not depend on the parameter length.
    return nmf::layout(nmf::detector_desc()).param_offset + size_t(kParamLen) - 4;
}

void BM_Load(benchmark::State &state)
{
    // Fetched before the loop, so that building the image is not timed.
    const std::vector<uint8_t> &img = image();
    vis_mem_info buf{0x10000, reinterpret_cast<uintptr_t>(img.data()), static_cast<uint32_t>(img.size()), 0};
    npu_model m;
    for (auto _ : state) {
        uint32_t ret = pf_mpi_vis_npu_load_model(&buf, &m);
        if (ret != 0) {
            state.SkipWithError("load failed");
            break;
        }
        benchmark::DoNotOptimize(m);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(covered()));
}

void BM_Checksum(benchmark::State &state)
{
    const uint8_t *p = image().data() + 4;
    for (auto _ : state) {
        benchmark::DoNotOptimize(vis_npu_model_checksum(p, covered()));
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(covered()));
}

void BM_ByteTableCrc(benchmark::State &state)
{
    const uint8_t *p = image().data() + 4;
    for (auto _ : state) {
        benchmark::DoNotOptimize(nmf::checksum_bytewise(p, covered()));
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(covered()));
}

void BM_Memcpy(benchmark::State &state)
{
    const uint8_t *p = image().data() + 4;
    // Allocated and zeroed outside the loop, so that first touching its pages is not timed.
    std::vector<uint8_t> dst(covered());
    for (auto _ : state) {
        memcpy(dst.data(), p, dst.size());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(covered()));
}

BENCHMARK(BM_Load)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Checksum)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ByteTableCrc)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Memcpy)->Unit(benchmark::kMillisecond);

// Prints the runs as usual and keeps each one's time for the ratios.
class RatioReporter : public benchmark::ConsoleReporter
{
  public:
    void ReportRuns(const std::vector<Run> &runs) override
    {
        for (const Run &r : runs) {
            // Aggregates and failed runs are passed over; with repetitions, the last time under a
            // name stays.
            if (r.run_type == Run::RT_Iteration && !r.error_occurred) {
                times_[r.benchmark_name()] = r.GetAdjustedRealTime();
            }
        }
        ConsoleReporter::ReportRuns(runs);
    }
    double time(const std::string &name) const
    {
        auto it = times_.find(name);
        return it == times_.end() ? 0.0 : it->second;
    }

  private:
    std::map<std::string, double> times_;
};

} // namespace

int main(int argc, char **argv)
{
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const double load = reporter.time("BM_Load"), sum = reporter.time("BM_Checksum");
    const double table = reporter.time("BM_ByteTableCrc"), copy = reporter.time("BM_Memcpy");
    // A benchmark that left no time, because it was filtered out or failed, reads as 0.0, and then
    // no ratio is printed rather than one divided by zero. A table time of 300 ms against a load
    // of 50 ms prints 6.0x.
    if (load > 0 && sum > 0 && table > 0 && copy > 0) {
        printf("byte-table CRC / load:     %.1fx (the load should be at least 5x faster)\n", table / load);
        printf("byte-table CRC / checksum: %.1fx\n", table / sum);
        printf("load / memcpy:             %.2fx\n", load / copy);
    }
    benchmark::Shutdown();
    return 0;
}
