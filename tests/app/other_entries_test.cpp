// The other detector entries, each run on the host stand-in in a fresh
// directory of demo data whose sample images hold marker rectangles: the
// lines they print, the boxes that come back, and that every run leaves
// nothing allocated and its records without block addresses.
#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/sample_vis_npu_yolo_entries.h"
#include "app/sample_vis_npu_yolov3.h"
#include "common/person_box.h"
#include "demo_data/demo_data.h"
#include "pf_host/memory.h"
#include "pf_host/npu.h"
#include "pf_host/test_api.h"
#include "test_support/capture.h"
#include "test_support/temp_dir.h"
#include "vis/sample_common_vis_pipeline.h"

namespace
{

// Half-open, so the painting loops can use < and the corners can be compared directly with the
// reported boxes. With x1 = 40 and x2 = 120, the columns painted are 40 to 119, which is 80
// pixels.
struct Rect {
    int x1, y1, x2, y2; // x2, y2 one past the last pixel
    pfh::npu_marker marker;
};

// The position in this table is the class number the tests expect: the software check takes
// kScene[c] as the box of class c, and the hardware check takes kScene[0] as the person. The
// rectangles do not overlap, and all end at or before 380, so they fit both image sides in use,
// 416 and 448.
const Rect kScene[] = {
    {40, 60, 120, 200, pfh::npu_person_marker},
    {200, 40, 300, 120, pfh::npu_other_markers[1]},  // class 1
    {250, 250, 380, 380, pfh::npu_other_markers[0]}, // class 2
};

// Three planes R, G, B of side x side: grey with the marker rectangles.
std::vector<unsigned char> scene_image(int side)
{
    std::vector<unsigned char> img(3u * side * side, 128);
    for (const Rect &r : kScene) {
        const unsigned char rgb[3] = {r.marker.r, r.marker.g, r.marker.b};
        for (int c = 0; c < 3; ++c) {
            for (int y = r.y1; y < r.y2; ++y) {
                for (int x = r.x1; x < r.x2; ++x) {
                    // Plane c starts at c * side * side, and the row and column follow inside it.
                    // For side 416, c = 1, y = 60, x = 40 this gives (416 + 60) * 416 + 40 =
                    // 198056. The cast makes the whole index size_t arithmetic.
                    img[(static_cast<size_t>(c) * side + y) * side + x] = rgb[c];
                }
            }
        }
    }
    return img;
}

// The person rectangle gives "40 60 120 200 "; the space after the last number is part of the
// expected text.
std::string box_text(const Rect &r)
{
    return std::to_string(r.x1) + " " + std::to_string(r.y1) + " " + std::to_string(r.x2) + " " +
           std::to_string(r.y2) + " ";
}

// Block addresses left in a network's records.
struct Records {
    // Pointers to the global records, not copies, so released() reads their state after the run
    // although the table was built before it.
    const vis_npu_model *model;
    const npu_param *param;
    const vis_mem_info *sw_block;
};

// True only if every address listed is zero. Of the outputs, just the first of the first segment
// is looked at. The software block is checked for the hardware entries too, which must not leave
// an address there either.
bool released(const Records &r)
{
    return r.model->model_buf.virt_addr == 0 && r.model->model_buf.phys_addr == 0 &&
           r.param->task_buf.virt_addr == 0 && r.param->tmp_buf.virt_addr == 0 &&
           r.param->seg_data[0].dst[0].virt_addr == 0 && r.sw_block->virt_addr == 0 &&
           r.sw_block->phys_addr == 0;
}

// One row per entry. The name also yields the name of its inner routine (see proc_of), net goes
// into the expected log texts, and software decides whether the result is looked for in printed
// boxes or in personBoxes.
struct Entry {
    const char *name;
    void (*run)(void);
    const char *net;
    const char *image;
    int side;
    bool software;
    Records records;
};

// Tests pick rows by position: kEntries[1] is the software YOLO v2 entry and kEntries[2] the
// software YOLO v1 one, so a new row belongs at the end. The software and hardware rows of one
// network share their global records and their image, so what one run leaves behind is what the
// next one starts from.
const Entry kEntries[] = {
    {"sample_vis_npu_yolov3_detect_out_sw",
     sample_vis_npu_yolov3_detect_out_sw,
     "yolov3",
     "data/npu_image/rgb_planar/dog_bike_car_416x416.bgr",
     416,
     true,
     {&g_yolov3_model, &g_yolov3_npu_param, &g_yolov3_sw_param.get_result_tmp_buf}},
    {"sample_vis_npu_yolov2_detect_out_sw",
     sample_vis_npu_yolov2_detect_out_sw,
     "yolov2",
     "data/npu_image/rgb_planar/street_cars_416x416.bgr",
     416,
     true,
     {&g_yolov2_model, &g_yolov2_npu_param, &g_yolov2_sw_param.get_result_tmp_buf}},
    {"sample_vis_npu_yolov1_detect_out_sw",
     sample_vis_npu_yolov1_detect_out_sw,
     "yolov1",
     "data/npu_image/rgb_planar/dog_bike_car_448x448.bgr",
     448,
     true,
     {&g_yolov1_model, &g_yolov1_npu_param, &g_yolov1_sw_param.get_result_tmp_buf}},
    {"sample_vis_npu_yolov2_detect_out_hw",
     sample_vis_npu_yolov2_detect_out_hw,
     "yolov2",
     "data/npu_image/rgb_planar/street_cars_416x416.bgr",
     416,
     false,
     {&g_yolov2_model, &g_yolov2_npu_param, &g_yolov2_sw_param.get_result_tmp_buf}},
    {"sample_vis_npu_yolov1_detect_out_hw",
     sample_vis_npu_yolov1_detect_out_hw,
     "yolov1",
     "data/npu_image/rgb_planar/dog_bike_car_448x448.bgr",
     448,
     false,
     {&g_yolov1_model, &g_yolov1_npu_param, &g_yolov1_sw_param.get_result_tmp_buf}},
};

// The entry reports a failure under its own name, while the steps inside it are logged under this
// one.
std::string proc_of(const Entry &e)
{
    return std::string(e.name) + "_proc";
}

class OtherEntries : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        pfh::reset();
        // The paths used below and in the tests are relative, so a missing directory has to stop
        // the test before anything is written.
        ASSERT_FALSE(dir_.path.empty());
        ASSERT_TRUE(demo::write_run_dir("."));
        for (const Entry &e : kEntries) {
            // The side must match the row's image, since the bytes are raw planes without a
            // header: 3 * 416 * 416 = 519168 bytes for a 416 image.
            ASSERT_TRUE(demo::write_file(".", e.image, scene_image(e.side)));
        }
    }
    void TearDown() override
    {
        EXPECT_EQ(g_vis_mpi_init_flag, 0u) << "the entry shuts the media system down";
        pfh::reset();
    }
    // Runs an entry; its standard error lines.
    static std::vector<std::string> run(const Entry &e)
    {
        // A global that outlives a run. Cleared here, a count of 1 afterwards must come from this
        // entry and not from an earlier one.
        people_count = 0;
        vt::Capture cap;
        e.run();
        // Only standard error is returned, so text an entry prints to standard output plays no
        // part in the checks.
        return cap.stop().err_lines();
    }
    vt::TempCwd dir_;
};

