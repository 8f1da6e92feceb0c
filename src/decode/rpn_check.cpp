// Checks of the proposal step's parameters and proposal blobs, and the size
// of its work buffer.
#include "common/vis_log.h"
#include "common/vis_status.h"
#include "decode/decode_common.h"
#include "decode/rcnn_types.h"
#include "decode/rpn_util.h"

namespace
{

// Rejects bad input to the proposal step before any buffer is touched, and tells callers how large
// a work buffer to allocate. The full check goes from scalars to source maps, then work memory,
// then the destination, and each stage relies on limits proved by the one before it. Two
// destination layouts are known: the software one holds a proposal per row, the hardware one runs
// proposals along the width. Nothing here keeps state; the first failure is logged and its code
// returned.
constexpr uint32_t RPN_SW_BLOB_WIDTH = 4;
// In this layout the height is a fixed number of rows and the width counts proposals, the reverse
// of the software layout.
constexpr uint32_t RPN_HW_BLOB_HEIGHT = 6;

// Guards the size calculation. With all four factors bounded and nonzero, their product with the
// bytes per anchor cannot wrap in 64 bits, so the caller only has to compare the result with the
// 32-bit limit.
uint32_t sample_vis_npu_check_rpn_tmp_buf_size_param(uint32_t ratio_anchors_num, uint32_t scale_anchors_num,
                                                     uint32_t conv_height, uint32_t conv_width,
                                                     const uint32_t *total_size)
{
    if (ratio_anchors_num == 0 || ratio_anchors_num > RPN_MAX_ANCHOR_NUM) {
        VIS_ERR("Error,ratio_anchors_num(%u) should be (0, %u]!", ratio_anchors_num, RPN_MAX_ANCHOR_NUM);
        return VIS_NPU_ERR_ILLEGAL_PARAM;
    }
    if (scale_anchors_num == 0 || scale_anchors_num > RPN_MAX_ANCHOR_NUM) {
        VIS_ERR("Error,scale_anchors_num(%u) should be (0, %u]!", scale_anchors_num, RPN_MAX_ANCHOR_NUM);
        return VIS_NPU_ERR_ILLEGAL_PARAM;
    }
    if (conv_height == 0 || conv_height > RPN_MAX_MAP_SIZE) {
        VIS_ERR("Error,conv_height(%u) should be (0, %u]!", conv_height, RPN_MAX_MAP_SIZE);
        return VIS_NPU_ERR_ILLEGAL_PARAM;
    }
    if (conv_width == 0 || conv_width > RPN_MAX_MAP_SIZE) {
        VIS_ERR("Error,conv_width(%u) should be (0, %u]!", conv_width, RPN_MAX_MAP_SIZE);
        return VIS_NPU_ERR_ILLEGAL_PARAM;
    }
    // A null output pointer gives the illegal-parameter code here, whereas the blob and parameter
    // checks below return the null-pointer code.
    if (total_size == nullptr) {
        VIS_ERR("Error,total_size is PF_NULL!");
        return VIS_NPU_ERR_ILLEGAL_PARAM;
    }
    return 0;
}

// Checks one source blob: conv[0] as "score" (2A channels) or conv[1] as
// "bbox" (4A channels).
uint32_t check_rpn_conv_blob(const char *func, const char *name, const vis_blob *blob, uint32_t chn,
                             const rcnn_sw_param *sw_param)
{
    // rpn_gather reads both maps as int32_t, so another element type would be misread.
    if (blob->type != VIS_BLOB_TYPE_S32) {
        VIS_ERR_AT(func, "Error,%s->type(%d) should be %u!", name, static_cast<int>(blob->type), 0u);
        return VIS_NPU_ERR_ILLEGAL_PARAM;
    }
    if (blob->num == 0) {
        VIS_ERR_AT(func, "Error,%s->num(%u) is 0!", name, blob->num);
        return VIS_NPU_ERR_ILLEGAL_PARAM;
    }
    // An exact match is needed: rpn_gather derives the anchor index from the channel number, so a
    // different count would shift anchors or run past the last plane.
    if (blob->shape.whc.chn != chn) {
        VIS_ERR_AT(func, "Error,%s->shape.whc.chn(%u) should be %u!", name, blob->shape.whc.chn, chn);
        return VIS_NPU_ERR_ILLEGAL_PARAM;
    }
    // The map may not be taller than the picture. The picture size was bounded by the scalar
    // check, so this also bounds the anchor count computed later.
    if (blob->shape.whc.height == 0 || blob->shape.whc.height > sw_param->ori_img_height) {
        VIS_ERR_AT(func, "Error,%s->shape.whc.height(%u) should be (0, %u]!", name, blob->shape.whc.height,
                   sw_param->ori_img_height);
        return VIS_NPU_ERR_ILLEGAL_PARAM;
    }
    if (blob->shape.whc.width == 0 || blob->shape.whc.width > sw_param->ori_img_width) {
        VIS_ERR_AT(func, "Error,%s->shape.whc.width(%u) should be (0, %u]!", name, blob->shape.whc.width,
                   sw_param->ori_img_width);
        return VIS_NPU_ERR_ILLEGAL_PARAM;
    }
    // Elements are 4 bytes, so a map 20 wide needs 80 bytes a row and a stride of 64 fails. The
    // product is formed in 64 bits so that it cannot wrap.
    const uint64_t row_bytes = 4ull * blob->shape.whc.width;
    if (row_bytes > blob->stride) {
        VIS_ERR_AT(func, "Error,%s->stride(%u) is less than %llu!", name, blob->stride,
                   static_cast<unsigned long long>(row_bytes));
        return VIS_NPU_ERR_ILLEGAL_PARAM;
    }
    // Padding at the end of a row is allowed, but the stride must stay a multiple of the
    // alignment; conv_elem later divides it by 4 to step in words.
    if (blob->stride % VIS_NPU_RESULT_STRIDE_ALIGN != 0) {
        VIS_ERR_AT(func, "Error,%s->stride(%u) should be %u bytes align!", name, blob->stride,
                   VIS_NPU_RESULT_STRIDE_ALIGN);
        return VIS_NPU_ERR_ILLEGAL_PARAM;
    }
    // Only a zero address is caught. The caller must provide memory that covers stride x height
    // bytes for every channel.
    if (blob->virt_addr == 0) {
        VIS_ERR_AT(func, "Error,%s->virt_addr is 0!", name);
        return VIS_NPU_ERR_ILLEGAL_PARAM;
    }
    return 0;
}

// Needs the scalar check to have passed, since it multiplies the anchor counts and uses the
// picture size as the upper limit of the map size.
uint32_t sample_vis_npu_check_rpn_src_blob(const rcnn_sw_param *sw_param)
{
    // With 3 ratios and 3 scales there are 9 anchors a cell, so the score map must have 18
    // channels (background and object) and the bbox map 36 (four deltas each).
    const uint32_t anchor_num = sw_param->ratio_anchor_num * sw_param->scale_anchor_num;
    uint32_t ret = check_rpn_conv_blob(__func__, "score", &sw_param->conv[0], 2 * anchor_num, sw_param);
    if (ret != 0) {
        return ret;
    }
    return check_rpn_conv_blob(__func__, "bbox", &sw_param->conv[1], 4 * anchor_num, sw_param);
}

// Expects both maps to have passed their own checks. It compares them with each other, then sizes
// the anchor and work memory from the score map.
uint32_t sample_vis_npu_check_rpn_tmp_buf(const rcnn_sw_param *sw_param)
{
    const vis_blob_whc &score = sw_param->conv[0].shape.whc;
    const vis_blob_whc &bbox = sw_param->conv[1].shape.whc;
    // The maps must agree because vis_npu_rpn sizes the work areas from map 0 while rpn_gather
    // loops over the dimensions of map 1. A larger bbox map would write past those areas.
    if (score.height != bbox.height) {
        VIS_ERR("Error,score->shape.whc.height(%u) should be equal to bbox->shape.whc.height(%u)!",
                score.height, bbox.height);
        return VIS_NPU_ERR_ILLEGAL_PARAM;
    }
    if (score.width != bbox.width) {
        VIS_ERR("Error,score->shape.whc.width(%u) should be equal to bbox->shape.whc.width(%u)!", score.width,
                bbox.width);
        return VIS_NPU_ERR_ILLEGAL_PARAM;
    }
    // The anchor count fits in 32 bits (4096 x 4096 x 81); the byte sizes
    // may not, so they are compared in 64 bits.
    const uint64_t anchors = static_cast<uint64_t>(score.height) * score.width * sw_param->ratio_anchor_num *
                             sw_param->scale_anchor_num;
    if (sw_param->anchor_mem.virt_addr == 0) {
        VIS_ERR("Error,anchor_mem->virt_addr is 0!");
        return VIS_NPU_ERR_ILLEGAL_PARAM;
    }
    // rpn_decode reads four int32_t corners for each anchor of each cell, so the table must cover
    // the whole map and not just one cell.
    if (sw_param->anchor_mem.size < RPN_ANCHOR_BYTES * anchors) {
        VIS_ERR("Error,anchor_size(%u) is less than %llu!", sw_param->anchor_mem.size,
                static_cast<unsigned long long>(RPN_ANCHOR_BYTES * anchors));
        return VIS_NPU_ERR_ILLEGAL_PARAM;
    }
    if (sw_param->tmp_mem.virt_addr == 0) {
        VIS_ERR("Error,tmp_mem->virt_addr is 0!");
        return VIS_NPU_ERR_ILLEGAL_PARAM;
    }
    // At the 56 bytes an anchor that rpn_work_areas lays out, a 38 x 50 map with 9 anchors has
    // 17,100 anchors and needs 957,600 bytes.
    if (sw_param->tmp_mem.size < RPN_TMP_BYTES_PER_ANCHOR * anchors) {
        VIS_ERR("Error,tmp_mem->size(%u) is less than %llu!", sw_param->tmp_mem.size,
                static_cast<unsigned long long>(RPN_TMP_BYTES_PER_ANCHOR * anchors));
        return VIS_NPU_ERR_ILLEGAL_PARAM;
    }
    return 0;
}

// Must run before the other stages: they multiply the anchor counts and use the picture size and
// max_roi_num as limits without checking them again.
uint32_t sample_vis_npu_check_rpn_scalars(const rcnn_sw_param *sw_param)
{
    // Messages are given the name of the outer check, not of this helper.
    const char *func = "sample_vis_npu_check_rpn_param";
    // The maps are addressed by fixed index, conv[0] for scores and conv[1] for deltas, so the
    // count has to match exactly.
    if (sw_param->conv_num != RPN_CONV_NUM) {
        VIS_ERR_AT(func, "Error,sw_param->conv_num(%u) must be %u!", sw_param->conv_num, RPN_CONV_NUM);
        return VIS_NPU_ERR_ILLEGAL_PARAM;
    }
    // Each count is bounded separately, which keeps the product of the two small enough for the
    // 32-bit multiplications that follow.
    if (sw_param->ratio_anchor_num == 0 || sw_param->ratio_anchor_num > RPN_MAX_ANCHOR_NUM) {
        VIS_ERR_AT(func, "Error,ratio_anchor_num(%u) should be (0, %u]!", sw_param->ratio_anchor_num,
                   RPN_MAX_ANCHOR_NUM);
        return VIS_NPU_ERR_ILLEGAL_PARAM;
    }
    if (sw_param->scale_anchor_num == 0 || sw_param->scale_anchor_num > RPN_MAX_ANCHOR_NUM) {
        VIS_ERR_AT(func, "Error,scale_anchor_num(%u) should be (0, %u]!", sw_param->scale_anchor_num,
                   RPN_MAX_ANCHOR_NUM);
        return VIS_NPU_ERR_ILLEGAL_PARAM;
    }
    if (sw_param->ori_img_height == 0 || sw_param->ori_img_height > VIS_NPU_MAX_SIZE) {
        VIS_ERR_AT(func, "Error,sw_param->ori_img_height(%u) should be (0, %u]!", sw_param->ori_img_height,
                   VIS_NPU_MAX_SIZE);
        return VIS_NPU_ERR_ILLEGAL_PARAM;
    }
    if (sw_param->ori_img_width == 0 || sw_param->ori_img_width > VIS_NPU_MAX_SIZE) {
        VIS_ERR_AT(func, "Error,sw_param->ori_img_width(%u) should be (0, %u]!", sw_param->ori_img_width,
                   VIS_NPU_MAX_SIZE);
        return VIS_NPU_ERR_ILLEGAL_PARAM;
    }
    // Zero would leave no room for output: suppression returns at once and the output loop writes
    // no row. No upper limit is applied here.
    if (sw_param->max_roi_num == 0) {
        VIS_ERR_AT(func, "Error,sw_param->max_rois(%u) can't be 0!", sw_param->max_roi_num);
        return VIS_NPU_ERR_ILLEGAL_PARAM;
    }
    // A minimum of 1 still admits a box with x1 equal to x2, because sides are counted inclusively
    // and that box is 1 pixel wide.
    if (sw_param->min_box_size == 0 || sw_param->min_box_size > VIS_NPU_MAX_SIZE) {
        VIS_ERR_AT(func, "Error,sw_param->min_box_size(%u) should be (0, %u]!", sw_param->min_box_size,
                   VIS_NPU_MAX_SIZE);
        return VIS_NPU_ERR_ILLEGAL_PARAM;
    }
    if (sw_param->spatial_scale == 0 || sw_param->spatial_scale > VIS_NPU_MAX_SIZE) {
        VIS_ERR_AT(func, "Error,sw_param->spatial_scale(%u) must be (0, %u]!", sw_param->spatial_scale,
                   VIS_NPU_MAX_SIZE);
        return VIS_NPU_ERR_ILLEGAL_PARAM;
    }
    // Zero is allowed. Suppression tests union x threshold < intersection x 4096, so at zero a
    // kept box removes each later box that shares a pixel with it.
    if (sw_param->nms_threshold > VIS_NPU_MAX_THRESHOLD) {
        VIS_ERR_AT(func, "Error,sw_param->nms_threshold(%u) must be [0, %u]!", sw_param->nms_threshold,
                   VIS_NPU_MAX_THRESHOLD);
        return VIS_NPU_ERR_ILLEGAL_PARAM;
    }
    // Zero is allowed and has a special effect: vis_npu_rpn_filter_bbox then returns at once and
    // packs nothing.
    if (sw_param->filter_threshold > VIS_NPU_MAX_THRESHOLD) {
        VIS_ERR_AT(func, "Error,sw_param->filter_threshold(%u) must be [0, %u]!", sw_param->filter_threshold,
                   VIS_NPU_MAX_THRESHOLD);
        return VIS_NPU_ERR_ILLEGAL_PARAM;
    }
    // The sorted list is cut to this length before suppression, so zero would discard the whole
    // list whenever it holds two or more proposals.
    if (sw_param->num_before_nms == 0) {
        VIS_ERR_AT(func, "Error,sw_param->num_before_nms(%u) is 0!", sw_param->num_before_nms);
        return VIS_NPU_ERR_ILLEGAL_PARAM;
    }
    return 0;
}

// Does not test rpn_bbox for null; its caller does so first.
uint32_t sample_vis_npu_check_hw_rpn_dst_blob(const vis_blob *rpn_bbox, uint32_t max_roi_num)
{
    const char *func = __func__;
    if (rpn_bbox->type != VIS_BLOB_TYPE_DETECT_OUT) {
        VIS_ERR_AT(func, "Error,rpn_bbox->type(%d) must be %d!", static_cast<int>(rpn_bbox->type),
                   static_cast<int>(VIS_BLOB_TYPE_DETECT_OUT));
        return VIS_NPU_ERR_ILLEGAL_PARAM;
    }
    if (rpn_bbox->num == 0) {
        VIS_ERR_AT(func, "Error,rpn_bbox->num(%u) is 0!", rpn_bbox->num);
        return VIS_NPU_ERR_ILLEGAL_PARAM;
    }
    if (rpn_bbox->shape.whc.chn != 1) {
        VIS_ERR_AT(func, "Error,rpn_bbox->shape.whc.chn(%u) must be 1!", rpn_bbox->shape.whc.chn);
        return VIS_NPU_ERR_ILLEGAL_PARAM;
    }
    if (rpn_bbox->shape.whc.height != RPN_HW_BLOB_HEIGHT) {
        VIS_ERR_AT(func, "Error,rpn_bbox->shape.whc.height(%u) must be %u!", rpn_bbox->shape.whc.height,
                   RPN_HW_BLOB_HEIGHT);
        return VIS_NPU_ERR_ILLEGAL_PARAM;
    }
    // Unlike the software layout, where max_roi_num is an upper limit on the height, the width
    // here must equal it exactly.
    if (rpn_bbox->shape.whc.width != max_roi_num) {
        VIS_ERR_AT(func, "Error,rpn_bbox->shape.whc.width(%u) must be %u!", rpn_bbox->shape.whc.width,
                   max_roi_num);
        return VIS_NPU_ERR_ILLEGAL_PARAM;
    }
    // max_roi_num may have no upper bound at this point, so the product needs 64 bits:
    // 1,073,741,824 proposals take 4,294,967,296 bytes, which would wrap to 0 in 32 bits and pass.
    const uint64_t row_bytes = 4ull * max_roi_num;
    if (row_bytes > rpn_bbox->stride) {
        VIS_ERR_AT(func, "Error,rpn_bbox->stride(%u) is less than %llu!", rpn_bbox->stride,
                   static_cast<unsigned long long>(row_bytes));
        return VIS_NPU_ERR_ILLEGAL_PARAM;
    }
    if (rpn_bbox->stride % VIS_NPU_RESULT_STRIDE_ALIGN != 0) {
        VIS_ERR_AT(func, "Error,rpn_bbox->stride(%u) must be %u bytes align!", rpn_bbox->stride,
                   VIS_NPU_RESULT_STRIDE_ALIGN);
        return VIS_NPU_ERR_ILLEGAL_PARAM;
    }
    if (rpn_bbox->virt_addr == 0) {
        VIS_ERR_AT(func, "Error,rpn_bbox->virt_addr(%llu) is 0!",
                   static_cast<unsigned long long>(rpn_bbox->virt_addr));
        return VIS_NPU_ERR_ILLEGAL_PARAM;
    }
    return 0;
}

} // namespace

