// Private pools per channel (the player built with pool source 3): each
// channel's picture and motion-vector pools, their attachment, playback out
// of them, their release, and the unwinding when a channel's pool cannot be
// made.
#include <gtest/gtest.h>

#include "pf/bind.h"
#include "pf/vb.h"
#include "pf/vdec.h"
#include "pf_host/display.h"
#include "pf_host/media.h"
#include "pf_host/test_api.h"
#include "pf_host/vdec.h"
#include "test_support/capture.h"
#include "vdec_fixture.h"

namespace
{

// What the two pool id functions give for a channel without such a pool.
constexpr uint32_t kNoPool = PF_VB_INVALID_POOL_ID;

// The pools made outside the common configuration.
std::vector<pfh::PoolState> own_pools()
{
    std::vector<pfh::PoolState> v;
    for (const pfh::PoolState &p : pfh::pools()) {
        // Ids from PF_VB_MAX_COMM_POOLS upward are handed to pools created at run time.
        if (p.id >= PF_VB_MAX_COMM_POOLS) {
            v.push_back(p);
        }
    }
    return v;
}

// The result points into v, so it is good only while that vector lives unchanged. It is null when
// no pool has the id, which is also the outcome for kNoPool.
const pfh::PoolState *pool_of(const std::vector<pfh::PoolState> &v, uint32_t id)
{
    for (const pfh::PoolState &p : v) {
        if (p.id == id) {
            return &p;
        }
    }
    return nullptr;
}

class VdecPrivatePool : public vt::VdecTest
{
};

TEST_F(VdecPrivatePool, EachChannelGetsItsOwnPoolsAndPlaysOutOfThem)
{
    // These tests need the build with pool source 3, where the set-up makes separate pools instead
    // of one shared set.
    ASSERT_EQ(sample_comm_vdec_vb_source(), 3u);
    sample_vdec_attr a[3] = {vt::vdec_attr(PF_PT_H264, 64, 48), vt::vdec_attr(PF_PT_H265, 64, 48),
                             vt::vdec_attr(PF_PT_JPEG, 64, 48)};
    // Channel 1 gets counts of its own, so that a mix-up between channels would show in the block
    // counts below.
    a[1].pic_buf_count = 5;
    a[1].ref_count = 4;
    ASSERT_EQ(sample_comm_vdec_init_vb_pool(3, a, 3), 0);
    const std::vector<pfh::PoolState> pools = own_pools();
    EXPECT_EQ(pools.size(), 5u); // pictures for all three, motion vectors for the two video channels
    for (uint32_t c = 0; c < 3; ++c) {
        SCOPED_TRACE(c);
        const pfh::PoolState *pic = pool_of(pools, sample_comm_vdec_pic_pool_id(c));
        ASSERT_NE(pic, nullptr);
        EXPECT_EQ(pic->blk_size, sample_comm_vdec_pic_buf_size(a[c].payload_type, 64, 48, 0));
        EXPECT_EQ(pic->blk_cnt, a[c].pic_buf_count);
        const uint32_t tmv_size = sample_comm_vdec_tmv_buf_size(a[c].payload_type, 64, 48, 0);
        // JPEG has no motion vectors, so there is no second pool and the id stays invalid.
        if (tmv_size == 0) {
            EXPECT_EQ(sample_comm_vdec_tmv_pool_id(c), kNoPool);
            continue;
        }
        const pfh::PoolState *tmv = pool_of(pools, sample_comm_vdec_tmv_pool_id(c));
        ASSERT_NE(tmv, nullptr);
        EXPECT_EQ(tmv->blk_size, tmv_size);
        // One block more than the reference frames: with a reference count of 4, channel 1 gets 5
        // blocks.
        EXPECT_EQ(tmv->blk_cnt, a[c].ref_count + 1);
    }

    // The set-up only makes the pools. Starting the channels attaches them, which the loop below
    // checks.
    ASSERT_EQ(sample_comm_vdec_start(3, a, 3), 0);
    EXPECT_EQ(pfh::vdec_mod_param_now().word[VDEC_MOD_WORD_VB_SOURCE], 3u);
    for (uint32_t c = 0; c < 3; ++c) {
        const pfh::VdecChannel ch = pfh::vdec_channel(c);
        EXPECT_TRUE(ch.receiving) << c;
        EXPECT_EQ(ch.pool.pic_pool_id, sample_comm_vdec_pic_pool_id(c)) << c;
        // For the JPEG channel both sides are the invalid id.
        EXPECT_EQ(ch.pool.tmv_pool_id, sample_comm_vdec_tmv_pool_id(c)) << c;
    }

    // Decoded pictures take their blocks from the channel's own pool.
    start_display(30);
    bind_endpoint src{PF_ID_VDEC, 0, 0};
    bind_endpoint dst{PF_ID_VO, 0, 0};
    ASSERT_EQ(pf_mpi_sys_bind(&src, &dst), 0);
    write("s.h264", vt::vdec_concat(vt::vdec_pictures(PF_PT_H264, 4)));
    vdec_thread_param p = vt::vdec_sender(0, PF_PT_H264, dir_, "s.h264", 4096, 0);
    pthread_t thread[1] = {0};
    {
        vt::Capture cap;
        sample_comm_vdec_start_send_threads(1, &p, thread, 1, 1);
        sample_comm_vdec_key_loop(1, &p, thread, 1, 1);
    }
    // Counts pictures for which no block was free. With four shown below, it tells that the
    // private pool kept up with the playback.
    EXPECT_EQ(pfh::vdec_channel(0).no_block, 0u);
    EXPECT_EQ(pfh::display_window(0, 0).shown, 4u);
    ASSERT_EQ(pf_mpi_sys_unbind(&src, &dst), 0);

    // The channels go before their pools, since an attached pool may still have blocks in use.
    EXPECT_EQ(sample_comm_vdec_stop(3), 0);
    sample_comm_vdec_free_vb_pools();
    EXPECT_TRUE(own_pools().empty());
    // Goes over the whole id table, not just the three channels used, as the ids must be reset
    // once the pools are gone.
    for (uint32_t c = 0; c < SAMPLE_VDEC_POOL_TABLE; ++c) {
        ASSERT_EQ(sample_comm_vdec_pic_pool_id(c), kNoPool) << c;
        ASSERT_EQ(sample_comm_vdec_tmv_pool_id(c), kNoPool) << c;
    }
}

// Which creation fails, which destruction fails as well, and what has to be left after the
// unwinding.
struct UnwindCase {
    const char *name;
    int create_fault;     // nth pool creation that fails
    int destroy_fault;    // nth destruction that fails, or 0
    uint64_t destroys;    // destructions tried
    bool survivor_is_tmv; // the pool whose destruction failed
};

// Five H.265 channels each make a picture pool, then a motion-vector pool;
// channel 3 fails.
TEST_F(VdecPrivatePool, AFailedChannelUndoesEveryPoolMadeBeforeIt)
{
    // Channels 0 to 2 make two pools each, six in all. Creation 7 is therefore channel 3's picture
    // pool and leaves 6 to destroy. Creation 8 is its motion-vector pool and leaves 7. In the last
    // row the second destruction is that of channel 2's motion vectors; it fails, yet the other
    // pools are still tried, so the count stays 6.
    const UnwindCase cases[] = {
        {"picture pool of channel 3", 7, 0, 6, false},
        {"motion-vector pool of channel 3", 8, 0, 7, false},
        // Channel 2's pools go first, picture then motion vectors.
        {"a pool that will not go", 7, 2, 6, true},
    };
    std::vector<sample_vdec_attr> a(5, vt::vdec_attr(PF_PT_H265, 64, 48));
    for (const UnwindCase &c : cases) {
        SCOPED_TRACE(c.name);
        // The exact call counts below hold for a single row, so each row begins with a fresh
        // platform.
        TearDown();
        SetUp();
        pfh::inject_fault("pf_mpi_vb_create_pool", c.create_fault, 0xA0018010);
        if (c.destroy_fault != 0) {
            pfh::inject_fault("pf_mpi_vb_destroy_pool", c.destroy_fault, 0xA0018010);
        }
        vt::Capture cap;
        EXPECT_EQ(sample_comm_vdec_init_vb_pool(5, a.data(), 5), -1);
        std::string out = cap.stop().out;
        // The failing creation is also the last one: nothing is tried for the channel after it.
        EXPECT_EQ(pfh::call_count("pf_mpi_vb_create_pool"), static_cast<uint64_t>(c.create_fault));
        EXPECT_EQ(pfh::call_count("pf_mpi_vb_destroy_pool"), c.destroys);
        // The ids are reset even for a pool whose destruction failed, so no later call can pick up
        // an id left from the failed set-up.
        for (uint32_t chn = 0; chn < SAMPLE_VDEC_POOL_TABLE; ++chn) {
            ASSERT_EQ(sample_comm_vdec_pic_pool_id(chn), kNoPool) << chn;
            ASSERT_EQ(sample_comm_vdec_tmv_pool_id(chn), kNoPool) << chn;
        }
        const std::vector<pfh::PoolState> left = own_pools();
        if (c.destroy_fault == 0) {
            EXPECT_TRUE(left.empty());
            // The failed creation itself prints nothing here. Output comes just from a destruction
            // that fails.
            EXPECT_EQ(out, "");
            continue;
        }
        ASSERT_EQ(left.size(), 1u);
        // The two kinds of pool differ in block size, which tells which of them survived.
        EXPECT_EQ(left[0].blk_size, c.survivor_is_tmv ? sample_comm_vdec_tmv_buf_size(PF_PT_H265, 64, 48, 0)
                                                      : sample_comm_vdec_pic_buf_size(PF_PT_H265, 64, 48, 0));
        EXPECT_TRUE(vt::contains_in_order(
            vt::split_lines(out), {{"sample_comm_vdec_init_vb_pool",
                                    "pf_mpi_vb_destroy_pool " + std::to_string(left[0].id) + " fail!"}}))
            << out;
    }
}

} // namespace
