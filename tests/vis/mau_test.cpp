// Matrix helpers: blob checks with their lines and codes, the index and
// test-matrix fillings as an engine sees them after the flush, and the
// media system brought up once.
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "pf/sys.h"
#include "pf_host/memory.h"
#include "pf_host/test_api.h"
#include "test_support/capture.h"
#include "vis/sample_common_mau.h"
#include "vis/sample_common_vis_mem.h"

namespace
{

// Drives the matrix helpers against the host platform and checks return codes, logged lines and
// the bytes an engine can read afterwards. The fixture resets the host, starts the system, hands
// out real cached blocks through blob() and frees them before it shuts the system down. Tests of
// refusals mostly use fake(), whose addresses belong to no block, so a helper has to refuse before
// it touches data. Tests of filling write into blob(), whose 0xEE bytes show which entries were
// left alone. Faults are injected only after the set-up calls they must not hit.
constexpr int32_t kBad = static_cast<int32_t>(0xA03E8007u);
// A null pointer argument gives this code, while a blob whose address field is zero gives kBad, as
// BlobHeadChecksInOrder shows.
constexpr int32_t kNull = static_cast<int32_t>(0xA03E800Au);

// Blocks from blob() belong to the fixture. A test must not free one itself, or the loop in
// TearDown would free it a second time.
class Mau : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        // The reset comes before the start, so call counts and blocks from an earlier test don't
        // leak into this one. If the start then fails, the fatal assertion keeps the test body
        // from running.
        pfh::reset();
        ASSERT_EQ(0, pf_mpi_sys_init());
    }
    void TearDown() override
    {
        // Blocks go back while the system is still up, ahead of the exit below.
        for (auto &b : blocks_) {
            EXPECT_EQ(0, pf_mpi_sys_mmz_free(b.first, reinterpret_cast<void *>(b.second)));
        }
        // Checked after the loop, so a block still alive here is one that a helper allocated and
        // kept.
        EXPECT_EQ(0u, pfh::live_owned_blocks());
        // This exit also clears the helpers' own once-only flag, so a later test that calls the
        // check begins with a real bring-up.
        sample_common_vis_mau_mpi_exit();
        pfh::reset();
    }
    // A blob over a fresh cached block of stride * height bytes, filled with 0xEE.
    vis_blob blob(uint32_t type, uint32_t width, uint32_t height, uint32_t stride)
    {
        vis_blob b{};
        b.type = type;
        b.num = 1;
        b.stride = stride;
        b.shape.whc.width = width;
        b.shape.whc.height = height;
        b.shape.whc.chn = 1;
        // Worked out in 32 bits, which is ample for the small shapes used here: 16 * 2 gives 32
        // bytes and 32 * 3 gives 96.
        const uint32_t size = stride * height;
        // EXPECT and not ASSERT, because a failing ASSERT returns without a value and this
        // function has to return a blob.
        EXPECT_EQ(0, sample_common_vis_malloc_cached("mau", nullptr, &b.phys_addr, &b.virt_addr, size));
        memset(reinterpret_cast<void *>(b.virt_addr), 0xEE, size);
        // Pushes the 0xEE bytes out of the cache. Without this the engine view of an entry that a
        // helper skipped would not be sure to show them.
        EXPECT_EQ(0, sample_common_vis_flush_cache(b.phys_addr, b.virt_addr, size));
        blocks_.push_back({b.phys_addr, b.virt_addr});
        return b;
    }
    std::vector<std::pair<uint64_t, uint64_t>> blocks_;
};

// A blob that is never filled: only its fields are looked at.
vis_blob fake(uint32_t type, uint32_t width, uint32_t height, uint32_t stride)
{
    vis_blob b{};
    b.type = type;
    b.num = 1;
    b.stride = stride;
    // Both addresses are non-zero and multiples of 4, so they pass the head checks and a test can
    // spoil one field at a time. Nothing may read or write through them.
    b.virt_addr = 0x1000;
    b.phys_addr = 0x2000;
    b.shape.whc.width = width;
    b.shape.whc.height = height;
    b.shape.whc.chn = 1;
    return b;
}

