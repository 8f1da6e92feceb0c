// The audio worker threads and their record tables: input frames to the
// output and the encoder, encoded packets to the decoder and a file, a file
// to the decoder, and the volume sweep of an output device.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <poll.h>
#include <unistd.h>

#include "services/audio/sample_comm_audio.h"

// Runs one thread per table record, moving audio where units are not bound to each other. A create
// call checks its indices, claims a free record, fills it and starts the worker; the worker loops
// while the record's run flag is set and clears it when it gives up by itself. A destroy call
// clears the flag and joins the thread, and only that join makes the record free again. Files
// handed over with a record are closed by the worker when it ends. The tables have no lock, so
// calls that create or destroy the same record must not overlap.
const int32_t g_audio_vol_sweep[AUDIO_VOL_SWEEP_LEN] = {
    0,   1,   2,   3,   4,   5,  6,                                                 // up to 6
    5,   4,   3,   2,   1,   0,  -1, -2, -3, -4, -5, -6, -7, -8, -9, -10, -11, -12, // down ...
    -13, -14, -15,                                                                  // ... to -15
    -14, -13, -12, -11, -10, -9, -8, -7, -6, -5, -4, -3, -2, -1, 0,                 // back to 0
};

namespace
{

// Bounds each poll, and with it how long an idle input or encoder worker takes to notice a cleared
// run flag.
constexpr int WAIT_MS = 1000;
constexpr size_t ADEC_BUF_SIZE = 16384;
constexpr size_t ADEC_READ_SIZE = 640;

// One record per input channel, laid out device by device: 2 * 20 = 40 entries. Being static, the
// tables start zeroed, so an unused record counts as not live.
audio_ai_thread g_audio_ai_trd[AUDIO_AI_DEV_NUM * AUDIO_AI_CHN_NUM];
audio_aenc_thread g_audio_aenc_trd[AUDIO_AENC_CHN_NUM];
audio_adec_thread g_audio_adec_trd[AUDIO_ADEC_CHN_NUM];
audio_ao_vol_thread g_audio_ao_vol_trd[AUDIO_AO_DEV_NUM];

// Guards the table index. Both parts are checked separately, because device 0 with channel 25
// would otherwise land on device 1, channel 5.
bool ai_ok(const char *func, uint32_t ai_dev, uint32_t ai_chn)
{
    if (ai_dev >= AUDIO_AI_DEV_NUM || ai_chn >= AUDIO_AI_CHN_NUM) {
        printf("%s: ai_dev = %d, ai_chn = %d error.\n", func, static_cast<int>(ai_dev),
               static_cast<int>(ai_chn));
        return false;
    }
    return true;
}

bool aenc_ok(const char *func, uint32_t aenc_chn)
{
    if (aenc_chn >= AUDIO_AENC_CHN_NUM) {
        printf("%s: ae_chn = %d error.\n", func, static_cast<int>(aenc_chn));
        return false;
    }
    return true;
}

bool adec_ok(const char *func, uint32_t adec_chn)
{
    if (adec_chn >= AUDIO_ADEC_CHN_NUM) {
        printf("%s: ad_chn = %d error.\n", func, static_cast<int>(adec_chn));
        return false;
    }
    return true;
}

bool ao_ok(const char *func, uint32_t ao_dev)
{
    if (ao_dev >= AUDIO_AO_DEV_NUM) {
        printf("%s: ao_dev = %d error.\n", func, static_cast<int>(ao_dev));
        return false;
    }
    return true;
}

// A record whose thread has not been joined yet cannot take another: the
// running worker still reads it.
bool record_free(const char *func, uint32_t live)
{
    if (live != 0) {
        printf("%s: thread already running.\n", func);
        return false;
    }
    return true;
}

// Starts the worker; a failed start leaves the record stopped.
int32_t start_worker(const char *func, pthread_t *pid, uint32_t *flag, uint32_t *live, void *(*proc)(void *),
                     void *rec)
{
    // The flag is set before the thread exists. Set afterwards, the worker could read 0 and leave
    // at once, or have its own final clearing overwritten.
    audio_run_flag_set(flag, 1);
    int ret = pthread_create(pid, nullptr, proc, rec);
    if (ret != 0) {
        audio_run_flag_set(flag, 0);
        printf("%s: pthread_create failed with %d!\n", func, ret);
        return -1;
    }
    *live = 1;
    return 0;
}

// Joining a record that has no thread succeeds, so a stop can be called on unused records and
// repeated. If the join fails the record stays live and cannot be reused.
int32_t join_worker(pthread_t pid, uint32_t *live)
{
    if (*live == 0) {
        return 0;
    }
    if (pthread_join(pid, nullptr) != 0) {
        return -1;
    }
    *live = 0;
    return 0;
}

// Waits up to a second for `fd` to become readable: 1 readable, 0 time-out,
// -1 error.
int wait_readable(int fd)
{
    struct pollfd p = {fd, POLLIN, 0};
    int r = poll(&p, 1, WAIT_MS);
    // A poll interrupted by a signal also returns a negative value and is therefore reported as an
    // error, which ends the calling worker.
    if (r <= 0) {
        return r < 0 ? -1 : 0;
    }
    // A wake-up without POLLIN, for example with POLLERR alone, counts as an error. Treating it as
    // a time-out would hide the broken descriptor.
    return (p.revents & POLLIN) != 0 ? 1 : -1;
}

// Takes one frame and hands it to the encoder, the output or both, as the record's flags say. Once
// a frame was taken, every path releases it, including those where a send failed. A return of -1
// ends the worker.
int32_t audio_ai_get_frame_and_send(audio_ai_thread *rec)
{
    audio_frame frame = {};
    aec_frame aec = {};
    // The last argument is 0 because the caller has just polled the descriptor. A failed get is
    // not an error here: 0 sends the worker back to its poll.
    int32_t ret = pf_mpi_ai_get_frame(rec->ai_dev, rec->ai_chn, &frame, &aec, 0);
    if (ret != 0) {
        return 0; // next turn
    }
    if (rec->send_aenc != 0) {
        ret = pf_mpi_aenc_send_frame(rec->aenc_chn, &frame, &aec);
        if (ret != 0) {
            printf("%s: pf_mpi_aenc_send_frame(%d), failed with %#x!\n", __func__,
                   static_cast<int>(rec->aenc_chn), static_cast<unsigned>(ret));
            (void)pf_mpi_ai_release_frame(rec->ai_dev, rec->ai_chn, &frame, &aec);
            return -1;
        }
    }
    if (rec->send_ao != 0) {
        ret = pf_mpi_ao_send_frame(rec->ao_dev, rec->ao_chn, &frame, 1000);
        if (ret != 0) {
            printf("%s: pf_mpi_ao_send_frame(%d, %d), failed with %#x!\n", __func__,
                   static_cast<int>(rec->ao_dev), static_cast<int>(rec->ao_chn), static_cast<unsigned>(ret));
            (void)pf_mpi_ai_release_frame(rec->ai_dev, rec->ai_chn, &frame, &aec);
            return -1;
        }
    }
    ret = pf_mpi_ai_release_frame(rec->ai_dev, rec->ai_chn, &frame, &aec);
    if (ret != 0) {
        printf("%s: pf_mpi_ai_release_frame(%d, %d), failed with %#x!\n", __func__,
               static_cast<int>(rec->ai_dev), static_cast<int>(rec->ai_chn), static_cast<unsigned>(ret));
        return -1;
    }
    return 0;
}

// Clears the pointer after closing, so a second call on the same record does nothing. The destroy
// calls rely on that, as the worker has usually closed the file already.
void close_record_file(FILE **pfd)
{
    if (*pfd != nullptr) {
        (void)fclose(*pfd);
        *pfd = nullptr;
    }
}

} // namespace

