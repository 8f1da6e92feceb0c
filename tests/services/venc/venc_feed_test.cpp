// Encoder frame feeding on the stand-in's virtual clock: capture ->
// processing group 0 -> the feeding threads -> encoder channels. The tests
// wait on the stand-in's counters, never on time; every stop joins its
// thread and every map block is given back.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "media/sample_comm_sys.h"
#include "media/sample_comm_vi.h"
#include "media/sample_comm_vpss.h"
#include "pf/sys.h"
#include "pf/vpss.h"
#include "pf_host/capture.h"
#include "pf_host/clock.h"
#include "pf_host/memory.h"
#include "pf_host/test_api.h"
#include "pf_host/venc.h"
#include "pf_host/venc_side.h"
#include "services/venc/sample_comm_venc.h"
#include "services/venc/sample_comm_venc_feed.h"
#include "capture_chain.h"
#include "test_support/capture.h"

namespace
{

// Expected values further down depend on this size. 1280 / 16 gives 80 block columns and 720 / 16
// gives 45 block rows. Four columns share a byte of an ROI map, so a row uses 20 bytes of its
// 32-byte stride. Keep both constants in step with PIC_1280X720 in start_chn().
constexpr uint32_t kW = 1280;
constexpr uint32_t kH = 720;

// Contiguous blocks alive besides the encoder channels' stream buffers.
size_t maps_alive()
{
    // Stream buffers are left out because the encoder channels are still open when the tests look
    // for leaks, and the expected count of 0 would not hold with them. && binds tighter than ?:,
    // so a block adds 1 when both conditions are true.
    size_t n = 0;
    for (const pfh::LiveBlock &b : pfh::live_blocks()) {
        n += b.kind == "mmz" && b.name != "venc_stream_buf" ? 1 : 0;
    }
    return n;
}

// A typical test brings up the capture chain, opens encoder channels, starts a feeding thread,
// waits on a counter and then stops the thread. Exact counts are compared after the stop, because
// the numbers keep moving until the thread is joined.
class VencFeed : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        pfh::reset();
        pfh::use_virtual_clock(true);
    }
    void TearDown() override
    {
        // The threads are joined before the reset, since a test that left early through an ASSERT
        // may still have one running on its channels and maps. A stop with nothing running answers
        // 0, so all three can be called whatever the test started. The null list with count 0
        // names no channel to reset.
        sample_comm_stop_qpmap_send_thread();
        sample_comm_stop_roimap_send_thread();
        sample_comm_venc_stop_rateauto(nullptr, 0);
        pfh::reset();
    }

    // Capture into group 0, channels 0 and 1 at 1280 x 720.
    void bring_up() { ASSERT_NO_FATAL_FAILURE(svc_test::start_capture_chain()); }

    // Request fields not set here stay zero. An ASSERT leaves just the function it stands in, so a
    // failure in here is recorded but does not by itself end the calling test.
    void start_chn(uint32_t chn, uint32_t payload)
    {
        venc_start_param req{};
        req.size_type = PIC_1280X720;
        req.payload_type = payload;
        ASSERT_EQ(sample_comm_venc_get_gop_attr(0, &req.gop_attr), 0);
        ASSERT_EQ(sample_comm_venc_start(chn, &req), 0);
    }

    // Frames processing channel `chn` of group 0 keeps for its readers.
    static uint32_t depth(uint32_t chn)
    {
        // EXPECT is used because an ASSERT returns without a value and cannot stand in a function
        // that returns one. The attributes start zeroed, so they hold no stray data if the read
        // fails.
        vpss_chn_attr a{};
        EXPECT_EQ(pf_mpi_vpss_get_chn_attr(0, chn, &a), 0);
        return a.word[VPSS_CHN_WORD_DEPTH];
    }

    // The condition is "at least n" because the thread goes on sending while the test waits, so
    // the exact count may be passed before it is seen. Callers assert the result, as nothing after
    // it makes sense if the frames did not come.
    static bool frames_at_least(uint32_t chn, uint64_t n)
    {
        return pfh::venc_side_wait(chn, [n](const pfh::VencSideCounters &k) { return k.frames_ex >= n; });
    }
};

