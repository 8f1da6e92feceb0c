// The real program on the host stand-in, watched from outside: what it
// prints, the files it leaves, what the display showed, and the stand-in's
// exit summary.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <functional>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "demo_data/demo_data.h"
#include "pf_host/scene.h"
#include "pf_host/test_api.h"
#include "reference.h"
#include "test_support/capture.h"
#include "test_support/e2e_support.h"

namespace
{

// The program's own blocks of a running loop: the model file, the network,
// and the count overlay's canvas (its region is never destroyed).
const std::vector<std::string> OWN_BLOCKS = {"sample_npu_model", "sample_npu_task", "region 0 canvas"};

constexpr uint32_t FRAME_W = 1280;
constexpr uint32_t FRAME_H = 720;

// The scene the detection runs watch: persons standing still beside
// objects of other classes, so that every turn sees the same frame.
std::vector<pfh::SceneObject> still_scene()
{
    return {
        pfh::scene_person(200, 160),           pfh::scene_person(640, 300, 120, 240),
        pfh::scene_person(1000, 100, 80, 160), pfh::scene_other(420, 520, 0),
        pfh::scene_other(860, 560, 1),
    };
}

// The raw NV21 frame the capture plays, rendered from the scene.
std::vector<uint8_t> render(const std::vector<pfh::SceneObject> &objects)
{
    pfh::reset();
    pfh::scene_use_synthetic(objects);
    std::vector<uint8_t> nv21(FRAME_W * FRAME_H * 3 / 2);
    pfh::scene_render(nv21.data(), FRAME_W, FRAME_H, FRAME_W, 0);
    return nv21;
}

e2e::Box expected_box(const pfh::SceneObject &o)
{
    pfh::SceneRect r = pfh::scene_object_rect(o, 0, FRAME_W, FRAME_H);
    auto nx = [](int64_t x) { return static_cast<int>(x * 416 / FRAME_W); };
    auto ny = [](int64_t y) { return static_cast<int>(y * 416 / FRAME_H); };
    return {nx(r.x), ny(r.y), nx(r.x + r.w), ny(r.y + r.h)};
}

bool near(const e2e::Box &a, const e2e::Box &b)
{
    return std::abs(a.x1 - b.x1) <= 2 && std::abs(a.y1 - b.y1) <= 2 && std::abs(a.x2 - b.x2) <= 2 &&
           std::abs(a.y2 - b.y2) <= 2;
}

std::string box_text(const e2e::Box &b)
{
    return std::to_string(b.x1) + " " + std::to_string(b.y1) + " " + std::to_string(b.x2) + " " +
           std::to_string(b.y2);
}

} // namespace

