// Sender threads, the console command loop and the status report.
#include <cstdio>
#include <pthread.h>
#include <unistd.h>

#include "common/vis_log.h"
#include "pf/vdec.h"
#include "pf/vo.h"
#include "services/vdec/sample_comm_vdec.h"

namespace
{

// Runs the sender threads of the decoder channels and lets a user steer playback from the console.
// sample_comm_vdec_start_send_threads creates one sender per parameter record,
// sample_comm_vdec_key_loop then blocks the caller, and sample_comm_vdec_stop_send_threads ends
// and joins what is left. Control reaches a sender through the thread_ctrl word in its record,
// while pause, resume, step and rate commands also go to the video output layers. When no file
// loops, the key loop reads no keys and waits for the streams to run out instead.
constexpr uint32_t VO_LAYERS = 4;

// Channels to handle, bounded by both arrays. A negative count becomes 0, and 4 channels with
// arrays of 2 and 8 give 2.
uint32_t min3(int32_t chn_num, uint32_t a, uint32_t b)
{
    uint32_t n = chn_num > 0 ? static_cast<uint32_t>(chn_num) : 0;
    n = n < a ? n : a;
    return n < b ? n : b;
}

// Printed under the name of the routine that was called.
bool arrays_present(const char *routine, const vdec_thread_param *params, const pthread_t *threads)
{
    if (params == nullptr || threads == nullptr) {
        SAMPLE_PRT_AT(routine, "vdec_send or vdec_thread can't be NULL!\n");
        return false;
    }
    return true;
}

void status_report(uint32_t chn, const vdec_chn_status &st)
{
    // The words are cast to int to suit %d, so a value above INT32_MAX shows as negative.
    const uint32_t *w = st.word;
    printf("\033[0;33m ---------------------------------------------------------------\033[0;39m\n");
    printf("\033[0;33m chn:%d, type:%d, start:%d, decode_frames:%d, left_pics:%d, left_bytes:%d, "
           "left_frames:%d, "
           "recv_frames:%d  \033[0;39m\n",
           static_cast<int>(chn), static_cast<int>(w[VDEC_STATUS_TYPE]),
           static_cast<int>(w[VDEC_STATUS_START]), static_cast<int>(w[VDEC_STATUS_DECODE_FRAMES]),
           static_cast<int>(w[VDEC_STATUS_LEFT_PICS]), static_cast<int>(w[VDEC_STATUS_LEFT_BYTES]),
           static_cast<int>(w[VDEC_STATUS_LEFT_FRAMES]), static_cast<int>(w[VDEC_STATUS_RECV_FRAMES]));
    printf("\033[0;33m format_err:%d,    pic_size_err_set:%d,  stream_unsprt:%d,  pack_err:%d, "
           "set_pic_size_err:%d,  "
           "ref_err_set:%d,  pic_buf_size_err_set:%d  \033[0;39m\n",
           static_cast<int>(w[VDEC_STATUS_FORMAT_ERR]), static_cast<int>(w[VDEC_STATUS_PIC_SIZE_ERR_SET]),
           static_cast<int>(w[VDEC_STATUS_STREAM_UNSPRT]), static_cast<int>(w[VDEC_STATUS_PACK_ERR]),
           static_cast<int>(w[VDEC_STATUS_SET_PIC_SIZE_ERR]), static_cast<int>(w[VDEC_STATUS_REF_ERR_SET]),
           static_cast<int>(w[VDEC_STATUS_PIC_BUF_SIZE_ERR_SET]));
    printf("\033[0;33m -----------------------------------------------------------------\033[0;39m\n");
}

void set_all_ctrl(vdec_thread_param *params, uint32_t n, uint32_t ctrl)
{
    // Each store is atomic and pairs with the load in the sender. A running sender sees it between
    // packets or between retries of a refused one; a paused sender polls about every 10 ms.
    for (uint32_t i = 0; i < n; ++i) {
        sample_comm_vdec_set_thread_ctrl(&params[i], ctrl);
    }
}

void vo_pause(int32_t chn_num)
{
    // Every layer is tried for every channel. A failure is printed and the loop goes on, so one
    // layer that refuses does not keep the others from pausing.
    for (uint32_t layer = 0; layer < VO_LAYERS; ++layer) {
        for (int32_t c = 0; c < chn_num; ++c) {
            int32_t ret = pf_mpi_vo_pause_chn(layer, static_cast<uint32_t>(c));
            if (ret != 0) {
                SAMPLE_PRT("pf_mpi_vo_pause_chn(%d, %d) fail for 0x%x!\n", static_cast<int>(layer), c,
                           static_cast<unsigned int>(ret));
            }
        }
    }
    printf("VO pause...");
    fflush(stdout);
}

void vo_resume(int32_t chn_num)
{
    for (uint32_t layer = 0; layer < VO_LAYERS; ++layer) {
        for (int32_t c = 0; c < chn_num; ++c) {
            int32_t ret = pf_mpi_vo_resume_chn(layer, static_cast<uint32_t>(c));
            if (ret != 0) {
                SAMPLE_PRT("pf_mpi_vo_resume_chn(%d, %d) fail for 0x%x!\n", static_cast<int>(layer), c,
                           static_cast<unsigned int>(ret));
            }
        }
    }
    printf("VO resume!!!");
    fflush(stdout);
}

void vo_step(int32_t chn_num)
{
    for (uint32_t layer = 0; layer < VO_LAYERS; ++layer) {
        for (int32_t c = 0; c < chn_num; ++c) {
            int32_t ret = pf_mpi_vo_step_chn(layer, static_cast<uint32_t>(c));
            if (ret != 0) {
                SAMPLE_PRT("pf_mpi_vo_step_chn(%d, %d) fail for 0x%x!\n", static_cast<int>(layer), c,
                           static_cast<unsigned int>(ret));
            }
        }
    }
    printf("VO step.");
    fflush(stdout);
}

// 'a' raises channel 0's rate by 10 below 120; 'd' lowers it by 10 from 20.
void change_frame_rate(bool up)
{
    for (uint32_t layer = 0; layer < VO_LAYERS; ++layer) {
        vo_layer_attr attr{};
        (void)pf_mpi_vo_get_video_layer_attr(layer, &attr);
        // attr starts zeroed, so if the call above leaves it unfilled on failure, the layer is
        // skipped just like one with a rate of 0.
        if (attr.word[VO_LAYER_WORD_FRAME_RATE] == 0) {
            continue;
        }
        int32_t rate = 0;
        // Without the rate there is nothing to raise or lower.
        if (pf_mpi_vo_get_chn_frame_rate(layer, 0, &rate) != 0) {
            continue;
        }
        // The test is on the rate before the change: 110 becomes 120 and 115 becomes 125, while 20
        // becomes 10 and 15 is left alone.
        if (up ? rate < 120 : rate >= 20) {
            rate += up ? 10 : -10;
            (void)pf_mpi_vo_set_chn_frame_rate(layer, 0, rate);
            printf("VO frame_rate of chnl 0 of layer %d is set to %d.\n", static_cast<int>(layer), rate);
        } else if (up) {
            printf("VO frame_rate of chnl 0 of layer %d is larger than 120.\n", static_cast<int>(layer));
        } else {
            printf("VO frame_rate of chnl 0 of layer %d is less than 10.\n", static_cast<int>(layer));
        }
    }
    fflush(stdout);
}

// No channel loops its file: wait for each sender and for its channel to
// use up what it was sent.
void wait_for_end(vdec_thread_param *params, pthread_t *threads, uint32_t n)
{
    printf("decoding..............\n");
    fflush(stdout);
    for (uint32_t i = 0; i < n; ++i) {
        // 0 in the array means no thread. Clearing the id after the join keeps
        // sample_comm_vdec_stop_send_threads from joining it a second time.
        if (threads[i] != 0) {
            pthread_join(threads[i], nullptr);
            threads[i] = 0;
        }
        vdec_chn_status st{};
        for (;;) {
            // The channel is queried by index, while the sender uses the chn_id of its record, so
            // record i must belong to channel i.
            int32_t ret = pf_mpi_vdec_query_status(i, &st);
            if (ret != 0) {
                SAMPLE_PRT_AT("sample_comm_vdec_key_loop", "chn %d pf_mpi_vdec_query_status fail!!!\n",
                              static_cast<int>(i));
                // The remaining senders are not joined on this path; their ids stay in the array
                // for sample_comm_vdec_stop_send_threads.
                return;
            }
            // The sender ending only means that the file has been handed over. The channel is
            // finished when both the bytes and the frames left to decode are 0, checked about once
            // a millisecond.
            if (st.word[VDEC_STATUS_LEFT_BYTES] == 0 && st.word[VDEC_STATUS_LEFT_FRAMES] == 0) {
                break;
            }
            usleep(1000);
        }
        status_report(i, st);
    }
    printf("end!\n");
    fflush(stdout);
    (void)params;
}

} // namespace

