// The YOLO v3 detector's set-up and tear-down on the host stand-in: the
// software-decoding parameters and the work block's layout, and every
// failure after the runtime record was built leaving nothing allocated.
#include <algorithm>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/sample_vis_npu_yolov3.h"
#include "demo_data/demo_data.h"
#include "pf_host/memory.h"
#include "pf_host/test_api.h"
#include "runtime/sample_common_vis_npu.h"
#include "test_support/capture.h"
#include "test_support/temp_dir.h"

namespace
{

// What a failed set-up returns in each case below, even where the log line carries a different
// code from the failed call.
constexpr uint32_t kIllegal = 0xA0338007u;

// One raw output scale. The 255 channels are 3 boxes per cell times 85 values: 4 coordinates, 1
// objectness score and 80 class scores.
nmf::NodeDesc tensor_out(uint32_t side, const std::string &name)
{
    nmf::NodeDesc out;
    out.height = side;
    out.width = side;
    out.chn = 255;
    out.mode = 1;
    out.name = name;
    return out;
}

// The software-decoded detector: 416x416x3 in, the given YOLO v3 scales out.
nmf::Desc sw_model(const std::vector<uint32_t> &sides)
{
    // The input stays that of the demo detector; only the first segment's outputs are replaced,
    // one per side and in the given order. The order matters, since the layout test expects scale
    // s to have a grid of 13 << s. Passing two sides gives the model that the set-up must refuse.
    nmf::Desc d = demo::detector_model();
    d.segs[0].dst.clear();
    for (uint32_t side : sides) {
        d.segs[0].dst.push_back(tensor_out(side, "conv_" + std::to_string(side)));
    }
    d.segs[0].proposal_flag = 0;
    return d;
}

npu_cfg request(uint32_t sw_post_flag)
{
    npu_cfg cfg{};
    cfg.max_input_num = 1;
    // The last two values are the ones the software set-up takes over: 1228 becomes nms_threshold
    // and 3276 conf_threshold.
    cfg.threshold[0] = {0, 0, 1228, 3276};
    cfg.threshold_num[0] = 1;
    cfg.sw_post_flag = sw_post_flag;
    return cfg;
}

// The set-up works on three global records, so the fixture empties them on both sides of a test.
// The model is loaded by each test that needs one.
class Yolov3Setup : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        pfh::reset();
        clear_records();
    }
    // Passing the model here releases it too, whereas the tests pass PF_NULL to keep it loaded.
    // The order counts: release first, then count the live blocks, and only then wipe the records
    // and the host state. One test also calls this by hand between its cases.
    void TearDown() override
    {
        (void)sample_vis_npu_yolov3_deinit(&g_yolov3_npu_param, &g_yolov3_sw_param, &g_yolov3_model);
        EXPECT_EQ(pfh::live_owned_blocks(), 0u) << "a block outlived the test";
        clear_records();
        pfh::reset();
    }
    // Frees nothing. Any block still held must be released first, because its address is lost
    // here.
    static void clear_records()
    {
        g_yolov3_model = vis_npu_model{};
        g_yolov3_npu_param = npu_param{};
        g_yolov3_sw_param = yolov3_sw_param{};
    }
    void load(const nmf::Desc &desc)
    {
        ASSERT_FALSE(cwd_.path.empty());
        std::string file = cwd_.path + "/model.nmf";
        std::vector<uint8_t> img = nmf::build(desc);
        // The stream is a temporary, destroyed at the end of this statement, so the file is
        // flushed and closed before the loader opens it.
        std::ofstream(file, std::ios::binary)
            .write(reinterpret_cast<const char *>(img.data()), static_cast<std::streamsize>(img.size()));
        ASSERT_EQ(sample_common_vis_npu_load_model(file.c_str(), &g_yolov3_model), 0u);
        // The parameter set-up receives only the configuration and reaches the model through this
        // pointer, so it must be set before that call.
        g_yolov3_npu_param.model = &g_yolov3_model.model;
    }
    // How often `op` is used by building the runtime record alone.
    uint64_t uses_of_runtime_record(const std::string &op)
    {
        // Flag 0 leaves out the software part, so the difference in the call count belongs to the
        // runtime record alone. The record is then released but the model kept, and the caller can
        // run the real set-up on it.
        npu_cfg cfg = request(0);
        uint64_t before = pfh::call_count(op);
        EXPECT_EQ(sample_vis_npu_yolov3_param_init(&cfg), 0u);
        uint64_t uses = pfh::call_count(op) - before;
        (void)sample_vis_npu_yolov3_deinit(&g_yolov3_npu_param, &g_yolov3_sw_param, PF_NULL);
        return uses;
    }

    vt::TempCwd cwd_;
};