TEST(EndToEnd, DetectsEveryPersonOnEveryTurn)
{
    const std::vector<pfh::SceneObject> scene = still_scene();
    const std::vector<uint8_t> frame = render(scene);

    e2e::Run run;
    run.dir = e2e::make_run_dir("detect");
    ASSERT_TRUE(demo::write_run_dir(run.dir));
    ASSERT_TRUE(
        demo::write_file(run.dir, "scene.nv21", std::vector<unsigned char>(frame.begin(), frame.end())));
    run.settings = e2e::base_settings(run.dir, 40);
    run.settings.emplace_back("frame_source", "raw");
    run.settings.emplace_back("frame_file", run.dir + "/scene.nv21");
    e2e::Result r = e2e::run_vornel(run);
    ASSERT_FALSE(r.timed_out) << r.err;

    std::vector<e2e::Box> want;
    for (const pfh::SceneObject &o : scene) {
        if (o.person) {
            want.push_back(expected_box(o));
        }
    }
    const std::vector<e2e::Turn> turns = e2e::turns_of(r.out_lines());
    ASSERT_GE(turns.size(), 30u) << r.out;
    for (size_t t = 0; t < turns.size(); ++t) {
        const e2e::Turn &turn = turns[t];
        ASSERT_EQ(turn.total, static_cast<int>(want.size())) << "turn " << t;
        ASSERT_EQ(turn.boxes.size(), want.size()) << "turn " << t;
        for (const e2e::Box &w : want) {
            bool found = false;
            for (const e2e::Box &b : turn.boxes) {
                found = found || near(b, w);
            }
            EXPECT_TRUE(found) << "turn " << t << ": no box near " << box_text(w);
        }
    }

    // The network input of the last turn is the reference conversion of the
    // frame, byte for byte.
    std::vector<unsigned char> bgr = e2e::read_file(run.dir + "/pelk.bgr");
    std::vector<uint8_t> ref = e2e::network_input_of(frame, FRAME_W, FRAME_H);
    ASSERT_EQ(bgr.size(), ref.size());
    EXPECT_TRUE(std::equal(bgr.begin(), bgr.end(), ref.begin()));

    e2e::BmpInfo bmp = e2e::bmp_info(e2e::read_file(run.dir + "/pelk.bmp"));
    ASSERT_TRUE(bmp.ok);
    EXPECT_EQ(bmp.width, 150);
    EXPECT_EQ(std::abs(bmp.height), 30);
    EXPECT_EQ(bmp.bit_count, 24);
    EXPECT_EQ(bmp.compression, 0u);

    // The last frame shown carries a green cover over each person and the
    // count picture at (20, 20).
    cv::Mat shown = cv::imread(run.dir + "/snapshots/L0_C0_last.png", cv::IMREAD_COLOR);
    ASSERT_FALSE(shown.empty()) << "no snapshot of the last frame";
    ASSERT_EQ(shown.cols, static_cast<int>(FRAME_W));
    for (const pfh::SceneObject &o : scene) {
        pfh::SceneRect rc = pfh::scene_object_rect(o, 0, FRAME_W, FRAME_H);
        cv::Rect inner(rc.x + 6, rc.y + 6, static_cast<int>(rc.w) - 12, static_cast<int>(rc.h) - 12);
        cv::Scalar m = cv::mean(shown(inner)); // B, G, R
        if (o.person) {
            EXPECT_GT(m[1], 200) << "person at " << rc.x << "," << rc.y << " not covered";
            EXPECT_LT(m[0], 60);
            EXPECT_LT(m[2], 60);
        } else {
            EXPECT_LT(m[1], 100) << "object at " << rc.x << "," << rc.y << " covered";
        }
    }
    cv::Mat count = cv::imread(run.dir + "/pelk.bmp", cv::IMREAD_COLOR);
    ASSERT_FALSE(count.empty());
    cv::Mat placed = shown(cv::Rect(20, 20, count.cols, count.rows));
    cv::Mat diff;
    cv::absdiff(placed, count, diff);
    cv::Scalar d = cv::mean(diff);
    EXPECT_LT(d[0] + d[1] + d[2], 3 * 24.0) << "the count picture is not at (20, 20)";

    // Nothing held, nothing leaked but the program's own model and network.
    e2e::Summary s = e2e::summary_of(r);
    ASSERT_TRUE(s.found) << r.out << r.err;
    // The budget ends the run at the request after its last frame, so
    // every frame came back.
    EXPECT_EQ(s.frames_taken, 40u);
    EXPECT_EQ(s.frames_released, s.frames_taken);
    EXPECT_EQ(s.frames_held, 0u);
    EXPECT_EQ(s.jobs_open, 0u);
    EXPECT_EQ(s.live_blocks_not_named(OWN_BLOCKS), 0u) << s.text;
}

