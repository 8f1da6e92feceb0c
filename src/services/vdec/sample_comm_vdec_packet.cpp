// Boundary searches over one read of a stream file. Every index is checked
// against the bytes actually read; nothing in the file is trusted.
#include "services/vdec/sample_comm_vdec_packet.h"

#include "common/vis_log.h"
#include "pf/venc.h"

namespace
{

// Cuts one packet out of a buffer of stream bytes. sample_comm_vdec_find_packet picks a search by
// payload: Annex B streams go through video_len with a pair of H.264 or H.265 tests, pictures go
// through jpeg_packet. The sender transmits the range found and moves its file offset past it, so
// the next read begins where this packet ended. No state is kept between calls.
bool start_code(const uint8_t *b, int64_t i)
{
    return b[i] == 0x00 && b[i + 1] == 0x00 && b[i + 2] == 0x01;
}

// Callers keep i + 8 <= n.
bool h264_picture_start(const uint8_t *b, int64_t i)
{
    if (!start_code(b, i)) {
        return false;
    }
    // Mask 0x1B ignores bit 2, so slice types 1 and 5 both match: 0x65 gives 1, while 0x67 gives
    // 3. The top bit after the header is set when the first macroblock number is 0, meaning a new
    // picture. Type 20 has three more header bytes, hence i + 7.
    return ((b[i + 3] & 0x1B) == 0x01 && (b[i + 4] & 0x80) != 0) ||
           ((b[i + 3] & 31) == 20 && (b[i + 7] & 0x80) != 0);
}

bool h264_boundary(const uint8_t *b, int64_t i)
{
    if (!start_code(b, i)) {
        return false;
    }
    uint8_t type = b[i + 3] & 31;
    // SEI and parameter sets belong to the picture that follows them, so they end the current
    // packet too.
    return type == 6 || type == 7 || type == 8 || type == 15 || h264_picture_start(b, i);
}

// Callers keep i + 6 <= n.
bool h265_picture_start(const uint8_t *b, int64_t i)
{
    // The NAL header is two bytes long, so byte i + 5 opens the slice header and its top bit marks
    // a picture's first slice segment.
    return start_code(b, i) && ((b[i + 3] >> 1) & 63) <= 21 && (b[i + 5] & 0x80) != 0;
}

bool h265_boundary(const uint8_t *b, int64_t i)
{
    if (!start_code(b, i)) {
        return false;
    }
    uint8_t type = (b[i + 3] >> 1) & 63;
    return type == 32 || type == 33 || type == 34 || type == 39 || type == 40 || h265_picture_start(b, i);
}

// The packet length of an Annex B read: up to the first boundary after the
// first picture start; the whole read when either is missing.
template <class Start, class Boundary>
int32_t video_len(uint32_t chn, const char *name, const uint8_t *b, int64_t n, int64_t reach, uint64_t used,
                  Start is_start, Boundary is_boundary)
{
    int64_t first = -1;
    // Stopping `reach` bytes early keeps the look-ahead of the tests inside the read.
    for (int64_t i = 0; i < n - reach; ++i) {
        if (is_start(b, i)) {
            first = i;
            break;
        }
    }
    if (first < 0) {
        SAMPLE_PRT_AT("sample_comm_vdec_send_stream",
                      "chn %d can not find %s start code!read_len %d, used_bytes %d.!\n",
                      static_cast<int>(chn), name, static_cast<int>(n > reach ? n - reach : n),
                      static_cast<int>(used));
        return static_cast<int32_t>(n);
    }
    // With an SPS at 0, the picture at 30 and the next one at 5000, the scan resumes at 30 + reach
    // and returns 5000, so the parameter sets travel with their picture.
    for (int64_t j = first + reach; j < n - reach; ++j) {
        if (is_boundary(b, j)) {
            return static_cast<int32_t>(j);
        }
    }
    return static_cast<int32_t>(n);
}

void jpeg_packet(uint32_t chn, const uint8_t *b, int64_t n, uint64_t used, int32_t *start, int32_t *len)
{
    int64_t soi = -1;
    for (int64_t i = 0; i < n - 1; ++i) {
        if (b[i] == 0xFF && b[i + 1] == 0xD8) {
            soi = i;
            break;
        }
    }
    if (soi < 0) {
        SAMPLE_PRT_AT("sample_comm_vdec_send_stream",
                      "chn %d can not find JPEG start code!read_len %d, used_bytes %d.!\n",
                      static_cast<int>(chn), static_cast<int>(n), static_cast<int>(used));
        *start = 0;
        *len = static_cast<int32_t>(n);
        return;
    }
    // Application segments may hold any bytes, an EOI among them: skip them
    // by their own lengths.
    int64_t p = soi + 2;
    while (p < n - 3 && b[p] == 0xFF && b[p + 1] >= 0xE0 && b[p + 1] <= 0xEF) {
        // The length counts its own two bytes but not the marker: 16 moves p by 18. A length
        // running past the read skips the EOI search, and end stays n.
        p += 2 + ((static_cast<int64_t>(b[p + 2]) << 8) | b[p + 3]);
    }
    int64_t end = n;
    for (; p < n - 1; ++p) {
        if (b[p] == 0xFF && b[p + 1] == 0xD9) {
            end = p + 2;
            break;
        }
    }
    *start = static_cast<int32_t>(soi);
    *len = static_cast<int32_t>(end - soi);
}

} // namespace

void sample_comm_vdec_find_packet(uint32_t chn, uint32_t payload, const uint8_t *buf, int32_t n,
                                  uint64_t used_bytes, int32_t *start, int32_t *len)
{
    *start = 0;
    *len = n > 0 ? n : 0;
    if (buf == nullptr || n <= 0) {
        return;
    }
    switch (payload) {
    case PF_PT_H264:
        *len = video_len(chn, "H264", buf, n, 8, used_bytes, h264_picture_start, h264_boundary);
        break;
    case PF_PT_H265:
        *len = video_len(chn, "H265", buf, n, 6, used_bytes, h265_picture_start, h265_boundary);
        break;
    case PF_PT_JPEG:
    case PF_PT_MJPEG:
        jpeg_packet(chn, buf, n, used_bytes, start, len);
        break;
    default:
        break;
    }
}
