/*
 * Runs vis_npu_check_model_user on records that differ from one accepted record by a single table
 * row's edit, then compares the return code and the log lines with what the row expects. A refusal
 * is logged from the inside out: the check that found the fault writes first, and each caller up
 * to the entry function adds its own "failed" line. Small helpers build those chains, so a row
 * states just the text that belongs to its rule. The accepted record is built once and copied for
 * each row, so edits can't leak from row to row. A null record is tested on its own after the
 * table.
 */
#include <gtest/gtest.h>

#include <functional>

#include "common/vis_status.h"
#include "model_fixture.h"
#include "nmf/nmf_builder.h"
#include "npu/npu_model_api.h"

namespace
{

using vt::LogLine;

// The code expected for a row with a non-empty chain, whichever nested check refused the record.
// The log lines are therefore what tells one broken rule from another, and a row with the wrong
// chain would not be noticed by its code.
constexpr uint32_t kIllegal = VIS_NPU_ERR_ILLEGAL_PARAM;
// These constants are the function names expected in the log lines, so renaming a check in the
// library means changing its string here. kUser is the entry function, and its line comes last in
// the chain of each refused row.
constexpr const char *kUser = "vis_npu_check_model_user";
constexpr const char *kSeg = "vis_npu_check_seg_header_user";
constexpr const char *kSrc = "vis_npu_check_src_node_user";
constexpr const char *kDst = "vis_npu_check_dst_node_user";
constexpr const char *kRoi = "vis_npu_check_roi_param_user";
constexpr const char *kSlice = "vis_npu_check_roislice_param_user";
constexpr const char *kPrior = "vis_npu_check_priorbox_user";
constexpr const char *kPriorDim = "vis_npu_check_priorbox_dim_user";

// A valid record using every node kind, ROI pooling and prior boxes (segment
// 1 has flag 0x30 with 8 boxes and 8 variances), with its prior-box blob set
// as the prior-box setter would.
const npu_model &valid_model()
{
    // A function-local static is built on the first call, which happens inside a running test, so
    // a failed load is reported against that test. Later calls return the same const record, and
    // callers have to copy it before editing.
    static const npu_model m = [] {
        npu_model r;
        npu_test::Loaded l = npu_test::load(nmf::build(nmf::multi_desc()), &r);
        // EXPECT is needed here because the ASSERT macros return without a value, which a lambda
        // returning a record can't do. After a failed load the lines below still run, and the rows
        // that follow then fail as well.
        EXPECT_EQ(l.code, 0u) << npu_test::joined(l.lines);
        vis_blob &pb = r.prior_box[1];
        pb.type = VIS_BLOB_TYPE_S32;
        pb.num = 1;
        // The shape follows from segment 1: width 8 is its prior_box_num, height is the required
        // 4, and chn is 2 because flag 0x20 brings variances (without it chn has to be 1).
        pb.shape.whc = {8, 4, 2};
        // The smallest stride the check takes for this width: 8 boxes of 4 bytes make 32, which is
        // also a multiple of 16. The stride rows below go just off this value, to 40 (unaligned)
        // and 16 (aligned but short).
        pb.stride = 32;
        pb.phys_addr = 0x80000000;
        return r;
    }();
    return m;
}

// One row of the table. The name only labels failures; the edit, the flag and the chain decide
// what is run and expected.
struct Rule {
    const char *name;
    // Gets a private copy of the accepted record and changes it in place. An edit may set several
    // fields when earlier rules must keep passing for the wanted one to be reached.
    std::function<void(npu_model &)> edit;
    // Passed to the check as its second argument. With 0 the prior_box blobs are not looked at, so
    // a row that breaks a blob needs 1 here; the rules on proposal_flag, prior_box_num and var_num
    // apply with 0 too.
    uint32_t check_prior_box;
    std::vector<LogLine> chain; // empty: the record passes
};

// Builds the two-line chain of a segment header rule: the rule's own text, then the entry
// function's report that the header check failed. Rows may give just a part of the message, such
// as "can't be greater than model->base.size", which spares them the sizes the builder happens to
// produce.
std::vector<LogLine> seg_rule(const std::string &text)
{
    return {{kSeg, text}, {kUser, "vis_npu_check_seg_header_user failed"}};
}
std::vector<LogLine> src_rule(const std::string &text)
{
    return {{kSrc, text}, {kUser, "vis_npu_check_src_node_user failed"}};
}
std::vector<LogLine> dst_rule(const std::string &text)
{
    return {{kDst, text}, {kUser, "vis_npu_check_dst_node_user failed"}};
}
// Builds the three-line chain of an input whose shape is refused. The step is the image, tensor or
// vector check that wrote the text; its messages say only "node->", so the node line, such as
// "0-th node of 2-th seg", is what ties the failure to a place in the record.
std::vector<LogLine> src_shape(const char *step, const std::string &text, const char *node)
{
    return {{step, text}, {kSrc, node}, {kUser, "vis_npu_check_src_node_user failed"}};
}
// The output counterpart of src_shape. The tensor and vector checks serve both directions, so the
// middle line, logged by the output check here, is what separates the two.
std::vector<LogLine> dst_shape(const char *step, const std::string &text, const char *node)
{
    return {{step, text}, {kDst, node}, {kUser, "vis_npu_check_dst_node_user failed"}};
}
std::vector<LogLine> roi_rule(const std::string &text)
{
    return {{kRoi, text}, {kUser, "vis_npu_check_roi_param_user failed"}};
}
// The slice check is called from the ROI parameter check, not from the entry function, so its
// failures pass through one more level and give three lines where roi_rule gives two.
std::vector<LogLine> slice_rule(const std::string &text)
{
    return {{kSlice, text},
            {kRoi, "vis_npu_check_roislice_param_user failed"},
            {kUser, "vis_npu_check_roi_param_user failed"}};
}
std::vector<LogLine> prior_rule(const std::string &text)
{
    return {{kPrior, text}, {kUser, "vis_npu_check_priorbox_user failed"}};
}
// Covers the blob's shape and stride, which sit in a nested check with a line of its own. The
// blob's type, num and phys_addr are tested one level up and use the two-line prior_rule instead.
std::vector<LogLine> prior_dim(const std::string &text)
{
    return {{kPriorDim, text},
            {kPrior, "vis_npu_check_priorbox_dim_user failed"},
            {kUser, "vis_npu_check_priorbox_user failed"}};
}

constexpr const char *kImage = "vis_npu_check_image_node_user";
constexpr const char *kTensor = "vis_npu_check_tensor_node_user";
constexpr const char *kVector = "vis_npu_check_vector_node_user";

// Returns a reference into the record, so that a row can assign through it. The segment index
// comes first and the node index second, as in the messages, and neither is range-checked.
npu_node &src(npu_model &m, int s, int i)
{
    return m.seg[s].src_node[i];
}
npu_node &dst(npu_model &m, int s, int j)
{
    return m.seg[s].dst_node[j];
}

// The check stops at the first broken rule, so each row has to break its rule without tripping an
// earlier one. Width 7, for instance, is both too small and odd, and the range message is the one
// expected. In the accepted record segment 0 is the sequence segment (net_type 2), segment 1 has
// ROI pooling (net_type 1) and segment 2 is neither, which is why rows pick their segment with
// care.
const Rule kRules[] = {
    // Model rules.
    {"valid record", [](npu_model &) {}, 0, {}},
    {"valid record with its prior boxes tested", [](npu_model &) {}, 1, {}},
    {"tmp_buf_size 0", [](npu_model &m) { m.tmp_buf_size = 0; }, 0, {{kUser, "Error(0xa0338007),model->tmp_buf_size(0) can't be 0"}}},
    {"run_mode 2", [](npu_model &m) { m.run_mode = 2; }, 0, {{kUser, "model->run_mode(2) should be 0"}}},
    {"model_version 13", [](npu_model &m) { m.model_version = 13; }, 0,
     {{kUser, "model_version(13) of input model should be 11 or 12!"}}},
    {"arch_version 12", [](npu_model &m) { m.arch_version = 12; }, 0, {{kUser, "arch_version(12) of input model should be 13!"}}},
    {"net_seg_num 0", [](npu_model &m) { m.net_seg_num = 0; }, 0, {{kUser, "model->net_seg_num(0) should be [1, 8]"}}},
    {"net_seg_num 9", [](npu_model &m) { m.net_seg_num = 9; }, 0, {{kUser, "model->net_seg_num(9) should be [1, 8]"}}},
    {"base.phys_addr 0", [](npu_model &m) { m.base.phys_addr = 0; }, 0, {{kUser, "model->base.phys_addr(0) can't be 0"}}},
    {"base.phys_addr unaligned", [](npu_model &m) { m.base.phys_addr = 0x1004; }, 0,
     {{kUser, "model->base.phys_addr(4100) must be 16 byte aligned"}}},
    {"base.size 0", [](npu_model &m) { m.base.size = 0; }, 0, {{kUser, "model->base.size(0) can't be 0"}}},

    // Segment header.
    {"net_type 3", [](npu_model &m) { m.seg[2].net_type = 3; }, 0, seg_rule("model->seg[2].net_type(3) should be belong to [0,3)")},
    {"no inputs", [](npu_model &m) { m.seg[0].src_num = 0; }, 0, seg_rule("model->seg[0].src_num(0) should be [1,16]")},
    {"17 inputs", [](npu_model &m) { m.seg[0].src_num = 17; }, 0, seg_rule("model->seg[0].src_num(17) should be [1,16]")},
    {"17 outputs", [](npu_model &m) { m.seg[1].dst_num = 17; }, 0, seg_rule("model->seg[1].dst_num(17) should be [1,16]")},
    {"sequence segment max_step 0", [](npu_model &m) { m.seg[0].max_step = 0; }, 0,
     seg_rule("model->seg[0].max_step(0) should be (0,1024], when model->seg[0].net_type is 2")},
    {"sequence segment max_step 1025", [](npu_model &m) { m.seg[0].max_step = 1025; }, 0,
     seg_rule("model->seg[0].max_step(1025) should be (0,1024]")},
    {"other segments take any max_step", [](npu_model &m) { m.seg[1].max_step = 5000; }, 0, {}},
    {"instr_offset 0", [](npu_model &m) { m.seg[1].instr_offset = 0; }, 0,
     seg_rule("model->seg[1].instr_offset(0) and model->seg[1].instr_len(")},
    {"instr_len 0", [](npu_model &m) { m.seg[1].instr_len = 0; }, 0, seg_rule("model->seg[1].instr_len(0) can't be 0")},
    {"instructions beyond the parameter area",
     [](npu_model &m) { m.seg[1].instr_offset = m.base.size + 16; }, 0,
     seg_rule("can't be greater than model->base.size")},
    {"instructions end at the parameter area's end",
     [](npu_model &m) {
         // Puts the last 16 bytes of the parameter area to use: base.size - 16 + 16 is exactly
         // base.size. The end is exclusive, so this touches the limit and passes.
         m.seg[1].instr_offset = m.base.size - 16;
         m.seg[1].instr_len = 16;
     },
     0, {}},
    {"instructions one byte past the end",
     [](npu_model &m) {
         m.seg[1].instr_offset = m.base.size - 16;
         // With the same offset, 17 bytes end at base.size + 1. Together with the row before, this
         // pins the limit to a single byte.
         m.seg[1].instr_len = 17;
     },
     0, seg_rule("+ model->seg[1].instr_len(17) should be less than")},
    {"instruction end wraps in 32 bits",
     [](npu_model &m) {
         m.seg[1].instr_offset = 16;
         // The end is 16 + 4294967288 = 4294967304, which as a 32-bit sum would wrap to 8 and seem
         // to lie well inside the area. The row is refused only if the check adds in a wider type.
         m.seg[1].instr_len = 0xFFFFFFF8u;
     },
     0, seg_rule("model->seg[1].instr_offset(16) + model->seg[1].instr_len(4294967288) should be less than")},

    // Input nodes.
    {"input type 6", [](npu_model &m) { src(m, 2, 0).type = 6; }, 0, src_rule("model->seg[2].src_node[0].type(6) must be [0,5]")},
    {"input type 7", [](npu_model &m) { src(m, 2, 0).type = 7; }, 0, src_rule("model->seg[2].src_node[0].type(7) must be [0,5]")},
    {"sequence input with dim 0", [](npu_model &m) { src(m, 0, 0).shape.dim = 0; }, 0,
     src_rule("model->seg[0].src_node[0].shape.dim(0) can't be 0")},
    {"sequence input at index 1", [](npu_model &m) { src(m, 0, 1) = src(m, 0, 0); }, 0,
     src_rule("when model->seg[0].src_node[1].type(5) is 5, this node should be the first src node")},
    {"sequence input outside a sequence segment", [](npu_model &m) { src(m, 1, 0) = m.seg[0].src_node[0]; }, 0,
     src_rule("when model->seg[1].src_node[0].type is 5, model->seg[1].net_type should be 2")},
    {"vector input width 0", [](npu_model &m) { src(m, 2, 0).shape.whc.width = 0; }, 0,
     src_shape(kVector, "node->shape.whc.width(0) can't be 0", "0-th node of 2-th seg check failed")},
    {"vector input height 2", [](npu_model &m) { src(m, 2, 0).shape.whc.height = 2; }, 0,
     src_shape(kVector, "node->shape.whc.height(2) should be 1, when node->type(4) is 4", "0-th node of 2-th seg")},
    {"vector input chn 3", [](npu_model &m) { src(m, 2, 0).shape.whc.chn = 3; }, 0,
     src_shape(kVector, "node->shape.whc.chn(3) should be 1, when node->type(4) is 4", "0-th node of 2-th seg")},
    {"image width 7", [](npu_model &m) { src(m, 1, 0).shape.whc.width = 7; }, 0,
     src_shape(kImage, "node->shape.whc.width(7) must be [8,4096]", "0-th node of 1-th seg check failed")},
    {"image height 4097", [](npu_model &m) { src(m, 1, 0).shape.whc.height = 4097; }, 0,
     src_shape(kImage, "node->shape.whc.height(4097) must be [8,4096]", "0-th node of 1-th seg")},
    {"4:2:0 image odd width", [](npu_model &m) { src(m, 1, 0).shape.whc.width = 63; }, 0,
     src_shape(kImage, "node->shape.whc.width(63) must be an even number", "0-th node of 1-th seg")},
    {"4:2:0 image odd height", [](npu_model &m) { src(m, 1, 0).shape.whc.height = 63; }, 0,
     src_shape(kImage, "node->shape.whc.height(63) must be an even number", "0-th node of 1-th seg")},
    {"4:2:0 image chn 1", [](npu_model &m) { src(m, 1, 0).shape.whc.chn = 1; }, 0,
     src_shape(kImage, "node->shape.whc.chn(1) should be 3", "0-th node of 1-th seg")},
    {"4:2:2 image odd height passes",
     [](npu_model &m) {
         src(m, 1, 0).type = VIS_BLOB_TYPE_YVU422SP;
         // 4:2:2 halves the chroma in width but not in height, so 63 rows are fine here, while the
         // same height is refused for the 4:2:0 image above.
         src(m, 1, 0).shape.whc.height = 63;
     },
     0, {}},
    {"4:2:2 image odd width",
     [](npu_model &m) {
         src(m, 1, 0).type = VIS_BLOB_TYPE_YVU422SP;
         // 9 lies within [8,4096], so the range rule passes and the parity rule is the one that
         // answers.
         src(m, 1, 0).shape.whc.width = 9;
     },
     0, src_shape(kImage, "node->shape.whc.width(9) must be an even number", "0-th node of 1-th seg")},
    {"planar image chn 2",
     [](npu_model &m) {
         src(m, 1, 0).type = VIS_BLOB_TYPE_U8;
         // 2 lies between the two accepted channel counts, so a plain range test from 1 to 3 would
         // let it through; this row needs the check to compare with 1 and 3 themselves.
         src(m, 1, 0).shape.whc.chn = 2;
     },
     0, src_shape(kImage, "node->shape.whc.chn(2) should be 1 or 3", "0-th node of 1-th seg")},
    {"planar image odd sizes and one channel pass",
     [](npu_model &m) {
         src(m, 1, 0).type = VIS_BLOB_TYPE_U8;
         // 9 is the smallest odd size above the minimum of 8. A planar U8 image has no subsampled
         // chroma, so neither side has to be even, and a single channel is accepted.
         src(m, 1, 0).shape.whc = {9, 9, 1};
     },
     0, {}},
    {"tensor input width 65536", [](npu_model &m) { src(m, 1, 1).shape.whc.width = 65536; }, 0,
     src_shape(kTensor, "node->shape.whc.width(65536) should be (0, 65535]", "1-th node of 1-th seg check failed")},

    // Output nodes.
    {"output type 10", [](npu_model &m) { dst(m, 2, 1).type = 10; }, 0, dst_rule("model->seg[2].dst_node[1].type(10) must be [0,9]")},
    {"image output", [](npu_model &m) { dst(m, 2, 1).type = VIS_BLOB_TYPE_U8; }, 0,
     dst_rule("model->seg[2].dst_node[1].type(1) should be {0,4,5,7,8,9}")},
    {"proposal output", [](npu_model &m) { dst(m, 2, 1).type = VIS_BLOB_TYPE_PROPOSAL; }, 0,
     dst_rule("model->seg[2].dst_node[1].type(6) should be {0,4,5,7,8,9}")},
    {"sequence output with dim 0", [](npu_model &m) { dst(m, 0, 0).shape.dim = 0; }, 0,
     dst_rule("model->seg[0].dst_node[0].shape.shape.dim(0) can't be 0")},
    {"sequence output outside a sequence segment", [](npu_model &m) { dst(m, 2, 1) = m.seg[0].dst_node[0]; }, 0,
     dst_rule("when model->seg[2].dst_node[1].type is 5, model->seg[2].net_type should be 2")},
    {"type 9 output chn 2", [](npu_model &m) { dst(m, 2, 0).shape.whc.chn = 2; }, 0,
     dst_shape(kVector, "node->shape.whc.chn(2) should be 1, when node->type(9) is 4", "0-th node of 2-th seg")},
    {"detection output height 5", [](npu_model &m) { dst(m, 1, 1).shape.whc.height = 5; }, 0,
     dst_shape(kTensor, "node->shape.whc.height(5) should be [6, 6], when type is 7", "1-th node of 1-th seg")},
    {"detection output height 7", [](npu_model &m) { dst(m, 1, 1).shape.whc.height = 7; }, 0,
     dst_shape(kTensor, "node->shape.whc.height(7) should be [6, 6], when type is 7", "1-th node of 1-th seg")},
    {"type 8 output height 0", [](npu_model &m) { dst(m, 1, 0).shape.whc.height = 0; }, 0,
     dst_shape(kTensor, "node->shape.whc.height(0) can't be 0", "0-th node of 1-th seg")},
    {"type 0 and 8 outputs take any height", [](npu_model &m) {
         // Only type 7 ties the height to exactly 6. For the type 8 and type 0 outputs edited here
         // 99 and 1 both pass, though 0 is still refused, as the type 8 row above shows.
         dst(m, 1, 0).shape.whc.height = 99;
         dst(m, 2, 1).shape.whc.height = 1;
     }, 0, {}},
    {"tensor output chn 0", [](npu_model &m) { dst(m, 2, 1).shape.whc.chn = 0; }, 0,
     dst_shape(kTensor, "node->shape.whc.chn(0) can't be 0", "1-th node of 2-th seg check failed")},

    // ROI pooling layer counts.
    {"ROI segment without layers", [](npu_model &m) { m.seg[1].roi_pool_num = 0; }, 0,
     {{kUser, "model->seg[1].roi_pool_num(0) can't be 0 or greater than 2, when model->seg[1].net_type is 1"}}},
    {"ROI segment with 3 layers", [](npu_model &m) { m.seg[1].roi_pool_num = 3; }, 0,
     {{kUser, "model->seg[1].roi_pool_num(3) can't be 0 or greater than 2, when model->seg[1].net_type is 1"}}},
    {"plain segment without layers passes", [](npu_model &m) { m.seg[2].roi_pool_num = 0; }, 0, {}},
    {"plain segment with 3 layers", [](npu_model &m) { m.seg[2].roi_pool_num = 3; }, 0,
     {{kUser, "model->seg[2].roi_pool_num(3) can't be greater than 2"}}},

    // ROI pooling layers.
    {"roi_idx 4", [](npu_model &m) { m.seg[1].roi_idx[1] = 4; }, 0, roi_rule("model->seg[1].roi_idx[1](4) should be less than 4")},
    {"src_height 0", [](npu_model &m) { m.roi_info[1].src_height = 0; }, 0, roi_rule("model->roi_info[1].src_height(0) must be [1,4096]")},
    {"src_width 4097", [](npu_model &m) { m.roi_info[2].src_width = 4097; }, 0,
     roi_rule("model->roi_info[2].src_width(4097) must be [1,4096]")},
    {"src_map_num 0", [](npu_model &m) { m.roi_info[0].src_map_num = 0; }, 0, roi_rule("model->roi_info[0].src_map_num(0) can't be 0")},
    {"dst_height equal to src_height passes", [](npu_model &m) { m.roi_info[0].dst_height = m.roi_info[0].src_height; }, 0, {}},
    {"dst_height 0", [](npu_model &m) { m.roi_info[0].dst_height = 0; }, 0,
     roi_rule("model->roi_info[0].dst_height(0) can't be 0 or greater than model->roi_info[0].src_height(16)")},
    {"dst_height above src_height", [](npu_model &m) { m.roi_info[0].dst_height = 17; }, 0,
     roi_rule("model->roi_info[0].dst_height(17) can't be 0 or greater than model->roi_info[0].src_height(16)")},
    {"dst_width above src_width", [](npu_model &m) { m.roi_info[0].dst_width = 17; }, 0,
     roi_rule("model->roi_info[0].dst_width(17) can't be 0 or greater than model->roi_info[0].src_width(16)")},
    {"dst_map_num 0", [](npu_model &m) { m.roi_info[0].dst_map_num = 0; }, 0, roi_rule("model->roi_info[0].dst_map_num(0) can't be 0")},
    {"bbox_max_num 5001", [](npu_model &m) { m.roi_info[0].bbox_max_num = 5001; }, 0,
     roi_rule("model->roi_info[0].bbox_max_num(5001) should be (0,5000]")},
    {"spatial_scale 0", [](npu_model &m) { m.roi_info[0].spatial_scale = 0; }, 0,
     roi_rule("model->roi_info[0].spatial_scale(0) can't be 0")},
    {"first layer tested whole before the second",
     [](npu_model &m) {
         // Breaks a slice rule of layer 0 and a plain rule of layer 1 together. Had the check gone
         // over the plain rules of all layers before the slices, the src_height message would come
         // first; expecting only the blk_num chain fixes the order as one complete layer after
         // another.
         m.roi_info[0].blk_num = 0;
         m.roi_info[1].src_height = 0;
     },
     0, slice_rule("model->roi_info[0].blk_num(0) can't be 0")},
    {"blk_max_height 0", [](npu_model &m) { m.roi_info[1].blk_max_height = 0; }, 0,
     slice_rule("model->roi_info[1].blk_max_height(0) can't be 0")},
    {"norm_width_ram_offset 0", [](npu_model &m) { m.roi_info[1].norm_width_ram_offset = 0; }, 0,
     slice_rule("model->roi_info[1].norm_width_ram_offset(0) should be (0, 65535]")},
    {"norm_height_ram_offset 65536", [](npu_model &m) { m.roi_info[1].norm_height_ram_offset = 65536; }, 0,
     slice_rule("model->roi_info[1].norm_height_ram_offset(65536) should be (0, 65535]")},
    {"total_width_ram_offset 0", [](npu_model &m) { m.roi_info[2].total_width_ram_offset = 0; }, 0,
     slice_rule("model->roi_info[2].total_width_ram_offset(0) should be (0, 65535]")},
    {"total_height_ram_offset 0", [](npu_model &m) { m.roi_info[2].total_height_ram_offset = 0; }, 0,
     slice_rule("model->roi_info[2].total_height_ram_offset(0) should be (0, 65535]")},
    {"norm_ping_pong_mode_en 2", [](npu_model &m) { m.roi_info[1].norm_ping_pong_mode_en = 2; }, 0,
     slice_rule("model->roi_info[1].norm_ping_pong_mode_en(2) must be [0,1]")},
    {"high_precision_en 2", [](npu_model &m) { m.roi_info[1].high_precision_en = 2; }, 0,
     slice_rule("model->roi_info[1].high_precision_en(2) must be [0,1]")},
    {"total_ping_pong_mode_en 2", [](npu_model &m) { m.roi_info[1].total_ping_pong_mode_en = 2; }, 0,
     slice_rule("model->roi_info[1].total_ping_pong_mode_en(2) must be [0,1]")},
    {"roi_pool_type 2", [](npu_model &m) { m.roi_info[1].roi_pool_type = 2; }, 0,
     slice_rule("model->roi_info[1].roi_pool_type(2) must be [0,2)")},
    {"layers not listed by a segment are not tested", [](npu_model &m) { m.roi_info[3].src_height = 0; }, 0, {}},

    // Prior boxes.
    {"proposal_flag 64", [](npu_model &m) { m.seg[2].proposal_flag = 64; }, 0,
     prior_rule("proposal_flag(64) can not be greater than or equal to 64!")},
    {"prior_box_num 0", [](npu_model &m) { m.seg[1].prior_box_num = 0; }, 0,
     prior_rule("model->seg[1].prior_box_num(0) can not be 0!")},
    {"variances unequal to prior boxes", [](npu_model &m) { m.seg[1].var_num = 7; }, 0,
     prior_rule("model->seg[1].var_num(7) must be equal to model->seg[1].prior_box_num(8)!")},
    {"variances without flag 0x20",
     [](npu_model &m) { m.seg[1].proposal_flag = 0x10; }, 0, prior_rule("model->seg[1].var_num(8) must be 0!")},
    {"flag 0x20 alone takes any var_num",
     [](npu_model &m) {
         m.seg[2].proposal_flag = 0x20;
         // Without flag 0x10 the segment has no prior boxes to match, so var_num is not compared
         // with anything. Under 0x10 alone it has to be 0, and under both flags it has to equal
         // prior_box_num.
         m.seg[2].var_num = 12345;
     },
     0, {}},
    {"prior-box blobs are not looked at by default", [](npu_model &m) { m.prior_box[1] = vis_blob{}; }, 0, {}},
    {"prior-box blob type", [](npu_model &m) { m.prior_box[1].type = 8; }, 1,
     prior_rule("model->prior_box[1].type(8) must be PF_VIS_BLOB_TYPE_S20Q12(0)")},
    {"prior-box blob num", [](npu_model &m) { m.prior_box[1].num = 2; }, 1, prior_rule("model->prior_box[1].num(2) must be 1")},
    {"prior-box blob chn", [](npu_model &m) { m.prior_box[1].shape.whc.chn = 1; }, 1,
     prior_dim("model->prior_box[1].shape.whc.chn(1) must be equal to 2")},
    {"prior-box blob chn without variances",
     [](npu_model &m) {
         m.seg[1].proposal_flag = 0x10;
         // Clearing flag 0x20 makes a non-zero var_num an error of its own, so it has to go to 0
         // for the check to get as far as the blob. The blob still has chn 2, while a segment
         // without variances wants 1.
         m.seg[1].var_num = 0;
     },
     1, prior_dim("model->prior_box[1].shape.whc.chn(2) must be equal to 1")},
    {"prior-box blob width", [](npu_model &m) { m.prior_box[1].shape.whc.width = 9; }, 1,
     prior_dim("model->prior_box[1].shape.whc.width(9) must be equal to model->seg[1].prior_box_num(8)")},
    {"prior-box blob height", [](npu_model &m) { m.prior_box[1].shape.whc.height = 3; }, 1,
     prior_dim("model->prior_box[1].shape.whc.height(3) must be equal to 4")},
    {"prior-box blob stride 0", [](npu_model &m) { m.prior_box[1].stride = 0; }, 1, prior_dim("model->prior_box[1].stride(0) can't be 0")},
    {"prior-box blob stride unaligned", [](npu_model &m) { m.prior_box[1].stride = 40; }, 1,
     prior_dim("model->prior_box[1].stride(40) should be 16 byte aligned")},
    {"prior-box blob stride short", [](npu_model &m) { m.prior_box[1].stride = 16; }, 1,
     prior_dim("model->prior_box[1].stride(16) should be equal to or greater than 32")},
    {"prior-box stride minimum beyond 32 bits",
     [](npu_model &m) {
         // The smallest stride is the box count times 4, and 0x40000000 * 4 = 4294967296 is 0 in
         // 32 bits. With a 32-bit product the stride of 32 would pass; the expected message shows
         // the full value.
         m.seg[1].prior_box_num = 0x40000000;
         // var_num and the blob's width are both compared with prior_box_num before the stride is
         // looked at. All three have to move together, or one of those rules would answer first.
         m.seg[1].var_num = 0x40000000;
         m.prior_box[1].shape.whc.width = 0x40000000;
     },
     1, prior_dim("model->prior_box[1].stride(32) should be equal to or greater than 4294967296")},
    {"prior-box blob phys_addr 0", [](npu_model &m) { m.prior_box[1].phys_addr = 0; }, 1,
     prior_rule("model->prior_box[1].phys_addr(0) can't be 0")},
    {"prior-box blob phys_addr unaligned", [](npu_model &m) { m.prior_box[1].phys_addr = 0x80000008; }, 1,
     prior_rule("model->prior_box[1].phys_addr(2147483656) should be 16 byte aligned")},
};

// Runs each row through the same steps and stays silent about rows that pass. The expectations
// don't stop the loop, so one run shows all the rows that fail.
TEST(CheckModel, RulesGiveTheirMessageChain)
{
    for (const Rule &c : kRules) {
        SCOPED_TRACE(c.name);
        // The copy is made before the capture starts, so lines logged while the accepted record is
        // built on first use don't count towards the first row.
        npu_model m = valid_model();
        c.edit(m);
        // Taken after the edit, because the comparison below is about what the check changes, not
        // about what the row changed.
        const npu_model before = m;
        vt::Capture cap;
        uint32_t code = vis_npu_check_model_user(&m, c.check_prior_box);
        std::vector<std::string> lines = npu_test::npu_lines(cap.stop().err);
        EXPECT_EQ(code, c.chain.empty() ? 0u : kIllegal);
        // The count closes the chain: a check that went on after its first failure, or logged
        // something for a record that passes, would add a line and fail here even if the expected
        // lines were all present.
        EXPECT_EQ(lines.size(), c.chain.size()) << npu_test::joined(lines);
        EXPECT_TRUE(vt::contains_in_order(lines, c.chain)) << npu_test::joined(lines);
        // Compares the whole record byte by byte, for refused and accepted rows alike: the check
        // may read the caller's record but not correct or fill in any of it.
        EXPECT_EQ(memcmp(&m, &before, sizeof m), 0) << "the record was changed";
    }
}

// An edit works on an existing record and so can't express a null pointer, which is why this case
// stands outside the table. It has its own code, VIS_NPU_ERR_NULL_PTR, and is reported by the
// entry function itself, with no nested check involved.
TEST(CheckModel, NullRecord)
{
    vt::Capture cap;
    uint32_t code = vis_npu_check_model_user(nullptr, 0);
    std::vector<std::string> lines = npu_test::npu_lines(cap.stop().err);
    EXPECT_EQ(code, VIS_NPU_ERR_NULL_PTR);
    EXPECT_TRUE(vt::contains_in_order(lines, {{kUser, "Error(0xa033800a), model is PF_NULL"}}))
        << npu_test::joined(lines);
}

} // namespace
