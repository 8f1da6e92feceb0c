// The CNN top-N target's input header, shared with its seed writer; the
// rest of the input is the network's scores.
#pragma once

#include <cstddef>
#include <cstdint>

namespace decode_cnn_fuzz
{

constexpr size_t kHeaderLen = 5;

enum Fault : uint32_t {
    kOutType,
    kOutNum,
    kTopNWide,
    kTopNZero,
    kOutHeight,
    kOutChn,
    kOutStrideShort,
    kOutStrideOdd,
    kOutAddr,
    kResType,
    kResNum,
    kResChn,
    kResHeight,
    kResWidth,
    kResStrideShort,
    kResStrideOdd,
    kResAddr,
    kAssistShort,
    kAssistAddr,
    kFaultCount,
    kNone = 0xFF
};

struct Input {
    uint32_t class_num, num, top_n;
    uint32_t out_extra, res_extra; // stride padding beyond the rows
    uint32_t fault;
};

inline bool parse(const uint8_t *d, size_t size, Input *in)
{
    if (size < kHeaderLen) {
        return false;
    }
    in->class_num = 1 + d[0] % 48;
    in->num = 1 + d[1] % 6;
    in->top_n = 1 + d[2] % in->class_num;
    in->out_extra = (d[3] & 3) * 16;
    in->res_extra = (d[3] >> 2 & 3) * 16;
    // About half the inputs carry one fault.
    in->fault = d[4] < 128 ? d[4] % kFaultCount : kNone;
    return true;
}

} // namespace decode_cnn_fuzz
