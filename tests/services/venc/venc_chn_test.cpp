// Encoder channels: the attributes built from a request, word by word, the
// rate tables, refusals, re-encoding off, and the start/stop unwinding.
#include <gtest/gtest.h>

#include <array>
#include <cstring>

#include "pf_host/test_api.h"
#include "pf_host/venc.h"
#include "services/venc/sample_comm_venc.h"
#include "services/venc/sample_comm_venc_rc.h"
#include "test_support/capture.h"
#include "venc_fixture.h"

namespace
{

using Words = std::array<uint32_t, VENC_ATTR_WORDS>;

// Builds a full attribute array from the few words a case names. Everything left out is zero, so
// comparing with a channel also catches a word that was set unexpectedly. Indexes aren't checked
// and must stay below VENC_ATTR_WORDS; a repeated index keeps its last value.
Words words(std::initializer_list<std::pair<int, uint32_t>> set)
{
    Words w{};
    for (auto [i, v] : set) {
        w[i] = v;
    }
    return w;
}

std::string show(const Words &w)
{
    std::string s;
    for (size_t i = 0; i < w.size(); ++i) {
        s += std::to_string(i) + "=" + std::to_string(w[i]) + " ";
    }
    return s;
}

// The code put into faulted platform calls. It prints as 0xa0088015 in the log lines checked
// below, which sets it apart from the 0xa0088008 of a real duplicate creation.
constexpr int32_t kFault = pf_err(PF_ID_VENC, PF_ERR_BUSY);

class VencChn : public vt::VencTest
{
  protected:
    // Reads the attributes back from the platform instead of relying on the request. The copy has
    // to fill all of w, which starts uninitialised, so attr.word and Words must have the same
    // length.
    Words attr_words(uint32_t chn)
    {
        venc_chn_attr attr;
        EXPECT_EQ(pf_mpi_venc_get_chn_attr(chn, &attr), 0);
        Words w;
        std::memcpy(w.data(), attr.word, sizeof attr.word);
        return w;
    }
};

struct AttrCase {
    const char *name;
    venc_start_param req;
    Words want;
    uint32_t rate_window;
    vt::LogLine line; // printed by the creation; empty text for none
};

// Creates channel 0 once for each case and compares all its attribute words, the fields written
// back to the request and the printed lines. A new case must list each non-zero word, since
// words() fills the rest with zero.
TEST_F(VencChn, AttributesFollowTheRequestWordByWord)
{
    // Words shared by the 1280 x 720 cases. The lambda lays them over the case's own words last,
    // so a case can't override words 1, 2, 5, 6 or 7 through with720 and has to use words() for
    // another size.
    const auto dims720 = {std::pair<int, uint32_t>{1, 1280}, {2, 720}, {5, 1}, {6, 1280}, {7, 720}};
    auto with720 = [&](std::initializer_list<std::pair<int, uint32_t>> more) {
        Words w = words(more);
        for (auto [i, v] : dims720) {
            w[i] = v;
        }
        return w;
    };
    // Attribute words are unsigned, so the -2 expected in word 27 for gop mode 4 is compared as
    // 0xFFFFFFFE.
    const uint32_t minus2 = static_cast<uint32_t>(-2);
    // Word 3 follows the picture area: H.264 and H.265 expect three quarters of it, 1280 * 720 * 3
    // / 4 = 691200, while JPEG and MJPEG expect four times the area with the height rounded up to
    // a multiple of 16, 1920 * 1088 * 4 = 8355840. Word 15 depends on both codec and rate choice:
    // choice 0 gives 1 for H.264 and 11 for H.265. In gop mode 2 word 26 is 90, three times the
    // forced gop of 30, and word 17 and the rate window are both 3.
    const AttrCase cases[] = {
        {"pipeline request",
         vt::venc_request(PF_PT_H264, PIC_1280X720, 0),
         with720({{0, 96},
                  {3, 691200},
                  {8, 1},
                  {9, 100},
                  {15, 1},
                  {16, 30},
                  {17, 1},
                  {18, 30},
                  {19, 30},
                  {20, 3072},
                  {26, 2}}),
         1,
         {}},
        {"h264 1080p",
         vt::venc_request(PF_PT_H264, PIC_1920X1080, 0, 0, 0, 0),
         words({{0, 96},
                {1, 1920},
                {2, 1080},
                {3, 1555200},
                {5, 1},
                {6, 1920},
                {7, 1080},
                {9, 100},
                {15, 1},
                {16, 30},
                {17, 1},
                {18, 30},
                {19, 30},
                {20, 4096},
                {26, 2}}),
         1,
         {}},
        {"mjpeg vbr",
         vt::venc_request(PF_PT_MJPEG, PIC_1920X1080, 1),
         words({{0, 1002},
                {1, 1920},
                {2, 1080},
                {3, 8355840},
                {5, 1},
                {6, 1920},
                {7, 1080},
                {15, 9},
                {16, 1},
                {17, 30},
                {18, 5},
                {19, 4096}}),
         1,
         {}},
        {"h265 limits",
         vt::venc_request(PF_PT_H265, PIC_3840X2160, 3),
         words({{0, 265},    {1, 3840}, {2, 2160}, {3, 6220800}, {5, 1},     {6, 3840}, {7, 2160},
                {8, 1},      {9, 100},  {15, 15},  {16, 30},     {17, 1},    {18, 30},  {19, 30},
                {20, 13312}, {21, 1},   {22, 1},   {23, 10240},  {24, 3072}, {26, 2}}),
         1,
         {}},
        {"h264 choice 6",
         vt::venc_request(PF_PT_H264, PIC_1280X720, 6),
         with720({{0, 96},
                  {3, 691200},
                  {8, 1},
                  {9, 100},
                  {15, 6},
                  {16, 30},
                  {17, 30},
                  {18, 30},
                  {19, 25},
                  {20, 30},
                  {21, 32},
                  {26, 2}}),
         1,
         {}},
        {"h264 limits",
         vt::venc_request(PF_PT_H264, PIC_1280X720, 3),
         with720({{0, 96},
                  {3, 691200},
                  {8, 1},
                  {9, 100},
                  {15, 5},
                  {16, 30},
                  {17, 1},
                  {18, 30},
                  {19, 30},
                  {20, 3072},
                  {21, 1},
                  {22, 1},
                  {23, 3072},
                  {24, 512},
                  {26, 2}}),
         1,
         {}},
        {"h265 choice 5",
         vt::venc_request(PF_PT_H265, PIC_1280X720, 5),
         with720({{0, 265},
                  {3, 691200},
                  {8, 1},
                  {9, 100},
                  {15, 17},
                  {16, 30},
                  {17, 1},
                  {18, 30},
                  {19, 30},
                  {26, 2}}),
         1,
         {}},
        {"h264 bipredictive on base profile",
         vt::venc_request(PF_PT_H264, PIC_1280X720, 0, 4, 0),
         with720({{0, 96},
                  {3, 691200},
                  {4, 1},
                  {8, 1},
                  {9, 100},
                  {15, 1},
                  {16, 30},
                  {17, 1},
                  {18, 30},
                  {19, 30},
                  {20, 3072},
                  {25, 4},
                  {26, 2},
                  {27, minus2},
                  {28, 3}}),
         1,
         {"sample_comm_venc_set_gop_attr",
          "H.264 base profile not support BIPREDB, so change profile to main profile!"}},
        {"h265 bipredictive keeps its profile",
         vt::venc_request(PF_PT_H265, PIC_1280X720, 0, 4, 0),
         with720({{0, 265},
                  {3, 691200},
                  {8, 1},
                  {9, 100},
                  {15, 11},
                  {16, 30},
                  {17, 1},
                  {18, 30},
                  {19, 30},
                  {20, 3072},
                  {25, 4},
                  {26, 2},
                  {27, minus2},
                  {28, 3}}),
         1,
         {}},
        {"gop mode 2 sets the rate window",
         vt::venc_request(PF_PT_H264, PIC_1280X720, 0, 2),
         with720({{0, 96},
                  {3, 691200},
                  {8, 1},
                  {9, 100},
                  {15, 1},
                  {16, 30},
                  {17, 3},
                  {18, 30},
                  {19, 30},
                  {20, 3072},
                  {25, 2},
                  {26, 90},
                  {27, 4},
                  {28, 2}}),
         3,
         {}},
        {"gop mode 1",
         vt::venc_request(PF_PT_H264, PIC_1280X720, 0, 1),
         with720({{0, 96},
                  {3, 691200},
                  {8, 1},
                  {9, 100},
                  {15, 1},
                  {16, 30},
                  {17, 1},
                  {18, 30},
                  {19, 30},
                  {20, 3072},
                  {25, 1},
                  {26, 3},
                  {27, 2},
                  {28, 4}}),
         1,
         {}},
        {"jpeg", vt::venc_request(PF_PT_JPEG, PIC_1280X720, 0), with720({{0, 26}, {3, 3686400}}), 1, {}},
        {"mjpeg fixed quality",
         vt::venc_request(PF_PT_MJPEG, PIC_1280X720, 6),
         with720({{0, 1002}, {3, 3686400}, {15, 10}, {16, 30}, {17, 30}, {18, 95}}),
         1,
         {}},
        {"mjpeg avbr becomes vbr",
         vt::venc_request(PF_PT_MJPEG, PIC_1280X720, 2),
         with720({{0, 1002}, {3, 3686400}, {15, 9}, {16, 1}, {17, 30}, {18, 5}, {19, 4096}}),
         1,
         {"sample_comm_venc_mjpeg_param_init", "mjpege not support AVBR, so change rcmode to VBR!"}},
    };
    for (const AttrCase &c : cases) {
        SCOPED_TRACE(c.name);
        // Creation writes into the request, so each case works on a copy. The odd 7 and 9 prove
        // that both fields are overwritten: they must read 30 afterwards.
        venc_start_param req = c.req;
        req.frame_rate = 7; // the creation forces its own
        req.gop = 9;
        vt::Capture cap;
        ASSERT_EQ(sample_comm_venc_create(0, &req), 0);
        auto lines = cap.stop().out_lines();
        Words got = attr_words(0);
        EXPECT_EQ(got, c.want) << show(got);
        EXPECT_EQ(req.frame_rate, 30u);
        EXPECT_EQ(req.gop, 30u);
        EXPECT_EQ(req.rate_window, c.rate_window);
        EXPECT_EQ(req.size.width, got[1]);
        EXPECT_EQ(req.size.height, got[2]);
        // A case that expects a line allows no other: the match must be found and the count must
        // be one. The remaining cases have to print nothing.
        if (!c.line.text.empty()) {
            EXPECT_TRUE(vt::contains_in_order(lines, {c.line}));
            EXPECT_EQ(lines.size(), 1u);
        } else {
            // gtest evaluates the streamed part only when the check fails, so front() is never
            // reached with an empty vector.
            EXPECT_TRUE(lines.empty()) << lines.front();
        }
        ASSERT_EQ(pf_mpi_venc_destroy_chn(0), 0);
    }
}

// One value looked up by payload, rate choice and size. The word differs by kind: MJPEG cases read
// word 19, H.264 and H.265 cases word 20, and choice 3 also words 23 and 24.
struct RateCase {
    uint32_t payload;
    uint32_t rc_choice;
    pic_size_type size;
    int word; // attribute word that holds the value
    uint32_t want;
};

// These values don't simply grow with the picture. H.264 choice 0 expects 1024 at 720 x 480 but
// 4096 at 352 x 288, and 17408 at 4000 x 3000 but 15360 at 7680 x 4320, so a changed entry can't
// be judged from its neighbours. The creation forces 30 frames a second, so all the rows are for
// that rate.
TEST_F(VencChn, BitRatesAndRateLimitsFollowThePictureSize)
{
    const RateCase cases[] = {
        {PF_PT_H264, 0, PIC_4000X3000, 20, 17408},  {PF_PT_H264, 0, PIC_7680X4320, 20, 15360},
        {PF_PT_H264, 1, PIC_7680X4320, 20, 25600},  {PF_PT_H265, 2, PIC_4000X3000, 20, 15360},
        {PF_PT_H264, 4, PIC_640X360, 20, 17408},    {PF_PT_H265, 4, PIC_720X480, 20, 1536},
        {PF_PT_H264, 0, PIC_720X480, 20, 1024},     {PF_PT_H264, 2, PIC_640X360, 20, 2048},
        {PF_PT_H264, 0, PIC_352X288, 20, 4096},     {PF_PT_H264, 4, PIC_352X288, 20, 17408},
        {PF_PT_MJPEG, 0, PIC_2592X1944, 19, 23552}, {PF_PT_MJPEG, 1, PIC_352X288, 19, 7168},
        {PF_PT_MJPEG, 0, PIC_640X360, 19, 4096},    {PF_PT_H264, 3, PIC_2592X1944, 20, 7168},
        {PF_PT_H264, 3, PIC_2592X1944, 23, 6144},   {PF_PT_H264, 3, PIC_2592X1944, 24, 2048},
        {PF_PT_H265, 3, PIC_352X288, 20, 26624},    {PF_PT_H265, 3, PIC_352X288, 23, 17408},
        {PF_PT_H265, 3, PIC_640X360, 24, 5120},     {PF_PT_H264, 3, PIC_7680X4320, 20, 29696},
    };
    for (const RateCase &c : cases) {
        SCOPED_TRACE(std::to_string(c.payload) + " choice " + std::to_string(c.rc_choice) + " size " +
                     std::to_string(c.size));
        venc_start_param req = vt::venc_request(c.payload, c.size, c.rc_choice);
        ASSERT_EQ(sample_comm_venc_create(0, &req), 0);
        EXPECT_EQ(attr_words(0)[c.word], c.want);
        ASSERT_EQ(pf_mpi_venc_destroy_chn(0), 0);
    }
}

// Calls the rate functions directly, since creation forces 30 frames a second and could not show
// another rate.
TEST(VencRates, ScaleWithTheFrameRate)
{
    // Starts at zero so that the OR below shows whether any other element was set.
    uint32_t rc[9] = {};
    sample_comm_venc_set_rate_limits(rc, 15, PIC_1920X1080);
    EXPECT_EQ(rc[4], 3072u);
    EXPECT_EQ(rc[7], 3072u);
    EXPECT_EQ(rc[8], 1024u);
    EXPECT_EQ(rc[0] | rc[1] | rc[2] | rc[3] | rc[5] | rc[6], 0u);
    // A rate is a fixed part plus a part that scales with the frame rate. At 30 frames the table
    // above has 17408 = 12288 + 5120 for this size, and at 15 the second part halves to 2560.
    EXPECT_EQ(sample_comm_venc_bit_rate(VENC_BIT_RATE_H264_CHOICE0, 15, PIC_4000X3000), 12288u + 2560u);
    // The scaled part is rounded down: 4096 at 30 frames is 3072 + 1024, and 1024 / 30 gives 34 at
    // one frame.
    EXPECT_EQ(sample_comm_venc_bit_rate(VENC_BIT_RATE_MJPEG_CHOICE0_2, 1, PIC_640X360), 3072u + 34u);
}

struct RefusalCase {
    const char *name;
    venc_start_param req;
    int32_t want;
    std::vector<vt::LogLine> lines;
    size_t line_count; // all the lines printed; 0 leaves it open
};

// Refusal has to happen before the platform is asked for a channel. Only the unknown payload comes
// back with its own code; the other refusals return -1.
TEST_F(VencChn, RefusedRequestsMakeNoChannel)
{
    // With H.264 choice 7 the profile is changed before the rate choice is refused, which is why
    // the BIPREDB line comes first. MJPEG refuses choices 3 and 4 but turns choice 2 into VBR, as
    // the attribute cases show. Several texts hold only part of the printed line.
    const RefusalCase cases[] = {
        {"payload 27",
         vt::venc_request(27, PIC_1280X720, 0),
         SAMPLE_VENC_ERR_NOT_SUPPORT,
         {{"sample_comm_venc_channel_param_init", "cann't support this type (27) in this version!"},
          {"sample_comm_venc_create", "venc_channel_param_init failed!"}},
         2},
        {"mjpeg choice 4",
         vt::venc_request(PF_PT_MJPEG, PIC_1280X720, 4),
         -1,
         {{"sample_comm_venc_mjpeg_param_init", "cann't support other mode(4) in this version!"},
          {"sample_comm_venc_create", "venc_channel_param_init failed!"}},
         0},
        {"mjpeg choice 3",
         vt::venc_request(PF_PT_MJPEG, PIC_1280X720, 3),
         -1,
         {{"sample_comm_venc_mjpeg_param_init", "cann't support other mode(3) in this version!"}},
         0},
        {"h264 choice 7",
         vt::venc_request(PF_PT_H264, PIC_1280X720, 7),
         -1,
         {{"sample_comm_venc_h264_param_init", "sample_comm_venc_h264_param_init,"},
          {"sample_comm_venc_create", "venc_channel_param_init failed!"}},
         0},
        {"h264 choice 7 still fixes the profile",
         vt::venc_request(PF_PT_H264, PIC_1280X720, 7, 4, 0),
         -1,
         {{"sample_comm_venc_set_gop_attr", "H.264 base profile not support BIPREDB"},
          {"sample_comm_venc_h264_param_init", "rc_mode(7) not support"}},
         0},
        {"h265 choice 9",
         vt::venc_request(PF_PT_H265, PIC_1280X720, 9),
         -1,
         {{"sample_comm_venc_h265_param_init", "rc_mode(9) not support"},
          {"sample_comm_venc_create", "venc_channel_param_init failed!"}},
         0},
        {"size type 30",
         vt::venc_request(PF_PT_H264, PIC_SIZE_BUTT, 0),
         -1,
         {{"sample_comm_venc_create", "get picture size failed!"}},
         0},
    };
    for (const RefusalCase &c : cases) {
        SCOPED_TRACE(c.name);
        venc_start_param req = c.req;
        vt::Capture cap;
        EXPECT_EQ(sample_comm_venc_create(0, &req), c.want);
        auto lines = cap.stop().out_lines();
        EXPECT_TRUE(vt::contains_in_order(lines, c.lines)) << ::testing::PrintToString(lines);
        if (c.line_count != 0) {
            EXPECT_EQ(lines.size(), c.line_count);
        }
        // The count runs on through the loop, so zero here means no case so far has reached the
        // platform.
        EXPECT_EQ(pfh::call_count("pf_mpi_venc_create_chn"), 0u);
    }
}

// Checks what the gop lookup writes as well as what it returns. Mode 0 fills only two words, and
// the refused modes 3 and 5 must leave all four as they were.
TEST(VencGop, ModesFillTheirWordsAndOthersAreRefused)
{
    // A marker that no mode produces, so an untouched word can be told from one set to zero.
    const uint32_t keep = 0xEEEEEEEE;
    const struct {
        uint32_t mode;
        int32_t ret;
        std::array<uint32_t, 4> want;
    } cases[] = {
        {0, 0, {0, 2, keep, keep}},
        {1, 0, {1, 3, 2, 4}},
        {2, 0, {2, 90, 4, 2}},
        {4, 0, {4, 2, static_cast<uint32_t>(-2), 3}},
        {3, -1, {keep, keep, keep, keep}},
        {5, -1, {keep, keep, keep, keep}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.mode);
        venc_gop_attr g;
        std::fill(std::begin(g.word), std::end(g.word), keep);
        vt::Capture cap;
        EXPECT_EQ(sample_comm_venc_get_gop_attr(c.mode, &g), c.ret);
        auto lines = cap.stop().out_lines();
        EXPECT_EQ((std::array<uint32_t, 4>{g.word[0], g.word[1], g.word[2], g.word[3]}), c.want);
        // Compares two booleans, so the message is required on refusal and forbidden on success.
        EXPECT_EQ(
            vt::contains_in_order(lines, {{"sample_comm_venc_get_gop_attr", "not support the gop mode !"}}),
            c.ret != 0);
    }
}

// The room must include the terminating zero. ".mjp" needs five bytes and fits in 5, while ".h264"
// needs six and is refused there.
TEST(VencPostfix, FollowsThePayloadWithinTheRoomGiven)
{
    const struct {
        uint32_t payload;
        uint8_t size;
        int32_t ret;
        const char *want;
    } cases[] = {
        {PF_PT_H264, 10, 0, ".h264"}, {PF_PT_H265, 10, 0, ".h265"}, {PF_PT_JPEG, 10, 0, ".jpg"},
        {PF_PT_MJPEG, 10, 0, ".mjp"}, {PF_PT_MJPEG, 5, 0, ".mjp"},  {PF_PT_MJPEG, 3, -1, nullptr},
        {PF_PT_H264, 5, -1, nullptr}, {27, 10, -1, nullptr},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::to_string(c.payload) + "/" + std::to_string(c.size));
        char buf[10];
        vt::Capture cap;
        EXPECT_EQ(sample_comm_venc_get_file_postfix(c.payload, buf, c.size), c.ret);
        auto lines = cap.stop().out_lines();
        if (c.want != nullptr) {
            EXPECT_STREQ(buf, c.want);
        }
        // Too little room fails without this message; it belongs to the unknown payload alone.
        EXPECT_EQ(vt::contains_in_order(lines, {{"sample_comm_venc_get_file_postfix", "payload type err!"}}),
                  c.payload == 27);
    }
}

