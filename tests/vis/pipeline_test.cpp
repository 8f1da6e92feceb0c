// The pipeline layer on the host stand-in: the once-only media-system check,
// the start's pools and its unwinding from each stage, and the stop.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "pf_host/media.h"
#include "pf_host/memory.h"
#include "pf_host/test_api.h"
#include "test_support/capture.h"
#include "vis/sample_common_vis_pipeline.h"

namespace
{

// Runs the pipeline's bring-up, start and stop on the host and looks at what is left: pools,
// bindings, call counts and the caller's vi_config. The check and the exit share the global
// g_vis_mpi_init_flag, so each test starts and ends with it at 0. The check must run before the
// start, and it ends the process when it fails, so a fault meant for the start is injected only
// after the check. Each stage of the start is then failed in turn to see that the earlier ones are
// undone.
constexpr int32_t kFault = static_cast<int32_t>(0xA0108010u);

class Pipeline : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        pfh::reset();
        // Set by hand next to the reset, because a flag left at 1 would make the check skip the
        // bring-up on a host that is down.
        g_vis_mpi_init_flag = 0;
    }
    void TearDown() override
    {
        g_vis_mpi_init_flag = 0;
        pfh::reset();
    }
};

// Both the check and the exit look at the flag first, so a second call makes no platform call but
// still logs its ok line. That is why each line is expected twice.
TEST_F(Pipeline, MediaSystemCheckBringsUpTwoSlotsOnceAndExitShutsDown)
{
    vt::Capture cap;
    sample_common_vis_check_sys_init();
    EXPECT_EQ(g_vis_mpi_init_flag, 1u);
    ASSERT_TRUE(pfh::media_sys_up());
    std::vector<pfh::PoolState> pools = pfh::pools();
    // Only the slot with id 1 appears as a pool at this point. The start replaces it with two
    // larger ones, as the test of the full pools shows.
    ASSERT_EQ(pools.size(), 1u);
    EXPECT_EQ(pools[0].id, 1u);
    EXPECT_EQ(pools[0].blk_size, 811008u);
    EXPECT_EQ(pools[0].blk_cnt, 1u);

    // Read between the two calls, so the test doesn't depend on how many starts one bring-up
    // needs.
    uint64_t inits = pfh::call_count("pf_mpi_sys_init");
    sample_common_vis_check_sys_init();
    EXPECT_EQ(pfh::call_count("pf_mpi_sys_init"), inits);

    sample_common_vis_check_sys_exit();
    EXPECT_EQ(g_vis_mpi_init_flag, 0u);
    EXPECT_FALSE(pfh::media_sys_up());
    EXPECT_FALSE(pfh::media_vb_up());
    uint64_t exits = pfh::call_count("pf_mpi_sys_exit");
    sample_common_vis_check_sys_exit();
    EXPECT_EQ(pfh::call_count("pf_mpi_sys_exit"), exits);
    vt::Output out = cap.stop();
    EXPECT_TRUE(
        vt::contains_in_order(out.err_lines(), {{"sample_common_vis_check_sys_init", "Vis mpi init ok!"},
                                                {"sample_common_vis_check_sys_init", "Vis mpi init ok!"},
                                                {"sample_common_vis_check_sys_exit", "Vis mpi exit ok!"},
                                                {"sample_common_vis_check_sys_exit", "Vis mpi exit ok!"}}))
        << out.err;
}

// The status is -1 cut to eight bits, 255. The statement runs in a child process, so neither the
// fault nor the flag reaches the test's own process.
TEST_F(Pipeline, FailedMediaSystemCheckEndsTheProcessWithMinusOne)
{
    EXPECT_EXIT(
        {
            pfh::inject_fault("pf_mpi_vb_init", 1, kFault);
            sample_common_vis_check_sys_init();
        },
        ::testing::ExitedWithCode(255), "Vis mpi init failed!");
}

// The bring-up takes the system and its pools down first, as the exit does;
// each names its own routine on the failing step.
TEST_F(Pipeline, TakingTheSystemDownFailsUnderTheRoutineThatAsked)
{
    struct Case {
        const char *call;
        // Chooses between the two routines that take the system down: the exit, or the bring-up,
        // which does so before it starts anything.
        bool on_exit;
        const char *func;
        const char *text;
    };
    const Case cases[] = {
        {"pf_mpi_sys_exit", false, "sample_comm_vis_sys_init", "pf_mpi_sys_exit failed!"},
        {"pf_mpi_vb_exit", false, "sample_comm_vis_sys_init", "pf_mpi_vb_exit failed!"},
        {"pf_mpi_sys_exit", true, "sample_comm_vis_sys_exit", "pf_mpi_sys_exit failed!"},
        {"pf_mpi_vb_exit", true, "sample_comm_vis_sys_exit", "pf_mpi_vb_exit failed!"},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(std::string(k.call) + (k.on_exit ? " on exit" : " on init"));
        pfh::reset();
        g_vis_mpi_init_flag = 0;
        if (k.on_exit) {
            // Runs before the fault is set, because the bring-up makes the same two calls and
            // would use the fault up. It also sets the flag, without which the exit would do
            // nothing.
            sample_common_vis_check_sys_init();
        }
        vt::Capture cap;
        pfh::inject_fault(k.call, 1, kFault);
        if (k.on_exit) {
            sample_common_vis_check_sys_exit();
        } else {
            // Called directly and not through the check, which would end the process on this
            // failure.
            EXPECT_EQ(sample_comm_vis_sys_init(), kFault);
        }
        vt::Output out = cap.stop();
        EXPECT_TRUE(vt::contains_in_order(out.err_lines(), {{k.func, k.text}})) << out.err;
    }
}

