// YOLO v3 decoding on a realistic output (416 x 416 input, grids 13, 26 and
// 52, 3 anchors, 80 classes) beside two peers on the same tensors: a plain
// float decode of every anchor, and a float decode that skips anchors whose
// objectness is below the threshold before touching their classes (as
// common detector code does), each followed by OpenCV's NMSBoxes. Before
// timing, the kept boxes of all three are compared. The argument is the
// number of anchors above the threshold, to show how each one scales.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <opencv2/core.hpp>
#include <opencv2/dnn.hpp>

#include "decode/yolov3_decode.h"

namespace
{

constexpr uint32_t kImg = 416;
constexpr uint32_t kAnchors = 3;
constexpr uint32_t kClasses = 80;
// Each anchor has 85 values in this order: four box numbers, the objectness, then the 80 class
// scores. Three anchors make 255 channels per grid.
constexpr uint32_t kValues = kClasses + 5;
constexpr uint32_t kChn = kAnchors * kValues;
constexpr uint32_t kGrid[3] = {13, 26, 52};
constexpr uint32_t kConf = 2048; // 0.5
constexpr uint32_t kNms = 1843;  // 0.45
// 169 + 676 + 2704 cells times 3 anchors gives 10647. Output's constructor also compares its
// argument with this value to choose the layout where every anchor passes.
constexpr uint32_t kAll = (13 * 13 + 26 * 26 + 52 * 52) * kAnchors;
// One row per grid, in the order of kGrid, holding a width and height in input pixels for each
// anchor: anchor a uses entries 2a and 2a + 1.
const float kBias[3][6] = {
    {116, 90, 156, 198, 373, 326}, {30, 61, 62, 45, 59, 119}, {10, 13, 16, 30, 33, 23}};

// Rounds up to a multiple of 16. The grid rows of 52, 104 and 208 bytes become 64, 112 and 208, so
// the two coarser grids have padding at the end of each row.
uint32_t align16(uint32_t v)
{
    return (v + 15) / 16 * 16;
}

// Fixed point with 12 fraction bits, rounded to nearest: 0.5 becomes 2048. The float peer undoes
// it by dividing by 4096.
int32_t q12(double v)
{
    return static_cast<int32_t>(std::lround(v * 4096.0));
}

// One output of the network with `above` anchors over the threshold.
struct Output {
    std::vector<int32_t> src[3];
    // Row length in bytes, padding included. Divide by 4 before using it to index the int32 data.
    uint32_t stride[3];

    // The tensor is planar: whole channel planes follow one another, each made of padded rows. On
    // the 13 grid a row is 16 values and a plane 208, so channel 1, row 2, column 3 is at 208 + 32
    // + 3 = 243.
    int32_t &at(uint32_t s, uint32_t c, uint32_t y, uint32_t x)
    {
        return src[s][c * (kGrid[s] * stride[s] / 4) + y * (stride[s] / 4) + x];
    }

