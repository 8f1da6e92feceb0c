// Processing-group set-up: enable arrays, refusals, failures left in place,
// the stop of channels never enabled, the user-mode start.
#include <gtest/gtest.h>

#include "media/sample_comm_vpss.h"
#include "pf/sys.h"
#include "pf_host/test_api.h"
#include "test_support/capture.h"

namespace
{

// Exercises the processing-group helpers against the simulated platform, using one group
// description and four identical channel descriptions. The tests compare the enable array handed
// in with the platform calls it causes, and check what remains after a failure. The call counts
// they rely on are cleared by pfh::reset.
class Vpss : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        pfh::reset();
        ASSERT_EQ(pf_mpi_sys_init(), 0);
        grp_attr.word[VPSS_GRP_WORD_MAX_W] = 1920;
        grp_attr.word[VPSS_GRP_WORD_MAX_H] = 1080;
        grp_attr.word[VPSS_GRP_WORD_PIX_FMT] = 28;
        // All four channels get valid attributes, so whether a channel starts depends on the
        // enable array alone.
        for (vpss_chn_attr &a : chn_attr) {
            a.word[VPSS_CHN_WORD_WIDTH] = 1280;
            a.word[VPSS_CHN_WORD_HEIGHT] = 720;
            a.word[VPSS_CHN_WORD_PIX_FMT] = 28;
        }
    }
    void TearDown() override { pfh::reset(); }
    vpss_grp_attr grp_attr{};
    vpss_chn_attr chn_attr[4]{};
};

// The entries are compared with 1 and not tested for non-zero: in {2, 1, 0, 1} channel 0 stays off
// and two channels are enabled. The group starts even when no channel is selected.
TEST_F(Vpss, OnlyEntriesOfExactlyOneAreStarted)
{
    struct EnableCase {
        uint32_t enable[4];
        bool on[4];
    };
    const EnableCase cases[] = {{{1, 1, 0, 0}, {true, true, false, false}},
                                {{2, 1, 0, 1}, {false, true, false, true}},
                                {{0, 0, 0, 0}, {false, false, false, false}}};
    for (const EnableCase &c : cases) {
        pfh::reset();
        ASSERT_EQ(pf_mpi_sys_init(), 0);
        uint32_t en[4] = {c.enable[0], c.enable[1], c.enable[2], c.enable[3]};
        ASSERT_EQ(sample_common_vpss_start(3, en, &grp_attr, chn_attr, 4), 0);
        uint64_t n = 0;
        for (uint32_t ch = 0; ch < 4; ++ch) {
            vpss_chn_attr a{};
            // Reading the attributes succeeds only for a channel that was configured, so this
            // shows which channels the start touched.
            EXPECT_EQ(pf_mpi_vpss_get_chn_attr(3, ch, &a) == 0, c.on[ch]) << ch;
            n += c.on[ch];
        }
        EXPECT_EQ(pfh::call_count("pf_mpi_vpss_enable_chn"), n);
        ASSERT_EQ(sample_common_vpss_stop(3, en, 4), 0);
        // The stop applies the same rule to the same array, so it disables as many channels as
        // were enabled.
        EXPECT_EQ(pfh::call_count("pf_mpi_vpss_disable_chn"), n);
    }
}

// The size is checked before the platform is touched, so a refused call leaves nothing to undo.
// Size 4 passes in the other tests; 3 is the nearest refused value.
TEST_F(Vpss, ArraysBelowFourAreRefusedBeforeAnyCall)
{
    uint32_t en[4] = {1, 1, 0, 0};
    vt::Capture cap;
    EXPECT_EQ(sample_common_vpss_start(0, en, &grp_attr, chn_attr, 3), -1);
    EXPECT_EQ(sample_common_vpss_stop(0, en, 3), -1);
    vt::Output out = cap.stop();
    EXPECT_TRUE(vt::contains_in_order(
        out.out_lines(), {{"sample_common_vpss_start", "array size(3) of chn_enable and chn_attr need > 4!"},
                          {"sample_common_vpss_stop", "array size(3) of chn_enable need > 4!"}}));
    EXPECT_EQ(pfh::call_count("pf_mpi_vpss_create_grp"), 0u);
    EXPECT_EQ(pfh::call_count("pf_mpi_vpss_disable_chn"), 0u);
}

