// Display set-up: timings, layouts and window rectangles, the display
// start and stop with injected faults, HDMI, the transmitter chip,
// picture in picture, write-back.
#include <fcntl.h>

#include <gtest/gtest.h>

#include "media/sample_comm_vo.h"
#include "pf/sys.h"
#include "pf_host/chips.h"
#include "pf_host/display.h"
#include "pf_host/test_api.h"
#include "test_support/capture.h"

namespace
{

// Exercises the display helpers against a simulated platform. Each test gets its own fixture
// object, so changes to cfg do not reach the next test. Faults are armed with pfh::inject_fault,
// and results are judged by return value, captured console text and the state the platform reports
// afterwards. Anything that lives outside the fixture, such as the platform state and the global
// parameter flag, has to be put back by SetUp.
class Vo : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        // The reset comes before pf_mpi_sys_init so that a test starts from an empty platform,
        // whatever the one before it left running. A fatal assertion here makes gtest skip the
        // test body but still run TearDown.
        pfh::reset();
        // This flag is a global outside the fixture. The device parameter test sets it to 1, and a
        // fatal assertion there returns before its last line clears it, so it is cleared here too.
        g_vo_dev_param_flag = 0;
        ASSERT_EQ(pf_mpi_sys_init(), 0);
        ASSERT_EQ(sample_comm_vo_get_def_config(&cfg), 0);
    }
    void TearDown() override { pfh::reset(); }
    vo_config cfg{};
};

// The error code given to most injected faults. It prints as 0xa00f8015, which the write-back test
// looks for in the console text.
const int32_t kCode = pf_err(PF_ID_VO, PF_ERR_BUSY);

// The row number is the intf_sync value, so a new timing must go in at its own index and not
// simply where it reads well. Several rows share HDMI code 41, which means the code cannot be
// mapped back to a timing. Row 48 is a valid entry whose size and rate are all zero.
TEST_F(Vo, TimingTable)
{
    // width, height, rate, HDMI code for intf_sync 0 .. 48.
    const uint32_t t[49][4] = {
        {720, 576, 25, 11},   {720, 480, 30, 12},   {960, 576, 25, 41},   {960, 480, 30, 41},
        {640, 480, 60, 13},   {720, 480, 60, 10},   {720, 576, 50, 9},    {800, 600, 60, 14},
        {1024, 768, 60, 15},  {1280, 720, 50, 8},   {1280, 720, 60, 7},   {1280, 800, 60, 16},
        {1280, 1024, 60, 17}, {1366, 768, 60, 18},  {1400, 1050, 60, 20}, {1440, 900, 60, 19},
        {1600, 1200, 60, 21}, {1680, 1050, 60, 22}, {1920, 1080, 24, 4},  {1920, 1080, 25, 3},
        {1920, 1080, 30, 2},  {1920, 1080, 25, 6},  {1920, 1080, 30, 5},  {1920, 1080, 50, 1},
        {1920, 1080, 60, 0},  {1920, 1200, 60, 23}, {1920, 2160, 30, 27}, {2560, 1440, 30, 24},
        {2560, 1440, 60, 25}, {2560, 1600, 60, 26}, {3840, 2160, 24, 28}, {3840, 2160, 25, 29},
        {3840, 2160, 30, 30}, {3840, 2160, 50, 31}, {3840, 2160, 60, 32}, {4096, 2160, 24, 33},
        {4096, 2160, 25, 34}, {4096, 2160, 30, 35}, {4096, 2160, 50, 36}, {4096, 2160, 60, 37},
        {7680, 4320, 30, 40}, {240, 320, 50, 41},   {320, 240, 50, 41},   {240, 320, 60, 41},
        {320, 240, 60, 41},   {800, 600, 50, 41},   {720, 1280, 60, 41},  {1080, 1920, 60, 41},
        {0, 0, 0, 41}};
    for (uint32_t s = 0; s < 49; ++s) {
        // Starting from 1 proves that the outputs are really written: with 0 as the start value,
        // row 48 would pass even if the call left them alone.
        uint32_t w = 1, h = 1, r = 1;
        ASSERT_EQ(sample_comm_vo_get_width_height(s, &w, &h, &r), 0);
        EXPECT_EQ(w, t[s][0]) << s;
        EXPECT_EQ(h, t[s][1]) << s;
        EXPECT_EQ(r, t[s][2]) << s;
        EXPECT_EQ(sample_comm_vo_hdmi_code(s), t[s][3]) << s;
    }
    uint32_t w, h, r;
    vt::Capture cap;
    // 49 is the first value past the table. The next call uses the valid value 24 with a null
    // height, so its refusal can only come from the pointer.
    EXPECT_EQ(sample_comm_vo_get_width_height(49, &w, &h, &r), -1);
    EXPECT_EQ(sample_comm_vo_get_width_height(24, &w, nullptr, &r), -1);
    vt::Output out = cap.stop();
    EXPECT_TRUE(vt::contains_in_order(out.out_lines(),
                                      {{"sample_comm_vo_get_width_height", "vo intf_sync 49 not support!"}}));
    EXPECT_NE(out.out.find("func:sample_comm_vo_get_width_height,line:"), std::string::npos);
    // An unknown intf_sync yields 0, which is also the code of row 24 (1920x1080 at 60). A caller
    // cannot detect a bad value from this result and must check intf_sync by other means.
    EXPECT_EQ(sample_comm_vo_hdmi_code(49), 0u);
}