namespace
{

// What a run that ended on a failed set-up must leave behind: nothing.
void expect_nothing_left(const e2e::Summary &s)
{
    ASSERT_TRUE(s.found) << "no exit summary";
    EXPECT_EQ(s.live_blocks, 0u) << s.text;
    EXPECT_EQ(s.mappings, 0u) << s.text;
    EXPECT_EQ(s.open_descriptors, 0u) << s.text;
    EXPECT_EQ(s.frames_held, 0u) << s.text;
    EXPECT_EQ(s.jobs_open, 0u) << s.text;
    EXPECT_FALSE(s.media_up) << s.text;
    EXPECT_EQ(s.bindings, 0u) << s.text;
}

// What a run that ended on its frame budget may hold: the program's model
// and network blocks, which live for the whole run.
void expect_only_own_blocks(const e2e::Summary &s)
{
    ASSERT_TRUE(s.found) << "no exit summary";
    EXPECT_EQ(s.live_blocks_not_named(OWN_BLOCKS), 0u) << s.text;
    EXPECT_EQ(s.mappings, 0u) << s.text;
    EXPECT_EQ(s.frames_held, 0u) << s.text;
    EXPECT_EQ(s.jobs_open, 0u) << s.text;
}

constexpr int EXIT_SETUP_FAILED = 1;
constexpr int EXIT_KILLED = 137;      // the stand-in ends a budgeted run as a kill would
constexpr int EXIT_MEDIA_CHECK = 255; // exit(-1) of the media-system check

const char *const PROC = "sample_vis_npu_yolov3_detect_out_hw_proc";
const char *const ENTRY = "sample_vis_npu_yolov3_detect_out_hw";
const char *const START = "sample_common_vis_start_vi_vpss_venc_vo";

void write_model(const std::string &dir, const nmf::Desc &d)
{
    std::vector<uint8_t> img = nmf::build(d);
    ASSERT_TRUE(
        demo::write_file(dir, demo::DETECTOR_MODEL_PATH, std::vector<unsigned char>(img.begin(), img.end())));
}

struct FailureCase {
    const char *name;
    std::function<void(const std::string &dir)> prepare; // after the demo data is written
    std::vector<std::pair<std::string, std::string>> settings;
    int status;
    std::vector<vt::LogLine> err_chain;
    std::vector<vt::LogLine> out_chain;
    std::vector<std::string> err_absent; // texts that must not appear on standard error
};

} // namespace

