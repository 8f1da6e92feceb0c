// Motion and occlusion detection: start refusals and failures with their
// lines, results printed by the readers, the occlusion resets, the reader
// ending by itself, and stops that join every reader.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "media/sample_comm_sys.h"
#include "media/sample_comm_vi.h"
#include "media/sample_comm_vpss.h"
#include "pf/sys.h"
#include "pf/vb.h"
#include "pf/vpss.h"
#include "pf/vda.h"
#include "pf_host/capture.h"
#include "pf_host/clock.h"
#include "pf_host/test_api.h"
#include "pf_host/vda.h"
#include "services/vda/sample_comm_vda.h"
#include "capture_chain.h"
#include "test_support/capture.h"
#include "test_support/proc_counts.h"

namespace
{

// The code has its top bit set, so it is negative as an int32_t. The cast lets it be compared
// directly with what the starts return, while the log lines show the same bits as 0xa03f800c.
constexpr int32_t kFault = static_cast<int32_t>(0xA03F800Cu);

// One byte per pixel, with rows packed and no padding, so pixel (x, y) sits at y * w + x. block()
// relies on this layout.
std::vector<uint8_t> flat(uint32_t w, uint32_t h, uint8_t v)
{
    return std::vector<uint8_t>(static_cast<size_t>(w) * h, v);
}

// Sets the 16 x 16 macroblock (mx, my) of a picture to `v`.
void block(std::vector<uint8_t> &pic, uint32_t w, uint32_t mx, uint32_t my, uint8_t v)
{
    // Nothing checks the bounds, so the macroblock must lie inside the picture. With w = 64,
    // macroblock (1, 0) covers x 16 to 31 and y 0 to 15, that is, bytes 16 to 31 of the first row,
    // 80 to 95 of the second and so on.
    for (uint32_t y = my * 16; y < my * 16 + 16; ++y) {
        for (uint32_t x = mx * 16; x < mx * 16 + 16; ++x) {
            pic[y * w + x] = v;
        }
    }
}

// Summed over the channels, so that progress by any one of their readers shows up as a larger
// number.
uint64_t taken(const std::vector<uint32_t> &chns)
{
    uint64_t n = 0;
    for (uint32_t c : chns) {
        n += pfh::vda_counters(c).taken;
    }
    return n;
}

// Spins (no sleep) until the reader has called `op` and its thread, named
// `name`, has ended by itself; false after 10 seconds.
bool reader_ended(const char *op, const char *name)
{
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < until) {
        // Both conditions are needed: the name is also absent before the thread has come up, so
        // the call count has to show that a reader got as far as `op`.
        if (pfh::call_count(op) >= 1 && !vt::thread_named(name)) {
            return true;
        }
        std::this_thread::yield();
    }
    return false;
}

// Runs `fn` (a stop) on its own thread and keeps pictures coming, one per
// result taken, until it returns: a reader waiting for a result always gets
// one, so it sees its cleared flag.
void run_while_feeding(const std::function<void()> &fn, const std::vector<uint32_t> &chns,
                       const std::vector<uint8_t> &pic)
{
    // Written by the stopping thread and read by the feeding loop and its wait condition, hence
    // atomic.
    std::atomic<bool> done{false};
    std::thread t([&] {
        fn();
        done = true;
        // Must follow the store to `done`. The feeder may be asleep in vda_wait below, and this
        // wakes it to test its condition again; with no reader left to take a result, nothing else
        // would make that condition true.
        pfh::vda_notify();
    });
    while (!done) {
        // Read before pushing, so that a result taken at once, while the loop is still pushing,
        // already counts as progress.
        const uint64_t before = taken(chns);
        uint64_t made = 0;
        for (uint32_t c : chns) {
            // The difference in `results` around the push tells whether this picture produced a
            // result or was only kept as a reference.
            const uint64_t r = pfh::vda_counters(c).results;
            pfh::vda_push_picture(c, pic);
            made += pfh::vda_counters(c).results - r;
        }
        if (made == 0) {
            continue; // a motion channel's first picture only becomes its reference
        }
        // Holds the loop to the readers' pace instead of piling up results. A result taken on any
        // of the channels is enough to go on, as is the end of `fn`.
        pfh::vda_wait(chns[0], [&](const pfh::VdaCounters &) { return done || taken(chns) > before; });
    }
    t.join();
}

