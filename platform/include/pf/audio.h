// Audio units: input (AI) and output (AO) devices with their channels, the
// audio encoder (AENC) and decoder (ADEC) channels, and the frames and
// packets that pass between them. Records whose words only the platform
// interprets are kept as word arrays; the words the system places or reads
// have names.
#pragma once

#include <cstddef>
#include <cstdint>

#include "pf/errors.h"
#include "pf/types.h"

// Payload types of the encoder and decoder.
constexpr uint32_t PF_PT_G711A = 19;
constexpr uint32_t PF_PT_G711U = 20;
constexpr uint32_t PF_PT_G726 = 21;
constexpr uint32_t PF_PT_LPCM = 23;
constexpr uint32_t PF_PT_AAC = 37;
constexpr uint32_t PF_PT_ADPCMA = 49;

// Sample widths (aio_attr bit_width).
constexpr uint32_t PF_AUDIO_BIT_WIDTH_8 = 0;
constexpr uint32_t PF_AUDIO_BIT_WIDTH_16 = 1;
constexpr uint32_t PF_AUDIO_BIT_WIDTH_24 = 2;

// Output channel that every output start enables besides its own.
constexpr uint32_t PF_AO_SYS_CHN = 8;

// Audio interface attributes: 11 words.
struct aio_attr {
    uint32_t word[11];
};
static_assert(sizeof(aio_attr) == 44, "aio_attr is 44 bytes");

enum aio_attr_word : uint32_t {
    AIO_ATTR_WORD_0 = 0,
    AIO_ATTR_SAMPLE_RATE = 1, // Hz
    AIO_ATTR_BIT_WIDTH = 2,   // 0, 1 or 2
    AIO_ATTR_WORK_MODE = 3,   // interface work mode, 0..5
    AIO_ATTR_SND_MODE = 4,    // 0 mono, 1 stereo; channel counts are shifted by it
    AIO_ATTR_EXPAND = 5,
    AIO_ATTR_FRAME_NUM = 6,
    AIO_ATTR_POINT_NUM = 7, // samples per frame
    AIO_ATTR_CHN_CNT = 8,
    AIO_ATTR_CLK_SEL = 9, // clock selection; 0 for the HDMI output device
    AIO_ATTR_I2S_TYPE = 10,
};

// Input channel parameters; word 0 is the depth of frames kept for the user
// (0: frames cannot be taken).
struct ai_chn_param {
    uint32_t word[4];
};
static_assert(sizeof(ai_chn_param) == 16, "ai_chn_param is 16 bytes");
constexpr uint32_t AI_CHN_PARAM_USR_FRM_DEPTH = 0;
constexpr uint32_t PF_AI_MAX_USR_FRM_DEPTH = 30;

// Voice-quality enhancement attributes (record or talk); only the platform
// reads their words.
struct ai_vqe_attr {
    uint32_t word[16];
};
static_assert(sizeof(ai_vqe_attr) == 64, "ai_vqe_attr is 64 bytes");

// One frame of samples; a stereo frame has its right channel at
// virt_addr[1].
struct audio_frame {
    uint32_t bit_width;
    uint32_t snd_mode;
    uint64_t virt_addr[2];
    uint64_t phys_addr[2];
    uint64_t time_stamp; // microseconds
    uint32_t seq;
    uint32_t len; // bytes per channel
    uint32_t pool_id[2];
};
static_assert(sizeof(audio_frame) == 64, "audio_frame is 64 bytes");
static_assert(offsetof(audio_frame, virt_addr) == 8);
static_assert(offsetof(audio_frame, phys_addr) == 24);
static_assert(offsetof(audio_frame, time_stamp) == 40);
static_assert(offsetof(audio_frame, seq) == 48);
static_assert(offsetof(audio_frame, len) == 52);
static_assert(offsetof(audio_frame, pool_id) == 56);

// The echo reference that comes with an input frame.
struct aec_frame {
    audio_frame ref_frame;
    uint32_t valid;
    uint32_t sys_bind;
};
static_assert(sizeof(aec_frame) == 72, "aec_frame is 72 bytes");
static_assert(offsetof(aec_frame, valid) == 64);

// One encoded packet.
struct audio_stream {
    uint64_t stream; // processor address of the bytes
    uint64_t phys_addr;
    uint32_t len;
    uint32_t pad0;
    uint64_t time_stamp;
    uint32_t seq;
    uint32_t pad1;
};
static_assert(sizeof(audio_stream) == 40, "audio_stream is 40 bytes");
static_assert(offsetof(audio_stream, len) == 16);
static_assert(offsetof(audio_stream, time_stamp) == 24);
static_assert(offsetof(audio_stream, seq) == 32);

// Mute fading.
struct audio_fade {
    uint32_t fade;
    uint32_t fade_in_rate;
    uint32_t fade_out_rate;
};
static_assert(sizeof(audio_fade) == 12, "audio_fade is 12 bytes");

// Codec attributes of the encoder.
struct aenc_attr_adpcm {
    uint32_t adpcm_type;
};
struct aenc_attr_g711 {
    uint32_t resv;
};
struct aenc_attr_g726 {
    uint32_t g726bps;
};
struct aenc_attr_lpcm {
    uint32_t resv;
};
struct aenc_attr_aac {
    uint32_t aac_type;
    uint32_t bit_rate;
    uint32_t sample_rate;
    uint32_t bit_width;
    uint32_t snd_mode;
    uint32_t trans_type;
    uint32_t band_width;
};
static_assert(sizeof(aenc_attr_aac) == 28, "aenc_attr_aac is 28 bytes");

