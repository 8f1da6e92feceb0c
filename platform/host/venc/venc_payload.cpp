/*
 * Turns a picture into a small token stream with the outer framing of its codec but no real
 * compression. encode_picture picks the codec's builder, which frames a body of 32 luma samples
 * and the picture's serial; the H.264 and H.265 builders put parameter sets before key pictures.
 * Nothing is kept between calls, so equal input gives equal bytes.
 */
#include "pfh_internal/venc/venc_payload.h"

#include "pf/venc.h"

namespace pfh
{
namespace
{

// 1..127: never a zero byte, never 0xFF.
uint8_t body_byte(uint32_t v)
{
    // Neighbouring values merge: 0x80 to 0x83 all give 0x41. Without zero or 0xFF bytes, no start
    // code or JPEG marker can appear in the body.
    return static_cast<uint8_t>(((v >> 1) & 0x7F) | 0x01);
}

// Samples of the picture on an 8 x 4 grid, then the serial, six bits at a
// time.
void put_body(std::vector<uint8_t> &out, const PictureIn &in)
{
    for (uint32_t gy = 0; gy < 4; ++gy) {
        for (uint32_t gx = 0; gx < 8; ++gx) {
            // Samples cell centres: at width 1920, x runs from 120 to 1800, always inside the
            // picture.
            uint32_t x = (in.width * (2 * gx + 1)) / 16;
            uint32_t y = (in.height * (2 * gy + 1)) / 8;
            uint8_t v = in.luma != nullptr ? in.luma[static_cast<size_t>(y) * in.stride + x] : 0x80;
            out.push_back(body_byte(v));
        }
    }
    // Six bytes, low bits first; the last holds the top two bits. Serial 65 gives 0x41, 0x41, then
    // four times 0x40.
    for (int shift = 0; shift < 32; shift += 6) {
        out.push_back(static_cast<uint8_t>(((in.serial >> shift) & 0x3F) | 0x40));
    }
}

void put_dims(std::vector<uint8_t> &out, const PictureIn &in)
{
    for (uint32_t v : {in.width, in.height}) {
        // Three bytes per value, lowest bit forced: 1920 gives 0x01, 0x0F, 0x01.
        for (int shift = 0; shift < 16; shift += 7) {
            out.push_back(static_cast<uint8_t>(((v >> shift) & 0x7F) | 0x01));
        }
    }
}

std::vector<uint8_t> unit(std::initializer_list<uint8_t> header)
{
    std::vector<uint8_t> u;
    u.reserve(4 + header.size());
    for (uint8_t b : {0x00, 0x00, 0x00, 0x01}) {
        u.push_back(b);
    }
    for (uint8_t b : header) {
        u.push_back(b);
    }
    return u;
}

std::vector<PackBytes> h264(const PictureIn &in)
{
    std::vector<PackBytes> packs;
    // A key picture makes three packs (SPS, PPS, IDR slice), any other one.
    if (in.key) {
        std::vector<uint8_t> sps = unit({0x67, 0x4D, 0x40, 0x1F});
        put_dims(sps, in);
        packs.push_back({sps, 0});
        packs.push_back({unit({0x68, 0xEE, 0x3C, 0x80}), 0});
    }
    std::vector<uint8_t> slice = unit({static_cast<uint8_t>(in.key ? 0x65 : 0x41), 0x88});
    put_body(slice, in);
    packs.push_back({slice, 0});
    return packs;
}

std::vector<PackBytes> h265(const PictureIn &in)
{
    std::vector<PackBytes> packs;
    // Four packs for a key picture, as H.265 adds a VPS.
    if (in.key) {
        std::vector<uint8_t> vps = unit({0x40, 0x01, 0x0C, 0x01});
        packs.push_back({vps, 0});
        std::vector<uint8_t> sps = unit({0x42, 0x01, 0x01, 0x01});
        put_dims(sps, in);
        packs.push_back({sps, 0});
        packs.push_back({unit({0x44, 0x01, 0xC1, 0x72}), 0});
    }
    // IDR_W_RADL (19) or TRAIL_R (1), layer 0, temporal id 1.
    std::vector<uint8_t> slice = unit({static_cast<uint8_t>(in.key ? 19 << 1 : 1 << 1), 0x01, 0xAF});
    put_body(slice, in);
    packs.push_back({slice, 0});
    return packs;
}

std::vector<PackBytes> jpeg(const PictureIn &in)
{
    std::vector<uint8_t> pic = {0xFF, 0xD8};
    put_dims(pic, in);
    put_body(pic, in);
    pic.push_back(0xFF);
    pic.push_back(0xD9);
    return {{pic, 0}};
}

} // namespace

std::vector<PackBytes> encode_picture(uint32_t payload, const PictureIn &in)
{
    switch (payload) {
    case PF_PT_H264:
        return h264(in);
    case PF_PT_H265:
        return h265(in);
    case PF_PT_JPEG:
    case PF_PT_MJPEG:
        return jpeg(in);
    default:
        // No packs; check_attr refuses such payloads when the channel is created.
        return {};
    }
}

} // namespace pfh
