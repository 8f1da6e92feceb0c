// The stand-in's graphics engine and regions: the refusals a real platform
// gives, and what ending a job draws.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "pf/rgn.h"
#include "pf/sys.h"
#include "pf/vgs.h"
#include "pf_host/test_api.h"
#include "test_support/nv21_frame.h"

namespace
{

class VgsRgn : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        pfh::reset();
        ASSERT_EQ(0, pf_mpi_sys_init());
    }
    void TearDown() override { pf_mpi_sys_exit(); }

    // Input and output are the same frame because the engine draws in place; JobRefusals shows
    // that two different frames are turned down.
    static vgs_task task_of(const video_frame_info &f)
    {
        vgs_task t{};
        t.img_in = f;
        t.img_out = f;
        return t;
    }
    // The corners run from top left round to bottom left. The right and bottom edges are
    // exclusive, so quad(8, 4, 20, 10) paints columns 8 to 19 and rows 4 to 9.
    static vgs_cover quad(uint32_t x1, uint32_t y1, uint32_t x2, uint32_t y2, uint32_t colour)
    {
        vgs_cover c{};
        c.cover_type = VGS_COVER_QUAD;
        c.line_width = 2;
        c.point[0] = {x1, y1};
        c.point[1] = {x2, y1};
        c.point[2] = {x2, y2};
        c.point[3] = {x1, y2};
        c.color = colour;
        return c;
    }
};

TEST_F(VgsRgn, CoverColoursInLimitedRange)
{
    struct Case {
        uint32_t rgb;
        uint8_t y, u, v;
    };
    // These are BT.601 studio-range values. Red, for example, has Y = 16 + 0.299 x 219, about 81,
    // and V = 128 + 112 = 240, while greys keep both chroma values at 128.
    const Case cases[] = {{0xFFFFFF, 235, 128, 128},
                          {0x000000, 16, 128, 128},
                          {0xFF0000, 81, 90, 240},
                          {0x00FF00, 145, 54, 34},
                          {0x0000FF, 41, 240, 110}};
    for (const Case &c : cases) {
        // The frame starts at 100 in all planes, a value no case expects, so painted and untouched
        // samples cannot be confused.
        vt::Nv21Frame f(64, 32, 100, 100, 100);
        vgs_handle h;
        ASSERT_EQ(0, pf_mpi_vgs_begin_job(&h));
        vgs_task t = task_of(f.info);
        vgs_cover cv = quad(8, 4, 20, 10, c.rgb);
        ASSERT_EQ(0, pf_mpi_vgs_add_cover_task(h, &t, &cv, 1));
        EXPECT_EQ(100, f.y(8, 4)) << "drawn before the job ended";
        ASSERT_EQ(0, pf_mpi_vgs_end_job(h));
        EXPECT_EQ(c.y, f.y(8, 4)) << std::hex << c.rgb;
        // The last painted pixel; the checks below look one pixel to its right, one left of the
        // quad and one row under it.
        EXPECT_EQ(c.y, f.y(19, 9));
        EXPECT_EQ(c.u, f.u(8, 4));
        // The quad's edges are even, so no chroma sample is shared with the outside. The one at
        // (18, 8) is the last inside and the one at (20, 10) lies beyond the corner.
        EXPECT_EQ(c.v, f.v(18, 8));
        EXPECT_EQ(100, f.y(20, 9));
        EXPECT_EQ(100, f.y(7, 4));
        EXPECT_EQ(100, f.y(8, 10));
        EXPECT_EQ(100, f.u(20, 10));
    }
}

