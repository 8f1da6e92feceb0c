// Filling input blobs from raw files row by row, and the blob header check.
#include <cstring>
#include <sys/stat.h>

#include "runtime_fixture.h"

namespace
{

using rt::kIllegal;
using rt::kNull;

// Each test lays out param_ through the runtime's own initialization, fills segment 0's input from
// a file and compares the blob as the processor and the engine see it.
class Fill : public rt::RuntimeTest
{
  protected:
    // One segment with one image input of the given shape and type code.
    void build_image(uint32_t width, uint32_t height, uint32_t chn, uint16_t data_type)
    {
        nmf::Desc d = nmf::minimal_desc();
        d.segs[0].src[0].width = width;
        d.segs[0].src[0].height = height;
        d.segs[0].src[0].chn = chn;
        d.segs[0].src[0].data_type = data_type;
        load(d);
        npu_cfg cfg = road_cfg();
        // An ASSERT in a helper returns from the helper only, so the calling test still runs on
        // after a failed initialization.
        ASSERT_EQ(sample_common_vis_npu_param_init(&cfg, &param_), 0u);
    }

    // Byte i holds i * 7 + 1 modulo 256, which repeats only after 256 bytes, so a row taken from
    // the wrong file offset differs unless it is off by a multiple of 256. expect_rows computes
    // the same formula, and the two must change together. The file name is fixed, so a test's
    // second call replaces its first file.
    std::string file_of(size_t bytes)
    {
        std::vector<uint8_t> data(bytes);
        for (size_t i = 0; i < bytes; ++i) {
            data[i] = static_cast<uint8_t>(i * 7 + 1);
        }
        std::string f = path("in.raw");
        rt::write_file(f, data);
        return f;
    }

