// The stream sender: reads a stream file and feeds its channel packet by
// packet, whole frames found by a boundary search or fixed-size chunks.
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <pthread.h>
#include <unistd.h>

#include "common/vis_log.h"
#include "pf/vdec.h"
#include "services/sample_comm_vdec.h"
#include "services/sample_comm_vdec_packet.h"

namespace
{

// Feeds one stream file into a decoder channel from its own thread. The sender's body checks the
// record, opens the file and repeats one cycle: seek to the offset, read up to min_buf_size bytes,
// choose the part to send, send it and move the offset past it. It looks at the control word
// several times per cycle, which is how a pause or stop from the controlling thread reaches it.
// After the loop an end-of-stream packet goes out before the buffer and file are given back.
void name_thread(const char *name)
{
    // The kernel keeps 15 characters of a thread's name.
    char cut[16];
    // At most 15 characters are copied, as pthread_setname_np refuses a longer name outright:
    // "video_send_stream" becomes "video_send_stre".
    size_t n = strnlen(name, sizeof cut - 1);
    memcpy(cut, name, n);
    cut[n] = '\0';
    pthread_setname_np(pthread_self(), cut);
}

// The file's path into `path`, or false with the reason printed.
bool sample_comm_vdec_check_send_stream_param(const vdec_thread_param *p, char *path)
{
    const char *name = "sample_comm_vdec_check_send_stream_param";
    const int chn = static_cast<int>(p->chn_id);
    // Both names are fixed-size fields: one without its terminator cannot
    // be a path.
    size_t dir_len = strnlen(p->stream_path, SAMPLE_VDEC_PATH_LEN);
    size_t file_len = strnlen(p->stream_file_name, SAMPLE_VDEC_PATH_LEN);
    int len = -1;
    if (dir_len < SAMPLE_VDEC_PATH_LEN && file_len < SAMPLE_VDEC_PATH_LEN) {
        len = snprintf(path, SAMPLE_VDEC_PATH_LEN, "%s/%s", p->stream_path, p->stream_file_name);
    }
    // snprintf returns the length the whole path needs, so 128 or more means it was cut: a
    // 100-character directory, the slash and a 30-character name make 131 and are refused. The
    // starting -1 brings an unterminated field here too.
    if (len < 0 || len >= static_cast<int>(SAMPLE_VDEC_PATH_LEN)) {
        SAMPLE_PRT_AT(name, "chn %d config stream file failed!\n", chn);
        return false;
    }
    // The size is signed here but becomes a size_t for malloc and fread, where a negative value
    // would turn huge.
    if (p->min_buf_size <= 0) {
        SAMPLE_PRT_AT(name, "chn %d min_buf_size should greater than zero!\n", chn);
        return false;
    }
    return true;
}

// A paused sender looks again after a second, or as soon as it is resumed
// or stopped.
void pause_wait(const vdec_thread_param *p)
{
    for (int i = 0; i < 100 && sample_comm_vdec_get_thread_ctrl(p) == VDEC_THREAD_PAUSE; ++i) {
        usleep(10000);
    }
}

int32_t send_end_of_stream(uint32_t chn)
{
    vdec_stream s{};
    s.end_of_stream = 1;
    return pf_mpi_vdec_send_stream(chn, &s, -1);
}

bool frame_payload(uint32_t pt)
{
    return pt == PF_PT_H264 || pt == PF_PT_H265 || pt == PF_PT_JPEG || pt == PF_PT_MJPEG;
}

} // namespace

uint32_t sample_comm_vdec_get_thread_ctrl(const vdec_thread_param *param)
{
    // Pairs with the release store in the setter: a thread that sees a new control value also sees
    // what was written before it was set.
    return __atomic_load_n(&param->thread_ctrl, __ATOMIC_ACQUIRE);
}

void sample_comm_vdec_set_thread_ctrl(vdec_thread_param *param, uint32_t ctrl)
{
    __atomic_store_n(&param->thread_ctrl, ctrl, __ATOMIC_RELEASE);
}

