// The stand-in's media system, buffer pools and bindings, including the
// internal pool and binding queries that the capture and processing
// stand-ins build on.
#include <cstring>

#include <gtest/gtest.h>

#include "pf/vi.h"
#include "pf/vo.h"
#include "pfh_internal/core/bind.h"
#include "pfh_internal/core/core.h"
#include "pfh_internal/core/media.h"
#include "pfh_internal/core/pools.h"
#include "pf/vpss.h"
#include "pf/sys.h"
#include "pf/vb.h"
#include "pf_host/media.h"
#include "pf_host/memory.h"
#include "pf_host/test_api.h"

namespace
{

constexpr int32_t kSysNull = pf_err(PF_ID_SYS, PF_ERR_NULL_PTR);
constexpr int32_t kVbNull = pf_err(PF_ID_VB, PF_ERR_NULL_PTR);
constexpr int32_t kVbIllegal = pf_err(PF_ID_VB, PF_ERR_ILLEGAL_PARAM);

class CoreMedia : public ::testing::Test
{
  protected:
    void SetUp() override { pfh::reset(); }
    void TearDown() override { pfh::reset(); }

    // The larger blocks go into pool 0, so index order runs against size order: an allocator that
    // took the first fitting pool would answer 0 where the tests expect 1. The other entries stay
    // zero and make no pool.
    static vb_config two_pools(uint64_t small, uint64_t large, uint32_t cnt)
    {
        vb_config c{};
        c.max_pool_cnt = 128;
        c.pool[0].blk_size = large;
        c.pool[0].blk_cnt = cnt;
        c.pool[1].blk_size = small;
        c.pool[1].blk_cnt = cnt;
        return c;
    }
    // The order matters: the configuration must be set before the pools start, and is refused once
    // they are up. A failed ASSERT here returns from this helper only; the calling test goes on.
    static void up(const vb_config &c)
    {
        ASSERT_EQ(pf_mpi_vb_set_conf(&c), 0);
        ASSERT_EQ(pf_mpi_vb_init(), 0);
        ASSERT_EQ(pf_mpi_sys_init(), 0);
    }
};

TEST_F(CoreMedia, ExitsAnswerZeroWhenNothingIsUp)
{
    EXPECT_EQ(pf_mpi_sys_exit(), 0);
    EXPECT_EQ(pf_mpi_vb_exit(), 0);
    EXPECT_EQ(pf_mpi_vb_exit_mod_common_pool(4), 0);
    EXPECT_EQ(pf_mpi_sys_init(), 0) << "the system comes up without pools";
    EXPECT_EQ(pf_mpi_sys_init(), pf_err(PF_ID_SYS, PF_ERR_NOT_PERM)) << "double start";
    EXPECT_EQ(pf_mpi_sys_exit(), 0);
    EXPECT_EQ(pf_mpi_sys_exit(), 0);
}

TEST_F(CoreMedia, PoolConfigurationRules)
{
    EXPECT_EQ(pf_mpi_vb_set_conf(nullptr), kVbNull);
    EXPECT_EQ(pf_mpi_vb_init(), pf_err(PF_ID_VB, PF_ERR_NOT_CONFIG));

    // Each case fills pool[1] and leaves pool[0] empty, so pools counts that one entry. A
    // max_pool_cnt of 2 takes in index 1 and a limit of 1 leaves it out; the entry beyond the
    // limit has a count without a size and a 32-byte name, either of which would matter if it were
    // read as a used pool.
    struct Case {
        const char *what;
        uint32_t max_pool_cnt;
        uint64_t blk_size;
        uint32_t blk_cnt;
        size_t name_len;
        int32_t want;
        size_t pools;
    } cases[] = {
        {"one pool", 2, 4096, 2, 0, 0, 1},
        {"zone name of 31", 2, 4096, 1, 31, 0, 1},
        {"zone name of 32 in a used pool", 2, 4096, 1, 32, kVbIllegal, 0},
        {"zone name of 32 in an empty pool", 2, 0, 0, 32, 0, 0},
        {"entry beyond max_pool_cnt is not read", 1, 0, 1, 32, 0, 0},
        {"size without count", 2, 4096, 0, 0, kVbIllegal, 0},
        {"count without size", 2, 0, 3, 0, kVbIllegal, 0},
    };
    for (const Case &c : cases) {
        // An accepted case leaves its pools up, and set_conf would then answer NOT_PERM for the
        // next one whatever its values.
        pfh::reset();
        vb_config cfg{};
        cfg.max_pool_cnt = c.max_pool_cnt;
        cfg.pool[1].blk_size = c.blk_size;
        cfg.pool[1].blk_cnt = c.blk_cnt;
        std::memset(cfg.pool[1].mmz_name, 'z', c.name_len); // not terminated at 32
        EXPECT_EQ(pf_mpi_vb_set_conf(&cfg), c.want) << c.what;
        if (c.want == 0) {
            EXPECT_EQ(pf_mpi_vb_init(), 0) << c.what;
            EXPECT_EQ(pfh::pools().size(), c.pools) << c.what;
        }
    }
    // This works without another reset because the last case in the table is a refused one, so no
    // pools are up here. An accepted case added at the end would make this set_conf fail.
    vb_config other = two_pools(64, 128, 1);
    ASSERT_EQ(pf_mpi_vb_set_conf(&other), 0);
    ASSERT_EQ(pf_mpi_vb_init(), 0);
    EXPECT_EQ(pf_mpi_vb_init(), pf_err(PF_ID_VB, PF_ERR_NOT_PERM)) << "second start";
    EXPECT_EQ(pf_mpi_vb_set_conf(&other), pf_err(PF_ID_VB, PF_ERR_NOT_PERM))
        << "configuration while the pools are up";
}

TEST_F(CoreMedia, PoolsHandOutTheSmallestFittingFreeBlock)
{
    up(two_pools(4096, 16384, 2));
    ASSERT_EQ(pfh::pools().size(), 2u);

    pfh::PoolBlock a{}, b{}, c{}, d{};
    ASSERT_TRUE(pfh::pool_acquire(1000, &a));
    EXPECT_EQ(a.pool_id, 1u);
    EXPECT_EQ(a.info.size, 4096u);
    EXPECT_GT(a.phys, 0xFFFFFFFFull);
    // A pool block holds what its memory held, never a convenient zero.
    for (size_t i = 0; i < a.info.size; i += 511) {
        // Steps of 511 sample nine offsets of the 4096-byte block, from 0 to 4088.
        ASSERT_NE(a.info.cpu[i], 0) << "byte " << i;
    }
    // An exact fit counts as fitting. This takes the second and last block of pool 1, so the
    // request for 100 bytes that follows has to come from pool 0.
    ASSERT_TRUE(pfh::pool_acquire(4096, &b));
    EXPECT_EQ(b.pool_id, 1u);
    ASSERT_TRUE(pfh::pool_acquire(100, &c)) << "small pool empty: the next fitting one";
    EXPECT_EQ(c.pool_id, 0u);
    EXPECT_FALSE(pfh::pool_acquire(20000, &d)) << "no pool is large enough";
    EXPECT_EQ(pfh::pool_free_count(1), 0u);
    EXPECT_EQ(pfh::pool_free_count(0), 1u);

    // Acquiring counts as the first reference, so this makes two. The block returns to its pool
    // only when the count reaches zero, and from then on the handle is refused for both ref and
    // unref.
    ASSERT_TRUE(pfh::pool_ref(a.handle));
    EXPECT_EQ(pfh::pool_refs(a.handle), 2u);
    EXPECT_TRUE(pfh::pool_unref(a.handle));
    EXPECT_EQ(pfh::pool_free_count(1), 0u) << "still held once";
    EXPECT_TRUE(pfh::pool_unref(a.handle));
    EXPECT_EQ(pfh::pool_free_count(1), 1u);
    EXPECT_FALSE(pfh::pool_unref(a.handle)) << "released twice";
    EXPECT_FALSE(pfh::pool_ref(a.handle)) << "reference to a free block";
    EXPECT_FALSE(pfh::pool_unref(0xFFFFu)) << "unknown handle";

    pfh::PoolBlock found{};
    // An address inside a block finds the block that contains it, not just its exact start.
    ASSERT_TRUE(pfh::pool_find_phys(c.phys + 100, &found));
    EXPECT_EQ(found.handle, c.handle);
    EXPECT_NE(pf_mpi_sys_mmap(c.phys, 16384), nullptr) << "a pool block is a unit for mappings";
    // Block b is 4096 bytes long, so 8192 would run past its end, while the mapping of c above
    // covers exactly its whole 16384.
    EXPECT_EQ(pf_mpi_sys_mmap(b.phys, 8192), nullptr) << "no mapping spans two blocks";
}

TEST_F(CoreMedia, PoolsGoDownOnlyAfterTheSystemAndWithNothingHeld)
{
    up(two_pools(4096, 8192, 1));
    pfh::PoolBlock a{};
    ASSERT_TRUE(pfh::pool_acquire(10, &a));
    // Both obstacles are present here, the running system and the held block, and NOT_PERM shows
    // that the system is checked first. BUSY appears only after the system exit, which itself
    // succeeds with the block still held.
    EXPECT_EQ(pf_mpi_vb_exit(), pf_err(PF_ID_VB, PF_ERR_NOT_PERM)) << "system still up";
    ASSERT_EQ(pf_mpi_sys_exit(), 0);
    EXPECT_EQ(pf_mpi_vb_exit(), pf_err(PF_ID_VB, PF_ERR_BUSY)) << "a block is still held";
    EXPECT_NE(pfh::summary().find("1 held"), std::string::npos);
    ASSERT_TRUE(pfh::pool_unref(a.handle));
    EXPECT_EQ(pf_mpi_vb_exit(), 0);
    EXPECT_FALSE(pfh::media_vb_up());
    EXPECT_TRUE(pfh::live_blocks().empty()) << "pool memory returned";
    EXPECT_FALSE(pfh::pool_find(a.handle, nullptr)) << "handles die with their pools";
}

TEST_F(CoreMedia, SystemExitRunsTheModulesShutDown)
{
    // The counter is static because a lambda without captures, as used here, can reach no ordinary
    // local. The flag registers the hook once per process: if the test is repeated, a second
    // registration could count each exit twice. It relies on the hook outliving pfh::reset().
    static int downs = 0;
    static bool hooked = false;
    if (!hooked) {
        pfh::on_sys_exit([] { ++downs; });
        hooked = true;
    }
    downs = 0;
    ASSERT_EQ(pf_mpi_sys_init(), 0);
    ASSERT_EQ(pf_mpi_sys_exit(), 0);
    EXPECT_EQ(downs, 1);
}

TEST_F(CoreMedia, BindRules)
{
    const bind_endpoint vi{PF_ID_VI, 0, 0}, grp{PF_ID_VPSS, 0, 0}, vo{PF_ID_VO, 0, 0}, vo2{PF_ID_VO, 1, 0};
    // Neither end has been set up yet, so NOTREADY also shows that the system state is checked
    // before the endpoints.
    EXPECT_EQ(pf_mpi_sys_bind(&vi, &grp), pf_err(PF_ID_SYS, PF_ERR_NOTREADY)) << "system down";
    ASSERT_EQ(pf_mpi_sys_init(), 0);
    vi_chn_attr chn{};
    chn.word[VI_CHN_WORD_CAP_W] = chn.word[VI_CHN_WORD_DEST_W] = 64;
    chn.word[VI_CHN_WORD_CAP_H] = chn.word[VI_CHN_WORD_DEST_H] = 48;
    chn.word[VI_CHN_WORD_PIX_FMT] = PF_PIXEL_FORMAT_YVU_SEMIPLANAR_420;
    ASSERT_EQ(pf_mpi_vi_set_chn_attr(0, &chn), 0);
    // A group that was never created cannot be bound; group 0 is made here.
    EXPECT_EQ(pf_mpi_sys_bind(&vi, &grp), pf_err(PF_ID_SYS, PF_ERR_UNEXIST)) << "no group yet";
    vpss_grp_attr g{};
    g.word[0] = 1;
    g.word[2] = 1;
    g.word[VPSS_GRP_WORD_MAX_W] = 1920;
    g.word[VPSS_GRP_WORD_MAX_H] = 1080;
    g.word[VPSS_GRP_WORD_PIX_FMT] = 28;
    ASSERT_EQ(pf_mpi_vpss_create_grp(0, &g), 0);

    // Each module answers for its own channels, the other end being there:
    // ids in range say nothing of whether a channel was made.
    const bind_endpoint vi1{PF_ID_VI, 0, 1}, venc{PF_ID_VENC, 0, 0}, vdec{PF_ID_VDEC, 0, 0};
    const int32_t unexist = pf_err(PF_ID_SYS, PF_ERR_UNEXIST);
    // Each pair has one end that exists by now, the capture channel or the group, so UNEXIST can
    // only be due to the other. Window vo gets its attributes further down and then binds.
    struct Missing {
        const char *what;
        const bind_endpoint *src;
        const bind_endpoint *dst;
    } missing[] = {
        {"capture channel never given its attributes", &vi1, &grp},
        {"display window never given its attributes", &vi, &vo},
        {"encoder channel never created", &vi, &venc},
        {"decoder channel never created", &vdec, &grp},
    };
    for (const Missing &m : missing) {
        EXPECT_EQ(pf_mpi_sys_bind(m.src, m.dst), unexist) << m.what;
    }
    EXPECT_TRUE(pfh::bindings().empty());

    vo_layer_attr layer{};
    layer.word[VO_LAYER_WORD_DISP_W] = layer.word[VO_LAYER_WORD_IMAGE_W] = 64;
    layer.word[VO_LAYER_WORD_DISP_H] = layer.word[VO_LAYER_WORD_IMAGE_H] = 48;
    layer.word[VO_LAYER_WORD_PIX_FMT] = PF_PIXEL_FORMAT_YVU_SEMIPLANAR_420;
    vo_chn_attr win{};
    win.word[VO_CHN_WORD_W] = 64;
    win.word[VO_CHN_WORD_H] = 48;
    // Layer 1 is prepared as well, so that vo2 is a valid sink and the refusals that use it come
    // from the source alone.
    for (uint32_t l : {0u, 1u}) {
        ASSERT_EQ(pf_mpi_vo_set_video_layer_attr(l, &layer), 0);
        ASSERT_EQ(pf_mpi_vo_set_chn_attr(l, 0, &win), 0);
    }

    const bind_endpoint bad_mod{99, 0, 0}, bad_chn{PF_ID_VO, 0, 64};
    // The rows run in order and build on each other: the first binding is what makes the next two
    // answer EXIST. A sink takes one source, but a source may feed several sinks, so two bindings
    // are left at the end, from vi to grp and from vi to vo.
    struct Case {
        const char *what;
        const bind_endpoint *src;
        const bind_endpoint *dst;
        int32_t want;
    } binds[] = {
        {"capture to group", &vi, &grp, 0},
        {"a second source for the group", &vo, &grp, pf_err(PF_ID_SYS, PF_ERR_EXIST)},
        {"the same binding again", &vi, &grp, pf_err(PF_ID_SYS, PF_ERR_EXIST)},
        {"one source, a second sink", &vi, &vo, 0},
        {"unknown module", &bad_mod, &vo2, pf_err(PF_ID_SYS, PF_ERR_ILLEGAL_PARAM)},
        {"channel out of range", &vi, &bad_chn, pf_err(PF_ID_SYS, PF_ERR_ILLEGAL_PARAM)},
        {"null source", nullptr, &vo2, kSysNull},
        {"null destination", &vi, nullptr, kSysNull},
    };
    for (const Case &c : binds) {
        EXPECT_EQ(pf_mpi_sys_bind(c.src, c.dst), c.want) << c.what;
    }

    bind_endpoint src{};
    ASSERT_TRUE(pfh::bind_source_of(grp, &src));
    EXPECT_EQ(src.mod_id, static_cast<uint32_t>(PF_ID_VI));
    EXPECT_EQ(pfh::bind_sinks_of(vi).size(), 2u);
    EXPECT_FALSE(pfh::bind_source_of(vo2, nullptr));

    EXPECT_EQ(pf_mpi_sys_unbind(nullptr, &grp), kSysNull);
    // A sink's binding is removed only when the source given is the one it has, so this refusal
    // leaves it in place for the next line.
    EXPECT_EQ(pf_mpi_sys_unbind(&vo, &grp), pf_err(PF_ID_SYS, PF_ERR_UNEXIST)) << "not this source";
    EXPECT_EQ(pf_mpi_sys_unbind(&vi, &grp), 0);
    EXPECT_EQ(pf_mpi_sys_unbind(&vi, &grp), pf_err(PF_ID_SYS, PF_ERR_UNEXIST)) << "second unbind";
    // The binding from vi to vo is the one left, which gives the system exit something to drop.
    EXPECT_EQ(pfh::bindings().size(), 1u);

    ASSERT_EQ(pf_mpi_sys_exit(), 0);
    EXPECT_TRUE(pfh::bindings().empty()) << "the system exit drops every binding";
}

// The journal keeps the last 4096 lines, oldest first, each whole however
// long, and a reset empties it.
TEST_F(CoreMedia, TheJournalKeepsTheLastLinesInOrder)
{
    const std::string lng(300, 'x');
    // This writes 4106 lines, numbered 0 to 4105, so the first ten fall out and index k holds line
    // k + 10. That puts the long line, number 4100, at index 4090.
    for (int i = 0; i < 4096 + 10; ++i) {
        pfh::journal(i == 4100 ? lng : "line " + std::to_string(i));
    }
    std::vector<std::string> lines = pfh::journal_lines();
    ASSERT_EQ(lines.size(), 4096u);
    EXPECT_EQ(lines.front(), "line 10");
    EXPECT_EQ(lines[4089], "line 4099");
    EXPECT_EQ(lines[4090], lng);
    EXPECT_EQ(lines.back(), "line 4105");
    pfh::reset();
    EXPECT_TRUE(pfh::journal_lines().empty());
    pfh::journal("after");
    EXPECT_EQ(pfh::journal_lines(), std::vector<std::string>{"after"});
}

} // namespace
