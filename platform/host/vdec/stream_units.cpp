/*
 * Finds where coded pictures begin and end in a run of bytes, by start codes for H.264 and H.265
 * and by the SOI and EOI markers for JPEG. A stream reader first discards what unusable_prefix()
 * reports, then asks complete_picture() for the length of the first whole picture and repeats
 * until it gets 0, meaning more bytes are needed. has_picture_start() tells whether a remainder is
 * worth decoding. The functions keep no state between calls.
 */
#include "pfh_internal/vdec/stream_units.h"

#include "pf/venc.h"

namespace pfh
{
namespace
{

bool start_code(const uint8_t *d, size_t n, size_t i)
{
    return i + 3 <= n && d[i] == 0 && d[i + 1] == 0 && d[i + 2] == 1;
}

// A slice that opens a new picture: its first macroblock (H.264) or first
// segment flag (H.265) is set in the first bit after the unit header.
bool h264_picture_at(const uint8_t *d, size_t n, size_t i)
{
    if (!start_code(d, n, i) || i + 5 > n) {
        return false;
    }
    uint8_t type = d[i + 3] & 31;
    // The slice's first field is an Exp-Golomb number, in which a leading 1 bit means 0, the first
    // macroblock. Bytes 65 88 give type 5 with that bit set.
    return (type == 1 || type == 5) && (d[i + 4] & 0x80) != 0;
}

bool h265_picture_at(const uint8_t *d, size_t n, size_t i)
{
    // The H.265 unit header is two bytes, so the flag lies one byte further on than in H.264.
    if (!start_code(d, n, i) || i + 6 > n) {
        return false;
    }
    uint8_t type = (d[i + 3] >> 1) & 63;
    return type <= 21 && (d[i + 5] & 0x80) != 0;
}

// Parameter sets, delimiters and SEI belong to the picture that follows, so they end the current
// one. A further slice of the same picture does not, which keeps pictures of several slices whole.
bool video_boundary(uint32_t payload, const uint8_t *d, size_t n, size_t i)
{
    if (!start_code(d, n, i) || i + 4 > n) {
        return false;
    }
    if (payload == PF_PT_H264) {
        uint8_t type = d[i + 3] & 31;
        return type == 6 || type == 7 || type == 8 || type == 9 || type == 15 || h264_picture_at(d, n, i);
    }
    uint8_t type = (d[i + 3] >> 1) & 63;
    return (type >= 32 && type <= 35) || type == 39 || type == 40 || h265_picture_at(d, n, i);
}

bool picture_at(uint32_t payload, const uint8_t *d, size_t n, size_t i)
{
    return payload == PF_PT_H264 ? h264_picture_at(d, n, i) : h265_picture_at(d, n, i);
}

bool is_video(uint32_t payload)
{
    return payload == PF_PT_H264 || payload == PF_PT_H265;
}

bool is_picture(uint32_t payload)
{
    return payload == PF_PT_JPEG || payload == PF_PT_MJPEG;
}

// The first SOI at or after `from`; n when none.
size_t find_soi(const uint8_t *d, size_t n, size_t from)
{
    for (size_t i = from; i + 1 < n; ++i) {
        if (d[i] == 0xFF && d[i + 1] == 0xD8) {
            return i;
        }
    }
    return n;
}

} // namespace

bool has_picture_start(uint32_t payload, const uint8_t *d, size_t n)
{
    if (is_picture(payload)) {
        return find_soi(d, n, 0) < n;
    }
    if (!is_video(payload)) {
        return false;
    }
    for (size_t i = 0; i + 3 <= n; ++i) {
        if (picture_at(payload, d, n, i)) {
            return true;
        }
    }
    return false;
}

size_t complete_picture(uint32_t payload, const uint8_t *d, size_t n)
{
    if (is_picture(payload)) {
        size_t soi = find_soi(d, n, 0);
        // Without an SOI, soi is n and the loop does not run.
        for (size_t i = soi + 2; i + 1 < n; ++i) {
            if (d[i] == 0xFF && d[i + 1] == 0xD9) {
                return i + 2;
            }
        }
        return 0;
    }
    if (!is_video(payload)) {
        return 0;
    }
    size_t i = 0;
    while (i + 3 <= n && !picture_at(payload, d, n, i)) {
        ++i;
    }
    if (i + 3 > n) {
        return 0;
    }
    // Starts beyond the picture's own start code. The length counts from d, so units ahead of the
    // picture are included.
    for (size_t j = i + 3; j + 3 <= n; ++j) {
        if (video_boundary(payload, d, n, j)) {
            // A four-byte start code's leading zero belongs to the next unit.
            return (j > i + 3 && d[j - 1] == 0) ? j - 1 : j;
        }
    }
    // The end shows only when the next unit arrives, so the last picture of a stream gives 0.
    return 0;
}

size_t unusable_prefix(uint32_t payload, const uint8_t *d, size_t n)
{
    if (is_picture(payload)) {
        size_t soi = find_soi(d, n, 0);
        if (soi < n) {
            return soi;
        }
        // A final FF may be the first half of an SOI split between packets.
        return (n > 0 && d[n - 1] == 0xFF) ? n - 1 : n;
    }
    for (size_t i = 0; i + 3 <= n; ++i) {
        if (start_code(d, n, i)) {
            // A four-byte start code's leading zero stays with its unit.
            return (i > 0 && d[i - 1] == 0) ? i - 1 : i;
        }
    }
    // The last two bytes may begin a split start code, so 10 bytes without one give 8.
    return n > 2 ? n - 2 : 0;
}

// FNV-1a: xor, then multiply, wrapping at 32 bits. Empty input returns the starting value.
uint32_t picture_hash(const uint8_t *d, size_t n)
{
    uint32_t h = 2166136261u;
    for (size_t i = 0; i < n; ++i) {
        h = (h ^ d[i]) * 16777619u;
    }
    return h;
}

} // namespace pfh
