// The frame conversion beside its strongest peers, all in one run and
// interleaved (random order per repetition), each on hot caches (the same
// frame every time) and on cold frames (a fresh frame per call from a pool
// far larger than the last-level cache, as the loop sees a frame the video
// hardware has just written):
//   literal chain   NV21 -> I420 -> nearest-sample scale -> RGB24 -> three
//                   planes, every step libyuv's own (its SIMD plane split),
//                   work buffers allocated once
//   opencv          scale first (nearest-neighbour on the Y and VU planes),
//                   then the colour conversion, then the split
//   memcpy frame    a copy of the whole frame
//   read rows       a read-only pass over the frame rows the conversion needs
// and the memory floor: the rows read and the planes written at this
// machine's measured single-core bandwidth. Two steps are also measured
// alone beside their alternatives: the scaling (libyuv's or the project's
// kernel) and the last steps (packed RGB or ARGB, then the split). Medians of the repetitions are
// printed with the ratios. Pin it for steadier figures: taskset -c 3 ...
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <libyuv/convert.h>
#include <libyuv/convert_argb.h>
#include <libyuv/convert_from_argb.h>
#include <libyuv/planar_functions.h>
#include <libyuv/scale.h>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "app/frame_convert.h"
#include "app/frame_point_sample.h"
#include "test_support/convert_reference.h"