// Limits are tried from both sides: a matrix may be 8192 wide but not 8193, an index 100000 but
// not 100001. Outside the stride cases the stride fits the width, so only the named field is
// wrong. An entry takes 4 bytes and a row is rounded up to 16, so 8193 entries need 32772 bytes
// and get 32784, and 100001 need 400004 and get 400016.
TEST_F(Mau, BlobChecks)
{
    // Two stride cases tell the two stride rules apart. A width of 5 needs 20 bytes, rounded up to
    // 32, so a stride of 16 is aligned but too short. A stride of 24 is long enough for a width of
    // 4 but is no multiple of 16.
    struct Case {
        const char *what;
        bool index; // index check, else matrix check
        vis_blob b;
        const char *line; // null: accepted
    } cases[] = {
        {"matrix 8192 wide", false, fake(12, 8192, 100000, 32768), nullptr},
        {"matrix 8193 wide", false, fake(12, 8193, 1, 32784),
         "Error(0xa03e8007),matrix_blob->shape.whc.width(8193) must be (0, 8192]"},
        {"matrix 0 wide", false, fake(12, 0, 1, 16), "matrix_blob->shape.whc.width(0) must be (0, 8192]"},
        {"matrix 100001 high", false, fake(12, 4, 100001, 16),
         "Error,matrix_blob->shape.whcheight(100001) must be (0, 100000]"},
        {"matrix as index type", false, fake(11, 4, 1, 16), "Error(0xa03e8007),blob->type(11) must be 12"},
        {"index of type 12", true, fake(12, 4, 1, 16), "Error(0xa03e8007),blob->type(12) must be 11"},
        {"index 100000 wide", true, fake(11, 100000, 1, 400000), nullptr},
        {"index 100001 wide", true, fake(11, 100001, 1, 400016),
         "Error(0xa03e8007), blob->shape.whc.width(100001) must be (0, 100000]"},
        {"index two high", true, fake(11, 4, 2, 16),
         "Error(0xa03e8007), blob->shape.whc.height(2) must be 1"},
        {"width 5 stride 16", false, fake(12, 5, 1, 16),
         "Error(0xa03e8007), blob->stride(16) can't be 0 and should be equal to or greater than 32"},
        {"stride 24", false, fake(12, 4, 1, 24),
         "Error(0xa03e8007),blob->stride(24) should be 16 bytes aligned"},
        {"stride 0", true, fake(11, 4, 1, 0), "blob->stride(0) can't be 0"},
        // Rows too long for the alignment helper are still held to 4 bytes an entry.
        {"index 9000 wide, stride 16", true, fake(11, 9000, 1, 16),
         "blob->stride(16) can't be 0 and should be equal to or greater than 36000"},
    };
    for (const Case &c : cases) {
        vis_blob b = c.b;
        // A new capture for each case, so a line logged by one case can't satisfy the next.
        vt::Capture cap;
        int32_t ret =
            c.index ? sample_vis_mau_check_src_idx_blob_info(&b) : sample_vis_mau_check_src_blob_info(&b);
        vt::Output out = cap.stop();
        // The line is looked for together with the routine's name, so a matrix check that logged
        // as the index check would fail here.
        const char *routine =
            c.index ? "sample_vis_mau_check_src_idx_blob_info" : "sample_vis_mau_check_src_blob_info";
        if (c.line == nullptr) {
            EXPECT_EQ(0, ret) << c.what << out.err;
        } else {
            EXPECT_EQ(kBad, ret) << c.what;
            EXPECT_TRUE(vt::contains_in_order(out.err_lines(), {{routine, c.line}})) << c.what << "\n"
                                                                                     << out.err;
        }
    }
}

