// Overlay regions: refusals of the type-wide operations, the handle ranges
// and attributes each type creates, the attachment layouts and their
// unwinding, BMP files into bitmaps (with the indexed conversions) and into
// canvases, and the colour key.
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include <gtest/gtest.h>

#include "pf/rgn.h"
#include "pf/sys.h"
#include "pf/vpss.h"
#include "pf_host/memory.h"
#include "pf_host/rgn.h"
#include "pf_host/test_api.h"
#include "services/region/sample_comm_region.h"
#include "test_support/bmp_writer.h"
#include "test_support/capture.h"

namespace
{

// The helpers print this status in hexadecimal, so the log checks look for 0xa003800c.
constexpr int32_t kFault = static_cast<int32_t>(0xA003800Cu);

// The three levels tell the conversions apart: 255 and 0 become the largest and smallest level,
// and 128 becomes 2 in two bits, 8 in four bits and 16 in five.
const vt::Rgba kWhite{255, 255, 255, 0};
const vt::Rgba kBlack{0, 0, 0, 0};
const vt::Rgba kGrey{128, 128, 128, 0};

// Tests start with the platform up, group 0 created and a directory of their own for BMP files.
// They end with a check that the system exit has released the platform's memory.
class Region : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        pfh::reset();
        ASSERT_EQ(0, pf_mpi_sys_init());
        make_group();
        // VORNEL_TEST_TMP chooses where the files go; without it they go under /tmp.
        const char *base = getenv("VORNEL_TEST_TMP");
        std::string root = base != nullptr ? base : "/tmp";
        // The error_code forms report a failure through ec instead of throwing out of the fixture.
        std::error_code ec;
        std::filesystem::create_directories(root, ec);
        ASSERT_FALSE(ec) << ec.message();
        std::string tmpl = root + "/region-XXXXXX";
        // mkdtemp replaces the X characters in place, so it needs the writable buffer of tmpl,
        // which afterwards holds the real name.
        ASSERT_NE(nullptr, mkdtemp(tmpl.data()));
        dir_ = tmpl;
    }
    void TearDown() override
    {
        // The results are ignored, because some tests reset the platform and do not make the group
        // again.
        pf_mpi_vpss_destroy_grp(0);
        pf_mpi_sys_exit();
        // This has to stand before the reset, which would clear any leftover blocks and so hide
        // them.
        EXPECT_EQ(0u, pfh::live_owned_blocks());
        pfh::reset();
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
        EXPECT_FALSE(ec) << ec.message();
    }
    // The processing group that regions attach over.
    static void make_group()
    {
        // The words not set here stay 0. A failed ASSERT returns from this function only, so the
        // caller still goes on.
        vpss_grp_attr g{};
        g.word[0] = 1;
        g.word[2] = 1;
        g.word[VPSS_GRP_WORD_MAX_W] = 1920;
        g.word[VPSS_GRP_WORD_MAX_H] = 1080;
        g.word[VPSS_GRP_WORD_PIX_FMT] = 28;
        ASSERT_EQ(0, pf_mpi_vpss_create_grp(0, &g));
    }
    // A 24-bit BMP whose columns repeat white, black, grey, white.
    std::string bmp(const std::string &name, int width, int height, uint16_t bits = 24)
    {
        vt::BmpLayout layout;
        layout.width = width;
        layout.height = height;
        layout.bits = bits;
        // The row argument is ignored, so all rows are alike, and the bottom-up row order of BMP
        // files has no influence on the expected bytes.
        layout.pixel = [](int x, int) {
            const vt::Rgba cycle[4] = {kWhite, kBlack, kGrey, kWhite};
            return cycle[x % 4];
        };
        std::string path = dir_ + "/" + name;
        EXPECT_TRUE(vt::write_file(path, vt::make_bmp(layout)));
        return path;
    }
    std::string dir_;
    // Channel 1 of group 0, the group that make_group creates.
    media_chn chn_{PF_ID_VPSS, 0, 1};
};

