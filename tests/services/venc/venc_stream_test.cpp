// The stream-saving threads on the stand-in's encoder: what lands in which
// file, how they ride out faults, and that stopping leaves no thread,
// descriptor or file behind. Every wait is on the stand-in's counters or on
// printed text, never on time.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <thread>
#include <unistd.h>

#include "pf_host/test_api.h"
#include "pf_host/venc.h"
#include "services/venc/sample_comm_venc.h"
#include "services/venc/sample_comm_venc_file.h"
#include "test_support/capture.h"
#include "venc_fixture.h"

namespace
{

constexpr int32_t kFault = pf_err(PF_ID_VENC, PF_ERR_BUSY);

using Bytes = std::vector<uint8_t>;

Bytes pattern(size_t n, uint8_t seed)
{
    Bytes b(n);
    for (size_t i = 0; i < n; ++i) {
        b[i] = static_cast<uint8_t>(seed + i * 3);
    }
    return b;
}

std::string str(const Bytes &b)
{
    return std::string(b.begin(), b.end());
}

// Pushes a stream and returns what its packs carry as payload.
std::string push(uint32_t chn, const std::vector<pfh::VencPack> &packs, uint32_t layer = 0)
{
    EXPECT_EQ(pfh::venc_push_stream(chn, packs, layer), 0);
    std::string payload;
    for (const pfh::VencPack &p : packs) {
        payload += str(Bytes(p.bytes.begin() + p.offset, p.bytes.end()));
    }
    return payload;
}

bool released(uint32_t chn, uint64_t n)
{
    return pfh::venc_wait(chn, [n](const pfh::VencCounters &k) { return k.released >= n; });
}

// The process's descriptors, with how many of them name one of channel 0's
// picture files. A picture's file is closed just after its stream is given
// back (or refused), so a look right after the release may still find it.
struct Descriptors {
    size_t all = 0;
    size_t pictures = 0;
    size_t others() const { return all - pictures; }
};

// One pass over the descriptor table, so that the total and the pictures come
// from the same look: the thread closes a picture's file just after giving
// its stream back, and two separate looks could straddle that close.
Descriptors descriptors()
{
    Descriptors d;
    for (const auto &e : std::filesystem::directory_iterator("/proc/self/fd")) {
        ++d.all;
        std::error_code ec;
        const std::string name = std::filesystem::read_symlink(e.path(), ec).filename().string();
        if (!ec && name.rfind("stream_chn0_", 0) == 0 && name.size() > 4 &&
            name.compare(name.size() - 4, 4, ".jpg") == 0) {
            ++d.pictures;
        }
    }
    return d;
}

// Waits (at most 10 s) until no picture file is open and two looks in a row
// agree; the last look.
Descriptors pictures_closed()
{
    Descriptors d = descriptors();
    for (int i = 0; i < 10000; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        const Descriptors next = descriptors();
        if (d.pictures == 0 && next.pictures == 0 && next.all == d.all) {
            return next;
        }
        d = next;
    }
    return d;
}

// Standard output through a pipe, read as it comes, so that a test can wait
// for a line a worker prints.
class StdoutTap
{
  public:
    StdoutTap()
    {
        fflush(stdout);
        saved_ = dup(1);
        int p[2];
        EXPECT_EQ(pipe(p), 0);
        read_end_ = p[0];
        dup2(p[1], 1);
        close(p[1]);
        reader_ = std::thread([this] {
            char buf[512];
            ssize_t n;
            while ((n = read(read_end_, buf, sizeof buf)) > 0) {
                std::lock_guard<std::mutex> l(m_);
                text_.append(buf, static_cast<size_t>(n));
                cv_.notify_all();
            }
        });
    }
    ~StdoutTap() { stop(); }
    bool wait_for(const std::string &s, int ms = 20000)
    {
        std::unique_lock<std::mutex> l(m_);
        return cv_.wait_for(l, std::chrono::milliseconds(ms),
                            [&] { return text_.find(s) != std::string::npos; });
    }
    // Waits until `s` has been printed `n` times.
    bool wait_count(const std::string &s, size_t n, int ms = 20000)
    {
        std::unique_lock<std::mutex> l(m_);
        return cv_.wait_for(l, std::chrono::milliseconds(ms), [&] {
            size_t k = 0;
            for (size_t at = text_.find(s); at != std::string::npos; at = text_.find(s, at + 1)) {
                ++k;
            }
            return k >= n;
        });
    }
    std::string stop()
    {
        if (saved_ >= 0) {
            fflush(stdout);
            dup2(saved_, 1);
            close(saved_);
            saved_ = -1;
            reader_.join();
            close(read_end_);
        }
        return text_;
    }