TEST_F(OtherEntries, EachEntryFindsTheMarkerBoxesAndReleasesEverything)
{
    // The entries run one after another without a reset between them, so each must also work after
    // the others have used and released the shared records.
    for (const Entry &e : kEntries) {
        SCOPED_TRACE(e.name);
        std::vector<std::string> lines = run(e);
        const std::string proc = proc_of(e);
        const std::string net = e.net;
        std::vector<vt::LogLine> want = {{proc, net + " load model!"},
                                         {proc, net + " parameter initialization!"},
                                         {proc, net + " start!"},
                                         {proc, net + " result:"}};
        if (e.software) {
            // The heading of each class comes before its box, and c serves both as class number
            // and as index into the scene.
            for (int c = 0; c < 3; ++c) {
                want.push_back({"sample_common_vis_npu_print_sw_detect_result",
                                "==== the " + std::to_string(c) + "-th class box info ===="});
                want.push_back({"sample_common_vis_npu_print_sw_detect_result", box_text(kScene[c])});
            }
        } else {
            // Three markers are in the image but only the person may be counted. This is an ASSERT
            // because personBoxes[0] says nothing about this run unless a box was stored.
            ASSERT_EQ(people_count, 1);
            EXPECT_EQ(personBoxes[0].x1, kScene[0].x1);
            EXPECT_EQ(personBoxes[0].y1, kScene[0].y1);
            EXPECT_EQ(personBoxes[0].x2, kScene[0].x2);
            EXPECT_EQ(personBoxes[0].y2, kScene[0].y2);
        }
        EXPECT_TRUE(vt::contains_in_order(lines, want)) << testing::PrintToString(lines);
        // The ordered match above looks for wanted lines; this loop rules out an error reported in
        // any other line.
        for (const std::string &l : lines) {
            EXPECT_EQ(l.find("Error"), std::string::npos) << l;
            EXPECT_EQ(l.find("proc failed"), std::string::npos) << l;
        }
        // Two separate conditions: a block could be freed while its address stays in a record, or
        // the address cleared while the block stays allocated.
        EXPECT_TRUE(released(e.records));
        EXPECT_EQ(pfh::live_owned_blocks(), 0u);
    }
}

