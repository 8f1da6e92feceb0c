// Settings and the end of a run with a frame budget.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>
#include <unistd.h>

#include <gtest/gtest.h>

#include "pf/sys.h"
#include "pf_host/test_api.h"
#include "pfh_internal/core/settings.h"

namespace
{

std::string tmp_dir()
{
    const char *t = getenv("VORNEL_TEST_TMP");
    std::string base = t != nullptr ? t : "/tmp";
    std::string tmpl = base + "/core_run_XXXXXX";
    std::error_code ec;
    std::filesystem::create_directories(base, ec);
    char *d = mkdtemp(tmpl.data());
    return d != nullptr ? d : "/tmp";
}

TEST(CoreRun, BudgetEndsTheRunWithTheSummaryAsIfKilled)
{
    pfh::reset();
    pfh::set_setting("frame_budget", "3");
    uint64_t phys = 0;
    void *virt = nullptr;
    ASSERT_EQ(pf_mpi_sys_mmz_alloc(&phys, &virt, "leaked_model_blk", nullptr, 64), 0);
    // The last frame's turn runs to its end; the request after it ends the run.
    EXPECT_EXIT(
        {
            for (int i = 0; i < 5; ++i) {
                pfh::frame_request();
                pfh::frame_taken();
                fprintf(stderr, "turn %d done\n", i);
            }
        },
        ::testing::ExitedWithCode(137),
        "turn 2 done\n== pf_host summary ==\nframes taken: 3\n(.|\n)*live memory blocks: "
        "1\n(.|\n)*leaked_model_blk");
    EXPECT_EQ(pfh::frames_taken(), 0u) << "the parent took none";
    pfh::set_setting("frame_budget", "");
    pfh::frame_request(); // no budget: the run goes on
    pfh::frame_taken();
    EXPECT_EQ(pfh::frames_taken(), 1u);
    pfh::reset();
}

// The settings file is read when the stand-in starts, so the case runs in a
// fresh process that inherits the environment variable.
TEST(CoreRun, SettingsFileNamedByTheEnvironment)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    std::string path = tmp_dir() + "/host.settings";
    {
        std::ofstream f(path);
        f << "# the stand-in's own settings\n"
          << "frame_budget = 2\n"
          << "snapshot_dir = /somewhere/snaps   # trailing comment\n"
          << "fault = pf_mpi_sys_init 1 0xA0028015\n"
          << "not a setting\n";
    }
    setenv("VORNEL_HOST_SETTINGS", path.c_str(), 1);
    EXPECT_EXIT(
        {
            bool ok = pfh::call_count("pf_mpi_sys_init") == 0 &&
                      pf_mpi_sys_init() == pf_err(PF_ID_SYS, PF_ERR_BUSY) && pf_mpi_sys_init() == 0;
            fprintf(stderr, "checked %d\n", ok ? 1 : 0);
            pfh::frame_taken();
            pfh::frame_taken();
            pfh::frame_request();
            _exit(1);
        },
        ::testing::ExitedWithCode(137), "settings line 5 ignored(.|\n)*checked 1\n(.|\n)*frames taken: 2");
    unsetenv("VORNEL_HOST_SETTINGS");
}

} // namespace