// Processing group 0, which every detection channel here is bound behind.
void make_group0()
{
    vpss_grp_attr g{};
    g.word[0] = 1;
    g.word[2] = 1;
    g.word[VPSS_GRP_WORD_MAX_W] = 1920;
    g.word[VPSS_GRP_WORD_MAX_H] = 1080;
    g.word[VPSS_GRP_WORD_PIX_FMT] = 28;
    // A fatal assertion only returns from this function, so callers wrap the call in
    // ASSERT_NO_FATAL_FAILURE to stop the test as well.
    ASSERT_EQ(0, pf_mpi_vpss_create_grp(0, &g));
}

// Gives each test a freshly reset platform with the system up and group 0 in place. Detection
// channels are bound behind that group, so a start without it could not be expected to succeed.
class Vda : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        pfh::reset();
        ASSERT_EQ(0, pf_mpi_sys_init());
        ASSERT_NO_FATAL_FAILURE(make_group0());
    }
    void TearDown() override
    {
        // The readers are joined before the system goes down, so that none is still calling the
        // platform. This also covers a test that left early on a fatal assertion with a reader
        // running.
        sample_common_vda_end_threads();
        pf_mpi_sys_exit();
        pfh::reset();
    }
};

using StartFn = int32_t (*)(uint32_t, uint32_t, const sample_vda_size *);
using StopFn = int32_t (*)(uint32_t, uint32_t);

TEST_F(Vda, PictureSizeLimits)
{
    struct Kind {
        const char *routine;
        StartFn start;
        StopFn stop;
    } kinds[] = {{"sample_common_vda_md_start", sample_common_vda_md_start, sample_common_vda_md_stop},
                 {"sample_common_vda_od_start", sample_common_vda_od_start, sample_common_vda_od_stop}};
    for (const Kind &k : kinds) {
        // Repeated for each kind: the motion round creates a channel, and the count of create
        // calls has to be back at zero before the occlusion round checks it.
        pfh::reset();
        ASSERT_EQ(0, pf_mpi_sys_init());
        ASSERT_NO_FATAL_FAILURE(make_group0());
        // Each size is one over the limit in one dimension only, so width and height are shown to
        // be checked separately. The 960 x 960 start further down shows that the limit itself is
        // allowed.
        for (sample_vda_size s : {sample_vda_size{961, 16}, sample_vda_size{16, 961}}) {
            vt::Capture cap;
            EXPECT_EQ(-1, k.start(0, 0, &s)) << k.routine << " " << s.width << "x" << s.height;
            EXPECT_TRUE(
                vt::contains_in_order(cap.stop().out_lines(), {{k.routine, "Picture size invaild!"}}));
        }
        EXPECT_EQ(0u, pfh::call_count("pf_mpi_vda_create_chn")) << "refused before any platform call";
        sample_vda_size s{960, 960};
        vt::Capture cap;
        ASSERT_EQ(0, k.start(0, 1, &s)) << k.routine;
        EXPECT_TRUE(pfh::vda_counters(0).receiving);
        // The reader may be waiting for a result when the stop clears its flag, so pictures of the
        // channel's own size keep coming until the stop has joined it.
        run_while_feeding([&] { EXPECT_EQ(0, k.stop(0, 1)); }, {0}, flat(960, 960, 7));
        cap.stop();
        EXPECT_FALSE(pfh::vda_counters(0).exists) << k.routine;
        // Every result the reader took was given back, including any taken while the stop was
        // under way.
        EXPECT_EQ(pfh::vda_counters(0).taken, pfh::vda_counters(0).released);
    }
}

