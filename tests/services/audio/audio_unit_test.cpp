// The audio units as the services start and stop them: input with its
// options, output with HDMI audio on device 1, encoder and decoder channels,
// the bindings and the codec configuration.
#include <gtest/gtest.h>

#include <string>

#include "media/sample_comm_vo.h"
#include "pf/hdmi.h"
#include "pf/sys.h"
#include "pf/vo.h"
#include "pf_host/audio.h"
#include "pf_host/display.h"
#include "pf_host/es8388.h"
#include "pf_host/media.h"
#include "pf_host/test_api.h"
#include "services/audio/sample_comm_audio.h"
#include "test_support/capture.h"

namespace
{

// Starts from a zeroed block and fills the words that vary between tests; the rest are fixed here.
// Later expectations lean on the fixed ones: the encoder test reads back 320 points and a buffer
// of 30, and the HDMI test watches the clock select word fall from 1 to 0. A test that needs
// another work mode overwrites that word afterwards.
aio_attr make_attr(uint32_t rate, uint32_t bit_width, uint32_t snd_mode, uint32_t chn_cnt)
{
    aio_attr a = {};
    a.word[AIO_ATTR_SAMPLE_RATE] = rate;
    a.word[AIO_ATTR_BIT_WIDTH] = bit_width;
    a.word[AIO_ATTR_WORK_MODE] = 0;
    a.word[AIO_ATTR_SND_MODE] = snd_mode;
    a.word[AIO_ATTR_FRAME_NUM] = 30;
    a.word[AIO_ATTR_POINT_NUM] = 320;
    a.word[AIO_ATTR_CHN_CNT] = chn_cnt;
    a.word[AIO_ATTR_CLK_SEL] = 1;
    return a;
}

// Formats a code the way the expected messages carry it. The cast matters for negative codes: -1
// becomes 0xffffffff. The longest result is 0x, eight digits and the terminator, 11 bytes, so the
// buffer of 16 holds it.
std::string hex(int32_t code)
{
    char b[16];
    snprintf(b, sizeof b, "%#x", static_cast<unsigned>(code));
    return b;
}

// The platform state behind pfh is shared by the whole process, so it is reset both before and
// after a test. Tests that loop over cases repeat the same reset and init per row, because their
// call counts and masks must start from zero. The zeroed vqe_ matters mainly by its address:
// passing it rather than null is what asks for enhancement.
class AudioUnitTest : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        pfh::reset();
        // A fatal failure here makes gtest skip the test body, so no test runs on a platform that
        // did not initialise.
        ASSERT_EQ(pf_mpi_sys_init(), 0);
    }
    void TearDown() override { pfh::reset(); }
    ai_vqe_attr vqe_ = {};
};

// Start and stop count channels differently. With sound mode 1 the start halves the count, 2 / 2 =
// 1, so only channel 0 comes up and the masks are 0x1. The stop takes the count as given and
// disables both channels.
TEST_F(AudioUnitTest, StereoInputEnablesHalfItsChannelsAndTheStopDisablesThemAll)
{
    aio_attr a = make_attr(48000, 1, 1, 2);
    // In order: resample rate, resample switch, enhancement attributes, enhancement type. Here
    // resampling to 16000 is on and enhancement is off.
    audio_ai_vqe_cfg opts = {16000, 1, nullptr, 0};
    ASSERT_EQ(sample_comm_audio_start_ai(0, 2, &a, &opts, 0), 0);
    pfh::AudioDevState s = pfh::ai_dev_state(0);
    EXPECT_TRUE(s.enabled);
    EXPECT_EQ(s.chn_mask, 1u);
    EXPECT_EQ(s.resample_mask, 1u);
    EXPECT_EQ(pfh::ai_counters(0, 0).resample_rate, 16000u);

    // The last two arguments choose what is undone before the channels: resampling (1) and
    // enhancement (0). That is why two resample disables are counted but no enhancement disable.
    ASSERT_EQ(sample_comm_audio_stop_ai(0, 2, 1, 0), 0);
    EXPECT_EQ(pfh::call_count("pf_mpi_ai_disable_resample"), 2u);
    EXPECT_EQ(pfh::call_count("pf_mpi_ai_disable_chn"), 2u);
    EXPECT_EQ(pfh::call_count("pf_mpi_ai_disable_vqe"), 0u);
    EXPECT_FALSE(pfh::ai_dev_state(0).enabled);
}