void sample_comm_vdec_start_send_threads(int32_t chn_num, vdec_thread_param *params, pthread_t *threads,
                                         uint32_t params_len, uint32_t threads_len)
{
    if (!arrays_present(__func__, params, threads)) {
        return;
    }
    const uint32_t n = min3(chn_num, params_len, threads_len);
    for (uint32_t i = 0; i < n; ++i) {
        // A record has one sender: a second one would share its control word
        // and lose the first one's id, so that it is never joined. A sender
        // that has ended by itself is joined here and replaced.
        if (threads[i] != 0) {
            if (pthread_tryjoin_np(threads[i], nullptr) != 0) {
                SAMPLE_PRT("chn %d send stream thread is running!\n", static_cast<int>(i));
                continue;
            }
        }
        threads[i] = 0;
        pthread_t t;
        // The thread keeps a pointer to the record, so params must outlive it. thread_ctrl is not
        // reset here: a record still set to VDEC_THREAD_STOP makes the new sender quit before its
        // first packet.
        if (pthread_create(&t, nullptr, sample_comm_vdec_send_stream, &params[i]) == 0) {
            // Stored only on success, since a failed pthread_create leaves t undefined; the entry
            // then stays 0 and is never joined.
            threads[i] = t;
        }
    }
}

void sample_comm_vdec_stop_send_threads(int32_t chn_num, vdec_thread_param *params, pthread_t *threads,
                                        uint32_t params_len, uint32_t threads_len)
{
    if (!arrays_present(__func__, params, threads)) {
        return;
    }
    const uint32_t n = min3(chn_num, params_len, threads_len);
    for (uint32_t i = 0; i < n; ++i) {
        // The stop word has to be stored before the join. A sender with a looping file does not
        // end by itself, and one retrying a refused packet gives up only when the word is no
        // longer VDEC_THREAD_RUN.
        sample_comm_vdec_set_thread_ctrl(&params[i], VDEC_THREAD_STOP);
        (void)pf_mpi_vdec_stop_recv_stream(i);
        if (threads[i] != 0) {
            pthread_join(threads[i], nullptr);
            threads[i] = 0;
        }
    }
}

