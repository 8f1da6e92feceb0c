// Small helpers of the proposal, anchor and SSD code: caller addresses as
// pointers, and the 32-bit integer arithmetic that wraps as the engine's
// does instead of being undefined on overflow.
#pragma once

#include <cstdint>

template <typename T> inline T *rpn_ptr(uint64_t addr)
{
    return reinterpret_cast<T *>(static_cast<uintptr_t>(addr));
}

inline int32_t rpn_wrap_add(int32_t a, int32_t b)
{
    return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}

inline int32_t rpn_wrap_sub(int32_t a, int32_t b)
{
    return static_cast<int32_t>(static_cast<uint32_t>(a) - static_cast<uint32_t>(b));
}

inline int32_t rpn_wrap_mul(int32_t a, int32_t b)
{
    return static_cast<int32_t>(static_cast<uint32_t>(a) * static_cast<uint32_t>(b));
}

// The product of two 32-bit sides, exact in 64 bits.
inline int64_t rpn_area64(int32_t w, int32_t h)
{
    return static_cast<int64_t>(w) * static_cast<int64_t>(h);
}

inline int64_t rpn_wrap_add64(int64_t a, int64_t b)
{
    return static_cast<int64_t>(static_cast<uint64_t>(a) + static_cast<uint64_t>(b));
}

inline int64_t rpn_wrap_sub64(int64_t a, int64_t b)
{
    return static_cast<int64_t>(static_cast<uint64_t>(a) - static_cast<uint64_t>(b));
}

inline int64_t rpn_wrap_mul64(int64_t a, int64_t b)
{
    return static_cast<int64_t>(static_cast<uint64_t>(a) * static_cast<uint64_t>(b));
}

// A pixel value as Q12: a left shift by 12 in 32 bits.
inline int32_t rpn_to_q12(int32_t v)
{
    return static_cast<int32_t>(static_cast<uint32_t>(v) << 12);
}

inline uint64_t rpn_align_up(uint64_t v, uint64_t a)
{
    return (v + a - 1) / a * a;
}

// Double to s32 toward zero, saturating; not a number gives 0 (a plain
// conversion of an out-of-range value is undefined).
inline int32_t rpn_f64_to_s32(double v)
{
    if (!(v == v)) {
        return 0;
    }
    if (v >= 2147483647.0) {
        return INT32_MAX;
    }
    if (v <= -2147483648.0) {
        return INT32_MIN;
    }
    return static_cast<int32_t>(v);
}
