// Playing stream files: sender threads, what the decoder receives and
// shows, the command loop and its keys.
#include <gtest/gtest.h>

#include <cstring>
#include <unistd.h>

#include "pf/bind.h"
#include "pf/vdec.h"
#include "pf_host/display.h"
#include "pf_host/test_api.h"
#include "pf_host/vdec.h"
#include "test_support/capture.h"
#include "vdec_fixture.h"

namespace
{

// Counts matches that may overlap, because the search goes on one character after the last hit:
// "aa" occurs twice in "aaa". An empty pattern would match at every position, including the end.
size_t count(const std::string &s, const std::string &what)
{
    size_t n = 0;
    for (size_t at = s.find(what); at != std::string::npos; at = s.find(what, at + 1)) {
        ++n;
    }
    return n;
}

// Adds one decoder channel, number 0, to the base fixture, along with the handle of the single
// sender thread that feeds it.
class VdecPlay : public vt::VdecTest
{
  protected:
    // An ASSERT in a helper leaves the helper alone, not the test. If the pools fail, the channel
    // is not started and the test body still runs on, failing at its later checks.
    void start_chn(uint32_t payload, uint32_t send_mode)
    {
        attr_ = vt::vdec_attr(payload, 64, 48, send_mode);
        ASSERT_EQ(sample_comm_vdec_init_vb_pool(1, &attr_, 1), 0);
        ASSERT_EQ(sample_comm_vdec_start(1, &attr_, 1), 0);
    }
    // The reverse of start_chn: the channel goes first, then the pools its pictures live in.
    void stop_chn()
    {
        EXPECT_EQ(sample_comm_vdec_stop(1), 0);
        sample_comm_vdec_free_vb_pools();
    }
    sample_vdec_attr attr_{};
    // Zero means that no sender is running. The tests check that it is zero again after a sender
    // has been waited for.
    pthread_t thread_[1] = {0};
};

// One playback: the codec, the send mode (1 for whole pictures, 0 for chunks) and the read size
// given to the sender.
struct PlayCase {
    uint32_t payload;
    uint32_t send_mode;
    int32_t min_buf;
};

TEST_F(VdecPlay, EveryPictureOfAFileArrivesInOrderInFrameAndChunkMode)
{
    // The chunk sizes 100 and 77 are not tied to any picture size, so the cuts can fall inside a
    // picture or a start code. The MJPEG row asks for chunks although the decoder channel takes
    // JPEG pictures whole.
    const PlayCase cases[] = {{PF_PT_H264, 1, 256}, {PF_PT_H264, 0, 100}, {PF_PT_H265, 1, 256},
                              {PF_PT_H265, 0, 77},  {PF_PT_JPEG, 1, 256}, {PF_PT_MJPEG, 0, 256}};
    // Both baselines are taken before the first row and compared after the last, so a descriptor
    // or thread left behind by any of the six rows shows up.
    const size_t fds = vt::fd_count();
    const size_t threads = vt::baseline_thread_count();
    for (const PlayCase &c : cases) {
        SCOPED_TRACE(testing::Message() << c.payload << " mode " << c.send_mode << " buf " << c.min_buf);
        // The pictures are kept apart as well as joined, because the checks below compare the
        // decoder's result with them one by one.
        auto pics = vt::vdec_pictures(c.payload, 12);
        std::vector<uint8_t> file = vt::vdec_concat(pics);
        write("s.bin", file);
        start_chn(c.payload, c.send_mode);
        vdec_thread_param p = vt::vdec_sender(0, c.payload, dir_, "s.bin", c.min_buf, c.send_mode);
        // Starts before the sender does, so that its opening lines are caught too.
        vt::Capture cap;
        sample_comm_vdec_start_send_threads(1, &p, thread_, 1, 1);
        sample_comm_vdec_key_loop(1, &p, thread_, 1, 1); // no loop: waits for the end
        std::string out = cap.stop().out;
        // The wait in the key loop also joins the sender and clears its handle.
        EXPECT_EQ(thread_[0], 0u);
        EXPECT_NE(out.find("decoding.............."), std::string::npos);
        EXPECT_NE(out.find("chn 0, stream file:s.bin, userbufsize: " + std::to_string(c.min_buf)),
                  std::string::npos);
        EXPECT_NE(out.find("chn 0 send steam thread return ..."), std::string::npos);
        // The last status line: nothing left to decode and 12 pictures' worth of input taken.
        EXPECT_NE(out.find("left_bytes:0, left_frames:0, recv_frames:12"), std::string::npos);
        EXPECT_NE(out.find("end!\n"), std::string::npos);
        pfh::VdecChannel ch = pfh::vdec_channel(0);
        ASSERT_EQ(ch.pictures.size(), 12u);
        EXPECT_EQ(ch.bytes, file.size());
        EXPECT_EQ(ch.dropped_bytes, 0u);
        // A lower bound, since the exact number of end-of-stream packets is not part of what this
        // test fixes.
        EXPECT_GE(ch.eos_packets, 1u);
        for (uint32_t i = 0; i < 12; ++i) {
            EXPECT_EQ(ch.pictures[i].serial, i);
            // A byte stream is cut where each picture ends; a frame-mode
            // packet may carry the next start code's leading zero.
            if (c.send_mode != 1 || c.payload == PF_PT_JPEG) {
                EXPECT_EQ(ch.pictures[i].hash, pfh::vdec_picture_hash(pics[i].data(), pics[i].size())) << i;
            } else {
                // The possible extra zero changes the hash, so these rows check the time stamp
                // instead. It starts at 1000 and grows by 40 a picture: picture 2 has 1080 and
                // picture 11 has 1440.
                EXPECT_EQ(ch.pictures[i].pts, 1000u + 40u * i);
            }
        }
        stop_chn();
    }
    EXPECT_EQ(vt::fd_count(), fds);
    EXPECT_EQ(vt::settled_thread_count(threads), threads);
}

TEST_F(VdecPlay, DecodedFramesReachTheBoundDisplayWindow)
{
    // The display has to be running before the decoder is bound to its window.
    start_display(30);
    start_chn(PF_PT_H264, 1);
    bind_endpoint src{PF_ID_VDEC, 0, 0};
    bind_endpoint dst{PF_ID_VO, 0, 0};
    ASSERT_EQ(pf_mpi_sys_bind(&src, &dst), 0);
    auto pics = vt::vdec_pictures(PF_PT_H264, 5);
    write("s.h264", vt::vdec_concat(pics));
    vdec_thread_param p = vt::vdec_sender(0, PF_PT_H264, dir_, "s.h264", 4096, 0);
    {
        vt::Capture cap;
        sample_comm_vdec_start_send_threads(1, &p, thread_, 1, 1);
        sample_comm_vdec_key_loop(1, &p, thread_, 1, 1);
    }
    // Five pictures went in, and none may be skipped or shown twice.
    EXPECT_EQ(pfh::display_window(0, 0).shown, 5u);
    pfh::DisplayPicture last = pfh::display_last_frame(0, 0);
    ASSERT_EQ(last.width, 64u);
    // Serials count from 0, so the fifth picture is number 4.
    EXPECT_EQ(last.serial, 4u);
    uint32_t hash = 0;
    // The host decoder leaves the hash of the coded picture in the image itself, at byte 8 of the
    // luma. Copying it out avoids an unaligned read, and comparing it shows that this very picture
    // reached the window.
    memcpy(&hash, last.nv21.data() + 8, 4);
    EXPECT_EQ(hash, pfh::vdec_picture_hash(pics[4].data(), pics[4].size()));
    // The binding is removed while both ends still exist.
    ASSERT_EQ(pf_mpi_sys_unbind(&src, &dst), 0);
    stop_chn();
}

TEST_F(VdecPlay, FailedSendsAreRetriedAndAPausedSenderLosesNothing)
{
    start_chn(PF_PT_H265, 0);
    auto pics = vt::vdec_pictures(PF_PT_H265, 8);
    write("s.h265", vt::vdec_concat(pics));
    // The second and third sends fail. The sender has to offer the same 50 bytes again: had it
    // gone on to the next chunk, the picture they belong to would have a different hash below.
    pfh::inject_fault("pf_mpi_vdec_send_stream", 2, 0xA0058013);
    pfh::inject_fault("pf_mpi_vdec_send_stream", 3, 0xA0058013);
    vdec_thread_param p = vt::vdec_sender(0, PF_PT_H265, dir_, "s.h265", 50, 0);
    sample_comm_vdec_set_thread_ctrl(&p, VDEC_THREAD_PAUSE); // starts paused
    vt::Capture cap;
    sample_comm_vdec_start_send_threads(1, &p, thread_, 1, 1);
    // The thread exists by now but is paused, so no send may have been tried.
    EXPECT_EQ(pfh::vdec_channel(0).send_calls, 0u);
    sample_comm_vdec_set_thread_ctrl(&p, VDEC_THREAD_RUN);
    sample_comm_vdec_key_loop(1, &p, thread_, 1, 1);
    cap.stop();
    pfh::VdecChannel ch = pfh::vdec_channel(0);
    ASSERT_EQ(ch.pictures.size(), 8u);
    // Checks content, not just the count, because a chunk lost or repeated could still leave eight
    // pictures.
    for (uint32_t i = 0; i < 8; ++i) {
        EXPECT_EQ(ch.pictures[i].hash, pfh::vdec_picture_hash(pics[i].data(), pics[i].size())) << i;
    }
    stop_chn();
}

TEST_F(VdecPlay, StreamWithoutStartCodesGoesInChunksEachWithItsLine)
{
    start_chn(PF_PT_H264, 1);
    // 250 bytes in reads of 100 make chunks of 100, 100 and 50 bytes.
    write("junk.h264", std::vector<uint8_t>(250, 0x55));
    vdec_thread_param p = vt::vdec_sender(0, PF_PT_H264, dir_, "junk.h264", 100, 1);
    vt::Capture cap;
    sample_comm_vdec_start_send_threads(1, &p, thread_, 1, 1);
    sample_comm_vdec_key_loop(1, &p, thread_, 1, 1);
    std::string out = cap.stop().out;
    // One message for each chunk. The search stops 8 bytes before the end of a read, so the lines
    // say 92, 92 and 42, with 0, 100 and 200 bytes used before them.
    EXPECT_EQ(count(out, "chn 0 can not find H264 start code!"), 3u);
    EXPECT_TRUE(vt::contains_in_order(vt::split_lines(out), {{"", "read_len 92, used_bytes 0.!"},
                                                             {"", "read_len 92, used_bytes 100.!"},
                                                             {"", "read_len 42, used_bytes 200.!"}}));
    EXPECT_EQ(pfh::vdec_channel(0).packets, 4u); // three chunks and the end of stream
    // The chunks are still sent, but the decoder finds no picture in them.
    EXPECT_EQ(pfh::vdec_channel(0).pictures.size(), 0u);
    stop_chn();
}

TEST_F(VdecPlay, LoopedFileSendsEndOfStreamAtEveryEndUntilStopped)
{
    start_chn(PF_PT_JPEG, 1);
    write("s.jpg", vt::vdec_concat(vt::vdec_pictures(PF_PT_JPEG, 3)));
    // The last argument makes the sender start over at the end of the file, so it runs until it is
    // told to stop.
    vdec_thread_param p = vt::vdec_sender(0, PF_PT_JPEG, dir_, "s.jpg", 1000, 1, 1);
    const size_t threads = vt::baseline_thread_count();
    // Three characters: an unknown key, a line feed and the exit key. Each is read by itself and
    // brings up the prompt again.
    feed_stdin("x\ne");
    // Counted after standard input was replaced, so that the replacement is not taken for a leak.
    const size_t fds = vt::fd_count();
    vt::Capture cap;
    sample_comm_vdec_start_send_threads(1, &p, thread_, 1, 1);
    // Three end-of-stream packets mean three full passes over a file of three pictures, which is
    // where the lower bound of 9 pictures below comes from. The sender goes on meanwhile, so there
    // may be more.
    ASSERT_TRUE(pfh::vdec_wait_eos_packets(0, 3));
    sample_comm_vdec_key_loop(1, &p, thread_, 1, 1); // 'e': senders keep running
    EXPECT_NE(thread_[0], 0u);
    // Needed because 'e' left the thread running. This sets the control word to stop, waits for
    // the thread and clears its handle.
    sample_comm_vdec_stop_send_threads(1, &p, thread_, 1, 1);
    std::string out = cap.stop().out;
    EXPECT_EQ(thread_[0], 0u);
    EXPECT_EQ(sample_comm_vdec_get_thread_ctrl(&p), VDEC_THREAD_STOP);
    EXPECT_EQ(count(out, "_sample_test:press 'e' to exit;"), 3u); // 'x', the line feed, 'e'
    // Stopping the senders also ends reception on the channel. Whoever wants to send again must
    // first start it.
    EXPECT_FALSE(pfh::vdec_channel(0).receiving);
    EXPECT_GE(pfh::vdec_channel(0).pictures.size(), 9u);
    EXPECT_EQ(vt::settled_thread_count(threads), threads);
    stop_chn();
    EXPECT_EQ(vt::fd_count(), fds);
}

TEST_F(VdecPlay, SenderSetUpFailuresEndOnlyThatSender)
{
    start_chn(PF_PT_H264, 1);
    // A sender that cannot begin, with the routine and the text its line must show. The first two
    // rows are refused by the parameter check, the other two while the file is being opened.
    struct Case {
        const char *name;
        std::string dir, file;
        int32_t min_buf;
        const char *routine, *text;
    } cases[] = {
        {"path too long", std::string(120, 'd'), "stream.h264", 64,
         "sample_comm_vdec_check_send_stream_param", "chn 0 config stream file failed!"},
        {"no read size", dir_, "s.h264", 0, "sample_comm_vdec_check_send_stream_param",
         "chn 0 min_buf_size should greater than zero!"},
        {"missing file", dir_, "none.h264", 64, "sample_comm_vdec_send_stream",
         "chn 0 can't resolve stream file"},
        {"unreadable file", dir_, "locked.h264", 64, "sample_comm_vdec_send_stream", "can't open file"},
    };
    write("locked.h264", {0, 0, 1});
    // Takes away all permissions, which makes opening fail for an ordinary user although the file
    // exists.
    chmod((dir_ + "/locked.h264").c_str(), 0);
    const bool root = geteuid() == 0;
    const size_t fds = vt::fd_count();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The row is recognised by its expected text, as its name is used just for the trace.
        if (root && std::strcmp(c.text, "can't open file") == 0) {
            continue; // root reads any file
        }
        vdec_thread_param p = vt::vdec_sender(0, PF_PT_H264, c.dir, c.file, c.min_buf);
        vt::Capture cap;
        sample_comm_vdec_start_send_threads(1, &p, thread_, 1, 1);
        sample_comm_vdec_stop_send_threads(1, &p, thread_, 1, 1);
        std::string out = cap.stop().out;
        EXPECT_EQ(thread_[0], 0u);
        EXPECT_TRUE(vt::contains_in_order(vt::split_lines(out), {{c.routine, c.text}})) << out;
        // The failure comes before anything is handed to the decoder.
        EXPECT_EQ(pfh::vdec_channel(0).send_calls, 0u);
        // The stop call above also ended reception, so it is started again for the next row.
        ASSERT_EQ(pf_mpi_vdec_start_recv_stream(0), 0);
    }
    EXPECT_EQ(vt::fd_count(), fds);
    vt::Capture cap;
    // Without a parameter record the call prints its line and starts no thread.
    sample_comm_vdec_start_send_threads(1, nullptr, thread_, 1, 1);
    // Removes the channel on purpose, so that the status query in the key loop below has nothing
    // to ask.
    stop_chn();
    // The end-of-play wait on a channel that is gone.
    vdec_thread_param p = vt::vdec_sender(0, PF_PT_H264, dir_, "s.h264", 64);
    sample_comm_vdec_key_loop(1, &p, thread_, 1, 1);
    std::string out = cap.stop().out;
    EXPECT_TRUE(vt::contains_in_order(
        vt::split_lines(out),
        {{"sample_comm_vdec_start_send_threads", "vdec_send or vdec_thread can't be NULL!"},
         {"sample_comm_vdec_key_loop", "chn 0 pf_mpi_vdec_query_status fail!!!"}}))
        << out;
    // The closing line belongs to a finished playback, so it must be missing when the query fails.
    EXPECT_EQ(out.find("end!"), std::string::npos);
}