// Checks the first and last window of each layout on a 1920x1080 layer. Size and position are
// rounded down to even numbers separately. In mode 9 the 8 by 8 grid gives 1080 / 8 = 135, so the
// height becomes 134, while the last row starts at 7 * 135 = 945, rounded to 944 and not 7 * 134 =
// 938.
TEST_F(Vo, WindowRectanglesOverFullHd)
{
    struct LayoutCase {
        uint32_t mode, wnd_num, cw, ch;
        uint32_t last_x, last_y;
    };
    // The window count may be smaller than the grid. Mode 3 has 8 windows of a third of the width
    // and height, so window 7 is in column 1, row 2, at 640,720. Mode 10 has two columns and four
    // rows: 960x270 each, the last at 960,810.
    const LayoutCase cases[] = {
        {0, 1, 1920, 1080, 0, 0},     {1, 2, 960, 540, 960, 0},     {2, 4, 960, 540, 960, 540},
        {3, 8, 640, 360, 640, 720},   {4, 9, 640, 360, 1280, 720},  {5, 16, 480, 270, 1440, 810},
        {6, 25, 384, 216, 1536, 864}, {7, 36, 320, 180, 1600, 900}, {8, 49, 274, 154, 1644, 924},
        {9, 64, 240, 134, 1680, 944}, {10, 8, 960, 270, 960, 810}};
    vo_layer_attr layer{};
    layer.word[VO_LAYER_WORD_IMAGE_W] = 1920;
    layer.word[VO_LAYER_WORD_IMAGE_H] = 1080;
    for (const LayoutCase &c : cases) {
        vo_wnd_info wnd{};
        ASSERT_EQ(sample_comm_vo_get_wnd_info(c.mode, &wnd), 0);
        EXPECT_EQ(wnd.wnd_num, c.wnd_num);
        vo_chn_attr first{}, last{};
        ASSERT_EQ(sample_comm_vo_get_chn_attr(&wnd, &layer, 0, &first), 0);
        ASSERT_EQ(sample_comm_vo_get_chn_attr(&wnd, &layer, wnd.wnd_num - 1, &last), 0);
        // Words 1 to 4 hold x, y, width and height. The whole structure is compared, so words 0
        // and 5 must be zero as well.
        const vo_chn_attr want_first = {{0, 0, 0, c.cw, c.ch, 0}};
        const vo_chn_attr want_last = {{0, c.last_x, c.last_y, c.cw, c.ch, 0}};
        EXPECT_EQ(memcmp(&first, &want_first, sizeof(first)), 0) << c.mode;
        EXPECT_EQ(memcmp(&last, &want_last, sizeof(last)), 0) << c.mode;
    }
    vo_wnd_info wnd{};
    vt::Capture cap;
    // Mode 10 is the last one accepted, so 11 tests the upper limit.
    EXPECT_EQ(sample_comm_vo_get_wnd_info(11, &wnd), -1);
    EXPECT_NE(cap.stop().out.find("vo mode 11 not support!"), std::string::npos);
    // An empty grid is refused instead of dividing by zero.
    vo_chn_attr chn{};
    // The first entry has zeros in all of its last three fields, the other two in just one of the
    // last two fields, so each of those two is shown to be checked by itself.
    for (vo_wnd_info bad :
         {vo_wnd_info{0, 1, 0, 0, 0}, vo_wnd_info{10, 8, 4, 0, 2}, vo_wnd_info{10, 8, 4, 4, 0}}) {
        vt::Capture c2;
        EXPECT_EQ(sample_comm_vo_get_chn_attr(&bad, &layer, 0, &chn), -1);
        c2.stop();
    }
    EXPECT_EQ(sample_comm_vo_get_chn_attr(nullptr, &layer, 0, &chn), -1);
}

