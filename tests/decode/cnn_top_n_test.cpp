// Top-N classes of a classification network's output rows.
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cnn_fixture.h"
#include "decode/cnn_top_n.h"
#include "test_support/capture.h"

namespace
{

using cnn_test::TopN;

// The tests run the top-N step over small score tables held in a TopN fixture and compare what it
// writes, returns and prints with literal expectations. Ranking cases look at the pairs, the row
// padding and the untouched source. Refusal cases take one valid set-up, spoil a single field, and
// expect a status, a chain of error lines from the innermost check outwards, and unchanged result
// and assist memory. The last two tests call the check-and-fill routine directly, with missing
// pointers and then with valid ones, to examine the record it produces.
constexpr uint32_t kIllegal = 0xA0338007u;
constexpr uint32_t kNull = 0xA033800Au;

// Counts lines, not occurrences: each match adds a bool, so a line with the marker twice still
// counts once. The refusal test compares this count with the chain's length, so an extra error
// line fails even when the expected ones are all there.
size_t error_lines(const std::vector<std::string> &lines)
{
    size_t n = 0;
    for (const std::string &l : lines) {
        n += l.find("[level]:Error") != std::string::npos;
    }
    return n;
}

struct Ranking {
    const char *what;
    // One inner list per image. All must have the same length, because the fixture takes the class
    // count from the first row and copies that many words from each.
    std::vector<std::vector<uint32_t>> rows;
    uint32_t top_n;
    // Per image, best first, as {class_idx, score}; each list needs exactly top_n pairs.
    std::vector<std::vector<top_n_pair>> want;
};

TEST(CnnTopN, RanksEachImageBestFirst)
{
    // For {5, 3, 5, 9} the first place goes to class 3, which trades places with class 0, leaving
    // the order 3, 1, 2, 0. The next search then meets class 2 before class 0, although both score
    // 5, so the result is 3, 2, 0, 1. Without such a trade, as in {7, 9, 9, 1}, the lower class
    // wins the tie. In the unsigned case 0xFFFFFFFF must come first; read as signed it would be -1
    // and come last.
    const Ranking cases[] = {
        {"equal scores: the exchange moves class 0 behind class 2",
         {{5, 3, 5, 9}},
         3,
         {{{3, 9}, {2, 5}, {0, 5}}}},
        {"top_n = classes gives every class", {{5, 3, 5, 9}}, 4, {{{3, 9}, {2, 5}, {0, 5}, {1, 3}}}},
        {"top_n 1 takes the first of the largest", {{7, 9, 9, 1}}, 1, {{{1, 9}}}},
        {"scores compare unsigned",
         {{0, 0xFFFFFFFFu, 0x7FFFFFFFu}},
         2,
         {{{1, 0xFFFFFFFFu}, {2, 0x7FFFFFFFu}}}},
        {"one class", {{42}}, 1, {{{0, 42}}}},
        {"each image on its own row",
         {{1, 2, 3}, {3, 2, 1}, {2, 3, 1}},
         2,
         {{{2, 3}, {1, 2}}, {{0, 3}, {1, 2}}, {{1, 3}, {0, 2}}}},
    };
    for (const Ranking &c : cases) {
        SCOPED_TRACE(c.what);
        TopN t(c.rows, c.top_n);
        // The step receives the address of this very memory, so only a copy taken beforehand can
        // show that the scores were left in place.
        const std::vector<uint32_t> src_before = t.src;
        EXPECT_EQ(sample_vis_npu_cnn_get_top_n(&t.np, &t.sw), 0u);
        for (uint32_t i = 0; i < c.want.size(); ++i) {
            std::vector<top_n_pair> got = t.row(i);
            // row() always returns top_n pairs, so this guards the case table itself: a wanted
            // list of another length would make the indexing below run past its end.
            ASSERT_EQ(got.size(), c.want[i].size());
            for (size_t r = 0; r < got.size(); ++r) {
                EXPECT_EQ(got[r].class_idx, c.want[i][r].class_idx) << "image " << i << " rank " << r;
                EXPECT_EQ(got[r].score, c.want[i][r].score) << "image " << i << " rank " << r;
            }
            // Only the pairs are written: the row's padding keeps its marker.
            const uint32_t row_words = t.sw.top_n_result.stride / 4;
            // With top_n 3 the pairs take 24 bytes and the stride is 32, so words 6 and 7 of each
            // row must still hold the marker. With top_n 2 or 4 the pairs fill the stride and the
            // loop has nothing to visit.
            for (uint32_t w = 2 * c.top_n; w < row_words; ++w) {
                EXPECT_EQ(t.dst[i * row_words + w], 0xDEADBEEFu) << "image " << i << " word " << w;
            }
        }
        EXPECT_EQ(t.src, src_before);
    }
}

struct Refusal {
    const char *what;
    // A plain function pointer, so the lambdas in the table cannot capture anything; each changes
    // the fixture only through its argument.
    void (*tweak)(TopN &t);
    uint32_t code;
    // Innermost routine first, the order in which the failure travels back up to the step.
    std::vector<vt::LogLine> lines;
};

const char kBlob[] = "sample_vis_npu_check_cnn_blob";
const char kInput[] = "sample_vis_npu_check_cnn_get_top_n_input_param";
const char kFill[] = "sample_vis_npu_check_and_fill_cnn_get_top_n_param";
const char kStep[] = "sample_vis_npu_cnn_get_top_n";

// For faults found while checking the output or result blob: that check prints the specific line,
// and each of its three callers adds one saying that the routine below it failed.
std::vector<vt::LogLine> blob_chain(const char *line)
{
    return {{kBlob, line},
            {kInput, "Error,sample_vis_npu_check_cnn_blob failed!"},
            {kFill, "Error,sample_vis_npu_check_cnn_get_top_n_input_param failed!"},
            {kStep, "Error,sample_vis_npu_check_cnn_get_top_n_param!"}};
}

// For faults the input check finds by itself, namely top_n 0 and the assist buffer; the chain is
// one line shorter because the blob check reports nothing.
std::vector<vt::LogLine> input_chain(const char *line)
{
    return {{kInput, line},
            {kFill, "Error,sample_vis_npu_check_cnn_get_top_n_input_param failed!"},
            {kStep, "Error,sample_vis_npu_check_cnn_get_top_n_param!"}};
}

TEST(CnnTopN, RefusalsPrintTheirChainAndTouchNothing)
{
    // The numbers follow from the set-up below, 4 classes and top_n 2: both strides are 16 bytes,
    // the result is 4 words wide and the assist buffer needs 8 x 4 = 32 bytes. Strides 20 and 24
    // are long enough, so only the alignment rule can refuse them. A width of 0x40000000 needs
    // 4294967296 bytes, which would wrap to 0 in 32 bits and let a stride of 16 pass. With top_n 5
    // the result blob no longer fits either, yet only the output width is reported, as checking
    // stops at the first fault.
    const Refusal cases[] = {
        {"top_n 0", [](TopN &t) { t.sw.top_n = 0; }, kIllegal, input_chain("Error,sw_param->top_n(0) is 0!")},
        {"output type", [](TopN &t) { t.np.seg_data[0].dst[0].type = 0; }, kIllegal,
         blob_chain("Error,npu_param->seg_data[0].dst[0].type(0) must be 4!")},
        {"output num 0", [](TopN &t) { t.np.seg_data[0].dst[0].num = 0; }, kIllegal,
         blob_chain("Error,npu_param->seg_data[0].dst[0].num(0) is 0!")},
        {"output width 0", [](TopN &t) { t.np.seg_data[0].dst[0].shape.whc.width = 0; }, kIllegal,
         blob_chain("Error,npu_param->seg_data[0].dst[0].shape.whc.width(0) is 0 or less than 2!")},
        {"top_n above the class count", [](TopN &t) { t.sw.top_n = 5; }, kIllegal,
         blob_chain("Error,npu_param->seg_data[0].dst[0].shape.whc.width(4) is 0 or less than 5!")},
        {"output height", [](TopN &t) { t.np.seg_data[0].dst[0].shape.whc.height = 2; }, kIllegal,
         blob_chain("Error,npu_param->seg_data[0].dst[0].shape.whc.height(2) should be 1!")},
        {"output chn", [](TopN &t) { t.np.seg_data[0].dst[0].shape.whc.chn = 0; }, kIllegal,
         blob_chain("Error,npu_param->seg_data[0].dst[0].shape.whc.chn(0) should be 1!")},
        {"output stride short", [](TopN &t) { t.np.seg_data[0].dst[0].stride = 0; }, kIllegal,
         blob_chain("Error,npu_param->seg_data[0].dst[0].stride(0) is less than 16!")},
        {"output width beyond 32-bit bytes",
         [](TopN &t) { t.np.seg_data[0].dst[0].shape.whc.width = 0x40000000u; }, kIllegal,
         blob_chain("Error,npu_param->seg_data[0].dst[0].stride(16) is less than 4294967296!")},
        {"output stride unaligned", [](TopN &t) { t.np.seg_data[0].dst[0].stride = 20; }, kIllegal,
         blob_chain("Error,npu_param->seg_data[0].dst[0].stride(20) should be 16 bytes align!")},
        {"output memory", [](TopN &t) { t.np.seg_data[0].dst[0].virt_addr = 0; }, kIllegal,
         blob_chain("Error,npu_param->seg_data[0].dst[0].virt_addr is 0!")},
        {"result type", [](TopN &t) { t.sw.top_n_result.type = 10; }, kIllegal,
         blob_chain("Error,sw_param->top_n_result.type(10) must be 11!")},
        {"result num", [](TopN &t) { t.sw.top_n_result.num = 2; }, kIllegal,
         blob_chain("Error,sw_param->top_n_result.num(2) should be equal to 1!")},
        {"result chn", [](TopN &t) { t.sw.top_n_result.shape.whc.chn = 2; }, kIllegal,
         blob_chain("Error,sw_param->top_n_result.shape.whc.chn(2) must be 1!")},
        {"result height", [](TopN &t) { t.sw.top_n_result.shape.whc.height = 0; }, kIllegal,
         blob_chain("Error,sw_param->top_n_result.shape.whc.height(0) must be 1!")},
        {"result width", [](TopN &t) { t.sw.top_n_result.shape.whc.width = 2; }, kIllegal,
         blob_chain("Error,sw_param->top_n_result.shape.whc.width(2) must be 4!")},
        {"result stride short", [](TopN &t) { t.sw.top_n_result.stride = 0; }, kIllegal,
         blob_chain("Error,sw_param->top_n_result.stride(0) is less than 16!")},
        {"result stride unaligned", [](TopN &t) { t.sw.top_n_result.stride = 24; }, kIllegal,
         blob_chain("Error,sw_param->top_n_result.stride(24) should be 16 bytes align!")},
        {"result memory", [](TopN &t) { t.sw.top_n_result.virt_addr = 0; }, kIllegal,
         blob_chain("Error,sw_param->top_n_result.virt_addr is 0!")},
        {"assist memory", [](TopN &t) { t.sw.assist_buf.virt_addr = 0; }, kIllegal,
         input_chain("Error,sw_param->assist_buf.virt_addr is 0!")},
        {"assist one byte short", [](TopN &t) { t.sw.assist_buf.size = 31; }, kIllegal,
         input_chain("Error,sw_param->assist_buf.size(31) is less than 32!")},
    };
    for (const Refusal &c : cases) {
        SCOPED_TRACE(c.what);
        TopN t({{5, 3, 5, 9}}, 2);
        c.tweak(t);
        // The tweaks alter descriptors and not the buffers, so these copies still hold the
        // fixture's markers, and any write by the refused call would show.
        const std::vector<uint32_t> dst_before = t.dst;
        const std::vector<uint32_t> assist_before = t.assist;
        vt::Capture cap;
        EXPECT_EQ(sample_vis_npu_cnn_get_top_n(&t.np, &t.sw), c.code);
        std::vector<std::string> lines = cap.stop().err_lines();
        EXPECT_TRUE(vt::contains_in_order(lines, c.lines)) << ::testing::PrintToString(lines);
        EXPECT_EQ(error_lines(lines), c.lines.size()) << "one line per routine of the chain";
        EXPECT_EQ(t.dst, dst_before);
        EXPECT_EQ(t.assist, assist_before);
    }
}

TEST(CnnTopN, MissingPointers)
{
    TopN t({{1, 2}}, 1);
    cnn_top_n_param param{};
    // The three arrays are read in step: pass i has a null in argument i and valid pointers in the
    // other two.
    const npu_param *nps[] = {nullptr, &t.np, &t.np};
    const cnn_sw_param *sws[] = {&t.sw, nullptr, &t.sw};
    cnn_top_n_param *params[] = {&param, &param, nullptr};
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        vt::Capture cap;
        EXPECT_EQ(sample_vis_npu_check_and_fill_cnn_get_top_n_param(nps[i], sws[i], params[i]), kNull);
        EXPECT_TRUE(vt::contains_in_order(cap.stop().err_lines(),
                                          {{kFill, "Error,npu_param or sw_param or param is PF_NULL!"}}));
    }
    vt::Capture cap;
    // The step takes just the first two pointers. A null sw_param is refused by the same routine
    // as above, and the step then adds its own line and passes the status on.
    EXPECT_EQ(sample_vis_npu_cnn_get_top_n(&t.np, nullptr), kNull);
    EXPECT_TRUE(vt::contains_in_order(cap.stop().err_lines(),
                                      {{kFill, "Error,npu_param or sw_param or param is PF_NULL!"},
                                       {kStep, "Error,sample_vis_npu_check_cnn_get_top_n_param!"}}));
}

TEST(CnnTopN, FillCopiesTheRecord)
{
    TopN t({{1, 2, 3, 4}, {4, 3, 2, 1}}, 2);
    cnn_top_n_param p{};
    // Asserted, since the fields checked below mean something only after a successful fill.
    ASSERT_EQ(sample_vis_npu_check_and_fill_cnn_get_top_n_param(&t.np, &t.sw, &p), 0u);
    EXPECT_EQ(p.src_addr, reinterpret_cast<uint64_t>(t.src.data()));
    // Four classes of 4 bytes make exactly 16, and two pairs of 8 bytes make the result stride 16
    // as well, so neither row carries padding here.
    EXPECT_EQ(p.src_stride, 16u);
    EXPECT_EQ(p.class_num, 4u);
    EXPECT_EQ(p.num, 2u);
    EXPECT_EQ(p.top_n, 2u);
    EXPECT_EQ(p.assist_addr, reinterpret_cast<uint64_t>(t.assist.data()));
    EXPECT_EQ(p.result_stride, 16u);
    EXPECT_EQ(p.result_addr, reinterpret_cast<uint64_t>(t.dst.data()));
}

} // namespace