// Each case breaks two fields and expects the line of the one that is checked earlier. A routine
// that met the later field first and returned there would never print that line. The order shown
// is virtual address, physical address, num, chn and then stride, with the type looked at after
// the physical address.
TEST_F(Mau, BlobHeadChecksInOrder)
{
    struct Case {
        const char *what;
        // A plain function pointer, so the lambdas in the table can't capture anything and work
        // only on the blob they are given.
        void (*spoil)(vis_blob &);
        const char *line;
    } cases[] = {
        {"no virt",
         [](vis_blob &b) {
             b.virt_addr = 0;
             b.phys_addr = 0;
         },
         "Error, blob->virt_addr can't be zero!"},
        {"no phys",
         [](vis_blob &b) {
             b.phys_addr = 0;
             b.type = 3;
         },
         "Error, blob->phys_addr can't be zero!"},
        {"phys 2",
         [](vis_blob &b) {
             // 0x2002 is 8194, which leaves 2 when divided by 4. The wrong type set next to it
             // shows that alignment is checked before the type.
             b.phys_addr = 0x2002;
             b.type = 3;
         },
         "Error(0xa03e8007),blob->phys_addr(8194) should be 4 bytes aligned"},
        {"num 2",
         [](vis_blob &b) {
             b.num = 2;
             b.shape.whc.chn = 3;
         },
         "Error(0xa03e8007),blob->num(2) must be 1"},
        {"chn 3",
         [](vis_blob &b) {
             // A stride of 1 would fail the alignment rule, so the channel line shows that this
             // check comes before the stride checks.
             b.shape.whc.chn = 3;
             b.stride = 1;
         },
         "Error(0xa03e8007),blob->shape.whc.chn(3) must be 1"},
    };
    for (const Case &c : cases) {
        // Built anew for each case, so one case's damage doesn't carry over to the next.
        vis_blob b = fake(12, 4, 1, 16);
        c.spoil(b);
        vt::Capture cap;
        EXPECT_EQ(kBad, sample_vis_mau_check_src_blob_info(&b)) << c.what;
        vt::Output out = cap.stop();
        EXPECT_TRUE(vt::contains_in_order(out.err_lines(), {{"sample_vis_mau_check_src_blob_info", c.line}}))
            << c.what << "\n"
            << out.err;
    }
}

// An entry is expected to hold row + column + 1, counted from 0: row 1 of the left matrix starts
// at 2, and row 2 of the right one runs from 3 to 7. Reading through the engine's view also proves
// that the helper flushed what it wrote.
TEST_F(Mau, GeneratedMatricesReachTheEngine)
{
    mau_src src{};
    // Three floats fill 12 of the 16 bytes in a row, which leaves one float of padding to look at.
    src.left_matrix = blob(12, 3, 2, 16);
    src.right_matrix = blob(12, 5, 3, 32);
    ASSERT_EQ(0, sample_vis_mau_generate_matrix_data(&src));
    auto row = [](const vis_blob &m, uint32_t r) {
        // Rows are a stride apart, not a width apart. The cast makes the offset 64 bits wide
        // before it is added to the address.
        const uint8_t *p = pfh::engine_view(m.phys_addr + static_cast<uint64_t>(r) * m.stride, m.stride);
        std::vector<float> v(m.stride / 4);
        memcpy(v.data(), p, m.stride);
        return v;
    };
    float pad;
    // The float whose four bytes are all 0xEE, which is what blob() left in the padding.
    memset(&pad, 0xEE, sizeof pad);
    // Compares the bytes themselves, since the padding is a fill pattern and not a number the
    // helper computed.
    auto same = [](float a, float b) { return memcmp(&a, &b, sizeof a) == 0; };
    std::vector<float> r0 = row(src.left_matrix, 0), r1 = row(src.left_matrix, 1);
    EXPECT_EQ((std::vector<float>{1, 2, 3}), std::vector<float>(r0.begin(), r0.begin() + 3));
    EXPECT_EQ((std::vector<float>{2, 3, 4}), std::vector<float>(r1.begin(), r1.begin() + 3));
    EXPECT_TRUE(same(pad, r0[3]) && same(pad, r1[3])) << "the stride's padding is left as it was";
    // Row 2 begins 2 * 32 = 64 bytes in. A filling that stepped by the width of 5 floats would
    // have put it at 40.
    std::vector<float> q2 = row(src.right_matrix, 2);
    EXPECT_EQ((std::vector<float>{3, 4, 5, 6, 7}), std::vector<float>(q2.begin(), q2.begin() + 5));
}