// Uses the default configuration, which is intf_sync 24 over HDMI. The layer must therefore come
// out as 1920x1080 at rate 60, with a single window covering all of it.
TEST_F(Vo, RoadStartStartsDeviceLayerWindowAndHdmi)
{
    ASSERT_EQ(sample_comm_vo_start_vo(&cfg), 0);
    vo_layer_attr layer{};
    ASSERT_EQ(pf_mpi_vo_get_video_layer_attr(0, &layer), 0);
    const vo_layer_attr want = {{0, 0, 1920, 1080, 1920, 1080, 60, 28, 0, 0, 0, 3, 0, 0}};
    EXPECT_EQ(memcmp(&layer, &want, sizeof(layer)), 0);
    vo_chn_attr chn{};
    ASSERT_EQ(pf_mpi_vo_get_chn_attr(0, 0, &chn), 0);
    EXPECT_EQ(chn.word[VO_CHN_WORD_W], 1920u);
    EXPECT_EQ(chn.word[VO_CHN_WORD_H], 1080u);
    pfh::HdmiState h = pfh::hdmi_state();
    EXPECT_TRUE(h.started);
    // 0 is the HDMI code of intf_sync 24 in the timing table. Because it is also the value of an
    // untouched field, the check on started above it is what shows that HDMI was set up.
    EXPECT_EQ(h.video_format, 0u);
    EXPECT_TRUE(pfh::transmitter_requests().empty());

    ASSERT_EQ(sample_comm_vo_stop_vo(&cfg), 0);
    EXPECT_FALSE(pfh::hdmi_state().initialised);
    // The journal holds every platform call, so only the four teardown steps are kept. The
    // comparison then demands that each occurs exactly once and in this order: HDMI first, then
    // window, layer and device, each user going down before what it depends on.
    std::vector<std::string> order;
    for (const std::string &l : pfh::journal_lines()) {
        if (l == "pf_mpi_hdmi_stop" || l == "pf_mpi_vo_disable_chn" || l == "pf_mpi_vo_disable_video_layer" ||
            l == "pf_mpi_vo_disable") {
            order.push_back(l);
        }
    }
    EXPECT_EQ(order, (std::vector<std::string>{"pf_mpi_hdmi_stop", "pf_mpi_vo_disable_chn",
                                               "pf_mpi_vo_disable_video_layer", "pf_mpi_vo_disable"}));
}