// Creation takes up to 16 regions and types 0 to 6, so the counts 0 and 17 and type 7 lie just
// outside.
TEST_F(Region, TypeWideRefusals)
{
    media_chn chn{PF_ID_VPSS, 0, 0};
    struct Op {
        // The name expected in the log, which need not be the function called: attaching and
        // detaching share one check that logs under its own name.
        const char *routine;
        // Lambdas without captures convert to this pointer type, which lets create and destroy,
        // which take no channel, run in the same loop.
        int32_t (*call)(int32_t, uint32_t, media_chn *);
    } ops[] = {
        {"sample_comm_region_create",
         [](int32_t n, uint32_t t, media_chn *) { return sample_comm_region_create(n, t); }},
        {"sample_comm_region_destroy",
         [](int32_t n, uint32_t t, media_chn *) { return sample_comm_region_destroy(n, t); }},
        {"sample_comm_region_attach_check", sample_comm_region_attach_to_chn},
        {"sample_comm_region_attach_check", sample_comm_region_detach_frm_chn},
    };
    struct Case {
        int32_t num;
        uint32_t type;
        const char *line;
    } cases[] = {
        {0, 0, "handle_num is illegal 0!"},
        {17, 1, "handle_num is illegal 17!"},
        {-1, 1, "handle_num is illegal -1!"},
        {1, 7, "type is illegal 7!"},
    };
    for (const Op &op : ops) {
        for (const Case &c : cases) {
            vt::Capture cap;
            EXPECT_EQ(-1, op.call(c.num, c.type, &chn)) << op.routine << " " << c.line;
            EXPECT_TRUE(vt::contains_in_order(cap.stop().out_lines(), {{op.routine, c.line}}))
                << op.routine << " " << c.line;
        }
    }
    // The number and the type are valid here, so only the null channel can be the cause.
    for (auto call : {sample_comm_region_attach_to_chn, sample_comm_region_detach_frm_chn}) {
        vt::Capture cap;
        EXPECT_EQ(-1, call(1, 0, nullptr));
        EXPECT_TRUE(vt::contains_in_order(cap.stop().out_lines(),
                                          {{"sample_comm_region_attach_check", "media_chn is NULL !"}}));
    }
    for (const char *op : {"pf_mpi_rgn_create", "pf_mpi_rgn_destroy", "pf_mpi_rgn_attach_to_chn",
                           "pf_mpi_rgn_detach_from_chn"}) {
        EXPECT_EQ(0u, pfh::call_count(op)) << op << ": refused before any platform call";
    }
}

// The bases do not rise with the type: type 1 starts at 40 and type 2 at 20. Neighbouring bases
// are 20 apart and creation is limited to 16 regions, so the ranges of two types do not overlap.
TEST_F(Region, HandleBases)
{
    const int32_t want[8] = {0, 40, 20, 60, 80, 100, 120, -1};
    for (uint32_t t = 0; t < 8; ++t) {
        EXPECT_EQ(want[t], sample_region_get_handle_base(t)) << t;
    }
    // The largest unsigned value, which is what -1 turns into when passed as a type.
    EXPECT_EQ(-1, sample_region_get_handle_base(0xFFFFFFFFu));
}

TEST_F(Region, CreationRangesAndAttributes)
{
    struct Want {
        int32_t handle;
        uint32_t pixel_format, bg_color, width, canvas_num;
        // Rows are rounded up to 64 bytes: 200 pixels take 50 bytes at 2 bits, giving 64, then 100
        // bytes at 4 bits, giving 128, and 400 bytes at 16 bits, giving 448.
        uint32_t stride; // of the canvas, 64-byte aligned rows; 0 for no canvas
    };
    struct Case {
        uint32_t type;
        int32_t num;
        // Handles count up from the base of the type. Type 0 is special: 2 and 8 create regions,
        // while 4 and 1 also return 0 but create none.
        std::vector<int32_t> handles;
        // A selection of the handles; where it is empty, the list of handles is the whole check.
        std::vector<Want> attrs;
    } cases[] = {
        {0, 2, {0, 1}, {{0, 13, 1, 200, 2, 64}, {1, 13, 1, 200, 2, 64}}},
        {0,
         8,
         {0, 1, 2, 3, 4, 5, 6, 7},
         {{1, 13, 1, 200, 2, 64},
          {2, 14, 1, 200, 2, 128},
          {5, 8, 0xFFFF, 200, 2, 448},
          {7, 9, 0xFFFF, 200, 2, 448}}},
        {0, 4, {}, {}},
        {0, 1, {}, {}},
        {2, 3, {20, 21, 22}, {{22, 8, 0xFF, 200, 2, 448}}},
        {1, 2, {40, 41}, {{41, 0, 0, 0, 0, 0}}},
        {3, 1, {60}, {}},
        {4, 3, {80, 81, 82}, {}},
        {5, 1, {100}, {}},
        {6, 16, {120, 121, 122, 123, 124, 125, 126, 127, 128, 129, 130, 131, 132, 133, 134, 135}, {}},
    };
    for (const Case &c : cases) {
        // Removes the regions of the case before, so the handle list holds this case alone. The
        // system then has to be brought up again.
        pfh::reset();
        ASSERT_EQ(0, pf_mpi_sys_init());
        ASSERT_EQ(0, sample_comm_region_create(c.num, c.type)) << c.type << "/" << c.num;
        EXPECT_EQ(c.handles, pfh::rgn_handles()) << c.type << "/" << c.num;
        for (const Want &w : c.attrs) {
            rgn_attr a{};
            ASSERT_EQ(0, pf_mpi_rgn_get_attr(w.handle, &a));
            EXPECT_EQ(c.type, a.type);
            EXPECT_EQ(w.pixel_format, a.pixel_format) << w.handle;
            EXPECT_EQ(w.bg_color, a.bg_color) << w.handle;
            EXPECT_EQ(w.width, a.width) << w.handle;
            // The regions are square, so the width serves for the height as well.
            EXPECT_EQ(w.width, a.height) << w.handle;
            EXPECT_EQ(w.canvas_num, a.canvas_num) << w.handle;
            rgn_canvas_info ci{};
            if (w.stride != 0) {
                ASSERT_EQ(0, pf_mpi_rgn_get_canvas_info(w.handle, &ci)) << w.handle;
                EXPECT_EQ(w.stride, ci.stride) << w.handle << ": 2, 4, 16 bits a pixel";
            } else {
                // Type 1 is created with no canvases, so asking for one must fail.
                EXPECT_NE(0, pf_mpi_rgn_get_canvas_info(w.handle, &ci)) << w.handle;
            }
        }
    }
    rgn_attr a{};
    // Reads a region of the last case, which is still alive: 125 is the sixth of its 16 handles
    // from 120. Another case at the end of the table would break this.
    ASSERT_EQ(0, pf_mpi_rgn_get_attr(125, &a));
    EXPECT_EQ(6u, a.type);
    EXPECT_EQ(0u, a.pixel_format);

    // Starts over, because the last case made no handle 0.
    pfh::reset();
    ASSERT_EQ(0, pf_mpi_sys_init());
    ASSERT_EQ(0, sample_comm_region_create(2, 0));
    ASSERT_EQ(0, pf_mpi_rgn_get_attr(0, &a));
    // Samples of the palette: its first two entries and entry 15, the highest index that four bits
    // can hold.
    EXPECT_EQ(0xFF0FFF0Fu, a.palette[0]);
    EXPECT_EQ(0xFF3FFC3Cu, a.palette[1]);
    EXPECT_EQ(0xFFFF0F00u, a.palette[15]);
}

