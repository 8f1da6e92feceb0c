// The engine client's requests: argument tests, the bytes the driver gets,
// answers passed back unchanged, and the record operations.
#include <gtest/gtest.h>

#include <cstring>

#include "common/vis_status.h"
#include "model_fixture.h"
#include "nmf/nmf_builder.h"
#include "npu/npu_client.h"
#include "pf/npu_drv.h"
#include "pf_host/npu.h"
#include "pf_host/test_api.h"

namespace
{

class ClientRequests : public ::testing::Test
{
  protected:
    // The tests below expect driver counters of exactly 0 and read back the last request, so what
    // an earlier test sent must not carry over into the next one.
    void SetUp() override { pfh::reset(); }
};

// Fills a blob with bytes that count up from the seed, so a field that is dropped, shifted or
// taken from another blob shows up in a byte comparison. With seed 4, for example, byte 10 holds
// 14.
vis_blob patterned_blob(uint8_t seed)
{
    vis_blob b;
    auto *p = reinterpret_cast<uint8_t *>(&b);
    for (size_t i = 0; i < sizeof b; ++i) {
        p[i] = static_cast<uint8_t>(seed + i);
    }
    // Replaces the patterned type with a plain one, so that the rule on virt_addr_step, which
    // applies to sequence inputs, stays out of the way unless a test asks for it.
    b.type = VIS_BLOB_TYPE_S32;
    return b;
}

// A full set of arguments that passes the client's own tests, so a refusal case has to spoil just
// one thing. The zeroed model is enough for that, as the client leaves its contents to the driver.
struct ForwardArgs {
    uint32_t handle = 0x1234;
    vis_blob src[NPU_MAX_FORWARD_BLOB_NUM];
    vis_blob dst[NPU_MAX_FORWARD_BLOB_NUM];
    npu_model model{};
    npu_forward_ctrl ctrl{};
    uint32_t is_instant = 1;
    ForwardArgs()
    {
        // All 16 blobs on each side get a pattern although the counts below are 1. Blobs past the
        // count are then non-zero, and copying them into a request by mistake would be visible.
        for (uint8_t i = 0; i < NPU_MAX_FORWARD_BLOB_NUM; ++i) {
            src[i] = patterned_blob(static_cast<uint8_t>(i * 3 + 1));
            dst[i] = patterned_blob(static_cast<uint8_t>(i * 5 + 101));
        }
        ctrl.src_num = 1;
        ctrl.dst_num = 1;
    }
};

// One way to spoil the arguments, with the code and the message it has to give. The pointers
// passed to the call are not part of ForwardArgs, so a case asks for a null one by setting the
// matching flag.
struct ForwardRefusal {
    const char *what;
    void (*mutate)(ForwardArgs &a, bool &null_handle, bool &null_src, bool &null_model, bool &null_dst,
                   bool &null_ctrl);
    uint32_t code;
    const char *text;
};

TEST_F(ClientRequests, ForwardArgumentRefusals)
{
    using F = ForwardArgs;
    const ForwardRefusal cases[] = {
        {"handle", [](F &, bool &h, bool &, bool &, bool &, bool &) { h = true; }, VIS_NPU_ERR_NULL_PTR,
         "Error(0xa033800a),vis_npu_handle is PF_NULL"},
        {"src", [](F &, bool &, bool &s, bool &, bool &, bool &) { s = true; }, VIS_NPU_ERR_NULL_PTR,
         "Error(0xa033800a),src is PF_NULL"},
        {"model", [](F &, bool &, bool &, bool &m, bool &, bool &) { m = true; }, VIS_NPU_ERR_NULL_PTR,
         "Error(0xa033800a),model is PF_NULL"},
        {"dst", [](F &, bool &, bool &, bool &, bool &d, bool &) { d = true; }, VIS_NPU_ERR_NULL_PTR,
         "Error(0xa033800a),dst is PF_NULL"},
        {"ctrl", [](F &, bool &, bool &, bool &, bool &, bool &c) { c = true; }, VIS_NPU_ERR_NULL_PTR,
         "Error(0xa033800a),forward_ctrl is PF_NULL"},
        {"src_num 0", [](F &a, bool &, bool &, bool &, bool &, bool &) { a.ctrl.src_num = 0; },
         VIS_NPU_ERR_ILLEGAL_PARAM, "Error(0xa0338007),forward_ctrl->src_num(0) must be [1,16]"},
        {"src_num 17", [](F &a, bool &, bool &, bool &, bool &, bool &) { a.ctrl.src_num = 17; },
         VIS_NPU_ERR_ILLEGAL_PARAM, "forward_ctrl->src_num(17) must be [1,16]"},
        {"dst_num 0", [](F &a, bool &, bool &, bool &, bool &, bool &) { a.ctrl.dst_num = 0; },
         VIS_NPU_ERR_ILLEGAL_PARAM, "Error(0xa0338007),forward_ctrl->dst_num(0) must be [1,16]"},
        {"dst_num 17", [](F &a, bool &, bool &, bool &, bool &, bool &) { a.ctrl.dst_num = 17; },
         VIS_NPU_ERR_ILLEGAL_PARAM, "forward_ctrl->dst_num(17) must be [1,16]"},
        {"sequence input 1 without steps",
         [](F &a, bool &, bool &, bool &, bool &, bool &) {
             // The count has to go up to 2 first: input 1 is only looked at when it lies within
             // src_num.
             a.ctrl.src_num = 2;
             a.src[1].type = VIS_BLOB_TYPE_SEQ_S32;
             a.src[1].shape.seq.virt_addr_step = 0;
         },
         VIS_NPU_ERR_ILLEGAL_PARAM, "Error(0xa0338007),src[1].shape.seq.virt_addr_step can't be 0!"},
        {"is_instant 2", [](F &a, bool &, bool &, bool &, bool &, bool &) { a.is_instant = 2; },
         VIS_NPU_ERR_ILLEGAL_PARAM, "Error(0xa0338007): is_instant(2) should be PF_TURE(1) or PF_FALSE(0)!"},
    };
    for (const ForwardRefusal &c : cases) {
        ForwardArgs a;
        bool nh = false, ns = false, nm = false, nd = false, nc = false;
        c.mutate(a, nh, ns, nm, nd, nc);
        vt::Capture cap;
        uint32_t ret =
            pf_mpi_vis_npu_forward(nh ? nullptr : &a.handle, ns ? nullptr : a.src, nm ? nullptr : &a.model,
                                   nd ? nullptr : a.dst, nc ? nullptr : &a.ctrl, a.is_instant);
        auto lines = npu_test::npu_lines(cap.stop().err);
        EXPECT_EQ(ret, c.code) << c.what;
        EXPECT_TRUE(
            vt::contains_in_order(lines, {{"vis_npu_check_forward_param_user", c.text},
                                          {"pf_mpi_vis_npu_forward", "Check forward parameters failed!"}}))
            << c.what << "\n"
            << npu_test::joined(lines);
        // A refusal by the client leaves the caller's handle alone. This differs from a refusal by
        // the driver, after which the handle is NPU_INVALID_HANDLE.
        EXPECT_EQ(a.handle, 0x1234u) << c.what;
    }
    // Checked once after the loop: if even one case had got through to the driver, the count would
    // not be 0.
    EXPECT_EQ(pfh::npu_get_counters().forwards, 0u);
}

TEST_F(ClientRequests, QueryArgumentRefusals)
{
    struct Case {
        const char *what;
        uint32_t npu_id, handle;
        bool null_finish;
        uint32_t is_block, code;
        const char *text;
    };
    // The handle range is open at both ends, so 0xFFFFFFF (268435455) is the first value refused
    // at the top. The accepted neighbour, 0xFFFFFFE, is used in the test of driver answers further
    // down.
    const Case cases[] = {
        {"npu_id 1", 1, 0, false, 1, VIS_NPU_ERR_ILLEGAL_PARAM, "Error(0xa0338007),npu_id(1) must be [0,1)!"},
        {"handle 0xFFFFFFF", 0, 0xFFFFFFF, false, 1, VIS_NPU_ERR_ILLEGAL_PARAM,
         "Error,handle(268435455) must be (-1,268435455)"},
        {"finish", 0, 0, true, 1, VIS_NPU_ERR_NULL_PTR, "Error(0xa033800a),finish is PF_NULL"},
        {"is_block 2", 0, 0, false, 2, VIS_NPU_ERR_ILLEGAL_PARAM,
         "Error, is_block (2) must be PF_TRUE or PF_FALSE!"},
    };
    for (const Case &c : cases) {
        uint32_t finish = 77;
        vt::Capture cap;
        uint32_t ret =
            pf_mpi_vis_npu_query(c.npu_id, c.handle, c.null_finish ? nullptr : &finish, c.is_block);
        auto lines = npu_test::npu_lines(cap.stop().err);
        EXPECT_EQ(ret, c.code) << c.what;
        EXPECT_TRUE(
            vt::contains_in_order(lines, {{"vis_npu_check_query_param_user", c.text},
                                          {"pf_mpi_vis_npu_query", "Check query parameters failed!"}}))
            << c.what << "\n"
            << npu_test::joined(lines);
        EXPECT_EQ(finish, 77u);
    }
    EXPECT_EQ(pfh::npu_get_counters().queries, 0u);
}

// Compares the object's bytes with the request at a given offset. The size test comes first and
// keeps memcmp from reading past the end of a short or empty request.
template <typename T> bool bytes_equal(const std::vector<uint8_t> &req, size_t at, const T &v)
{
    return req.size() >= at + sizeof v && std::memcmp(req.data() + at, &v, sizeof v) == 0;
}

// Tests the half-open range [from, to). It doesn't check the request's size, so callers have to
// assert that before they use it.
bool zeros(const std::vector<uint8_t> &req, size_t from, size_t to)
{
    for (size_t i = from; i < to; ++i) {
        if (req[i] != 0) {
            return false;
        }
    }
    return true;
}

TEST_F(ClientRequests, ForwardRequestBytesAsTheDriverGetsThem)
{
    ForwardArgs a;
    a.ctrl.src_num = 2;
    a.ctrl.dst_num = 1;
    auto *c = reinterpret_cast<uint8_t *>(&a.ctrl);
    // Starts at 8 to keep the two counts set above, and gives the rest of the control block a
    // pattern (0xC8, 0xC9 and so on) to show that the client passes on even fields it doesn't
    // examine.
    for (size_t i = 8; i < sizeof a.ctrl; ++i) {
        c[i] = static_cast<uint8_t>(0xC0 + i);
    }
    // An input beyond src_num is never looked at.
    a.src[2].type = VIS_BLOB_TYPE_SEQ_S32;
    a.src[2].shape.seq.virt_addr_step = 0;

    vt::Capture cap;
    uint32_t ret = pf_mpi_vis_npu_forward(&a.handle, a.src, &a.model, a.dst, &a.ctrl, 1);
    cap.stop();
    // The zeroed model is refused by the driver; its code comes back unchanged.
    EXPECT_EQ(ret, pfh::NPU_ENGINE_ERR_MODEL);
    // The request got past the client, so the handle is written this time: 0x1234 is replaced by
    // the invalid value although the call failed.
    EXPECT_EQ(a.handle, NPU_INVALID_HANDLE);

    std::vector<uint8_t> req = pfh::npu_last_request(NPU_IOC_FORWARD);
    // An ASSERT, because the range checks below index the bytes directly and would run off the end
    // of a shorter request.
    ASSERT_EQ(req.size(), 1664u);
    EXPECT_TRUE(bytes_equal(req, 0, uint32_t{0}));
    EXPECT_TRUE(zeros(req, 4, 8));
    EXPECT_TRUE(bytes_equal(req, 8, a.src[0]));
    EXPECT_TRUE(bytes_equal(req, 56, a.src[1]));
    // Each blob takes 48 bytes and the inputs start at 8, so two of them end at 8 + 2 * 48 = 104
    // and the full array of 16 ends at 8 + 16 * 48 = 776.
    EXPECT_TRUE(zeros(req, 104, 776)) << "inputs beyond src_num are written";
    EXPECT_TRUE(bytes_equal(req, 776, a.dst[0]));
    // The outputs follow the same layout from 776: one used blob ends at 824 and the array ends at
    // 776 + 768 = 1544, where the control block starts.
    EXPECT_TRUE(zeros(req, 824, 1544)) << "outputs beyond dst_num are written";
    EXPECT_TRUE(bytes_equal(req, 1544, a.ctrl));
    EXPECT_TRUE(bytes_equal(req, 1648, uint32_t{1}));
    EXPECT_TRUE(zeros(req, 1652, 1656));
    // The model travels as an address widened to 64 bits, not as a copy, and the four zero bytes
    // before it bring it to a multiple of 8. It fills the request up to 1656 + 8 = 1664.
    EXPECT_TRUE(bytes_equal(req, 1656, static_cast<uint64_t>(reinterpret_cast<uintptr_t>(&a.model))));
}

TEST_F(ClientRequests, QueryPassesDriverAnswersThrough)
{
    uint32_t finish = 77;
    pfh::npu_script_query_code(1, VIS_NPU_ERR_BUSY);
    // The largest handle the client accepts. The scripted answer stands in for a real task, so the
    // code can be followed back to the caller, and finish keeps its 77 because the query failed.
    EXPECT_EQ(pf_mpi_vis_npu_query(0, 0xFFFFFFE, &finish, 1), VIS_NPU_ERR_BUSY);
    EXPECT_EQ(finish, 77u);
    std::vector<uint8_t> req = pfh::npu_last_request(NPU_IOC_QUERY);
    const npu_query_request want{0, 0xFFFFFFE, 1, 0, 0};
    EXPECT_TRUE(bytes_equal(req, 0, want));

    vt::Capture cap;
    EXPECT_EQ(pf_mpi_vis_npu_query(0, 5, &finish, 0), pfh::NPU_ENGINE_ERR_HANDLE); // never handed out
    cap.stop();
    EXPECT_EQ(finish, 77u);
}

TEST_F(ClientRequests, MemoryInformation)
{
    vt::Capture cap;
    EXPECT_EQ(pf_mpi_vis_npu_add_mem_info(nullptr), VIS_NPU_ERR_NULL_PTR);
    EXPECT_EQ(pf_mpi_vis_npu_rm_mem_info(nullptr), VIS_NPU_ERR_NULL_PTR);
    auto lines = npu_test::npu_lines(cap.stop().err);
    EXPECT_TRUE(vt::contains_in_order(
        lines, {{"pf_mpi_vis_npu_add_mem_info", "Error(0xa033800a),mem_info is PF_NULL"},
                {"pf_mpi_vis_npu_rm_mem_info", "Error(0xa033800a),mem_info is PF_NULL"}}))
        << npu_test::joined(lines);

    // Left without an initialiser on purpose: the fill on the next line gives the padding a known
    // non-zero value before the three fields are set.
    vis_mem_info info;
    memset(&info, 0xEE, sizeof info); // the padding must not reach the driver
    info.phys_addr = 0x123450;
    info.virt_addr = 0x777770;
    info.size = 96;
    vt::Capture quiet;
    EXPECT_EQ(pf_mpi_vis_npu_add_mem_info(&info), pfh::NPU_ENGINE_ERR_MEM_INFO); // not a live block
    quiet.stop();
    std::vector<uint8_t> req = pfh::npu_last_request(NPU_IOC_ADD_MEM_INFO);
    ASSERT_EQ(req.size(), 24u);
    EXPECT_TRUE(bytes_equal(req, 0, info.phys_addr));
    EXPECT_TRUE(bytes_equal(req, 8, info.virt_addr));
    EXPECT_TRUE(bytes_equal(req, 16, info.size));
    // The fields end at 16 + 4 = 20 and the request is 24 bytes long. Passing the caller's
    // structure on as it is would put 0xEE into these last four bytes.
    EXPECT_TRUE(zeros(req, 20, 24));
}

// Two segments, only segment 1 carrying prior boxes.
nmf::Desc prior_box_model()
{
    nmf::Desc d;
    for (int s = 0; s < 2; ++s) {
        nmf::SegDesc seg;
        nmf::NodeDesc in;
        in.height = in.width = 4;
        in.name = s == 0 ? "in" : "mid";
        // Copied after the input's size and name are set, so the output has the same 4 by 4 size;
        // only the mode and the name are then changed. The name "mid" is the output of segment 0
        // and the input of segment 1, which links the two.
        nmf::NodeDesc out = in;
        out.mode = 1;
        out.name = s == 0 ? "mid" : "out";
        seg.src.push_back(in);
        seg.dst.push_back(out);
        if (s == 1) {
            // Flag 0x10 without 0x20 means prior boxes without variances, so the setter expects a
            // blob with chn 1.
            seg.proposal_flag = 0x10;
            seg.prior_box = {20, 0};
        }
        d.segs.push_back(seg);
    }
    return d;
}

// A blob that fits segment 1 of prior_box_model: width 20 for its 20 boxes, the fixed height 4,
// and chn 1. The stride of 80 is both 20 * 4 and a multiple of 16, so it is the smallest one
// accepted.
vis_blob good_prior_box()
{
    vis_blob b{};
    b.type = VIS_BLOB_TYPE_S32;
    b.num = 1;
    b.stride = 80;
    b.phys_addr = 0x1000;
    b.virt_addr = 0x2000;
    b.shape.whc = {20, 4, 1};
    return b;
}

TEST_F(ClientRequests, SetPriorBoxCopiesIntoFlaggedSegments)
{
    npu_model model;
    ASSERT_EQ(npu_test::load(nmf::build(prior_box_model()), &model).code, 0u);
    const vis_blob before0 = model.prior_box[0];
    vis_blob pb = good_prior_box();
    // The count is the number of segments that carry prior boxes, not the number of segments. The
    // blobs are matched to those in order, so the blob at index 0 goes to segment 1, and
    // prior_box[0] of the model has to stay as it was.
    ASSERT_EQ(pf_mpi_vis_npu_set_prior_box(&pb, 1, &model), 0u);
    EXPECT_EQ(std::memcmp(&model.prior_box[1], &pb, sizeof pb), 0);
    EXPECT_EQ(std::memcmp(&model.prior_box[0], &before0, sizeof pb), 0);

    struct Case {
        const char *what;
        void (*mutate)(vis_blob &);
        uint32_t count;
        const char *text;
    };
    // The two stride cases each break one rule alone: 88 is long enough but not a multiple of 16,
    // and 64 is a multiple of 16 but shorter than 80. The count case leaves the blob untouched,
    // since 2 blobs for one flagged segment is an error by itself.
    const Case cases[] = {
        {"count", [](vis_blob &) {}, 2, "Error(0xa0338007),prior_box_num(2) must be equal to (1)"},
        {"type", [](vis_blob &b) { b.type = 1; }, 1,
         "Error(0xa0338007),prior_box[0].type(1) must be PF_VIS_BLOB_TYPE_S20Q12(0)"},
        {"num", [](vis_blob &b) { b.num = 2; }, 1, "prior_box[0].num(2) must be 1"},
        {"chn", [](vis_blob &b) { b.shape.whc.chn = 2; }, 1,
         "prior_box[0].shape.whc.chn(2) must be equal to 1"},
        {"width", [](vis_blob &b) { b.shape.whc.width = 19; }, 1,
         "prior_box[0].shape.whc.width(19) must be equal to model->seg[1].prior_box_num(20)"},
        {"height", [](vis_blob &b) { b.shape.whc.height = 3; }, 1,
         "prior_box[0].shape.whc.height(3)must be equal to 4"},
        {"stride 0", [](vis_blob &b) { b.stride = 0; }, 1, "prior_box[0].stride(0) can't be 0"},
        {"stride unaligned", [](vis_blob &b) { b.stride = 88; }, 1,
         "prior_box[0].stride(88) should be 16 byte aligned"},
        {"stride short", [](vis_blob &b) { b.stride = 64; }, 1,
         "prior_box[0].stride(64) should be equal to or greater than 80"},
        {"phys 0", [](vis_blob &b) { b.phys_addr = 0; }, 1, "prior_box[0].phys_addr(0) can't be 0"},
        {"phys unaligned", [](vis_blob &b) { b.phys_addr = 0x1008; }, 1,
         "prior_box[0].phys_addr(4104) should be 16 byte aligned"},
    };
    for (const Case &c : cases) {
        // Starts from a good blob each time, so a case can't inherit the change of the one before.
        // The model is shared by all cases.
        vis_blob b = good_prior_box();
        c.mutate(b);
        vt::Capture cap;
        EXPECT_EQ(pf_mpi_vis_npu_set_prior_box(&b, c.count, &model), VIS_NPU_ERR_ILLEGAL_PARAM) << c.what;
        auto lines = npu_test::npu_lines(cap.stop().err);
        EXPECT_TRUE(vt::contains_in_order(
            lines,
            {{"", c.text},
             {"pf_mpi_vis_npu_set_prior_box", "Error(0xa0338007): Check set_priorbox parameters failed!"}}))
            << c.what << "\n"
            << npu_test::joined(lines);
    }
}

TEST_F(ClientRequests, UnloadClearsTheRecord)
{
    npu_model model;
    ASSERT_EQ(npu_test::load(nmf::build(nmf::minimal_desc()), &model).code, 0u);
    ASSERT_EQ(pf_mpi_vis_npu_unload_model(&model), 0u);
    const npu_model zero{};
    // Compares the whole record with zeros, so unloading has to clear all of it and not just the
    // counts or addresses that mark it as loaded.
    EXPECT_EQ(std::memcmp(&model, &zero, sizeof model), 0);
    vt::Capture cap;
    EXPECT_EQ(pf_mpi_vis_npu_unload_model(nullptr), VIS_NPU_ERR_NULL_PTR);
    auto lines = npu_test::npu_lines(cap.stop().err);
    EXPECT_TRUE(vt::contains_in_order(
        lines, {{"pf_mpi_vis_npu_unload_model", "Error(0xa033800a): model is PF_NULL!"}}));
}

} // namespace
