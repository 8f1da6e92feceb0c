/*
 * Works out how much memory a network needs, takes it as one cached block and divides it into task
 * buffers, a shared temporary buffer and blobs. Blob headers are filled first because the sizes
 * follow from their strides and shapes; the sizes are then summed, checked and allocated, and
 * lay_out hands out addresses. Sizing and layout must cover the same blobs with the same recorded
 * sizes, or blobs would overlap or leave the block. Non-zero addresses in task_buf mark a built
 * record, and deinit frees the whole block through them.
 */
#include "runtime/npu_param.h"

#include <safe_mem_lib.h>

#include "common/vis_log.h"
#include "common/vis_status.h"
#include "npu/npu_client.h"
#include "pf/sys.h"
#include "runtime/blob_rows.h"
#include "vis/sample_common_vis_mem.h"

namespace
{

constexpr uint32_t NPU_STRIDE_ALIGN = 16;
constexpr uint64_t NPU_MEMSET_CHUNK = 128ull << 20; // below the checked clear's limit

// Copies counts, core and thresholds into the control record of each segment. Addresses are not
// set here; lay_out adds them once the block exists.
uint32_t sample_vis_npu_fill_forward_ctrl_info(const npu_cfg *cfg, npu_param *param)
{
    const npu_model *model = param->model;
    for (uint32_t s = 0; s < model->net_seg_num; ++s) {
        const npu_seg &seg = model->seg[s];
        npu_forward_ctrl &ctrl = param->forward_ctrl[s];
        ctrl.src_num = seg.src_num;
        ctrl.dst_num = seg.dst_num;
        ctrl.net_seg_id = s;
        // Completion can only be queried on core 0: a task on another core
        // would run unfinished while its outputs are read.
        if (cfg->npu_id[s] != 0) {
            VIS_ERR("Error, %u-th npu_id(%u) should be less than %u!", s, cfg->npu_id[s], 1u);
            return VIS_NPU_ERR_ILLEGAL_PARAM;
        }
        ctrl.npu_id = cfg->npu_id[s];
        // Thresholds are used by proposal segments only, so the threshold_num given for another
        // segment is not even checked.
        if (seg.proposal_flag == 0) {
            continue;
        }
        // The count is bounded before it is turned into a byte length, which keeps the copy within
        // both arrays of thresholds.
        uint32_t k = cfg->threshold_num[s];
        if (k < 1 || k > NPU_MAX_THRESHOLD_NUM) {
            VIS_ERR("Error, %u-th threshold_num should be [1, %u]!", s, NPU_MAX_THRESHOLD_NUM);
            return VIS_NPU_ERR_ILLEGAL_PARAM;
        }
        if (memcpy_s(ctrl.threshold, sizeof ctrl.threshold, cfg->threshold, k * sizeof(npu_threshold)) !=
            EOK) {
            VIS_ERR("memcpy_s failed!");
            return VIS_NPU_ERR_ILLEGAL_PARAM;
        }
        ctrl.threshold_num = k;
    }
    return 0;
}

// Header of one blob from its node; addresses are set by the layout.
uint32_t fill_one_blob(const npu_node &node, uint32_t idx, uint32_t num, uint64_t step_addr,
                       const char *byte_num_msg, vis_blob *blob)
{
    uint32_t e = 0;
    if (sample_common_vis_get_blob_data_byte_num(static_cast<vis_blob_type>(node.type), &e) != 0) {
        VIS_ERR_AT("sample_vis_npu_fill_blob_info", "%s", byte_num_msg);
        return VIS_NPU_ERR_ILLEGAL_PARAM;
    }
    blob->type = node.type;
    blob->num = num;
    uint32_t width = 0;
    // A sequence has no fixed number of rows: dim is the row width, and the step array tells how
    // many rows an item has. Other types carry width, height and channels.
    if (node.type == VIS_BLOB_TYPE_SEQ_S32) {
        blob->shape.seq.dim = node.shape.dim;
        blob->shape.seq.virt_addr_step = step_addr;
        width = node.shape.dim;
    } else {
        blob->shape.whc.width = node.shape.whc.width;
        blob->shape.whc.height = node.shape.whc.height;
        blob->shape.whc.chn = node.shape.whc.chn;
        width = node.shape.whc.width;
    }
    // The row's bytes are formed in 64 bits: a stride that does not fit its
    // 32-bit field would wrap into a small, overrun row.
    uint64_t row = static_cast<uint64_t>(width) * e;
    // Rounds up to whole units of 16: a row of 50 bytes gives 65 / 16 = 4 units, so a stride of
    // 64, while a row of 64 stays 64.
    uint64_t stride = (row + NPU_STRIDE_ALIGN - 1) / NPU_STRIDE_ALIGN * NPU_STRIDE_ALIGN;
    if (stride > NPU_MAX_BLOB_SIZE) {
        VIS_ERR_AT("sample_vis_npu_fill_blob_info", "Error, %u-th blob size(%llu) is greater than %u!", idx,
                   static_cast<unsigned long long>(stride), NPU_MAX_BLOB_SIZE);
        return VIS_NPU_ERR_ILLEGAL_PARAM;
    }
    // The cast is exact, as row is no larger than the stride just checked. A width of 0 passes
    // that check with a stride of 0 and is refused here, because the helper rejects 0.
    uint32_t ret = sample_vis_npu_align_byte(static_cast<uint32_t>(row), NPU_STRIDE_ALIGN, &blob->stride);
    if (ret != 0) {
        VIS_ERR_AT("sample_vis_npu_fill_blob_info", "Error, align failed!");
        return ret;
    }
    return 0;
}

// Fills the headers of all segments, later segments' sources included, although those are replaced
// by output headers when the segment is run.
uint32_t sample_vis_npu_fill_blob_info(const npu_cfg *cfg, npu_param *param)
{
    const npu_model *model = param->model;
    for (uint32_t s = 0; s < model->net_seg_num; ++s) {
        const npu_seg &seg = model->seg[s];
        npu_seg_data &data = param->seg_data[s];
        // The sources of a segment share the step array at index 0 of step_addr, and its outputs
        // share the one at index 1.
        for (uint32_t i = 0; i < seg.src_num; ++i) {
            uint32_t ret = fill_one_blob(seg.src_node[i], i, cfg->max_input_num, cfg->step_addr[s][0],
                                         "Error, get blob data byte num failed!", &data.src[i]);
            if (ret != 0) {
                return ret;
            }
        }
        uint32_t dst_items = cfg->max_input_num;
        // A region segment produces one output item per region, not per image: 4 images with up to
        // 300 regions give 1200 items.
        if (seg.net_type == 1) {
            // Multiplied in 64 bits and checked before the cast, since a wrapped count would make
            // the outputs too small for what the engine writes.
            uint64_t items = static_cast<uint64_t>(cfg->max_input_num) * cfg->max_roi_num;
            if (items > NPU_MAX_BLOB_SIZE) {
                VIS_ERR("Error, max_input_num(%u) * max_roi_num(%u) is greater than %u!", cfg->max_input_num,
                        cfg->max_roi_num, NPU_MAX_BLOB_SIZE);
                return VIS_NPU_ERR_ILLEGAL_PARAM;
            }
            dst_items = static_cast<uint32_t>(items);
        }
        for (uint32_t j = 0; j < seg.dst_num; ++j) {
            uint32_t ret = fill_one_blob(seg.dst_node[j], j, dst_items, cfg->step_addr[s][1],
                                         "Error, get blob data byte num failed !", &data.dst[j]);
            if (ret != 0) {
                return ret;
            }
        }
    }
    return 0;
}

// total arrives holding the task buffer bytes and leaves holding the size of the whole block. The
// size of each blob is also recorded in param, where lay_out and the later memory checks read it.
uint32_t sample_vis_npu_get_tmp_buf_and_blob_mem_size(npu_param *param, uint64_t *total)
{
    const npu_model *model = param->model;
    param->tmp_buf_size = model->tmp_buf_size;
    *total += param->tmp_buf_size;
    for (uint32_t s = 0; s < model->net_seg_num; ++s) {
        const npu_seg &seg = model->seg[s];
        npu_seg_data &data = param->seg_data[s];
        uint32_t total_step = 0;
        // Only this kind of segment sums its steps. For the others total_step stays 0, so a
        // sequence blob among them comes out with size 0 and is refused.
        if (seg.net_type == 2) {
            const vis_blob &first = data.src[0];
            if (first.shape.seq.virt_addr_step == 0) {
                VIS_ERR("Error, virt_addr_step can't be 0!");
                return VIS_NPU_ERR_ILLEGAL_PARAM;
            }
            // The steps of the first source stand for all sequence blobs of the segment, outputs
            // included. Steps of 10, 20 and 5 give 35 rows, which at a stride of 64 makes 2240
            // bytes per blob.
            const uint32_t *steps = reinterpret_cast<const uint32_t *>(first.shape.seq.virt_addr_step);
            for (uint32_t j = 0; j < first.num; ++j) {
                if (steps[j] > NPU_MAX_STEP) {
                    VIS_ERR("Error, %u-th seg's %u-th step(%u) is greater than %u!", s, j, steps[j],
                            NPU_MAX_STEP);
                    return VIS_NPU_ERR_ILLEGAL_PARAM;
                }
                total_step += steps[j];
            }
        }
        uint32_t ret = 0;
        // Only segment 0 gets source memory; later segments read the outputs of an earlier one, so
        // counting their sources would reserve memory that is not handed out.
        if (s == 0) {
            ret = sample_vis_npu_get_blob_mem_size(data.src, seg.src_num, total_step, total,
                                                   param->src_mem_size[0]);
        }
        if (ret == 0) {
            ret = sample_vis_npu_get_blob_mem_size(data.dst, seg.dst_num, total_step, total,
                                                   param->dst_mem_size[s]);
        }
        if (ret != 0) {
            VIS_ERR("Error, sample_vis_npu_get_blob_mem_size failed!");
            return ret;
        }
    }
    return 0;
}

// memset_s refuses sizes above its own limit, which a large network block
// can pass; clearing in pieces keeps every byte cleared and checked.
bool clear_block(uint64_t virt, uint64_t size)
{
    uint8_t *p = reinterpret_cast<uint8_t *>(virt);
    for (uint64_t off = 0; off < size; off += NPU_MEMSET_CHUNK) {
        // The last piece is the remainder: a block of 300 MiB is cleared as 128, 128 and 44 MiB.
        uint64_t n = size - off < NPU_MEMSET_CHUNK ? size - off : NPU_MEMSET_CHUNK;
        if (memset_s(p + off, n, 0, n) != EOK) {
            return false;
        }
    }
    return true;
}

// Hands out the block in this order: task buffers, temporary buffer, sources of segment 0, then
// the outputs segment by segment. Physical and virtual addresses get the same offset, so both name
// the same byte.
void lay_out(npu_param *param, uint64_t phys, uint64_t virt, uint64_t task_total)
{
    const npu_model *model = param->model;
    // Its addresses are those of the whole block, which is what deinit frees; its size covers the
    // task buffers only.
    param->task_buf = {phys, virt, static_cast<uint32_t>(task_total), 0};
    param->tmp_buf = {phys + task_total, virt + task_total, param->tmp_buf_size, 0};
    uint64_t off = 0;
    for (uint32_t s = 0; s < model->net_seg_num; ++s) {
        npu_forward_ctrl &ctrl = param->forward_ctrl[s];
        // The segments all share this one temporary buffer, so its content does not outlast the
        // next segment's run.
        ctrl.tmp_buf = param->tmp_buf;
        // With task buffers of 256 and 512 bytes, segment 0 starts at offset 0 and segment 1 at
        // 256.
        ctrl.task_buf = {phys + off, virt + off, param->tskbuf_info[s].task_buf_size, 0};
        off += param->tskbuf_info[s].task_buf_size;
    }
    // Blobs start behind both buffers: 768 bytes of task buffers and a temporary buffer of 1024
    // put the first source at offset 1792.
    uint64_t p = task_total + param->tmp_buf_size;
    for (uint32_t i = 0; i < model->seg[0].src_num; ++i) {
        vis_blob &b = param->seg_data[0].src[i];
        b.phys_addr = phys + p;
        b.virt_addr = virt + p;
        // Advances by the recorded size, the same number that was added to the total, so the last
        // output ends exactly at the end of the block.
        p += param->src_mem_size[0][i];
    }
    for (uint32_t s = 0; s < model->net_seg_num; ++s) {
        for (uint32_t j = 0; j < model->seg[s].dst_num; ++j) {
            vis_blob &b = param->seg_data[s].dst[j];
            b.phys_addr = phys + p;
            b.virt_addr = virt + p;
            p += param->dst_mem_size[s][j];
        }
    }
}

// Does nothing when either address is 0 and clears both after freeing, so calling it twice does
// not free twice.
void free_block(vis_mem_info *buf)
{
    if (buf->phys_addr != 0 && buf->virt_addr != 0) {
        (void)pf_mpi_sys_mmz_free(buf->phys_addr, reinterpret_cast<void *>(buf->virt_addr));
        buf->phys_addr = 0;
        buf->virt_addr = 0;
    }
}

} // namespace

