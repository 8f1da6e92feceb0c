/*
 * Validates everything a decoder of one flat vector relies on before it touches memory. Scalars
 * come first because the later steps build on them: the vector length is narrowed for the source
 * blob check, and the grid and class counts size the result blobs. The work buffer is measured
 * last, against a need the caller has computed. Each helper logs under the check name passed to
 * it, and the shared routine adds its own line before handing back the helper's status.
 */
#include "decode/decode_common_flat.h"

#include "common/vis_log.h"
#include "common/vis_status.h"
#include "decode/decode_common.h"

namespace
{

// The type test comes first, as the width is then read as a count of s32 values. Any nonzero num
// is accepted, while channel and height must be exactly 1.
uint32_t check_src_blob(const char *name, const vis_blob *blob, uint32_t len)
{
    if (blob->type != VIS_BLOB_TYPE_VEC_S32) {
        VIS_ERR_AT(name, "Error,blob->type (%d) must be %u!", static_cast<int>(blob->type),
                   static_cast<uint32_t>(VIS_BLOB_TYPE_VEC_S32));
        return VIS_NPU_ERR_ILLEGAL_PARAM;
    }
    if (blob->num == 0) {
        VIS_ERR_AT(name, "Error,blob->num (%u) is 0!", blob->num);
        return VIS_NPU_ERR_ILLEGAL_PARAM;
    }
    if (blob->shape.whc.chn != 1) {
        VIS_ERR_AT(name, "Error,blob->shape.whc.chn(%u) must be 1!", blob->shape.whc.chn);
        return VIS_NPU_ERR_ILLEGAL_PARAM;
    }
    if (blob->shape.whc.height != 1) {
        VIS_ERR_AT(name, "Error,blob->shape.whc.height(%u) must be 1!", blob->shape.whc.height);
        return VIS_NPU_ERR_ILLEGAL_PARAM;
    }
    // Unlike the result blobs, which may be wider than needed, the source must match exactly: a
    // different width means that the parameters do not describe this network's output.
    if (blob->shape.whc.width != len) {
        VIS_ERR_AT(name, "Error,blob->shape.whc.width(%u) must be %u!", blob->shape.whc.width, len);
        return VIS_NPU_ERR_ILLEGAL_PARAM;
    }
    // The product is formed in 64 bits because len may be as large as 2^32 - 1, and four times
    // that does not fit in 32.
    uint64_t row_bytes = static_cast<uint64_t>(len) * sizeof(int32_t);
    if (blob->stride < row_bytes) {
        VIS_ERR_AT(name, "Error,blob->stride(%u) is less than %llu!", blob->stride,
                   static_cast<unsigned long long>(row_bytes));
        return VIS_NPU_ERR_ILLEGAL_PARAM;
    }
    if (blob->stride % VIS_NPU_RESULT_STRIDE_ALIGN != 0) {
        VIS_ERR_AT(name, "Error,blob->stride(%u) is not %u bytes align!", blob->stride,
                   VIS_NPU_RESULT_STRIDE_ALIGN);
        return VIS_NPU_ERR_ILLEGAL_PARAM;
    }
    if (blob->virt_addr == 0) {
        VIS_ERR_AT(name, "Error,blob->virt_addr is 0!");
        return VIS_NPU_ERR_ILLEGAL_PARAM;
    }
    return 0;
}

// The need stays in 64 bits for the comparison and the message, so a requirement of 2^32 bytes is
// not cut to 0 and accepted.
uint32_t check_tmp_buf(const char *name, const vis_mem_info *buf, uint64_t need)
{
    if (buf->virt_addr == 0) {
        VIS_ERR_AT(name, "Error,sw_param->get_result_tmp_buf.virt_addr(%llu) is 0!",
                   static_cast<unsigned long long>(buf->virt_addr));
        return VIS_NPU_ERR_ILLEGAL_PARAM;
    }
    if (buf->size < need) {
        VIS_ERR_AT(name, "Error,sw_param->get_result_tmp_buf.size(%u) is less than %llu!", buf->size,
                   static_cast<unsigned long long>(need));
        return VIS_NPU_ERR_ILLEGAL_PARAM;
    }
    return 0;
}

// Serves both grid and image dimensions: 0 and 4097 fail, 1 and 4096 pass.
bool size_in_range(uint32_t v)
{
    return v != 0 && v <= VIS_NPU_MAX_SIZE;
}

} // namespace

