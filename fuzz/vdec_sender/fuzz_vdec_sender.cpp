// The decoding player's sender loop on a stream file held in memory: the
// reads at a moving offset, the boundary searches, end-of-stream packets,
// rewinds of a looped file, and the decoder stand-in taking (or refusing)
// every packet. The first four bytes choose the payload, the send mode, the
// read size and whether the file loops; the rest is the file.
//
// The channels are made once, one per payload and send mode: making and
// destroying a channel and its pools for every input cost far more than the
// sending itself. Between inputs the channel's stream buffer is emptied
// with the end-of-stream mark, as a player does at the end of a file, and
// looked at: what one input left pending must not reach the next.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "../support/fuzz_quiet.h"
#include "pf/sys.h"
#include "pf/vb.h"
#include "pf/vdec.h"
#include "services/vdec/sample_comm_vdec.h"
#include "services/vdec/sample_comm_vdec_send.h"

namespace
{

constexpr uint32_t kPayloads[] = {PF_PT_H264, PF_PT_H265, PF_PT_JPEG, PF_PT_MJPEG};
constexpr uint32_t kChannels = 8; // payload * 2 + send mode
constexpr size_t kFileMax = 384;
constexpr size_t kReadsMax = 16;

int g_memfd = -1;
std::string g_path;

// A channel of 32 x 16: a stream buffer of 512 bytes. A chunk of nearly
// the buffer's size behind a few bytes left in it is refused by the decoder
// stand-in for ever (it drains only pictures), so the files played are
// kept shorter than the buffer.
sample_vdec_attr attr_of(uint32_t payload, uint32_t send_mode)
{
    sample_vdec_attr a{};
    a.payload_type = payload;
    a.send_mode = send_mode;
    a.width = 32;
    a.height = 16;
    a.pic_buf_count = 2;
    a.display_count = 1;
    a.ref_count = 1;
    return a;
}

// Whatever the input left in the channel's stream buffer is decoded or
// dropped by the end-of-stream mark; the channel must then hold nothing
// and still be receiving.
void empty_channel(uint32_t chn)
{
    vdec_stream eos{};
    eos.end_of_stream = 1;
    vdec_chn_status status{};
    if (pf_mpi_vdec_send_stream(chn, &eos, -1) != 0 || pf_mpi_vdec_query_status(chn, &status) != 0 ||
        status.word[VDEC_STATUS_LEFT_BYTES] != 0 || status.word[VDEC_STATUS_START] != 1) {
        abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    // The sender's lines (start codes not found, packets dropped) would
    // drown the fuzzer's own output.
    fuzz_quiet::init(argc, argv);
    g_memfd = memfd_create("stream", MFD_CLOEXEC);
    vb_config cfg{};
    cfg.max_pool_cnt = 1;
    cfg.pool[0].blk_size = 4096;
    cfg.pool[0].blk_cnt = 2;
    if (g_memfd < 0 || pf_mpi_vb_set_conf(&cfg) != 0 || pf_mpi_vb_init() != 0 || pf_mpi_sys_init() != 0) {
        abort();
    }
    g_path = "/proc/self/fd/" + std::to_string(g_memfd);
    static sample_vdec_attr attrs[kChannels];
    for (uint32_t c = 0; c < kChannels; ++c) {
        attrs[c] = attr_of(kPayloads[c / 2], c % 2);
    }
    if (sample_comm_vdec_init_vb_pool(kChannels, attrs, kChannels) != 0 ||
        sample_comm_vdec_start(kChannels, attrs, kChannels) != 0) {
        abort();
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 4) {
        return 0;
    }
    const uint32_t payload = kPayloads[data[0] % 4];
    const uint32_t send_mode = data[1] & 1;
    const uint32_t chn = (data[0] % 4) * 2 + send_mode;
    const int32_t read_size = 1 + static_cast<int32_t>(((data[2] << 8) | data[3]) % 4096);
    const uint32_t circle = (data[1] >> 1) & 1;
    const uint8_t *file = data + 4;
    // Longer files only repeat what a few packets already show, at a cost
    // that grows with every read: a file is played up to kFileMax bytes and
    // kReadsMax reads (small reads are tried on short files).
    size_t file_len = size - 4 < kFileMax ? size - 4 : kFileMax;
    if (file_len > kReadsMax * static_cast<size_t>(read_size)) {
        file_len = kReadsMax * static_cast<size_t>(read_size);
    }

    if (ftruncate(g_memfd, 0) != 0 || pwrite(g_memfd, file, file_len, 0) != static_cast<ssize_t>(file_len)) {
        abort();
    }
    FILE *fp = sample_comm_vdec_open_stream_file(chn, g_path.c_str(), "stream");
    if (fp == nullptr) {
        abort();
    }
    vdec_thread_param p{};
    p.chn_id = chn;
    p.payload_type = payload;
    p.send_mode = send_mode;
    p.send_timeout_ms = -1;
    p.min_buf_size = read_size;
    p.interval_us = 0;
    p.circle_send = circle;
    auto *buf = static_cast<uint8_t *>(malloc(static_cast<size_t>(read_size)));
    vdec_send_state st{0, 0, 0};
    // A looped file plays on for ever. Every rewind sends the end-of-stream
    // mark, which empties the channel, so the passes after the first all
    // start as the second one did: play stops at the second rewind (a step
    // count alone let a file of short reads play dozens of times over, which
    // was nearly all of the target's time). Each step moves on by a byte at
    // least, so two passes take at most 2 * file_len + 2 steps; the step
    // limit only stops a sender that would not.
    const uint64_t limit = circle != 0 ? 2 * file_len + 8 : file_len + 8;
    const uint32_t rewinds_max = 2;
    uint32_t rewinds = 0;
    bool ended = false;
    for (uint64_t steps = 0; steps < limit && rewinds < rewinds_max; ++steps) {
        const uint64_t before = st.offset;
        if (sample_comm_vdec_send_one(&p, fp, buf, &st) == VDEC_SEND_END) {
            ended = true;
            break;
        }
        // Every step moves on (or rewinds a looped file at its end), and
        // never past the end of the file.
        const bool rewound = circle != 0 && before >= file_len;
        rewinds += rewound ? 1 : 0;
        if ((st.offset == before && !rewound) || st.offset > file_len) {
            abort();
        }
    }
    // Without looping the sender always reaches the end of the file; with
    // looping it always comes back to its start.
    if (!ended && (circle == 0 || rewinds < rewinds_max)) {
        abort();
    }
    free(buf);
    fclose(fp);
    empty_channel(chn);
    return 0;
}
