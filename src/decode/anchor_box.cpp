// Anchor generation for a whole feature map, as software rows or engine
// planes.
#include <cmath>

#include "common/vis_log.h"
#include "common/vis_status.h"
#include "decode/anchor_box.h"
#include "decode/decode_common.h"
#include "decode/rpn_util.h"

namespace
{

constexpr uint32_t ANCHOR_PLANE_NUM = 4;
constexpr uint64_t ANCHOR_PLANE_ALIGN = 16;

// Half away from zero, then toward zero, kept as a float.
inline float anchor_round(float v)
{
    const float adj = vis_npu_f32_to_s32(v) >= 0 ? v + 0.5f : v - 0.5f;
    return static_cast<float>(vis_npu_f32_to_s32(adj));
}

uint64_t anchor_count(const rpn_anchor_box_param *param)
{
    // The cast on the first factor makes the whole product 64-bit, as it is evaluated from left to
    // right.
    return static_cast<uint64_t>(param->ratio_anchor_num) * param->scale_anchor_num *
           param->feature_map_height * param->feature_map_width;
}

} // namespace

// Tests the request without writing anything and stops at the first violation. The null test comes
// before the first field is read, and the counts are bounded before they enter the size
// calculation.
uint32_t sample_vis_npu_check_rpn_generate_anchor_box_param(const rpn_anchor_box_param *param,
                                                            uint32_t is_used_for_sw)
{
    if (is_used_for_sw > 1) {
        VIS_ERR("Error,is_used_for_sw(%d) should be [%d, %d]!", static_cast<int>(is_used_for_sw), 0, 1);
        return VIS_NPU_ERR_ILLEGAL_PARAM;
    }
    if (param == nullptr) {
        VIS_ERR("Error,param is PF_NULL!");
        return VIS_NPU_ERR_NULL_PTR;
    }
    // The upper bound also keeps the generator's index inside the ratios array; the same holds for
    // scales below.
    if (param->ratio_anchor_num == 0 || param->ratio_anchor_num > RPN_MAX_ANCHOR_NUM) {
        VIS_ERR("Error,ratio_anchor_num(%u) must be (0, %u]!", param->ratio_anchor_num, RPN_MAX_ANCHOR_NUM);
        return VIS_NPU_ERR_ILLEGAL_PARAM;
    }
    if (param->scale_anchor_num == 0 || param->scale_anchor_num > RPN_MAX_ANCHOR_NUM) {
        VIS_ERR("Error,scale_anchor_num(%u) must be (0, %u]!", param->scale_anchor_num, RPN_MAX_ANCHOR_NUM);
        return VIS_NPU_ERR_ILLEGAL_PARAM;
    }
    if (param->feature_map_height == 0 || param->feature_map_height > RPN_MAX_MAP_SIZE) {
        VIS_ERR("Error,feature_map_height(%u) should be (0, %u]!", param->feature_map_height,
                RPN_MAX_MAP_SIZE);
        return VIS_NPU_ERR_ILLEGAL_PARAM;
    }
    if (param->feature_map_width == 0 || param->feature_map_width > RPN_MAX_MAP_SIZE) {
        VIS_ERR("Error,feature_map_width(%u) should be (0, %u]!", param->feature_map_width, RPN_MAX_MAP_SIZE);
        return VIS_NPU_ERR_ILLEGAL_PARAM;
    }
    if (param->min_size > VIS_NPU_MAX_SIZE) {
        VIS_ERR("Error,param->min_size(%u) must be [0, %u]!", param->min_size, VIS_NPU_MAX_SIZE);
        return VIS_NPU_ERR_ILLEGAL_PARAM;
    }
    // The generator divides by this value, so 0 has to be refused here.
    if (param->spatial_scale == 0 || param->spatial_scale > VIS_NPU_MAX_SIZE) {
        VIS_ERR("Error,param->spatial_scale(%u) must be (0, %u]!", param->spatial_scale, VIS_NPU_MAX_SIZE);
        return VIS_NPU_ERR_ILLEGAL_PARAM;
    }
    if (param->dst == 0) {
        VIS_ERR("Error,param->dst is PF_NULL!");
        return VIS_NPU_ERR_NULL_PTR;
    }
    // Up to 9 x 9 x 4096 x 4096 anchors: the byte counts need 64 bits.
    const uint64_t n = anchor_count(param);
    if (is_used_for_sw == 0) {
        // Each plane holds one 4-byte word per anchor, rounded up to 16 bytes. With 9 anchors that
        // is 36 bytes, so the stride must be at least 48.
        const uint64_t plane = rpn_align_up(4 * n, ANCHOR_PLANE_ALIGN);
        if (param->stride == 0 || param->stride < plane) {
            VIS_ERR("Error,param->stride(%u) is 0 or less than %llu!", param->stride,
                    static_cast<unsigned long long>(plane));
            return VIS_NPU_ERR_ILLEGAL_PARAM;
        }
        // A stride can be long enough and still fail: 52 passes the test against 48 but leaves a
        // remainder of 4. A multiple of 16 also makes the generator's division into words exact.
        if (param->stride % ANCHOR_PLANE_ALIGN != 0) {
            VIS_ERR("Error,param->stride(%u) should be %u bytes align!", param->stride,
                    static_cast<uint32_t>(ANCHOR_PLANE_ALIGN));
            return VIS_NPU_ERR_ILLEGAL_PARAM;
        }
        // All four planes count with their full stride, padding of the last one included: a stride
        // of 48 needs 192 bytes.
        const uint64_t need = static_cast<uint64_t>(ANCHOR_PLANE_NUM) * param->stride;
        if (param->dst_size < need) {
            VIS_ERR("Error,param->dst_size(%u) is less than %llu!", param->dst_size,
                    static_cast<unsigned long long>(need));
            return VIS_NPU_ERR_ILLEGAL_PARAM;
        }
    } else {
        // The software layout has no padding and ignores stride; 9 anchors at 16 bytes each need
        // 144 bytes.
        const uint64_t need = RPN_ANCHOR_BYTES * n;
        if (param->dst_size < need) {
            VIS_ERR("Error,param->dst_size(%u) is less than %llu!", param->dst_size,
                    static_cast<unsigned long long>(need));
            return VIS_NPU_ERR_ILLEGAL_PARAM;
        }
    }
    return 0;
}

