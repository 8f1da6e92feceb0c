/*
 * Prepares and releases what one YOLO v3 network needs: the common network parameters and, on
 * request, the settings and memory block for decoding its outputs in software. The steps run from
 * common parameters to software settings to work block, because each reads what an earlier one
 * wrote into the global records. A failed step returns at once, and the set-up entry then undoes
 * the earlier ones through the ordinary release routine. That routine finds the block by its
 * recorded addresses, zero meaning that there is none.
 */
#include <safe_mem_lib.h>

#include "app/sample_vis_npu_yolov3.h"
#include "common/vis_log.h"
#include "common/vis_status.h"
#include "pf/sys.h"
#include "runtime/sample_common_vis_npu.h"
#include "vis/sample_common_vis_mem.h"

vis_npu_model g_yolov3_model;
npu_param g_yolov3_npu_param;
yolov3_sw_param g_yolov3_sw_param;

namespace
{

// Index s means the same scale in both grid tables and in the anchor table, so all three keep one
// order. The grids give 169, 676 and 2704 cells, 3549 together.
const uint32_t g_yolov3_grid_num_in_height[YOLOV3_SCALE_NUM] = {13, 26, 52};
const uint32_t g_yolov3_grid_num_in_width[YOLOV3_SCALE_NUM] = {13, 26, 52};
const float g_yolov3_bias[YOLOV3_SCALE_NUM][YOLOV3_BIAS_NUM] = {
    {116, 90, 156, 198, 373, 326},
    {30, 61, 62, 45, 59, 119},
    {10, 13, 16, 30, 33, 23},
};

// Fixed point with 4096 as one: 1228 / 4096 is 0.2998. These two reach only the software
// parameters; the frame loop puts its own constants into npu_cfg.
constexpr uint32_t YOLOV3_NMS_THRESHOLD = 1228;  // 0.2998
constexpr uint32_t YOLOV3_CONF_THRESHOLD = 3276; // 0.7998
constexpr uint64_t BLOCK_SIZE_MAX = 0xFFFFFFFFu;
// memset_s refuses sizes above its own limit (256 MiB), which a work block
// sized from the model's nodes can pass; the block is cleared in pieces.
constexpr uint32_t CLEAR_CHUNK = 1u << 24;

// Rounds up to a multiple of 16: 320 stays 320, 321 becomes 336. A value above 0xFFFFFFF0 would
// wrap to 0.
constexpr uint32_t align16(uint32_t v)
{
    return (v + 15u) & ~15u;
}

// Boxes over the scales that the model's segment 0 provides (at most 3).
uint32_t yolov3_box_total(const npu_param *param, const yolov3_sw_param *sw)
{
    // The grid tables hold three entries, while dst_num comes from the model. One output gives 3 *
    // 169 = 507 boxes, three give 3 * 3549 = 10647.
    uint32_t scales = param->model->seg[0].dst_num;
    if (scales > YOLOV3_SCALE_NUM) {
        scales = YOLOV3_SCALE_NUM;
    }
    uint32_t cells = 0;
    for (uint32_t s = 0; s < scales; ++s) {
        cells += sw->grid_num_height[s] * sw->grid_num_width[s];
    }
    return sw->bbox_num_each_grid * cells;
}

// Fills the settings and blob headers but no addresses. seg_data[0] must already be built, as the
// image size is taken from its first input, and the memory step needs the grids and class_num set
// here.
uint32_t sample_vis_npu_yolov3_sw_param_init(const npu_param *param, yolov3_sw_param *sw)
{
    sw->ori_img_height = param->seg_data[0].src[0].shape.whc.height;
    sw->ori_img_width = param->seg_data[0].src[0].shape.whc.width;
    sw->bbox_num_each_grid = YOLOV3_BBOX_EACH_GRID;
    sw->class_num = YOLOV3_CLASS_NUM;
    sw->nms_threshold = YOLOV3_NMS_THRESHOLD;
    sw->conf_threshold = YOLOV3_CONF_THRESHOLD;
    if (memcpy_s(sw->grid_num_height, sizeof(sw->grid_num_height), g_yolov3_grid_num_in_height,
                 sizeof(g_yolov3_grid_num_in_height)) != 0) {
        VIS_ERR("Error,memcpy_s yolov3_sw_param->grid_num_height[] failed!");
        return VIS_NPU_ERR_ILLEGAL_PARAM;
    }
    if (memcpy_s(sw->grid_num_width, sizeof(sw->grid_num_width), g_yolov3_grid_num_in_width,
                 sizeof(g_yolov3_grid_num_in_width)) != 0) {
        VIS_ERR("Error,memcpy_s yolov3_sw_param->grid_num_width[] failed!");
        return VIS_NPU_ERR_ILLEGAL_PARAM;
    }
    for (uint32_t s = 0; s < YOLOV3_SCALE_NUM; ++s) {
        if (memcpy_s(sw->bias[s], sizeof(sw->bias[s]), g_yolov3_bias[s], sizeof(g_yolov3_bias[s])) != 0) {
            VIS_ERR("Error,memcpy_s yolov3_sw_param->bias[] failed!");
            return VIS_NPU_ERR_ILLEGAL_PARAM;
        }
    }

    // 32 bits are enough here because the counts come from the fixed grids: t is at most 10647, n
    // at most 851760 and 16 * n at most 13628160.
    uint32_t t = yolov3_box_total(param, sw);
    uint32_t n = sw->class_num * t;
    sw->class_roi_num.type = VIS_BLOB_TYPE_CLASS_NUM;
    sw->class_roi_num.stride = align16(4u * sw->class_num);
    sw->class_roi_num.num = 1;
    sw->class_roi_num.shape.whc = {sw->class_num, 1, 1};
    sw->bbox.type = VIS_BLOB_TYPE_BBOX;
    sw->bbox.stride = 16u * n;
    sw->bbox.num = 1;
    sw->bbox.shape.whc = {4u * n, 1, 1};
    sw->score.type = VIS_BLOB_TYPE_S32;
    sw->score.stride = align16(4u * n);
    sw->score.num = 1;
    sw->score.shape.whc = {n, 1, 1};
    return 0;
}

// Carves one allocation into scratch, boxes, scores and class counts, in that order. If a step
// after the allocation fails, the block stays recorded and sample_vis_npu_yolov3_param_init
// releases it.
uint32_t sample_vis_npu_yolov3_sw_mem_init(const npu_param *param, yolov3_sw_param *sw)
{
    const npu_seg &seg = param->model->seg[0];
    if (seg.dst_num != YOLOV3_SCALE_NUM) {
        VIS_ERR("Error,npu_param->model->seg[0].dst_num(%u) should be %u!",
                static_cast<unsigned>(seg.dst_num), YOLOV3_SCALE_NUM);
        return VIS_NPU_ERR_ILLEGAL_PARAM;
    }

    // Node sizes come from the model file: work in 64 bits and refuse what
    // a 32-bit block size cannot hold instead of wrapping to a small block.
    uint64_t t = yolov3_box_total(param, sw);
    uint64_t n = static_cast<uint64_t>(sw->class_num) * t;
    uint64_t largest = 0;
    for (uint32_t i = 0; i < YOLOV3_SCALE_NUM; ++i) {
        const npu_node_whc &whc = seg.dst_node[i].shape.whc;
        uint64_t bytes = static_cast<uint64_t>(whc.width) * whc.height * whc.chn * 4u;
        if (bytes > largest) {
            largest = bytes;
        }
    }
    // Room for the largest single output at 4 bytes per value, plus 36 bytes per box, which is
    // 383292 bytes for 10647 boxes.
    uint64_t scratch = largest + 36u * t;
    uint64_t bbox_bytes = 16u * n;
    uint64_t score_bytes = (4u * n + 15u) & ~static_cast<uint64_t>(15u);
    uint64_t count_bytes = align16(4u * sw->class_num);
    uint64_t total = scratch + bbox_bytes + score_bytes + count_bytes;
    // largest is tested on its own because adding to a value near the 64-bit limit could wrap
    // total to a small number.
    if (largest > BLOCK_SIZE_MAX || total > BLOCK_SIZE_MAX) {
        VIS_ERR("Error,total size(%llu) is greater than %u!", static_cast<unsigned long long>(total),
                static_cast<unsigned>(BLOCK_SIZE_MAX));
        return VIS_NPU_ERR_ILLEGAL_PARAM;
    }
    uint32_t size = static_cast<uint32_t>(total);

    uint64_t phys = 0;
    uint64_t va = 0;
    int32_t ret = sample_common_vis_malloc_cached("yolov3_sw_init", PF_NULL, &phys, &va, size);
    if (ret != 0) {
        VIS_ERR("Error,malloc memory failed!");
        return static_cast<uint32_t>(ret);
    }
    // Recorded at once, so that the failure path releases the block
    // whatever fails after this point.
    sw->get_result_tmp_buf.phys_addr = phys;
    sw->get_result_tmp_buf.virt_addr = va;
    // The size covers the scratch part only, but the address is the start of the whole block, so
    // freeing by it releases the blobs too.
    sw->get_result_tmp_buf.size = static_cast<uint32_t>(scratch);

    uint8_t *block = reinterpret_cast<uint8_t *>(static_cast<uintptr_t>(va));
    for (uint64_t off = 0; off < size; off += CLEAR_CHUNK) {
        // The last piece may be shorter: 40 MiB is cleared as 16, 16 and 8 MiB. This n hides the
        // outer one, the count of class and box pairs.
        uint64_t n = size - off < CLEAR_CHUNK ? size - off : CLEAR_CHUNK;
        (void)memset_s(block + off, n, 0, n);
    }
    ret = sample_common_vis_flush_cache(phys, va, size);
    if (ret != 0) {
        VIS_ERR("Error,flush cache failed!");
        return static_cast<uint32_t>(ret);
    }

    uint64_t off = scratch;
    sw->bbox.phys_addr = phys + off;
    sw->bbox.virt_addr = va + off;
    off += bbox_bytes;
    sw->score.phys_addr = phys + off;
    sw->score.virt_addr = va + off;
    off += score_bytes;
    sw->class_roi_num.phys_addr = phys + off;
    sw->class_roi_num.virt_addr = va + off;
    return 0;
}

uint32_t sample_vis_npu_yolov3_sw_init(const npu_param *param, yolov3_sw_param *sw)
{
    uint32_t ret = sample_vis_npu_yolov3_sw_param_init(param, sw);
    if (ret != 0) {
        VIS_ERR("Error,sample_vis_npu_yolov3_sw_param_init failed!");
        return VIS_NPU_ERR_ILLEGAL_PARAM;
    }
    ret = sample_vis_npu_yolov3_sw_mem_init(param, sw);
    if (ret != 0) {
        VIS_ERR("Error,sample_vis_npu_yolov3_sw_mem_init failed!");
        return ret;
    }
    return 0;
}

} // namespace

