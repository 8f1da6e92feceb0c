// Printing a software decoder's three result blobs: which classes and boxes
// are printed for a threshold, and the refusals of the blob check.
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "runtime/sw_result.h"
#include "test_support/capture.h"

namespace
{

// Builds three result blobs (counts per class, boxes, scores) in host memory and checks what
// sample_common_vis_npu_print_sw_detect_result prints for them. Results owns the memory and the
// blobs that point into it; a test builds one, may spoil a field, and calls the printer while a
// Capture collects the lines. Boxes of all classes lie one after another, so a class starts where
// the counts before it add up to. Refused blobs give error lines and no boxes.
constexpr uint32_t kIllegal = 0xA0338007u;
constexpr uint32_t kNull = 0xA033800Au;
constexpr const char *kPrint = "sample_common_vis_npu_print_sw_detect_result";
constexpr const char *kCheck = "sample_vis_npu_check_get_result_dst_blob";
constexpr const char *kEach = "sample_vis_npu_check_each_get_result_dst_blob";

uint32_t align16(uint32_t v)
{
    return (v + 15u) & ~15u;
}

// Three result blobs over host memory, sized as a decoder's for class_num
// classes of at most `cap` boxes each.
struct Results {
    // The blobs below keep plain addresses into these three vectors. Writing an element later is
    // seen through the blob, but resizing a vector or copying the whole struct could leave blob
    // addresses that belong to other memory.
    std::vector<uint32_t> counts;
    std::vector<int32_t> boxes;
    std::vector<int32_t> scores;
    vis_blob class_roi_num{}, bbox{}, score{};