// Partly covered blocks count as whole ones. For 1080 lines, 1080 / 16 = 67.5 becomes 68 rows, and
// 68 rows of 128 bytes are the 8704 bytes of the QP map. The H.265 skip map fits blocks of 32:
// 1080 / 32 becomes 34 rows, and 34 x 32 bytes = 1088.
TEST_F(VencFeed, MapSizesFollowCodecAndPicture)
{
    // The 100 x 20 JPEG shows the rounding of the ROI map: 7 block columns need 2 bytes, the
    // stride becomes 16, and 2 block rows give 32 bytes. At 1280 wide, 20 bytes become a stride of
    // 32. An oversized width or a payload that takes no map answers zeros in all four fields,
    // which the threads must be able to live with.
    const struct {
        uint32_t payload;
        pic_size size;
        venc_feed_map_size want;
    } cases[] = {
        {PF_PT_H264, {1920, 1080}, {8704, 4352, 0, 0}},  {PF_PT_H265, {1920, 1080}, {8704, 1088, 0, 0}},
        {PF_PT_MJPEG, {1280, 720}, {0, 0, 32 * 45, 32}}, {PF_PT_JPEG, {100, 20}, {0, 0, 32, 16}},
        {PF_PT_H264, {100001, 16}, {0, 0, 0, 0}},        {27, {1920, 1080}, {0, 0, 0, 0}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.payload);
        venc_feed_map_size m = sample_comm_venc_feed_map_size(c.payload, c.size);
        EXPECT_EQ(m.qpmap, c.want.qpmap);
        EXPECT_EQ(m.skip_weight, c.want.skip_weight);
        EXPECT_EQ(m.roimap, c.want.roimap);
        EXPECT_EQ(m.roimap_stride, c.want.roimap_stride);
    }
}

// A byte holds four blocks, the leftmost in the lowest two bits. The background 0x22 is 2, 0, 2, 0
// from the low end. Setting blocks 1 to 3 to 1 turns it into 0x56, and setting block 0 of the next
// byte turns that one into 0x21, so neighbours inside a byte must survive.
TEST_F(VencFeed, RoiRectangleSetsTwoBitsPerBlock)
{
    const struct {
        const char *name;
        uint32_t rect[4];
        uint32_t value;
        std::vector<uint8_t> row0; // first bytes of rows 0 and 1
        std::vector<uint8_t> row2;
    } cases[] = {
        {"columns 1 to 4, rows 0 and 1", {16, 0, 64, 32}, 1, {0x56, 0x21, 0x22}, {0x22, 0x22, 0x22}},
        {"whole bytes filled", {0, 32, 128, 16}, 3, {0x22, 0x22, 0x22}, {0xFF, 0xFF, 0x22}},
        {"narrower than a block", {0, 0, 15, 64}, 0, {0x22, 0x22, 0x22}, {0x22, 0x22, 0x22}},
        {"value above 3 writes nothing", {0, 0, 64, 64}, 4, {0x22, 0x22, 0x22}, {0x22, 0x22, 0x22}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Four rows of 32 bytes are more than the rectangles need, and a non-zero background makes
        // a wrongly cleared block as visible as a wrongly set one.
        std::vector<uint8_t> map(32 * 4, 0x22);
        vt::Capture cap;
        sample_comm_fill_roimap_rect(map.data(), c.rect, c.value, 32);
        cap.stop();
        for (size_t i = 0; i < 3; ++i) {
            EXPECT_EQ(map[i], c.row0[i]) << i;
            EXPECT_EQ(map[32 + i], c.rect[1] == 0 && c.rect[3] >= 32 ? c.row0[i] : 0x22) << i;
            EXPECT_EQ(map[64 + i], c.row2[i]) << i;
        }
    }
}

// The work is done in place over both planes: the first half of the V, U pairs lands in u and the
// second half in v. Input bytes must therefore be saved before they are overwritten, which the
// distinct letters check.
TEST_F(VencFeed, InterleavesChromaAsVuPairs)
{
    uint8_t u[4] = {'u', 'U', 'x', 'X'}, v[4] = {'v', 'V', 'y', 'Y'};
    EXPECT_EQ(sample_comm_interleave_vu(u, 4, v, nullptr, 4), 0);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(u), 4), "vuVU");
    EXPECT_EQ(std::string(reinterpret_cast<char *>(v), 4), "yxYX");
    // The count follows from width x height / 4, here 6 x 2 / 4 = 3. Half of that, rounded down,
    // is one pair per plane: (4, 1) goes to u3 and (5, 2) to v3.
    uint8_t u3[3] = {1, 2, 3}, v3[3] = {4, 5, 6}; // n = 3: the last bytes stay
    EXPECT_EQ(sample_comm_interleave_vu(u3, 6, v3, nullptr, 2), 0);
    EXPECT_EQ(u3[0], 4);
    EXPECT_EQ(u3[1], 1);
    EXPECT_EQ(u3[2], 3);
    EXPECT_EQ(v3[0], 5);
    EXPECT_EQ(v3[1], 2);
    EXPECT_EQ(v3[2], 6);
    // The product of -4 and -4 is positive, so the refusal has to look at the signs and not just
    // at the resulting count.
    EXPECT_EQ(sample_comm_interleave_vu(u, -4, v, nullptr, -4), -1);
}

