// Faster-RCNN: the proposal step around the shared proposal stage, and the
// result step on second-pass outputs built from known values.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "decode/frcnn_decode.h"
#include "frcnn_fixture.h"
#include "pf/errors.h"
#include "pf_host/test_api.h"
#include "test_support/capture.h"

namespace
{

using namespace rt;

// Drives the decoder's proposal and result steps on small hand-computed inputs and compares return
// codes, error lines and buffer contents. A test builds a Second, which owns the second-pass
// outputs, proposals, result blobs and work buffer; tests of the proposal step also attach a
// First, which adds the first pass's inputs to the same parameter record. Success tables compare
// records and counts, while refusal tables change one field of a valid setup and expect a chain of
// error lines, innermost check first. The result step converts proposals in place, so tables build
// a fresh Second for each case. The name constants below identify the function expected to have
// printed a line.
const char kStep[] = "sample_vis_npu_faster_rcnn_get_result";
const char kFill[] = "sample_vis_npu_check_and_fill_faster_rcnn_get_result_param";
const char kIn[] = "sample_vis_npu_check_faster_rcnn_get_result_input_param";
const char kSrc[] = "sample_vis_npu_check_faster_rcnn_get_result_src_blob";
const char kRpnStep[] = "sample_vis_npu_faster_rcnn_rpn";
const char kRpnFill[] = "sample_vis_npu_check_and_fill_faster_rcnn_rpn_param";

// Gives these tests their own suite name while inheriting the reset before each test and the check
// afterwards that no block is still owned. Blocks must therefore be destroyed before the test body
// ends, which the fixtures' destructors do.
class Frcnn : public TwoStageTest
{
};

// Zero shift and zero log-size: exp(0) is 1, so a region keeps its centre and its size, and the
// expected corners follow from the box alone.
const Delta kZero = {0, 0, 0, 0};

// One row of the result table, filled by position, so the order of the fields must match the
// initialisers below. Each region needs one probability and one delta set per class, because
// Second copies class_num of them without checking the vectors' lengths.
struct ResultCase {
    const char *what;
    uint32_t class_num;
    // The capacity the buffers are sized for. It may exceed the number of regions but must not be
    // below it, since Second writes one row per region.
    uint32_t max_roi_num;
    std::vector<Roi> rois;
    // Q12 threshold per class; a score must be strictly greater to pass, so 2048 against 2048 is
    // dropped and 1024 against 1023 is kept.
    std::vector<uint32_t> conf;
    uint32_t result_nms;
    // Kept records per class, including a 0 for a class with none; records() walks these to tell
    // where one class ends and the next begins.
    std::vector<uint32_t> counts;
    // Expected records packed class after class with no gaps, by descending score within a class.
    std::vector<Rec> want;
};

// Three regions, two of them identical, scored differently per class.
const std::vector<Roi> kOverlap = {
    {{0, 0, 9, 9}, {1024, 3686}, {kZero, kZero}},
    {{0, 0, 9, 9}, {3072, 0}, {kZero, kZero}},
    {{100, 100, 109, 109}, {2048, 1228}, {kZero, kZero}},
};

// Region (10, 10, 19, 29) is 10 wide and 20 high, with centre (15, 20), so zero deltas give 15 - 5
// to 15 + 5 and 20 - 10 to 20 + 10: (10, 10, 20, 30). A delta of 4096 shifts x by one full width,
// to centre 25 and corners 20 and 30; -2048 shifts y by half a height, to corners 0 and 20. A
// width delta of 4096 multiplies 10 by e to about 27.18, so the corners 1.41 and 28.59 truncate to
// 1 and 28.
const ResultCase kResultCases[] = {
    {"zero deltas: centre and size are not truncated",
     1,
     1,
     {{{10, 10, 19, 29}, {2048}, {kZero}}},
     {0},
     2048,
     {1},
     {{0, 10, 10, 20, 30, 2048}}},
    {"one region: each class that scores above its own threshold",
     3,
     2,
     {{{10, 10, 19, 29}, {4096, 1024, 2048}, {kZero, kZero, kZero}}},
     {4096, 1023, 2048},
     2048,
     {0, 1, 0},
     {{1, 10, 10, 20, 30, 1024}}},
    {"threshold 0 takes every positive score, not a zero one",
     2,
     2,
     {{{10, 10, 19, 29}, {1, 0}, {kZero, kZero}}},
     {0, 0},
     2048,
     {1, 0},
     {{0, 10, 10, 20, 30, 1}}},
    {"each class has its own deltas: shift, size and clip at 0",
     2,
     1,
     {{{10, 10, 19, 29}, {100, 200}, {{4096, -2048, 0, 0}, {-3 * 4096, 0, 4096, 0}}}},
     {0, 0},
     2048,
     {1, 1},
     {{0, 20, 0, 30, 20, 100}, {1, 0, 10, 0, 30, 200}}},
    {"width scaled by e: corners from the untruncated size",
     1,
     1,
     {{{10, 10, 19, 29}, {300}, {{0, 0, 4096, 0}}}},
     {0},
     2048,
     {1},
     {{0, 1, 10, 28, 30, 300}}},
    {"clipped to the last pixel of the image",
     1,
     1,
     {{{790, 590, 799, 599}, {300}, {{4096, 4096, 0, 0}}}},
     {0},
     2048,
     {1},
     {{0, 799, 599, 799, 599, 300}}},
    {"per class: sorted by score, identical boxes suppressed, classes packed",
     2,
     4,
     kOverlap,
     {0, 0},
     2048,
     {2, 2},
     {{0, 0, 0, 10, 10, 3072},
      {0, 100, 100, 110, 110, 2048},
      {1, 0, 0, 10, 10, 3686},
      {1, 100, 100, 110, 110, 1228}}},
    {"result threshold above 4096 is used as it is: nothing suppressed",
     2,
     4,
     kOverlap,
     {0, 0},
     5000,
     {3, 2},
     {{0, 0, 0, 10, 10, 3072},
      {0, 100, 100, 110, 110, 2048},
      {0, 0, 0, 10, 10, 1024},
      {1, 0, 0, 10, 10, 3686},
      {1, 100, 100, 110, 110, 1228}}},
};

// Each case runs in both proposal layouts with the same expected records, so the layout may affect
// only how the proposals are read. The comparison is exact, which pins truncation, clipping and
// order as well as the choice of boxes.
TEST_F(Frcnn, ResultStepDecodesSortsSuppressesAndPacksEachClass)
{
    for (bool hw : {false, true}) {
        // In kOverlap, class 0 sorts to 3072, 2048, 1024. The regions scoring 3072 and 1024 share
        // a box, so their overlap is 4096 in Q12: at threshold 2048 the weaker one goes, at 5000
        // no overlap can reach the limit and all three stay. Class 1 has two records either way,
        // because its score of 0 does not exceed threshold 0.
        for (const ResultCase &c : kResultCases) {
            SCOPED_TRACE(std::string(c.what) + (hw ? " (engine layout)" : " (software layout)"));
            Second s(Net::frcnn, c.class_num, c.max_roi_num, c.rois, hw);
            // Second value-initialises its parameters, so thresholds beyond the listed classes
            // stay 0.
            for (uint32_t k = 0; k < c.conf.size(); ++k) {
                s.sw.conf_threshold[k] = c.conf[k];
            }
            // Replaces the 2048 set by Second. This is the limit for suppression between results
            // and is separate from nms_threshold, which belongs to the proposal step.
            s.sw.result_nms_threshold = c.result_nms;
            vt::Capture cap;
            ASSERT_EQ(s.run(), 0u);
            EXPECT_TRUE(cap.stop().err.empty());
            // Counts come before records because records() relies on them: a wrong count would
            // shift the class of every later record.
            EXPECT_EQ(s.counts(), c.counts);
            EXPECT_EQ(s.records(), c.want);
            // Words past the records stay as they were.
            const uint32_t total = static_cast<uint32_t>(c.want.size());
            // With all slots used there may be no word after the last box. One class and one
            // region give a 16-byte box buffer, so word 4 would already lie outside it.
            if (total < c.class_num * c.max_roi_num) {
                // A score takes one word and a box four, so the first untouched box word is at 4 *
                // total. Blocks are filled with kMarker when allocated, and a changed marker
                // reveals a write past the packed records.
                EXPECT_EQ(s.res_score->as<uint32_t>()[total], kMarker);
                EXPECT_EQ(s.res_bbox->as<uint32_t>()[4 * total], kMarker);
            }
            // The proposals are left in pixels; the engine layout is flushed.
            const Box &b0 = c.rois[0].box;
            if (!hw) {
                // In the software layout a row holds x1, y1, x2, y2, so words 0 and 3 are opposite
                // corners. They went in multiplied by 4096, and finding plain pixels shows the
                // in-place conversion.
                EXPECT_EQ(s.prop->as<int32_t>()[0], b0.x1);
                EXPECT_EQ(s.prop->as<int32_t>()[3], b0.y2);
            } else {
                // In the engine layout a 32-byte header holds the count and then each coordinate
                // has its own plane, so the word at byte 32 is x1 of region 0.
                EXPECT_EQ(s.prop->as<int32_t>(32)[0], b0.x1);
                EXPECT_EQ(reinterpret_cast<int32_t *>(pfh::engine_view(s.prop->phys + 32, 4))[0], b0.x1);
            }
        }
    }
}

// One way to break a valid setup. The tweak is a plain function pointer, so the lambdas in the
// table cannot capture and must work through the Second they are given.
struct Refusal {
    const char *what;
    void (*tweak)(Second &s);
    uint32_t code;
    // Innermost message first. The number of lines matters too: expect_result_refusal also
    // requires the count of error lines to equal the length of this chain.
    std::vector<vt::LogLine> lines;
};

// Wraps a message of the input check in the two lines its callers add. Each caller reports the
// failure under its own name, and the last line's text names the step itself rather than the fill
// function that failed.
std::vector<vt::LogLine> in_chain(const char *line)
{
    return {{kIn, line},
            {kFill, "Error,sample_vis_npu_check_faster_rcnn_get_result_input_param failed!"},
            {kStep, "Error,sample_vis_npu_faster_rcnn_get_result failed!"}};
}
// The same chain one level deeper, for a message from the source blob check: four lines in total,
// with the input check now reporting a failed callee.
std::vector<vt::LogLine> src_chain(const char *line)
{
    return {{kSrc, line},
            {kIn, "Error,sample_vis_npu_check_faster_rcnn_get_result_src_blob failed!"},
            {kFill, "Error,sample_vis_npu_check_faster_rcnn_get_result_input_param failed!"},
            {kStep, "Error,sample_vis_npu_faster_rcnn_get_result failed!"}};
}

// Returns a reference into the fixture, so a tweak changes the blob that run() will pass. It must
// name the same slot that Second fills for Net::frcnn; RFCN keeps its deltas in another segment.
vis_blob &deltas(Second &s)
{
    return s.np.seg_data[1].dst[0];
}
vis_blob &scores(Second &s)
{
    return s.np.seg_data[1].dst[1];
}

// The numbers in the messages follow from two classes and two regions at most. Deltas need 4 * 2 =
// 8 words, or 32 bytes a row; scores need 2 words, or 8 bytes, padded to a 16-byte stride; the
// work buffer needs (4 * 2 + 32) * 2 = 80 bytes. Strides of 40 and 24 are long enough but not
// multiples of 16, so they get past the length check and reach the alignment message.
TEST_F(Frcnn, ResultRefusalsPrintTheirChainAndTouchNothing)
{
    const Refusal cases[] = {
        {"conv_num", [](Second &s) { s.sw.conv_num = 3; }, kIllegal,
         in_chain("Error,sw_param->conv_num(3) must be 2!")},
        {"max_roi_num 0", [](Second &s) { s.sw.max_roi_num = 0; }, kIllegal,
         in_chain("Error,sw_param->max_roi_num(0) is 0!")},
        {"proposal nms_threshold checked again", [](Second &s) { s.sw.nms_threshold = 4097; }, kIllegal,
         in_chain("Error,sw_param->nms_threshold(4097) must be [0, 4096]!")},
        {"class_num 0", [](Second &s) { s.sw.class_num = 0; }, kIllegal,
         in_chain("Error,sw_param->class_num(0) should be (0, 100]!")},
        {"class_num 101", [](Second &s) { s.sw.class_num = 101; }, kIllegal,
         in_chain("Error,sw_param->class_num(101) should be (0, 100]!")},
        {"conf_threshold[1]", [](Second &s) { s.sw.conf_threshold[1] = 4097; }, kIllegal,
         in_chain("Error,sw_param->conf_threshold[1](4097) must be [0, 4096]!")},
        {"ori_img_width", [](Second &s) { s.sw.ori_img_width = 0; }, kIllegal,
         in_chain("Error,sw_param->ori_img_width(0) should be (0, 4096]!")},
        {"ori_img_height", [](Second &s) { s.sw.ori_img_height = 4097; }, kIllegal,
         in_chain("Error,sw_param->ori_img_height(4097) should be (0, 4096]!")},
        {"deltas num 0", [](Second &s) { deltas(s).num = 0; }, kIllegal,
         src_chain("Error,bbox->num(0) is 0!")},
        {"deltas type", [](Second &s) { deltas(s).type = 0; }, kIllegal,
         src_chain("Error,bbox->type(0) should be 4!")},
        {"deltas chn", [](Second &s) { deltas(s).shape.whc.chn = 2; }, kIllegal,
         src_chain("Error,bbox->shape.whc.chn(2) should be 1!")},
        {"deltas height", [](Second &s) { deltas(s).shape.whc.height = 2; }, kIllegal,
         src_chain("Error,bbox->shape.whc.height(2) should be 1!")},
        {"deltas width", [](Second &s) { deltas(s).shape.whc.width = 4; }, kIllegal,
         src_chain("Error,bbox->shape.whc.width(4) should be 8!")},
        {"deltas rows", [](Second &s) { deltas(s).num = 1; }, kIllegal,
         src_chain("Error,bbox->num(1) is less than 2!")},
        {"deltas stride short", [](Second &s) { deltas(s).stride = 16; }, kIllegal,
         src_chain("Error,bbox->stride(16) is less than 32!")},
        {"deltas stride unaligned", [](Second &s) { deltas(s).stride = 40; }, kIllegal,
         src_chain("Error,bbox->stride(40) is not 16 bytes align!")},
        {"deltas memory", [](Second &s) { deltas(s).virt_addr = 0; }, kIllegal,
         src_chain("Error,bbox->virt_addr is 0!")},
        {"scores num 0", [](Second &s) { scores(s).num = 0; }, kIllegal,
         src_chain("Error,score->num(0) is 0!")},
        {"scores type", [](Second &s) { scores(s).type = 0; }, kIllegal,
         src_chain("Error,score->type(0) should be 4!")},
        {"scores chn", [](Second &s) { scores(s).shape.whc.chn = 0; }, kIllegal,
         src_chain("Error,score->shape.whc.chn(0) should be 1!")},
        {"scores height", [](Second &s) { scores(s).shape.whc.height = 0; }, kIllegal,
         src_chain("Error,score->shape.whc.height(0) should be 1!")},
        {"scores width", [](Second &s) { scores(s).shape.whc.width = 3; }, kIllegal,
         src_chain("Error,score->shape.whc.width(3) should be 2!")},
        {"scores rows", [](Second &s) { scores(s).num = 1; }, kIllegal,
         src_chain("Error,score->num(1) is less than 2!")},
        {"scores stride short", [](Second &s) { scores(s).stride = 0; }, kIllegal,
         src_chain("Error,score->stride(0) is less than 8!")},
        {"scores stride unaligned", [](Second &s) { scores(s).stride = 24; }, kIllegal,
         src_chain("Error,score->stride(24) is not 16 bytes align!")},
        {"scores memory", [](Second &s) { scores(s).virt_addr = 0; }, kIllegal,
         src_chain("Error,score->virt_addr is 0!")},
        {"result box blob",
         [](Second &s) { s.sw.bbox.type = 0; },
         kIllegal,
         {{"sample_vis_npu_check_get_result_dst_blob", "Error,bbox->type(0) should be 10!"},
          {kIn, "Error,sample_vis_npu_check_get_result_dst_blob failed!"},
          {kFill, "Error,sample_vis_npu_check_faster_rcnn_get_result_input_param failed!"},
          {kStep, "Error,sample_vis_npu_faster_rcnn_get_result failed!"}}},
        {"work buffer memory", [](Second &s) { s.sw.get_result_tmp_buf.virt_addr = 0; }, kIllegal,
         in_chain("Error,sw_param->get_result_tmp_buf.virt_addr is 0!")},
        {"work buffer one byte short", [](Second &s) { s.sw.get_result_tmp_buf.size -= 1; }, kIllegal,
         in_chain("Error,sw_param->get_result_tmp_buf.size(79) is less than 80!")},
        {"a proposal step that kept nothing",
         [](Second &s) { s.sw.rpn_bbox.shape.whc.height = 0; },
         kIllegal,
         {{"sample_vis_npu_check_sw_rpn_dst_blob", "Error,rpn_bbox->shape.whc.height(0) should be (0, 2]!"},
          {"sample_vis_npu_check_rpn_dst_blob", "Error,sample_vis_npu_check_sw_rpn_dst_blob failed!"},
          {kFill, "Error,sample_vis_npu_check_rpn_dst_blob failed!"},
          {kStep, "Error,sample_vis_npu_faster_rcnn_get_result failed!"}}},
        {"a proposal blob of another type is checked as engine planes",
         [](Second &s) { s.sw.rpn_bbox.type = 8; },
         kIllegal,
         {{"sample_vis_npu_check_hw_rpn_dst_blob", "Error,rpn_bbox->type(8) must be 7!"},
          {"sample_vis_npu_check_rpn_dst_blob", "Error,sample_vis_npu_check_hw_rpn_dst_blob failed!"},
          {kFill, "Error,sample_vis_npu_check_rpn_dst_blob failed!"},
          {kStep, "Error,sample_vis_npu_faster_rcnn_get_result failed!"}}},
    };
    // Only one field differs from a setup that would pass, so the first message printed belongs to
    // that field. Changing the class or region limit below means recomputing the expected texts
    // above.
    for (const Refusal &c : cases) {
        SCOPED_TRACE(c.what);
        Second s(Net::frcnn, 2, 2, {{{10, 10, 19, 29}, {2048, 2048}, {kZero, kZero}}});
        c.tweak(s);
        // Snapshots the proposal and result blobs before running, so even a conversion of the
        // proposals to pixels ahead of the refusal would fail the case.
        expect_result_refusal(s, c.code, c.lines);
    }
}

// In the engine layout the count is read from the proposal memory rather than from a blob's shape,
// so it has its own range check and message in the fill function.
TEST_F(Frcnn, EngineProposalCountMustBeOneToMaxRoiNum)
{
    // Covers both sides of the range (0, 2] and the largest unsigned value, which must print as
    // 4294967295 and be refused as too large, not be taken for -1.
    for (uint32_t count : {0u, 3u, 0xFFFFFFFFu}) {
        SCOPED_TRACE(count);
        Second s(Net::frcnn, 1, 2, {{{10, 10, 19, 29}, {2048}, {kZero}}}, true);
        s.prop->as<uint32_t>()[0] = count;
        // Taken after the count is overwritten; an earlier snapshot would differ by the test's own
        // write.
        const auto prop = s.prop->bytes();
        vt::Capture cap;
        EXPECT_EQ(s.run(), kIllegal);
        const std::string want = "Error,param->roi_num(" + std::to_string(count) + ") should be (0, 2]!";
        EXPECT_TRUE(vt::contains_in_order(
            cap.stop().err_lines(),
            {{kFill, want}, {kStep, "Error,sample_vis_npu_faster_rcnn_get_result failed!"}}));
        EXPECT_EQ(s.prop->bytes(), prop) << "nothing converted";
    }
}

TEST_F(Frcnn, WorkBufferNeedIsFormedIn64Bits)
{
    // (4 + 32) x 2^27 bytes wraps to 2^29 in 32 bits; a buffer of that size
    // must not pass. No memory is touched: the check refuses first.
    Second s(Net::frcnn, 1, 1, {{{10, 10, 19, 29}, {2048}, {kZero}}});
    // 36 * 2^27 is 4831838208, and subtracting 2^32 leaves 536870912, exactly the size claimed
    // below. 2^27 also keeps the 16 * m box stride at 2^31; twice as many regions would wrap that
    // stride to 0.
    const uint32_t m = 1u << 27;
    s.sw.max_roi_num = m;
    // The row counts, widths and strides grow with m so that the blob checks pass and the work
    // buffer is what gets refused. Only the descriptions change; the blocks behind them keep their
    // small size.
    deltas(s).num = m;
    scores(s).num = m;
    s.sw.bbox.shape.whc.width = 4 * m;
    s.sw.bbox.stride = 16 * m;
    s.sw.score.shape.whc.width = m;
    s.sw.score.stride = 4 * m;
    s.sw.get_result_tmp_buf.size = 1u << 29;
    vt::Capture cap;
    EXPECT_EQ(s.run(), kIllegal);
    EXPECT_TRUE(vt::contains_in_order(
        cap.stop().err_lines(), in_chain("Error,sw_param->get_result_tmp_buf.size(536870912) is less than "
                                         "4831838208!")));
}

// A missing pointer gives kNull rather than kIllegal, and the number of lines shows which level
// noticed it.
TEST_F(Frcnn, ResultStepMissingPointers)
{
    Second s(Net::frcnn, 1, 1, {{{10, 10, 19, 29}, {2048}, {kZero}}});
    {
        vt::Capture cap;
        // The step itself catches a missing sw_param, so there is one line and no failure line
        // from a callee.
        EXPECT_EQ(sample_vis_npu_faster_rcnn_get_result(&s.np, nullptr), kNull);
        const auto lines = cap.stop().err_lines();
        EXPECT_TRUE(vt::contains_in_order(lines, {{kStep, "Error,sw_param is PF_NULL!"}}));
        EXPECT_EQ(error_lines(lines), 1u);
    }
    {
        vt::Capture cap;
        // A missing npu_param is noticed only in the fill function, so the step adds its own line
        // after it.
        EXPECT_EQ(sample_vis_npu_faster_rcnn_get_result(nullptr, &s.sw), kNull);
        EXPECT_TRUE(vt::contains_in_order(cap.stop().err_lines(),
                                          {{kFill, "Error,npu_param or sw_param or param is PF_NULL!"},
                                           {kStep, "Error,sample_vis_npu_faster_rcnn_get_result failed!"}}));
    }
    vt::Capture cap;
    // Called directly with no output record, the fill function prints its line and no step line
    // follows.
    EXPECT_EQ(sample_vis_npu_check_and_fill_faster_rcnn_get_result_param(&s.np, &s.sw, nullptr), kNull);
    EXPECT_TRUE(vt::contains_in_order(cap.stop().err_lines(),
                                      {{kFill, "Error,npu_param or sw_param or param is PF_NULL!"}}));
}

TEST_F(Frcnn, FailedFlushOfEnginePlanesIsReported)
{
    Second s(Net::frcnn, 1, 2, {{{10, 10, 19, 29}, {2048}, {kZero}}}, true);
    const int32_t code = pf_err(PF_ID_SYS, PF_ERR_NOMEM);
    // Makes the flush fail with a code other than kIllegal, so the check below can tell that the
    // step hands on the flush's own error. The cast there is needed because the code is signed and
    // the step returns an unsigned value.
    pfh::inject_fault("pf_mpi_sys_flush_cache", 1, code);
    vt::Capture cap;
    EXPECT_EQ(s.run(), static_cast<uint32_t>(code));
    EXPECT_TRUE(vt::contains_in_order(
        cap.stop().err_lines(),
        {{"sample_vis_npu_trans_rpn_bbox_data_type", "Error,sample_common_vis_flush_cache failed!"},
         {kStep, "Error,sample_vis_npu_trans_rpn_bbox_data_type failed!"}}));
    // The count word still holds its marker, so the step gave up after converting the proposals
    // and before writing results.
    EXPECT_EQ(s.res_num->as<uint32_t>()[0], kMarker) << "no result written";
}

// Two regions with room for three keep roi_num and max_roi_num apart, so swapping them would show.
// Two classes give a delta stride of 2 * 4 * 4 = 32 bytes and a score stride of 8 rounded up to
// 16.
TEST_F(Frcnn, ResultFillRecordsAddressesAndCounts)
{
    Second s(Net::frcnn, 2, 3,
             {{{1, 2, 3, 4}, {1, 2}, {kZero, kZero}}, {{5, 6, 7, 8}, {3, 4}, {kZero, kZero}}});
    rcnn_get_result_param p{};
    ASSERT_EQ(sample_vis_npu_check_and_fill_faster_rcnn_get_result_param(&s.np, &s.sw, &p), 0u);
    EXPECT_EQ(p.delta_addr, s.delta->virt);
    EXPECT_EQ(p.delta_stride, 32u);
    EXPECT_EQ(p.score_addr, s.score->virt);
    EXPECT_EQ(p.score_stride, 16u);
    EXPECT_EQ(p.proposal_addr, s.prop->virt);
    EXPECT_EQ(p.proposal_stride, 16u);
    EXPECT_EQ(p.is_sw_layout, 1u);
    EXPECT_EQ(p.roi_num, 2u);
    // The record holds the address of the array inside s.sw, not a copy of the thresholds, so the
    // parameter record must outlive p.
    EXPECT_EQ(p.conf_threshold_addr, reinterpret_cast<uint64_t>(s.sw.conf_threshold));
    EXPECT_EQ(p.max_roi_num, 3u);
    EXPECT_EQ(p.class_num, 2u);
    EXPECT_EQ(p.ori_img_width, 800u);
    EXPECT_EQ(p.ori_img_height, 600u);
    EXPECT_EQ(p.tmp_buf_addr, s.tmp->virt);
    EXPECT_EQ(p.dst_score_addr, s.res_score->virt);
    EXPECT_EQ(p.dst_bbox_addr, s.res_bbox->virt);
    EXPECT_EQ(p.dst_roi_num_addr, s.res_num->virt);

    Second h(Net::frcnn, 1, 3, {{{1, 2, 3, 4}, {1}, {kZero}}}, true);
    // Reuses p, which still says software layout, so the fill must clear that flag as well as set
    // it. The stride is now that of one plane: three words, 12 bytes, rounded up to 16.
    ASSERT_EQ(sample_vis_npu_check_and_fill_faster_rcnn_get_result_param(&h.np, &h.sw, &p), 0u);
    EXPECT_EQ(p.is_sw_layout, 0u);
    EXPECT_EQ(p.proposal_addr, h.prop->virt + 32) << "planes after the 32-byte count header";
    EXPECT_EQ(p.proposal_stride, 16u);
    EXPECT_EQ(p.roi_num, 1u);
}

// Runs both steps on one parameter record to show that the output of the first is valid input for
// the second. The zero boxes given here are placeholders that the proposal step overwrites; only
// the second-pass scores 3000 and 1000 matter.
TEST_F(Frcnn, ProposalStepWritesAndFlushesTheProposalsForTheResultStep)
{
    Second s(Net::frcnn, 1, 4, {{{0, 0, 0, 0}, {3000}, {kZero}}, {{0, 0, 0, 0}, {1000}, {kZero}}});
    First f;
    // Must follow the construction of s, because it replaces values Second has set, such as
    // nms_threshold, and sets the proposal count to 1 so that the input check passes. The First
    // must stay alive until the step has run, since the record only points at its blocks.
    f.attach(s.sw);
    vt::Capture cap;
    ASSERT_EQ(sample_vis_npu_faster_rcnn_rpn(&s.sw), 0u);
    EXPECT_TRUE(cap.stop().err.empty());
    ASSERT_EQ(s.sw.rpn_bbox.shape.whc.height, 2u);
    // Q12 corners in descending order of objectness: the anchor scoring 2994 comes before the one
    // scoring 2048.
    const int32_t want[8] = {0, 0, 72 * 4096, 72 * 4096, 200 * 4096, 200 * 4096, 264 * 4096, 264 * 4096};
    EXPECT_EQ(std::vector<int32_t>(s.prop->as<int32_t>(), s.prop->as<int32_t>() + 8),
              std::vector<int32_t>(want, want + 8));
    const int32_t *engine = reinterpret_cast<const int32_t *>(pfh::engine_view(s.prop->phys, 32));
    ASSERT_NE(engine, nullptr);
    EXPECT_EQ(std::vector<int32_t>(engine, engine + 8), std::vector<int32_t>(want, want + 8)) << "flushed";
    // Two rows of 16 bytes end at byte 32, so this is the first word of the unused third row.
    EXPECT_EQ(s.prop->as<uint32_t>(32)[0], kMarker) << "rows after the count are left alone";
    EXPECT_EQ(pfh::call_count("pf_mpi_sys_flush_cache"), 1u);

    // The result step reads them as regions: (0, 0, 72, 72) is 73 pixels wide.
    ASSERT_EQ(s.run(), 0u);
    // Width 72 - 0 + 1 = 73 gives centre 36.5 and corners 0 and 73; 200 to 264 is 65 wide and
    // gives 200 and 265. The scores are those of the second pass, not the objectness that ordered
    // the proposals.
    EXPECT_EQ(s.records(), (std::vector<Rec>{{0, 0, 0, 73, 73, 3000}, {0, 200, 200, 265, 265, 1000}}));
}

struct RpnCase {
    const char *what;
    void (*tweak)(Second &s);
    uint32_t code;
    // Starts at 1, as First sets it, so 1 means untouched, 0 means the step ran and kept nothing,
    // and 2 means both anchors were written.
    uint32_t height;  // the proposal count afterwards
    uint64_t flushes; // flush calls
    std::vector<vt::LogLine> lines;
};

// Separates failures before the proposals are written from those after. A refused check leaves the
// count at 1, while a flush error still leaves it at 2. With the filter at 4096 neither 2994 nor
// 2048 passes, which counts as success with nothing to flush. In the last case 2^28 rows of 16
// bytes make 2^32 bytes, which would wrap to 0 in 32 bits.
TEST_F(Frcnn, ProposalStepRefusalsAndItsFlush)
{
    const uint32_t flush_code = static_cast<uint32_t>(pf_err(PF_ID_SYS, PF_ERR_NOMEM));
    const RpnCase cases[] = {
        {"check fails: nothing written",
         [](Second &s) { s.sw.conv_num = 3; },
         kIllegal,
         1,
         0,
         {{"sample_vis_npu_check_rpn_param", "Error,sw_param->conv_num(3) must be 2!"},
          {kRpnFill, "Error,sample_vis_npu_check_rpn_param failed!"},
          {kRpnStep, "Error,sample_vis_npu_check_faster_rcnn_rpn_param failed!"}}},
        {"nothing kept: nothing flushed", [](Second &s) { s.sw.filter_threshold = 4096; }, 0, 0, 0, {}},
        {"failed flush: the rows stay written",
         [](Second &) { pfh::inject_fault("pf_mpi_sys_flush_cache", 1, pf_err(PF_ID_SYS, PF_ERR_NOMEM)); },
         flush_code,
         2,
         1,
         {{kRpnStep, "Error,flush cache failed!"}}},
        {"flush range beyond 32 bits is refused, not flushed short",
         [](Second &s) { s.sw.rpn_bbox.num = 1u << 28; },
         kIllegal,
         2,
         0,
         {{kRpnStep, "Error,flush cache failed!"}}},
    };
    for (const RpnCase &c : cases) {
        SCOPED_TRACE(c.what);
        // Each case starts from a fresh state, so a fault set by one cannot reach the next. The
        // inner scope frees the blocks before they are counted at the end of the loop.
        pfh::reset();
        {
            // No regions are needed because the result step is not run; First supplies the input
            // and changes the proposal count from 0 to 1.
            Second s(Net::frcnn, 1, 4, {});
            First f;
            f.attach(s.sw);
            c.tweak(s);
            // Read after the setup and the tweak, so the difference covers the step's own flush
            // calls, including one that fails.
            const uint64_t before = pfh::call_count("pf_mpi_sys_flush_cache");
            vt::Capture cap;
            EXPECT_EQ(sample_vis_npu_faster_rcnn_rpn(&s.sw), c.code);
            const auto lines = cap.stop().err_lines();
            EXPECT_TRUE(vt::contains_in_order(lines, c.lines)) << ::testing::PrintToString(lines);
            EXPECT_EQ(error_lines(lines), c.lines.size());
            EXPECT_EQ(s.sw.rpn_bbox.shape.whc.height, c.height);
            EXPECT_EQ(pfh::call_count("pf_mpi_sys_flush_cache") - before, c.flushes);
        }
        EXPECT_EQ(pfh::live_owned_blocks(), 0u);
    }
}

// Checks the copied fields one by one, using the small 1 x 2 feature map of First. The fill does
// not run the proposal stage, so the values are exactly what the setup put there.
TEST_F(Frcnn, ProposalFillCopiesTheRecord)
{
    Second s(Net::frcnn, 1, 4, {});
    First f;
    f.attach(s.sw);
    rpn_param p{};
    ASSERT_EQ(sample_vis_npu_check_and_fill_faster_rcnn_rpn_param(&s.sw, &p), 0u);
    for (uint32_t i = 0; i < 2; ++i) {
        EXPECT_EQ(p.conv_addr[i], s.sw.conv[i].virt_addr);
        EXPECT_EQ(p.conv_height[i], 1u);
        EXPECT_EQ(p.conv_width[i], 2u);
        // Per cell, the first blob has two scores, background and object, and the second has four
        // deltas: 2 + 2 * 0 = 2 and 2 + 2 * 1 = 4.
        EXPECT_EQ(p.conv_chn[i], 2u + 2 * i);
        EXPECT_EQ(p.conv_stride[i], 16u);
    }
    EXPECT_EQ(p.conv_num, 2u);
    EXPECT_EQ(p.ratio_anchor_num, 1u);
    EXPECT_EQ(p.scale_anchor_num, 1u);
    EXPECT_EQ(p.ori_img_height, 600u);
    EXPECT_EQ(p.ori_img_width, 800u);
    EXPECT_EQ(p.max_roi_num, 4u);
    EXPECT_EQ(p.min_box_size, 16u);
    EXPECT_EQ(p.spatial_scale, 256u);
    EXPECT_EQ(p.nms_threshold, 2867u);
    EXPECT_EQ(p.filter_threshold, 0u);
    EXPECT_EQ(p.num_before_nms, 2u);
    EXPECT_EQ(p.anchor_addr, f.anchors->virt);
    EXPECT_EQ(p.tmp_buf_addr, f.rpn_tmp->virt);
    EXPECT_EQ(p.dst_stride, 16u);
    EXPECT_EQ(p.dst_addr, s.prop->virt);
    // The proposal count is returned through this address, straight into the blob's height in the
    // caller's record. That is how the result step later learns the number of regions in the
    // software layout.
    EXPECT_EQ(p.roi_num_addr, reinterpret_cast<uint64_t>(&s.sw.rpn_bbox.shape.whc.height));

    vt::Capture cap;
    // The fill function notices the missing record, and the step then adds its own line, whose
    // text differs slightly from the name in kRpnFill and is compared as printed.
    EXPECT_EQ(sample_vis_npu_faster_rcnn_rpn(nullptr), kNull);
    EXPECT_TRUE(vt::contains_in_order(
        cap.stop().err_lines(), {{kRpnFill, "Error,sw_param or param is PF_NULL!"},
                                 {kRpnStep, "Error,sample_vis_npu_check_faster_rcnn_rpn_param failed!"}}));
}

} // namespace