// Rate choice 0 has the first re-encoding word cleared and choice 1 the second, for both H.264 and
// H.265. The remaining cases must leave the rate parameters alone, without even a set call.
TEST_F(VencChn, ReencodingOffClearsOnlyItsModesWord)
{
    const struct {
        uint32_t payload;
        uint32_t rc_choice;
        int cleared; // rate parameter word, or -1 for none
    } cases[] = {
        {PF_PT_H264, 0, VENC_RC_PARAM_REENCODE_MODE1},
        {PF_PT_H265, 0, VENC_RC_PARAM_REENCODE_MODE1},
        {PF_PT_H264, 1, VENC_RC_PARAM_REENCODE_MODE2},
        {PF_PT_H265, 1, VENC_RC_PARAM_REENCODE_MODE2},
        {PF_PT_H264, 2, -1},
        {PF_PT_H265, 3, -1},
        {PF_PT_MJPEG, 0, -1},
        {PF_PT_JPEG, 0, -1},
    };
    // What a channel holds before anyone changes it.
    venc_chn_attr plain{};
    // The baseline channel is created straight through the platform, so the code under test never
    // touches its rate parameters. Its buffer size is 352 * 288 * 3 / 4 = 76032.
    plain.word[VENC_ATTR_PAYLOAD] = PF_PT_H264;
    plain.word[VENC_ATTR_MAX_WIDTH] = plain.word[VENC_ATTR_PIC_WIDTH] = 352;
    plain.word[VENC_ATTR_MAX_HEIGHT] = plain.word[VENC_ATTR_PIC_HEIGHT] = 288;
    plain.word[VENC_ATTR_BUF_SIZE] = 76032;
    ASSERT_EQ(pf_mpi_venc_create_chn(1, &plain), 0);
    venc_rc_param fresh;
    ASSERT_EQ(pf_mpi_venc_get_rc_param(1, &fresh), 0);
    for (const auto &c : cases) {
        SCOPED_TRACE(std::to_string(c.payload) + " choice " + std::to_string(c.rc_choice));
        // The reset removes the baseline channel and clears the call counts, so fresh has to be
        // read before the loop and the system started again for each case.
        pfh::reset();
        ASSERT_EQ(pf_mpi_sys_init(), 0);
        venc_start_param req = vt::venc_request(c.payload, PIC_352X288, c.rc_choice);
        ASSERT_EQ(sample_comm_venc_create(0, &req), 0);
        venc_rc_param rc;
        ASSERT_EQ(pf_mpi_venc_get_rc_param(0, &rc), 0);
        for (uint32_t i = 0; i < VENC_RC_PARAM_WORDS; ++i) {
            // Compares every word, so clearing a neighbour of the intended one fails too. A
            // cleared value of -1 matches no index.
            EXPECT_EQ(rc.word[i], static_cast<int>(i) == c.cleared ? 0u : fresh.word[i]) << "word " << i;
        }
        EXPECT_EQ(pfh::call_count("pf_mpi_venc_set_rc_param"), c.cleared < 0 ? 0u : 1u);
    }
}

