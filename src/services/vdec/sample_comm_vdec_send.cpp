// The stream sender: reads a stream file and feeds its channel packet by
// packet, whole frames found by a boundary search or fixed-size chunks.
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <pthread.h>
#include <unistd.h>

#include "common/vis_log.h"
#include "pf/vdec.h"
#include "services/vdec/sample_comm_vdec.h"
#include "services/vdec/sample_comm_vdec_packet.h"
#include "services/vdec/sample_comm_vdec_send.h"

namespace
{

void name_thread(const char *name)
{
    // The kernel keeps 15 characters of a thread's name.
    char cut[16];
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
    if (len < 0 || len >= static_cast<int>(SAMPLE_VDEC_PATH_LEN)) {
        SAMPLE_PRT_AT(name, "chn %d config stream file failed!\n", chn);
        return false;
    }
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

// A packet refused as illegal (larger than the channel's stream buffer)
// would be refused however often it is sent again.
bool never_taken(int32_t ret)
{
    return (static_cast<uint32_t>(ret) & 0xFFu) == PF_ERR_ILLEGAL_PARAM;
}

// A refused send is tried again after the sender's pause, but never at once:
// a channel that refuses every packet would otherwise be asked as fast as
// the processor allows.
useconds_t retry_wait_us(const vdec_thread_param *p)
{
    constexpr useconds_t FLOOR = 1000;
    return p->interval_us > FLOOR ? p->interval_us : FLOOR;
}

} // namespace

uint32_t sample_comm_vdec_get_thread_ctrl(const vdec_thread_param *param)
{
    return __atomic_load_n(&param->thread_ctrl, __ATOMIC_ACQUIRE);
}

void sample_comm_vdec_set_thread_ctrl(vdec_thread_param *param, uint32_t ctrl)
{
    __atomic_store_n(&param->thread_ctrl, ctrl, __ATOMIC_RELEASE);
}

FILE *sample_comm_vdec_open_stream_file(uint32_t chn, const char *resolved, const char *shown)
{
    // Without O_NONBLOCK a FIFO's open waits for a writer, and nothing could
    // stop the sender then.
    int fd = open(resolved, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    struct stat st;
    FILE *fp = nullptr;
    if (fd >= 0 && fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
        const int flags = fcntl(fd, F_GETFL);
        if (flags >= 0 && fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) == 0) {
            fp = fdopen(fd, "rb");
        }
    }
    if (fp == nullptr) {
        if (fd >= 0) {
            close(fd);
        }
        SAMPLE_PRT_AT("sample_comm_vdec_send_stream", "chn %d can't open file %s in send stream thread!\n",
                      static_cast<int>(chn), shown);
    }
    return fp;
}

vdec_send_step sample_comm_vdec_send_one(vdec_thread_param *p, FILE *fp, uint8_t *buf, vdec_send_state *st)
{
    const int chn = static_cast<int>(p->chn_id);
    const int32_t buf_size = p->min_buf_size;
    const bool pictures = p->payload_type == PF_PT_JPEG || p->payload_type == PF_PT_MJPEG;
    const bool frame_mode = (p->send_mode == 1 || pictures) && frame_payload(p->payload_type);
    uint32_t end_of_stream = 0;
    size_t n = 0;
    if (fseeko(fp, static_cast<off_t>(st->offset), SEEK_SET) == 0) {
        n = fread(buf, 1, static_cast<size_t>(buf_size), fp);
    }
    if (n == 0) {
        if (p->circle_send != 1) {
            return VDEC_SEND_END;
        }
        (void)send_end_of_stream(p->chn_id);
        rewind(fp);
        st->offset = 0;
        n = fread(buf, 1, static_cast<size_t>(buf_size), fp);
        // Nothing at the start either: looping would only send end-of-stream
        // marks as fast as they are taken.
        if (n == 0) {
            SAMPLE_PRT_AT("sample_comm_vdec_send_stream",
                          "chn %d stream file %s gives nothing to send, send stream thread ends!\n", chn,
                          p->stream_file_name);
            return VDEC_SEND_END;
        }
    }
    int32_t start = 0;
    int32_t len = static_cast<int32_t>(n);
    if (frame_mode) {
        sample_comm_vdec_find_packet(p->chn_id, p->payload_type, buf, static_cast<int32_t>(n), st->offset,
                                     &start, &len);
    } else if (n < static_cast<size_t>(buf_size)) {
        end_of_stream = 1;
    }
    vdec_stream s{};
    s.end_of_frame = frame_mode ? 1 : 0;
    s.end_of_stream = end_of_stream;
    s.display = 1;
    s.pts = st->pts;
    s.len = static_cast<uint32_t>(len);
    s.addr = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(buf + start));
    int32_t ret = pf_mpi_vdec_send_stream(p->chn_id, &s, p->send_timeout_ms);
    bool never = false;
    while (ret != 0 && sample_comm_vdec_get_thread_ctrl(p) == VDEC_THREAD_RUN) {
        if (never_taken(ret)) {
            never = true;
            SAMPLE_PRT_AT("sample_comm_vdec_send_stream",
                          "chn %d packet of %d bytes at offset %llu refused with %#x, dropped!\n", chn, len,
                          static_cast<unsigned long long>(st->offset + static_cast<uint64_t>(start)),
                          static_cast<unsigned int>(ret));
            break;
        }
        if (st->refusals++ == 0) {
            SAMPLE_PRT_AT("sample_comm_vdec_send_stream",
                          "chn %d send stream refused with %#x, sending again!\n", chn,
                          static_cast<unsigned int>(ret));
        }
        usleep(retry_wait_us(p));
        ret = pf_mpi_vdec_send_stream(p->chn_id, &s, p->send_timeout_ms);
    }
    if (ret == 0) {
        st->pts += p->pts_increase;
        // Even a pause of 0 costs a timer slack in the kernel.
        if (p->interval_us != 0) {
            usleep(p->interval_us);
        }
        st->offset += static_cast<uint64_t>(start) + static_cast<uint64_t>(len);
    } else if (never || sample_comm_vdec_get_thread_ctrl(p) != VDEC_THREAD_PAUSE) {
        // Given up on a stop; a pause keeps the packet, read again on
        // resuming.
        st->offset += static_cast<uint64_t>(start) + static_cast<uint64_t>(len);
    }
    return VDEC_SEND_GO_ON;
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
        SAMPLE_PRT("chn %d can't resolve stream file %s in send stream thread!\n", chn, path);
        return nullptr;
    }
    FILE *fp = sample_comm_vdec_open_stream_file(p->chn_id, resolved, path);
    if (fp == nullptr) {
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

    vdec_send_state st{0, p->pts_init, 0};
    for (;;) {
        uint32_t ctrl = sample_comm_vdec_get_thread_ctrl(p);
        if (ctrl == VDEC_THREAD_STOP) {
            break;
        }
        if (ctrl == VDEC_THREAD_PAUSE) {
            pause_wait(p);
            continue;
        }
        if (sample_comm_vdec_send_one(p, fp, buf, &st) == VDEC_SEND_END) {
            break;
        }
        if (sample_comm_vdec_get_thread_ctrl(p) == VDEC_THREAD_STOP) {
            break;
        }
    }
    if (st.refusals > 1) {
        SAMPLE_PRT("chn %d send stream refused %u times in all!\n", chn, st.refusals);
    }
    (void)send_end_of_stream(p->chn_id);
    printf("\033[0;35m chn %d send steam thread return ...  \033[0;39m\n", chn);
    fflush(stdout);
    free(buf);
    fclose(fp);
    return nullptr;
}
