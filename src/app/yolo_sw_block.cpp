/*
 * Describes, allocates and releases the work block of a software decoder whose records the caller
 * supplies through pointers in yolo_sw_block. One allocation holds scratch space followed by the
 * box, score and class count blobs. The headers and the addresses are written by separate calls,
 * which must be given the same class_num and n to agree. The scratch record holds the block's
 * start address, and the release relies on it.
 */
#include "app/yolo_sw_block.h"

#include <safe_mem_lib.h>

#include "common/vis_log.h"
#include "common/vis_status.h"
#include "pf/sys.h"
#include "runtime/npu_model_load.h"
#include "runtime/npu_param.h"
#include "vis/sample_common_vis_mem.h"

namespace
{

constexpr uint64_t BLOCK_SIZE_MAX = 0xFFFFFFFFu;

constexpr uint64_t align16(uint64_t v)
{
    return (v + 15u) & ~static_cast<uint64_t>(15u);
}

} // namespace

// Sets types, strides and shapes only; the addresses come from yolo_sw_mem_init. n counts class
// and box pairs, and the casts keep 16 * n whole only up to n = 268435455.
void yolo_sw_blob_headers(const yolo_sw_block *blk, uint32_t class_num, uint64_t n)
{
    blk->class_roi_num->type = VIS_BLOB_TYPE_CLASS_NUM;
    blk->class_roi_num->stride = static_cast<uint32_t>(align16(4ull * class_num));
    blk->class_roi_num->num = 1;
    blk->class_roi_num->shape.whc = {class_num, 1, 1};
    blk->bbox->type = VIS_BLOB_TYPE_BBOX;
    blk->bbox->stride = static_cast<uint32_t>(16u * n);
    blk->bbox->num = 1;
    blk->bbox->shape.whc = {static_cast<uint32_t>(4u * n), 1, 1};
    blk->score->type = VIS_BLOB_TYPE_S32;
    blk->score->stride = static_cast<uint32_t>(align16(4u * n));
    blk->score->num = 1;
    blk->score->shape.whc = {static_cast<uint32_t>(n), 1, 1};
}

// With scratch 1024, 80 classes and n = 1001, the boxes start at 1024, the scores at 17040 (4004
// bytes rounded up to 4016) and the counts at 21056, for a total of 21376 bytes.
uint32_t yolo_sw_mem_init(const char *step_name, const char *block_name, const yolo_sw_block *blk,
                          uint64_t scratch, uint32_t class_num, uint64_t n)
{
    const uint64_t bbox_bytes = 16u * n;
    const uint64_t score_bytes = align16(4u * n);
    const uint64_t count_bytes = align16(4ull * class_num);
    const uint64_t total = scratch + bbox_bytes + score_bytes + count_bytes;
    if (total > BLOCK_SIZE_MAX) {
        VIS_ERR_AT(step_name, "Error,total size(%llu) is greater than %u!",
                   static_cast<unsigned long long>(total), static_cast<unsigned>(BLOCK_SIZE_MAX));
        return VIS_NPU_ERR_ILLEGAL_PARAM;
    }
    const uint32_t size = static_cast<uint32_t>(total);
    uint64_t phys = 0;
    uint64_t va = 0;
    int32_t ret = sample_common_vis_malloc_cached(block_name, PF_NULL, &phys, &va, size);
    if (ret != 0) {
        VIS_ERR_AT(step_name, "Error,malloc memory failed!");
        return static_cast<uint32_t>(ret);
    }
    // Recorded before the flush can fail: this function does not free the block on error, so the
    // caller must still call the release.
    blk->tmp_buf->phys_addr = phys;
    blk->tmp_buf->virt_addr = va;
    blk->tmp_buf->size = static_cast<uint32_t>(scratch);

    (void)memset_s(reinterpret_cast<void *>(static_cast<uintptr_t>(va)), size, 0, size);
    ret = sample_common_vis_flush_cache(phys, va, size);
    if (ret != 0) {
        VIS_ERR_AT(step_name, "Error,flush cache failed!");
        return static_cast<uint32_t>(ret);
    }
    uint64_t off = scratch;
    blk->bbox->phys_addr = phys + off;
    blk->bbox->virt_addr = va + off;
    off += bbox_bytes;
    blk->score->phys_addr = phys + off;
    blk->score->virt_addr = va + off;
    off += score_bytes;
    blk->class_roi_num->phys_addr = phys + off;
    blk->class_roi_num->virt_addr = va + off;
    return 0;
}

void yolo_sw_mem_release(const yolo_sw_block *blk)
{
    // A zero address means that no block is recorded, so a repeated release does nothing.
    if (blk->tmp_buf->phys_addr == 0 || blk->tmp_buf->virt_addr == 0) {
        return;
    }
    (void)pf_mpi_sys_mmz_free(blk->tmp_buf->phys_addr,
                              reinterpret_cast<void *>(static_cast<uintptr_t>(blk->tmp_buf->virt_addr)));
    blk->tmp_buf->phys_addr = 0;
    blk->tmp_buf->virt_addr = 0;
    blk->class_roi_num->phys_addr = 0;
    blk->class_roi_num->virt_addr = 0;
    blk->bbox->phys_addr = 0;
    blk->bbox->virt_addr = 0;
    blk->score->phys_addr = 0;
    blk->score->virt_addr = 0;
}

// A failed step does not stop the later ones, so the block and the model are still released. A
// null blk or model skips that part.
uint32_t yolo_sw_net_deinit(const char *step_name, npu_param *param, const yolo_sw_block *blk,
                            vis_npu_model *model)
{
    uint32_t ret = 0;
    if (sample_common_vis_npu_param_deinit(param) != 0) {
        VIS_ERR_AT(step_name, "Error,sample_common_vis_npu_param_deinit failed!");
        ret = VIS_NPU_ERR_ILLEGAL_PARAM;
    }
    if (blk != PF_NULL) {
        yolo_sw_mem_release(blk);
    }
    if (model != PF_NULL && sample_common_vis_npu_unload_model(model) != 0) {
        VIS_ERR_AT(step_name, "Error,sample_common_vis_npu_unload_model failed!");
        ret = VIS_NPU_ERR_ILLEGAL_PARAM;
    }
    return ret;
}