// The planes lie packed in the file (24 bytes of Y, then 6 of U and 6 of V) but are stored with
// strides of 8 and 4. Row 1 of Y therefore comes from raw[6] and goes to y[8].
TEST_F(VencFeed, ReadsAPlanarPictureOnlyWhenTheFileHoldsIt)
{
    const uint32_t w = 6, h = 4;
    std::vector<uint8_t> raw(w * h + 2 * (w / 2) * (h / 2));
    for (size_t i = 0; i < raw.size(); ++i) {
        // Values start at 1 so that a byte copied from the file cannot be mistaken for the zeros
        // the planes are filled with.
        raw[i] = static_cast<uint8_t>(i + 1);
    }
    // The second length is one byte short. The reader has to compare the size before it fills any
    // plane, or y[0] would already hold 1 when it answers -1.
    for (size_t len : {raw.size(), raw.size() - 1}) {
        SCOPED_TRACE(len);
        FILE *f = tmpfile();
        ASSERT_EQ(fwrite(raw.data(), 1, len, f), len);
        rewind(f);
        std::vector<uint8_t> y(8 * h, 0), u(4 * 2, 0), v(4 * 2, 0);
        vt::Capture cap;
        int32_t ret = sample_comm_read_yuv420p_frame(f, y.data(), u.data(), v.data(), w, h, 8, 4);
        cap.stop();
        fclose(f);
        if (len == raw.size()) {
            EXPECT_EQ(ret, 0);
            EXPECT_EQ(y[8], raw[6]);
            EXPECT_EQ(u[4], raw[24 + 3]);
            EXPECT_EQ(v[5], raw[30 + 4]);
            EXPECT_EQ(y[6], 0) << "stride padding untouched";
        } else {
            EXPECT_EQ(ret, -1);
            EXPECT_EQ(y[0], 0) << "nothing read from a short file";
        }
    }
}

// The capture feeds processing channel 1, whose frames go to encoder channel 0 together with a QP
// map and a skip-weight map. The counters are read after the join, so the comparisons between them
// are exact.
TEST_F(VencFeed, QpMapThreadSendsEveryFrameWithTheNextSlotsMaps)
{
    bring_up();
    start_chn(0, PF_PT_H264);
    uint32_t vpss_chn[] = {1}, venc_chn[] = {0};
    pic_size sizes[] = {{kW, kH}};
    ASSERT_EQ(sample_comm_start_qpmap_send_thread(0, vpss_chn, venc_chn, 1, sizes), 0);
    ASSERT_TRUE(frames_at_least(0, 10));
    EXPECT_EQ(sample_comm_stop_qpmap_send_thread(), 0);

    pfh::VencSideCounters k = pfh::venc_side_counters(0);
    // Equal counts mean that no frame went out without its map, and the next line that no frame
    // reached the channel by another way.
    EXPECT_EQ(k.qpmap_frames, k.frames_ex);
    EXPECT_EQ(pfh::venc_counters(0).frames, k.frames_ex);
    const venc_feed_map_size sz = sample_comm_venc_feed_map_size(PF_PT_H264, {kW, kH});
    ASSERT_EQ(k.last_qpmap.size(), sz.qpmap);
    EXPECT_EQ(k.last_qpmap, std::vector<uint8_t>(sz.qpmap, 0x5E));
    EXPECT_EQ(k.last_skip_weight, std::vector<uint8_t>(sz.skip_weight, 0x66));
    // Slots in turn, eight of them back to back.
    ASSERT_GE(k.qpmap_phys.size(), 10u);
    const uint64_t ring = 8ull * sz.qpmap;
    // Adding the ring size before subtracting keeps the unsigned difference from going below zero
    // at the wrap: from slot 7 to slot 0 it is 0 + 8 - 7 = 1 slot. Ten addresses make nine steps,
    // so at least one wrap is covered wherever the ring starts.
    for (size_t i = 1; i < k.qpmap_phys.size(); ++i) {
        EXPECT_EQ((k.qpmap_phys[i] + ring - k.qpmap_phys[i - 1]) % ring, sz.qpmap) << i;
    }
    const venc_user_frame &f = k.last_frame;
    EXPECT_EQ(f.qpmap_word[0], 1u);
    EXPECT_EQ(f.qpmap_word[1], 1u);
    EXPECT_EQ(f.qpmap_word[2], 30u);
    EXPECT_EQ(f.qpmap_word3, 1u);
    // Both sides subtract from the same skip-weight address, so they are equal exactly when the
    // last frame carries the last QP map address recorded.
    EXPECT_EQ(f.skip_weight_phys - k.qpmap_phys.back(), 0u + f.skip_weight_phys - f.qpmap_phys);
    // The fields are joined with OR, so the result is 0 only if none of them has a bit set. A QP
    // frame must leave the ROI word and the reserved words clear.
    EXPECT_EQ(f.reserved0 | f.reserved1 | f.roimap_word | f.reserved2, 0u);
    EXPECT_EQ(f.roimap_phys, 0u);
    // Zero frames held means that each frame taken from processing was also released, including
    // the one in hand when the stop came.
    EXPECT_EQ(pfh::processing_counters().held_now, 0u);
    EXPECT_EQ(depth(1), 3u);
    EXPECT_EQ(maps_alive(), 0u) << "the thread gave its maps back";
}