// The displayed size is limited by the timing, and the image size by the displayed size. With
// intf_sync 10 (1280x720) a request for 1920x1080 shrinks to 1280x720 in both. With intf_sync 24 a
// 960x540 image stays as it is and is shown at 1920x1080. The third case asks for an offset of
// 8,8, yet the layer still starts at 0,0.
TEST_F(Vo, LayerSizeFollowsTheConfiguration)
{
    struct SizeCase {
        uint32_t intf_sync;
        vo_rect disp;
        pic_size image;
        uint32_t dw, dh, iw, ih;
    };
    const SizeCase cases[] = {{10, {0, 0, 1920, 1080}, {1920, 1080}, 1280, 720, 1280, 720},
                              {24, {0, 0, 1280, 720}, {1920, 1080}, 1280, 720, 1280, 720},
                              {24, {8, 8, 1920, 1080}, {1920, 1080}, 1920, 1080, 1920, 1080},
                              {24, {0, 0, 1920, 1080}, {960, 540}, 1920, 1080, 960, 540}};
    for (const SizeCase &c : cases) {
        // Each round starts the display again without stopping it, so the platform has to be
        // emptied first.
        pfh::reset();
        ASSERT_EQ(pf_mpi_sys_init(), 0);
        cfg.intf_sync = c.intf_sync;
        cfg.disp_rect = c.disp;
        cfg.image_size = c.image;
        ASSERT_EQ(sample_comm_vo_start_vo(&cfg), 0);
        vo_layer_attr l{};
        ASSERT_EQ(pf_mpi_vo_get_video_layer_attr(0, &l), 0);
        EXPECT_EQ(l.word[0], 0u);
        EXPECT_EQ(l.word[1], 0u);
        EXPECT_EQ(l.word[2], c.dw);
        EXPECT_EQ(l.word[3], c.dh);
        EXPECT_EQ(l.word[4], c.iw);
        EXPECT_EQ(l.word[5], c.ih);
    }
}

// What is still up after a start or stop, as the platform answers it and not as the helpers report
// it.
struct EndState {
    bool dev, layer, win, hdmi;
};

// Finds the state by trying calls and reading the refusals. Each attribute is read first and then
// written back unchanged, so a device or layer that is down keeps its settings. A failed read, as
// when nothing was ever set, counts as down. The probes are real platform calls: they add to the
// call counts and may use up an armed fault, so call this after the step under test.
EndState end_state()
{
    vo_pub_attr p{};
    // A device, layer or window is up when the platform refuses to re-set it.
    bool dev = pf_mpi_vo_get_pub_attr(0, &p) == 0 && pf_mpi_vo_set_pub_attr(0, &p) != 0;
    vo_layer_attr l{};
    bool layer = pf_mpi_vo_get_video_layer_attr(0, &l) == 0 && pf_mpi_vo_set_video_layer_attr(0, &l) != 0;
    // A refusal with this code counts as an enabled window only if the layer is up too. The probe
    // is a real enable call.
    bool win = pf_mpi_vo_enable_chn(0, 0) == pf_err(PF_ID_VO, PF_ERR_NOT_PERM) && layer;
    return {dev, layer, win, pfh::hdmi_state().initialised};
}

