/*
 * Decides whether a model record is acceptable and how many task buffer bytes one of its segments
 * needs. npu_model_fit checks the header, then each segment with its nodes, pooling layers and
 * flags. npu_task_buf_need adds up address words, pooling tables and per-kind extras in 64 bits
 * and refuses totals beyond 32 bits. It follows roi_idx without checking it, so a model must pass
 * npu_model_fit first. Nothing here keeps state.
 */
#include "pfh_internal/npu/model_rules.h"

namespace pfh
{
namespace
{

constexpr uint32_t kMaxItems = 256; // items per input of one request
constexpr uint32_t kPriorBoxBit = 0x10;
constexpr uint32_t kVarianceBit = 0x20;
constexpr uint64_t kU32Max = 0xFFFFFFFFull;

// Both ends are included.
bool within(uint32_t v, uint32_t lo, uint32_t hi)
{
    return v >= lo && v <= hi;
}

bool vector_shape(const npu_node &n)
{
    return n.shape.whc.width != 0 && n.shape.whc.height == 1 && n.shape.whc.chn == 1;
}

bool image_shape(const npu_node &n)
{
    const npu_node_whc &d = n.shape.whc;
    if (!within(d.width, 8, 4096) || !within(d.height, 8, 4096)) {
        return false;
    }
    switch (n.type) {
    case VIS_BLOB_TYPE_YVU420SP:
        // Chroma is halved in both directions here, so both sides must be even; the 4:2:2 case
        // below halves the width alone.
        return d.width % 2 == 0 && d.height % 2 == 0 && d.chn == 3;
    case VIS_BLOB_TYPE_YVU422SP:
        return d.width % 2 == 0 && d.chn == 3;
    default:
        return d.chn == 1 || d.chn == 3;
    }
}

bool tensor_shape(const npu_node &n)
{
    const npu_node_whc &d = n.shape.whc;
    // A detection output has exactly six rows: four corners, score and class.
    const bool height_ok = n.type == VIS_BLOB_TYPE_DETECT_OUT ? d.height == 6 : d.height != 0;
    return within(d.width, 1, 65535) && height_ok && d.chn != 0;
}

bool input_fit(const npu_seg &seg, uint32_t i)
{
    const npu_node &n = seg.src_node[i];
    switch (n.type) {
    case VIS_BLOB_TYPE_SEQ_S32:
        // A sequence can be the first input of a net_type 2 segment and nothing else.
        return n.shape.dim != 0 && i == 0 && seg.net_type == 2;
    case VIS_BLOB_TYPE_VEC_S32:
        return vector_shape(n);
    case VIS_BLOB_TYPE_U8:
    case VIS_BLOB_TYPE_YVU420SP:
    case VIS_BLOB_TYPE_YVU422SP:
        return image_shape(n);
    case VIS_BLOB_TYPE_S32:
        return tensor_shape(n);
    default:
        return false;
    }
}

bool output_fit(const npu_seg &seg, uint32_t j)
{
    const npu_node &n = seg.dst_node[j];
    switch (n.type) {
    case VIS_BLOB_TYPE_SEQ_S32:
        return n.shape.dim != 0 && seg.net_type == 2;
    case VIS_BLOB_TYPE_VEC_S32:
    case VIS_BLOB_TYPE_S16:
        return vector_shape(n);
    case VIS_BLOB_TYPE_S32:
    case VIS_BLOB_TYPE_DETECT_OUT:
    case VIS_BLOB_TYPE_U16:
        return tensor_shape(n);
    default: // images, proposals and unknown kinds are never produced
        return false;
    }
}

// The pooled size may not exceed the source map in either direction. The nonzero and upper limits
// also keep the products in roi_need small.
bool roi_fit(const npu_roi_info &r)
{
    return within(r.src_height, 1, 4096) && within(r.src_width, 1, 4096) && r.src_map_num != 0 &&
           within(r.dst_height, 1, r.src_height) && within(r.dst_width, 1, r.src_width) &&
           r.dst_map_num != 0 && within(r.bbox_max_num, 1, 5000) && r.spatial_scale != 0 && r.blk_num != 0 &&
           r.blk_max_height != 0 && within(r.norm_width_ram_offset, 1, 65535) &&
           within(r.norm_height_ram_offset, 1, 65535) && within(r.total_width_ram_offset, 1, 65535) &&
           within(r.total_height_ram_offset, 1, 65535) && r.norm_ping_pong_mode_en <= 1 &&
           r.high_precision_en <= 1 && r.total_ping_pong_mode_en <= 1 && r.roi_pool_type <= 1;
}

bool seg_fit(const npu_model &m, const npu_seg &seg)
{
    if (seg.net_type > 2 || !within(seg.src_num, 1, NPU_MAX_SRC_NODE_NUM) ||
        !within(seg.dst_num, 1, NPU_MAX_DST_NODE_NUM)) {
        return false;
    }
    if (seg.net_type == 2 && !within(seg.max_step, 1, 1024)) {
        return false;
    }
    // Testing the offset first keeps size - offset from wrapping, and comparing the length with
    // that remainder avoids an overflowing sum. With size 1000 and offset 900, a length up to 100
    // passes.
    if (seg.instr_offset == 0 || seg.instr_len == 0 || seg.instr_offset > m.base.size ||
        seg.instr_len > m.base.size - seg.instr_offset) {
        return false;
    }
    for (uint32_t i = 0; i < seg.src_num; ++i) {
        if (!input_fit(seg, i)) {
            return false;
        }
    }
    for (uint32_t j = 0; j < seg.dst_num; ++j) {
        if (!output_fit(seg, j)) {
            return false;
        }
    }
    // Region segments pool one or two layers; no segment can index more.
    if ((seg.net_type == 1 && seg.roi_pool_num == 0) || seg.roi_pool_num > NPU_SEG_ROI_IDX_NUM) {
        return false;
    }
    for (uint32_t k = 0; k < seg.roi_pool_num; ++k) {
        // The index is tested before it is used; the || keeps a bad one from reaching roi_info.
        if (seg.roi_idx[k] >= NPU_MAX_ROI_NUM || !roi_fit(m.roi_info[seg.roi_idx[k]])) {
            return false;
        }
    }
    // Only the six lowest flag bits may be set.
    if (seg.proposal_flag >= 64) {
        return false;
    }
    if (seg.proposal_flag & kPriorBoxBit) {
        if (seg.prior_box_num == 0) {
            return false;
        }
        // With the variance bit there is one variance entry per prior box; without it the count
        // must be 0.
        const uint32_t var_want = (seg.proposal_flag & kVarianceBit) ? seg.prior_box_num : 0;
        if (seg.var_num != var_want) {
            return false;
        }
    }
    return true;
}

// Rounds up to a multiple of 16: 17 becomes 32.
uint64_t up16(uint64_t v)
{
    return (v + 15) / 16 * 16;
}

// Needs a nonzero b; 5 over 4 gives 2.
uint64_t ceil_div(uint64_t a, uint64_t b)
{
    return (a + b - 1) / b;
}

// The address words the driver keeps per input item.
uint64_t input_words(const npu_node &n, uint64_t items)
{
    switch (n.type) {
    case VIS_BLOB_TYPE_YVU420SP:
    case VIS_BLOB_TYPE_YVU422SP:
        return up16(16 * items);
    case VIS_BLOB_TYPE_U8:
        // Three one-channel items take 24 bytes, rounded to 32; three-channel items take 96.
        return up16((n.shape.whc.chn == 3 ? 32 : 8) * items);
    default: // tensors, vectors and sequences
        return up16(8 * items);
    }
}

// Adds one layer's bytes to *total, which the caller carries across the layers of a segment.
bool roi_need(const npu_roi_info &r, uint64_t rois, uint64_t *total)
{
    const uint64_t cells = static_cast<uint64_t>(r.dst_height) * r.dst_width * rois;
    // Refusing here bounds cells before they are multiplied by 16 below.
    if (cells > kU32Max) {
        return false;
    }
    // All ones is a special value that counts as 2 blocks; otherwise 8 gives 8 / 4 + 2 = 4.
    const uint64_t blocks = r.blk_num == 0xFFFFFFFFu ? 2 : r.blk_num / 4 + 2;
    // Five regions give 32 + 80 = 112 bytes.
    const uint64_t boxes = up16(4 * rois) + 16 * rois;
    if (r.roi_pool_type == 0) {
        *total += (rois != 0 ? 16 * ceil_div(rois, 4) : 16) + 16 * (blocks + cells) + boxes;
    } else {
        *total += 16 * (blocks + cells) + (cells != 0 ? 16 * ceil_div(cells, 4) : 16) + boxes;
    }
    return *total <= kU32Max;
}

bool seg_need(const npu_model &m, const npu_seg &seg, uint64_t items, uint64_t rois, uint64_t *need)
{
    // Two pooling layers take 16 bytes; with net_type 2 the extra 8 bring it to 24, rounded to 32.
    uint64_t total = up16(up16(8ull * seg.roi_pool_num) + (seg.net_type == 2 ? 8 : 0));
    for (uint32_t i = 0; i < seg.src_num; ++i) {
        total += input_words(seg.src_node[i], items);
    }
    total += up16(4ull * (seg.src_num + seg.dst_num)) + up16(8ull * seg.dst_num);
    total += seg.proposal_flag != 0 ? 48 : 0;
    // 80 bytes for each group of 16 items begun, so 17 items cost 160.
    total += seg.net_type == 2 ? 80 * ceil_div(items, 16) : 0;
    uint64_t pooling = 0;
    for (uint32_t k = 0; k < seg.roi_pool_num; ++k) {
        if (!roi_need(m.roi_info[seg.roi_idx[k]], rois, &pooling)) {
            return false;
        }
    }
    total += pooling;
    *need = total;
    return total <= kU32Max;
}

} // namespace

// True when the header and every segment in use pass; segments beyond net_seg_num are not looked
// at.
bool npu_model_fit(const npu_model &m)
{
    if (m.tmp_buf_size == 0 || m.run_mode != 0 || (m.model_version != 11 && m.model_version != 12) ||
        m.arch_version != 13 || !within(m.net_seg_num, 1, NPU_MAX_SEG_NUM)) {
        return false;
    }
    if (m.base.phys_addr == 0 || m.base.phys_addr % 16 != 0 || m.base.size == 0) {
        return false;
    }
    for (uint32_t s = 0; s < m.net_seg_num; ++s) {
        if (!seg_fit(m, m.seg[s])) {
            return false;
        }
    }
    return true;
}

// Use *need only when the result is true: it may already be written when a later segment fails.
bool npu_task_buf_need(const npu_model &m, uint32_t max_input_num, uint32_t max_roi_num, uint32_t seg,
                       uint32_t *need)
{
    if (!within(max_input_num, 1, kMaxItems) || seg >= m.net_seg_num) {
        return false;
    }
    // The regions a request may carry are bounded by the largest pooling
    // layer the segments use; a model that pools must be sized for some.
    uint32_t widest = 0;
    for (uint32_t s = 0; s < m.net_seg_num; ++s) {
        for (uint32_t k = 0; k < m.seg[s].roi_pool_num; ++k) {
            const uint32_t boxes = m.roi_info[m.seg[s].roi_idx[k]].bbox_max_num;
            widest = boxes > widest ? boxes : widest;
        }
    }
    // A model without pooling has widest 0 and so accepts 0 regions only.
    if ((widest != 0 && max_roi_num == 0) || max_roi_num > widest) {
        return false;
    }
    // Every segment has to be sizable with these limits, even though the size of just one is
    // returned.
    for (uint32_t s = 0; s < m.net_seg_num; ++s) {
        uint64_t bytes = 0;
        if (!seg_need(m, m.seg[s], max_input_num, max_roi_num, &bytes)) {
            return false;
        }
        if (s == seg) {
            *need = static_cast<uint32_t>(bytes);
        }
    }
    return true;
}

} // namespace pfh