// A failed start does not remove the group it created, so a caller that gives up or wants to retry
// has to destroy the group itself. The platform code is only printed; the result is -1.
TEST_F(Vpss, StartFailuresReturnMinusOneAndLeaveTheGroup)
{
    const int32_t code = pf_err(PF_ID_VPSS, PF_ERR_BUSY);
    struct FailCase {
        const char *op;
        const char *text;
        bool created;
    };
    const FailCase cases[] = {
        {"pf_mpi_vpss_create_grp", "pf_mpi_vpss_create_grp(grp:0) failed with 0xa0078015!", false},
        {"pf_mpi_vpss_start_grp", "pf_mpi_vpss_start_grp failed with 0xa0078015", true},
        {"pf_mpi_vpss_set_chn_attr", "pf_mpi_vpss_set_chn_attr failed with 0xa0078015", true},
        {"pf_mpi_vpss_enable_chn", "pf_mpi_vpss_enable_chn failed with 0xa0078015", true},
    };
    for (const FailCase &c : cases) {
        pfh::reset();
        ASSERT_EQ(pf_mpi_sys_init(), 0);
        uint32_t en[4] = {1, 1, 0, 0};
        pfh::inject_fault(c.op, 1, code);
        vt::Capture cap;
        EXPECT_EQ(sample_common_vpss_start(0, en, &grp_attr, chn_attr, 4), -1);
        EXPECT_NE(cap.stop().out.find(c.text), std::string::npos) << c.op;
        // Creating the group again answers with the "exists" error exactly when the failed start
        // left it behind. Otherwise this call creates it, and the reset at the top of the loop
        // clears that away.
        EXPECT_EQ(pf_mpi_vpss_create_grp(0, &grp_attr) == pf_err(PF_ID_VPSS, PF_ERR_EXIST), c.created)
            << c.op;
    }
}

// The stop goes by the array it is given and not by what was started: both marked channels are
// disabled without error although neither was ever enabled.
TEST_F(Vpss, StopOfChannelsNeverEnabled)
{
    uint32_t none[4] = {0, 0, 0, 0};
    ASSERT_EQ(sample_common_vpss_start(5, none, &grp_attr, chn_attr, 4), 0);
    uint32_t marked[4] = {1, 1, 0, 0};
    EXPECT_EQ(sample_common_vpss_stop(5, marked, 4), 0);
    EXPECT_EQ(pfh::call_count("pf_mpi_vpss_disable_chn"), 2u);
    EXPECT_EQ(pfh::call_count("pf_mpi_vpss_destroy_grp"), 1u);
    // A group that does not exist fails on the first refusal.
    vt::Capture cap;
    EXPECT_EQ(sample_common_vpss_stop(5, marked, 4), -1);
    EXPECT_NE(cap.stop().out.find("failed with 0xa0078009!"), std::string::npos);
    // Two calls came from the successful stop and one from this one. It gives up after channel 0,
    // so channel 1 and the group stop are never reached.
    EXPECT_EQ(pfh::call_count("pf_mpi_vpss_disable_chn"), 3u);
    EXPECT_EQ(pfh::call_count("pf_mpi_vpss_stop_grp"), 1u);
}

// The first argument is the number of groups, counted from 0, and the second the number of
// channels in each. Bad arguments are refused before any group is created.
TEST_F(Vpss, UserModeStart)
{
    pic_size size{1280, 720};
    for (int32_t bad : {-1, 5}) {
        vt::Capture cap;
        EXPECT_EQ(sample_common_vpss_start_vpss_user(1, bad, &size), -1);
        cap.stop();
    }
    EXPECT_EQ(sample_common_vpss_start_vpss_user(1, 2, nullptr), -1);
    EXPECT_EQ(pfh::call_count("pf_mpi_vpss_create_grp"), 0u);

    ASSERT_EQ(sample_common_vpss_start_vpss_user(2, 2, &size), 0);
    for (uint32_t g = 0; g < 2; ++g) {
        vpss_chn_attr a{};
        ASSERT_EQ(pf_mpi_vpss_get_chn_attr(g, 1, &a), 0);
        // Channel 1 comes out as 960x576 although 1280x720 was passed in, so the given size does
        // not apply to it.
        EXPECT_EQ(a.word[VPSS_CHN_WORD_WIDTH], 960u);
        EXPECT_EQ(a.word[VPSS_CHN_WORD_HEIGHT], 576u);
        EXPECT_EQ(a.word[VPSS_CHN_WORD_DEPTH], 0u);
        EXPECT_EQ(a.word[VPSS_CHN_WORD_BORDER_COLOR], 0xFFFFFFu);
        // Two channels were requested, so channel 2 must not be configured.
        EXPECT_NE(pf_mpi_vpss_get_chn_attr(g, 2, &a), 0);
    }
    // A failing group stops the loop; groups before it stay started.
    vt::Capture cap;
    // Groups 0 and 1 are still up from the start above, so creating group 0 again is refused at
    // once. The printed 0xffffffff is the -1 of the inner start helper, not a platform code.
    EXPECT_EQ(sample_common_vpss_start_vpss_user(3, 1, &size), -1);
    EXPECT_NE(cap.stop().out.find("failed with 0xffffffff!"), std::string::npos);
}

} // namespace