struct aenc_chn_attr {
    uint32_t type; // payload type
    uint32_t point_num_per_frame;
    uint32_t buf_size; // packets
    uint32_t pad;
    uint64_t value; // address of the codec attribute
};
static_assert(sizeof(aenc_chn_attr) == 24, "aenc_chn_attr is 24 bytes");
static_assert(offsetof(aenc_chn_attr, value) == 16);

// Codec attributes of the decoder.
struct adec_attr_adpcm {
    uint32_t adpcm_type;
};
struct adec_attr_g711 {
    uint32_t resv;
};
struct adec_attr_g726 {
    uint32_t g726bps;
};
struct adec_attr_lpcm {
    uint32_t resv;
};
struct adec_attr_aac {
    uint32_t trans_type;
};

struct adec_chn_attr {
    uint32_t type; // payload type
    uint32_t buf_size;
    uint32_t mode; // 1 stream, 0 packet (LPCM)
    uint32_t pad;
    uint64_t value; // address of the codec attribute
};
static_assert(sizeof(adec_chn_attr) == 24, "adec_chn_attr is 24 bytes");
static_assert(offsetof(adec_chn_attr, value) == 16);

// Audio input.
int32_t pf_mpi_ai_set_pub_attr(uint32_t dev, const aio_attr *attr);
int32_t pf_mpi_ai_get_pub_attr(uint32_t dev, aio_attr *attr);
int32_t pf_mpi_ai_enable(uint32_t dev);
int32_t pf_mpi_ai_disable(uint32_t dev);
int32_t pf_mpi_ai_enable_chn(uint32_t dev, uint32_t chn);
int32_t pf_mpi_ai_disable_chn(uint32_t dev, uint32_t chn);
int32_t pf_mpi_ai_enable_resample(uint32_t dev, uint32_t chn, uint32_t out_sample_rate);
int32_t pf_mpi_ai_disable_resample(uint32_t dev, uint32_t chn);
int32_t pf_mpi_ai_set_record_vqe_attr(uint32_t dev, uint32_t chn, const ai_vqe_attr *attr);
int32_t pf_mpi_ai_set_talk_vqe_attr(uint32_t dev, uint32_t chn, uint32_t ao_dev, uint32_t ao_chn,
                                    const ai_vqe_attr *attr);
int32_t pf_mpi_ai_enable_vqe(uint32_t dev, uint32_t chn);
int32_t pf_mpi_ai_disable_vqe(uint32_t dev, uint32_t chn);
int32_t pf_mpi_ai_get_chn_param(uint32_t dev, uint32_t chn, ai_chn_param *param);
int32_t pf_mpi_ai_set_chn_param(uint32_t dev, uint32_t chn, const ai_chn_param *param);
// A descriptor that is readable while a frame can be taken; -1 or a status
// code on failure.
int32_t pf_mpi_ai_get_fd(uint32_t dev, uint32_t chn);
// milli_sec: -1 blocks, 0 does not wait. aec may be null.
int32_t pf_mpi_ai_get_frame(uint32_t dev, uint32_t chn, audio_frame *frame, aec_frame *aec,
                            int32_t milli_sec);
int32_t pf_mpi_ai_release_frame(uint32_t dev, uint32_t chn, const audio_frame *frame, const aec_frame *aec);

// Audio output.
int32_t pf_mpi_ao_set_pub_attr(uint32_t dev, const aio_attr *attr);
int32_t pf_mpi_ao_get_pub_attr(uint32_t dev, aio_attr *attr);
int32_t pf_mpi_ao_enable(uint32_t dev);
int32_t pf_mpi_ao_disable(uint32_t dev);
int32_t pf_mpi_ao_enable_chn(uint32_t dev, uint32_t chn);
int32_t pf_mpi_ao_disable_chn(uint32_t dev, uint32_t chn);
int32_t pf_mpi_ao_enable_resample(uint32_t dev, uint32_t chn, uint32_t in_sample_rate);
int32_t pf_mpi_ao_disable_resample(uint32_t dev, uint32_t chn);
int32_t pf_mpi_ao_send_frame(uint32_t dev, uint32_t chn, const audio_frame *frame, int32_t milli_sec);
// Decibels, -121..6.
int32_t pf_mpi_ao_set_volume(uint32_t dev, int32_t volume_db);
int32_t pf_mpi_ao_get_volume(uint32_t dev, int32_t *volume_db);
// fade may be null.
int32_t pf_mpi_ao_set_mute(uint32_t dev, pf_bool enable, const audio_fade *fade);

// Audio encoding.
int32_t pf_mpi_aenc_create_chn(uint32_t chn, const aenc_chn_attr *attr);
int32_t pf_mpi_aenc_destroy_chn(uint32_t chn);
int32_t pf_mpi_aenc_send_frame(uint32_t chn, const audio_frame *frame, const aec_frame *aec);
// A descriptor that is readable while packets wait to be taken.
int32_t pf_mpi_aenc_get_fd(uint32_t chn);
int32_t pf_mpi_aenc_get_stream(uint32_t chn, audio_stream *stream, int32_t milli_sec);
int32_t pf_mpi_aenc_release_stream(uint32_t chn, const audio_stream *stream);

// Audio decoding.
int32_t pf_mpi_adec_create_chn(uint32_t chn, const adec_chn_attr *attr);
int32_t pf_mpi_adec_destroy_chn(uint32_t chn);
// block: PF_TRUE waits for room.
int32_t pf_mpi_adec_send_stream(uint32_t chn, const audio_stream *stream, pf_bool block);
int32_t pf_mpi_adec_send_end_of_stream(uint32_t chn, pf_bool instant);