TEST_F(Vda, StartFailures)
{
    // One case for each platform call a start makes, in the order create, bind, receive. The two
    // kinds word their lines differently: the occlusion start prints the code itself, while the
    // motion start leaves it out.
    struct Case {
        StartFn start;
        const char *op;
        std::vector<vt::LogLine> lines;
    } cases[] = {
        {sample_common_vda_md_start,
         "pf_mpi_vda_create_chn",
         {{"sample_common_vda_md_start", "pf_mpi_vda_create_chn err!"}}},
        {sample_common_vda_od_start,
         "pf_mpi_vda_create_chn",
         {{"sample_common_vda_od_start", "pf_mpi_vda_create_chn err(0xa03f800c)!"}}},
        {sample_common_vda_md_start,
         "pf_mpi_sys_bind",
         {{"sample_common_vda_set_vpss_bind", "bind err(0xa03f800c)!"},
          {"sample_common_vda_md_start", "err!"}}},
        {sample_common_vda_od_start,
         "pf_mpi_sys_bind",
         {{"sample_common_vda_set_vpss_bind", "bind err(0xa03f800c)!"},
          {"sample_common_vda_od_start", "err!"}}},
        {sample_common_vda_md_start,
         "pf_mpi_vda_start_recv_pic",
         {{"sample_common_vda_md_start", "pf_mpi_vda_start_recv_pic err!"}}},
        {sample_common_vda_od_start,
         "pf_mpi_vda_start_recv_pic",
         {{"sample_common_vda_od_start", "pf_mpi_vda_start_recv_pic err(0xa03f800c)!"}}},
    };
    const sample_vda_size s{64, 32};
    for (const Case &c : cases) {
        // A failed start leaves its channel behind, so channel 2 has to be cleared away before the
        // next case can create it again.
        pfh::reset();
        ASSERT_EQ(0, pf_mpi_sys_init());
        ASSERT_NO_FATAL_FAILURE(make_group0());
        pfh::inject_fault(c.op, 1, kFault);
        vt::Capture cap;
        // The platform's code comes back unchanged, not turned into the -1 used for a refused
        // size.
        EXPECT_EQ(kFault, c.start(2, 0, &s)) << c.op;
        vt::Output out = cap.stop();
        EXPECT_TRUE(vt::contains_in_order(out.out_lines(), c.lines)) << c.op << "\n" << out.out;
    }
    // Nothing was undone and no reader runs: ending the threads joins nothing.
    sample_common_vda_end_threads();
    // In the last case creation and binding worked and only the start of receiving failed, so the
    // channel is still there. A caller that gets such an error has to take the channel down
    // itself.
    EXPECT_TRUE(pfh::vda_counters(2).exists);
}

TEST_F(Vda, MotionResultsPrinted)
{
    const sample_vda_size s{64, 32};
    vt::Capture cap;
    ASSERT_EQ(0, sample_common_vda_md_start(3, 1, &s));
    std::vector<uint8_t> a = flat(64, 32, 10), b = a;
    // The picture is 4 x 2 macroblocks and only (1, 0) changes, from 10 to 200. That gives the 190
    // in row 0, column 1 of the table, an object from (16, 0) to (31, 15), and 16 * 16 = 256 alarm
    // pixels.
    block(b, 64, 1, 0, 200);
    // The first picture only becomes the reference, so the two pushes make one result, and the
    // wait below is for a single release.
    ASSERT_EQ(0, pfh::vda_push_picture(3, a));
    ASSERT_EQ(0, pfh::vda_push_picture(3, b));
    ASSERT_TRUE(pfh::vda_wait(3, [](const pfh::VdaCounters &c) { return c.released == 1; }));
    // The extra pictures may add more printed results. The check below only needs its lines to
    // appear in order, so these do no harm.
    run_while_feeding([] { EXPECT_EQ(0, sample_common_vda_md_stop(3, 1)); }, {3}, b);
    vt::Output out = cap.stop();
    EXPECT_TRUE(vt::contains_in_order(
        out.out_lines(), {{"", "===== sample_common_vda_md_prt_sad ====="},
                          {"", "0    190  0    0    "},
                          {"", "0    0    0    0    "},
                          {"", "===== sample_common_vda_md_prt_obj ====="},
                          {"", "obj_num=1, idx_of_max_obj=0, size_of_max_obj=256, size_of_total_obj=256"},
                          {"", "[0]\t upper_left_x=16, upper_left_y=0, lower_right_x=31, lower_right_y=15"},
                          {"", "===== sample_common_vda_md_prt_ap ====="},
                          {"", "alarm_pixel_cnt=256"}}))
        << out.out;
    // This is the terminal sequence that moves the cursor to the top left corner.
    EXPECT_NE(std::string::npos, out.out.find("\033[0;0H"));
    const pfh::VdaCounters k = pfh::vda_counters(3);
    EXPECT_FALSE(k.exists);
    EXPECT_EQ(k.taken, k.released);
    EXPECT_EQ(1u, pfh::call_count("pf_mpi_sys_unbind"));
}

