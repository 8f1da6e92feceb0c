// What the stand-in's encoder writes for one picture: not a decodable
// picture, but a well-framed byte stream of the channel's codec, so that
// stream files can be split and read back like real ones. H.264 and H.265
// give Annex B units (start code, unit header, body), a key picture led by
// its parameter sets; JPEG and MJPEG give one SOI ... EOI picture. Bodies
// hold no zero byte and no 0xFF, so no start code or marker can appear
// inside them.
#pragma once

#include <cstdint>
#include <vector>

namespace pfh
{

struct PackBytes {
    std::vector<uint8_t> bytes;
    uint32_t offset = 0; // where the payload starts inside the pack
};

struct PictureIn {
    uint32_t width;
    uint32_t height;
    const uint8_t *luma; // width x height samples, `stride` bytes a row
    uint32_t stride;
    uint32_t serial; // picture number on the channel
    bool key;        // H.264/H.265: an instantaneous refresh picture
};

// The packs of one picture of `payload` (one pack per unit); empty for an
// unknown payload.
std::vector<PackBytes> encode_picture(uint32_t payload, const PictureIn &in);

} // namespace pfh
