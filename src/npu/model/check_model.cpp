// Validity rules of a parsed model record. The record may come from
// anywhere (the loader, a caller's own record), so every index and count in
// it is tested before it is used; the record is only read.
#include "common/vis_log.h"
#include "common/vis_status.h"
#include "npu/npu_model_api.h"

namespace
{

// Faults in the record share this one code, so the log is what tells them apart; a null model has
// its own code.
constexpr uint32_t ERR = VIS_NPU_ERR_ILLEGAL_PARAM;
// Segment kinds with rules of their own. Kind 0 is accepted too, and no test singles it out.
constexpr uint32_t NET_TYPE_ROI = 1;
constexpr uint32_t NET_TYPE_SEQ = 2;
constexpr uint32_t IMAGE_MIN = 8;
constexpr uint32_t IMAGE_MAX = 4096;
// Applies to tensor nodes; the width of a vector node has no upper limit.
constexpr uint32_t TENSOR_WIDTH_MAX = 65535;
constexpr uint32_t DETECT_OUT_HEIGHT = 6;
// Limits the source side of a pooling layer; the destination is held to the source, and so to this
// limit as well.
constexpr uint32_t ROI_SRC_MAX = 4096;
constexpr uint32_t ROI_BBOX_MAX = 5000;
constexpr uint32_t ROI_RAM_OFFSET_MAX = 65535;
constexpr uint32_t PRIOR_BOX_HEIGHT = 4;

// A vector is a single row in a single channel, so its length is the width. S16 outputs come
// through here as well as VEC_S32 nodes.
uint32_t vis_npu_check_vector_node_user(const npu_node *node)
{
    if (node->shape.whc.width == 0) {
        NPU_LOG("Error(%#x),node->shape.whc.width(%u) can't be 0\n", ERR, 0u);
        return ERR;
    }
    if (node->shape.whc.height != 1) {
        NPU_LOG("Error(%#x),node->shape.whc.height(%u) should be 1, when node->type(%d) is %d\n", ERR,
                node->shape.whc.height, static_cast<int>(node->type),
                static_cast<int>(VIS_BLOB_TYPE_VEC_S32));
        return ERR;
    }
    if (node->shape.whc.chn != 1) {
        NPU_LOG("Error(%#x),node->shape.whc.chn(%u) should be 1, when node->type(%d) is %d\n", ERR,
                node->shape.whc.chn, static_cast<int>(node->type), static_cast<int>(VIS_BLOB_TYPE_VEC_S32));
        return ERR;
    }
    return 0;
}

// Reached for source nodes alone, since image types are refused as outputs. Both sizes must lie in
// 8 to 4096, ends included, before the rules for each pixel format apply.
uint32_t vis_npu_check_image_node_user(const npu_node *node)
{
    const npu_node_whc &whc = node->shape.whc;
    if (whc.width < IMAGE_MIN || whc.width > IMAGE_MAX) {
        NPU_LOG("Error(%#x),node->shape.whc.width(%u) must be [%u,%u]\n", ERR, whc.width, IMAGE_MIN,
                IMAGE_MAX);
        return ERR;
    }
    if (whc.height < IMAGE_MIN || whc.height > IMAGE_MAX) {
        NPU_LOG("Error(%#x),node->shape.whc.height(%u) must be [%u,%u]\n", ERR, whc.height, IMAGE_MIN,
                IMAGE_MAX);
        return ERR;
    }
    // The two YVU formats share chroma samples between neighbouring pixels, so an odd width would
    // leave a pixel without a partner. A 640 x 481 picture passes as 4:2:2 and fails as 4:2:0,
    // which also pairs the rows.
    if (node->type == VIS_BLOB_TYPE_YVU420SP || node->type == VIS_BLOB_TYPE_YVU422SP) {
        if (whc.width % 2 != 0) {
            NPU_LOG("Error(%#x),node->shape.whc.width(%u) must be an even number\n", ERR, whc.width);
            return ERR;
        }
        // 4:2:2 halves only the width; its height may be odd.
        if (node->type == VIS_BLOB_TYPE_YVU420SP && whc.height % 2 != 0) {
            NPU_LOG("Error(%#x),node->shape.whc.height(%u) must be an even number\n", ERR, whc.height);
            return ERR;
        }
        // Luma and the two chroma components count as three channels here, although the
        // semi-planar layout stores them in two planes.
        if (whc.chn != 3) {
            NPU_LOG("Error(%#x),node->shape.whc.chn(%u) should be %u\n", ERR, whc.chn, 3u);
            return ERR;
        }
    } else if (whc.chn != 1 && whc.chn != 3) {
        // U8 images are the case left here: one channel or three, and two are refused.
        NPU_LOG("Error(%#x),node->shape.whc.chn(%u) should be %u or %u\n", ERR, whc.chn, 1u, 3u);
        return ERR;
    }
    return 0;
}

// Takes the node types that are neither sequence, vector nor image. The height has no upper limit
// except for detection output, where it is fixed.
uint32_t vis_npu_check_tensor_node_user(const npu_node *node)
{
    const npu_node_whc &whc = node->shape.whc;
    if (whc.width == 0 || whc.width > TENSOR_WIDTH_MAX) {
        NPU_LOG("Error(%#x),node->shape.whc.width(%u) should be (0, %u]\n", ERR, whc.width, TENSOR_WIDTH_MAX);
        return ERR;
    }
    if (node->type == VIS_BLOB_TYPE_DETECT_OUT) {
        if (whc.height != DETECT_OUT_HEIGHT) {
            NPU_LOG("Error(%#x),node->shape.whc.height(%u) should be [%u, %u], when type is %u\n", ERR,
                    whc.height, DETECT_OUT_HEIGHT, DETECT_OUT_HEIGHT,
                    static_cast<uint32_t>(VIS_BLOB_TYPE_DETECT_OUT));
            return ERR;
        }
    } else if (whc.height == 0) {
        NPU_LOG("Error(%#x),node->shape.whc.height(%u) can't be 0\n", ERR, whc.height);
        return ERR;
    }
    if (whc.chn == 0) {
        NPU_LOG("Error(%#x),node->shape.whc.chn(%u) can't be 0\n", ERR, whc.chn);
        return ERR;
    }
    return 0;
}

// Has to pass before the node checks of the same segment: it proves src_num and dst_num fit
// src_node and dst_node, and those counts are the loop bounds there.
uint32_t vis_npu_check_seg_header_user(const npu_model *model, uint32_t s)
{
    const npu_seg *seg = &model->seg[s];
    if (seg->net_type > NET_TYPE_SEQ) {
        NPU_LOG("Error(%#x),model->seg[%u].net_type(%d) should be belong to [%d,%d)\n", ERR, s,
                static_cast<int>(seg->net_type), 0, 3);
        return ERR;
    }
    if (seg->src_num == 0 || seg->src_num > NPU_MAX_SRC_NODE_NUM) {
        NPU_LOG("Error(%#x),model->seg[%u].src_num(%u) should be [%u,%u]\n", ERR, s,
                static_cast<uint32_t>(seg->src_num), 1u, NPU_MAX_SRC_NODE_NUM);
        return ERR;
    }
    if (seg->dst_num == 0 || seg->dst_num > NPU_MAX_DST_NODE_NUM) {
        NPU_LOG("Error(%#x),model->seg[%u].dst_num(%u) should be [%u,%u]\n", ERR, s,
                static_cast<uint32_t>(seg->dst_num), 1u, NPU_MAX_DST_NODE_NUM);
        return ERR;
    }
    // max_step matters for sequence segments alone; in the other kinds it may hold anything.
    if (seg->net_type == NET_TYPE_SEQ && (seg->max_step == 0 || seg->max_step > NPU_MAX_STEP)) {
        NPU_LOG(
            "Error(%#x),model->seg[%u].max_step(%u) should be (0,%u], when model->seg[%u].net_type is %d\n",
            ERR, s, static_cast<uint32_t>(seg->max_step), NPU_MAX_STEP, s, static_cast<int>(NET_TYPE_SEQ));
        return ERR;
    }
    // Instructions cannot start at the very beginning of the model memory, as offset 0 is refused.
    if (seg->instr_offset == 0 || seg->instr_len == 0) {
        NPU_LOG("Error(%#x),model->seg[%u].instr_offset(%u) and model->seg[%u].instr_len(%u) can't be 0\n",
                ERR, s, seg->instr_offset, s, seg->instr_len);
        return ERR;
    }
    // The sum below would catch this case too, as instr_len is at least 1; the separate test gives
    // a clearer message.
    if (seg->instr_offset > model->base.size) {
        NPU_LOG("Error(%#x),model->seg[%u].instr_offset(%u) can't be greater than model->base.size %u\n", ERR,
                s, seg->instr_offset, model->base.size);
        return ERR;
    }
    // The sum is formed in 64 bits because it can pass 2^32: with base.size 0xFFFFFFF8, offset
    // 0xFFFFFFF0 and length 0x20 would wrap to 0x10 and seem to fit. Ending exactly at base.size
    // is allowed, so offset 64 with length 64 passes for a size of 128.
    if (uint64_t(seg->instr_offset) + seg->instr_len > model->base.size) {
        NPU_LOG("Error(%#x),model->seg[%u].instr_offset(%u) + model->seg[%u].instr_len(%u) should be less "
                "than %u\n",
                ERR, s, seg->instr_offset, s, seg->instr_len, model->base.size);
        return ERR;
    }
    return 0;
}

// Goes through the sources in order and stops at the first bad one. The type decides which shape
// rules apply, so its range is tested first.
uint32_t vis_npu_check_src_node_user(const npu_model *model, uint32_t s)
{
    const npu_seg *seg = &model->seg[s];
    for (uint32_t i = 0; i < seg->src_num; ++i) {
        const npu_node *node = &seg->src_node[i];
        if (node->type > VIS_BLOB_TYPE_SEQ_S32) {
            NPU_LOG("Error(%#x),model->seg[%u].src_node[%u].type(%d) must be [%d,%d]\n", ERR, s, i,
                    static_cast<int>(node->type), 0, 5);
            return ERR;
        }
        uint32_t ret = 0;
        switch (node->type) {
        case VIS_BLOB_TYPE_SEQ_S32:
            // A sequence is described by shape.dim; its width, height and channels are not tested.
            if (node->shape.dim == 0) {
                NPU_LOG("Error(%#x),model->seg[%u].src_node[%u].shape.dim(%u) can't be 0\n", ERR, s, i, 0u);
                return ERR;
            }
            // Since position 0 is the one place for a sequence, a segment can have at most one
            // among its sources.
            if (i != 0) {
                NPU_LOG("Error(%#x),when model->seg[%u].src_node[%u].type(%d) is %d, this node should be the "
                        "first "
                        "src node\n",
                        ERR, s, i, 5, 5);
                return ERR;
            }
            // The rule works one way: a sequence node needs a sequence segment, but such a segment
            // passes without a sequence node.
            if (seg->net_type != NET_TYPE_SEQ) {
                NPU_LOG("Error(%#x),when model->seg[%u].src_node[%u].type is %d, model->seg[%u].net_type "
                        "should be "
                        "%d\n",
                        ERR, s, i, 5, s, 2);
                return ERR;
            }
            break;
        case VIS_BLOB_TYPE_VEC_S32:
            ret = vis_npu_check_vector_node_user(node);
            break;
        case VIS_BLOB_TYPE_U8:
        case VIS_BLOB_TYPE_YVU420SP:
        case VIS_BLOB_TYPE_YVU422SP:
            ret = vis_npu_check_image_node_user(node);
            break;
        default:
            ret = vis_npu_check_tensor_node_user(node);
            break;
        }
        // The sequence case leaves ret at 0. For the others the helper has logged the bad field,
        // and this message adds which node and segment it belongs to, which the helper was not
        // told.
        if (ret != 0) {
            NPU_LOG("Error(%#x),%u-th node of %u-th seg check failed\n", ERR, i, s);
            return ERR;
        }
    }
    return 0;
}

// Compared with the source check, the type range reaches further, image types are refused, and a
// sequence may stand at any position.
uint32_t vis_npu_check_dst_node_user(const npu_model *model, uint32_t s)
{
    const npu_seg *seg = &model->seg[s];
    for (uint32_t j = 0; j < seg->dst_num; ++j) {
        const npu_node *node = &seg->dst_node[j];
        if (node->type > VIS_BLOB_TYPE_S16) {
            NPU_LOG("Error(%#x),model->seg[%u].dst_node[%u].type(%d) must be [%d,%d]\n", ERR, s, j,
                    static_cast<int>(node->type), 0, 9);
            return ERR;
        }
        uint32_t ret = 0;
        switch (node->type) {
        case VIS_BLOB_TYPE_SEQ_S32:
            if (node->shape.dim == 0) {
                NPU_LOG("Error(%#x),model->seg[%u].dst_node[%u].shape.shape.dim(%u) can't be 0\n", ERR, s, j,
                        0u);
                return ERR;
            }
            if (seg->net_type != NET_TYPE_SEQ) {
                NPU_LOG("Error(%#x),when model->seg[%u].dst_node[%u].type is %d, model->seg[%u].net_type "
                        "should be "
                        "%d\n",
                        ERR, s, j, 5, s, 2);
                return ERR;
            }
            break;
        case VIS_BLOB_TYPE_VEC_S32:
        case VIS_BLOB_TYPE_S16:
            ret = vis_npu_check_vector_node_user(node);
            break;
        // These types lie inside the numeric range tested above, so they need a refusal of their
        // own. The message lists the type numbers that are allowed.
        case VIS_BLOB_TYPE_U8:
        case VIS_BLOB_TYPE_YVU420SP:
        case VIS_BLOB_TYPE_YVU422SP:
        case VIS_BLOB_TYPE_PROPOSAL:
            NPU_LOG("Error(%#x),model->seg[%u].dst_node[%u].type(%d) should be {%d,%d,%d,%d,%d,%d}\n", ERR, s,
                    j, static_cast<int>(node->type), 0, 4, 5, 7, 8, 9);
            return ERR;
        default: // 0, 7, 8
            ret = vis_npu_check_tensor_node_user(node);
            break;
        }
        if (ret != 0) {
            NPU_LOG("Error(%#x),%u-th node of %u-th seg check failed\n", ERR, j, s);
            return ERR;
        }
    }
    return 0;
}

// field is the member's name for the message. The call goes to npu_log directly, so the log shows
// the name of the check that called instead of this helper's.
uint32_t check_ram_offset(const char *field, uint32_t r, uint32_t value)
{
    if (value == 0 || value > ROI_RAM_OFFSET_MAX) {
        npu_log("vis_npu_check_roislice_param_user", __LINE__,
                "Error(%#x),model->roi_info[%u].%s(%u) should be (0, %u]\n", ERR, r, field, value,
                ROI_RAM_OFFSET_MAX);
        return ERR;
    }
    return 0;
}

uint32_t check_switch(const char *field, uint32_t r, uint32_t value)
{
    if (value > 1) {
        npu_log("vis_npu_check_roislice_param_user", __LINE__,
                "Error(%#x),model->roi_info[%u].%s(%d) must be [%d,%d]\n", ERR, r, field,
                static_cast<int>(value), 0, 1);
        return ERR;
    }
    return 0;
}

// r serves the messages. The RAM offsets must be 1 to 65535, and the switches and the pool type 0
// or 1.
uint32_t vis_npu_check_roislice_param_user(const npu_roi_info *roi, uint32_t r)
{
    if (roi->blk_num == 0) {
        NPU_LOG("Error(%#x),model->roi_info[%u].blk_num(%u) can't be 0\n", ERR, r, 0u);
        return ERR;
    }
    if (roi->blk_max_height == 0) {
        NPU_LOG("Error(%#x),model->roi_info[%u].blk_max_height(%u) can't be 0\n", ERR, r, 0u);
        return ERR;
    }
    // The chain stops at the first field that fails, so one message appears, already written by
    // the helper; the branch itself therefore logs nothing.
    if (check_ram_offset("norm_width_ram_offset", r, roi->norm_width_ram_offset) != 0 ||
        check_ram_offset("norm_height_ram_offset", r, roi->norm_height_ram_offset) != 0 ||
        check_ram_offset("total_width_ram_offset", r, roi->total_width_ram_offset) != 0 ||
        check_ram_offset("total_height_ram_offset", r, roi->total_height_ram_offset) != 0 ||
        check_switch("norm_ping_pong_mode_en", r, roi->norm_ping_pong_mode_en) != 0 ||
        check_switch("high_precision_en", r, roi->high_precision_en) != 0 ||
        check_switch("total_ping_pong_mode_en", r, roi->total_ping_pong_mode_en) != 0) {
        return ERR;
    }
    if (roi->roi_pool_type > 1) {
        NPU_LOG("Error(%#x),model->roi_info[%u].roi_pool_type(%d) must be [%d,%d)\n", ERR, r,
                static_cast<int>(roi->roi_pool_type), 0, 2);
        return ERR;
    }
    return 0;
}

// Follows the segment's roi_idx list into the model-wide roi_info table: with roi_pool_num 2 and
// roi_idx {1, 0}, entries 1 and 0 are checked in that order and the others are left alone. Two
// segments may name the same entry, which is then checked twice.
uint32_t vis_npu_check_roi_param_user(const npu_model *model, uint32_t s)
{
    const npu_seg *seg = &model->seg[s];
    // roi_pool_num is at most NPU_SEG_ROI_IDX_NUM here (tested by the caller).
    for (uint32_t k = 0; k < seg->roi_pool_num; ++k) {
        const uint32_t r = seg->roi_idx[k];
        // Without this test a bad index would reach past the end of roi_info in the next
        // statement.
        if (r >= NPU_MAX_ROI_NUM) {
            NPU_LOG("Error(%#x),model->seg[%u].roi_idx[%u](%u) should be less than %u\n", ERR, s, k, r,
                    NPU_MAX_ROI_NUM);
            return ERR;
        }
        const npu_roi_info *roi = &model->roi_info[r];
        if (roi->src_height == 0 || roi->src_height > ROI_SRC_MAX) {
            NPU_LOG("Error(%#x),model->roi_info[%u].src_height(%u) must be [%u,%u]\n", ERR, r,
                    roi->src_height, 1u, ROI_SRC_MAX);
            return ERR;
        }
        if (roi->src_width == 0 || roi->src_width > ROI_SRC_MAX) {
            NPU_LOG("Error(%#x),model->roi_info[%u].src_width(%u) must be [%u,%u]\n", ERR, r, roi->src_width,
                    1u, ROI_SRC_MAX);
            return ERR;
        }
        if (roi->src_map_num == 0) {
            NPU_LOG("Error(%#x),model->roi_info[%u].src_map_num(%u) can't be 0\n", ERR, r, 0u);
            return ERR;
        }
        // Pooling may keep a size or shrink it, not enlarge it: from a source height of 14, 7 and
        // 14 pass and 15 fails. The source was tested first, so the destination stays within 4096
        // too.
        if (roi->dst_height == 0 || roi->dst_height > roi->src_height) {
            NPU_LOG("Error(%#x),model->roi_info[%u].dst_height(%u) can't be 0 or greater than "
                    "model->roi_info[%u].src_height(%u)\n",
                    ERR, r, roi->dst_height, r, roi->src_height);
            return ERR;
        }
        if (roi->dst_width == 0 || roi->dst_width > roi->src_width) {
            NPU_LOG("Error(%#x),model->roi_info[%u].dst_width(%u) can't be 0 or greater than "
                    "model->roi_info[%u].src_width(%u)\n",
                    ERR, r, roi->dst_width, r, roi->src_width);
            return ERR;
        }
        if (roi->dst_map_num == 0) {
            NPU_LOG("Error(%#x),model->roi_info[%u].dst_map_num(%u) can't be 0\n", ERR, r, 0u);
            return ERR;
        }
        if (roi->bbox_max_num == 0 || roi->bbox_max_num > ROI_BBOX_MAX) {
            NPU_LOG("Error(%#x),model->roi_info[%u].bbox_max_num(%u) should be (0,%u]\n", ERR, r,
                    roi->bbox_max_num, ROI_BBOX_MAX);
            return ERR;
        }
        if (roi->spatial_scale == 0) {
            NPU_LOG("Error(%#x),model->roi_info[%u].spatial_scale(%u) can't be 0\n", ERR, r, 0u);
            return ERR;
        }
        if (vis_npu_check_roislice_param_user(roi, r) != 0) {
            NPU_LOG("Error(%#x),vis_npu_check_roislice_param_user failed\n", ERR);
            return ERR;
        }
    }
    return 0;
}

// Reads model->prior_box[s], which is indexed by segment, and relies on prior_box_num, which the
// caller has found to be nonzero.
uint32_t vis_npu_check_priorbox_dim_user(const npu_model *model, uint32_t s)
{
    const npu_seg *seg = &model->seg[s];
    const vis_blob *pb = &model->prior_box[s];
    const uint32_t chn = (seg->proposal_flag & NPU_PROPOSAL_FLAG_VARIANCE) ? 2 : 1;
    if (pb->shape.whc.chn != chn) {
        NPU_LOG("Error(%#x),model->prior_box[%u].shape.whc.chn(%u) must be equal to %u\n", ERR, s,
                pb->shape.whc.chn, chn);
        return ERR;
    }
    if (pb->shape.whc.width != seg->prior_box_num) {
        NPU_LOG("Error(%#x),model->prior_box[%u].shape.whc.width(%u) must be equal to "
                "model->seg[%u].prior_box_num(%u)\n",
                ERR, s, pb->shape.whc.width, s, seg->prior_box_num);
        return ERR;
    }
    if (pb->shape.whc.height != PRIOR_BOX_HEIGHT) {
        NPU_LOG("Error(%#x),model->prior_box[%u].shape.whc.height(%u) must be equal to %u\n", ERR, s,
                pb->shape.whc.height, PRIOR_BOX_HEIGHT);
        return ERR;
    }
    // Tested apart from the alignment because 0 is a multiple of 16 and would pass there.
    if (pb->stride == 0) {
        NPU_LOG("Error(%#x),model->prior_box[%u].stride(%u) can't be 0\n", ERR, s, 0u);
        return ERR;
    }
    if (pb->stride % NPU_ADDR_ALIGN != 0) {
        NPU_LOG("Error(%#x),model->prior_box[%u].stride(%u) should be %u byte aligned\n", ERR, s, pb->stride,
                NPU_ADDR_ALIGN);
        return ERR;
    }
    // In 64 bits: 4 x prior_box_num does not fit 32 bits for large counts.
    const uint64_t min_stride = (uint64_t(4) * seg->prior_box_num + 15) / 16 * 16;
    // A row takes 4 bytes for each box, rounded up to 16: 3 boxes need 12 bytes and so a stride of
    // 16, 5 boxes need 20 and so 32.
    if (pb->stride < min_stride) {
        NPU_LOG("Error(%#x),model->prior_box[%u].stride(%u) should be equal to or greater than %llu\n", ERR,
                s, pb->stride, static_cast<unsigned long long>(min_stride));
        return ERR;
    }
    return 0;
}

// Works in two stages. The counts in the segment are tested for a segment that has the prior-box
// flag; the blob itself follows if the caller asks for it, since a model can be checked before its
// prior boxes are attached.
uint32_t vis_npu_check_priorbox_user(const npu_model *model, uint32_t s, uint32_t check_prior_box)
{
    const npu_seg *seg = &model->seg[s];
    // Flags are tested before the early return below, so a value out of range fails even when the
    // prior-box bit is clear.
    if (seg->proposal_flag >= NPU_PROPOSAL_FLAG_MAX) {
        NPU_LOG("Error(%#x),proposal_flag(%u) can not be greater than or equal to %u!\n", ERR,
                seg->proposal_flag, NPU_PROPOSAL_FLAG_MAX);
        return ERR;
    }
    // Without the flag, prior_box_num, var_num and the blob are left unread, whatever they hold.
    if (!(seg->proposal_flag & NPU_PROPOSAL_FLAG_PRIOR_BOX)) {
        return 0;
    }
    if (seg->prior_box_num == 0) {
        NPU_LOG("Error(%#x),model->seg[%u].prior_box_num(%u) can not be 0!\n", ERR, s, 0u);
        return ERR;
    }
    // With variances there is one for each box, so 100 boxes need var_num 100; without them the
    // count must be exactly 0.
    if (seg->proposal_flag & NPU_PROPOSAL_FLAG_VARIANCE) {
        if (seg->var_num != seg->prior_box_num) {
            NPU_LOG(
                "Error(%#x),model->seg[%u].var_num(%u) must be equal to model->seg[%u].prior_box_num(%u)!\n",
                ERR, s, seg->var_num, s, seg->prior_box_num);
            return ERR;
        }
    } else if (seg->var_num != 0) {
        NPU_LOG("Error(%#x),model->seg[%u].var_num(%u) must be 0!\n", ERR, s, seg->var_num);
        return ERR;
    }
    // Just 1 asks for the blob tests; other values act like 0. pf_mpi_vis_npu_set_prior_box passes
    // 0, as it runs the check before it has filled model->prior_box.
    if (check_prior_box != 1) {
        return 0;
    }
    const vis_blob *pb = &model->prior_box[s];
    if (pb->type != VIS_BLOB_TYPE_S32) {
        NPU_LOG("Error(%#x),model->prior_box[%u].type(%d) must be PF_VIS_BLOB_TYPE_S20Q12(%d)\n", ERR, s,
                static_cast<int>(pb->type), 0);
        return ERR;
    }
    if (pb->num != 1) {
        NPU_LOG("Error(%#x),model->prior_box[%u].num(%u) must be 1\n", ERR, s, pb->num);
        return ERR;
    }
    if (vis_npu_check_priorbox_dim_user(model, s) != 0) {
        NPU_LOG("Error(%#x),vis_npu_check_priorbox_dim_user failed\n", ERR);
        return ERR;
    }
    if (pb->phys_addr == 0) {
        NPU_LOG("Error(%#x),model->prior_box[%u].phys_addr(%llu) can't be 0\n", ERR, s, 0ull);
        return ERR;
    }
    if (pb->phys_addr % NPU_ADDR_ALIGN != 0) {
        NPU_LOG("Error(%#x),model->prior_box[%u].phys_addr(%llu) should be %u byte aligned\n", ERR, s,
                static_cast<unsigned long long>(pb->phys_addr), NPU_ADDR_ALIGN);
        return ERR;
    }
    return 0;
}

} // namespace

