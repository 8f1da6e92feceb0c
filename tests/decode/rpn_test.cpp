// Region proposal: the partial sort, integer suppression, per-class box
// decoding, the proposal step on small maps, the blob conversion and every
// refusal of the checks with its message chain.
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "common/vis_status.h"
#include "decode/decode_common.h"
#include "decode/rcnn_types.h"
#include "pf_host/test_api.h"
#include "test_support/capture.h"
#include "vis/sample_common_vis_mem.h"

namespace
{

// Blobs and parameter records carry addresses as 64-bit integers and do not own the memory. The
// storage passed in must therefore stay alive and unmoved for as long as the record is in use.
uint64_t addr(const void *p)
{
    return reinterpret_cast<uint64_t>(p);
}

// Stores each record's starting position in x1. The sort moves whole records, so x1 later tells
// which of several equal scores ended up where.
std::vector<rpn_proposal> with_scores(const std::vector<int32_t> &scores)
{
    std::vector<rpn_proposal> p(scores.size());
    for (size_t i = 0; i < scores.size(); i++) {
        p[i] = {static_cast<int32_t>(i), 0, 0, 0, scores[i], 0};
    }
    return p;
}

std::vector<int32_t> scores_of(const std::vector<rpn_proposal> &p)
{
    std::vector<int32_t> s;
    for (const rpn_proposal &r : p) {
        s.push_back(r.score);
    }
    return s;
}

// Reads back the starting positions that with_scores put into x1, in the order the sort left them.
std::vector<int32_t> ids_of(const std::vector<rpn_proposal> &p)
{
    std::vector<int32_t> s;
    for (const rpn_proposal &r : p) {
        s.push_back(r.x1);
    }
    return s;
}

TEST(RpnSort, RanksUpToTheLimitAndKeepsTheRowSortsOrderOfEqualKeys)
{
    // limit bounds how much of the list gets ranked. With limit 0 the eight scores end in 1, 2, 1,
    // a tail left unsorted; with limit 7 the same input comes out fully descending. The sort is
    // not stable: three equal 5s return as 2, 0, 1. That order is pinned because it decides which
    // of two equally scored boxes suppresses the other.
    struct Case {
        std::vector<int32_t> scores;
        uint32_t limit;
        std::vector<int32_t> want_scores;
        std::vector<int32_t> want_ids; // empty: not compared
    } cases[] = {
        {{3, 1, 4, 1, 5, 9, 2, 6}, 0, {9, 6, 5, 4, 3, 1, 2, 1}, {}},
        {{3, 1, 4, 1, 5, 9, 2, 6}, 7, {9, 6, 5, 4, 3, 2, 1, 1}, {}},
        {{5, 5, 5}, 2, {5, 5, 5}, {2, 0, 1}},
        {{2, 2, 1, 1}, 3, {2, 2, 1, 1}, {1, 0, 3, 2}},
        {{7, 3, 7, 3, 7}, 4, {7, 7, 7, 3, 3}, {2, 4, 0, 1, 3}},
        {{1, 2, 3, 4}, 3, {4, 3, 2, 1}, {3, 2, 1, 0}},
        {{0, -1, 1}, 2, {1, 0, -1}, {}},
    };
    for (const Case &c : cases) {
        std::vector<rpn_proposal> p = with_scores(c.scores);
        // The sort takes its work stack from the caller; one range for each record is provided
        // here.
        std::vector<sort_range> stack(p.size());
        // The second argument is the last index, not the length. An empty list would make size() -
        // 1 wrap round to a huge index, so a case needs at least one record.
        vis_npu_proposal_quick_sort(p.data(), static_cast<uint32_t>(p.size() - 1), stack.data(), c.limit);
        EXPECT_EQ(scores_of(p), c.want_scores) << "limit " << c.limit;
        if (!c.want_ids.empty()) {
            EXPECT_EQ(ids_of(p), c.want_ids);
        }
    }
}

TEST(RpnNms, SuppressesOnlyWhenTheOverlapExceedsTheThreshold)
{
    // Corners are inclusive, so this box is 10 by 10 and has an area of 100. It comes first and
    // has the higher score, as suppression expects its input already sorted.
    const rpn_proposal a = {0, 0, 9, 9, 100, 0};
    const rpn_proposal half = {0, 0, 9, 4, 90, 0};    // intersection 50, union 100
    const rpn_proposal touch = {9, 9, 20, 20, 90, 0}; // one pixel in common
    const rpn_proposal apart = {10, 10, 20, 20, 90, 0};
    // Thresholds are in units of 1/4096 and the comparison is strict. The overlap of half is
    // 50/100, or 2048, so threshold 2048 keeps it and 2047 suppresses it. Identical boxes reach
    // exactly 4096, so a threshold of 4096 suppresses nothing. touch shares one pixel of a union
    // of 243, which is still above 0.
    struct Case {
        rpn_proposal second;
        uint32_t threshold;
        int32_t want_suppressed;
    } cases[] = {
        {half, 2048, 0}, {half, 2047, 1}, {a, 4096, 0}, {touch, 0, 1}, {apart, 0, 0}, {a, 4095, 1},
    };
    for (const Case &c : cases) {
        rpn_proposal p[2] = {a, c.second};
        // The last argument is the number of proposals to keep. At 2 it cannot end the pass before
        // the second box has been compared.
        vis_npu_proposal_nms(p, 2, c.threshold, 2);
        EXPECT_EQ(p[0].suppressed, 0);
        EXPECT_EQ(p[1].suppressed, c.want_suppressed) << "threshold " << c.threshold;
    }
}

// Pictures above 524,288 pixels: the areas and the cross-multiplication must
// not wrap. On 1024 x 768 the right half overlaps the whole by exactly 0.5.
TEST(RpnNms, LargePicturesCompareTheirTrueOverlap)
{
    // The area is 1024 * 768 = 786,432; times 4096 that is 3,221,225,472, too large for a signed
    // 32-bit integer. The limit of 524,288 pixels named above is 2^19, which reaches 2^31 when
    // multiplied by 4096.
    const rpn_proposal whole = {0, 0, 1023, 767, 100, 0};
    const rpn_proposal half = {0, 0, 511, 767, 90, 0};
    // This box covers 4096 * 4096 = 2^24 pixels, so its product with 4096 is 2^36 and does not fit
    // an unsigned 32-bit integer either. The quarter box overlaps it by exactly 1024/4096, which
    // is why 1024 keeps it and 1023 does not.
    const rpn_proposal full_hd = {0, 0, 4095, 4095, 100, 0};
    const rpn_proposal quarter = {0, 0, 2047, 2047, 90, 0}; // 0.25 of it
    struct Case {
        rpn_proposal first, second;
        uint32_t threshold;
        int32_t want_suppressed;
    } cases[] = {
        {whole, half, 2867, 0},      {whole, half, 4096, 0},      {whole, half, 2048, 0},
        {whole, half, 2047, 1},      {full_hd, quarter, 1024, 0}, {full_hd, quarter, 1023, 1},
        {full_hd, quarter, 4095, 0}, {full_hd, full_hd, 4095, 1},
    };
    for (const Case &c : cases) {
        rpn_proposal p[2] = {c.first, c.second};
        vis_npu_proposal_nms(p, 2, c.threshold, 2);
        // x2 of the second box is printed because it tells the pairs apart: 511, 2047 or 4095.
        EXPECT_EQ(p[1].suppressed, c.want_suppressed) << c.second.x2 << " threshold " << c.threshold;
    }
}

TEST(RpnNms, StopsAfterMaxKeepKeptProposals)
{
    const rpn_proposal a = {0, 0, 9, 9, 100, 0};
    const rpn_proposal b = {20, 20, 29, 29, 90, 0};
    // With 0 nothing is compared. With 1 the first a is kept and its duplicate marked, then the
    // pass ends, so the second b stays unmarked although it repeats the first. A clear suppressed
    // flag therefore does not prove that a record was kept; a reader must also stop at the
    // maximum.
    for (uint32_t max_keep : {0u, 1u, 2u}) {
        rpn_proposal p[4] = {a, a, b, b};
        vis_npu_proposal_nms(p, 4, 2048, max_keep);
        EXPECT_EQ(p[1].suppressed, max_keep >= 1 ? 1 : 0) << max_keep;
        EXPECT_EQ(p[2].suppressed, 0) << max_keep;
        EXPECT_EQ(p[3].suppressed, max_keep >= 2 ? 1 : 0) << max_keep;
    }
}

TEST(RpnDecodeBbox, DecodesAroundTheRegionCentreAndClips)
{
    // The region is given as centre x, centre y, width and height, not as corners. With zero
    // deltas x runs over 50 ± 10 and y over 50 ± 5.
    const float region[4] = {50.0f, 50.0f, 20.0f, 10.0f};
    // Two regions of two classes; region 1, class 1 uses deltas 4..7.
    const int32_t deltas[8] = {0, 0, 0, 0, 2048, -4096, 0, 0};
    // Probabilities are laid out region by region with one value per class, so region 1, class 1
    // reads entry 1 * 2 + 1 = 3.
    const float probs[4] = {0.1f, 0.2f, 0.3f, 0.5f};
    rpn_proposal out[2] = {};
    vis_npu_rcnn_decode_bbox(2, 100, 100, region, 0, 0, 0, deltas, probs, out);
    EXPECT_EQ(out[0].x1, 40);
    EXPECT_EQ(out[0].y1, 45);
    EXPECT_EQ(out[0].x2, 60);
    EXPECT_EQ(out[0].y2, 55);
    // The score is the probability times 4096 with the fraction cut off: 0.1 gives 409.6, stored
    // as 409.
    EXPECT_EQ(out[0].score, 409);
    // dx 0.5 moves the centre by half the width, dy -1 by the height; the
    // image is 55 wide, so x2 clips at 54 and y1 at 0.
    vis_npu_rcnn_decode_bbox(2, 55, 100, region, 1, 1, 4, deltas, probs, out);
    // The centre moves from x 50 to 50 + 0.5 * 20 = 60, so x runs from 50 to 70 and its end is cut
    // to 54, the last column. In y the centre moves to 50 - 10 = 40, which gives 35 to 45, inside
    // the picture and left unclipped.
    EXPECT_EQ(out[1].x1, 50);
    EXPECT_EQ(out[1].x2, 54);
    EXPECT_EQ(out[1].y1, 35);
    EXPECT_EQ(out[1].y2, 45);
    EXPECT_EQ(out[1].score, 2048);
    EXPECT_EQ(out[1].suppressed, 0);
}

TEST(RpnTmpBufSize, SizesFiftySixBytesAnAnchorAndRefusesBadShapes)
{
    uint32_t size = 0;
    EXPECT_EQ(sample_vis_npu_rpn_tmp_buf_size(3, 3, 38, 50, &size), 0u);
    // 3 ratios * 3 scales * 38 * 50 cells make 17,100 anchors, and 56 bytes for each make 957,600.
    EXPECT_EQ(size, 957600u);

    struct Case {
        uint32_t r, s, h, w;
        bool null_out;
        const char *line;
    } cases[] = {
        {0, 3, 38, 50, false, "Error,ratio_anchors_num(0) should be (0, 9]!"},
        {3, 10, 38, 50, false, "Error,scale_anchors_num(10) should be (0, 9]!"},
        {3, 3, 0, 50, false, "Error,conv_height(0) should be (0, 4096]!"},
        {3, 3, 38, 4097, false, "Error,conv_width(4097) should be (0, 4096]!"},
        {3, 3, 38, 50, true, "Error,total_size is PF_NULL!"},
    };
    for (const Case &c : cases) {
        // 7 is a marker. Finding it unchanged after a refusal shows that the size is written only
        // on success; in the null case it stays because the function never gets its address.
        uint32_t out = 7;
        vt::Capture cap;
        uint32_t ret = sample_vis_npu_rpn_tmp_buf_size(c.r, c.s, c.h, c.w, c.null_out ? nullptr : &out);
        vt::Output o = cap.stop();
        EXPECT_EQ(ret, VIS_NPU_ERR_ILLEGAL_PARAM) << c.line;
        EXPECT_EQ(out, 7u);
        EXPECT_TRUE(vt::contains_in_order(o.err_lines(),
                                          {{"sample_vis_npu_check_rpn_tmp_buf_size_param", c.line},
                                           {"sample_vis_npu_rpn_tmp_buf_size",
                                            "Error,sample_vis_npu_check_rpn_tmp_buf_size_param failed!"}}))
            << o.err;
    }
    // 9 x 9 x 4096 x 4096 anchors need more than 32 bits of bytes.
    uint32_t out = 7;
    vt::Capture cap;
    // All four shape arguments are at their allowed maximum, so the range checks pass. The anchor
    // count, 81 * 2^24 = 1,358,954,496, still fits 32 bits; multiplying by 56 takes it past
    // 4,294,967,295, so the byte size has to be worked out in a wider type before it is compared.
    EXPECT_EQ(sample_vis_npu_rpn_tmp_buf_size(9, 9, 4096, 4096, &out), VIS_NPU_ERR_ILLEGAL_PARAM);
    EXPECT_EQ(out, 7u);
    EXPECT_NE(cap.stop().err.find("is greater than 4294967295"), std::string::npos);
}

// A proposal step on a map of `h` x `w` cells with one anchor a cell (A = 1).
struct RpnFixture {
    uint32_t h, w;
    // sw and p hold bare addresses into the vectors below, so the vectors must not be resized
    // after construction. A copied fixture would still point at the original's memory.
    std::vector<int32_t> score; // 2 channels
    std::vector<int32_t> delta; // 4 channels
    std::vector<int32_t> anchors;
    std::vector<uint8_t> tmp;
    std::vector<int32_t> dst;
    rcnn_sw_param sw = {};
    rpn_param p = {};
    // This is in bytes and does not depend on cols: a row has room for four 32-bit cells. A
    // fixture with more than four columns would let one row run into the next.
    static constexpr uint32_t stride = 16; // up to four cells a row