// Enhancement is set up per channel in two steps, attributes first and then the enable. The rows
// cover both supported types, the cases where it is skipped, an unknown type and a failure in
// either step.
TEST_F(AudioUnitTest, InputVoiceQualityOptions)
{
    struct Case {
        uint32_t vqe_type;
        bool attr;
        const char *fault; // operation made to fail once
        int32_t want;
        uint32_t want_vqe_type;
        uint32_t vqe_mask;
        std::string text; // printed by sample_comm_audio_start_ai_vqe, if any
    };
    // The same code is injected and expected back, which shows that the start returns the
    // platform's code unchanged. The unknown type 3 has no platform code to pass on and gives -1.
    const int32_t f = pf_err(PF_ID_AI, PF_ERR_ILLEGAL_PARAM);
    // A mask of 3 means channels 0 and 1 both have enhancement. In the last row the enable fails
    // after the attributes were accepted, so the type already reads 1 while the mask stays 0.
    const Case cases[] = {
        {0, true, nullptr, 0, 0, 0, ""},
        {1, true, nullptr, 0, 1, 3, ""},
        {2, true, nullptr, 0, 2, 3, ""},
        {1, false, nullptr, 0, 0, 0, ""}, // no attributes: no enhancement
        {3, true, nullptr, -1, 0, 0, "set_ai_vqe3(0,0) failed with 0xffffffff"},
        {1, true, "pf_mpi_ai_set_record_vqe_attr", f, 0, 0, "set_ai_vqe1(0,0) failed with " + hex(f)},
        {2, true, "pf_mpi_ai_set_talk_vqe_attr", f, 0, 0, "set_ai_vqe2(0,0) failed with " + hex(f)},
        {1, true, "pf_mpi_ai_enable_vqe", f, 1, 0, "pf_mpi_ai_enable_vqe(0,0) failed with " + hex(f)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE("vqe_type " + std::to_string(c.vqe_type) + (c.fault ? std::string(" ") + c.fault : ""));
        pfh::reset();
        ASSERT_EQ(pf_mpi_sys_init(), 0);
        if (c.fault != nullptr) {
            // Failing the first call hits channel 0, which is why the messages name (0,0) and no
            // channel ends up in the mask.
            pfh::inject_fault(c.fault, 1, f);
        }
        aio_attr a = make_attr(8000, 1, 0, 2);
        audio_ai_vqe_cfg opts = {0, 0, c.attr ? &vqe_ : nullptr, c.vqe_type};
        // Opened after the setup calls, so the captured text belongs to the start alone.
        vt::Capture cap;
        EXPECT_EQ(sample_comm_audio_start_ai(0, 2, &a, &opts, 1), c.want);
        vt::Output out = cap.stop();
        EXPECT_EQ(pfh::ai_counters(0, 0).vqe_type, c.want_vqe_type);
        EXPECT_EQ(pfh::ai_dev_state(0).vqe_mask, c.vqe_mask);
        // The output is compared whole. A successful start must print nothing, and a failed one
        // must print just the inner function's line, with no second message from
        // sample_comm_audio_start_ai.
        if (c.text.empty()) {
            EXPECT_EQ(out.out, "");
        } else {
            EXPECT_EQ(out.out, "sample_comm_audio_start_ai_vqe: " + c.text + "\n");
        }
    }
}

// Covers each platform call in the start and in the stop. In both directions the caller gets the
// platform's own code back, unlike the output start, which turns its failures into -1.
TEST_F(AudioUnitTest, InputStartAndStopFailuresPassTheCodeOn)
{
    struct Case {
        const char *op;
        // Which call of op fails, counted from 1. In a loop over two channels the second call
        // belongs to channel 1, hence the (1,1) in the message for pf_mpi_ai_enable_chn.
        int nth;
        bool stop; // the failure is in the stop
        std::string text;
    };
    const int32_t f = pf_err(PF_ID_AI, PF_ERR_NOT_PERM);
    // The op must be the platform function's real name, while the text is what the unit prints.
    // They can differ: pf_mpi_ai_enable_resample is reported as pf_mpi_ai_enable_re_smp.
    const Case cases[] = {
        {"pf_mpi_ai_set_pub_attr", 1, false,
         "sample_comm_audio_start_ai: pf_mpi_ai_set_pub_attr(1) failed with "},
        {"pf_mpi_ai_enable", 1, false, "sample_comm_audio_start_ai: pf_mpi_ai_enable(1) failed with "},
        {"pf_mpi_ai_enable_chn", 2, false,
         "sample_comm_audio_start_ai: pf_mpi_ai_enable_chn(1,1) failed with "},
        {"pf_mpi_ai_enable_resample", 1, false,
         "sample_comm_audio_start_ai: pf_mpi_ai_enable_re_smp(1,0) failed with "},
        {"pf_mpi_ai_disable_resample", 2, true, "[func]:sample_comm_audio_stop_ai [line]:"},
        {"pf_mpi_ai_disable_vqe", 1, true, "[func]:sample_comm_audio_stop_ai [line]:"},
        {"pf_mpi_ai_disable_chn", 2, true, "[func]:sample_comm_audio_stop_ai [line]:"},
        {"pf_mpi_ai_disable", 1, true, "[func]:sample_comm_audio_stop_ai [line]:"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.op);
        pfh::reset();
        ASSERT_EQ(pf_mpi_sys_init(), 0);
        aio_attr a = make_attr(8000, 1, 0, 2);
        audio_ai_vqe_cfg opts = {16000, 1, nullptr, 0};
        // A start failure has to be armed before the start. A stop failure is armed only after the
        // start has succeeded, so that the stop has a running device to work on.
        if (!c.stop) {
            pfh::inject_fault(c.op, c.nth, f);
        }
        vt::Capture cap;
        int32_t r = sample_comm_audio_start_ai(1, 2, &a, &opts, 0);
        if (c.stop) {
            EXPECT_EQ(r, 0);
            pfh::inject_fault(c.op, c.nth, f);
            // Both switches are on so that the resample and the enhancement disables are reached,
            // even though this input was started without enhancement.
            r = sample_comm_audio_stop_ai(1, 2, 1, 1);
        }
        vt::Output out = cap.stop();
        EXPECT_EQ(r, f);
        // The stop's message contains a source line number, so only its beginning and its ending
        // are checked. The start's message has no such number and is compared in full.
        if (c.stop) {
            // Searching backwards from position 0 can match only at position 0, so this is a test
            // for how the output begins.
            EXPECT_EQ(out.out.rfind(c.text, 0), 0u) << out.out;
            EXPECT_NE(out.out.find(" [info]:failed\n"), std::string::npos) << out.out;
        } else {
            EXPECT_EQ(out.out, c.text + hex(f) + "\n");
        }
    }
}

// Runs on device 0, which has no HDMI part. Channel 8 is enabled in addition to the requested
// channels, but it gets no resampling.
TEST_F(AudioUnitTest, OutputEnablesItsChannelsAndChannelEightAndResamplesEach)
{
    aio_attr a = make_attr(16000, 1, 0, 4);
    ASSERT_EQ(sample_comm_audio_start_ao(0, 3, &a, 8000, 1), 0);
    pfh::AudioDevState s = pfh::ao_dev_state(0);
    // Channels 0 to 2 give 0x007 and channel 8 gives 0x100, together 0x107. The resample mask
    // below lacks the 0x100.
    EXPECT_EQ(s.chn_mask, 0x107u);
    EXPECT_EQ(s.resample_mask, 0x7u);
    EXPECT_EQ(s.aio[AIO_ATTR_CLK_SEL], 1u); // only the HDMI device needs 0
    // These three calls come from the start itself, which disables resampling on a channel before
    // enabling it at the new rate.
    EXPECT_EQ(pfh::call_count("pf_mpi_ao_disable_resample"), 3u);
    EXPECT_EQ(pfh::hdmi_state().initialised, false);

    // The stop is given the same count of 3 and must also take down channel 8; otherwise the mask
    // would remain 0x100.
    ASSERT_EQ(sample_comm_audio_stop_ao(0, 3, 1), 0);
    EXPECT_EQ(pfh::ao_dev_state(0).chn_mask, 0u);
    EXPECT_FALSE(pfh::ao_dev_state(0).enabled);
}

// The output start returns -1 for a failure in any of these steps, so the platform's code is
// visible only in the printed line.
TEST_F(AudioUnitTest, OutputFailuresReturnMinusOne)
{
    struct Case {
        const char *op;
        int nth;
        std::string text;
    };
    const int32_t f = pf_err(PF_ID_AO, PF_ERR_NOT_PERM);
    // The position selects the channel. With two channels requested, the first two channel enables
    // are 0 and 1, so the third is the extra channel 8. The second resample disable is likewise
    // channel 1.
    const Case cases[] = {
        {"pf_mpi_ao_set_pub_attr", 1, "pf_mpi_ao_set_pub_attr(0) failed with "},
        {"pf_mpi_ao_enable", 1, "pf_mpi_ao_enable(0) failed with "},
        {"pf_mpi_ao_enable_chn", 2, "pf_mpi_ao_enable_chn(1) failed with "},
        {"pf_mpi_ao_enable_chn", 3, "pf_mpi_ao_enable_chn(8) failed with "},
        {"pf_mpi_ao_disable_resample", 2, "pf_mpi_ao_disable_resample (0,1) failed with "},
        {"pf_mpi_ao_enable_resample", 1, "pf_mpi_ao_enable_re_smp(0,0) failed with "},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        pfh::reset();
        ASSERT_EQ(pf_mpi_sys_init(), 0);
        pfh::inject_fault(c.op, c.nth, f);
        aio_attr a = make_attr(16000, 1, 0, 4);
        vt::Capture cap;
        EXPECT_EQ(sample_comm_audio_start_ao(0, 2, &a, 8000, 1), -1);
        // The exact comparison also shows that the start gives up at the first failure, since a
        // later message would add a line.
        EXPECT_EQ(cap.stop().out, "sample_comm_audio_start_ao: " + c.text + hex(f) + "!\n");
    }
}

// Unlike the start, the stop passes the platform's code back, with one exception: a failure to
// disable channel 8 gives -1.
TEST_F(AudioUnitTest, OutputStopFailures)
{
    struct Case {
        const char *op;
        int nth;
        // True where the expected result is -1 rather than the injected code.
        bool minus_one;
        std::string text;
    };
    const int32_t f = pf_err(PF_ID_AO, PF_ERR_BUSY);
    const Case cases[] = {
        {"pf_mpi_ao_disable_resample", 1, false, "pf_mpi_ao_disable_re_smp failed with "},
        {"pf_mpi_ao_disable_chn", 1, false, "pf_mpi_ao_disable_chn failed with "},
        {"pf_mpi_ao_disable_chn", 3, true, "pf_mpi_ao_disable_chn(8) failed with "},
        {"pf_mpi_ao_disable", 1, false, "pf_mpi_ao_disable failed with "},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        pfh::reset();
        ASSERT_EQ(pf_mpi_sys_init(), 0);
        aio_attr a = make_attr(16000, 1, 0, 4);
        ASSERT_EQ(sample_comm_audio_start_ao(0, 2, &a, 8000, 1), 0);
        // The count begins at the injection. The start above has already made resample disables of
        // its own, yet position 1 here means the first one in the stop.
        pfh::inject_fault(c.op, c.nth, f);
        vt::Capture cap;
        EXPECT_EQ(sample_comm_audio_stop_ao(0, 2, 1), c.minus_one ? -1 : f);
        EXPECT_EQ(cap.stop().out, "sample_comm_audio_stop_ao: " + c.text + hex(f) + "!\n");
    }
}

// Device 1 brings up HDMI together with the audio output. The rows check how rate and bit width
// become HDMI attribute words, and that a refused format leaves HDMI audio off with both words at
// 0.
TEST_F(AudioUnitTest, HdmiDeviceCarriesTheAudioFormatInTheHdmiAttributes)
{
    struct Case {
        uint32_t rate, bit_width;
        bool audio_on;
        // The expected attribute words, which are codes and not the plain values: rate 44100 is
        // stored as 8, and bit width setting 1 as 2.
        uint32_t rate_code, width_code;
        std::string text; // printed by hdmi_set_audio_param
    };
    const Case cases[] = {
        {44100, 1, true, 8, 2, ""},
        {48000, 2, true, 9, 5, ""},
        {32000, 0, true, 7, 1, ""},
        {22050, 1, false, 0, 0, "invalid sample rate =  22050"},
        {48000, 3, false, 0, 0, "invalid bit width =  3"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.rate);
        pfh::reset();
        ASSERT_EQ(pf_mpi_sys_init(), 0);
        aio_attr a = make_attr(c.rate, c.bit_width, 0, 2);
        // Width settings above 2 go straight to the HDMI step, which must return -1 and still
        // leave HDMI started.
        if (c.bit_width > 2) {
            // The output device itself would refuse this width; only the
            // HDMI step is under test.
            vt::Capture cap;
            EXPECT_EQ(sample_comm_audio_start_hdmi(&a), -1);
            vt::Output out = cap.stop();
            EXPECT_TRUE(vt::contains_in_order(out.out_lines(), {{"hdmi_set_audio_param", c.text}}))
                << out.out;
            EXPECT_TRUE(pfh::hdmi_state().started);
            continue;
        }
        vt::Capture cap;
        EXPECT_EQ(sample_comm_audio_start_ao(1, 2, &a, 0, 0), 0); // HDMI's result does not stop it
        vt::Output out = cap.stop();
        // The start changes the caller's own block: make_attr set this word to 1, and for device 1
        // it comes back as 0. A caller that reuses the block for another device must expect that.
        EXPECT_EQ(a.word[AIO_ATTR_CLK_SEL], 0u);
        EXPECT_TRUE(pfh::ao_dev_state(1).enabled);
        pfh::HdmiState h = pfh::hdmi_state();
        EXPECT_TRUE(h.started); // a refused audio format leaves the video running
        hdmi_attr ha = {};
        // Read back through the platform, so the checks below see what was really stored and not
        // what the unit meant to send.
        ASSERT_EQ(pf_mpi_hdmi_get_attr(0, &ha), 0);
        EXPECT_EQ(ha.word[HDMI_ATTR_WORD_AUDIO_ENABLE], c.audio_on ? 1u : 0u);
        EXPECT_EQ(ha.word[HDMI_ATTR_WORD_SAMPLE_RATE], c.rate_code);
        EXPECT_EQ(ha.word[HDMI_ATTR_WORD_BIT_WIDTH], c.width_code);
        EXPECT_EQ(h.video_format, sample_comm_vo_hdmi_code(20));
        if (c.text.empty()) {
            EXPECT_EQ(out.out, "");
        } else {
            EXPECT_TRUE(vt::contains_in_order(out.out_lines(), {{"hdmi_set_audio_param", c.text}}))
                << out.out;
        }

        // Stopping device 1 also takes HDMI down completely, video included, as the cleared
        // initialised flag shows.
        ASSERT_EQ(sample_comm_audio_stop_ao(1, 2, 0), 0);
        EXPECT_FALSE(pfh::hdmi_state().initialised);
        EXPECT_FALSE(pfh::ao_dev_state(1).enabled);
    }
}

// The rows follow the order of the bring-up: display device, HDMI video, then a stop, a read, a
// change and a restart that add the audio format. Each failure must give -1 and name the step it
// happened in.
TEST_F(AudioUnitTest, HdmiAudioFailuresNameTheirStep)
{
    struct Case {
        const char *op;
        int nth;
        const char *text;
    };
    // Position 2 is needed for the attribute read, the attribute write and the HDMI start because
    // the video bring-up has already made the first call of each. Position 1 would fail the video
    // step and give a different message.
    const Case cases[] = {
        {"pf_mpi_vo_enable", 1, "sample_comm_vo_start_dev failed"},
        {"pf_mpi_hdmi_open", 1, "sample_comm_vo_hdmi_start failed"},
        {"pf_mpi_hdmi_stop", 1, "pf_mpi_hdmi_stop failed"},
        {"pf_mpi_hdmi_get_attr", 2, "pf_mpi_hdmi_get_attr failed"},
        {"pf_mpi_hdmi_set_attr", 2, "pf_mpi_hdmi_set_attr failed"},
        {"pf_mpi_hdmi_start", 2, "pf_mpi_hdmi_start failed"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        pfh::reset();
        ASSERT_EQ(pf_mpi_sys_init(), 0);
        // One error code serves for all rows, even for the display call, because only -1 and the
        // step's name are checked.
        pfh::inject_fault(c.op, c.nth, pf_err(PF_ID_HDMI, PF_ERR_NOT_PERM));
        aio_attr a = make_attr(48000, 1, 0, 2);
        vt::Capture cap;
        EXPECT_EQ(sample_comm_audio_start_hdmi(&a), -1);
        vt::Output out = cap.stop();
        EXPECT_TRUE(vt::contains_in_order(out.out_lines(), {{"sample_comm_audio_start_hdmi", c.text}}))
            << out.out;
    }
    // The stop of HDMI audio that never started.
    pfh::reset();
    // A fresh platform clears whatever the last failing row left half started, so the stop below
    // really meets HDMI that is not running.
    ASSERT_EQ(pf_mpi_sys_init(), 0);
    vt::Capture cap;
    EXPECT_EQ(sample_comm_audio_stop_hdmi(), -1);
    EXPECT_TRUE(vt::contains_in_order(
        cap.stop().out_lines(), {{"", "sample_comm_audio_stop_hdmi: sample_comm_vo_hdmi_stop failed with"}}));
}

// Starts three encoders and two decoders per payload and reads their creation attributes back.
// G726 is the only row with a nonzero first codec word, and LPCM the only one whose decoder mode
// is 0.
TEST_F(AudioUnitTest, EncoderAndDecoderChannelsTakeThePayloadsAttributes)
{
    struct Case {
        uint32_t payload;
        uint32_t aenc_codec0;
        uint32_t adec_mode;
        uint32_t adec_codec0;
    };
    const Case cases[] = {
        {PF_PT_G711A, 0, 1, 0}, {PF_PT_G711U, 0, 1, 0}, {PF_PT_G726, 7, 1, 7},
        {PF_PT_LPCM, 0, 0, 0},  {PF_PT_AAC, 0, 1, 0},   {PF_PT_ADPCMA, 0, 1, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.payload);
        pfh::reset();
        ASSERT_EQ(pf_mpi_sys_init(), 0);
        aio_attr a = make_attr(44100, 1, 1, 2);
        ASSERT_EQ(sample_comm_audio_start_aenc(3, &a, c.payload), 0);
        ASSERT_EQ(sample_comm_audio_start_adec(2, c.payload), 0);
        // The argument to the start is a count, so 3 makes channels 0 to 2; the check after the
        // loop confirms that channel 3 was not created.
        for (uint32_t chn = 0; chn < 3; ++chn) {
            pfh::AencCounters e = pfh::aenc_counters(chn);
            EXPECT_TRUE(e.exists);
            EXPECT_EQ(e.payload, c.payload);
            EXPECT_EQ(e.points, 320u);
            // Equal to the frame count in make_attr. The decoder takes no attribute block, and its
            // buffer size is 20 for each payload.
            EXPECT_EQ(e.buf_size, 30u);
            EXPECT_EQ(e.codec[0], c.aenc_codec0);
            if (c.payload == PF_PT_AAC) {
                EXPECT_EQ(e.codec[1], 96000u);
                // The sample rate from the attribute block, which is why the test uses 44100 and
                // not a rate that could be mistaken for a default.
                EXPECT_EQ(e.codec[2], 44100u);
                EXPECT_EQ(e.codec[3], 1u);
                EXPECT_EQ(e.codec[4], 1u);
                EXPECT_EQ(e.codec[5], 0u);
                EXPECT_EQ(e.codec[6], 0u);
            }
        }
        EXPECT_FALSE(pfh::aenc_counters(3).exists);
        for (uint32_t chn = 0; chn < 2; ++chn) {
            pfh::AdecCounters d = pfh::adec_counters(chn);
            EXPECT_TRUE(d.exists);
            EXPECT_EQ(d.buf_size, 20u);
            EXPECT_EQ(d.mode, c.adec_mode);
            EXPECT_EQ(d.codec0, c.adec_codec0);
        }
        // The two stops read their argument differently. The encoder stop takes a count and
        // destroys channels 0 to 2, while the decoder stop takes one channel number and destroys
        // only channel 1. Decoder 0 therefore still exists below.
        EXPECT_EQ(sample_comm_audio_stop_aenc(3), 0);
        EXPECT_EQ(sample_comm_audio_stop_adec(1), 0);
        EXPECT_FALSE(pfh::aenc_counters(2).exists);
        EXPECT_TRUE(pfh::adec_counters(0).exists);
        EXPECT_FALSE(pfh::adec_counters(1).exists);
    }
}

// One capture spans the whole sequence, so the final comparison checks the order of the messages
// as well as their text. Each step depends on the channels the earlier ones created or destroyed.
TEST_F(AudioUnitTest, EncoderAndDecoderRefusalsAndFailures)
{
    aio_attr a = make_attr(8000, 1, 0, 1);
    const int32_t exist_aenc = pf_err(PF_ID_AENC, PF_ERR_EXIST);
    const int32_t exist_adec = pf_err(PF_ID_ADEC, PF_ERR_EXIST);
    const int32_t none_aenc = pf_err(PF_ID_AENC, PF_ERR_UNEXIST);
    const int32_t none_adec = pf_err(PF_ID_ADEC, PF_ERR_UNEXIST);
    vt::Capture cap;
    EXPECT_EQ(sample_comm_audio_start_aenc(1, &a, 22), -1);
    EXPECT_EQ(sample_comm_audio_start_adec(1, 96), -1);
    // A sum of zero shows that an unknown payload is refused before any channel is created.
    EXPECT_EQ(pfh::call_count("pf_mpi_aenc_create_chn") + pfh::call_count("pf_mpi_adec_create_chn"), 0u);
    ASSERT_EQ(sample_comm_audio_start_aenc(1, &a, PF_PT_LPCM), 0);
    ASSERT_EQ(sample_comm_audio_start_adec(1, PF_PT_LPCM), 0);
    // Channel 0 already exists, so the loop fails at its first step and does not go on to channel
    // 1.
    EXPECT_EQ(sample_comm_audio_start_aenc(2, &a, PF_PT_LPCM), exist_aenc);
    EXPECT_EQ(sample_comm_audio_start_adec(2, PF_PT_LPCM), exist_adec);
    EXPECT_EQ(sample_comm_audio_stop_aenc(2), none_aenc); // channel 1 was never made
    // The argument is a channel number here, so the message names channel 5 itself.
    EXPECT_EQ(sample_comm_audio_stop_adec(5), none_adec);
    EXPECT_EQ(cap.stop().out, "sample_comm_audio_start_aenc: invalid aenc payload type:22\n"
                              "sample_comm_audio_start_adec: invalid aenc payload type:96\n"
                              "sample_comm_audio_start_aenc: pf_mpi_aenc_create_chn(0) failed with " +
                                  hex(exist_aenc) +
                                  "!\n"
                                  "sample_comm_audio_start_adec: pf_mpi_adec_create_chn(0) failed with " +
                                  hex(exist_adec) +
                                  "!\n"
                                  "sample_comm_audio_stop_aenc: pf_mpi_aenc_destroy_chn(1) failed with " +
                                  hex(none_aenc) +
                                  "!\n"
                                  "sample_comm_audio_stop_adec: pf_mpi_adec_destroy_chn(5) failed with " +
                                  hex(none_adec) + "!\n");
}

TEST_F(AudioUnitTest, TheWorkerTablesLastChannelsExistOnThePlatform)
{
    // Input channel 19 and encoder channel 48 are the last of their worker
    // tables; the talk enhancement pairs input channel c with output channel c.
    aio_attr a = make_attr(8000, 1, 0, 20);
    // No resampling, and enhancement type 2, the talk variant.
    audio_ai_vqe_cfg opts = {0, 0, &vqe_, 2};
    ASSERT_EQ(sample_comm_audio_start_ai(0, 20, &a, &opts, 0), 0);
    // Twenty channels set bits 0 to 19, which is 0xFFFFF. Sound mode 0 means the count is not
    // halved.
    EXPECT_EQ(pfh::ai_dev_state(0).chn_mask, 0xFFFFFu);
    EXPECT_EQ(pfh::ai_dev_state(0).vqe_mask, 0xFFFFFu);
    EXPECT_GE(pf_mpi_ai_get_fd(0, 19), 0);
    // The counts are one above the last channel: 49 makes encoder 48 and 32 makes decoder 31.
    ASSERT_EQ(sample_comm_audio_start_aenc(49, &a, PF_PT_LPCM), 0);
    ASSERT_EQ(sample_comm_audio_start_adec(32, PF_PT_LPCM), 0);
    EXPECT_TRUE(pfh::aenc_counters(48).exists);
    EXPECT_TRUE(pfh::adec_counters(31).exists);
    EXPECT_GE(pf_mpi_aenc_get_fd(48), 0);
    EXPECT_EQ(sample_comm_audio_link_ai_aenc(0, 19, 48), 0);
    EXPECT_EQ(sample_comm_audio_unlink_ai_aenc(0, 19, 48), 0);
    EXPECT_EQ(sample_comm_audio_stop_aenc(49), 0);
    // Enhancement was on and resampling was not, so the switches are 0 and 1, matching the start.
    EXPECT_EQ(sample_comm_audio_stop_ai(0, 20, 0, 1), 0);
}

// First tries each link while one or both ends are absent, then makes all three and checks which
// end is stored as the source.
TEST_F(AudioUnitTest, BindingsJoinTheUnitsSourceFirst)
{
    // Nothing started yet: every link names a channel that is not there.
    const int32_t none = pf_err(PF_ID_SYS, PF_ERR_UNEXIST);
    EXPECT_EQ(sample_comm_audio_link_adec_ao(0, 2, 3), none);
    EXPECT_EQ(sample_comm_audio_link_ai_ao(0, 4, 0, 5), none);
    EXPECT_EQ(sample_comm_audio_link_ai_aenc(1, 6, 7), none);
    aio_attr a = make_attr(8000, 1, 0, 8);
    // Null options are accepted and mean a plain start. The counts in this test are chosen so that
    // the linked channel is the last one made: 5 channels for channel 4, 7 for 6, 6 for 5.
    ASSERT_EQ(sample_comm_audio_start_ai(0, 5, &a, nullptr, 0), 0);
    EXPECT_EQ(sample_comm_audio_link_ai_ao(0, 4, 0, 5), none) << "the output is not started";
    ASSERT_EQ(sample_comm_audio_start_ai(1, 7, &a, nullptr, 0), 0);
    ASSERT_EQ(sample_comm_audio_start_ao(0, 6, &a, 0, 0), 0);
    EXPECT_EQ(sample_comm_audio_link_ai_aenc(1, 6, 7), none) << "no encoder channel 7";
    ASSERT_EQ(sample_comm_audio_start_aenc(8, &a, PF_PT_LPCM), 0);
    EXPECT_EQ(sample_comm_audio_link_adec_ao(0, 2, 3), none) << "no decoder channel 3";
    ASSERT_EQ(sample_comm_audio_start_adec(4, PF_PT_LPCM), 0);
    // The refused links must not leave half a binding behind, or the size check of 3 below would
    // be off.
    EXPECT_TRUE(pfh::bindings().empty());

    // This call names the output first, device 0 channel 2, and then decoder channel 3. The other
    // two name their source first. The stored binding still has the decoder as its source.
    ASSERT_EQ(sample_comm_audio_link_adec_ao(0, 2, 3), 0);
    ASSERT_EQ(sample_comm_audio_link_ai_ao(0, 4, 0, 5), 0);
    ASSERT_EQ(sample_comm_audio_link_ai_aenc(1, 6, 7), 0);
    auto b = pfh::bindings();
    ASSERT_EQ(b.size(), 3u);
    // Compares one end of a binding by module, device and channel. From the links made above, 21
    // is the input, 22 the output, 23 the encoder and 24 the decoder; encoder and decoder ends use
    // device 0.
    auto same = [](const bind_endpoint &e, uint32_t m, uint32_t d, uint32_t c) {
        return e.mod_id == m && e.dev_id == d && e.chn_id == c;
    };
    EXPECT_TRUE(same(b[0].first, 24, 0, 3) && same(b[0].second, 22, 0, 2));
    EXPECT_TRUE(same(b[1].first, 21, 0, 4) && same(b[1].second, 22, 0, 5));
    EXPECT_TRUE(same(b[2].first, 21, 1, 6) && same(b[2].second, 23, 0, 7));
    EXPECT_EQ(sample_comm_audio_unlink_adec_ao(0, 2, 3), 0);
    EXPECT_EQ(sample_comm_audio_unlink_ai_ao(0, 4, 0, 5), 0);
    EXPECT_EQ(sample_comm_audio_unlink_ai_aenc(1, 6, 7), 0);
    EXPECT_TRUE(pfh::bindings().empty());
    EXPECT_NE(sample_comm_audio_unlink_ai_aenc(1, 6, 7), 0); // the platform's answer passes back
}

TEST_F(AudioUnitTest, CodecConfigurationFromTheAttributes)
{
    aio_attr a = make_attr(48000, 1, 0, 2);
    // Work mode 2 makes the codec need a clock ratio, which the refusal of 44100 below depends on.
    a.word[AIO_ATTR_WORK_MODE] = 2;
    vt::Capture cap;
    EXPECT_EQ(sample_comm_audio_cfg_acodec(&a), 0);
    // At 48000 the ratio is 2, placed from bit 5, and bit 16 marks master mode: 0x40 + 0x10000 =
    // 0x10040.
    EXPECT_EQ(pfh::es8388_setting(0x05), (2u << 5) | (1u << 16));
    // This rate has no clock ratio, so the same block with just this word changed is refused.
    a.word[AIO_ATTR_SAMPLE_RATE] = 44100;
    EXPECT_EQ(sample_comm_audio_cfg_acodec(&a), -1);
    vt::Output out = cap.stop();
    // Covers both calls in order: the success line of the first, then the refusal and the
    // wrapper's own message from the second.
    EXPECT_TRUE(vt::contains_in_order(out.out_lines(),
                                      {{"", "Set es8388 ok"},
                                       {"sample_es8388_get_clk_ratio", "not support sample_rate"},
                                       {"", "sample_comm_audio_cfg_acodec: sample_es8388_cfg_audio failed"}}))
        << out.out;
}

} // namespace