// Prepares the channel, then alternates between waiting for a frame and passing it on. A time-out
// of one second without input ends the worker, as does a failed send or release.
void *sample_comm_audio_ai_proc(void *parg)
{
    audio_ai_thread *rec = static_cast<audio_ai_thread *>(parg);
    ai_chn_param param = {};
    if (pf_mpi_ai_get_chn_param(rec->ai_dev, rec->ai_chn, &param) != 0) {
        printf("%s: get ai chn param failed\n", __func__);
        return nullptr;
    }
    // The parameters are read first and written back with only this word changed, so the channel's
    // other settings are kept.
    param.word[AI_CHN_PARAM_USR_FRM_DEPTH] = 30;
    if (pf_mpi_ai_set_chn_param(rec->ai_dev, rec->ai_chn, &param) != 0) {
        printf("%s: set ai chn param failed\n", __func__);
        return nullptr;
    }
    int fd = pf_mpi_ai_get_fd(rec->ai_dev, rec->ai_chn);
    if (fd < 0) {
        printf("%s: get ai fd failed\n", __func__);
        return nullptr;
    }
    while (audio_run_flag_get(&rec->start) != 0) {
        int r = wait_readable(fd);
        if (r < 0) {
            break;
        }
        if (r == 0) {
            printf("%s: get ai frame select time out\n", __func__);
            break;
        }
        if (audio_ai_get_frame_and_send(rec) != 0) {
            break;
        }
    }
    // Tells the controlling side that the worker stopped by itself. The record stays live until it
    // is joined.
    audio_run_flag_set(&rec->start, 0);
    return nullptr;
}

