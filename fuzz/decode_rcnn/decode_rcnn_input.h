// The two-stage detectors' target input header, shared with its seed
// writer: the detector, the feature map and anchors, the scalars of both
// steps and at most one deliberate fault; the rest of the input is the
// engine's output (both passes), and the anchors or proposals when they are
// taken raw.
#pragma once

#include <cstddef>
#include <cstdint>

namespace decode_rcnn_fuzz
{

constexpr size_t kHeaderLen = 19;

// Faults of the proposal step's record, then of the result step's.
enum Fault : uint32_t {
    kConvNum,
    kRatioZero,
    kScaleHigh,
    kImgHeightZero,
    kMaxRoiZero,
    kMinBoxZero,
    kSpatialZero,
    kNmsHigh,
    kFilterHigh,
    kBeforeNmsZero,
    kScoreType,
    kScoreChn,
    kDeltaChn,
    kScoreTaller,
    kScoreStrideShort,
    kDeltaStrideOdd,
    kDeltaAddr,
    kWidthsDiffer,
    kAnchorAddr,
    kAnchorShort,
    kTmpAddr,
    kTmpShort,
    kPropType,
    kPropHeightZero,
    kPropWidth,
    kPropStrideShort,
    kPropAddr,
    kRpnFaultCount,
    kResConvNum = kRpnFaultCount,
    kResMaxRoiZero,
    kResNmsHigh,
    kClassZero,
    kClassHigh,
    kConfHigh,
    kImgWidthZero,
    kOutDeltaType,
    kOutDeltaWidth,
    kOutDeltaFewRows,
    kOutDeltaStrideShort,
    kOutDeltaStrideOdd,
    kOutDeltaAddr,
    kOutScoreType,
    kOutScoreWidth,
    kOutScoreFewRows,
    kOutScoreStrideOdd,
    kOutScoreAddr,
    kResBboxType,
    kResScoreShort,
    kResRoiStrideOdd,
    kResTmpShort,
    kResTmpAddr,
    kResPropType,
    kHwCountZero,
    kHwCountHigh,
    kFaultCount,
    kNone = 0xFF
};

// Faults of the anchor request and of the work-buffer sizing (generated
// anchors only).
enum GenFault : uint32_t {
    kGenLayout,
    kGenRatioZero,
    kGenScaleHigh,
    kGenMapHeight,
    kGenMapWidth,
    kGenMinSize,
    kGenSpatial,
    kGenDstNull,
    kGenRowsShort,
    kGenStrideZero,
    kGenStrideOdd,
    kGenPlanesShort,
    kSizeRatio,
    kSizeScale,
    kSizeHeight,
    kSizeWidth,
    kSizeNull,
    kGenFaultCount
};

struct Input {
    bool rfcn, raw_anchors, hw_proposals;
    uint32_t stride_extra;
    uint32_t ratio_num, scale_num, map_h, map_w;
    uint32_t min_box, nms, filter, before_nms, max_roi, class_num, conf_base, result_nms;
    uint32_t img_w, img_h;
    uint32_t fault, gen_fault;
    uint32_t anchor_min_size, spatial_scale;
    uint32_t ratios[3], scales[3];
};

inline bool parse(const uint8_t *d, size_t size, Input *in)
{
    if (size < kHeaderLen) {
        return false;
    }
    in->rfcn = d[0] & 1;
    in->raw_anchors = d[0] & 2;
    in->hw_proposals = d[0] & 4;
    in->stride_extra = (d[0] >> 3 & 3) * 16;
    in->ratio_num = 1 + d[1] % 3;
    in->scale_num = 1 + (d[1] >> 2) % 3;
    in->map_h = 1 + d[2] % 5;
    in->map_w = 1 + (d[2] >> 3) % 5;
    in->min_box = 1 + d[3] % 64;
    in->nms = d[4] * 16u;
    in->filter = d[5] * 16u;
    in->before_nms = 1 + d[6] % 32;
    in->max_roi = 1 + d[7] % 16;
    in->class_num = 1 + d[8] % 6;
    in->conf_base = d[9];
    in->result_nms = static_cast<uint32_t>(d[10]) << 5; // not range-checked: anything goes
    in->img_w = 16 + d[11] * 8u;
    in->img_h = 16 + d[12] * 8u;
    in->fault = d[13] < 112 ? d[13] % kFaultCount : kNone;
    in->anchor_min_size = d[14];
    in->spatial_scale = 1 + d[15] * 16u;
    static const uint32_t ratios[4] = {2048, 4096, 8192, 0};
    static const uint32_t scales[4] = {4096, 32768, 65536, 1};
    for (uint32_t k = 0; k < 3; ++k) {
        in->ratios[k] = ratios[d[16] >> (2 * k) & 3];
        in->scales[k] = scales[d[17] >> (2 * k) & 3];
    }
    in->gen_fault = d[18] < 48 ? d[18] % kGenFaultCount : kNone;
    return true;
}

// Q12 confidence threshold of class c.
inline uint32_t conf_threshold(const Input &in, uint32_t c)
{
    return (in.conf_base * 16u * (c + 1)) % 4097u;
}

} // namespace decode_rcnn_fuzz