TEST_F(Region, CreationStopsAtTheFirstFailure)
{
    struct Case {
        uint32_t type;
        int32_t num;
        // Which platform create call fails, counted from 1. The nth - 1 regions before it stay and
        // no further call is made, so the call count also equals nth.
        int nth;
        const char *routine;
        std::vector<int32_t> left;
    } cases[] = {
        {1, 3, 2, "sample_region_create_cover", {40}},
        {2, 4, 3, "sample_region_create_overlayex", {20, 21}},
        // Every overlay creation counts, not only the last one.
        {0, 8, 3, "sample_region_create_overlay", {0, 1}},
        {0, 2, 1, "sample_region_create_overlay", {}},
    };
    for (const Case &c : cases) {
        pfh::reset();
        ASSERT_EQ(0, pf_mpi_sys_init());
        pfh::inject_fault("pf_mpi_rgn_create", c.nth, kFault);
        vt::Capture cap;
        EXPECT_EQ(-1, sample_comm_region_create(c.num, c.type)) << c.routine;
        vt::Output out = cap.stop();
        // The text has no space after handle_num, so 3 regions of type 1 read
        // "handle_num3,entype:1!".
        const std::string summary = "sample_comm_region_create failed! handle_num" + std::to_string(c.num) +
                                    ",entype:" + std::to_string(c.type) + "!";
        EXPECT_TRUE(
            vt::contains_in_order(out.out_lines(), {{c.routine, "pf_mpi_rgn_create failed with 0xa003800c!"},
                                                    {"sample_comm_region_create", summary.c_str()}}))
            << out.out;
        EXPECT_EQ(c.left, pfh::rgn_handles()) << c.routine << ": regions made before the failure stay";
        EXPECT_EQ(static_cast<uint64_t>(c.nth), pfh::call_count("pf_mpi_rgn_create"));
    }
}

TEST_F(Region, DestroyWalksOnAndReportsAFailure)
{
    ASSERT_EQ(0, sample_comm_region_create(3, 1));
    // Takes away the middle one of 40, 41 and 42 directly, so that the helper's own destroy of 41
    // fails.
    ASSERT_EQ(0, pf_mpi_rgn_destroy(41));
    vt::Capture cap;
    EXPECT_EQ(-1, sample_comm_region_destroy(3, 1));
    vt::Output out = cap.stop();
    EXPECT_TRUE(vt::contains_in_order(
        out.out_lines(), {{"sample_region_destroy", "pf_mpi_rgn_destroy failed with 0xa0038009!"},
                          {"sample_comm_region_destroy", "sample_comm_region_destroy failed!"}}))
        << out.out;
    EXPECT_TRUE(pfh::rgn_handles().empty()) << "42 is destroyed after 41 failed";
    // A run without a failure, on handles 100 and 101, for comparison: the result is 0 again.
    ASSERT_EQ(0, sample_comm_region_create(2, 5));
    EXPECT_EQ(0, sample_comm_region_destroy(2, 5));
}