    RpnFixture(uint32_t rows, uint32_t cols) : h(rows), w(cols)
    {
        // Scores and deltas are stored as whole planes, one after the other, each of h rows of
        // stride / 4 words. Anchors have no padding and take four words a cell.
        score.assign(2 * h * stride / 4, 0);
        delta.assign(4 * h * stride / 4, 0);
        anchors.assign(4 * h * w, 0);
        tmp.assign(56 * h * w, 0);
        // There is room for eight rows of four words, matching max_roi_num below. The -1 filling
        // makes rows that the step did not write recognisable.
        dst.assign(4 * 8, -1);
        sw.conv_num = 2;
        sw.ratio_anchor_num = 1;
        sw.scale_anchor_num = 1;
        sw.ori_img_height = 600;
        sw.ori_img_width = 800;
        sw.min_box_size = 1;
        sw.spatial_scale = 256;
        sw.nms_threshold = 2048;
        sw.filter_threshold = 0;
        sw.num_before_nms = 100;
        sw.max_roi_num = 8;
        sw.class_num = 2;
        for (uint32_t i = 0; i < 2; i++) {
            vis_blob &b = sw.conv[i];
            b.type = 0;
            b.num = 1;
            b.stride = stride;
            // The order is width, height, channels. With one anchor a cell there are two score
            // channels, background and object, and four delta channels.
            b.shape.whc = {w, h, i == 0 ? 2u : 4u};
        }
        sw.conv[0].virt_addr = addr(score.data());
        sw.conv[1].virt_addr = addr(delta.data());
        sw.anchor_mem.virt_addr = addr(anchors.data());
        // Both sizes are in bytes and exactly the minimum: a 1 x 4 map gives 64 bytes of anchors
        // and 224 of work memory. The check tests rely on this when they offer one byte less.
        sw.anchor_mem.size = static_cast<uint32_t>(anchors.size() * 4);
        sw.tmp_mem.virt_addr = addr(tmp.data());
        sw.tmp_mem.size = static_cast<uint32_t>(tmp.size());
        sw.rpn_bbox.type = 6;
        sw.rpn_bbox.num = 1;
        sw.rpn_bbox.stride = 16;
        sw.rpn_bbox.virt_addr = addr(dst.data());
        // The height starts at 1 because the check refuses 0, although the step later overwrites
        // it with its count. After a run that finds no proposals the height is 0, so the same
        // fixture would be refused if it ran again without a reset.
        sw.rpn_bbox.shape.whc = {4, 1, 1};
    }
    // Anchors are absolute picture coordinates; no cell offset is added to them. x must be below
    // both w and 4. On a 1 x 4 map, cell (0, 2) keeps its background score in word 2 and its
    // object score in word 4 + 2 = 6.
    void set_cell(uint32_t y, uint32_t x, const int32_t box[4], int32_t bg, int32_t obj)
    {
        for (int k = 0; k < 4; k++) {
            anchors[4 * (y * w + x) + k] = box[k];
        }
        score[0 * h * stride / 4 + y * stride / 4 + x] = bg;
        score[1 * h * stride / 4 + y * stride / 4 + x] = obj;
    }
    // Fills the flat record as the detectors' check-and-fill functions do.
    uint32_t run()
    {
        // The check must pass before its values are copied. A refusal is reduced to 1 here, so a
        // test that wants the exact code calls the check itself.
        if (sample_vis_npu_check_rpn_param(&sw) != 0) {
            return 1;
        }
        p.conv_num = sw.conv_num;
        // Input 0 holds the scores and input 1 the deltas, the order in which the constructor set
        // them up.
        for (uint32_t i = 0; i < 2; i++) {
            p.conv_addr[i] = sw.conv[i].virt_addr;
            p.conv_height[i] = sw.conv[i].shape.whc.height;
            p.conv_width[i] = sw.conv[i].shape.whc.width;
            p.conv_chn[i] = sw.conv[i].shape.whc.chn;
            p.conv_stride[i] = sw.conv[i].stride;
        }
        p.ratio_anchor_num = sw.ratio_anchor_num;
        p.scale_anchor_num = sw.scale_anchor_num;
        p.ori_img_height = sw.ori_img_height;
        p.ori_img_width = sw.ori_img_width;
        p.max_roi_num = sw.max_roi_num;
        p.min_box_size = sw.min_box_size;
        p.spatial_scale = sw.spatial_scale;
        p.nms_threshold = sw.nms_threshold;
        p.filter_threshold = sw.filter_threshold;
        p.num_before_nms = sw.num_before_nms;
        p.anchor_addr = sw.anchor_mem.virt_addr;
        p.tmp_buf_addr = sw.tmp_mem.virt_addr;
        p.dst_stride = sw.rpn_bbox.stride;
        p.dst_addr = sw.rpn_bbox.virt_addr;
        // The step writes its proposal count through this address, straight into the blob's
        // height, where the tests read it.
        p.roi_num_addr = addr(&sw.rpn_bbox.shape.whc.height);
        return vis_npu_rpn(&p);
    }
    // Rows are 16 bytes apart, the same as their four words, so there is no gap to skip. i must be
    // below 8, the rows allocated in dst.
    std::vector<int32_t> row(uint32_t i) const
    {
        return {dst[4 * i], dst[4 * i + 1], dst[4 * i + 2], dst[4 * i + 3]};
    }
    // The proposal records start 24 bytes per anchor into the work buffer, after the step's other
    // data. On a 1 x 1 map that is byte 24. The offset repeats the step's own layout and has to
    // change with it; the contents mean something only after run().
    const rpn_proposal *proposals() const
    {
        return reinterpret_cast<const rpn_proposal *>(tmp.data() + 24 * h * w);
    }
};

// Converts whole pixels to the output's units of 1/4096, so that 72 becomes 294,912. The vector is
// taken by value, which leaves the caller's list as it was.
std::vector<int32_t> q12(std::vector<int32_t> v)
{
    for (int32_t &x : v) {
        x *= 4096;
    }
    return v;
}

TEST(RpnProposal, ZeroDeltasWidenByOnePixelAndClipToTheImage)
{
    RpnFixture f(1, 1);
    // The anchor is 128 pixels wide including both ends, with its centre at 8, so decoding gives
    // -56 to 72 and clipping raises the lower end to 0.
    const int32_t anchor[4] = {-56, -56, 71, 71};
    f.set_cell(0, 0, anchor, 0, 4096);
    ASSERT_EQ(f.run(), 0u);
    EXPECT_EQ(f.sw.rpn_bbox.shape.whc.height, 1u);
    EXPECT_EQ(f.row(0), q12({0, 0, 72, 72}));
    // The two scores go through a softmax. Object 4096 is 1.0 against background 0, so the
    // probability is e / (1 + e) = 0.731, and times 4096, cut off, that is 2994.
    EXPECT_EQ(f.proposals()[0].score, 2994);
}

TEST(RpnProposal, SortsSuppressesAndCapsAtMaxRoiNum)
{
    const int32_t a[4] = {0, 0, 9, 9};
    const int32_t b[4] = {100, 100, 109, 109};
    const int32_t c[4] = {200, 200, 209, 209};
    // Scores after the softmax are 2994 for a, 2048 for its duplicate, 3607 for b and 1101 for c,
    // hence the order b, a, c. Filter 2048 removes c, and 4096 removes everything because no
    // probability reaches it. With min_box 12 the boxes, each 10 pixels wide, are all too small.
    struct Case {
        uint32_t max_roi;
        uint32_t filter;
        uint32_t min_box;
        std::vector<std::vector<int32_t>> want;
    } cases[] = {
        // scores: a 2994, a-duplicate 2048 (suppressed), b 3000ish, c low
        {8, 0, 1, {q12({100, 100, 110, 110}), q12({0, 0, 10, 10}), q12({200, 200, 210, 210})}},
        {2, 0, 1, {q12({100, 100, 110, 110}), q12({0, 0, 10, 10})}},
        {8, 2048, 1, {q12({100, 100, 110, 110}), q12({0, 0, 10, 10})}},
        {8, 4096, 1, {}},
        {8, 0, 12, {}},
    };
    for (const Case &k : cases) {
        RpnFixture f(1, 4);
        f.set_cell(0, 0, a, 0, 4096);
        f.set_cell(0, 1, a, 0, 0);
        f.set_cell(0, 2, b, 0, 8192);
        f.set_cell(0, 3, c, 4096, 0);
        f.sw.max_roi_num = k.max_roi;
        f.sw.filter_threshold = k.filter;
        f.sw.min_box_size = k.min_box;
        ASSERT_EQ(f.run(), 0u);
        // The count is asserted before any row is compared, because a wrong count would make the
        // row comparisons meaningless.
        ASSERT_EQ(f.sw.rpn_bbox.shape.whc.height, k.want.size()) << k.max_roi << " " << k.filter;
        for (uint32_t i = 0; i < k.want.size(); i++) {
            EXPECT_EQ(f.row(i), k.want[i]) << i;
        }
        // Looks at the first word behind the last expected row. For the empty cases that is word
        // 0, so it also shows that nothing was written at all.
        EXPECT_EQ(f.dst[4 * k.want.size()], -1) << "rows after the count stay as they were";
    }
}

TEST(RpnProposal, OneSurvivorIsWrittenWithoutSorting)
{
    RpnFixture f(1, 2);
    const int32_t a[4] = {0, 0, 9, 9};
    const int32_t b[4] = {20, 20, 29, 29};
    f.set_cell(0, 0, a, 4096, 0);
    f.set_cell(0, 1, b, 0, 4096);
    // Cell 0 scores 1101 and cell 1 scores 2994, so a filter of 2049 leaves one proposal. It comes
    // from the second cell, so the result also shows that the survivor is moved to the front of
    // the output.
    f.sw.filter_threshold = 2049;
    ASSERT_EQ(f.run(), 0u);
    ASSERT_EQ(f.sw.rpn_bbox.shape.whc.height, 1u);
    EXPECT_EQ(f.row(0), q12({20, 20, 30, 30}));
}

TEST(RpnCheck, RefusesEachFaultWithItsChain)
{
    // Faults in scalar fields are logged by the top check alone. Faults in blobs and buffers are
    // found by a helper, and the top check adds a group line naming that helper. A height or width
    // that differs between scores and deltas passes the blob check, since each blob is valid by
    // itself, and is found only by the buffer check, which compares the two.
    struct Case {
        void (*mutate)(rcnn_sw_param &);
        const char *func; // the routine that finds the fault
        const char *line;
        const char *group_line; // nullptr: scalars, no group line
        uint32_t code;
    } cases[] = {
        {[](rcnn_sw_param &s) { s.conv_num = 3; }, "sample_vis_npu_check_rpn_param",
         "Error,sw_param->conv_num(3) must be 2!", nullptr, VIS_NPU_ERR_ILLEGAL_PARAM},
        {[](rcnn_sw_param &s) { s.ratio_anchor_num = 10; }, "sample_vis_npu_check_rpn_param",
         "Error,ratio_anchor_num(10) should be (0, 9]!", nullptr, VIS_NPU_ERR_ILLEGAL_PARAM},
        {[](rcnn_sw_param &s) { s.scale_anchor_num = 0; }, "sample_vis_npu_check_rpn_param",
         "Error,scale_anchor_num(0) should be (0, 9]!", nullptr, VIS_NPU_ERR_ILLEGAL_PARAM},
        {[](rcnn_sw_param &s) { s.ori_img_height = 4097; }, "sample_vis_npu_check_rpn_param",
         "Error,sw_param->ori_img_height(4097) should be (0, 4096]!", nullptr, VIS_NPU_ERR_ILLEGAL_PARAM},
        {[](rcnn_sw_param &s) { s.ori_img_width = 0; }, "sample_vis_npu_check_rpn_param",
         "Error,sw_param->ori_img_width(0) should be (0, 4096]!", nullptr, VIS_NPU_ERR_ILLEGAL_PARAM},
        {[](rcnn_sw_param &s) { s.max_roi_num = 0; }, "sample_vis_npu_check_rpn_param",
         "Error,sw_param->max_rois(0) can't be 0!", nullptr, VIS_NPU_ERR_ILLEGAL_PARAM},
        {[](rcnn_sw_param &s) { s.min_box_size = 0; }, "sample_vis_npu_check_rpn_param",
         "Error,sw_param->min_box_size(0) should be (0, 4096]!", nullptr, VIS_NPU_ERR_ILLEGAL_PARAM},
        {[](rcnn_sw_param &s) { s.spatial_scale = 4097; }, "sample_vis_npu_check_rpn_param",
         "Error,sw_param->spatial_scale(4097) must be (0, 4096]!", nullptr, VIS_NPU_ERR_ILLEGAL_PARAM},
        {[](rcnn_sw_param &s) { s.nms_threshold = 4097; }, "sample_vis_npu_check_rpn_param",
         "Error,sw_param->nms_threshold(4097) must be [0, 4096]!", nullptr, VIS_NPU_ERR_ILLEGAL_PARAM},
        {[](rcnn_sw_param &s) { s.filter_threshold = 4097; }, "sample_vis_npu_check_rpn_param",
         "Error,sw_param->filter_threshold(4097) must be [0, 4096]!", nullptr, VIS_NPU_ERR_ILLEGAL_PARAM},
        {[](rcnn_sw_param &s) { s.num_before_nms = 0; }, "sample_vis_npu_check_rpn_param",
         "Error,sw_param->num_before_nms(0) is 0!", nullptr, VIS_NPU_ERR_ILLEGAL_PARAM},
        {[](rcnn_sw_param &s) { s.conv[0].type = 8; }, "sample_vis_npu_check_rpn_src_blob",
         "Error,score->type(8) should be 0!", "Error,sample_vis_npu_check_rpn_src_blob failed!",
         VIS_NPU_ERR_ILLEGAL_PARAM},
        {[](rcnn_sw_param &s) { s.conv[0].num = 0; }, "sample_vis_npu_check_rpn_src_blob",
         "Error,score->num(0) is 0!", "Error,sample_vis_npu_check_rpn_src_blob failed!",
         VIS_NPU_ERR_ILLEGAL_PARAM},
        {[](rcnn_sw_param &s) { s.conv[1].shape.whc.chn = 2; }, "sample_vis_npu_check_rpn_src_blob",
         "Error,bbox->shape.whc.chn(2) should be 4!", "Error,sample_vis_npu_check_rpn_src_blob failed!",
         VIS_NPU_ERR_ILLEGAL_PARAM},
        {[](rcnn_sw_param &s) { s.conv[0].shape.whc.height = 601; }, "sample_vis_npu_check_rpn_src_blob",
         "Error,score->shape.whc.height(601) should be (0, 600]!",
         "Error,sample_vis_npu_check_rpn_src_blob failed!", VIS_NPU_ERR_ILLEGAL_PARAM},
        {[](rcnn_sw_param &s) { s.conv[1].shape.whc.width = 0; }, "sample_vis_npu_check_rpn_src_blob",
         "Error,bbox->shape.whc.width(0) should be (0, 800]!",
         "Error,sample_vis_npu_check_rpn_src_blob failed!", VIS_NPU_ERR_ILLEGAL_PARAM},
        {[](rcnn_sw_param &s) { s.conv[0].shape.whc.width = 5; }, "sample_vis_npu_check_rpn_src_blob",
         "Error,score->stride(16) is less than 20!", "Error,sample_vis_npu_check_rpn_src_blob failed!",
         VIS_NPU_ERR_ILLEGAL_PARAM},
        {[](rcnn_sw_param &s) { s.conv[1].stride = 24; }, "sample_vis_npu_check_rpn_src_blob",
         "Error,bbox->stride(24) should be 16 bytes align!",
         "Error,sample_vis_npu_check_rpn_src_blob failed!", VIS_NPU_ERR_ILLEGAL_PARAM},
        {[](rcnn_sw_param &s) { s.conv[1].virt_addr = 0; }, "sample_vis_npu_check_rpn_src_blob",
         "Error,bbox->virt_addr is 0!", "Error,sample_vis_npu_check_rpn_src_blob failed!",
         VIS_NPU_ERR_ILLEGAL_PARAM},
        {[](rcnn_sw_param &s) { s.conv[1].shape.whc.height = 2; }, "sample_vis_npu_check_rpn_tmp_buf",
         "Error,score->shape.whc.height(1) should be equal to bbox->shape.whc.height(2)!",
         "Error,sample_vis_npu_check_rpn_tmp_buf failed!", VIS_NPU_ERR_ILLEGAL_PARAM},
        {[](rcnn_sw_param &s) { s.conv[1].shape.whc.width = 3; }, "sample_vis_npu_check_rpn_tmp_buf",
         "Error,score->shape.whc.width(4) should be equal to bbox->shape.whc.width(3)!",
         "Error,sample_vis_npu_check_rpn_tmp_buf failed!", VIS_NPU_ERR_ILLEGAL_PARAM},
        {[](rcnn_sw_param &s) { s.anchor_mem.virt_addr = 0; }, "sample_vis_npu_check_rpn_tmp_buf",
         "Error,anchor_mem->virt_addr is 0!", "Error,sample_vis_npu_check_rpn_tmp_buf failed!",
         VIS_NPU_ERR_ILLEGAL_PARAM},
        {[](rcnn_sw_param &s) { s.anchor_mem.size = 63; }, "sample_vis_npu_check_rpn_tmp_buf",
         "Error,anchor_size(63) is less than 64!", "Error,sample_vis_npu_check_rpn_tmp_buf failed!",
         VIS_NPU_ERR_ILLEGAL_PARAM},
        {[](rcnn_sw_param &s) { s.tmp_mem.virt_addr = 0; }, "sample_vis_npu_check_rpn_tmp_buf",
         "Error,tmp_mem->virt_addr is 0!", "Error,sample_vis_npu_check_rpn_tmp_buf failed!",
         VIS_NPU_ERR_ILLEGAL_PARAM},
        {[](rcnn_sw_param &s) { s.tmp_mem.size = 223; }, "sample_vis_npu_check_rpn_tmp_buf",
         "Error,tmp_mem->size(223) is less than 224!", "Error,sample_vis_npu_check_rpn_tmp_buf failed!",
         VIS_NPU_ERR_ILLEGAL_PARAM},
        {[](rcnn_sw_param &s) { s.rpn_bbox.shape.whc.height = 0; }, "sample_vis_npu_check_sw_rpn_dst_blob",
         "Error,rpn_bbox->shape.whc.height(0) should be (0, 8]!",
         "Error,sample_vis_npu_check_sw_rpn_dst_blob failed!", VIS_NPU_ERR_ILLEGAL_PARAM},
    };
    for (const Case &c : cases) {
        // One row of four cells fixes the numbers in the messages: 4 anchors * 16 bytes = 64, 4 *
        // 56 = 224, and a score width of 5 needs 5 * 4 = 20 bytes against a stride of 16.
        RpnFixture f(1, 4);
        c.mutate(f.sw);
        vt::Capture cap;
        uint32_t ret = sample_vis_npu_check_rpn_param(&f.sw);
        vt::Output o = cap.stop();
        EXPECT_EQ(ret, c.code) << c.line;
        // The routine that finds the fault logs before its caller, so its line has to come first
        // in the expected list.
        std::vector<vt::LogLine> want = {{c.func, c.line}};
        if (c.group_line != nullptr) {
            want.push_back({"sample_vis_npu_check_rpn_param", c.group_line});
        }
        EXPECT_TRUE(vt::contains_in_order(o.err_lines(), want)) << o.err;
        // An ordered match would accept extra lines in between. Counting the tagged lines makes
        // sure that checking ends at the first fault and that no second one is reported.
        size_t lines = 0;
        for (const std::string &l : o.err_lines()) {
            lines += l.find("[info]:") != std::string::npos ? 1 : 0;
        }
        EXPECT_EQ(lines, c.group_line != nullptr ? 2u : 1u) << o.err;
    }
}

// Describes two rows of four words in the software layout, type 6, so mem needs at least eight
// elements. The blob points into mem, which must not be resized afterwards.
vis_blob sw_blob(std::vector<int32_t> &mem)
{
    vis_blob b = {};
    b.type = 6;
    b.num = 1;
    b.stride = 16;
    b.virt_addr = addr(mem.data());
    b.shape.whc = {4, 2, 1};
    return b;
}

// Describes the engine layout, type 7. Its height is a fixed 6, not a number of proposals; the
// count is kept in the data.
vis_blob hw_blob(std::vector<int32_t> &mem)
{
    vis_blob b = {};
    b.type = 7;
    b.num = 1;
    b.stride = 16;
    b.virt_addr = addr(mem.data());
    b.shape.whc = {4, 6, 1};
    return b;
}

TEST(RpnCheck, ProposalBlobsInBothLayouts)
{
    std::vector<int32_t> mem(64);
    // In the software layout the height may be anything from 1 to the maximum of 4, while the
    // engine layout accepts only 6. Strides 24 and 40 exceed the 16-byte minimum, so they fail on
    // alignment and not on length.
    struct Case {
        bool sw;
        void (*mutate)(vis_blob &);
        const char *line;
    } cases[] = {
        {true, [](vis_blob &b) { b.type = 7; }, "Error,rpn_bbox->type(7) must be 6!"},
        {true, [](vis_blob &b) { b.num = 0; }, "Error,rpn_bbox->num(0) is 0!"},
        {true, [](vis_blob &b) { b.shape.whc.chn = 2; }, "Error,rpn_bbox->shape.whc.chn(2) must be 1!"},
        {true, [](vis_blob &b) { b.shape.whc.height = 5; },
         "Error,rpn_bbox->shape.whc.height(5) should be (0, 4]!"},
        {true, [](vis_blob &b) { b.shape.whc.width = 5; }, "Error,rpn_bbox->shape.whc.width(5) must be 4!"},
        {true, [](vis_blob &b) { b.stride = 0; }, "Error,rpn_bbox->stride(0) is less than 16!"},
        {true, [](vis_blob &b) { b.stride = 24; }, "Error,rpn_bbox->stride(24) must be 16 bytes align!"},
        {true, [](vis_blob &b) { b.virt_addr = 0; }, "Error,rpn_bbox->virt_addr(0) is 0!"},
        {false, [](vis_blob &b) { b.type = 6; }, "Error,rpn_bbox->type(6) must be 7!"},
        {false, [](vis_blob &b) { b.num = 0; }, "Error,rpn_bbox->num(0) is 0!"},
        {false, [](vis_blob &b) { b.shape.whc.chn = 0; }, "Error,rpn_bbox->shape.whc.chn(0) must be 1!"},
        {false, [](vis_blob &b) { b.shape.whc.height = 4; },
         "Error,rpn_bbox->shape.whc.height(4) must be 6!"},
        {false, [](vis_blob &b) { b.shape.whc.width = 3; }, "Error,rpn_bbox->shape.whc.width(3) must be 4!"},
        {false, [](vis_blob &b) { b.stride = 0; }, "Error,rpn_bbox->stride(0) is less than 16!"},
        {false, [](vis_blob &b) { b.stride = 40; }, "Error,rpn_bbox->stride(40) must be 16 bytes align!"},
        {false, [](vis_blob &b) { b.virt_addr = 0; }, "Error,rpn_bbox->virt_addr(0) is 0!"},
    };
    for (const Case &c : cases) {
        vis_blob b = c.sw ? sw_blob(mem) : hw_blob(mem);
        // The untouched blob is checked first and must pass. Without this, a refusal after the
        // mutation could have another cause.
        EXPECT_EQ(sample_vis_npu_check_rpn_dst_blob(&b, 4, c.sw ? 1 : 0), 0u);
        c.mutate(b);
        vt::Capture cap;
        uint32_t ret = sample_vis_npu_check_rpn_dst_blob(&b, 4, c.sw ? 1 : 0);
        vt::Output o = cap.stop();
        EXPECT_EQ(ret, VIS_NPU_ERR_ILLEGAL_PARAM) << c.line;
        const char *inner =
            c.sw ? "sample_vis_npu_check_sw_rpn_dst_blob" : "sample_vis_npu_check_hw_rpn_dst_blob";
        const std::string outer = std::string("Error,") + inner + " failed!";
        EXPECT_TRUE(vt::contains_in_order(
            o.err_lines(), {{inner, c.line}, {"sample_vis_npu_check_rpn_dst_blob", outer.c_str()}}))
            << o.err;
    }
}

TEST(RpnTrans, SoftwareRowsDivideTowardZero)
{
    // -4095 becomes 0 and -4097 becomes -1. An arithmetic right shift by 12 would round down and
    // give -1 and -2, so it cannot replace the division. The ninth word, 99, lies behind the two
    // rows and must stay as it is.
    std::vector<int32_t> mem = {-4095, -4097, 8192, 4096, 77, -4096, 0, 40960, 99};
    // The resize has to come before sw_blob, since it may move the storage whose address the blob
    // records.
    mem.resize(12);
    vis_blob b = sw_blob(mem);
    b.stride = 16;
    b.shape.whc.height = 2;
    ASSERT_EQ(sample_vis_npu_trans_rpn_bbox_data_type(&b), 0u);
    EXPECT_EQ(std::vector<int32_t>(mem.begin(), mem.begin() + 9),
              (std::vector<int32_t>{0, -1, 2, 1, 0, -1, 0, 10, 99}));
}

TEST(RpnTrans, EnginePlanesAreConvertedUpToTheirCountAndFlushed)
{
    pfh::reset();
    uint64_t phys = 0;
    uint64_t virt = 0;
    // There are 32 bytes in front, beginning with the count, followed by six rows of 16 bytes.
    // Coordinates therefore start at word 8, and each further plane starts four words later.
    const uint32_t size = 32 + 6 * 16;
    // The blob needs a physical address as well as a virtual one for the cache flush, so this
    // memory comes from the allocator and not from a vector.
    ASSERT_EQ(sample_common_vis_malloc_cached("rpn_hw", nullptr, &phys, &virt, size), 0);
    int32_t *w = reinterpret_cast<int32_t *>(virt);
    std::memset(w, 0, size);
    w[0] = 2; // proposals
    // Each plane holds one coordinate for up to four proposals. The third entry lies beyond the
    // count of 2 and must keep its 4096, while -8191 tests division toward zero again: it becomes
    // -1, where rounding down would give -2.
    for (int k = 0; k < 4; k++) {
        w[8 + 4 * k] = 4096 * (k + 1);
        w[8 + 4 * k + 1] = -8191;
        w[8 + 4 * k + 2] = 4096; // beyond the count
    }
    vis_blob b = {};
    b.type = 7;
    b.num = 1;
    b.stride = 16;
    b.phys_addr = phys;
    b.virt_addr = virt;
    b.shape.whc = {4, 6, 1};
    // The flush count is taken as a difference, so calls made before the conversion do not matter.
    const uint64_t flushes = pfh::call_count("pf_mpi_sys_flush_cache");
    ASSERT_EQ(sample_vis_npu_trans_rpn_bbox_data_type(&b), 0u);
    EXPECT_EQ(pfh::call_count("pf_mpi_sys_flush_cache") - flushes, 1u);
    for (int k = 0; k < 4; k++) {
        EXPECT_EQ(w[8 + 4 * k], k + 1);
        EXPECT_EQ(w[8 + 4 * k + 1], -1);
        EXPECT_EQ(w[8 + 4 * k + 2], 4096);
    }

    // Makes the next flush fail. The conversion must pass the failure on, because without the
    // flush the converted values might not reach memory. Only the return value and the log are
    // checked here.
    pfh::inject_fault("pf_mpi_sys_flush_cache", 1, static_cast<int32_t>(0xA0028007u));
    vt::Capture cap;
    EXPECT_NE(sample_vis_npu_trans_rpn_bbox_data_type(&b), 0u);
    EXPECT_TRUE(vt::contains_in_order(
        cap.stop().err_lines(),
        {{"sample_vis_npu_trans_rpn_bbox_data_type", "Error,sample_common_vis_flush_cache failed!"}}));

    // A count beyond the blob's planes is refused before anything is read.
    w[0] = 5;
    // The conversion works in place, so every further call divides the same words again. The
    // earlier calls have used up the first value, and a fresh 4096 is needed to show that the
    // refused call leaves it untouched.
    w[8] = 4096;
    vt::Capture cap2;
    EXPECT_EQ(sample_vis_npu_trans_rpn_bbox_data_type(&b), VIS_NPU_ERR_ILLEGAL_PARAM);
    EXPECT_NE(cap2.stop().err.find("proposal count(5) is greater than 4"), std::string::npos);
    EXPECT_EQ(w[8], 4096);
    // Clears the injected fault and the call counts, so that they do not carry over into tests
    // that run later in the same process.
    pfh::reset();
}

TEST(RpnTrans, RefusesMissingDataAndOtherTypes)
{
    std::vector<int32_t> mem(8);
    vis_blob b = sw_blob(mem);
    b.virt_addr = 0;
    // One capture covers both calls, so the two messages can be checked together and in order. A
    // missing address has its own return code, while a type other than 6 or 7 counts as an illegal
    // parameter.
    vt::Capture cap;
    EXPECT_EQ(sample_vis_npu_trans_rpn_bbox_data_type(&b), VIS_NPU_ERR_NULL_PTR);
    // The blob is rebuilt so that its address is valid again; otherwise the second call would end
    // at the address check and never look at the type.
    b = sw_blob(mem);
    b.type = 10;
    EXPECT_EQ(sample_vis_npu_trans_rpn_bbox_data_type(&b), VIS_NPU_ERR_ILLEGAL_PARAM);
    vt::Output o = cap.stop();
    EXPECT_TRUE(vt::contains_in_order(
        o.err_lines(), {{"sample_vis_npu_trans_rpn_bbox_data_type", "Error,bbox->virt_addr can't be 0!"},
                        {"sample_vis_npu_trans_rpn_bbox_data_type", "Error,bbox->type(10) must be 6 or 7!"}}))
        << o.err;
}

} // namespace