// Gives the bytes to allocate for tmp_mem: cells x anchors per cell x bytes per anchor, the same
// product that the buffer check demands later. *total_size is written only on success and keeps
// its old value after an error.
uint32_t sample_vis_npu_rpn_tmp_buf_size(uint32_t ratio_anchors_num, uint32_t scale_anchors_num,
                                         uint32_t conv_height, uint32_t conv_width, uint32_t *total_size)
{
    uint32_t ret = sample_vis_npu_check_rpn_tmp_buf_size_param(ratio_anchors_num, scale_anchors_num,
                                                               conv_height, conv_width, total_size);
    if (ret != 0) {
        VIS_ERR("Error,sample_vis_npu_check_rpn_tmp_buf_size_param failed!");
        return ret;
    }
    // A wrapped 32-bit size would hand out a buffer far too small.
    const uint64_t size = static_cast<uint64_t>(conv_width) * RPN_TMP_BYTES_PER_ANCHOR *
                          (static_cast<uint64_t>(scale_anchors_num) * conv_height) * ratio_anchors_num;
    // The limit can be reached with arguments that pass the range checks: at 56 bytes an anchor, a
    // 1024 x 1024 map with 81 anchors a cell needs 4,756,340,736 bytes and is refused.
    if (size > VIS_NPU_MAX_U32) {
        VIS_ERR("Error,total_size(%llu) is greater than %u!", static_cast<unsigned long long>(size),
                VIS_NPU_MAX_U32);
        return VIS_NPU_ERR_ILLEGAL_PARAM;
    }
    *total_size = static_cast<uint32_t>(size);
    return 0;
}

