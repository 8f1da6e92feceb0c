#include "pfh_internal/npu/yolo_outputs.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <set>
#include <tuple>

namespace pfh
{
namespace
{

constexpr double kQ12 = 4096.0;
// The logit that stands for "certainly not" and its counterpart.
constexpr double kNo = -8.0;
constexpr double kYes = 8.0;
// Highest probability the tensors encode, so that logits stay finite.
constexpr double kProbMax = 0.9995;
// The decoders convert corners toward zero: aiming a quarter pixel inside
// each integer corner leaves room for the tensors' 12-bit rounding.
constexpr double kCornerBias = 0.25;

// Anchors of the three-scale network in input pixels, scale by scale, and
// of the single-vector network in cells; a network is trained with these.
constexpr double kScaleAnchors[3][6] = {
    {116, 90, 156, 198, 373, 326},
    {30, 61, 62, 45, 59, 119},
    {10, 13, 16, 30, 33, 23},
};
constexpr uint32_t kScaleAnchorNum = 3;
constexpr double kCellAnchors[10] = {1.08, 1.19, 3.42, 4.41, 6.63, 11.38, 9.42, 5.11, 16.62, 10.52};
constexpr uint32_t kCellAnchorNum = 5;
constexpr uint32_t kCellSide = 32; // input pixels per cell of the 5-anchor network
constexpr uint32_t kGridSide = 7;  // cells per side of the 2-box network
constexpr uint32_t kGridBoxes = 2;

int32_t q12(double v)
{
    double r = std::nearbyint(v * kQ12);
    r = std::min(std::max(r, -2147483648.0), 2147483647.0);
    return static_cast<int32_t>(r);
}

double logit(double p)
{
    p = std::min(std::max(p, 1.0 - kProbMax), kProbMax);
    return std::log(p / (1.0 - p));
}

struct Input {
    uint32_t width, height;
};

Input input_of(const OutputJob &job)
{
    const npu_node_whc &whc = job.model->seg[job.seg].src_node[0].shape.whc;
    return {whc.width, whc.height};
}

// Centre (biased) and size of a box in input pixels.
struct Target {
    double cx, cy, w, h;
};

Target target_of(const npu_detection &d)
{
    return {(d.x1 + d.x2) / 2.0 + kCornerBias, (d.y1 + d.y2) / 2.0 + kCornerBias,
            static_cast<double>(d.x2 - d.x1), static_cast<double>(d.y2 - d.y1)};
}

// Cell index along one side and the offset inside it, kept off the edges
// where the logistic needs unbounded logits.
void cell_of(double pos, uint32_t cells, uint32_t *cell, double *frac)
{
    double g = pos * cells;
    double c = std::floor(g);
    c = std::min(std::max(c, 0.0), static_cast<double>(cells - 1));
    *cell = static_cast<uint32_t>(c);
    *frac = std::min(std::max(g - c, 1e-4), 1.0 - 1e-4);
}

void put(uint8_t *p, int32_t v)
{
    std::memcpy(p, &v, sizeof v);
}

// Where a box of the three-scale network goes: the first scale, anchor
// and cell (scale by scale, anchor by anchor) that no earlier box took.
struct Slot {
    uint32_t scale, anchor, row, col;
};

bool place_scale_boxes(const OutputJob &job, std::vector<std::pair<Slot, npu_detection>> *out)
{
    const npu_seg &seg = job.model->seg[job.seg];
    const uint32_t scales = std::min<uint32_t>(seg.dst_num, 3);
    const Input in = input_of(job);
    if (in.width == 0 || in.height == 0) {
        return false;
    }
    std::set<std::tuple<uint32_t, uint32_t, uint32_t, uint32_t>> taken;
    for (const npu_detection &d : *job.detections) {
        const Target t = target_of(d);
        for (uint32_t s = 0, done = 0; s < scales && !done; ++s) {
            const npu_node_whc &g = seg.dst_node[s].shape.whc;
            if (g.width == 0 || g.height == 0) {
                continue;
            }
            uint32_t row = 0, col = 0;
            double fx = 0, fy = 0;
            cell_of(t.cx / in.width, g.width, &col, &fx);
            cell_of(t.cy / in.height, g.height, &row, &fy);
            for (uint32_t a = 0; a < kScaleAnchorNum && !done; ++a) {
                if (taken.insert({s, a, row, col}).second) {
                    out->push_back({{s, a, row, col}, d});
                    done = 1;
                }
            }
        }
    }
    return true;
}

// The 2-box network's vector: C class probabilities per cell, then B
// confidences per cell, then x, y, w, h per cell and box; no activation.
void write_grid_vector(const OutputJob &job, uint32_t classes, uint32_t length)
{
    const Input in = input_of(job);
    const uint32_t cells = kGridSide * kGridSide;
    std::vector<int32_t> v(length, 0);
    std::vector<int> cell_class(cells, -1);
    std::vector<uint32_t> cell_boxes(cells, 0);
    for (const npu_detection &d : *job.detections) {
        if (d.class_id >= classes) {
            continue;
        }
        const Target t = target_of(d);
        uint32_t row = 0, col = 0;
        double fx = 0, fy = 0;
        cell_of(t.cx / in.width, kGridSide, &col, &fx);
        cell_of(t.cy / in.height, kGridSide, &row, &fy);
        const uint32_t i = row * kGridSide + col;
        // Class probabilities belong to the cell: a second box in it can
        // only be of the same class.
        if (cell_boxes[i] >= kGridBoxes ||
            (cell_class[i] >= 0 && cell_class[i] != static_cast<int>(d.class_id))) {
            continue;
        }
        const uint32_t b = cell_boxes[i]++;
        if (cell_class[i] < 0) {
            cell_class[i] = static_cast<int>(d.class_id);
            v[i * classes + d.class_id] = q12(std::min(d.score, 1.0));
        }
        v[cells * classes + i * kGridBoxes + b] = q12(1.0);
        const uint32_t box = cells * classes + cells * kGridBoxes + (i * kGridBoxes + b) * 4;
        v[box + 0] = q12(fx);
        v[box + 1] = q12(fy);
        v[box + 2] = q12(std::sqrt(t.w / in.width));
        v[box + 3] = q12(std::sqrt(t.h / in.height));
    }
    std::memcpy(job.data, v.data(), 4ull * length);
}

// The 5-anchor network's vector: channel-major, channel k of cell i at
// k x cells + i; anchor a holds channels a x (C + 5) onward: tx, ty, tw,
// th, objectness, then the class scores (softmax).
void write_anchor_vector(const OutputJob &job, uint32_t gw, uint32_t gh, uint32_t classes, uint32_t length)
{
    const Input in = input_of(job);
    const uint32_t cells = gw * gh;
    const uint32_t rec = classes + 5;
    std::vector<int32_t> v(length, 0);
    auto at = [&](uint32_t i, uint32_t a, uint32_t k) -> int32_t & { return v[(a * rec + k) * cells + i]; };
    for (uint32_t i = 0; i < cells; ++i) {
        for (uint32_t a = 0; a < kCellAnchorNum; ++a) {
            at(i, a, 4) = q12(kNo);
        }
    }
    std::vector<uint32_t> used(cells, 0);
    for (const npu_detection &d : *job.detections) {
        if (d.class_id >= classes) {
            continue;
        }
        const Target t = target_of(d);
        uint32_t row = 0, col = 0;
        double fx = 0, fy = 0;
        cell_of(t.cx / in.width, gw, &col, &fx);
        cell_of(t.cy / in.height, gh, &row, &fy);
        const uint32_t i = row * gw + col;
        if (used[i] >= kCellAnchorNum) {
            continue;
        }
        const uint32_t a = used[i]++;
        at(i, a, 0) = q12(logit(fx));
        at(i, a, 1) = q12(logit(fy));
        at(i, a, 2) = q12(std::log(t.w / in.width * gw / kCellAnchors[2 * a]));
        at(i, a, 3) = q12(std::log(t.h / in.height * gh / kCellAnchors[2 * a + 1]));
        at(i, a, 4) = q12(logit(d.score));
        at(i, a, 5 + d.class_id) = q12(kYes);
    }
    std::memcpy(job.data, v.data(), 4ull * length);
}

// The three-scale network: exactly three tensor outputs of one channel
// count, each grid finer than the one before.
bool three_scale_segment(const OutputJob &job)
{
    const npu_seg &seg = job.model->seg[job.seg];
    if (seg.dst_num != 3 || job.index >= 3) {
        return false;
    }
    for (uint32_t j = 0; j < 3; ++j) {
        const npu_node &n = seg.dst_node[j];
        if (n.type != VIS_BLOB_TYPE_S32 || n.shape.whc.chn != seg.dst_node[0].shape.whc.chn) {
            return false;
        }
        if (j > 0 && n.shape.whc.width <= seg.dst_node[j - 1].shape.whc.width) {
            return false;
        }
    }
    return true;
}

} // namespace

void write_yolo_scale_tensor(const OutputJob &job)
{
    const vis_blob &blob = *job.blob;
    const uint32_t chn = blob.shape.whc.chn;
    const uint32_t h = blob.shape.whc.height;
    const uint32_t w = blob.shape.whc.width;
    if (!three_scale_segment(job) || chn % kScaleAnchorNum != 0 || chn / kScaleAnchorNum <= 5 || h == 0 ||
        w == 0 || static_cast<uint64_t>(w) * 4 > blob.stride ||
        static_cast<uint64_t>(chn) * h * blob.stride > job.size) {
        return; // not a scale of the three-scale network: the pattern stays
    }
    const uint32_t rec = chn / kScaleAnchorNum;
    const uint32_t classes = rec - 5;
    auto cellp = [&](uint32_t c, uint32_t y, uint32_t x) {
        return job.data + (static_cast<uint64_t>(c) * h + y) * blob.stride + 4ull * x;
    };
    // Every anchor "certainly not", class scores low; then the boxes.
    for (uint32_t c = 0; c < chn; ++c) {
        const uint32_t k = c % rec;
        const int32_t value = k < 4 ? 0 : q12(kNo);
        for (uint32_t y = 0; y < h; ++y) {
            for (uint32_t x = 0; x < w; ++x) {
                put(cellp(c, y, x), value);
            }
        }
    }
    std::vector<std::pair<Slot, npu_detection>> placed;
    if (!place_scale_boxes(job, &placed)) {
        return;
    }
    const Input in = input_of(job);
    for (const auto &[slot, d] : placed) {
        if (slot.scale != job.index || d.class_id >= classes || slot.row >= h || slot.col >= w) {
            continue;
        }
        const Target t = target_of(d);
        uint32_t row = 0, col = 0;
        double fx = 0, fy = 0;
        cell_of(t.cx / in.width, w, &col, &fx);
        cell_of(t.cy / in.height, h, &row, &fy);
        const uint32_t base = slot.anchor * rec;
        const double *anchor = kScaleAnchors[slot.scale];
        put(cellp(base + 0, row, col), q12(logit(fx)));
        put(cellp(base + 1, row, col), q12(logit(fy)));
        put(cellp(base + 2, row, col), q12(std::log(t.w / anchor[2 * slot.anchor])));
        put(cellp(base + 3, row, col), q12(std::log(t.h / anchor[2 * slot.anchor + 1])));
        put(cellp(base + 4, row, col), q12(logit(d.score)));
        put(cellp(base + 5 + d.class_id, row, col), q12(kYes));
    }
}

void write_yolo_vector(const OutputJob &job)
{
    const vis_blob &blob = *job.blob;
    const uint32_t length = blob.shape.whc.width;
    const Input in = input_of(job);
    if (length == 0 || static_cast<uint64_t>(length) * 4 > blob.stride || blob.stride > job.size ||
        in.width == 0 || in.height == 0) {
        return;
    }
    const uint32_t gw = in.width / kCellSide;
    const uint32_t gh = in.height / kCellSide;
    const uint64_t anchor_cells = static_cast<uint64_t>(gw) * gh * kCellAnchorNum;
    if (anchor_cells != 0 && length % anchor_cells == 0 && length / anchor_cells > 5) {
        write_anchor_vector(job, gw, gh, static_cast<uint32_t>(length / anchor_cells - 5), length);
        return;
    }
    const uint32_t cells = kGridSide * kGridSide;
    if (length % cells == 0 && length / cells > 5 * kGridBoxes) {
        write_grid_vector(job, length / cells - 5 * kGridBoxes, length);
    }
}

} // namespace pfh
