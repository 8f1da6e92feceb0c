// The audio workers on the stand-in: what each moves, how each ends by
// itself, and that every stop leaves no thread, descriptor or held frame.
// Tests wait on the stand-in's counters, never on time.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "pf/sys.h"
#include "pf_host/audio.h"
#include "pf_host/test_api.h"
#include "services/audio/sample_comm_audio.h"
#include "test_support/capture.h"
#include "test_support/proc_counts.h"

namespace
{

// Runs the worker threads that carry sound between input, encoder, decoder, output and files, and
// checks them by pfh's counters and hashes and by what they print. A test starts the units, notes
// the descriptor count, starts workers, waits until a counter shows progress, then stops them.
// Counters are compared after the stop, when the worker concerned no longer moves them. SetUp
// takes the thread count that a test returns to, and TearDown stops whatever is still running, so
// a test that fails half way leaves no worker to the next.
constexpr uint32_t kPoints = 320;

// One format shared by input, output and encoder. At 8000 samples a second, 320 points are 40 ms,
// and at 16 bits they are 640 bytes.
aio_attr mono16()
{
    aio_attr a = {};
    a.word[AIO_ATTR_SAMPLE_RATE] = 8000;
    a.word[AIO_ATTR_BIT_WIDTH] = PF_AUDIO_BIT_WIDTH_16;
    a.word[AIO_ATTR_POINT_NUM] = kPoints;
    a.word[AIO_ATTR_FRAME_NUM] = 30;
    a.word[AIO_ATTR_CHN_CNT] = 2;
    return a;
}

// The hash of frames 0 .. n-1 of input channel `chn` as a 16-bit mono
// output plays them.
uint64_t signal_hash(uint32_t chn, uint64_t frames)
{
    uint64_t h = pfh::kAudioHashStart;
    // Samples are numbered on across frames, so frame 1 starts at sample 320. Each hash is fed
    // into the next, which makes the result depend on the order of the frames as well as on their
    // content.
    for (uint64_t i = 0; i < frames * kPoints; ++i) {
        int16_t s = pfh::ai_signal(chn, i);
        h = pfh::audio_hash(h, &s, sizeof s);
    }
    return h;
}

class AudioTrdTest : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        // Clears counters and injected faults that an earlier test may have left.
        pfh::reset();
        ASSERT_EQ(pf_mpi_sys_init(), 0);
        // The folder's parent comes from the environment, with /tmp as the fallback.
        const char *base = getenv("VORNEL_TEST_TMP");
        const std::string root = base != nullptr ? base : "/tmp";
        mkdir(root.c_str(), 0700); // may not exist yet when this program runs first or alone
        std::string templ = root + "/audio_XXXXXX";
        // mkdtemp writes the final name over the X's, so it needs a writable buffer that ends in a
        // zero byte.
        std::vector<char> buf(templ.begin(), templ.end());
        buf.push_back('\0');
        ASSERT_NE(mkdtemp(buf.data()), nullptr);
        dir_ = buf.data();
        // Counted after the platform has started, so that threads it may run belong to the
        // baseline and not to the workers under test.
        threads_ = vt::baseline_thread_count();
        fds_ = vt::fd_count();
    }
    void TearDown() override
    {
        // Workers go first, since they would otherwise still be using the platform while it is
        // reset. Stopping is also a success when none is running.
        EXPECT_EQ(sample_comm_audio_destory_all_trd(), 0);
        EXPECT_EQ(vt::settled_thread_count(threads_), threads_);
        pfh::reset();
        // Empty when SetUp failed before the folder was made; there is nothing to remove then.
        if (!dir_.empty()) {
            // Every worker is joined: nothing writes into the folder any more.
            const std::string cmd = "rm -rf '" + dir_ + "'";
            (void)system(cmd.c_str());
        }
    }
    // Brings up channel 0 of input device 0 and ao_chn_cnt channels of output device 0. An input
    // or output worker needs these units before it can run its loop.
    void start_units(uint32_t ao_chn_cnt = 1)
    {
        aio_attr a = mono16();
        audio_ai_vqe_cfg opts = {};
        ASSERT_EQ(sample_comm_audio_start_ai(0, 1, &a, &opts, 0), 0);
        ASSERT_EQ(sample_comm_audio_start_ao(0, ao_chn_cnt, &a, 0, 0), 0);
    }
    // A new file for the test, created the safe way.
    FILE *create(const std::string &name, const std::string &content = "")
    {
        std::string path = dir_ + "/" + name;
        // O_EXCL refuses a name that exists, so each file within a test needs a name of its own.
        int fd = open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        EXPECT_GE(fd, 0);
        EXPECT_EQ(write(fd, content.data(), content.size()), static_cast<ssize_t>(content.size()));
        // Back to the start, so that a worker reading the file gets the content just written.
        EXPECT_EQ(lseek(fd, 0, SEEK_SET), 0);
        // The FILE takes over the descriptor: one fclose, by the worker or by the test, ends both.
        return fdopen(fd, "r+");
    }
    // A file that can't be opened reads as an empty string.
    std::string read(const std::string &name)
    {
        std::ifstream in(dir_ + "/" + name, std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }
    // The stand-in keeps one descriptor per unit channel for the life of the
    // process, made when the channel first comes up: count after that.
    void mark_fds() { fds_ = vt::fd_count(); }
    std::string dir_;
    // The number of threads without any worker, which the count must come back to after a stop.
    size_t threads_ = 0;
    size_t fds_ = 0;
};