// All pointers, including those inside the argument record, must be non-null on entry. Returns 0
// only when every stage has passed, and nothing is written to the blobs or the work buffer.
uint32_t vis_npu_check_flat_param(const vis_npu_flat_check_names *names, const npu_param *npu_param,
                                  const vis_npu_flat_check_args *a)
{
    const char *fn = names->param;
    if (a->class_num == 0 || a->class_num > VIS_NPU_MAX_CLASS_NUM) {
        VIS_ERR_AT(fn, "Error,sw_param->class_num(%u) should be (0, %u]!", a->class_num,
                   VIS_NPU_MAX_CLASS_NUM);
        return VIS_NPU_ERR_ILLEGAL_PARAM;
    }
    if (a->bbox_num_each_grid == 0) {
        VIS_ERR_AT(fn, "Error,sw_param->bbox_num_each_grid(%u) is 0!", a->bbox_num_each_grid);
        return VIS_NPU_ERR_ILLEGAL_PARAM;
    }
    // Each anchor reads its own pair of the anchor sizes.
    if (a->max_bbox_num_each_grid != 0 && a->bbox_num_each_grid > a->max_bbox_num_each_grid) {
        VIS_ERR_AT(fn, "Error,sw_param->bbox_num_each_grid(%u) should be (0, %u]!", a->bbox_num_each_grid,
                   a->max_bbox_num_each_grid);
        return VIS_NPU_ERR_ILLEGAL_PARAM;
    }
    if (!size_in_range(a->grid_num_height)) {
        VIS_ERR_AT(fn, "Error,sw_param->grid_num_height(%u) should be (0, %u]!", a->grid_num_height,
                   VIS_NPU_MAX_SIZE);
        return VIS_NPU_ERR_ILLEGAL_PARAM;
    }
    if (!size_in_range(a->grid_num_width)) {
        VIS_ERR_AT(fn, "Error,sw_param->grid_num_width(%u) should be (0, %u]!", a->grid_num_width,
                   VIS_NPU_MAX_SIZE);
        return VIS_NPU_ERR_ILLEGAL_PARAM;
    }
    if (!size_in_range(a->ori_img_width)) {
        VIS_ERR_AT(fn, "Error,sw_param->ori_img_width(%u) should be (0, %u]!", a->ori_img_width,
                   VIS_NPU_MAX_SIZE);
        return VIS_NPU_ERR_ILLEGAL_PARAM;
    }
    if (!size_in_range(a->ori_img_height)) {
        VIS_ERR_AT(fn, "Error,sw_param->ori_img_height(%u) should be (0, %u]!", a->ori_img_height,
                   VIS_NPU_MAX_SIZE);
        return VIS_NPU_ERR_ILLEGAL_PARAM;
    }
    // Zero is a valid threshold, unlike the sizes above, so only the upper end is tested; 4096
    // stands for 1.0.
    if (a->conf_threshold > VIS_NPU_MAX_THRESHOLD) {
        VIS_ERR_AT(fn, "Error,sw_param->conf_threshold(%u) must be [0, %u]!", a->conf_threshold,
                   VIS_NPU_MAX_THRESHOLD);
        return VIS_NPU_ERR_ILLEGAL_PARAM;
    }
    if (a->nms_threshold > VIS_NPU_MAX_THRESHOLD) {
        VIS_ERR_AT(fn, "Error,sw_param->nms_threshold(%u) must be [0, %u]!", a->nms_threshold,
                   VIS_NPU_MAX_THRESHOLD);
        return VIS_NPU_ERR_ILLEGAL_PARAM;
    }
    // Has to precede the source check, which receives the length cast to 32 bits. A length of 2^32
    // + 5 would arrive there as 5 and could match a tiny blob.
    if (a->vector_len > VIS_NPU_MAX_U32) {
        VIS_ERR_AT(fn, "Error,width(%llu) is greater than %u!",
                   static_cast<unsigned long long>(a->vector_len), VIS_NPU_MAX_U32);
        return VIS_NPU_ERR_ILLEGAL_PARAM;
    }
    uint32_t ret =
        check_src_blob(names->src_blob, &npu_param->seg_data[0].dst[0], static_cast<uint32_t>(a->vector_len));
    if (ret != 0) {
        VIS_ERR_AT(fn, "Error,%s failed!", names->src_blob);
        return ret;
    }
    // The vector length bounds the box count: it holds at least five values a box.
    uint32_t total = a->bbox_num_each_grid * a->grid_num_height * a->grid_num_width;
    // Every class may report every box, so the result blobs are sized for the worst case. A 13 by
    // 13 grid with 5 boxes per cell gives a total of 845 per class.
    ret = sample_vis_npu_check_get_result_dst_blob(a->bbox, a->score, a->class_roi_num, total, a->class_num);
    if (ret != 0) {
        VIS_ERR_AT(fn, "Error,sample_vis_npu_check_get_result_dst_blob failed!");
        return ret;
    }
    // The required size is taken as given, so the caller must derive it from the same counts that
    // were checked above.
    ret = check_tmp_buf(names->tmp_buf, a->tmp_buf, a->tmp_need);
    if (ret != 0) {
        VIS_ERR_AT(fn, "Error,%s failed!", names->tmp_buf);
        return ret;
    }
    return 0;
}
