/*
 * Runs one segment of a built network on the engine and makes its outputs readable by the
 * processor. The order is fixed: flush the task buffer, join the inputs, check that sequences fit
 * their memory, submit, wait if asked, flush the outputs. The headers in seg_data are the shared
 * state: a later segment receives copies of an earlier segment's output headers, so that segment
 * must have run first. Addresses and recorded memory sizes come from parameter initialisation, and
 * the first step that fails ends the run.
 */
#include "runtime/npu_forward_pass.h"

#include <cstring>
#include <safe_mem_lib.h>
#include <unistd.h>

#include "common/vis_log.h"
#include "common/vis_status.h"
#include "npu/npu_client.h"
#include "runtime/blob_rows.h"
#include "vis/sample_common_vis_mem.h"

namespace
{

// Pause between two completion queries, in microseconds.
constexpr useconds_t NPU_QUERY_SLEEP_US = 100;

// The number of segments that may be run. Without a model it is 0, which refuses every index, and
// a count above the fixed arrays is cut to their length.
uint32_t seg_bound(const npu_param *param)
{
    if (param->model == nullptr) {
        return 0;
    }
    return param->model->net_seg_num < NPU_MAX_SEG_NUM ? param->model->net_seg_num : NPU_MAX_SEG_NUM;
}

// Completes the source list of segment s in place: outputs of segment p are matched by node name,
// and a region segment gets its box blob behind them. A failure can leave some sources already
// replaced.
uint32_t sample_vis_npu_set_input_blob(const npu_process_seg_index *input_index, const vis_blob *bbox,
                                       uint32_t bbox_num, npu_param *param)
{
    uint32_t s = input_index->proc_seg_idx;
    uint32_t p = input_index->prev_seg_idx;
    // Equality has to pass, because segment 0 has no smaller index to name.
    if (p > s) {
        VIS_ERR("Error, prev_seg_idx %u is greater than proc_seg_idx %u!", p, s);
        return VIS_NPU_ERR_ILLEGAL_PARAM;
    }
    // p is at most s by now, so this one test bounds both indexes used below.
    if (s >= NPU_MAX_SEG_NUM) {
        VIS_ERR("Error, proc_seg_idx %u must be less than %u!", s, NPU_MAX_SEG_NUM);
        return VIS_NPU_ERR_ILLEGAL_PARAM;
    }
    const npu_seg &prev = param->model->seg[p];
    const npu_seg &seg = param->model->seg[s];
    if (prev.dst_num > NPU_MAX_DST_NODE_NUM) {
        VIS_ERR("Error, dst_num(%u) must be less than %u!", prev.dst_num, NPU_MAX_DST_NODE_NUM);
        return VIS_NPU_ERR_ILLEGAL_PARAM;
    }
    // Segment 0 keeps the source blobs that the layout placed in the block. Later segments have no
    // source memory of their own and borrow the outputs of segment p.
    if (s != 0) {
        if (seg.src_num > NPU_MAX_SRC_NODE_NUM) {
            VIS_ERR("Error, src_num(%u) must be less than %u!", seg.src_num, NPU_MAX_SRC_NODE_NUM);
            return VIS_NPU_ERR_ILLEGAL_PARAM;
        }
        for (uint32_t i = 0; i < seg.src_num; ++i) {
            uint32_t j = 0;
            // The comparison stops after NPU_NODE_NAME_LEN characters, so a name that fills its
            // whole field needs no terminator. The loop ends with j equal to dst_num when nothing
            // matches.
            while (j < prev.dst_num &&
                   strncmp(seg.src_node[i].name, prev.dst_node[j].name, NPU_NODE_NAME_LEN) != 0) {
                ++j;
            }
            if (j == prev.dst_num) {
                VIS_ERR("Error,can't find %u-th seg's %u-th src blob!", s, i);
                return VIS_NPU_ERR_ILLEGAL_PARAM;
            }
            // Only the header is copied, addresses included, so both segments work on the same
            // memory. It replaces the type, shape and stride that set-up gave this source.
            if (memcpy_s(&param->seg_data[s].src[i], sizeof(vis_blob), &param->seg_data[p].dst[j],
                         sizeof(vis_blob)) != EOK) {
                VIS_ERR("memcpy_s failed!");
                return VIS_NPU_ERR_ILLEGAL_PARAM;
            }
            // The size goes along with the header, so that the sequence check measures this source
            // against the memory it really uses.
            param->src_mem_size[s][i] = param->dst_mem_size[p][j];
        }
    }
    if (seg.net_type == 1) {
        if (bbox == nullptr) {
            VIS_ERR("Error, bbox %p can't be PF_NULL!", static_cast<const void *>(bbox));
            return VIS_NPU_ERR_NULL_PTR;
        }
        if (bbox_num != 1) {
            VIS_ERR("Error, bbox_num %u should be 1!", bbox_num);
            return VIS_NPU_ERR_ILLEGAL_PARAM;
        }
        // One slot must stay free, because the box blob goes in at index src_num.
        if (seg.src_num > NPU_MAX_SRC_NODE_NUM - 1) {
            VIS_ERR("Error, src_num(%u) must be less than %u!", seg.src_num, NPU_MAX_SRC_NODE_NUM - 1);
            return VIS_NPU_ERR_ILLEGAL_PARAM;
        }
        if (memcpy_s(&param->seg_data[s].src[seg.src_num], sizeof(vis_blob), bbox, sizeof(vis_blob)) != EOK) {
            VIS_ERR("memcpy_s failed!");
            return VIS_NPU_ERR_ILLEGAL_PARAM;
        }
        param->src_mem_size[s][seg.src_num] = 0; // the caller's memory, not this record's
        // With one source in the model, the boxes go to src[1] and the engine is told 2. The value
        // is derived from the model's count, not incremented, so repeated runs do not make it
        // grow.
        param->forward_ctrl[s].src_num = seg.src_num + 1u;
    }
    return 0;
}

// The step arrays belong to the caller and may have grown since set-up:
// the engine must not be handed a sequence longer than its blob's memory.
uint32_t sample_vis_npu_check_seq_blob_mem(uint32_t s, const npu_param *param)
{
    // Both loops stop at the model's own counts, so the box blob of a region segment is not
    // measured here.
    const npu_seg &seg = param->model->seg[s];
    const npu_seg_data &data = param->seg_data[s];
    for (uint32_t i = 0; i < seg.src_num && i < NPU_MAX_SRC_NODE_NUM; ++i) {
        const vis_blob &b = data.src[i];
        if (b.type != VIS_BLOB_TYPE_SEQ_S32) {
            continue;
        }
        // A zero step address counts as 0 bytes, which avoids reading step counts through a null
        // pointer.
        uint64_t need =
            b.shape.seq.virt_addr_step == 0 ? 0 : vis_rows::mul_sat(vis_rows::step_total(b), b.stride);
        // If set-up recorded 16 steps at a stride of 64, that is 1024 bytes; an array that now
        // sums to 20 steps needs 1280 and is refused.
        if (need > param->src_mem_size[s][i]) {
            VIS_ERR("Error, %u-th seg's %u-th src blob needs %llu bytes, more than its %u!", s, i,
                    static_cast<unsigned long long>(need), param->src_mem_size[s][i]);
            return VIS_NPU_ERR_ILLEGAL_PARAM;
        }
    }
    // Outputs are measured before the submit as well, because the engine writes them and the later
    // test in the flush would come too late to prevent an overrun.
    for (uint32_t j = 0; j < seg.dst_num && j < NPU_MAX_DST_NODE_NUM; ++j) {
        const vis_blob &b = data.dst[j];
        if (b.type != VIS_BLOB_TYPE_SEQ_S32) {
            continue;
        }
        uint64_t need =
            b.shape.seq.virt_addr_step == 0 ? 0 : vis_rows::mul_sat(vis_rows::step_total(b), b.stride);
        if (need > param->dst_mem_size[s][j]) {
            VIS_ERR("Error, %u-th seg's %u-th dst blob needs %llu bytes, more than its %u!", s, j,
                    static_cast<unsigned long long>(need), param->dst_mem_size[s][j]);
            return VIS_NPU_ERR_ILLEGAL_PARAM;
        }
    }
    return 0;
}

// Flushes the outputs of segment s, with each size computed afresh from the blob's current header.
// It stops at the first failure, leaving the remaining outputs unflushed.
uint32_t sample_vis_npu_flush_dst_blob(uint32_t s, npu_param *param)
{
    if (s >= NPU_MAX_SEG_NUM) {
        VIS_ERR("Error, seg_idx(%u) must be less than %u!", s, NPU_MAX_SEG_NUM);
        return VIS_NPU_ERR_ILLEGAL_PARAM;
    }
    // This count comes from the control record and not from the model, so it needs its own bound
    // before it indexes dst.
    uint32_t dst_num = param->forward_ctrl[s].dst_num;
    if (dst_num > NPU_MAX_DST_NODE_NUM) {
        VIS_ERR("Error, dst_num(%u) must be less than %u!", dst_num, NPU_MAX_DST_NODE_NUM);
        return VIS_NPU_ERR_ILLEGAL_PARAM;
    }
    for (uint32_t j = 0; j < dst_num; ++j) {
        const vis_blob &b = param->seg_data[s].dst[j];
        uint64_t size = 0;
        if (b.type == VIS_BLOB_TYPE_SEQ_S32) {
            if (b.shape.seq.virt_addr_step == 0) {
                VIS_ERR("Error, %d-th virt_addr_step is 0!", static_cast<int>(j));
                return VIS_NPU_ERR_ILLEGAL_PARAM;
            }
            size = vis_rows::mul_sat(vis_rows::step_total(b), b.stride);
        } else {
            size = vis_rows::whc_bytes(b);
            // A detection output has a count header besides its rows, and the flush must cover
            // both. A saturated size is left alone, since adding to it would wrap to a small value
            // that passes the next test.
            if (b.type == VIS_BLOB_TYPE_DETECT_OUT && size != UINT64_MAX) {
                size += vis_rows::detect_header_bytes(b.shape.whc.chn);
            }
        }
        // A flush past the blob's memory would reach other blobs or beyond
        // the block.
        if (size > param->dst_mem_size[s][j]) {
            VIS_ERR("Error, %u-th seg's %u-th dst blob needs %llu bytes, more than its %u!", s, j,
                    static_cast<unsigned long long>(size), param->dst_mem_size[s][j]);
            return VIS_NPU_ERR_ILLEGAL_PARAM;
        }
        // The cast keeps the full value, because size is no larger than the 32-bit dst_mem_size
        // entry.
        int32_t ret = sample_common_vis_flush_cache(b.phys_addr, b.virt_addr, static_cast<uint32_t>(size));
        if (ret != 0) {
            VIS_ERR("Error, flush %u-th seg's %u-th dst blob failed!", s, j);
            return static_cast<uint32_t>(ret);
        }
    }
    return 0;
}

} // namespace

