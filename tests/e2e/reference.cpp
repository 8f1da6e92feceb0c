/*
 * Recomputes with libyuv the planar network input expected for an NV21 frame, and parses what a
 * run leaves behind: BMP headers and the printed box and total lines. The functions share no state
 * and work only on the bytes or lines passed in. The conversion runs in a fixed order, and since
 * its result is compared byte for byte, changing a step or the scaling filter changes the
 * reference.
 */
#include "reference.h"

#include <cstdio>
#include <cstring>
#include <libyuv.h>

namespace e2e
{

std::vector<uint8_t> network_input_of(const std::vector<uint8_t> &nv21, uint32_t width, uint32_t height)
{
    const int w = static_cast<int>(width), h = static_cast<int>(height);
    const int n = 416;
    std::vector<uint8_t> i420(static_cast<size_t>(w) * h * 3 / 2);
    // Y fills w * h bytes, then U and V a quarter of that each. This layout needs even width and
    // height.
    uint8_t *y = i420.data(), *u = y + w * h, *v = u + (w / 2) * (h / 2);
    libyuv::NV21ToI420(nv21.data(), w, nv21.data() + w * h, w, y, w, u, w / 2, v, w / 2, w, h);
    std::vector<uint8_t> small(static_cast<size_t>(n) * n * 3 / 2);
    uint8_t *sy = small.data(), *su = sy + n * n, *sv = su + (n / 2) * (n / 2);
    libyuv::I420Scale(y, w, u, w / 2, v, w / 2, w, h, sy, n, su, n / 2, sv, n / 2, n, n, libyuv::kFilterNone);
    std::vector<uint8_t> rgb(static_cast<size_t>(n) * n * 3);
    libyuv::I420ToRGB24(sy, n, su, n / 2, sv, n / 2, rgb.data(), n * 3, n, n);
    std::vector<uint8_t> planes(static_cast<size_t>(n) * n * 3);
    for (int p = 0; p < n * n; ++p) {
        // libyuv's RGB24 is stored as B, G, R in memory, so byte 2 of a pixel is red and goes to
        // the first plane.
        planes[p] = rgb[3 * p + 2];
        planes[n * n + p] = rgb[3 * p + 1];
        planes[2 * n * n + p] = rgb[3 * p];
    }
    return planes;
}

BmpInfo bmp_info(const std::vector<unsigned char> &f)
{
    BmpInfo b;
    // 54 bytes are the 14 byte file header and the 40 byte info header, so the fixed offsets below
    // stay inside the data. Anything shorter returns with ok false.
    if (f.size() < 54 || f[0] != 'B' || f[1] != 'M') {
        return b;
    }
    auto u32 = [&](size_t at) {
        return static_cast<uint32_t>(f[at] | f[at + 1] << 8 | f[at + 2] << 16 | f[at + 3] << 24);
    };
    b.width = static_cast<int32_t>(u32(18));
    b.height = static_cast<int32_t>(u32(22));
    b.bit_count = static_cast<uint16_t>(f[28] | f[29] << 8);
    b.compression = u32(30);
    b.ok = true;
    return b;
}

std::vector<Turn> turns_of(const std::vector<std::string> &lines)
{
    std::vector<Turn> turns;
    Turn cur;
    for (const std::string &l : lines) {
        Box b;
        int k = 0;
        char tail = 0;
        // The trailing %c must stay unmatched: text after the number makes sscanf return 2, and
        // the line is ignored.
        if (sscanf(l.c_str(), "total people : %d %c", &k, &tail) == 1 && l.rfind("total people : ", 0) == 0) {
            cur.total = k;
            // A total line closes the turn. Boxes after the last total are dropped, as happens
            // when a run is cut off mid-turn.
            turns.push_back(cur);
            cur = Turn();
        } else if (sscanf(l.c_str(), "%d %d %d %d %c", &b.x1, &b.y1, &b.x2, &b.y2, &tail) == 4 &&
                   l.size() >= 2 && l.back() == ' ') {
            cur.boxes.push_back(b);
        }
    }
    return turns;
}

} // namespace e2e
