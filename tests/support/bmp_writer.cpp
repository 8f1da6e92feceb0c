/*
 * Builds BMP images in memory and writes byte vectors to disk. make_bmp() starts from a zeroed
 * buffer, stores the header fields low byte first through put16() and put32(), then asks the pixel
 * function for each picture position. Header values go in as the layout gives them, even when they
 * contradict the pixel data.
 */
#include "test_support/bmp_writer.h"

#include <cstdio>
#include <algorithm>
#include <cstdlib>

namespace vt
{
namespace
{

void put16(std::vector<uint8_t> &v, size_t at, uint32_t x)
{
    v[at] = static_cast<uint8_t>(x);
    v[at + 1] = static_cast<uint8_t>(x >> 8);
}

void put32(std::vector<uint8_t> &v, size_t at, uint32_t x)
{
    put16(v, at, x & 0xFFFF);
    put16(v, at + 2, x >> 16);
}

} // namespace

Rgba pattern_pixel(int x, int y)
{
    // The casts wrap modulo 256: at (0, 4) green is 4 * 71 = 284, stored as 28.
    return {static_cast<uint8_t>(x * 37 + y * 11), static_cast<uint8_t>(x * 5 + y * 71),
            static_cast<uint8_t>(200 - x * 3 - y), static_cast<uint8_t>(x + y)};
}

std::vector<uint8_t> make_bmp(const BmpLayout &layout)
{
    const int w = layout.width > 0 ? layout.width : 0;
    const int h = std::abs(layout.height);
    const int bpp = layout.bits / 8;
    // Rounds a row up to a multiple of 4 bytes: 3 pixels of 24 bits take 9 bytes and become 12.
    const size_t row = (static_cast<size_t>(bpp) * w + 3) & ~size_t{3};
    // A data_offset below 54 is still written to the header, but the pixels start at 54 so that
    // they do not overwrite the header fields.
    const size_t header = layout.data_offset > 54 ? layout.data_offset : 54;
    // Never shorter than the headers the loader reads (they take in the
    // first colour entry), so that a picture of no pixels still reaches the
    // checks of its sizes.
    std::vector<uint8_t> v(std::max(header + row * h, size_t{58}), 0);
    v[0] = 'B';
    v[1] = 'M';
    put32(v, 2, static_cast<uint32_t>(v.size()));
    put32(v, 10, layout.data_offset);
    put32(v, 14, 40);
    put32(v, 18, static_cast<uint32_t>(layout.width));
    put32(v, 22, static_cast<uint32_t>(layout.height));
    put16(v, 26, layout.planes);
    put16(v, 28, layout.bits);
    put32(v, 30, layout.compression);
    put32(v, 34, static_cast<uint32_t>(row * h));
    auto px = layout.pixel ? layout.pixel : pattern_pixel;
    for (int y = 0; y < h; ++y) {
        // With height 2, picture row 0 goes to file row 1; with height -2 it stays at row 0.
        const int file_row = layout.height < 0 ? y : h - 1 - y;
        uint8_t *p = v.data() + header + row * file_row;
        for (int x = 0; x < w; ++x) {
            Rgba c = px(x, y);
            if (bpp == 2) {
                // Five bits a channel: r 255, g 0, b 8 give 31 << 10 | 0 | 1 = 0x7C01, stored as
                // 01 7C.
                uint32_t u = (c.r >> 3) << 10 | (c.g >> 3) << 5 | c.b >> 3;
                p[2 * x] = static_cast<uint8_t>(u);
                p[2 * x + 1] = static_cast<uint8_t>(u >> 8);
            } else if (bpp >= 3) {
                p[bpp * x] = c.b;
                p[bpp * x + 1] = c.g;
                p[bpp * x + 2] = c.r;
                if (bpp == 4) {
                    p[bpp * x + 3] = c.a;
                }
            } else if (bpp == 1) {
                p[x] = c.r;
            }
        }
    }
    return v;
}

bool write_file(const std::string &path, const std::vector<uint8_t> &bytes)
{
    FILE *f = fopen(path.c_str(), "wb");
    if (f == nullptr) {
        return false;
    }
    bool ok = bytes.empty() || fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    // fclose() comes first so that the file is closed even after a short write, and an error while
    // flushing counts as failure too.
    return fclose(f) == 0 && ok;
}

} // namespace vt