// Three platform calls turn re-encoding off after the channel exists: read the attributes, read
// the rate parameters, write them. Whichever fails, creation must destroy the channel and return
// -1 instead of the platform code.
TEST_F(VencChn, FailedReencodingStepDestroysTheNewChannel)
{
    const struct {
        const char *op;
        const char *line;
    } cases[] = {
        {"pf_mpi_venc_get_chn_attr", "GetChnAttr failed!"},
        {"pf_mpi_venc_get_rc_param", "GetRcParam failed!"},
        {"pf_mpi_venc_set_rc_param", "SetRcParam failed!"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.op);
        pfh::reset();
        ASSERT_EQ(pf_mpi_sys_init(), 0);
        pfh::inject_fault(c.op, 1, kFault);
        // Choice 0 is needed here: with a choice such as 2 the write is skipped and the third
        // fault would never fire.
        venc_start_param req = vt::venc_request(PF_PT_H264, PIC_352X288, 0);
        vt::Capture cap;
        EXPECT_EQ(sample_comm_venc_create(0, &req), -1);
        auto lines = cap.stop().out_lines();
        EXPECT_TRUE(vt::contains_in_order(lines, {{"sample_comm_venc_close_reencode", c.line}}));
        EXPECT_FALSE(pfh::venc_counters(0).exists);
        EXPECT_EQ(pfh::call_count("pf_mpi_venc_destroy_chn"), 1u);
    }
}

