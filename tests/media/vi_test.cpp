// Capture set-up: decoder requests, layout and size tables, device and
// channel starts, the whole start and stop.
#include <fcntl.h>

#include <gtest/gtest.h>

#include "media/sample_comm_vi.h"
#include "pf/sys.h"
#include "pf/vb.h"
#include "pf_host/chips.h"
#include "pf_host/test_api.h"
#include "test_support/capture.h"

namespace
{

// Starts the system before a test body, as the capture calls are tested on a running platform. A
// failed assertion in SetUp makes the framework skip the body, so a test does not run on a system
// that did not start.
class Vi : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        pfh::reset();
        ASSERT_EQ(pf_mpi_sys_init(), 0);
    }
    void TearDown() override { pfh::reset(); }
};

// Picks the journal lines that begin with the prefix, keeping their order and repeats so a test
// can compare whole call sequences. The rfind call with position 0 can match at the start of the
// line and nowhere else.
std::vector<std::string> ops_of(const std::vector<std::string> &journal, const std::string &prefix)
{
    std::vector<std::string> out;
    for (const std::string &l : journal) {
        if (l.rfind(prefix, 0) == 0) {
            out.push_back(l);
        }
    }
    return out;
}

// One expected decoder setting: fmt depends on both the mode and the ntsc flag, port on the mode
// alone. Mode 1, for example, expects format 20 with the flag set and 21 without, and port 1 in
// both.
struct DecoderCase {
    uint32_t mode, ntsc;
    uint8_t fmt, port;
};

// Checks the full byte content and order of the eight requests. The four format requests come
// first at index ch, the four port requests follow at index 4 + ch.
TEST_F(Vi, DecoderGetsFourFormatRequestsThenFourPortRequests)
{
    const DecoderCase cases[] = {{0, 1, 3, 7},  {0, 0, 2, 7},  {1, 1, 20, 1},
                                 {1, 0, 21, 1}, {4, 1, 16, 6}, {4, 0, 17, 6}};
    for (const DecoderCase &c : cases) {
        SCOPED_TRACE("mode " + std::to_string(c.mode) + " ntsc " + std::to_string(c.ntsc));
        pfh::reset();
        ASSERT_EQ(sample_common_vi_start_ad(c.mode, c.ntsc), 0);
        std::vector<pfh::ChipRequest> reqs = pfh::decoder_requests();
        ASSERT_EQ(reqs.size(), 8u);
        for (uint8_t ch = 0; ch < 4; ++ch) {
            // The comparison covers the whole argument buffer, so bytes that are not set here must
            // be sent as zero. For channel 2 in mode 1 with ntsc set, the bytes begin 2, 0, 20, 0.
            std::vector<uint8_t> fmt(pfh::kDecoderArgSize, 0);
            fmt[0] = ch;
            // The flag is sent inverted: ntsc 1 becomes byte 0, and ntsc 0 becomes byte 1.
            fmt[1] = c.ntsc ? 0 : 1;
            fmt[2] = c.fmt;
            EXPECT_EQ(reqs[ch].request, 19u);
            EXPECT_EQ(reqs[ch].arg, fmt);
            // The channel number goes into bytes 1 and 3 and byte 0 stays zero, unlike the format
            // request. Channel 2 in mode 1 gives 0, 2, 1, 2.
            std::vector<uint8_t> port(pfh::kDecoderArgSize, 0);
            port[1] = ch;
            port[2] = c.port;
            port[3] = ch;
            EXPECT_EQ(reqs[4 + ch].request, 20u);
            EXPECT_EQ(reqs[4 + ch].arg, port);
            EXPECT_TRUE(pfh::decoder_channel_ready(ch));
        }
        // A list with one entry means that the device was opened once for all eight requests; the
        // open count of 0 then shows it was closed again.
        EXPECT_EQ(pfh::decoder_open_flags(), std::vector<int>{O_RDWR});
        EXPECT_EQ(pfh::decoder_open_count(), 0u);
    }
}

// The modes listed are ones the decoder set-up does not accept; 0, 1 and 4 are the ones that pass
// in the test above. The inner function reports first, then its caller, and no request may go out.
TEST_F(Vi, DecoderRefusesOtherModesAfterOpeningAndClosesAgain)
{
    for (uint32_t mode : {2u, 3u, 5u, 6u, 7u, 8u, 9u}) {
        SCOPED_TRACE(mode);
        pfh::reset();
        vt::Capture cap;
        EXPECT_EQ(sample_common_vi_start_ad(mode, 1), -1);
        vt::Output out = cap.stop();
        EXPECT_TRUE(vt::contains_in_order(out.out_lines(),
                                          {{"sample_nvp6158_cfg", "vi mode invaild!"},
                                           {"sample_common_vi_start_ad", "nvp6158 config failed!"}}));
        EXPECT_TRUE(pfh::decoder_requests().empty());
        EXPECT_EQ(pfh::decoder_open_count(), 0u);
    }
}

