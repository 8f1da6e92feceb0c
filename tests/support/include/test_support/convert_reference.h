// The conversion written step by step as the system first described it:
// NV21 -> I420 -> nearest-sample scale -> packed RGB -> three planes. The
// faster conversion is checked against it byte for byte, and the benchmark
// measures beside it.
#pragma once

#include <cstdint>

namespace vt
{

// Returns false when a work buffer could not be allocated.
bool reference_nv21_to_planes(const uint8_t *src, uint8_t *dst, int32_t W, int32_t H, int32_t w, int32_t h);

} // namespace vt