// Rounds num up to a multiple of byte. With byte 16, 33 gives 48 / 16 * 16 = 48, and 32 gives 47 /
// 16 * 16 = 32.
uint32_t sample_vis_npu_align_byte(uint32_t num, uint32_t byte, uint32_t *out)
{
    if (byte == 0) {
        VIS_ERR("Error, byte can't be zero!");
        return VIS_NPU_ERR_ILLEGAL_PARAM;
    }
    // Rounding 0 would give 0, a stride with no room for a row, so it is refused.
    if (num == 0) {
        VIS_ERR("Error, num can't be zero!");
        return VIS_NPU_ERR_ILLEGAL_PARAM;
    }
    // The rounded value must fit the 32-bit result instead of wrapping to 0.
    if (static_cast<uint64_t>(num) - 1 + byte > NPU_MAX_BLOB_SIZE) {
        VIS_ERR("Error, num(%u) can't be aligned to %u bytes!", num, byte);
        return VIS_NPU_ERR_ILLEGAL_PARAM;
    }
    *out = ((num - 1 + byte) / byte) * byte;
    return 0;
}

// Writes the size of each blob to sizes and adds it to total, which the caller must have set
// beforehand. total_step counts for sequence blobs only. On failure the blobs before the bad one
// have already been added, so the caller must drop the total.
uint32_t sample_vis_npu_get_blob_mem_size(const vis_blob *blobs, uint32_t count, uint32_t total_step,
                                          uint64_t *total, uint32_t *sizes)
{
    for (uint32_t i = 0; i < count; ++i) {
        const vis_blob &b = blobs[i];
        uint64_t size = 0;
        if (b.type == VIS_BLOB_TYPE_SEQ_S32) {
            size = vis_rows::mul_sat(total_step, b.stride);
        } else {
            // Two items of height 4 with 3 channels are 24 rows, and a stride of 64 makes that
            // 1536 bytes.
            uint64_t rows = vis_rows::mul_sat(vis_rows::mul_sat(b.num, b.shape.whc.height), b.shape.whc.chn);
            size = vis_rows::mul_sat(rows, b.stride);
            // The count header needs room besides the rows. A saturated size is left as it is,
            // because adding to it would wrap to a small value and pass the limit below.
            if (b.type == VIS_BLOB_TYPE_DETECT_OUT && size != UINT64_MAX) {
                size += vis_rows::detect_header_bytes(b.shape.whc.chn);
            }
        }
        // A size of 0 is an error too: such a blob would have no memory and would share its
        // address with the blob after it.
        if (size == 0 || size > NPU_MAX_BLOB_SIZE) {
            VIS_ERR("Error, %u-th blob size(%llu) is greater than %u!", i,
                    static_cast<unsigned long long>(size), NPU_MAX_BLOB_SIZE);
            return VIS_NPU_ERR_ILLEGAL_PARAM;
        }
        sizes[i] = static_cast<uint32_t>(size);
        *total += size;
    }
    return 0;
}