TEST_F(Vi, DecoderOpenFailureSendsNothing)
{
    pfh::inject_fault("dev:/dev/nvp6124_ex:open", 1, -1);
    vt::Capture cap;
    EXPECT_EQ(sample_nvp6158_cfg(1, 1), -1);
    EXPECT_NE(cap.stop().out.find("open nvp6158 (/dev/nvp6124_ex) fail\n"), std::string::npos);
    EXPECT_TRUE(pfh::decoder_requests().empty());
}

// Requests are sent in a fixed order, so the second ioctl is the format request for channel 1,
// which is what the message must name. The sequence carries on: eight requests are recorded, the
// failed one included, and channel 1 alone is checked as not ready.
TEST_F(Vi, FailedDecoderRequestIsPrintedAndTheStartStillSucceeds)
{
    pfh::inject_fault("dev:/dev/nvp6124_ex:ioctl", 2, -1);
    vt::Capture cap;
    EXPECT_EQ(sample_nvp6158_cfg(1, 1), 0);
    vt::Output out = cap.stop();
    EXPECT_TRUE(vt::contains_in_order(out.out_lines(),
                                      {{"nvp6158_request", "nvp6158 request 19 for chn 1 failed!"}}));
    EXPECT_EQ(pfh::decoder_requests().size(), 8u);
    EXPECT_FALSE(pfh::decoder_channel_ready(1));
    EXPECT_TRUE(pfh::decoder_channel_ready(0));
}

TEST_F(Vi, SizeTypesAndSizesByMode)
{
    // Indexed by mode: mode 0 gives type 4, modes 1 to 3 give 5, mode 4 gives 6 and modes 5 to 10
    // give 24. A type is returned even for modes that the size lookup below refuses, so success
    // here does not mean that a mode is usable.
    const uint32_t types[] = {4, 5, 5, 5, 6, 24, 24, 24, 24, 24, 24};
    for (uint32_t mode = 0; mode < 11; ++mode) {
        pic_size_type t{};
        EXPECT_EQ(sample_common_vi_get_size_by_mode(mode, &t), 0);
        EXPECT_EQ(t, types[mode]) << mode;
    }
    EXPECT_EQ(sample_common_vi_get_size_by_mode(1, nullptr), -1);

    struct SizeCase {
        uint32_t mode, ntsc;
        int32_t ret;
        uint32_t w, h;
    };
    // Mode 0 is the one tried with both settings of the flag, and its height changes from 480 to
    // 576. The rows with -1 expect zero sizes.
    const SizeCase sizes[] = {{0, 1, 0, 960, 480},   {0, 0, 0, 960, 576},  {1, 1, 0, 1280, 720},
                              {2, 0, 0, 1280, 720},  {3, 1, 0, 1280, 720}, {4, 1, 0, 1920, 1080},
                              {8, 1, 0, 3840, 2160}, {5, 1, -1, 0, 0},     {6, 1, -1, 0, 0},
                              {7, 1, -1, 0, 0},      {9, 1, -1, 0, 0}};
    for (const SizeCase &c : sizes) {
        // The corner starts at 7, 7 so that the zero checks prove it is written, on the refused
        // modes as well. Width and height start at 0, which is what those modes must leave.
        vi_rect r{7, 7, 0, 0};
        pic_size s{0, 0};
        vt::Capture cap;
        EXPECT_EQ(sample_common_vi_mode_to_size(c.mode, c.ntsc, &r, &s), c.ret) << c.mode;
        std::string out = cap.stop().out;
        EXPECT_EQ(r.x, 0);
        EXPECT_EQ(r.y, 0);
        EXPECT_EQ(r.width, c.w);
        EXPECT_EQ(s.height, c.h);
        EXPECT_EQ(out.find("vi mode invaild!") != std::string::npos, c.ret != 0);
    }
    pic_size s{};
    EXPECT_EQ(sample_common_vi_mode_to_size(1, 1, nullptr, &s), -1);
}

