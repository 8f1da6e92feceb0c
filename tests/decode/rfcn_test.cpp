// RFCN: the proposal step under its own names, and the result step whose
// one set of deltas per region serves every class.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "decode/rfcn_decode.h"
#include "frcnn_fixture.h"
#include "pf_host/test_api.h"
#include "test_support/capture.h"

namespace
{

using namespace rt;

// The tags in this group run from the outer step inwards. When a check fails, the innermost
// routine logs first and the routines above it then report the failure in turn, so an expected
// chain reads the other way round: kSrc, kIn, kFill, kStep.
const char kStep[] = "sample_vis_npu_rfcn_get_result";
const char kStepLine[] = "Error,sample_vis_npu_rfcn_get_result failed!";
const char kFill[] = "sample_vis_npu_check_and_fill_rfcn_get_result_param";
const char kIn[] = "sample_vis_npu_check_rfcn_get_result_input_param";
const char kSrc[] = "sample_vis_npu_check_rfcn_get_result_src_blob";
const char kRpnStep[] = "sample_vis_npu_rfcn_rpn";
const char kRpnFill[] = "sample_vis_npu_check_and_fill_rfcn_rpn_param";

class Rfcn : public TwoStageTest
{
};

// Zero deltas do not return the region unchanged. Region corners are inclusive, so {10, 10, 19,
// 29} is 10 wide and 20 high, and decoding around its centre (15, 20) gives 10, 10, 20, 30: the
// far corner moves out by one pixel.
const Delta kZero = {0, 0, 0, 0};

// conf and counts hold one entry for each class, while each Roi carries its corners, one score per
// class and a single set of deltas. Scores, thresholds and deltas are integers in units of 1/4096.
struct ResultCase {
    const char *what;
    uint32_t class_num;
    uint32_t max_roi_num;
    std::vector<Roi> rois;
    std::vector<uint32_t> conf;
    std::vector<uint32_t> counts;
    // A record reads class, x1, y1, x2, y2, score. The records of all classes stand in one list,
    // so counts is needed to tell where a class begins and ends.
    std::vector<Rec> want;
};

// The first case shows that the threshold is strict: 4096 against 4096 and 2048 against 2048 are
// dropped, while 1024 against 1023 stays. In the second, dx 4096 moves the centre by one width,
// from 15 to 25, and dy -2048 by half a height, from 20 to 10, which gives 20, 0, 30, 20. In the
// third, class 0 loses the 1024 box to the identical one scoring 3072, and class 1 starts right
// behind class 0's two records.
const ResultCase kResultCases[] = {
    {"one region: every class's count is written, records above each threshold",
     3,
     2,
     {{{10, 10, 19, 29}, {4096, 1024, 2048}, {kZero}}},
     {4096, 1023, 2048},
     {0, 1, 0},
     {{1, 10, 10, 20, 30, 1024}}},
    {"equal probabilities give the same box: the deltas are shared",
     2,
     1,
     {{{10, 10, 19, 29}, {500, 500}, {{4096, -2048, 0, 0}}}},
     {0, 0},
     {1, 1},
     {{0, 20, 0, 30, 20, 500}, {1, 20, 0, 30, 20, 500}}},
    {"per class: sorted by score, identical boxes suppressed, classes packed",
     2,
     4,
     {{{0, 0, 9, 9}, {1024, 3686}, {kZero}},
      {{0, 0, 9, 9}, {3072, 0}, {kZero}},
      {{100, 100, 109, 109}, {2048, 1228}, {kZero}}},
     {0, 0},
     {2, 2},
     {{0, 0, 0, 10, 10, 3072},
      {0, 100, 100, 110, 110, 2048},
      {1, 0, 0, 10, 10, 3686},
      {1, 100, 100, 110, 110, 1228}}},
};

TEST_F(Rfcn, ResultStepDecodesEachClassFromTheSharedDeltas)
{
    // Both proposal layouts must lead to the same counts and records, so the expected values are
    // written once and the layout appears only in the trace text.
    for (bool hw : {false, true}) {
        for (const ResultCase &c : kResultCases) {
            SCOPED_TRACE(std::string(c.what) + (hw ? " (engine layout)" : " (software layout)"));
            // Words 0 to 3 of each delta row keep the fixture's marker: were
            // they read, no box would come out as expected.
            Second s(Net::rfcn, c.class_num, c.max_roi_num, c.rois, hw);
            // The thresholds have to be in place before run(). The cases differ in class_num, so
            // the loop follows conf and leaves later entries alone.
            for (uint32_t k = 0; k < c.conf.size(); ++k) {
                s.sw.conf_threshold[k] = c.conf[k];
            }
            vt::Capture cap;
            // A failed step leaves nothing worth comparing, hence the assertion before counts and
            // records are read. The empty error output checks that a successful run logs nothing.
            ASSERT_EQ(s.run(), 0u);
            EXPECT_TRUE(cap.stop().err.empty());
            EXPECT_EQ(s.counts(), c.counts);
            EXPECT_EQ(s.records(), c.want);
        }
    }
}

// tweak is a plain function pointer, so the lambdas in the table cannot capture anything; they
// reach the inputs only through the Second they are given.
struct Refusal {
    const char *what;
    void (*tweak)(Second &s);
    uint32_t code;
    std::vector<vt::LogLine> lines;
};

// Builds the chain for a fault found by the input check itself: the given line first, then the
// fill routine reporting the check, then the step's closing line.
std::vector<vt::LogLine> in_chain(const char *line)
{
    return {{kIn, line},
            {kFill, "Error,sample_vis_npu_check_rfcn_get_result_input_param failed!"},
            {kStep, kStepLine}};
}
// Faults in the score or delta blob are found one level deeper, so this chain has one more link
// than in_chain: the input check reports the blob check before the fill routine reports the input
// check.
std::vector<vt::LogLine> src_chain(const char *line)
{
    return {{kSrc, line},
            {kIn, "Error,sample_vis_npu_check_rfcn_get_result_src_blob failed!"},
            {kFill, "Error,sample_vis_npu_check_rfcn_get_result_input_param failed!"},
            {kStep, kStepLine}};
}

// Returns a reference into the segment data, so a tweak made through it changes the blob that the
// step will read. The deltas are the first output of segment 2 and the scores the first output of
// segment 1.
vis_blob &deltas(Second &s)
{
    return s.np.seg_data[2].dst[0];
}
vis_blob &scores(Second &s)
{
    return s.np.seg_data[1].dst[0];
}

TEST_F(Rfcn, ResultRefusalsPrintTheirChainAndTouchNothing)
{
    // The limits in these messages follow from the setup in the loop below. Two classes make the
    // score width 2 and its shortest stride 8 bytes; eight delta words make 32 bytes; max_roi_num
    // 2 sets the fewest rows. Strides 40 and 8 are long enough but no multiple of 16, so they get
    // past the length check and reach the alignment check.
    const Refusal cases[] = {
        {"conv_num", [](Second &s) { s.sw.conv_num = 1; }, kIllegal,
         in_chain("Error,sw_param->conv_num(1) must be 2!")},
        {"max_roi_num 0", [](Second &s) { s.sw.max_roi_num = 0; }, kIllegal,
         in_chain("Error,sw_param->max_roi_num(0) is 0!")},
        {"nms_threshold", [](Second &s) { s.sw.nms_threshold = 4097; }, kIllegal,
         in_chain("Error,sw_param->nms_threshold(4097) must be [0, 4096]!")},
        {"class_num", [](Second &s) { s.sw.class_num = 101; }, kIllegal,
         in_chain("Error,sw_param->class_num(101) should be (0, 100]!")},
        {"conf_threshold[0]", [](Second &s) { s.sw.conf_threshold[0] = 5000; }, kIllegal,
         in_chain("Error,sw_param->conf_threshold[0](5000) must be [0, 4096]!")},
        {"ori_img_width", [](Second &s) { s.sw.ori_img_width = 4097; }, kIllegal,
         in_chain("Error,sw_param->ori_img_width(4097) should be (0, 4096]!")},
        {"ori_img_height", [](Second &s) { s.sw.ori_img_height = 0; }, kIllegal,
         in_chain("Error,sw_param->ori_img_height(0) should be (0, 4096]!")},
        {"deltas of the Faster-RCNN type", [](Second &s) { deltas(s).type = 4; }, kIllegal,
         src_chain("Error,bbox->type(4) should be 0!")},
        {"deltas chn", [](Second &s) { deltas(s).shape.whc.chn = 2; }, kIllegal,
         src_chain("Error,bbox->shape.whc.chn(2) should be 1!")},
        {"deltas height", [](Second &s) { deltas(s).shape.whc.height = 0; }, kIllegal,
         src_chain("Error,bbox->shape.whc.height(0) should be 1!")},
        {"deltas width", [](Second &s) { deltas(s).shape.whc.width = 4; }, kIllegal,
         src_chain("Error,bbox->shape.whc.width(4) should be 8!")},
        {"deltas num 0 is a short count, no row of its own", [](Second &s) { deltas(s).num = 0; }, kIllegal,
         src_chain("Error,bbox->num(0) is less than 2!")},
        {"deltas stride 16", [](Second &s) { deltas(s).stride = 16; }, kIllegal,
         src_chain("Error,bbox->stride(16) is less than 32!")},
        {"deltas stride unaligned", [](Second &s) { deltas(s).stride = 40; }, kIllegal,
         src_chain("Error,bbox->stride(40) is not 16 bytes align!")},
        {"deltas memory", [](Second &s) { deltas(s).virt_addr = 0; }, kIllegal,
         src_chain("Error,bbox->virt_addr is 0!")},
        {"scores of the Faster-RCNN type", [](Second &s) { scores(s).type = 4; }, kIllegal,
         src_chain("Error,score->type(4) should be 0!")},
        {"scores chn", [](Second &s) { scores(s).shape.whc.chn = 3; }, kIllegal,
         src_chain("Error,score->shape.whc.chn(3) should be 1!")},
        {"scores height", [](Second &s) { scores(s).shape.whc.height = 2; }, kIllegal,
         src_chain("Error,score->shape.whc.height(2) should be 1!")},
        {"scores width", [](Second &s) { scores(s).shape.whc.width = 1; }, kIllegal,
         src_chain("Error,score->shape.whc.width(1) should be 2!")},
        {"scores rows", [](Second &s) { scores(s).num = 1; }, kIllegal,
         src_chain("Error,score->num(1) is less than 2!")},
        {"scores stride short", [](Second &s) { scores(s).stride = 0; }, kIllegal,
         src_chain("Error,score->stride(0) is less than 8!")},
        {"scores stride unaligned", [](Second &s) { scores(s).stride = 8; }, kIllegal,
         src_chain("Error,score->stride(8) is not 16 bytes align!")},
        {"scores memory", [](Second &s) { scores(s).virt_addr = 0; }, kIllegal,
         src_chain("Error,score->virt_addr is 0!")},
        {"result count blob",
         [](Second &s) { s.sw.class_roi_num.type = 10; },
         kIllegal,
         {{"sample_vis_npu_check_get_result_dst_blob", "Error,class_roi_num->type(10) should be 11!"},
          {kIn, "Error,sample_vis_npu_check_get_result_dst_blob failed!"},
          {kFill, "Error,sample_vis_npu_check_rfcn_get_result_input_param failed!"},
          {kStep, kStepLine}}},
        {"work buffer memory", [](Second &s) { s.sw.get_result_tmp_buf.virt_addr = 0; }, kIllegal,
         in_chain("Error,sw_param->get_result_tmp_buf.virt_addr is 0!")},
        {"work buffer one byte short", [](Second &s) { s.sw.get_result_tmp_buf.size -= 1; }, kIllegal,
         in_chain("Error,sw_param->get_result_tmp_buf.size(111) is less than 112!")},
        {"proposal rows above max_roi_num",
         [](Second &s) { s.sw.rpn_bbox.shape.whc.height = 3; },
         kIllegal,
         {{"sample_vis_npu_check_sw_rpn_dst_blob", "Error,rpn_bbox->shape.whc.height(3) should be (0, 2]!"},
          {"sample_vis_npu_check_rpn_dst_blob", "Error,sample_vis_npu_check_sw_rpn_dst_blob failed!"},
          {kFill, "Error,sample_vis_npu_check_rpn_dst_blob failed!"},
          {kStep, kStepLine}}},
    };
    for (const Refusal &c : cases) {
        SCOPED_TRACE(c.what);
        // A new Second for every case keeps one tweak from reaching the next. Its work buffer has
        // exactly the required 112 bytes, which is why taking away a single byte is enough to be
        // refused.
        Second s(Net::rfcn, 2, 2, {{{10, 10, 19, 29}, {2048, 2048}, {kZero}}});
        c.tweak(s);
        expect_result_refusal(s, c.code, c.lines);
    }
}

TEST_F(Rfcn, MissingPointersAndTheEngineProposalCount)
{
    // The last argument selects the engine layout, where the number of proposals is read from the
    // data and not from the blob's height.
    Second s(Net::rfcn, 1, 2, {{{10, 10, 19, 29}, {2048}, {kZero}}}, true);
    {
        // The missing pointer is reported by the fill routine, with a code of its own, before any
        // field is looked at. One message serves all three pointers, so the log does not tell
        // which was absent.
        vt::Capture cap;
        EXPECT_EQ(sample_vis_npu_rfcn_get_result(&s.np, nullptr), kNull);
        EXPECT_TRUE(vt::contains_in_order(
            cap.stop().err_lines(),
            {{kFill, "Error,npu_param or sw_param or param is PF_NULL!"}, {kStep, kStepLine}}));
    }
    // The first word of the engine's proposal data is its count. Three exceeds max_roi_num 2, and
    // the fill routine itself refuses it, so no line of the input check appears in this chain.
    s.prop->as<uint32_t>()[0] = 3;
    vt::Capture cap;
    EXPECT_EQ(s.run(), kIllegal);
    EXPECT_TRUE(vt::contains_in_order(
        cap.stop().err_lines(), {{kFill, "Error,param->roi_num(3) should be (0, 2]!"}, {kStep, kStepLine}}));
}

TEST_F(Rfcn, ResultFillTakesScoresFromSegmentOneAndDeltasFromSegmentTwo)
{
    Second s(Net::rfcn, 2, 3, {{{1, 2, 3, 4}, {1, 2}, {kZero}}});
    // Starting from zeros means that each nonzero value expected below must have been written by
    // the fill routine.
    rcnn_get_result_param p{};
    ASSERT_EQ(sample_vis_npu_check_and_fill_rfcn_get_result_param(&s.np, &s.sw, &p), 0u);
    EXPECT_EQ(p.delta_addr, s.delta->virt);
    EXPECT_EQ(p.delta_stride, 32u);
    EXPECT_EQ(p.score_addr, s.score->virt);
    // Two classes need only 8 bytes a row, but rows are aligned to 16, so the stride is 16. The
    // region count below is 1, the regions supplied, and not the maximum of 3.
    EXPECT_EQ(p.score_stride, 16u);
    EXPECT_EQ(p.roi_num, 1u);
    EXPECT_EQ(p.is_sw_layout, 1u);
    EXPECT_EQ(p.tmp_buf_addr, s.tmp->virt);
}

TEST_F(Rfcn, ProposalStepUnderItsOwnNames)
{
    {
        Second s(Net::rfcn, 1, 4, {});
        First f;
        // attach() must come before the step: it puts the proposal inputs into the same parameter
        // record that Second has set up for the output.
        f.attach(s.sw);
        ASSERT_EQ(sample_vis_npu_rfcn_rpn(&s.sw), 0u);
        // The step reports how many proposals it wrote through the blob's height. Coordinates are
        // stored in units of 1/4096, so word 2 of the first row, x2, holds 72 * 4096.
        EXPECT_EQ(s.sw.rpn_bbox.shape.whc.height, 2u);
        EXPECT_EQ(s.prop->as<int32_t>()[2], 72 * 4096);
        EXPECT_EQ(pfh::call_count("pf_mpi_sys_flush_cache"), 1u);

        // Only this field changes after the good run, so the refusal comes from it alone. The
        // step's own line uses a shorter name than kRpnFill, which is why it is spelt out.
        s.sw.ratio_anchor_num = 0;
        vt::Capture cap;
        EXPECT_EQ(sample_vis_npu_rfcn_rpn(&s.sw), kIllegal);
        EXPECT_TRUE(vt::contains_in_order(
            cap.stop().err_lines(),
            {{"sample_vis_npu_check_rpn_param", "Error,ratio_anchor_num(0) should be (0, 9]!"},
             {kRpnFill, "Error,sample_vis_npu_check_rpn_param failed!"},
             {kRpnStep, "Error,sample_vis_npu_check_rfcn_rpn_param failed!"}}));
    }
    vt::Capture cap;
    EXPECT_EQ(sample_vis_npu_rfcn_rpn(nullptr), kNull);
    EXPECT_TRUE(vt::contains_in_order(cap.stop().err_lines(),
                                      {{kRpnFill, "Error,sw_param or param is PF_NULL!"},
                                       {kRpnStep, "Error,sample_vis_npu_check_rfcn_rpn_param failed!"}}));
    rpn_param p{};
    Second s(Net::rfcn, 1, 4, {});
    First f;
    f.attach(s.sw);
    ASSERT_EQ(sample_vis_npu_check_and_fill_rfcn_rpn_param(&s.sw, &p), 0u);
    // The record holds the address of the height field inside s.sw, not a copy, so s must outlive
    // p. Four delta channels mean one anchor a cell.
    EXPECT_EQ(p.roi_num_addr, reinterpret_cast<uint64_t>(&s.sw.rpn_bbox.shape.whc.height));
    EXPECT_EQ(p.conv_chn[1], 4u);
}

} // namespace
