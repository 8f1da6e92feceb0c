// The engine stand-in's own model and task-buffer rules, beside the client's
// copy of the same rules: two implementations written apart must give the
// same answers, and the figures below are worked out by hand, not by either.
#include <gtest/gtest.h>

#include "npu/npu_client.h"
#include "npu/npu_model_api.h"
#include "pfh_internal/npu/model_rules.h"
#include "test_support/capture.h"

namespace
{

// The braces fill whc by position, so its fields must stay in the order width, height, channels.
// Fields of the node not set here are 0.
npu_node node(uint32_t type, uint32_t width, uint32_t height, uint32_t chn)
{
    npu_node n{};
    n.type = type;
    n.shape.whc = {width, height, chn};
    return n;
}

// One segment of net_type 0: a three-channel planar image in, a tensor out.
npu_model one_segment()
{
    npu_model m{};
    m.model_version = 12;
    m.arch_version = 13;
    m.tmp_buf_size = 1;
    m.net_seg_num = 1;
    // The cases below lean on these numbers: the address counts as aligned until 8 is added to it,
    // and 16 bytes of instructions at offset 16 end at 32, well inside the 4096 of the base.
    m.base = {0x10000, 0x10000, 4096, 0};
    npu_seg &s = m.seg[0];
    s.instr_offset = 16;
    s.instr_len = 16;
    s.src_num = 1;
    s.src_node[0] = node(VIS_BLOB_TYPE_U8, 416, 416, 3);
    s.dst_num = 1;
    s.dst_node[0] = node(VIS_BLOB_TYPE_S32, 1, 1, 1);
    return m;
}

// A sequence segment: a sequence input first, then a tensor input.
npu_model sequence_segment()
{
    // Starting from one_segment() keeps the versions, base, instructions and output valid, so only
    // what makes this a sequence segment has to be set here.
    npu_model m = one_segment();
    npu_seg &s = m.seg[0];
    s.net_type = 2;
    s.max_step = 1;
    s.src_num = 2;
    // Clears the 416 x 416 image node inherited from one_segment() before it becomes a sequence,
    // whose shape is given by dim alone.
    s.src_node[0] = {};
    s.src_node[0].type = VIS_BLOB_TYPE_SEQ_S32;
    s.src_node[0].shape.dim = 1;
    s.src_node[1] = node(VIS_BLOB_TYPE_S32, 1, 1, 1);
    return m;
}

// A region segment: two tensor inputs, two outputs, one pooling layer of
// 6 x 6 cells over at most 300 regions.
npu_model region_segment(uint32_t roi_pool_type, uint32_t blk_num = 8)
{
    npu_model m = one_segment();
    npu_seg &s = m.seg[0];
    s.net_type = 1;
    s.src_num = 2;
    // Overwrites the inherited image input with a tensor. The first output is kept from
    // one_segment(), so only the second is filled in below.
    s.src_node[0] = node(VIS_BLOB_TYPE_S32, 1, 1, 1);
    s.src_node[1] = node(VIS_BLOB_TYPE_S32, 1, 1, 1);
    s.dst_num = 2;
    s.dst_node[1] = node(VIS_BLOB_TYPE_S32, 1, 1, 1);
    s.roi_pool_num = 1;
    // The segment names its layers by index into the model's roi_info table; entry 0 is the one
    // filled in below.
    s.roi_idx[0] = 0;
    npu_roi_info &r = m.roi_info[0];
    r = {};
    r.src_height = r.src_width = 16;
    // A cell count may equal the source size but not exceed it: 6 and 16 pass here, while the
    // layer cases below accept 16 and refuse 17.
    r.dst_height = r.dst_width = 6;
    r.src_map_num = r.dst_map_num = 1;
    // This bound decides two size cases: 300 regions are sized and 301 are refused.
    r.bbox_max_num = 300;
    r.spatial_scale = 1;
    r.blk_num = blk_num;
    r.blk_max_height = 1;
    r.norm_width_ram_offset = r.norm_height_ram_offset = 1;
    r.total_width_ram_offset = r.total_height_ram_offset = 1;
    r.roi_pool_type = roi_pool_type;
    return m;
}

// Takes the model by value, so the change stays in the returned copy and the call can be nested
// inside a table entry.
npu_model with_proposal(npu_model m)
{
    m.seg[0].proposal_flag = 1;
    return m;
}

npu_model with_outputs(npu_model m, uint16_t n)
{
    m.seg[0].dst_num = n;
    // Each counted output gets a valid node, because the model must still pass the fit check
    // before it is sized. The caller keeps n within the node array; nothing here checks it.
    for (uint16_t j = 0; j < n; ++j) {
        m.seg[0].dst_node[j] = node(VIS_BLOB_TYPE_S32, 1, 1, 1);
    }
    return m;
}

// Each row goes through both implementations, and each is compared with the table, not with the
// other. If both made the same mistake they would agree with each other and still fail here.
TEST(NpuStandInRules, TaskBufferSizesAgreeWithTheClientsAndTheHandWorkedFigures)
{
    struct Case {
        const char *what;
        npu_model model;
        uint32_t n, r;
        uint32_t want; // 0: refused
    };
    // The figures can be checked against one another. One item takes 64 = 32 + 16 + 16 and 256
    // items take 256 x 32 + 16 + 16 = 8224. A proposal adds 48, two more outputs add 16, and the
    // second pooling kind adds 42000, which is 140 for each of 300 regions. Counting no blocks
    // instead of 8 saves 32, giving 180112.
    const Case cases[] = {
        {"planar image in, one output", one_segment(), 1, 0, 64},
        {"with a proposal", with_proposal(one_segment()), 1, 0, 112},
        {"three outputs", with_outputs(one_segment(), 3), 1, 0, 80},
        {"256 items", one_segment(), 256, 0, 8192 + 16 + 16},
        {"no items", one_segment(), 0, 0, 0},
        {"257 items", one_segment(), 257, 0, 0},
        {"regions asked of a model without pooling", one_segment(), 1, 1, 0},
        {"sequence of 17 items", sequence_segment(), 17, 0, 496},
        {"pooling, first kind", region_segment(0), 1, 300, 180144},
        {"pooling, second kind", region_segment(1), 1, 300, 222144},
        {"regions above the layer's bound", region_segment(0), 1, 301, 0},
        {"no regions for a pooling model", region_segment(0), 1, 0, 0},
        {"blocks 0xFFFFFFFF count as none", region_segment(0, 0xFFFFFFFFu), 1, 300, 180144 - 16 * 2},
        {"blocks 0xFFFFFFFE overflow", region_segment(0, 0xFFFFFFFEu), 1, 300, 0},
    };
    for (const Case &c : cases) {
        // Every row uses a model that fits, so a refusal further down can only come from the item
        // count, the region count or the size arithmetic.
        ASSERT_TRUE(pfh::npu_model_fit(c.model)) << c.what;
        uint32_t need = 0;
        const bool sized = pfh::npu_task_buf_need(c.model, c.n, c.r, 0, &need);
        // A want of 0 stands for refusal, so the size is compared only when one was given.
        EXPECT_EQ(sized, c.want != 0) << c.what;
        if (sized) {
            EXPECT_EQ(need, c.want) << c.what;
        }
        npu_task_buf_info info[1] = {};
        // The capture covers just the client call and is stopped before the checks, which keeps
        // their failure messages out of it.
        vt::Capture quiet;
        const uint32_t ret = pf_mpi_vis_npu_get_task_buf_size(c.n, c.r, &c.model, info, 1);
        quiet.stop();
        EXPECT_EQ(ret == 0, c.want != 0) << c.what;
        if (ret == 0) {
            EXPECT_EQ(info[0].task_buf_size, c.want) << c.what;
        }
    }
}

// Each case breaks or bends one rule of a model that fits, then asks both implementations.
// Neighbouring cases on either side of a limit, such as 65535 and 65536 columns, fix exactly where
// it lies.
TEST(NpuStandInRules, ModelRulesGiveTheClientsVerdicts)
{
    struct Case {
        const char *what;
        void (*mutate)(npu_model &);
        // Refusal is the default, so only the rows that must be accepted spell out true.
        bool fit = false;
    };
    const Case cases[] = {
        {"fit as built", [](npu_model &) {}, true},
        {"temporary size 0", [](npu_model &m) { m.tmp_buf_size = 0; }},
        {"run mode 1", [](npu_model &m) { m.run_mode = 1; }},
        {"model version 11", [](npu_model &m) { m.model_version = 11; }, true},
        {"model version 13", [](npu_model &m) { m.model_version = 13; }},
        {"arch version 12", [](npu_model &m) { m.arch_version = 12; }},
        {"no segment", [](npu_model &m) { m.net_seg_num = 0; }},
        {"nine segments", [](npu_model &m) { m.net_seg_num = 9; }},
        {"base unaligned", [](npu_model &m) { m.base.phys_addr += 8; }},
        {"base empty", [](npu_model &m) { m.base.size = 0; }},
        {"net type 3", [](npu_model &m) { m.seg[0].net_type = 3; }},
        {"no input", [](npu_model &m) { m.seg[0].src_num = 0; }},
        {"17 outputs", [](npu_model &m) { m.seg[0].dst_num = 17; }},
        {"instructions end at the base's end",
         [](npu_model &m) { m.seg[0].instr_len = m.base.size - m.seg[0].instr_offset; }, true},
        {"instructions past the base", [](npu_model &m) { m.seg[0].instr_len = m.base.size; }},
        {"input of type 7", [](npu_model &m) { m.seg[0].src_node[0].type = VIS_BLOB_TYPE_DETECT_OUT; }},
        {"image of 7 rows", [](npu_model &m) { m.seg[0].src_node[0].shape.whc.height = 7; }},
        {"image of two channels", [](npu_model &m) { m.seg[0].src_node[0].shape.whc.chn = 2; }},
        {"4:2:0 image of odd height",
         [](npu_model &m) {
             // In 4:2:0 one chroma row serves two luma rows, so 415 rows would leave the last one
             // with half a chroma row.
             m.seg[0].src_node[0].type = VIS_BLOB_TYPE_YVU420SP;
             m.seg[0].src_node[0].shape.whc.height = 415;
         }},
        {"4:2:2 image of odd height",
         [](npu_model &m) {
             // In 4:2:2 each luma row has its own chroma, so the same 415 rows are accepted.
             m.seg[0].src_node[0].type = VIS_BLOB_TYPE_YVU422SP;
             m.seg[0].src_node[0].shape.whc.height = 415;
         },
         true},
        {"sequence input outside a sequence segment",
         [](npu_model &m) {
             // The segment keeps net_type 0 from one_segment(), and a sequence input belongs to
             // net_type 2, as in sequence_segment().
             m.seg[0].src_node[0].type = VIS_BLOB_TYPE_SEQ_S32;
             m.seg[0].src_node[0].shape.dim = 1;
         }},
        {"output of 65535 columns", [](npu_model &m) { m.seg[0].dst_node[0].shape.whc.width = 65535; }, true},
        {"output of 65536 columns", [](npu_model &m) { m.seg[0].dst_node[0].shape.whc.width = 65536; }},
        {"image output", [](npu_model &m) { m.seg[0].dst_node[0].type = VIS_BLOB_TYPE_U8; }},
        {"detection output of 5 rows",
         [](npu_model &m) {
             m.seg[0].dst_node[0].type = VIS_BLOB_TYPE_DETECT_OUT;
             m.seg[0].dst_node[0].shape.whc.height = 5;
         }},
        {"vector output of two rows",
         [](npu_model &m) {
             m.seg[0].dst_node[0].type = VIS_BLOB_TYPE_VEC_S32;
             m.seg[0].dst_node[0].shape.whc.height = 2;
         }},
        {"region segment without a layer", [](npu_model &m) { m.seg[0].net_type = 1; }},
        {"three layers listed", [](npu_model &m) { m.seg[0].roi_pool_num = 3; }},
        {"proposal flag 64", [](npu_model &m) { m.seg[0].proposal_flag = 64; }},
        {"prior boxes without a count", [](npu_model &m) { m.seg[0].proposal_flag = 0x10; }},
        {"prior boxes with variances of another count",
         [](npu_model &m) {
             // 0x30 sets both the prior box bit 0x10 and the variance bit 0x20. With both set the
             // two counts must match, and 4 against 3 does not.
             m.seg[0].proposal_flag = 0x30;
             m.seg[0].prior_box_num = 4;
             m.seg[0].var_num = 3;
         }},
        {"variances alone, any count",
         [](npu_model &m) {
             // With the prior box bit clear there is no box count to match, so 3 variances pass.
             m.seg[0].proposal_flag = 0x20;
             m.seg[0].var_num = 3;
         },
         true},
    };
    for (const Case &c : cases) {
        // A fresh model for each case keeps one change from leaking into the next.
        npu_model m = one_segment();
        c.mutate(m);
        vt::Capture quiet;
        const bool client_fit = vis_npu_check_model_user(&m, 0) == 0;
        quiet.stop();
        EXPECT_EQ(pfh::npu_model_fit(m), c.fit) << c.what;
        EXPECT_EQ(client_fit, c.fit) << c.what;
    }
    // Region layers.
    const struct {
        const char *what;
        void (*mutate)(npu_roi_info &);
        bool fit = false;
    } roi_cases[] = {
        {"fit as built", [](npu_roi_info &) {}, true},
        {"cells taller than the source", [](npu_roi_info &r) { r.dst_height = 17; }},
        {"cells as tall as the source", [](npu_roi_info &r) { r.dst_height = 16; }, true},
        {"5001 regions", [](npu_roi_info &r) { r.bbox_max_num = 5001; }},
        {"no blocks", [](npu_roi_info &r) { r.blk_num = 0; }},
        {"ram offset 65536", [](npu_roi_info &r) { r.total_height_ram_offset = 65536; }},
        {"pooling kind 2", [](npu_roi_info &r) { r.roi_pool_type = 2; }},
        {"high precision 2", [](npu_roi_info &r) { r.high_precision_en = 2; }},
        {"ping-pong 2", [](npu_roi_info &r) { r.norm_ping_pong_mode_en = 2; }},
    };
    for (const auto &c : roi_cases) {
        npu_model m = region_segment(0);
        c.mutate(m.roi_info[0]);
        vt::Capture quiet;
        const bool client_fit = vis_npu_check_model_user(&m, 0) == 0;
        quiet.stop();
        EXPECT_EQ(pfh::npu_model_fit(m), c.fit) << c.what;
        EXPECT_EQ(client_fit, c.fit) << c.what;
    }
}

} // namespace
