// Checks everything the YOLO v3 decoder will touch and copies what it needs
// into its flat decode record.
#include <safe_mem_lib.h>

#include "common/vis_log.h"
#include "common/vis_status.h"
#include "decode/yolo_steps.h"
#include "decode/yolov3_decode.h"

namespace
{

// Anchors per cell that the bias rows hold.
constexpr uint32_t YOLOV3_MAX_BBOX_NUM = VIS_YOLOV3_BIAS_NUM / 2;

// The class count is widened before the addition, so neither the sum nor the product is cut to 32
// bits and the caller can compare the true count with VIS_NPU_MAX_U32. With 80 classes and 3
// anchors the result is 3 * (80 + VIS_NPU_YOLO_BOX_VALUES).
uint64_t yolov3_chn_num(const yolov3_sw_param *sw_param)
{
    return (static_cast<uint64_t>(sw_param->class_num) + VIS_NPU_YOLO_BOX_VALUES) *
           sw_param->bbox_num_each_grid;
}

// Adds up width * height * anchors over the scales and stores the sum in *total, which is written
// on success only. Grids of 13x13, 26x26 and 52x52 with 3 anchors give 507 + 2028 + 8112 = 10647
// candidates. The work buffer and the result blobs are checked against this number.
uint32_t sample_vis_npu_check_yolov3_bbox_num(const yolov3_sw_param *sw_param, uint32_t *total)
{
    if (sw_param->bbox_num_each_grid == 0) {
        VIS_ERR("Error,sw_param->bbox_num_each_grid(%u) is 0!", sw_param->bbox_num_each_grid);
        return VIS_NPU_ERR_ILLEGAL_PARAM;
    }
    uint64_t num = 0;
    for (uint32_t s = 0; s < VIS_YOLOV3_SCALE_NUM; ++s) {
        uint32_t height = sw_param->grid_num_height[s];
        uint32_t width = sw_param->grid_num_width[s];
        if (height == 0 || height > VIS_NPU_MAX_SIZE) {
            VIS_ERR("Error,sw_param->grid_num_height[%u](%u) should be (0, %u]!", s, height,
                    VIS_NPU_MAX_SIZE);
            return VIS_NPU_ERR_ILLEGAL_PARAM;
        }
        if (width == 0 || width > VIS_NPU_MAX_SIZE) {
            VIS_ERR("Error,sw_param->grid_num_width[%u](%u) should be (0, %u]!", s, width, VIS_NPU_MAX_SIZE);
            return VIS_NPU_ERR_ILLEGAL_PARAM;
        }
        num += static_cast<uint64_t>(width) * height * sw_param->bbox_num_each_grid;
        // Tested after each scale, so the running sum is back within 32 bits before the next scale
        // is added, and the narrowing into *total loses nothing.
        if (num > VIS_NPU_MAX_U32) {
            VIS_ERR("Error,num(%llu) is greater than %u!", static_cast<unsigned long long>(num),
                    VIS_NPU_MAX_U32);
            return VIS_NPU_ERR_ILLEGAL_PARAM;
        }
    }
    *total = static_cast<uint32_t>(num);
    return 0;
}

// Compares the three output blobs of segment 0 with the grids and the channel count the decoder
// will index them by. It relies on the grids having been range-checked and on the channel count
// fitting 32 bits, so it must run after both of those checks.
uint32_t sample_vis_npu_check_yolov3_get_result_src_blob(const npu_param *npu_param,
                                                         const yolov3_sw_param *sw_param)
{
    // The narrowing keeps the value because the caller has already refused a count above
    // VIS_NPU_MAX_U32.
    uint32_t chn = static_cast<uint32_t>(yolov3_chn_num(sw_param));
    for (uint32_t s = 0; s < VIS_YOLOV3_SCALE_NUM; ++s) {
        const vis_blob *blob = &npu_param->seg_data[0].dst[s];
        // The decoder reads the blob through an int32_t pointer and takes the values as Q12, so
        // another element type would be misread.
        if (blob->type != VIS_BLOB_TYPE_S32) {
            VIS_ERR("Error,blob->type (%d) should be %d!", static_cast<int>(blob->type),
                    static_cast<int>(VIS_BLOB_TYPE_S32));
            return VIS_NPU_ERR_ILLEGAL_PARAM;
        }
        if (blob->num == 0) {
            VIS_ERR("Error,blob->num (%u) is 0!", blob->num);
            return VIS_NPU_ERR_ILLEGAL_PARAM;
        }
        // Equality is required, not just enough channels: the decoder finds anchor a at channel a
        // * (class_num + VIS_NPU_YOLO_BOX_VALUES), so another count means the tensor was laid out
        // for other classes or anchors.
        if (blob->shape.whc.chn != chn) {
            VIS_ERR("Error,blob->shape.whc.chn(%u) must be %u!", blob->shape.whc.chn, chn);
            return VIS_NPU_ERR_ILLEGAL_PARAM;
        }
        uint32_t height = blob->shape.whc.height;
        if (height == 0 || height > VIS_NPU_MAX_SIZE) {
            VIS_ERR("Error,blob->shape.whc.height(%u) must be (0, %u]!", height, VIS_NPU_MAX_SIZE);
            return VIS_NPU_ERR_ILLEGAL_PARAM;
        }
        // The decoder walks the scale's grid through the blob: a blob of
        // fewer rows or columns would be read past its end.
        if (height < sw_param->grid_num_height[s]) {
            VIS_ERR("Error,blob->shape.whc.height(%u) is less than %u!", height,
                    sw_param->grid_num_height[s]);
            return VIS_NPU_ERR_ILLEGAL_PARAM;
        }
        uint32_t width = blob->shape.whc.width;
        if (width == 0 || width > VIS_NPU_MAX_SIZE) {
            VIS_ERR("Error,blob->shape.whc.width(%u) must be (0, %u]!", width, VIS_NPU_MAX_SIZE);
            return VIS_NPU_ERR_ILLEGAL_PARAM;
        }
        // A blob wider than the grid is accepted, since the decoder steps from row to row by the
        // stride and not by the width.
        if (width < sw_param->grid_num_width[s]) {
            VIS_ERR("Error,blob->shape.whc.width(%u) is less than %u!", width, sw_param->grid_num_width[s]);
            return VIS_NPU_ERR_ILLEGAL_PARAM;
        }
        // A row of 13 values takes 52 bytes; with a smaller stride the next row would begin inside
        // this one. The product is formed in 64 bits before the comparison.
        uint64_t row_bytes = static_cast<uint64_t>(width) * sizeof(int32_t);
        if (blob->stride < row_bytes) {
            VIS_ERR("Error,blob->stride(%u) is less than %u!", blob->stride,
                    static_cast<uint32_t>(row_bytes));
            return VIS_NPU_ERR_ILLEGAL_PARAM;
        }
        if (blob->stride % VIS_NPU_RESULT_STRIDE_ALIGN != 0) {
            VIS_ERR("Error,blob->stride(%u) is not %u bytes align!", blob->stride,
                    VIS_NPU_RESULT_STRIDE_ALIGN);
            return VIS_NPU_ERR_ILLEGAL_PARAM;
        }
        if (blob->virt_addr == 0) {
            VIS_ERR("Error,blob->virt_addr is 0!");
            return VIS_NPU_ERR_ILLEGAL_PARAM;
        }
    }
    return 0;
}

// Checks that the scratch block can hold what the decoder lays out in it: the float map of one
// scale, then total decoded_box records, then total sort_range records. The caller must have made
// sure that npu_param->model is not null.
uint32_t sample_vis_npu_check_yolov3_get_result_tmp_buf(const npu_param *npu_param,
                                                        const yolov3_sw_param *sw_param, uint32_t total)
{
    if (sw_param->get_result_tmp_buf.virt_addr == 0) {
        VIS_ERR("Error,sw_param->get_result_tmp_buf.virt_addr(%llu) is 0!",
                static_cast<unsigned long long>(sw_param->get_result_tmp_buf.virt_addr));
        return VIS_NPU_ERR_ILLEGAL_PARAM;
    }
    // The map region holds the largest scale; sized by the model's output
    // nodes, and never below what the grids make the decoder write.
    const npu_seg &seg = npu_param->model->seg[0];
    // The largest scale counts, not the sum, because the scales are decoded one after another into
    // the same map. In the 13, 26 and 52 example the 52x52 grid alone decides the size.
    uint64_t map_bytes = 0;
    for (uint32_t s = 0; s < VIS_YOLOV3_SCALE_NUM; ++s) {
        const npu_node &node = seg.dst_node[s];
        uint64_t node_bytes = static_cast<uint64_t>(node.shape.whc.width) * node.shape.whc.height *
                              node.shape.whc.chn * sizeof(float);
        uint64_t grid_bytes = static_cast<uint64_t>(sw_param->grid_num_width[s]) *
                              sw_param->grid_num_height[s] * yolov3_chn_num(sw_param) * sizeof(float);
        map_bytes = node_bytes > map_bytes ? node_bytes : map_bytes;
        map_bytes = grid_bytes > map_bytes ? grid_bytes : map_bytes;
    }
    // Room is kept for all candidates, since at a low threshold each of them may become a box. The
    // value stays in 64 bits, so a need beyond 4 GiB fails the comparison below and does not wrap
    // to a small number.
    uint64_t need = map_bytes + (sizeof(decoded_box) + sizeof(sort_range)) * static_cast<uint64_t>(total);
    if (sw_param->get_result_tmp_buf.size < need) {
        VIS_ERR("Error,sw_param->get_result_tmp_buf.size(%u) is less than %llu!",
                sw_param->get_result_tmp_buf.size, static_cast<unsigned long long>(need));
        return VIS_NPU_ERR_ILLEGAL_PARAM;
    }
    return 0;
}

// Runs the checks in the order they depend on each other: the class count is bounded before it
// enters the channel count, the grids give the total, and the total then sizes the work buffer and
// the results. The first failure ends the run and its code is returned.
uint32_t sample_vis_npu_check_yolov3_param(const npu_param *npu_param, const yolov3_sw_param *sw_param)
{
    // At least one class is needed because the decoder takes the first class as its starting best
    // without testing the count.
    if (sw_param->class_num == 0 || sw_param->class_num > VIS_NPU_MAX_CLASS_NUM) {
        VIS_ERR("Error,sw_param->class_num(%u) should be (0, %u]!", sw_param->class_num,
                VIS_NPU_MAX_CLASS_NUM);
        return VIS_NPU_ERR_ILLEGAL_PARAM;
    }
    // The image width, like the height below, divides an anchor's extent in the decoder, so zero
    // must not get through.
    if (sw_param->ori_img_width == 0 || sw_param->ori_img_width > VIS_NPU_MAX_SIZE) {
        VIS_ERR("Error,sw_param->ori_img_width(%u) should be (0, %u]!", sw_param->ori_img_width,
                VIS_NPU_MAX_SIZE);
        return VIS_NPU_ERR_ILLEGAL_PARAM;
    }
    if (sw_param->ori_img_height == 0 || sw_param->ori_img_height > VIS_NPU_MAX_SIZE) {
        VIS_ERR("Error,sw_param->ori_img_height(%u) should be (0, %u]!", sw_param->ori_img_height,
                VIS_NPU_MAX_SIZE);
        return VIS_NPU_ERR_ILLEGAL_PARAM;
    }
    // Thresholds are unsigned with 12 fraction bits, so 0.5 is 2048. Zero is allowed and just the
    // upper bound needs a test.
    if (sw_param->conf_threshold > VIS_NPU_MAX_THRESHOLD) {
        VIS_ERR("Error,sw_param->conf_threshold(%u) must be [0, %u]!", sw_param->conf_threshold,
                VIS_NPU_MAX_THRESHOLD);
        return VIS_NPU_ERR_ILLEGAL_PARAM;
    }
    if (sw_param->nms_threshold > VIS_NPU_MAX_THRESHOLD) {
        VIS_ERR("Error,sw_param->nms_threshold(%u) must be [0, %u]!", sw_param->nms_threshold,
                VIS_NPU_MAX_THRESHOLD);
        return VIS_NPU_ERR_ILLEGAL_PARAM;
    }
    uint32_t total = 0;
    uint32_t ret = sample_vis_npu_check_yolov3_bbox_num(sw_param, &total);
    if (ret != 0) {
        VIS_ERR("Error,sample_vis_npu_check_yolov3_bbox_num failed!");
        return ret;
    }
    uint64_t chn = yolov3_chn_num(sw_param);
    // Beyond this point the count is handled in 32 bits, both by the source blob check and by the
    // decoder's own step from cell to cell in the map.
    if (chn > VIS_NPU_MAX_U32) {
        VIS_ERR("Error,chn(%llu) is greater than %u!", static_cast<unsigned long long>(chn), VIS_NPU_MAX_U32);
        return VIS_NPU_ERR_ILLEGAL_PARAM;
    }
    ret = sample_vis_npu_check_yolov3_get_result_src_blob(npu_param, sw_param);
    if (ret != 0) {
        VIS_ERR("Error,sample_vis_npu_check_yolov3_get_result_src_blob failed!");
        return ret;
    }
    ret = sample_vis_npu_check_yolov3_get_result_tmp_buf(npu_param, sw_param, total);
    if (ret != 0) {
        VIS_ERR("Error,sample_vis_npu_check_yolov3_get_result_tmp_buf failed!");
        return ret;
    }
    // The total is the most boxes that can come out, reached when all candidates pass the
    // threshold and none is suppressed, so it is the count handed over for the result blobs.
    ret = sample_vis_npu_check_get_result_dst_blob(&sw_param->bbox, &sw_param->score,
                                                   &sw_param->class_roi_num, total, sw_param->class_num);
    if (ret != 0) {
        VIS_ERR("Error,sample_vis_npu_check_get_result_dst_blob failed!");
        return ret;
    }
    // Each anchor of a cell reads its own pair of the scale's bias row. Last
    // of the checks, so that each of the others still reports its own case
    // (a channel count beyond 32 bits needs millions of anchors), and before
    // anything is read.
    if (sw_param->bbox_num_each_grid > YOLOV3_MAX_BBOX_NUM) {
        VIS_ERR("Error,sw_param->bbox_num_each_grid(%u) should be (0, %u]!", sw_param->bbox_num_each_grid,
                YOLOV3_MAX_BBOX_NUM);
        return VIS_NPU_ERR_ILLEGAL_PARAM;
    }
    return 0;
}

} // namespace