TEST_F(VgsRgn, JobRefusals)
{
    vt::Nv21Frame f(64, 32), other(64, 32);
    const int32_t unexist = pf_err(PF_ID_VGS, PF_ERR_UNEXIST);
    vgs_task t = task_of(f.info);
    vgs_cover ok = quad(0, 0, 64, 32, 0xFF);

    vgs_handle h;
    ASSERT_EQ(0, pf_mpi_vgs_begin_job(&h));
    EXPECT_EQ(unexist, pf_mpi_vgs_add_cover_task(h + 1000, &t, &ok, 1));
    vgs_task mixed = t;
    mixed.img_out = other.info;
    EXPECT_NE(0, pf_mpi_vgs_add_cover_task(h, &mixed, &ok, 1));
    vgs_cover outside = quad(0, 0, 66, 32, 0xFF);
    EXPECT_NE(0, pf_mpi_vgs_add_cover_task(h, &t, &outside, 1));
    vgs_task bogus = t;
    // Both addresses change together, so the task is refused for its memory and not because input
    // and output differ.
    bogus.img_in.phys_addr[0] = bogus.img_out.phys_addr[0] = 0x1234; // in no live block
    bogus.img_in.phys_addr[1] = bogus.img_out.phys_addr[1] = 0;
    EXPECT_NE(0, pf_mpi_vgs_add_cover_task(h, &bogus, &ok, 1));
    vgs_osd off_frame{};
    // 60 + 8 = 68 passes the 64 columns of the frame. The stride of 32 is right for 8 pixels of 4
    // bytes, which leaves the position as the fault.
    off_frame.x = 60;
    off_frame.width = 8;
    off_frame.height = 2;
    off_frame.pixel_format = RGN_PIXEL_FORMAT_ARGB8888;
    off_frame.stride = 32;
    off_frame.phys_addr = f.info.phys_addr[0];
    EXPECT_NE(0, pf_mpi_vgs_add_osd_task(h, &t, &off_frame, 1));
    // The refusals above leave the job usable: it still accepts a valid task and ends normally.
    ASSERT_EQ(0, pf_mpi_vgs_add_cover_task(h, &t, &ok, 1));
    ASSERT_EQ(0, pf_mpi_vgs_end_job(h));
    EXPECT_EQ(unexist, pf_mpi_vgs_add_cover_task(h, &t, &ok, 1)) << "ended job";
    EXPECT_EQ(unexist, pf_mpi_vgs_end_job(h));
    EXPECT_EQ(unexist, pf_mpi_vgs_cancel_job(h));

    // A bounded number of open jobs; each shows in the summary.
    std::vector<vgs_handle> open(VGS_MAX_JOBS);
    // The job above has ended and given up its place, so the full number can be opened here and
    // only the extra one fails.
    for (auto &j : open) {
        ASSERT_EQ(0, pf_mpi_vgs_begin_job(&j));
    }
    vgs_handle extra;
    EXPECT_NE(0, pf_mpi_vgs_begin_job(&extra));
    EXPECT_NE(std::string::npos, pfh::summary().find(std::to_string(VGS_MAX_JOBS) + " open"));
    for (auto j : open) {
        EXPECT_EQ(0, pf_mpi_vgs_cancel_job(j));
    }
}

TEST_F(VgsRgn, CancelledAndFailedEndsDrawNothing)
{
    vt::Nv21Frame f(64, 32, 50);
    vgs_task t = task_of(f.info);
    vgs_cover c = quad(0, 0, 64, 32, 0xFFFFFF);
    vgs_handle h;
    ASSERT_EQ(0, pf_mpi_vgs_begin_job(&h));
    ASSERT_EQ(0, pf_mpi_vgs_add_cover_task(h, &t, &c, 1));
    ASSERT_EQ(0, pf_mpi_vgs_cancel_job(h));
    EXPECT_EQ(50, f.y(10, 10));

    ASSERT_EQ(0, pf_mpi_vgs_begin_job(&h));
    ASSERT_EQ(0, pf_mpi_vgs_add_cover_task(h, &t, &c, 1));
    // The fault is set after the task was accepted, so it strikes the end call alone.
    pfh::inject_fault("pf_mpi_vgs_end_job", 1, pf_err(PF_ID_VGS, PF_ERR_BUSY));
    EXPECT_NE(0, pf_mpi_vgs_end_job(h));
    EXPECT_EQ(50, f.y(10, 10));
    // After a failed end the caller still owns the job and has to cancel it, or it would go on
    // counting as open.
    EXPECT_EQ(0, pf_mpi_vgs_cancel_job(h)) << "a job whose end failed stays cancellable";
    // The leading comma and space keep a count such as 10 open from matching.
    EXPECT_NE(std::string::npos, pfh::summary().find(", 0 open"));
}

