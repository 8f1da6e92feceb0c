// Starting a detection reader when no thread can be made: the start undoes
// the channel it created, bound and started. Thread creation is wrapped at
// link time so that it can be refused on demand.
#include <pthread.h>

#include <cerrno>

#include <gtest/gtest.h>

#include "pf/sys.h"
#include "pf/vpss.h"
#include "pf_host/media.h"
#include "pf_host/test_api.h"
#include "pf_host/vda.h"
#include "services/vda/sample_comm_vda.h"
#include "test_support/capture.h"

namespace
{
bool g_refuse_threads = false;
} // namespace

extern "C" int __real_pthread_create(pthread_t *t, const pthread_attr_t *a, void *(*fn)(void *), void *arg);
extern "C" int __wrap_pthread_create(pthread_t *t, const pthread_attr_t *a, void *(*fn)(void *), void *arg)
{
    if (g_refuse_threads) {
        return EAGAIN;
    }
    return __real_pthread_create(t, a, fn, arg);
}

namespace
{

TEST(VdaThread, AFailedReaderStartUndoesTheChannel)
{
    using StartFn = int32_t (*)(uint32_t, uint32_t, const sample_vda_size *);
    const struct {
        const char *name;
        StartFn start;
        const char *line;
    } cases[] = {
        {"motion", sample_common_vda_md_start, "vda md thread create failed!"},
        {"occlusion", sample_common_vda_od_start, "vda od thread create failed!"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        pfh::reset();
        ASSERT_EQ(0, pf_mpi_sys_init());
        vpss_grp_attr g{};
        g.word[0] = 1;
        g.word[2] = 1;
        g.word[VPSS_GRP_WORD_MAX_W] = 1920;
        g.word[VPSS_GRP_WORD_MAX_H] = 1080;
        g.word[VPSS_GRP_WORD_PIX_FMT] = 28;
        ASSERT_EQ(0, pf_mpi_vpss_create_grp(0, &g)); // the group the channel is bound behind
        const sample_vda_size s{64, 32};
        vt::Capture cap;
        g_refuse_threads = true;
        const int32_t ret = c.start(2, 0, &s);
        g_refuse_threads = false;
        const std::string out = cap.stop().out;
        EXPECT_EQ(-1, ret);
        EXPECT_NE(out.find(c.line), std::string::npos) << out;
        EXPECT_FALSE(pfh::vda_counters(2).exists);
        EXPECT_TRUE(pfh::bindings().empty());
        // Nothing holds the kind: a start now succeeds.
        ASSERT_EQ(0, c.start(2, 0, &s));
        sample_common_vda_end_threads();
        pf_mpi_sys_exit();
    }
    pfh::reset();
}

} // namespace
