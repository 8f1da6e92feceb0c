// Short streams of each payload the decoding player sends, framed as the
// encoder writes them: four pictures each, parameter sets before the first.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <vector>

namespace fuzz_seeds
{

struct VdecStreams {
    std::vector<uint8_t> h264, h265, jpeg;
};

// One unit: a 4-byte start code, its header, then `body` filler bytes.
inline void vdec_unit(std::vector<uint8_t> &out, std::initializer_list<uint8_t> header, size_t body)
{
    out.insert(out.end(), {0x00, 0x00, 0x00, 0x01});
    out.insert(out.end(), header);
    for (size_t i = 0; i < body; ++i) {
        out.push_back(static_cast<uint8_t>(0x41 + i % 50));
    }
}

// `param` filler bytes in each parameter set but the H.264 picture
// parameter set (`h264_pps`), `picture` in each picture's unit.
inline VdecStreams vdec_seed_streams(size_t param, size_t h264_pps, size_t picture)
{
    VdecStreams s;
    for (int pic = 0; pic < 4; ++pic) {
        if (pic == 0) {
            vdec_unit(s.h264, {0x67, 0x4D}, param);
            vdec_unit(s.h264, {0x68, 0xEE}, h264_pps);
            vdec_unit(s.h265, {0x40, 0x01}, param);
            vdec_unit(s.h265, {0x42, 0x01}, param);
        }
        vdec_unit(s.h264, {static_cast<uint8_t>(pic == 0 ? 0x65 : 0x41), 0x88}, picture);
        vdec_unit(s.h265, {static_cast<uint8_t>(pic == 0 ? 19 << 1 : 1 << 1), 0x01, 0xAF}, picture);
        s.jpeg.insert(s.jpeg.end(),
                      {0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x06, 0xFF, 0xD9, 0x01, 0x02, 0x10, 0xFF, 0xD9});
    }
    return s;
}

} // namespace fuzz_seeds