TEST_F(AudioTrdTest, InputToOutputPlaysTheInputSignalFrameByFrame)
{
    start_units();
    ASSERT_EQ(sample_comm_audio_creat_trd_ai_ao(0, 0, 0, 0), 0);
    ASSERT_TRUE(pfh::audio_wait([] { return pfh::ao_counters(0, 0).frames >= 20; }));
    // The stop joins the worker, so the counters read below stand still and can be compared
    // exactly.
    ASSERT_EQ(sample_comm_audio_destory_trd_ai(0, 0), 0);

    pfh::AoCounters ao = pfh::ao_counters(0, 0);
    pfh::AiCounters ai = pfh::ai_counters(0, 0);
    EXPECT_EQ(ai.usr_frm_depth, 30u);
    // A stop between taking a frame and sending it would leave these unequal: the worker finishes
    // the frame it holds.
    EXPECT_EQ(ai.taken, ao.frames);
    EXPECT_EQ(ai.released, ai.taken);
    EXPECT_EQ(ai.held, 0u);
    // Two bytes a sample, so 20 frames would be 20 * 320 * 2 = 12800 bytes.
    EXPECT_EQ(ao.bytes, ao.frames * kPoints * 2);
    // Equal only if no frame was lost, repeated or swapped on its way to the output.
    EXPECT_EQ(ao.hash, signal_hash(0, ao.frames));
    EXPECT_EQ(vt::settled_thread_count(threads_), threads_);
}

TEST_F(AudioTrdTest, EncodedPacketsReachTheDecoderAndTheFileAlike)
{
    start_units();
    aio_attr a = mono16();
    ASSERT_EQ(sample_comm_audio_start_aenc(1, &a, PF_PT_G711A), 0);
    ASSERT_EQ(sample_comm_audio_start_adec(1, PF_PT_G711A), 0);
    // After the units, whose descriptors stay, and before the file, whose descriptor has to be
    // gone at the end.
    mark_fds();
    FILE *f = create("stream.g711a");
    ASSERT_NE(f, nullptr);
    // The worker that drains the encoder is started before the one that feeds it.
    ASSERT_EQ(sample_comm_audio_creat_trd_aenc_adec(0, 0, f), 0);
    ASSERT_EQ(sample_comm_audio_creat_trd_ai_aenc(0, 0, 0), 0);
    ASSERT_TRUE(pfh::audio_wait([] { return pfh::adec_counters(0).packets >= 20; }));
    // The encoder's worker first, while packets still come: it ends at its
    // next turn instead of after a second's wait.
    ASSERT_EQ(sample_comm_audio_destory_trd_aenc_adec(0), 0); // closes the file
    ASSERT_EQ(sample_comm_audio_destory_trd_ai(0, 0), 0);

    pfh::AencCounters e = pfh::aenc_counters(0);
    pfh::AdecCounters d = pfh::adec_counters(0);
    // Read only after the stop has closed the file; before that, part of the data could still sit
    // in the FILE's buffer.
    std::string file = read("stream.g711a");
    // The input worker goes on feeding the encoder for a moment after its reader has stopped, so
    // packets may be dropped; none may go uncounted.
    EXPECT_EQ(e.frames, e.packets + e.dropped);
    EXPECT_EQ(e.taken, e.released);
    EXPECT_EQ(e.held, 0u);
    // Each packet taken from the encoder was passed on to the decoder, the last one before the
    // stop included.
    EXPECT_EQ(d.packets, e.taken);
    EXPECT_EQ(file.size(), e.bytes_taken);
    EXPECT_EQ(d.bytes, e.bytes_taken);
    EXPECT_EQ(e.bytes_taken, e.taken * kPoints); // one byte a sample
    // Size and hash together show that the file holds the same bytes in the same order as the
    // decoder received.
    EXPECT_EQ(pfh::audio_hash(pfh::kAudioHashStart, file.data(), file.size()), e.hash_taken);
    EXPECT_EQ(d.hash, e.hash_taken);
    EXPECT_EQ(vt::fd_count(), fds_);
}

