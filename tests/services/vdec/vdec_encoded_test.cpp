// Playing back what the encoder's stream saving wrote: every picture the
// encoder made comes out of the decoder, in order, whole.
#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <unistd.h>

#include "pf/sys.h"
#include "pf/venc.h"
#include "pf_host/venc.h"
#include "pf_host/vdec.h"
#include "services/venc/sample_comm_venc.h"
#include "vdec_fixture.h"
#include "venc_fixture.h"
#include "test_support/capture.h"

namespace
{

// Used twice: encode() sends this many frames, and the test then expects exactly this many
// pictures from the decoder.
constexpr uint32_t kPictures = 6;

class VdecEncoded : public vt::VdecTest
{
  protected:
    // Encodes kPictures frames on encoder channel 0 and saves them into the
    // test's directory; the file's name.
    std::string encode(uint32_t payload)
    {
        // The stream saver is given no directory, so its file lands in the current one. The old
        // directory is kept here and restored at the end of encode(); otherwise later code using
        // relative paths would run inside the test's directory.
        char cwd[PATH_MAX];
        EXPECT_NE(getcwd(cwd, sizeof cwd), nullptr);
        EXPECT_EQ(chdir(dir_.c_str()), 0);
        venc_start_param req = vt::venc_request(payload, PIC_352X288, 0);
        EXPECT_EQ(sample_comm_venc_start(0, &req), 0);
        uint32_t list[] = {0};
        EXPECT_EQ(sample_comm_venc_start_get_stream(list, 1), 0);
        uint64_t phys = 0;
        void *virt = nullptr;
        // One 4:2:0 picture: 352 x 288 = 101376 bytes of luma and half as much chroma, 152064 in
        // all. The same buffer is sent for every frame, so it has to outlive the encoder channel.
        EXPECT_EQ(pf_mpi_sys_mmz_alloc(&phys, &virt, "frame", nullptr, 352 * 288 * 3 / 2), 0);
        // The low byte of i * 7 takes 256 different values before it repeats, so the picture is
        // not a flat area.
        for (uint32_t i = 0; i < 352 * 288 * 3 / 2; ++i) {
            static_cast<uint8_t *>(virt)[i] = static_cast<uint8_t>(i * 7);
        }
        video_frame_info f{};
        f.width = 352;
        f.height = 288;
        f.stride[0] = 352;
        f.phys_addr[0] = phys;
        // Counts from 1 so that n is the number of frames sent so far. After the n-th send the
        // wait asks for at least n released streams before the next frame goes out.
        for (uint64_t n = 1; n <= kPictures; ++n) {
            EXPECT_EQ(pf_mpi_venc_send_frame(0, &f, -1), 0);
            // One at a time, so that none finds the stream buffer full.
            EXPECT_TRUE(pfh::venc_wait(0, [n](const pfh::VencCounters &k) { return k.released >= n; }));
        }
        // Saving ends before the channel does, and the picture memory is freed last, once nothing
        // can be encoding from it.
        EXPECT_EQ(sample_comm_venc_stop_get_stream(1), 0);
        EXPECT_EQ(sample_comm_venc_stop(0), 0);
        EXPECT_EQ(pf_mpi_sys_mmz_free(phys, virt), 0);
        // A picture lost on the encoder's side is reported here, rather than showing up later as a
        // wrong count in the decoder.
        EXPECT_EQ(pfh::venc_counters(0).dropped, 0u);
        EXPECT_EQ(chdir(cwd), 0);
        // Has to match the name the saver gives to channel 0's file. Any payload other than H.264
        // is taken for H.265.
        return payload == PF_PT_H264 ? "stream_chn0.h264" : "stream_chn0.h265";
    }
};

// One playback: the codec, how the sender cuts the file (1 sends whole pictures, 0 sends plain
// chunks) and the size of its read buffer.
struct EncodedCase {
    uint32_t payload;
    uint32_t send_mode;
    int32_t min_buf;
};

TEST_F(VdecEncoded, SavedStreamPlaysBackPictureForPicture)
{
    // Both codecs run in both modes. The chunk rows read 64 bytes at a time, so the cuts fall
    // without regard to where pictures end, and the decoder has to find the boundaries itself.
    const EncodedCase cases[] = {
        {PF_PT_H264, 1, 4096}, {PF_PT_H264, 0, 64}, {PF_PT_H265, 1, 4096}, {PF_PT_H265, 0, 64}};
    for (const EncodedCase &c : cases) {
        SCOPED_TRACE(testing::Message() << c.payload << " mode " << c.send_mode);
        // gtest calls SetUp and TearDown once around the whole body. Running them here gives each
        // row a fresh platform and directory, and gtest's own TearDown then pairs with the last
        // SetUp.
        TearDown();
        SetUp();
        vt::Capture cap;
        const std::string name = encode(c.payload);
        FILE *file = fopen((dir_ + "/" + name).c_str(), "rb");
        ASSERT_NE(file, nullptr);
        fseek(file, 0, SEEK_END);
        const long size = ftell(file);
        fclose(file);
        ASSERT_GT(size, 0);

        sample_vdec_attr attr = vt::vdec_attr(c.payload, 352, 288, c.send_mode);
        // The pools come before the channel, and are freed after it at the bottom of the loop.
        ASSERT_EQ(sample_comm_vdec_init_vb_pool(1, &attr, 1), 0);
        ASSERT_EQ(sample_comm_vdec_start(1, &attr, 1), 0);
        vdec_thread_param p = vt::vdec_sender(0, c.payload, dir_, name, c.min_buf, c.send_mode);
        pthread_t thread[1] = {0};
        sample_comm_vdec_start_send_threads(1, &p, thread, 1, 1);
        // The sender is not looping, so this call waits for the end of the stream instead of for
        // keys. What follows may therefore read the channel's final counters.
        sample_comm_vdec_key_loop(1, &p, thread, 1, 1);
        const std::string out = cap.stop().out;
        // The frame-mode search prints this when a read holds no start code, which must not happen
        // with a file the encoder wrote.
        EXPECT_EQ(out.find("can not find"), std::string::npos) << out;

        const pfh::VdecChannel ch = pfh::vdec_channel(0);
        EXPECT_EQ(ch.bytes, static_cast<uint64_t>(size));
        EXPECT_EQ(ch.dropped_bytes, 0u);
        ASSERT_EQ(ch.pictures.size(), kPictures);
        // The picture lengths have to add up to the file's size. With the byte count above, this
        // shows that no byte was lost, sent twice or left outside a picture.
        uint64_t decoded = 0;
        for (uint32_t i = 0; i < kPictures; ++i) {
            EXPECT_EQ(ch.pictures[i].serial, i);
            decoded += ch.pictures[i].len;
        }
        EXPECT_EQ(decoded, static_cast<uint64_t>(size));
        EXPECT_EQ(sample_comm_vdec_stop(1), 0);
        sample_comm_vdec_free_vb_pools();
    }
}

} // namespace
