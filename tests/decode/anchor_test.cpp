// Anchor generation: hand-worked anchors of a cell and its neighbour, the
// plane layout, and every refusal (with nothing written).
#include <vector>

#include <gtest/gtest.h>

#include "common/vis_status.h"
#include "decode/anchor_box.h"
#include "test_support/capture.h"

namespace
{

// Builds a request that the software layout (flag 1) accepts as it stands. The struct keeps only
// the raw address of dst, so the caller must keep the vector alive and must not resize it while
// the request is in use. The stride stays 0 here, so a plane-layout caller has to set it.
rpn_anchor_box_param nine_anchors(std::vector<int32_t> &dst, uint32_t map_w)
{
    rpn_anchor_box_param p = {};
    p.ratio_anchor_num = 3;
    p.scale_anchor_num = 3;
    // Ratios and scales are Q12: 0.5, 1 and 2, then 8, 16 and 32.
    const uint32_t ratios[3] = {2048, 4096, 8192};
    const uint32_t scales[3] = {32768, 65536, 131072};
    for (int i = 0; i < 3; i++) {
        p.ratios[i] = ratios[i];
        p.scales[i] = scales[i];
    }
    p.feature_map_height = 1;
    p.feature_map_width = map_w;
    p.min_size = 16;
    // In Q12 this is 1/16, so neighbouring cells lie 4096 / 256 = 16 pixels apart.
    p.spatial_scale = 256;
    // Four corners for each of nine anchors per cell, prefilled with a marker that shows later
    // whether a word was written.
    dst.assign(9 * 4 * map_w, 12345);
    p.dst = reinterpret_cast<uint64_t>(dst.data());
    p.dst_size = static_cast<uint32_t>(dst.size() * 4);
    return p;
}

TEST(AnchorBox, NineAnchorsOfACellAndTheCellToItsRight)
{
    std::vector<int32_t> dst;
    rpn_anchor_box_param p = nine_anchors(dst, 2);
    ASSERT_EQ(sample_vis_npu_rpn_generate_anchor_box(&p, 1), 0u);
    // Scale varies fastest, ratio slowest, and corners are inclusive whole pixels. The first box
    // spans -84 to 99 and -40 to 55, so it is 184 by 96 (8 times 23 by 12) and centred on 7.5, the
    // middle of a 16-pixel cell.
    const std::vector<int32_t> want = {-84, -40, 99, 55, -176, -88,  191, 103, -360, -184, 375, 199,
                                       -56, -56, 71, 71, -120, -120, 135, 135, -248, -248, 263, 263,
                                       -36, -80, 51, 95, -80,  -168, 95,  183, -168, -344, 183, 359};
    EXPECT_EQ(std::vector<int32_t>(dst.begin(), dst.begin() + 36), want);
    // Even indices are x corners and move by one cell step; odd ones are y corners and stay, as
    // both cells share a row.
    for (size_t i = 0; i < 36; i++) {
        EXPECT_EQ(dst[36 + i], want[i] + (i % 2 == 0 ? 16 : 0)) << i;
    }
}

TEST(AnchorBox, SingleAnchorAndPlaneLayout)
{
    std::vector<int32_t> dst(4, 0);
    rpn_anchor_box_param p = {};
    p.ratio_anchor_num = 1;
    p.scale_anchor_num = 1;
    p.ratios[0] = 4096;
    p.scales[0] = 4096;
    p.feature_map_height = 1;
    p.feature_map_width = 1;
    p.min_size = 16;
    p.spatial_scale = 256;
    p.dst = reinterpret_cast<uint64_t>(dst.data());
    p.dst_size = 16;
    ASSERT_EQ(sample_vis_npu_rpn_generate_anchor_box(&p, 1), 0u);
    // At ratio 1 and scale 1 the anchor is the 16-pixel base box itself, with 15 as its last
    // pixel.
    EXPECT_EQ(dst, (std::vector<int32_t>{0, 0, 15, 15}));

    // Scale 8 gives (-56, -56, 71, 71); in planes 16 bytes apart, as Q12.
    std::vector<int32_t> planes(16, 7);
    p.scales[0] = 32768;
    p.stride = 16;
    p.dst = reinterpret_cast<uint64_t>(planes.data());
    p.dst_size = 64;
    ASSERT_EQ(sample_vis_npu_rpn_generate_anchor_box(&p, 0), 0u);
    // The planes start at words 0, 4, 8 and 12, one per corner: -56 x 4096 = -229376 and 71 x 4096
    // = 290816. Word 1 is padding within the first plane and must keep its marker.
    EXPECT_EQ(planes[0], -229376);
    EXPECT_EQ(planes[4], -229376);
    EXPECT_EQ(planes[8], 290816);
    EXPECT_EQ(planes[12], 290816);
    EXPECT_EQ(planes[1], 7);

    p.min_size = 0; // accepted
    EXPECT_EQ(sample_vis_npu_rpn_generate_anchor_box(&p, 0), 0u);
}

TEST(AnchorBox, RefusesEachFaultAndWritesNothing)
{
    // Each case spoils one otherwise acceptable setting. The limits follow from nine anchors in
    // one cell: 9 x 4 corners x 4 bytes = 144 for the software layout; a plane needs 36 bytes,
    // rounded up to 48, and four planes need 192. Stride 56 is long enough, so it reaches the
    // alignment check.
    struct Case {
        uint32_t sw;
        void (*mutate)(rpn_anchor_box_param &);
        const char *line;
        uint32_t code;
    } cases[] = {
        {2, [](rpn_anchor_box_param &) {}, "Error,is_used_for_sw(2) should be [0, 1]!",
         VIS_NPU_ERR_ILLEGAL_PARAM},
        {1, [](rpn_anchor_box_param &p) { p.ratio_anchor_num = 0; },
         "Error,ratio_anchor_num(0) must be (0, 9]!", VIS_NPU_ERR_ILLEGAL_PARAM},
        {1, [](rpn_anchor_box_param &p) { p.scale_anchor_num = 10; },
         "Error,scale_anchor_num(10) must be (0, 9]!", VIS_NPU_ERR_ILLEGAL_PARAM},
        {1, [](rpn_anchor_box_param &p) { p.feature_map_height = 4097; },
         "Error,feature_map_height(4097) should be (0, 4096]!", VIS_NPU_ERR_ILLEGAL_PARAM},
        {1, [](rpn_anchor_box_param &p) { p.feature_map_width = 0; },
         "Error,feature_map_width(0) should be (0, 4096]!", VIS_NPU_ERR_ILLEGAL_PARAM},
        {1, [](rpn_anchor_box_param &p) { p.min_size = 4097; },
         "Error,param->min_size(4097) must be [0, 4096]!", VIS_NPU_ERR_ILLEGAL_PARAM},
        {1, [](rpn_anchor_box_param &p) { p.spatial_scale = 0; },
         "Error,param->spatial_scale(0) must be (0, 4096]!", VIS_NPU_ERR_ILLEGAL_PARAM},
        {1, [](rpn_anchor_box_param &p) { p.dst = 0; }, "Error,param->dst is PF_NULL!", VIS_NPU_ERR_NULL_PTR},
        {1, [](rpn_anchor_box_param &p) { p.dst_size = 143; }, "Error,param->dst_size(143) is less than 144!",
         VIS_NPU_ERR_ILLEGAL_PARAM},
        {0, [](rpn_anchor_box_param &p) { p.stride = 0; }, "Error,param->stride(0) is 0 or less than 48!",
         VIS_NPU_ERR_ILLEGAL_PARAM},
        {0, [](rpn_anchor_box_param &p) { p.stride = 40; }, "Error,param->stride(40) is 0 or less than 48!",
         VIS_NPU_ERR_ILLEGAL_PARAM},
        {0, [](rpn_anchor_box_param &p) { p.stride = 56; },
         "Error,param->stride(56) should be 16 bytes align!", VIS_NPU_ERR_ILLEGAL_PARAM},
        {0, [](rpn_anchor_box_param &p) { p.stride = 48, p.dst_size = 191; },
         "Error,param->dst_size(191) is less than 192!", VIS_NPU_ERR_ILLEGAL_PARAM},
    };
    for (const Case &c : cases) {
        std::vector<int32_t> dst;
        rpn_anchor_box_param p = nine_anchors(dst, 1);
        // Set before the mutation, which would otherwise be overwritten in the stride cases.
        p.stride = 48;
        c.mutate(p);
        vt::Capture cap;
        uint32_t ret = sample_vis_npu_rpn_generate_anchor_box(&p, c.sw);
        vt::Output o = cap.stop();
        EXPECT_EQ(ret, c.code) << c.line;
        // The checker reports the precise fault first, then the entry point reports that the check
        // failed.
        EXPECT_TRUE(vt::contains_in_order(
            o.err_lines(), {{"sample_vis_npu_check_rpn_generate_anchor_box_param", c.line},
                            {"sample_vis_npu_rpn_generate_anchor_box",
                             "Error,sample_vis_npu_check_rpn_generate_anchor_box_param failed"}}))
            << o.err;
        // All 36 markers must survive, so a refusal has to come before the first write.
        EXPECT_EQ(dst, std::vector<int32_t>(36, 12345)) << c.line;
    }
    vt::Capture cap;
    // With both arguments bad the layout flag decides the status, so it is checked before the
    // pointer; a valid flag then exposes the null request.
    EXPECT_EQ(sample_vis_npu_rpn_generate_anchor_box(nullptr, 2), VIS_NPU_ERR_ILLEGAL_PARAM);
    EXPECT_EQ(sample_vis_npu_rpn_generate_anchor_box(nullptr, 1), VIS_NPU_ERR_NULL_PTR);
    EXPECT_TRUE(vt::contains_in_order(
        cap.stop().err_lines(),
        {{"sample_vis_npu_check_rpn_generate_anchor_box_param", "Error,is_used_for_sw(2)"},
         {"sample_vis_npu_check_rpn_generate_anchor_box_param", "Error,param is PF_NULL!"}}));
}

} // namespace
