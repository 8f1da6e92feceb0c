// The two-stage detectors (Faster-RCNN and RFCN): anchor generation, the
// proposal step on arbitrary first-pass outputs, and the result step on
// arbitrary second-pass outputs over the proposals it wrote (or over
// hardware-layout proposals taken raw), with records built as a set-up
// builds them and sometimes one fault. A record without a fault must be
// accepted; one with a fault must be refused with every output and work
// buffer left as it was. Every buffer is exactly what its header describes;
// the proposal blob, which the steps flush, lies in contiguous memory.
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "../support/fuzz_mem.h"
#include "../support/fuzz_quiet.h"
#include "common/vis_status.h"
#include "decode/anchor_box.h"
#include "decode/frcnn_decode.h"
#include "decode/rfcn_decode.h"
#include "decode_rcnn_input.h"

// Runs up to three stages in order on one input: anchors, proposals, results. They are joined by
// one rcnn_sw_param record, whose rpn_bbox blob carries the proposals from the second stage to the
// third. Raw anchors skip the generator, and hardware-layout proposals skip the proposal step
// unless the chosen fault belongs to it. A fault is put into an otherwise complete record just
// before the call it concerns, with buffer snapshots taken before that call. A refused fault ends
// the run, except for faults in the plane layout of the anchors, after which the later stages
// still run.
FUZZ_QUIET_INITIALIZE()