// Both matrices are checked before either is filled. The left one is valid in the second case but
// has a fake address, so writing it first would touch memory that isn't there.
TEST_F(Mau, GenerateRefusals)
{
    mau_src src{};
    src.left_matrix = fake(12, 4, 1, 16);
    // A stride of 8 is unaligned and also below the 16 bytes that a width of 4 needs. The line
    // expected is the alignment one, so that rule is applied first.
    src.right_matrix = fake(12, 4, 1, 8);
    struct Case {
        mau_src *src;
        int32_t code;
        std::vector<vt::LogLine> lines;
    } cases[] = {
        {nullptr, kNull, {{"sample_vis_mau_generate_matrix_data", "Error, src is PF_NULL!"}}},
        {&src,
         kBad,
         {{"sample_vis_mau_check_src_blob_info", "blob->stride(8) should be 16 bytes aligned"},
          {"sample_vis_mau_generate_matrix_data",
           "Error(0xa03e8007), check param of src->right_matrix fail"}}},
    };
    for (const Case &c : cases) {
        vt::Capture cap;
        EXPECT_EQ(c.code, sample_vis_mau_generate_matrix_data(c.src));
        vt::Output out = cap.stop();
        EXPECT_TRUE(vt::contains_in_order(out.err_lines(), c.lines)) << out.err;
    }
    // The right matrix is still wrong in this copy, so a line about the left one shows that the
    // left is checked first.
    mau_src bad_left = src;
    bad_left.left_matrix.type = 11;
    vt::Capture cap;
    EXPECT_EQ(kBad, sample_vis_mau_generate_matrix_data(&bad_left));
    EXPECT_TRUE(vt::contains_in_order(cap.stop().err_lines(),
                                      {{"sample_vis_mau_generate_matrix_data",
                                        "Error(0xa03e8007), check param of src->left_matrix fail"}}));
}

// Entry i is expected to be 2 * i, held at the last row of its matrix. With 4 rows on the left, 0,
// 2, 4, 6, 8 becomes 0, 2, 3, 3, 3; with 10 rows on the right nothing is held back.
TEST_F(Mau, IndexFilling)
{
    mau_src src{};
    // The filling needs only the heights of these matrices, so fake ones will do.
    src.left_matrix = fake(12, 4, 4, 16);
    src.right_matrix = fake(12, 4, 10, 16);
    mau_src_idx idx{};
    // Five entries take 20 bytes of a 32-byte row, so a sixth can be read to show that the filling
    // stops at the width.
    idx.left_idx = blob(11, 5, 1, 32);
    idx.right_idx = blob(11, 3, 1, 16);
    mau_ctrl ctrl{};
    ctrl.has_left_idx = 1;
    ctrl.has_right_idx = 1;
    ASSERT_EQ(0, sample_vis_mau_set_idx_info(&idx, &ctrl, &src));
    auto entries = [](const vis_blob &b, size_t n) {
        std::vector<uint32_t> v(n);
        memcpy(v.data(), pfh::engine_view(b.phys_addr, n * 4), n * 4);
        return v;
    };
    EXPECT_EQ((std::vector<uint32_t>{0, 2, 3, 3, 3, 0xEEEEEEEEu}), entries(idx.left_idx, 6));
    EXPECT_EQ((std::vector<uint32_t>{0, 2, 4, 0xEEEEEEEEu}), entries(idx.right_idx, 4));

    // Both flags 0: nothing is written, not even to blobs that would fail.
    mau_src_idx untouched{};
    mau_ctrl none{};
    vt::Capture cap;
    EXPECT_EQ(0, sample_vis_mau_set_idx_info(&untouched, &none, &src));
    EXPECT_EQ("", cap.stop().err);
}

