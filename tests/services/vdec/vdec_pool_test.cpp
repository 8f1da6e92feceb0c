// Buffer sizes, the decoder's module pool, channel start and stop.
#include <gtest/gtest.h>

#include "pf/vb.h"
#include "pf/vdec.h"
#include "pf_host/media.h"
#include "pf_host/test_api.h"
#include "pf_host/vdec.h"
#include "test_support/capture.h"
#include "vdec_fixture.h"

namespace
{

// The two right-hand columns are the expected results, in bytes. Zero stands for both "none
// needed" and "cannot be given".
struct SizeCase {
    uint32_t payload, w, h, extra; // extra: high bit depth (picture) / decode mode (motion vectors)
    uint32_t pic, tmv;
};

TEST(VdecSizes, PictureAndMotionVectorBuffers)
{
    // 1080 rounds up to 1088, and 1920 x 1088 x 3/2 = 3133440, the JPEG size. H.264 and H.265 add
    // 13056 at this size. High bit depth needs 5/4 of the pixels: 3916800 + 13056 = 3929856.
    // Motion vectors take a quarter of 1920 x 1088 for H.264, 522240, and a sixteenth for H.265,
    // 130560. At 100000 x 100000 a quarter is 2500000000, which still fits 32 bits, while the
    // picture does not and gives 0.
    const SizeCase cases[] = {
        {PF_PT_H264, 1920, 1080, 0, 3146496, 522240},
        {PF_PT_H264, 1920, 1080, 1, 3146496, 0}, // reduced decoding: no motion vectors
        {PF_PT_H265, 1920, 1080, 0, 3146496, 130560},
        {PF_PT_H265, 1920, 1080, 1, 3929856, 130560},
        {PF_PT_JPEG, 1920, 1080, 0, 3133440, 0},
        {PF_PT_MJPEG, 1920, 1080, 0, 3133440, 0},
        {PF_PT_H264, 10000, 16, 0, 242688, 40064},       // wide: the other header term
        {PF_PT_H264, 100001, 16, 0, 0, 0},               // a side above 100000
        {PF_PT_H264, 100000, 100000, 0, 0, 2500000000u}, // pictures do not fit 32 bits
        {7, 640, 480, 0, 0, 0},                          // unknown payload
    };
    for (const SizeCase &c : cases) {
        SCOPED_TRACE(testing::Message() << c.payload << " " << c.w << "x" << c.h << " extra " << c.extra);
        // The extra column means something different for each codec, so it goes to one function at
        // most and the other gets 0.
        uint32_t hbd = c.payload == PF_PT_H265 ? c.extra : 0;
        uint32_t mode = c.payload == PF_PT_H264 ? c.extra : 0;
        EXPECT_EQ(sample_comm_vdec_pic_buf_size(c.payload, c.w, c.h, hbd), c.pic);
        EXPECT_EQ(sample_comm_vdec_tmv_buf_size(c.payload, c.w, c.h, mode), c.tmv);
    }
}

class VdecPool : public vt::VdecTest
{
};

TEST_F(VdecPool, EqualChannelsShareOneSlotAndMotionVectorsFollow)
{
    // The checks in this test depend on the player being built with pool source 1, the shared
    // module pool. With another source the pools would be laid out differently.
    ASSERT_EQ(sample_comm_vdec_vb_source(), 1u);
    sample_vdec_attr a[4];
    for (auto &x : a) {
        x = vt::vdec_attr(PF_PT_H265, 352, 288);
        x.pic_buf_count = 6;
        x.ref_count = 2;
    }
    ASSERT_EQ(sample_comm_vdec_init_vb_pool(4, a, 4), 0);
    uint32_t pic = sample_comm_vdec_pic_buf_size(PF_PT_H265, 352, 288, 0);
    uint32_t tmv = sample_comm_vdec_tmv_buf_size(PF_PT_H265, 352, 288, 0);
    // Size and count of the module's own pools. Ids below PF_VB_MAX_COMM_POOLS belong to the
    // common configuration and are left out.
    std::vector<std::pair<uint64_t, uint32_t>> mod;
    for (const pfh::PoolState &p : pfh::pools()) {
        if (p.id >= PF_VB_MAX_COMM_POOLS) {
            mod.emplace_back(p.blk_size, p.blk_cnt);
        }
    }
    // Four equal channels with 6 pictures each share one entry of 24 blocks. Motion vectors need
    // one block more than the reference count: 4 x (2 + 1) = 12. The picture entry comes first.
    EXPECT_EQ(mod, (std::vector<std::pair<uint64_t, uint32_t>>{{pic, 24}, {tmv, 12}}));
    sample_comm_vdec_free_vb_pools();
    // Freeing removes the module's pools and leaves just the common ones.
    for (const pfh::PoolState &p : pfh::pools()) {
        EXPECT_LT(p.id, PF_VB_MAX_COMM_POOLS);
    }
}

TEST_F(VdecPool, ArgumentChecksAndPoolFailures)
{
    // One record more than the limit, so that both sides of it can be tried: a length of 128 is
    // accepted and 129 is refused.
    std::vector<sample_vdec_attr> a(129, vt::vdec_attr(PF_PT_H264, 64, 64));
    EXPECT_EQ(sample_comm_vdec_init_vb_pool(1, a.data(), 128), 0);
    sample_comm_vdec_free_vb_pools();
    {
        // Four refused calls print their lines in this order: first the two for the pools, then
        // the two for the start. In each pair the length is tested first and the null array
        // second.
        vt::Capture cap;
        EXPECT_EQ(sample_comm_vdec_init_vb_pool(1, a.data(), 129), -1);
        EXPECT_EQ(sample_comm_vdec_init_vb_pool(1, nullptr, 1), -1);
        EXPECT_EQ(sample_comm_vdec_start(1, a.data(), 129), -1);
        EXPECT_EQ(sample_comm_vdec_start(1, nullptr, 1), -1);
        EXPECT_TRUE(vt::contains_in_order(
            cap.stop().out_lines(), {{"sample_comm_vdec_init_vb_pool", "sample_vdec_attr array len Invalid "},
                                     {"", "func:sample_comm_vdec_init_vb_pool"},
                                     {"sample_comm_vdec_start", "array size(129) of chn_attr need < 128!"},
                                     {"", "func:sample_comm_vdec_start"}}));
    }
    // When the configuration is refused, the platform's code comes back unchanged.
    pfh::inject_fault("pf_mpi_vb_set_mod_pool_config", 1, 0x12345);
    {
        vt::Capture cap;
        EXPECT_EQ(sample_comm_vdec_init_vb_pool(1, a.data(), 1), 0x12345);
        EXPECT_NE(cap.stop().out.find(
                      "\033[0;31mpf_mpi_vb_set_mod_pool_configig failed at sample_comm_vdec_init_vb_pool"),
                  std::string::npos);
    }
    // Here the configuration has already been accepted, and the failure comes back as -1 rather
    // than as the platform's code.
    pfh::inject_fault("pf_mpi_vb_init_mod_common_pool", 1, 0x777);
    EXPECT_EQ(sample_comm_vdec_init_vb_pool(1, a.data(), 1), -1);
    // The free at the top of the test accounts for one of these calls. The second shows that the
    // failed set-up cleaned up after itself.
    EXPECT_GE(pfh::call_count("pf_mpi_vb_exit_mod_common_pool"), 2u); // released again
}

TEST_F(VdecPool, StartFillsEveryChannelAndStopsThemAll)
{
    // One channel of each kind, with settings that have to end up in different words of the
    // channel's attributes and parameters.
    sample_vdec_attr a[3] = {vt::vdec_attr(PF_PT_H264, 640, 480, 0), vt::vdec_attr(PF_PT_H265, 640, 480),
                             vt::vdec_attr(PF_PT_JPEG, 640, 480, 0)};
    a[0].decode_mode = 1;
    a[2].pixel_format = 28;
    a[2].alpha = 255;
    // Has to come before the start call, which is what passes the word on to the module.
    sample_comm_vdec_set_mod_word(0x55);
    ASSERT_EQ(sample_comm_vdec_init_vb_pool(3, a, 3), 0);
    ASSERT_EQ(sample_comm_vdec_start(3, a, 3), 0);
    EXPECT_EQ(pfh::vdec_mod_param_now().word[VDEC_MOD_WORD_VB_SOURCE], 1u);
    EXPECT_EQ(pfh::vdec_mod_param_now().word[VDEC_MOD_WORD_8], 0x55u);
    const pfh::VdecChannel h264 = pfh::vdec_channel(0);
    EXPECT_TRUE(h264.receiving);
    EXPECT_EQ(h264.attr.word[VDEC_ATTR_WORD_SEND_MODE], 0u);
    // The stream buffer gets one byte per pixel: 640 x 480 = 307200.
    EXPECT_EQ(h264.attr.word[VDEC_ATTR_WORD_STREAM_BUF_SIZE], 640u * 480);
    EXPECT_EQ(h264.attr.word[VDEC_ATTR_WORD_PIC_BUF_SIZE],
              sample_comm_vdec_pic_buf_size(PF_PT_H264, 640, 480, 0));
    EXPECT_EQ(h264.attr.word[VDEC_ATTR_WORD_REF_COUNT], 2u);
    EXPECT_EQ(h264.attr.word[VDEC_ATTR_WORD_TMV_ENABLE], 0u); // reduced decoding
    // Follows from decode mode 1, for which the size function gives 0. The H.265 channel below
    // runs in normal mode and keeps its motion vectors.
    EXPECT_EQ(h264.attr.word[VDEC_ATTR_WORD_TMV_BUF_SIZE], 0u);
    EXPECT_EQ(h264.param.word[VDEC_PARAM_WORD_DISPLAY_COUNT], 2u);
    EXPECT_EQ(h264.param.word[VDEC_PARAM_WORD_DECODE_MODE], 1u);
    EXPECT_EQ(h264.param.word[VDEC_PARAM_WORD_REDUCED], 1u);
    EXPECT_EQ(h264.param.word[VDEC_PARAM_WORD_7], 1u);
    EXPECT_EQ(pfh::vdec_channel(1).attr.word[VDEC_ATTR_WORD_TMV_ENABLE], 1u);
    const pfh::VdecChannel jpeg = pfh::vdec_channel(2);
    EXPECT_EQ(jpeg.attr.word[VDEC_ATTR_WORD_SEND_MODE], 1u); // pictures always go whole
    // JPEG pictures do not refer to one another, so there are no reference frames to hold.
    EXPECT_EQ(jpeg.attr.word[VDEC_ATTR_WORD_REF_COUNT], 0u);
    EXPECT_EQ(jpeg.param.word[VDEC_PARAM_WORD_PIXEL_FORMAT], 28u);
    EXPECT_EQ(jpeg.param.word[VDEC_PARAM_WORD_ALPHA], 255u);
    EXPECT_EQ(jpeg.param.word[VDEC_PARAM_WORD_7], 0u);

    // The module parameters cannot change under live channels: a second
    // start fails at once with the platform's code.
    {
        vt::Capture cap;
        EXPECT_EQ(sample_comm_vdec_start(3, a, 3), static_cast<int32_t>(0xA005800D));
        EXPECT_NE(cap.stop().out.find("pf_mpi_vdec_set_mod_param failed at sample_comm_vdec_start"),
                  std::string::npos);
    }
    EXPECT_EQ(sample_comm_vdec_stop(3), 0);
    EXPECT_FALSE(pfh::vdec_channel(0).exists);
    // Stopping no channels at all is a success, also when none exist.
    EXPECT_EQ(sample_comm_vdec_stop(0), 0);
    sample_comm_vdec_free_vb_pools();
}

TEST_F(VdecPool, FirstChannelFailureIsNamedAndEarlierChannelsStayUp)
{
    // The platform call that fails and on which use. Each of them runs once per channel, so the
    // third use belongs to channel 2 while channels 0 and 1 are already complete.
    struct Case {
        const char *op;
        int nth;
    } cases[] = {{"pf_mpi_vdec_create_chn", 3},
                 {"pf_mpi_vdec_get_chn_param", 3},
                 {"pf_mpi_vdec_set_chn_param", 3},
                 {"pf_mpi_vdec_start_recv_stream", 3}};
    sample_vdec_attr a[3] = {vt::vdec_attr(PF_PT_H264, 64, 64), vt::vdec_attr(PF_PT_H264, 64, 64),
                             vt::vdec_attr(PF_PT_H264, 64, 64)};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.op);
        pfh::inject_fault(c.op, c.nth, 0xA0058099);
        vt::Capture cap;
        EXPECT_EQ(sample_comm_vdec_start(3, a, 3), static_cast<int32_t>(0xA0058099));
        // The red line names the call, the channel and the routine, so the failing step can be
        // told from the output.
        EXPECT_NE(cap.stop().out.find(std::string("\033[0;31m") + c.op +
                                      " chn 2 failed at sample_comm_vdec_start: LINE: "),
                  std::string::npos);
        EXPECT_TRUE(pfh::vdec_channel(0).receiving);
        EXPECT_TRUE(pfh::vdec_channel(1).receiving);
        // The caller stops what was started; channel 2 exists but does not
        // receive, or was never made.
        pf_mpi_vdec_stop_recv_stream(2);
        // The results of these two calls are ignored, because after a failed creation there is no
        // channel 2 to stop or destroy.
        pf_mpi_vdec_destroy_chn(2);
        // The argument is a count, so this stops channels 0 and 1.
        EXPECT_EQ(sample_comm_vdec_stop(2), 0);
        // The next row counts its uses from one again, so nothing of this row's fault may remain.
        pfh::clear_faults();
    }
    // Stopping reports its failures as starting does, with the platform's code and a line naming
    // the channel.
    pfh::inject_fault("pf_mpi_vdec_destroy_chn", 1, 0xA0058009);
    ASSERT_EQ(sample_comm_vdec_start(1, a, 1), 0);
    vt::Capture cap;
    EXPECT_EQ(sample_comm_vdec_stop(1), static_cast<int32_t>(0xA0058009));
    EXPECT_NE(cap.stop().out.find("pf_mpi_vdec_destroy_chn chn 0 failed at sample_comm_vdec_stop"),
              std::string::npos);
}

} // namespace
