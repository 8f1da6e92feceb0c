// SSD prior boxes of six feature-map layers, as per-layer integer arrays
// for the software decoder or as eight Q12 planes for the engine.
#include <algorithm>
#include <cmath>

#include "common/vis_log.h"
#include "common/vis_status.h"
#include "decode/decode_common.h"
#include "decode/rpn_util.h"
#include "decode/ssd_decode.h"

namespace
{

// Generates the prior boxes of six layers, either as one array per layer with pixel corners
// followed by variances, or as eight planes that run on over all layers. The destination sizes are
// checked up front, because the generating loops write without bounds tests. A running index ties
// the steps together: each stored box advances it, and its values at the start and end of a layer
// bound the variance fill and the clipping. It restarts at 0 for each array but carries on through
// the planes.
constexpr uint32_t SSD_PLANE_NUM = 8;
// Bytes to which each plane is rounded up in the first of the two size tests; the real plane
// distance comes from plane_stride.
constexpr uint64_t SSD_PLANE_ALIGN = 16;
constexpr uint32_t SSD_PRIOR_BYTES_SW = 32; // four corners and four variances
// Flipping turns each ratio into two priors, so 2 ratios make 6 priors a cell with the two square
// ones; without flipping, 5 ratios make 7.
constexpr uint32_t SSD_FLIP_MAX_RATIO_NUM = 2;
constexpr uint32_t SSD_NO_FLIP_MAX_RATIO_NUM = 5;

// Priors per cell less the two of the min and max sizes.
uint64_t ratio_priors(const ssd_prior_box_param *param, uint32_t layer)
{
    return static_cast<uint64_t>(param->flip_flag != 0 ? 2 : 1) * param->input_aspect_ratio_num[layer];
}

uint64_t layer_prior_num(const ssd_prior_box_param *param, uint32_t layer)
{
    // The 2 stands for the two square priors of a cell. Two flipped ratios on 19 by 19 cells give
    // 6 * 361 = 2166 priors.
    return (ratio_priors(param, layer) + 2) * param->prior_box_width[layer] * param->prior_box_height[layer];
}

// Bounds the cell and ratio counts before sizes are computed from them, then looks only at the
// destination of the requested layout. The image size serves as a limit here and must already have
// been checked.
uint32_t sample_vis_npu_check_ssd_generate_prior_box_dst_mem(const ssd_prior_box_param *param,
                                                             uint32_t is_used_for_sw)
{
    for (uint32_t i = 0; i < SSD_LAYER_NUM; i++) {
        if (param->prior_box_height[i] == 0 || param->prior_box_height[i] > param->ori_img_height) {
            VIS_ERR("Error, param->prior_box_height[%u](%u) should be (0, %u]!", i,
                    param->prior_box_height[i], param->ori_img_height);
            return VIS_NPU_ERR_ILLEGAL_PARAM;
        }
        if (param->prior_box_width[i] == 0 || param->prior_box_width[i] > param->ori_img_width) {
            VIS_ERR("Error, param->prior_box_width[%u](%u) should be (0, %u]!", i, param->prior_box_width[i],
                    param->ori_img_width);
            return VIS_NPU_ERR_ILLEGAL_PARAM;
        }
        if (param->input_aspect_ratio_num[i] > SSD_MAX_ASPECT_RATIO_NUM) {
            VIS_ERR("Error, param->input_aspect_ratio_num[%u](%u) is greater than %u!", i,
                    param->input_aspect_ratio_num[i], SSD_MAX_ASPECT_RATIO_NUM);
            return VIS_NPU_ERR_ILLEGAL_PARAM;
        }
    }
    if (is_used_for_sw == 1) {
        for (uint32_t i = 0; i < SSD_LAYER_NUM; i++) {
            if (param->prior_box[i] == 0) {
                VIS_ERR("Error, param->prior_box[%u] is PF_NULL!", i);
                return VIS_NPU_ERR_NULL_PTR;
            }
            // The array holds variances as well as corners: 2166 priors need 69312 bytes.
            const uint64_t need = SSD_PRIOR_BYTES_SW * layer_prior_num(param, i);
            if (param->prior_box_size[i] < need) {
                VIS_ERR("Error, param->prior_box_size[%u](%u) is less than %llu!", i,
                        param->prior_box_size[i], static_cast<unsigned long long>(need));
                return VIS_NPU_ERR_ILLEGAL_PARAM;
            }
        }
        return 0;
    }
    if (param->dst == 0) {
        VIS_ERR("Error, param->dst is PF_NULL!");
        return VIS_NPU_ERR_NULL_PTR;
    }
    uint64_t total = 0;
    for (uint32_t i = 0; i < SSD_LAYER_NUM; i++) {
        total += layer_prior_num(param, i);
    }
    // A plane holds one 4-byte value for each prior of all layers together.
    const uint64_t plane_need = 4 * total;
    // For 1001 priors a plane of 4004 bytes rounds up to 4016, so eight ask for 32128.
    uint64_t need = SSD_PLANE_NUM * rpn_align_up(plane_need, SSD_PLANE_ALIGN);
    if (param->dst_size < need) {
        VIS_ERR("Error, param->dst_size(%u) is less than %llu!", param->dst_size,
                static_cast<unsigned long long>(need));
        return VIS_NPU_ERR_ILLEGAL_PARAM;
    }
    // The planes are written plane_stride apart: overlapping planes would
    // overwrite each other, and wide ones would run past dst_size.
    const uint64_t plane_stride = param->plane_stride & ~3u;
    // Compared after rounding down to 4, since the generator rounds the same way: a stride of 4006
    // acts as 4004. The two roundings must stay alike.
    if (plane_stride < plane_need) {
        VIS_ERR("Error, param->plane_stride(%u) is less than %llu!", param->plane_stride,
                static_cast<unsigned long long>(plane_need));
        return VIS_NPU_ERR_ILLEGAL_PARAM;
    }
    // The last plane needs only its data and no full stride. With 1001 priors and a stride of 4096
    // that is 28672 + 4004 = 32676 bytes, more than the first test asked for; with a tight stride
    // the first test is the stricter one.
    need = (SSD_PLANE_NUM - 1) * plane_stride + plane_need;
    if (param->dst_size < need) {
        VIS_ERR("Error, param->dst_size(%u) is less than %llu!", param->dst_size,
                static_cast<unsigned long long>(need));
        return VIS_NPU_ERR_ILLEGAL_PARAM;
    }
    return 0;
}

// Corners of the layer's priors, from `first` on, clamped to the image.
void clip_layer(const ssd_prior_box_param *param, uint32_t is_used_for_sw, const ssd_prior_box_out *out,
                uint32_t first, uint32_t end)
{
    if (is_used_for_sw == 1) {
        const int32_t w = static_cast<int32_t>(param->ori_img_width);
        const int32_t h = static_cast<int32_t>(param->ori_img_height);
        // Each box is stored as x1, y1, x2, y2 from a multiple of 4, so even positions are limited
        // by the width and odd ones by the height. The range stops before the variances, which
        // must not be clamped.
        for (uint32_t i = first; i < end; i++) {
            const int32_t hi = (i % 2 == 0) ? w : h;
            out->array[i] = std::min(std::max(out->array[i], 0), hi);
        }
        return;
    }
    // Plane values are Q12, so the limits have to be scaled too: 300 pixels become 1228800.
    const int32_t w = rpn_to_q12(static_cast<int32_t>(param->ori_img_width));
    const int32_t h = rpn_to_q12(static_cast<int32_t>(param->ori_img_height));
    // Only the four corner planes are clamped; even ones hold x and odd ones y.
    for (uint32_t k = 0; k < 4; k++) {
        const int32_t hi = (k % 2 == 0) ? w : h;
        for (uint32_t i = first; i < end; i++) {
            out->plane[k][i] = std::min(std::max(out->plane[k][i], 0), hi);
        }
    }
}

} // namespace

