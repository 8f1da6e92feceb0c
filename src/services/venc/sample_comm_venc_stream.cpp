// The stream-saving threads: wait on the channels' descriptors, take each
// ready stream, write its packs to the channel's file (a file per picture
// for JPEG) and give it back.
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <poll.h>
#include <pthread.h>
#include <safe_mem_lib.h>
#include <safe_str_lib.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include "common/vis_log.h"
#include "services/venc/sample_comm_venc.h"
#include "services/venc/sample_comm_venc_file.h"

namespace
{

constexpr int WAIT_MS = 2000;
constexpr int32_t MAX_CHN_CNT = 127;
constexpr size_t NAME_LEN = 128;
constexpr int LAYERS = 3;

// Shared by both saving threads and the stop: one record, one thread.
venc_stream_thread_param g_venc_stream_param;
pthread_t g_venc_stream_pid;
// Written by the controlling thread only.
bool g_venc_stream_thread_live = false;
// Readable once the stop has cleared `start`, so that the thread need not
// sit out its wait. Set before the thread starts, closed after the join.
int g_venc_stream_wake = -1;

uint32_t run_flag(const venc_stream_thread_param *p)
{
    return __atomic_load_n(&p->start, __ATOMIC_ACQUIRE);
}
void set_run_flag(venc_stream_thread_param *p, uint32_t v)
{
    __atomic_store_n(&p->start, v, __ATOMIC_RELEASE);
}

// What the thread keeps of one channel.
struct venc_save_chn {
    FILE *file[LAYERS]; // the plain thread uses file[0] (JPEG: the picture's file)
    int32_t fd;
    venc_stream_buf_info buf;
    uint32_t payload;
    char postfix[SAMPLE_VENC_POSTFIX_LEN];
    uint32_t pic_cnt;
    char name[NAME_LEN]; // the file written last
    uint32_t failed;     // streams not saved since writing began to fail
};

void close_files(venc_save_chn *chns, int32_t cnt)
{
    for (int32_t i = 0; i < cnt; ++i) {
        for (FILE *&f : chns[i].file) {
            if (f != PF_NULL) {
                fclose(f);
                f = PF_NULL;
            }
        }
    }
}

void clear_chns(venc_save_chn *chns, size_t n)
{
    memset_s(chns, n * sizeof *chns, 0, n * sizeof *chns);
    for (size_t i = 0; i < n; ++i) {
        chns[i].fd = -1;
    }
}

// Attributes and postfix of channel `c`; -1 ends the set-up.
int32_t get_chn_payload(const char *routine, uint32_t c, venc_save_chn *st)
{
    venc_chn_attr attr;
    int32_t ret = pf_mpi_venc_get_chn_attr(c, &attr);
    if (ret != 0) {
        SAMPLE_PRT_AT(routine, "pf_mpi_venc_get_chn_attr chn[%d] failed with %#x!\n", c,
                      static_cast<unsigned>(ret));
        return -1;
    }
    st->payload = attr.payload();
    ret = sample_comm_venc_get_file_postfix(st->payload, st->postfix, SAMPLE_VENC_POSTFIX_LEN);
    if (ret != 0) {
        SAMPLE_PRT_AT(routine, "sample_comm_venc_get_file_postfix [%d] failed with %#x!\n", st->payload,
                      static_cast<unsigned>(ret));
        return -1;
    }
    return 0;
}

// Descriptor and stream buffer of channel `c`; -1 ends the set-up.
int32_t get_chn_fd(const char *routine, uint32_t c, venc_save_chn *st)
{
    st->fd = pf_mpi_venc_get_fd(c);
    if (st->fd < 0) {
        SAMPLE_PRT_AT(routine, "pf_mpi_venc_get_fd failed with %#x!\n", static_cast<unsigned>(st->fd));
        return -1;
    }
    int32_t ret = pf_mpi_venc_get_stream_buf_info(c, &st->buf);
    if (ret != 0) {
        SAMPLE_PRT_AT(routine, "pf_mpi_venc_get_stream_buf_info failed with %#x!\n",
                      static_cast<unsigned>(ret));
        return -1;
    }
    return 0;
}

// Builds "stream_chn<i><postfix>" in `name` once the current directory
// resolves; -1 otherwise.
int32_t sample_comm_set_file_name(int32_t i, uint32_t c, const venc_save_chn *st, char *name)
{
    if (!sample_comm_venc_cwd_resolves()) {
        SAMPLE_PRT("chn[%d] stream file path error\n", c);
        return -1;
    }
    int n = snprintf_s(name, NAME_LEN, "stream_chn%d%s", i, st->postfix);
    if (n < 0 || static_cast<size_t>(n) >= NAME_LEN) {
        SAMPLE_PRT("chn[%d] stream file path error\n", c);
        return -1;
    }
    return 0;
}

int32_t sample_comm_set_name_save_stream(const venc_stream_thread_param *para, venc_save_chn *chns,
                                         int32_t cnt)
{
    for (int32_t i = 0; i < cnt; ++i) {
        uint32_t c = para->venc_chn[i];
        venc_save_chn *st = &chns[i];
        if (get_chn_payload(__func__, c, st) != 0) {
            return -1;
        }
        if (st->payload != PF_PT_JPEG) {
            char name[NAME_LEN];
            if (sample_comm_set_file_name(i, c, st, name) != 0) {
                return -1;
            }
            st->file[0] = sample_comm_venc_create_file(name, "wb");
            if (st->file[0] == PF_NULL) {
                SAMPLE_PRT("open file[%s] failed!\n", name);
                return -1;
            }
            strcpy_s(st->name, NAME_LEN, name);
        }
        if (get_chn_fd(__func__, c, st) != 0) {
            return -1;
        }
    }
    return 0;
}

// Opens the file of the channel's next JPEG picture into st->file[0].
int32_t sample_comm_save_frame_to_file(int32_t i, uint32_t c, venc_save_chn *st)
{
    char name[NAME_LEN];
    int n = snprintf_s(name, NAME_LEN, "stream_chn%d_%d%s", i, st->pic_cnt, st->postfix);
    if (n < 0 || static_cast<size_t>(n) >= NAME_LEN || !sample_comm_venc_cwd_resolves()) {
        SAMPLE_PRT("chn[%d] stream file path error\n", c);
        return -1;
    }
    st->file[0] = sample_comm_venc_create_file(name, "wb");
    if (st->file[0] == PF_NULL) {
        SAMPLE_PRT("open file err!\n");
        return -1;
    }
    strcpy_s(st->name, NAME_LEN, name);
    return 0;
}

// A write that did not reach the file is said when writing begins to fail,
// then counted, and the count said when a write succeeds again (or the
// thread ends). The stream is not saved: a JPEG picture's file is removed
// and its number used again.
bool note_write(const char *routine, uint32_t c, venc_save_chn *st, bool written)
{
    if (!written) {
        if (st->failed++ == 0) {
            SAMPLE_PRT_AT(routine, "chn[%d] write to file %s failed, stream not saved!\n", c, st->name);
        }
        return false;
    }
    if (st->failed != 0) {
        SAMPLE_PRT_AT(routine, "chn[%d] file %s written again, %u streams were not saved!\n", c, st->name,
                      st->failed);
        st->failed = 0;
    }
    return true;
}

void note_write_end(const char *routine, uint32_t c, venc_save_chn *st)
{
    if (st->failed != 0) {
        SAMPLE_PRT_AT(routine, "chn[%d] file %s: %u streams were not saved!\n", c, st->name, st->failed);
        st->failed = 0;
    }
}

void close_picture(venc_save_chn *st)
{
    if (st->payload == PF_PT_JPEG && st->file[0] != PF_NULL) {
        fclose(st->file[0]);
        st->file[0] = PF_NULL;
    }
}

enum pass_step { NEXT_CHANNEL, NEW_PASS };

// Takes the next stream of channel `c` into `stream` (packs on the heap, the
// caller frees them), with the lines printed under `routine`; false with the
// pass's next step in `step` when there is none to save.
bool take_stream(const char *routine, const char *query_call, uint32_t c, venc_stream *stream,
                 pass_step *step)
{
    if (memset_s(stream, sizeof *stream, 0, sizeof *stream) != EOK) {
        SAMPLE_PRT_AT(routine, "call memset error\n");
    }
    venc_chn_status stat;
    int32_t ret = pf_mpi_venc_query_status(c, &stat);
    if (ret != 0) {
        SAMPLE_PRT_AT(routine, "%s chn[%d] failed with %#x!\n", query_call, c, static_cast<unsigned>(ret));
        *step = NEW_PASS;
        return false;
    }
    uint32_t packs = stat.cur_packs();
    if (packs == 0) {
        SAMPLE_PRT_AT(routine, "NOTE: current  frame is PF_NULL!\n");
        *step = NEXT_CHANNEL;
        return false;
    }
    stream->pack = static_cast<venc_pack *>(calloc(packs, sizeof(venc_pack)));
    if (stream->pack == PF_NULL) {
        SAMPLE_PRT_AT(routine, "malloc stream pack failed!\n");
        *step = NEW_PASS;
        return false;
    }
    stream->pack_count = packs;
    ret = pf_mpi_venc_get_stream(c, stream, 1);
    if (ret != 0) {
        free(stream->pack);
        stream->pack = PF_NULL;
        SAMPLE_PRT_AT(routine, "pf_mpi_venc_get_stream failed with %#x!\n", static_cast<unsigned>(ret));
        *step = NEW_PASS;
        return false;
    }
    return true;
}

// Takes one stream of channel `c` (list position `i`) and saves it.
pass_step sample_comm_get_stream_from_one_channl(int32_t i, uint32_t c, venc_save_chn *st)
{
    venc_stream stream;
    pass_step step = NEXT_CHANNEL;
    if (!take_stream(__func__, "pf_mpi_venc_query_status", c, &stream, &step)) {
        return step;
    }
    if (st->payload == PF_PT_JPEG && sample_comm_save_frame_to_file(i, c, st) != 0) {
        pf_mpi_venc_release_stream(c, &stream);
        free(stream.pack);
        return NEXT_CHANNEL;
    }
    const bool saved =
        note_write(__func__, c, st, sample_comm_venc_write_packs_all(st->file[0], &stream) == 0);
    if (!saved && st->payload == PF_PT_JPEG) {
        close_picture(st);
        (void)unlink(st->name);
    }
    int32_t ret = pf_mpi_venc_release_stream(c, &stream);
    if (ret != 0) {
        SAMPLE_PRT("pf_mpi_venc_release_stream failed!\n");
        free(stream.pack);
        close_picture(st);
        return NEW_PASS;
    }
    free(stream.pack);
    if (saved) {
        ++st->pic_cnt;
    }
    close_picture(st);
    return NEXT_CHANNEL;
}

// One wait over every channel's descriptor (and the stop's wake-up): the
// number of ready descriptors, 0 on time-out, -1 on failure.
int wait_ready(const venc_save_chn *chns, int32_t cnt, pollfd *fds)
{
    nfds_t n = 0;
    for (int32_t i = 0; i < cnt; ++i) {
        fds[n++] = pollfd{chns[i].fd, POLLIN, 0};
    }
    if (g_venc_stream_wake >= 0) {
        fds[n++] = pollfd{g_venc_stream_wake, POLLIN, 0};
    }
    int r = poll(fds, n, WAIT_MS);
    for (nfds_t k = 0; r > 0 && k < n; ++k) {
        if (fds[k].revents & POLLNVAL) {
            return -1;
        }
    }
    return r;
}

bool chn_ready(const pollfd &fd)
{
    return (fd.revents & (POLLIN | POLLERR | POLLHUP)) != 0;
}

// The layered thread's three files of channel position `i`: "tid<n><postfix>"
// with n = 3 * i + layer, so that neighbouring channels never share one.
int32_t sample_comm_set_name_save_stream_svc_t(venc_save_chn *chns, int32_t cnt)
{
    for (int32_t i = 0; i < cnt; ++i) {
        uint32_t c = static_cast<uint32_t>(i);
        venc_save_chn *st = &chns[i];
        if (get_chn_payload(__func__, c, st) != 0) {
            return -1;
        }
        for (int t = 0; t < LAYERS; ++t) {
            if (!sample_comm_venc_cwd_resolves()) {
                printf("file path error\n");
                fflush(stdout);
            }
            char name[NAME_LEN];
            int n = snprintf_s(name, NAME_LEN, "tid%d%s", i * LAYERS + t, st->postfix);
            if (n < 0 || static_cast<size_t>(n) >= NAME_LEN) {
                SAMPLE_PRT("chn[%d] stream file path error\n", c);
                return -1;
            }
            st->file[t] = sample_comm_venc_create_file(name, "wb");
            if (st->file[t] == PF_NULL) {
                SAMPLE_PRT("open file[%s] failed!\n", name);
                return -1;
            }
        }
        if (get_chn_fd(__func__, c, st) != 0) {
            return -1;
        }
    }
    return 0;
}

pass_step sample_comm_get_stream_from_one_channl_svc_t(uint32_t c, venc_save_chn *st)
{
    venc_stream stream;
    pass_step step = NEXT_CHANNEL;
    if (!take_stream(__func__, "pf_mpi_venc_query", c, &stream, &step)) {
        return step;
    }
    uint32_t layer = stream.layer;
    if (layer == 0 || layer == 2) {
        sample_comm_venc_write_packs(st->file[0], &stream);
    }
    if (layer == 0 || layer == 2 || layer == 3) {
        sample_comm_venc_write_packs(st->file[1], &stream);
    }
    sample_comm_venc_write_packs(st->file[2], &stream);
    int32_t ret = pf_mpi_venc_release_stream(c, &stream);
    free(stream.pack);
    return ret != 0 ? NEW_PASS : NEXT_CHANNEL;
}

// Starts `proc` on the shared record.
int32_t start_thread(void *(*proc)(void *))
{
    g_venc_stream_wake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    int ret = pthread_create(&g_venc_stream_pid, PF_NULL, proc, &g_venc_stream_param);
    if (ret != 0) {
        if (g_venc_stream_wake >= 0) {
            close(g_venc_stream_wake);
            g_venc_stream_wake = -1;
        }
        return ret;
    }
    g_venc_stream_thread_live = true;
    return 0;
}

} // namespace

