// The model loader on arbitrary images, then what the set-up does with a
// record that loaded: task-buffer sizing, and the prior boxes set and
// checked for every segment that has them (the full rules are reached only
// once they are set); and, for one input in eight, the engine client's
// record operations on the loaded record with one word changed. The image is copied into a block of exactly
// its size, so that any read past it shows under ASan, and most inputs get their checksum repaired so that
// the parse goes past it.
#include <cstdint>
#include <algorithm>
#include <cstddef>
#include <cstring>
#include <memory>

#include "../support/fuzz_quiet.h"
#include "common/npu_model.h"
#include "nmf/nmf_builder.h"
#include "npu/npu_client.h"
#include "npu/npu_model_api.h"

namespace
{

void require(bool ok)
{
    if (!ok) {
        __builtin_trap();
    }
}

bool terminated(const char *name)
{
    return memchr(name, '\0', NPU_NODE_NAME_LEN) != nullptr;
}

// What a caller may rely on after a successful load.
void check_record(const npu_model &m, uint64_t virt, uint32_t size)
{
    require(m.net_seg_num >= 1 && m.net_seg_num <= NPU_MAX_SEG_NUM);
    require(m.base.virt_addr > virt && m.base.virt_addr + m.base.size <= virt + size);
    for (uint32_t s = 0; s < m.net_seg_num; ++s) {
        const npu_seg &seg = m.seg[s];
        require(seg.src_num <= NPU_MAX_SRC_NODE_NUM && seg.dst_num <= NPU_MAX_DST_NODE_NUM);
        require(seg.roi_pool_num <= NPU_SEG_ROI_IDX_NUM);
        require(uint64_t(seg.instr_offset) + seg.instr_len <= m.base.size);
        for (uint32_t k = 0; k < seg.roi_pool_num; ++k) {
            require(seg.roi_idx[k] < NPU_MAX_ROI_NUM);
        }
        for (uint32_t i = 0; i < seg.src_num; ++i) {
            require(terminated(seg.src_node[i].name));
        }
        for (uint32_t j = 0; j < seg.dst_num; ++j) {
            require(terminated(seg.dst_node[j].name));
        }
    }
    for (const npu_roi_info &roi : m.roi_info) {
        require(terminated(roi.name));
    }
}

// Faults of the prior-box descriptors, chosen by the reserved byte's high
// bits (values from kPriorFaultCount on: none).
enum PriorFault : uint32_t {
    kType,
    kNum,
    kChn,
    kWidth,
    kHeight,
    kStrideZero,
    kStrideOdd,
    kStrideShort,
    kPhysZero,
    kPhysOdd,
    kCountShort,
    kCountLong,
    kPriorFaultCount
};

// Prior boxes as the set-up makes them: one descriptor for each segment
// with the prior-box bit, in segment order. A clean set must be taken and
// the record then pass the full rules; a faulty one must be refused with
// the record unchanged.
void set_prior_boxes(npu_model &m, uint32_t fault)
{
    vis_blob boxes[NPU_MAX_SEG_NUM + 1];
    std::memset(boxes, 0, sizeof boxes);
    uint32_t k = 0;
    bool unrepresentable = false; // a count whose stride does not fit 32 bits
    for (uint32_t s = 0; s < m.net_seg_num; ++s) {
        const npu_seg &seg = m.seg[s];
        if ((seg.proposal_flag & NPU_PROPOSAL_FLAG_PRIOR_BOX) == 0) {
            continue;
        }
        vis_blob &b = boxes[k];
        b.type = 0;
        b.num = 1;
        b.shape.whc = {seg.prior_box_num, 4, (seg.proposal_flag & 0x20) != 0 ? 2u : 1u};
        const uint64_t stride = (4ull * seg.prior_box_num + 15) / 16 * 16;
        unrepresentable |= stride > UINT32_MAX;
        b.stride = static_cast<uint32_t>(stride);
        b.phys_addr = 0x120000000ull + 0x100000ull * k;
        b.virt_addr = 0x7f0000000000ull + 0x100000ull * k;
        ++k;
    }
    uint32_t count = k;
    vis_blob &b = boxes[0];
    switch (fault) {
    case kType:
        b.type = VIS_BLOB_TYPE_VEC_S32;
        break;
    case kNum:
        b.num = 2;
        break;
    case kChn:
        b.shape.whc.chn ^= 3;
        break;
    case kWidth:
        b.shape.whc.width += 1;
        break;
    case kHeight:
        b.shape.whc.height = 3;
        break;
    case kStrideZero:
        b.stride = 0;
        break;
    case kStrideOdd:
        b.stride += 4;
        break;
    case kStrideShort:
        b.stride -= 16;
        break;
    case kPhysZero:
        b.phys_addr = 0;
        break;
    case kPhysOdd:
        b.phys_addr += 8;
        break;
    case kCountShort:
        count -= 1;
        break;
    case kCountLong:
        count += 1;
        break;
    default:
        break;
    }
    const bool faulty = fault < kPriorFaultCount || unrepresentable;
    npu_model before;
    std::memcpy(&before, &m, sizeof m);
    uint32_t ret = pf_mpi_vis_npu_set_prior_box(boxes, count, &m);
    if (faulty) {
        require(ret != 0 && std::memcmp(&before, &m, sizeof m) == 0);
        return;
    }
    require(ret == 0);
    require(vis_npu_check_model_user(&m, 1) == 0);
}

// A record the loader would not make: one 32-bit word of a loaded record
// changed, as a caller's slip or a stray write would change it. The engine
// client's record operations check the record first: whatever the full
// check refuses, sizing and prior-box setting must refuse too.
void changed_record(const npu_model &m, const uint8_t *tail)
{
    static const uint32_t values[8] = {0, 1, 2, 17, 4097, 0x10000, 0x80000000u, 0xFFFFFFFFu};
    auto bad = std::make_unique<npu_model>();
    std::memcpy(bad.get(), &m, sizeof m);
    // Words of the header and the first two segments, where the rules look.
    constexpr size_t kWords = (offsetof(npu_model, seg) + 2 * sizeof(npu_seg)) / 4;
    const size_t word = (static_cast<size_t>(tail[0]) << 8 | tail[1]) % kWords;
    uint32_t v;
    std::memcpy(&v, reinterpret_cast<const uint8_t *>(bad.get()) + 4 * word, 4);
    v = (tail[2] & 8) != 0 ? v + (tail[2] & 7) - 4 : values[tail[2] & 7];
    std::memcpy(reinterpret_cast<uint8_t *>(bad.get()) + 4 * word, &v, 4);
    const bool valid = vis_npu_check_model_user(bad.get(), 0) == 0;
    npu_task_buf_info tsk[NPU_MAX_SEG_NUM];
    std::memset(tsk, 0, sizeof tsk);
    const uint32_t segs = std::min<uint32_t>(bad->net_seg_num, NPU_MAX_SEG_NUM);
    const uint32_t sized = pf_mpi_vis_npu_get_task_buf_size(1, 8, bad.get(), tsk, segs);
    vis_blob none[NPU_MAX_SEG_NUM];
    std::memset(none, 0, sizeof none);
    const uint32_t set = pf_mpi_vis_npu_set_prior_box(none, 0, bad.get());
    if (!valid) {
        require(sized != 0 && set != 0);
    }
}

} // namespace