void *sample_comm_vdec_send_stream(void *arg)
{
    auto *p = static_cast<vdec_thread_param *>(arg);
    name_thread("video_send_stream");
    char path[SAMPLE_VDEC_PATH_LEN];
    if (!sample_comm_vdec_check_send_stream_param(p, path)) {
        return nullptr;
    }
    const int chn = static_cast<int>(p->chn_id);
    char resolved[PATH_MAX];
    if (realpath(path, resolved) == nullptr) {
        return nullptr;
    }
    FILE *fp = fopen(resolved, "rb");
    if (fp == nullptr) {
        SAMPLE_PRT("chn %d can't open file %s in send stream thread!\n", chn, path);
        return nullptr;
    }
    printf("\n \033[0;36m chn %d, stream file:%s, userbufsize: %d \033[0;39m\n", chn, p->stream_file_name,
           p->min_buf_size);
    const int32_t buf_size = p->min_buf_size;
    auto *buf = static_cast<uint8_t *>(malloc(static_cast<size_t>(buf_size)));
    if (buf == nullptr) {
        SAMPLE_PRT("chn %d can't alloc %d in send stream thread!\n", chn, buf_size);
        fclose(fp);
        return nullptr;
    }
    fflush(stdout);

    const bool pictures = p->payload_type == PF_PT_JPEG || p->payload_type == PF_PT_MJPEG;
    // Pictures go as whole frames whatever send_mode says, while a payload type outside the four
    // goes in chunks even with send_mode 1.
    const bool frame_mode = (p->send_mode == 1 || pictures) && frame_payload(p->payload_type);
    uint64_t offset = 0;
    uint64_t pts = p->pts_init;
    for (;;) {
        uint32_t ctrl = sample_comm_vdec_get_thread_ctrl(p);
        if (ctrl == VDEC_THREAD_STOP) {
            break;
        }
        if (ctrl == VDEC_THREAD_PAUSE) {
            pause_wait(p);
            continue;
        }
        uint32_t end_of_stream = 0;
        size_t n = 0;
        // The last read may have run past the packet that was sent, so each turn seeks back to the
        // first unsent byte.
        if (fseeko(fp, static_cast<off_t>(offset), SEEK_SET) == 0) {
            n = fread(buf, 1, static_cast<size_t>(buf_size), fp);
        }
        if (n == 0) {
            if (p->circle_send != 1) {
                break;
            }
            (void)send_end_of_stream(p->chn_id);
            rewind(fp);
            offset = 0;
            n = fread(buf, 1, static_cast<size_t>(buf_size), fp);
        }
        int32_t start = 0;
        int32_t len = static_cast<int32_t>(n);
        if (frame_mode) {
            sample_comm_vdec_find_packet(p->chn_id, p->payload_type, buf, static_cast<int32_t>(n), offset,
                                         &start, &len);
        } else if (n > 0 && n < static_cast<size_t>(buf_size)) {
            // A short read is the file's tail. With 4096-byte chunks a 10000-byte file ends in a
            // read of 1808 and is flagged here; an 8192-byte file is not, and its end is told by
            // the empty packet sent once a read finds nothing.
            end_of_stream = 1;
        }
        vdec_stream s{};
        s.end_of_frame = frame_mode ? 1 : 0;
        s.end_of_stream = end_of_stream;
        s.display = 1;
        s.pts = pts;
        s.len = static_cast<uint32_t>(len);
        s.addr = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(buf + start));
        bool sent = pf_mpi_vdec_send_stream(p->chn_id, &s, p->send_timeout_ms) == 0;
        while (!sent && sample_comm_vdec_get_thread_ctrl(p) == VDEC_THREAD_RUN) {
            usleep(p->interval_us);
            sent = pf_mpi_vdec_send_stream(p->chn_id, &s, p->send_timeout_ms) == 0;
        }
        if (sent) {
            // Only a packet that was taken moves the time stamp, so retries leave no gap in it.
            pts += p->pts_increase;
            usleep(p->interval_us);
            // start counts the bytes skipped before the packet: offset 1000, start 4 and length
            // 996 give 2000.
            offset += static_cast<uint64_t>(start) + static_cast<uint64_t>(len);
        } else if (sample_comm_vdec_get_thread_ctrl(p) != VDEC_THREAD_PAUSE) {
            // Given up on a stop; a pause keeps the packet, read again on
            // resuming.
            offset += static_cast<uint64_t>(start) + static_cast<uint64_t>(len);
        }
        if (sample_comm_vdec_get_thread_ctrl(p) == VDEC_THREAD_STOP) {
            break;
        }
    }
    (void)send_end_of_stream(p->chn_id);
    printf("\033[0;35m chn %d send steam thread return ...  \033[0;39m\n", chn);
    fflush(stdout);
    free(buf);
    fclose(fp);
    return nullptr;
}