int32_t sample_comm_venc_start_get_stream(uint32_t *chn_list, uint32_t cnt)
{
    // The record and the thread id are shared: a second thread would take
    // them from the running one.
    if (g_venc_stream_thread_live) {
        SAMPLE_PRT("stream saving thread already running!\n");
        return -1;
    }
    uint32_t n = cnt < PF_VENC_MAX_CHN ? cnt : PF_VENC_MAX_CHN;
    for (uint32_t i = 0; i < n; ++i) {
        g_venc_stream_param.venc_chn[i] = chn_list[i];
    }
    g_venc_stream_param.chn_cnt = static_cast<int32_t>(cnt);
    set_run_flag(&g_venc_stream_param, 1);
    return start_thread(sample_comm_venc_get_venc_stream_proc);
}

int32_t sample_comm_venc_start_get_stream_svc_t(uint32_t cnt)
{
    // The record and the thread id are shared: a second thread would take
    // them from the running one.
    if (g_venc_stream_thread_live) {
        SAMPLE_PRT("stream saving thread already running!\n");
        return -1;
    }
    g_venc_stream_param.chn_cnt = static_cast<int32_t>(cnt);
    set_run_flag(&g_venc_stream_param, 1);
    return start_thread(sample_comm_venc_get_venc_stream_proc_svc_t);
}