// The start fills in the caller's vi_config and takes the system over from the check with larger
// pools; the stop has to put both back to nothing.
TEST_F(Pipeline, StartHoldsTheFullPoolsAndStopTakesAllDown)
{
    vt::Capture cap;
    sample_common_vis_check_sys_init();
    vi_config cfg{};
    // With these values the display runs and the encoder doesn't, which the two call counts at the
    // end confirm.
    vis_switch sw = {0, 1};
    pic_size_type type = PIC_1280X720;
    ASSERT_EQ(sample_common_vis_start_vi_vpss_venc_vo(&cfg, &sw, &type), 0);
    EXPECT_EQ(cfg.vi_mode, 1u);
    EXPECT_EQ(cfg.is_ntsc, 1u);
    std::vector<pfh::PoolState> pools = pfh::pools();
    ASSERT_EQ(pools.size(), 2u);
    // The block size follows the picture type: 1280 * 720 * 3 / 2 is 1382400 bytes.
    for (uint32_t i = 0; i < 2; ++i) {
        EXPECT_EQ(pools[i].id, i);
        EXPECT_EQ(pools[i].blk_size, 1382400u);
        EXPECT_EQ(pools[i].blk_cnt, 16u);
    }
    EXPECT_EQ(pfh::bindings().size(), 1u);
    EXPECT_EQ(g_vis_mpi_init_flag, 1u);

    // Must get the same switches as the start, so that it takes down the parts that were started.
    sample_common_vis_stop_vi_vpss_venc_vo(&cfg, &sw);
    (void)cap.stop();
    EXPECT_EQ(cfg.vi_mode, 0u);
    EXPECT_EQ(cfg.is_ntsc, 0u);
    EXPECT_FALSE(pfh::media_sys_up());
    EXPECT_TRUE(pfh::bindings().empty());
    EXPECT_EQ(pfh::call_count("pf_mpi_venc_create_chn"), 0u);
    EXPECT_EQ(pfh::call_count("pf_mpi_vo_disable"), 1u);
}