// The same layout can be had from the mode lookup or from a filler for one or two modes. Both must
// produce identical records, so a change to one path has to be made in the other too.
TEST_F(Vi, LayoutTableAndItsFillers)
{
    struct LayoutCase {
        uint32_t mode;
        vi_info want;
        int32_t (*filler)(uint32_t, vi_info *);
    };
    const LayoutCase cases[] = {
        {0, {4, 1, 16, 1, 0, 0, 960, 576}, sample_common_vi_fill_param_mode0_mode3},
        {1, {4, 1, 4, 4, 1, 1, 720, 480}, sample_common_vi_fill_param_mode1},
        {2, {2, 1, 4, 2, 1, 1, 720, 480}, sample_common_vi_fill_param_mode2_mode4},
        {3, {4, 1, 16, 1, 1, 0, 1280, 720}, sample_common_vi_fill_param_mode0_mode3},
        {4, {2, 1, 4, 2, 1, 1, 1280, 720}, sample_common_vi_fill_param_mode2_mode4},
        {8, {8, 1, 8, 4, 1, 1, 1280, 720}, sample_common_vi_fill_param_mode8},
    };
    for (const LayoutCase &c : cases) {
        vi_info a{};
        vi_info b{};
        ASSERT_EQ(sample_common_vi_mode_to_param(c.mode, &a), 0);
        ASSERT_EQ(c.filler(c.mode, &b), 0);
        // Compares the complete record, so a field added to vi_info needs a value in the table
        // rows as well.
        EXPECT_EQ(memcmp(&a, &c.want, sizeof(a)), 0) << c.mode;
        EXPECT_EQ(memcmp(&b, &c.want, sizeof(b)), 0) << c.mode;
        // Hands the filler a mode it does not serve. Mode 1 is wrong for the other fillers, and
        // the mode 1 filler gets 8 instead.
        EXPECT_EQ(c.filler(c.mode == 1 ? 8 : 1, &b), -1);
    }
    vi_info info{};
    for (uint32_t mode : {5u, 6u, 7u, 9u}) {
        vt::Capture cap;
        EXPECT_EQ(sample_common_vi_mode_to_param(mode, &info), -1);
        EXPECT_NE(cap.stop().out.find("vi_mode invalid !"), std::string::npos);
    }
    EXPECT_EQ(sample_common_vi_mode_to_param(1, nullptr), -1);
    EXPECT_EQ(sample_common_vi_reserved(), 0);
}

// Word 0 selects what happens. With 0, word 2 depends on the device number and word 3 is left
// alone; with 1 or 3, both masks are fixed whatever the device; with 2, nothing changes.
TEST_F(Vi, MaskStep)
{
    struct MaskCase {
        uint32_t word0, dev, w2, w3, w5;
    };
    const MaskCase cases[] = {{0, 0, 0xFF0, 0xAA, 2},
                              {0, 1, 0xFF000, 0xAA, 2},
                              {1, 0, 0xFF0, 0xFF000, 1},
                              {3, 5, 0xFF0, 0xFF000, 1},
                              {2, 0, 0xBB, 0xAA, 9}};
    for (const MaskCase &c : cases) {
        vi_dev_attr a{};
        a.word[0] = c.word0;
        // These three start values differ from the results that the step writes, so an untouched
        // word can be told from a written one.
        a.word[2] = 0xBB;
        a.word[3] = 0xAA;
        a.word[5] = 9;
        sample_common_vi_set_dev_mask(c.dev, &a);
        EXPECT_EQ(a.word[2], c.w2) << c.word0;
        EXPECT_EQ(a.word[3], c.w3) << c.word0;
        EXPECT_EQ(a.word[5], c.w5) << c.word0;
    }
    // Nothing is asserted: the call just has to return without touching the null pointer.
    sample_common_vi_set_dev_mask(0, nullptr);
}