  private:
    int saved_ = -1;
    int read_end_ = -1;
    std::thread reader_;
    std::mutex m_;
    std::condition_variable cv_;
    std::string text_;
};

// A joined thread leaves /proc/self/task a little after pthread_join returns
// (see settled_thread_count), so give it a moment to go.
bool thread_gone(const std::string &name)
{
    return vt::settle([&] { return !vt::thread_named(name); });
}

TEST(VencThreadName, NamesPastFifteenCharactersAreCut)
{
    const struct {
        const char *name;
        const char *shown;
    } cases[] = {
        {"get_venc_stream", "get_venc_stream"},
        {"get_venc_stream_svc_t", "get_venc_stream"},
        {"x", "x"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        std::string got;
        std::thread([&] {
            sample_comm_venc_name_thread(c.name);
            char buf[32] = {};
            pthread_getname_np(pthread_self(), buf, sizeof buf);
            got = buf;
        }).join();
        EXPECT_EQ(got, c.shown);
    }
}

class VencStream : public vt::VencTest
{
  protected:
    void SetUp() override
    {
        vt::VencTest::SetUp();
        threads_ = vt::baseline_thread_count();
        fds_ = vt::fd_count();
    }
    void start_chn(uint32_t chn, uint32_t payload)
    {
        venc_start_param req = vt::venc_request(payload, PIC_352X288, 0);
        ASSERT_EQ(sample_comm_venc_start(chn, &req), 0);
    }
    // Nothing the saving left running or open.
    void expect_clean()
    {
        EXPECT_EQ(vt::settled_thread_count(threads_), threads_);
        EXPECT_EQ(vt::fd_count(), fds_);
    }
    size_t threads_ = 0;
    size_t fds_ = 0;
};

TEST_F(VencStream, OneH264ChannelSavesEveryPayloadInOrder)
{
    start_chn(0, PF_PT_H264);
    uint32_t list[] = {0};
    vt::Capture cap;
    ASSERT_EQ(sample_comm_venc_start_get_stream(list, 1), 0);
    std::string want;
    want += push(0, {{pattern(40, 1), 0}});
    want += push(0, {{pattern(30, 2), 4}, {pattern(70, 3), 0}, {pattern(5, 4), 5}});
    want += push(0, {{pattern(1000, 5), 999}});
    want += push(0, {{pattern(64, 6), 0}, {pattern(64, 7), 0}});
    ASSERT_TRUE(released(0, 4));
    // Pictures the channel encodes itself follow.
    uint64_t phys;
    void *virt;
    ASSERT_EQ(pf_mpi_sys_mmz_alloc(&phys, &virt, "frame", nullptr, 352 * 288 * 3 / 2), 0);
    video_frame_info f{};
    f.width = 352;
    f.height = 288;
    f.stride[0] = 352;
    f.phys_addr[0] = phys;
    ASSERT_EQ(pf_mpi_venc_send_frame(0, &f, -1), 0);
    ASSERT_TRUE(released(0, 5));
    ASSERT_EQ(sample_comm_venc_stop_get_stream(1), 0);
    cap.stop();
    ASSERT_EQ(sample_comm_venc_stop(0), 0);
    ASSERT_EQ(pf_mpi_sys_mmz_free(phys, virt), 0);

    std::string file = vt::read_file("stream_chn0.h264");
    ASSERT_GT(file.size(), want.size());
    EXPECT_EQ(file.substr(0, want.size()), want);
    EXPECT_EQ(file.substr(want.size(), 5), std::string("\0\0\0\1\x67", 5));
    EXPECT_EQ(vt::file_mode("stream_chn0.h264"), 0600);
    pfh::VencCounters k = pfh::venc_counters(0);
    EXPECT_EQ(k.taken, 5u);
    EXPECT_EQ(k.released, 5u);
    expect_clean();
}

TEST_F(VencStream, BothSavingThreadsRunUnderTheirName)
{
    const struct {
        const char *name;
        int32_t (*start)();
    } cases[] = {
        {"plain",
         [] {
             static uint32_t list[] = {0};
             return sample_comm_venc_start_get_stream(list, 1);
         }},
        {"layered", [] { return sample_comm_venc_start_get_stream_svc_t(1); }},
    };
    start_chn(0, PF_PT_H264);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_TRUE(thread_gone("get_venc_stream"));
        vt::Capture cap;
        ASSERT_EQ(c.start(), 0);
        uint64_t before = pfh::venc_counters(0).released;
        push(0, {{pattern(8, 1), 0}});
        // Released: the thread has named itself and passed its set-up.
        ASSERT_TRUE(released(0, before + 1));
        EXPECT_TRUE(vt::thread_named("get_venc_stream"));
        ASSERT_EQ(sample_comm_venc_stop_get_stream(1), 0);
        cap.stop();
        EXPECT_TRUE(thread_gone("get_venc_stream"));
    }
    ASSERT_EQ(sample_comm_venc_stop(0), 0);
    expect_clean();
}

TEST_F(VencStream, JpegPicturesGoToAFileEach)
{
    start_chn(0, PF_PT_H264);
    start_chn(1, PF_PT_JPEG);
    uint32_t list[] = {0, 1};
    vt::Capture cap;
    ASSERT_EQ(sample_comm_venc_start_get_stream(list, 2), 0);
    std::string video = push(0, {{pattern(50, 9), 0}});
    std::vector<std::string> pictures;
    for (uint8_t i = 0; i < 3; ++i) {
        Bytes head = {0xFF, 0xD8};
        Bytes tail = pattern(20 + i, i);
        tail.push_back(0xFF);
        tail.push_back(0xD9);
        pictures.push_back(push(1, {{head, 0}, {tail, 0}}));
    }
    video += push(0, {{pattern(60, 10), 2}});
    ASSERT_TRUE(released(1, 3));
    ASSERT_TRUE(released(0, 2));
    ASSERT_EQ(sample_comm_venc_stop_get_stream(2), 0);
    cap.stop();
    ASSERT_EQ(sample_comm_venc_stop(0), 0);
    ASSERT_EQ(sample_comm_venc_stop(1), 0);

    EXPECT_EQ(vt::read_file("stream_chn0.h264"), video);
    for (size_t i = 0; i < pictures.size(); ++i) {
        std::string name = "stream_chn1_" + std::to_string(i) + ".jpg";
        EXPECT_EQ(vt::read_file(name), pictures[i]) << name;
        EXPECT_EQ(vt::file_mode(name), 0600) << name;
    }
    EXPECT_EQ(vt::file_mode("stream_chn1_3.jpg"), -1);
    EXPECT_EQ(vt::file_mode("stream_chn1.jpg"), -1);
    expect_clean();
}

struct FaultCase {
    const char *name;
    uint32_t payload;
    void (*arm)();
    vt::LogLine line;
    bool given_back; // the stream is released in the end
};

TEST_F(VencStream, PerStreamFaultsSkipAndTheLoopGoesOn)
{
    const FaultCase cases[] = {
        {"no packs once",
         PF_PT_H264,
         [] { pfh::venc_script_empty_status(0, 1); },
         {"sample_comm_get_stream_from_one_channl", "NOTE: current  frame is PF_NULL!"},
         true},
        {"failed status query",
         PF_PT_H264,
         [] { pfh::inject_fault("pf_mpi_venc_query_status", 1, kFault); },
         {"sample_comm_get_stream_from_one_channl",
          "pf_mpi_venc_query_status chn[0] failed with 0xa0088015!"},
         true},
        {"failed get",
         PF_PT_H264,
         [] { pfh::inject_fault("pf_mpi_venc_get_stream", 1, kFault); },
         {"sample_comm_get_stream_from_one_channl", "pf_mpi_venc_get_stream failed with 0xa0088015!"},
         true},
        {"failed release of a picture",
         PF_PT_JPEG,
         [] { pfh::inject_fault("pf_mpi_venc_release_stream", 1, kFault); },
         {"sample_comm_get_stream_from_one_channl", "pf_mpi_venc_release_stream failed!"},
         false},
    };
    for (const FaultCase &c : cases) {
        SCOPED_TRACE(c.name);
        pfh::reset();
        ASSERT_EQ(pf_mpi_sys_init(), 0);
        start_chn(0, c.payload);
        uint32_t list[] = {0};
        vt::Capture cap;
        ASSERT_EQ(sample_comm_venc_start_get_stream(list, 1), 0);
        c.arm();
        std::string want = push(0, {{pattern(33, 7), 1}});
        if (c.given_back) {
            ASSERT_TRUE(released(0, 1));
        } else {
            ASSERT_TRUE(pfh::venc_wait(0, [](const pfh::VencCounters &k) { return k.taken >= 1; }));
        }
        ASSERT_EQ(sample_comm_venc_stop_get_stream(1), 0);
        auto lines = cap.stop().out_lines();
        EXPECT_TRUE(vt::contains_in_order(lines, {c.line})) << ::testing::PrintToString(lines);
        pfh::VencCounters k = pfh::venc_counters(0);
        EXPECT_EQ(k.taken, 1u);
        EXPECT_EQ(k.held, c.given_back ? 0u : 1u);
        const char *file = c.payload == PF_PT_JPEG ? "stream_chn0_0.jpg" : "stream_chn0.h264";
        EXPECT_EQ(vt::read_file(file), want);
        if (c.given_back) {
            ASSERT_EQ(sample_comm_venc_stop(0), 0);
        } else {
            // The stream the thread could not give back keeps its channel.
            vt::Capture cap2;
            EXPECT_NE(sample_comm_venc_stop(0), 0);
            cap2.stop();
            EXPECT_TRUE(pfh::venc_counters(0).exists);
            pfh::reset();
        }
        expect_clean();
    }
}

// After a picture whose stream could not be given back, the thread goes on
// taking pictures (the platform then refuses every later release, since the
// oldest stream is still out), and no picture's file is left open: the
// descriptors are counted while the thread still runs.
TEST_F(VencStream, AFailedPictureReleaseLeavesNoFileOpenWhileTheThreadRuns)
{
    start_chn(0, PF_PT_JPEG);
    uint32_t list[] = {0};
    StdoutTap tap;
    ASSERT_EQ(sample_comm_venc_start_get_stream(list, 1), 0);
    // One picture through first, so that the thread's set-up is behind it.
    push(0, {{pattern(20, 1), 1}});
    ASSERT_TRUE(released(0, 1));
    const Descriptors running = pictures_closed();
    ASSERT_EQ(running.pictures, 0u) << "the first picture's file closed";
    pfh::inject_fault("pf_mpi_venc_release_stream", 2, kFault);
    for (uint8_t i = 2; i < 6; ++i) {
        push(0, {{pattern(22, i), 1}});
    }
    // The stand-in keeps a few streams out at a time; three failed
    // releases are enough to show a file left open.
    const bool three = tap.wait_count("pf_mpi_venc_release_stream failed!", 3);
    const Descriptors after = pictures_closed();
    const std::string out = tap.stop();
    ASSERT_TRUE(three) << out;
    EXPECT_EQ(after.pictures, 0u) << "every picture's file closed";
    EXPECT_EQ(after.others(), running.others());
    ASSERT_EQ(sample_comm_venc_stop_get_stream(1), 0);
    EXPECT_GE(pfh::venc_counters(0).taken, 4u);
    pfh::reset();
    expect_clean();
}

TEST_F(VencStream, SetUpFailuresEndTheThreadAndLeaveNothingOpen)
{
    const struct {
        const char *name;
        uint32_t cnt;
        vt::LogLine line;
    } cases[] = {
        {"a missing channel after an opened file",
         2,
         {"sample_comm_set_name_save_stream", "pf_mpi_venc_get_chn_attr chn[5] failed with 0xa0088009!"}},
        {"128 channels", 128, {"sample_comm_venc_get_venc_stream_proc", "input count invaild"}},
    };
    start_chn(0, PF_PT_H264);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        uint32_t list[PF_VENC_MAX_CHN] = {0, 5};
        size_t fds = vt::fd_count();
        vt::Capture cap;
        ASSERT_EQ(sample_comm_venc_start_get_stream(list, c.cnt), 0);
        // The stop joins the thread that ended by itself.
        ASSERT_EQ(sample_comm_venc_stop_get_stream(0), 0);
        auto lines = cap.stop().out_lines();
        EXPECT_TRUE(vt::contains_in_order(lines, {c.line})) << ::testing::PrintToString(lines);
        EXPECT_EQ(vt::settled_thread_count(threads_), threads_);
        EXPECT_EQ(vt::fd_count(), fds);
    }
    ASSERT_EQ(sample_comm_venc_stop(0), 0);
    expect_clean();
}