void vis_npu_ssd_store_prior_box(const float box[4], uint32_t *index, uint32_t is_used_for_sw,
                                 const ssd_prior_box_out *output)
{
    // Centre and size become corners: {50, 50, 20, 40} gives 40, 30, 60, 70. They are made
    // integers before the layouts part, so the Q12 planes hold whole pixels as well.
    const int32_t corner[4] = {
        vis_npu_f32_to_s32(box[0] - box[2] * 0.5f),
        vis_npu_f32_to_s32(box[1] - box[3] * 0.5f),
        vis_npu_f32_to_s32(box[0] + box[2] * 0.5f),
        vis_npu_f32_to_s32(box[1] + box[3] * 0.5f),
    };
    // Only the pointers of the chosen layout are used, so the others may be null. The variances
    // are not written here; the generator adds them once the layer's last box is stored.
    if (is_used_for_sw == 1) {
        for (uint32_t k = 0; k < 4; k++) {
            output->array[*index + k] = corner[k];
        }
        *index += 4;
        return;
    }
    for (uint32_t k = 0; k < 4; k++) {
        output->plane[k][*index] = rpn_to_q12(corner[k]);
    }
    *index += 1;
}

// The image size is checked before the destination check is called, because that check uses it as
// the upper limit of the cell counts.
uint32_t sample_vis_npu_check_ssd_generate_prior_box_param(const ssd_prior_box_param *param,
                                                           uint32_t is_used_for_sw)
{
    if (is_used_for_sw > 1) {
        VIS_ERR("Error, is_used_for_sw(%d) must be [%d, %d]!", static_cast<int>(is_used_for_sw), 0, 1);
        return VIS_NPU_ERR_NULL_PTR;
    }
    if (param == nullptr) {
        VIS_ERR("Error, param is PF_NULL!");
        return VIS_NPU_ERR_NULL_PTR;
    }
    // The generator reads the sizes at [layer + m], so a count above 1 would reach into the
    // entries of the next layer.
    if (param->min_size_num != 1) {
        VIS_ERR("Error, param->min_size_num(%u) must be 1!", param->min_size_num);
        return VIS_NPU_ERR_ILLEGAL_PARAM;
    }
    if (param->max_size_num != 1) {
        VIS_ERR("Error, param->max_size_num(%u) must be 1!", param->max_size_num);
        return VIS_NPU_ERR_ILLEGAL_PARAM;
    }
    if (param->ori_img_height == 0 || param->ori_img_height > VIS_NPU_MAX_SIZE) {
        VIS_ERR("Error, param->ori_img_height(%u) should be (0, %u]!", param->ori_img_height,
                VIS_NPU_MAX_SIZE);
        return VIS_NPU_ERR_ILLEGAL_PARAM;
    }
    if (param->ori_img_width == 0 || param->ori_img_width > VIS_NPU_MAX_SIZE) {
        VIS_ERR("Error, param->ori_img_width(%u) should be (0, %u]!", param->ori_img_width, VIS_NPU_MAX_SIZE);
        return VIS_NPU_ERR_ILLEGAL_PARAM;
    }
    if (param->flip_flag > 1) {
        VIS_ERR("Error, param->flip_flag(%d) must be [%d, %d]!", static_cast<int>(param->flip_flag), 0, 1);
        return VIS_NPU_ERR_ILLEGAL_PARAM;
    }
    if (param->clip_flag > 1) {
        VIS_ERR("Error, param->clip_flag(%d) must be [%d, %d]!", static_cast<int>(param->clip_flag), 0, 1);
        return VIS_NPU_ERR_ILLEGAL_PARAM;
    }
    uint32_t ret = sample_vis_npu_check_ssd_generate_prior_box_dst_mem(param, is_used_for_sw);
    if (ret != 0) {
        VIS_ERR("Error, sample_vis_npu_check_ssd_generate_prior_box_dst_mem failed!");
        return ret;
    }
    return 0;
}