// The source is checked by the top routine itself; the other refusals come from the parameter
// check and are then reported by the top routine as well. The index blobs are fake, so both must
// pass before either is written: in the last case the left one is valid, and filling it early
// would write to a made-up address.
TEST_F(Mau, IndexRefusals)
{
    mau_src src{};
    src.left_matrix = fake(12, 4, 4, 16);
    src.right_matrix = fake(12, 4, 4, 16);
    mau_src_idx idx{};
    idx.left_idx = fake(11, 4, 1, 16);
    idx.right_idx = fake(11, 4, 1, 16);
    const char *chk = "sample_vis_mau_set_idx_info_check_param";
    const char *top = "sample_vis_mau_set_idx_info";
    struct Case {
        const char *what;
        mau_ctrl ctrl;
        bool no_ctrl, no_idx, no_src;
        // The height cases leave both flags at 0, which shows that heights are checked even when
        // no index is asked for.
        uint32_t left_h, right_h;
        uint32_t right_idx_type;
        int32_t code;
        // Listed from the innermost routine outwards, the order in which a failure is logged on
        // its way up.
        std::vector<vt::LogLine> lines;
    } cases[] = {
        {"no src", {{}, 1, 0}, false, false, true, 4, 4, 11, kNull, {{top, "Error, src is PF_NULL!"}}},
        {"no ctrl",
         {},
         true,
         false,
         false,
         4,
         4,
         11,
         kNull,
         {{chk, "Error, ctrl is PF_NULL!"},
          {top, "Error(0xa03e800a), sample_vis_mau_set_idx_info_check_param fail"}}},
        {"no src_idx",
         {},
         false,
         true,
         false,
         4,
         4,
         11,
         kNull,
         {{chk, "Error, src_idx is PF_NULL!"}, {top, "sample_vis_mau_set_idx_info_check_param fail"}}},
        {"has_left_idx 2",
         {{}, 2, 0},
         false,
         false,
         false,
         4,
         4,
         11,
         kBad,
         {{chk, "Error(0xa03e8007),ctrl->has_left_idx(2) must be [0, 1]"},
          {top, "Error(0xa03e8007), sample_vis_mau_set_idx_info_check_param fail"}}},
        {"has_right_idx 3",
         {{}, 0, 3},
         false,
         false,
         false,
         4,
         4,
         11,
         kBad,
         {{chk, "Error(0xa03e8007),ctrl->has_right_idx(3) must be [0, 1]"}}},
        {"left height 0",
         {},
         false,
         false,
         false,
         0,
         4,
         11,
         kBad,
         {{chk, "left_matrix_height(0) must be (0, 100000]"}}},
        {"right height 100001",
         {},
         false,
         false,
         false,
         4,
         100001,
         11,
         kBad,
         {{chk, "right_matrix_height(100001) must be (0, 100000]"}}},
        {"right idx of type 12",
         {{}, 1, 1},
         false,
         false,
         false,
         4,
         4,
         12,
         kBad,
         {{"sample_vis_mau_check_src_idx_blob_info", "blob->type(12) must be 11"},
          {chk, "Error(0xa03e8007), sample_vis_mau_check_src_idx_right_matrix fail"},
          {top, "Error(0xa03e8007), sample_vis_mau_set_idx_info_check_param fail"}}},
    };
    for (const Case &c : cases) {
        // The heights and the type are set on copies, so the shared valid inputs stay as they were
        // for the next case.
        mau_src s = src;
        s.left_matrix.shape.whc.height = c.left_h;
        s.right_matrix.shape.whc.height = c.right_h;
        mau_src_idx i = idx;
        i.right_idx.type = c.right_idx_type;
        mau_ctrl ctrl = c.ctrl;
        vt::Capture cap;
        EXPECT_EQ(c.code, sample_vis_mau_set_idx_info(c.no_idx ? nullptr : &i, c.no_ctrl ? nullptr : &ctrl,
                                                      c.no_src ? nullptr : &s))
            << c.what;
        vt::Output out = cap.stop();
        EXPECT_TRUE(vt::contains_in_order(out.err_lines(), c.lines)) << c.what << "\n" << out.err;
    }
    // A left index blob that fails its check names the left side.
    mau_src_idx bad = idx;
    bad.left_idx.num = 2;
    mau_ctrl left{{}, 1, 0};
    vt::Capture cap;
    EXPECT_EQ(kBad, sample_vis_mau_set_idx_info(&bad, &left, &src));
    EXPECT_TRUE(vt::contains_in_order(
        cap.stop().err_lines(), {{chk, "Error(0xa03e8007), sample_vis_mau_check_src_idx_left_matrix fail"}}));
}