TEST_F(VencStream, StreamFilesAreNeverOpenedThroughALink)
{
    start_chn(0, PF_PT_H264);
    ASSERT_EQ(symlink("elsewhere", "stream_chn0.h264"), 0);
    uint32_t list[] = {0};
    vt::Capture cap;
    ASSERT_EQ(sample_comm_venc_start_get_stream(list, 1), 0);
    ASSERT_EQ(sample_comm_venc_stop_get_stream(0), 0);
    auto lines = cap.stop().out_lines();
    EXPECT_TRUE(vt::contains_in_order(
        lines, {{"sample_comm_set_name_save_stream", "open file[stream_chn0.h264] failed!"}}));
    EXPECT_EQ(vt::file_mode("elsewhere"), -1);
    ASSERT_EQ(sample_comm_venc_stop(0), 0);
    expect_clean();
}

TEST_F(VencStream, StopEndsTheThreadEvenWhenAChannelWillNotStop)
{
    start_chn(0, PF_PT_H264);
    start_chn(1, PF_PT_H264);
    uint32_t list[] = {0, 1};
    vt::Capture cap;
    ASSERT_EQ(sample_comm_venc_start_get_stream(list, 2), 0);
    EXPECT_EQ(sample_comm_venc_start_get_stream(list, 2), -1);
    pfh::inject_fault("pf_mpi_venc_stop_recv_pic", 2, kFault);
    EXPECT_EQ(sample_comm_venc_stop_get_stream(2), -1);
    EXPECT_EQ(vt::settled_thread_count(threads_), threads_);
    // Nothing is left of the old thread: a new one starts and stops.
    ASSERT_EQ(sample_comm_venc_start_get_stream(list, 2), 0);
    ASSERT_EQ(sample_comm_venc_stop_get_stream(2), 0);
    auto lines = cap.stop().out_lines();
    EXPECT_TRUE(vt::contains_in_order(
        lines, {{"sample_comm_venc_start_get_stream", "stream saving thread already running!"},
                {"sample_comm_venc_stop_get_stream", "chn 1 pf_mpi_venc_stop_recv_pic failed!"}}));
    EXPECT_TRUE(pfh::venc_counters(0).exists);
    ASSERT_EQ(sample_comm_venc_stop(0), 0);
    ASSERT_EQ(sample_comm_venc_stop(1), 0);
    expect_clean();
}

