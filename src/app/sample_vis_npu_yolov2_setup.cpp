// The YOLO v2 network's records, set-up and tear-downs.
#include <safe_mem_lib.h>

#include "app/sample_vis_npu_yolo_entries.h"
#include "app/yolo_sw_block.h"
#include "common/vis_log.h"
#include "common/vis_status.h"
#include "runtime/sample_common_vis_npu.h"
#include "vis/sample_common_vis_pipeline.h"

// Shared by the software and hardware v2 entries, so only one of them can use these records at a
// time.
vis_npu_model g_yolov2_model;
npu_param g_yolov2_npu_param;
yolov2_sw_param g_yolov2_sw_param;

namespace
{

constexpr uint32_t YOLOV2_BBOX_EACH_GRID = 5;
constexpr uint32_t YOLOV2_CLASS_NUM = 5;
constexpr uint32_t YOLOV2_GRID_NUM = 13;
// Fixed point with 4096 as one: 1228 / 4096 = 0.2998 and 1024 / 4096 = 0.25. The YOLOV2_HW row
// repeats both numbers.
constexpr uint32_t YOLOV2_NMS_THRESHOLD = 1228;  // 0.2998
constexpr uint32_t YOLOV2_CONF_THRESHOLD = 1024; // 0.25

// Anchor widths and heights in grid cells.
const float g_yolov2_bias[VIS_YOLOV2_BIAS_NUM] = {1.08f,  1.19f, 3.42f, 4.41f,  6.63f,
                                                  11.38f, 9.42f, 5.11f, 16.62f, 10.52f};

// The block only borrows: its pointers lead into *sw, which must be non-null and stay alive while
// the block is used.
yolo_sw_block block_of(yolov2_sw_param *sw)
{
    return {&sw->get_result_tmp_buf, &sw->class_roi_num, &sw->bbox, &sw->score};
}

// Fills the parameters and blob headers without allocating the work block. The image size comes
// from the network's input blob, so the runtime record must already be built.
uint32_t sample_vis_npu_yolov2_sw_param_init(const npu_param *param, yolov2_sw_param *sw)
{
    sw->ori_img_height = param->seg_data[0].src[0].shape.whc.height;
    sw->ori_img_width = param->seg_data[0].src[0].shape.whc.width;
    sw->bbox_num_each_grid = YOLOV2_BBOX_EACH_GRID;
    sw->class_num = YOLOV2_CLASS_NUM;
    sw->grid_num_height = YOLOV2_GRID_NUM;
    sw->grid_num_width = YOLOV2_GRID_NUM;
    sw->nms_threshold = YOLOV2_NMS_THRESHOLD;
    sw->conf_threshold = YOLOV2_CONF_THRESHOLD;
    // The ten values are five width and height pairs, one for each of the YOLOV2_BBOX_EACH_GRID
    // boxes of a cell. A changed box count needs a matching table.
    if (memcpy_s(sw->bias, sizeof(sw->bias), g_yolov2_bias, sizeof(g_yolov2_bias)) != 0) {
        VIS_ERR("Error,memcpy_s yolov2_sw_param->bias failed!");
        return VIS_NPU_ERR_ILLEGAL_PARAM;
    }
    // 5 x 5 x 13 x 13 = 4225; the cast on the first factor makes the whole product 64-bit.
    const uint64_t n = static_cast<uint64_t>(sw->class_num) * sw->bbox_num_each_grid * sw->grid_num_height *
                       sw->grid_num_width;
    const yolo_sw_block blk = block_of(sw);
    yolo_sw_blob_headers(&blk, sw->class_num, n);
    return 0;
}

// Reads the counts from *sw, so it has to follow sample_vis_npu_yolov2_sw_param_init.
uint32_t sample_vis_npu_yolov2_sw_mem_init(yolov2_sw_param *sw)
{
    const uint64_t gb =
        static_cast<uint64_t>(sw->grid_num_height) * sw->grid_num_width * sw->bbox_num_each_grid;
    // With 5 classes each box takes 8 x 5 + 76 = 116 bytes, and 13 x 13 x 5 = 845 boxes make 98020
    // bytes. More classes enlarge both this and the result count passed below.
    const uint64_t scratch = (8u * static_cast<uint64_t>(sw->class_num) + 76u) * gb;
    const yolo_sw_block blk = block_of(sw);
    return yolo_sw_mem_init(__func__, "yolov2_sw_init", &blk, scratch, sw->class_num, sw->class_num * gb);
}

uint32_t sample_vis_npu_yolov2_sw_init(const npu_param *param, yolov2_sw_param *sw)
{
    uint32_t ret = sample_vis_npu_yolov2_sw_param_init(param, sw);
    if (ret != 0) {
        VIS_ERR("Error,sample_vis_npu_yolov2_sw_param_init failed!");
        return VIS_NPU_ERR_ILLEGAL_PARAM;
    }
    // The block's size follows from the fields just filled; with zero counts it would come out as
    // zero.
    ret = sample_vis_npu_yolov2_sw_mem_init(sw);
    if (ret != 0) {
        VIS_ERR("Error,sample_vis_npu_yolov2_sw_mem_init failed!");
        return ret;
    }
    return 0;
}

} // namespace

uint32_t sample_vis_npu_yolov2_param_init(const npu_cfg *cfg)
{
    uint32_t ret = sample_common_vis_npu_param_init(cfg, &g_yolov2_npu_param);
    if (ret != 0) {
        VIS_ERR("Error(%#x),sample_common_vis_npu_param_init failed!", ret);
        goto fail;
    }
    // Without software decoding the runtime record is all that is needed, and the software record
    // stays untouched.
    if (cfg->sw_post_flag != 1) {
        return 0;
    }
    ret = sample_vis_npu_yolov2_sw_init(&g_yolov2_npu_param, &g_yolov2_sw_param);
    if (ret != 0) {
        VIS_ERR("Error(%#x),sample_vis_npu_yolov2_sw_init failed!", ret);
        goto fail;
    }
    return 0;

// Undoes whichever part was built, but passes no model, since the caller loaded it and releases
// it. Both failures return the same code; the printed lines tell them apart.
fail:
    (void)sample_vis_npu_yolov2_deinit(&g_yolov2_npu_param, &g_yolov2_sw_param, PF_NULL);
    return VIS_NPU_ERR_ILLEGAL_PARAM;
}

uint32_t sample_vis_npu_yolov2_deinit(npu_param *param, yolov2_sw_param *sw_param, vis_npu_model *model)
{
    // A null software record releases just the network memory and, if given, the model; block_of
    // could not take the null.
    if (sw_param == PF_NULL) {
        return yolo_sw_net_deinit(__func__, param, PF_NULL, model);
    }
    const yolo_sw_block blk = block_of(sw_param);
    return yolo_sw_net_deinit(__func__, param, &blk, model);
}

// Release, then clear, then shut down: clearing earlier would lose the addresses to be released.
// Zeroed records match the state at program start.
void sample_vis_npu_yolov2_handle_sig(void)
{
    (void)sample_vis_npu_yolov2_deinit(&g_yolov2_npu_param, &g_yolov2_sw_param, &g_yolov2_model);
    (void)memset_s(&g_yolov2_npu_param, sizeof(g_yolov2_npu_param), 0, sizeof(g_yolov2_npu_param));
    (void)memset_s(&g_yolov2_sw_param, sizeof(g_yolov2_sw_param), 0, sizeof(g_yolov2_sw_param));
    (void)memset_s(&g_yolov2_model, sizeof(g_yolov2_model), 0, sizeof(g_yolov2_model));
    sample_common_vis_check_sys_exit();
}