    Results(const std::vector<uint32_t> &per_class, const std::vector<float> &probs, uint32_t cap)
        : counts(per_class)
    {
        // cap sets only the sizes: 3 classes of 3 boxes give 9 scores and 36 box words. The boxes
        // are packed without gaps between classes, and probs must not have more than c * cap
        // entries.
        const uint32_t c = static_cast<uint32_t>(counts.size());
        const uint32_t n = c * cap;
        boxes.assign(4u * n, 0);
        scores.assign(n, 0);
        for (size_t k = 0; k < probs.size(); ++k) {
            // Scores carry 12 fraction bits and the cast drops the rest: 0.9 * 4096 = 3686.4
            // becomes 3686, which prints as 3686 / 4096 = 0.899902. The box words are 10 * k + w,
            // so a printed 20 21 22 23 is box 2.
            scores[k] = static_cast<int32_t>(probs[k] * 4096.0f);
            for (int w = 0; w < 4; ++w) {
                boxes[4 * k + w] = static_cast<int32_t>(10 * k + w);
            }
        }
        // c has to be taken before this, and data() after it: the resize pads the row to 16 bytes
        // (3 counts become 4 words) and may move the vector.
        counts.resize(align16(4 * c) / 4, 0);
        class_roi_num = blob(VIS_BLOB_TYPE_CLASS_NUM, c, counts.data());
        bbox = blob(VIS_BLOB_TYPE_BBOX, 4 * n, boxes.data());
        score = blob(VIS_BLOB_TYPE_S32, n, scores.data());
    }
    static vis_blob blob(uint32_t type, uint32_t width, const void *data)
    {
        vis_blob b{};
        b.type = type;
        b.stride = align16(4 * width);
        b.num = 1;
        b.virt_addr = reinterpret_cast<uintptr_t>(data);
        b.shape.whc = {width, 1, 1};
        return b;
    }
    uint32_t print(uint32_t skip_class0, float threshold) const
    {
        return sample_common_vis_npu_print_sw_detect_result(&score, &bbox, &class_roi_num, skip_class0,
                                                            threshold);
    }
};

TEST(SwResultPrint, PrintsEachClassUntilItsFirstScoreBelowThreshold)
{
    // Class 0 prints 0.9 and stops at 0.7. Class 1 has no boxes and gets no heading. Class 2
    // starts at box 2 + 0 = 2, not at 2 * cap = 6.
    Results r({2, 0, 1}, {0.9f, 0.7f, 0.95f}, 3);
    vt::Capture cap;
    ASSERT_EQ(r.print(0, 0.8f), 0u);
    std::vector<std::string> lines = cap.stop().err_lines();
    EXPECT_TRUE(vt::contains_in_order(lines, {{kPrint, "==== the 0-th class box info ===="},
                                              {kPrint, "0 1 2 3 0.899902"},
                                              {kPrint, "==== the 2-th class box info ===="},
                                              {kPrint, "20 21 22 23 0.949951"}}));
    ASSERT_EQ(lines.size(), 4u) << "class 0's second box and class 1 print nothing";
}

TEST(SwResultPrint, SkippingClassZeroStartsAtItsCount)
{
    // Skipping class 0 must still step over its 2 boxes, so class 1 begins at box 2 with score
    // 0.5.
    Results r({2, 1}, {0.9f, 0.9f, 0.5f}, 3);
    vt::Capture cap;
    ASSERT_EQ(r.print(1, 0.25f), 0u);
    std::vector<std::string> lines = cap.stop().err_lines();
    EXPECT_TRUE(vt::contains_in_order(
        lines, {{kPrint, "==== the 1-th class box info ===="}, {kPrint, "20 21 22 23 0.500000"}}));
    EXPECT_EQ(lines.size(), 2u);
}

TEST(SwResultPrint, ClassWhoseFirstScoreIsLowPrintsNothing)
{
    // Class 1 owns boxes 1 and 2. Its first, 0.2, ends the walk, so the 0.9 behind it isn't
    // reached.
    Results r({1, 2}, {0.1f, 0.2f, 0.9f}, 3);
    vt::Capture cap;
    ASSERT_EQ(r.print(0, 0.5f), 0u);
    EXPECT_TRUE(cap.stop().err_lines().empty()) << "the second class starts below the threshold";
}

TEST(SwResultPrint, AScoreEqualToTheThresholdIsPrinted)
{
    // 0.5 and 0.25 are exact with 12 fraction bits: the scores equal the
    // threshold to the last bit, and both a class's first box and the rest
    // of its walk take them.
    Results r({2, 1}, {0.5f, 0.5f, 0.25f}, 3);
    vt::Capture cap;
    ASSERT_EQ(r.print(0, 0.5f), 0u);
    std::vector<std::string> lines = cap.stop().err_lines();
    EXPECT_TRUE(vt::contains_in_order(lines, {{kPrint, "==== the 0-th class box info ===="},
                                              {kPrint, "0 1 2 3 0.500000"},
                                              {kPrint, "10 11 12 13 0.500000"}}));
    EXPECT_EQ(lines.size(), 3u) << "class 1 starts below the threshold";
}

TEST(SwResultPrint, BoxWidthExactlyFourTimesClassesTimesTotalPasses)
{
    // counts {1, 1}: total 2, class_num 2, so 16 box words are needed.
    Results r({1, 1}, {0.9f, 0.9f}, 2);
    // The constructor already gives 4 * 2 * 2 = 16; written out, it is the bound whose lower
    // neighbour, 15, is refused in the next test.
    r.bbox.shape.whc.width = 16;
    vt::Capture cap;
    EXPECT_EQ(r.print(0, 0.5f), 0u);
    cap.stop();
}

TEST(SwResultPrint, RefusedBlobsPrintOnlyTheCheck)
{
    struct Case {
        const char *name;
        void (*spoil)(Results &);
        uint32_t code;
        std::vector<vt::LogLine> want;
    };
    // The cases start from blobs for 2 classes of at most 2 boxes: the count row is 2 * 4 = 8
    // bytes and the score row 4 * 4 = 16, so adding 4 to the score stride gives 20.
    const Case cases[] = {
        {"box blob of type 8",
         [](Results &r) { r.bbox.type = 8; },
         kIllegal,
         {{kCheck, "Error,bbox->type(8) should be 10!"}}},
        {"counts summing past 32 bits",
         [](Results &r) {
             // The sum is 4294967296, which in 32 bits would be 0 and look like no boxes. The
             // printer sees the new counts because the blob points at this vector.
             r.counts[0] = 0xFFFFFFFFu;
             r.counts[1] = 1;
         },
         kIllegal,
         {{kCheck, "Error,max_roi_num(4294967296) is greater than 4294967295!"}}},
        {"box width one short",
         [](Results &r) { r.bbox.shape.whc.width = 15; },
         kIllegal,
         {{kEach, "Error,blob->shape.whc.width(15) is less than 16!"},
          {kCheck, "Error,sample_vis_npu_check_each_get_result_dst_blob failed!"}}},
        {"no classes",
         [](Results &r) { r.class_roi_num.shape.whc.width = 0; },
         kIllegal,
         {{kCheck, "Error,class_num(0) should be (0, 100]!"}}},
        {"101 classes",
         [](Results &r) { r.class_roi_num.shape.whc.width = 101; },
         kIllegal,
         {{kCheck, "Error,class_num(101) should be (0, 100]!"}}},
        {"count blob of type 0",
         [](Results &r) { r.class_roi_num.type = 0; },
         kIllegal,
         {{kCheck, "Error,class_roi_num->type(0) should be 11!"}}},
        {"score blob of type 10",
         [](Results &r) { r.score.type = 10; },
         kIllegal,
         {{kCheck, "Error,score->type(10) should be 0!"}}},
        {"score blob of no items",
         [](Results &r) { r.score.num = 0; },
         kIllegal,
         {{kEach, "Error,blob->num(0) is 0!"}}},
        {"score blob of two channels",
         [](Results &r) { r.score.shape.whc.chn = 2; },
         kIllegal,
         {{kEach, "Error,blob->shape.whc.chn(2) should be 1!"}}},
        {"box blob of two rows",
         [](Results &r) { r.bbox.shape.whc.height = 2; },
         kIllegal,
         {{kEach, "Error,blob->shape.whc.height(2) should be 1!"}}},
        {"count stride below its row",
         [](Results &r) { r.class_roi_num.stride = 0; },
         kIllegal,
         {{kEach, "Error,blob->stride(0) is less than 8!"}}},
        {"score stride not aligned",
         [](Results &r) { r.score.stride += 4; },
         kIllegal,
         {{kEach, "Error,blob->stride(20) is not 16 bytes align!"}}},
        {"count data missing",
         [](Results &r) { r.class_roi_num.virt_addr = 0; },
         kIllegal,
         {{kEach, "Error,blob->virt_addr is 0!"}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Results r({1, 1}, {0.9f, 0.9f}, 2);
        c.spoil(r);
        vt::Capture cap;
        // Threshold 0 lets both scores through, so it is the check alone that keeps the boxes from
        // being printed.
        EXPECT_EQ(r.print(0, 0.0f), c.code);
        std::vector<std::string> lines = cap.stop().err_lines();
        std::vector<vt::LogLine> want = c.want;
        want.push_back({kPrint, "Error,sample_vis_npu_check_get_result_dst_blob failed!"});
        EXPECT_TRUE(vt::contains_in_order(lines, want));
        for (const std::string &l : lines) {
            EXPECT_EQ(l.find("class box info"), std::string::npos) << "nothing is printed";
        }
    }
}

TEST(SwResultPrint, MissingBlob)
{
    Results r({1}, {0.9f}, 1);
    vt::Capture cap;
    // A null blob gives kNull, where a blob with wrong contents gives kIllegal; the message
    // doesn't say which of the three is missing.
    EXPECT_EQ(sample_common_vis_npu_print_sw_detect_result(&r.score, nullptr, &r.class_roi_num, 0, 0.5f),
              kNull);
    EXPECT_TRUE(
        vt::contains_in_order(cap.stop().err_lines(), {{kPrint, "Error,some input params are PF_NULL!"}}));
}

} // namespace