// Starts a device per mode and reads its attributes back. Word 0 stays zero in the expected
// record, so the mask step takes its device-dependent branch: devices 0 and 2 get 0xFF0, devices 1
// and 3 get 0xFF000.
TEST_F(Vi, DeviceStartWordsByMode)
{
    struct DevCase {
        uint32_t mode, dev, w1, w2, w4;
    };
    const DevCase cases[] = {{0, 0, 2, 0xFF0, 0}, {1, 0, 0, 0xFF0, 0}, {1, 1, 0, 0xFF000, 0},
                             {2, 0, 1, 0xFF0, 0}, {3, 2, 2, 0xFF0, 2}, {4, 3, 1, 0xFF000, 2},
                             {8, 0, 0, 0xFF0, 2}};
    for (const DevCase &c : cases) {
        SCOPED_TRACE(c.mode);
        ASSERT_EQ(sample_common_vi_start_dev(c.dev, c.mode), 0);
        vi_dev_attr a{};
        ASSERT_EQ(pf_mpi_vi_get_dev_attr(c.dev, &a), 0);
        vi_dev_attr want{};
        want.word[1] = c.w1;
        want.word[2] = c.w2;
        want.word[4] = c.w4;
        want.word[5] = 2;
        want.word[10] = 1;
        EXPECT_EQ(memcmp(&a, &want, sizeof(a)), 0);
        // Device 0 appears in several rows, so it is switched off again before the next mode
        // configures it.
        EXPECT_EQ(pf_mpi_vi_disable_dev(c.dev), 0);
    }
    for (uint32_t mode : {5u, 6u, 7u, 9u}) {
        vt::Capture cap;
        EXPECT_EQ(sample_common_vi_start_dev(0, mode), -1);
        EXPECT_NE(cap.stop().out.find("vi mode invaild!"), std::string::npos);
    }
    // Equals the number of rows above, which shows that the refused modes stop before reaching the
    // platform. Adding a row means raising this number.
    EXPECT_EQ(pfh::call_count("pf_mpi_vi_set_dev_attr"), 7u);
}

TEST_F(Vi, DeviceStartPassesPlatformCodes)
{
    const int32_t code = pf_err(PF_ID_VI, PF_ERR_BUSY);
    // The order matters: in the first round the attribute call fails and the enable call is not
    // reached. In the second round that fault is used up, so the attributes are accepted and the
    // enable call fails.
    for (const char *op : {"pf_mpi_vi_set_dev_attr", "pf_mpi_vi_enable_dev"}) {
        pfh::inject_fault(op, 1, code);
        vt::Capture cap;
        EXPECT_EQ(sample_common_vi_start_dev(0, 1), code);
        EXPECT_NE(cap.stop().out.find(std::string(op) + " failed 0xa0108015"), std::string::npos);
    }
}

// Starts channel 0 with a minor channel, which lands on the next number, 1. Then channel 2 is
// started without one.
TEST_F(Vi, ChannelStartWithAndWithoutMinorChannel)
{
    ASSERT_EQ(sample_common_vi_start_dev(0, 1), 0);
    vi_rect rect{0, 0, 1280, 720};
    pic_size size{1280, 720};
    vi_info info{1, 1, 1, 4, 1, 1, 720, 480};
    ASSERT_EQ(sample_common_vi_start_chn(0, &rect, &size, &info), 0);
    vi_chn_attr main{};
    vi_chn_attr minor{};
    ASSERT_EQ(pf_mpi_vi_get_chn_attr(0, &main), 0);
    ASSERT_EQ(pf_mpi_vi_get_chn_attr(1, &minor), 0);
    const vi_chn_attr want = {{0, 0, 1280, 720, 1280, 720, 2, 1, 28, 0, 0, 2, 0xFFFFFFFFu, 0xFFFFFFFFu}};
    EXPECT_EQ(memcmp(&main, &want, sizeof(main)), 0);
    vi_chn_attr want_minor = want;
    // The minor channel shares the capture rectangle and the other settings; words 4 and 5 alone
    // differ, taking the 720 x 480 from the end of the layout record instead of the main size.
    want_minor.word[4] = 720;
    want_minor.word[5] = 480;
    EXPECT_EQ(memcmp(&minor, &want_minor, sizeof(minor)), 0);
    EXPECT_EQ(pfh::call_count("pf_mpi_vi_enable_chn"), 2u);

    info.minor_enable = 0;
    info.chn_mode = 0;
    ASSERT_EQ(sample_common_vi_start_chn(2, &rect, &size, &info), 0);
    // The count stays at 1 from the first start although the layout still holds 720 x 480, so a
    // size by itself does not start a minor channel.
    EXPECT_EQ(pfh::call_count("pf_mpi_vi_set_minor_chn_attr"), 1u);
    EXPECT_EQ(sample_common_vi_start_chn(4, nullptr, &size, &info), -1);
    EXPECT_EQ(sample_common_vi_start_chn(4, &rect, &size, nullptr), -1);
}