// Checks the layout that vis_npu_rpn writes, one row per proposal with four int32_t corners.
uint32_t sample_vis_npu_check_sw_rpn_dst_blob(const vis_blob *rpn_bbox, uint32_t max_roi_num)
{
    // Tested here as well as in sample_vis_npu_check_rpn_dst_blob, because
    // sample_vis_npu_check_rpn_param calls this function directly.
    if (rpn_bbox == nullptr) {
        VIS_ERR("Error,rpn_bbox is PF_NULL!");
        return VIS_NPU_ERR_NULL_PTR;
    }
    if (rpn_bbox->type != VIS_BLOB_TYPE_PROPOSAL) {
        VIS_ERR("Error,rpn_bbox->type(%d) must be %d!", static_cast<int>(rpn_bbox->type),
                static_cast<int>(VIS_BLOB_TYPE_PROPOSAL));
        return VIS_NPU_ERR_ILLEGAL_PARAM;
    }
    if (rpn_bbox->num == 0) {
        VIS_ERR("Error,rpn_bbox->num(%u) is 0!", rpn_bbox->num);
        return VIS_NPU_ERR_ILLEGAL_PARAM;
    }
    if (rpn_bbox->shape.whc.chn != 1) {
        VIS_ERR("Error,rpn_bbox->shape.whc.chn(%u) must be 1!", rpn_bbox->shape.whc.chn);
        return VIS_NPU_ERR_ILLEGAL_PARAM;
    }
    if (rpn_bbox->shape.whc.height == 0 || rpn_bbox->shape.whc.height > max_roi_num) {
        VIS_ERR("Error,rpn_bbox->shape.whc.height(%u) should be (0, %u]!", rpn_bbox->shape.whc.height,
                max_roi_num);
        return VIS_NPU_ERR_ILLEGAL_PARAM;
    }
    if (rpn_bbox->shape.whc.width != RPN_SW_BLOB_WIDTH) {
        VIS_ERR("Error,rpn_bbox->shape.whc.width(%u) must be %u!", rpn_bbox->shape.whc.width,
                RPN_SW_BLOB_WIDTH);
        return VIS_NPU_ERR_ILLEGAL_PARAM;
    }
    // Four corners of 4 bytes make 16 bytes the smallest row; the alignment test below may force a
    // larger one.
    if (rpn_bbox->stride < 4 * RPN_SW_BLOB_WIDTH) {
        VIS_ERR("Error,rpn_bbox->stride(%u) is less than %u!", rpn_bbox->stride, 4 * RPN_SW_BLOB_WIDTH);
        return VIS_NPU_ERR_ILLEGAL_PARAM;
    }
    if (rpn_bbox->stride % VIS_NPU_RESULT_STRIDE_ALIGN != 0) {
        VIS_ERR("Error,rpn_bbox->stride(%u) must be %u bytes align!", rpn_bbox->stride,
                VIS_NPU_RESULT_STRIDE_ALIGN);
        return VIS_NPU_ERR_ILLEGAL_PARAM;
    }
    if (rpn_bbox->virt_addr == 0) {
        VIS_ERR("Error,rpn_bbox->virt_addr(%llu) is 0!",
                static_cast<unsigned long long>(rpn_bbox->virt_addr));
        return VIS_NPU_ERR_ILLEGAL_PARAM;
    }
    return 0;
}