// The table follows the order of the start, and the unwinding grows with it. A failed bind has a
// group to stop but nothing to unbind; from the frame stage on there are both. A failure inside
// the media set-up layer comes back as -1, while one from a platform call that the pipeline makes
// itself keeps its code.
TEST_F(Pipeline, StartUnwindsWhatItStartedAndReturnsTheFailingCode)
{
    struct Case {
        const char *fault_op;
        vis_switch sw;
        int32_t ret;                 // what the start returns
        // True only for the pool stage, which fails after vi_config was filled in and returns
        // without clearing it.
        bool vi_config_kept;         // {1, 1} rather than cleared
        // Both stay 0 when the group's own start fails, since that group never ran and nothing was
        // bound yet.
        uint64_t unbinds, grp_stops; // unwinding calls
        std::vector<vt::LogLine> lines;
    };
    const std::string code = "0xa0108010";
    const std::string own = "0xffffffff"; // the media set-up layer's own failure, -1
    const Case cases[] = {
        {"pf_mpi_vb_init",
         {0, 1},
         -1,
         true,
         0,
         0,
         {{"sample_common_vis_vb_init", "sample_comm_sys_init failed,Error(" + own + ")!"},
          {"sample_common_vis_start_vi_vpss_venc_vo",
           "Error(" + own + "),sample_common_vis_vb_init failed!"}}},
        {"pf_mpi_vi_enable_dev",
         {0, 1},
         -1,
         false,
         0,
         0,
         {{"sample_common_vis_start_vi_vpss_venc_vo", "Error(" + own + "),sample_comm_vi_start_vi failed!"}}},
        {"pf_mpi_vpss_start_grp",
         {0, 1},
         -1,
         false,
         0,
         0,
         {{"sample_common_vis_start_vpss", "failed with 0xffffffff!"},
          {"sample_common_vis_start_vi_vpss_venc_vo",
           "Error(0xffffffff),sample_common_vis_start_vpss failed!"}}},
        {"pf_mpi_sys_bind",
         {0, 1},
         kFault,
         false,
         0,
         1,
         {{"sample_common_vis_vi_bind_multi_vpss", "vi bind vpss failed!"},
          {"sample_common_vis_start_vi_vpss_venc_vo",
           "Error(" + code + "),sample_common_vi_bind_multi_vpss failed!"}}},
        {"pf_mpi_vi_get_chn_attr",
         {0, 1},
         kFault,
         false,
         1,
         1,
         {{"sample_common_vis_set_vi_frame_start_vo", "Error(" + code + "),pf_mpi_vi_get_chn_attr failed!"},
          {"sample_common_vis_start_vi_vpss_venc_vo",
           "Error(" + code + "),sample_common_vis_set_vi_frame failed!"}}},
        {"pf_mpi_vo_enable",
         {0, 1},
         -1,
         false,
         1,
         1,
         {{"sample_common_vis_set_vi_frame_start_vo",
           "Error(" + own + "),sample_common_vis_start_vo failed!"},
          {"sample_common_vis_start_vi_vpss_venc_vo",
           "Error(" + own + "),sample_common_vis_set_vi_frame failed!"}}},
        {"pf_mpi_venc_start_recv_pic",
         {1, 1},
         -1,
         false,
         1,
         1,
         {{"sample_common_vis_start_venc", "Error(0xffffffff),sample_comm_venc_start failed!"},
          {"sample_common_vis_start_vi_vpss_venc_vo",
           "Error(0xffffffff),sample_common_vis_start_vencb failed!"}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.fault_op);
        pfh::reset();
        g_vis_mpi_init_flag = 0;
        vt::Capture cap;
        // Comes before the fault, as the check also sets up the pools and would otherwise fail
        // first and end the process.
        sample_common_vis_check_sys_init();
        pfh::inject_fault(c.fault_op, 1, kFault);
        vi_config cfg{};
        vis_switch sw = c.sw;
        pic_size_type type = PIC_1280X720;
        int32_t ret = sample_common_vis_start_vi_vpss_venc_vo(&cfg, &sw, &type);
        vt::Output out = cap.stop();
        EXPECT_EQ(ret, c.ret);
        EXPECT_TRUE(vt::contains_in_order(out.err_lines(), c.lines)) << out.err;
        EXPECT_EQ(cfg.vi_mode, c.vi_config_kept ? 1u : 0u);
        EXPECT_EQ(cfg.is_ntsc, c.vi_config_kept ? 1u : 0u);
        EXPECT_EQ(pfh::call_count("pf_mpi_sys_unbind"), c.unbinds);
        EXPECT_EQ(pfh::call_count("pf_mpi_vpss_stop_grp"), c.grp_stops);
        // Holds for every stage, whether the binding was undone or never made.
        EXPECT_TRUE(pfh::bindings().empty());
        // Left out for the pool stage, where this test makes no claim about the state of the
        // system.
        if (!c.vi_config_kept) {
            EXPECT_FALSE(pfh::media_sys_up());
            EXPECT_FALSE(pfh::media_vb_up());
            EXPECT_EQ(pfh::live_owned_blocks(), 0u) << pfh::summary();
        }
        // Only the encoder case turns this switch on. It fails last, when the display is already
        // running, so the unwinding has to stop that too.
        if (c.sw.venc_on == 1) {
            EXPECT_EQ(pfh::call_count("pf_mpi_vo_disable"), 1u) << "the display is stopped";
        }
    }
}

// Each call leaves out one argument and keeps the other two valid, so the line can only be about
// the missing one.
TEST_F(Pipeline, MissingArgumentsAreRefusedBeforeAnythingIsTouched)
{
    // A 7 is neither the 1 that a start writes nor the 0 that unwinding leaves, so either would
    // show.
    vi_config cfg = {7, 7};
    vis_switch sw = {0, 1};
    pic_size_type type = PIC_1280X720;
    vt::Capture cap;
    EXPECT_EQ(sample_common_vis_start_vi_vpss_venc_vo(nullptr, &sw, &type), -1);
    EXPECT_EQ(sample_common_vis_start_vi_vpss_venc_vo(&cfg, nullptr, &type), -1);
    EXPECT_EQ(sample_common_vis_start_vi_vpss_venc_vo(&cfg, &sw, nullptr), -1);
    vt::Output out = cap.stop();
    EXPECT_EQ(cfg.vi_mode, 7u);
    // The start takes the old system down before it builds its own, so no exit call means it never
    // got that far.
    EXPECT_EQ(pfh::call_count("pf_mpi_sys_exit"), 0u);
    EXPECT_TRUE(vt::contains_in_order(
        out.err_lines(), {{"sample_common_vis_start_vi_vpss_venc_vo", "vi_config can't be null"},
                          {"sample_common_vis_start_vi_vpss_venc_vo", "switch_ptr can't be null"},
                          {"sample_common_vis_start_vi_vpss_venc_vo", "ext_pic_size_type can't be null"}}))
        << out.err;
}

} // namespace