// Relies on the null checks of sample_common_vis_npu_param_init. Up to the allocation a failure
// has nothing to free; after it, this function must free the block itself, because param does not
// know the addresses until lay_out runs.
uint32_t sample_vis_npu_param_init(const npu_cfg *cfg, npu_param *param)
{
    npu_model *model = param->model;
    uint32_t n = model->net_seg_num;
    // Fills tskbuf_info, one entry per segment, from the largest input and region counts. The sum
    // below and the layout both read these entries.
    uint32_t ret =
        pf_mpi_vis_npu_get_task_buf_size(cfg->max_input_num, cfg->max_roi_num, model, param->tskbuf_info, n);
    if (ret != 0) {
        VIS_ERR("Error, pf_mpi_vis_npu_get_task_buf_size failed!");
        return ret;
    }
    uint64_t task_total = 0;
    for (uint32_t s = 0; s < n; ++s) {
        task_total += param->tskbuf_info[s].task_buf_size;
    }
    // The sum is held in 64 bits, and this test is what makes its cast to 32 bits in lay_out
    // exact.
    if (task_total > NPU_MAX_BLOB_SIZE) {
        VIS_ERR("Error, total_task_buf_size(%llu) is greater than %u!",
                static_cast<unsigned long long>(task_total), NPU_MAX_BLOB_SIZE);
        return VIS_NPU_ERR_ILLEGAL_PARAM;
    }
    ret = sample_vis_npu_fill_forward_ctrl_info(cfg, param);
    if (ret != 0) {
        VIS_ERR("Error, fill ctrl failed!");
        return ret;
    }
    // Must precede the sizing, which reads strides, item counts and step addresses from these
    // headers.
    ret = sample_vis_npu_fill_blob_info(cfg, param);
    if (ret != 0) {
        VIS_ERR("Error, fill blob failed!");
        return ret;
    }
    uint64_t total = task_total;
    ret = sample_vis_npu_get_tmp_buf_and_blob_mem_size(param, &total);
    if (ret != 0) {
        VIS_ERR("Error, sample_vis_npu_get_task_and_blob_mem_size failed!");
        return ret;
    }
    // One block's size is 32 bits: refuse rather than allocate a wrapped,
    // smaller block that the blobs would then overrun.
    if (total > NPU_MAX_BLOB_SIZE) {
        VIS_ERR("Error, total mem size(%llu) is greater than %u!", static_cast<unsigned long long>(total),
                NPU_MAX_BLOB_SIZE);
        return VIS_NPU_ERR_ILLEGAL_PARAM;
    }

    uint64_t phys = 0;
    uint64_t virt = 0;
    int32_t mret = sample_common_vis_malloc_cached("sample_npu_task", nullptr, &phys, &virt,
                                                   static_cast<uint32_t>(total));
    if (mret != 0) {
        VIS_ERR("Error,Malloc memory failed!");
        return static_cast<uint32_t>(mret);
    }
    vis_mem_info block = {phys, virt, static_cast<uint32_t>(total), 0};
    // Gives the buffers a known content of zero before anything uses them.
    if (!clear_block(virt, total)) {
        VIS_ERR("Error, clear memory failed!");
        free_block(&block);
        return VIS_NPU_ERR_ILLEGAL_PARAM;
    }
    // The zeros may still sit in the processor's cache; if they were written back later, they
    // could land on top of data the engine has produced.
    mret = sample_common_vis_flush_cache(phys, virt, static_cast<uint32_t>(total));
    if (mret != 0) {
        VIS_ERR("Error, flush cache failed!");
        free_block(&block);
        return static_cast<uint32_t>(mret);
    }
    // Comes last and cannot fail, so param only ever receives addresses of a block that was
    // cleared and flushed.
    lay_out(param, phys, virt, task_total);
    return 0;
}