TEST_F(AudioTrdTest, AFileIsSentInPiecesOf640WithAnEndMarkAtEachEnd)
{
    struct Case {
        size_t size;
        // A positive number is the length of a piece and -1 an end mark. 1000 bytes go as 640 and
        // 360, then the mark, then the file starts over; 1280 divides evenly, so no empty piece
        // comes before its mark.
        std::vector<int32_t> first; // the first sends
    };
    const Case cases[] = {
        {100, {100, -1, 100, -1, 100, -1}},
        {1000, {640, 360, -1, 640, 360, -1}},
        {1280, {640, 640, -1, 640, 640, -1}},
        {0, {-1}}, // one end mark, then the worker ends: nothing to loop
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.size);
        // Empties the decoder's event list, so each size is judged from its first send.
        pfh::reset();
        ASSERT_EQ(pf_mpi_sys_init(), 0);
        ASSERT_EQ(sample_comm_audio_start_adec(1, PF_PT_LPCM), 0);
        std::string content(c.size, '\0');
        for (size_t i = 0; i < c.size; ++i) {
            content[i] = static_cast<char>(i * 7);
        }
        FILE *f = create("in_" + std::to_string(c.size) + ".pcm", content);
        ASSERT_NE(f, nullptr);
        vt::Capture cap;
        ASSERT_EQ(sample_comm_audio_creat_trd_file_adec(0, f), 0);
        const size_t want = c.first.size();
        // At least, not exactly: a file with content is repeated until the stop, so more events
        // may arrive.
        ASSERT_TRUE(pfh::audio_wait([&] { return pfh::adec_counters(0).events.size() >= want; }));
        if (c.size == 0) {
            // The worker ends by itself after its one mark.
            EXPECT_EQ(vt::settled_thread_count(threads_), threads_);
        }
        // Also succeeds for the empty file, whose worker has already ended and only needs joining.
        ASSERT_EQ(sample_comm_audio_destory_trd_file_adec(0), 0);
        const std::string out = cap.stop().out;
        pfh::AdecCounters d = pfh::adec_counters(0);
        if (c.size == 0) {
            EXPECT_EQ(d.events.size(), 1u) << "an empty file loops no end marks";
            EXPECT_NE(
                out.find(
                    "sample_comm_audio_adec_proc: nothing to read from the file of adec chn 0, stopped!"),
                std::string::npos)
                << out;
        }
        // Only the opening events are compared, because how often the file is repeated before the
        // stop depends on timing.
        EXPECT_EQ(std::vector<int32_t>(d.events.begin(), d.events.begin() + want), c.first);
        EXPECT_EQ(vt::fd_count(), fds_);
    }
}

