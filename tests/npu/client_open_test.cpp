// The engine device is opened once, on first use, under the client's lock;
// a failed open is retried by the next request. Each case needs a process in
// which the client has not opened the device yet (ctest runs every case in
// a process of its own); run together in one process, the later ones skip.
#include <gtest/gtest.h>

#include <atomic>
#include <fcntl.h>
#include <thread>
#include <vector>

#include "common/vis_status.h"
#include "model_fixture.h"
#include "npu/npu_client.h"
#include "pf_host/npu.h"
#include "pf_host/test_api.h"

namespace
{

class ClientOpen : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        if (pfh::npu_opens_since_start() != 0) {
            GTEST_SKIP() << "the device is already open in this process";
        }
        pfh::reset();
    }
};

// A request that gets past the client's argument test and reaches the
// driver, which refuses it (the handle was never handed out).
uint32_t any_query()
{
    uint32_t finish = 0;
    return pf_mpi_vis_npu_query(0, 42, &finish, 1);
}

TEST_F(ClientOpen, OneOpenForManyRequests)
{
    vt::Capture cap;
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(any_query(), pfh::NPU_ENGINE_ERR_HANDLE);
    }
    vis_mem_info info{};
    EXPECT_EQ(pf_mpi_vis_npu_add_mem_info(&info), pfh::NPU_ENGINE_ERR_MEM_INFO);
    cap.stop();
    pfh::npu_counters c = pfh::npu_get_counters();
    EXPECT_EQ(c.opens, 1u);
    EXPECT_EQ(c.queries, 5u);
    EXPECT_EQ(c.last_open_flags, O_RDONLY | O_CLOEXEC);
}

TEST_F(ClientOpen, FailedOpenIsRetriedByTheNextRequest)
{
    for (int i = 0; i < 2; ++i) {
        pfh::inject_fault("dev:/dev/npu:open", 1, -1);
        vt::Capture cap;
        EXPECT_EQ(any_query(), VIS_NPU_ERR_OPEN_FAILED);
        auto lines = npu_test::npu_lines(cap.stop().err);
        ASSERT_EQ(lines.size(), 1u) << npu_test::joined(lines);
        EXPECT_TRUE(vt::contains_in_order(lines, {{"vis_npu_check_open", "open /dev/npu err\n"}}));
        EXPECT_EQ(lines[0].find("Error"), std::string::npos) << "the open failure carries no code";
    }
    EXPECT_EQ(pfh::npu_get_counters().queries, 0u);

    // Forward's handle is not written when the open fails.
    pfh::inject_fault("dev:/dev/npu:open", 1, -1);
    uint32_t handle = 0x55;
    vis_blob blobs[1] = {};
    npu_model model{};
    npu_forward_ctrl ctrl{};
    ctrl.src_num = ctrl.dst_num = 1;
    vt::Capture cap;
    EXPECT_EQ(pf_mpi_vis_npu_forward(&handle, blobs, &model, blobs, &ctrl, 0), VIS_NPU_ERR_OPEN_FAILED);
    cap.stop();
    EXPECT_EQ(handle, 0x55u);

    EXPECT_EQ(pfh::call_count("dev:/dev/npu:open"), 3u);
    EXPECT_EQ(any_query(), pfh::NPU_ENGINE_ERR_HANDLE);
    EXPECT_EQ(any_query(), pfh::NPU_ENGINE_ERR_HANDLE);
    EXPECT_EQ(pfh::call_count("dev:/dev/npu:open"), 4u);
    EXPECT_EQ(pfh::npu_get_counters().opens, 1u);
}

TEST_F(ClientOpen, ConcurrentFirstRequestsOpenOnce)
{
    // A slow open keeps the window wide: without the lock every thread would
    // find the device closed and open it.
    pfh::npu_set_open_delay_us(20000);
    constexpr int kThreads = 8;
    std::atomic<int> ready{0};
    std::atomic<bool> go{false};
    std::vector<uint32_t> results(kThreads, 0);
    std::vector<std::thread> threads;
    vt::Capture cap;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            ready.fetch_add(1);
            while (!go.load()) {
                std::this_thread::yield();
            }
            results[t] = any_query();
        });
    }
    while (ready.load() != kThreads) {
        std::this_thread::yield();
    }
    go.store(true);
    for (std::thread &th : threads) {
        th.join();
    }
    cap.stop();
    EXPECT_EQ(pfh::npu_get_counters().opens, 1u);
    EXPECT_EQ(pfh::npu_get_counters().queries, static_cast<uint64_t>(kThreads));
    for (uint32_t r : results) {
        EXPECT_EQ(r, pfh::NPU_ENGINE_ERR_HANDLE);
    }
}

} // namespace