uint32_t sample_common_vis_npu_param_init(const npu_cfg *cfg, npu_param *param)
{
    if (cfg == nullptr || param == nullptr) {
        VIS_ERR("Error,cfg and param can't be PF_NULL!");
        return VIS_NPU_ERR_NULL_PTR;
    }
    if (param->model == nullptr) {
        VIS_ERR("Error,param->model can't be PF_NULL!");
        return VIS_NPU_ERR_NULL_PTR;
    }
    // Building over a built record would lose its block.
    if (param->task_buf.phys_addr != 0 || param->task_buf.virt_addr != 0) {
        VIS_ERR("Error, param has been initialized, deinit it first!");
        return VIS_NPU_ERR_ILLEGAL_PARAM;
    }
    // The detailed code is in the log only; the caller gets the general parameter error. The
    // deinit also frees step_buf, so after a failed build the step arrays held there are gone and
    // must be set up again.
    if (sample_vis_npu_param_init(cfg, param) != 0) {
        VIS_ERR("Error, sample_vis_npu_param_init failed!");
        uint32_t ret = sample_common_vis_npu_param_deinit(param);
        if (ret != 0) {
            VIS_ERR("Error, sample_common_vis_npu_param_deinit failed!");
            return ret;
        }
        return VIS_NPU_ERR_ILLEGAL_PARAM;
    }
    return 0;
}