TEST_F(AudioTrdTest, TheVolumeSweepIsCancelledMidSleep)
{
    const int32_t *s = g_audio_vol_sweep;
    EXPECT_EQ(s[0], 0);
    EXPECT_EQ(s[6], 6);
    EXPECT_EQ(s[7], 5);
    // From 6 at index 6 down to -15 takes 21 steps, which puts the lowest volume at index 27; from
    // there it climbs back to 0.
    EXPECT_EQ(s[27], -15);
    EXPECT_EQ(s[28], -14);
    EXPECT_EQ(s[AUDIO_VOL_SWEEP_LEN - 1], 0);
    // Neighbours differ by exactly one, so the volume has no jumps and no repeated values.
    for (uint32_t i = 1; i < AUDIO_VOL_SWEEP_LEN; ++i) {
        EXPECT_EQ(std::abs(s[i] - s[i - 1]), 1) << i;
    }

    start_units();
    vt::Capture cap;
    ASSERT_EQ(sample_comm_audio_creat_trd_ao_vol_ctrl(0), 0);
    // The first set shows that the worker is past its start and on its way into the sleep.
    ASSERT_TRUE(pfh::audio_wait([] { return pfh::ao_volume_sets(0) >= 1; }));
    ASSERT_EQ(sample_comm_audio_destory_trd_ao_vol_ctrl(0), 0); // long before the 2 s sleep ends
    vt::Output out = cap.stop();
    // Still one set: the stop woke the sleep and no further step was taken.
    EXPECT_EQ(pfh::ao_volume_sets(0), 1u);
    EXPECT_EQ(pfh::ao_volume(0), 0);
    // Searching backwards from position 0 tests whether the output starts with this text. The
    // carriage return and the padding let a later volume overwrite the line.
    EXPECT_EQ(out.out.rfind("\rset volume 0          ", 0), 0u) << out.out;
    EXPECT_EQ(vt::settled_thread_count(threads_), threads_);
    // The record is free again.
    ASSERT_EQ(sample_comm_audio_creat_trd_ao_vol_ctrl(0), 0);
    ASSERT_EQ(sample_comm_audio_destory_trd_ao_vol_ctrl(0), 0);
}

TEST_F(AudioTrdTest, WorkersThatEndByThemselvesAreStillJoined)
{
    start_units();
    aio_attr a = mono16();
    ASSERT_EQ(sample_comm_audio_start_aenc(1, &a, PF_PT_LPCM), 0);
    mark_fds();
    vt::Capture cap;
    // Output channel 3 was never enabled: the first send fails, the frame
    // goes back, the worker ends.
    ASSERT_EQ(sample_comm_audio_creat_trd_ai_ao(0, 0, 0, 3), 0);
    // Input channel 1 was never enabled: the worker ends before its loop.
    ASSERT_EQ(sample_comm_audio_creat_trd_ai_ao(0, 1, 0, 0), 0);
    // Decoder channel 5 does not exist: the first packet goes back.
    FILE *f = create("lost.lpcm");
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(sample_comm_audio_creat_trd_aenc_adec(0, 5, f), 0);
    // The release is counted although the send failed, so a frame goes back on the error path too.
    ASSERT_TRUE(pfh::audio_wait([] { return pfh::ai_counters(0, 0).released >= 1; }));
    ASSERT_EQ(vt::settled_thread_count(threads_ + 1), threads_ + 1); // only the encoder worker waits on
    // A frame for the encoder: the worker takes the packet and gives it back.
    audio_frame fr = {};
    ASSERT_EQ(pf_mpi_ai_get_frame(0, 0, &fr, nullptr, 0), 0);
    // The test plays the input worker's part here: it takes a frame, passes it to the encoder and
    // gives it back, so the held count still ends at zero.
    ASSERT_EQ(pf_mpi_aenc_send_frame(0, &fr, nullptr), 0);
    ASSERT_EQ(pf_mpi_ai_release_frame(0, 0, &fr, nullptr), 0);
    ASSERT_TRUE(pfh::audio_wait([] { return pfh::aenc_counters(0).released >= 1; }));
    ASSERT_EQ(vt::settled_thread_count(threads_), threads_);
    // These workers have already ended. A stop still has to join them, and that is what frees
    // their records for a new start.
    EXPECT_EQ(sample_comm_audio_destory_trd_ai(0, 0), 0);
    EXPECT_EQ(sample_comm_audio_destory_trd_ai(0, 1), 0);
    EXPECT_EQ(sample_comm_audio_destory_trd_aenc_adec(0), 0);
    vt::Output out = cap.stop();
    const int32_t no_chn = pf_err(PF_ID_AO, PF_ERR_NOT_PERM);
    const int32_t no_adec = pf_err(PF_ID_ADEC, PF_ERR_UNEXIST);
    // The error code is built by pf_err, so the expected text follows the platform's numbering
    // instead of repeating it.
    char want_ao[128], want_adec[128];
    snprintf(want_ao, sizeof want_ao,
             "audio_ai_get_frame_and_send: pf_mpi_ao_send_frame(0, 3), failed with %#x!",
             static_cast<unsigned>(no_chn));
    snprintf(want_adec, sizeof want_adec,
             "sample_comm_audio_aenc_proc: pf_mpi_adec_send_stream(5), failed with %#x!",
             static_cast<unsigned>(no_adec));
    EXPECT_NE(out.out.find(want_ao), std::string::npos) << out.out;
    EXPECT_NE(out.out.find("sample_comm_audio_ai_proc: get ai chn param failed\n"), std::string::npos)
        << out.out;
    EXPECT_NE(out.out.find(want_adec), std::string::npos) << out.out;
    EXPECT_EQ(pfh::ai_counters(0, 0).held, 0u);
    EXPECT_EQ(pfh::aenc_counters(0).held, 0u);
    EXPECT_EQ(vt::fd_count(), fds_); // the worker closed its file
    // Each record takes a new worker.
    ASSERT_EQ(sample_comm_audio_creat_trd_ai_ao(0, 0, 0, 0), 0);
    ASSERT_EQ(sample_comm_audio_creat_trd_ai_ao(0, 0, 0, 0), -1); // still running
    EXPECT_EQ(sample_comm_audio_destory_trd_ai(0, 0), 0);
}