    explicit Output(uint32_t above)
    {
        // The seed depends only on the count, so a given count gives the same tensor on every run
        // with the same standard library.
        std::mt19937 rng(above + 1);
        std::uniform_real_distribution<double> u(0.0, 1.0);
        for (uint32_t s = 0; s < 3; s++) {
            stride[s] = align16(4 * kGrid[s]);
            src[s].assign(static_cast<size_t>(stride[s] / 4) * kGrid[s] * kChn, 0);
            for (uint32_t c = 0; c < kChn; c++) {
                const uint32_t v = c % kValues;
                for (uint32_t y = 0; y < kGrid[s]; y++) {
                    for (uint32_t x = 0; x < kGrid[s]; x++) {
                        // Background noise that cannot pass: objectness lies between -9 and -5,
                        // and the sigmoid of -5 is about 0.007, far below the 0.5 threshold. The
                        // anchors meant to pass are written over this afterwards.
                        double val = v < 4 ? u(rng) * 2 - 1 : v == 4 ? -9 + 4 * u(rng) : -9 + 7 * u(rng);
                        at(s, c, y, x) = q12(val);
                    }
                }
            }
        }
        if (above == kAll) {
            // Every anchor passes: tiny boxes scattered so that none overlaps
            // another, and suppression keeps them all.
            for (uint32_t s = 0; s < 3; s++) {
                for (uint32_t y = 0; y < kGrid[s]; y++) {
                    for (uint32_t x = 0; x < kGrid[s]; x++) {
                        for (uint32_t a = 0; a < kAnchors; a++) {
                            const uint32_t c = a * kValues;
                            at(s, c, y, x) = q12(u(rng) * 6 - 3);
                            at(s, c + 1, y, x) = q12(u(rng) * 6 - 3);
                            // The decoder multiplies the anchor size by the exponential of this
                            // value, so the logarithm of the ratio gives back a side of about 0.01
                            // pixel.
                            at(s, c + 2, y, x) = q12(std::log(0.01 / kBias[s][2 * a]));
                            at(s, c + 3, y, x) = q12(std::log(0.01 / kBias[s][2 * a + 1]));
                            at(s, c + 4, y, x) = q12(6 + u(rng));
                            // Picks one class from 0 to 79. In Q12 the value is 262144, whose
                            // sigmoid is 1 in float, so the final score equals the objectness
                            // alone.
                            at(s, c + 5 + static_cast<uint32_t>(u(rng) * kClasses), y, x) = 1 << 30;
                        }
                    }
                }
            }
            return;
        }
        // Objects on the finest grid, two cells apart: the three anchors of
        // a cell see one object at nearly the same box, and each scores a
        // different Q12 level, so that suppression keeps one of them and
        // no order of equal scores decides anything.
        for (uint32_t i = 0; i < above; i++) {
            const uint32_t cell = i / kAnchors;
            const uint32_t a = i % kAnchors;
            // 26 objects fill a row of every second cell. A cell is 8 pixels wide, so centres are
            // 16 pixels apart while the largest side is 6.6, and boxes of different objects never
            // overlap.
            const uint32_t y = 2 * (cell / 26), x = 2 * (cell % 26);
            const uint32_t c = a * kValues;
            // Sides of 6.0, 6.3 and 6.6 pixels around one centre. The smallest overlaps the
            // largest by 36 / 43.56, about 0.83, well over the 0.45 limit, so 30 anchors come down
            // to 10 boxes.
            const double side = 6.0 * (1.0 + 0.05 * a);
            at(2, c, y, x) = 0;
            at(2, c + 1, y, x) = 0;
            at(2, c + 2, y, x) = q12(std::log(side / kBias[2][2 * a]));
            at(2, c + 3, y, x) = q12(std::log(side / kBias[2][2 * a + 1]));
            const double obj = (2050 + 2 * i + 0.5) / 4096.0; // half a level clear of both edges
            // The inverse of the sigmoid, so decoding returns obj. For i = 1 that is 2052.5 /
            // 4096, which truncates to level 2052 even after the small rounding error of q12.
            at(2, c + 4, y, x) = q12(std::log(obj / (1 - obj)));
            // All three anchors of a cell get the same class, so suppression gives the same result
            // whether it runs per class or over all classes together.
            at(2, c + 5 + (cell * 7) % kClasses, y, x) = 1 << 30; // probability 1.0
        }
    }
};

// The project's records over one output.
struct Project {
    std::unique_ptr<npu_model> model{new npu_model()};
    std::unique_ptr<npu_param> param{new npu_param()};
    yolov3_sw_param sw;
    std::vector<uint8_t> work;
    std::vector<int32_t> bbox, score;
    std::vector<uint32_t> roi;