// Calls the printers directly on a hand-made result, with no channel or reader, to reach the
// invalid parts and a table with wider columns: seven characters a value here against five in
// MotionResultsPrinted.
TEST_F(Vda, PrintersOfInvalidAndWideParts)
{
    uint16_t sad[2] = {300, 7};
    vda_data d{};
    d.mb_width = 2;
    d.mb_height = 1;
    struct Case {
        uint32_t sad_valid, obj_valid, pix_valid;
        std::vector<std::string> want;
    } cases[] = {
        {0, 0, 0, {"mb_sad_valid = FALSE.", "obj_valid = FALSE.", "pixel_num_valid = FALSE."}},
        {1, 1, 1, {"300    7      ", "obj_num=0, idx_of_max_obj=0", "alarm_pixel_cnt=5"}},
    };
    for (const Case &c : cases) {
        d.data.md_data.mb_sad_valid = c.sad_valid;
        // The result only points at `sad`, which is declared outside the loop and so outlives
        // every use.
        d.data.md_data.mb_sad_data = {4, 1, sad};
        d.data.md_data.obj_valid = c.obj_valid;
        d.data.md_data.pixel_num_valid = c.pix_valid;
        d.data.md_data.alarm_pixel_cnt = 5;
        char *buf = nullptr;
        size_t len = 0;
        // The stream allocates `buf` itself. Pointer and length are only valid once the stream is
        // flushed or closed, so fclose comes before the text is copied, and the buffer is then
        // freed here.
        FILE *f = open_memstream(&buf, &len);
        sample_common_vda_md_prt_sad(f, &d);
        sample_common_vda_md_prt_obj(f, &d);
        sample_common_vda_md_prt_ap(f, &d);
        fclose(f);
        std::string text(buf, len);
        free(buf);
        std::vector<vt::LogLine> want;
        for (const std::string &w : c.want) {
            want.push_back({"", w});
        }
        EXPECT_TRUE(vt::contains_in_order(vt::split_lines(text), want)) << text;
    }
}