TEST_F(Yolov3Setup, HardwareRequestBuildsOnlyTheRuntimeRecord)
{
    load(demo::detector_model());
    npu_cfg cfg = request(0);
    ASSERT_EQ(sample_vis_npu_yolov3_param_init(&cfg), 0u);
    EXPECT_NE(g_yolov3_npu_param.task_buf.phys_addr, 0u);
    const yolov3_sw_param zero{};
    // Compares the whole structure and not chosen fields, so a parameter written without a block
    // being allocated would show too.
    EXPECT_EQ(memcmp(&g_yolov3_sw_param, &zero, sizeof zero), 0);
    std::vector<std::string> names;
    for (const pfh::LiveBlock &b : pfh::live_blocks()) {
        names.push_back(b.name);
    }
    EXPECT_EQ(std::count(names.begin(), names.end(), "yolov3_sw_init"), 0);
}

TEST_F(Yolov3Setup, SoftwareRequestLaysOutTheWorkBlock)
{
    load(sw_model({13, 26, 52}));
    npu_cfg cfg = request(1);
    ASSERT_EQ(sample_vis_npu_yolov3_param_init(&cfg), 0u);

    // A reference to the global, so the checks after the release at the end see the cleared
    // fields.
    const yolov3_sw_param &sw = g_yolov3_sw_param;
    EXPECT_EQ(sw.ori_img_height, 416u);
    EXPECT_EQ(sw.ori_img_width, 416u);
    EXPECT_EQ(sw.bbox_num_each_grid, 3u);
    EXPECT_EQ(sw.class_num, 80u);
    for (uint32_t s = 0; s < 3; ++s) {
        // Gives 13, 26 and 52, the sides the model was built with.
        EXPECT_EQ(sw.grid_num_height[s], 13u << s);
        EXPECT_EQ(sw.grid_num_width[s], 13u << s);
    }
    EXPECT_EQ(sw.nms_threshold, 1228u);
    EXPECT_EQ(sw.conf_threshold, 3276u);
    const float bias[3][6] = {
        {116, 90, 156, 198, 373, 326}, {30, 61, 62, 45, 59, 119}, {10, 13, 16, 30, 33, 23}};
    EXPECT_EQ(memcmp(sw.bias, bias, sizeof bias), 0);

    // T = 3 * (169 + 676 + 2704) = 10647, N = 80 * T = 851760.
    const uint64_t base = sw.get_result_tmp_buf.phys_addr;
    EXPECT_EQ(sw.get_result_tmp_buf.size, 3141372u);
    struct Want {
        const vis_blob *blob;
        uint32_t type, stride, width;
        uint64_t offset;
    };
    // The parts lie back to back, each offset being the previous one plus its stride: 3141372 + 16
    // * 851760 = 16769532, and 16769532 + 4 * 851760 = 20176572. Adding the last 320 bytes, 4 for
    // each of 80 classes, gives the block size of 20176892 checked below.
    const Want want[] = {
        {&sw.bbox, 10, 16u * 851760u, 4u * 851760u, 3141372},
        {&sw.score, 0, 4u * 851760u, 851760u, 16769532},
        {&sw.class_roi_num, 11, 320, 80, 20176572},
    };
    for (const Want &w : want) {
        SCOPED_TRACE(w.offset);
        EXPECT_EQ(w.blob->type, w.type);
        EXPECT_EQ(w.blob->stride, w.stride);
        EXPECT_EQ(w.blob->num, 1u);
        EXPECT_EQ(w.blob->shape.whc.width, w.width);
        EXPECT_EQ(w.blob->shape.whc.height, 1u);
        EXPECT_EQ(w.blob->shape.whc.chn, 1u);
        EXPECT_EQ(w.blob->phys_addr, base + w.offset);
        EXPECT_EQ(w.blob->virt_addr, sw.get_result_tmp_buf.virt_addr + w.offset);
    }
    // Without this flag, a block absent from the list would let the checks inside the loop pass
    // unseen.
    bool found = false;
    for (const pfh::LiveBlock &b : pfh::live_blocks()) {
        if (b.phys == base) {
            found = true;
            EXPECT_EQ(b.name, "yolov3_sw_init");
            EXPECT_EQ(b.size, 20176892u);
            EXPECT_TRUE(b.cached);
        }
    }
    EXPECT_TRUE(found);

    (void)sample_vis_npu_yolov3_deinit(&g_yolov3_npu_param, &g_yolov3_sw_param, PF_NULL);
    // All parts lie in one block, so once it is freed the blob addresses would dangle; they must
    // be cleared along with the block's own.
    EXPECT_EQ(sw.get_result_tmp_buf.phys_addr, 0u);
    EXPECT_EQ(sw.get_result_tmp_buf.virt_addr, 0u);
    for (const Want &w : want) {
        EXPECT_EQ(w.blob->phys_addr, 0u);
        EXPECT_EQ(w.blob->virt_addr, 0u);
    }
}

