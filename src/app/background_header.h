// The bounds a count-image background must keep before it is decoded: the
// file's size and the picture size its header claims. A header may claim a
// picture of gigabytes in a file of a few hundred bytes, so the claim is
// checked before any decoder allocates for it.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr uint64_t BACKGROUND_MAX_BYTES = 16u << 20;
constexpr uint32_t BACKGROUND_MAX_SIDE = 4096;

// The picture size a JPEG (its first frame header) or PNG (its IHDR)
// claims; false for anything else, a header cut short, or a size of 0.
bool background_header_size(const uint8_t *data, size_t len, uint32_t *width, uint32_t *height);

// Whether the file is one the count image may decode: a JPEG or PNG within
// the size bounds above.
bool background_header_fits(const uint8_t *data, size_t len);