TEST(EndToEnd, FailurePathsUnwindAndLeakNothing)
{
    const std::vector<FailureCase> cases = {
        {"missing model file",
         [](const std::string &dir) { std::filesystem::remove(dir + "/" + demo::DETECTOR_MODEL_PATH); },
         {},
         EXIT_SETUP_FAILED,
         {{PROC, "yolov3 load model!"},
          {"sample_common_vis_npu_load_model", "Error, file_name is invalid!"},
          {PROC, "Error,sample_common_vis_npu_load_model failed!"},
          {ENTRY, "sample_vis_npu_yolov3_detect_out_hw_proc failed"},
          {"sample_common_vis_check_sys_exit", "Vis mpi exit ok!"}},
         {},
         {"yolov3 parameter initialization!"}},
        {"model failing its checksum",
         [](const std::string &dir) {
             nmf::Desc d = demo::detector_model();
             d.checksum = 0x1234567u;
             write_model(dir, d);
         },
         {},
         EXIT_SETUP_FAILED,
         {{"sample_common_vis_npu_load_model", "Error,pf_mpi_vis_npu_load_model failed!"},
          {PROC, "Error,sample_common_vis_npu_load_model failed!"},
          {ENTRY, "sample_vis_npu_yolov3_detect_out_hw_proc failed"},
          {"sample_common_vis_check_sys_exit", "Vis mpi exit ok!"}},
         {},
         {"yolov3 parameter initialization!"}},
        {"model that does not fit the loop",
         [](const std::string &dir) {
             nmf::Desc d = demo::detector_model();
             d.segs[0].src[0].width = 448;
             d.segs[0].src[0].height = 448;
             write_model(dir, d);
         },
         {},
         EXIT_SETUP_FAILED,
         {{"check_model_fits_loop",
           "Error,seg[0] src[0] is type(1) 448x448x3, the loop needs type(1) 416x416x3!"},
          {PROC, "Error,the model does not fit the frame loop!"},
          {ENTRY, "sample_vis_npu_yolov3_detect_out_hw_proc failed"},
          {"sample_common_vis_check_sys_exit", "Vis mpi exit ok!"}},
         {},
         {"yolov3 parameter initialization!"}},
        {"decoder device absent",
         nullptr,
         {{"fault", "dev:/dev/nvp6124_ex:open 1 2"}},
         EXIT_SETUP_FAILED,
         {{START, "Error(0xffffffff),sample_comm_vi_start_vi failed!"},
          {ENTRY, "Error(0xffffffff),sample_common_vis_start_vi_vpss_venc_vo failed!"}},
         {{"", "open nvp6158 (/dev/nvp6124_ex) fail"},
          {"sample_common_vi_start_ad", "nvp6158 config failed!"},
          {"sample_common_vi_start_vi", "vi start ad failed!"}},
         {"yolov3 load model!", "Vis mpi exit ok!"}},
        {"processing group start fails",
         nullptr,
         {{"fault", "pf_mpi_vpss_start_grp 1 0xA0078010"}},
         EXIT_SETUP_FAILED,
         {{"sample_common_vis_start_vpss", "failed with 0xffffffff!"},
          {START, "Error(0xffffffff),sample_common_vis_start_vpss failed!"},
          {ENTRY, "Error(0xffffffff),sample_common_vis_start_vi_vpss_venc_vo failed!"}},
         {{"sample_common_vpss_start", "pf_mpi_vpss_start_grp failed with 0xa0078010"}},
         {"yolov3 load model!", "vis_vi_unbind_multi_vpss failed", "sample_common_vi_stop failed"}},
        {"first frame never comes",
         nullptr,
         {{"fault", "pf_mpi_vpss_get_chn_frame 1 0xA0078016"},
          {"fault", "pf_mpi_vpss_get_chn_frame 2 0xA0078016"},
          {"fault", "pf_mpi_vpss_get_chn_frame 3 0xA0078016"}},
         EXIT_SETUP_FAILED,
         {{PROC, "yolov3 parameter initialization!"},
          {"sample_common_vis_check_sys_exit", "Vis mpi exit ok!"}},
         {{"thread_process_inference", " , obtaing video fram failed "}},
         {"sample_vis_npu_yolov3_detect_out_hw_proc failed"}},
    };
    for (const FailureCase &c : cases) {
        SCOPED_TRACE(c.name);
        e2e::Run run;
        run.dir = e2e::make_run_dir("fail");
        ASSERT_TRUE(demo::write_run_dir(run.dir));
        if (c.prepare) {
            c.prepare(run.dir);
        }
        run.settings = e2e::base_settings(run.dir, 0);
        run.settings.insert(run.settings.end(), c.settings.begin(), c.settings.end());
        e2e::Result r = e2e::run_vornel(run);
        ASSERT_FALSE(r.timed_out);
        EXPECT_TRUE(r.exited);
        EXPECT_EQ(r.status, c.status) << r.err;
        const std::vector<std::string> err = r.err_lines();
        const std::vector<std::string> out = r.out_lines();
        ASSERT_FALSE(out.empty());
        EXPECT_EQ(out[0], "-------------[][main][]--------------- ");
        EXPECT_TRUE(vt::contains_in_order(err, c.err_chain)) << r.err;
        EXPECT_TRUE(vt::contains_in_order(out, c.out_chain)) << r.out;
        for (const std::string &absent : c.err_absent) {
            EXPECT_EQ(r.err.find(absent), std::string::npos) << absent;
        }
        EXPECT_EQ(r.out.find("total people"), std::string::npos);
        expect_nothing_left(e2e::summary_of(r));
    }
}

TEST(EndToEnd, UncreatableInputFileReleasesFramesUnshown)
{
    e2e::Run run;
    run.dir = e2e::make_run_dir("nobgr");
    ASSERT_TRUE(demo::write_run_dir(run.dir));
    ASSERT_TRUE(std::filesystem::create_directory(run.dir + "/pelk.bgr"));
    run.settings = e2e::base_settings(run.dir, 12);
    e2e::Result r = e2e::run_vornel(run);
    ASSERT_FALSE(r.timed_out);
    EXPECT_EQ(r.status, EXIT_KILLED) << r.err;
    size_t reported = 0;
    for (const std::string &l : r.err_lines()) {
        reported += l.find("Error,open pelk.bgr failed") != std::string::npos;
    }
    EXPECT_EQ(reported, 1u) << r.err;
    EXPECT_EQ(r.out.find("total people"), std::string::npos);
    e2e::Summary s = e2e::summary_of(r);
    expect_only_own_blocks(s);
    EXPECT_EQ(s.frames_shown, 0u);
    EXPECT_EQ(s.frames_taken, 12u);
    EXPECT_EQ(s.frames_released, s.frames_taken);
}