TEST_F(Yolov3Setup, FailuresReleaseTheRuntimeRecordAndTheBlock)
{
    struct Case {
        const char *name;
        std::vector<uint32_t> sides;
        // Null where the model itself causes the failure and no call has to fail.
        const char *fault_op; // failing at its first use after the runtime record's
        std::vector<vt::LogLine> lines;
    };
    const Case cases[] = {
        {"two outputs",
         {13, 26},
         nullptr,
         {{"sample_vis_npu_yolov3_sw_mem_init", "Error,npu_param->model->seg[0].dst_num(2) should be 3!"},
          {"sample_vis_npu_yolov3_sw_init", "Error,sample_vis_npu_yolov3_sw_mem_init failed!"},
          {"sample_vis_npu_yolov3_param_init", "Error(0xa0338007),sample_vis_npu_yolov3_sw_init failed!"}}},
        {"block not allocated",
         {13, 26, 52},
         "pf_mpi_sys_mmz_alloc_cached",
         {{"sample_vis_npu_yolov3_sw_mem_init", "Error,malloc memory failed!"},
          {"sample_vis_npu_yolov3_sw_init", "Error,sample_vis_npu_yolov3_sw_mem_init failed!"},
          {"sample_vis_npu_yolov3_param_init", "Error(0xa000800c),sample_vis_npu_yolov3_sw_init failed!"}}},
        {"flush fails",
         {13, 26, 52},
         "pf_mpi_sys_flush_cache",
         {{"sample_vis_npu_yolov3_sw_mem_init", "Error,flush cache failed!"},
          {"sample_vis_npu_yolov3_sw_init", "Error,sample_vis_npu_yolov3_sw_mem_init failed!"},
          {"sample_vis_npu_yolov3_param_init", "Error(0xa000800c),sample_vis_npu_yolov3_sw_init failed!"}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Gives each case fresh records and call counts, and checks that the previous case left
        // nothing allocated.
        TearDown();
        SetUp();
        load(sw_model(c.sides));
        if (c.fault_op != nullptr) {
            // Measured after loading, so the loader's own calls are not counted. If the runtime
            // record uses the call once, nth is 2 and the fault hits the work block.
            int nth = static_cast<int>(uses_of_runtime_record(c.fault_op)) + 1;
            pfh::inject_fault(c.fault_op, nth, static_cast<int32_t>(0xA000800Cu));
        }
        npu_cfg cfg = request(1);
        vt::Capture cap;
        uint32_t ret = sample_vis_npu_yolov3_param_init(&cfg);
        vt::Output out = cap.stop();
        // The return value is the same for all cases; the underlying code, such as 0xa000800c,
        // appears only in the log line.
        EXPECT_EQ(ret, kIllegal);
        EXPECT_TRUE(vt::contains_in_order(out.err_lines(), c.lines)) << out.err;
        EXPECT_EQ(g_yolov3_npu_param.task_buf.phys_addr, 0u);
        EXPECT_EQ(g_yolov3_sw_param.get_result_tmp_buf.phys_addr, 0u);
        // Only the model's block is left: its caller unloads it.
        EXPECT_EQ(pfh::live_owned_blocks(), 1u) << pfh::summary();
    }
}

TEST_F(Yolov3Setup, DeinitOfRecordsNeverBuiltFreesNothing)
{
    // The count is compared before and after, since the release must recognise zero addresses and
    // make no free call for them.
    uint64_t frees = pfh::call_count("pf_mpi_sys_mmz_free");
    vt::Capture cap;
    (void)sample_vis_npu_yolov3_deinit(&g_yolov3_npu_param, &g_yolov3_sw_param, PF_NULL);
    (void)cap.stop();
    EXPECT_EQ(pfh::call_count("pf_mpi_sys_mmz_free"), frees);
}

} // namespace
