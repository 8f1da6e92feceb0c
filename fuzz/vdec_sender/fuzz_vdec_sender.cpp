// The decoding player's sender loop on a stream file held in memory: the
// reads at a moving offset, the boundary searches, end-of-stream packets,
// rewinds of a looped file, and the decoder stand-in taking (or refusing)
// every packet. The first four bytes choose the payload, the send mode, the
// read size and whether the file loops; the rest is the file.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "pf/sys.h"
#include "pf/vb.h"
#include "pf/vdec.h"
#include "services/vdec/sample_comm_vdec.h"
#include "services/vdec/sample_comm_vdec_send.h"

namespace
{

int g_memfd = -1;
sample_vdec_attr g_attr[4];

// One channel of 64 x 48 (a stream buffer of 3072 bytes) per payload.
sample_vdec_attr attr_of(uint32_t payload, uint32_t send_mode)
{
    sample_vdec_attr a{};
    a.payload_type = payload;
    a.send_mode = send_mode;
    a.width = 64;
    a.height = 48;
    a.pic_buf_count = 2;
    a.display_count = 1;
    a.ref_count = 1;
    return a;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    // The sender's lines (start codes not found, packets dropped) would
    // drown the fuzzer's own output.
    if (freopen("/dev/null", "w", stdout) == nullptr) {
        return 0;
    }
    g_memfd = memfd_create("stream", MFD_CLOEXEC);
    vb_config cfg{};
    cfg.max_pool_cnt = 1;
    cfg.pool[0].blk_size = 4096;
    cfg.pool[0].blk_cnt = 2;
    if (g_memfd < 0 || pf_mpi_vb_set_conf(&cfg) != 0 || pf_mpi_vb_init() != 0 || pf_mpi_sys_init() != 0) {
        abort();
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 4) {
        return 0;
    }
    static const uint32_t payloads[] = {PF_PT_H264, PF_PT_H265, PF_PT_JPEG, PF_PT_MJPEG};
    const uint32_t payload = payloads[data[0] % 4];
    const uint32_t send_mode = data[1] & 1;
    const int32_t read_size = 1 + static_cast<int32_t>(((data[2] << 8) | data[3]) % 4096);
    const uint32_t circle = (data[1] >> 1) & 1;
    const uint8_t *file = data + 4;
    // Longer files only repeat what a few packets already show, at a cost
    // that grows with every read of one byte.
    const size_t file_len = size - 4 < 2048 ? size - 4 : 2048;

    if (ftruncate(g_memfd, 0) != 0 || pwrite(g_memfd, file, file_len, 0) != static_cast<ssize_t>(file_len)) {
        abort();
    }
    // A fresh channel for every input, so that nothing pending carries over.
    g_attr[0] = attr_of(payload, send_mode);
    if (sample_comm_vdec_init_vb_pool(1, g_attr, 1) != 0 || sample_comm_vdec_start(1, g_attr, 1) != 0) {
        abort();
    }
    const std::string path = "/proc/self/fd/" + std::to_string(g_memfd);
    FILE *fp = sample_comm_vdec_open_stream_file(0, path.c_str(), "stream");
    if (fp == nullptr) {
        abort();
    }
    vdec_thread_param p{};
    p.chn_id = 0;
    p.payload_type = payload;
    p.send_mode = send_mode;
    p.send_timeout_ms = -1;
    p.min_buf_size = read_size;
    p.interval_us = 0;
    p.circle_send = circle;
    auto *buf = static_cast<uint8_t *>(malloc(static_cast<size_t>(read_size)));
    vdec_send_state st{0, 0, 0};
    // A looped file plays on for ever: a few passes over it are enough.
    const uint64_t limit = circle != 0 ? 2 * file_len + 8 : file_len + 8;
    uint64_t steps = 0;
    for (; steps < limit; ++steps) {
        const uint64_t before = st.offset;
        if (sample_comm_vdec_send_one(&p, fp, buf, &st) == VDEC_SEND_END) {
            break;
        }
        // Every step moves on (or rewinds a looped file at its end), and
        // never past the end of the file.
        const bool rewound = circle != 0 && before >= file_len;
        if ((st.offset == before && !rewound) || st.offset > file_len) {
            abort();
        }
    }
    // Without looping the sender always reaches the end of the file.
    if (circle == 0 && steps == limit) {
        abort();
    }
    free(buf);
    fclose(fp);
    (void)sample_comm_vdec_stop(1);
    sample_comm_vdec_free_vb_pools();
    return 0;
}
