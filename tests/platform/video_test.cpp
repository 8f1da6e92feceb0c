// The capture, processing and display stand-ins on the virtual clock: pool
// accounting, queue depth, release and display refusals, snapshots, and a
// capture -> processing -> display chain started by hand.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <system_error>
#include <unistd.h>

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>

#include "media/sample_comm_sys.h"
#include "media/sample_comm_vi.h"
#include "media/sample_comm_vo.h"
#include "media/sample_comm_vpss.h"
#include "pf/sys.h"
#include "pf/vb.h"
#include "pf/vgs.h"
#include "pf_host/capture.h"
#include "pf_host/clock.h"
#include "pf_host/display.h"
#include "pf_host/media.h"
#include "pf_host/memory.h"
#include "pf_host/scene.h"
#include "pf_host/test_api.h"
#include "test_support/capture.h"

namespace
{

constexpr uint32_t kW = 1280;
constexpr uint32_t kH = 720;
// NV21 holds a full luma plane and half as much again of interleaved chroma: 1280 x 720 x 3 / 2 =
// 1382400 bytes.
constexpr uint64_t kFrameBytes = kW * kH * 3 / 2;

// Each call makes a directory of its own, so tests running side by side do not overwrite each
// other's files. If that fails, the shared base directory is returned instead.
std::string temp_dir()
{
    const char *base = getenv("VORNEL_TEST_TMP");
    std::string b = base ? base : "/tmp";
    std::error_code ec;
    std::filesystem::create_directories(b, ec);
    std::string tmpl = b + "/video_XXXXXX";
    // mkdtemp() writes the unique name over the XXXXXX, so it needs the string's own writable
    // buffer.
    char *d = mkdtemp(tmpl.data());
    return d ? std::string(d) : b;
}

class Video : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        // The reset comes before the clock is chosen; the test that resets halfway through has to
        // ask for the virtual clock again too.
        pfh::reset();
        pfh::use_virtual_clock(true);
    }
    void TearDown() override { pfh::reset(); }

    // Pools, capture through the decoder, group 0 with channels 0 and 1 at
    // 1280 x 720, capture channel 0 bound to it, the display on HDMI.
    void bring_up(uint32_t pools, uint32_t blocks)
    {
        // The order follows the data: pools first, since frames live in their blocks, then
        // capture, processing, the binding between them, and the display. A failed assertion
        // leaves only this helper, not the calling test, so its message explains the failures that
        // come after.
        vb_config cfg{};
        cfg.max_pool_cnt = 128;
        for (uint32_t p = 0; p < pools; ++p) {
            // A block holds exactly one 1280 x 720 frame, so the number of blocks is the number of
            // frames that can exist at once.
            cfg.pool[p].blk_size = kFrameBytes;
            cfg.pool[p].blk_cnt = blocks;
        }
        ASSERT_EQ(sample_comm_sys_init(&cfg), 0);
        vi_info info{1, 1, 1, 4, 1, 0, 720, 480};
        ASSERT_EQ(sample_common_vi_start_vi(1, 1, &info), 0);
        vpss_grp_attr g{};
        g.word[0] = 1;
        g.word[2] = 1;
        g.word[VPSS_GRP_WORD_MAX_W] = 1920;
        g.word[VPSS_GRP_WORD_MAX_H] = 1080;
        g.word[VPSS_GRP_WORD_PIX_FMT] = 28;
        vpss_chn_attr c[4]{};
        // All four channels get a valid size and format, but only those marked in en are started.
        for (vpss_chn_attr &a : c) {
            a.word[VPSS_CHN_WORD_WIDTH] = kW;
            a.word[VPSS_CHN_WORD_HEIGHT] = kH;
            a.word[VPSS_CHN_WORD_PIX_FMT] = 28;
        }
        // The tests read channel 1. Channel 0 runs as well and is never read, which is what the
        // starvation test relies on.
        uint32_t en[4] = {1, 1, 0, 0};
        ASSERT_EQ(sample_common_vpss_start(0, en, &g, c, 4), 0);
        ASSERT_EQ(sample_comm_vi_bind_vpss(0, 0, 0, 0), 0);
        vo_config vo{};
        ASSERT_EQ(sample_comm_vo_get_def_config(&vo), 0);
        ASSERT_EQ(sample_comm_vo_start_vo(&vo), 0);
    }
};

