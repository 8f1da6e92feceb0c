// The network parameter record: headers, strides and the one cached block's
// layout, worked by hand; refusals leave nothing allocated.
#include "runtime_fixture.h"

namespace
{

using rt::kIllegal;
using rt::kNull;

// Loads a built model, has sample_common_vis_npu_param_init fill the parameter record from it, and
// compares addresses, strides and sizes with figures worked by hand. The order is fixed: load sets
// param_.model, init needs it, and deinit has to come before another init on a built record;
// TearDown releases the record before the model. Refusals are checked by return code, captured
// error lines and allocation counts. The ParamHelpers tests at the end call two size helpers
// directly and need no model.
class Param : public rt::RuntimeTest
{
};

TEST_F(Param, DetectorLayoutMatchesHandWorkedValues)
{
    load(nmf::detector_desc(256));
    npu_cfg cfg = road_cfg();
    ASSERT_EQ(sample_common_vis_npu_param_init(&cfg, &param_), 0u);

    // Task buffer of one 3-channel planar input, one output, N 1, R 0:
    // align16(32) + align16(4 * 2) + align16(8 * 1) = 64 bytes.
    // Input: stride 416, 416 * 416 * 3 = 519168 bytes.
    // Output: 256 s32 per row -> stride 1024; count header 80 * 4 = 320
    // (a multiple of 32); 320 + 6 * 80 * 1024 = 491840 bytes.
    const uint64_t task = 64, tmp = 65536, in = 519168, out = 491840;
    // The parts follow one another from this base: temporary buffer at 64, input at 64 + 65536 =
    // 65600, output at 65600 + 519168 = 584768, end at 584768 + 491840 = 1076608. The base is also
    // kept to show later that a refused second init leaves the record as it was.
    const uint64_t base_p = param_.task_buf.phys_addr, base_v = param_.task_buf.virt_addr;
    EXPECT_EQ(param_.task_buf.size, task);
    EXPECT_EQ(param_.tmp_buf_size, tmp);
    EXPECT_EQ(param_.tmp_buf.phys_addr, base_p + 64);
    EXPECT_EQ(param_.tmp_buf.virt_addr, base_v + 64);
    EXPECT_EQ(param_.tmp_buf.size, tmp);

    const npu_forward_ctrl &ctrl = param_.forward_ctrl[0];
    EXPECT_EQ(ctrl.src_num, 1u);
    EXPECT_EQ(ctrl.dst_num, 1u);
    EXPECT_EQ(ctrl.net_seg_id, 0u);
    EXPECT_EQ(ctrl.npu_id, 0u);
    EXPECT_EQ(ctrl.task_buf.phys_addr, base_p);
    EXPECT_EQ(ctrl.task_buf.size, task);
    EXPECT_EQ(ctrl.tmp_buf.phys_addr, base_p + 64);
    EXPECT_EQ(ctrl.tmp_buf.size, tmp);

    const vis_blob &src = param_.seg_data[0].src[0];
    EXPECT_EQ(src.type, 1u);
    EXPECT_EQ(src.num, 1u);
    EXPECT_EQ(src.stride, 416u);
    EXPECT_EQ(src.shape.whc.width, 416u);
    EXPECT_EQ(src.shape.whc.height, 416u);
    EXPECT_EQ(src.shape.whc.chn, 3u);
    EXPECT_EQ(src.phys_addr, base_p + 65600);
    EXPECT_EQ(src.virt_addr, base_v + 65600);

    const vis_blob &dst = param_.seg_data[0].dst[0];
    EXPECT_EQ(dst.type, 7u);
    EXPECT_EQ(dst.num, 1u);
    EXPECT_EQ(dst.stride, 1024u);
    EXPECT_EQ(dst.shape.whc.width, 256u);
    EXPECT_EQ(dst.shape.whc.height, 6u);
    EXPECT_EQ(dst.shape.whc.chn, 80u);
    EXPECT_EQ(dst.phys_addr, base_p + 65600 + 519168);

    std::vector<pfh::LiveBlock> blocks = pfh::live_blocks();
    ASSERT_EQ(blocks.size(), 2u); // the model's and the network's
    // The order of the live blocks isn't relied on: the network's is picked by name. If neither
    // has that name, the check on the next line fails.
    const pfh::LiveBlock &net = blocks[0].name == "sample_npu_task" ? blocks[0] : blocks[1];
    EXPECT_EQ(net.name, "sample_npu_task");
    EXPECT_TRUE(net.cached);
    EXPECT_EQ(net.phys, base_p);
    EXPECT_EQ(net.size, task + tmp + in + out);
    EXPECT_EQ(net.size, 1076608u);

    // A built record must be released before it is built again.
    vt::Capture cap;
    EXPECT_EQ(sample_common_vis_npu_param_init(&cfg, &param_), kIllegal);
    EXPECT_TRUE(vt::contains_in_order(cap.stop().err_lines(),
                                      {{"sample_common_vis_npu_param_init", "has been initialized"}}));
    EXPECT_EQ(param_.task_buf.phys_addr, base_p);
    EXPECT_EQ(pfh::live_owned_blocks(), 2u);

    // Released: no address into the freed block is left behind.
    EXPECT_EQ(sample_common_vis_npu_param_deinit(&param_), 0u);
    // Only the network's block goes; the model's stays loaded, which is what lets the last init
    // build the record again.
    EXPECT_EQ(pfh::live_owned_blocks(), 1u);
    EXPECT_EQ(param_.task_buf.virt_addr, 0u);
    EXPECT_EQ(param_.tmp_buf.virt_addr, 0u);
    EXPECT_EQ(param_.forward_ctrl[0].task_buf.virt_addr, 0u);
    EXPECT_EQ(param_.forward_ctrl[0].tmp_buf.phys_addr, 0u);
    EXPECT_EQ(param_.seg_data[0].src[0].virt_addr, 0u);
    EXPECT_EQ(param_.seg_data[0].dst[0].phys_addr, 0u);
    // ... and it can be built again.
    EXPECT_EQ(sample_common_vis_npu_param_init(&cfg, &param_), 0u);
}

// With the default width of 1 a row is padded to 16 bytes, so the output takes height * chn * 16
// bytes. Two moderate numbers are then enough to describe an output beyond 32 bits.
nmf::Desc tensor_out_desc(uint32_t height, uint32_t chn, uint32_t width = 1)
{
    nmf::Desc d = nmf::minimal_desc();
    d.segs[0].dst[0].height = height;
    d.segs[0].dst[0].chn = chn;
    d.segs[0].dst[0].width = width;
    return d;
}

struct InitRefusal {
    const char *what;
    nmf::Desc desc;
    void (*tweak)(npu_cfg *cfg);
    std::vector<vt::LogLine> chain;
};

TEST_F(Param, TheNetworkBlockComesOutClearEverywhere)
{
    // Contiguous memory keeps what its last user left: every byte of the
    // block (task buffer, temporary buffer, every blob and its padding) is
    // cleared, in both views.
    load(nmf::detector_desc(256));
    npu_cfg cfg = road_cfg();
    ASSERT_EQ(sample_common_vis_npu_param_init(&cfg, &param_), 0u);
    const pfh::LiveBlock *task = nullptr;
    std::vector<pfh::LiveBlock> blocks = pfh::live_blocks();
    for (const pfh::LiveBlock &b : blocks) {
        if (b.name == "sample_npu_task") {
            task = &b;
        }
    }
    ASSERT_NE(task, nullptr);
    ASSERT_EQ(task->phys, param_.task_buf.phys_addr);
    // The same block through its two addresses. It is cached, so zeros written by the processor
    // reach the engine's view only once the cache is flushed; reading one view alone would miss a
    // forgotten flush.
    const uint8_t *cpu = reinterpret_cast<const uint8_t *>(param_.task_buf.virt_addr);
    const uint8_t *eng = pfh::engine_view(task->phys, task->size);
    ASSERT_NE(eng, nullptr);
    for (size_t i = 0; i < task->size; ++i) {
        ASSERT_EQ(cpu[i], 0) << "processor byte " << i << " of " << task->size;
        ASSERT_EQ(eng[i], 0) << "engine byte " << i << " of " << task->size;
    }
}

TEST_F(Param, RefusalsAllocateNothingAndPrintTheirChain)
{
    nmf::Desc proposal = nmf::minimal_desc();
    proposal.segs[0].proposal_flag = 1;
    nmf::Desc big_tmp = nmf::minimal_desc();
    // 4294967280 fits in 32 bits on its own, so it is the sum that gets refused: a task buffer of
    // 16 bytes is enough to bring the total to 4294967296.
    big_tmp.tmp_buf_size = 0xFFFFFFF0u;
    const InitRefusal cases[] = {
        // 65536 * 65536 rows of 16 bytes wrap to 0 in 32 bits.
        {"tensor size wrapping to zero",
         tensor_out_desc(65536, 65536),
         nullptr,
         {{"sample_vis_npu_get_blob_mem_size",
           "Error, 0-th blob size(68719476736) is greater than 4294967295!"},
          {"sample_vis_npu_get_tmp_buf_and_blob_mem_size", "Error, sample_vis_npu_get_blob_mem_size failed!"},
          {"sample_vis_npu_param_init", "Error, sample_vis_npu_get_task_and_blob_mem_size failed!"},
          {"sample_common_vis_npu_param_init", "Error, sample_vis_npu_param_init failed!"}}},
        // 65536 * 65537 * 16 wraps to 1 MiB in 32 bits.
        {"tensor size wrapping small",
         tensor_out_desc(65536, 65537),
         nullptr,
         {{"sample_vis_npu_get_blob_mem_size", "is greater than 4294967295!"}}},
        {"total above 32 bits",
         big_tmp,
         nullptr,
         {{"sample_vis_npu_param_init", "Error, total mem size("},
          {"sample_common_vis_npu_param_init", "Error, sample_vis_npu_param_init failed!"}}},
        {"threshold_num 0",
         proposal,
         [](npu_cfg *c) { c->threshold_num[0] = 0; },
         {{"sample_vis_npu_fill_forward_ctrl_info", "Error, 0-th threshold_num should be [1, 2]!"},
          {"sample_vis_npu_param_init", "Error, fill ctrl failed!"}}},
        {"threshold_num 3",
         proposal,
         [](npu_cfg *c) { c->threshold_num[0] = 3; },
         {{"sample_vis_npu_fill_forward_ctrl_info", "threshold_num should be [1, 2]!"}}},
        {"engine core 1",
         nmf::minimal_desc(),
         [](npu_cfg *c) { c->npu_id[0] = 1; },
         {{"sample_vis_npu_fill_forward_ctrl_info", "npu_id(1)"},
          {"sample_vis_npu_param_init", "fill ctrl failed"}}},
        {"sizing refuses max_input_num 0",
         nmf::minimal_desc(),
         [](npu_cfg *c) { c->max_input_num = 0; },
         {{"sample_vis_npu_param_init", "Error, pf_mpi_vis_npu_get_task_buf_size failed!"}}},
    };
    for (const InitRefusal &c : cases) {
        SCOPED_TRACE(c.what);
        // The previous case's model is still loaded, and load refuses a record in use. The network
        // record goes first, as in TearDown. In the first round both are empty and nothing is
        // released.
        sample_common_vis_npu_param_deinit(&param_);
        sample_common_vis_npu_unload_model(&model_);
        param_ = npu_param{};
        // load asserts inside itself, and a failed ASSERT there leaves only load, not this test;
        // param_.model would then still be null and init would return kNull instead of the
        // expected kIllegal.
        load(c.desc);
        npu_cfg cfg = road_cfg();
        if (c.tweak != nullptr) {
            c.tweak(&cfg);
        }
        // Equal counts before and after show that the refusal comes ahead of the allocation; a
        // live block count would also pass if a block were taken and given back.
        uint64_t allocs = pfh::call_count("pf_mpi_sys_mmz_alloc_cached");
        vt::Capture cap;
        EXPECT_EQ(sample_common_vis_npu_param_init(&cfg, &param_), kIllegal);
        EXPECT_TRUE(vt::contains_in_order(cap.stop().err_lines(), c.chain));
        EXPECT_EQ(pfh::call_count("pf_mpi_sys_mmz_alloc_cached"), allocs) << "nothing allocated";
        EXPECT_EQ(param_.task_buf.phys_addr, 0u);
    }
}

TEST_F(Param, MissingArgumentsAndFailedFlushLeaveAnEmptyRecord)
{
    npu_cfg cfg = road_cfg();
    {
        vt::Capture cap;
        EXPECT_EQ(sample_common_vis_npu_param_init(nullptr, &param_), kNull);
        EXPECT_EQ(sample_common_vis_npu_param_init(&cfg, &param_), kNull); // model not set
        EXPECT_EQ(sample_common_vis_npu_param_deinit(nullptr), kNull);
        EXPECT_TRUE(vt::contains_in_order(
            cap.stop().err_lines(),
            {{"sample_common_vis_npu_param_init", "Error,cfg and param can't be PF_NULL!"},
             {"sample_common_vis_npu_param_init", "Error,param->model can't be PF_NULL!"},
             {"sample_common_vis_npu_param_deinit", "Error, param can't be PF_NULL!"}}));
    }
    EXPECT_EQ(sample_common_vis_npu_param_deinit(&param_), 0u) << "a zeroed record releases nothing";
    EXPECT_EQ(pfh::call_count("pf_mpi_sys_mmz_free"), 0u);

    load(nmf::detector_desc());
    // The flush works on a block already allocated, so unlike the refusals above this failure has
    // one to give back.
    pfh::inject_fault("pf_mpi_sys_flush_cache", 1, static_cast<int32_t>(0xA0028007u));
    vt::Capture cap;
    EXPECT_EQ(sample_common_vis_npu_param_init(&cfg, &param_), kIllegal);
    EXPECT_TRUE(vt::contains_in_order(
        cap.stop().err_lines(),
        {{"sample_vis_npu_param_init", "Error, flush cache failed!"},
         {"sample_common_vis_npu_param_init", "Error, sample_vis_npu_param_init failed!"}}));
    EXPECT_EQ(pfh::live_owned_blocks(), 1u) << "only the model's block";
    EXPECT_EQ(param_.task_buf.phys_addr, 0u);
}

TEST_F(Param, ThresholdsComeFromTheFirstEntriesForEveryProposalSegment)
{
    nmf::Desc d = nmf::minimal_desc();
    d.segs[0].proposal_flag = 1;
    // A copy of the first segment, so it has proposal_flag set as well; its input takes the name
    // of the first one's output, which links the two.
    nmf::SegDesc second = d.segs[0];
    second.src[0].name = second.dst[0].name;
    d.segs.push_back(second);
    load(d);
    npu_cfg cfg = road_cfg();
    cfg.threshold[1] = {0, 0, 2048, 1228};
    // A decoy: if entries were counted on across segments, segment 0 would take 0 and 1, and
    // segment 1 would start here and show 9 instead of 1228.
    cfg.threshold[2] = {9, 9, 9, 9};
    cfg.threshold_num[0] = 2;
    cfg.threshold_num[1] = 2;
    ASSERT_EQ(sample_common_vis_npu_param_init(&cfg, &param_), 0u);
    for (uint32_t s = 0; s < 2; ++s) {
        SCOPED_TRACE(s);
        const npu_forward_ctrl &c = param_.forward_ctrl[s];
        EXPECT_EQ(c.threshold_num, 2u);
        // nms_threshold is the third value of an entry and conf_threshold the fourth, so {0, 0,
        // 1228, 3276} from road_cfg gives 1228 and 3276 for both segments.
        EXPECT_EQ(c.threshold[0].nms_threshold, 1228u);
        EXPECT_EQ(c.threshold[0].conf_threshold, 3276u);
        EXPECT_EQ(c.threshold[1].nms_threshold, 2048u);
        EXPECT_EQ(c.threshold[1].conf_threshold, 1228u);
    }
    // Inputs of later segments take an earlier segment's outputs at forward
    // time, so they get no memory here.
    EXPECT_EQ(param_.seg_data[1].src[0].virt_addr, 0u);
    EXPECT_NE(param_.seg_data[1].dst[0].virt_addr, 0u);
}

TEST_F(Param, SequenceStepsAreBoundedAndSizeTheSequenceBlobs)
{
    load(rt::seq_desc(1024, 8));
    // Two entries for max_input_num 2. Init reads the array through its address, so it must live
    // as long as the configuration is used. 1024 equals the segment's max_step and is still
    // accepted; the sizes follow from the sum, 1024 + 3 = 1027 steps.
    uint32_t steps[2] = {1024, 3};
    npu_cfg cfg = road_cfg();
    cfg.max_input_num = 2;
    cfg.step_addr[0][0] = reinterpret_cast<uint64_t>(steps);
    cfg.step_addr[0][1] = reinterpret_cast<uint64_t>(steps);
    ASSERT_EQ(sample_common_vis_npu_param_init(&cfg, &param_), 0u);
    const vis_blob &in = param_.seg_data[0].src[0];
    EXPECT_EQ(in.type, 5u);
    EXPECT_EQ(in.shape.seq.dim, 8u);
    // 8 values of 4 bytes make 32; the output's 4 make 16. Both are multiples of 16 already.
    EXPECT_EQ(in.stride, 32u);
    EXPECT_EQ(param_.src_mem_size[0][0], 1027u * 32);
    EXPECT_EQ(param_.seg_data[0].dst[0].stride, 16u);
    EXPECT_EQ(param_.dst_mem_size[0][0], 1027u * 16);
    EXPECT_EQ(param_.seg_data[0].dst[0].phys_addr, in.phys_addr + 1027u * 32);
    ASSERT_EQ(sample_common_vis_npu_param_deinit(&param_), 0u);

    // cfg still holds the array's address, so this one write changes what the next init reads.
    steps[0] = 1025;
    vt::Capture cap;
    EXPECT_EQ(sample_common_vis_npu_param_init(&cfg, &param_), kIllegal);
    EXPECT_TRUE(vt::contains_in_order(
        cap.stop().err_lines(),
        {{"sample_vis_npu_get_tmp_buf_and_blob_mem_size",
          "Error, 0-th seg's 0-th step(1025) is greater than 1024!"},
         {"sample_vis_npu_param_init", "sample_vis_npu_get_task_and_blob_mem_size failed"}}));
}

TEST(ParamHelpers, AlignByte)
{
    struct Case {
        uint32_t num, byte, want, ret;
        const char *msg;
    };
    // 0xFFFFFFF0 is the largest multiple of 16 in 32 bits and comes back unchanged; one more would
    // have to round up to 4294967296.
    const Case cases[] = {
        {17, 16, 32, 0, nullptr},
        {16, 16, 16, 0, nullptr},
        {1, 16, 16, 0, nullptr},
        {0xFFFFFFF0u, 16, 0xFFFFFFF0u, 0, nullptr},
        {0, 16, 0, kIllegal, "Error, num can't be zero!"},
        {5, 0, 0, kIllegal, "Error, byte can't be zero!"},
        {0xFFFFFFF1u, 16, 0, kIllegal, "can't be aligned"}, // would wrap to 0
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.num);
        uint32_t out = 0;
        vt::Capture cap;
        EXPECT_EQ(sample_vis_npu_align_byte(c.num, c.byte, &out), c.ret);
        std::vector<std::string> lines = cap.stop().err_lines();
        if (c.msg != nullptr) {
            EXPECT_TRUE(vt::contains_in_order(lines, {{"sample_vis_npu_align_byte", c.msg}}));
        } else {
            EXPECT_EQ(out, c.want);
        }
    }
}