// Fields of the whole record come first, because the segment checks depend on them: net_seg_num
// bounds the loop and base.size limits the instruction ranges. Then each segment passes through
// the same chain of checks, and the first failure ends the call. check_prior_box affects only the
// last link.
uint32_t vis_npu_check_model_user(const npu_model *model, uint32_t check_prior_box)
{
    if (model == nullptr) {
        NPU_LOG("Error(%#x), model is PF_NULL\n", VIS_NPU_ERR_NULL_PTR);
        return VIS_NPU_ERR_NULL_PTR;
    }
    if (model->tmp_buf_size == 0) {
        NPU_LOG("Error(%#x),model->tmp_buf_size(%u) can't be 0\n", ERR, 0u);
        return ERR;
    }
    if (model->run_mode != 0) {
        NPU_LOG("Error(%#x),model->run_mode(%d) should be %d\n", ERR, static_cast<int>(model->run_mode), 0);
        return ERR;
    }
    if (model->model_version != 11 && model->model_version != 12) {
        NPU_LOG("Error(%#x): model_version(%u) of input model should be %u or %u!\n", ERR,
                model->model_version, 11u, 12u);
        return ERR;
    }
    if (model->arch_version != 13) {
        NPU_LOG("Error(%#x): arch_version(%u) of input model should be %u!\n", ERR, model->arch_version, 13u);
        return ERR;
    }
    // A model without segments is refused; otherwise the loop below would not run and the call
    // would report success.
    if (model->net_seg_num == 0 || model->net_seg_num > NPU_MAX_SEG_NUM) {
        NPU_LOG("Error(%#x),model->net_seg_num(%u) should be [%u, %u]\n", ERR, model->net_seg_num, 1u,
                NPU_MAX_SEG_NUM);
        return ERR;
    }
    if (model->base.phys_addr == 0) {
        NPU_LOG("Error(%#x),model->base.phys_addr(%llu) can't be 0\n", ERR, 0ull);
        return ERR;
    }
    if (model->base.phys_addr % NPU_ADDR_ALIGN != 0) {
        NPU_LOG("Error(%#x),model->base.phys_addr(%llu) must be %u byte aligned\n", ERR,
                static_cast<unsigned long long>(model->base.phys_addr), NPU_ADDR_ALIGN);
        return ERR;
    }
    if (model->base.size == 0) {
        NPU_LOG("Error(%#x),model->base.size(%u) can't be 0\n", ERR, 0u);
        return ERR;
    }
    for (uint32_t s = 0; s < model->net_seg_num; ++s) {
        const npu_seg *seg = &model->seg[s];
        if (vis_npu_check_seg_header_user(model, s) != 0) {
            NPU_LOG("Error(%#x),vis_npu_check_seg_header_user failed\n", ERR);
            return ERR;
        }
        if (vis_npu_check_src_node_user(model, s) != 0) {
            NPU_LOG("Error(%#x),vis_npu_check_src_node_user failed\n", ERR);
            return ERR;
        }
        if (vis_npu_check_dst_node_user(model, s) != 0) {
            NPU_LOG("Error(%#x),vis_npu_check_dst_node_user failed\n", ERR);
            return ERR;
        }
        // An empty list is the extra fault here: a segment of kind 1 needs at least one pooling
        // layer, while the other kinds may have none.
        if (seg->net_type == NET_TYPE_ROI &&
            (seg->roi_pool_num == 0 || seg->roi_pool_num > NPU_SEG_ROI_IDX_NUM)) {
            NPU_LOG("Error(%#x),model->seg[%u].roi_pool_num(%u) can't be 0 or greater than %u, when "
                    "model->seg[%u].net_type is %d\n",
                    ERR, s, static_cast<uint32_t>(seg->roi_pool_num), NPU_SEG_ROI_IDX_NUM, s,
                    static_cast<int>(NET_TYPE_ROI));
            return ERR;
        }
        // roi_idx lists at most two layers, whatever the segment's kind.
        if (seg->roi_pool_num > NPU_SEG_ROI_IDX_NUM) {
            NPU_LOG("Error(%#x),model->seg[%u].roi_pool_num(%u) can't be greater than %u\n", ERR, s,
                    static_cast<uint32_t>(seg->roi_pool_num), NPU_SEG_ROI_IDX_NUM);
            return ERR;
        }
        // Not tied to the kind: a segment of kind 0 or 2 that lists pooling layers has them
        // checked too. With a count of 0 the call is skipped.
        if (seg->roi_pool_num != 0 && vis_npu_check_roi_param_user(model, s) != 0) {
            NPU_LOG("Error(%#x),vis_npu_check_roi_param_user failed\n", ERR);
            return ERR;
        }
        // Runs for segments of all kinds, as the flag, not net_type, decides whether prior boxes
        // are expected.
        if (vis_npu_check_priorbox_user(model, s, check_prior_box) != 0) {
            NPU_LOG("Error(%#x),vis_npu_check_priorbox_user failed\n", ERR);
            return ERR;
        }
    }
    return 0;
}