namespace
{

constexpr int W = 1280, H = 720, N = 416;
constexpr size_t kFrameBytes = static_cast<size_t>(W) * H * 3 / 2;
constexpr size_t kPlane = static_cast<size_t>(N) * N;
// 128 frames of 1.4 MB: about 180 MB, several times any last-level cache.
constexpr size_t kColdFrames = 128;
constexpr size_t kBandwidthBytes = size_t{256} << 20;

uint64_t g_rng = 0x9E3779B97F4A7C15ull;
uint64_t next_random()
{
    g_rng ^= g_rng << 13;
    g_rng ^= g_rng >> 7;
    g_rng ^= g_rng << 17;
    return g_rng;
}

void fill_random(uint8_t *p, size_t n)
{
    for (size_t i = 0; i + 8 <= n; i += 8) {
        uint64_t v = next_random();
        memcpy(p + i, &v, 8);
    }
    for (size_t i = n - n % 8; i < n; ++i) {
        p[i] = static_cast<uint8_t>(next_random());
    }
}

struct Frames {
    std::vector<uint8_t> hot = std::vector<uint8_t>(kFrameBytes);
    std::vector<uint8_t> cold = std::vector<uint8_t>(kFrameBytes * kColdFrames);
    size_t next = 0;
    Frames()
    {
        fill_random(hot.data(), hot.size());
        fill_random(cold.data(), cold.size());
    }
    const uint8_t *fresh()
    {
        const uint8_t *f = cold.data() + next * kFrameBytes;
        next = (next + 1) % kColdFrames;
        return f;
    }
};

Frames &frames()
{
    static Frames f;
    return f;
}

// The frame rows (byte offsets) that nearest-sample scaling reads: found by
// scaling planes whose samples hold their own row numbers.
std::vector<size_t> rows_needed()
{
    std::vector<size_t> offsets;
    auto rows_of = [&](int sw, int sh, int dw, int dh, size_t base) {
        std::vector<uint16_t> src(static_cast<size_t>(sw) * sh), dst(static_cast<size_t>(dw) * dh);
        for (int r = 0; r < sh; ++r) {
            std::fill(src.begin() + static_cast<ptrdiff_t>(r) * sw,
                      src.begin() + static_cast<ptrdiff_t>(r + 1) * sw, static_cast<uint16_t>(r));
        }
        libyuv::ScalePlane_16(src.data(), sw, sw, sh, dst.data(), dw, dw, dh, libyuv::kFilterNone);
        std::set<int> rows;
        for (int r = 0; r < dh; ++r) {
            rows.insert(dst[static_cast<size_t>(r) * dw]);
        }
        for (int r : rows) {
            offsets.push_back(base + static_cast<size_t>(r) * W);
        }
    };
    rows_of(W, H, N, N, 0);
    rows_of(W / 2, H / 2, N / 2, N / 2, static_cast<size_t>(W) * H); // V/U pairs as 16-bit samples
    return offsets;
}

const std::vector<size_t> &needed()
{
    static std::vector<size_t> r = rows_needed();
    return r;
}

typedef uint64_t v2u64 __attribute__((vector_size(16)));

// Reads n bytes (a multiple of 64) as fast as plain vector loads allow.
v2u64 read_pass(const uint8_t *p, size_t n, v2u64 acc)
{
    v2u64 a = acc, b = {0, 0}, c = {0, 0}, d = {0, 0};
    for (size_t i = 0; i < n; i += 64) {
        v2u64 x0, x1, x2, x3;
        memcpy(&x0, p + i, 16);
        memcpy(&x1, p + i + 16, 16);
        memcpy(&x2, p + i + 32, 16);
        memcpy(&x3, p + i + 48, 16);
        a += x0;
        b ^= x1;
        c += x2;
        d ^= x3;
    }
    return a + b + c + d;
}

// The chain step by step, every step libyuv's best: the strongest literal peer.
struct LiteralChain {
    std::vector<uint8_t> i420 = std::vector<uint8_t>(kFrameBytes),
                         scaled = std::vector<uint8_t>(kPlane * 3 / 2),
                         rgb = std::vector<uint8_t>(kPlane * 3);
    void run(const uint8_t *src, uint8_t *dst)
    {
        const size_t big = static_cast<size_t>(W) * H;
        uint8_t *u = i420.data() + big, *v = u + big / 4;
        libyuv::NV21ToI420(src, W, src + big, W, i420.data(), W, u, W / 2, v, W / 2, W, H);
        uint8_t *su = scaled.data() + kPlane, *sv = su + kPlane / 4;
        libyuv::I420Scale(i420.data(), W, u, W / 2, v, W / 2, W, H, scaled.data(), N, su, N / 2, sv, N / 2, N,
                          N, libyuv::kFilterNone);
        libyuv::I420ToRGB24(scaled.data(), N, su, N / 2, sv, N / 2, rgb.data(), 3 * N, N, N);
        // RGB24 is blue, green, red in memory.
        libyuv::SplitRGBPlane(rgb.data(), 3 * N, dst + 2 * kPlane, N, dst + kPlane, N, dst, N, N, N);
    }
};

// OpenCV at its best for this job: scale the two planes first, then convert
// and split the small picture (its own sampling and colour rounding, so not
// the same bytes).
struct OpenCvScaleFirst {
    std::vector<uint8_t> small = std::vector<uint8_t>(kPlane * 3 / 2);
    cv::Mat rgb;
    void run(const uint8_t *src, uint8_t *dst)
    {
        cv::Mat y(H, W, CV_8UC1, const_cast<uint8_t *>(src));
        cv::Mat vu(H / 2, W / 2, CV_8UC2, const_cast<uint8_t *>(src) + static_cast<size_t>(W) * H);
        cv::Mat sy(N, N, CV_8UC1, small.data());
        cv::Mat svu(N / 2, N / 2, CV_8UC2, small.data() + kPlane);
        cv::resize(y, sy, cv::Size(N, N), 0, 0, cv::INTER_NEAREST);
        cv::resize(vu, svu, cv::Size(N / 2, N / 2), 0, 0, cv::INTER_NEAREST);
        cv::cvtColor(cv::Mat(N * 3 / 2, N, CV_8UC1, small.data()), rgb, cv::COLOR_YUV2RGB_NV21);
        cv::Mat planes[3] = {cv::Mat(N, N, CV_8UC1, dst), cv::Mat(N, N, CV_8UC1, dst + kPlane),
                             cv::Mat(N, N, CV_8UC1, dst + 2 * kPlane)};
        cv::split(rgb, planes);
    }
};

using Job = std::function<void(const uint8_t *frame, uint8_t *out)>;

struct Candidate {
    const char *name;
    Job job;
};

std::vector<Candidate> candidates()
{
    auto literal = std::make_shared<LiteralChain>();
    auto ocv = std::make_shared<OpenCvScaleFirst>();
    auto copy = std::make_shared<std::vector<uint8_t>>(kFrameBytes);
    return {
        {"project",
         [](const uint8_t *f, uint8_t *o) {
             yuv420sp_to_bgr_planner_ex(f, kFrameBytes, o, NET_INPUT_BYTES, W, H, N, N, 3);
         }},
        {"literal_chain", [literal](const uint8_t *f, uint8_t *o) { literal->run(f, o); }},
        {"opencv_scale_first", [ocv](const uint8_t *f, uint8_t *o) { ocv->run(f, o); }},
        {"memcpy_frame",
         [copy](const uint8_t *f, uint8_t *) {
             memcpy(copy->data(), f, kFrameBytes);
             benchmark::ClobberMemory();
         }},
        {"read_rows",
         [](const uint8_t *f, uint8_t *) {
             v2u64 acc = {0, 0};
             for (size_t off : needed()) {
                 acc = read_pass(f + off, W, acc);
             }
             benchmark::DoNotOptimize(acc);
         }},
    };
}

void BM_convert(benchmark::State &st, Job job, bool cold)
{
    std::vector<uint8_t> out(NET_INPUT_BYTES);
    for (auto _ : st) {
        const uint8_t *f = cold ? frames().fresh() : frames().hot.data();
        job(f, out.data());
        benchmark::DoNotOptimize(out.data());
    }
}

// The conversion's last steps alone, on the scaled 416 x 416 NV21 picture:
// packed RGB then a three-channel split (the path before), or ARGB then a
// four-channel split without the alpha plane.
void BM_last_steps(benchmark::State &st, bool argb)
{
    std::vector<uint8_t> nv21(kPlane * 3 / 2), out(NET_INPUT_BYTES);
    fill_random(nv21.data(), nv21.size());
    constexpr int kRows = 16;
    std::vector<uint8_t> strip(static_cast<size_t>(kRows) * 4 * N);
    for (auto _ : st) {
        for (int row = 0; row < N; row += kRows) {
            const uint8_t *y = nv21.data() + static_cast<size_t>(row) * N;
            const uint8_t *vu = nv21.data() + kPlane + static_cast<size_t>(row / 2) * N;
            const size_t at = static_cast<size_t>(row) * N;
            if (argb) {
                libyuv::NV21ToARGB(y, N, vu, N, strip.data(), 4 * N, N, kRows);
                libyuv::SplitARGBPlane(strip.data(), 4 * N, out.data() + at, N, out.data() + kPlane + at, N,
                                       out.data() + 2 * kPlane + at, N, nullptr, 0, N, kRows);
            } else {
                libyuv::NV21ToRAW(y, N, vu, N, strip.data(), 3 * N, N, kRows);
                libyuv::SplitRGBPlane(strip.data(), 3 * N, out.data() + at, N, out.data() + kPlane + at, N,
                                      out.data() + 2 * kPlane + at, N, N, kRows);
            }
        }
        benchmark::DoNotOptimize(out.data());
    }
}

// The scaling step alone, both planes of a frame: libyuv's unfiltered
// plane scaling (point by point in plain code at this ratio) or the
// project's table look-up kernel, which gives the same bytes.
void BM_point_sampling(benchmark::State &st, bool kernel, bool cold)
{
    std::vector<uint8_t> y(kPlane), vu(kPlane / 2), scratch(point_sample_scratch_bytes(N) + 16);
    for (auto _ : st) {
        const uint8_t *f = cold ? frames().fresh() : frames().hot.data();
        const uint8_t *fvu = f + static_cast<size_t>(W) * H;
        if (kernel) {
            point_sample_plane(f, W, W, H, y.data(), N, N, N, 1, scratch.data());
            point_sample_plane(fvu, W, W / 2, H / 2, vu.data(), N, N / 2, N / 2, 2, scratch.data());
        } else {
            libyuv::ScalePlane(f, W, W, H, y.data(), N, N, N, libyuv::kFilterNone);
            libyuv::ScalePlane_16(reinterpret_cast<const uint16_t *>(fvu), W / 2, W / 2, H / 2,
                                  reinterpret_cast<uint16_t *>(vu.data()), N / 2, N / 2, N / 2,
                                  libyuv::kFilterNone);
        }
        benchmark::DoNotOptimize(y.data());
        benchmark::DoNotOptimize(vu.data());
    }
}

// Single-core bandwidth on a buffer far beyond the caches.
void BM_bandwidth(benchmark::State &st, bool write)
{
    static std::vector<uint8_t> big(kBandwidthBytes, 1);
    for (auto _ : st) {
        if (write) {
            memset(big.data(), static_cast<int>(st.iterations() & 0xFF), big.size());
            benchmark::ClobberMemory();
        } else {
            benchmark::DoNotOptimize(read_pass(big.data(), big.size(), v2u64{0, 0}));
        }
    }
    st.SetBytesProcessed(static_cast<int64_t>(st.iterations()) * static_cast<int64_t>(big.size()));
}

class MedianReporter : public benchmark::ConsoleReporter
{
  public:
    std::map<std::string, double> ns; // median real time per iteration
    void ReportRuns(const std::vector<Run> &runs) override
    {
        for (const Run &r : runs) {
            if (r.run_type == Run::RT_Aggregate && r.aggregate_name == "median") {
                ns[r.run_name.function_name] = r.GetAdjustedRealTime() *
                                               benchmark::GetTimeUnitMultiplier(benchmark::kNanosecond) /
                                               benchmark::GetTimeUnitMultiplier(r.time_unit);
            }
        }
        ConsoleReporter::ReportRuns(runs);
    }
};

size_t differing_bytes(const std::vector<uint8_t> &a, const std::vector<uint8_t> &b)
{
    size_t n = 0;
    for (size_t i = 0; i < a.size(); ++i) {
        n += a[i] != b[i];
    }
    return n;
}

// The peers do the same job; the literal chain must give the very bytes.
bool check_outputs(const std::vector<Candidate> &cs)
{
    std::vector<uint8_t> want(NET_INPUT_BYTES), got(NET_INPUT_BYTES);
    vt::reference_nv21_to_planes(frames().hot.data(), want.data(), W, H, N, N);
    bool ok = true;
    for (const Candidate &c : cs) {
        const std::string name = c.name;
        if (name == "memcpy_frame" || name == "read_rows") {
            continue;
        }
        std::fill(got.begin(), got.end(), 0xAB);
        c.job(frames().hot.data(), got.data());
        size_t diff = differing_bytes(want, got);
        printf("%-20s %s\n", c.name,
               diff == 0 ? "byte-identical to the step-by-step chain"
                         : ("differs from the step-by-step chain in " + std::to_string(diff) + " of " +
                            std::to_string(got.size()) + " bytes")
                               .c_str());
        if (diff != 0 && name != "opencv_scale_first") {
            ok = false;
        }
    }
    return ok;
}

} // namespace