uint32_t sample_common_vis_npu_forward(const npu_process_seg_index *input_index, const vis_blob *bbox,
                                       uint32_t bbox_num, npu_param *param)
{
    if (input_index == nullptr || param == nullptr) {
        VIS_ERR("Error, some input params are PF_NULL!");
        return VIS_NPU_ERR_NULL_PTR;
    }
    uint32_t s = input_index->proc_seg_idx;
    if (s >= NPU_MAX_SEG_NUM) {
        VIS_ERR("Error, seg_idx(%u) must be less than %u!", s, NPU_MAX_SEG_NUM);
        return VIS_NPU_ERR_ILLEGAL_PARAM;
    }
    // Segments beyond the model's own were never laid out.
    if (s >= seg_bound(param)) {
        VIS_ERR("Error, seg_idx(%u) must be less than %u!", s, seg_bound(param));
        return VIS_NPU_ERR_ILLEGAL_PARAM;
    }
    npu_forward_ctrl &ctrl = param->forward_ctrl[s];
    // The block was allocated as cached memory, so what the processor wrote to the task buffer
    // must reach memory before the engine uses it.
    if (sample_common_vis_flush_cache(ctrl.task_buf.phys_addr, ctrl.task_buf.virt_addr, ctrl.task_buf.size) !=
        0) {
        VIS_ERR("Error, sample_common_vis_flush_cache failed!");
        return VIS_NPU_ERR_ILLEGAL_PARAM;
    }
    uint32_t ret = sample_vis_npu_set_input_blob(input_index, bbox, bbox_num, param);
    if (ret != 0) {
        VIS_ERR("Error, sample_vis_npu_set_input_blob failed!");
        return ret;
    }
    // Must follow the joining of inputs, which replaces the source headers and sizes that this
    // check reads.
    ret = sample_vis_npu_check_seq_blob_mem(s, param);
    if (ret != 0) {
        VIS_ERR("Error, sample_vis_npu_check_seq_blob_mem failed!");
        return ret;
    }
    uint32_t handle = 0;
    ret = pf_mpi_vis_npu_forward(&handle, param->seg_data[s].src, param->model, param->seg_data[s].dst, &ctrl,
                                 input_index->is_instant);
    if (ret != 0) {
        VIS_ERR("Error, pf_mpi_vis_npu_forward failed!");
        return ret;
    }
    // The returned status decides, not finish: busy asks again, 0 goes on to the output flush, and
    // another code is returned with the outputs unflushed.
    if (input_index->is_instant != 0) {
        uint32_t finish = 0;
        ret = pf_mpi_vis_npu_query(ctrl.npu_id, handle, &finish, 1);
        while (ret == VIS_NPU_ERR_BUSY) {
            ret = pf_mpi_vis_npu_query(ctrl.npu_id, handle, &finish, 1);
            usleep(NPU_QUERY_SLEEP_US);
            VIS_INFO("pf_mpi_vis_npu_query query timeout!");
        }
        if (ret != 0) {
            return ret;
        }
    }
    // Placed after the wait, since a flush made while the engine is still writing could leave the
    // processor with stale data.
    ret = sample_vis_npu_flush_dst_blob(s, param);
    if (ret != 0) {
        VIS_ERR("Error, sample_vis_npu_flush_dst_blob failed!");
        return ret;
    }
    return 0;
}