// The person's colour as the frame carries it (studio-range YUV).
bool is_person_pixel(const uint8_t *nv21, uint32_t stride, uint32_t height, uint32_t x, uint32_t y)
{
    uint8_t Y = nv21[static_cast<size_t>(y) * stride + x];
    const uint8_t *vu =
        nv21 + static_cast<size_t>(stride) * height + static_cast<size_t>(y / 2) * stride + (x & ~1u);
    return std::abs(Y - 107) < 6 && std::abs(vu[0] - 222) < 6 && std::abs(vu[1] - 202) < 6;
}

// Takes all 16 blocks of the only pool, so capture has nowhere to put the next frame. The get must
// then wait its full time and fail, and a single release must be enough to start the flow again.
TEST_F(Video, HoldingEveryBlockMakesTheNextGetTimeOutInVirtualTime)
{
    bring_up(1, 16);
    std::vector<video_frame_info> held(16);
    for (video_frame_info &f : held) {
        ASSERT_EQ(pf_mpi_vpss_get_chn_frame(0, 1, &f, 200), 0);
    }
    EXPECT_EQ(pfh::pools()[0].free_cnt, 0u);
    uint64_t before = pfh::clock_now_us();
    video_frame_info f{};
    EXPECT_EQ(pf_mpi_vpss_get_chn_frame(0, 1, &f, 200), pf_err(PF_ID_VPSS, PF_ERR_TIMEOUT));
    // 200 milliseconds pass on the virtual clock only, so the figure is exact and the test does
    // not really wait.
    EXPECT_EQ(pfh::clock_now_us() - before, 200000u);
    EXPECT_GT(pfh::capture_counters().frames_no_block, 0u);

    ASSERT_EQ(pf_mpi_vpss_release_chn_frame(0, 1, &held[0]), 0);
    ASSERT_EQ(pf_mpi_vpss_get_chn_frame(0, 1, &f, 200), 0);
    // Frames that found no block are lost, not delayed, so the next one is newer than the last one
    // held.
    EXPECT_GT(f.time_ref, held[15].time_ref);
    // The new frame takes the place of the released one, so the loop below gives back 16 frames
    // that are all really held.
    held[0] = f;
    for (video_frame_info &h : held) {
        ASSERT_EQ(pf_mpi_vpss_release_chn_frame(0, 1, &h), 0);
    }
}

