// Reading the engine's detection output into the person list.
#include <cstring>

#include <gtest/gtest.h>

#include "common/person_box.h"
#include "runtime/hw_detect_result.h"
#include "test_support/capture.h"

namespace
{

constexpr uint32_t kIllegal = 0xA0338007u;
constexpr int32_t kOne = 4096;         // 12 fraction bits
constexpr int32_t kScoreOne = 1 << 20; // 20 fraction bits

// The coordinates are raw fixed-point words, while score and cls are plain numbers that DetectBlob
// scales itself. A pixel position therefore has to go through px, and a case that needs fractions
// fills the struct directly.
struct Box {
    int32_t x1, y1, x2, y2;
    double score;
    int32_t cls;
};

// A detection-output blob in ordinary memory: count header, then six rows
// of channel 0 (the only channel the collection reads).
struct DetectBlob {
    // Owns the memory that blob.virt_addr points into, so a copied DetectBlob would still carry
    // the address of the original's vector.
    std::vector<uint32_t> words;
    vis_blob blob{};

    // Only chn and stride (derived from width when 0) shape the memory; six rows are laid out
    // whatever height says. The boxes must not outnumber the stride / 4 slots of a row, or they
    // run into the next one.
    DetectBlob(const std::vector<Box> &boxes, uint32_t chn = 80, uint32_t width = 256, uint32_t stride = 0,
               uint32_t height = 6)
    {
        if (stride == 0) {
            stride = (width * 4 + 15) / 16 * 16;
        }
        // The count header takes four bytes a channel, rounded up to 32: 80 channels give 320
        // bytes, one channel gives 32. Row 1 of the default blob thus starts at word (320 + 1024)
        // / 4 = 336.
        uint32_t header = (chn * 4 + 31) / 32 * 32;
        // Slots that no box fills keep the 0xDEADBEEF pattern, so a read beyond the count yields
        // garbage instead of a plausible zero box.
        words.assign((header + 6 * chn * stride) / 4 + 4, 0xDEADBEEFu);
        for (uint32_t c = 0; c < chn; ++c) {
            words[c] = 0;
        }
        words[0] = static_cast<uint32_t>(boxes.size());
        auto row = [&](uint32_t k) {
            return reinterpret_cast<int32_t *>(words.data()) + (header + k * stride) / 4;
        };
        for (size_t i = 0; i < boxes.size(); ++i) {
            const Box &b = boxes[i];
            row(0)[i] = b.x1;
            row(1)[i] = b.y1;
            row(2)[i] = b.x2;
            row(3)[i] = b.y2;
            // 0.5 and 0.75 are exact at 20 fraction bits (0.5 becomes 524288), which the cases
            // with a score equal to the threshold rely on. 0.9 is cut to 943718.
            row(4)[i] = static_cast<int32_t>(b.score * kScoreOne);
            row(5)[i] = b.cls * kOne;
        }
        blob.type = 7;
        blob.num = 1;
        blob.stride = stride;
        blob.virt_addr = reinterpret_cast<uint64_t>(words.data());
        blob.shape.whc = {width, height, chn};
    }
};

Box px(int32_t x1, int32_t y1, int32_t x2, int32_t y2, double score, int32_t cls = 0)
{
    return {x1 * kOne, y1 * kOne, x2 * kOne, y2 * kOne, score, cls};
}

struct CollectCase {
    const char *what;
    std::vector<Box> boxes;
    uint32_t chn;
    uint32_t skip_class0;
    float threshold;
    std::vector<person_box> want;
};

TEST(DetectResult, CollectsThePersonClassInOutputOrder)
{
    // With 80 channels a search first needs some score strictly above the threshold; then a walk
    // from box 0 takes scores at or above it and ends at the first lower one. Hence 0.3 before 0.9
    // at 0.5 yields nothing. With one channel, boxes of other classes are passed over instead. In
    // the truncation case 41060 / 4096 gives 10, -5000 / 4096 gives -1 and so 65535, and 4095 /
    // 4096 gives 0.
    const CollectCase cases[] = {
        {"two of three above 0.4",
         {px(1, 2, 3, 4, 0.9), px(5, 6, 7, 8, 0.5), px(9, 9, 9, 9, 0.2)},
         80,
         0,
         0.4f,
         {{1, 2, 3, 4}, {5, 6, 7, 8}}},
        {"all three at 0.0",
         {px(1, 2, 3, 4, 0.9), px(5, 6, 7, 8, 0.5), px(9, 9, 9, 9, 0.2)},
         80,
         0,
         0.0f,
         {{1, 2, 3, 4}, {5, 6, 7, 8}, {9, 9, 9, 9}}},
        {"search finds box 1 but box 0 is below",
         {px(1, 1, 2, 2, 0.3), px(3, 3, 4, 4, 0.9)},
         80,
         0,
         0.5f,
         {}},
        {"walk takes a score equal to the threshold",
         {px(1, 1, 2, 2, 0.75), px(3, 3, 4, 4, 0.5)},
         80,
         0,
         0.5f,
         {{1, 1, 2, 2}, {3, 3, 4, 4}}},
        {"search needs a score above the threshold: every box exactly at it is none",
         {px(1, 1, 2, 2, 0.5), px(3, 3, 4, 4, 0.5)},
         80,
         0,
         0.5f,
         {}},
        {"walk stops at a low box of another class",
         {px(1, 1, 2, 2, 0.9), px(0, 0, 0, 0, 0.1, 3), px(3, 3, 4, 4, 0.9)},
         80,
         0,
         0.5f,
         {{1, 1, 2, 2}}},
        {"coordinates truncate toward zero, negatives wrap in 16 bits",
         {{40960 + 100, -5000, 4095, -4096, 0.9, 0}},
         80,
         0,
         0.0f,
         {{10, 65535, 0, 65535}}},
        {"count 0", {}, 80, 0, 0.0f, {}},
        {"single channel keeps class 0 in output order",
         {px(1, 1, 2, 2, 0.9, 0), px(3, 3, 4, 4, 0.8, 2), px(5, 5, 6, 6, 0.7, 0)},
         1,
         0,
         0.0f,
         {{1, 1, 2, 2}, {5, 5, 6, 6}}},
        {"single channel with class 0 skipped keeps class 1",
         {px(1, 1, 2, 2, 0.9, 0), px(3, 3, 4, 4, 0.8, 1), px(5, 5, 6, 6, 0.7, 1)},
         1,
         1,
         0.0f,
         {{3, 3, 4, 4}, {5, 5, 6, 6}}},
        {"single channel without persons clears an earlier frame's count",
         {px(3, 3, 4, 4, 0.8, 2)},
         1,
         0,
         0.0f,
         {}},
    };
    for (const CollectCase &c : cases) {
        SCOPED_TRACE(c.what);
        // In the cases that expect no boxes, a call that did not write the count would pass if
        // this were 0.
        people_count = 77; // left over from an earlier frame
        DetectBlob b(c.boxes, c.chn);
        vt::Capture cap;
        EXPECT_EQ(sample_common_vis_npu_print_hw_detect_result(&b.blob, 80, c.skip_class0, c.threshold), 0u);
        vt::Output o = cap.stop();
        EXPECT_TRUE(o.out.empty());
        ASSERT_EQ(people_count, static_cast<int32_t>(c.want.size()));
        for (size_t i = 0; i < c.want.size(); ++i) {
            EXPECT_EQ(personBoxes[i].x1, c.want[i].x1) << i;
            EXPECT_EQ(personBoxes[i].y1, c.want[i].y1) << i;
            EXPECT_EQ(personBoxes[i].x2, c.want[i].x2) << i;
            EXPECT_EQ(personBoxes[i].y2, c.want[i].y2) << i;
        }
    }
}

TEST(DetectResult, StopsAt128BoxesWithOneLimitLine)
{
    std::vector<Box> boxes;
    for (int i = 0; i < 200; ++i) {
        // Even boxes sit exactly at the threshold and odd ones above it, so the search succeeds at
        // box 1 and the walk accepts every box until the limit ends it.
        boxes.push_back(px(i, i, i + 1, i + 1, i % 2 == 0 ? 0.5 : 0.9));
    }
    DetectBlob b(boxes);
    vt::Capture cap;
    EXPECT_EQ(sample_common_vis_npu_print_hw_detect_result(&b.blob, 80, 0, 0.5f), 0u);
    std::vector<std::string> lines = cap.stop().out_lines();
    EXPECT_EQ(people_count, 128);
    // Each x1 equals the box's index, so 127 in the last slot means that no box was skipped on the
    // way.
    EXPECT_EQ(personBoxes[127].x1, 127);
    size_t limit_lines = 0;
    for (const std::string &l : lines) {
        // The comparison adds 0 or 1. The 72 boxes past the limit must not print a line each.
        limit_lines += l.find("people count is reached the maximum limit !") != std::string::npos;
    }
    EXPECT_EQ(limit_lines, 1u);
    EXPECT_TRUE(vt::contains_in_order(lines, {{"sample_vis_npu_print_hw_detect_each_class_result",
                                               "people count is reached the maximum limit ! "}}));
}

struct BlobRefusal {
    const char *what;
    // Spoils the header or count of a blob that is otherwise accepted; null where class_num alone
    // is the bad value.
    void (*tweak)(DetectBlob &b);
    uint32_t class_num;
    const char *msg;
};

TEST(DetectResult, RefusedBlobsLeaveTheListUnchanged)
{
    const BlobRefusal cases[] = {
        {"class_num 0", nullptr, 0, "Error,class_num(0) should be (0, 100]!"},
        {"class_num 101", nullptr, 101, "Error,class_num(101) should be (0, 100]!"},
        {"type 0", [](DetectBlob &b) { b.blob.type = 0; }, 80, "Error,dst->type(0) must be 7!"},
        {"no memory", [](DetectBlob &b) { b.blob.virt_addr = 0; }, 80, "Error,dst->virt_addr(0) is 0!"},
        {"num 0", [](DetectBlob &b) { b.blob.num = 0; }, 80, "Error,dst->num(0) is 0!"},
        {"chn 2", [](DetectBlob &b) { b.blob.shape.whc.chn = 2; }, 80,
         "Error,dst->shape.whc.chn(2) must be 1 or 80!"},
        {"height 5", [](DetectBlob &b) { b.blob.shape.whc.height = 5; }, 80,
         "Error,dst->shape.whc.height(5) must be 6!"},
        {"count above width", [](DetectBlob &b) { b.words[0] = 257; }, 80,
         "Error,dst->shape.whc.width(256) is less than 257!"},
        {"stride below 4 x width", [](DetectBlob &b) { b.blob.stride = 1008; }, 80,
         "Error,dst->stride(1008) is less than 1024!"},
        {"stride 40 for width 8",
         [](DetectBlob &b) {
             // Width 8 needs 32 bytes, so a stride of 40 passes the length rule and fails only on
             // alignment. The 1008 of the case before is the reverse: a multiple of 16, but too
             // short.
             b.blob.shape.whc.width = 8;
             b.blob.stride = 40;
         },
         80, "Error,dst->stride(40) must be 16 bytes align!"},
    };
    for (const BlobRefusal &c : cases) {
        SCOPED_TRACE(c.what);
        DetectBlob b({px(1, 1, 2, 2, 0.9)});
        if (c.tweak != nullptr) {
            c.tweak(b);
        }
        // Recognizable contents from an earlier call; after the refusal both the count and the
        // first box must have survived.
        people_count = 3;
        personBoxes[0] = {11, 12, 13, 14};
        vt::Capture cap;
        EXPECT_EQ(sample_common_vis_npu_print_hw_detect_result(&b.blob, c.class_num, 0, 0.0f), kIllegal);
        EXPECT_TRUE(vt::contains_in_order(cap.stop().err_lines(),
                                          {{"sample_vis_npu_check_hw_bsi_blob", c.msg},
                                           {"sample_common_vis_npu_print_hw_detect_result",
                                            "Error,sample_vis_npu_check_hw_bsi_blob failed!"}}));
        EXPECT_EQ(people_count, 3);
        EXPECT_EQ(personBoxes[0].x1, 11);
    }
    vt::Capture cap;
    EXPECT_EQ(sample_common_vis_npu_print_hw_detect_result(nullptr, 80, 0, 0.0f), 0xA033800Au);
    EXPECT_TRUE(vt::contains_in_order(
        cap.stop().err_lines(), {{"sample_common_vis_npu_print_hw_detect_result", "Error,dst is PF_NULL!"}}));
}

} // namespace