// Passes each encoded packet to the decoder when send_adec is set, then appends it to the file.
// After a packet was taken, each exit from the loop releases it or has already tried to.
void *sample_comm_audio_aenc_proc(void *parg)
{
    audio_aenc_thread *rec = static_cast<audio_aenc_thread *>(parg);
    int fd = pf_mpi_aenc_get_fd(rec->aenc_chn);
    if (fd < 0) {
        printf("%s: get aenc fd failed\n", __func__);
    }
    // A bad descriptor skips the loop instead of returning, because the file must still be closed
    // below.
    while (fd >= 0 && audio_run_flag_get(&rec->start) != 0) {
        int r = wait_readable(fd);
        if (r < 0) {
            break;
        }
        if (r == 0) {
            printf("%s: get aenc stream select time out\n", __func__);
            break;
        }
        audio_stream stream = {};
        // Unlike the input worker, which tries again, this one ends when no packet can be fetched
        // after a successful poll.
        int32_t ret = pf_mpi_aenc_get_stream(rec->aenc_chn, &stream, 0);
        if (ret != 0) {
            printf("%s: pf_mpi_aenc_get_stream(%d), failed with %#x!\n", __func__,
                   static_cast<int>(rec->aenc_chn), static_cast<unsigned>(ret));
            break;
        }
        if (rec->send_adec != 0) {
            ret = pf_mpi_adec_send_stream(rec->adec_chn, &stream, PF_TRUE);
            if (ret != 0) {
                printf("%s: pf_mpi_adec_send_stream(%d), failed with %#x!\n", __func__,
                       static_cast<int>(rec->adec_chn), static_cast<unsigned>(ret));
                (void)pf_mpi_aenc_release_stream(rec->aenc_chn, &stream);
                break;
            }
        }
        // A short write would leave a broken stream file behind the packets
        // that follow, so it ends the worker.
        const void *bytes = reinterpret_cast<const void *>(static_cast<uintptr_t>(stream.stream));
        // The tests run left to right, so the address is checked before fwrite uses it. An empty
        // packet writes nothing and is accepted even with a null address. With a length of 320 and
        // only 100 bytes written, the comparison fails and the worker stops. The flush after each
        // packet brings buffered write errors to light at once.
        if ((stream.len != 0 && (bytes == nullptr || fwrite(bytes, 1, stream.len, rec->pfd) != stream.len)) ||
            fflush(rec->pfd) != 0) {
            printf("%s: write of aenc stream(%d) failed!\n", __func__, static_cast<int>(rec->aenc_chn));
            (void)pf_mpi_aenc_release_stream(rec->aenc_chn, &stream);
            break;
        }
        ret = pf_mpi_aenc_release_stream(rec->aenc_chn, &stream);
        if (ret != 0) {
            printf("%s: pf_mpi_aenc_release_stream(%d), failed with %#x!\n", __func__,
                   static_cast<int>(rec->aenc_chn), static_cast<unsigned>(ret));
            break;
        }
    }
    close_record_file(&rec->pfd);
    audio_run_flag_set(&rec->start, 0);
    return nullptr;
}

