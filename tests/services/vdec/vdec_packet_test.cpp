// The frame-mode boundary searches over one read of a stream file.
#include <gtest/gtest.h>

#include "services/vdec/sample_comm_vdec_packet.h"
#include "test_support/capture.h"
#include "vdec_fixture.h"

namespace
{

using Bytes = std::vector<uint8_t>;

// One read and the packet expected from it: start is the offset of its first byte and len its
// size. The message leaves out the "chn 3 " prefix, which the test adds.
struct Case {
    const char *name;
    uint32_t payload;
    Bytes data;
    int32_t start, len;
    const char *message; // start-code line, or nullptr
};

// Joins the parts in order, so that a row can place one picture directly behind another.
Bytes cat(std::initializer_list<Bytes> parts)
{
    Bytes out;
    for (const Bytes &p : parts) {
        out.insert(out.end(), p.begin(), p.end());
    }
    return out;
}

TEST(VdecPacket, BoundarySearches)
{
    const Bytes k264 = vt::vdec_picture(PF_PT_H264, 0, true);
    const Bytes p264 = vt::vdec_picture(PF_PT_H264, 1, false);
    const Bytes k265 = vt::vdec_picture(PF_PT_H265, 0, true);
    const Bytes p265 = vt::vdec_picture(PF_PT_H265, 1, false);
    const Bytes jpg = vt::vdec_picture(PF_PT_JPEG, 0, true);
    // An application segment whose body holds an EOI, then the picture.
    const Bytes app = {0xFF, 0xE1, 0x00, 0x06, 0xFF, 0xD9, 0x11, 0x22};
    // 2 + 8 + 3 = 13 bytes. The segment length 0x0006 covers its own two bytes and four of body,
    // and the body starts with FF D9 at offset 6. A search that did not step over the segment
    // would end the picture after 8 bytes instead of 13.
    const Bytes jpg_app = cat({{0xFF, 0xD8}, app, {0x33, 0xFF, 0xD9}});
    // Type 20 (an extension slice) starts a picture by its eighth byte.
    const Bytes ext = {0x00, 0x00, 0x01, 0x14, 0x00, 0x00, 0x00, 0x80, 0x41, 0x42, 0x43, 0x44};
    // Contains neither a zero nor 0xFF, so no codec finds a start in it.
    const Bytes no_code(40, 0x55);
    // When no start is found, the packet is the whole read from offset 0, so the caller still
    // moves forward. The printed read_len is how far the search went: of 40 bytes H.264 leaves 8
    // and prints 32, H.265 leaves 6 and prints 34, and JPEG prints 40. Reads of 8 and 6 bytes are
    // too short for that and print their full length. An unknown payload also gets the whole read,
    // but without a message.
    const Case cases[] = {
        // A key picture's parameter sets ride with it: the packet ends at
        // the next picture's start code (its leading zero goes with it).
        {"h264 key then p", PF_PT_H264, cat({k264, p264}), 0, static_cast<int32_t>(k264.size()) + 1, nullptr},
        {"h264 p then key", PF_PT_H264, cat({p264, k264}), 0, static_cast<int32_t>(p264.size()) + 1, nullptr},
        {"h264 last picture", PF_PT_H264, p264, 0, static_cast<int32_t>(p264.size()), nullptr},
        {"h264 extension slice", PF_PT_H264, cat({ext, p264}), 0, static_cast<int32_t>(ext.size()) + 1,
         nullptr},
        {"h264 no start code", PF_PT_H264, no_code, 0, 40,
         "can not find H264 start code!read_len 32, used_bytes 7.!"},
        {"h264 short read", PF_PT_H264, Bytes(8, 0), 0, 8,
         "can not find H264 start code!read_len 8, used_bytes 7.!"},
        {"h265 key then p", PF_PT_H265, cat({k265, p265}), 0, static_cast<int32_t>(k265.size()) + 1, nullptr},
        {"h265 no start code", PF_PT_H265, no_code, 0, 40,
         "can not find H265 start code!read_len 34, used_bytes 7.!"},
        {"h265 short read", PF_PT_H265, Bytes(6, 0), 0, 6,
         "can not find H265 start code!read_len 6, used_bytes 7.!"},
        {"jpeg after junk", PF_PT_JPEG, cat({{0x01, 0x02, 0x03}, jpg, jpg}), 3,
         static_cast<int32_t>(jpg.size()), nullptr},
        {"jpeg app segment", PF_PT_MJPEG, cat({jpg_app, jpg}), 0, static_cast<int32_t>(jpg_app.size()),
         nullptr},
        {"jpeg without eoi", PF_PT_JPEG, {0x00, 0xFF, 0xD8, 0x10, 0x20}, 1, 4, nullptr},
        // A segment length pointing far past the read stays inside it.
        {"jpeg huge segment", PF_PT_JPEG, {0xFF, 0xD8, 0xFF, 0xE0, 0xFF, 0xFF, 0xFF, 0xD9}, 0, 8, nullptr},
        {"jpeg no soi", PF_PT_JPEG, no_code, 0, 40,
         "can not find JPEG start code!read_len 40, used_bytes 7.!"},
        {"other payload", 7, no_code, 0, 40, nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        vt::Capture cap;
        // Neither value is a possible result, so a search that leaves an output unset fails its
        // row.
        int32_t start = -1;
        int32_t len = -1;
        // The 3 and the 7 are the channel number and the bytes already used. They do not affect
        // the result and come back only in the message text.
        sample_comm_vdec_find_packet(3, c.payload, c.data.data(), static_cast<int32_t>(c.data.size()), 7,
                                     &start, &len);
        std::string out = cap.stop().out;
        EXPECT_EQ(start, c.start);
        EXPECT_EQ(len, c.len);
        // The packet must lie inside the read, since the sender passes on len bytes from start.
        EXPECT_LE(static_cast<size_t>(start) + static_cast<size_t>(len), c.data.size());
        if (c.message != nullptr) {
            // The line carries the name of the sending routine, not that of the search called
            // here.
            EXPECT_TRUE(vt::contains_in_order(
                vt::split_lines(out), {{"sample_comm_vdec_send_stream", std::string("chn 3 ") + c.message}}))
                << out;
        } else {
            // A successful search prints nothing, and neither does an unknown payload.
            EXPECT_EQ(out, "");
        }
    }
}

} // namespace