// The second creation on channel 3 meets the existing one. Unlike a failed re-encoding step, this
// code reaches the caller unchanged.
TEST_F(VencChn, CreationFailureReturnsThePlatformCode)
{
    venc_start_param req = vt::venc_request(PF_PT_H264, PIC_352X288, 0);
    ASSERT_EQ(sample_comm_venc_create(3, &req), 0);
    vt::Capture cap;
    EXPECT_EQ(sample_comm_venc_create(3, &req), pf_err(PF_ID_VENC, PF_ERR_EXIST));
    EXPECT_TRUE(vt::contains_in_order(
        cap.stop().out_lines(),
        {{"sample_comm_venc_create", "pf_mpi_venc_create_chn [3] faild with 0xa0088008! ==="}}));
}

// The blocks share channel 0, and each must leave it destroyed for the next one. Faults are set
// for the first call that follows.
TEST_F(VencChn, StartAndStopUnwindAsTheyReport)
{
    venc_start_param req = vt::venc_request(PF_PT_H264, PIC_352X288, 0);
    {
        SCOPED_TRACE("failed creation");
        pfh::inject_fault("pf_mpi_venc_create_chn", 1, kFault);
        vt::Capture cap;
        // Start logs the platform code but returns -1, so callers can't tell the cause from the
        // result.
        EXPECT_EQ(sample_comm_venc_start(0, &req), -1);
        EXPECT_TRUE(vt::contains_in_order(
            cap.stop().out_lines(),
            {{"sample_comm_venc_create", "pf_mpi_venc_create_chn [0] faild with"},
             {"sample_comm_venc_start", "sample_comm_venc_create faild with0xa0088015!"}}));
        EXPECT_FALSE(pfh::venc_counters(0).exists);
    }
    {
        SCOPED_TRACE("failed receive start leaves the channel created");
        pfh::inject_fault("pf_mpi_venc_start_recv_pic", 1, kFault);
        vt::Capture cap;
        EXPECT_EQ(sample_comm_venc_start(0, &req), -1);
        EXPECT_TRUE(vt::contains_in_order(
            cap.stop().out_lines(),
            {{"sample_comm_venc_start", "pf_mpi_venc_start_recv_pic faild with0xa0088015!"}}));
        // Start doesn't undo the creation when receiving fails, so the caller still has to stop
        // the channel. Stop succeeds though the channel never received.
        EXPECT_TRUE(pfh::venc_counters(0).exists);
        EXPECT_FALSE(pfh::venc_counters(0).receiving);
        EXPECT_EQ(sample_comm_venc_stop(0), 0);
        EXPECT_FALSE(pfh::venc_counters(0).exists);
    }
    {
        SCOPED_TRACE("a failed reception stop still destroys");
        ASSERT_EQ(sample_comm_venc_start(0, &req), 0);
        EXPECT_TRUE(pfh::venc_counters(0).receiving);
        // A failed reception stop is only logged; destruction goes on and decides the result. The
        // line says pf_mpi_venc_stop_chn although the faulted call is pf_mpi_venc_stop_recv_pic.
        pfh::inject_fault("pf_mpi_venc_stop_recv_pic", 1, kFault);
        vt::Capture cap;
        EXPECT_EQ(sample_comm_venc_stop(0), 0);
        EXPECT_TRUE(vt::contains_in_order(
            cap.stop().out_lines(),
            {{"sample_comm_venc_stop", "pf_mpi_venc_stop_chn vechn[0] failed with 0xa0088015!"}}));
        EXPECT_FALSE(pfh::venc_counters(0).exists);
    }
    {
        SCOPED_TRACE("stopping a missing channel");
        vt::Capture cap;
        EXPECT_EQ(sample_comm_venc_stop(0), -1);
        EXPECT_TRUE(vt::contains_in_order(
            cap.stop().out_lines(),
            {{"sample_comm_venc_stop", "pf_mpi_venc_stop_chn vechn[0] failed with"},
             {"sample_comm_venc_stop", "pf_mpi_venc_destroy_chn vechn[0] failed with"}}));
    }
}

