// Where the pictures lie in a decoder channel's stream buffer: the same
// framing the encoder writes (Annex B units for H.264 and H.265, SOI ... EOI
// for JPEG and MJPEG). Pure functions over bytes; internal to platform/host.
#pragma once

#include <cstddef>
#include <cstdint>

namespace pfh
{

// Whether `d[0..n)` holds the start of a picture of `payload`: a slice that
// begins a picture (H.264, H.265) or an SOI marker (JPEG, MJPEG).
bool has_picture_start(uint32_t payload, const uint8_t *d, size_t n);

// The length of the first complete picture at the front of `d[0..n)`: up to
// the unit that follows the picture's last slice, or 2 bytes past the EOI.
// 0 when the picture may still go on (more bytes are needed) or none starts.
size_t complete_picture(uint32_t payload, const uint8_t *d, size_t n);

// How many bytes at the front can never belong to a picture (no start code
// or marker begins in them); the tail that could still begin one is kept.
size_t unusable_prefix(uint32_t payload, const uint8_t *d, size_t n);

// FNV-1a over the picture's bytes: what a decoded frame carries to say
// which packet it came from.
uint32_t picture_hash(const uint8_t *d, size_t n);

} // namespace pfh
