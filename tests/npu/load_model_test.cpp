/*
 * Checks the model loader by building images from nmf descriptions, loading them and comparing the
 * return code, the npu_model record and the log lines. Accepting tests start from a valid
 * description, change a few members and read the record. Refusing tests break an argument or the
 * image and expect a chain of messages from the failing check out to the entry point. The record
 * also tells how far a refused load got: it is full of 0xA5 before the call, is cleared once the
 * checksum has passed, and then keeps what was parsed up to the refusal.
 */
#include <gtest/gtest.h>

#include <functional>

#include "common/vis_status.h"
#include "nmf/nmf_builder.h"
#include "npu/model/model_internal.h"
#include "npu/npu_model_api.h"
#include "model_fixture.h"

namespace
{

using npu_test::load;
using npu_test::Loaded;
using vt::LogLine;

constexpr uint32_t kIllegal = VIS_NPU_ERR_ILLEGAL_PARAM;
constexpr const char *kLoad = "pf_mpi_vis_npu_load_model";
constexpr const char *kHead = "vis_npu_parse_model_header_info";
constexpr const char *kCheckHead = "vis_npu_check_model_header";
constexpr const char *kSegHead = "vis_npu_parse_seg_header_info";
constexpr const char *kInstr = "vis_npu_check_seg_instr_info";
constexpr const char *kInfoLen = "vis_npu_check_seg_info_length";

// Looks at the whole object, padding included, so one changed byte is enough to return false. The
// answer means something only if the pattern was laid over the whole record, as memset does.
bool all_bytes(const npu_model &m, uint8_t v)
{
    const uint8_t *p = reinterpret_cast<const uint8_t *>(&m);
    for (size_t i = 0; i < sizeof m; ++i) {
        if (p[i] != v) {
            return false;
        }
    }
    return true;
}

// The checksum sits in bytes 0 to 3, lowest byte first, and the image must hold at least those
// four. Each byte is widened to uint32_t before its shift; left as a promoted int, a top byte of
// 0x80 or more would not fit after a shift by 24.
uint32_t stored_checksum(const std::vector<uint8_t> &img)
{
    return uint32_t(img[0]) | uint32_t(img[1]) << 8 | uint32_t(img[2]) << 16 | uint32_t(img[3]) << 24;
}

TEST(ModelChecksum, KnownAnswers)
{
    // The empty text shows what sets this checksum apart from the common CRC-32: it gives
    // 0xFFFFFFFF where the common one gives 0, because the register starts at 0 and is inverted at
    // the end. The loader's function and the builder's bytewise one are both held to fixed
    // answers, so the two cannot drift together unnoticed.
    const struct {
        const char *text;
        uint32_t want;
    } cases[] = {{"abc", 0x359A672Fu}, {"123456789", 0xD202D277u}, {"", 0xFFFFFFFFu}};
    for (const auto &c : cases) {
        const auto *p = reinterpret_cast<const uint8_t *>(c.text);
        EXPECT_EQ(vis_npu_model_checksum(p, strlen(c.text)), c.want) << c.text;
        EXPECT_EQ(nmf::checksum_bytewise(p, strlen(c.text)), c.want) << c.text;
    }
    // The fast checksum agrees with the byte table at every length around
    // its word, lane and block boundaries, from aligned and unaligned starts.
    std::vector<uint8_t> data(4099);
    // The multiplication binds tighter than the shift, so byte i is taken from bits 13 to 20 of i
    // * 2654435761. Varied data matters here: with a constant fill, words taken in the wrong order
    // would give the same checksum.
    for (size_t i = 0; i < data.size(); ++i) {
        data[i] = static_cast<uint8_t>(i * 2654435761u >> 13);
    }
    // The farthest read ends at start 15 plus length 4080, which is 4095 and stays inside the 4099
    // bytes. A larger start or length may need a larger buffer.
    for (size_t start : {0, 1, 4, 15}) {
        for (size_t len : {1,  3,  4,  7,  8,   15,  16,  31,  32,  33,  63,   64,
                           65, 79, 80, 81, 127, 128, 129, 143, 255, 256, 1023, 4080}) {
            const uint8_t *p = data.data() + start;
            EXPECT_EQ(vis_npu_model_checksum(p, len), nmf::checksum_bytewise(p, len)) << start << " " << len;
        }
    }
}

TEST(LoadModel, MinimalImageGivesTheStatedRecord)
{
    // The regions add up to the size: 192 header bytes, 144 bytes of segment information (a
    // 16-byte header and two 64-byte node records) ending at 336, 384 parameter bytes ending at
    // 720, and one 48-byte layer record ending at 768.
    const std::vector<uint8_t> img = nmf::build(nmf::minimal_desc());
    ASSERT_EQ(img.size(), 768u);
    EXPECT_EQ(stored_checksum(img), 0x4E893CE2u);

    npu_model m;
    Loaded r = load(img, &m);
    ASSERT_EQ(r.code, 0u) << npu_test::joined(r.lines);
    EXPECT_TRUE(r.lines.empty());
    EXPECT_EQ(m.run_mode, 0u);
    EXPECT_EQ(m.model_version, 12u);
    EXPECT_EQ(m.arch_version, 13u);
    EXPECT_EQ(m.tmp_buf_size, 1u);
    EXPECT_EQ(m.net_seg_num, 1u);
    const npu_seg &s = m.seg[0];
    EXPECT_EQ(s.net_type, 0u);
    EXPECT_EQ(s.src_num, 1u);
    EXPECT_EQ(s.dst_num, 1u);
    EXPECT_EQ(s.roi_pool_num, 0u);
    // 352 is the smallest offset the rules allow here, because it must be a multiple of 16 and
    // strictly above param_offset 336.
    EXPECT_EQ(s.instr_offset, 352u);
    EXPECT_EQ(s.instr_len, 16u);
    for (const npu_node *n : {&s.src_node[0], &s.dst_node[0]}) {
        EXPECT_EQ(n->type, uint32_t(VIS_BLOB_TYPE_S32));
        EXPECT_EQ(n->shape.whc.width, 1u);
        EXPECT_EQ(n->shape.whc.height, 1u);
        EXPECT_EQ(n->shape.whc.chn, 1u);
        EXPECT_EQ(n->node_id, 0u);
        EXPECT_STREQ(n->name, "");
    }
    EXPECT_EQ(m.base.phys_addr, npu_test::kPhys + 336);
    EXPECT_EQ(m.base.size, 384u);
    // Everything the loader does not fill is cleared, prior boxes included.
    npu_model zero;
    // zero is made with memset because memcmp compares padding too. Seven segments are compared,
    // since segment 0 is the one in use.
    memset(&zero, 0, sizeof zero);
    EXPECT_EQ(memcmp(&m.seg[1], &zero.seg[1], sizeof(npu_seg) * 7), 0);
    EXPECT_EQ(memcmp(m.roi_info, zero.roi_info, sizeof m.roi_info), 0);
    EXPECT_EQ(memcmp(m.prior_box, zero.prior_box, sizeof m.prior_box), 0);
}

TEST(LoadModel, MultiSegmentImageFillsEveryRecordKind)
{
    nmf::Desc d = nmf::multi_desc();
    // The numbers from spatial_scale to total_height_ram_offset all differ, so a field read from
    // its neighbour's place shows up in the comparison below. high_precision_en and roi_pool_type
    // are not set here and are expected to be 0.
    d.segs[1].rois[0].spatial_scale = 101;
    d.segs[1].rois[0].src_height = 102;
    d.segs[1].rois[0].src_width = 103;
    d.segs[1].rois[0].bbox_max_num = 104;
    d.segs[1].rois[0].dst_height = 5;
    d.segs[1].rois[0].dst_width = 6;
    d.segs[1].rois[0].src_map_num = 107;
    d.segs[1].rois[0].dst_map_num = 108;
    d.segs[1].rois[0].blk_num = 109;
    d.segs[1].rois[0].blk_max_height = 110;
    d.segs[1].rois[0].norm_width_ram_offset = 111;
    d.segs[1].rois[0].norm_height_ram_offset = 112;
    d.segs[1].rois[0].total_width_ram_offset = 113;
    d.segs[1].rois[0].total_height_ram_offset = 114;
    d.segs[1].rois[0].norm_ping_pong_mode_en = 1;
    d.segs[1].rois[0].total_ping_pong_mode_en = 1;
    npu_model m;
    Loaded r = load(nmf::build(d), &m);
    ASSERT_EQ(r.code, 0u) << npu_test::joined(r.lines);
    ASSERT_EQ(m.net_seg_num, 3u);

    struct NodeWant {
        const npu_node *node;
        uint32_t type, w, h, c, id;
        const char *name;
    };
    const NodeWant nodes[] = {
        // Sequence segment: the first input takes chn as its dim; outputs are
        // a sequence (dim = height) and a vector (width = height).
        {&m.seg[0].src_node[0], VIS_BLOB_TYPE_SEQ_S32, 32, 1, 1, 0, "seq_in"},
        {&m.seg[0].src_node[1], VIS_BLOB_TYPE_S32, 8, 4, 2, 0, "cont"},
        {&m.seg[0].dst_node[0], VIS_BLOB_TYPE_SEQ_S32, 16, 0, 0, 11, "seq_out"},
        {&m.seg[0].dst_node[1], VIS_BLOB_TYPE_VEC_S32, 10, 1, 1, 12, "vec_out"},
        {&m.seg[1].src_node[0], VIS_BLOB_TYPE_YVU420SP, 64, 64, 3, 0, "image"},
        {&m.seg[1].src_node[1], VIS_BLOB_TYPE_S32, 4, 1, 1, 0, "rois"},
        {&m.seg[1].dst_node[0], VIS_BLOB_TYPE_U16, 7, 7, 21, 13, "cls_score"},
        {&m.seg[1].dst_node[1], VIS_BLOB_TYPE_DETECT_OUT, 300, 6, 21, 14, "detection_out"},
        // Vector nodes swap width and chn.
        {&m.seg[2].src_node[0], VIS_BLOB_TYPE_VEC_S32, 100, 1, 1, 0, "vec_in"},
        {&m.seg[2].dst_node[0], VIS_BLOB_TYPE_S16, 50, 1, 1, 15, "vec_out9"},
        {&m.seg[2].dst_node[1], VIS_BLOB_TYPE_S32, 3, 2, 4, 16, "tensor_out"},
    };
    for (const NodeWant &n : nodes) {
        SCOPED_TRACE(n.name);
        EXPECT_EQ(n.node->type, n.type);
        EXPECT_EQ(n.node->shape.whc.width, n.w);
        // A sequence node is described by its dimension alone, read here through whc.width. The h
        // and c of its rows are not compared, which is why they can be 1 in one row and 0 in
        // another.
        if (n.type != VIS_BLOB_TYPE_SEQ_S32) {
            EXPECT_EQ(n.node->shape.whc.height, n.h);
            EXPECT_EQ(n.node->shape.whc.chn, n.c);
        }
        EXPECT_EQ(n.node->node_id, n.id);
        EXPECT_STREQ(n.node->name, n.name);
    }
    EXPECT_EQ(m.seg[0].max_step, 64u);
    EXPECT_EQ(m.seg[1].proposal_flag, 0x30u);
    EXPECT_EQ(m.seg[1].prior_box_num, 8u);
    EXPECT_EQ(m.seg[1].var_num, 8u);
    EXPECT_EQ(m.seg[1].roi_pool_num, 2u);
    // roi_idx holds indices into m.roi_info, counted across the segments: segment 1 takes 0 and 1,
    // segment 2 takes 2. An unused entry is also 0, so roi_pool_num has to be read first to tell
    // the two apart.
    EXPECT_EQ(m.seg[1].roi_idx[0], 0u);
    EXPECT_EQ(m.seg[1].roi_idx[1], 1u);
    EXPECT_EQ(m.seg[2].roi_pool_num, 1u);
    EXPECT_EQ(m.seg[2].roi_idx[0], 2u);
    EXPECT_EQ(m.seg[2].roi_idx[1], 0u);

    const npu_roi_info &roi = m.roi_info[0];
    // got and want are linked by position alone, so a field added to one needs its value at the
    // same place in the other. The loop runs over want, so got must not be shorter.
    const uint32_t got[] = {roi.spatial_scale,
                            roi.src_height,
                            roi.src_width,
                            roi.bbox_max_num,
                            roi.dst_height,
                            roi.dst_width,
                            roi.src_map_num,
                            roi.dst_map_num,
                            roi.blk_num,
                            roi.blk_max_height,
                            roi.norm_width_ram_offset,
                            roi.norm_height_ram_offset,
                            roi.total_width_ram_offset,
                            roi.total_height_ram_offset,
                            roi.norm_ping_pong_mode_en,
                            roi.total_ping_pong_mode_en,
                            roi.high_precision_en,
                            roi.roi_pool_type};
    const uint32_t want[] = {101, 102, 103, 104, 5, 6, 107, 108, 109, 110, 111, 112, 113, 114, 1, 1, 0, 0};
    for (size_t i = 0; i < std::size(want); ++i) {
        EXPECT_EQ(got[i], want[i]) << "roi field " << i;
    }
    EXPECT_STREQ(m.roi_info[0].name, "roi_pool_a");
    EXPECT_EQ(m.roi_info[1].roi_pool_type, 1u);
    EXPECT_EQ(m.roi_info[1].high_precision_en, 1u);
    EXPECT_STREQ(m.roi_info[2].name, "roi_pool_c");

    // The parameter area's physical address is that of the image plus param_offset. Taking both
    // numbers from the layout of the edited description keeps the test right when records are
    // added to it.
    const nmf::Layout l = nmf::layout(d);
    EXPECT_EQ(m.base.phys_addr, npu_test::kPhys + l.param_offset);
    EXPECT_EQ(m.base.size, l.param_len);
}

TEST(LoadModel, DetectorModelLoads)
{
    npu_model m;
    Loaded r = load(nmf::build(nmf::detector_desc(128)), &m);
    ASSERT_EQ(r.code, 0u) << npu_test::joined(r.lines);
    const npu_node &in = m.seg[0].src_node[0];
    const npu_node &out = m.seg[0].dst_node[0];
    EXPECT_EQ(in.type, uint32_t(VIS_BLOB_TYPE_U8));
    EXPECT_EQ(in.shape.whc.width, 416u);
    EXPECT_EQ(in.shape.whc.height, 416u);
    EXPECT_EQ(in.shape.whc.chn, 3u);
    EXPECT_EQ(out.type, uint32_t(VIS_BLOB_TYPE_DETECT_OUT));
    EXPECT_EQ(out.shape.whc.width, 128u);
    EXPECT_EQ(out.shape.whc.height, 6u);
    EXPECT_EQ(out.shape.whc.chn, 80u);
}

// Images that load, each showing one rule that admits more than it seems to.
TEST(LoadModel, AcceptedVariants)
{
    // The layer-table row patches the word at 720 after the checksum is computed; the checksum
    // covers bytes 4 to 719, so the image still loads. The instruction row ends at 352 + 31 = 383,
    // one below the limit of 384, while a length of 32 is refused in kRefusals. A row with nullptr
    // as its check only has to load.
    const struct {
        const char *name;
        std::function<void(nmf::Desc &)> edit;
        std::function<void(const npu_model &)> check;
    } cases[] = {
        {"version bytes taken as numbers 0,12,0,13",
         [](nmf::Desc &d) {
             // A version is the first byte of its pair times 10 plus the second: 0 * 10 + 12 gives
             // 12 and 0 * 10 + 13 gives 13, the same as the digits 1, 2 and 1, 3.
             const uint8_t v[4] = {0, 12, 0, 13};
             memcpy(d.version_digits, v, 4);
         },
         [](const npu_model &m) { EXPECT_EQ(m.model_version, 12u); }},
        {"model version 11", [](nmf::Desc &d) { d.version_digits[1] = 1; },
         [](const npu_model &m) { EXPECT_EQ(m.model_version, 11u); }},
        {"image longer than its regions", [](nmf::Desc &d) { d.tail.assign(100, 0xEE); }, nullptr},
        {"layer table outside the checksum",
         [](nmf::Desc &d) { d.after_checksum_patches.push_back(nmf::u32_at(720, 0xDEADBEEF)); }, nullptr},
        {"unreported layers are skipped",
         [](nmf::Desc &d) {
             // The first member marks a reported layer, and of the values here only 1 counts: the
             // records with 0 and 2 are passed over and the output gets id 9 from the third.
             d.layers = std::vector<nmf::LayerDesc>{{0, 7}, {2, 8}, {1, 9}};
         },
         [](const npu_model &m) { EXPECT_EQ(m.seg[0].dst_node[0].node_id, 9u); }},
        {"instructions end one byte before the layer table offset",
         [](nmf::Desc &d) { d.segs[0].instr_len = 31; }, nullptr},
        {"4:2:2 image input with odd height",
         [](nmf::Desc &d) { d.segs[0].src[0] = nmf::NodeDesc{9, 16, 3, 0, 5, "yuv422", 0, 0}; },
         [](const npu_model &m) { EXPECT_EQ(m.seg[0].src_node[0].type, uint32_t(VIS_BLOB_TYPE_YVU422SP)); }},
        {"proposal_flag 0x20 alone takes any var_num", [](nmf::Desc &d) { d.segs[0].proposal_flag = 0x20; },
         nullptr},
        {"prior boxes without variances",
         [](nmf::Desc &d) {
             d.segs[0].proposal_flag = 0x10;
             d.segs[0].prior_box = {4, 0};
         },
         [](const npu_model &m) { EXPECT_EQ(m.seg[0].prior_box_num, 4u); }},
    };
    for (const auto &c : cases) {
        nmf::Desc d = nmf::minimal_desc();
        c.edit(d);
        npu_model m;
        Loaded r = load(nmf::build(d), &m);
        ASSERT_EQ(r.code, 0u) << c.name << "\n" << npu_test::joined(r.lines);
        // The rows that pass nullptr leave check empty, and calling an empty std::function throws
        // std::bad_function_call.
        if (c.check) {
            SCOPED_TRACE(c.name);
            c.check(m);
        }
    }
}

// The reported layers are handed out to the outputs of all segments in
// turn; a segment without outputs takes none (the rules refuse it later, but
// the record shows what the scan did).
TEST(LoadModel, SegmentWithoutOutputsConsumesNoLayer)
{
    nmf::Desc d = nmf::multi_desc();
    d.segs[1].dst.clear();
    npu_model m;
    Loaded r = load(nmf::build(d), &m);
    EXPECT_EQ(r.code, kIllegal);
    EXPECT_TRUE(vt::contains_in_order(
        r.lines, {{"vis_npu_check_seg_header_user", "seg[1].dst_num(0) should be [1,16]"},
                  {kLoad, "vis_npu_check_model_user failed!"}}))
        << npu_test::joined(r.lines);
    // Segment 0 has taken the first two reported layers, so the next two, with ids 13 and 14, go
    // to segment 2. In the unedited model those belong to segment 1, and segment 2 gets 15 and 16.
    // The ids can be read after the refusal because the loader leaves the parsed values in place.
    EXPECT_EQ(m.seg[2].dst_node[0].node_id, 13u);
    EXPECT_EQ(m.seg[2].dst_node[1].node_id, 14u);
}

TEST(LoadModel, NamesAreBoundedAndTerminated)
{
    // The record's name field holds 32 bytes with the last kept for the terminator, so 31
    // characters survive and a 32nd is cut off. The row with an inner NUL needs the explicit
    // length 5, since a string built from the literal alone would stop at "ab" and not put "cd"
    // into the image.
    const struct {
        std::string in;
        const char *want;
    } cases[] = {
        {"short", "short"},
        {std::string(31, 'a'), "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa"},
        {std::string(32, 'b'), "bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb"}, // the field holds no NUL
        {std::string("ab\0cd", 5), "ab"},
    };
    for (const auto &c : cases) {
        nmf::Desc d = nmf::multi_desc();
        d.segs[1].src[0].name = c.in;
        d.segs[1].dst[1].name = c.in;
        d.segs[2].rois[0].name = c.in;
        npu_model m;
        Loaded r = load(nmf::build(d), &m);
        ASSERT_EQ(r.code, 0u) << npu_test::joined(r.lines);
        EXPECT_STREQ(m.seg[1].src_node[0].name, c.want);
        EXPECT_STREQ(m.seg[1].dst_node[1].name, c.want);
        EXPECT_STREQ(m.roi_info[2].name, c.want);
        EXPECT_EQ(m.roi_info[2].name[31], '\0');
    }
}

TEST(LoadModel, ArgumentTests)
{
    // virt is a raw address into img, so img has to stay alive and must not be resized while the
    // cases run.
    std::vector<uint8_t> img = nmf::build(nmf::minimal_desc());
    const uint64_t virt = reinterpret_cast<uintptr_t>(img.data());
    const struct {
        const char *name;
        bool null_buf, null_model;
        vis_mem_info buf;
        uint32_t code;
        const char *text;
    } cases[] = {
        {"model", false, true, {npu_test::kPhys, virt, 768, 0}, VIS_NPU_ERR_NULL_PTR, "model is PF_NULL!"},
        {"buf", true, false, {}, VIS_NPU_ERR_NULL_PTR, "model_buf is PF_NULL!"},
        {"both", true, true, {}, VIS_NPU_ERR_NULL_PTR, "Error(0xa033800a): model is PF_NULL!"},
        {"phys 0", false, false, {0, virt, 768, 0}, kIllegal, "model_buf->phys_addr can't be 0!"},
        {"virt 0", false, false, {npu_test::kPhys, 0, 768, 0}, kIllegal, "model_buf->virt_addr can't be 0!"},
        {"phys unaligned",
         false,
         false,
         {npu_test::kPhys + 8, virt, 768, 0},
         kIllegal,
         "Error(0xa0338007),model_buf->phys_addr(1073741832) must be 16 byte aligned"},
    };
    // The "both" row fixes the order of the tests: with two null pointers it is the model that
    // gets reported. The line count of 2 shows that the load stops at the first bad argument.
    for (const auto &c : cases) {
        npu_model m;
        // The entry is called directly here and not through load(), so the test lays the pattern
        // itself.
        memset(&m, 0xA5, sizeof m);
        vt::Capture cap;
        uint32_t code = pf_mpi_vis_npu_load_model(c.null_buf ? nullptr : &c.buf, c.null_model ? nullptr : &m);
        std::vector<std::string> lines = npu_test::npu_lines(cap.stop().err);
        EXPECT_EQ(code, c.code) << c.name;
        EXPECT_EQ(lines.size(), 2u) << c.name;
        EXPECT_TRUE(vt::contains_in_order(lines, {{"vis_npu_check_load_model_param_user", c.text},
                                                  {kLoad, "check model input param failed!"}}))
            << c.name << "\n"
            << npu_test::joined(lines);
        EXPECT_TRUE(all_bytes(m, 0xA5)) << c.name;
    }
}

// One row per refusal of the loader: the edit that breaks a valid image, the
// message chain from the failing test out to the entry, and whether the
// refusal comes before the record is cleared.
struct Refusal {
    const char *name;
    // Receives the minimal description with param_len already fixed at 384, and may replace the
    // description as a whole.
    std::function<void(nmf::Desc &)> edit;
    // Must list every line that the load logs, since the test compares the count as well. The text
    // of a line may be just a part of the logged one.
    std::vector<LogLine> chain;
    bool before_clear;
};

// For a refusal inside vis_npu_check_model_header, passed up through the header parser to the
// entry. head_field() serves the tests made in the parser itself, so its chain is one line
// shorter.
std::vector<LogLine> head(const LogLine &first)
{
    return {first, {kHead, "vis_npu_check_model_header failed!"}, {kLoad, "check model head info failed!"}};
}
std::vector<LogLine> head_field(const LogLine &first)
{
    return {first, {kLoad, "check model head info failed!"}};
}
std::vector<LogLine> seg_head(const LogLine &first, unsigned s = 0)
{
    return {first, {kLoad, "parse " + std::to_string(s) + "-th seg head info failed!"}};
}
// The instruction check is called from the segment header parser, so its refusals log one line
// more than seg_head() gives. The segment index is fixed at 0.
std::vector<LogLine> instr(const LogLine &first)
{
    return {first,
            {kSegHead, "vis_npu_check_seg_instr_info failed!"},
            {kLoad, "parse 0-th seg head info failed!"}};
}
nmf::SegDesc &seg0(nmf::Desc &d)
{
    return d.segs[0];
}

// before_clear is true up to the two checksum rows and false from the version rows on, because the
// record is cleared between those two tests. The region sum 336 + 384 + 0xFFFFFFF0 must be
// reported as 4294968000; cut to 32 bits it would be 704 and pass for an image of 768 bytes.
// proposal_flag is limited twice: 65 is refused while parsing, 64 only by the validity rules
// afterwards.
const Refusal kRefusals[] = {
    {"image of exactly 192 bytes",
     [](nmf::Desc &d) { d.size = 192; },
     {{kLoad, "Error(0xa0338007): model_buf->size(192) must be greater than 192!"}},
     true},
    {"param_offset below the header", [](nmf::Desc &d) { d.header.param_offset = 191; },
     head({kCheckHead, "npu_header->param_offset(191) is less than 192!"}), true},
    {"param_len 0", [](nmf::Desc &d) { d.header.param_len = 0; },
     head({kCheckHead, "npu_header->param_len(0) is 0!"}), true},
    {"layer_info_offset other than param_len", [](nmf::Desc &d) { d.header.layer_info_offset = 383; },
     head({kCheckHead, "npu_header->cfg_offset.layer_info_offset(383) should be 384!"}), true},
    {"layer_info_len below one record", [](nmf::Desc &d) { d.header.layer_info_len = 47; },
     head({kCheckHead, "npu_header->cfg_offset.layer_info_len(47) can't be less than 48!"}), true},
    {"image one byte short of its regions", [](nmf::Desc &d) { d.size = 767; },
     head({kCheckHead, "model_buf->size(767) can't be less than 768!"}), true},
    {"region sum beyond 32 bits", [](nmf::Desc &d) { d.header.layer_info_len = 0xFFFFFFF0u; },
     head({kCheckHead, "model_buf->size(768) can't be less than 4294968000!"}), true},
    {"checksum off by one", [](nmf::Desc &d) { d.checksum = 0x4E893CE3u; },
     head_field({kHead, "check model buf failed!"}), true},
    {"checksum with the common starting value",
     [](nmf::Desc &d) {
         // The common CRC-32 of the covered bytes: register started at all ones.
         std::vector<uint8_t> img = nmf::build(d);
         uint32_t reg = 0xFFFFFFFFu;
         // The covered bytes are 4 to 719: the stored checksum in bytes 0 to 3 is left out, and
         // 720 is param_offset 336 plus param_len 384. Storing the result afterwards therefore
         // does not change the bytes it was computed from.
         for (size_t i = 4; i < 720; ++i) {
             reg ^= img[i];
             for (int k = 0; k < 8; ++k) {
                 reg = (reg & 1) ? 0xEDB88320u ^ (reg >> 1) : reg >> 1;
             }
         }
         // The final inversion is the same as in the loader's checksum, so the starting value
         // alone causes the refusal.
         d.checksum = ~reg;
     },
     head_field({kHead, "check model buf failed!"}), true},
    {"version digits as characters",
     [](nmf::Desc &d) {
         // The characters count as the numbers 49 and 50, so the model version comes out as 49 *
         // 10 + 50 = 540. The arch version would be wrong too, but the model version is tested
         // first.
         const uint8_t v[4] = {'1', '2', '1', '3'};
         memcpy(d.version_digits, v, 4);
     },
     head_field({kHead, "model_version(540) of input model should be 11 or 12!"}), false},
    {"arch version 14", [](nmf::Desc &d) { d.version_digits[3] = 4; },
     head_field({kHead, "arch_version(14) of input model should be 13!"}), false},
    {"run_mode 1", [](nmf::Desc &d) { d.run_mode = 1; },
     head_field({kHead, "the run_mode(1) of input model should be 0!"}), false},
    {"no segment", [](nmf::Desc &d) { d.header.net_seg_num = 0; },
     head_field({kHead, "the net_seg_num(0) of input model should be (0,8]!"}), false},
    {"nine segments", [](nmf::Desc &d) { d.header.net_seg_num = 9; },
     head_field({kHead, "the net_seg_num(9) of input model should be (0,8]!"}), false},
    {"tmp_buf_size 0", [](nmf::Desc &d) { d.tmp_buf_size = 0; },
     head_field({kHead, "the tmp_buf_size(0) of input model can't be 0!"}), false},
    {"param_offset 200: no room for the first segment header",
     [](nmf::Desc &d) { d.header.param_offset = 200; },
     seg_head({kSegHead, "0-th seg info header(208) is greater than param_offset 200!"}), false},
    {"net_type 3", [](nmf::Desc &d) { seg0(d).net_type = 3; },
     seg_head({kSegHead, "model->seg[0].net_type(3) should be [0,3)!"}), false},
    {"17 inputs", [](nmf::Desc &d) { seg0(d).src_num = 17; },
     seg_head({kSegHead, "model->seg[0].src_num(17) can't be greater than 16!"}), false},
    {"17 outputs", [](nmf::Desc &d) { seg0(d).dst_num = 17; },
     seg_head({kSegHead, "model->seg[0].dst_num(17) can't be greater than 16!"}), false},
    {"5 ROI layers", [](nmf::Desc &d) { seg0(d).roi_pool_num = 5; },
     seg_head({kSegHead, "model->seg[0].roi_pool_num(5) can't be greater than 4!"}), false},
    {"3 ROI layers in one segment", [](nmf::Desc &d) { seg0(d).roi_pool_num = 3; },
     seg_head({kSegHead, "model->seg[0].roi_pool_num(3) can't be greater than 2!"}), false},
    {"max_step 1025", [](nmf::Desc &d) { seg0(d).max_step = 1025; },
     seg_head({kSegHead, "model->seg[0].max_step(1025) can't be greater than 1024!"}), false},
    {"proposal_flag 65", [](nmf::Desc &d) { seg0(d).proposal_flag = 65; },
     seg_head({kSegHead, "model->seg[0].proposal_flag(65) can't be greater than 64!"}), false},
    {"instructions at param_offset", [](nmf::Desc &d) { seg0(d).instr_offset = 336; },
     instr({kInstr, "model->seg[0].instr_offset(336) must be (336, 384)!"}), false},
    {"instructions at layer_info_offset", [](nmf::Desc &d) { seg0(d).instr_offset = 384; },
     instr({kInstr, "model->seg[0].instr_offset(384) must be (336, 384)!"}), false},
    {"no instructions", [](nmf::Desc &d) { seg0(d).instr_len = 0; },
     instr({kInstr, "model->seg[0].instr_len(0) is 0!"}), false},
    {"instructions unaligned", [](nmf::Desc &d) { seg0(d).instr_offset = 344; },
     instr({kInstr, "model->seg[0].instr_offset(344) must be 16 bytes aligned!"}), false},
    {"instructions reach layer_info_offset", [](nmf::Desc &d) { seg0(d).instr_len = 32; },
     instr(
         {kInstr, "model->seg[0].instr_offset(352) + model->seg[0].instr_len(32) should be less than 384!"}),
     false},
    {"instruction end beyond 32 bits", [](nmf::Desc &d) { seg0(d).instr_len = 0xFFFFFFF0u; },
     instr({kInstr,
            "model->seg[0].instr_offset(352) + model->seg[0].instr_len(4294967280) should be less than "
            "384!"}),
     false},
    {"segment records run into the parameter area",
     [](nmf::Desc &d) { seg0(d).src_num = 2; },
     {{kInfoLen, "seg info length(400) is greater than param_offset(336)!"},
      {kSegHead, "vis_npu_check_seg_info_length failed!"},
      {kLoad, "parse 0-th seg head info failed!"}},
     false},
    {"first segment read beyond param_offset", [](nmf::Desc &d) { d.header.seg_info_offset = 330; },
     seg_head({kSegHead, "0-th seg info(330) + 16 is greater than param_offset 336!"}), false},
    {"segment records read beyond param_offset",
     [](nmf::Desc &d) {
         // Segment information written at 224, overlapping the parameter
         // area at 352: the length counted from 192 still fits.
         d.seg_info_offset = 224;
         // Counted from 192 the 144 bytes end at 336, within 352, so the first length test passes.
         // Counted from the real start, 224 + 144 = 368 goes beyond 352 and the second test
         // refuses.
         d.param_offset = 352;
         // param_len rises by 16 together with param_offset. That keeps 48 bytes between
         // param_offset and layer_info_offset, which must equal param_len; the instructions have
         // to lie between those two.
         d.param_len = 400;
     },
     {{kInfoLen, "0-th seg info(224) + 144 is greater than param_offset 352!"},
      {kSegHead, "vis_npu_check_seg_info_length failed!"},
      {kLoad, "parse 0-th seg head info failed!"}},
     false},
    {"image type code 2",
     [](nmf::Desc &d) { seg0(d).src[0].data_type = 2; },
     {{"vis_npu_parse_src_node_info", "the image type(2) is not supported, image type can't be {2, 4, 6}!"},
      {kLoad, "parse 0-th seg src node failed!"}},
     false},
    {"image type code 6",
     [](nmf::Desc &d) { seg0(d).src[0].data_type = 6; },
     {{"vis_npu_parse_src_node_info", "the image type(6) is not supported"},
      {kLoad, "parse 0-th seg src node failed!"}},
     false},
    {"no reported layer for the output",
     [](nmf::Desc &d) {
         // The single record is not reported, so the scan steps past its 48 bytes and finds no
         // room for another in a 48-byte table.
         d.layers = std::vector<nmf::LayerDesc>{{0, 0}};
     },
     {{"vis_npu_parse_dst_node_id", "layer_info_offset(48) + 48 is greater than layer_info_len(48)!"},
      {"vis_npu_parse_dst_node_info", "0-th node, vis_npu_parse_dst_node_id failed!"},
      {kLoad, "parse 0-th seg dst node failed!"}},
     false},
    {"output mode 2",
     [](nmf::Desc &d) { seg0(d).dst[0].mode = 2; },
     {{"vis_npu_parse_dst_node_info", "report node mode shoule be 0 or 1!"},
      {kLoad, "parse 0-th seg dst node failed!"}},
     false},
    {"sequence network with a vector-mode output",
     [](nmf::Desc &d) {
         // Replacing the description also drops the param_len that the test loop had set, so the
         // multi-segment image is laid out by its own values.
         d = nmf::multi_desc();
         d.segs[0].dst[1].mode = 0;
     },
     {{"vis_npu_parse_dst_node_info", "if net type is 2, the 1-th report data should be tensor!"},
      {kLoad, "parse 0-th seg dst node failed!"}},
     false},
    {"layers run out in a later segment",
     [](nmf::Desc &d) {
         d = nmf::multi_desc();
         // Segment 0 takes ids 1 and 2. In segment 1 the first output skips the unreported 3 and
         // takes 4, and the second finds the scan at 4 * 48 = 192, the end of the table.
         d.layers = std::vector<nmf::LayerDesc>{{1, 1}, {1, 2}, {0, 3}, {1, 4}};
     },
     {{"vis_npu_parse_dst_node_id", "layer_info_offset(192) + 48 is greater than layer_info_len(192)!"},
      {"vis_npu_parse_dst_node_info", "1-th node, vis_npu_parse_dst_node_id failed!"},
      {kLoad, "parse 1-th seg dst node failed!"}},
     false},
    {"fifth ROI layer over three segments",
     [](nmf::Desc &d) {
         d = nmf::multi_desc(); // 0 + 2 + 1 layers: one more in segments 0 and 2
         // The additions make 1, 2 and 2 layers, so no segment breaks its own limit of 2. The
         // fifth layer, with running index 4, meets the limit of 4 for the whole model.
         d.segs[0].rois.push_back(nmf::RoiDesc{});
         d.segs[2].rois.push_back(nmf::RoiDesc{});
     },
     {{"vis_npu_parse_roi_node_info", "Error(0xa0338007), total_roipool_idx 4 should be less than 4"},
      {kLoad, "parse 2-th seg Roi node failed!"}},
     false},
    // Refused by the validity rules after a complete parse.
    {"param_offset not a multiple of 16",
     [](nmf::Desc &d) { d.param_offset = 344; },
     {{"vis_npu_check_model_user", "model->base.phys_addr(1073742168) must be 16 byte aligned"},
      {kLoad, "Error(0xa0338007), vis_npu_check_model_user failed!"}},
     false},
    {"proposal_flag 64",
     [](nmf::Desc &d) { seg0(d).proposal_flag = 64; },
     {{"vis_npu_check_priorbox_user", "proposal_flag(64) can not be greater than or equal to 64!"},
      {"vis_npu_check_model_user", "vis_npu_check_priorbox_user failed"},
      {kLoad, "vis_npu_check_model_user failed!"}},
     false},
    {"input marked as detection output",
     [](nmf::Desc &d) { seg0(d).src[0].data_kind = 5; },
     {{"vis_npu_check_src_node_user", "model->seg[0].src_node[0].type(7) must be [0,5]"},
      {"vis_npu_check_model_user", "vis_npu_check_src_node_user failed"},
      {kLoad, "vis_npu_check_model_user failed!"}},
     false},
};

TEST(LoadModel, RefusalsGiveTheirCodeAndMessageChain)
{
    for (const Refusal &c : kRefusals) {
        SCOPED_TRACE(c.name);
        nmf::Desc d = nmf::minimal_desc();
        d.param_len = 384; // so that moving the instructions does not move the layer table
        // The edit comes after param_len is set so that a row can choose its own, as the one with
        // 400 does.
        c.edit(d);
        // m is left uninitialised, so the 0xA5 pattern tested below has to be laid by load()
        // before the loader runs.
        npu_model m;
        Loaded r = load(nmf::build(d), &m);
        EXPECT_EQ(r.code, kIllegal);
        // An equal count together with the right order means that the log holds the chain and
        // nothing else.
        EXPECT_EQ(r.lines.size(), c.chain.size()) << npu_test::joined(r.lines);
        EXPECT_TRUE(vt::contains_in_order(r.lines, c.chain)) << npu_test::joined(r.lines);
        if (c.before_clear) {
            EXPECT_TRUE(all_bytes(m, 0xA5)) << "record changed before the clear";
        } else {
            // A differing byte shows that the loader got past the checksum and began to write the
            // record; what it parsed is not examined here.
            EXPECT_FALSE(all_bytes(m, 0xA5));
        }
    }
}

} // namespace
