// Task-buffer sizing on models written by the model builder.
#include <gtest/gtest.h>

#include "common/vis_status.h"
#include "model_fixture.h"
#include "nmf/nmf_builder.h"
#include "npu/npu_client.h"

namespace
{

// mode means "vector" on an input and "tensor" on an output.
nmf::NodeDesc tensor_in(const char *name)
{
    nmf::NodeDesc n;
    n.height = 4;
    n.width = 4;
    n.chn = 2;
    n.name = name;
    return n;
}

nmf::NodeDesc tensor_out(const char *name)
{
    nmf::NodeDesc n = tensor_in(name);
    n.mode = 1;
    return n;
}

nmf::NodeDesc planar_image()
{
    nmf::NodeDesc n;
    n.height = 416;
    n.width = 416;
    n.chn = 3;
    n.data_type = 1;
    n.name = "data";
    return n;
}

// The loader refuses a tmp_buf_size of 0, so a nonzero value is filled in. One segment is also
// what size_of() counts on, because it reports the size of segment 0 alone.
nmf::Desc one_seg(const nmf::SegDesc &s)
{
    nmf::Desc d;
    d.tmp_buf_size = 4096;
    d.segs.push_back(s);
    return d;
}

nmf::Desc image_model(size_t outputs, uint8_t proposal_flag)
{
    nmf::SegDesc s;
    s.proposal_flag = proposal_flag;
    s.src.push_back(planar_image());
    for (size_t j = 0; j < outputs; ++j) {
        // The pointer from c_str() dies with the temporary string at the end of this statement, so
        // tensor_out() must leave a copy of the name in the node.
        s.dst.push_back(tensor_out(("out" + std::to_string(j)).c_str()));
    }
    return one_seg(s);
}

// net_type 2: input 0 becomes a sequence; outputs must be tensors.
nmf::Desc sequence_model(bool with_tensor_input)
{
    nmf::SegDesc s;
    s.net_type = 2;
    s.max_step = 64;
    nmf::NodeDesc seq;
    // The first input of a net_type 2 segment takes chn as its sequence dimension, here 32.
    // Outputs are sized by height instead, which is why out.height is set below.
    seq.chn = 32;
    seq.name = "seq";
    s.src.push_back(seq);
    if (with_tensor_input) {
        s.src.push_back(tensor_in("cont"));
    }
    nmf::NodeDesc out = tensor_out("out");
    out.height = 8;
    s.dst.push_back(out);
    return one_seg(s);
}

// bbox_max_num is the ceiling for R: the size call refuses an R above it, and also an R of 0 when
// it is not 0. A case meant to reach the size arithmetic must therefore pass an R from 1 to
// bbox_max_num.
nmf::RoiDesc roi_layer(uint8_t pool_type, uint32_t blk_num, uint32_t bbox_max_num)
{
    nmf::RoiDesc r;
    r.dst_height = 6;
    r.dst_width = 6;
    r.blk_num = blk_num;
    r.bbox_max_num = bbox_max_num;
    r.roi_pool_type = pool_type;
    r.name = "roi";
    return r;
}

// net_type 1: a region segment with one ROI pooling layer.
nmf::Desc roi_model(size_t ios, const nmf::RoiDesc &roi)
{
    nmf::SegDesc s;
    s.net_type = 1;
    for (size_t i = 0; i < ios; ++i) {
        s.src.push_back(tensor_in(("in" + std::to_string(i)).c_str()));
        s.dst.push_back(tensor_out(("out" + std::to_string(i)).c_str()));
    }
    s.rois.push_back(roi);
    return one_seg(s);
}

nmf::Desc big_roi_model()
{
    // bbox_max_num is 256 so that the call with R 256 gets past the check of max_roi_num and
    // reaches the multiplication. 256 * 4096 * 4096 is 4294967296, one more than 32 bits can hold.
    nmf::RoiDesc r = roi_layer(0, 8, 256);
    r.src_height = r.src_width = r.dst_height = r.dst_width = 4096;
    return roi_model(1, r);
}

struct Sized {
    uint32_t code;
    uint32_t size;
    std::vector<std::string> lines;
};

// Loads the model, then asks for its task-buffer size. seg_num_delta shifts the segment count
// passed in away from the one in the record: -1 turns the 1 of a one-segment model into 0. A
// failed load is recorded but does not stop the size call, so read the load message first when
// both fail.
Sized size_of(const nmf::Desc &d, uint32_t n, uint32_t r, int seg_num_delta = 0)
{
    npu_model model;
    npu_test::Loaded loaded = npu_test::load(nmf::build(d), &model);
    EXPECT_EQ(loaded.code, 0u) << npu_test::joined(loaded.lines);
    npu_task_buf_info info[NPU_MAX_SEG_NUM];
    // With this pattern a size the call did not write reads as 0xEEEEEEEE instead of a plausible
    // number. The capture starts after the load, so the returned lines belong to the size call
    // alone.
    memset(info, 0xEE, sizeof info);
    vt::Capture cap;
    Sized out;
    out.code = pf_mpi_vis_npu_get_task_buf_size(n, r, &model, info, model.net_seg_num + seg_num_delta);
    out.lines = npu_test::npu_lines(cap.stop().err);
    out.size = info[0].task_buf_size;
    return out;
}

struct SizeCase {
    const char *what;
    nmf::Desc desc;
    uint32_t n, r;
    uint32_t want;
};

TEST(TaskBufSize, WorkedValues)
{
    // The single-output image fits 32 N + 32: 64 for N 1 and 8224 for N 256, the largest N
    // accepted. Setting proposal_flag adds 48 bytes, two more outputs add 16. With 300 ROIs, type
    // 1 takes 42000 bytes more than type 0, or 140 per ROI. In the last row 16 K is 32; add the
    // 624 bytes that the total in the "T above 2^32" message leaves after its own 16 K, and 64,
    // and the sum is 720.
    const SizeCase cases[] = {
        {"planar 3-channel image, one output", image_model(1, 0), 1, 0, 64},
        {"with proposal_flag", image_model(1, 1), 1, 0, 112},
        {"three outputs", image_model(3, 0), 1, 0, 80},
        {"N 256 passes", image_model(1, 0), 256, 0, 8192 + 32},
        {"N 17, sequence and tensor", sequence_model(true), 17, 0, 496},
        {"N 16, sequence only", sequence_model(false), 16, 0, 256},
        {"ROI type 0, R 300", roi_model(2, roi_layer(0, 8, 300)), 1, 300, 180144},
        {"ROI type 1, R 300", roi_model(2, roi_layer(1, 8, 300)), 1, 300, 222144},
        {"blk_num 0xFFFFFFFF counts as K 2", roi_model(1, roi_layer(0, 0xFFFFFFFFu, 1)), 1, 1, 720},
    };
    for (const SizeCase &c : cases) {
        Sized s = size_of(c.desc, c.n, c.r);
        EXPECT_EQ(s.code, 0u) << c.what << "\n" << npu_test::joined(s.lines);
        EXPECT_EQ(s.size, c.want) << c.what;
    }
}

TEST(TaskBufSize, CopiesPriorBoxCounts)
{
    nmf::Desc d = image_model(1, 0x30);
    d.segs[0].prior_box = {7, 7};
    npu_model model;
    ASSERT_EQ(npu_test::load(nmf::build(d), &model).code, 0u);
    npu_task_buf_info info[1] = {};
    ASSERT_EQ(pf_mpi_vis_npu_get_task_buf_size(1, 0, &model, info, 1), 0u);
    EXPECT_EQ(info[0].prior_box_num, 7u);
    EXPECT_EQ(info[0].var_num, 7u);
}

struct RefusalCase {
    const char *what;
    nmf::Desc desc;
    uint32_t n, r;
    int seg_num_delta;
    std::vector<vt::LogLine> chain;
};

TEST(TaskBufSize, Refusals)
{
    const char *check = "vis_npu_check_get_task_buf_size_param_user";
    const char *entry = "pf_mpi_vis_npu_get_task_buf_size";
    const char *seg = "vis_npu_calc_seg_task_buf_size";
    // A chain runs from the function that found the bad value towards the entry point. It may hold
    // just part of a message or of the log, since the lines are searched in order and not counted.
    // Texts are matched as logged, so "euqal" has to stay.
    const RefusalCase cases[] = {
        {"N 0",
         image_model(1, 0),
         0,
         0,
         0,
         {{check, "Error(0xa0338007): max_input_num(0) can't be 0 or greater than 256!"},
          {entry, "Error(0xa0338007),check get_task_buf_size param failed!"}}},
        {"N 257",
         image_model(1, 0),
         257,
         0,
         0,
         {{check, "max_input_num(257) can't be 0 or greater than 256!"},
          {entry, "check get_task_buf_size param"}}},
        {"net_seg_num smaller than the record's",
         image_model(1, 0),
         1,
         0,
         -1,
         {{check, "Error(0xa0338007): net_seg_num(0) should equal to 1!"}}},
        {"R above the largest bbox_max_num",
         roi_model(2, roi_layer(0, 8, 300)),
         1,
         301,
         0,
         {{check, "Error(0xa0338007): max_roi_num(301) should less than or euqal to 300!"}}},
        {"R without ROI layers",
         image_model(1, 0),
         1,
         1,
         0,
         {{check, "max_roi_num(1) should less than or euqal to 0!"}}},
        {"R 0 with ROI layers",
         roi_model(2, roi_layer(0, 8, 300)),
         1,
         0,
         0,
         {{check,
           "Error(0xa0338007): max_roi_num(0) can't be 0 when roi_info->bbox_max_num(300) is not 0!"}}},
        // 4096 x 4096 x 256 is 2^32: 0 in 32-bit arithmetic.
        {"M of 2^32",
         big_roi_model(),
         1,
         256,
         0,
         {{"vis_npu_get_roi_info_size", "Error(0xa0338007),max_roi_num(256)*roi_info[0].dst_height(4096)*roi_"
                                        "info[0].dst_width(4096) can't be "
                                        "greater than 4294967295"},
          {seg, "Error(0xa0338007): vis_npu_get_roi_info_size failed!"},
          {entry, "Error(0xa0338007),vis_npu_calc_seg_task_buf_size failed"}}},
        // K = 0x3FFFFFFF + 2 makes 16 K alone exceed 32 bits.
        {"T above 2^32",
         roi_model(1, roi_layer(0, 0xFFFFFFFEu, 1)),
         1,
         1,
         0,
         {{"vis_npu_get_roi_info_size",
           "Error(0xa0338007),total_roi_info_size(17179869824) can't be greater than "
           "4294967295"},
          {seg, "vis_npu_get_roi_info_size failed!"},
          {entry, "vis_npu_calc_seg_task_buf_size failed"}}},
    };
    for (const RefusalCase &c : cases) {
        Sized s = size_of(c.desc, c.n, c.r, c.seg_num_delta);
        EXPECT_EQ(s.code, VIS_NPU_ERR_ILLEGAL_PARAM) << c.what;
        EXPECT_TRUE(vt::contains_in_order(s.lines, c.chain)) << c.what << "\n" << npu_test::joined(s.lines);
    }
}

TEST(TaskBufSize, MissingPointersAndInvalidModel)
{
    npu_model model;
    ASSERT_EQ(npu_test::load(nmf::build(image_model(1, 0)), &model).code, 0u);
    npu_task_buf_info info[1];
    vt::Capture cap;
    EXPECT_EQ(pf_mpi_vis_npu_get_task_buf_size(1, 0, nullptr, info, 1), VIS_NPU_ERR_NULL_PTR);
    EXPECT_EQ(pf_mpi_vis_npu_get_task_buf_size(1, 0, &model, nullptr, 1), VIS_NPU_ERR_NULL_PTR);
    // Set after the load, because the loader itself would refuse run_mode 1; the size call has to
    // check the record again.
    model.run_mode = 1;
    EXPECT_EQ(pf_mpi_vis_npu_get_task_buf_size(1, 0, &model, info, 1), VIS_NPU_ERR_ILLEGAL_PARAM);
    // One capture spans the three calls, so the expected lines stand in the order of the calls.
    auto lines = npu_test::npu_lines(cap.stop().err);
    EXPECT_TRUE(vt::contains_in_order(
        lines, {{"vis_npu_check_get_task_buf_size_param_user", "Error(0xa033800a): model is PF_NULL!"},
                {"vis_npu_check_get_task_buf_size_param_user", "Error(0xa033800a): tskbuf_info is PF_NULL!"},
                {"vis_npu_check_model_user", "run_mode(1)"},
                {"vis_npu_check_get_task_buf_size_param_user", "is illegal"}}))
        << npu_test::joined(lines);
}

} // namespace