TEST_F(Vda, OcclusionAlarmsResetBeforeRelease)
{
    // The channel is set up by hand because the start takes only a picture size, and this test
    // needs three regions of its own.
    vda_chn_attr attr{};
    attr.word[0] = VDA_WORK_MODE_OD;
    attr.word[1] = 3;
    for (uint32_t i = 0; i < 3; ++i) {
        // Region records are 8 words long and begin at word 2, so region 2 starts at word 18. Its
        // left edge is 32 * 2 = 64.
        uint32_t *r = attr.word + 2 + 8 * i;
        r[0] = 32 * i; // regions side by side, 32 x 32
        r[1] = 0;
        r[2] = 32;
        r[3] = 32;
        r[4] = 100;
        r[5] = 60;
    }
    attr.word[VDA_ATTR_WIDTH] = 96;
    attr.word[VDA_ATTR_HEIGHT] = 32;
    ASSERT_EQ(0, pf_mpi_vda_create_chn(5, &attr));
    ASSERT_EQ(0, pf_mpi_vda_start_recv_pic(5));
    std::vector<uint8_t> a = flat(96, 32, 20), b = a;
    // Macroblock columns 0 and 1 make up region 0, and columns 4 and 5 region 2, each over both
    // rows. Columns 2 and 3 stay at 20, so region 1 must not alarm.
    for (uint32_t mx : {0u, 1u, 4u, 5u}) {
        for (uint32_t my : {0u, 1u}) {
            block(b, 96, mx, my, 250); // regions 0 and 2 covered
        }
    }
    // Run flag set, channel 5. The reader works on this record through a pointer, so it has to
    // stay alive until the join below.
    vda_od_thread rec{{1}, 5};
    vt::Capture cap;
    std::thread reader(sample_common_vda_od_get_result, &rec);
    ASSERT_EQ(0, pfh::vda_push_picture(5, a));
    // Unlike motion detection, the first picture already gives a result here. Waiting for its
    // release keeps its calls out of the part of the journal checked later.
    ASSERT_TRUE(pfh::vda_wait(5, [](const pfh::VdaCounters &c) { return c.released == 1; }));
    const size_t mark = pfh::journal_lines().size();
    ASSERT_EQ(0, pfh::vda_push_picture(5, b));
    ASSERT_TRUE(pfh::vda_wait(5, [](const pfh::VdaCounters &c) { return c.released == 2; }));
    std::vector<std::string> j = pfh::journal_lines();
    // Drops everything up to the mark, leaving the calls made for the second picture. The min
    // keeps the erase within the vector if the journal is shorter than the mark.
    j.erase(j.begin(), j.begin() + static_cast<long>(std::min(mark, j.size())));
    run_while_feeding(
        [&] {
            // The flag is cleared before the join, and the pictures fed meanwhile wake a reader
            // that is waiting, so it gets to see the flag.
            rec.run = 0;
            reader.join();
        },
        {5}, b);
    vt::Output out = cap.stop();
    EXPECT_TRUE(vt::contains_in_order(out.out_lines(), {{"", "===== sample_common_vda_od_prt ====="},
                                                        {"", "OD region total count =3"},
                                                        {"", "OD region[0]: 1"},
                                                        {"", "OD region[1]: 0"},
                                                        {"", "OD region[2]: 1"},
                                                        {"", "################vda_chn--5,Rgn--0,Occ!"},
                                                        {"", "################vda_chn--5,Rgn--2,Occ!"}}))
        << out.out;
    // Both resets have to fall between getting the result and releasing it. Region 1 did not alarm
    // and is not expected here.
    EXPECT_TRUE(vt::contains_in_order(j, {{"", "pf_mpi_vda_get_data"},
                                          {"", "region 0 reset"},
                                          {"", "region 2 reset"},
                                          {"", "pf_mpi_vda_release_data"}}));
    EXPECT_EQ(2u, pfh::vda_counters(5).resets) << "the reset regions no longer alarm on the same picture";
}

TEST_F(Vda, ReadersEndingByThemselvesAreStillJoined)
{
    const sample_vda_size s{64, 32};
    // No motion result for two seconds: the reader ends with the time-out line.
    {
        vt::Capture cap;
        ASSERT_EQ(0, sample_common_vda_md_start(0, 0, &s));
        EXPECT_TRUE(reader_ended("pf_mpi_vda_get_fd", "pf_MdGetResult"));
        // The thread has already ended, but the stop still has to join it and take the channel
        // down, and it reports success.
        EXPECT_EQ(0, sample_common_vda_md_stop(0, 0));
        EXPECT_TRUE(vt::contains_in_order(
            cap.stop().out_lines(),
            {{"sample_common_vda_md_get_result", "get vda result time out, exit thread"}}));
    }
    struct Case {
        StartFn start;
        StopFn stop;
        const char *op;
        std::vector<vt::LogLine> lines;
    } cases[] = {
        {sample_common_vda_md_start,
         sample_common_vda_md_stop,
         "pf_mpi_vda_get_fd",
         {{"sample_common_vda_md_get_result", "pf_mpi_vda_get_fd failed with 0xa03f800c!"}}},
        {sample_common_vda_od_start,
         sample_common_vda_od_stop,
         "pf_mpi_vda_get_data",
         {{"sample_common_vda_od_get_result", "pf_mpi_vda_get_data failed with 0xa03f800c!"}}},
        {sample_common_vda_od_start,
         sample_common_vda_od_stop,
         "pf_mpi_vda_reset_od_rgn",
         {{"sample_common_vda_od_get_result", "pf_mpi_vda_reset_od_rgn failed with 0xa03f800c!"}}},
    };
    for (const Case &c : cases) {
        // There is no platform reset between cases. Each one reuses channel 1, which works only
        // because the stop of the case before destroyed it.
        pfh::inject_fault(c.op, 1, kFault);
        vt::Capture cap;
        ASSERT_EQ(0, c.start(1, 0, &s)) << c.op;
        // The occlusion reader asks for a result only once one waits.
        if (c.start == sample_common_vda_od_start) {
            // Going from 0 to 255 over the whole picture raises an alarm, without which the reader
            // would never reach the region reset that the last case makes fail.
            std::vector<uint8_t> a = flat(64, 32, 0), b = flat(64, 32, 255);
            ASSERT_EQ(0, pfh::vda_push_picture(1, a));
            ASSERT_EQ(0, pfh::vda_push_picture(1, b));
        }
        EXPECT_TRUE(
            reader_ended(c.op, c.start == sample_common_vda_md_start ? "pf_MdGetResult" : "pf_OdGetResult"));
        EXPECT_EQ(0, c.stop(1, 0)) << c.op;
        vt::Output out = cap.stop();
        EXPECT_TRUE(vt::contains_in_order(out.out_lines(), c.lines)) << c.op << "\n" << out.out;
        const pfh::VdaCounters k = pfh::vda_counters(1);
        EXPECT_FALSE(k.exists) << c.op;
        // This matters most when the region reset fails, since the reader then holds a result and
        // must release it on its way out.
        EXPECT_EQ(k.taken, k.released) << c.op << ": a result is never kept";
    }
}