// The first half checks which error each kind of bad or impatient call gets and how much virtual
// time it uses. The second half builds a chain by hand to show that no frame arrives until the
// decoder is started.
TEST_F(Video, TimeOutsAndRefusalsOfTheFrameGet)
{
    bring_up(2, 16);
    video_frame_info f{};
    uint64_t t0 = pfh::clock_now_us();
    // With a timeout of 0 the answer is an empty buffer, not a timeout.
    EXPECT_EQ(pf_mpi_vpss_get_chn_frame(0, 1, &f, 0), pf_err(PF_ID_VPSS, PF_ERR_BUF_EMPTY));
    EXPECT_EQ(pfh::clock_now_us(), t0); // a poll does not wait
    // A timeout of -1 waits for as long as it takes, here until the first frame.
    ASSERT_EQ(pf_mpi_vpss_get_chn_frame(0, 1, &f, -1), 0);
    EXPECT_EQ(pfh::clock_now_us() - t0, 33333u); // one frame time at 30 frames a second
    ASSERT_EQ(pf_mpi_vpss_release_chn_frame(0, 1, &f), 0);

    uint64_t t1 = pfh::clock_now_us();
    // Channel 2 exists but was not enabled and group 1 was not started, so both are not permitted.
    // Channel 4 lies outside 0 to 3 and is an invalid number.
    EXPECT_EQ(pf_mpi_vpss_get_chn_frame(0, 2, &f, 200), pf_err(PF_ID_VPSS, PF_ERR_NOT_PERM));
    EXPECT_EQ(pf_mpi_vpss_get_chn_frame(1, 0, &f, 200), pf_err(PF_ID_VPSS, PF_ERR_NOT_PERM));
    EXPECT_EQ(pf_mpi_vpss_get_chn_frame(0, 4, &f, 200), pf_err(PF_ID_VPSS, PF_ERR_INVALID_CHNID));
    EXPECT_EQ(pf_mpi_vpss_get_chn_frame(0, 1, nullptr, 200), pf_err(PF_ID_VPSS, PF_ERR_NULL_PTR));
    // None of these refusals used up any of the 200 milliseconds it was given.
    EXPECT_EQ(pfh::clock_now_us(), t1);

    // Without the decoder's set-up the channel never films.
    pfh::reset();
    pfh::use_virtual_clock(true);
    vb_config cfg{};
    cfg.max_pool_cnt = 2;
    cfg.pool[0].blk_size = kFrameBytes;
    cfg.pool[0].blk_cnt = 4;
    ASSERT_EQ(sample_comm_sys_init(&cfg), 0);
    vi_rect rect{0, 0, kW, kH};
    pic_size size{kW, kH};
    vi_info info{1, 1, 1, 4, 1, 0, 720, 480};
    // The device and channel are started one by one instead of through
    // sample_common_vi_start_vi(), so that the decoder step can be left out until later.
    ASSERT_EQ(sample_common_vi_start_dev(0, 1), 0);
    ASSERT_EQ(sample_common_vi_start_chn(0, &rect, &size, &info), 0);
    vpss_grp_attr g{};
    g.word[VPSS_GRP_WORD_MAX_W] = kW;
    g.word[VPSS_GRP_WORD_MAX_H] = kH;
    g.word[VPSS_GRP_WORD_PIX_FMT] = 28;
    vpss_chn_attr c[4]{};
    // Half the captured size each way, so the frame has to be scaled on its way through this
    // channel.
    c[1].word[VPSS_CHN_WORD_WIDTH] = 640;
    c[1].word[VPSS_CHN_WORD_HEIGHT] = 360;
    c[1].word[VPSS_CHN_WORD_PIX_FMT] = 28;
    uint32_t en[4] = {0, 1, 0, 0};
    ASSERT_EQ(sample_common_vpss_start(0, en, &g, c, 4), 0);
    ASSERT_EQ(sample_comm_vi_bind_vpss(0, 0, 0, 0), 0);
    uint64_t t2 = pfh::clock_now_us();
    EXPECT_EQ(pf_mpi_vpss_get_chn_frame(0, 1, &f, 200), pf_err(PF_ID_VPSS, PF_ERR_TIMEOUT));
    EXPECT_EQ(pfh::clock_now_us() - t2, 200000u);
    // Starting the decoder is all that was missing: frames arrive without binding or starting
    // anything again.
    ASSERT_EQ(sample_common_vi_start_ad(1, 1), 0);
    ASSERT_EQ(pf_mpi_vpss_get_chn_frame(0, 1, &f, 200), 0);
    // Scaled to the channel's size, nearest neighbour, serial still readable.
    EXPECT_EQ(f.width, 640u);
    EXPECT_EQ(f.height, 360u);
    // Frames carry physical addresses only, so a reader has to map them first and unmap with the
    // same size.
    EXPECT_EQ(f.virt_addr[0], 0u);
    void *p = pf_mpi_sys_mmap(f.phys_addr[0], f.stride[0] * f.height * 3 / 2);
    ASSERT_NE(p, nullptr);
    // The serial drawn into the picture matches the one in the frame's header, so the pixels
    // belong to this very frame.
    EXPECT_EQ(pfh::scene_read_serial(static_cast<uint8_t *>(p), f.width, f.height, f.stride[0]), f.time_ref);
    pf_mpi_sys_munmap(p, f.stride[0] * f.height * 3 / 2);
    ASSERT_EQ(pf_mpi_vpss_release_chn_frame(0, 1, &f), 0);
}

