// How blob memory is walked row by row; shared by the fill, the forward
// pass's flushes and the header check.
#pragma once

#include <cstdint>

#include "common/vis_types.h"

namespace vis_rows
{

// Element bytes as the fill and the check see them.
inline uint32_t elem_bytes(uint32_t type)
{
    return (type >= VIS_BLOB_TYPE_U8 && type <= VIS_BLOB_TYPE_YVU422SP) ? 1 : 4;
}

// Sum of a sequence blob's step counts, one per item, in 64 bits (the step
// array belongs to the caller, so no bound on its values is assumed).
inline uint64_t step_total(const vis_blob &b)
{
    const uint32_t *steps = reinterpret_cast<const uint32_t *>(b.shape.seq.virt_addr_step);
    uint64_t sum = 0;
    for (uint32_t i = 0; i < b.num; ++i) {
        sum += steps[i];
    }
    return sum;
}

inline uint64_t mul_sat(uint64_t a, uint64_t b)
{
    uint64_t r = 0;
    return __builtin_mul_overflow(a, b, &r) ? UINT64_MAX : r;
}

// num x chn x height rows of stride bytes: what one flush of a non-sequence
// blob covers (the detection output's count header not included).
inline uint64_t whc_bytes(const vis_blob &b)
{
    return mul_sat(mul_sat(mul_sat(b.num, b.shape.whc.chn), b.shape.whc.height), b.stride);
}

inline uint64_t detect_header_bytes(uint32_t chn)
{
    return (static_cast<uint64_t>(chn) * 4 + 31) / 32 * 32;
}

} // namespace vis_rows