    explicit Project(Output &o)
    {
        std::memset(&sw, 0, sizeof sw);
        param->model = model.get();
        sw.ori_img_width = sw.ori_img_height = kImg;
        sw.bbox_num_each_grid = kAnchors;
        sw.class_num = kClasses;
        sw.conf_threshold = kConf;
        sw.nms_threshold = kNms;
        for (uint32_t s = 0; s < 3; s++) {
            sw.grid_num_width[s] = sw.grid_num_height[s] = kGrid[s];
            std::memcpy(sw.bias[s], kBias[s], sizeof sw.bias[s]);
            vis_blob &b = param->seg_data[0].dst[s];
            b.type = VIS_BLOB_TYPE_S32;
            b.stride = o.stride[s];
            b.virt_addr = reinterpret_cast<uint64_t>(o.src[s].data());
            b.num = 1;
            b.shape.whc = {kGrid[s], kGrid[s], kChn};
            model->seg[0].dst_node[s].shape.whc = {kGrid[s], kGrid[s], kChn};
        }
        model->seg[0].dst_num = 3;
        // One finest-grid tensor at four bytes a value plus 36 bytes for each anchor of all grids:
        // 2758080 + 383292 = 3141372 bytes.
        work.assign(52 * 52 * kChn * 4 + 36 * kAll, 0);
        sw.get_result_tmp_buf.virt_addr = reinterpret_cast<uint64_t>(work.data());
        sw.get_result_tmp_buf.size = static_cast<uint32_t>(work.size());
        // Room for the worst case, every anchor kept in every class: 80 * 10647 = 851760 scores
        // and four times as many coordinates.
        const uint32_t n = kClasses * kAll;
        bbox.assign(4 * static_cast<size_t>(n), 0);
        score.assign(n, 0);
        roi.assign(kClasses, 0);
        auto blob = [](vis_blob &b, uint32_t type, void *data, uint32_t width) {
            std::memset(&b, 0, sizeof b);
            b.type = type;
            b.stride = align16(4 * width);
            b.virt_addr = reinterpret_cast<uint64_t>(data);
            b.num = 1;
            b.shape.whc = {width, 1, 1};
        };
        blob(sw.bbox, VIS_BLOB_TYPE_BBOX, bbox.data(), 4 * n);
        blob(sw.score, VIS_BLOB_TYPE_S32, score.data(), n);
        blob(sw.class_roi_num, VIS_BLOB_TYPE_CLASS_NUM, roi.data(), kClasses);
    }

    // Returns the decoder's status, which main takes as success when zero. Results land in bbox,
    // score and roi, and repeated calls use the same buffers.
    uint32_t run() { return sample_vis_npu_yolov3_get_result(param.get(), &sw); }
};

// The common form for comparing results: score in Q12, corners in whole input pixels.
struct Kept {
    uint32_t cls;
    int32_t score, x1, y1, x2, y2;
};

std::vector<Kept> project_boxes(const Project &p)
{
    std::vector<Kept> out;
    // Boxes are packed class after class and roi holds only the count of each class, so k must run
    // on across classes. With counts 2, 0, 1 the third box belongs to class 2.
    size_t k = 0;
    for (uint32_t c = 0; c < kClasses; c++) {
        for (uint32_t i = 0; i < p.roi[c]; i++, k++) {
            out.push_back(
                {c, p.score[k], p.bbox[4 * k], p.bbox[4 * k + 1], p.bbox[4 * k + 2], p.bbox[4 * k + 3]});
        }
    }
    return out;
}

inline float sigmoid(float v)
{
    return 1.0f / (1.0f + std::exp(-v));
}

// A peer: float decode of the candidates, then OpenCV's suppression over
// all classes together. With skip_low_objectness, an anchor whose
// objectness is at or below the threshold is left before its classes.
struct Peer {
    // The first three vectors run in parallel, one entry per candidate, and keep holds indices
    // into them. Clearing them in run leaves their capacity, so repeated runs need not allocate
    // them again.
    std::vector<cv::Rect2d> rects;
    std::vector<float> scores;
    std::vector<uint32_t> classes;
    std::vector<int> keep;

