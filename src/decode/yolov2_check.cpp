// Checks everything the YOLO v2 decoder will touch and copies what it needs
// into its flat decode record.
#include "common/vis_log.h"
#include "common/vis_status.h"
#include "decode/decode_common_flat.h"
#include "decode/yolo_steps.h"
#include "decode/yolov2_decode.h"

namespace
{

// Function names handed to the shared flat check; the first also appears in this function's own
// failure message.
const vis_npu_flat_check_names YOLOV2_CHECK_NAMES = {
    "sample_vis_npu_check_yolov2_param",
    "sample_vis_npu_check_yolov2_get_result_src_blob",
    "sample_vis_npu_check_yolov2_get_result_tmp_buf",
};

} // namespace

uint32_t sample_vis_npu_check_and_fill_yolov2_get_result_param(npu_param *npu_param,
                                                               yolov2_sw_param *sw_param,
                                                               yolov2_get_result_param *param)
{
    // Must come before the argument record is built, which already reads through sw_param.
    if (npu_param == nullptr || sw_param == nullptr || param == nullptr) {
        VIS_ERR("Error,npu_param or sw_param or param is PF_NULL!");
        return VIS_NPU_ERR_NULL_PTR;
    }
    // Widened to 64 bits before any multiplication, so the products below are computed in 64 bits
    // too.
    const uint64_t b = sw_param->bbox_num_each_grid;
    const uint64_t c = sw_param->class_num;
    const uint64_t g = static_cast<uint64_t>(sw_param->grid_num_height) * sw_param->grid_num_width;
    vis_npu_flat_check_args args{};
    args.class_num = sw_param->class_num;
    args.bbox_num_each_grid = sw_param->bbox_num_each_grid;
    args.max_bbox_num_each_grid = VIS_YOLOV2_MAX_BBOX_NUM;
    args.grid_num_height = sw_param->grid_num_height;
    args.grid_num_width = sw_param->grid_num_width;
    args.ori_img_width = sw_param->ori_img_width;
    args.ori_img_height = sw_param->ori_img_height;
    args.conf_threshold = sw_param->conf_threshold;
    args.nms_threshold = sw_param->nms_threshold;
    // Values in the output vector: each anchor has five box values and its class scores. A 13 x 13
    // grid with 5 anchors and 20 classes needs 25 * 845 = 21125.
    args.vector_len = (c + VIS_NPU_YOLO_BOX_VALUES) * g * b;
    // Vector and map as floats, the sort stack and the candidate boxes; in
    // 64 bits so that large grids cannot wrap the need.
    args.tmp_need = (8 * c + 76) * g * b;
    args.tmp_buf = &sw_param->get_result_tmp_buf;
    args.bbox = &sw_param->bbox;
    args.score = &sw_param->score;
    args.class_roi_num = &sw_param->class_roi_num;
    uint32_t ret = vis_npu_check_flat_param(&YOLOV2_CHECK_NAMES, npu_param, &args);
    if (ret != 0) {
        VIS_ERR("Error,%s failed!", YOLOV2_CHECK_NAMES.param);
        return ret;
    }
    // The record is filled only after the check has passed, so on an error the caller's param is
    // left as it was.
    param->src_addr = npu_param->seg_data[0].dst[0].virt_addr;
    param->grid_num_width = sw_param->grid_num_width;
    param->grid_num_height = sw_param->grid_num_height;
    param->bbox_num_each_grid = sw_param->bbox_num_each_grid;
    param->class_num = sw_param->class_num;
    param->ori_img_width = sw_param->ori_img_width;
    param->ori_img_height = sw_param->ori_img_height;
    param->nms_threshold = sw_param->nms_threshold;
    param->conf_threshold = sw_param->conf_threshold;
    // The decoder reads two values an anchor, width at 2 * a and height at 2 * a + 1, in grid
    // cells.
    param->bias = sw_param->bias;
    param->tmp_buf_addr = sw_param->get_result_tmp_buf.virt_addr;
    param->dst_score_addr = sw_param->score.virt_addr;
    param->dst_bbox_addr = sw_param->bbox.virt_addr;
    param->dst_roi_num_addr = sw_param->class_roi_num.virt_addr;
    return 0;
}
