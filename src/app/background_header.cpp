/*
 * Reads a picture's dimensions from the leading bytes of a buffer, without decoding pixels.
 * background_header_size picks the JPEG or PNG parser by the first two bytes, and both parsers
 * check that a field lies inside the buffer before reading it. background_header_fits adds the
 * limits, and no state is kept between calls.
 */
#include "app/background_header.h"

namespace
{

uint32_t be16(const uint8_t *p)
{
    return static_cast<uint32_t>(p[0]) << 8 | p[1];
}

uint32_t be32(const uint8_t *p)
{
    // Without the casts a top byte of 0x80 or more would be shifted into the sign bit of an int.
    return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 |
           static_cast<uint32_t>(p[2]) << 8 | p[3];
}

// Frame headers of every coding process; C4 (Huffman tables), C8 (reserved)
// and CC (arithmetic conditioning) share the range but are not frames.
bool is_frame_marker(uint8_t m)
{
    return m >= 0xC0 && m <= 0xCF && m != 0xC4 && m != 0xC8 && m != 0xCC;
}

bool jpeg_size(const uint8_t *d, size_t len, uint32_t *w, uint32_t *h)
{
    size_t p = 2;
    while (p < len) {
        if (d[p] != 0xFF) {
            return false;
        }
        while (p < len && d[p] == 0xFF) { // fill bytes before a marker
            ++p;
        }
        if (p >= len) {
            return false;
        }
        const uint8_t m = d[p++];
        if (m == 0x01 || (m >= 0xD0 && m <= 0xD8)) {
            continue; // markers without a segment
        }
        if (m == 0xD9 || m == 0xDA || len - p < 2) {
            return false; // the picture ends or starts before any frame header
        }
        // The length counts its own two bytes: with p at 4 and seg 16, the next marker is expected
        // at 20.
        const uint32_t seg = be16(d + p);
        if (seg < 2 || seg > len - p) {
            return false;
        }
        if (is_frame_marker(m)) {
            // Length (2), precision (1), height (2) and width (2) make the seven bytes read below.
            if (seg < 7) {
                return false;
            }
            *h = be16(d + p + 3);
            *w = be16(d + p + 5);
            return *w != 0 && *h != 0;
        }
        p += seg;
    }
    return false;
}

bool png_size(const uint8_t *d, size_t len, uint32_t *w, uint32_t *h)
{
    static const uint8_t SIG[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    // Signature (8), chunk length (4), chunk type (4), width (4) and height (4) make 24.
    if (len < 24) {
        return false;
    }
    for (size_t i = 0; i < 8; ++i) {
        if (d[i] != SIG[i]) {
            return false;
        }
    }
    if (d[12] != 'I' || d[13] != 'H' || d[14] != 'D' || d[15] != 'R') {
        return false;
    }
    *w = be32(d + 16);
    *h = be32(d + 20);
    return *w != 0 && *h != 0;
}

} // namespace

bool background_header_size(const uint8_t *data, size_t len, uint32_t *width, uint32_t *height)
{
    *width = 0;
    *height = 0;
    if (data == nullptr || len < 4) {
        return false;
    }
    if (data[0] == 0xFF && data[1] == 0xD8) {
        return jpeg_size(data, len, width, height);
    }
    return png_size(data, len, width, height);
}

bool background_header_fits(const uint8_t *data, size_t len)
{
    uint32_t w = 0;
    uint32_t h = 0;
    // Both sides are inclusive: 4096 x 4096 passes, 4097 x 1 does not.
    return len <= BACKGROUND_MAX_BYTES && background_header_size(data, len, &w, &h) &&
           w <= BACKGROUND_MAX_SIDE && h <= BACKGROUND_MAX_SIDE;
}