TEST_F(VencStream, AQuietSpellTimesOutAndTheThreadKeepsWaiting)
{
    start_chn(0, PF_PT_H264);
    uint32_t list[] = {0};
    StdoutTap tap;
    ASSERT_EQ(sample_comm_venc_start_get_stream(list, 1), 0);
    ASSERT_TRUE(tap.wait_for("get venc stream time out, exit thread"));
    std::string want = push(0, {{pattern(10, 3), 0}});
    ASSERT_TRUE(released(0, 1));
    ASSERT_EQ(sample_comm_venc_stop_get_stream(1), 0);
    auto lines = vt::split_lines(tap.stop());
    EXPECT_TRUE(vt::contains_in_order(
        lines, {{"sample_comm_venc_get_venc_stream_proc", "get venc stream time out, exit thread"}}));
    EXPECT_EQ(vt::read_file("stream_chn0.h264"), want);
    ASSERT_EQ(sample_comm_venc_stop(0), 0);
    expect_clean();
}

TEST_F(VencStream, LayeredThreadSortsStreamsByLayerIntoDistinctFiles)
{
    start_chn(0, PF_PT_H264);
    start_chn(1, PF_PT_H264);
    vt::Capture cap;
    ASSERT_EQ(sample_comm_venc_start_get_stream_svc_t(2), 0);
    std::string p[4];
    for (uint32_t layer = 0; layer < 4; ++layer) {
        p[layer] = push(0, {{pattern(20, static_cast<uint8_t>(layer)), 0}}, layer);
    }
    std::string q = push(1, {{pattern(25, 99), 0}}, 3);
    ASSERT_TRUE(released(0, 4));
    ASSERT_TRUE(released(1, 1));
    ASSERT_EQ(sample_comm_venc_stop_get_stream(2), 0);
    cap.stop();
    EXPECT_EQ(vt::read_file("tid0.h264"), p[0] + p[2]);
    EXPECT_EQ(vt::read_file("tid1.h264"), p[0] + p[2] + p[3]);
    EXPECT_EQ(vt::read_file("tid2.h264"), p[0] + p[1] + p[2] + p[3]);
    EXPECT_EQ(vt::read_file("tid3.h264"), "");
    EXPECT_EQ(vt::read_file("tid4.h264"), q);
    EXPECT_EQ(vt::read_file("tid5.h264"), q);
    EXPECT_EQ(vt::file_mode("tid5.h264"), 0600);
    ASSERT_EQ(sample_comm_venc_stop(0), 0);
    ASSERT_EQ(sample_comm_venc_stop(1), 0);
    expect_clean();
}

} // namespace
