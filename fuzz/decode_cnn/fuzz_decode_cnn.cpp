// CNN top-N on arbitrary scores and on records built as the application
// builds them, one header field sometimes wrong. A record without a fault
// must be accepted and give the top_n best classes, best first; a record
// with one must be refused with the assist buffer and the result rows left
// as they were.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <vector>

#include "../support/fuzz_mem.h"
#include "../support/fuzz_quiet.h"
#include "common/vis_status.h"
#include "decode/cnn_top_n.h"
#include "decode_cnn_input.h"

// Turns one input into a network output blob, a result blob and an assist buffer, calls the top-N
// function once and judges the outcome. The header bytes choose the shapes and the fault, and the
// remaining bytes supply the scores. Stride faults go in before the buffers are made and the other
// faults after the records are complete, so the snapshots are taken last, just ahead of the call.
// A clean run is checked against a separate sort of the same scores.
FUZZ_QUIET_INITIALIZE()

namespace
{

void require(bool ok)
{
    if (!ok) {
        __builtin_trap();
    }
}

vis_blob row_blob(uint32_t type, uint32_t num, uint32_t width, uint32_t stride, uint64_t addr)
{
    vis_blob b;
    std::memset(&b, 0, sizeof b);
    b.type = type;
    b.num = num;
    b.stride = stride;
    b.virt_addr = addr;
    b.shape.whc = {width, 1, 1};
    return b;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    using namespace decode_cnn_fuzz;
    Input in;
    if (!parse(data, size, &in)) {
        return 0;
    }
    fuzz_mem::Words words(data + kHeaderLen, size - kHeaderLen);
    const uint32_t c = in.class_num, num = in.num, top_n = in.top_n;
    const uint32_t f = in.fault;

    // If align16 rounds up to a multiple of 16, ten classes need 40 bytes and get a stride of 48.
    // The short stride is then 32, room for eight scores; it replaces the padded stride, since
    // padding could hide the shortage. Adding 4 leaves the row wide enough but breaks the
    // alignment.
    uint32_t out_stride = fuzz_mem::align16(4ull * c) + in.out_extra;
    uint32_t res_stride = fuzz_mem::align16(8ull * top_n) + in.res_extra;
    if (f == kOutStrideShort) {
        out_stride = fuzz_mem::align16(4ull * c) - 16;
    } else if (f == kOutStrideOdd) {
        out_stride += 4;
    } else if (f == kResStrideShort) {
        res_stride = fuzz_mem::align16(8ull * top_n) - 16;
    } else if (f == kResStrideOdd) {
        res_stride += 4;
    }
    // Memory as the headers describe it: num rows of stride bytes.
    fuzz_mem::Heap out, res, assist;
    // The scores come from the input, while the result and assist buffers are filled by
    // make_marked and compared later. An allocation that fails ends the run without a verdict.
    if (!out.make(static_cast<uint64_t>(num) * out_stride, &words) ||
        !res.make_marked(static_cast<uint64_t>(num) * res_stride) || !assist.make_marked(8ull * c)) {
        return 0;
    }

    auto np = std::make_unique<npu_param>();
    std::memset(np.get(), 0, sizeof *np);
    vis_blob &o = np->seg_data[0].dst[0];
    o = row_blob(VIS_BLOB_TYPE_VEC_S32, num, c, out_stride, out.addr());
    np->dst_mem_size[0][0] = static_cast<uint32_t>(out.size());
    cnn_sw_param sw;
    std::memset(&sw, 0, sizeof sw);
    sw.top_n = top_n;
    sw.top_n_result = row_blob(VIS_BLOB_TYPE_CLASS_NUM, num, 2 * top_n, res_stride, res.addr());
    sw.assist_buf.virt_addr = assist.addr();
    sw.assist_buf.size = 8 * c;

    // The four stride faults have no case here because they are already in the strides; like
    // kNone, they reach the default.
    switch (f) {
    case kOutType:
        o.type = VIS_BLOB_TYPE_S32;
        break;
    case kOutNum:
        o.num = 0;
        break;
    case kTopNWide:
        sw.top_n = c + 1;
        break;
    case kTopNZero:
        sw.top_n = 0;
        break;
    case kOutHeight:
        o.shape.whc.height = 2;
        break;
    case kOutChn:
        o.shape.whc.chn = 0;
        break;
    case kOutAddr:
        o.virt_addr = 0;
        break;
    case kResType:
        sw.top_n_result.type = VIS_BLOB_TYPE_BBOX;
        break;
    case kResNum:
        sw.top_n_result.num = num + 1;
        break;
    case kResChn:
        sw.top_n_result.shape.whc.chn = 2;
        break;
    case kResHeight:
        sw.top_n_result.shape.whc.height = 0;
        break;
    case kResWidth:
        sw.top_n_result.shape.whc.width += 2;
        break;
    case kResAddr:
        sw.top_n_result.virt_addr = 0;
        break;
    case kAssistShort:
        sw.assist_buf.size -= 1;
        break;
    case kAssistAddr:
        sw.assist_buf.virt_addr = 0;
        break;
    default:
        break;
    }

    std::vector<uint8_t> res_before(res.data(), res.data() + res.size());
    std::vector<uint8_t> assist_before(assist.data(), assist.data() + assist.size());
    uint32_t ret = sample_vis_npu_cnn_get_top_n(np.get(), &sw);
    if (f != kNone) {
        require(ret == VIS_NPU_ERR_ILLEGAL_PARAM || ret == VIS_NPU_ERR_NULL_PTR);
        require(fuzz_mem::unchanged(res, res_before) && fuzz_mem::unchanged(assist, assist_before));
        return 0;
    }
    require(ret == 0);
    for (uint32_t i = 0; i < num; ++i) {
        const uint32_t *row =
            reinterpret_cast<const uint32_t *>(out.data() + static_cast<size_t>(i) * out_stride);
        const top_n_pair *pairs =
            reinterpret_cast<const top_n_pair *>(res.data() + static_cast<size_t>(i) * res_stride);
        std::vector<uint32_t> want(row, row + c);
        // The order is unsigned, so 0xFFFFFFFF ranks above 5. Sorting a copy leaves row in class
        // order, which the lookup by class_idx below depends on.
        std::partial_sort(want.begin(), want.begin() + top_n, want.end(), std::greater<uint32_t>());
        std::vector<bool> seen(c, false);
        for (uint32_t r = 0; r < top_n; ++r) {
            // The range test must come first, as it guards the index into seen. Tied classes may
            // come in either order: for scores 7, 7, 3 and top_n 2, both 0, 1 and 1, 0 pass, but
            // naming class 0 twice does not.
            require(pairs[r].class_idx < c && !seen[pairs[r].class_idx]);
            seen[pairs[r].class_idx] = true;
            require(pairs[r].score == row[pairs[r].class_idx] && pairs[r].score == want[r]);
        }
        // Only the pairs are written; the row's padding keeps its bytes.
        size_t row_at = static_cast<size_t>(i) * res_stride;
        require(std::memcmp(res.data() + row_at + 8 * top_n, res_before.data() + row_at + 8 * top_n,
                            res_stride - 8 * top_n) == 0);
    }
    return 0;
}