    void run(const Output &o, bool skip_low_objectness)
    {
        rects.clear();
        scores.clear();
        classes.clear();
        keep.clear();
        const float conf = kConf / 4096.0f;
        for (uint32_t s = 0; s < 3; s++) {
            const uint32_t g = kGrid[s];
            const size_t row = o.stride[s] / 4;
            const size_t plane = g * row;
            const int32_t *src = o.src[s].data();
            for (uint32_t y = 0; y < g; y++) {
                for (uint32_t x = 0; x < g; x++) {
                    const int32_t *cell = src + y * row + x;
                    for (uint32_t a = 0; a < kAnchors; a++) {
                        // Points at the anchor's first value; its other values lie one plane
                        // apart, hence v[4 * plane] for the objectness.
                        const int32_t *v = cell + a * kValues * plane;
                        const float obj = sigmoid(v[4 * plane] / 4096.0f);
                        // Leaving early cannot change the result: the class probability is at most
                        // 1, so the product with the objectness could not exceed the threshold
                        // either.
                        if (skip_low_objectness && obj <= conf) {
                            continue;
                        }
                        uint32_t best = 0;
                        float p = sigmoid(v[5 * plane] / 4096.0f);
                        for (uint32_t c = 1; c < kClasses; c++) {
                            const float q = sigmoid(v[(5 + c) * plane] / 4096.0f);
                            // A strict comparison, so the lowest class index wins a tie.
                            if (q > p) {
                                p = q;
                                best = c;
                            }
                        }
                        // The centre is the cell index plus an offset within the cell, as a
                        // fraction of the image. An offset of 0.5 in column 2 of the 52 grid gives
                        // 2.5 / 52, or pixel 20.
                        const float bx = (sigmoid(v[0] / 4096.0f) + x) / g;
                        const float by = (sigmoid(v[plane] / 4096.0f) + y) / g;
                        const float bw = kBias[s][2 * a] * std::exp(v[2 * plane] / 4096.0f) / kImg;
                        const float bh = kBias[s][2 * a + 1] * std::exp(v[3 * plane] / 4096.0f) / kImg;
                        const float sc = p * obj;
                        if (!(sc > conf)) {
                            continue;
                        }
                        // OpenCV's rectangle takes the top left corner and the size, so half the
                        // size comes off the centre. Clipping to the image waits until boxes(),
                        // after suppression.
                        rects.emplace_back((bx - bw / 2) * kImg, (by - bh / 2) * kImg, bw * kImg, bh * kImg);
                        scores.push_back(sc);
                        classes.push_back(best);
                    }
                }
            }
        }
        cv::dnn::NMSBoxes(rects, scores, conf, kNms / 4096.0f, keep);
    }

