// Finding one packet in the bytes read from a stream file.
#pragma once

#include <cstddef>
#include <cstdint>

// The packet of a frame-mode read of `n` bytes at file offset `used_bytes`
// of channel `chn`: its start inside the buffer and its length (never more
// than n - start). H.264 / H.265 start at 0 and end before the first
// boundary after a picture start; JPEG / MJPEG run from the SOI to 2 bytes
// past the EOI. Without a picture start the whole read is the packet (and
// the start-code line is printed). Other payloads: the whole read.
void sample_comm_vdec_find_packet(uint32_t chn, uint32_t payload, const uint8_t *buf, int32_t n,
                                  uint64_t used_bytes, int32_t *start, int32_t *len);