// Feeds the file to the decoder in pieces of up to 640 bytes and starts over at its end, until
// stopped. A file of 1300 bytes gives pieces of 640, 640 and 20, then an empty read that triggers
// the rewind.
void *sample_comm_audio_adec_proc(void *parg)
{
    audio_adec_thread *rec = static_cast<audio_adec_thread *>(parg);
    uint8_t *buf = static_cast<uint8_t *>(malloc(ADEC_BUF_SIZE));
    if (buf == nullptr) {
        printf("%s: malloc failed!\n", __func__);
    }
    // Whether this pass over the file has read anything: a file that gives
    // nothing from its start (empty, or failing to read) would only send
    // end-of-stream marks as fast as they are taken.
    bool read_any = true;
    // A failed allocation skips the loop but still reaches the cleanup, where free accepts a null
    // pointer and the file is closed.
    while (buf != nullptr && audio_run_flag_get(&rec->start) != 0) {
        size_t n = fread(buf, 1, ADEC_READ_SIZE, rec->pfd);
        if (n == 0) {
            // With an empty file the first read passes this test, because read_any starts as true:
            // one end-of-stream mark is sent and the file rewound. The second empty read then
            // finds read_any false and stops.
            if (!read_any || ferror(rec->pfd) != 0) {
                printf("%s: nothing to read from the file of adec chn %d, stopped!\n", __func__,
                       static_cast<int>(rec->adec_chn));
                break;
            }
            if (pf_mpi_adec_send_end_of_stream(rec->adec_chn, PF_FALSE) != 0) {
                printf("%s: pf_mpi_adec_send_end_of_stream failed!\n", __func__);
            }
            // Besides moving to the start, rewind clears the end-of-file state. read_any is reset
            // along with it, so each pass has to prove itself again.
            rewind(rec->pfd);
            read_any = false;
            continue;
        }
        read_any = true;
        audio_stream stream = {};
        stream.stream = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(buf));
        stream.len = static_cast<uint32_t>(n);
        int32_t ret = pf_mpi_adec_send_stream(rec->adec_chn, &stream, PF_TRUE);
        if (ret != 0) {
            printf("%s: pf_mpi_adec_send_stream(%d) failed with %#x!\n", __func__,
                   static_cast<int>(rec->adec_chn), static_cast<unsigned>(ret));
            break;
        }
    }
    free(buf);
    close_record_file(&rec->pfd);
    audio_run_flag_set(&rec->start, 0);
    return nullptr;
}

// Plays the volume sweep and then a mute and unmute, over and over. The 43 steps of 2 seconds plus
// two more waits make 86 + 4 = 90 seconds per cycle. Failed volume calls are logged and the sweep
// goes on.
void *sample_comm_audio_ao_vol_proc(void *parg)
{
    audio_ao_vol_thread *rec = static_cast<audio_ao_vol_thread *>(parg);
    while (audio_run_flag_get(&rec->start) != 0) {
        for (uint32_t i = 0; i < AUDIO_VOL_SWEEP_LEN; ++i) {
            const int32_t v = g_audio_vol_sweep[i];
            int32_t ret = pf_mpi_ao_set_volume(rec->ao_dev, v);
            if (ret != 0) {
                printf("%s: pf_mpi_ao_set_volume(%d), failed with %#x!\n", __func__,
                       static_cast<int>(rec->ao_dev), static_cast<unsigned>(ret));
            }
            // The carriage return rewrites one console line, and the trailing spaces wipe what a
            // longer earlier text left behind. Without a newline the text needs the flush to show
            // up.
            printf("\rset volume %d          ", static_cast<int>(v));
            fflush(stdout);
            sleep(2);
        }
        audio_fade fade = {1, 7, 7};
        (void)pf_mpi_ao_set_mute(rec->ao_dev, PF_TRUE, &fade);
        printf("\rset ao mute            ");
        fflush(stdout);
        sleep(2);
        (void)pf_mpi_ao_set_mute(rec->ao_dev, PF_FALSE, nullptr);
        printf("\rset ao unmute          ");
        fflush(stdout);
        sleep(2);
    }
    return nullptr;
}

namespace
{
// Shared by both input variants. The callers have checked the indices, since the record's address
// is computed from them right away: device 1, channel 3 gives 1 * 20 + 3 = 23.
int32_t creat_trd_ai(const char *func, uint32_t ai_dev, uint32_t ai_chn, uint32_t aenc_chn, uint32_t ao_dev,
                     uint32_t ao_chn, uint32_t send_aenc, uint32_t send_ao)
{
    audio_ai_thread *rec = &g_audio_ai_trd[ai_dev * AUDIO_AI_CHN_NUM + ai_chn];
    // Must come before the record is reset, because clearing it under a running worker would
    // change the channels that worker uses and lose the thread id needed for the join.
    if (!record_free(func, rec->trd_live)) {
        return -1;
    }
    *rec = audio_ai_thread{};
    rec->ai_dev = ai_dev;
    rec->ai_chn = ai_chn;
    rec->aenc_chn = aenc_chn;
    rec->ao_dev = ao_dev;
    rec->ao_chn = ao_chn;
    rec->send_aenc = send_aenc;
    rec->send_ao = send_ao;
    return start_worker(func, &rec->ai_pid, &rec->start, &rec->trd_live, sample_comm_audio_ai_proc, rec);
}
} // namespace