FUZZ_QUIET_INITIALIZE()

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size > (1u << 20)) {
        return 0;
    }
    std::unique_ptr<uint8_t[]> block(new uint8_t[size == 0 ? 1 : size]);
    if (size != 0) {
        memcpy(block.get(), data, size);
    }
    // Byte 5 is reserved and never read: its low bits choose whether the
    // checksum stays as the input has it (one input in eight).
    if (size > 5 && (block[5] & 7) != 7) {
        std::vector<uint8_t> img(block.get(), block.get() + size);
        if (nmf::fix_checksum(img)) {
            memcpy(block.get(), img.data(), 4);
        }
    }
    const uint64_t virt = reinterpret_cast<uintptr_t>(block.get());
    vis_mem_info buf{0x10000, virt, static_cast<uint32_t>(size), 0};
    npu_model model;
    if (pf_mpi_vis_npu_load_model(&buf, &model) == 0) {
        check_record(model, virt, buf.size);
        // The prior-box blobs are still zero: the full rules refuse the
        // record exactly when a segment has prior boxes.
        bool has_prior = false;
        for (uint32_t s = 0; s < model.net_seg_num; ++s) {
            has_prior |= (model.seg[s].proposal_flag & NPU_PROPOSAL_FLAG_PRIOR_BOX) != 0;
        }
        require((vis_npu_check_model_user(&model, 1) == 0) == !has_prior);

        // Task buffers for a few inputs and regions, as the parameter set-up
        // asks for them.
        npu_task_buf_info tsk[NPU_MAX_SEG_NUM];
        std::memset(tsk, 0, sizeof tsk);
        const uint32_t inputs = size > 6 ? 1 + block[6] % 4 : 1;
        const uint32_t rois = size > 7 ? block[7] % 301 : 0;
        (void)pf_mpi_vis_npu_get_task_buf_size(inputs, rois, &model, tsk, model.net_seg_num);
        if (has_prior) {
            set_prior_boxes(model, block[5] >> 3);
        }
        if (size >= 3 && (block[5] & 7) == 6) {
            changed_record(model, block.get() + size - 3);
        }
    }
    return 0;
}