// Keys typed into the command loop, the display rate before them, and the state and output
// expected afterwards.
struct KeyCase {
    const char *keys;
    uint32_t rate; // layer 0's frame rate
    uint32_t ctrl; // every record's control word afterwards
    bool paused;   // display window 0 afterwards
    int32_t rate_after;
    std::vector<std::string> texts; // in order
    size_t pauses;                  // "VO pause..." printed
};

TEST_F(VdecPlay, CommandKeys)
{
    // 'a' and 'd' move the rate by 10. The upper limit looks at the rate before the step: 115
    // still becomes 125, while 120 is refused. Going down, 15 would become 5 and is refused, and
    // 40 takes two steps to 20. A second 'p' changes nothing and prints no second pause line. A
    // step leaves playback paused until 'r'.
    const KeyCase cases[] = {
        {"s", 30, 0, false, 30, {"firstly press 'p' to pause,then step."}, 0},
        {"ppe", 30, 1, true, 30, {"VO pause..."}, 1},
        {"psre", 30, 0, false, 30, {"VO pause...", "VO step.", "VO resume!!!"}, 1},
        {"rre", 30, 0, false, 30, {}, 0}, // resume while running only clears the flag
        {"a", 115, 0, false, 125, {"VO frame_rate of chnl 0 of layer 0 is set to 125."}, 0},
        {"a", 120, 0, false, 120, {"VO frame_rate of chnl 0 of layer 0 is larger than 120."}, 0},
        {"d", 15, 0, false, 15, {"VO frame_rate of chnl 0 of layer 0 is less than 10."}, 0},
        {"dd", 40, 0, false, 20, {"is set to 30.", "is set to 20."}, 0},
        {"q",
         30,
         0,
         false,
         30,
         {"chn:0, type:96, start:1, decode_frames:0", "format_err:0,    pic_size_err_set:0"},
         0},
    };
    for (const KeyCase &c : cases) {
        SCOPED_TRACE(c.keys);
        // Each row starts from a platform with cleared state, since the rate, the pause flag and
        // the channel would otherwise carry over from the row before.
        pfh::reset();
        SetUp();
        start_display(c.rate);
        start_chn(PF_PT_H264, 1);
        // The loop flag makes the key loop read commands instead of waiting for the stream to end.
        // No sender is started in this test, so the file name is not used.
        vdec_thread_param p = vt::vdec_sender(0, PF_PT_H264, dir_, "none", 64, 1, 1);
        feed_stdin(c.keys);
        vt::Capture cap;
        sample_comm_vdec_key_loop(1, &p, thread_, 1, 1); // end of input ends the loop
        std::string out = cap.stop().out;
        EXPECT_EQ(sample_comm_vdec_get_thread_ctrl(&p), c.ctrl);
        EXPECT_EQ(pfh::display_window(0, 0).paused, c.paused);
        EXPECT_EQ(pfh::display_window(0, 0).frame_rate, c.rate_after);
        // Each text is looked for from where the last one was found, which checks the order. After
        // a miss, at is npos and the remaining texts miss as well.
        size_t at = 0;
        for (const std::string &t : c.texts) {
            at = out.find(t, at);
            EXPECT_NE(at, std::string::npos) << t << "\n" << out;
        }
        // The search above would not notice a line printed twice, as the "ppe" row could do, so
        // the pause lines are counted.
        EXPECT_EQ(count(out, "VO pause..."), c.pauses);
        if (c.pauses != 0) {
            // Layers 1 to 3 have no windows: each failure has its line.
            EXPECT_NE(out.find("pf_mpi_vo_pause_chn(1, 0) fail for 0xa00f800d!"), std::string::npos);
        }
        stop_chn();
        TearDown();
        // The row's TearDown is done with the saved descriptor. Resetting the field keeps the next
        // TearDown, including gtest's own at the end, from using it again.
        saved_stdin_ = -1;
    }
}