// Failures fall into two groups. When a device, layer or window step fails, the start returns -1
// and takes device and layer down again. When an HDMI step fails, the start still returns 0 with
// device and layer running; only the console text and the HDMI state show that there is no output.
TEST_F(Vo, DisplayStartFailures)
{
    struct FailCase {
        const char *op;
        int32_t ret;
        const char *text;
        EndState end;
    };
    // A fault in reading the layer attributes appears as a window failure, because the window
    // start reads the layer back to work out its rectangles.
    const FailCase cases[] = {
        {"pf_mpi_vo_set_pub_attr", -1, "sample_comm_vo_start_dev failed!", {false, false, false, false}},
        {"pf_mpi_vo_enable", -1, "sample_comm_vo_start_dev failed!", {false, false, false, false}},
        {"pf_mpi_vo_set_video_layer_attr",
         -1,
         "sample_comm_vo_start set video layer failed!",
         {false, false, false, false}},
        {"pf_mpi_vo_enable_video_layer",
         -1,
         "sample_comm_vo_start set video layer failed!",
         {false, false, false, false}},
        {"pf_mpi_vo_get_video_layer_attr",
         -1,
         "sample_comm_vo_start_chn failed!",
         {false, false, false, false}},
        {"pf_mpi_vo_enable_chn", -1, "sample_comm_vo_start_chn failed!", {false, false, false, false}},
        {"pf_mpi_hdmi_open",
         0,
         "pf_mpi_hdmi_open failed at sample_comm_vo_hdmi_start",
         {true, true, true, false}},
        {"pf_mpi_hdmi_set_attr",
         0,
         "pf_mpi_hdmi_set_attr failed at sample_comm_vo_hdmi_start",
         {true, true, true, false}},
        {"pf_mpi_hdmi_start",
         0,
         "pf_mpi_hdmi_start failed at sample_comm_vo_hdmi_start",
         {true, true, true, false}},
    };
    for (const FailCase &c : cases) {
        SCOPED_TRACE(c.op);
        pfh::reset();
        ASSERT_EQ(pf_mpi_sys_init(), 0);
        // The number says which call fails, counted from here on: 1 is the next call of that
        // function.
        pfh::inject_fault(c.op, 1, kCode);
        vt::Capture cap;
        EXPECT_EQ(sample_comm_vo_start_vo(&cfg), c.ret);
        EXPECT_NE(cap.stop().out.find(c.text), std::string::npos);
        EndState e = end_state();
        EXPECT_EQ(e.dev, c.end.dev);
        EXPECT_EQ(e.layer, c.end.layer);
        EXPECT_EQ(e.hdmi, c.end.hdmi);
    }
    // A failing window leaves the windows before it enabled.
    pfh::reset();
    ASSERT_EQ(pf_mpi_sys_init(), 0);
    cfg.vo_mode = 2;
    // Mode 2 has four windows and the third enable fails, so windows 0 and 1 were already enabled.
    // Window 1 is probed below, and the refusal shows that the cleanup did not disable it.
    pfh::inject_fault("pf_mpi_vo_enable_chn", 3, kCode);
    vt::Capture cap;
    EXPECT_EQ(sample_comm_vo_start_vo(&cfg), -1);
    cap.stop();
    EXPECT_EQ(pf_mpi_vo_enable_chn(0, 1), pf_err(PF_ID_VO, PF_ERR_NOT_PERM));
}

// Stopping ends at the first window, layer or device step that fails and returns -1, which leaves
// the device up. A failing HDMI stop is only printed: the rest of the teardown goes on, the device
// goes down and the result is 0.
TEST_F(Vo, DisplayStopFailures)
{
    struct FailCase {
        const char *op;
        int32_t ret;
        const char *text;
        bool dev_still_up;
    };
    const FailCase cases[] = {
        {"pf_mpi_vo_disable_chn", -1, "sample_comm_vo_stop_vo stop chn failed!", true},
        {"pf_mpi_vo_disable_video_layer", -1, "sample_comm_vo_stop_vo stop layer failed!", true},
        {"pf_mpi_vo_disable", -1, "sample_comm_vo_stop_vo stop dev failed!", true},
        {"pf_mpi_hdmi_stop", 0, "pf_mpi_hdmi_stop failed at sample_comm_vo_hdmi_stop", false},
    };
    for (const FailCase &c : cases) {
        SCOPED_TRACE(c.op);
        pfh::reset();
        ASSERT_EQ(pf_mpi_sys_init(), 0);
        ASSERT_EQ(sample_comm_vo_start_vo(&cfg), 0);
        pfh::inject_fault(c.op, 1, kCode);
        vt::Capture cap;
        EXPECT_EQ(sample_comm_vo_stop_vo(&cfg), c.ret);
        EXPECT_NE(cap.stop().out.find(c.text), std::string::npos);
        EXPECT_EQ(end_state().dev, c.dev_still_up);
    }
    EXPECT_EQ(sample_comm_vo_stop_vo(nullptr), -1);
}

