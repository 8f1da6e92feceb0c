// SSD: prior boxes (hand-worked values, both layouts, ratio counts, clip),
// decoding of outputs built from known boxes back to those boxes, the
// per-class and keep-top-k limits, softmax edges and the refusal chains.
#include <cmath>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "common/vis_status.h"
#include "decode/ssd_decode.h"
#include "test_support/capture.h"

namespace
{

uint64_t addr(const void *p)
{
    return reinterpret_cast<uint64_t>(p);
}

// Six layers of one cell each: min 30, max 60, ratio 2, step 8, offset 0.5.
struct PriorFixture {
    ssd_prior_box_param p = {};
    std::vector<int32_t> arrays[SSD_LAYER_NUM];
    // The parameter block stores raw addresses of this object's arrays, so a copy of the fixture
    // would still point at the original's storage. The tests build a new one instead.
    PriorFixture(uint32_t flip, uint32_t ratio_num)
    {
        p.min_size_num = 1;
        p.max_size_num = 1;
        p.ori_img_height = 300;
        p.ori_img_width = 300;
        p.flip_flag = flip;
        p.offset = 0.5f;
        // In Q12 these are about 0.1 for the centre and 0.2 for the size.
        const int32_t var[4] = {410, 410, 819, 819};
        for (int k = 0; k < 4; k++) {
            p.variance[k] = var[k];
        }
        for (uint32_t i = 0; i < SSD_LAYER_NUM; i++) {
            p.prior_box_width[i] = 1;
            p.prior_box_height[i] = 1;
            p.min_size[i] = 30.0f;
            p.max_size[i] = 60.0f;
            p.input_aspect_ratio_num[i] = ratio_num;
            // The ratios are 2, 3, 4 and so on. Slots past ratio_num are filled as well, so a test
            // can raise the count of one layer without setting ratios.
            for (uint32_t r = 0; r < SSD_MAX_ASPECT_RATIO_NUM; r++) {
                p.input_aspect_ratio[i][r] = 2.0f + r;
            }
            p.step_w[i] = 8.0f;
            p.step_h[i] = 8.0f;
            // 128 words hold 16 priors with variances, more than the 7 a cell can have here. Words
            // still at -7 were not written.
            arrays[i].assign(8 * 16, -7);
            p.prior_box[i] = addr(arrays[i].data());
            p.prior_box_size[i] = static_cast<uint32_t>(arrays[i].size() * 4);
        }
    }
};

TEST(SsdPriorBox, HandWorkedPriorsOfOneCellWithVariances)
{
    // Corners are cut toward zero. The second square reaches from 4 - 21.21 = -17.21 to 25.21,
    // stored as -17 and 25; the ratio 2 prior runs in y from -6.61 to 14.61, stored as -6 and 14,
    // not -7.
    PriorFixture f(1, 1);
    ASSERT_EQ(sample_vis_npu_ssd_generate_prior_box(&f.p, 1), 0u);
    // Centre (4, 4): min 30, max sqrt(1800) = 42.43, ratio 2 and 1/2.
    const std::vector<int32_t> want = {-11, -11, 19,  19,  -17, -17, 25,  25,  -17, -6,  25,
                                       14,  -6,  -17, 14,  25,  410, 410, 819, 819, 410, 410,
                                       819, 819, 410, 410, 819, 819, 410, 410, 819, 819};
    // Four priors take 16 corner words and 16 variance words, so word 32 is the first that must
    // stay untouched.
    for (uint32_t i = 0; i < SSD_LAYER_NUM; i++) {
        EXPECT_EQ(std::vector<int32_t>(f.arrays[i].begin(), f.arrays[i].begin() + 32), want) << i;
        EXPECT_EQ(f.arrays[i][32], -7);
    }
    PriorFixture c(1, 1);
    c.p.clip_flag = 1;
    // Only the width is reduced, so the second prior ends at x 20 but keeps y 25, which is below
    // the height limit of 300. Negative corners become 0.
    c.p.ori_img_width = 20; // x clamps to 20, not 19
    ASSERT_EQ(sample_vis_npu_ssd_generate_prior_box(&c.p, 1), 0u);
    EXPECT_EQ(std::vector<int32_t>(c.arrays[0].begin(), c.arrays[0].begin() + 8),
              (std::vector<int32_t>{0, 0, 19, 19, 0, 0, 20, 25}));
    EXPECT_EQ(c.arrays[0][16], 410) << "variances are not clamped";
}

TEST(SsdPriorBox, RatioCountsGivePriorsPerCellAndTooManyStopAtTheirLayer)
{
    // A cell has two squares plus its ratios, doubled by flipping: 2 + 2 * 2 = 6, 2 + 5 = 7 and 2
    // + 0 = 2.
    struct Case {
        uint32_t flip, ratio_num, priors;
    } cases[] = {{1, 2, 6}, {0, 5, 7}, {0, 0, 2}};
    for (const Case &c : cases) {
        PriorFixture f(c.flip, c.ratio_num);
        ASSERT_EQ(sample_vis_npu_ssd_generate_prior_box(&f.p, 1), 0u);
        // Each prior takes eight words, so this is the last variance of the cell and the next word
        // is the first past the output.
        EXPECT_NE(f.arrays[0][8 * c.priors - 1], -7);
        EXPECT_EQ(f.arrays[0][8 * c.priors], -7) << c.priors;
    }
    PriorFixture f(1, 2);
    // Three ratios pass the general limit of 6, so the call gets as far as generating. Layers 0
    // and 1 are written before layer 2 is refused: an error here does not mean that the output is
    // unchanged.
    f.p.input_aspect_ratio_num[2] = 3;
    vt::Capture cap;
    EXPECT_EQ(sample_vis_npu_ssd_generate_prior_box(&f.p, 1), VIS_NPU_ERR_ILLEGAL_PARAM);
    EXPECT_TRUE(vt::contains_in_order(
        cap.stop().err_lines(),
        {{"sample_vis_npu_ssd_generate_prior_box",
          "Error,when flip_flag is true, input_aspect_ratio_num[2](3) can't be greater than 2!"}}));
    EXPECT_NE(f.arrays[1][0], -7);
    EXPECT_EQ(f.arrays[2][0], -7);
}

TEST(SsdPriorBox, EnginePlanesRunOverAllLayers)
{
    PriorFixture f(1, 1);
    const uint32_t total = 4 * SSD_LAYER_NUM;
    // 98 bytes are used as 96, or 24 words a plane. The size check depends on that rounding: seven
    // strides plus one row of 96 bytes make 768, exactly the buffer, while 98 would ask for 782.
    const uint32_t stride = 4 * total + 2; // used rounded down to 4 * total
    std::vector<int32_t> dst(8 * total, -7);
    f.p.plane_stride = stride;
    f.p.dst = addr(dst.data());
    f.p.dst_size = static_cast<uint32_t>(dst.size() * 4);
    ASSERT_EQ(sample_vis_npu_ssd_generate_prior_box(&f.p, 0), 0u);
    const int32_t corners[4][4] = {
        {-11, -11, 19, 19}, {-17, -17, 25, 25}, {-17, -6, 25, 14}, {-6, -17, 14, 25}};
    for (uint32_t i = 0; i < total; i++) {
        for (uint32_t k = 0; k < 4; k++) {
            // Plane k holds corner k of all 24 priors, and the four priors of a cell repeat from
            // layer to layer. Corners are stored in Q12 here, so -11 becomes -45056.
            EXPECT_EQ(dst[k * total + i], corners[i % 4][k] * 4096) << i << " " << k;
        }
        // Planes 4 to 7 hold the variances. They are already in Q12 and are stored without a
        // further shift.
        EXPECT_EQ(dst[4 * total + i], 410);
        EXPECT_EQ(dst[7 * total + i], 819);
    }
}

TEST(SsdPriorBox, RefusesEachFault)
{
    // The sizes in the messages follow from four priors a cell: 4 * 8 words * 4 bytes = 128 for an
    // array, 24 * 4 = 96 for a plane, 8 * 96 = 768 for the planes together. A stride of 112 needs
    // 7 * 112 + 96 = 880, because the last plane needs no padding.
    struct Case {
        uint32_t sw;
        void (*mutate)(ssd_prior_box_param &);
        const char *func;
        const char *line;
        uint32_t code;
    } cases[] = {
        {2, [](ssd_prior_box_param &) {}, "sample_vis_npu_check_ssd_generate_prior_box_param",
         "Error, is_used_for_sw(2) must be [0, 1]!", VIS_NPU_ERR_NULL_PTR},
        {1, [](ssd_prior_box_param &p) { p.min_size_num = 2; },
         "sample_vis_npu_check_ssd_generate_prior_box_param", "Error, param->min_size_num(2) must be 1!",
         VIS_NPU_ERR_ILLEGAL_PARAM},
        {1, [](ssd_prior_box_param &p) { p.ori_img_width = 0; },
         "sample_vis_npu_check_ssd_generate_prior_box_param",
         "Error, param->ori_img_width(0) should be (0, 4096]!", VIS_NPU_ERR_ILLEGAL_PARAM},
        {1, [](ssd_prior_box_param &p) { p.clip_flag = 2; },
         "sample_vis_npu_check_ssd_generate_prior_box_param", "Error, param->clip_flag(2) must be [0, 1]!",
         VIS_NPU_ERR_ILLEGAL_PARAM},
        {1, [](ssd_prior_box_param &p) { p.prior_box_height[3] = 301; },
         "sample_vis_npu_check_ssd_generate_prior_box_dst_mem",
         "Error, param->prior_box_height[3](301) should be (0, 300]!", VIS_NPU_ERR_ILLEGAL_PARAM},
        {1, [](ssd_prior_box_param &p) { p.input_aspect_ratio_num[0] = 7; },
         "sample_vis_npu_check_ssd_generate_prior_box_dst_mem",
         "Error, param->input_aspect_ratio_num[0](7) is greater than 6!", VIS_NPU_ERR_ILLEGAL_PARAM},
        {1, [](ssd_prior_box_param &p) { p.prior_box[5] = 0; },
         "sample_vis_npu_check_ssd_generate_prior_box_dst_mem", "Error, param->prior_box[5] is PF_NULL!",
         VIS_NPU_ERR_NULL_PTR},
        {1, [](ssd_prior_box_param &p) { p.prior_box_size[1] = 127; },
         "sample_vis_npu_check_ssd_generate_prior_box_dst_mem",
         "Error, param->prior_box_size[1](127) is less than 128!", VIS_NPU_ERR_ILLEGAL_PARAM},
        {0, [](ssd_prior_box_param &p) { p.dst = 0; }, "sample_vis_npu_check_ssd_generate_prior_box_dst_mem",
         "Error, param->dst is PF_NULL!", VIS_NPU_ERR_NULL_PTR},
        {0, [](ssd_prior_box_param &p) { p.dst_size = 767; },
         "sample_vis_npu_check_ssd_generate_prior_box_dst_mem",
         "Error, param->dst_size(767) is less than 768!", VIS_NPU_ERR_ILLEGAL_PARAM},
        {0, [](ssd_prior_box_param &p) { p.plane_stride = 80; },
         "sample_vis_npu_check_ssd_generate_prior_box_dst_mem",
         "Error, param->plane_stride(80) is less than 96!", VIS_NPU_ERR_ILLEGAL_PARAM},
        {0, [](ssd_prior_box_param &p) { p.plane_stride = 112; },
         "sample_vis_npu_check_ssd_generate_prior_box_dst_mem",
         "Error, param->dst_size(768) is less than 880!", VIS_NPU_ERR_ILLEGAL_PARAM},
    };
    for (const Case &c : cases) {
        // The fixture is set up for both layouts, so that a case differs from an accepted call in
        // its one mutation and the value of sw alone picks the layout.
        PriorFixture f(1, 1);
        std::vector<int32_t> dst(192, -7);
        f.p.plane_stride = 96;
        f.p.dst = addr(dst.data());
        f.p.dst_size = 768;
        // Must come after the assignments above, which would otherwise undo a mutation of dst,
        // dst_size or plane_stride.
        c.mutate(f.p);
        vt::Capture cap;
        uint32_t ret = sample_vis_npu_ssd_generate_prior_box(&f.p, c.sw);
        vt::Output o = cap.stop();
        EXPECT_EQ(ret, c.code) << c.line;
        std::vector<vt::LogLine> want = {{c.func, c.line}};
        // The memory check is called from the parameter check, so its failures leave one more line
        // between the cause and the outermost message.
        if (std::string(c.func) == "sample_vis_npu_check_ssd_generate_prior_box_dst_mem") {
            want.push_back({"sample_vis_npu_check_ssd_generate_prior_box_param",
                            "Error, sample_vis_npu_check_ssd_generate_prior_box_dst_mem failed!"});
        }
        want.push_back({"sample_vis_npu_ssd_generate_prior_box",
                        "Error,sample_vis_npu_check_ssd_generate_prior_box_param failed"});
        EXPECT_TRUE(vt::contains_in_order(o.err_lines(), want)) << o.err;
        // Both layouts must be unwritten, whichever one the case asked for.
        EXPECT_EQ(f.arrays[0][0], -7);
        EXPECT_EQ(dst[0], -7);
    }
}

// Six layers; layer 0 holds two priors, the others one each (7 priors),
// three classes. Prior j is 64 x 64 at x = 100 j; its boxes are built from
// the target boxes so that decoding must give them back.
struct SsdFixture {
    static constexpr uint32_t class_num = 3;
    static constexpr uint32_t prior_num = 7;
    std::unique_ptr<npu_param> npu = std::make_unique<npu_param>();
    ssd_sw_param sw = {};
    std::vector<int32_t> loc[SSD_LAYER_NUM], conf[SSD_LAYER_NUM], prior[SSD_LAYER_NUM];
    std::vector<int32_t> softmax, tmp, bbox, score, roi_num;
    // The boxes that decoding should give back. Neighbouring centres are 103 apart and no box is
    // wider than 76, so targets never overlap and NMS has nothing to remove.
    int32_t target[prior_num][4];
    // The class each prior scores highest in: priors 3 and 6 for class 0; 0, 2 and 5 for class 1;
    // 1 and 4 for class 2. Scores grow with the index, so the best record of a class is its
    // highest prior.
    uint32_t cls[prior_num] = {1, 2, 1, 0, 2, 1, 0};

