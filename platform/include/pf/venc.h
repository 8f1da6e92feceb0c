// Video encoding: channels, their attributes and rate control, and the
// streams they produce. Records whose words only the platform interprets are
// kept as word arrays; the words the system places or reads have names.
#pragma once

#include <cstddef>
#include <cstdint>

#include "pf/errors.h"
#include "pf/types.h"
#include "pf/video_frame.h"

// Payload codes.
constexpr uint32_t PF_PT_H264 = 96;
constexpr uint32_t PF_PT_H265 = 265;
constexpr uint32_t PF_PT_JPEG = 26;
constexpr uint32_t PF_PT_MJPEG = 1002;

constexpr uint32_t PF_VENC_MAX_CHN = 128;

// Group-of-pictures attributes: the mode, then three words of the mode.
struct venc_gop_attr {
    uint32_t word[4];
    uint32_t &gop_mode() { return word[0]; }
    uint32_t gop_mode() const { return word[0]; }
};
static_assert(sizeof(venc_gop_attr) == 16);

// Channel attributes: 29 words.
enum venc_attr_word : uint32_t {
    VENC_ATTR_PAYLOAD = 0,
    VENC_ATTR_MAX_WIDTH = 1,
    VENC_ATTR_MAX_HEIGHT = 2,
    VENC_ATTR_BUF_SIZE = 3, // bytes of the channel's stream buffer
    VENC_ATTR_PROFILE = 4,
    VENC_ATTR_WORD5 = 5, // always 1
    VENC_ATTR_PIC_WIDTH = 6,
    VENC_ATTR_PIC_HEIGHT = 7,
    VENC_ATTR_CODEC = 8, // words 8 to 14: the codec's own words
    VENC_ATTR_CODEC_WORDS = 7,
    VENC_ATTR_RC_MODE = 15,
    VENC_ATTR_RC = 16, // words 16 to 24: the rate-control mode's words
    VENC_ATTR_RC_WORDS = 9,
    VENC_ATTR_GOP = 25, // words 25 to 28: a copy of venc_gop_attr
    VENC_ATTR_WORDS = 29,
};

struct venc_chn_attr {
    uint32_t word[VENC_ATTR_WORDS];
    uint32_t &payload() { return word[VENC_ATTR_PAYLOAD]; }
    uint32_t payload() const { return word[VENC_ATTR_PAYLOAD]; }
    uint32_t &rc_mode() { return word[VENC_ATTR_RC_MODE]; }
    uint32_t rc_mode() const { return word[VENC_ATTR_RC_MODE]; }
    uint32_t *rc_words() { return &word[VENC_ATTR_RC]; }
    const uint32_t *rc_words() const { return &word[VENC_ATTR_RC]; }
};
static_assert(sizeof(venc_chn_attr) == 116);

// Rate-control parameters: 68 words; two of them are the re-encoding words
// of modes 1/11 and 2/12.
enum venc_rc_param_word : uint32_t {
    VENC_RC_PARAM_REENCODE_MODE2 = 224 / 4,
    VENC_RC_PARAM_REENCODE_MODE1 = 236 / 4,
    VENC_RC_PARAM_WORDS = 272 / 4,
};
struct venc_rc_param {
    uint32_t word[VENC_RC_PARAM_WORDS];
};
static_assert(sizeof(venc_rc_param) == 272);

// Reception of pictures: how many to take, -1 without end.
struct venc_recv_pic_param {
    int32_t recv_pic_num;
};
static_assert(sizeof(venc_recv_pic_param) == 4);

// Channel status: 26 words; word 3 is the pack count of the next stream.
enum venc_status_word : uint32_t {
    VENC_STATUS_CUR_PACKS = 3,
    VENC_STATUS_WORDS = 104 / 4,
};
struct venc_chn_status {
    uint32_t word[VENC_STATUS_WORDS];
    uint32_t cur_packs() const { return word[VENC_STATUS_CUR_PACKS]; }
};
static_assert(sizeof(venc_chn_status) == 104);

// One pack of a stream. Its payload is `len - offset` bytes at
// `virt_addr + offset`.
struct venc_pack {
    uint64_t phys_addr;
    uint64_t virt_addr;
    uint32_t len;
    uint32_t reserved0[5];
    uint32_t offset;
    uint32_t reserved1[(144 - 44) / 4];
};
static_assert(sizeof(venc_pack) == 144);
static_assert(offsetof(venc_pack, phys_addr) == 0);
static_assert(offsetof(venc_pack, virt_addr) == 8);
static_assert(offsetof(venc_pack, len) == 16);
static_assert(offsetof(venc_pack, offset) == 40);

// One stream: the caller's pack array and its room in packs (the platform
// writes back the count it filled), then the platform's words.
struct venc_stream {
    venc_pack *pack;
    uint32_t pack_count;
    uint32_t seq;
    uint32_t reserved0[6];
    uint32_t layer; // which temporal layers the stream belongs to
    uint32_t reserved1[(456 - 44) / 4];
};
static_assert(sizeof(void *) == 8, "venc_stream carries a 64-bit pack address");
static_assert(sizeof(venc_stream) == 456);
static_assert(offsetof(venc_stream, pack) == 0);
static_assert(offsetof(venc_stream, pack_count) == 8);
static_assert(offsetof(venc_stream, layer) == 40);