TEST_F(AudioTrdTest, AFailedStepEndsItsWorkerWithItsMessage)
{
    // Which worker a case starts: input to output, input to encoder, encoder to decoder, or file
    // to decoder.
    enum Kind { AI_AO, AI_AENC, AENC_ADEC, FILE_ADEC };
    struct Case {
        Kind kind;
        const char *op;
        const char *text; // the worker's one line; one ending in "with " goes on with the code
    };
    const Case cases[] = {
        {AI_AO, "pf_mpi_ai_set_chn_param", "sample_comm_audio_ai_proc: set ai chn param failed"},
        {AI_AO, "pf_mpi_ai_get_fd", "sample_comm_audio_ai_proc: get ai fd failed"},
        {AI_AO, "pf_mpi_ai_release_frame",
         "audio_ai_get_frame_and_send: pf_mpi_ai_release_frame(0, 0), failed with "},
        {AI_AENC, "pf_mpi_aenc_send_frame",
         "audio_ai_get_frame_and_send: pf_mpi_aenc_send_frame(0), failed with "},
        {AENC_ADEC, "pf_mpi_aenc_get_fd", "sample_comm_audio_aenc_proc: get aenc fd failed"},
        {AENC_ADEC, "pf_mpi_aenc_get_stream",
         "sample_comm_audio_aenc_proc: pf_mpi_aenc_get_stream(0), failed with "},
        {AENC_ADEC, "pf_mpi_aenc_release_stream",
         "sample_comm_audio_aenc_proc: pf_mpi_aenc_release_stream(0), failed with "},
        {FILE_ADEC, "pf_mpi_adec_send_stream",
         "sample_comm_audio_adec_proc: pf_mpi_adec_send_stream(0) failed with "},
    };
    // One code serves all cases, whichever unit the call belongs to, since the worker prints the
    // code it was given.
    const int32_t f = pf_err(PF_ID_AI, PF_ERR_BUSY);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.op);
        pfh::reset();
        ASSERT_EQ(pf_mpi_sys_init(), 0);
        start_units();
        aio_attr a = mono16();
        ASSERT_EQ(sample_comm_audio_start_aenc(1, &a, PF_PT_LPCM), 0);
        ASSERT_EQ(sample_comm_audio_start_adec(1, PF_PT_LPCM), 0);
        // Taken anew in each pass, since the units have just been started again after a reset.
        mark_fds();
        // Made for each case, though only two kinds of worker take it; the others leave it to the
        // test.
        FILE *file = create(std::string("f_") + c.op, std::string(1000, 'a'));
        ASSERT_NE(file, nullptr);
        // Set after the units are up, so the fault meets the worker's first such call and not one
        // made while starting them.
        pfh::inject_fault(c.op, 1, f);
        vt::Capture cap;
        size_t others = 0; // workers still running once the failing one ended
        switch (c.kind) {
        case AI_AO:
            ASSERT_EQ(sample_comm_audio_creat_trd_ai_ao(0, 0, 0, 0), 0);
            break;
        case AI_AENC:
            ASSERT_EQ(sample_comm_audio_creat_trd_ai_aenc(0, 0, 0), 0);
            break;
        case AENC_ADEC:
            ASSERT_EQ(sample_comm_audio_creat_trd_aenc_adec(0, 0, file), 0);
            // The worker owns the file from here and closes it; null keeps the test from closing
            // it a second time.
            file = nullptr;
            ASSERT_EQ(sample_comm_audio_creat_trd_ai_aenc(0, 0, 0), 0); // feeds the encoder
            // The feeding worker is not the one that fails, so it keeps running until the stop.
            others = 1;
            break;
        case FILE_ADEC:
            ASSERT_EQ(sample_comm_audio_creat_trd_file_adec(0, file), 0);
            file = nullptr;
            break;
        }
        // Reached before any stop is called, so the failing worker must have ended by itself.
        ASSERT_EQ(vt::settled_thread_count(threads_ + others), threads_ + others);
        EXPECT_EQ(sample_comm_audio_destory_all_trd(), 0);
        vt::Output out = cap.stop();
        std::string want = c.text;
        // Lines that end in "with " get the code and an exclamation mark added; the rest are
        // complete as they stand.
        if (want.size() > 5 && want.compare(want.size() - 5, 5, "with ") == 0) {
            char code[16];
            snprintf(code, sizeof code, "%#x!", static_cast<unsigned>(f));
            want += code;
        }
        // Compared in full, so a second message, or one from the feeding worker, fails the case.
        EXPECT_EQ(out.out, want + "\n");
        if (file != nullptr) {
            EXPECT_EQ(fclose(file), 0);
        }
        EXPECT_EQ(vt::fd_count(), fds_); // a worker's file is closed at its end
    }
}

