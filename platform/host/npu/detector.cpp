// The reference detector: connected regions of the marker colours.
#include <algorithm>
#include <cstdlib>
#include <iterator>

#include "pf_host/npu.h"

namespace pfh
{
namespace
{

// Finds marker-coloured regions in a planar RGB picture and returns a scored box for each.
// npu_detect labels every pixel through classify, which compares it with the markers using
// matches, then flood-fills connected pixels of equal label, drops regions that are too small and
// sorts the rest. marker_class turns a region's label back into its class id.
bool matches(const npu_marker &m, int r, int g, int b)
{
    return std::abs(r - m.r) <= npu_marker_tolerance && std::abs(g - m.g) <= npu_marker_tolerance &&
           std::abs(b - m.b) <= npu_marker_tolerance;
}

// Index into the marker list (0 the person), or -1.
int classify(int r, int g, int b)
{
    // The first match wins, so a colour within tolerance of several markers takes the person
    // label, else the lowest list index.
    if (matches(npu_person_marker, r, g, b)) {
        return 0;
    }
    for (size_t i = 0; i < std::size(npu_other_markers); ++i) {
        if (matches(npu_other_markers[i], r, g, b)) {
            return static_cast<int>(i) + 1;
        }
    }
    return -1;
}

uint32_t marker_class(int idx)
{
    // Undoes classify's shift by one: label 3 reads npu_other_markers[2]. The label must not be
    // -1.
    return idx == 0 ? npu_person_marker.class_id : npu_other_markers[idx - 1].class_id;
}

} // namespace

std::vector<npu_detection> npu_detect(const uint8_t *planes, uint32_t width, uint32_t height, uint32_t stride)
{
    std::vector<npu_detection> out;
    if (planes == nullptr || width == 0 || height == 0 || stride < width) {
        return out;
    }
    const size_t plane = static_cast<size_t>(stride) * height;
    const size_t n = static_cast<size_t>(width) * height;
    std::vector<int8_t> kind(n);
    for (uint32_t y = 0; y < height; ++y) {
        const uint8_t *r = planes + static_cast<size_t>(y) * stride;
        // Each colour plane starts stride * height bytes after the previous one, row padding
        // included.
        const uint8_t *g = r + plane;
        const uint8_t *b = g + plane;
        for (uint32_t x = 0; x < width; ++x) {
            kind[static_cast<size_t>(y) * width + x] = static_cast<int8_t>(classify(r[x], g[x], b[x]));
        }
    }

    std::vector<uint8_t> seen(n, 0);
    std::vector<size_t> stack;
    for (size_t start = 0; start < n; ++start) {
        if (kind[start] < 0 || seen[start]) {
            continue;
        }
        const int8_t k = kind[start];
        uint32_t x1 = width, y1 = height, x2 = 0, y2 = 0;
        uint64_t count = 0;
        seen[start] = 1;
        stack.assign(1, start);
        while (!stack.empty()) {
            const size_t p = stack.back();
            stack.pop_back();
            const uint32_t x = static_cast<uint32_t>(p % width);
            const uint32_t y = static_cast<uint32_t>(p / width);
            ++count;
            x1 = std::min(x1, x);
            y1 = std::min(y1, y);
            x2 = std::max(x2, x);
            y2 = std::max(y2, y);
            // n marks a neighbour outside the picture; without the x checks a region would wrap
            // into the adjacent row.
            const size_t next[4] = {x > 0 ? p - 1 : n, x + 1 < width ? p + 1 : n, y > 0 ? p - width : n,
                                    y + 1 < height ? p + width : n};
            for (size_t q : next) {
                if (q < n && !seen[q] && kind[q] == k) {
                    // Marked when pushed, not when popped, so no pixel is stacked or counted
                    // twice.
                    seen[q] = 1;
                    stack.push_back(q);
                }
            }
        }
        if (count < npu_min_region_pixels) {
            continue;
        }
        // The score is the filled share of the box: 60 pixels in a 10 x 8 box give 0.75. The
        // reported right and bottom edges are exclusive.
        const double area = static_cast<double>(x2 - x1 + 1) * static_cast<double>(y2 - y1 + 1);
        out.push_back({static_cast<int32_t>(x1), static_cast<int32_t>(y1), static_cast<int32_t>(x2 + 1),
                       static_cast<int32_t>(y2 + 1), marker_class(k), static_cast<double>(count) / area});
    }
    std::stable_sort(out.begin(), out.end(), [](const npu_detection &a, const npu_detection &b) {
        if (a.score != b.score) {
            return a.score > b.score;
        }
        if (a.y1 != b.y1) {
            return a.y1 < b.y1;
        }
        return a.x1 < b.x1;
    });
    return out;
}

} // namespace pfh