// The channel's stream buffer.
struct venc_stream_buf_info {
    uint64_t phys_addr;
    uint64_t user_addr;
    uint64_t buf_size;
};
static_assert(sizeof(venc_stream_buf_info) == 24);

int32_t pf_mpi_venc_create_chn(uint32_t chn, const venc_chn_attr *attr);
int32_t pf_mpi_venc_destroy_chn(uint32_t chn);
int32_t pf_mpi_venc_get_chn_attr(uint32_t chn, venc_chn_attr *attr);
int32_t pf_mpi_venc_start_recv_pic(uint32_t chn, const venc_recv_pic_param *param);
int32_t pf_mpi_venc_stop_recv_pic(uint32_t chn);
int32_t pf_mpi_venc_get_rc_param(uint32_t chn, venc_rc_param *param);
int32_t pf_mpi_venc_set_rc_param(uint32_t chn, const venc_rc_param *param);
int32_t pf_mpi_venc_query_status(uint32_t chn, venc_chn_status *status);
// milli_sec: -1 waits for a stream, 0 does not wait, above 0 waits that long.
int32_t pf_mpi_venc_get_stream(uint32_t chn, venc_stream *stream, int32_t milli_sec);
// Gives back the oldest stream taken from the channel.
int32_t pf_mpi_venc_release_stream(uint32_t chn, const venc_stream *stream);
// A descriptor that is readable while the channel has streams to take; it
// belongs to the channel (never close it). Negative on failure.
int32_t pf_mpi_venc_get_fd(uint32_t chn);
int32_t pf_mpi_venc_get_stream_buf_info(uint32_t chn, venc_stream_buf_info *info);
int32_t pf_mpi_venc_send_frame(uint32_t chn, const video_frame_info *frame, int32_t milli_sec);

// A frame sent with side information: the frame record, then the words of
// a quantisation map with its skip-weight map, and of a region-of-interest
// map. What the words mean is the platform's; the maps are given by their
// physical addresses.
struct venc_user_frame {
    video_frame_info frame;
    uint32_t qpmap_word[3]; // bytes 240, 244, 248
    uint32_t reserved0;
    uint64_t qpmap_phys;       // byte 256
    uint64_t skip_weight_phys; // byte 264
    uint32_t qpmap_word3;      // byte 272
    uint32_t reserved1;
    uint32_t roimap_word; // byte 280
    uint32_t reserved2;
    uint64_t roimap_phys; // byte 288
};
static_assert(sizeof(venc_user_frame) == 296);
static_assert(offsetof(venc_user_frame, qpmap_word) == 240);
static_assert(offsetof(venc_user_frame, qpmap_phys) == 256);
static_assert(offsetof(venc_user_frame, skip_weight_phys) == 264);
static_assert(offsetof(venc_user_frame, qpmap_word3) == 272);
static_assert(offsetof(venc_user_frame, roimap_word) == 280);
static_assert(offsetof(venc_user_frame, roimap_phys) == 288);

// Regions of a channel's scalable coding: a count, the picture they refer
// to, up to 32 rectangles with a value each, and a word taken from a frame.
constexpr uint32_t PF_VENC_SVC_RECT_NUM = 32;
struct venc_svc_rect {
    uint32_t x;
    uint32_t y;
    uint32_t width;
    uint32_t height;
};
struct venc_svc_region {
    uint32_t count;
    uint32_t width;
    uint32_t height;
    venc_svc_rect rect[PF_VENC_SVC_RECT_NUM];
    uint32_t value[PF_VENC_SVC_RECT_NUM];
    uint32_t reserved;
    uint64_t frame_word;
};
static_assert(sizeof(venc_svc_rect) == 16);
static_assert(sizeof(venc_svc_region) == 664);
static_assert(offsetof(venc_svc_region, rect) == 12);
static_assert(offsetof(venc_svc_region, value) == 524);
static_assert(offsetof(venc_svc_region, frame_word) == 656);

// Scalable-coding parameters: bytes only the platform reads.
struct venc_svc_param {
    uint8_t byte[28];
};
static_assert(sizeof(venc_svc_param) == 28);

// milli_sec as for pf_mpi_venc_send_frame. The maps a frame names must lie
// in live contiguous memory for as long as the call runs.
int32_t pf_mpi_venc_send_frame_ex(uint32_t chn, const venc_user_frame *frame, int32_t milli_sec);
int32_t pf_mpi_venc_enable_svc(uint32_t chn, pf_bool enable);
// Refused while the channel's scalable coding is off.
int32_t pf_mpi_venc_send_svc_region(uint32_t chn, const venc_svc_region *region);
int32_t pf_mpi_venc_get_svc_param(uint32_t chn, venc_svc_param *param);
int32_t pf_mpi_venc_set_svc_param(uint32_t chn, const venc_svc_param *param);
