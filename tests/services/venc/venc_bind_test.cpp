// An encoder channel bound to a processing channel encodes the frames that
// channel makes, on the stand-in's virtual clock: capture -> processing ->
// encoder, with the frames driven by reading the other processing channel.
#include <gtest/gtest.h>

#include "media/sample_comm_sys.h"
#include "media/sample_comm_vi.h"
#include "media/sample_comm_vpss.h"
#include "pf/sys.h"
#include "pf/vb.h"
#include "pf/vpss.h"
#include "pf_host/capture.h"
#include "pf_host/clock.h"
#include "pf_host/test_api.h"
#include "pf_host/venc.h"
#include "services/venc/sample_comm_venc.h"
#include "test_support/capture.h"

namespace
{

constexpr uint32_t kW = 1280;
constexpr uint32_t kH = 720;

class VencBind : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        pfh::reset();
        pfh::use_virtual_clock(true);
    }
    void TearDown() override { pfh::reset(); }

    // Capture channel 0 into group 0: channel 0 scaled to 640 x 360,
    // channel 1 at the captured 1280 x 720.
    void bring_up()
    {
        vb_config cfg{};
        cfg.max_pool_cnt = 128;
        cfg.pool[0].blk_size = kW * kH * 3 / 2;
        cfg.pool[0].blk_cnt = 16;
        ASSERT_EQ(sample_comm_sys_init(&cfg), 0);
        vi_info info{1, 1, 1, 4, 1, 0, 720, 480};
        ASSERT_EQ(sample_common_vi_start_vi(1, 1, &info), 0);
        vpss_grp_attr g{};
        g.word[0] = 1;
        g.word[2] = 1;
        g.word[VPSS_GRP_WORD_MAX_W] = 1920;
        g.word[VPSS_GRP_WORD_MAX_H] = 1080;
        g.word[VPSS_GRP_WORD_PIX_FMT] = 28;
        vpss_chn_attr c[4]{};
        for (vpss_chn_attr &a : c) {
            a.word[VPSS_CHN_WORD_WIDTH] = kW;
            a.word[VPSS_CHN_WORD_HEIGHT] = kH;
            a.word[VPSS_CHN_WORD_PIX_FMT] = 28;
        }
        c[0].word[VPSS_CHN_WORD_WIDTH] = 640;
        c[0].word[VPSS_CHN_WORD_HEIGHT] = 360;
        uint32_t en[4] = {1, 1, 0, 0};
        ASSERT_EQ(sample_common_vpss_start(0, en, &g, c, 4), 0);
        ASSERT_EQ(sample_comm_vi_bind_vpss(0, 0, 0, 0), 0);
    }

    // Makes `n` frames enter the group by reading processing channel
    // `chn`; the frames the group took.
    uint64_t drive(uint32_t chn, int n)
    {
        uint64_t before = pfh::processing_counters().frames_in;
        for (int i = 0; i < n; ++i) {
            video_frame_info f{};
            EXPECT_EQ(pf_mpi_vpss_get_chn_frame(0, chn, &f, 200), 0);
            EXPECT_EQ(pf_mpi_vpss_release_chn_frame(0, chn, &f), 0);
        }
        return pfh::processing_counters().frames_in - before;
    }
};

TEST_F(VencBind, BoundChannelEncodesEveryFrameOfItsProcessingChannel)
{
    const struct {
        const char *name;
        int32_t vpss_chn; // bound to encoder channel 0; -1 none
        pic_size_type size;
        bool receiving;
        uint32_t read_chn; // the processing channel read to drive frames
        bool fed;
    } cases[] = {
        {"scaled channel, receiving", 0, PIC_640X360, true, 1, true},
        {"pass-through channel, receiving", 1, PIC_1280X720, true, 0, true},
        {"read and bound channel alike", 1, PIC_1280X720, true, 1, true},
        {"bound, not receiving", 0, PIC_640X360, false, 1, false},
        {"not bound", -1, PIC_1280X720, true, 1, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        pfh::reset();
        bring_up();
        venc_start_param req{};
        req.size_type = c.size;
        req.payload_type = PF_PT_H264;
        ASSERT_EQ(sample_comm_venc_get_gop_attr(0, &req.gop_attr), 0);
        vt::Capture cap;
        ASSERT_EQ(c.receiving ? sample_comm_venc_start(0, &req) : sample_comm_venc_create(0, &req), 0);
        if (c.vpss_chn >= 0) {
            ASSERT_EQ(sample_comm_vpss_bind_venc(0, c.vpss_chn, 0), 0);
        }
        uint64_t frames = drive(c.read_chn, 5);
        ASSERT_GE(frames, 5u);
        pfh::VencCounters k = pfh::venc_counters(0);
        EXPECT_EQ(k.frames, c.fed ? frames : 0u);
        EXPECT_EQ(k.streams, k.frames);
        EXPECT_EQ(k.dropped, 0u);
        if (c.fed) {
            // The first picture is a key one: parameter sets, then its slice.
            venc_pack packs[3];
            venc_stream s{};
            s.pack = packs;
            s.pack_count = 3;
            ASSERT_EQ(pf_mpi_venc_get_stream(0, &s, 0), 0);
            ASSERT_EQ(s.pack_count, 3u);
            const auto *sps = reinterpret_cast<const uint8_t *>(static_cast<uintptr_t>(packs[0].virt_addr));
            EXPECT_EQ(std::string(sps, sps + 5), std::string("\0\0\0\1\x67", 5));
            ASSERT_EQ(pf_mpi_venc_release_stream(0, &s), 0);
            // Unbound, the channel takes nothing more.
            ASSERT_EQ(sample_comm_vpss_un_bind_venc(0, c.vpss_chn, 0), 0);
            drive(c.read_chn, 2);
            EXPECT_EQ(pfh::venc_counters(0).frames, frames);
        }
        ASSERT_EQ(sample_comm_venc_stop(0), 0);
        cap.stop();
        EXPECT_EQ(pfh::processing_counters().held_now, 0u);
    }
}

} // namespace