// A platform code has to come back unchanged and not be turned into kBad.
TEST_F(Mau, FlushFailureLines)
{
    mau_src src{};
    src.left_matrix = blob(12, 3, 2, 16);
    src.right_matrix = blob(12, 3, 2, 16);
    mau_src_idx idx{};
    idx.left_idx = blob(11, 3, 1, 16);
    mau_ctrl ctrl{{}, 1, 0};
    const int32_t code = static_cast<int32_t>(0xA0028010u);
    // Injected after the blobs are made, since blob() flushes too and would have used up the
    // fault. The index filling then fails on its first flush.
    pfh::inject_fault("pf_mpi_sys_flush_cache", 1, code);
    vt::Capture cap;
    EXPECT_EQ(code, sample_vis_mau_set_idx_info(&idx, &ctrl, &src));
    // The first flush in the matrix filling succeeds and the second fails, so the later failure is
    // also shown to reach the caller.
    pfh::inject_fault("pf_mpi_sys_flush_cache", 2, code);
    EXPECT_EQ(code, sample_vis_mau_generate_matrix_data(&src));
    vt::Output out = cap.stop();
    EXPECT_TRUE(vt::contains_in_order(
        out.err_lines(), {{"sample_vis_mau_set_idx_info", "Error,flush cache failed!"},
                          {"sample_vis_mau_generate_matrix_data", "Error, flush cache failed!"}}))
        << out.err;
}

TEST_F(Mau, MediaSystemUpOnceAndDown)
{
    // SetUp started the system directly, without the helper. Taking it down first lets the check
    // do a bring-up from nothing.
    ASSERT_EQ(0, pf_mpi_sys_exit());
    // Holds the start made in SetUp, so the counts below are compared with this number and not
    // with zero.
    const uint64_t inits = pfh::call_count("pf_mpi_sys_init");
    EXPECT_EQ(1u, sample_common_vis_mau_check_mau_mpi_init());
    EXPECT_EQ(1u, sample_common_vis_mau_check_mau_mpi_init());
    EXPECT_EQ(inits + 1, pfh::call_count("pf_mpi_sys_init")) << "brought up once";
    EXPECT_EQ(0, sample_common_vis_mau_mpi_exit());

    // A failed exit still clears the flag: the next check brings the system up again.
    pfh::inject_fault("pf_mpi_sys_exit", 1, -1);
    vt::Capture cap;
    // The system is already down here, yet the injected -1 comes back, so the exit calls the
    // platform whether or not the system is up.
    EXPECT_EQ(-1, sample_common_vis_mau_mpi_exit());
    EXPECT_TRUE(vt::contains_in_order(cap.stop().err_lines(),
                                      {{"sample_common_vis_mau_mpi_exit", "Sys exit failed!"}}));
    EXPECT_EQ(1u, sample_common_vis_mau_check_mau_mpi_init());
    EXPECT_EQ(inits + 2, pfh::call_count("pf_mpi_sys_init"));
}

using MauDeath = Mau;

// The bring-up first takes the system down and then starts it, and a failure in either step ends
// the process. MauDeath is an alias of Mau, so the same set-up runs.
TEST_F(MauDeath, FailedStartEndsTheProcess)
{
    // This style runs the test again in a new process up to the statement under test, so the child
    // doesn't depend on a fork of a process that may have threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    struct Case {
        const char *op;
        const char *line;
    } cases[] = {
        {"pf_mpi_sys_exit", "Error\\(0xa0028015\\):pf_mpi_sys_exit failed!"},
        {"pf_mpi_sys_init", "Error\\(0xa0028015\\):pf_mpi_sys_init failed!"},
    };
    for (const Case &c : cases) {
        // The exit comes first, so that the check has work to do and the fault hits its own call
        // and not this exit. Status 255 is -1 cut to eight bits. The pattern escapes the brackets
        // and lets other text stand between the platform's line and the final one.
        EXPECT_EXIT(
            {
                sample_common_vis_mau_mpi_exit();
                pfh::inject_fault(c.op, 1, static_cast<int32_t>(0xA0028015u));
                sample_common_vis_mau_check_mau_mpi_init();
            },
            ::testing::ExitedWithCode(255), std::string(c.line) + ".*mau mpi init failed!")
            << c.op;
    }
}

} // namespace
