// Conversion of a proposal blob's corners from Q12 to pixels, in place.
#include "common/vis_log.h"
#include "common/vis_status.h"
#include "decode/decode_common.h"
#include "decode/rcnn_types.h"
#include "decode/rpn_util.h"
#include "vis/sample_common_vis_mem.h"

namespace
{

// Divides proposal corners by the Q12 unit where they lie, for either blob layout. The proposal
// layout is converted row by row over its full height; the detection layout starts with a proposal
// count, followed by an aligned header end and one plane per corner, and is flushed from the cache
// afterwards. A second call on the same blob would divide the corners again.
constexpr uint32_t RPN_CORNER_NUM = 4;
constexpr uint64_t RPN_HW_HEADER_ALIGN = 32;

inline void q12_to_pixels(int32_t *v)
{
    *v /= static_cast<int32_t>(VIS_NPU_Q12_ONE); // toward zero, as the engine does
}

} // namespace

uint32_t sample_vis_npu_trans_rpn_bbox_data_type(vis_blob *rpn_bbox)
{
    if (rpn_bbox == nullptr) {
        VIS_ERR("Error,bbox is PF_NULL!");
        return VIS_NPU_ERR_NULL_PTR;
    }
    if (rpn_bbox->virt_addr == 0) {
        VIS_ERR("Error,bbox->virt_addr can't be 0!");
        return VIS_NPU_ERR_NULL_PTR;
    }
    uint8_t *base = rpn_ptr<uint8_t>(rpn_bbox->virt_addr);
    if (rpn_bbox->type == VIS_BLOB_TYPE_PROPOSAL) {
        for (uint32_t i = 0; i < rpn_bbox->shape.whc.height; i++) {
            int32_t *row = reinterpret_cast<int32_t *>(base + static_cast<size_t>(i) * rpn_bbox->stride);
            for (uint32_t k = 0; k < RPN_CORNER_NUM; k++) {
                q12_to_pixels(&row[k]);
            }
        }
        return 0;
    }
    if (rpn_bbox->type != VIS_BLOB_TYPE_DETECT_OUT) {
        VIS_ERR("Error,bbox->type(%d) must be %d or %d!", static_cast<int>(rpn_bbox->type),
                static_cast<int>(VIS_BLOB_TYPE_PROPOSAL), static_cast<int>(VIS_BLOB_TYPE_DETECT_OUT));
        return VIS_NPU_ERR_ILLEGAL_PARAM;
    }
    // The header takes 4 bytes a channel, rounded up: one channel gives 4, which becomes 32, so
    // the first plane starts at byte 32.
    const uint64_t header = rpn_align_up(4ull * rpn_bbox->shape.whc.chn, RPN_HW_HEADER_ALIGN);
    const uint64_t size = header + static_cast<uint64_t>(rpn_bbox->num) * rpn_bbox->shape.whc.height *
                                       rpn_bbox->shape.whc.chn * rpn_bbox->stride;
    // The count comes from the engine's output: it must stay inside the
    // blob's planes, and the blob inside what one flush can cover.
    const uint32_t count = *reinterpret_cast<const uint32_t *>(base);
    // There must be four corner planes, and the count must fit both the declared width and the
    // bytes of one row.
    if (rpn_bbox->shape.whc.height < RPN_CORNER_NUM || count > rpn_bbox->shape.whc.width ||
        4ull * count > rpn_bbox->stride) {
        VIS_ERR("Error,bbox's proposal count(%u) is greater than %u!", count, rpn_bbox->shape.whc.width);
        return VIS_NPU_ERR_ILLEGAL_PARAM;
    }
    // Tested before the loop so that a refused blob keeps its Q12 values.
    if (size > VIS_NPU_MAX_U32) {
        VIS_ERR("Error,bbox's size(%llu) is greater than %u!", static_cast<unsigned long long>(size),
                VIS_NPU_MAX_U32);
        return VIS_NPU_ERR_ILLEGAL_PARAM;
    }
    // Each plane holds one corner for all proposals, and only its first count entries are
    // converted.
    for (uint32_t k = 0; k < RPN_CORNER_NUM; k++) {
        int32_t *plane =
            reinterpret_cast<int32_t *>(base + header + static_cast<size_t>(k) * rpn_bbox->stride);
        for (uint32_t i = 0; i < count; i++) {
            q12_to_pixels(&plane[i]);
        }
    }
    // Comes after the writes so that it covers the converted values. If it fails, the corners in
    // memory have already been divided.
    const int32_t ret =
        sample_common_vis_flush_cache(rpn_bbox->phys_addr, rpn_bbox->virt_addr, static_cast<uint32_t>(size));
    if (ret != 0) {
        VIS_ERR("Error,sample_common_vis_flush_cache failed!");
        return static_cast<uint32_t>(ret);
    }
    return 0;
}