TEST_F(OtherEntries, MissingSampleImageFailsTheFillAndStillReleases)
{
    for (const Entry &e : kEntries) {
        SCOPED_TRACE(e.name);
        // Requiring success proves the image was there, so the failure seen below comes from this
        // removal.
        ASSERT_EQ(std::remove(e.image), 0);
        std::vector<std::string> lines = run(e);
        const std::string proc = proc_of(e);
        EXPECT_TRUE(vt::contains_in_order(lines, {{proc, std::string(e.net) + " start!"},
                                                  {proc, "Error,sample_common_vis_npu_fill_src_data failed!"},
                                                  {e.name, proc + " failed"}}))
            << testing::PrintToString(lines);
        for (const std::string &l : lines) {
            EXPECT_EQ(l.find("result:"), std::string::npos) << "nothing after the fill: " << l;
        }
        EXPECT_TRUE(released(e.records));
        EXPECT_EQ(pfh::live_owned_blocks(), 0u);
        // Put back for the later row that shares the image: without it, the remove for the
        // hardware YOLO v2 entry would fail, as the software one has already deleted the file.
        ASSERT_TRUE(demo::write_file(".", e.image, scene_image(e.side)));
    }
}

TEST_F(OtherEntries, MissingModelStillRunsTheRelease)
{
    const Entry &e = kEntries[2];
    // Loading is the first step that can miss this file, so the release runs here on records that
    // no set-up has filled.
    ASSERT_EQ(std::remove("data/npu_model/detection/inst_yolov1_detect_out_sw_cycle.nmf"), 0);
    std::vector<std::string> lines = run(e);
    const std::string proc = proc_of(e);
    EXPECT_TRUE(vt::contains_in_order(
        lines, {{proc, "Error,sample_common_vis_npu_load_model failed!"}, {e.name, proc + " failed"}}));
    EXPECT_TRUE(released(e.records));
    EXPECT_EQ(pfh::live_owned_blocks(), 0u);
}

// The work block is the network's third contiguous block (after the model
// file's and the runtime record's): its allocation or flush failing ends
// the set-up with the step chain and leaves nothing behind.
TEST_F(OtherEntries, FailedWorkBlockReleasesTheRecord)
{
    // nth counts uses of op from 1, starting when the fault is set, and does not count blocks. A
    // value of 2 lets the first cached allocation or flush pass and fails the second.
    struct Case {
        const Entry &entry;
        const char *op;
        int nth;
        const char *step_line;
        const char *step;
    };
    const Case cases[] = {
        {kEntries[2], "pf_mpi_sys_mmz_alloc_cached", 2, "Error,malloc memory failed!",
         "sample_vis_npu_yolov1_sw_mem_init"},
        {kEntries[1], "pf_mpi_sys_mmz_alloc_cached", 2, "Error,malloc memory failed!",
         "sample_vis_npu_yolov2_sw_mem_init"},
        {kEntries[1], "pf_mpi_sys_flush_cache", 2, "Error,flush cache failed!",
         "sample_vis_npu_yolov2_sw_mem_init"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.entry.name) + " " + c.op);
        // The same code must reappear in the param_init line below, which shows that the cause is
        // handed up and not replaced on the way.
        pfh::inject_fault(c.op, c.nth, 0xA0028010);
        std::vector<std::string> lines = run(c.entry);
        const std::string net = c.entry.net;
        const std::string init = "sample_vis_npu_" + net + "_sw_init";
        const std::string param_init = "sample_vis_npu_" + net + "_param_init";
        // The chain runs from the innermost step outwards, each caller naming the routine that
        // failed: memory set-up, software set-up, parameter set-up, the inner routine, and last
        // the entry.
        EXPECT_TRUE(vt::contains_in_order(lines, {{c.step, c.step_line},
                                                  {init, "Error," + std::string(c.step) + " failed!"},
                                                  {param_init, "Error(0xa0028010)," + init + " failed!"},
                                                  {proc_of(c.entry), "Error," + param_init + " failed!"},
                                                  {c.entry.name, proc_of(c.entry) + " failed"}}))
            << testing::PrintToString(lines);
        EXPECT_TRUE(released(c.entry.records));
        EXPECT_EQ(pfh::live_owned_blocks(), 0u);
        // Ends the fault before the next case sets its own, so that its count starts afresh.
        pfh::clear_faults();
    }
}

} // namespace