int32_t sample_comm_venc_stop_get_stream(int32_t cnt)
{
    int32_t result = 0;
    for (int32_t c = 0; c < cnt; ++c) {
        if (pf_mpi_venc_stop_recv_pic(static_cast<uint32_t>(c)) != 0) {
            SAMPLE_PRT("chn %d pf_mpi_venc_stop_recv_pic failed!\n", c);
            result = -1;
            break;
        }
    }
    // The thread is stopped even when a channel would not stop receiving,
    // and joined even when it has ended by itself.
    set_run_flag(&g_venc_stream_param, 0);
    if (g_venc_stream_thread_live) {
        if (g_venc_stream_wake >= 0) {
            uint64_t one = 1;
            ssize_t w = write(g_venc_stream_wake, &one, sizeof one);
            (void)w;
        }
        pthread_join(g_venc_stream_pid, PF_NULL);
        g_venc_stream_thread_live = false;
        if (g_venc_stream_wake >= 0) {
            close(g_venc_stream_wake);
            g_venc_stream_wake = -1;
        }
    }
    return result;
}

void *sample_comm_venc_get_venc_stream_proc(void *param)
{
    venc_stream_thread_param *para = static_cast<venc_stream_thread_param *>(param);
    sample_comm_venc_name_thread("get_venc_stream");
    const int32_t cnt = para->chn_cnt;
    if (cnt > MAX_CHN_CNT || cnt < 0) {
        SAMPLE_PRT("input count invaild\n");
        return PF_NULL;
    }
    venc_save_chn chns[PF_VENC_MAX_CHN];
    clear_chns(chns, PF_VENC_MAX_CHN);
    if (sample_comm_set_name_save_stream(para, chns, cnt) != 0) {
        close_files(chns, cnt);
        return PF_NULL;
    }
    pollfd fds[PF_VENC_MAX_CHN + 1];
    while (run_flag(para) == 1) {
        int r = wait_ready(chns, cnt, fds);
        if (r < 0) {
            SAMPLE_PRT("select failed!\n");
            break;
        }
        if (r == 0) {
            SAMPLE_PRT("get venc stream time out, exit thread\n");
            continue;
        }
        for (int32_t i = 0; i < cnt; ++i) {
            if (chn_ready(fds[i]) &&
                sample_comm_get_stream_from_one_channl(i, para->venc_chn[i], &chns[i]) == NEW_PASS) {
                break;
            }
        }
    }
    for (int32_t i = 0; i < cnt; ++i) {
        note_write_end("sample_comm_get_stream_from_one_channl", para->venc_chn[i], &chns[i]);
    }
    close_files(chns, cnt);
    return PF_NULL;
}