// A rate that cannot be read is not changed: a zeroed rate would otherwise
// be raised to 10 and set.
TEST_F(VdecPlay, RateKeysSkipALayerWhoseRateCannotBeRead)
{
    start_display(30);
    start_chn(PF_PT_H264, 1);
    vdec_thread_param p = vt::vdec_sender(0, PF_PT_H264, dir_, "none", 64, 1, 1);
    // One failing read for each of the two keys: the first meets 'a', the second meets 'd'.
    pfh::inject_fault("pf_mpi_vo_get_chn_frame_rate", 1, static_cast<int32_t>(0xA00F800Du));
    pfh::inject_fault("pf_mpi_vo_get_chn_frame_rate", 2, static_cast<int32_t>(0xA00F800Du));
    feed_stdin("ad");
    vt::Capture cap;
    sample_comm_vdec_key_loop(1, &p, thread_, 1, 1);
    std::string out = cap.stop().out;
    EXPECT_EQ(out.find("frame_rate of chnl 0"), std::string::npos) << out;
    EXPECT_EQ(pfh::display_window(0, 0).frame_rate, 30);
    // Stricter than comparing the rate, since writing the old value of 30 back would also count as
    // a call.
    EXPECT_EQ(pfh::call_count("pf_mpi_vo_set_chn_frame_rate"), 0u);
    stop_chn();
}

} // namespace