namespace
{

// Why a run with an injected fault did not end as it should, or "".
std::string sweep_verdict(const std::string &op, const e2e::Result &r, const e2e::Summary &s)
{
    // A refused release leaves that frame with the caller; the loop goes on.
    const uint64_t held_max = op == "pf_mpi_vpss_release_chn_frame" ? 1 : 0;
    if (!s.found && r.status != EXIT_MEDIA_CHECK) {
        return "no exit summary";
    }
    if (r.status == EXIT_KILLED) {
        // The call's result is not looked at: the loop ran to the budget.
        if (s.live_blocks_not_named(OWN_BLOCKS) != 0 || s.mappings != 0 || s.frames_held > held_max ||
            s.jobs_open != 0) {
            return "the running loop leaks: " + s.text;
        }
        return s.frames_taken >= 1 ? "" : "the loop took no frame";
    }
    if (r.status == EXIT_MEDIA_CHECK) {
        if (r.err.find("Vis mpi init failed!") == std::string::npos) {
            return "exit -1 without \"Vis mpi init failed!\"";
        }
    } else if (r.status != EXIT_SETUP_FAILED) {
        return "exit status " + std::to_string(r.status);
    } else if (r.err.find("sample_common_vis_start_vi_vpss_venc_vo failed!") == std::string::npos &&
               r.err.find("sample_vis_npu_yolov3_detect_out_hw_proc failed") == std::string::npos &&
               r.out.find("obtaing video fram failed") == std::string::npos) {
        return "a failed set-up without its line";
    }
    if (s.found && (s.live_blocks != 0 || s.mappings != 0 || s.open_descriptors != 0 || s.frames_held != 0 ||
                    s.jobs_open != 0 || s.media_up || s.bindings != 0)) {
        return "left behind: " + s.text;
    }
    return "";
}

} // namespace

// Every platform operation the bring-up and set-up path uses, made to fail
// at its first use: each run ends the way its step unwinds (the media-system check's
// exit, a reported failed start or set-up, or the frame loop running on)
// and leaks nothing.
TEST(EndToEnd, FaultAtFirstUseOfEverySetUpCallUnwinds)
{
    // The operations of the path, from the journal of a run whose first
    // frame never comes (so that it also goes through the tear-down).
    e2e::Run probe;
    probe.dir = e2e::make_run_dir("probe");
    ASSERT_TRUE(demo::write_run_dir(probe.dir));
    probe.settings = e2e::base_settings(probe.dir, 0);
    probe.settings.emplace_back("journal_at_exit", "1");
    probe.settings.emplace_back("fault", "pf_mpi_vpss_get_chn_frame 1 0xA0078016");
    probe.settings.emplace_back("fault", "pf_mpi_vpss_get_chn_frame 2 0xA0078016");
    probe.settings.emplace_back("fault", "pf_mpi_vpss_get_chn_frame 3 0xA0078016");
    e2e::Result pr = e2e::run_vornel(probe);
    std::vector<std::string> ops;
    bool in_journal = false;
    for (const std::string &l : pr.err_lines()) {
        if (l == "== pf_host journal ==") {
            in_journal = true;
        } else if (l == "== end of journal ==" || l.find("-> injected fault") != std::string::npos) {
            if (in_journal) {
                break;
            }
        } else if (in_journal && (l.rfind("pf_mpi_", 0) == 0 || l.rfind("dev:", 0) == 0) &&
                   std::find(ops.begin(), ops.end(), l) == ops.end()) {
            ops.push_back(l);
        }
    }
    ops.push_back("pf_mpi_vpss_release_chn_frame"); // of the first frame
    ASSERT_GE(ops.size(), 30u) << pr.err;

    size_t passed = 0;
    for (const std::string &op : ops) {
        SCOPED_TRACE(op);
        e2e::Run run;
        run.dir = e2e::make_run_dir("sweep");
        ASSERT_TRUE(demo::write_run_dir(run.dir));
        run.settings = e2e::base_settings(run.dir, 4);
        run.settings.emplace_back("fault", op + " 1 0xA0028010");
        e2e::Result r = e2e::run_vornel(run);
        ASSERT_FALSE(r.timed_out);
        const std::string why = sweep_verdict(op, r, e2e::summary_of(r));
        EXPECT_EQ(why, "") << r.out << r.err;
        passed += why.empty();
    }
    std::printf("fault sweep: %zu injection points, %zu unwound cleanly\n", ops.size(), passed);
    EXPECT_EQ(passed, ops.size());
}

