// Independent reference computations for the end-to-end checks: the
// network input the program should write for a frame, and readers for the
// pictures it leaves behind.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace e2e
{

// NV21 of width x height (rows width bytes apart) to the network's three
// planes R, G, B of 416 x 416, by the conversion chain the frame loop is defined by:
// NV21 -> I420 -> nearest scaling -> packed RGB24 -> split.
std::vector<uint8_t> network_input_of(const std::vector<uint8_t> &nv21, uint32_t width, uint32_t height);

// A BMP file's header facts.
struct BmpInfo {
    bool ok = false;
    int32_t width = 0, height = 0;
    uint16_t bit_count = 0;
    uint32_t compression = 0;
};
BmpInfo bmp_info(const std::vector<unsigned char> &file);

// One box in network coordinates.
struct Box {
    int x1, y1, x2, y2;
};
// "x1 y1 x2 y2 " lines and "total people : K " lines of one run, turn by
// turn: each turn is the box lines before its total line.
struct Turn {
    std::vector<Box> boxes;
    int total = -1;
};
std::vector<Turn> turns_of(const std::vector<std::string> &out_lines);

} // namespace e2e
