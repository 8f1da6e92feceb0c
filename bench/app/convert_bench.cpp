// The frame conversion beside the step-by-step libyuv chain it must equal,
// an OpenCV path doing the same job, and a plain copy of the frame (the
// memory-bandwidth floor). Prints each one's time relative to the project's.
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "app/frame_convert.h"
#include "convert_reference.h"

namespace
{

constexpr int W = 1280, H = 720, N = 416;

const std::vector<uint8_t> &frame()
{
    static std::vector<uint8_t> f = [] {
        std::vector<uint8_t> v(W * H * 3 / 2);
        std::mt19937 rng(1);
        for (auto &b : v) {
            b = static_cast<uint8_t>(rng());
        }
        return v;
    }();
    return f;
}

void BM_project(benchmark::State &st)
{
    std::vector<uint8_t> out(NET_INPUT_BYTES);
    for (auto _ : st) {
        yuv420sp_to_bgr_planner_ex(frame().data(), frame().size(), out.data(), out.size(), W, H, N, N, 3);
        benchmark::DoNotOptimize(out.data());
    }
}

void BM_literal_chain(benchmark::State &st)
{
    std::vector<uint8_t> out(NET_INPUT_BYTES);
    for (auto _ : st) {
        vt::reference_nv21_to_planes(frame().data(), out.data(), W, H, N, N);
        benchmark::DoNotOptimize(out.data());
    }
}

void BM_opencv(benchmark::State &st)
{
    cv::setNumThreads(1);
    std::vector<uint8_t> out(NET_INPUT_BYTES);
    cv::Mat src(H * 3 / 2, W, CV_8UC1, const_cast<uint8_t *>(frame().data()));
    cv::Mat rgb, small;
    for (auto _ : st) {
        cv::cvtColor(src, rgb, cv::COLOR_YUV2RGB_NV21);
        cv::resize(rgb, small, cv::Size(N, N), 0, 0, cv::INTER_NEAREST);
        std::vector<cv::Mat> planes = {cv::Mat(N, N, CV_8UC1, out.data()),
                                       cv::Mat(N, N, CV_8UC1, out.data() + N * N),
                                       cv::Mat(N, N, CV_8UC1, out.data() + 2 * N * N)};
        cv::split(small, planes);
        benchmark::DoNotOptimize(out.data());
    }
}

void BM_memcpy_floor(benchmark::State &st)
{
    std::vector<uint8_t> out(frame().size());
    for (auto _ : st) {
        memcpy(out.data(), frame().data(), frame().size());
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
}

BENCHMARK(BM_project);
BENCHMARK(BM_literal_chain);
BENCHMARK(BM_opencv);
BENCHMARK(BM_memcpy_floor);

class RatioReporter : public benchmark::ConsoleReporter
{
  public:
    std::map<std::string, double> ns;
    void ReportRuns(const std::vector<Run> &runs) override
    {
        for (const Run &r : runs) {
            ns[r.benchmark_name()] = r.GetAdjustedRealTime();
        }
        ConsoleReporter::ReportRuns(runs);
    }
};

} // namespace

int main(int argc, char **argv)
{
    benchmark::Initialize(&argc, argv);
    RatioReporter rep;
    benchmark::RunSpecifiedBenchmarks(&rep);
    double p = rep.ns["BM_project"];
    if (p > 0) {
        for (const auto &[name, t] : rep.ns) {
            printf("%-20s %8.3f x the project's time\n", name.c_str(), t / p);
        }
        if (rep.ns.count("BM_literal_chain")) {
            printf("project / literal chain = %.3f (goal: at most 0.5)\n", p / rep.ns["BM_literal_chain"]);
        }
    }
    benchmark::Shutdown();
    return 0;
}