TEST_F(VgsRgn, RegionsAndCanvasOverlay)
{
    rgn_attr a{};
    a.type = RGN_TYPE_OVERLAYEX;
    a.pixel_format = RGN_PIXEL_FORMAT_ARGB8888;
    a.width = 8;
    a.height = 4;
    a.canvas_num = 2;
    ASSERT_EQ(0, pf_mpi_rgn_create(0, &a));
    // Same handle with another width: the create must fail, and the width read back must still be
    // 8, not 16.
    rgn_attr b = a;
    b.width = 16;
    EXPECT_EQ(pf_err(PF_ID_RGN, PF_ERR_EXIST), pf_mpi_rgn_create(0, &b));
    rgn_attr now{};
    ASSERT_EQ(0, pf_mpi_rgn_get_attr(0, &now));
    EXPECT_EQ(8u, now.width) << "a refused create changes nothing";
    // Handles run from 0 up to one below RGN_MAX_HANDLE.
    EXPECT_NE(0, pf_mpi_rgn_create(RGN_MAX_HANDLE, &a));
    EXPECT_NE(0, pf_mpi_rgn_update_canvas(0)) << "nothing handed out yet";

    rgn_canvas_info c1{}, c2{};
    // Asking twice without an update in between gives the same canvas, even though the region has
    // two.
    ASSERT_EQ(0, pf_mpi_rgn_get_canvas_info(0, &c1));
    ASSERT_EQ(0, pf_mpi_rgn_get_canvas_info(0, &c2));
    EXPECT_EQ(c1.phys_addr, c2.phys_addr);
    EXPECT_GE(c1.stride, 8u * 4);
    EXPECT_GE(c1.size, uint64_t{c1.stride} * 4);
    // The two addresses differ, so code that mixes them up cannot pass by luck.
    EXPECT_NE(c1.phys_addr, c1.virt_addr);
    // The canvas is real contiguous memory, reachable by its physical address.
    void *m = pf_mpi_sys_mmap(c1.phys_addr, static_cast<uint32_t>(c1.size));
    ASSERT_NE(nullptr, m);
    pf_mpi_sys_munmap(m, static_cast<uint32_t>(c1.size));

    // Transparent everywhere but one opaque red pixel and one half-alpha white.
    auto *px = reinterpret_cast<uint8_t *>(static_cast<uintptr_t>(c1.virt_addr));
    memset(px, 0, c1.size);
    // Pixels lie in memory as blue, green, red, alpha.
    uint8_t red[4] = {0, 0, 255, 255}, white[4] = {255, 255, 255, 128};
    // Row 2, pixel 4 of the canvas lands at (10 + 4, 6 + 2) = (14, 8) in the frame. The white
    // pixel, row 0 and pixel 1, lands at (11, 6).
    memcpy(px + c1.stride * 2 + 4 * 4, red, 4);
    memcpy(px + 4 * 1, white, 4);
    ASSERT_EQ(0, pf_mpi_rgn_update_canvas(0));

    vt::Nv21Frame f(64, 32, 16);
    vgs_task t = task_of(f.info);
    vgs_osd o{};
    o.x = 10;
    o.y = 6;
    o.width = 8;
    o.height = 4;
    o.pixel_format = RGN_PIXEL_FORMAT_ARGB8888;
    o.phys_addr = c1.phys_addr;
    o.stride = c1.stride;
    o.fg_alpha = 255;
    // The results below follow each pixel's own alpha: this value neither dims the opaque red nor
    // tints the transparent pixels.
    o.bg_alpha = 128;
    vgs_handle h;
    ASSERT_EQ(0, pf_mpi_vgs_begin_job(&h));
    ASSERT_EQ(0, pf_mpi_vgs_add_osd_task(h, &t, &o, 1));
    ASSERT_EQ(0, pf_mpi_vgs_end_job(h));
    EXPECT_EQ(81, f.y(14, 8));
    // Full red chroma, not weakened by the three transparent pixels that share this 2 x 2 block.
    EXPECT_EQ(240, f.v(14, 8));
    // White over luma 16 at alpha 128: (30080 + 2032 + 127) / 255 = 126, where the added 127
    // rounds to nearest.
    EXPECT_EQ((235 * 128 + 16 * 127 + 127) / 255, f.y(11, 6));
    EXPECT_EQ(16, f.y(10, 6));
    EXPECT_EQ(16, f.y(13, 9));
    EXPECT_NE(std::string::npos, pfh::summary().find("regions: 1 live"));

    EXPECT_EQ(0, pf_mpi_rgn_destroy(0));
    EXPECT_NE(0, pf_mpi_rgn_get_canvas_info(0, &c1));
}

// Leaving the media system drops the region without a destroy call, and no region can be created
// until it is started again.
TEST_F(VgsRgn, RegionsGoWithTheMediaSystem)
{
    rgn_attr a{};
    a.type = RGN_TYPE_OVERLAYEX;
    a.pixel_format = RGN_PIXEL_FORMAT_ARGB1555;
    a.width = 8;
    a.height = 4;
    ASSERT_EQ(0, pf_mpi_rgn_create(3, &a));
    ASSERT_EQ(0, pf_mpi_sys_exit());
    EXPECT_NE(std::string::npos, pfh::summary().find("regions: 0 live"));
    EXPECT_NE(0, pf_mpi_rgn_create(3, &a)) << "no media system";
    // Started again so that the exit in TearDown() has a running system to close.
    ASSERT_EQ(0, pf_mpi_sys_init());
}

} // namespace