// Channel 0 fills up while channel 1 is read a thousand times. Its queue must drop its oldest
// frames instead of growing, or it would take the blocks channel 1 needs.
TEST_F(Video, AnUnreadChannelDoesNotStarveTheReadOne)
{
    bring_up(2, 16);
    uint32_t last = 0;
    for (int i = 0; i < 1000; ++i) {
        video_frame_info f{};
        ASSERT_EQ(pf_mpi_vpss_get_chn_frame(0, 1, &f, 200), 0) << i;
        if (i > 0) {
            // Consecutive serials show that the reader missed no frame.
            EXPECT_EQ(f.time_ref, last + 1);
        }
        last = f.time_ref;
        ASSERT_EQ(pf_mpi_vpss_release_chn_frame(0, 1, &f), 0);
        ASSERT_LE(pfh::vpss_queued(0, 0), pfh::kVpssChnDepth);
    }
    // About 1000 frames reach channel 0 as well. Asking for 990 drops leaves room for the few
    // still queued at the end.
    EXPECT_GE(pfh::processing_counters().dropped_oldest, 990u);
    EXPECT_EQ(pfh::capture_counters().frames_no_block, 0u);
}

// A release is matched on channel, address and block handle. Each forged copy changes one of them,
// and a refused release leaves the frame held, so the correct one still works afterwards.
TEST_F(Video, ReleaseTakesOnlyAFrameTheCallerHoldsFromThatChannel)
{
    bring_up(2, 16);
    video_frame_info f{};
    ASSERT_EQ(pf_mpi_vpss_get_chn_frame(0, 1, &f, 200), 0);
    const int32_t refused = pf_err(PF_ID_VPSS, PF_ERR_ILLEGAL_PARAM);
    EXPECT_EQ(pf_mpi_vpss_release_chn_frame(0, 0, &f), refused); // wrong channel
    video_frame_info forged = f;
    forged.phys_addr[0] += 4096;
    EXPECT_EQ(pf_mpi_vpss_release_chn_frame(0, 1, &forged), refused);
    forged = f;
    forged.blk_handle += 1;
    EXPECT_EQ(pf_mpi_vpss_release_chn_frame(0, 1, &forged), refused);
    EXPECT_EQ(pf_mpi_vpss_release_chn_frame(0, 1, &f), 0);
    // The first release ended the hold, so the same frame cannot be given back again.
    EXPECT_EQ(pf_mpi_vpss_release_chn_frame(0, 1, &f), refused); // twice
    EXPECT_EQ(pfh::processing_counters().held_now, 0u);
}

// Drawing into a released frame would scribble over a block that the
// pipeline has already handed on, so the graphics engine takes only frames
// still held, at each task and again when the job ends.
TEST_F(Video, TheGraphicsEngineDrawsOnlyIntoAFrameStillHeld)
{
    bring_up(1, 16);
    video_frame_info f{};
    ASSERT_EQ(pf_mpi_vpss_get_chn_frame(0, 1, &f, 200), 0);
    vgs_task t{};
    t.img_in = f;
    t.img_out = f;
    vgs_cover c{};
    c.cover_type = VGS_COVER_QUAD;
    // The first corner stays at (0, 0) from the initialiser, which makes a square of 16 x 16
    // pixels at the top left.
    c.point[1] = {16, 0};
    c.point[2] = {16, 16};
    c.point[3] = {0, 16};
    const int32_t refused = pf_err(PF_ID_VGS, PF_ERR_ILLEGAL_PARAM);
    vgs_handle h;
    ASSERT_EQ(pf_mpi_vgs_begin_job(&h), 0);
    ASSERT_EQ(pf_mpi_vgs_add_cover_task(h, &t, &c, 1), 0);
    ASSERT_EQ(pf_mpi_vpss_release_chn_frame(0, 1, &f), 0);
    // The same task passed two lines earlier; only the release in between makes the difference.
    EXPECT_EQ(pf_mpi_vgs_add_cover_task(h, &t, &c, 1), refused);
    // The task accepted earlier is checked again here. The refused end leaves the job open, so it
    // has to be cancelled.
    EXPECT_EQ(pf_mpi_vgs_end_job(h), refused);
    EXPECT_EQ(pf_mpi_vgs_cancel_job(h), 0);

    ASSERT_EQ(pf_mpi_vpss_get_chn_frame(0, 1, &f, 200), 0);
    t.img_in = t.img_out = f;
    ASSERT_EQ(pf_mpi_vgs_begin_job(&h), 0);
    ASSERT_EQ(pf_mpi_vgs_add_cover_task(h, &t, &c, 1), 0);
    // The order that works: end the job while the frame is still held, then release it.
    EXPECT_EQ(pf_mpi_vgs_end_job(h), 0);
    EXPECT_EQ(pf_mpi_vpss_release_chn_frame(0, 1, &f), 0);
}