namespace
{

// Persons of the still scene whose box on a shown picture carries the cover
// colour; the picture may be smaller than the captured frame.
size_t persons_covered(const cv::Mat &shown, const std::vector<pfh::SceneObject> &scene)
{
    size_t n = 0;
    const double k = static_cast<double>(shown.cols) / FRAME_W;
    for (const pfh::SceneObject &o : scene) {
        if (!o.person) {
            continue;
        }
        pfh::SceneRect rc = pfh::scene_object_rect(o, 0, FRAME_W, FRAME_H);
        cv::Rect inner(static_cast<int>((rc.x + 6) * k), static_cast<int>((rc.y + 6) * k),
                       static_cast<int>((rc.w - 12) * k), static_cast<int>((rc.h - 12) * k));
        cv::Scalar m = cv::mean(shown(inner)); // B, G, R
        n += m[1] > 200 && m[0] < 60 && m[2] < 60;
    }
    return n;
}

struct UndetectedTurnCase {
    const char *name;
    // Extra settings; `flush_of_turn2` is the use of pf_mpi_sys_flush_cache
    // that fills the network input on the second turn.
    std::function<std::vector<std::pair<std::string, std::string>>(uint64_t flush_of_turn2)> settings;
    const char *line;         // the error line, on standard error
    size_t line_times;        // how often it is printed
    size_t turns_printed;     // turns that report persons (detected or not)
    std::vector<size_t> none; // printed turns (from 0) that must report no person
    std::vector<int> plain;   // shown frames (from 1) that must carry no cover
    uint32_t last_width;      // of the last frame shown
};

// The use of pf_mpi_sys_flush_cache that fills the network input on the
// loop's second turn, read from the journal of a short run: the first
// flush after the third frame request (first frame, turn 1, turn 2).
uint64_t flush_of_second_turn()
{
    e2e::Run probe;
    probe.dir = e2e::make_run_dir("flushes");
    EXPECT_TRUE(demo::write_run_dir(probe.dir));
    probe.settings = e2e::base_settings(probe.dir, 3);
    probe.settings.emplace_back("journal_at_exit", "1");
    e2e::Result r = e2e::run_vornel(probe);
    uint64_t flushes = 0, gets = 0;
    bool in_journal = false;
    for (const std::string &l : r.err_lines()) {
        in_journal = in_journal || l == "== pf_host journal ==";
        if (!in_journal) {
            continue;
        }
        gets += l == "pf_mpi_vpss_get_chn_frame";
        if (l == "pf_mpi_sys_flush_cache") {
            ++flushes;
            if (gets == 3) {
                return flushes;
            }
        }
    }
    ADD_FAILURE() << "no flush on the second turn in the journal:\n" << r.err;
    return 0;
}

} // namespace

