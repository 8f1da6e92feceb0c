// Video decoding: channels, their attributes and parameters, stream packets
// and status. Records whose words only the platform interprets are word
// arrays; the words the system places or reads have names.
#pragma once

#include <cstddef>
#include <cstdint>

#include "pf/errors.h"
#include "pf/types.h"
#include "pf/venc.h" // payload codes

constexpr uint32_t PF_VDEC_MAX_CHN = 128;

// Channel attributes: ten words.
enum vdec_chn_attr_word : uint32_t {
    VDEC_ATTR_WORD_PAYLOAD = 0,
    VDEC_ATTR_WORD_SEND_MODE = 1, // 1: whole frames; other: a byte stream
    VDEC_ATTR_WORD_WIDTH = 2,
    VDEC_ATTR_WORD_HEIGHT = 3,
    VDEC_ATTR_WORD_STREAM_BUF_SIZE = 4,
    VDEC_ATTR_WORD_PIC_BUF_SIZE = 5,
    VDEC_ATTR_WORD_PIC_BUF_COUNT = 6,
    VDEC_ATTR_WORD_REF_COUNT = 7,  // H.264 / H.265
    VDEC_ATTR_WORD_TMV_ENABLE = 8, // H.264 / H.265
    VDEC_ATTR_WORD_TMV_BUF_SIZE = 9,
};
struct vdec_chn_attr {
    uint32_t word[10];
};
static_assert(sizeof(vdec_chn_attr) == 40, "vdec_chn_attr is 40 bytes");

struct vdec_chn_pool {
    uint32_t pic_pool_id;
    uint32_t tmv_pool_id;
};
static_assert(sizeof(vdec_chn_pool) == 8, "vdec_chn_pool is 8 bytes");
static_assert(offsetof(vdec_chn_pool, tmv_pool_id) == 4);

// Channel parameters: eight words, read, changed and written back.
enum vdec_chn_param_word : uint32_t {
    VDEC_PARAM_WORD_DISPLAY_COUNT = 1,
    VDEC_PARAM_WORD_PIXEL_FORMAT = 2, // JPEG / MJPEG
    VDEC_PARAM_WORD_ALPHA = 3,        // JPEG / MJPEG
    VDEC_PARAM_WORD_DECODE_MODE = 4,  // H.264 / H.265
    VDEC_PARAM_WORD_REDUCED = 5,
    VDEC_PARAM_WORD_6 = 6,
    VDEC_PARAM_WORD_7 = 7,
};
struct vdec_chn_param {
    uint32_t word[8];
};
static_assert(sizeof(vdec_chn_param) == 32, "vdec_chn_param is 32 bytes");

// Module parameters: twelve words, read, changed and written back.
enum vdec_mod_param_word : uint32_t {
    VDEC_MOD_WORD_VB_SOURCE = 0, // 1 module common pool, 2 user, 3 private pools
    VDEC_MOD_WORD_8 = 8,
};
struct vdec_mod_param {
    uint32_t word[12];
};
static_assert(sizeof(vdec_mod_param) == 48, "vdec_mod_param is 48 bytes");

// One packet of stream.
struct vdec_stream {
    uint32_t end_of_frame;
    uint32_t end_of_stream;
    uint32_t display;
    uint32_t pad0;
    uint64_t pts;
    uint64_t reserved; // 0
    uint32_t len;      // bytes
    uint32_t pad1;
    uint64_t addr; // first byte
};
static_assert(sizeof(vdec_stream) == 48, "vdec_stream is 48 bytes");
static_assert(offsetof(vdec_stream, end_of_stream) == 4);
static_assert(offsetof(vdec_stream, display) == 8);
static_assert(offsetof(vdec_stream, pts) == 16);
static_assert(offsetof(vdec_stream, reserved) == 24);
static_assert(offsetof(vdec_stream, len) == 32);
static_assert(offsetof(vdec_stream, addr) == 40);

// Channel status: sixteen words.
enum vdec_status_word : uint32_t {
    VDEC_STATUS_TYPE = 0,
    VDEC_STATUS_LEFT_BYTES = 1,
    VDEC_STATUS_LEFT_FRAMES = 2,
    VDEC_STATUS_LEFT_PICS = 3,
    VDEC_STATUS_START = 4,
    VDEC_STATUS_RECV_FRAMES = 5,
    VDEC_STATUS_DECODE_FRAMES = 6,
    VDEC_STATUS_PIC_SIZE_ERR_SET = 7,
    VDEC_STATUS_SET_PIC_SIZE_ERR = 8,
    VDEC_STATUS_REF_ERR_SET = 9,
    VDEC_STATUS_PIC_BUF_SIZE_ERR_SET = 10,
    VDEC_STATUS_FORMAT_ERR = 11,
    VDEC_STATUS_STREAM_UNSPRT = 12,
    VDEC_STATUS_PACK_ERR = 13,
};
struct vdec_chn_status {
    uint32_t word[16];
};
static_assert(sizeof(vdec_chn_status) == 64, "vdec_chn_status is 64 bytes");

int32_t pf_mpi_vdec_get_mod_param(vdec_mod_param *param);
// Refused while any channel exists.
int32_t pf_mpi_vdec_set_mod_param(const vdec_mod_param *param);
int32_t pf_mpi_vdec_create_chn(uint32_t chn, const vdec_chn_attr *attr);
int32_t pf_mpi_vdec_destroy_chn(uint32_t chn);
// Private pools only (module parameter word 0 = 3), before the channel starts.
int32_t pf_mpi_vdec_attach_vb_pool(uint32_t chn, const vdec_chn_pool *pool);
int32_t pf_mpi_vdec_get_chn_param(uint32_t chn, vdec_chn_param *param);
int32_t pf_mpi_vdec_set_chn_param(uint32_t chn, const vdec_chn_param *param);
int32_t pf_mpi_vdec_start_recv_stream(uint32_t chn);
// 0 also for a channel that is not receiving.
int32_t pf_mpi_vdec_stop_recv_stream(uint32_t chn);
// timeout_ms: -1 blocks, 0 answers at once, > 0 waits that long.
int32_t pf_mpi_vdec_send_stream(uint32_t chn, const vdec_stream *stream, int32_t timeout_ms);
int32_t pf_mpi_vdec_query_status(uint32_t chn, vdec_chn_status *status);