// A frame is shown only if its window is enabled, it is held, and its fields match the block. Once
// accepted, the picture has to outlive the release of the frame.
TEST_F(Video, DisplayRefusalsAndTheLastFrameSurvivesItsRelease)
{
    bring_up(2, 16);
    video_frame_info f{};
    ASSERT_EQ(pf_mpi_vpss_get_chn_frame(0, 1, &f, 200), 0);
    const int32_t refused = pf_err(PF_ID_VO, PF_ERR_ILLEGAL_PARAM);
    EXPECT_EQ(pf_mpi_vo_send_frame(0, 1, &f, 200), pf_err(PF_ID_VO, PF_ERR_NOT_PERM)); // window not enabled
    video_frame_info forged = f;
    forged.phys_addr[0] += 64;
    EXPECT_EQ(pf_mpi_vo_send_frame(0, 0, &forged, 200), refused);
    forged = f;
    // 1080 rows do not belong to a frame of 720 rows, even though the address and handle are
    // right.
    forged.height = 1080;
    EXPECT_EQ(pf_mpi_vo_send_frame(0, 0, &forged, 200), refused);
    ASSERT_EQ(pf_mpi_vo_send_frame(0, 0, &f, 200), 0);
    ASSERT_EQ(pf_mpi_vpss_release_chn_frame(0, 1, &f), 0);
    // Released and taken back by the pool: the display shows its own copy.
    std::vector<video_frame_info> more(8);
    // Eight more frames are captured and held, giving the pipeline the chance to write over the
    // released block.
    for (video_frame_info &m : more) {
        ASSERT_EQ(pf_mpi_vpss_get_chn_frame(0, 1, &m, 200), 0);
    }
    pfh::DisplayPicture last = pfh::display_last_frame(0, 0);
    ASSERT_EQ(last.nv21.size(), kFrameBytes);
    std::vector<uint8_t> want(kFrameBytes);
    // A scene picture depends only on its size and serial, so drawing it again with the same
    // serial gives the exact bytes the display must still have.
    pfh::scene_render(want.data(), kW, kH, kW, f.time_ref);
    EXPECT_EQ(last.nv21, want);
    EXPECT_EQ(pf_mpi_vo_send_frame(0, 0, &f, 200), refused); // no longer held
    for (video_frame_info &m : more) {
        ASSERT_EQ(pf_mpi_vpss_release_chn_frame(0, 1, &m), 0);
    }
    std::vector<pfh::ShownFrame> log = pfh::display_log();
    // One entry for five sends: the four refused ones leave no trace in the log.
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].serial, f.time_ref);
}

