// The SSD target's input header, shared with its seed writer: the shapes
// of the six layers, the prior-box request (floats sometimes not a number,
// infinite, huge or negative), the decoder's scalars and at most one
// deliberate fault; the rest of the input is the network output (and the
// priors, when they are taken raw instead of generated).
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>

namespace decode_ssd_fuzz
{

constexpr uint32_t kLayers = 6;
constexpr size_t kHeaderLen = 9 + 3 * kLayers;

enum Fault : uint32_t {
    kConcat,
    kPriorNum,
    kClassZero,
    kTopKZero,
    kKeepAbove,
    kNmsHigh,
    kConfHigh,
    kPriorNull,
    kLocType,
    kLocWidth,
    kConfWidth,
    kChnDiffer,
    kHeightDiffer,
    kPriorShort,
    kSoftmaxShort,
    kResultShort,
    kSoftmaxAddr,
    kBboxType,
    kScoreShort,
    kRoiStrideOdd,
    kLocAddr,
    kConfStride,
    kLocNum,
    kLocChnHigh,
    kConfHeightZero,
    kLocStrideZero,
    kLocIdxHigh,
    kGatherAbove,
    kFaultCount,
    kNone = 0xFF
};

// Faults of the prior-box request (generated priors only).
enum GenFault : uint32_t {
    kGenLayout,
    kGenMinNum,
    kGenMaxNum,
    kGenImgHeight,
    kGenImgWidth,
    kGenFlip,
    kGenClip,
    kGenMapHeight,
    kGenMapWidth,
    kGenRatioNum,
    kGenRatioLate,
    kGenArrayNull,
    kGenArrayShort,
    kGenDstNull,
    kGenDstShort,
    kGenPlaneShort,
    kGenFaultCount
};

inline float hostile_float(uint32_t nibble)
{
    static const float table[16] = {30.0f,
                                    60.0f,
                                    0.5f,
                                    2.0f,
                                    3.0f,
                                    1.0f,
                                    8.0f,
                                    16.0f,
                                    300.0f,
                                    0.0f,
                                    -4.0f,
                                    std::numeric_limits<float>::quiet_NaN(),
                                    std::numeric_limits<float>::infinity(),
                                    -std::numeric_limits<float>::infinity(),
                                    1e30f,
                                    1e-30f};
    return table[nibble & 15];
}

struct Layer {
    uint32_t map_w, map_h, ratio_num; // prior-box feature map and extra ratios
    uint32_t rows_in_chn;             // loc/conf rows as channels (else as height)
    uint32_t stride_extra;
    float min_size, max_size, ratio[2], step_w, step_h;
};

struct Input {
    uint32_t class_num, top_k, keep_top_k, nms, conf;
    bool generate, flip, clip;
    float offset;
    int32_t variance[4];
    uint32_t fault, gen_fault;
    Layer layer[kLayers];
};

inline bool parse(const uint8_t *d, size_t size, Input *in)
{
    if (size < kHeaderLen) {
        return false;
    }
    in->class_num = 1 + d[0] % 5;
    in->generate = (d[1] & 1) == 0;
    in->flip = (d[1] & 2) != 0;
    in->clip = (d[1] & 4) != 0;
    in->offset = (d[1] >> 3 & 1) ? hostile_float(d[1] >> 4) : 0.5f;
    in->top_k = 1 + d[2] % 24;
    in->keep_top_k = 1 + d[3] % in->top_k;
    in->nms = d[4] * 16u;
    in->conf = d[5] * 16u;
    static const int32_t var[4] = {410, 819, 4096, INT32_MIN};
    for (uint32_t k = 0; k < 4; ++k) {
        in->variance[k] = var[d[6] >> (2 * k) & 3];
    }
    in->fault = d[7] < 96 ? d[7] % kFaultCount : kNone;
    in->gen_fault = d[8] < 48 ? d[8] % kGenFaultCount : kNone;
    for (uint32_t i = 0; i < kLayers; ++i) {
        const uint8_t *l = d + 9 + 3 * i;
        Layer &y = in->layer[i];
        y.map_w = 1 + l[0] % 2;
        y.map_h = 1 + (l[0] >> 2) % 2;
        y.ratio_num = (l[0] >> 4) % 3; // 0 to 2: valid with and without flip
        y.rows_in_chn = l[0] >> 6 & 1;
        y.stride_extra = (l[0] >> 7) * 16;
        y.min_size = hostile_float(l[1]);
        y.max_size = hostile_float(l[1] >> 4);
        y.ratio[0] = hostile_float(l[2]);
        y.ratio[1] = hostile_float(l[2] >> 4);
        y.step_w = hostile_float(l[1] ^ l[2]);
        y.step_h = hostile_float((l[1] ^ l[2]) >> 4);
    }
    return true;
}

// Priors per cell, as the generator lays them out.
inline uint32_t priors_per_cell(const Layer &y, bool flip)
{
    return 2 + y.ratio_num * (flip ? 2 : 1);
}

} // namespace decode_ssd_fuzz