    std::vector<Kept> boxes() const
    {
        std::vector<Kept> out;
        for (int i : keep) {
            const cv::Rect2d &r = rects[i];
            // Casts truncate toward zero, so a score of 2052.5 levels becomes 2052, and corners
            // are then limited to 0 through 416.
            out.push_back({classes[i], static_cast<int32_t>(scores[i] * 4096.0f),
                           std::max(static_cast<int32_t>(r.x), 0), std::max(static_cast<int32_t>(r.y), 0),
                           std::min(static_cast<int32_t>(r.x + r.width), static_cast<int32_t>(kImg)),
                           std::min(static_cast<int32_t>(r.y + r.height), static_cast<int32_t>(kImg))});
        }
        return out;
    }
};

// Every box of one list matches a box of the other: same class and score,
// corners within a pixel (float and double arithmetic may truncate on
// either side of a pixel edge).
bool same_boxes(std::vector<Kept> a, std::vector<Kept> b)
{
    if (a.size() != b.size()) {
        return false;
    }
    // The lists come in different orders, by class from the project and by suppression order from
    // the peer, so boxes are looked up by class and exact score. Several can share a key: with
    // every anchor passing, scores fall on just a few Q12 levels, and the corners must tell them
    // apart.
    std::multimap<std::pair<uint32_t, int32_t>, Kept> index;
    for (const Kept &k : b) {
        index.insert({{k.cls, k.score}, k});
    }
    for (const Kept &k : a) {
        auto range = index.equal_range({k.cls, k.score});
        auto hit = range.second;
        for (auto it = range.first; it != range.second; ++it) {
            const Kept &m = it->second;
            if (std::abs(m.x1 - k.x1) <= 1 && std::abs(m.y1 - k.y1) <= 1 && std::abs(m.x2 - k.x2) <= 1 &&
                std::abs(m.y2 - k.y2) <= 1) {
                hit = it;
                break;
            }
        }
        if (hit == range.second) {
            return false;
        }
        // A matched box is used up, so duplicates in one list need as many in the other. With
        // equal sizes this makes the match one to one.
        index.erase(hit);
    }
    return true;
}

// Values other than kAll must not exceed 1023, the limit of Output's object layout. The closing
// summary in main looks up the 30 entry by name.
const uint32_t kAbove[] = {0, 30, 300, 1020, kAll};

// Builds each tensor once and keeps it for the whole run, so all decoders read the same data. The
// unique_ptr keeps its address fixed while the map grows, which the addresses stored in Project
// rely on.
Output &output(uint32_t above)
{
    static std::map<uint32_t, std::unique_ptr<Output>> cache;
    std::unique_ptr<Output> &o = cache[above];
    if (!o) {
        o.reset(new Output(above));
    }
    return *o;
}

void BM_project(benchmark::State &state)
{
    // Setup stays outside the timed loop, so only the decode is measured, with buffers already
    // allocated.
    Project p(output(static_cast<uint32_t>(state.range(0))));
    for (auto _ : state) {
        benchmark::DoNotOptimize(p.run());
    }
}

void BM_peer_plain(benchmark::State &state)
{
    const Output &o = output(static_cast<uint32_t>(state.range(0)));
    Peer peer;
    for (auto _ : state) {
        peer.run(o, false);
        benchmark::DoNotOptimize(peer.keep.data());
    }
}

void BM_peer_skip(benchmark::State &state)
{
    const Output &o = output(static_cast<uint32_t>(state.range(0)));
    Peer peer;
    for (auto _ : state) {
        peer.run(o, true);
        benchmark::DoNotOptimize(peer.keep.data());
    }
}

void above_args(benchmark::internal::Benchmark *b)
{
    for (uint32_t n : kAbove) {
        b->Arg(n);
    }
    // This unit also sets the scale of the figures RatioReporter collects, which main prints as
    // microseconds.
    b->Unit(benchmark::kMicrosecond);
}

BENCHMARK(BM_project)->Apply(above_args);
BENCHMARK(BM_peer_plain)->Apply(above_args);
BENCHMARK(BM_peer_skip)->Apply(above_args);

class RatioReporter : public benchmark::ConsoleReporter
{
  public:
    // Time per iteration by full benchmark name, such as BM_project/30, in the run's own unit,
    // here microseconds. A later run with the same name replaces the earlier figure.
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
    // The same boxes from all three before anything is timed.
    bool agree = true;
    for (uint32_t n : kAbove) {
        Project p(output(n));
        if (p.run() != 0) {
            fprintf(stderr, "decode failed for %u anchors above the threshold\n", n);
            return 1;
        }
        const std::vector<Kept> mine = project_boxes(p);
        Peer plain, skip;
        plain.run(output(n), false);
        skip.run(output(n), true);
        const bool ok = same_boxes(mine, plain.boxes()) && same_boxes(mine, skip.boxes());
        printf(
            "%5u anchors above the threshold: %zu boxes kept by the project, %zu and %zu by the peers: %s\n",
            n, mine.size(), plain.boxes().size(), skip.boxes().size(), ok ? "same boxes" : "DIFFERENT BOXES");
        // Disagreement is only noted here, so every count gets its printed line before main gives
        // up; a failed decode ends it at once.
        agree = agree && ok;
    }
    if (!agree) {
        return 1;
    }
    benchmark::Initialize(&argc, argv);
    RatioReporter rep;
    benchmark::RunSpecifiedBenchmarks(&rep);
    printf("\n%-8s %12s %12s %12s %14s %14s\n", "above", "project us", "plain us", "skip us", "plain/project",
           "skip/project");
    for (uint32_t n : kAbove) {
        const std::string arg = "/" + std::to_string(n);
        const double p = rep.ns["BM_project" + arg];
        const double a = rep.ns["BM_peer_plain" + arg];
        const double b = rep.ns["BM_peer_skip" + arg];
        // A benchmark left out by a command line filter reads as 0 from the map, so its row is
        // skipped instead of dividing by zero.
        if (p > 0) {
            printf("%-8u %12.2f %12.2f %12.2f %14.2f %14.2f\n", n, p, a, b, a / p, b / p);
        }
    }
    const double p = rep.ns["BM_project/30"];
    const double stronger = std::min(rep.ns["BM_peer_plain/30"], rep.ns["BM_peer_skip/30"]);
    if (p > 0) {
        printf("realistic output (30 anchors above): stronger peer / project = %.2f (goal: at least 2)\n",
               stronger / p);
    }
    benchmark::Shutdown();
    return 0;
}