// Writes nothing unless the check passes. Anchors are numbered by row, column, ratio and scale,
// with scale running fastest. In a map 2 cells wide with 3 ratios and 3 scales, row 1, column 0,
// ratio 1, scale 2 is anchor (2 * 3 + 1) * 3 + 2 = 23.
uint32_t sample_vis_npu_rpn_generate_anchor_box(rpn_anchor_box_param *param, uint32_t is_used_for_sw)
{
    uint32_t ret = sample_vis_npu_check_rpn_generate_anchor_box_param(param, is_used_for_sw);
    if (ret != 0) {
        VIS_ERR("Error,sample_vis_npu_check_rpn_generate_anchor_box_param failed");
        return ret;
    }
    const float base = static_cast<float>(param->min_size);
    // Centre of the base box, whose pixels run from 0 to base - 1: a side of 16 gives 7.5.
    const float c0 = (base - 1.0f) * 0.5f;
    // Integer division drops the fraction: a spatial_scale of 256 gives a step of 16 pixels, and
    // 300 gives 13.
    const uint32_t step = VIS_NPU_Q12_ONE / param->spatial_scale;
    int32_t *dst = rpn_ptr<int32_t>(param->dst);
    // Used by the plane layout only; in software mode the stride is unchecked and this value is
    // not read.
    const size_t plane_words = param->stride / 4;
    size_t n = 0;
    for (uint32_t row = 0; row < param->feature_map_height; row++) {
        const float shift_y = static_cast<float>(row * step);
        for (uint32_t col = 0; col < param->feature_map_width; col++) {
            const float shift_x = static_cast<float>(col * step);
            for (uint32_t i = 0; i < param->ratio_anchor_num; i++) {
                const float r = static_cast<float>(param->ratios[i]) * VIS_NPU_Q12_TO_F32;
                // Width and height keep roughly the base area while height over width follows the
                // ratio. For base 16 and ratio 0.5, the root of 512 is 22.63, so ws is 23; hs is
                // taken from the rounded width, 11.5, and becomes 12.
                const float ws = anchor_round(std::sqrt(base * base / r));
                const float hs = anchor_round(r * ws);
                for (uint32_t j = 0; j < param->scale_anchor_num; j++) {
                    const float s = static_cast<float>(param->scales[j]) * VIS_NPU_Q12_TO_F32;
                    // One is subtracted because both corners belong to the box. With ws 23, hs 12
                    // and scale 8, a is 183 and b is 95.
                    const float a = std::fmaf(ws, s, -1.0f);
                    const float b = std::fmaf(s, hs, -1.0f);
                    // Half the extent goes to each side of the centre, then the cell's shift is
                    // added. In cell 0,0 the example gives 7.5 - 91.5 = -84, 7.5 - 47.5 = -40, 99
                    // and 55. Boxes are not clipped here, so negative corners are normal.
                    const int32_t box[4] = {
                        vis_npu_f32_to_s32(std::fmaf(-0.5f, a, c0) + shift_x),
                        vis_npu_f32_to_s32(std::fmaf(-0.5f, b, c0) + shift_y),
                        vis_npu_f32_to_s32(std::fmaf(0.5f, a, c0) + shift_x),
                        vis_npu_f32_to_s32(std::fmaf(0.5f, b, c0) + shift_y),
                    };
                    if (is_used_for_sw == 1) {
                        for (uint32_t k = 0; k < 4; k++) {
                            dst[4 * n + k] = box[k];
                        }
                    } else {
                        for (uint32_t k = 0; k < ANCHOR_PLANE_NUM; k++) {
                            // Corner k of anchor n lies in plane k at word n. With a stride of 48
                            // bytes, plane_words is 12 and anchor 2 fills words 2, 14, 26 and 38.
                            dst[k * plane_words + n] = rpn_to_q12(box[k]);
                        }
                    }
                    n++;
                }
            }
        }
    }
    return 0;
}
