// SSD: the prior-box generator on requests whose floats are sometimes not
// a number, infinite or huge, and the decoder on six layers of arbitrary
// box deltas and class confidences against those priors (or against raw
// prior arrays), with records built as a set-up builds them and sometimes
// one fault. Every buffer is exactly what its header or size describes.
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "../support/fuzz_mem.h"
#include "../support/fuzz_quiet.h"
#include "common/vis_status.h"
#include "decode/ssd_decode.h"
#include "decode_ssd_input.h"

// Turns one fuzz input into one run of the prior-box generator and the decoder, and traps when
// either breaks its contract. The parsed header sizes each buffer, and the bytes after it fill the
// network output and any raw priors. When priors are generated, generate() runs first, because the
// decoder reads the arrays it writes; a fault that spoils those arrays ends the input there.
// Records are then built over the buffers, and most decoder faults change only a record once its
// memory exists. A refused call must leave the five output and scratch buffers untouched; an
// accepted one has its counts and scores checked.
FUZZ_QUIET_INITIALIZE()

namespace
{

using namespace decode_ssd_fuzz;
using fuzz_mem::align16;

// Traps rather than asserts, so a broken contract stops the run even in a build that defines
// NDEBUG.
void require(bool ok)
{
    if (!ok) {
        __builtin_trap();
    }
}

// The stride is in bytes while the width counts values. The memset clears the fields that are not
// set here. The blob only points at the memory, so the heap behind addr has to outlive it.
vis_blob make_blob(uint32_t type, uint32_t num, uint32_t width, uint32_t height, uint32_t chn,
                   uint32_t stride, uint64_t addr)
{
    vis_blob b;
    std::memset(&b, 0, sizeof b);
    b.type = type;
    b.num = num;
    b.stride = stride;
    b.virt_addr = addr;
    b.shape.whc = {width, height, chn};
    return b;
}

// Copies a heap's bytes when constructed and compares them later. It keeps a pointer to the heap,
// so the heap must stay alive and in place until same() has been called.
struct Snapshot {
    const fuzz_mem::Heap *heap;
    std::vector<uint8_t> bytes;
    explicit Snapshot(const fuzz_mem::Heap &h) : heap(&h), bytes(h.data(), h.data() + h.size()) {}
    bool same() const { return fuzz_mem::unchanged(*heap, bytes); }
};

// Used for both image sides, as the upper bound of clipped coordinates, and as the base of the map
// that is one cell too wide.
constexpr uint32_t kImg = 300;

// Spoils one field of an otherwise valid request. The layout comes in by pointer because it is an
// argument of the generator and not a field of the request. Faults of the planes are not handled
// here; generate() applies them after the planes exist.
void apply_gen_fault(uint32_t f, ssd_prior_box_param &p, uint32_t *layout)
{
    switch (f) {
    case kGenLayout:
        *layout = 2;
        break;
    case kGenMinNum:
        p.min_size_num = 2;
        break;
    case kGenMaxNum:
        p.max_size_num = 0;
        break;
    case kGenImgHeight:
        p.ori_img_height = 0;
        break;
    case kGenImgWidth:
        p.ori_img_width = 4097;
        break;
    case kGenFlip:
        p.flip_flag = 2;
        break;
    case kGenClip:
        p.clip_flag = 3;
        break;
    case kGenMapHeight:
        p.prior_box_height[1] = 0;
        break;
    case kGenMapWidth:
        p.prior_box_width[2] = kImg + 1;
        break;
    case kGenRatioNum:
        p.input_aspect_ratio_num[0] = SSD_MAX_ASPECT_RATIO_NUM + 1;
        break;
    case kGenRatioLate:
        // Either count gives eight priors per cell, 2 + 3 * 2 with flip or 2 + 6 without, while
        // the array was sized for six at most. Layers 0 to 2 are still valid, so the generator may
        // fill them before it reaches this one.
        p.input_aspect_ratio_num[3] = p.flip_flag ? 3 : 6;
        break; // earlier layers written
    case kGenArrayNull:
        p.prior_box[4] = 0;
        break;
    case kGenArrayShort:
        // Only the stated size drops by a byte; the memory behind it keeps its full length.
        p.prior_box_size[5] -= 1;
        break;
    default:
        break;
    }
}

// The generator on the request; in either layout it must accept every
// request whose counts and sizes are right, whatever its floats, and refuse
// one with a fault leaving the outputs as they were (but for the layers
// before a ratio count that is too large).
bool generate(const Input &in, const uint32_t *priors, fuzz_mem::Heap *arrays)
{
    auto p = std::make_unique<ssd_prior_box_param>();
    std::memset(p.get(), 0, sizeof *p);
    p->min_size_num = 1;
    p->max_size_num = 1;
    p->ori_img_height = kImg;
    p->ori_img_width = kImg;
    p->offset = in.offset;
    p->flip_flag = in.flip;
    p->clip_flag = in.clip;
    uint64_t total = 0;
    for (uint32_t k = 0; k < 4; ++k) {
        p->variance[k] = in.variance[k];
    }
    for (uint32_t i = 0; i < kLayers; ++i) {
        const Layer &y = in.layer[i];
        p->prior_box_width[i] = y.map_w;
        p->prior_box_height[i] = y.map_h;
        p->min_size[i] = y.min_size;
        p->max_size[i] = y.max_size;
        p->input_aspect_ratio_num[i] = y.ratio_num;
        p->input_aspect_ratio[i][0] = y.ratio[0];
        p->input_aspect_ratio[i][1] = y.ratio[1];
        p->step_w[i] = y.step_w;
        p->step_h[i] = y.step_h;
        p->prior_box[i] = arrays[i].addr();
        p->prior_box_size[i] = static_cast<uint32_t>(arrays[i].size());
        total += priors[i];
    }
    uint32_t layout = 1;
    // Relies on the order of the enum: faults before kGenDstNull concern the request or its
    // arrays, the last three concern the planes. kNone is 0xFF and so falls on the valid side.
    const bool sw_fault = in.gen_fault < kGenDstNull;
    if (sw_fault) {
        apply_gen_fault(in.gen_fault, *p, &layout);
        std::vector<uint8_t> before[kLayers];
        for (uint32_t i = 0; i < kLayers; ++i) {
            before[i] = fuzz_mem::bytes_of(arrays[i]);
        }
        require(sample_vis_npu_ssd_generate_prior_box(p.get(), layout) != 0);
        // For the late ratio fault the comparison starts at layer 3, since the earlier layers may
        // already hold new priors.
        for (uint32_t i = in.gen_fault == kGenRatioLate ? 3 : 0; i < kLayers; ++i) {
            require(fuzz_mem::unchanged(arrays[i], before[i]));
        }
        // The arrays hold no complete set of priors now, so the caller must not go on to the
        // decoder.
        return false;
    }
    require(sample_vis_npu_ssd_generate_prior_box(p.get(), 1) == 0);
    // Each array holds eight words per prior, and only the first four per prior are bounded by
    // clipping. With 6 priors that is words 0 to 23 of 48. The bound must hold even when the
    // request's floats were not numbers or infinite.
    if (in.clip) {
        for (uint32_t i = 0; i < kLayers; ++i) {
            const int32_t *c = reinterpret_cast<const int32_t *>(arrays[i].data());
            for (uint32_t k = 0; k < 4 * priors[i]; ++k) {
                require(c[k] >= 0 && c[k] <= static_cast<int32_t>(kImg));
            }
        }
    }
    // The engine's planes of the same request, into exactly their size.
    const uint32_t plane = align16(4 * total);
    fuzz_mem::Heap planes;
    // Eight planes, each with one word per prior and rounded up to 16 bytes: 10 priors need 40
    // bytes, so a plane takes 48 and the whole buffer 384. If the allocation fails, the arrays are
    // still good and the decoder can run.
    if (!planes.make_marked(8ull * plane)) {
        return true;
    }
    p->plane_stride = plane;
    p->dst = planes.addr();
    p->dst_size = 8 * plane;
    if (in.gen_fault == kGenDstNull) {
        p->dst = 0;
    } else if (in.gen_fault == kGenDstShort) {
        p->dst_size -= 1;
    } else if (in.gen_fault == kGenPlaneShort) {
        // Rounding adds at most 15 bytes, so taking 16 away always leaves a plane too short: for
        // 10 priors, 32 bytes where 40 are needed.
        p->plane_stride = plane - 16;
    }
    const auto before = fuzz_mem::bytes_of(planes);
    const uint32_t ret = sample_vis_npu_ssd_generate_prior_box(p.get(), 0);
    if (in.gen_fault == kNone) {
        require(ret == 0);
    } else {
        require(ret != 0 && fuzz_mem::unchanged(planes, before));
    }
    // True even after a refused plane request, because the earlier call has already filled the
    // arrays that the decoder reads.
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    Input in;
    if (!parse(data, size, &in)) {
        return 0;
    }
    fuzz_mem::Words words(data + kHeaderLen, size - kHeaderLen);
    const uint32_t c = in.class_num;

    uint32_t priors[kLayers];
    uint64_t total = 0;
    for (uint32_t i = 0; i < kLayers; ++i) {
        const Layer &y = in.layer[i];
        // The same count serves raw priors, so both sources give arrays of equal size. One extra
        // ratio with flip on a 2 x 1 map gives (2 + 1 * 2) * 2 = 8.
        priors[i] = priors_per_cell(y, in.flip) * y.map_w * y.map_h;
        total += priors[i];
    }
    // The caller keeps the keep-top-k gathering within its P records (but
    // for the case that gathers beyond them).
    uint32_t top_k = in.top_k, keep_top_k = in.keep_top_k;
    if (in.fault == kGatherAbove && c > 2) {
        // With more than two classes, total candidates for each class but one add up to more than
        // total.
        top_k = static_cast<uint32_t>(total);
        keep_top_k = std::min(keep_top_k, top_k);
    } else if (c > 1 && static_cast<uint64_t>(c - 1) * std::min<uint64_t>(top_k, total) > total) {
        // Class 0 is left out of the gather count. For 3 classes, 20 priors and a top_k of 24, 2 *
        // 20 exceeds 20, so top_k becomes 10. The quotient cannot reach zero: six layers have at
        // least 12 priors and c - 1 is at most 4.
        top_k = static_cast<uint32_t>(total / (c - 1));
        keep_top_k = std::min(keep_top_k, top_k);
    }

    fuzz_mem::Heap loc[kLayers], conf[kLayers], arrays[kLayers];
    for (uint32_t i = 0; i < kLayers; ++i) {
        const bool ok = in.generate ? arrays[i].make_marked(32ull * priors[i])
                                    : arrays[i].make(32ull * priors[i], &words);
        if (!ok) {
            return 0;
        }
    }
    // Must come before the records are built, as the decoder takes these arrays as its priors.
    if (in.generate && !generate(in, priors, arrays)) {
        return 0;
    }

    auto np = std::make_unique<npu_param>();
    std::memset(np.get(), 0, sizeof *np);
    auto sw = std::make_unique<ssd_sw_param>();
    std::memset(sw.get(), 0, sizeof *sw);
    uint64_t softmax_need = 0;
    for (uint32_t i = 0; i < kLayers; ++i) {
        const Layer &y = in.layer[i];
        // The map's rows go either into channels or into height, and the product is map_h both
        // ways: two rows are 2 channels of height 1 or 1 channel of height 2.
        const uint32_t chn = y.rows_in_chn ? y.map_h : 1, height = y.rows_in_chn ? 1 : y.map_h;
        const uint32_t per_row = priors[i] / y.map_h;
        uint32_t lw = 4 * per_row, cw = per_row * c;
        // Six priors in a row and 3 classes give 24 deltas, a 96-byte stride, and 18 confidences,
        // 72 bytes rounded up to 80. The extra 16 bytes, when present, keep the alignment and test
        // that padding is skipped.
        uint32_t ls = align16(4ull * lw) + y.stride_extra, cs = align16(4ull * cw) + y.stride_extra;
        // These three faults come after the strides are worked out and before the memory is made.
        // The width faults therefore leave the stride alone, while the stride fault also enlarges
        // the buffer, so its memory still matches its header.
        if (in.fault == kLocWidth && i == 2) {
            lw += 2;
        } else if (in.fault == kConfWidth && i == 3) {
            cw += c;
        } else if (in.fault == kConfStride && i == 5) {
            cs += 4;
        }
        if (!loc[i].make(static_cast<uint64_t>(chn) * height * ls, &words) ||
            !conf[i].make(static_cast<uint64_t>(chn) * height * cs, &words)) {
            return 0;
        }
        np->seg_data[0].dst[i] = make_blob(VIS_BLOB_TYPE_S32, 1, lw, height, chn, ls, loc[i].addr());
        // Box deltas take nodes 0 to 5 and confidences nodes 6 to 11; the index tables below must
        // repeat this placement.
        np->seg_data[0].dst[kLayers + i] =
            make_blob(VIS_BLOB_TYPE_S32, 1, cw, height, chn, cs, conf[i].addr());
        np->dst_mem_size[0][i] = static_cast<uint32_t>(loc[i].size());
        np->dst_mem_size[0][kLayers + i] = static_cast<uint32_t>(conf[i].size());
        sw->loc_blob_idx[i] = i;
        sw->conf_blob_idx[i] = kLayers + i;
        sw->prior_box[i] = arrays[i].addr();
        sw->prior_box_size[i] = static_cast<uint32_t>(arrays[i].size());
        // Counts confidences without row padding, so it is smaller than the sum of the blobs
        // whenever a stride was rounded up.
        softmax_need += 4ull * chn * height * cw;
    }
    sw->concat_num = kLayers;
    sw->class_num = c;
    sw->top_k = top_k;
    sw->keep_top_k = keep_top_k;
    sw->nms_threshold = in.nms;
    sw->conf_threshold = in.conf;
    sw->prior_box_num = kLayers;

    fuzz_mem::Heap softmax, work, bbox, score, roi;
    // Grows with the priors only, not with top_k or the class count, which is what lets the gather
    // fault ask for more than it holds.
    const uint64_t work_need = 72 * 4 * total;
    // Room for top_k results in each class, with four coordinates to a box.
    const uint32_t wb = 4 * c * top_k, ws = c * top_k;
    if (!softmax.make_marked(softmax_need) || !work.make_marked(work_need) ||
        !bbox.make_marked(align16(4ull * wb)) || !score.make_marked(align16(4ull * ws)) ||
        !roi.make_marked(align16(4ull * c))) {
        return 0;
    }
    sw->softmax_tmp_buf = {0, softmax.addr(), static_cast<uint32_t>(softmax_need), 0};
    sw->get_result_tmp_buf = {0, work.addr(), static_cast<uint32_t>(work_need), 0};
    sw->bbox = make_blob(VIS_BLOB_TYPE_BBOX, 1, wb, 1, 1, align16(4ull * wb), bbox.addr());
    sw->score = make_blob(VIS_BLOB_TYPE_S32, 1, ws, 1, 1, align16(4ull * ws), score.addr());
    sw->class_roi_num = make_blob(VIS_BLOB_TYPE_CLASS_NUM, 1, c, 1, 1, align16(4ull * c), roi.addr());

    // From here only header fields change, never the memory. Faults applied earlier, and kNone,
    // reach the default.
    switch (in.fault) {
    case kConcat:
        sw->concat_num = 5;
        break;
    case kPriorNum:
        sw->prior_box_num = 7;
        break;
    case kClassZero:
        sw->class_num = 0;
        break;
    case kTopKZero:
        sw->top_k = 0;
        break;
    case kKeepAbove:
        sw->keep_top_k = top_k + 1;
        break;
    case kNmsHigh:
        sw->nms_threshold = 4097;
        break;
    case kConfHigh:
        sw->conf_threshold = 4097;
        break;
    case kPriorNull:
        sw->prior_box[4] = 0;
        break;
    case kLocType:
        np->seg_data[0].dst[1].type = VIS_BLOB_TYPE_VEC_S32;
        break;
    case kChnDiffer:
        np->seg_data[0].dst[kLayers + 1].shape.whc.chn += 1;
        break;
    case kHeightDiffer:
        np->seg_data[0].dst[kLayers].shape.whc.height += 1;
        break;
    case kPriorShort:
        // One byte less than a single row of priors takes: 24 deltas are 6 priors, or 192 bytes,
        // so 191 is stated. It is too short for one row and so for two.
        sw->prior_box_size[0] = 8 * np->seg_data[0].dst[0].shape.whc.width - 1;
        break;
    case kSoftmaxShort:
        sw->softmax_tmp_buf.size -= 1;
        break;
    case kResultShort:
        sw->get_result_tmp_buf.size -= 1;
        break;
    case kSoftmaxAddr:
        sw->softmax_tmp_buf.virt_addr = 0;
        break;
    case kBboxType:
        sw->bbox.type = VIS_BLOB_TYPE_S32;
        break;
    case kScoreShort:
        sw->score.shape.whc.width -= 1;
        break;
    case kRoiStrideOdd:
        sw->class_roi_num.stride += 4;
        break;
    case kLocAddr:
        np->seg_data[0].dst[3].virt_addr = 0;
        break;
    case kLocNum:
        np->seg_data[0].dst[4].num = 0;
        break;
    case kLocChnHigh:
        np->seg_data[0].dst[5].shape.whc.chn = 4097;
        break;
    case kConfHeightZero:
        np->seg_data[0].dst[kLayers + 2].shape.whc.height = 0;
        break;
    case kLocStrideZero:
        np->seg_data[0].dst[0].stride = 0;
        break;
    case kLocIdxHigh:
        // The first index past the node limit.
        sw->loc_blob_idx[1] = NPU_MAX_DST_NODE_NUM;
        break;
    default:
        break;
    }
    // Faults that change nothing the checks can see are none.
    bool fault = in.fault != kNone;
    if (in.fault == kGatherAbove) {
        // A gather beyond P records is refused only when the work buffer
        // cannot hold it (two classes cannot gather more than P at all).
        fault = c > 2 && ssd_tmp_buf_need(total, c, top_k) > work_need;
    }
    const bool clean = !fault && top_k != 0;

    // Taken directly before the call, after every buffer has been filled, so any difference comes
    // from the decoder.
    Snapshot s_softmax(softmax), s_work(work), s_bbox(bbox), s_score(score), s_roi(roi);
    uint32_t ret = sample_vis_npu_ssd_get_result(np.get(), sw.get());
    if (!clean) {
        require(ret == VIS_NPU_ERR_ILLEGAL_PARAM || ret == VIS_NPU_ERR_NULL_PTR);
        // The scratch buffers are compared too: a refusal has to come before the first write of
        // any kind.
        require(s_softmax.same() && s_work.same() && s_bbox.same() && s_score.same() && s_roi.same());
        return 0;
    }
    require(ret == 0);
    const uint32_t *counts = reinterpret_cast<const uint32_t *>(roi.data());
    const int32_t *scores = reinterpret_cast<const int32_t *>(score.data());
    uint64_t n = 0;
    for (uint32_t k = 0; k < c; ++k) {
        require(counts[k] <= top_k);
        n += counts[k];
    }
    // Keeps the loop below inside the score buffer, which has ws values.
    require(n <= ws);
    for (uint64_t j = 0; j < n; ++j) {
        // Scores are read as one packed run, class after class with no gaps up to top_k. Each must
        // be strictly above the threshold, so a score equal to it counts as a failure.
        require(scores[j] > static_cast<int32_t>(in.conf) && scores[j] <= 4096);
    }
    return 0;
}