// No picture ever comes: every stop, and the end of both readers, still
// ends (the motion reader within its 2-second wait).
TEST_F(Vda, StopsEndWithNothingArriving)
{
    const sample_vda_size s{64, 32};
    // Taken before any reader starts, so that the count at the end shows whether one was left
    // behind.
    const size_t threads = vt::baseline_thread_count();
    vt::Capture cap;
    ASSERT_EQ(0, sample_common_vda_od_start(0, 0, &s));
    EXPECT_EQ(0, sample_common_vda_od_stop(0, 0));
    ASSERT_EQ(0, sample_common_vda_od_start(0, 0, &s));
    ASSERT_EQ(0, sample_common_vda_md_start(1, 1, &s));
    // Only the readers end here. Both channels remain, and the two stops that follow must still
    // succeed in removing them with no thread left to join.
    sample_common_vda_end_threads();
    EXPECT_EQ(0, sample_common_vda_od_stop(0, 0));
    EXPECT_EQ(0, sample_common_vda_md_stop(1, 1));
    cap.stop();
    EXPECT_EQ(pfh::call_count("pf_mpi_vda_get_data"), 0u) << "no result asked for";
    EXPECT_EQ(vt::settled_thread_count(threads), threads);
    for (uint32_t c : {0u, 1u}) {
        EXPECT_FALSE(pfh::vda_counters(c).exists) << c;
    }
}

// A reader that ended by itself does not hold its kind against a new start.
TEST_F(Vda, AStartAfterAReaderEndedByItself)
{
    const sample_vda_size s{64, 32};
    vt::Capture cap;
    pfh::inject_fault("pf_mpi_vda_get_fd", 1, kFault);
    ASSERT_EQ(0, sample_common_vda_md_start(0, 0, &s));
    ASSERT_TRUE(reader_ended("pf_mpi_vda_get_fd", "pf_MdGetResult"));
    // The first reader has ended but no stop has been called for it yet, so the start has to tell
    // an ended thread from a running one.
    EXPECT_EQ(0, sample_common_vda_md_start(1, 1, &s));
    EXPECT_EQ(0, sample_common_vda_md_stop(1, 1));
    // Channel 0 still exists after its reader ended and after the other start and stop, so it
    // needs its own stop.
    EXPECT_EQ(0, sample_common_vda_md_stop(0, 0));
    const std::string out = cap.stop().out;
    EXPECT_EQ(out.find("thread is running"), std::string::npos) << out;
}

// Channel 9 was never created, so all three steps of a stop fail: stop receiving, unbind, destroy.
// Each failure is printed and the next step is still tried, and the stop returns 0 regardless, so
// its return value does not show that anything went wrong.
TEST_F(Vda, StopOfNothingReportsEachStep)
{
    struct Case {
        StopFn stop;
        std::vector<vt::LogLine> lines;
    } cases[] = {
        {sample_common_vda_md_stop,
         {{"sample_common_vda_md_stop", "pf_mpi_vda_stop_recv_pic err(0xa03f8009)!!!!"},
          {"sample_common_vda_md_stop", "err(0xa0028009)!!!!"},
          {"sample_common_vda_md_stop", "err(0xa03f8009)!!!!"}}},
        {sample_common_vda_od_stop,
         {{"sample_common_vda_od_stop", "pf_mpi_vda_stop_recv_pic err(0xa03f8009)!!!!"},
          {"sample_common_vda_od_stop", "pf_mpi_sys_unbind err(0xa0028009)!!!!"},
          {"sample_common_vda_od_stop", "pf_mpi_vda_destroy_chn err(0xa03f8009)!!!!"}}},
    };
    for (const Case &c : cases) {
        vt::Capture cap;
        EXPECT_EQ(0, c.stop(9, 0));
        vt::Output out = cap.stop();
        EXPECT_TRUE(vt::contains_in_order(out.out_lines(), c.lines)) << out.out;
    }
}