int32_t sample_comm_audio_creat_trd_ai_ao(uint32_t ai_dev, uint32_t ai_chn, uint32_t ao_dev, uint32_t ao_chn)
{
    if (!ai_ok(__func__, ai_dev, ai_chn) || !ao_ok(__func__, ao_dev)) {
        return -1;
    }
    // The encoder channel 0 is only a filler: with send_aenc at 0 the worker does not look at it.
    return creat_trd_ai(__func__, ai_dev, ai_chn, 0, ao_dev, ao_chn, 0, 1);
}

int32_t sample_comm_audio_creat_trd_ai_aenc(uint32_t ai_dev, uint32_t ai_chn, uint32_t aenc_chn)
{
    if (!ai_ok(__func__, ai_dev, ai_chn) || !aenc_ok(__func__, aenc_chn)) {
        return -1;
    }
    // The mirror case: output device and channel are fillers, because send_ao is 0.
    return creat_trd_ai(__func__, ai_dev, ai_chn, aenc_chn, 0, 0, 1, 0);
}

// Records are indexed by encoder channel, so there is one such worker per encoder channel. On
// success the file belongs to the worker, which closes it; on any failure it remains the caller's.
int32_t sample_comm_audio_creat_trd_aenc_adec(uint32_t aenc_chn, uint32_t adec_chn, FILE *aenc_fd)
{
    if (!aenc_ok(__func__, aenc_chn) || !adec_ok(__func__, adec_chn)) {
        return -1;
    }
    if (aenc_fd == nullptr) {
        return -1;
    }
    audio_aenc_thread *rec = &g_audio_aenc_trd[aenc_chn];
    if (!record_free(__func__, rec->trd_live)) {
        return -1;
    }
    *rec = audio_aenc_thread{};
    rec->aenc_chn = aenc_chn;
    rec->adec_chn = adec_chn;
    rec->pfd = aenc_fd;
    rec->send_adec = 1;
    if (start_worker(__func__, &rec->aenc_pid, &rec->start, &rec->trd_live, sample_comm_audio_aenc_proc,
                     rec) != 0) {
        rec->pfd = nullptr; // still the caller's
        return -1;
    }
    return 0;
}

int32_t sample_comm_audio_creat_trd_file_adec(uint32_t adec_chn, FILE *adec_fd)
{
    if (!adec_ok(__func__, adec_chn)) {
        return -1;
    }
    if (adec_fd == nullptr) {
        return -1;
    }
    audio_adec_thread *rec = &g_audio_adec_trd[adec_chn];
    if (!record_free(__func__, rec->trd_live)) {
        return -1;
    }
    *rec = audio_adec_thread{};
    rec->adec_chn = adec_chn;
    rec->pfd = adec_fd;
    if (start_worker(__func__, &rec->adec_pid, &rec->start, &rec->trd_live, sample_comm_audio_adec_proc,
                     rec) != 0) {
        // Drops the pointer without closing it, so that a later destroy call on this record does
        // not close a file the caller still owns.
        rec->pfd = nullptr;
        return -1;
    }
    return 0;
}

int32_t sample_comm_audio_creat_trd_ao_vol_ctrl(uint32_t ao_dev)
{
    if (!ao_ok(__func__, ao_dev)) {
        return -1;
    }
    audio_ao_vol_thread *rec = &g_audio_ao_vol_trd[ao_dev];
    if (!record_free(__func__, rec->trd_live)) {
        return -1;
    }
    *rec = audio_ao_vol_thread{};
    rec->ao_dev = ao_dev;
    return start_worker(__func__, &rec->vol_pid, &rec->start, &rec->trd_live, sample_comm_audio_ao_vol_proc,
                        rec);
}

// A worker that ended by itself has cleared its run flag but still has to
// be joined, so every stop joins a thread that was started on the record.
int32_t sample_comm_audio_destory_trd_ai(uint32_t ai_dev, uint32_t ai_chn)
{
    if (!ai_ok(__func__, ai_dev, ai_chn)) {
        return -1;
    }
    audio_ai_thread *rec = &g_audio_ai_trd[ai_dev * AUDIO_AI_CHN_NUM + ai_chn];
    // The flag is cleared before the join; in the other order the join would wait for a worker
    // that has not been told to stop. A worker waiting in poll notices within about a second.
    audio_run_flag_set(&rec->start, 0);
    return join_worker(rec->ai_pid, &rec->trd_live);
}