// Turns on which the network cannot see this frame: nothing of another
// frame is reported or drawn, and an error line says why.
TEST(EndToEnd, TurnsWithoutThisFramesInputReportNoPersons)
{
    const std::vector<pfh::SceneObject> scene = still_scene();
    const std::vector<uint8_t> frame = render(scene);
    const size_t persons = 3;
    const uint64_t fill_flush = flush_of_second_turn();
    ASSERT_NE(fill_flush, 0u);

    const std::vector<UndetectedTurnCase> cases = {
        // Frames 1 to 4 are of the first frame's size (the first is only
        // measured), frames 5 to 8 half that size.
        {"frames of another size than the first",
         [](uint64_t) {
             return std::vector<std::pair<std::string, std::string>>{{"chn_resize", "5 640x360"}};
         },
         "differs from the first frame 1280x720, shown without detection!",
         1,
         3,
         {},
         {4, 5, 6, 7},
         640},
        {"forward pass fails on the third turn",
         [](uint64_t) {
             return std::vector<std::pair<std::string, std::string>>{{"fault", "npu:forward 3 0xA0338007"}};
         },
         "Error(0xa0338007),sample_common_vis_npu_forward failed, no detection!",
         1,
         7,
         {2},
         {3},
         FRAME_W},
        {"input fill fails on the second turn",
         [](uint64_t nth) {
             return std::vector<std::pair<std::string, std::string>>{
                 {"fault", "pf_mpi_sys_flush_cache " + std::to_string(nth) + " 0xA0028010"}};
         },
         "sample_common_vis_npu_fill_src_data failed, no detection!",
         1,
         7,
         {1},
         {2},
         FRAME_W},
    };
    for (const UndetectedTurnCase &c : cases) {
        SCOPED_TRACE(c.name);
        e2e::Run run;
        run.dir = e2e::make_run_dir("undetected");
        ASSERT_TRUE(demo::write_run_dir(run.dir));
        ASSERT_TRUE(
            demo::write_file(run.dir, "scene.nv21", std::vector<unsigned char>(frame.begin(), frame.end())));
        run.settings = e2e::base_settings(run.dir, 8);
        run.settings.emplace_back("frame_source", "raw");
        run.settings.emplace_back("frame_file", run.dir + "/scene.nv21");
        run.settings.emplace_back("snapshot_every", "1");
        for (const auto &kv : c.settings(fill_flush)) {
            run.settings.push_back(kv);
        }
        e2e::Result r = e2e::run_vornel(run);
        ASSERT_FALSE(r.timed_out);
        EXPECT_EQ(r.status, EXIT_KILLED) << r.err;

        size_t said = 0;
        for (const std::string &l : r.err_lines()) {
            said += l.find(c.line) != std::string::npos;
        }
        EXPECT_EQ(said, c.line_times) << r.err;

        const std::vector<e2e::Turn> turns = e2e::turns_of(r.out_lines());
        ASSERT_EQ(turns.size(), c.turns_printed) << r.out;
        for (size_t t = 0; t < turns.size(); ++t) {
            const bool none = std::find(c.none.begin(), c.none.end(), t) != c.none.end();
            EXPECT_EQ(turns[t].total, none ? 0 : static_cast<int>(persons)) << "turn " << t;
            EXPECT_EQ(turns[t].boxes.size(), none ? 0u : persons) << "turn " << t;
        }

        // Every turn's frame is shown; a frame the network did not see
        // carries no cover, the others carry theirs.
        e2e::Summary s = e2e::summary_of(r);
        expect_only_own_blocks(s);
        EXPECT_EQ(s.frames_taken, 8u);
        EXPECT_EQ(s.frames_released, s.frames_taken);
        EXPECT_EQ(s.frames_shown, 7u);
        for (int n = 1; n <= 7; ++n) {
            char name[32];
            std::snprintf(name, sizeof(name), "/L0_C0_%06d.png", n);
            cv::Mat shown = cv::imread(run.dir + "/snapshots" + name, cv::IMREAD_COLOR);
            ASSERT_FALSE(shown.empty()) << name;
            const bool plain = std::find(c.plain.begin(), c.plain.end(), n) != c.plain.end();
            EXPECT_EQ(persons_covered(shown, scene), plain ? 0u : persons) << name;
            if (n == 7) {
                EXPECT_EQ(shown.cols, static_cast<int>(c.last_width));
            }
        }
    }
}