// Picks the check by layout. A null blob keeps its own error code, while a failure in either
// layout check is reported as an illegal parameter.
uint32_t sample_vis_npu_check_rpn_dst_blob(const vis_blob *rpn_bbox, uint32_t max_roi_num,
                                           uint32_t is_sw_layout)
{
    if (rpn_bbox == nullptr) {
        VIS_ERR("Error,rpn_bbox is PF_NULL!");
        return VIS_NPU_ERR_NULL_PTR;
    }
    // Only the value 1 selects the software layout; other nonzero values fall through to the
    // hardware check.
    if (is_sw_layout == 1) {
        if (sample_vis_npu_check_sw_rpn_dst_blob(rpn_bbox, max_roi_num) != 0) {
            VIS_ERR("Error,sample_vis_npu_check_sw_rpn_dst_blob failed!");
            return VIS_NPU_ERR_ILLEGAL_PARAM;
        }
        return 0;
    }
    if (sample_vis_npu_check_hw_rpn_dst_blob(rpn_bbox, max_roi_num) != 0) {
        VIS_ERR("Error,sample_vis_npu_check_hw_rpn_dst_blob failed!");
        return VIS_NPU_ERR_ILLEGAL_PARAM;
    }
    return 0;
}

// Runs the stages in the order they depend on each other and returns the code of the first that
// fails. Later stages may read fields that only an earlier one has bounded, so keep the order when
// adding a check.
uint32_t sample_vis_npu_check_rpn_param(const rcnn_sw_param *sw_param)
{
    if (sw_param == nullptr) {
        VIS_ERR("Error,sw_param is PF_NULL!");
        return VIS_NPU_ERR_NULL_PTR;
    }
    uint32_t ret = sample_vis_npu_check_rpn_scalars(sw_param);
    if (ret != 0) {
        return ret;
    }
    ret = sample_vis_npu_check_rpn_src_blob(sw_param);
    if (ret != 0) {
        VIS_ERR("Error,sample_vis_npu_check_rpn_src_blob failed!");
        return ret;
    }
    // Comes after the source check because the required sizes are computed from map dimensions
    // that must already be in range.
    ret = sample_vis_npu_check_rpn_tmp_buf(sw_param);
    if (ret != 0) {
        VIS_ERR("Error,sample_vis_npu_check_rpn_tmp_buf failed!");
        return ret;
    }
    // The step accepts only the software layout for its output, so the hardware variant is not
    // offered here.
    ret = sample_vis_npu_check_sw_rpn_dst_blob(&sw_param->rpn_bbox, sw_param->max_roi_num);
    if (ret != 0) {
        VIS_ERR("Error,sample_vis_npu_check_sw_rpn_dst_blob failed!");
        return ret;
    }
    return 0;
}