// The ratio limits are tested layer by layer while generating, so an error from them can leave
// earlier layers already written; the other checks fail before anything is stored.
uint32_t sample_vis_npu_ssd_generate_prior_box(ssd_prior_box_param *param, uint32_t is_used_for_sw)
{
    uint32_t ret = sample_vis_npu_check_ssd_generate_prior_box_param(param, is_used_for_sw);
    if (ret != 0) {
        VIS_ERR("Error,sample_vis_npu_check_ssd_generate_prior_box_param failed");
        return ret;
    }
    ssd_prior_box_out out = {};
    // The plane distance in 4-byte words, rounded down just as the size check does.
    const size_t plane_words = (param->plane_stride & ~3u) / 4;
    // Only the corner planes are set up here; the variance planes are addressed directly further
    // down.
    if (is_used_for_sw == 0) {
        for (uint32_t k = 0; k < SSD_PLANE_NUM / 2; k++) {
            out.plane[k] = rpn_ptr<int32_t>(param->dst) + k * plane_words;
        }
    }
    uint32_t index = 0;
    for (uint32_t layer = 0; layer < SSD_LAYER_NUM; layer++) {
        const uint32_t ratio_num = param->input_aspect_ratio_num[layer];
        if (param->flip_flag == 1 && ratio_num > SSD_FLIP_MAX_RATIO_NUM) {
            VIS_ERR("Error,when flip_flag is true, input_aspect_ratio_num[%u](%u) can't be greater than %u!",
                    layer, ratio_num, SSD_FLIP_MAX_RATIO_NUM);
            return VIS_NPU_ERR_ILLEGAL_PARAM;
        }
        if (param->flip_flag == 0 && ratio_num > SSD_NO_FLIP_MAX_RATIO_NUM) {
            VIS_ERR("Error,when flip_flag is false, input_aspect_ratio_num[%u](%u) can't be greater than %u!",
                    layer, ratio_num, SSD_NO_FLIP_MAX_RATIO_NUM);
            return VIS_NPU_ERR_ILLEGAL_PARAM;
        }
        // The first entry stands for the square prior that the minimum size already yields, so the
        // box loop starts at 1.
        float ratios[1 + 2 * SSD_MAX_ASPECT_RATIO_NUM];
        uint32_t ratio_count = 0;
        ratios[ratio_count++] = 1.0f;
        for (uint32_t r = 0; r < ratio_num; r++) {
            // Each ratio is followed by its inverse: 2 and 4 with flipping give 1, 2, 0.5, 4,
            // 0.25. This order sets the order of priors within a cell, and the decoder matches
            // priors to location values by position alone.
            const float a = param->input_aspect_ratio[layer][r];
            ratios[ratio_count++] = a;
            if (param->flip_flag == 1) {
                ratios[ratio_count++] = 1.0f / a;
            }
        }
        // Each layer has its own array, so the index restarts; for planes it must carry on or
        // layers would overwrite each other.
        if (is_used_for_sw == 1) {
            out.array = rpn_ptr<int32_t>(param->prior_box[layer]);
            index = 0;
        }
        const uint32_t first = index;
        for (uint32_t y = 0; y < param->prior_box_height[layer]; y++) {
            // With an offset of 0.5 and a step of 16, row 3 is centred at 56 pixels.
            const float cy = (static_cast<float>(y) + param->offset) * param->step_h[layer];
            for (uint32_t x = 0; x < param->prior_box_width[layer]; x++) {
                const float cx = (static_cast<float>(x) + param->offset) * param->step_w[layer];
                for (uint32_t m = 0; m < param->min_size_num; m++) {
                    const float s = param->min_size[layer + m];
                    const float min_box[4] = {cx, cy, s, s};
                    vis_npu_ssd_store_prior_box(min_box, &index, is_used_for_sw, &out);
                    if (param->max_size_num != 0) {
                        // The second square has the geometric mean of both sizes as its side: 64
                        // and 100 give 80.
                        const float t = std::sqrt(s * param->max_size[layer + m]);
                        const float max_box[4] = {cx, cy, t, t};
                        vis_npu_ssd_store_prior_box(max_box, &index, is_used_for_sw, &out);
                    }
                    for (uint32_t r = 1; r < ratio_count; r++) {
                        // Multiplying and dividing by the root changes the shape but keeps the
                        // area: a size of 30 with ratio 4 gives 60 by 15.
                        const double root = std::sqrt(static_cast<double>(ratios[r]));
                        const float box[4] = {cx, cy, static_cast<float>(root * s),
                                              static_cast<float>(static_cast<double>(s) / root)};
                        vis_npu_ssd_store_prior_box(box, &index, is_used_for_sw, &out);
                    }
                }
            }
        }
        const uint32_t end = index;
        if (is_used_for_sw == 1) {
            // The index began at 0, so end is the number of corner words and also where the
            // variances start, which is where the decoder looks for them.
            const uint32_t num = end / 4;
            for (uint32_t p = 0; p < num; p++) {
                for (uint32_t k = 0; k < SSD_VARIANCE_NUM; k++) {
                    out.array[end + 4 * p + k] = param->variance[k];
                }
            }
        } else {
            // Planes 4 to 7 take the variances as given, with no shift, and only over this layer's
            // range.
            for (uint32_t k = 0; k < SSD_VARIANCE_NUM; k++) {
                int32_t *plane = rpn_ptr<int32_t>(param->dst) + (4 + k) * plane_words;
                for (uint32_t i = first; i < end; i++) {
                    plane[i] = param->variance[k];
                }
            }
        }
        // Clipping moves corners but drops no prior, so the numbering holds: a box from -20 to -5
        // becomes 0 to 0 and keeps its place.
        if (param->clip_flag == 1) {
            clip_layer(param, is_used_for_sw, &out, first, end);
        }
    }
    return 0;
}
