// The fuzz input's header for the YOLO decoder target, shared with the
// seed writer: small parameters, sometimes out of range, and a few
// deliberate header faults; the rest of the input is the network output.
#pragma once

#include <cstddef>
#include <cstdint>

namespace decode_yolo_fuzz
{

constexpr size_t kHeaderLen = 20;

struct Input {
    uint32_t kind; // 0 YOLO v3, 1 YOLO v1, 2 YOLO v2
    uint32_t class_num, bbox_num;
    uint32_t grid_w[3], grid_h[3];
    uint32_t img_w, img_h;
    uint32_t conf, nms;
    uint32_t height_delta[3]; // YOLO v3: a blob one row taller; v1/v2: one value short
    uint32_t stride_extra;
    uint32_t work_short;   // bytes missing from the work buffer
    uint32_t result_short; // bits: box blob, score blob short; stride short
    uint8_t bias[6];
};

inline bool parse(const uint8_t *d, size_t size, Input *in)
{
    if (size < kHeaderLen) {
        return false;
    }
    in->kind = d[0] % 3;
    in->class_num = d[1] % 9; // 0 is refused
    in->bbox_num = d[2] % 8;  // 0 and too many are refused
    for (uint32_t s = 0; s < 3; ++s) {
        in->grid_w[s] = d[3 + s] % 10; // 0 is refused
        in->grid_h[s] = d[6 + s] % 10;
    }
    in->img_w = d[9] * 17u; // 0 and above 4096 are refused
    in->img_h = d[10] * 17u;
    in->conf = d[11] * 17u;
    in->nms = d[12] * 17u;
    for (uint32_t s = 0; s < 3; ++s) {
        in->height_delta[s] = (d[13] >> (2 * s) & 3) == 3 ? 1 : 0;
    }
    in->stride_extra = (d[13] >> 6) * 4; // 12 breaks the alignment
    in->work_short = d[14] % 8 == 7 ? 1 : 0;
    in->result_short = d[15] % 16 >= 13 ? d[15] % 8 : 0;
    for (uint32_t k = 0; k < 4; ++k) {
        in->bias[k] = d[16 + k];
    }
    in->bias[4] = d[16] ^ d[18];
    in->bias[5] = d[17] ^ d[19];
    return true;
}

} // namespace decode_yolo_fuzz