int main(int argc, char **argv)
{
    // Defaults: interleaved repetitions reported as aggregates; any of them
    // may be overridden on the command line.
    std::vector<char *> args(argv, argv + argc);
    std::vector<std::string> defaults = {
        "--benchmark_repetitions=15", "--benchmark_enable_random_interleaving=true",
        "--benchmark_report_aggregates_only=true", "--benchmark_min_time=0.05"};
    for (std::string &d : defaults) {
        std::string key = d.substr(0, d.find('='));
        bool given = false;
        for (int i = 1; i < argc; ++i) {
            given = given || std::string(argv[i]).rfind(key, 0) == 0;
        }
        if (!given) {
            args.insert(args.begin() + 1, d.data());
        }
    }
    int n = static_cast<int>(args.size());
    benchmark::Initialize(&n, args.data());
    cv::setNumThreads(1);

    const std::vector<Candidate> cs = candidates();
    if (!check_outputs(cs)) {
        fprintf(stderr, "a conversion that must equal the step-by-step chain does not\n");
        return 1;
    }
    for (const Candidate &c : cs) {
        for (bool cold : {false, true}) {
            benchmark::RegisterBenchmark((std::string(c.name) + (cold ? "/cold" : "/hot")).c_str(),
                                         BM_convert, c.job, cold)
                ->Unit(benchmark::kMicrosecond);
        }
    }
    benchmark::RegisterBenchmark("last_steps/raw_split", BM_last_steps, false)->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("last_steps/argb_split", BM_last_steps, true)->Unit(benchmark::kMicrosecond);
    for (bool cold : {false, true}) {
        for (bool kernel : {false, true}) {
            benchmark::RegisterBenchmark(
                (std::string("point_sampling/") + (kernel ? "kernel" : "libyuv") + (cold ? "/cold" : "/hot"))
                    .c_str(),
                BM_point_sampling, kernel, cold)
                ->Unit(benchmark::kMicrosecond);
        }
    }
    benchmark::RegisterBenchmark("bandwidth/read", BM_bandwidth, false)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("bandwidth/write", BM_bandwidth, true)->Unit(benchmark::kMillisecond);

    MedianReporter rep;
    benchmark::RunSpecifiedBenchmarks(&rep);
    auto us = [&](const std::string &k) { return rep.ns.count(k) ? rep.ns[k] / 1000.0 : 0.0; };

    printf("\nmedians (us per frame)          hot      cold   project/peer hot  cold\n");
    const double ph = us("project/hot"), pc = us("project/cold");
    for (const Candidate &c : cs) {
        const double h = us(std::string(c.name) + "/hot"), k = us(std::string(c.name) + "/cold");
        printf("%-28s %8.1f  %8.1f        %6.3f   %6.3f\n", c.name, h, k, h > 0 ? ph / h : 0.0,
               k > 0 ? pc / k : 0.0);
    }
    const double lh = us("literal_chain/hot"), lc = us("literal_chain/cold");
    const double oh = us("opencv_scale_first/hot"), oc = us("opencv_scale_first/cold");
    if (lh > 0 && lc > 0) {
        printf("project / literal chain: hot %.3f (goal at most 0.5), cold %.3f (goal at most 0.6)\n",
               ph / lh, pc / lc);
    }
    if (oh > 0 && oc > 0) {
        printf("project / opencv scale-first: hot %.3f, cold %.3f (goal at most 0.35)\n", ph / oh, pc / oc);
    }
    const double rs = us("last_steps/raw_split"), as = us("last_steps/argb_split");
    if (rs > 0 && as > 0) {
        printf("last steps: RGB + 3-channel split %.1f us, ARGB + 4-channel split %.1f us (ratio %.3f)\n", rs,
               as, as / rs);
    }
    for (const char *temp : {"hot", "cold"}) {
        const double lib = us(std::string("point_sampling/libyuv/") + temp);
        const double ker = us(std::string("point_sampling/kernel/") + temp);
        if (lib > 0 && ker > 0) {
            printf("point sampling, %s: libyuv %.1f us, kernel %.1f us (ratio %.3f)\n", temp, lib, ker,
                   ker / lib);
        }
    }
    // Bandwidth from the medians: bytes over the time of one pass.
    const double rd = us("bandwidth/read"), wr = us("bandwidth/write");
    if (rd > 0 && wr > 0) {
        const double read_gbs = static_cast<double>(kBandwidthBytes) / (rd * 1000.0);
        const double write_gbs = static_cast<double>(kBandwidthBytes) / (wr * 1000.0);
        const double bytes_read = static_cast<double>(needed().size()) * W;
        const double bytes_written = static_cast<double>(NET_INPUT_BYTES);
        const double floor_us = bytes_read / (read_gbs * 1000.0) + bytes_written / (write_gbs * 1000.0);
        printf("memory floor: %zu frame rows (%.0f KB) read at %.1f GB/s + %.0f KB of planes written at %.1f "
               "GB/s "
               "= %.1f us\n",
               needed().size(), bytes_read / 1000.0, read_gbs, bytes_written / 1000.0, write_gbs, floor_us);
        printf("project cold = %.2f x the memory floor, hot = %.2f x\n", pc / floor_us, ph / floor_us);
    }
    benchmark::Shutdown();
    return 0;
}
