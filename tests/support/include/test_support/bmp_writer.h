// Writes small BMP files for the loader's tests and fuzz seeds, including
// deliberately broken ones: every header field can be set by hand.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace vt
{

struct Rgba {
    uint8_t r, g, b, a;
};

struct BmpLayout {
    int32_t width = 4;
    int32_t height = 2; // negative: top-down rows
    uint16_t bits = 24; // 16: pixels as 0RRRRRGGGGGBBBBB, 32: B, G, R, A
    uint32_t compression = 0;
    uint32_t data_offset = 54;
    uint16_t planes = 1;
    // Pixel of the picture, (0, 0) at the top left; a pattern by default.
    std::function<Rgba(int, int)> pixel;
};

// The pattern used when no pixel function is given.
Rgba pattern_pixel(int x, int y);

// The file's bytes: "BM", the two headers, padding up to data_offset, then
// the rows (bottom first unless the height is negative), each padded to 4.
std::vector<uint8_t> make_bmp(const BmpLayout &layout);

bool write_file(const std::string &path, const std::vector<uint8_t> &bytes);

} // namespace vt