int32_t sample_comm_audio_destory_trd_aenc_adec(uint32_t aenc_chn)
{
    if (!aenc_ok(__func__, aenc_chn)) {
        return -1;
    }
    audio_aenc_thread *rec = &g_audio_aenc_trd[aenc_chn];
    audio_run_flag_set(&rec->start, 0);
    if (join_worker(rec->aenc_pid, &rec->trd_live) != 0) {
        return -1;
    }
    // Comes after the join, when the worker can no longer touch the file. If the worker closed it,
    // the pointer is null and nothing happens.
    close_record_file(&rec->pfd);
    return 0;
}

int32_t sample_comm_audio_destory_trd_file_adec(uint32_t adec_chn)
{
    if (!adec_ok(__func__, adec_chn)) {
        return -1;
    }
    // A record that was never used passes through unharmed: clearing its flag changes nothing, the
    // join finds no live thread and its file pointer is null.
    audio_adec_thread *rec = &g_audio_adec_trd[adec_chn];
    audio_run_flag_set(&rec->start, 0);
    if (join_worker(rec->adec_pid, &rec->trd_live) != 0) {
        return -1;
    }
    close_record_file(&rec->pfd);
    return 0;
}

int32_t sample_comm_audio_destory_trd_ao_vol_ctrl(uint32_t ao_dev)
{
    if (!ao_ok(__func__, ao_dev)) {
        return -1;
    }
    audio_ao_vol_thread *rec = &g_audio_ao_vol_trd[ao_dev];
    audio_run_flag_set(&rec->start, 0);
    // Without a live thread vol_pid names no thread that may be cancelled, so the function leaves
    // before the cancel. The other stops need no such test, as join_worker makes it for them.
    if (rec->trd_live == 0) {
        return 0;
    }
    // The sweep looks at its flag only between 90-second cycles.
    if (pthread_cancel(rec->vol_pid) != 0) {
        return -1;
    }
    // Cancelling only requests the end; sleep is a cancellation point, so the worker leaves there.
    // The join is still needed to wait for it and free the record.
    return join_worker(rec->vol_pid, &rec->trd_live);
}

// Walks every record of the four tables and relies on the destroy calls accepting unused ones.
// Input workers go first, so the encoders stop being fed by them before the encoder workers are
// joined. Joins run one after another, so the waits add up, and the first failure leaves the
// remaining workers running.
int32_t sample_comm_audio_destory_all_trd(void)
{
    for (uint32_t dev = 0; dev < AUDIO_AI_DEV_NUM; ++dev) {
        for (uint32_t chn = 0; chn < AUDIO_AI_CHN_NUM; ++chn) {
            if (sample_comm_audio_destory_trd_ai(dev, chn) != 0) {
                printf("%s: sample_comm_audio_destory_trd_ai(%d,%d) failed!\n", __func__,
                       static_cast<int>(dev), static_cast<int>(chn));
                return -1;
            }
        }
    }
    for (uint32_t chn = 0; chn < AUDIO_AENC_CHN_NUM; ++chn) {
        if (sample_comm_audio_destory_trd_aenc_adec(chn) != 0) {
            printf("%s: sample_comm_audio_destory_trd_aenc_adec(%d) failed!\n", __func__,
                   static_cast<int>(chn));
            return -1;
        }
    }
    for (uint32_t chn = 0; chn < AUDIO_ADEC_CHN_NUM; ++chn) {
        if (sample_comm_audio_destory_trd_file_adec(chn) != 0) {
            printf("%s: sample_comm_audio_destory_trd_file_adec(%d) failed!\n", __func__,
                   static_cast<int>(chn));
            return -1;
        }
    }
    for (uint32_t dev = 0; dev < AUDIO_AO_DEV_NUM; ++dev) {
        if (sample_comm_audio_destory_trd_ao_vol_ctrl(dev) != 0) {
            printf("%s: sample_comm_audio_destory_trd_ao_vol_ctrl(%d) failed!\n", __func__,
                   static_cast<int>(dev));
            return -1;
        }
    }
    return 0;
}
