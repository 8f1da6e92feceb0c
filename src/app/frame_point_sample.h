// Nearest-sample scaling of one plane with vector table look-ups, choosing
// exactly the samples libyuv's unfiltered plane scaling chooses, for the
// cases where libyuv samples point by point in plain code. Every other case
// is left to libyuv by the caller.
#pragma once

#include <cstddef>
#include <cstdint>

// Scratch the kernel needs for a destination row of dst_row_bytes bytes.
size_t point_sample_scratch_bytes(int32_t dst_row_bytes);

// Scales a plane of src_width x src_height samples of sample_bytes bytes (1,
// or 2 for interleaved V/U pairs) to dst_width x dst_height; strides are in
// bytes. Returns false, having written nothing, when the case is not one the
// kernel covers (or the machine lacks the instructions); the caller then
// scales with libyuv. scratch holds point_sample_scratch_bytes(dst_width *
// sample_bytes) bytes, 4-byte aligned.
bool point_sample_plane(const uint8_t *src, int32_t src_stride, int32_t src_width, int32_t src_height,
                        uint8_t *dst, int32_t dst_stride, int32_t dst_width, int32_t dst_height,
                        int32_t sample_bytes, void *scratch);