TEST_F(Video, SnapshotShowsTheSceneWhereTheScenePutIt)
{
    std::string dir = temp_dir();
    // Snapshots and the scene are both set before bring_up(), so they apply from the first frame
    // on.
    pfh::display_set_snapshots(dir, 0);
    std::vector<pfh::SceneObject> objects = {pfh::scene_person(100, 120),
                                             pfh::scene_person(700, 300, 80, 160),
                                             pfh::scene_other(400, 400, 0), pfh::scene_other(1000, 80, 1)};
    // At 6 pixels of movement the object's place has to be worked out from the serial of the shown
    // frame, as done below.
    objects[0].dx = 6; // a moving person: where it is depends on the serial
    pfh::scene_use_synthetic(objects);
    bring_up(2, 16);
    video_frame_info f{};
    // f is declared outside the loop because its last serial tells where the objects stand in the
    // saved picture.
    for (int i = 0; i < 5; ++i) {
        ASSERT_EQ(pf_mpi_vpss_get_chn_frame(0, 1, &f, 200), 0);
        ASSERT_EQ(pf_mpi_vo_send_frame(0, 0, &f, 200), 0);
        ASSERT_EQ(pf_mpi_vpss_release_chn_frame(0, 1, &f), 0);
    }
    // The file must be complete before it is read back.
    pfh::display_flush_snapshots();
    cv::Mat png = cv::imread(dir + "/L0_C0_last.png", cv::IMREAD_COLOR);
    ASSERT_FALSE(png.empty());
    ASSERT_EQ(png.cols, static_cast<int>(kW));
    ASSERT_EQ(png.rows, static_cast<int>(kH));
    auto near = [&](int x, int y, int r, int g, int b) {
        // OpenCV takes the row before the column and stores blue, green, red. The allowance of 24
        // covers losses from the conversion to NV21 and back.
        cv::Vec3b p = png.at<cv::Vec3b>(y, x);
        return std::abs(p[2] - r) < 24 && std::abs(p[1] - g) < 24 && std::abs(p[0] - b) < 24;
    };
    for (const pfh::SceneObject &o : objects) {
        pfh::SceneRect r = pfh::scene_object_rect(o, f.time_ref, kW, kH);
        int cx = r.x + static_cast<int>(r.w) / 2;
        int cy = r.y + static_cast<int>(r.h) / 2;
        EXPECT_TRUE(near(cx, cy, o.r, o.g, o.b)) << cx << "," << cy;
        // Two pixels inside the corner must have the object's colour, and three pixels left of the
        // edge must not, which pins the edge to within a few pixels.
        EXPECT_TRUE(near(r.x + 2, r.y + 2, o.r, o.g, o.b));
        EXPECT_FALSE(near(r.x - 3, cy, o.r, o.g, o.b)); // the edge is where the scene put it
    }
    cv::Vec3b bg = png.at<cv::Vec3b>(20, 20);
    EXPECT_LT(std::abs(bg[0] - bg[2]), 8); // grey background
}

// Frame i of a raw test file: a ramp that differs in every frame and plane.
std::vector<uint8_t> raw_frame(uint32_t i)
{
    std::vector<uint8_t> f(kFrameBytes);
    for (size_t k = 0; k < f.size(); ++k) {
        f[k] = static_cast<uint8_t>(k * 7 + i * 61 + (k >= kW * kH ? 3 : 0));
    }
    return f;
}