// One slot counter serves both channels and moves on with each send. A channel therefore sees its
// own slot number rise by two from frame to frame.
TEST_F(VencFeed, TwoChannelsShareTheSlotIndex)
{
    bring_up();
    start_chn(0, PF_PT_H264);
    start_chn(1, PF_PT_H265);
    uint32_t vpss_chn[] = {0, 1}, venc_chn[] = {0, 1};
    pic_size sizes[] = {{kW, kH}, {kW, kH}};
    ASSERT_EQ(sample_comm_start_qpmap_send_thread(0, vpss_chn, venc_chn, 2, sizes), 0);
    // Waiting on channel 1 is enough, because channel 0 is fed first in each round. The size check
    // below confirms it for both.
    ASSERT_TRUE(frames_at_least(1, 4));
    EXPECT_EQ(sample_comm_stop_qpmap_send_thread(), 0);
    // Channel 0 sends with slots 0, 2, 4, ... and channel 1 with 1, 3, 5, ...
    for (uint32_t chn : {0u, 1u}) {
        pfh::VencSideCounters k = pfh::venc_side_counters(chn);
        // Each codec has its own map size, so the distance between slots has to be worked out per
        // channel.
        uint32_t size = chn == 0 ? sample_comm_venc_feed_map_size(PF_PT_H264, {kW, kH}).qpmap
                                 : sample_comm_venc_feed_map_size(PF_PT_H265, {kW, kH}).qpmap;
        ASSERT_GE(k.qpmap_phys.size(), 4u);
        // Modulo eight slots, the step is two even at the wrap: from slot 6 to slot 0 it is 0 + 8
        // - 6 = 2.
        EXPECT_EQ((k.qpmap_phys[1] + 8ull * size - k.qpmap_phys[0]) % (8ull * size), 2ull * size) << chn;
    }
    EXPECT_EQ(maps_alive(), 0u);
}

// The channel count is checked inside the thread, not by the start call, so both starts answer 0
// and the refusal shows only as a log line. No capture chain or encoder channel is needed, as the
// threads end before they touch one.
TEST_F(VencFeed, MapThreadsRefuseMoreThanTwoChannels)
{
    uint32_t vpss_chn[] = {0, 1, 2}, venc_chn[] = {0, 1, 2};
    pic_size sizes[3] = {{kW, kH}, {kW, kH}, {kW, kH}};
    venc_roi_rect rois[3] = {};
    vt::Capture cap;
    ASSERT_EQ(sample_comm_start_qpmap_send_thread(0, vpss_chn, venc_chn, 3, sizes), 0);
    ASSERT_EQ(sample_comm_start_roimap_send_thread(0, vpss_chn, venc_chn, 3, sizes, rois), 0);
    // The threads end at once; the stops join them.
    EXPECT_EQ(sample_comm_stop_qpmap_send_thread(), 0);
    EXPECT_EQ(sample_comm_stop_roimap_send_thread(), 0);
    // The capture is closed after both stops, since the lines are printed by the threads and are
    // certain to be there only once these are joined.
    std::vector<std::string> out = cap.stop().out_lines();
    EXPECT_TRUE(vt::contains_in_order(
        out, {{"sample_comm_qpmap_send_frame_proc",
               "Current func'sample_comm_qpmap_send_frame_proc' not support Venc channal num(3) > 2"}}));
    EXPECT_TRUE(vt::contains_in_order(
        out, {{"sample_comm_send_roimap_frame_proc", "Current not support venc channal num(3) > 2"}}));
    // The refusal must come before the first map is allocated, so there is nothing to give back on
    // this path.
    EXPECT_EQ(pfh::call_count("pf_mpi_sys_mmz_alloc"), 0u);
}