// With the flag set, the start reads the device parameters, changes them and writes them back. If
// the read fails there is nothing valid to modify, so the write is left out, but the start itself
// still succeeds.
TEST_F(Vo, DeviceParameterIsWrittenOnlyAfterASuccessfulRead)
{
    EXPECT_EQ(sample_comm_vo_set_dev_param_flag(1), 1);
    ASSERT_EQ(sample_comm_vo_start_vo(&cfg), 0);
    vo_dev_param p{};
    ASSERT_EQ(pf_mpi_vo_get_dev_param(0, &p), 0);
    EXPECT_EQ(p.word[0], 19u);
    pfh::reset();
    ASSERT_EQ(pf_mpi_sys_init(), 0);
    pfh::inject_fault("pf_mpi_vo_get_dev_param", 1, kCode);
    ASSERT_EQ(sample_comm_vo_start_vo(&cfg), 0);
    // The reset above also cleared the call counts, so the write made by the first start is not
    // included.
    EXPECT_EQ(pfh::call_count("pf_mpi_vo_set_dev_param"), 0u);
    sample_comm_vo_set_dev_param_flag(0);
}

// With BT.1120 output the timing goes to the external transmitter through its device node, and the
// platform's own HDMI stays down.
TEST_F(Vo, Bt1120TimingGoesToTheTransmitter)
{
    cfg.intf_type = PF_VO_INTF_BT1120;
    ASSERT_EQ(sample_comm_vo_start_vo(&cfg), 0);
    std::vector<pfh::ChipRequest> reqs = pfh::transmitter_requests();
    ASSERT_EQ(reqs.size(), 1u);
    EXPECT_EQ(reqs[0].request, 0x40047301u);
    // The argument is intf_sync 24 as four bytes, lowest byte first.
    EXPECT_EQ(reqs[0].arg, (std::vector<uint8_t>{24, 0, 0, 0}));
    EXPECT_EQ(pfh::transmitter_open_flags(), std::vector<int>{O_RDONLY});
    // No descriptor may stay open once the timing is sent, and the global descriptor must be back
    // at -1.
    EXPECT_EQ(pfh::transmitter_open_count(), 0u);
    EXPECT_EQ(g_lt8618sx_fd, -1);
    EXPECT_FALSE(pfh::hdmi_state().initialised);

    vo_pub_attr pub{};
    pub.word[VO_PUB_WORD_INTF_TYPE] = PF_VO_INTF_BT1120;
    // Three direct calls follow: one whose ioctl fails, one whose open fails, and one with the
    // interface type set to HDMI.
    pfh::inject_fault("dev:/dev/lt8618sx:ioctl", 1, -1);
    vt::Capture cap;
    sample_comm_vo_bt1120_start(&pub);
    pfh::inject_fault("dev:/dev/lt8618sx:open", 1, -1);
    sample_comm_vo_bt1120_start(&pub);
    pub.word[VO_PUB_WORD_INTF_TYPE] = PF_VO_INTF_HDMI;
    sample_comm_vo_bt1120_start(&pub);
    vt::Output out = cap.stop();
    EXPECT_TRUE(vt::contains_in_order(out.out_lines(),
                                      {{"sample_comm_vo_bt1120_start", "ioctl (/dev/lt8618sx) fail!"},
                                       {"sample_comm_vo_bt1120_start", "open file (/dev/lt8618sx) fail!"}}));
    // The failed ioctl was still recorded, which makes two together with the first start. The
    // failed open and the HDMI type send no request.
    EXPECT_EQ(pfh::transmitter_requests().size(), 2u);
    // Zero here shows that the descriptor is closed on the failed ioctl path too.
    EXPECT_EQ(pfh::transmitter_open_count(), 0u);
}