TEST_F(Vda, EndThreadsJoinsBothReaders)
{
    const sample_vda_size s{64, 32};
    vt::Capture cap;
    ASSERT_EQ(0, sample_common_vda_md_start(0, 0, &s));
    ASSERT_EQ(0, sample_common_vda_od_start(1, 1, &s));
    // One reader of each kind: a second start would lose the first reader.
    EXPECT_EQ(-1, sample_common_vda_md_start(2, 2, &s));
    EXPECT_EQ(-1, sample_common_vda_od_start(3, 3, &s));
    // The refusal comes before the channel is created, so there is nothing to clean up after it.
    EXPECT_FALSE(pfh::vda_counters(2).exists);
    // Both channels are fed because the call joins both readers, and either of them may be waiting
    // for a result.
    run_while_feeding(sample_common_vda_end_threads, {0, 1}, flat(64, 32, 9));
    EXPECT_EQ(0, sample_common_vda_md_stop(0, 0));
    EXPECT_EQ(0, sample_common_vda_od_stop(1, 1));
    vt::Output out = cap.stop();
    EXPECT_TRUE(
        vt::contains_in_order(out.out_lines(), {{"sample_common_vda_md_start", "vda md thread is running!"},
                                                {"sample_common_vda_od_start", "vda od thread is running!"}}))
        << out.out;
    for (uint32_t c : {0u, 1u}) {
        const pfh::VdaCounters k = pfh::vda_counters(c);
        EXPECT_FALSE(k.exists) << c;
        EXPECT_EQ(k.taken, k.released) << c;
    }
}

TEST_F(Vda, BoundProcessingChannelFeedsItsPictures)
{
    // Capture into group 0: channel 0 scaled to a detection size, channel 1
    // read to drive the frames.
    pfh::reset();
    pfh::use_virtual_clock(true);
    ASSERT_NO_FATAL_FAILURE(svc_test::start_capture_chain(320, 192));
    // Each frame is released as soon as it is got, which the check that no frame is held at the
    // end depends on. A fatal assertion in here leaves only the lambda, not the test.
    auto drive = [](int n) {
        for (int i = 0; i < n; ++i) {
            video_frame_info f{};
            ASSERT_EQ(0, pf_mpi_vpss_get_chn_frame(0, 1, &f, 200));
            ASSERT_EQ(0, pf_mpi_vpss_release_chn_frame(0, 1, &f));
        }
    };
    const sample_vda_size size{320, 192};
    vt::Capture cap;
    ASSERT_EQ(0, sample_common_vda_md_start(0, 0, &size));
    // Read after the start, so that only frames arriving while the detection channel is bound are
    // counted.
    const uint64_t before = pfh::processing_counters().frames_in;
    drive(4);
    const uint64_t frames = pfh::processing_counters().frames_in - before;
    // The chain may take in more frames than were read from channel 1, so the checks below use the
    // measured number. Four frames would give 4 pictures and 3 results.
    ASSERT_GE(frames, 4u);
    EXPECT_EQ(frames, pfh::vda_counters(0).pictures);
    EXPECT_EQ(frames - 1, pfh::vda_counters(0).results) << "the first picture is the reference";
    EXPECT_EQ(0, sample_common_vda_md_stop(0, 0));
    cap.stop();
    // Frames keep flowing through the group after the stop, so an unchanged picture count shows
    // that the binding is really gone.
    drive(2);
    EXPECT_EQ(frames, pfh::vda_counters(0).pictures) << "unbound, nothing more";
    EXPECT_EQ(0u, pfh::processing_counters().held_now);
}

} // namespace
