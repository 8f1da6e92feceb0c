// What the differential tests share: a seeded generator, and the plain
// steps that every reference needs (conversion toward zero, the row sort's
// partition). Written here on their own, never calling the decoders' code,
// so that a fault there cannot hide in its own reference.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace diff
{

// A seeded generator; every case prints its seed on failure.
struct Rng {
    std::mt19937 gen;
    explicit Rng(uint32_t seed) : gen(seed) {}
    // Uniform in [lo, hi].
    int64_t in(int64_t lo, int64_t hi) { return std::uniform_int_distribution<int64_t>(lo, hi)(gen); }
    bool chance(int percent) { return in(0, 99) < percent; }
    double real(double lo, double hi) { return std::uniform_real_distribution<double>(lo, hi)(gen); }
};

// A Q12 tensor value: mostly plain, sometimes saturating or extreme.
inline int32_t q12_value(Rng &r, double lo, double hi)
{
    const int64_t pick = r.in(0, 99);
    if (pick < 2) {
        return INT32_MAX;
    }
    if (pick < 4) {
        return INT32_MIN;
    }
    if (pick < 6) {
        return static_cast<int32_t>(r.in(-200, 200) * 4096); // logits that saturate
    }
    return static_cast<int32_t>(r.real(lo, hi) * 4096.0);
}

// Float to s32 toward zero; out of range saturates, not a number gives 0.
inline int32_t to_s32(float v)
{
    if (v != v) {
        return 0;
    }
    if (v >= 2147483648.0f) {
        return 2147483647;
    }
    if (v <= -2147483649.0f) {
        return -2147483647 - 1;
    }
    return static_cast<int32_t>(std::trunc(v));
}

inline int32_t to_s32(double v)
{
    if (v != v) {
        return 0;
    }
    if (v >= 2147483647.0) {
        return 2147483647;
    }
    if (v <= -2147483648.0) {
        return -2147483647 - 1;
    }
    return static_cast<int32_t>(std::trunc(v));
}

// Row k, entry n: exp(n 16^k / 4096), rows 5 to 9 the negative exponents,
// each the single-precision value printed with six significant digits;
// beyond single precision the held row 4 entry 5, below it 0.
inline float factor(int row, int n)
{
    const int k = row % 5;
    const double e = (row < 5 ? 1.0 : -1.0) * n * std::pow(16.0, k) / 4096.0;
    if (row == 4 && n > 5) {
        return factor(4, 5);
    }
    const float f = static_cast<float>(std::exp(e));
    if (f == 0.0f) {
        return 0.0f;
    }
    char text[32];
    snprintf(text, sizeof text, "%.6g", static_cast<double>(f));
    return std::strtof(text, nullptr);
}

struct ReferenceTable {
    float f[10][16];
    ReferenceTable()
    {
        for (int row = 0; row < 10; row++) {
            for (int n = 0; n < 16; n++) {
                f[row][n] = factor(row, n);
            }
        }
    }
};

inline float table_exp(int32_t x)
{
    static const ReferenceTable table;
    const uint32_t m = x >= 0 ? static_cast<uint32_t>(x) : 0u - static_cast<uint32_t>(x);
    const int base = x >= 0 ? 0 : 5;
    float product = 1.0f;
    for (int k = 0; k < 5; k++) {
        product = product * table.f[base + k][(m >> (4 * k)) & 15];
    }
    return product;
}

// Softmax written out plainly: the maximum never below 0, exponentials by the
// table of the truncated, saturated Q12 difference.
inline void softmax(std::vector<float> &v)
{
    if (v.empty()) {
        return;
    }
    float max = 0.0f;
    for (float x : v) {
        if (x > max) {
            max = x;
        }
    }
    float sum = 0.0f;
    for (float &x : v) {
        x = table_exp(to_s32((x - max) * 4096.0f));
        sum = sum + x;
    }
    for (float &x : v) {
        x = x / sum;
    }
}

// The row sort, recursively: partition exactly as the decoder does (pivot the
// first row, scans from both ends, exchanges of whole rows), then sort the
// two parts. The order in which disjoint parts are sorted changes nothing,
// so recursion gives the same rows as the stack of ranges. Parts that start
// beyond `limit` are partitioned once and then left as they are.
template <typename Row, typename Key>
void sort_desc(std::vector<Row> &rows, int64_t low, int64_t high, Key key, int64_t limit)
{
    while (low < high) {
        int64_t i = low;
        int64_t j = high;
        const int32_t pivot = key(rows[low]);
        while (i < j) {
            while (i < j && pivot > key(rows[j])) {
                j = j - 1;
            }
            if (i < j) {
                std::swap(rows[i], rows[j]);
                i = i + 1;
            }
            while (i < j && pivot < key(rows[i])) {
                i = i + 1;
            }
            if (i < j) {
                std::swap(rows[i], rows[j]);
                j = j - 1;
            }
        }
        if (low > limit) {
            return;
        }
        if (i - 1 > low) {
            sort_desc(rows, low, i - 1, key, limit);
        }
        low = i + 1;
    }
}

// The float overlap ratio of two boxes with xmin, xmax, ymin and ymax, as
// the decoders form it: the area sum rounded once (a fused multiply-add), so that a
// double rounding shows where a pair lies on a threshold.
template <typename Box> float float_ratio(const Box &a, const Box &b)
{
    const float w = std::min(a.xmax, b.xmax) - std::max(a.xmin, b.xmin);
    if (w <= 0.0f) {
        return 0.0f;
    }
    const float h = std::min(a.ymax, b.ymax) - std::max(a.ymin, b.ymin);
    if (h <= 0.0f) {
        return 0.0f;
    }
    const float area_b = (b.xmax - b.xmin) * (b.ymax - b.ymin);
    return w * h / (std::fma(a.xmax - a.xmin, a.ymax - a.ymin, area_b) - w * h);
}

// A box of the YOLO references, before and during suppression.
struct FloatBox {
    float xmin, xmax, ymin, ymax;
    int32_t score;
    uint32_t cls;
    bool suppressed;
};

// The YOLO v2 and v3 suppression: the candidates whose score passes the
// confidence threshold, sorted on the score by the row sort; then each box
// left standing suppresses every later one, of any class, whose float
// ratio with it reaches the Q12 overlap threshold.
inline std::vector<FloatBox> threshold_and_suppress(const std::vector<FloatBox> &candidates, uint32_t conf,
                                                    uint32_t nms)
{
    std::vector<FloatBox> boxes;
    for (const FloatBox &b : candidates) {
        if (static_cast<int32_t>(conf) < b.score) {
            boxes.push_back(b);
        }
    }
    if (!boxes.empty()) {
        sort_desc(
            boxes, 0, static_cast<int64_t>(boxes.size()) - 1, [](const FloatBox &b) { return b.score; },
            std::numeric_limits<int64_t>::max());
    }
    const float threshold = static_cast<float>(nms) * 0.000244140625f;
    for (size_t i = 0; i < boxes.size(); i++) {
        if (boxes[i].suppressed) {
            continue;
        }
        for (size_t j = i + 1; j < boxes.size(); j++) {
            if (!boxes[j].suppressed && float_ratio(boxes[i], boxes[j]) >= threshold) {
                boxes[j].suppressed = true;
            }
        }
    }
    return boxes;
}

// Integer suppression written out plainly, with the sides in 32 bits and the
// areas and the cross-multiplication in 64 (wrapping, like the sides, only
// for corners nothing decodes to).
template <typename Proposal>
void int_nms(std::vector<Proposal> &p, uint32_t count, uint32_t threshold, uint32_t max_keep)
{
    auto side = [](int32_t lo, int32_t hi) {
        return static_cast<int32_t>(static_cast<uint32_t>(hi) - static_cast<uint32_t>(lo) + 1u);
    };
    auto wrap = [](uint64_t v) { return static_cast<int64_t>(v); };
    uint32_t kept = 0;
    for (uint32_t i = 0; i < count; i++) {
        if (p[i].suppressed == 0) {
            kept = kept + 1;
            if (i == count - 1) {
                return;
            }
            const int64_t area_i = static_cast<int64_t>(side(p[i].x1, p[i].x2)) * side(p[i].y1, p[i].y2);
            for (uint32_t j = i + 1; j < count; j++) {
                const Proposal &a = p[i];
                Proposal &b = p[j];
                if (b.suppressed != 0) {
                    continue;
                }
                if (!(a.x1 <= b.x2 && a.x2 >= b.x1 && a.y2 >= b.y1 && a.y1 <= b.y2)) {
                    continue;
                }
                const int64_t area_j = static_cast<int64_t>(side(b.x1, b.x2)) * side(b.y1, b.y2);
                const int32_t iw = std::max(side(std::max(a.x1, b.x1), std::min(a.x2, b.x2)), 0);
                const int32_t ih = std::max(side(std::max(a.y1, b.y1), std::min(a.y2, b.y2)), 0);
                const int64_t inter = static_cast<int64_t>(iw) * ih;
                const int64_t uni = wrap(static_cast<uint64_t>(area_i) + static_cast<uint64_t>(area_j) -
                                         static_cast<uint64_t>(inter));
                if (wrap(static_cast<uint64_t>(uni) * threshold) <
                    wrap(static_cast<uint64_t>(inter) * 4096u)) {
                    b.suppressed = 1;
                }
            }
        }
        if (!(i + 1 < count && kept < max_keep)) {
            return;
        }
    }
}

// The text of the first error line printed, without its frame.
inline std::string first_error(const std::vector<std::string> &lines)
{
    for (const std::string &l : lines) {
        const size_t at = l.find("[info]:");
        if (at != std::string::npos) {
            return l.substr(at + 7);
        }
    }
    return "";
}

} // namespace diff