// Picture in picture uses layer 2 and relies on a device that is already running, so the device is
// started by hand first. The default rectangle is 960x540, half of Full HD in each direction, at
// the device's rate of 60.
TEST_F(Vo, PictureInPictureOnLayerTwo)
{
    vo_pub_attr pub{};
    pub.word[VO_PUB_WORD_INTF_TYPE] = PF_VO_INTF_HDMI;
    pub.word[VO_PUB_WORD_INTF_SYNC] = 24;
    ASSERT_EQ(sample_comm_vo_start_dev(0, &pub), 0);
    ASSERT_EQ(sample_comm_vo_start_pip(&cfg), 0);
    vo_layer_attr l{};
    ASSERT_EQ(pf_mpi_vo_get_video_layer_attr(2, &l), 0);
    const vo_layer_attr want = {{0, 0, 960, 540, 960, 540, 60, 28, 0, 0, 0, 3, 0, 0}};
    EXPECT_EQ(memcmp(&l, &want, sizeof(l)), 0);
    ASSERT_EQ(sample_comm_vo_stop_pip(&cfg), 0);

    // A failed layer start stops the display device although the
    // picture-in-picture start did not start it.
    pfh::inject_fault("pf_mpi_vo_enable_video_layer", 1, kCode);
    vt::Capture cap;
    EXPECT_EQ(sample_comm_vo_start_pip(&cfg), -1);
    EXPECT_NE(cap.stop().out.find("sample_comm_vo_start video layer failed!"), std::string::npos);
    EXPECT_FALSE(end_state().dev);
}

// The layer defaults fill in the layer number but keep the caller's layer_opt[1], and the 7 set
// here ends up in word 10 of the layer attributes. A caller must therefore initialise the
// structure before asking for defaults.
TEST_F(Vo, LayerOnItsOwnAndWriteBack)
{
    vo_layer_config lc{};
    lc.layer_opt[1] = 7;
    ASSERT_EQ(sample_comm_vo_get_def_layer_config(&lc), 0);
    EXPECT_EQ(lc.vo_layer, 2u);
    EXPECT_EQ(lc.layer_opt[1], 7u);
    vo_pub_attr pub{};
    pub.word[VO_PUB_WORD_INTF_TYPE] = PF_VO_INTF_HDMI;
    ASSERT_EQ(sample_comm_vo_start_dev(0, &pub), 0);
    ASSERT_EQ(sample_comm_vo_start_layer_chn(&lc), 0);
    vo_layer_attr l{};
    ASSERT_EQ(pf_mpi_vo_get_video_layer_attr(2, &l), 0);
    EXPECT_EQ(l.word[10], 7u);
    EXPECT_EQ(l.word[11], 3u);
    EXPECT_EQ(l.word[12], 0u);
    ASSERT_EQ(sample_comm_vo_stop_layer_chn(&lc), 0);

    vo_wbc_config w{};
    ASSERT_EQ(sample_comm_vo_get_def_wbc_config(&w), 0);
    ASSERT_EQ(sample_comm_vo_start_wbc(&w), 0);
    EXPECT_EQ(w.wbc_attr.option[0], 6u);
    // With the default gate no write-back parameters are set. Clearing wbc_param_gate below turns
    // that call on, so zero means write them.
    EXPECT_EQ(pfh::call_count("pf_mpi_vo_set_wbc_param"), 0u);
    ASSERT_EQ(sample_comm_vo_stop_wbc(&w), 0);
    w.wbc_param_gate = 0;
    pfh::inject_fault("pf_mpi_vo_enable_wbc", 1, kCode);
    vt::Capture cap;
    // The caller gets only -1; the platform code appears just in the text printed by the inner
    // function.
    EXPECT_EQ(sample_comm_vo_start_wbc(&w), -1);
    EXPECT_TRUE(vt::contains_in_order(cap.stop().out_lines(),
                                      {{"sample_private_vo_start_wbc", "failed with 0xa00f8015!"}}));
    // The parameters were written although enabling failed, so a failed start can leave them
    // changed.
    EXPECT_EQ(pfh::call_count("pf_mpi_vo_set_wbc_param"), 1u);
}

} // namespace
