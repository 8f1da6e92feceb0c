// The stand-in's encoder: channel rules, streams made from frames, the
// descriptor, the order of taking and giving back, and packs that wrap.
#include <gtest/gtest.h>

#include <cstring>
#include <poll.h>

#include "pf/sys.h"
#include "pf/venc.h"
#include "pf_host/memory.h"
#include "pf_host/test_api.h"
#include "pf_host/venc.h"
#include "venc_fixture.h"

namespace
{

// Shared by the frame and the channel attributes, so the fixture's frame is exactly the size each
// channel is made for. One frame takes 352 * 288 * 3 / 2 = 152064 bytes.
constexpr uint32_t kW = 352;
constexpr uint32_t kH = 288;

// The maximum size equals the picture size, so a larger frame has no headroom and is refused.
// Attribute words not named here stay zero.
venc_chn_attr plain_attr(uint32_t payload, uint32_t buf_size)
{
    venc_chn_attr a{};
    a.word[VENC_ATTR_PAYLOAD] = payload;
    a.word[VENC_ATTR_MAX_WIDTH] = a.word[VENC_ATTR_PIC_WIDTH] = kW;
    a.word[VENC_ATTR_MAX_HEIGHT] = a.word[VENC_ATTR_PIC_HEIGHT] = kH;
    a.word[VENC_ATTR_BUF_SIZE] = buf_size;
    a.word[VENC_ATTR_RC] = 30; // group length
    return a;
}

// Polls with a zero timeout, so it reports the state at this moment and never waits for a stream
// to arrive.
bool readable(int fd)
{
    pollfd p = {fd, POLLIN, 0};
    return poll(&p, 1, 0) == 1 && (p.revents & POLLIN);
}

// `stream.pack` points into `packs`, so the two must live together: copying a Taken or resizing
// `packs` after take() leaves the pointer aimed at the wrong storage.
struct Taken {
    venc_stream stream{};
    std::vector<venc_pack> packs;
};

// `pack_count` works both ways: it goes in as the room available and comes back as the number of
// packs filled in. Both members are reset first, so a Taken can be reused.
int32_t take(uint32_t chn, Taken &t, uint32_t room = 8)
{
    t.packs.assign(room, venc_pack{});
    t.stream = venc_stream{};
    t.stream.pack = t.packs.data();
    t.stream.pack_count = room;
    return pf_mpi_venc_get_stream(chn, &t.stream, 0);
}

// `len` counts from `virt_addr` and includes the `offset` bytes in front, so the payload is `len -
// offset` bytes. With len 10 and offset 4 the result has 6 bytes. The offset must not exceed the
// length.
std::vector<uint8_t> payload_of(const venc_pack &p)
{
    const uint8_t *at = reinterpret_cast<const uint8_t *>(static_cast<uintptr_t>(p.virt_addr));
    return std::vector<uint8_t>(at + p.offset, at + p.len);
}

class VencStandIn : public vt::VencTest
{
  protected:
    void SetUp() override
    {
        vt::VencTest::SetUp();
        ASSERT_EQ(pf_mpi_sys_mmz_alloc(&frame_phys_, &frame_virt_, "frame", nullptr, kW * kH * 3 / 2), 0);
        auto *y = static_cast<uint8_t *>(frame_virt_);
        // Multiplying by 7 and keeping the low byte passes through all 256 values in every 256
        // bytes, 0x00 and 0xFF included (i = 73 gives 511, stored as 0xFF).
        for (uint32_t i = 0; i < kW * kH * 3 / 2; ++i) {
            y[i] = static_cast<uint8_t>(i * 7);
        }
        frame_.width = kW;
        frame_.height = kH;
        frame_.pixel_format = PF_PIXEL_FORMAT_YVU_SEMIPLANAR_420;
        // The second plane interleaves its two colour components, so its rows are as wide as the
        // luma rows. It starts right after the luma, 101376 bytes in.
        frame_.stride[0] = frame_.stride[1] = kW;
        frame_.phys_addr[0] = frame_phys_;
        frame_.phys_addr[1] = frame_phys_ + kW * kH;
    }
    void TearDown() override
    {
        // The frame goes back before the base fixture is torn down. This must succeed even in the
        // test that has already called pf_mpi_sys_exit.
        EXPECT_EQ(pf_mpi_sys_mmz_free(frame_phys_, frame_virt_), 0);
        vt::VencTest::TearDown();
    }
    uint64_t frame_phys_ = 0;
    void *frame_virt_ = nullptr;
    video_frame_info frame_{};
};

const int32_t kExist = pf_err(PF_ID_VENC, PF_ERR_EXIST);
const int32_t kUnexist = pf_err(PF_ID_VENC, PF_ERR_UNEXIST);
const int32_t kIllegal = pf_err(PF_ID_VENC, PF_ERR_ILLEGAL_PARAM);

// Walks channel 0 through its life and checks the error for each call made out of turn. Channel 1
// is only ever refused, and channel 5 is never made.
TEST_F(VencStandIn, ChannelsAreStrictAboutTheirState)
{
    venc_chn_attr a = plain_attr(PF_PT_H264, 76032);
    EXPECT_EQ(pf_mpi_venc_destroy_chn(0), kUnexist);
    EXPECT_EQ(pf_mpi_venc_create_chn(0, &a), 0);
    EXPECT_EQ(pf_mpi_venc_create_chn(0, &a), kExist);
    EXPECT_EQ(pf_mpi_venc_create_chn(PF_VENC_MAX_CHN, &a), pf_err(PF_ID_VENC, PF_ERR_INVALID_CHNID));
    venc_chn_attr bad = plain_attr(27, 76032);
    EXPECT_EQ(pf_mpi_venc_create_chn(1, &bad), pf_err(PF_ID_VENC, PF_ERR_NOT_SUPPORT));
    bad = plain_attr(PF_PT_H264, 0);
    EXPECT_EQ(pf_mpi_venc_create_chn(1, &bad), kIllegal);
    venc_recv_pic_param recv = {-1};
    EXPECT_EQ(pf_mpi_venc_start_recv_pic(0, &recv), 0);
    EXPECT_EQ(pf_mpi_venc_stop_recv_pic(0), 0);
    // Stopping a channel that is already stopped succeeds; only a channel that does not exist
    // gives an error.
    EXPECT_EQ(pf_mpi_venc_stop_recv_pic(0), 0);
    EXPECT_EQ(pf_mpi_venc_stop_recv_pic(5), kUnexist);
    EXPECT_LT(pf_mpi_venc_get_fd(5), 0);
    // The count also shows that the refused creations above left no buffer behind.
    EXPECT_EQ(pfh::live_owned_blocks(), 2u); // the frame and the channel's stream buffer

    // The media system going down takes the channels with it, and none can
    // be made while it is down.
    ASSERT_EQ(pf_mpi_sys_exit(), 0);
    EXPECT_FALSE(pfh::venc_counters(0).exists);
    EXPECT_EQ(pfh::live_owned_blocks(), 1u);
    EXPECT_EQ(pf_mpi_venc_create_chn(0, &a), pf_err(PF_ID_VENC, PF_ERR_NOT_PERM));
}

// The number of heads is also the expected number of packs: three for an H.264 key picture, four
// for H.265, one for the JPEG kinds.
struct CodecCase {
    uint32_t payload;
    std::vector<std::vector<uint8_t>> key_heads; // first bytes of each pack of a key picture
    std::vector<std::vector<uint8_t>> next_heads;
};

// Runs each codec on channel 0 from creation to destruction, sending two frames and comparing the
// resulting streams with the heads expected for a key picture and its successor.
TEST_F(VencStandIn, SentFramesBecomeFramedStreams)
{
    const std::vector<uint8_t> sc = {0, 0, 0, 1};
    auto head = [&](std::initializer_list<uint8_t> h) {
        std::vector<uint8_t> v = sc;
        v.insert(v.end(), h);
        return v;
    };
    // In H.264 the low five bits give the unit type: 0x67, 0x68 and 0x65 are 7, 8 and 5 (parameter
    // sets, then a key slice), and 0x41 is 1. In H.265 the type is the first byte shifted right by
    // one: 32, 33, 34 and 19, then 1 for the next picture. Each JPEG picture stands alone, so both
    // lists match.
    const CodecCase cases[] = {
        {PF_PT_H264, {head({0x67}), head({0x68}), head({0x65})}, {head({0x41})}},
        {PF_PT_H265,
         {head({0x40, 0x01}), head({0x42, 0x01}), head({0x44, 0x01}), head({0x26, 0x01})},
         {head({0x02, 0x01})}},
        {PF_PT_JPEG, {{0xFF, 0xD8}}, {{0xFF, 0xD8}}},
        {PF_PT_MJPEG, {{0xFF, 0xD8}}, {{0xFF, 0xD8}}},
    };
    for (const CodecCase &c : cases) {
        SCOPED_TRACE(c.payload);
        venc_chn_attr a = plain_attr(c.payload, 76032);
        ASSERT_EQ(pf_mpi_venc_create_chn(0, &a), 0);
        // Frames are accepted only after receiving has been started. This refused one must not
        // show up in the frame counter checked below.
        EXPECT_EQ(pf_mpi_venc_send_frame(0, &frame_, -1), pf_err(PF_ID_VENC, PF_ERR_NOT_PERM));
        venc_recv_pic_param recv = {-1};
        ASSERT_EQ(pf_mpi_venc_start_recv_pic(0, &recv), 0);
        ASSERT_EQ(pf_mpi_venc_send_frame(0, &frame_, -1), 0);
        ASSERT_EQ(pf_mpi_venc_send_frame(0, &frame_, -1), 0);
        // Both frames are already queued, so the streams must come out in sending order. With a
        // group length of 30, the second picture is not a key picture.
        for (const auto *want : {&c.key_heads, &c.next_heads}) {
            Taken t;
            ASSERT_EQ(take(0, t), 0);
            ASSERT_EQ(t.stream.pack_count, want->size());
            for (size_t i = 0; i < want->size(); ++i) {
                std::vector<uint8_t> got = payload_of(t.packs[i]);
                // Strictly greater, so every pack needs a body after its head; it also keeps the
                // comparison below within bounds.
                ASSERT_GT(got.size(), (*want)[i].size());
                EXPECT_TRUE(std::equal((*want)[i].begin(), (*want)[i].end(), got.begin())) << "pack " << i;
                // No start code or marker inside the body.
                for (size_t k = (*want)[i].size(); k + 2 < got.size(); ++k) {
                    // A start code needs two zero bytes in a row, so ruling out the pair rules out
                    // the code.
                    EXPECT_FALSE(got[k] == 0 && got[k + 1] == 0) << "pack " << i << " at " << k;
                }
                if (c.payload == PF_PT_JPEG || c.payload == PF_PT_MJPEG) {
                    EXPECT_EQ(got[got.size() - 2], 0xFF);
                    EXPECT_EQ(got.back(), 0xD9);
                    // The two are those of the opening FF D8 and the closing FF D9, so the body
                    // holds no 0xFF.
                    EXPECT_EQ(std::count(got.begin(), got.end(), 0xFF), 2);
                }
            }
            EXPECT_EQ(pf_mpi_venc_release_stream(0, &t.stream), 0);
        }
        // Expecting 2 for every codec also means the count starts afresh with each new channel.
        EXPECT_EQ(pfh::venc_counters(0).frames, 2u);

        // The stride grows with the width, so the frame is consistent in itself and differs from
        // the valid one only by being wider than the channel's 352.
        video_frame_info big = frame_;
        big.width = kW + 16;
        big.stride[0] = kW + 16;
        EXPECT_EQ(pf_mpi_venc_send_frame(0, &big, -1), kIllegal);
        video_frame_info stray = frame_;
        stray.phys_addr[0] = 0x1000;
        EXPECT_EQ(pf_mpi_venc_send_frame(0, &stray, -1), kIllegal);
        // The next codec creates channel 0 again, which would fail with kExist if this one were
        // still there.
        ASSERT_EQ(pf_mpi_venc_destroy_chn(0), 0);
    }
}

// The descriptor follows the queue of streams not yet taken: it stays readable after the first of
// two is taken and goes quiet after the second, although neither has been released.
TEST_F(VencStandIn, DescriptorIsReadableExactlyWhileStreamsWait)
{
    venc_chn_attr a = plain_attr(PF_PT_H264, 76032);
    ASSERT_EQ(pf_mpi_venc_create_chn(0, &a), 0);
    int fd = pf_mpi_venc_get_fd(0);
    ASSERT_GE(fd, 0);
    EXPECT_FALSE(readable(fd));
    ASSERT_EQ(pfh::venc_push_stream(0, {{{1, 2, 3}, 0}}), 0);
    ASSERT_EQ(pfh::venc_push_stream(0, {{{4, 5}, 0}, {{6}, 0}}), 0);
    EXPECT_TRUE(readable(fd));
    venc_chn_status st;
    ASSERT_EQ(pf_mpi_venc_query_status(0, &st), 0);
    // The status counts the packs of the oldest waiting stream only: 1 here, not the 3 queued in
    // total, then 2 once the first stream is taken.
    EXPECT_EQ(st.cur_packs(), 1u);
    Taken first, second;
    ASSERT_EQ(take(0, first), 0);
    EXPECT_TRUE(readable(fd));
    ASSERT_EQ(pf_mpi_venc_query_status(0, &st), 0);
    EXPECT_EQ(st.cur_packs(), 2u);
    ASSERT_EQ(take(0, second), 0);
    EXPECT_FALSE(readable(fd));
    ASSERT_EQ(pf_mpi_venc_query_status(0, &st), 0);
    EXPECT_EQ(st.cur_packs(), 0u);
    EXPECT_EQ(take(0, second), pf_err(PF_ID_VENC, PF_ERR_BUF_EMPTY));

    // Makes one status query report no packs although a stream is waiting. The next query tells
    // the truth, and the stream is not lost.
    pfh::venc_script_empty_status(0, 1);
    ASSERT_EQ(pfh::venc_push_stream(0, {{{7}, 0}}), 0);
    ASSERT_EQ(pf_mpi_venc_query_status(0, &st), 0);
    EXPECT_EQ(st.cur_packs(), 0u);
    ASSERT_EQ(pf_mpi_venc_query_status(0, &st), 0);
    EXPECT_EQ(st.cur_packs(), 1u);
    EXPECT_TRUE(readable(fd));
}

TEST_F(VencStandIn, StreamsGoBackOldestFirst)
{
    venc_chn_attr a = plain_attr(PF_PT_H264, 76032);
    ASSERT_EQ(pf_mpi_venc_create_chn(0, &a), 0);
    // An empty pack is a pack too.
    ASSERT_EQ(pfh::venc_push_stream(0, {{{1, 2, 3}, 0}, {{}, 0}, {{4}, 0}}), 0);
    ASSERT_EQ(pfh::venc_push_stream(0, {{{5}, 0}}), 0);

    Taken small;
    // A take with too little room fails without using up the stream: the next take still gets all
    // three packs.
    EXPECT_EQ(take(0, small, 2), kIllegal); // room for two packs, the stream has three
    EXPECT_EQ(pf_mpi_venc_release_stream(0, &small.stream), kIllegal);

    Taken first, second;
    ASSERT_EQ(take(0, first), 0);
    ASSERT_EQ(first.stream.pack_count, 3u);
    EXPECT_EQ(first.packs[1].len, 0u);
    EXPECT_EQ(payload_of(first.packs[2]), std::vector<uint8_t>{4});
    ASSERT_EQ(take(0, second), 0);
    // Only the oldest held stream may go back. The refusal changes nothing, so the same stream is
    // accepted once the first has been released.
    EXPECT_EQ(pf_mpi_venc_release_stream(0, &second.stream), kIllegal);
    EXPECT_EQ(pf_mpi_venc_release_stream(0, &first.stream), 0);
    EXPECT_EQ(pf_mpi_venc_release_stream(0, &first.stream), kIllegal);
    EXPECT_EQ(pf_mpi_venc_release_stream(0, &second.stream), 0);
    EXPECT_EQ(pf_mpi_venc_release_stream(0, &second.stream), kIllegal);
    // Refused takes and releases are not counted, so the totals match the two streams pushed.
    pfh::VencCounters k = pfh::venc_counters(0);
    EXPECT_EQ(k.streams, 2u);
    EXPECT_EQ(k.taken, 2u);
    EXPECT_EQ(k.released, 2u);
    EXPECT_EQ(k.held, 0u);
}

TEST_F(VencStandIn, PacksWrapAroundTheBufferEnd)
{
    venc_chn_attr a = plain_attr(PF_PT_H264, 8192);
    ASSERT_EQ(pf_mpi_venc_create_chn(0, &a), 0);
    venc_stream_buf_info buf;
    ASSERT_EQ(pf_mpi_venc_get_stream_buf_info(0, &buf), 0);
    ASSERT_EQ(buf.buf_size, 8192u);
    std::vector<uint8_t> bytes(300);
    for (size_t i = 0; i < bytes.size(); ++i) {
        bytes[i] = static_cast<uint8_t>(i + 1);
    }
    // Writing starts at 8192 - 100 = 8092, so the 300-byte pack puts 100 bytes at the end and the
    // other 200 at the start.
    ASSERT_EQ(pfh::venc_set_write_pos(0, buf.buf_size - 100), 0);
    ASSERT_EQ(pfh::venc_push_stream(0, {{bytes, 0}}), 0);
    Taken t;
    ASSERT_EQ(take(0, t), 0);
    EXPECT_EQ(t.packs[0].phys_addr, buf.phys_addr + buf.buf_size - 100);
    EXPECT_EQ(payload_of(t.packs[0]), bytes); // contiguous through its processor address
    // Physically, the last 200 bytes sit at the buffer's start.
    const uint8_t *tail = pfh::cpu_view(buf.phys_addr, 200);
    ASSERT_NE(tail, nullptr);
    EXPECT_TRUE(std::equal(bytes.begin() + 100, bytes.end(), tail));
    EXPECT_EQ(pfh::venc_set_write_pos(0, 0), pf_err(PF_ID_VENC, PF_ERR_NOT_PERM)); // not empty

    // The buffer takes no stream that does not fit beside the held one.
    std::vector<uint8_t> big(8192 - 300 + 1, 0x11);
    EXPECT_EQ(pfh::venc_push_stream(0, {{big, 0}}), pf_err(PF_ID_VENC, PF_ERR_BUF_FULL));
    big.pop_back();
    EXPECT_EQ(pfh::venc_push_stream(0, {{big, 0}}), 0);
    ASSERT_EQ(pf_mpi_venc_release_stream(0, &t.stream), 0);
}

} // namespace
