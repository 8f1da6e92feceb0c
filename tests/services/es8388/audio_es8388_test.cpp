// The codec chip's configuration: the requests, their order and their
// argument words, for each work mode, and where each refusal or failure
// stops it.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <string>
#include <utility>
#include <vector>

#include "pf_host/es8388.h"
#include "pf_host/test_api.h"
#include "services/es8388/es8388.h"
#include "test_support/capture.h"

namespace
{

using Req = std::pair<uint32_t, uint32_t>; // nr, argument word

// Set in the argument of the four output enable requests, 0x1F to 0x22.
constexpr uint32_t kSwitch = 1u << 26;
// Joined with the clock ratio in request 0x05 when the codec is master.
constexpr uint32_t kMaster = 1u << 16;
// Used for the two polarity requests and also for the bit clock direction request.
constexpr uint32_t kPol = 1u << 10;

// Places a clock ratio from bit 5 upwards, so ratio 4 becomes 0x80.
uint32_t ratio(uint32_t r)
{
    return r << 5;
}
// The format takes bits 11 and 12, directly below the width. A value above 3 would spill into the
// width when the two are joined in one argument.
uint32_t fmt(uint32_t f)
{
    return f << 11;
}
// Places the width from bit 13, so 3 becomes 0x6000.
uint32_t width(uint32_t w)
{
    return w << 13;
}
// Places a volume from bit 17, so 30 becomes 0x3C0000.
uint32_t vol(uint32_t v)
{
    return v << 17;
}

// The soft reset and six input requests, 7 in all, the same for each work mode. The refusal table
// counts from this number.
std::vector<Req> reset_and_input()
{
    return {{0x23, 0}, {0x0B, 0}, {0x0C, 0}, {0x19, 0}, {0x1A, 0}, {0x1B, 0}, {0x1C, 0}};
}

// Modes 1 to 3 send three ratios and the master setting; other modes send only a zero 0x05. Three
// polarity and direction requests follow, which makes 7 requests or 4. Request 0x02 carries ratio
// 4 whatever the rate.
std::vector<Req> clock(uint32_t work_mode, uint32_t r)
{
    std::vector<Req> v;
    if (work_mode >= 1 && work_mode <= 3) {
        v = {{0x02, ratio(4)}, {0x00, ratio(r)}, {0x01, ratio(r)}, {0x05, ratio(r) | kMaster}};
    } else {
        v = {{0x05, 0}};
    }
    // Polarity is set in modes 3 and 5, direction in modes 2 to 5. Mode 2 thus sends 0, 0 and
    // 0x400.
    uint32_t pol = (work_mode == 3 || work_mode == 5) ? kPol : 0;
    uint32_t dir = (work_mode >= 2 && work_mode <= 5) ? kPol : 0;
    v.insert(v.end(), {{0x03, pol}, {0x04, pol}, {0x06, dir}});
    return v;
}

// The 18 closing requests: six for output power and enables, five for input gain and volume, seven
// for output volume. The order is what the driver receives, so 0x16 really comes before 0x15.
std::vector<Req> tail()
{
    return {{0x1D, 0},       {0x1E, 0},       {0x1F, kSwitch}, {0x20, kSwitch}, {0x21, kSwitch},
            {0x22, kSwitch}, {0x0D, 0},       {0x0E, 0},       {0x0F, 0},       {0x10, 0},
            {0x11, 0},       {0x14, vol(30)}, {0x16, vol(30)}, {0x15, vol(30)}, {0x17, vol(30)},
            {0x12, 0},       {0x13, 0},       {0x18, 0}};
}

// Joins the steps in sending order. A master mode gives 7 + 7 + 4 + 18 = 36 requests, another mode
// 33.
std::vector<Req> full(uint32_t work_mode, uint32_t r, uint32_t bit_width)
{
    std::vector<Req> v = reset_and_input();
    std::vector<Req> c = clock(work_mode, r);
    v.insert(v.end(), c.begin(), c.end());
    // Modes 0 and 1 use format 0 and the rest use 3. Format and width share one argument in 0x07
    // and 0x08, so the format is sent again there: mode 2 with bit width 1 gives 0x1800 + 0x6000 =
    // 0x7800.
    uint32_t f = fmt(work_mode <= 1 ? 0 : 3);
    uint32_t w = width(bit_width == 1 ? 3 : 0);
    v.insert(v.end(), {{0x09, f}, {0x0A, f}, {0x07, f | w}, {0x08, f | w}});
    std::vector<Req> t = tail();
    v.insert(v.end(), t.begin(), t.end());
    return v;
}

std::vector<Req> sent()
{
    std::vector<Req> v;
    for (const pfh::CodecRequest &r : pfh::es8388_requests()) {
        // The full ioctl number is a Linux write request with a 4-byte argument, type 0x45 and the
        // request number in the low byte: 0x23 gives 0x40044523. EXPECT is used because ASSERT
        // cannot return from a function with a result.
        EXPECT_EQ(r.request, 0x40044500u + r.nr);
        v.emplace_back(r.nr, r.arg);
    }
    return v;
}

class Es8388Test : public ::testing::Test
{
  protected:
    void SetUp() override { pfh::reset(); }
    // The open count has to be read before the reset, which would clear it.
    void TearDown() override
    {
        EXPECT_EQ(pfh::es8388_open_count(), 0u); // every path closes the device
        pfh::reset();
    }
};

struct FullCase {
    // The last field is the expected ratio; it is 0 in the modes that send none.
    uint32_t work_mode, rate, bit_width, ratio;
};

TEST_F(Es8388Test, ConfiguresEveryWorkModeWithItsClockAndFormat)
{
    const FullCase cases[] = {
        {0, 48000, 1, 0}, {0, 44100, 1, 0}, // slave mode needs no ratio
        {1, 8000, 1, 7},  {1, 12000, 2, 7}, {2, 16000, 1, 4}, {2, 24000, 1, 4},
        {3, 32000, 2, 2}, {3, 48000, 1, 2}, {4, 48000, 1, 0}, {5, 8000, 2, 0},
    };
    for (const FullCase &c : cases) {
        SCOPED_TRACE("work_mode " + std::to_string(c.work_mode) + " rate " + std::to_string(c.rate));
        pfh::reset();
        vt::Capture cap;
        EXPECT_EQ(sample_es8388_cfg_audio(c.work_mode, c.rate, c.bit_width), 0);
        vt::Output out = cap.stop();
        // Compares the whole sequence, so a missing, extra or swapped request fails the row.
        EXPECT_EQ(sent(), full(c.work_mode, c.ratio, c.bit_width));
        EXPECT_EQ(out.out, "Set es8388 ok: work_mode = " + std::to_string(c.work_mode) +
                               ", sample_rate = " + std::to_string(c.rate) +
                               ", bit_width = " + std::to_string(c.bit_width) + "\n");
        ASSERT_EQ(pfh::es8388_open_flags().size(), 1u);
        // The access mode is a field of the flags and not a single bit, so it is masked out before
        // comparing.
        EXPECT_EQ(pfh::es8388_open_flags()[0] & O_ACCMODE, O_RDWR);
    }
}

struct RefusalCase {
    uint32_t work_mode, rate, bit_width;
    size_t requests; // sent before the refusal
    const char *func;
    std::string text;
};

TEST_F(Es8388Test, RefusedValuesStopWhereTheirStepLooksAtThem)
{
    // Mode 1 looks up its ratio before sending any clock request, so it stops after 7. Bit width 0
    // is noticed only after both formats went out, at 13. Mode 6 passes the clock step like a
    // slave mode and is refused at the format, at 11.
    const RefusalCase cases[] = {
        {1, 44100, 1, 7, "sample_es8388_get_clk_ratio", "not support sample_rate:44100."},
        {0, 48000, 0, 7 + 4 + 2, "sample_es8388_set_data_ctrl", "not support bit_width:0."},
        {6, 48000, 1, 7 + 4, "sample_es8388_set_data_ctrl", "not support work_mode:6."},
    };
    for (const RefusalCase &c : cases) {
        SCOPED_TRACE(c.text);
        pfh::reset();
        vt::Capture cap;
        EXPECT_EQ(sample_es8388_cfg_audio(c.work_mode, c.rate, c.bit_width), -1);
        vt::Output out = cap.stop();
        // Ratio 0 and bit width 1 do not affect the comparison: the requests that would carry them
        // lie beyond the point where resize cuts the list.
        std::vector<Req> want = full(c.work_mode, 0, 1);
        want.resize(c.requests);
        EXPECT_EQ(sent(), want);
        EXPECT_TRUE(vt::contains_in_order(out.out_lines(), {{c.func, c.text}})) << out.out;
        EXPECT_EQ(out.out.find("Set es8388 ok"), std::string::npos);
    }
}

// Fails each request in turn. Mode 1 is used because a master mode sends the longest sequence, and
// its 36 requests match the 36 rows.
TEST_F(Es8388Test, AFailedRequestEndsTheConfigurationWithItsStepsMessage)
{
    struct Case {
        int nth;
        const char *func;
        const char *text;
    };
    const Case cases[] = {
        {1, "sample_es8388_soft_reset", "es8388 reset failed"},
        {2, "sample_es8388_set_input_ctrl", "es83888 set left input fail."},
        {3, "sample_es8388_set_input_ctrl", "es83888 set right input fail."},
        {4, "sample_es8388_set_input_ctrl", "es83888 set left in power fail."},
        {5, "sample_es8388_set_input_ctrl", "es83888 set right in power fail."},
        {6, "sample_es8388_set_input_ctrl", "es83888 set left ADC power fail."},
        {7, "sample_es8388_set_input_ctrl", "es83888 set right ADC power fail."},
        {8, "sample_es8388_set_clk_mode", "es83888 set ADC LRCLK ratio fail."},
        {9, "sample_es8388_set_clk_mode", "es83888 set ADC LRCLK ratio fail."},
        {10, "sample_es8388_set_clk_mode", "es83888 set DAC LRCLK ratio fail."},
        {11, "sample_es8388_set_clk_mode", "es83888 set master/slave fail."},
        {12, "sample_es8388_set_clk_polarity", "es83888 set ADC polarity or offset fail."},
        {13, "sample_es8388_set_clk_polarity", "es83888 set DAC polarity or offset fail."},
        {14, "sample_es8388_set_clk_polarity", "es83888 set bclk dir fail."},
        {15, "sample_es8388_set_data_ctrl", "es83888 set ADC format fail."},
        {16, "sample_es8388_set_data_ctrl", "es83888 set DAC format fail."},
        {17, "sample_es8388_set_data_ctrl", "es83888 set ADC width fail."},
        {18, "sample_es8388_set_data_ctrl", "es83888 set DAC width fail."},
        {19, "sample_es8388_set_output_ctrl", "es83888 set left DAC power fail."},
        {20, "sample_es8388_set_output_ctrl", "es83888 set right DAC power fail."},
        {21, "sample_es8388_set_output_ctrl", "es83888 set left out1 enable fail."},
        {22, "sample_es8388_set_output_ctrl", "es83888 set right out1 enable fail."},
        {23, "sample_es8388_set_output_ctrl", "es83888 set left out2 enable fail."},
        {24, "sample_es8388_set_output_ctrl", "es83888 set right out2 enable fail."},
        {25, "sample_es8388_set_input_volume", "es83888 set left gain fail."},
        {26, "sample_es8388_set_input_volume", "es83888 set right gain fail."},
        {27, "sample_es8388_set_input_volume", "es83888 set left ADC vol fail."},
        {28, "sample_es8388_set_input_volume", "es83888 set right ADC vol fail."},
        {29, "sample_es8388_set_input_volume", "es83888 set ADC unmute fail."},
        {30, "sample_es8388_set_output_volume", "es83888 set left out1 vol fail."},
        {31, "sample_es8388_set_output_volume", "es83888 set right out1 vol fail."},
        {32, "sample_es8388_set_output_volume", "es83888 set left out2 vol fail."},
        {33, "sample_es8388_set_output_volume", "es83888 set right out2 vol fail."},
        {34, "sample_es8388_set_output_volume", "es83888 set left DAC vol fail."},
        {35, "sample_es8388_set_output_volume", "es83888 set right DAC vol fail."},
        {36, "sample_es8388_set_output_volume", "es83888 set DAC unmute fail."},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        pfh::reset();
        pfh::inject_fault("dev:/dev/es8388:ioctl", c.nth, -1);
        vt::Capture cap;
        EXPECT_EQ(sample_es8388_cfg_audio(1, 48000, 1), -1);
        vt::Output out = cap.stop();
        // The failing request is recorded too, so the count equals its position and not one less.
        EXPECT_EQ(pfh::es8388_requests().size(), static_cast<size_t>(c.nth)); // nothing after the failure
        EXPECT_EQ(out.out_lines().size(), 1u) << out.out;
        EXPECT_TRUE(vt::contains_in_order(out.out_lines(), {{c.func, c.text}})) << out.out;
        // The message has a source line number in the middle, so its start and its tail are
        // compared separately.
        EXPECT_EQ(out.out.rfind(std::string("[Func]:") + c.func + " [Line]:", 0), 0u) << out.out;
        const size_t info = out.out.find(" [Info]:");
        ASSERT_NE(info, std::string::npos) << out.out;
        EXPECT_EQ(out.out.substr(info), std::string(" [Info]:") + c.text + "\n");
    }
}

TEST_F(Es8388Test, AMissingDeviceAndTheResetEntry)
{
    // Each entry opens the device for itself, so two faults are armed: one for the configuration
    // and one for the reset.
    pfh::inject_fault("dev:/dev/es8388:open", 1, -1);
    pfh::inject_fault("dev:/dev/es8388:open", 2, -1);
    vt::Capture cap;
    EXPECT_EQ(sample_es8388_cfg_audio(0, 48000, 1), -1);
    EXPECT_EQ(sample_es8388_reset_codec(), -1);
    EXPECT_EQ(cap.stop().out, "can't open es8388(/dev/es8388).\ncan't open es8388(/dev/es8388).\n");
    EXPECT_TRUE(pfh::es8388_requests().empty());

    // Both faults are used up, so this third open succeeds and the entry sends the soft reset
    // alone.
    EXPECT_EQ(sample_es8388_reset_codec(), 0);
    EXPECT_EQ(sent(), (std::vector<Req>{{0x23, 0}}));
}

// Needs no fixture, since the lookup touches no device.
TEST(Es8388Ratio, TableOfRates)
{
    const uint32_t rates[] = {8000, 12000, 16000, 24000, 32000, 48000};
    const uint32_t want[] = {7, 7, 4, 4, 2, 2};
    for (size_t i = 0; i < 6; ++i) {
        // Cleared for each rate: 0 is not an expected value, so a lookup that left an output
        // unwritten would fail.
        uint32_t r = 0, r2 = 0;
        EXPECT_EQ(sample_es8388_get_clk_ratio(rates[i], &r, &r2), 0);
        EXPECT_EQ(r, want[i]) << rates[i];
        EXPECT_EQ(r2, 4u);
    }
}

} // namespace