TEST_F(Video, RawFileFramesPlayInALoopAndBadFilesAreRefused)
{
    std::string dir = temp_dir();
    // Uses EXPECT because a fatal assertion returns nothing, which a lambda that returns a path
    // cannot do.
    auto write = [&](const std::string &name, const std::vector<uint8_t> &bytes) {
        std::string path = dir + "/" + name;
        FILE *f = fopen(path.c_str(), "wb");
        EXPECT_NE(f, nullptr);
        if (f != nullptr) {
            EXPECT_EQ(fwrite(bytes.data(), 1, bytes.size(), f), bytes.size());
            fclose(f);
        }
        return path;
    };
    // Three whole frames and the start of a fourth, which is never played.
    std::vector<uint8_t> bytes;
    for (uint32_t i = 0; i < 3; ++i) {
        std::vector<uint8_t> f = raw_frame(i);
        bytes.insert(bytes.end(), f.begin(), f.end());
    }
    bytes.resize(bytes.size() + 100, 0xEE);
    std::string good = write("three.nv21", bytes);
    // One byte less than a frame, so the file holds no complete picture.
    std::string short_file = write("short.nv21", std::vector<uint8_t>(kFrameBytes - 1, 1));

    struct RefusedCase {
        std::string path;
        uint32_t w, h;
    };
    // Every way to be refused: a missing file, one without a whole frame, an odd width, a height
    // of 0, a width that is too large, and a directory. At 8194 x 2 a frame needs only 24582
    // bytes, so the width is at fault there and not the file's length.
    const RefusedCase refused[] = {{dir + "/missing.nv21", kW, kH},
                                   {short_file, kW, kH},
                                   {good, kW + 1, kH},
                                   {good, kW, 0},
                                   {good, 8194, 2},
                                   {dir, kW, kH}};
    for (const RefusedCase &c : refused) {
        EXPECT_FALSE(pfh::scene_use_raw_file(c.path, c.w, c.h)) << c.path << " " << c.w << "x" << c.h;
    }

    // The same file was refused with wrong sizes just above, and those attempts do not spoil this
    // one.
    ASSERT_TRUE(pfh::scene_use_raw_file(good, kW, kH));
    bring_up(2, 16);
    for (int i = 0; i < 5; ++i) {
        video_frame_info f{};
        ASSERT_EQ(pf_mpi_vpss_get_chn_frame(0, 1, &f, 200), 0);
        // Rows without padding let the whole frame be compared in one piece.
        ASSERT_EQ(f.stride[0], kW);
        auto *img = static_cast<uint8_t *>(pf_mpi_sys_mmap(f.phys_addr[0], kFrameBytes));
        ASSERT_NE(img, nullptr);
        // Serial 4 shows file frame 1, since 4 % 3 = 1. Were the 100 spare bytes counted as a
        // frame, the loop would run over four and this would fail.
        std::vector<uint8_t> want = raw_frame(f.time_ref % 3);
        EXPECT_EQ(memcmp(img, want.data(), kFrameBytes), 0) << "serial " << f.time_ref;
        ASSERT_EQ(pf_mpi_sys_munmap(img, kFrameBytes), 0);
        ASSERT_EQ(pf_mpi_vpss_release_chn_frame(0, 1, &f), 0);
    }
    // A picture of another size gets the file's frame cropped.
    std::vector<uint8_t> small(64 * 32 * 3 / 2);
    pfh::scene_render(small.data(), 64, 32, 64, 1);
    std::vector<uint8_t> want = raw_frame(1);
    // Row 5 begins at byte 320 of the small picture and at byte 6400 of the file's frame. Equal
    // bytes mean the top left part was cut out, not scaled down.
    EXPECT_EQ(memcmp(small.data() + 5 * 64, want.data() + 5 * kW, 64), 0);
    // The same for chroma row 3, at byte 2240 in the small picture and byte 925440 in the file's
    // frame.
    EXPECT_EQ(memcmp(small.data() + 64 * 32 + 3 * 64, want.data() + kW * kH + 3 * kW, 64), 0);
}

TEST_F(Video, CallbackFillsEveryCapturedFrame)
{
    struct Call {
        uint32_t w, h, stride, serial;
    };
    // Shared ownership lets the stored callback keep the list alive for as long as the scene holds
    // it, even after this function has returned.
    auto calls = std::make_shared<std::vector<Call>>();
    pfh::scene_use_callback([calls](uint8_t *nv21, uint32_t w, uint32_t h, uint32_t stride, uint32_t serial) {
        calls->push_back({w, h, stride, serial});
        // Luma and chroma get different values that change with each serial, so the bytes checked
        // below tell both the plane and the frame.
        memset(nv21, static_cast<int>(serial + 1), static_cast<size_t>(stride) * h);
        memset(nv21 + static_cast<size_t>(stride) * h, static_cast<int>(200 - serial),
               static_cast<size_t>(stride) * h / 2);
    });
    // A callback replaces the object scene, so there are no objects to report.
    EXPECT_TRUE(pfh::scene_objects().empty());
    bring_up(2, 16);
    uint32_t last = 0;
    for (int i = 0; i < 3; ++i) {
        video_frame_info f{};
        ASSERT_EQ(pf_mpi_vpss_get_chn_frame(0, 1, &f, 200), 0);
        auto *img = static_cast<uint8_t *>(pf_mpi_sys_mmap(f.phys_addr[0], kFrameBytes));
        ASSERT_NE(img, nullptr);
        // The first and last byte of each plane are checked, which shows the callback was given
        // the whole frame.
        EXPECT_EQ(img[0], static_cast<uint8_t>(f.time_ref + 1));
        EXPECT_EQ(img[kW * kH - 1], static_cast<uint8_t>(f.time_ref + 1));
        EXPECT_EQ(img[kW * kH], static_cast<uint8_t>(200 - f.time_ref));
        EXPECT_EQ(img[kFrameBytes - 1], static_cast<uint8_t>(200 - f.time_ref));
        last = f.time_ref;
        ASSERT_EQ(pf_mpi_sys_munmap(img, kFrameBytes), 0);
        ASSERT_EQ(pf_mpi_vpss_release_chn_frame(0, 1, &f), 0);
    }
    ASSERT_FALSE(calls->empty());
    for (const Call &c : *calls) {
        EXPECT_EQ(c.w, kW);
        EXPECT_EQ(c.h, kH);
        EXPECT_EQ(c.stride, kW);
    }
    // No virtual time passes after the last get, so no later frame can have been drawn.
    EXPECT_EQ(calls->back().serial, last);
}

