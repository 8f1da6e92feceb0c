// Sizes and planes for checking the point-sampling kernel, and a plain
// model of the unfiltered sampling it must reproduce: libyuv's rule (16.16
// steps of source over destination size, starting half a step in). The
// model lets the kernel be checked where libyuv itself is not at hand (an
// emulated build for another architecture); on this one the tests hold the
// model and the kernel to libyuv.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

namespace vt
{

struct PlaneSizes {
    int32_t sw, sh, dw, dh; // in samples
};

// A deterministic generator, the same on every machine.
struct Xorshift {
    uint64_t s;
    explicit Xorshift(uint64_t seed) : s(seed * 0x9E3779B97F4A7C15ull + 1) {}
    uint32_t next()
    {
        s ^= s << 13;
        s ^= s >> 7;
        s ^= s << 17;
        return static_cast<uint32_t>(s >> 16);
    }
    int32_t even_in(int32_t lo, int32_t hi)
    {
        return lo + 2 * static_cast<int32_t>(next() % ((hi - lo) / 2 + 1));
    }
    void fill(std::vector<uint8_t> &v)
    {
        for (auto &b : v) {
            b = static_cast<uint8_t>(next());
        }
    }
};

// Luma sizes as the conversion takes them (even sides up to 8192); the
// chroma plane of each is half of it in both directions, in pairs.
inline std::vector<PlaneSizes> point_sample_cases()
{
    std::vector<PlaneSizes> c = {
        {1280, 720, 416, 416},  {1920, 1080, 416, 416},  {832, 832, 416, 416},  {640, 480, 416, 416},
        {200, 100, 416, 416},   {416, 416, 416, 416},    {1280, 720, 320, 240}, {1280, 720, 640, 360},
        {1280, 720, 960, 540},  {1280, 720, 480, 270},   {1280, 720, 320, 180}, {1280, 720, 1280, 416},
        {1280, 720, 416, 720},  {416, 416, 832, 832},    {416, 208, 832, 416},  {128, 64, 32, 16},
        {128, 8, 32, 8},        {132, 6, 34, 2},         {8192, 4, 416, 4},     {8192, 4, 8190, 6},
        {8192, 2, 2, 2},        {2, 2, 416, 416},        {1278, 718, 416, 416}, {4096, 4, 32, 4},
        {256, 4, 60, 4},        {256, 4, 62, 4},         {264, 4, 64, 4},       {3840, 2160, 416, 416},
        {1280, 720, 1248, 702}, {1280, 720, 2560, 1440}, {640, 360, 8192, 2},   {1024, 16, 1022, 16},
    };
    Xorshift rng(18);
    for (int i = 0; i < 400; ++i) { // every ratio across the width range, short planes
        c.push_back({rng.even_in(2, 8192), rng.even_in(2, 40), rng.even_in(2, 2048), rng.even_in(2, 40)});
    }
    for (int i = 0; i < 200; ++i) { // ratios near the kernel's reach
        const int32_t dw = rng.even_in(8, 1024);
        const int32_t sw = dw * (2 + static_cast<int32_t>(rng.next() % 4)) + rng.even_in(-8, 8);
        c.push_back({sw < 2 ? 2 : (sw > 8192 ? 8192 : sw), rng.even_in(2, 24), dw, rng.even_in(2, 24)});
    }
    for (int i = 0; i < 40; ++i) { // whole pictures
        c.push_back({rng.even_in(2, 2048), rng.even_in(2, 1080), rng.even_in(2, 640), rng.even_in(2, 640)});
    }
    return c;
}

inline int32_t fixed_step(int32_t num, int32_t div)
{
    return static_cast<int32_t>((static_cast<int64_t>(num) << 16) / div);
}

// Samples of sample_bytes bytes; strides in bytes.
inline void model_point_sample(const uint8_t *src, int32_t src_stride, int32_t sw, int32_t sh, uint8_t *dst,
                               int32_t dst_stride, int32_t dw, int32_t dh, int32_t sample_bytes)
{
    const int32_t dx = fixed_step(sw, dw), dy = fixed_step(sh, dh);
    int32_t y = dy / 2;
    for (int32_t r = 0; r < dh; ++r, y += dy) {
        const uint8_t *row = src + static_cast<ptrdiff_t>(y >> 16) * src_stride;
        int32_t x = dx / 2;
        for (int32_t j = 0; j < dw; ++j, x += dx) {
            memcpy(dst + static_cast<ptrdiff_t>(r) * dst_stride + j * sample_bytes,
                   row + (x >> 16) * sample_bytes, static_cast<size_t>(sample_bytes));
        }
    }
}

} // namespace vt