// May be called on a record that was never built or was already released: the address tests then
// skip the freeing, and the result is 0.
uint32_t sample_common_vis_npu_param_deinit(npu_param *param)
{
    if (param == nullptr) {
        VIS_ERR("Error, param can't be PF_NULL!");
        return VIS_NPU_ERR_NULL_PTR;
    }
    if (param->task_buf.phys_addr != 0 && param->task_buf.virt_addr != 0) {
        free_block(&param->task_buf);
        // Nothing may keep pointing into the freed block.
        param->tmp_buf.phys_addr = 0;
        param->tmp_buf.virt_addr = 0;
        // Covers the full arrays instead of the model's counts. That also clears the headers
        // copied in by the forward pass, the box blob among them, and works without reading the
        // model.
        for (uint32_t s = 0; s < NPU_MAX_SEG_NUM; ++s) {
            npu_forward_ctrl &ctrl = param->forward_ctrl[s];
            ctrl.tmp_buf.phys_addr = 0;
            ctrl.tmp_buf.virt_addr = 0;
            ctrl.task_buf.phys_addr = 0;
            ctrl.task_buf.virt_addr = 0;
            for (vis_blob &b : param->seg_data[s].src) {
                b.phys_addr = 0;
                b.virt_addr = 0;
            }
            for (vis_blob &b : param->seg_data[s].dst) {
                b.phys_addr = 0;
                b.virt_addr = 0;
            }
        }
        // With sizes of 0, a later fill or sequence check refuses the blobs instead of trusting
        // lengths from the freed block.
        memset_s(param->src_mem_size, sizeof param->src_mem_size, 0, sizeof param->src_mem_size);
        memset_s(param->dst_mem_size, sizeof param->dst_mem_size, 0, sizeof param->dst_mem_size);
    }
    // Stands outside the test above because the step buffer is a separate allocation, which can
    // exist even when the main block was never obtained.
    free_block(&param->step_buf);
    return 0;
}