// Runs the full path a hundred times: get, map, check, unmap, show, release. It then takes the
// chain down and checks that no frame, mapping or block is left behind.
TEST_F(Video, HandStartedChainOfOneHundredFrames)
{
    pfh::scene_use_synthetic(pfh::scene_default_objects());
    bring_up(2, 16);
    std::vector<pfh::SceneObject> objects = pfh::scene_objects();
    for (int i = 0; i < 100; ++i) {
        video_frame_info f{};
        ASSERT_EQ(pf_mpi_vpss_get_chn_frame(0, 1, &f, 200), 0);
        ASSERT_EQ(f.pixel_format, 28u);
        ASSERT_EQ(f.width, kW);
        ASSERT_EQ(f.virt_addr[0], 0u);
        uint32_t size = f.stride[0] * f.height * 3 / 2;
        auto *img = static_cast<uint8_t *>(pf_mpi_sys_mmap(f.phys_addr[0], size));
        ASSERT_NE(img, nullptr);
        EXPECT_EQ(pfh::scene_read_serial(img, f.width, f.height, f.stride[0]), f.time_ref);
        for (const pfh::SceneObject &o : objects) {
            if (!o.person) {
                continue;
            }
            pfh::SceneRect r = pfh::scene_object_rect(o, f.time_ref, f.width, f.height);
            // The person's place is worked out from the frame's own serial and tested at its
            // centre, so a picture paired with the wrong serial could miss it.
            EXPECT_TRUE(is_person_pixel(img, f.stride[0], f.height, r.x + r.w / 2, r.y + r.h / 2)) << i;
        }
        ASSERT_EQ(pf_mpi_sys_munmap(img, size), 0);
        // Sending has to come before the release, because the display refuses a frame that is no
        // longer held.
        ASSERT_EQ(pf_mpi_vo_send_frame(0, 0, &f, 200), 0);
        ASSERT_EQ(pf_mpi_vpss_release_chn_frame(0, 1, &f), 0);
    }
    EXPECT_EQ(pfh::display_frames_shown(), 100u);
    EXPECT_EQ(pfh::processing_counters().held_now, 0u);
    EXPECT_EQ(pfh::live_mappings(), 0u);

    // The chain is taken down from its far end: display, binding, processing, then capture.
    vo_config vo{};
    sample_comm_vo_get_def_config(&vo);
    EXPECT_EQ(sample_comm_vo_stop_vo(&vo), 0);
    EXPECT_EQ(sample_comm_vi_un_bind_vpss(0, 0, 0, 0), 0);
    uint32_t en[4] = {1, 1, 0, 0};
    EXPECT_EQ(sample_common_vpss_stop(0, en, 4), 0);
    vi_info info{1, 1, 1, 4, 1, 0, 720, 480};
    EXPECT_EQ(sample_common_vi_stop(1, &info), 0);
    // Every block is back in its pool, including those of the frames queued on channel 0, which
    // nobody read.
    for (const pfh::PoolState &p : pfh::pools()) {
        EXPECT_EQ(p.free_cnt, p.blk_cnt) << p.id;
    }
    sample_comm_sys_exit();
    EXPECT_EQ(pfh::live_blocks().size(), 0u);
}

} // namespace