    static uint32_t priors_in(uint32_t layer) { return layer == 0 ? 2 : 1; }

    SsdFixture()
    {
        *npu = {};
        sw.concat_num = 6;
        sw.class_num = class_num;
        sw.top_k = 3;
        sw.keep_top_k = 3;
        // Both thresholds are 0.5 in Q12. Prior 0, the least certain, still reaches about 0.79 in
        // its own class and 0.11 in the others, so each prior passes for one class.
        sw.nms_threshold = 2048;
        sw.conf_threshold = 2048;
        sw.prior_box_num = 6;
        uint32_t j = 0;
        for (uint32_t layer = 0; layer < SSD_LAYER_NUM; layer++) {
            const uint32_t k = priors_in(layer);
            loc[layer].assign(8, 0);
            conf[layer].assign(8, 0);
            prior[layer].assign(8 * k, 0);
            // Box and confidence blobs alternate: layer n uses dst 2n and 2n + 1. The refusal
            // cases rely on this when they change a blob by its index.
            vis_blob &l = npu->seg_data[0].dst[2 * layer];
            vis_blob &c = npu->seg_data[0].dst[2 * layer + 1];
            l = {};
            l.type = 0;
            l.num = 1;
            // 32 bytes are eight words: exactly two priors of four offsets, and enough for two
            // priors of three classes.
            l.stride = 32;
            l.virt_addr = addr(loc[layer].data());
            l.shape.whc = {4 * k, 1, 1};
            c = l;
            c.virt_addr = addr(conf[layer].data());
            c.shape.whc.width = class_num * k;
            sw.loc_blob_idx[layer] = 2 * layer;
            sw.conf_blob_idx[layer] = 2 * layer + 1;
            sw.prior_box[layer] = addr(prior[layer].data());
            // Four corners and four variances of 4 bytes each make 32 bytes a prior.
            sw.prior_box_size[layer] = 32 * k;
            for (uint32_t q = 0; q < k; q++, j++) {
                int32_t *pb = &prior[layer][4 * q];
                pb[0] = 100 * j;
                pb[1] = 0;
                pb[2] = 100 * j + 64;
                pb[3] = 64;
                for (int v = 0; v < 4; v++) {
                    // A variance of 1.0 in Q12 leaves the offsets below unscaled.
                    prior[layer][4 * k + 4 * q + v] = 4096;
                }
                // Targets: shifted and scaled differently per prior.
                const double tcx = 100.0 * j + 32 + 3 * j;
                const double tcy = 32.0 - 2 * j;
                const double tw = 40.0 + 6 * j;
                const double th = 80.0 - 4 * j;
                // For prior 1 the centre is (135, 30) and the size 46 x 76, which gives the box
                // 112, -8, 158, 68.
                target[j][0] = static_cast<int32_t>(tcx - tw / 2);
                target[j][1] = static_cast<int32_t>(tcy - th / 2);
                target[j][2] = static_cast<int32_t>(tcx + tw / 2);
                target[j][3] = static_cast<int32_t>(tcy + th / 2);
                int32_t *lv = &loc[layer][4 * q];
                // The inverse of the decoder's formula, with 64 as the prior's side. For prior 1
                // the four values are 3 / 64 * 4096 = 192, -128, -1353 and 704.
                lv[0] = static_cast<int32_t>(std::lround((tcx - (100.0 * j + 32)) / 64 * 4096));
                lv[1] = static_cast<int32_t>(std::lround((tcy - 32) / 64 * 4096));
                lv[2] = static_cast<int32_t>(std::lround(std::log(tw / 64) * 4096));
                lv[3] = static_cast<int32_t>(std::lround(std::log(th / 64) * 4096));
                // The prior's class dominates, the more the later the prior.
                conf[layer][class_num * q + cls[j]] = static_cast<int32_t>((2.0 + 0.5 * j) * 4096);
            }
        }
        softmax.assign(prior_num * class_num, -1);
        tmp.assign(72 * prior_num, -1);
        bbox.assign(4 * class_num * sw.top_k, -1);
        score.assign(class_num * sw.top_k, -1);
        roi_num.assign(4, -1);
        sw.softmax_tmp_buf = {0, addr(softmax.data()), static_cast<uint32_t>(softmax.size() * 4), 0};
        sw.get_result_tmp_buf = {0, addr(tmp.data()), static_cast<uint32_t>(tmp.size() * 4 * 4), 0};
        tmp.resize(tmp.size() * 4, -1);
        // The resize above may have moved the storage, so the address is taken again. The buffer
        // then has 8,064 bytes, well over the required 72 * 4 * 7 = 2,016.
        sw.get_result_tmp_buf.virt_addr = addr(tmp.data());
        set_result(sw.bbox, 10, bbox, 4 * class_num * sw.top_k);
        set_result(sw.score, 0, score, class_num * sw.top_k);
        set_result(sw.class_roi_num, 11, roi_num, 4);
    }
    // Grows the memory to the full stride before its address is stored; the vector must not be
    // resized after this. Nine scores take 36 bytes, so the stride is 48 and the vector ends up
    // with 12 words.
    static void set_result(vis_blob &b, uint32_t type, std::vector<int32_t> &mem, uint32_t width)
    {
        b.type = type;
        b.num = 1;
        b.stride = (width * 4 + 15) / 16 * 16;
        mem.resize(b.stride / 4, -1);
        b.virt_addr = addr(mem.data());
        b.shape.whc = {width, 1, 1};
    }
    // Prior indices of class c's output records, matched by box.
    std::vector<uint32_t> output_of(uint32_t c) const
    {
        // Records are packed by class, so class c starts after the counts of the classes before
        // it. Valid after a successful decode only: until then the counts are -1.
        uint32_t at = 0;
        for (uint32_t k = 0; k < c; k++) {
            at += roi_num[k];
        }
        std::vector<uint32_t> ids;
        for (int32_t r = 0; r < roi_num[c]; r++, at++) {
            const int32_t *b = &bbox[4 * at];
            // 99 stays when no target fits, so a wrongly decoded box shows up as an unexpected id
            // and is not dropped from the list.
            uint32_t id = 99;
            for (uint32_t j = 0; j < prior_num; j++) {
                bool near = true;
                for (int k = 0; k < 4; k++) {
                    // One pixel of slack covers the rounding of the offsets to Q12 and the cut to
                    // integer corners. The targets are too far apart for two to match.
                    near = near && std::abs(b[k] - target[j][k]) <= 1;
                }
                id = near ? j : id;
            }
            ids.push_back(id);
        }
        return ids;
    }
};

TEST(SsdGetResult, DecodesBuiltOutputsBackToTheirBoxesPerClass)
{
    SsdFixture f;
    f.sw.keep_top_k = 3;
    // Classes 1 and 2 offer priors 5, 4, 2, 1 and 0 in score order. The limit of three is shared
    // between them, so 5, 4 and 2 stay, which is two records for class 1 and one for class 2.
    ASSERT_EQ(sample_vis_npu_ssd_get_result(f.npu.get(), &f.sw), 0u);
    // Class 0 keeps all its records; of classes 1 and 2 the three best.
    EXPECT_EQ(f.output_of(0), (std::vector<uint32_t>{6, 3}));
    EXPECT_EQ(f.output_of(1), (std::vector<uint32_t>{5, 2}));
    EXPECT_EQ(f.output_of(2), (std::vector<uint32_t>{4}));
    EXPECT_GT(f.score[0], f.score[1]) << "class 0 in score order";
    EXPECT_GT(f.score[2], f.score[3]) << "class 1 in score order";
    EXPECT_GT(f.score[0], 2048);

    // With a limit of one, prior 5 wins over both classes. Class 2 ends with a count of 0, while
    // class 0 is unchanged because the limit does not apply to it.
    SsdFixture one;
    one.sw.keep_top_k = 1;
    ASSERT_EQ(sample_vis_npu_ssd_get_result(one.npu.get(), &one.sw), 0u);
    EXPECT_EQ(one.output_of(0), (std::vector<uint32_t>{6, 3}));
    EXPECT_EQ(one.output_of(1), (std::vector<uint32_t>{5}));
    EXPECT_EQ(one.output_of(2), (std::vector<uint32_t>{}));
}

TEST(SsdGetResult, AScoreEqualToTheThresholdIsNotOutput)
{
    SsdFixture f;
    // With no threshold to stop it, prior 0 follows priors 6 and 3 in class 0. Its score there is
    // about 0.11, the largest among the priors of other classes.
    f.sw.conf_threshold = 0;
    f.sw.keep_top_k = 3;
    ASSERT_EQ(sample_vis_npu_ssd_get_result(f.npu.get(), &f.sw), 0u);
    // With threshold 0 class 0 takes its three best; its third is a weak one.
    ASSERT_EQ(f.roi_num[0], 3);
    // Class 0 comes first in the output, so index 2 is its third record.
    const int32_t weakest = f.score[2];
    SsdFixture g;
    // The second fixture has identical inputs and so identical scores. The threshold now equals
    // the third score exactly, and just the two larger ones may remain.
    g.sw.conf_threshold = static_cast<uint32_t>(weakest);
    ASSERT_EQ(sample_vis_npu_ssd_get_result(g.npu.get(), &g.sw), 0u);
    EXPECT_EQ(g.roi_num[0], 2);
}

TEST(SsdGetResult, SoftmaxOfNegativeAndVanishingScores)
{
    // The list assigned below has as many values as the blob's storage. A longer one could move
    // the vector and leave the address in the blob stale.
    SsdFixture f;
    // Prior 0: all negative, max stays 0; prior 1: every value far below.
    f.conf[0] = {-4096, -8192, -4096, -40000, -34070, -50000, 0, 0};
    ASSERT_EQ(sample_vis_npu_ssd_get_result(f.npu.get(), &f.sw), 0u);
    // The scores are -1, -2 and -1 against a maximum of 0, with exponentials 1506, 554 and 1506 in
    // Q12. Each of the three results is cut to an integer, so the sum may fall short of 4096 by a
    // few units: 1729 + 636 + 1729 = 4094.
    const int32_t sum0 = f.softmax[0] + f.softmax[1] + f.softmax[2];
    EXPECT_NEAR(sum0, 4096, 3);
    EXPECT_EQ(f.softmax[0], f.softmax[2]);
    // exp(-34070 / 4096) * 4096 is just under 1 and the other two are smaller still, so the three
    // terms are cut to 0 and so is their sum. The expected result is 0 for each class.
    EXPECT_EQ(f.softmax[3], 0);
    EXPECT_EQ(f.softmax[4], 0);
    EXPECT_EQ(f.softmax[5], 0);
}

TEST(SsdGetResult, RefusesEachFaultWithItsChain)
{
    const char *param = "sample_vis_npu_check_ssd_param";
    const char *src = "sample_vis_npu_check_ssd_param_src_blob";
    const char *each = "sample_vis_npu_check_ssd_param_each_src_blob";
    const char *dim = "sample_vis_npu_check_ssd_get_result_param_dim";
    // The chain lists the lines particular to a case, innermost first; the loop appends the two
    // outer lines that the cases share. The limits come from the fixture: 2 priors * 3 classes = 6
    // wide, 3 * 4 = 12 bytes of stride, 2 * 32 = 64 for the priors, 7 * 3 * 4 = 84 for the softmax
    // and 72 * 4 * 7 = 2,016 for the work buffer.
    struct Case {
        void (*mutate)(SsdFixture &);
        std::vector<vt::LogLine> chain;
        uint32_t code;
    } cases[] = {
        {[](SsdFixture &f) { f.sw.concat_num = 5; },
         {{param, "Error,sw_param->concat_num(5) must be 6!"}},
         VIS_NPU_ERR_ILLEGAL_PARAM},
        {[](SsdFixture &f) { f.sw.conf_threshold = 4097; },
         {{param, "Error,sw_param->conf_threshold(4097) must be [0, 4096]!"}},
         VIS_NPU_ERR_ILLEGAL_PARAM},
        {[](SsdFixture &f) { f.sw.class_num = 0; },
         {{param, "Error,sw_param->class_num(0) is 0!"}},
         VIS_NPU_ERR_ILLEGAL_PARAM},
        {[](SsdFixture &f) { f.sw.top_k = 0; },
         {{param, "Error,sw_param->top_k(0) is 0!"}},
         VIS_NPU_ERR_ILLEGAL_PARAM},
        {[](SsdFixture &f) { f.sw.keep_top_k = 4; },
         {{param, "Error,sw_param->keep_top_k(4) should be (0, 3]!"}},
         VIS_NPU_ERR_ILLEGAL_PARAM},
        {[](SsdFixture &f) { f.sw.nms_threshold = 5000; },
         {{param, "Error,sw_param->nms_threshold(5000) must be [0, 4096]!"}},
         VIS_NPU_ERR_ILLEGAL_PARAM},
        {[](SsdFixture &f) { f.sw.prior_box_num = 5; },
         {{param, "Error,sw_param->prior_box_num(5) must be 6!"}},
         VIS_NPU_ERR_ILLEGAL_PARAM},
        {[](SsdFixture &f) { f.sw.prior_box[4] = 0; },
         {{param, "Error,sw_param->prior_box[4] is PF_NULL!"}},
         VIS_NPU_ERR_ILLEGAL_PARAM},
        {[](SsdFixture &f) { f.npu->seg_data[0].dst[4].shape.whc.width = 6; },
         {{each, "Error,blob->shape.whc.width(6) should be multiple of 4!"},
          {src, "Error,2-th loc_blob check failed!"},
          {param, "Error,sample_vis_npu_check_ssd_param_src_blob failed!"}},
         VIS_NPU_ERR_ILLEGAL_PARAM},
        {[](SsdFixture &f) { f.npu->seg_data[0].dst[1].shape.whc.width = 3; },
         {{each, "Error,blob->shape.whc.width(3) should be 6!"},
          {src, "Error,0-th conf_blob check failed!"},
          {param, "Error,sample_vis_npu_check_ssd_param_src_blob failed!"}},
         VIS_NPU_ERR_ILLEGAL_PARAM},
        {[](SsdFixture &f) { f.npu->seg_data[0].dst[3].stride = 8; },
         {{each, "Error,blob->stride(8) is 0 or less than 12!"}, {src, "Error,1-th conf_blob check failed!"}},
         VIS_NPU_ERR_ILLEGAL_PARAM},
        {[](SsdFixture &f) { f.sw.loc_blob_idx[1] = 16; },
         {{src, "Error,sw_param->loc_blob_idx[1](16) should be less than 16!"},
          {src, "Error,1-th loc_blob check failed!"}},
         VIS_NPU_ERR_ILLEGAL_PARAM},
        {[](SsdFixture &f) { f.sw.score.type = 8; },
         {{"sample_vis_npu_check_get_result_dst_blob", "Error,score->type(8) should be 0!"},
          {param, "Error,sample_vis_npu_check_get_result_dst_blob failed!"}},
         VIS_NPU_ERR_ILLEGAL_PARAM},
        {[](SsdFixture &f) { f.sw.get_result_tmp_buf.virt_addr = 0; },
         {{dim, "Error,sw_param->softmax_tmp_buf.virt_addr or sw_param->get_result_tmp_buf.virt_addr is 0!"},
          {param, "Error,sample_vis_npu_check_ssd_get_result_param_dim failed!"}},
         VIS_NPU_ERR_ILLEGAL_PARAM},
        {[](SsdFixture &f) { f.npu->seg_data[0].dst[5].shape.whc.height = 2; },
         {{dim, "Error,2-th loc_blob->shape.whc.height(1) should be equal to 2!"}},
         VIS_NPU_ERR_ILLEGAL_PARAM},
        {[](SsdFixture &f) { f.sw.prior_box_size[0] = 63; },
         {{dim, "Error,sw_param->prior_box_size[0](63) is less than 64!"}},
         VIS_NPU_ERR_ILLEGAL_PARAM},
        {[](SsdFixture &f) { f.sw.softmax_tmp_buf.size = 83; },
         {{dim, "Error,sw_param->softmax_tmp_buf.size(83) is less than 84!"}},
         VIS_NPU_ERR_ILLEGAL_PARAM},
        {[](SsdFixture &f) { f.sw.get_result_tmp_buf.size = 2015; },
         {{dim, "Error,sw_param->get_result_tmp_buf.size(2015) is less than 2016!"}},
         VIS_NPU_ERR_ILLEGAL_PARAM},
        {[](SsdFixture &f) { f.sw.class_num = 4; },
         {{each, "Error,blob->shape.whc.width(6) should be 8!"}, {src, "Error,0-th conf_blob check failed!"}},
         VIS_NPU_ERR_ILLEGAL_PARAM},
    };
    for (const Case &c : cases) {
        // Built anew for each case, since a mutation changes the fixture for good.
        SsdFixture f;
        c.mutate(f);
        vt::Capture cap;
        uint32_t ret = sample_vis_npu_ssd_get_result(f.npu.get(), &f.sw);
        vt::Output o = cap.stop();
        EXPECT_EQ(ret, c.code) << c.chain[0].text;
        std::vector<vt::LogLine> want = c.chain;
        want.push_back({"sample_vis_npu_check_and_fill_ssd_get_result_param",
                        "Error,sample_vis_npu_check_ssd_param failed!"});
        want.push_back(
            {"sample_vis_npu_ssd_get_result", "Error,sample_vis_npu_check_ssd_get_result_param failed!"});
        EXPECT_TRUE(vt::contains_in_order(o.err_lines(), want)) << o.err;
        // The counts still hold the fixture's -1, so the refusal came before any count was stored.
        EXPECT_EQ(f.roi_num[0], -1) << "outputs untouched";
    }
    vt::Capture cap;
    SsdFixture f;
    // A null argument is reported with its own code, unlike the null addresses inside the
    // structures above, which give the illegal-parameter code.
    EXPECT_EQ(sample_vis_npu_ssd_get_result(nullptr, &f.sw), VIS_NPU_ERR_NULL_PTR);
    EXPECT_TRUE(vt::contains_in_order(cap.stop().err_lines(),
                                      {{"sample_vis_npu_check_and_fill_ssd_get_result_param",
                                        "Error,npu_param or sw_param or param is PF_NULL!"}}));
}

} // namespace