void *sample_comm_venc_get_venc_stream_proc_svc_t(void *param)
{
    venc_stream_thread_param *para = static_cast<venc_stream_thread_param *>(param);
    sample_comm_venc_name_thread("get_venc_stream");
    const int32_t cnt = para->chn_cnt;
    if (cnt > MAX_CHN_CNT || cnt < 0) {
        SAMPLE_PRT("input count invaild\n");
        return PF_NULL;
    }
    venc_save_chn chns[PF_VENC_MAX_CHN];
    clear_chns(chns, PF_VENC_MAX_CHN);
    if (sample_comm_set_name_save_stream_svc_t(chns, cnt) != 0) {
        close_files(chns, cnt);
        return PF_NULL;
    }
    pollfd fds[PF_VENC_MAX_CHN + 1];
    while (run_flag(para) == 1) {
        int r = wait_ready(chns, cnt, fds);
        if (r < 0) {
            SAMPLE_PRT("select failed!\n");
            break;
        }
        if (r == 0) {
            SAMPLE_PRT("get venc stream time out, exit thread\n");
            continue;
        }
        for (int32_t i = 0; i < cnt; ++i) {
            if (chn_ready(fds[i]) && sample_comm_get_stream_from_one_channl_svc_t(static_cast<uint32_t>(i),
                                                                                  &chns[i]) == NEW_PASS) {
                break;
            }
        }
    }
    close_files(chns, cnt);
    return PF_NULL;
}