// Takes the smallest layout, one device and one channel without a minor one, through start and
// stop. Channel 1 must therefore report that it is not configured.
TEST_F(Vi, RoadStartAndStop)
{
    vi_info info{1, 1, 1, 4, 1, 0, 720, 480};
    ASSERT_EQ(sample_common_vi_start_vi(1, 1, &info), 0);
    vi_chn_attr a{};
    ASSERT_EQ(pf_mpi_vi_get_chn_attr(0, &a), 0);
    EXPECT_EQ(a.word[2], 1280u);
    EXPECT_EQ(a.word[7], 1u);
    EXPECT_EQ(pf_mpi_vi_get_chn_attr(1, &a), pf_err(PF_ID_VI, PF_ERR_NOT_CONFIG));
    ASSERT_EQ(sample_common_vi_stop(1, &info), 0);
    std::vector<std::string> ops = ops_of(pfh::journal_lines(), "pf_mpi_vi_disable");
    // Channels go down before their device. Two channel calls are expected although one channel
    // was started, so the stop also disables a channel that the start left alone.
    EXPECT_EQ(ops, (std::vector<std::string>{"pf_mpi_vi_disable_chn", "pf_mpi_vi_disable_chn",
                                             "pf_mpi_vi_disable_dev"}));
}

// These modes have a layout and a size, so they get as far as the decoder, which refuses them. The
// messages run from the innermost function outwards, and no device may be configured by then.
TEST_F(Vi, ModesThatFailAtTheDecoderStartNoDevice)
{
    for (uint32_t mode : {2u, 3u, 8u}) {
        vi_info info{};
        ASSERT_EQ(sample_common_vi_mode_to_param(mode, &info), 0);
        vt::Capture cap;
        EXPECT_EQ(sample_common_vi_start_vi(mode, 1, &info), -1);
        EXPECT_TRUE(vt::contains_in_order(cap.stop().out_lines(),
                                          {{"sample_nvp6158_cfg", "vi mode invaild!"},
                                           {"sample_common_vi_start_ad", "nvp6158 config failed!"},
                                           {"sample_common_vi_start_vi", "vi start ad failed!"}}));
        EXPECT_EQ(pfh::call_count("pf_mpi_vi_set_dev_attr"), 0u);
    }
    vi_info info{};
    vt::Capture cap;
    // Mode 5 fails earlier, at the size lookup, which shows that the size is worked out before the
    // decoder is started.
    EXPECT_EQ(sample_common_vi_start_vi(5, 1, &info), -1);
    EXPECT_NE(cap.stop().out.find("vi get size failed!"), std::string::npos);
    EXPECT_EQ(sample_common_vi_start_vi(1, 1, nullptr), -1);
}

TEST_F(Vi, EmptyOrNegativeLayoutsStartAndStopNothing)
{
    for (int32_t n : {0, -1}) {
        // The same n stands in both count fields, so neither devices nor channels are looped over.
        // Zero and negative counts are successful no-ops for the capture calls, not errors.
        vi_info info{n, 1, n, 4, 1, 0, 0, 0};
        EXPECT_EQ(sample_common_vi_start_vi(1, 1, &info), 0);
        EXPECT_EQ(sample_common_vi_stop(1, &info), 0);
    }
    EXPECT_EQ(pfh::call_count("pf_mpi_vi_set_dev_attr"), 0u);
    EXPECT_EQ(pfh::call_count("pf_mpi_vi_disable_chn"), 0u);
    EXPECT_EQ(pfh::call_count("pf_mpi_vi_disable_dev"), 0u);
}

TEST_F(Vi, StartFailuresAreNotUndoneAndStopFailuresReturnAtOnce)
{
    vi_info info{1, 1, 1, 4, 1, 0, 720, 480};
    pfh::inject_fault("pf_mpi_vi_enable_chn", 1, pf_err(PF_ID_VI, PF_ERR_BUSY));
    vt::Capture cap;
    // The start folds the platform code into -1 and leaves the real code in the printed line,
    // whereas the stop below returns the platform code itself.
    EXPECT_EQ(sample_common_vi_start_vi(1, 1, &info), -1);
    EXPECT_NE(cap.stop().out.find("sample_common_vi_start_chn failed with 0xa0108015"), std::string::npos);
    vi_dev_attr d{};
    EXPECT_EQ(pf_mpi_vi_get_dev_attr(0, &d), 0); // the device stays set up and enabled
    EXPECT_EQ(pf_mpi_vi_disable_dev(0), 0);

    pfh::inject_fault("pf_mpi_vi_disable_chn", 1, pf_err(PF_ID_VI, PF_ERR_BUSY));
    vt::Capture cap2;
    EXPECT_EQ(sample_common_vi_stop(1, &info), pf_err(PF_ID_VI, PF_ERR_BUSY));
    EXPECT_NE(cap2.stop().out.find("pf_mpi_vi_disable_chn failed!"), std::string::npos);
    // The one call counted is the test's own a few lines up. The stop returned at the failed
    // channel and did not get to the device.
    EXPECT_EQ(pfh::call_count("pf_mpi_vi_disable_dev"), 1u);
}

} // namespace