TEST_F(VencChn, SnapshotChannelsAreJpegWithTheirFlag)
{
    pic_size size = {640, 480};
    ASSERT_EQ(sample_comm_venc_snap_start(2, &size, 1), 0);
    // Snapshot channels expect twice the area in word 3, 640 * 480 * 2 = 614400, where the
    // ordinary JPEG case expects four times. The last argument of the start shows up in word 8.
    Words want = words({{0, 26}, {1, 640}, {2, 480}, {3, 640 * 480 * 2}, {5, 1}, {6, 640}, {7, 480}, {8, 1}});
    EXPECT_EQ(attr_words(2), want) << show(attr_words(2));
    EXPECT_FALSE(pfh::venc_counters(2).receiving);
    EXPECT_EQ(pfh::call_count("pf_mpi_venc_set_rc_param"), 0u);

    vt::Capture cap;
    EXPECT_EQ(sample_comm_venc_snap_start(2, &size, 0), pf_err(PF_ID_VENC, PF_ERR_EXIST));
    EXPECT_TRUE(vt::contains_in_order(
        cap.stop().out_lines(),
        {{"sample_comm_venc_snap_start", "pf_mpi_venc_create_chn [2] faild with 0xa0088008!"}}));

    // Unlike sample_comm_venc_stop, the snapshot stop gives up when reception can't be stopped and
    // leaves the channel in place. The fault fires once, so calling it again completes the job.
    pfh::inject_fault("pf_mpi_venc_stop_recv_pic", 1, kFault);
    vt::Capture cap2;
    EXPECT_EQ(sample_comm_venc_snap_stop(2), -1);
    EXPECT_TRUE(
        vt::contains_in_order(cap2.stop().out_lines(),
                              {{"sample_comm_venc_snap_stop", "pf_mpi_venc_stop_chn vechn[2] failed with"}}));
    EXPECT_TRUE(pfh::venc_counters(2).exists);
    EXPECT_EQ(sample_comm_venc_snap_stop(2), 0);
    EXPECT_FALSE(pfh::venc_counters(2).exists);
}

// Success takes 64 platform calls. The count isn't reset between the runs, so the second, stopped
// by its fifth call, brings it to 69.
TEST_F(VencChn, MemoryZonesOfSixtyFourChannels)
{
    EXPECT_EQ(sample_comm_venc_mem_config(), 0);
    EXPECT_EQ(pfh::call_count("pf_mpi_sys_set_mem_cfg"), 64u);
    pfh::inject_fault("pf_mpi_sys_set_mem_cfg", 5, kFault);
    vt::Capture cap;
    EXPECT_EQ(sample_comm_venc_mem_config(), -1);
    EXPECT_TRUE(vt::contains_in_order(
        cap.stop().out_lines(),
        {{"sample_comm_venc_mem_config", "pf_mpi_sys_set_mem_config with 0xa0088015!"}}));
    EXPECT_EQ(pfh::call_count("pf_mpi_sys_set_mem_cfg"), 64u + 5u);
}

} // namespace
