// Audio sample services: codec configuration, the input, output, encoder
// and decoder units, HDMI audio, bindings between units, and the worker
// threads that move audio where no binding is used.
#pragma once

#include <cstdint>
#include <cstdio>
#include <pthread.h>

#include "pf/audio.h"

constexpr uint32_t AUDIO_AI_DEV_NUM = 2;
constexpr uint32_t AUDIO_AI_CHN_NUM = 20;
constexpr uint32_t AUDIO_AENC_CHN_NUM = 49;
constexpr uint32_t AUDIO_ADEC_CHN_NUM = 32;
constexpr uint32_t AUDIO_AO_DEV_NUM = 2;
// The output device that carries HDMI audio.
constexpr uint32_t AUDIO_AO_HDMI_DEV = 1;

// Options of an input start.
struct audio_ai_vqe_cfg {
    uint32_t out_sample_rate;    // resampling target
    uint32_t resample_en;        // 1 enables resampling
    const ai_vqe_attr *vqe_attr; // none: no enhancement
    uint32_t vqe_type;           // 0 none, 1 record, 2 talk
};

// Worker records. The run flag is written by the controlling thread and
// read by the worker without a lock, so it is an aligned 32-bit word that
// both only touch through audio_run_flag_get/set. `trd_live` says that a
// thread was started on the record and not yet joined.
struct audio_ai_thread {
    alignas(4) uint32_t start;
    uint32_t ai_dev;
    uint32_t ai_chn;
    uint32_t aenc_chn;
    uint32_t ao_dev;
    uint32_t ao_chn;
    uint32_t send_aenc;
    uint32_t send_ao;
    pthread_t ai_pid;
    uint32_t trd_live;
};

struct audio_aenc_thread {
    alignas(4) uint32_t start;
    pthread_t aenc_pid;
    uint32_t aenc_chn;
    uint32_t adec_chn;
    FILE *pfd;
    uint32_t send_adec;
    uint32_t trd_live;
};

struct audio_adec_thread {
    alignas(4) uint32_t start;
    uint32_t adec_chn;
    FILE *pfd;
    pthread_t adec_pid;
    uint32_t trd_live;
};

struct audio_ao_vol_thread {
    uint32_t ao_dev;
    alignas(4) uint32_t start;
    pthread_t vol_pid;
    uint32_t trd_live;
};

inline uint32_t audio_run_flag_get(const uint32_t *flag)
{
    return __atomic_load_n(flag, __ATOMIC_ACQUIRE);
}
inline void audio_run_flag_set(uint32_t *flag, uint32_t v)
{
    __atomic_store_n(flag, v, __ATOMIC_RELEASE);
}
static_assert(__atomic_always_lock_free(sizeof(uint32_t), 0), "run flags are lock-free words");

// Codec configuration.
int32_t sample_comm_audio_cfg_acodec(const aio_attr *attr);

// Units.
int32_t sample_comm_audio_start_ai(uint32_t ai_dev, uint32_t ai_chn_cnt, const aio_attr *attr,
                                   const audio_ai_vqe_cfg *vqe_cfg, uint32_t ao_dev);
int32_t sample_comm_audio_stop_ai(uint32_t ai_dev, uint32_t ai_chn_cnt, uint32_t resample_en,
                                  uint32_t vqe_en);
int32_t sample_comm_audio_start_ao(uint32_t ao_dev, uint32_t ao_chn_cnt, aio_attr *attr,
                                   uint32_t in_sample_rate, uint32_t resample_en);
int32_t sample_comm_audio_stop_ao(uint32_t ao_dev, uint32_t ao_chn_cnt, uint32_t resample_en);
int32_t sample_comm_audio_start_hdmi(const aio_attr *attr);
int32_t sample_comm_audio_stop_hdmi(void);
int32_t sample_comm_audio_start_aenc(uint32_t aenc_chn_cnt, const aio_attr *attr, uint32_t payload_type);
int32_t sample_comm_audio_stop_aenc(uint32_t aenc_chn_cnt);
int32_t sample_comm_audio_start_adec(uint32_t adec_chn_cnt, uint32_t payload_type);
int32_t sample_comm_audio_stop_adec(uint32_t adec_chn);

// Bindings.
int32_t sample_comm_audio_link_adec_ao(uint32_t ao_dev, uint32_t ao_chn, uint32_t adec_chn);
int32_t sample_comm_audio_unlink_adec_ao(uint32_t ao_dev, uint32_t ao_chn, uint32_t adec_chn);
int32_t sample_comm_audio_link_ai_ao(uint32_t ai_dev, uint32_t ai_chn, uint32_t ao_dev, uint32_t ao_chn);
int32_t sample_comm_audio_unlink_ai_ao(uint32_t ai_dev, uint32_t ai_chn, uint32_t ao_dev, uint32_t ao_chn);
int32_t sample_comm_audio_link_ai_aenc(uint32_t ai_dev, uint32_t ai_chn, uint32_t aenc_chn);
int32_t sample_comm_audio_unlink_ai_aenc(uint32_t ai_dev, uint32_t ai_chn, uint32_t aenc_chn);

// Worker threads. A worker's file belongs to its record from creation on.
int32_t sample_comm_audio_creat_trd_ai_ao(uint32_t ai_dev, uint32_t ai_chn, uint32_t ao_dev, uint32_t ao_chn);
int32_t sample_comm_audio_creat_trd_ai_aenc(uint32_t ai_dev, uint32_t ai_chn, uint32_t aenc_chn);
int32_t sample_comm_audio_creat_trd_aenc_adec(uint32_t aenc_chn, uint32_t adec_chn, FILE *aenc_fd);
int32_t sample_comm_audio_creat_trd_file_adec(uint32_t adec_chn, FILE *adec_fd);
int32_t sample_comm_audio_creat_trd_ao_vol_ctrl(uint32_t ao_dev);
int32_t sample_comm_audio_destory_trd_ai(uint32_t ai_dev, uint32_t ai_chn);
int32_t sample_comm_audio_destory_trd_aenc_adec(uint32_t aenc_chn);
int32_t sample_comm_audio_destory_trd_file_adec(uint32_t adec_chn);
int32_t sample_comm_audio_destory_trd_ao_vol_ctrl(uint32_t ao_dev);
int32_t sample_comm_audio_destory_all_trd(void);

// Thread bodies, each taking its table record.
void *sample_comm_audio_ai_proc(void *parg);
void *sample_comm_audio_aenc_proc(void *parg);
void *sample_comm_audio_adec_proc(void *parg);
void *sample_comm_audio_ao_vol_proc(void *parg);

// The volume worker's sweep, in decibels: 0 up to 6, down to -15, up to 0.
constexpr uint32_t AUDIO_VOL_SWEEP_LEN = 43;
extern const int32_t g_audio_vol_sweep[AUDIO_VOL_SWEEP_LEN];