// Unlike the QP maps, which change slot per frame, this map is built from the rectangle once and
// sent with each frame. The rectangle has value 1 and covers block columns 1 to 4 in rows 0 and 1,
// as in the first case of the rectangle test.
TEST_F(VencFeed, RoiMapThreadSendsTheFixedMapOfItsChannel)
{
    bring_up();
    start_chn(0, PF_PT_MJPEG);
    uint32_t vpss_chn[] = {1}, venc_chn[] = {0};
    pic_size sizes[] = {{kW, kH}};
    venc_roi_rect rois[] = {{{0, 0}, 1, 16, 0, 64, 32}};
    ASSERT_EQ(sample_comm_start_roimap_send_thread(0, vpss_chn, venc_chn, 1, sizes, rois), 0);
    ASSERT_TRUE(frames_at_least(0, 3));
    EXPECT_EQ(sample_comm_stop_roimap_send_thread(), 0);
    pfh::VencSideCounters k = pfh::venc_side_counters(0);
    EXPECT_EQ(k.roimap_frames, k.frames_ex);
    ASSERT_EQ(k.last_roimap.size(), 32u * 45u);
    // The thread fills the map with 0x22 before it draws, so blocks outside the rectangle keep
    // that background.
    std::vector<uint8_t> want(32 * 45, 0x22);
    want[0] = want[32] = 0x56;
    want[1] = want[33] = 0x21;
    EXPECT_EQ(k.last_roimap, want);
    EXPECT_EQ(k.last_frame.roimap_word, 1u);
    // An ROI frame must not carry QP settings; a mixed-up frame layout would show here.
    EXPECT_EQ(k.last_frame.qpmap_word[0] | k.last_frame.qpmap_word3, 0u);
    EXPECT_EQ(depth(1), 3u);
    EXPECT_EQ(maps_alive(), 0u);
}

// The start rounds down to a block, 1200 / 16 = 75 and 700 / 16 = 43, and the far edges are cut at
// column 79 and row 44. Without the cut, 4000 lines would run far past the 45 rows of the map.
TEST_F(VencFeed, RoiRectangleBeyondThePictureStaysInsideTheMap)
{
    bring_up();
    start_chn(0, PF_PT_MJPEG);
    uint32_t vpss_chn[] = {1}, venc_chn[] = {0};
    pic_size sizes[] = {{kW, kH}};
    venc_roi_rect rois[] = {{{0, 0}, 3, 1200, 700, 4000, 4000}};
    ASSERT_EQ(sample_comm_start_roimap_send_thread(0, vpss_chn, venc_chn, 1, sizes, rois), 0);
    ASSERT_TRUE(frames_at_least(0, 1));
    EXPECT_EQ(sample_comm_stop_roimap_send_thread(), 0);
    std::vector<uint8_t> map = pfh::venc_side_counters(0).last_roimap;
    ASSERT_EQ(map.size(), 32u * 45u);
    // Block column 75 (byte 18, slot 3) to 79, block row 43 and 44.
    EXPECT_EQ(map[43 * 32 + 18], 0xE2);
    EXPECT_EQ(map[44 * 32 + 19], 0xFF);
    // Byte 20 is the first byte of stride padding, since 80 columns fill bytes 0 to 19. It must
    // keep the background.
    EXPECT_EQ(map[44 * 32 + 20], 0x22);
    EXPECT_EQ(map[42 * 32 + 19], 0x22);
}