    const vis_blob &src() const { return param_.seg_data[0].src[0]; }
};

// Each row's data lands at the stride, the rest of the row stays as it was,
// and the engine sees every row.
void expect_rows(const vis_blob &b, size_t rows, size_t row_bytes)
{
    // cpu shows what the fill wrote, eng what its flush made visible to the engine; a missing
    // flush fails only the second comparison.
    const uint8_t *cpu = reinterpret_cast<const uint8_t *>(b.virt_addr);
    const uint8_t *eng = pfh::engine_view(b.phys_addr, rows * b.stride);
    ASSERT_NE(eng, nullptr);
    for (size_t r = 0; r < rows; ++r) {
        // The loop runs over the padding too, which must still be zero. The file itself has no
        // padding: with 100-byte rows, row 1 begins at file byte 100 and expects 701 modulo 256,
        // which is 189.
        for (size_t i = 0; i < b.stride; ++i) {
            uint8_t want = i < row_bytes ? static_cast<uint8_t>((r * row_bytes + i) * 7 + 1) : 0;
            ASSERT_EQ(cpu[r * b.stride + i], want) << "row " << r << " byte " << i;
            ASSERT_EQ(eng[r * b.stride + i], want) << "engine row " << r << " byte " << i;
        }
    }
}

TEST_F(Fill, NetworkInputFillsThreePlanesOfStride416)
{
    build_image(416, 416, 3, 1);
    // 3 planes x 416 rows x 416 bytes = 519168. 416 is already a multiple of 16, so the rows have
    // no padding.
    EXPECT_EQ(sample_common_vis_npu_fill_src_data(file_of(519168).c_str(), 0, 0, &param_), 0u);
    expect_rows(src(), 1248, 416);

    vt::Capture cap;
    // One byte too few leaves the last row incomplete, and that refuses the whole fill.
    EXPECT_EQ(sample_common_vis_npu_fill_src_data(file_of(519167).c_str(), 0, 0, &param_), kIllegal);
    EXPECT_TRUE(vt::contains_in_order(
        cap.stop().err_lines(),
        {{"sample_vis_npu_fill_src_image", "Error,read image file failed!"},
         {"sample_common_vis_npu_fill_src_data", "Error, sample_common_vis_npu_fill_src_image failed!"}}));
}

TEST_F(Fill, RowsShorterThanTheStrideSkipThePadding)
{
    build_image(100, 8, 1, 1); // stride 112
    ASSERT_EQ(src().stride, 112u);
    // The file holds 8 x 100 bytes, without the 12 bytes of padding that bring each blob row to
    // 112.
    EXPECT_EQ(sample_common_vis_npu_fill_src_data(file_of(800).c_str(), 0, 0, &param_), 0u);
    expect_rows(src(), 8, 100);
}

TEST_F(Fill, SemiPlanarImageReadsHalfItsPlaneRows)
{
    build_image(16, 8, 3, 3); // 4:2:0, chn 3 x height 8 / 2 = 12 rows
    // The flush still covers chn x height = 24 rows: what the processor
    // wrote in the rows after those read reaches the engine too.
    uint8_t *cpu = reinterpret_cast<uint8_t *>(src().virt_addr);
    const uint32_t last_row = 3 * 8 - 1;
    // Written before the fill and outside the rows it reads, so only the fill's own flush can
    // carry this byte to the engine.
    cpu[last_row * src().stride] = 0x5E;
    EXPECT_EQ(sample_common_vis_npu_fill_src_data(file_of(12 * 16).c_str(), 0, 0, &param_), 0u);
    expect_rows(src(), 12, 16);
    const uint8_t *eng = pfh::engine_view(src().phys_addr, 24 * src().stride);
    ASSERT_NE(eng, nullptr);
    EXPECT_EQ(eng[last_row * src().stride], 0x5E) << "the flush ends before the blob's last row";
}

TEST_F(Fill, TensorRowsAreFourBytesAnElement)
{
    build_image(3, 2, 2, 0); // tensor: 4 rows of 12 bytes, stride 16
    // The file holds 4 x 12 = 48 bytes, although the rows take 4 x 16 in the blob.
    EXPECT_EQ(sample_common_vis_npu_fill_src_data(file_of(48).c_str(), 0, 0, &param_), 0u);
    expect_rows(src(), 4, 12);
    vt::Capture cap;
    EXPECT_EQ(sample_common_vis_npu_fill_src_data(file_of(47).c_str(), 0, 0, &param_), kIllegal);
    EXPECT_TRUE(vt::contains_in_order(
        cap.stop().err_lines(),
        {{"sample_vis_npu_fill_src_tensor_vector", "Error,read image file failed!"},
         {"sample_common_vis_npu_fill_src_data", "Error, sample_vis_npu_fill_src_tensor_vector failed!"}}));
}

TEST_F(Fill, SequenceReadsEachItemsStepsAndRefusesGrownSteps)
{
    load(rt::seq_desc(16, 4)); // four rows of 16 bytes
    // Two step_addr entries point at this one array, whose 3 + 5 = 8 rows of 16 bytes make 128
    // bytes. The runtime reads the steps through the address on later calls too, so the array has
    // to stay alive as long as param_ is used.
    uint32_t steps[2] = {3, 5};
    npu_cfg cfg = road_cfg();
    cfg.max_input_num = 2;
    cfg.step_addr[0][0] = reinterpret_cast<uint64_t>(steps);
    cfg.step_addr[0][1] = reinterpret_cast<uint64_t>(steps);
    ASSERT_EQ(sample_common_vis_npu_param_init(&cfg, &param_), 0u);
    EXPECT_EQ(sample_common_vis_npu_fill_src_data(file_of(8 * 16).c_str(), 0, 0, &param_), 0u);
    expect_rows(src(), 8, 16);

    // The step array is the caller's: more steps than the blob was laid out
    // for must not reach past its memory, in the fill or in the forward.
    steps[1] = 6;
    vt::Capture cap;
    // 3 + 6 = 9 rows need 144 bytes. The file is long enough for them, so the refusal comes from
    // the blob's 128 bytes and not from a short read.
    EXPECT_EQ(sample_common_vis_npu_fill_src_data(file_of(9 * 16).c_str(), 0, 0, &param_), kIllegal);
    npu_process_seg_index index = {0, 0, 1};
    // The forward makes its own check, since the steps can change after a successful fill.
    EXPECT_EQ(sample_common_vis_npu_forward(&index, nullptr, 1, &param_), kIllegal);
    EXPECT_TRUE(vt::contains_in_order(
        cap.stop().err_lines(),
        {{"sample_common_vis_npu_fill_src_data", "needs 144 bytes, more than its 128!"},
         {"sample_vis_npu_check_seq_blob_mem",
          "Error, 0-th seg's 0-th src blob needs 144 bytes, more than its 128!"},
         {"sample_common_vis_npu_forward", "Error, sample_vis_npu_check_seq_blob_mem failed!"}}));
}

// tweak, when set, edits the parameters just before the call. chain lists the expected error lines
// from the innermost function outwards.
struct FillRefusal {
    const char *what;
    uint32_t seg_idx, src_idx;
    void (*tweak)(npu_param *p);
    const char *name; // null: a good file
    std::vector<vt::LogLine> chain;
};

TEST_F(Fill, Refusals)
{
    build_image(16, 8, 1, 1);
    const std::string good = file_of(128);
    // What may lie in the input file's place: a FIFO whose open would wait
    // for a writer for ever, a directory.
    const std::string fifo = path("fifo.raw");
    // Mode 0600 lets the owner open it, so the refusal is not a matter of permissions.
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const std::string dir = path("dir.raw");
    ASSERT_EQ(mkdir(dir.c_str(), 0700), 0);
    // Indexes are tested in two stages: fixed bounds of 8 segments and 16 blobs, then the model's
    // own segment count. Blob 15 lies within the bounds but was not laid out, so its num of 0
    // stops it in the header check. The tweaks alter only the type in the header, not the memory
    // behind it, so a type whose rows need more bytes than the blob has is refused.
    const FillRefusal cases[] = {
        {"FIFO", 0, 0, nullptr, fifo.c_str(), {{"sample_common_vis_npu_fill_src_data", "Error, open "}}},
        {"directory", 0, 0, nullptr, dir.c_str(), {{"sample_common_vis_npu_fill_src_data", "Error, open "}}},
        {"blob index 16",
         0,
         16,
         nullptr,
         nullptr,
         {{"sample_common_vis_npu_fill_src_data",
           "Error, seg_idx(0) should be less than 8 and src_blob_idx(16) should be less than 16!"}}},
        {"segment 8",
         8,
         0,
         nullptr,
         nullptr,
         {{"sample_common_vis_npu_fill_src_data",
           "Error, seg_idx(8) should be less than 8 and src_blob_idx(0) should be less than 16!"}}},
        {"segment beyond the model",
         1,
         0,
         nullptr,
         nullptr,
         {{"sample_common_vis_npu_fill_src_data", "Error, seg_idx(1) should be less than 1"}}},
        {"blob index 15 passes the index test",
         0,
         15,
         nullptr,
         nullptr,
         {{"sample_vis_npu_check_hw_blob", "Error,blob->num(0) is 0!"},
          {"sample_common_vis_npu_fill_src_data", "Error, sample_vis_npu_check_hw_blob failed!"}}},
        {"missing file",
         0,
         0,
         nullptr,
         "/nonexistent/in.raw",
         {{"sample_common_vis_npu_fill_src_data", "Error, file_name is invalid!"}}},
        {"detection output",
         0,
         0,
         [](npu_param *p) { p->seg_data[0].src[0].type = 7; },
         nullptr,
         {{"sample_common_vis_npu_fill_src_data", "Error, do not support type(7)!"}}},
        {"4:2:2 header with one channel reads past the blob",
         0,
         0,
         [](npu_param *p) { p->seg_data[0].src[0].type = 3; },
         nullptr,
         {{"sample_common_vis_npu_fill_src_data", "more than its"}}},
    };
    for (const FillRefusal &c : cases) {
        SCOPED_TRACE(c.what);
        // Put back at the end of the pass, so that a changed type does not leak into the next
        // case.
        npu_param saved = param_;
        if (c.tweak != nullptr) {
            c.tweak(&param_);
        }
        vt::Capture cap;
        EXPECT_EQ(sample_common_vis_npu_fill_src_data(c.name != nullptr ? c.name : good.c_str(), c.seg_idx,
                                                      c.src_idx, &param_),
                  kIllegal);
        EXPECT_TRUE(vt::contains_in_order(cap.stop().err_lines(), c.chain));
        param_ = saved;
    }
    vt::Capture cap;
    EXPECT_EQ(sample_common_vis_npu_fill_src_data(nullptr, 0, 0, &param_), kNull);
    EXPECT_TRUE(vt::contains_in_order(
        cap.stop().err_lines(),
        {{"sample_common_vis_npu_fill_src_data", "Error, file_name or npu_param is PF_NULL!"}}));
}

struct CheckCase {
    const char *what;
    vis_blob blob;
    const char *msg; // null: passes
};

TEST(CheckHwBlob, HeaderRulesInOrder)
{
    uint32_t steps[1] = {1};
    // 0x1000 is no real memory: the header check may compare the address with 0 but must not read
    // through it.
    auto whc = [](uint32_t type, uint32_t w, uint32_t h, uint32_t c, uint32_t stride) {
        vis_blob b{};
        b.type = type;
        b.num = 1;
        b.virt_addr = 0x1000;
        b.stride = stride;
        b.shape.whc = {w, h, c};
        return b;
    };
    // A sequence row takes dim x 4 bytes, so dim 4 just fits a stride of 16 and dim 5 needs 20.
    auto seq = [&](uint32_t dim, uint32_t stride, bool with_steps) {
        vis_blob b{};
        b.type = 5;
        b.num = 1;
        b.virt_addr = 0x1000;
        b.stride = stride;
        b.shape.seq.dim = dim;
        b.shape.seq.virt_addr_step = with_steps ? reinterpret_cast<uint64_t>(steps) : 0;
        return b;
    };
    // These two blobs are valid but for one field, so the message has to name the rule which that
    // field breaks.
    vis_blob no_num = whc(0, 4, 1, 1, 16);
    no_num.num = 0;
    vis_blob no_mem = whc(0, 4, 1, 1, 16);
    no_mem.virt_addr = 0;
    // Image rows count one byte a pixel and tensor rows four: width 16 fits a stride of 16 for
    // type 1, whereas width 5 of type 0 needs 20. The last case has a row of 8 within a stride of
    // 24, which leaves alignment as the only rule broken.
    const CheckCase cases[] = {
        {"image", whc(1, 16, 8, 3, 16), nullptr},
        {"type 10", whc(10, 4, 1, 1, 16), "Error, blob->type(10) is greater than 9!"},
        {"num 0", no_num, "Error,blob->num(0) is 0!"},
        {"no memory", no_mem, "Error,blob->virt_addr is 0!"},
        {"sequence", seq(4, 16, true), nullptr},
        {"sequence dim 0", seq(0, 16, true), "Error,blob->shape.seq.dim(0) is 0!"},
        {"sequence row above stride", seq(5, 16, true), "Error,blob->stride(16) is less than 20!"},
        {"sequence without steps", seq(4, 16, false), "Error,blob->shape.seq.virt_addr_step is 0!"},
        {"vector", whc(4, 4, 1, 1, 16), nullptr},
        {"vector chn 2", whc(9, 4, 1, 2, 16), "Error,blob->shape.whc.chn(2) should be 1!"},
        {"vector height 2", whc(4, 4, 2, 1, 16), "Error,blob->shape.whc.height(2) should be 1!"},
        {"vector width 0", whc(4, 0, 1, 1, 16), "Error,blob->shape.whc.width(0) is 0!"},
        {"tensor chn 0", whc(0, 4, 1, 0, 16), "Error,blob->shape.whc.chn(0) is 0!"},
        {"tensor height 0", whc(8, 4, 0, 1, 16), "Error,blob->shape.whc.height(0) is 0!"},
        {"image width 0", whc(2, 0, 8, 3, 16), "Error,blob->shape.whc.width(0) is 0!"},
        {"tensor row above stride", whc(0, 5, 1, 1, 16), "Error,blob->stride(16) is less than 20!"},
        {"stride not 16-aligned", whc(1, 8, 8, 1, 24), "Error,blob->stride(24) is not 16 bytes align!"},
    };
    for (const CheckCase &c : cases) {
        SCOPED_TRACE(c.what);
        vt::Capture cap;
        uint32_t ret = sample_vis_npu_check_hw_blob(&c.blob);
        std::vector<std::string> lines = cap.stop().err_lines();
        // An accepted header must also be silent: any error line fails the case.
        if (c.msg == nullptr) {
            EXPECT_EQ(ret, 0u);
            EXPECT_TRUE(lines.empty());
        } else {
            EXPECT_EQ(ret, kIllegal);
            EXPECT_TRUE(vt::contains_in_order(lines, {{"sample_vis_npu_check_hw_blob", c.msg}}));
        }
    }
}

} // namespace