uint32_t sample_vis_npu_yolov3_param_init(const npu_cfg *cfg)
{
    uint32_t ret = sample_common_vis_npu_param_init(cfg, &g_yolov3_npu_param);
    if (ret != 0) {
        VIS_ERR("Error(%#x),sample_common_vis_npu_param_init failed!", ret);
        goto fail;
    }
    // Without software decoding no work block is allocated. The frame loop passes 0 and takes this
    // exit.
    if (cfg->sw_post_flag != 1) {
        return 0;
    }
    ret = sample_vis_npu_yolov3_sw_init(&g_yolov3_npu_param, &g_yolov3_sw_param);
    if (ret != 0) {
        VIS_ERR("Error(%#x),sample_vis_npu_yolov3_sw_init failed!", ret);
        goto fail;
    }
    return 0;

// The model is passed as null so that it stays loaded; the frame loop's tear-down unloads it after
// a failed set-up.
fail:
    (void)sample_vis_npu_yolov3_deinit(&g_yolov3_npu_param, &g_yolov3_sw_param, PF_NULL);
    return VIS_NPU_ERR_ILLEGAL_PARAM;
}

uint32_t sample_vis_npu_yolov3_deinit(npu_param *param, yolov3_sw_param *sw_param, vis_npu_model *model)
{
    uint32_t ret = 0;
    if (sample_common_vis_npu_param_deinit(param) != 0) {
        VIS_ERR("Error,sample_common_vis_npu_param_deinit failed!");
        ret = VIS_NPU_ERR_ILLEGAL_PARAM;
    }
    if (sw_param != PF_NULL && sw_param->get_result_tmp_buf.phys_addr != 0 &&
        sw_param->get_result_tmp_buf.virt_addr != 0) {
        (void)pf_mpi_sys_mmz_free(sw_param->get_result_tmp_buf.phys_addr,
                                  reinterpret_cast<void *>(sw_param->get_result_tmp_buf.virt_addr));
        // Zeroed so that a second call, such as the frame loop's tear-down after a failed set-up,
        // does not free the block twice. The blob addresses point into the same block and would
        // dangle.
        sw_param->get_result_tmp_buf.phys_addr = 0;
        sw_param->get_result_tmp_buf.virt_addr = 0;
        sw_param->class_roi_num.phys_addr = 0;
        sw_param->class_roi_num.virt_addr = 0;
        sw_param->bbox.phys_addr = 0;
        sw_param->bbox.virt_addr = 0;
        sw_param->score.phys_addr = 0;
        sw_param->score.virt_addr = 0;
    }
    if (model != PF_NULL && sample_common_vis_npu_unload_model(model) != 0) {
        VIS_ERR("Error,sample_common_vis_npu_unload_model failed!");
        ret = VIS_NPU_ERR_ILLEGAL_PARAM;
    }
    return ret;
}

// The records are cleared only after the release, which takes the addresses to free from them.
void sample_vis_npu_yolov3_handle_sig(void)
{
    (void)sample_vis_npu_yolov3_deinit(&g_yolov3_npu_param, &g_yolov3_sw_param, &g_yolov3_model);
    (void)memset_s(&g_yolov3_npu_param, sizeof(g_yolov3_npu_param), 0, sizeof(g_yolov3_npu_param));
    (void)memset_s(&g_yolov3_sw_param, sizeof(g_yolov3_sw_param), 0, sizeof(g_yolov3_sw_param));
    (void)memset_s(&g_yolov3_model, sizeof(g_yolov3_model), 0, sizeof(g_yolov3_model));
    sample_common_vis_check_sys_exit();
}