TEST_F(AudioTrdTest, AQuietInputEndsItsWorkerAfterASecond)
{
    start_units();
    // The input delivers three frames and then falls silent, which leaves the worker waiting.
    pfh::ai_set_frame_limit(0, 0, 3);
    vt::Capture cap;
    ASSERT_EQ(sample_comm_audio_creat_trd_ai_ao(0, 0, 0, 0), 0);
    // Exact equality can't be overrun here, since no fourth frame comes.
    ASSERT_TRUE(pfh::audio_wait([] { return pfh::ao_counters(0, 0).frames == 3; }));
    ASSERT_EQ(vt::settled_thread_count(threads_), threads_); // one wait of a second, then the end
    EXPECT_EQ(sample_comm_audio_destory_trd_ai(0, 0), 0);
    EXPECT_EQ(cap.stop().out, "sample_comm_audio_ai_proc: get ai frame select time out\n");
}

TEST_F(AudioTrdTest, ArgumentChecksOfEveryStartAndStop)
{
    struct Case {
        // A plain function pointer, so the lambdas below can't capture anything.
        int32_t (*call)();
        std::string text;
    };
    // Static, so that lambdas without captures can name it. It is assigned in a separate statement
    // because an initialiser would run only once, even if the test is repeated.
    static FILE *file = nullptr;
    file = create("unused");
    const Case cases[] = {
        {[] { return sample_comm_audio_creat_trd_ai_ao(2, 0, 0, 0); },
         "sample_comm_audio_creat_trd_ai_ao: ai_dev = 2, ai_chn = 0 error.\n"},
        {[] { return sample_comm_audio_creat_trd_ai_ao(0, 20, 0, 0); },
         "sample_comm_audio_creat_trd_ai_ao: ai_dev = 0, ai_chn = 20 error.\n"},
        {[] { return sample_comm_audio_creat_trd_ai_ao(0, 0, 2, 0); },
         "sample_comm_audio_creat_trd_ai_ao: ao_dev = 2 error.\n"},
        {[] { return sample_comm_audio_creat_trd_ai_aenc(0, 0, 49); },
         "sample_comm_audio_creat_trd_ai_aenc: ae_chn = 49 error.\n"},
        {[] { return sample_comm_audio_creat_trd_aenc_adec(0, 32, file); },
         "sample_comm_audio_creat_trd_aenc_adec: ad_chn = 32 error.\n"},
        {[] { return sample_comm_audio_creat_trd_aenc_adec(0, 0, nullptr); }, ""},
        {[] { return sample_comm_audio_creat_trd_file_adec(32, file); },
         "sample_comm_audio_creat_trd_file_adec: ad_chn = 32 error.\n"},
        {[] { return sample_comm_audio_creat_trd_file_adec(0, nullptr); }, ""},
        {[] { return sample_comm_audio_creat_trd_ao_vol_ctrl(2); },
         "sample_comm_audio_creat_trd_ao_vol_ctrl: ao_dev = 2 error.\n"},
        {[] { return sample_comm_audio_destory_trd_ai(1, 20); },
         "sample_comm_audio_destory_trd_ai: ai_dev = 1, ai_chn = 20 error.\n"},
        {[] { return sample_comm_audio_destory_trd_aenc_adec(49); },
         "sample_comm_audio_destory_trd_aenc_adec: ae_chn = 49 error.\n"},
        {[] { return sample_comm_audio_destory_trd_file_adec(32); },
         "sample_comm_audio_destory_trd_file_adec: ad_chn = 32 error.\n"},
        {[] { return sample_comm_audio_destory_trd_ao_vol_ctrl(5); },
         "sample_comm_audio_destory_trd_ao_vol_ctrl: ao_dev = 5 error.\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        vt::Capture cap;
        // No unit has been started, so a refusal has to come from the arguments alone. A null file
        // is refused without a message, hence the empty texts.
        EXPECT_EQ(c.call(), -1);
        EXPECT_EQ(cap.stop().out, c.text);
    }
    EXPECT_EQ(fclose(file), 0); // refused starts leave the file with its caller
}

TEST_F(AudioTrdTest, StopAllEndsEveryKindOfWorker)
{
    start_units(2);
    aio_attr a = mono16();
    ASSERT_EQ(sample_comm_audio_start_aenc(1, &a, PF_PT_ADPCMA), 0);
    // Two decoders keep the sources apart: channel 0 gets the encoder's packets and channel 1 the
    // file.
    ASSERT_EQ(sample_comm_audio_start_adec(2, PF_PT_ADPCMA), 0);
    mark_fds();
    FILE *out = create("out.adpcm");
    FILE *in = create("in.adpcm", std::string(2000, 'x'));
    vt::Capture cap;
    ASSERT_EQ(sample_comm_audio_creat_trd_ai_aenc(0, 0, 0), 0);
    ASSERT_EQ(sample_comm_audio_creat_trd_aenc_adec(0, 0, out), 0);
    ASSERT_EQ(sample_comm_audio_creat_trd_file_adec(1, in), 0);
    ASSERT_EQ(sample_comm_audio_creat_trd_ao_vol_ctrl(0), 0);
    // Waits until each worker has shown progress. The decoder's packets prove both the input
    // worker and the encoder's; two end marks mean the 2000-byte file has been sent twice, each
    // time as 640, 640, 640 and 80.
    ASSERT_TRUE(pfh::audio_wait([] {
        return pfh::adec_counters(0).packets >= 5 && pfh::adec_counters(1).eos >= 2 &&
               pfh::ao_volume_sets(0) >= 1;
    }));
    // One call has to end the four workers in whatever state they are, waiting, sending or asleep.
    EXPECT_EQ(sample_comm_audio_destory_all_trd(), 0);
    cap.stop();
    EXPECT_EQ(vt::settled_thread_count(threads_), threads_);
    EXPECT_EQ(vt::fd_count(), fds_);
    EXPECT_EQ(pfh::ai_counters(0, 0).held, 0u);
    // The file is closed by now, so its size must match all the bytes taken from the encoder,
    // without a lost tail.
    EXPECT_EQ(read("out.adpcm").size(), pfh::aenc_counters(0).bytes_taken);
}

} // namespace