namespace
{

using namespace decode_rcnn_fuzz;
using fuzz_mem::align16;
using fuzz_mem::bytes_of;
using fuzz_mem::unchanged;

void require(bool ok)
{
    if (!ok) {
        __builtin_trap();
    }
}

// Just these two codes count as a refusal in the proposal and result steps; another nonzero code
// fails the check. The anchor functions are held to less, since there any nonzero return will do.
bool refused(uint32_t ret)
{
    return ret == VIS_NPU_ERR_ILLEGAL_PARAM || ret == VIS_NPU_ERR_NULL_PTR;
}

vis_blob make_blob(uint32_t type, uint32_t num, uint32_t width, uint32_t height, uint32_t chn,
                   uint32_t stride, uint64_t addr)
{
    // Zeroing first gives the fields not set here, such as phys_addr, a known value. Callers that
    // need a physical address set it afterwards.
    vis_blob b;
    std::memset(&b, 0, sizeof b);
    b.type = type;
    b.num = num;
    b.stride = stride;
    b.virt_addr = addr;
    b.shape.whc = {width, height, chn};
    return b;
}

void apply_rpn_fault(uint32_t f, rcnn_sw_param &sw, const Input &in)
{
    // The buffers already exist at this point, so a fault changes what the record says and not the
    // memory behind it. kNone and the faults of the result step reach the default and leave the
    // record as it was.
    switch (f) {
    case kConvNum:
        sw.conv_num = 3;
        break;
    case kRatioZero:
        sw.ratio_anchor_num = 0;
        break;
    case kScaleHigh:
        sw.scale_anchor_num = 10;
        break;
    case kImgHeightZero:
        sw.ori_img_height = 0;
        break;
    case kMaxRoiZero:
        sw.max_roi_num = 0;
        break;
    case kMinBoxZero:
        sw.min_box_size = 0;
        break;
    case kSpatialZero:
        sw.spatial_scale = 0;
        break;
    case kNmsHigh:
        sw.nms_threshold = 4097;
        break;
    case kFilterHigh:
        sw.filter_threshold = 4097;
        break;
    case kBeforeNmsZero:
        sw.num_before_nms = 0;
        break;
    case kScoreType:
        sw.conv[0].type = VIS_BLOB_TYPE_VEC_S32;
        break;
    case kScoreChn:
        sw.conv[0].shape.whc.chn += 1;
        break;
    case kDeltaChn:
        sw.conv[1].shape.whc.chn -= 1;
        break;
    case kScoreTaller:
        sw.conv[0].shape.whc.height = in.img_h + 1;
        break;
    case kScoreStrideShort:
        // Any extra padding is dropped here, as it could make up for the shortage. For a map 5
        // wide, with align16 rounding up to a multiple of 16, the row needs 20 bytes, the aligned
        // stride is 32 and this gives 16, one column too few.
        sw.conv[0].stride = align16(4ull * in.map_w) - 16;
        break;
    case kDeltaStrideOdd:
        sw.conv[1].stride += 4;
        break;
    case kDeltaAddr:
        sw.conv[1].virt_addr = 0;
        break;
    case kWidthsDiffer:
        sw.conv[1].shape.whc.width += 1;
        break;
    case kAnchorAddr:
        sw.anchor_mem.virt_addr = 0;
        break;
    case kAnchorShort:
        sw.anchor_mem.size -= 1;
        break;
    case kTmpAddr:
        sw.tmp_mem.virt_addr = 0;
        break;
    case kTmpShort:
        sw.tmp_mem.size -= 1;
        break;
    case kPropType:
        sw.rpn_bbox.type = VIS_BLOB_TYPE_DETECT_OUT;
        break;
    case kPropHeightZero:
        sw.rpn_bbox.shape.whc.height = 0;
        break;
    case kPropWidth:
        sw.rpn_bbox.shape.whc.width = 5;
        break;
    case kPropStrideShort:
        // A proposal row is four 32-bit coordinates, 16 bytes, so a stride of 8 would make
        // neighbouring rows overlap.
        sw.rpn_bbox.stride = 8;
        break;
    case kPropAddr:
        sw.rpn_bbox.virt_addr = 0;
        break;
    default:
        break;
    }
}

void apply_result_fault(uint32_t f, rcnn_sw_param &sw, vis_blob &delta, vis_blob &score, bool rfcn)
{
    // kHwCountZero and kHwCountHigh have no case here: the caller puts them into the proposal
    // count, whose place depends on the layout.
    switch (f) {
    case kResConvNum:
        sw.conv_num = 1;
        break;
    case kResMaxRoiZero:
        sw.max_roi_num = 0;
        break;
    case kResNmsHigh:
        sw.nms_threshold = 4097;
        break;
    case kClassZero:
        sw.class_num = 0;
        break;
    case kClassHigh:
        sw.class_num = 101;
        break;
    case kConfHigh:
        sw.conf_threshold[0] = 4097;
        break;
    case kImgWidthZero:
        sw.ori_img_width = 0;
        break;
    case kOutDeltaType:
        // This is the type the other detector uses: RFCN normally reads S32 blobs and Faster-RCNN
        // reads VEC_S32.
        delta.type = rfcn ? VIS_BLOB_TYPE_VEC_S32 : VIS_BLOB_TYPE_S32;
        break;
    case kOutDeltaWidth:
        delta.shape.whc.width += 1;
        break;
    case kOutDeltaFewRows:
        delta.num -= 1;
        break;
    case kOutDeltaStrideShort:
        delta.stride = align16(4ull * delta.shape.whc.width) - 16;
        break;
    case kOutDeltaStrideOdd:
        delta.stride += 4;
        break;
    case kOutDeltaAddr:
        delta.virt_addr = 0;
        break;
    case kOutScoreType:
        score.type = rfcn ? VIS_BLOB_TYPE_VEC_S32 : VIS_BLOB_TYPE_S32;
        break;
    case kOutScoreWidth:
        score.shape.whc.width += 1;
        break;
    case kOutScoreFewRows:
        score.num -= 1;
        break;
    case kOutScoreStrideOdd:
        score.stride += 4;
        break;
    case kOutScoreAddr:
        score.virt_addr = 0;
        break;
    case kResBboxType:
        sw.bbox.type = VIS_BLOB_TYPE_S32;
        break;
    case kResScoreShort:
        sw.score.shape.whc.width -= 1;
        break;
    case kResRoiStrideOdd:
        sw.class_roi_num.stride += 4;
        break;
    case kResTmpShort:
        sw.get_result_tmp_buf.size -= 1;
        break;
    case kResTmpAddr:
        sw.get_result_tmp_buf.virt_addr = 0;
        break;
    case kResPropType:
        sw.rpn_bbox.type = VIS_BLOB_TYPE_SEQ_S32;
        break;
    default:
        break;
    }
}

// Anchors as the application makes them, in both layouts, and the work
// buffer sized as it sizes it. A request with right counts and sizes must
// be accepted whatever its ratios and scales; one with a fault must be
// refused with the output as it was.
bool generate_anchors(const Input &in, fuzz_mem::Heap &rows, uint32_t n)
{
    // The return value tells the caller whether to go on. It is false once a sizing or row-layout
    // fault has been refused, and true when rows holds generated anchors, whatever happened to the
    // plane layout.
    const uint32_t f = in.gen_fault;
    uint32_t size = 0;
    uint32_t ratio = in.ratio_num, scale = in.scale_num, height = in.map_h, width = in.map_w;
    uint32_t *out = &size;
    switch (f) {
    case kSizeRatio:
        ratio = 0;
        break;
    case kSizeScale:
        scale = RPN_MAX_ANCHOR_NUM + 1;
        break;
    case kSizeHeight:
        height = 0;
        break;
    case kSizeWidth:
        width = RPN_MAX_MAP_SIZE + 1;
        break;
    case kSizeNull:
        out = nullptr;
        break;
    default:
        break;
    }
    const uint32_t sized = sample_vis_npu_rpn_tmp_buf_size(ratio, scale, height, width, out);
    // The upper bound is needed because kNone is 0xFF and would otherwise count as a sizing fault.
    // A refused call must also leave size at 0; with kSizeNull it has no pointer to write through.
    if (f >= kSizeRatio && f < kGenFaultCount) {
        require(sized != 0 && size == 0);
        return false;
    }
    require(sized == 0 && size == RPN_TMP_BYTES_PER_ANCHOR * n);

    rpn_anchor_box_param a;
    std::memset(&a, 0, sizeof a);
    a.ratio_anchor_num = in.ratio_num;
    a.scale_anchor_num = in.scale_num;
    for (uint32_t k = 0; k < 3; ++k) {
        a.ratios[k] = in.ratios[k];
        a.scales[k] = in.scales[k];
    }
    a.feature_map_height = in.map_h;
    a.feature_map_width = in.map_w;
    a.min_size = in.anchor_min_size;
    a.spatial_scale = in.spatial_scale;
    a.dst = rows.addr();
    // An anchor takes four 32-bit coordinates, 16 bytes. The largest case, 9 anchors per cell on a
    // 5 by 5 map, has 225 anchors and 3600 bytes.
    a.dst_size = 16 * n;
    uint32_t layout = 1;
    switch (f) {
    case kGenLayout:
        layout = 2;
        break;
    case kGenRatioZero:
        a.ratio_anchor_num = 0;
        break;
    case kGenScaleHigh:
        a.scale_anchor_num = RPN_MAX_ANCHOR_NUM + 1;
        break;
    case kGenMapHeight:
        a.feature_map_height = 0;
        break;
    case kGenMapWidth:
        a.feature_map_width = RPN_MAX_MAP_SIZE + 1;
        break;
    case kGenMinSize:
        a.min_size = 4097;
        break;
    case kGenSpatial:
        a.spatial_scale = 0;
        break;
    case kGenDstNull:
        a.dst = 0;
        break;
    case kGenRowsShort:
        a.dst_size -= 1;
        break;
    default:
        break;
    }
    const auto rows_before = bytes_of(rows);
    const uint32_t ret = sample_vis_npu_rpn_generate_anchor_box(&a, layout);
    // This test relies on the enum order: the faults up to kGenRowsShort spoil the row request.
    // The stride and plane faults come later in the enum and have not been applied yet, so with
    // them the row call must still succeed.
    if (f <= kGenRowsShort) {
        require(ret != 0 && unchanged(rows, rows_before));
        return false;
    }
    require(ret == 0);
    fuzz_mem::Heap planes;
    // In this layout the four coordinates lie in separate planes of stride bytes. With align16
    // rounding up to a multiple of 16, 3 anchors give a stride of 16 and 64 bytes in all.
    const uint32_t stride = align16(4ull * n);
    if (!planes.make_marked(4ull * stride)) {
        // The row anchors are already complete, so failing to get memory for the planes does not
        // stop the later stages.
        return true;
    }
    a.stride = stride;
    a.dst = planes.addr();
    a.dst_size = 4 * stride;
    if (f == kGenStrideZero) {
        a.stride = 0;
    } else if (f == kGenStrideOdd) {
        a.stride += 4;
    } else if (f == kGenPlanesShort) {
        a.dst_size -= 1;
    }
    const auto planes_before = bytes_of(planes);
    const uint32_t planes_ret = sample_vis_npu_rpn_generate_anchor_box(&a, 0);
    if (f == kNone) {
        require(planes_ret == 0);
    } else {
        // Only the three plane faults can get here, as the others have returned above. The planes
        // are separate memory, so the rows stay usable and the run goes on.
        require(planes_ret != 0 && unchanged(planes, planes_before));
    }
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
    // a is the number of anchors per map cell and n the number over the whole map: 2 ratios and 3
    // scales on a 2 by 4 map give a = 6 and n = 48.
    const uint32_t a = in.ratio_num * in.scale_num, n = in.map_h * in.map_w * a;
    const uint32_t m = in.max_roi, c = in.class_num, h = in.map_h, w = in.map_w;
    // kNone is 0xFF, above both fault groups, so it makes both flags false. kResConvNum equals
    // kRpnFaultCount and is the first fault of the result step.
    const bool rpn_fault = in.fault < kRpnFaultCount;
    const bool result_fault = in.fault != kNone && !rpn_fault;

    // First pass: objectness scores (2A channels) and deltas (4A).
    const uint32_t conv_stride = align16(4ull * w) + in.stride_extra;
    fuzz_mem::Heap conv0, conv1, anchors, rpn_tmp;
    if (!conv0.make(2ull * a * h * conv_stride, &words) || !conv1.make(4ull * a * h * conv_stride, &words) ||
        !anchors.make(16ull * n, &words) || !rpn_tmp.make_marked(56ull * n)) {
        return 0;
    }
    if (!in.raw_anchors && !generate_anchors(in, anchors, n)) {
        return 0;
    }
    auto sw = std::make_unique<rcnn_sw_param>();
    std::memset(sw.get(), 0, sizeof *sw);
    sw->conv[0] = make_blob(VIS_BLOB_TYPE_S32, 1, w, h, 2 * a, conv_stride, conv0.addr());
    sw->conv[1] = make_blob(VIS_BLOB_TYPE_S32, 1, w, h, 4 * a, conv_stride, conv1.addr());
    sw->conv_num = 2;
    sw->ratio_anchor_num = in.ratio_num;
    sw->scale_anchor_num = in.scale_num;
    sw->ori_img_height = in.img_h;
    sw->ori_img_width = in.img_w;
    sw->min_box_size = in.min_box;
    sw->spatial_scale = in.spatial_scale;
    sw->nms_threshold = in.nms;
    sw->filter_threshold = in.filter;
    sw->num_before_nms = in.before_nms;
    sw->max_roi_num = m;
    sw->class_num = c;
    for (uint32_t k = 0; k < c; ++k) {
        sw->conf_threshold[k] = conf_threshold(in, k);
    }
    // This value can reach 255 << 5 = 8160, above the 4096 limit the other thresholds keep to, and
    // still does not count as a fault.
    sw->result_nms_threshold = in.result_nms;
    sw->anchor_mem = {0, anchors.addr(), 16 * n, 0};
    sw->tmp_mem = {0, rpn_tmp.addr(), 56 * n, 0};

    // The proposal blob: rows the proposal step writes, or the engine's
    // planes with a count header.
    const uint32_t row_stride = 16 + in.stride_extra;
    const uint32_t plane_stride = align16(4ull * m) + in.stride_extra;
    fuzz_mem::Block prop;
    // The hardware layout is a 32-byte header and six planes of m words each. With m = 5 and no
    // padding, a plane stride of 32 gives 32 + 6 * 32 = 224 bytes.
    if (!prop.make(in.hw_proposals ? 32 + 6 * plane_stride : m * row_stride, &words)) {
        return 0;
    }
    sw->rpn_bbox = make_blob(VIS_BLOB_TYPE_PROPOSAL, 1, 4, 1, 1, row_stride, prop.addr());
    sw->rpn_bbox.phys_addr = prop.phys();

    if (!in.hw_proposals || rpn_fault) {
        // The copy is taken before any fault goes in. The step returns its proposal count in the
        // height of rpn_bbox, so after a successful call the whole record is put back and that
        // count alone is carried over.
        const rcnn_sw_param saved = *sw;
        apply_rpn_fault(in.fault, *sw, in);
        const auto prop_before = bytes_of(prop);
        const auto tmp_before = bytes_of(rpn_tmp);
        uint32_t ret = in.rfcn ? sample_vis_npu_rfcn_rpn(sw.get()) : sample_vis_npu_faster_rcnn_rpn(sw.get());
        if (rpn_fault) {
            require(refused(ret) && unchanged(prop, prop_before) && unchanged(rpn_tmp, tmp_before));
            return 0;
        }
        require(ret == 0);
        const uint32_t count = sw->rpn_bbox.shape.whc.height;
        require(count <= m);
        for (uint32_t r = 0; r < count; ++r) {
            const int32_t *row =
                reinterpret_cast<const int32_t *>(prop.data() + static_cast<size_t>(r) * row_stride);
            for (uint32_t k = 0; k < 4; ++k) {
                // Coordinates here have 12 fractional bits. For an image 16 wide the limit is 15
                // << 12 = 61440, and the remainder test demands whole pixels. Even positions are
                // checked against the width, odd ones against the height.
                const int32_t limit = static_cast<int32_t>(((k % 2 == 0 ? in.img_w : in.img_h) - 1) << 12);
                require(row[k] >= 0 && row[k] <= limit && row[k] % 4096 == 0);
            }
        }
        *sw = saved;
        sw->rpn_bbox.shape.whc.height = count;
    }
    bool clean = !result_fault;
    if (in.hw_proposals) {
        sw->rpn_bbox = make_blob(VIS_BLOB_TYPE_DETECT_OUT, 1, m, 6, 1, plane_stride, prop.addr());
        sw->rpn_bbox.phys_addr = prop.phys();
        // Without a count fault this gives 1 to m. The count overwrites the first four bytes of
        // the header, and the rest of the block keeps its arbitrary content.
        uint32_t count = 1 + static_cast<uint32_t>(words.next()) % m;
        count = in.fault == kHwCountZero ? 0 : in.fault == kHwCountHigh ? m + 1 : count;
        std::memcpy(prop.data(), &count, 4);
    } else if (in.fault == kHwCountZero || in.fault == kHwCountHigh) {
        // In the row layout the count is the height of the blob, so the same two faults go there
        // instead of into memory.
        sw->rpn_bbox.shape.whc.height = in.fault == kHwCountZero ? 0 : m + 1;
    } else if (sw->rpn_bbox.shape.whc.height == 0) {
        clean = false; // a proposal step that kept nothing: the result step refuses
    }

    // Second pass: box deltas and class scores per region.
    auto np = std::make_unique<npu_param>();
    std::memset(np.get(), 0, sizeof *np);
    // These are references into np, so the blobs assigned below and the faults applied to them
    // land directly in the record. RFCN keeps deltas and scores in two segments, Faster-RCNN in
    // two outputs of one segment.
    vis_blob &delta = in.rfcn ? np->seg_data[2].dst[0] : np->seg_data[1].dst[0];
    vis_blob &score = in.rfcn ? np->seg_data[1].dst[0] : np->seg_data[1].dst[1];
    const uint32_t src_type = in.rfcn ? VIS_BLOB_TYPE_S32 : VIS_BLOB_TYPE_VEC_S32;
    // RFCN has eight delta values per region whatever the class count, while Faster-RCNN has four
    // for each class.
    const uint32_t delta_w = in.rfcn ? 8 : 4 * c;
    fuzz_mem::Heap delta_mem, score_mem, res_bbox, res_score, res_num, res_tmp;
    const uint32_t ds = align16(4ull * delta_w) + in.stride_extra, ss = align16(4ull * c) + in.stride_extra;
    const uint32_t per_roi = 4 * c + (in.rfcn ? RFCN_TMP_BYTES_PER_ROI : FRCNN_TMP_BYTES_PER_ROI);
    // The result buffers allow for every class keeping all m regions. With 2 classes and 3 regions
    // that is 6 boxes of 16 bytes, 6 scores and 2 counts.
    if (!delta_mem.make(static_cast<uint64_t>(m) * ds, &words) ||
        !score_mem.make(static_cast<uint64_t>(m) * ss, &words) ||
        !res_bbox.make_marked(align16(16ull * c * m)) || !res_score.make_marked(align16(4ull * c * m)) ||
        !res_num.make_marked(align16(4ull * c)) || !res_tmp.make_marked(static_cast<uint64_t>(per_roi) * m)) {
        return 0;
    }
    delta = make_blob(src_type, m, delta_w, 1, 1, ds, delta_mem.addr());
    score = make_blob(src_type, m, c, 1, 1, ss, score_mem.addr());
    sw->bbox = make_blob(VIS_BLOB_TYPE_BBOX, 1, 4 * c * m, 1, 1, align16(16ull * c * m), res_bbox.addr());
    sw->score = make_blob(VIS_BLOB_TYPE_S32, 1, c * m, 1, 1, align16(4ull * c * m), res_score.addr());
    sw->class_roi_num = make_blob(VIS_BLOB_TYPE_CLASS_NUM, 1, c, 1, 1, align16(4ull * c), res_num.addr());
    sw->get_result_tmp_buf = {0, res_tmp.addr(), per_roi * m, 0};
    // This must follow the assignments above, which would otherwise overwrite the fault. The
    // snapshots come after it, so that they hold exactly what the call is given.
    apply_result_fault(in.fault, *sw, delta, score, in.rfcn);

    const auto prop_before = bytes_of(prop);
    const auto bbox_before = bytes_of(res_bbox), score_before = bytes_of(res_score);
    const auto num_before = bytes_of(res_num), tmp_before = bytes_of(res_tmp);
    uint32_t ret = in.rfcn ? sample_vis_npu_rfcn_get_result(np.get(), sw.get())
                           : sample_vis_npu_faster_rcnn_get_result(np.get(), sw.get());
    if (!clean) {
        // The proposals are compared as well as the outputs, so a refusal may not alter its input
        // either.
        require(refused(ret) && unchanged(prop, prop_before) && unchanged(res_bbox, bbox_before) &&
                unchanged(res_score, score_before) && unchanged(res_num, num_before) &&
                unchanged(res_tmp, tmp_before));
        return 0;
    }
    require(ret == 0);
    const uint32_t *counts = reinterpret_cast<const uint32_t *>(res_num.data());
    const int32_t *boxes = reinterpret_cast<const int32_t *>(res_bbox.data());
    const int32_t *scores = reinterpret_cast<const int32_t *>(res_score.data());
    // Boxes and scores are packed class after class with no gaps, so at runs on across classes.
    // With counts 2, 0, 1, class 0 owns entries 0 and 1, and class 2 owns entry 2.
    uint64_t at = 0;
    for (uint32_t k = 0; k < c; ++k) {
        require(counts[k] <= m);
        for (uint32_t j = 0; j < counts[k]; ++j, ++at) {
            require(at < static_cast<uint64_t>(c) * m);
            // The score must be strictly above the threshold, worked out by the same function that
            // filled the record. With conf_base 100, class 1 gets 100 * 16 * 2 = 3200, and class 2
            // gets 4800 % 4097 = 703.
            require(scores[at] > static_cast<int32_t>(conf_threshold(in, k)));
            for (uint32_t q = 0; q < 4; ++q) {
                const int32_t v = boxes[4 * at + q];
                // Unlike the proposals, final boxes are in plain pixels: an image 16 wide allows 0
                // to 15.
                require(v >= 0 && v <= static_cast<int32_t>((q % 2 == 0 ? in.img_w : in.img_h) - 1));
            }
        }
    }
    return 0;
}