// Two cases fail while the thread is setting up and two after a frame was sent. In both situations
// the thread must leave its loop through the same clean-up, so that no map stays allocated.
TEST_F(VencFeed, MapThreadsEndAndFreeTheirMapsOnFailures)
{
    const struct {
        const char *name;
        bool roi;
        uint32_t payload;
        const char *fault_op;
        bool sends_first; // the thread ends after its first frame sent
        std::vector<vt::LogLine> want;
    } cases[] = {
        {"QP: the processing depth cannot be set",
         false,
         PF_PT_H264,
         "pf_mpi_vpss_set_chn_attr",
         false,
         {{"sample_comm_qpmap_send_frame_proc", "pf_mpi_vpss_set_chn_attr err:0xa0078010"}}},
        {"ROI: the processing depth cannot be read",
         true,
         PF_PT_MJPEG,
         "pf_mpi_vpss_get_chn_attr",
         false,
         {{"sample_comm_set_vpss_buffer_depth", "pf_mpi_vpss_get_chn_attr err: 0xa0078010"}}},
        {"QP: a failed release ends the thread",
         false,
         PF_PT_H264,
         "pf_mpi_vpss_release_chn_frame",
         true,
         {{"sample_comm_qpmap_send_frame_start", "pf_mpi_vpss_release_chn_frame err:0xa0078010"}}},
        {"ROI: a failed release ends the thread",
         true,
         PF_PT_MJPEG,
         "pf_mpi_vpss_release_chn_frame",
         true,
         {{"sample_comm_venc_send_roimap_frame_start", "pf_mpi_vpss_release_chn_frame err: 0xa0078010"}}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from an empty platform, because the channels and the capture chain of
        // the case before would otherwise still be open.
        pfh::reset();
        bring_up();
        start_chn(0, c.payload);
        if (c.fault_op != nullptr) {
            // The fault is set after the chain and the channel are up, so that it meets the
            // thread's own call and not one made during set-up. The cast turns the code into the
            // negative 32-bit answer that the log prints in hex.
            pfh::inject_fault(c.fault_op, 1, static_cast<int32_t>(0xA0078010u));
        }
        uint32_t vpss_chn[] = {1}, venc_chn[] = {0};
        pic_size sizes[] = {{kW, kH}};
        venc_roi_rect rois[] = {{{0, 0}, 1, 0, 0, 32, 32}};
        vt::Capture cap;
        ASSERT_EQ(c.roi ? sample_comm_start_roimap_send_thread(0, vpss_chn, venc_chn, 1, sizes, rois)
                        : sample_comm_start_qpmap_send_thread(0, vpss_chn, venc_chn, 1, sizes),
                  0);
        // For a failed release the stop has to wait for a sent frame, or it might end the thread
        // before the release is reached. In the set-up cases no frame will come, so there is
        // nothing to wait for.
        if (c.sends_first) {
            ASSERT_TRUE(frames_at_least(0, 1));
        }
        // The thread ends by itself; the stop only joins it.
        EXPECT_EQ(c.roi ? sample_comm_stop_roimap_send_thread() : sample_comm_stop_qpmap_send_thread(), 0);
        std::string out = cap.stop().out;
        EXPECT_TRUE(vt::contains_in_order(vt::split_lines(out), c.want)) << out;
        EXPECT_EQ(maps_alive(), 0u);
    }
}

// A codec that takes no such map (H.264 on the ROI thread, MJPEG on the QP
// thread) is fed without one, beside a channel that takes its maps.
TEST_F(VencFeed, ChannelsWithoutMapsAreFedWithoutSideInformation)
{
    for (bool roi : {true, false}) {
        SCOPED_TRACE(roi ? "ROI" : "QP");
        pfh::reset();
        bring_up();
        const uint32_t no_map = roi ? PF_PT_H264 : PF_PT_MJPEG;
        const uint32_t with_map = roi ? PF_PT_MJPEG : PF_PT_H264;
        // The channel without maps comes first in the list, so the second one also shows that it
        // still gets its own maps after a neighbour was passed over.
        start_chn(0, no_map);
        start_chn(1, with_map);
        uint32_t vpss_chn[] = {0, 1}, venc_chn[] = {0, 1};
        pic_size sizes[] = {{kW, kH}, {kW, kH}};
        venc_roi_rect rois[] = {{{0, 0}, 1, 0, 0, 32, 32}, {{0, 0}, 1, 0, 0, 32, 32}};
        vt::Capture cap;
        ASSERT_EQ(roi ? sample_comm_start_roimap_send_thread(0, vpss_chn, venc_chn, 2, sizes, rois)
                      : sample_comm_start_qpmap_send_thread(0, vpss_chn, venc_chn, 2, sizes),
                  0);
        ASSERT_TRUE(frames_at_least(0, 3));
        ASSERT_TRUE(frames_at_least(1, 3));
        // This is checked while the thread still runs, because its end frees the blocks. An ROI
        // channel owns one block, a QP channel two: the QP maps and the skip weights.
        EXPECT_EQ(maps_alive(), roi ? 1u : 2u) << "blocks only for the channel that takes maps";
        EXPECT_EQ(roi ? sample_comm_stop_roimap_send_thread() : sample_comm_stop_qpmap_send_thread(), 0);
        const std::string out = cap.stop().out;
        // A map size of 0 has to mean that no allocation is tried. If it were tried and failed,
        // the log would name the call.
        EXPECT_EQ(out.find("pf_mpi_sys_mmz_alloc"), std::string::npos) << out;
        const pfh::VencSideCounters none = pfh::venc_side_counters(0);
        EXPECT_EQ(none.qpmap_frames + none.roimap_frames, 0u);
        EXPECT_EQ(none.last_frame.roimap_word | none.last_frame.qpmap_word[0] | none.last_frame.qpmap_word3,
                  0u);
        // Addresses must be zero as well as the enable words, so that the encoder is not handed a
        // map belonging to the other channel.
        EXPECT_EQ(none.last_frame.qpmap_phys | none.last_frame.skip_weight_phys | none.last_frame.roimap_phys,
                  0u);
        const pfh::VencSideCounters some = pfh::venc_side_counters(1);
        EXPECT_EQ(roi ? some.roimap_frames : some.qpmap_frames, some.frames_ex);
        EXPECT_EQ(maps_alive(), 0u);
    }
}

TEST_F(VencFeed, FailedSendReleasesTheFrameAndGoesOn)
{
    bring_up();
    start_chn(0, PF_PT_H264);
    // The fault is armed before the thread starts, so it is met early, while the wait below asks
    // for three frames and so needs the loop to outlive it.
    pfh::inject_fault("pf_mpi_venc_send_frame_ex", 2, static_cast<int32_t>(0xA008800Du));
    uint32_t vpss_chn[] = {1}, venc_chn[] = {0};
    pic_size sizes[] = {{kW, kH}};
    vt::Capture cap;
    ASSERT_EQ(sample_comm_start_qpmap_send_thread(0, vpss_chn, venc_chn, 1, sizes), 0);
    ASSERT_TRUE(frames_at_least(0, 3));
    EXPECT_EQ(sample_comm_stop_qpmap_send_thread(), 0);
    std::vector<std::string> out = cap.stop().out_lines();
    EXPECT_TRUE(vt::contains_in_order(
        out, {{"sample_comm_qpmap_send_frame_ex", "pf_mpi_venc_send_frame_ex err:0xa008800d"}}));
    // The frame whose send failed has to be released like the others. If it were kept, it would
    // still be counted here.
    EXPECT_EQ(pfh::processing_counters().held_now, 0u);
    EXPECT_EQ(maps_alive(), 0u);
}

TEST_F(VencFeed, StartWhileRunningIsRefused)
{
    bring_up();
    start_chn(0, PF_PT_H264);
    uint32_t vpss_chn[] = {1}, venc_chn[] = {0};
    pic_size sizes[] = {{kW, kH}};
    ASSERT_EQ(sample_comm_start_qpmap_send_thread(0, vpss_chn, venc_chn, 1, sizes), 0);
    vt::Capture cap;
    // A refused start must leave the running thread and its maps alone: the stop further down
    // still joins that thread, and no block remains.
    EXPECT_EQ(sample_comm_start_qpmap_send_thread(0, vpss_chn, venc_chn, 1, sizes), -1);
    EXPECT_EQ(sample_comm_start_qpmap_send_thread(0, nullptr, venc_chn, 1, sizes), -1);
    cap.stop();
    EXPECT_EQ(sample_comm_stop_qpmap_send_thread(), 0);
    EXPECT_EQ(sample_comm_stop_qpmap_send_thread(), 0) << "a second stop does nothing";
    EXPECT_EQ(maps_alive(), 0u);
}

// The thread repeats its work on both channels, and the stop then puts each channel back. The test
// looks at a snapshot during the run, then at the calls the stop makes, then at the state it
// leaves.
TEST_F(VencFeed, RateAutoKeepsSvcOnAndItsStopResetsTheChannels)
{
    bring_up();
    start_chn(0, PF_PT_H264);
    start_chn(1, PF_PT_H265);
    uint32_t venc_chn[] = {0, 1}, vpss_chn[] = {0, 1};
    ASSERT_EQ(sample_comm_venc_start_rateauto(venc_chn, 2, 0, vpss_chn), 0);
    for (uint32_t chn : {0u, 1u}) {
        // Two parameter writes show that the loop came round again and did not just set up once.
        ASSERT_TRUE(
            pfh::venc_side_wait(chn, [](const pfh::VencSideCounters &k) { return k.param_sets >= 2; }));
        pfh::VencSideCounters k = pfh::venc_side_counters(chn);
        EXPECT_TRUE(k.svc_enabled);
        const venc_svc_region &r = k.last_region;
        EXPECT_EQ(r.count, 5u);
        EXPECT_EQ(r.width, 640u);
        EXPECT_EQ(r.height, 480u);
        EXPECT_EQ(r.rect[2].x, 128u);
        EXPECT_EQ(r.rect[2].height, 96u);
        EXPECT_EQ(r.value[1], 3u);
        EXPECT_EQ(r.value[4], 2u);
        // Five regions are in use, so entry 5 is the first one past the count and has to stay
        // zero.
        EXPECT_EQ(r.rect[5].width, 0u);
        const uint8_t want[28] = {2, 4, 0, 62, 58, 0, 94, 94,        0,         1,         2, 0, 0, 0,
                                  0, 0, 0, 0,  2,  6, 0,  0xA0 + 21, 0xA0 + 22, 0xA0 + 23, 1, 0, 0, 0};
        // All 28 bytes are compared, not just those that differ from zero, so a stray write into a
        // neighbouring byte is caught too.
        EXPECT_EQ(std::memcmp(k.param.byte, want, 28), 0);
        EXPECT_EQ(depth(chn), 3u);
    }
    pfh::journal_lines(); // the journal below is the stop's
    uint64_t enables = pfh::call_count("pf_mpi_venc_enable_svc");
    vt::Capture cap;
    EXPECT_EQ(sample_comm_venc_stop_rateauto(venc_chn, 2), 0);
    cap.stop();
    // After the join, ten calls in the listed order.
    std::vector<std::string> j = pfh::journal_lines();
    // The thread goes on making calls until it is joined, so the journal may open with some of its
    // own. The stop's calls are the last ones: two channels with five calls each.
    std::vector<std::string> tail(j.end() - 10, j.end());
    const char *order[] = {"pf_mpi_venc_enable_svc", "pf_mpi_venc_send_svc_region",
                           "pf_mpi_venc_get_svc_param", "pf_mpi_venc_set_svc_param",
                           "pf_mpi_venc_enable_svc"};
    for (size_t i = 0; i < 10; ++i) {
        // i % 5 restarts the list at the second channel, so one channel is finished before the
        // next begins. The second enable call of each five is the one that leaves scalable coding
        // off.
        EXPECT_NE(tail[i].find(order[i % 5]), std::string::npos) << i << ": " << tail[i];
    }
    // The stop makes two enable calls per channel, four in all. More are allowed, as the thread
    // may have made some between the count and the join.
    EXPECT_GE(pfh::call_count("pf_mpi_venc_enable_svc"), enables + 4);
    for (uint32_t chn : {0u, 1u}) {
        pfh::VencSideCounters k = pfh::venc_side_counters(chn);
        EXPECT_FALSE(k.svc_enabled);
        EXPECT_EQ(k.last_region.count, 0u);
        EXPECT_EQ(k.param.byte[0] | k.param.byte[24] | k.param.byte[21], 0);
    }
    EXPECT_EQ(pfh::processing_counters().held_now, 0u);

    // Not running: no platform call.
    uint64_t before = pfh::call_count("pf_mpi_venc_enable_svc");
    // The list still names two channels, so an unchanged call count shows that the stop looks at
    // whether the thread runs before it touches a channel.
    EXPECT_EQ(sample_comm_venc_stop_rateauto(venc_chn, 2), 0);
    EXPECT_EQ(pfh::call_count("pf_mpi_venc_enable_svc"), before);
}

TEST_F(VencFeed, RateAutoRefusesTooManyChannelsAndEndsOnAFailedEnable)
{
    bring_up();
    start_chn(0, PF_PT_MJPEG); // scalable coding is refused for it
    // The remaining entries are zero, so the second start below uses encoder channel 0 with
    // processing channel 1.
    uint32_t venc_chn[PF_VENC_MAX_CHN] = {}, vpss_chn[PF_VENC_MAX_CHN] = {};
    vpss_chn[0] = 1;
    vt::Capture cap;
    // The start answers 0 even for a count that is too large, because the thread itself checks it.
    // The stop has to join that thread before another start is accepted.
    ASSERT_EQ(sample_comm_venc_start_rateauto(venc_chn, 128, 0, vpss_chn), 0);
    EXPECT_EQ(sample_comm_venc_stop_rateauto(venc_chn, 0), 0);
    ASSERT_EQ(sample_comm_venc_start_rateauto(venc_chn, 1, 0, vpss_chn), 0);
    // The refused enable ends the thread; the stop then only joins it.
    ASSERT_TRUE(
        pfh::venc_side_wait(0, [](const pfh::VencSideCounters &k) { return k.svc_enable_calls >= 1; }));
    EXPECT_EQ(sample_comm_venc_stop_rateauto(venc_chn, 0), 0);
    std::string all = cap.stop().out;
    std::vector<std::string> out = vt::split_lines(all);
    EXPECT_TRUE(vt::contains_in_order(out, {{"sample_comm_venc_rateauto_stream_proc", "input count invaild"},
                                            {"sample_comm_venc_rateauto_stream_proc",
                                             "Set pf_mpi_venc_enable_svc failed for 0xa008800c!"}}))
        << all;
    EXPECT_EQ(pfh::processing_counters().held_now, 0u);
}

} // namespace
