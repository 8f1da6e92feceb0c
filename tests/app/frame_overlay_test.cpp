#include "app/frame_overlay.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/person_box.h"
#include "pf/rgn.h"
#include "pf/sys.h"
#include "pf_host/test_api.h"
#include "pf_host/vgs.h"
#include "test_support/bmp_writer.h"
#include "test_support/capture.h"
#include "test_support/nv21_frame.h"
#include "test_support/temp_dir.h"

namespace
{

class Overlay : public ::testing::Test
{
  protected:
    // The count image is written under a relative name, so each test needs a working directory of
    // its own, in place before set-up runs.
    vt::TempCwd cwd;
    void SetUp() override
    {
        ASSERT_FALSE(cwd.path.empty());
        pfh::reset();
        ASSERT_EQ(0, pf_mpi_sys_init());
        // Network pixels per frame pixel, 0.325 across and about 0.578 down; dividing a box
        // coordinate by its factor gives the frame position.
        width_scale = 416.0f / 1280.0f;
        height_scale = 416.0f / 720.0f;
        people_count = 0;
    }
    void TearDown() override { pf_mpi_sys_exit(); }
    void persons(std::initializer_list<person_box> boxes)
    {
        people_count = 0;
        for (const person_box &b : boxes) {
            // The global array is filled without a bounds check, so a list must fit it. Entries
            // past people_count keep their old values.
            personBoxes[people_count++] = b;
        }
    }
    // The count image: four quadrants white, red, blue, black.
    static vt::Rgba quadrant(int x, int y)
    {
        if (y < 15) {
            return x < 75 ? vt::Rgba{255, 255, 255, 0} : vt::Rgba{255, 0, 0, 0};
        }
        return x < 75 ? vt::Rgba{0, 0, 255, 0} : vt::Rgba{0, 0, 0, 0};
    }
    void write_count_image()
    {
        vt::BmpLayout layout;
        layout.width = 150;
        layout.height = 30;
        layout.pixel = quadrant;
        // A fatal assertion leaves only this helper: the failure is recorded, but the calling test
        // carries on without the image.
        ASSERT_TRUE(vt::write_file("pelk.bmp", vt::make_bmp(layout)));
    }
};

TEST_F(Overlay, CornersOfTheNetworkPictureOnTheFrame)
{
    struct Case {
        person_box box;
        vis_point want[4];
    };
    // Corners run clockwise from the top left and land on even positions: 100 / 0.325 = 307.7
    // gives 306, and 150 / 0.578 = 259.6 gives 258. Coordinates past the picture stop at 1280 and
    // 720.
    const Case cases[] = {
        {{100, 50, 200, 150}, {{306, 86}, {614, 86}, {614, 258}, {306, 258}}},
        {{0, 0, 416, 416}, {{0, 0}, {1280, 0}, {1280, 720}, {0, 720}}},
        {{0, 0, 415, 415}, {{0, 0}, {1276, 0}, {1276, 718}, {0, 718}}},
        {{0, 0, 65535, 65535}, {{0, 0}, {1280, 0}, {1280, 720}, {0, 720}}}, // a box of -1 stays on the frame
    };
    for (const Case &c : cases) {
        persons({c.box});
        vis_point got[4] = {};
        fill_rect(got, 1);
        for (int k = 0; k < 4; ++k) {
            EXPECT_EQ(c.want[k].x, got[k].x) << c.box.x1 << "," << c.box.y1 << " corner " << k;
            EXPECT_EQ(c.want[k].y, got[k].y) << c.box.x1 << "," << c.box.y1 << " corner " << k;
        }
    }
    vt::Capture cap;
    fill_rect(nullptr, 1);
    EXPECT_EQ("rect NULL error \n", cap.stop().out);
}

TEST_F(Overlay, CoversAndCountLandOnTheFrame)
{
    write_count_image();
    vt::Nv21Frame f(1280, 720, 16, 128, 128);
    ASSERT_NE(nullptr, f.px);
    // A normal box, one whose far corner is out of range, and one whose right edge lies left of
    // its left edge. Only the first two should become covers.
    persons({{100, 50, 200, 150}, {300, 300, 65535, 65535}, {50, 50, 40, 60}});
    vt::Capture cap;
    ASSERT_EQ(0, frame_cover_box(&f.info, 0xFF00));
    std::string out = cap.stop().out;
    EXPECT_EQ("", out);
    // Green in BT.601 limited range inside the first cover, its edges
    // included; untouched just outside.
    for (auto [x, y] : {std::pair{306u, 86u}, {613u, 257u}, {450u, 200u}}) {
        EXPECT_EQ(145, f.y(x, y)) << x << "," << y;
        EXPECT_EQ(54, f.u(x, y)) << x << "," << y;
        EXPECT_EQ(34, f.v(x, y)) << x << "," << y;
    }
    // Each probe sits one pixel beyond a different edge: left, right, top, bottom. The far corner
    // (614, 258) is exclusive, so 613 and 257 above are the last covered column and row.
    for (auto [x, y] : {std::pair{305u, 100u}, {614u, 100u}, {400u, 85u}, {400u, 258u}}) {
        EXPECT_EQ(16, f.y(x, y)) << x << "," << y;
    }
    // The words the graphics engine was given, as they were given: a
    // colour one off would still render as the same green.
    const std::vector<vgs_cover> covers = pfh::vgs_covers_received();
    ASSERT_EQ(2u, covers.size());
    for (const vgs_cover &c : covers) {
        EXPECT_EQ(0xFF00u, c.color);
        EXPECT_EQ(1u, c.cover_type);
        EXPECT_EQ(0u, c.hollow);
        EXPECT_EQ(2u, c.line_width);
    }
    EXPECT_EQ(306u, covers[0].point[0].x);
    EXPECT_EQ(86u, covers[0].point[0].y);
    EXPECT_EQ(614u, covers[0].point[2].x);
    EXPECT_EQ(258u, covers[0].point[2].y);
    // The damaged second box is clamped to the frame's corner.
    EXPECT_EQ(145, f.y(1279, 719));
    // The reversed third box draws nothing.
    EXPECT_EQ(1u, pfh::call_count("pf_mpi_vgs_end_job"));
    EXPECT_EQ(2u, pfh::call_count("pf_mpi_vgs_add_cover_task"));
    // The count image at (20, 20), rows top first, colours by quadrant.
    struct Probe {
        uint32_t x, y;
        uint8_t Y;
    };
    // One probe in each outer corner, plus (74, 14), the last white pixel before the quadrants
    // change. With the rows upside down, (0, 0) would read blue's 41 instead of white's 235.
    for (const Probe &p : {Probe{0, 0, 235}, {149, 0, 81}, {0, 29, 41}, {149, 29, 16}, {74, 14, 235}}) {
        EXPECT_EQ(p.Y, f.y(20 + p.x, 20 + p.y)) << p.x << "," << p.y;
    }
    // Canvas beyond the bitmap is transparent.
    EXPECT_EQ(16, f.y(20 + 150, 20 + 10));
    EXPECT_EQ(16, f.y(20 + 100, 20 + 150));
    EXPECT_EQ(128, f.u(20 + 100, 20 + 150));
}

TEST_F(Overlay, JobProtocol)
{
    const int32_t kFault = pf_err(PF_ID_VGS, PF_ERR_BUSY);
    struct Case {
        const char *name;
        const char *fault_op;
        int fault_nth;
        int persons;
        bool count_image;
        int turns;
        int32_t result;
        uint64_t ends, cancels, covers_ok, osds;
        bool drawn;
        std::vector<vt::LogLine> lines;
    };
    // Failures split in two kinds. One in the job calls is returned to the caller; one in
    // preparing the count image is only logged, and the covers are still drawn with result 0. The
    // result checked is that of the last turn.
    const Case cases[] = {
        {"begin fails", "pf_mpi_vgs_begin_job", 1, 2, true, 1, kFault, 0, 0, 0, 0, false, {}},
        {"second cover fails", "pf_mpi_vgs_add_cover_task", 2, 2, true, 1, kFault, 0, 1, 1, 0, false, {}},
        {"canvas get fails",
         "pf_mpi_rgn_get_canvas_info",
         1,
         2,
         true,
         1,
         0,
         1,
         0,
         2,
         0,
         true,
         {{"sample_vgs_prepare_osd_info", ", error"}, {"sample_vgs_add_osd_task", ", error"}}},
        {"count image missing",
         nullptr,
         0,
         2,
         false,
         1,
         0,
         1,
         0,
         2,
         0,
         true,
         {{"sample_vgs_load_bmp", "get_bmp_info err!"},
          // No line end after the failure: the next line follows on.
          {"sample_vgs_prepare_osd_info",
           "sample_vgs_load_bmp failed, ret:0xffffffff[sample_vgs_add_osd_task] ["}}},
        {"end fails", "pf_mpi_vgs_end_job", 1, 2, true, 1, kFault, 1, 1, 2, 1, false, {}},
        {"no persons", nullptr, 0, 0, true, 1, 0, 1, 0, 0, 1, false, {}},
        {"second turn", nullptr, 0, 1, true, 2, 0, 2, 0, 2, 2, true, {}},
        {"canvas get fails on the turn that made the region",
         "pf_mpi_rgn_get_canvas_info",
         1,
         1,
         true,
         2,
         0,
         2,
         0,
         2,
         1,
         true,
         {{"sample_vgs_prepare_osd_info", ", error"}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Set-up ran once for the whole table, but the counts below are per case, so the platform
        // starts afresh here. The image is removed too, or the missing-image case would find the
        // previous one.
        pfh::reset();
        ASSERT_EQ(0, pf_mpi_sys_init());
        remove("pelk.bmp");
        if (c.count_image) {
            write_count_image();
        }
        if (c.persons == 2) {
            persons({{100, 50, 200, 150}, {250, 250, 300, 300}});
        } else if (c.persons == 1) {
            persons({{100, 50, 200, 150}});
        } else {
            persons({});
        }
        if (c.fault_op) {
            pfh::inject_fault(c.fault_op, c.fault_nth, kFault);
        }
        vt::Nv21Frame f(1280, 720);
        ASSERT_NE(nullptr, f.px);
        int32_t r = 0;
        vt::Capture cap;
        for (int t = 0; t < c.turns; ++t) {
            r = frame_cover_box(&f.info, 0xFF00);
        }
        vt::Output o = cap.stop();
        EXPECT_EQ(c.result, r);
        EXPECT_EQ(c.ends, pfh::call_count("pf_mpi_vgs_end_job"));
        EXPECT_EQ(c.cancels, pfh::call_count("pf_mpi_vgs_cancel_job"));
        // A begin call that fails is still counted, so that case takes it off again: 1 * 0 on the
        // left, 1 - 1 on the right. In the other rows nothing is subtracted and there is one begin
        // per turn.
        EXPECT_EQ(uint64_t(c.turns) * (c.fault_op && !strcmp(c.fault_op, "pf_mpi_vgs_begin_job") ? 0 : 1),
                  pfh::call_count("pf_mpi_vgs_begin_job") - (c.result != 0 && c.ends == 0 && c.cancels == 0));
        EXPECT_EQ(c.osds, pfh::call_count("pf_mpi_vgs_add_osd_task"));
        // Every canvas handed out is given back.
        EXPECT_EQ(pfh::call_count("pf_mpi_rgn_get_canvas_info") -
                      (c.fault_op && !strcmp(c.fault_op, "pf_mpi_rgn_get_canvas_info")),
                  pfh::call_count("pf_mpi_rgn_update_canvas"));
        // Every job begun is ended or cancelled: none is left open.
        EXPECT_NE(std::string::npos, pfh::summary().find(", 0 open")) << pfh::summary();
        // This pixel lies inside the first box's cover, 306..613 by 86..257. Where the second
        // cover fails, the first was already accepted, yet the pixel must not turn green: covers
        // reach the frame only through a job that ends successfully.
        EXPECT_EQ(c.drawn, f.y(450, 200) == 145);
        if (c.persons > 0 && c.covers_ok == 0) {
            EXPECT_EQ(16, f.y(450, 200));
        }
        if (c.osds > 0) {
            // The canvas beyond the bitmap is transparent, whichever turn
            // first handed it out.
            EXPECT_EQ(16, f.y(20 + 100, 20 + 150));
        }
        EXPECT_TRUE(vt::contains_in_order(o.out_lines(), c.lines)) << o.out;
        pf_mpi_sys_exit();
    }
}

TEST_F(Overlay, NoCountImageThisTurnMeansNoOverlay)
{
    write_count_image();
    vt::Nv21Frame f(1280, 720);
    persons({});
    // The image file is there, so the false argument alone must keep the region from being
    // created. A drawn overlay would put white, 235, at (20, 20).
    ASSERT_EQ(0, frame_cover_box_ex(&f.info, 0xFF00, false));
    EXPECT_EQ(0u, pfh::call_count("pf_mpi_vgs_add_osd_task"));
    EXPECT_EQ(0u, pfh::call_count("pf_mpi_rgn_create"));
    EXPECT_EQ(16, f.y(20, 20));
}

} // namespace
