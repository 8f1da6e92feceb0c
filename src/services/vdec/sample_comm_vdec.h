// Video decoding player: decoder pools and channels, one stream-sender
// thread per channel, and the console command loop.
#pragma once

#include <cstddef>
#include <cstdint>
#include <pthread.h>

#include "pf/vdec.h"

constexpr uint32_t SAMPLE_VDEC_MAX_CHN = 128;    // longest attribute array
constexpr uint32_t SAMPLE_VDEC_POOL_TABLE = 768; // entries of each pool-id table
constexpr uint32_t SAMPLE_VDEC_PATH_LEN = 128;
constexpr uint32_t SAMPLE_VDEC_MAX_SIDE = 100000; // larger sides get no buffers

// thread_ctrl values.
constexpr uint32_t VDEC_THREAD_RUN = 0;
constexpr uint32_t VDEC_THREAD_PAUSE = 1;
constexpr uint32_t VDEC_THREAD_STOP = 2;

// One decoder channel as the caller describes it.
struct sample_vdec_attr {
    uint32_t payload_type;
    uint32_t send_mode; // 1 whole frames; other: chunks (JPEG/MJPEG: always 1)
    uint32_t width;     // largest picture
    uint32_t height;
    uint32_t pic_buf_count;
    uint32_t display_count;
    union {
        uint32_t decode_mode;  // video: 0 decodes every frame
        uint32_t pixel_format; // JPEG/MJPEG: output format
    };
    union {
        uint32_t ref_count; // video: reference frames
        uint32_t alpha;     // JPEG/MJPEG
    };
    uint32_t high_bit_depth; // H.265: 1 adds the extra plane term
};
static_assert(sizeof(sample_vdec_attr) == 36, "sample_vdec_attr is nine words");
static_assert(offsetof(sample_vdec_attr, decode_mode) == 24);
static_assert(offsetof(sample_vdec_attr, ref_count) == 28);
static_assert(offsetof(sample_vdec_attr, high_bit_depth) == 32);

struct vdec_buf_size {
    uint32_t pic_buf_size;
    uint32_t tmv_buf_size;
    uint32_t pic_taken;
    uint32_t tmv_taken;
};
static_assert(sizeof(vdec_buf_size) == 16);

// One sender's record, shared by the controlling thread and its sender;
// thread_ctrl is the only word both touch, always atomically.
struct vdec_thread_param {
    uint32_t chn_id;
    uint32_t payload_type;
    char stream_path[SAMPLE_VDEC_PATH_LEN];
    char stream_file_name[SAMPLE_VDEC_PATH_LEN];
    uint32_t send_mode; // 1 frame mode, other chunk mode
    int32_t send_timeout_ms;
    int32_t min_buf_size; // read buffer and read size, > 0
    uint32_t interval_us;
    uint32_t thread_ctrl; // VDEC_THREAD_*
    uint64_t pts_init;
    uint64_t pts_increase;
    uint32_t circle_send; // 1 loops the file
};
static_assert(offsetof(vdec_thread_param, stream_path) == 8);
static_assert(offsetof(vdec_thread_param, stream_file_name) == 136);
static_assert(offsetof(vdec_thread_param, send_mode) == 264);
static_assert(offsetof(vdec_thread_param, thread_ctrl) == 280);
static_assert(offsetof(vdec_thread_param, thread_ctrl) % alignof(uint32_t) == 0, "thread_ctrl is aligned");
static_assert(offsetof(vdec_thread_param, pts_init) == 288);
static_assert(offsetof(vdec_thread_param, circle_send) == 304);
static_assert(sizeof(vdec_thread_param) == 312);

// The control word, read and written atomically.
uint32_t sample_comm_vdec_get_thread_ctrl(const vdec_thread_param *param);
void sample_comm_vdec_set_thread_ctrl(vdec_thread_param *param, uint32_t ctrl);

// Buffer sizes of one channel; 0 when a side exceeds 100000 or the size
// does not fit 32 bits.
uint32_t sample_comm_vdec_pic_buf_size(uint32_t payload, uint32_t width, uint32_t height,
                                       uint32_t high_bit_depth);
uint32_t sample_comm_vdec_tmv_buf_size(uint32_t payload, uint32_t width, uint32_t height,
                                       uint32_t decode_mode);

int32_t sample_comm_vdec_init_vb_pool(uint32_t chn_num, sample_vdec_attr *attrs, uint32_t arr_len);
void sample_comm_vdec_free_vb_pools(void);
int32_t sample_comm_vdec_start(int32_t chn_num, sample_vdec_attr *attrs, uint32_t arr_len);
int32_t sample_comm_vdec_stop(int32_t chn_num);

void sample_comm_vdec_start_send_threads(int32_t chn_num, vdec_thread_param *params, pthread_t *threads,
                                         uint32_t params_len, uint32_t threads_len);
void sample_comm_vdec_stop_send_threads(int32_t chn_num, vdec_thread_param *params, pthread_t *threads,
                                        uint32_t params_len, uint32_t threads_len);
void sample_comm_vdec_key_loop(int32_t chn_num, vdec_thread_param *params, pthread_t *threads,
                               uint32_t params_len, uint32_t threads_len);
// The sender's body (a vdec_thread_param *); its result is not used.
void *sample_comm_vdec_send_stream(void *param);
void sample_comm_vdec_step_if_paused(int32_t chn_num, uint32_t paused);

uint32_t sample_comm_vdec_get_mod_word(void);
void sample_comm_vdec_set_mod_word(uint32_t word);

// The pool-id tables (entry = all ones when the channel has no pool).
uint32_t sample_comm_vdec_pic_pool_id(uint32_t chn);
uint32_t sample_comm_vdec_tmv_pool_id(uint32_t chn);
// The compiled-in pool source: 1 the decoder's module pool, 3 private pools.
uint32_t sample_comm_vdec_vb_source(void);
