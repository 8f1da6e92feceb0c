// The YOLO v1 network's records, set-up and tear-downs.
#include <safe_mem_lib.h>

#include "app/sample_vis_npu_yolo_entries.h"
#include "app/yolo_sw_block.h"
#include "common/vis_log.h"
#include "common/vis_status.h"
#include "runtime/sample_common_vis_npu.h"
#include "vis/sample_common_vis_pipeline.h"

// Shared by the software and hardware v1 entries; both the table rows and the set-up below work on
// these globals directly.
vis_npu_model g_yolov1_model;
npu_param g_yolov1_npu_param;
yolov1_sw_param g_yolov1_sw_param;

namespace
{

constexpr uint32_t YOLOV1_BBOX_EACH_GRID = 2;
constexpr uint32_t YOLOV1_CLASS_NUM = 20;
constexpr uint32_t YOLOV1_GRID_NUM = 7;
// Thresholds are fixed point with 4096 as one: 2048 / 4096 = 0.5.
constexpr uint32_t YOLOV1_NMS_THRESHOLD = 2048;  // 0.5
constexpr uint32_t YOLOV1_CONF_THRESHOLD = 1228; // 0.2998

// Gathers the addresses of four members, so what the shared helpers change through the block lands
// in *sw itself. sw must not be null and must outlive the block.
yolo_sw_block block_of(yolov1_sw_param *sw)
{
    return {&sw->get_result_tmp_buf, &sw->class_roi_num, &sw->bbox, &sw->score};
}

// Sizes the work block from the grid, box and class counts, so sw_init has to set those first.
uint32_t sample_vis_npu_yolov1_sw_mem_init(yolov1_sw_param *sw)
{
    const uint64_t g = static_cast<uint64_t>(sw->grid_num_height) * sw->grid_num_width;
    const uint64_t b = sw->bbox_num_each_grid;
    const uint64_t c = sw->class_num;
    // In bytes, with g = 49, b = 2 and c = 20: 16 x 98 = 1568, plus 4 x (30 x 49 + 1960) = 13720,
    // together 15288. The first factors are 64-bit, so the sum is too.
    const uint64_t scratch = 16u * g * b + 4u * ((5u * b + c) * g + c * g * b);
    const yolo_sw_block blk = block_of(sw);
    return yolo_sw_mem_init(__func__, "yolov1_sw_init", &blk, scratch, sw->class_num, c * b * g);
}

uint32_t sample_vis_npu_yolov1_sw_init(const npu_param *param, yolov1_sw_param *sw)
{
    sw->ori_img_height = param->seg_data[0].src[0].shape.whc.height;
    sw->ori_img_width = param->seg_data[0].src[0].shape.whc.width;
    sw->bbox_num_each_grid = YOLOV1_BBOX_EACH_GRID;
    sw->class_num = YOLOV1_CLASS_NUM;
    sw->grid_num_height = YOLOV1_GRID_NUM;
    sw->grid_num_width = YOLOV1_GRID_NUM;
    sw->nms_threshold = YOLOV1_NMS_THRESHOLD;
    sw->conf_threshold = YOLOV1_CONF_THRESHOLD;
    // 20 x 2 x 7 x 7 = 1960, the same count that the memory set-up passes as c * b * g; the two
    // must agree.
    const uint64_t n = static_cast<uint64_t>(sw->class_num) * sw->bbox_num_each_grid * sw->grid_num_height *
                       sw->grid_num_width;
    const yolo_sw_block blk = block_of(sw);
    yolo_sw_blob_headers(&blk, sw->class_num, n);

    uint32_t ret = sample_vis_npu_yolov1_sw_mem_init(sw);
    if (ret != 0) {
        VIS_ERR("Error,sample_vis_npu_yolov1_sw_mem_init failed!");
        return ret;
    }
    return 0;
}

} // namespace

uint32_t sample_vis_npu_yolov1_param_init(const npu_cfg *cfg)
{
    uint32_t ret = sample_common_vis_npu_param_init(cfg, &g_yolov1_npu_param);
    if (ret != 0) {
        VIS_ERR("Error(%#x),sample_common_vis_npu_param_init failed!", ret);
        goto fail;
    }
    // The hardware path stops here and records no work block.
    if (cfg->sw_post_flag != 1) {
        return 0;
    }
    ret = sample_vis_npu_yolov1_sw_init(&g_yolov1_npu_param, &g_yolov1_sw_param);
    if (ret != 0) {
        VIS_ERR("Error(%#x),sample_vis_npu_yolov1_sw_init failed!", ret);
        goto fail;
    }
    return 0;

// The null model keeps the loaded model alive for the caller, who still has to release it. The
// detailed code is printed above and replaced by one common code.
fail:
    (void)sample_vis_npu_yolov1_deinit(&g_yolov1_npu_param, &g_yolov1_sw_param, PF_NULL);
    return VIS_NPU_ERR_ILLEGAL_PARAM;
}

uint32_t sample_vis_npu_yolov1_deinit(npu_param *param, yolov1_sw_param *sw_param, vis_npu_model *model)
{
    // Tested before block_of, which would otherwise form member addresses from a null pointer.
    if (sw_param == PF_NULL) {
        return yolo_sw_net_deinit(__func__, param, PF_NULL, model);
    }
    const yolo_sw_block blk = block_of(sw_param);
    return yolo_sw_net_deinit(__func__, param, &blk, model);
}

// The release comes first because it needs the pointers that the clearing wipes out; the media
// system goes down last, after the memory is released.
void sample_vis_npu_yolov1_handle_sig(void)
{
    (void)sample_vis_npu_yolov1_deinit(&g_yolov1_npu_param, &g_yolov1_sw_param, &g_yolov1_model);
    (void)memset_s(&g_yolov1_npu_param, sizeof(g_yolov1_npu_param), 0, sizeof(g_yolov1_npu_param));
    (void)memset_s(&g_yolov1_sw_param, sizeof(g_yolov1_sw_param), 0, sizeof(g_yolov1_sw_param));
    (void)memset_s(&g_yolov1_model, sizeof(g_yolov1_model), 0, sizeof(g_yolov1_model));
    sample_common_vis_check_sys_exit();
}