void sample_comm_vdec_step_if_paused(int32_t chn_num, uint32_t paused)
{
    // Stepping is accepted only while the output is paused; otherwise the user gets a hint and
    // nothing changes.
    if (paused == 0) {
        printf("firstly press 'p' to pause,then step.\n");
        fflush(stdout);
        return;
    }
    vo_step(chn_num);
}

void sample_comm_vdec_key_loop(int32_t chn_num, vdec_thread_param *params, pthread_t *threads,
                               uint32_t params_len, uint32_t threads_len)
{
    if (!arrays_present(__func__, params, threads)) {
        return;
    }
    const uint32_t n = min3(chn_num, params_len, threads_len);
    bool loops = false;
    for (uint32_t i = 0; i < n; ++i) {
        // One looping file is enough to choose the console. With no records at all, loops stays
        // false and wait_for_end returns after its two messages.
        loops = loops || params[i].circle_send == 1;
    }
    if (!loops) {
        wait_for_end(params, threads, n);
        return;
    }
    uint32_t paused = 0;
    for (;;) {
        printf("\n_sample_test:press 'e' to exit; 'p' to pause; 'r' to resume; 'q' to query; 's' to step; "
               "'a' to "
               "add; 'd' to sub!;\n");
        fflush(stdout);
        // key is an int so that EOF stays distinct from every character. On a line-buffered
        // terminal the newline after a command arrives here too, falls to the default case and
        // just brings the prompt back.
        int key = getchar();
        // A closed console can give no more commands.
        if (key == EOF || key == 'e') {
            // Senders are still running, or paused, at this point; the caller ends them with
            // sample_comm_vdec_stop_send_threads.
            return;
        }
        switch (key) {
        case 'p':
            // The flag makes a repeated 'p' do nothing. Senders are told to pause before the
            // output is, so less new data piles up behind the halted display.
            if (paused == 0) {
                set_all_ctrl(params, n, VDEC_THREAD_PAUSE);
                vo_pause(chn_num);
                paused = 1;
            }
            break;
        case 'r':
            if (paused != 0) {
                set_all_ctrl(params, n, VDEC_THREAD_RUN);
                vo_resume(chn_num);
            }
            paused = 0;
            break;
        case 's':
            sample_comm_vdec_step_if_paused(chn_num, paused);
            break;
        case 'a':
        case 'd':
            change_frame_rate(key == 'a');
            break;
        case 'q':
            for (uint32_t i = 0; i < n; ++i) {
                vdec_chn_status st{};
                if (pf_mpi_vdec_query_status(i, &st) != 0) {
                    SAMPLE_PRT("chn %d pf_mpi_vdec_query_status fail!!!\n", static_cast<int>(i));
                    // A failed query skips only that channel, unlike in wait_for_end, where it
                    // ends the wait.
                    continue;
                }
                status_report(i, st);
            }
            break;
        default:
            break;
        }
    }
}