// Validates both inputs and then fills the record. Until all checks have passed, param is left as
// the caller gave it. The result borrows memory from sw_param and from the blobs, so these must
// outlive the record.
uint32_t sample_vis_npu_check_and_fill_yolov3_get_result_param(npu_param *npu_param,
                                                               yolov3_sw_param *sw_param,
                                                               yolov3_get_result_param *param)
{
    if (npu_param == nullptr || sw_param == nullptr || param == nullptr) {
        VIS_ERR("Error,npu_param or sw_param or param is PF_NULL!");
        return VIS_NPU_ERR_NULL_PTR;
    }
    // The work buffer is sized from the model's output nodes.
    if (npu_param->model == nullptr) {
        VIS_ERR("Error,npu_param->model is PF_NULL!");
        return VIS_NPU_ERR_NULL_PTR;
    }
    uint32_t ret = sample_vis_npu_check_yolov3_param(npu_param, sw_param);
    if (ret != 0) {
        VIS_ERR("Error,sample_vis_npu_check_yolov3_param failed!");
        return ret;
    }
    // Addresses and strides are taken over, not the tensor data; the decoder reads the blobs in
    // place.
    for (uint32_t s = 0; s < VIS_YOLOV3_SCALE_NUM; ++s) {
        param->src_addr[s] = npu_param->seg_data[0].dst[s].virt_addr;
        param->src_stride[s] = npu_param->seg_data[0].dst[s].stride;
        // Source and destination rows have the same declared length, VIS_YOLOV3_BIAS_NUM floats,
        // so a whole row is copied at once.
        if (memcpy_s(param->bias[s], sizeof param->bias[s], sw_param->bias[s], sizeof sw_param->bias[s]) !=
            EOK) {
            VIS_ERR("Error,memcpy_s param->bias[%u] failed!", s);
            return VIS_NPU_ERR_ILLEGAL_PARAM;
        }
    }
    // These two are pointers into sw_param, unlike the copied bias rows: a change to the grids
    // after this call would reach the decoder without having been checked.
    param->grid_num_width = sw_param->grid_num_width;
    param->grid_num_height = sw_param->grid_num_height;
    param->bbox_num_each_grid = sw_param->bbox_num_each_grid;
    param->class_num = sw_param->class_num;
    param->ori_img_width = sw_param->ori_img_width;
    param->ori_img_height = sw_param->ori_img_height;
    param->nms_threshold = sw_param->nms_threshold;
    param->conf_threshold = sw_param->conf_threshold;
    // Just the start of the scratch block is passed on. The decoder works out the map size and the
    // total again from the grids, so its formula must not ask for more than the buffer check above
    // allows.
    param->tmp_buf_addr = sw_param->get_result_tmp_buf.virt_addr;
    param->dst_score_addr = sw_param->score.virt_addr;
    param->dst_bbox_addr = sw_param->bbox.virt_addr;
    param->dst_roi_num_addr = sw_param->class_roi_num.virt_addr;
    return 0;
}