TEST(ParamHelpers, BlobSizesStopAtThirtyTwoBits)
{
    struct Case {
        const char *what;
        vis_blob blob;
        uint32_t total_step;
        uint64_t want; // 0: refused
    };
    // Width stays 1, because the size comes from the stride: num * height * chn * stride, plus a
    // header for type 7.
    auto whc = [](uint32_t type, uint32_t num, uint32_t h, uint32_t c, uint32_t stride) {
        vis_blob b{};
        b.type = type;
        b.num = num;
        b.stride = stride;
        b.shape.whc = {1, h, c};
        return b;
    };
    // A sequence takes total_step * stride, here 8 * 48 = 384 bytes; num and shape are left at
    // zero.
    vis_blob seq{};
    seq.type = 5;
    seq.stride = 48;
    // 65537 * 65535 is 65536 squared less 1, the largest size allowed; 65536 * 65536 is the first
    // one refused. The type 7 header holds 4 bytes per channel rounded up to 32: 1 channel gives
    // 32, 9 give 36 and so 64.
    const Case cases[] = {
        {"exactly 4294967295", whc(0, 65537, 65535, 1, 1), 0, 4294967295ull},
        {"exactly 4294967296", whc(0, 65536, 65536, 1, 1), 0, 0},
        {"64-bit product overflow", whc(0, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFF0u), 0, 0},
        {"detection output header", whc(7, 1, 6, 1, 64), 0, 32 + 6 * 64},
        {"detection output header of 9 channels", whc(7, 1, 6, 9, 16), 0, 64 + 6 * 9 * 16},
        {"sequence", seq, 8, 8 * 48},
        {"sequence without steps", seq, 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // A start other than zero shows that the size is added to the running total, not stored
        // over it, and that a refusal leaves the total alone.
        uint64_t total = 7;
        uint32_t size = 0;
        vt::Capture cap;
        uint32_t ret = sample_vis_npu_get_blob_mem_size(&c.blob, 1, c.total_step, &total, &size);
        std::vector<std::string> lines = cap.stop().err_lines();
        // A size of zero bytes, as in the sequence without steps, is refused with the same message
        // as one that is too large.
        if (c.want == 0) {
            EXPECT_EQ(ret, kIllegal);
            EXPECT_EQ(total, 7u);
            EXPECT_TRUE(vt::contains_in_order(
                lines, {{"sample_vis_npu_get_blob_mem_size", "is greater than 4294967295!"}}));
        } else {
            EXPECT_EQ(ret, 0u);
            EXPECT_EQ(size, c.want);
            EXPECT_EQ(total, 7 + c.want);
        }
    }
}

} // namespace
