// Dumping a network's output blobs to text files: names, contents by blob
// kind, how the files are created, and the refusals.
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "runtime/sw_result.h"
#include "runtime_fixture.h"

namespace
{

// Builds a network with chosen outputs, writes known words into its output blobs by hand, dumps
// them and reads the text files back, one 32-bit hex word a line. The dump uses relative file
// names, so SetUp moves the process into the fixture's folder and TearDown moves it back. A test
// calls build() first, since it creates the blobs that words() and the dump use. Most written
// values encode their own row and column, so a wrong stride or order shows up as a wrong number.
constexpr const char *kReport = "sample_common_vis_npu_print_report_result";

nmf::NodeDesc tensor(uint32_t h, uint32_t w, uint32_t chn)
{
    nmf::NodeDesc n;
    n.height = h;
    n.width = w;
    n.chn = chn;
    n.mode = 1;
    n.name = "out";
    return n;
}

// A tensor of six rows per class whose report kind makes the loaded blob a detection output; chn
// is the number of classes.
nmf::NodeDesc detection(uint32_t chn, uint32_t width)
{
    nmf::NodeDesc n = tensor(6, width, chn);
    n.report_kind = 4;
    return n;
}

// A file that can't be opened gives an empty list, just as an empty file does, so tests check the
// size before they index.
std::vector<std::string> read_lines(const std::string &path)
{
    std::ifstream f(path);
    std::vector<std::string> lines;
    for (std::string l; std::getline(f, l);) {
        lines.push_back(l);
    }
    return lines;
}

class SwReport : public rt::RuntimeTest
{
  protected:
    void SetUp() override
    {
        // The base goes first because dir_ belongs to it and is needed for the chdir below.
        rt::RuntimeTest::SetUp();
        // getcwd returns the buffer it was given on success and null on failure, so comparing with
        // old_ is the success check.
        ASSERT_EQ(getcwd(old_, sizeof old_), old_);
        ASSERT_EQ(chdir(dir_.c_str()), 0);
    }
    void TearDown() override
    {
        // Leaves the folder before the base cleans up, so that the process does not stay in a
        // directory that may go away.
        ASSERT_EQ(chdir(old_), 0);
        rt::RuntimeTest::TearDown();
    }
    void build(const std::vector<nmf::NodeDesc> &outs)
    {
        nmf::Desc d = nmf::detector_desc();
        // Only the first segment's outputs are replaced; the rest of the detector description
        // stays as it is.
        d.segs[0].dst = outs;
        load(d);
        npu_cfg cfg = road_cfg();
        vt::Capture cap;
        ASSERT_EQ(sample_common_vis_npu_param_init(&cfg, &param_), 0u) << cap.stop().err;
    }
    // The result is indexed in 32-bit words while a blob's stride is in bytes, so callers divide
    // the stride by 4.
    uint32_t *words(uint32_t j) { return reinterpret_cast<uint32_t *>(param_.seg_data[0].dst[j].virt_addr); }
    // The layer number in the name is the node's id, not the output index j, and is read from the
    // model at the time of the call.
    std::string file_of(uint32_t j) const
    {
        return "seg0_layer" + std::to_string(model_.model.seg[0].dst_node[j].node_id) +
               "_output0_inst.linear.hex";
    }
    uint32_t report(std::vector<std::string> *err = nullptr)
    {
        vt::Capture cap;
        uint32_t ret = sample_common_vis_npu_print_report_result(&param_);
        vt::Output o = cap.stop();
        if (err != nullptr) {
            *err = o.err_lines();
        }
        return ret;
    }
    char old_[4096] = {};
};

TEST_F(SwReport, DetectionOutputWritesHeaderAndCountedWordsOfEachRow)
{
    build({detection(1, 8)});
    // An id unlike the output index shows which of the two the file name follows.
    model_.model.seg[0].dst_node[0].node_id = 7;
    const vis_blob &b = param_.seg_data[0].dst[0];
    ASSERT_EQ(b.type, VIS_BLOB_TYPE_DETECT_OUT);
    uint8_t *base = reinterpret_cast<uint8_t *>(b.virt_addr);
    const uint32_t count = 3;
    // The first word of the blob is the count, here 3 of the 8 words a row has room for.
    std::memcpy(base, &count, 4);
    for (uint32_t r = 0; r < 6; ++r) {
        // Rows begin after a 32-byte header and are one stride apart, which may be more than the
        // width in bytes.
        int32_t *row = reinterpret_cast<int32_t *>(base + 32 + r * b.stride);
        for (uint32_t k = 0; k < 8; ++k) {
            // The row is the high hex digit and the word the low one: row 5, word 2 is 5 * 16 + 2
            // = 0x52.
            row[k] = static_cast<int32_t>(r * 16 + k);
        }
    }
    // A negative word must be printed as its raw 32 bits, ffffffff, without a sign.
    reinterpret_cast<int32_t *>(base + 32)[0] = -1;
    ASSERT_EQ(report(), 0u);
    std::vector<std::string> lines = read_lines("seg0_layer7_output0_inst.linear.hex");
    // One count line and six rows of three words make 19 lines; words 3 to 7 of a row are left
    // out.
    ASSERT_EQ(lines.size(), 1u + 6u * 3u);
    EXPECT_EQ(lines[0], "00000003");
    EXPECT_EQ(lines[1], "ffffffff");
    EXPECT_EQ(lines[2], "00000001");
    EXPECT_EQ(lines[4], "00000010") << "the next row starts after three words";
    EXPECT_EQ(lines[18], "00000052");
}

TEST_F(SwReport, DetectionOutputOfThreeClassesWritesEveryCountWord)
{
    build({detection(3, 4)});
    model_.model.seg[0].dst_node[0].node_id = 9;
    const vis_blob &b = param_.seg_data[0].dst[0];
    uint8_t *base = reinterpret_cast<uint8_t *>(b.virt_addr);
    // The zero in the middle checks that a class without results still takes up its place in
    // memory.
    const uint32_t counts[3] = {2, 0, 1};
    std::memcpy(base, counts, sizeof counts);
    // Three counts still fit the 32-byte header the rows follow.
    for (uint32_t r = 0; r < 3 * 6; ++r) {
        int32_t *row = reinterpret_cast<int32_t *>(base + 32 + r * b.stride);
        for (uint32_t k = 0; k < 4; ++k) {
            row[k] = static_cast<int32_t>(r * 16 + k);
        }
    }
    ASSERT_EQ(report(), 0u);
    std::vector<std::string> lines = read_lines("seg0_layer9_output0_inst.linear.hex");
    // That is 3 + 12 + 0 + 6 = 21 lines. Class c starts at row 6 * c whatever the counts before
    // it, so class 2 starts at row 12, whose first word is 12 * 16 = 0xc0.
    ASSERT_EQ(lines.size(), 3u + 6u * 2u + 6u * 1u) << "a count word per class, then each row's words";
    EXPECT_EQ(lines[0], "00000002");
    EXPECT_EQ(lines[1], "00000000");
    EXPECT_EQ(lines[2], "00000001");
    EXPECT_EQ(lines[3], "00000000") << "row 0";
    EXPECT_EQ(lines[5], "00000010") << "row 1 after two words";
    EXPECT_EQ(lines[15], "000000c0") << "class 2's first row (row 12) after class 1's none";
    EXPECT_EQ(lines[20], "00000110") << "row 17";
}

TEST_F(SwReport, TensorOutputsWriteEveryRowOneFileEach)
{
    build({tensor(2, 3, 2), tensor(1, 5, 1)});
    for (uint32_t j = 0; j < 2; ++j) {
        const vis_blob &b = param_.seg_data[0].dst[j];
        // Channels lie one after another, so 2 channels of height 2 are 4 rows in a single run.
        const uint32_t rows = b.shape.whc.chn * b.shape.whc.height;
        for (uint32_t r = 0; r < rows; ++r) {
            for (uint32_t k = 0; k < b.shape.whc.width; ++k) {
                // Output, row and word each get a hex digit. The last word of the first file is
                // row 3, word 2, or 0x32; that of the second is output 1, row 0, word 4, or 0x104.
                words(j)[r * b.stride / 4 + k] = 0x100u * j + 0x10u * r + k;
            }
        }
    }
    ASSERT_EQ(report(), 0u);
    std::vector<std::string> a = read_lines(file_of(0));
    // Four rows of three words; padding between the width and the stride does not reach the file.
    ASSERT_EQ(a.size(), 2u * 2u * 3u);
    EXPECT_EQ(a[0], "00000000");
    EXPECT_EQ(a[3], "00000010");
    EXPECT_EQ(a[11], "00000032");
    std::vector<std::string> b = read_lines(file_of(1));
    ASSERT_EQ(b.size(), 5u);
    EXPECT_EQ(b[4], "00000104");
}

TEST_F(SwReport, NewFilesAreOwnerOnlyAndOldOnesTruncated)
{
    build({tensor(1, 4, 1)});
    {
        std::ofstream f(file_of(0));
        // The old content is longer than the dump and has no line break, so any of it left behind
        // would show as a fifth line.
        f << std::string(500, 'x');
    }
    ASSERT_EQ(report(), 0u);
    EXPECT_EQ(read_lines(file_of(0)).size(), 4u);
    // The mode given at open counts only when the file is created, so the old file has to go
    // before the mode can be checked.
    ASSERT_EQ(unlink(file_of(0).c_str()), 0);
    ASSERT_EQ(report(), 0u);
    struct stat st {
    };
    ASSERT_EQ(stat(file_of(0).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(SwReport, LinkInPlaceOfTheFileIsNotFollowed)
{
    build({tensor(1, 4, 1)});
    {
        std::ofstream f("target");
        f << "keep\n";
    }
    ASSERT_EQ(symlink("target", file_of(0).c_str()), 0);
    std::vector<std::string> err;
    EXPECT_EQ(report(&err), rt::kNull);
    EXPECT_TRUE(vt::contains_in_order(err, {{kReport, "Error,open file failed!"}}));
    // Had the link been followed, the dump would have replaced this line.
    EXPECT_EQ(read_lines("target"), std::vector<std::string>{"keep"});
}

TEST_F(SwReport, Refusals)
{
    build({tensor(1, 4, 1)});
    struct Case {
        const char *name;
        // Each case breaks one thing in a parameter set that would otherwise be accepted.
        void (*spoil)(npu_param &, npu_model &);
        uint32_t code;
        std::vector<vt::LogLine> want;
    };
    const Case cases[] = {
        {"model missing",
         [](npu_param &p, npu_model &) { p.model = nullptr; },
         rt::kNull,
         {{kReport, "Error,npu_param->model is PF_NULL!"}}},
        {"nine segments",
         [](npu_param &, npu_model &m) { m.net_seg_num = 9; },
         rt::kIllegal,
         {{kReport, "Error,seg_num(9) is greater than 8!"}}},
        {"seventeen outputs",
         [](npu_param &, npu_model &m) { m.seg[0].dst_num = 17; },
         rt::kIllegal,
         {{kReport, "Error,npu_param->model->seg[0].dst_num(17) is greater than 16!"}}},
        {"blob without data",
         [](npu_param &p, npu_model &) { p.seg_data[0].dst[0].virt_addr = 0; },
         rt::kIllegal,
         {{"sample_vis_npu_check_hw_blob", "Error,blob->virt_addr is 0!"},
          {kReport, "Error,sample_vis_npu_check_hw_blob failed!"}}},
        {"header reaching past the blob's memory",
         [](npu_param &p, npu_model &) { p.seg_data[0].dst[0].num = 1000; },
         rt::kIllegal,
         {{kReport, "dst blob needs"}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Copies of the good state are put back after each case, so the breaks don't add up and
        // the fixture tears down with its original pointers.
        npu_param saved = param_;
        npu_model saved_model = model_.model;
        c.spoil(param_, model_.model);
        std::vector<std::string> err;
        EXPECT_EQ(report(&err), c.code);
        EXPECT_TRUE(vt::contains_in_order(err, c.want));
        param_ = saved;
        model_.model = saved_model;
    }
    vt::Capture cap;
    // The null parameter stands outside the table because a spoil function takes references and
    // can't express it.
    EXPECT_EQ(sample_common_vis_npu_print_report_result(nullptr), rt::kNull);
    EXPECT_TRUE(vt::contains_in_order(cap.stop().err_lines(), {{kReport, "Error,npu_param is PF_NULL!"}}));
}

TEST_F(SwReport, NoSegmentsWritesNothing)
{
    build({tensor(1, 4, 1)});
    model_.model.net_seg_num = 0;
    EXPECT_EQ(report(), 0u);
    // An empty network is a success that creates no file at all, not an empty one.
    EXPECT_NE(access(file_of(0).c_str(), F_OK), 0);
    // Gives the model its one segment back before the fixture tears it down.
    model_.model.net_seg_num = 1;
}

} // namespace
