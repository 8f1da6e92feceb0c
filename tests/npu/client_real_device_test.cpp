// With the real system calls this machine has no "/dev/npu": every request
// reports the failed open and the next one tries to open again.
#include <gtest/gtest.h>

#include <unistd.h>

#include "common/vis_status.h"
#include "model_fixture.h"
#include "npu/npu_client.h"

namespace
{

TEST(ClientRealDevice, MissingDeviceIsReportedAndRetried)
{
    if (access("/dev/npu", F_OK) == 0) {
        GTEST_SKIP() << "this machine has an engine device";
    }
    uint32_t finish = 9;
    uint32_t handle = 9;
    vis_blob blobs[1] = {};
    npu_model model{};
    npu_forward_ctrl ctrl{};
    ctrl.src_num = ctrl.dst_num = 1;
    vis_mem_info info{};

    vt::Capture cap;
    EXPECT_EQ(pf_mpi_vis_npu_query(0, 0, &finish, 1), VIS_NPU_ERR_OPEN_FAILED);
    EXPECT_EQ(pf_mpi_vis_npu_forward(&handle, blobs, &model, blobs, &ctrl, 1), VIS_NPU_ERR_OPEN_FAILED);
    EXPECT_EQ(pf_mpi_vis_npu_add_mem_info(&info), VIS_NPU_ERR_OPEN_FAILED);
    EXPECT_EQ(pf_mpi_vis_npu_rm_mem_info(&info), 0xA0338018u);
    auto lines = npu_test::npu_lines(cap.stop().err);

    // One open attempt, and its line, per request.
    ASSERT_EQ(lines.size(), 4u) << npu_test::joined(lines);
    for (const std::string &l : lines) {
        EXPECT_TRUE(vt::contains_in_order({l}, {{"vis_npu_check_open", "open /dev/npu err\n"}})) << l;
    }
    EXPECT_EQ(finish, 9u);
    EXPECT_EQ(handle, 9u);
}

} // namespace