TEST_F(Region, AttachmentLayouts)
{
    struct Case {
        uint32_t type;
        int32_t num;
        // Index within the type. The handle is the base plus this, so i 2 of type 2 is handle 22.
        int32_t i;
        // In these rows word 0 is 1 and word 1 is the type. For type 0, words 2 and 3 reach 480,
        // 480 at region 3 and start over at 200, 0 with region 4. For type 4, word 2 is the handle
        // modulo 7: 81 gives 4 and 80 gives 3.
        std::vector<uint32_t> words; // words 0 .. 15
    } cases[] = {
        {0, 8, 0, {1, 0, 0, 0, 128, 128, 0, 1, 1, 0, 0, 0, 0, 0, 0, 0}},
        {0, 8, 3, {1, 0, 480, 480, 128, 128, 3, 1, 1, 0, 0, 0, 0, 0, 0, 0}},
        {0, 8, 4, {1, 0, 200, 0, 128, 128, 4, 1, 1, 0, 0, 0, 0, 0, 0, 0}},
        {0, 8, 7, {1, 0, 800, 480, 128, 128, 7, 1, 1, 0, 0, 0, 0, 0, 0, 0}},
        {2, 3, 2, {1, 2, 220, 120, 128, 128, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
        {1, 2, 1, {1, 1, 0, 200, 200, 200, 200, 0, 0, 0, 0, 0, 0, 255, 1, 0}},
        {3, 2, 1, {1, 3, 0, 200, 200, 200, 200, 0, 0, 0, 0, 0, 0, 255, 1, 0}},
        {4, 2, 1, {1, 4, 81 % 7, 0xFF, 300, 400, 250, 150, 0, 0, 0, 0, 0, 0, 0, 0}},
        {4, 1, 0, {1, 4, 80 % 7, 0xFF, 200, 200, 50, 50, 0, 0, 0, 0, 0, 0, 0, 0}},
        {5, 2, 1, {1, 5, 200, 200, 200, 200, 3, 1, 0, 0, 0, 0, 0, 0, 0, 0}},
        {6, 3, 1, {1, 6, 200, 200, 200, 200, 2, 1, 0, 0, 0, 0, 0, 0, 0, 0}},
        {6, 3, 2, {1, 6, 400, 400, 200, 200, 1, 2, 0, 0, 0, 0, 0, 0, 0, 0}},
    };
    for (const Case &c : cases) {
        pfh::reset();
        ASSERT_EQ(0, pf_mpi_sys_init());
        // Attaching is refused when the group does not exist, so it has to be made again after
        // each reset.
        make_group();
        ASSERT_EQ(0, sample_comm_region_create(c.num, c.type));
        ASSERT_EQ(0, sample_comm_region_attach_to_chn(c.num, c.type, &chn_)) << c.type;
        const int32_t handle = sample_region_get_handle_base(c.type) + c.i;
        rgn_chn_attr a{};
        ASSERT_TRUE(pfh::rgn_attachment(handle, chn_, &a)) << handle;
        // Compares the whole attribute array, so a word that is set without being expected fails
        // too.
        EXPECT_EQ(c.words, std::vector<uint32_t>(a.word, a.word + RGN_CHN_ATTR_WORDS))
            << "type " << c.type << " i " << c.i;
        EXPECT_EQ(0, sample_comm_region_detach_frm_chn(c.num, c.type, &chn_));
        // With a null attribute pointer this only asks whether the attachment exists.
        EXPECT_FALSE(pfh::rgn_attachment(handle, chn_, nullptr));
    }
}

TEST_F(Region, FailedAttachmentDetachesTheRegionsSoFar)
{
    ASSERT_EQ(0, sample_comm_region_create(4, 2));
    // The third attachment is that of handle 22. The helper then detaches 20, 21 and also 22,
    // which was never attached; this last detach gives the 0xa0038009 line in the middle of the
    // log.
    pfh::inject_fault("pf_mpi_rgn_attach_to_chn", 3, kFault);
    vt::Capture cap;
    EXPECT_EQ(-1, sample_comm_region_attach_to_chn(4, 2, &chn_));
    vt::Output out = cap.stop();
    EXPECT_TRUE(vt::contains_in_order(
        out.out_lines(),
        {{"sample_region_attach_to_chn", "pf_mpi_rgn_attach_to_chn failed with 0xa003800c!"},
         {"sample_region_get_overlayex_chn_attr", "sample_region_attach_to_chn failed!"},
         {"sample_region_detach_from_chn", "pf_mpi_rgn_detach_from_chn failed with 0xa0038009!"},
         {"sample_comm_region_detach_frm_chn", "sample_region_detach_from_chn failed! handle:22"},
         {"sample_comm_region_attach_to_chn", "sample_region_attach_to_chn failed!"}}))
        << out.out;
    // Handle 23 was not reached, so four regions give only three detach calls.
    EXPECT_EQ(3u, pfh::call_count("pf_mpi_rgn_detach_from_chn")) << "handles 20, 21 and 22";
    // The range includes 23, to show that the helper did not go on attaching after the failure.
    for (int32_t h = 20; h < 24; ++h) {
        EXPECT_FALSE(pfh::rgn_attachment(h, chn_, nullptr)) << h;
    }
}

TEST_F(Region, DetachWalksOnAndReportsAFailure)
{
    ASSERT_EQ(0, sample_comm_region_create(3, 1));
    ASSERT_EQ(0, sample_comm_region_attach_to_chn(3, 1, &chn_));
    // Done directly, so the helper finds 41 already detached, reports it by its handle and goes
    // on.
    ASSERT_EQ(0, pf_mpi_rgn_detach_from_chn(41, &chn_));
    vt::Capture cap;
    EXPECT_EQ(-1, sample_comm_region_detach_frm_chn(3, 1, &chn_));
    EXPECT_TRUE(vt::contains_in_order(
        cap.stop().out_lines(),
        {{"sample_comm_region_detach_frm_chn", "sample_region_detach_from_chn failed! handle:41"}}));
    EXPECT_FALSE(pfh::rgn_attachment(42, chn_, nullptr)) << "42 is detached after 41 failed";
}

// Calls the platform itself and not the helpers. Region 40 is of type 1, and each case departs
// from a valid attachment in one respect, so the code returned can have only one cause.
TEST_F(Region, StandInAttachmentRefusals)
{
    ASSERT_EQ(0, sample_comm_region_create(1, 1));
    rgn_chn_attr a{};
    a.word[0] = 1;
    a.word[1] = 1;
    // The group exists, but it has no channel 99.
    media_chn bad{PF_ID_VPSS, 0, 99};
    media_chn never{PF_ID_VPSS, 1, 0}; // a group that was never created
    struct Case {
        const char *what;
        int32_t handle;
        media_chn *chn;
        // Goes into word 1, the type that the attributes claim; it has to agree with the type the
        // region was created with.
        uint32_t type_word;
        uint32_t err;
    } cases[] = {
        {"unknown handle", 41, &chn_, 1, PF_ERR_UNEXIST},
        {"no channel", 40, nullptr, 1, PF_ERR_NULL_PTR},
        {"no such channel", 40, &bad, 1, PF_ERR_INVALID_CHNID},
        {"channel never created", 40, &never, 1, PF_ERR_UNEXIST},
        {"other type", 40, &chn_, 0, PF_ERR_ILLEGAL_PARAM},
    };
    for (const Case &c : cases) {
        a.word[1] = c.type_word;
        EXPECT_EQ(pf_err(PF_ID_RGN, c.err), pf_mpi_rgn_attach_to_chn(c.handle, c.chn, &a)) << c.what;
    }
    // The last case left 0 here, which would be refused as the wrong type.
    a.word[1] = 1;
    // Succeeding here also shows that the refused calls left nothing attached. A second attach,
    // and later a second detach, must then fail.
    ASSERT_EQ(0, pf_mpi_rgn_attach_to_chn(40, &chn_, &a));
    EXPECT_EQ(pf_err(PF_ID_RGN, PF_ERR_EXIST), pf_mpi_rgn_attach_to_chn(40, &chn_, &a));
    EXPECT_EQ(0, pf_mpi_rgn_detach_from_chn(40, &chn_));
    EXPECT_EQ(pf_err(PF_ID_RGN, PF_ERR_UNEXIST), pf_mpi_rgn_detach_from_chn(40, &chn_));
}

TEST_F(Region, IndexedBitmaps)
{
    const std::string file = bmp("a.bmp", 200, 100);
    struct Case {
        uint32_t pixel_format;
        // Rows are packed without padding: 200 pixels are 50 bytes at 2 bits and 100 bytes at 4
        // bits.
        uint32_t row_bytes;
        // The leftmost pixel takes the highest bits: levels 3, 0, 2, 3 are 11 00 10 11, which is
        // 0xCB, and levels 15, 0, 8, 15 are 0xF0, 0x8F.
        std::vector<uint8_t> first; // the first bytes of every row
    } cases[] = {
        // white, black, grey, white: levels 3, 0, 2, 3 and 15, 0, 8, 15
        {13, 50, {0xCB, 0xCB}},
        {14, 100, {0xF0, 0x8F}},
    };
    for (const Case &c : cases) {
        rgn_bitmap b{};
        ASSERT_EQ(0, region_mst_load_bmp(file.c_str(), &b, 0, 0, c.pixel_format));
        EXPECT_EQ(c.pixel_format, b.pixel_format);
        EXPECT_EQ(200u, b.width);
        EXPECT_EQ(100u, b.height);
        const auto *p = static_cast<const uint8_t *>(b.data);
        for (uint32_t y = 0; y < b.height; ++y) {
            for (uint32_t x = 0; x < c.row_bytes; ++x) {
                // Fatal, so a wrong conversion reports its first bad byte and not thousands of
                // them.
                ASSERT_EQ(c.first[x % c.first.size()], p[y * c.row_bytes + x])
                    << c.pixel_format << " " << x << "," << y;
            }
        }
        // The loaded pixel data belongs to the caller, who releases it with free.
        free(b.data);
    }
}

TEST_F(Region, BitmapsIntoRegions)
{
    ASSERT_EQ(0, sample_comm_region_create(8, 0));
    const std::string file = bmp("b.bmp", 8, 2);
    struct Case {
        int32_t handle;
        // Eight pixels take 2 bytes at 2 bits and 4 bytes at 4 bits. Handle 4 holds 16-bit pixels,
        // low byte first: 0xFFFF, 0x8000, 0xC210, 0xFFFF. Grey is the top bit plus 16 in each of
        // three five-bit fields. Its row has 16 bytes, of which the first 8 are compared.
        std::vector<uint8_t> row; // the first row as the canvas holds it
    } cases[] = {
        {1, {0xCB, 0xCB}},
        {3, {0xF0, 0x8F, 0xF0, 0x8F}},
        {4, {0xFF, 0xFF, 0x00, 0x80, 0x10, 0xC2, 0xFF, 0xFF}},
    };
    for (const Case &c : cases) {
        vt::Capture cap;
        // The streamed text is evaluated only when the check fails, so the capture is stopped here
        // only to show what the helper printed.
        EXPECT_EQ(0, sample_comm_region_set_bit_map(c.handle, file.c_str())) << c.handle << cap.stop().out;
        EXPECT_EQ(1u, pfh::rgn_bitmaps_set(c.handle));
        rgn_canvas_info ci{};
        ASSERT_EQ(0, pf_mpi_rgn_get_canvas_info(c.handle, &ci));
        const auto *canvas = reinterpret_cast<const uint8_t *>(ci.virt_addr);
        EXPECT_EQ(c.row, std::vector<uint8_t>(canvas, canvas + c.row.size())) << c.handle;
    }
    EXPECT_EQ(0u, pfh::live_owned_blocks() - pfh::rgn_canvas_blocks()) << "pixel data freed, canvases only";

    // A handle outside the eight-region layout does nothing.
    vt::Capture cap;
    // The file does not exist, so the empty output also shows that no load was tried. The platform
    // count stays at the 3 calls made by the loop.
    EXPECT_EQ(0, sample_comm_region_set_bit_map(9, "no-such.bmp"));
    EXPECT_EQ("", cap.stop().out);
    EXPECT_EQ(3u, pfh::call_count("pf_mpi_rgn_set_bit_map"));
}

TEST_F(Region, BitmapFailures)
{
    ASSERT_EQ(0, sample_comm_region_create(8, 0));
    const std::string file = bmp("c.bmp", 8, 2);
    {
        vt::Capture cap;
        // The failed load does not end the helper. It still calls the platform, and that refusal,
        // 0xa003800a, leads to the last log line and the result -1.
        EXPECT_EQ(-1, sample_comm_region_set_bit_map(0, (dir_ + "/missing.bmp").c_str()));
        vt::Output out = cap.stop();
        EXPECT_TRUE(vt::contains_in_order(
            out.out_lines(),
            {{"region_mst_load_bmp", "get_bmp_info err!"},
             {"sample_comm_region_set_bit_map", "region_mst_load_bmp failed!handle"},
             {"sample_region_set_bit_map", "pf_mpi_rgn_set_bit_map failed with 0xa003800a!"},
             {"sample_comm_region_set_bit_map", "sample_region_set_bit_map failed!handle:0"}}))
            << out.out;
    }
    // The count of 1 starts here, so the platform call made in the block above does not use up the
    // fault.
    pfh::inject_fault("pf_mpi_rgn_set_bit_map", 1, kFault);
    vt::Capture cap;
    EXPECT_EQ(-1, sample_comm_region_set_bit_map(6, file.c_str()));
    vt::Output out = cap.stop();
    EXPECT_TRUE(vt::contains_in_order(
        out.out_lines(), {{"sample_comm_region_set_bit_map", "sample_region_set_bit_map failed!handle:6"}}))
        << out.out;
    EXPECT_EQ(pfh::rgn_canvas_blocks(), pfh::live_owned_blocks()) << "pixel data freed on failure";
}

TEST_F(Region, LoadRefusals)
{
    struct Case {
        const char *what;
        int32_t width, height;
        uint16_t bits;
        uint32_t pixel_format;
        const char *line;
    } cases[] = {
        {"33 bits", 4, 2, 33, 8, "bmp info error!"},
        {"16385 wide", 16385, 1, 24, 8, "bmp info error!"},
        {"8193 high", 4, 8193, 24, 8, "bmp info error!"},
        {"far below zero", 4, -70000, 24, 8, "bmp info error!"},
        {"format 10", 4, 2, 24, 10, "pixel format is not support!"},
    };
    for (const Case &c : cases) {
        std::string path = dir_ + "/refused.bmp";
        vt::BmpLayout layout;
        layout.width = c.width;
        layout.height = c.height;
        layout.bits = c.bits;
        std::vector<uint8_t> bytes = vt::make_bmp(layout);
        // The refusals come before the pixels matter, so large files are cut: 8193 rows of 4
        // pixels at 3 bytes would already be 98316 bytes.
        if (bytes.size() > 4096) {
            bytes.resize(4096);
        }
        ASSERT_TRUE(vt::write_file(path, bytes));
        // Starts with a null data pointer, so the check below fails if a refused load hands
        // anything back.
        rgn_bitmap b{};
        vt::Capture cap;
        EXPECT_EQ(-1, region_mst_load_bmp(path.c_str(), &b, 0, 0, c.pixel_format)) << c.what;
        EXPECT_TRUE(vt::contains_in_order(cap.stop().out_lines(), {{"region_mst_load_bmp", c.line}}))
            << c.what;
        EXPECT_EQ(nullptr, b.data) << c.what;
    }
    // Heights below zero pass the first checks; the loader refuses them.
    // The room made for the picture goes, and nothing is handed back as one.
    for (uint32_t format : {8u, 11u, 13u}) {
        std::string path = dir_ + "/top_down.bmp";
        vt::BmpLayout layout;
        layout.width = 4;
        // In the BMP format a negative height marks a picture stored from the top row down. This
        // one gets past the check that stops -70000.
        layout.height = -2;
        ASSERT_TRUE(vt::write_file(path, vt::make_bmp(layout)));
        rgn_bitmap b{};
        vt::Capture cap;
        // The colour key is switched on as well, so the call must also cope with a key when there
        // is no loaded picture to apply it to.
        EXPECT_EQ(-1, region_mst_load_bmp(path.c_str(), &b, 1, 0xFFFF, format)) << format;
        // Only keeps the messages out of the test's output; the result and the record are what
        // count here.
        cap.stop();
        EXPECT_EQ(nullptr, b.data) << format;
        EXPECT_EQ(0u, b.width) << format;
        EXPECT_EQ(0u, b.height) << format;
    }
}

TEST_F(Region, ColourKey)
{
    // White, black, grey, white in 1-5-5-5: the key is white.
    const std::string file = bmp("k.bmp", 4, 1);
    rgn_bitmap b{};
    // White loads as 0xFFFF, equals the key and loses its top bit, which gives 0x7FFF. Black
    // 0x8000 and grey 0xC210 do not match and keep theirs.
    ASSERT_EQ(0, region_mst_load_bmp(file.c_str(), &b, 1, 0xFFFF, RGN_PIXEL_FORMAT_ARGB1555));
    std::vector<uint16_t> px(static_cast<uint16_t *>(b.data), static_cast<uint16_t *>(b.data) + 4);
    EXPECT_EQ((std::vector<uint16_t>{0x7FFF, 0x8000, 0xC210, 0x7FFF}), px);
    region_mst_apply_colour_key(&b, 0, 0x8000);
    EXPECT_EQ(0x8000, static_cast<uint16_t *>(b.data)[1]) << "flag 0 leaves the key alone";
    // Now black is the key, so 0x8000 becomes 0x0000.
    region_mst_apply_colour_key(&b, 1, 0x8000);
    EXPECT_EQ(0x0000, static_cast<uint16_t *>(b.data)[1]);
    free(b.data);

    // A 32-bit picture is not walked as 16-bit pixels: white 0xFFFFFFFF
    // would have both halves matched against a key of 0xFFFF.
    auto words = [](const rgn_bitmap &m) {
        return std::vector<uint32_t>(static_cast<uint32_t *>(m.data), static_cast<uint32_t *>(m.data) + 4);
    };
    rgn_bitmap plain{};
    rgn_bitmap keyed{};
    // The same file is loaded once without and once with the key, so any effect of the key would
    // show as a difference.
    ASSERT_EQ(0, region_mst_load_bmp(file.c_str(), &plain, 0, 0, RGN_PIXEL_FORMAT_ARGB8888));
    ASSERT_EQ(0, region_mst_load_bmp(file.c_str(), &keyed, 1, 0xFFFF, RGN_PIXEL_FORMAT_ARGB8888));
    const std::vector<uint32_t> before = words(plain);
    // Makes the comparison below meaningful: if no half of a pixel equalled the key, a walk in
    // 16-bit steps would change nothing and go unnoticed.
    EXPECT_EQ(0xFFFFu, before[0] & 0xFFFF) << "white: the low half equals the key";
    EXPECT_EQ(before, words(keyed));
    // Calling the key function directly must leave the 32-bit picture alone too, not just the
    // load.
    region_mst_apply_colour_key(&plain, 1, 0xFFFF);
    EXPECT_EQ(before, words(plain));
    free(plain.data);
    free(keyed.data);
}

TEST_F(Region, CanvasFromFile)
{
    ASSERT_EQ(0, sample_comm_region_create(1, 2));
    const std::string file = bmp("d.bmp", 8, 3);
    ASSERT_EQ(0, sample_comm_region_get_up_canvas(20, file.c_str()));
    EXPECT_NE(std::string::npos, pfh::summary().find("region 20 200x200 updates 1"));
    rgn_canvas_info ci{};
    ASSERT_EQ(0, pf_mpi_rgn_get_canvas_info(20, &ci));
    // What the update published, not the other canvas the get now hands out.
    const uint8_t *canvas = pfh::rgn_published_canvas(20);
    ASSERT_NE(nullptr, canvas);
    // Regions of this type have two canvases. If both pointers were the same, the checks below
    // would not be looking at a separate, published one.
    ASSERT_NE(reinterpret_cast<const uint8_t *>(ci.virt_addr), canvas);
    for (uint32_t y = 0; y < 3; ++y) {
        // The first three pixels of the row, low byte first: white 0xFFFF, black 0x8000 and grey
        // 0xC210. Rows lie ci.stride bytes apart, which is 448 for 200 pixels of 16 bits.
        EXPECT_EQ((std::vector<uint8_t>{0xFF, 0xFF, 0x00, 0x80, 0x10, 0xC2}),
                  std::vector<uint8_t>(canvas + y * ci.stride, canvas + y * ci.stride + 6))
            << y;
    }
    EXPECT_EQ(0xA5, canvas[3 * ci.stride]) << "rows below the bitmap are left as they were";
    // Follows the test's own get above, and comes before the cases below take their update counts.
    ASSERT_EQ(0, pf_mpi_rgn_update_canvas(20));

    // One pixel wider than the 200 x 200 canvas, while its height would fit.
    const std::string wide = bmp("wide.bmp", 201, 3);
    struct Case {
        const char *what;
        uint32_t handle;
        std::string file;
        // A platform call to make fail once, or null where the input itself is the cause.
        const char *fault;
        std::vector<vt::LogLine> lines;
    } cases[] = {
        {"no region",
         21,
         file,
         nullptr,
         {{"sample_comm_region_get_up_canvas", "pf_mpi_rgn_get_canvas_info failed with 0xa0038009!"}}},
        {"no file",
         20,
         dir_ + "/none.bmp",
         nullptr,
         {{"region_mst_update_canvas", "get_bmp_info err!"},
          {"sample_comm_region_get_up_canvas", "region_mst_update_canvas failed with 0xffffffff!"}}},
        {"wider than the canvas",
         20,
         wide,
         nullptr,
         {{"", "Bitmap's size(201, 3) is bigger than canvas's size(200, 200)"},
          {"sample_comm_region_get_up_canvas", "region_mst_update_canvas failed with 0xffffffff!"}}},
        {"update refused",
         20,
         file,
         "pf_mpi_rgn_update_canvas",
         {{"sample_comm_region_get_up_canvas", "pf_mpi_rgn_update_canvas failed with 0xa003800c!"}}},
    };
    for (const Case &c : cases) {
        // Taken afresh for each case, since updates from earlier steps are already in the count.
        const uint64_t updates = pfh::call_count("pf_mpi_rgn_update_canvas");
        if (c.fault != nullptr) {
            pfh::inject_fault(c.fault, 1, kFault);
        }
        vt::Capture cap;
        EXPECT_EQ(-1, sample_comm_region_get_up_canvas(c.handle, c.file.c_str())) << c.what;
        vt::Output out = cap.stop();
        EXPECT_TRUE(vt::contains_in_order(out.out_lines(), c.lines)) << c.what << "\n" << out.out;
        // The case with a fault is left out, because there the helper does reach the update call
        // and the count rises.
        if (c.fault == nullptr) {
            EXPECT_EQ(updates, pfh::call_count("pf_mpi_rgn_update_canvas"))
                << c.what << ": nothing published";
        }
    }

    // The one-region read-and-publish.
    EXPECT_EQ(0, sample_region_get_up_canvas_info(20, &ci));
    vt::Capture cap;
    // Handle 33 was never created, so the get fails. The expected text stops before the code,
    // which is not compared.
    EXPECT_EQ(-1, sample_region_get_up_canvas_info(33, &ci));
    EXPECT_TRUE(vt::contains_in_order(cap.stop().out_lines(), {{"sample_region_get_up_canvas_info",
                                                                "pf_mpi_rgn_get_canvas_info failed with"}}));
}

} // namespace
