// Video output: display devices, their video layers and the layers'
// windows (channels), write-back. Attribute records are arrays of u32 words.
#pragma once

#include <cstddef>
#include <cstdint>

#include "pf/errors.h"
#include "pf/types.h"
#include "pf/video_frame.h"

constexpr uint32_t PF_VO_MAX_DEV = 4;
constexpr uint32_t PF_VO_MAX_LAYER = 4;
constexpr uint32_t PF_VO_MAX_CHN = 64;
constexpr uint32_t PF_VO_MAX_WBC = 1;

// Interface type bits.
constexpr uint32_t PF_VO_INTF_BT1120 = 8;
constexpr uint32_t PF_VO_INTF_HDMI = 16;
constexpr uint32_t PF_VO_INTF_SYNC_MAX = 48;

struct vo_pub_attr {
    uint32_t word[15];
};
static_assert(sizeof(vo_pub_attr) == 60, "vo_pub_attr is 60 bytes");

enum vo_pub_attr_word : uint32_t {
    VO_PUB_WORD_BG_COLOR = 0,
    VO_PUB_WORD_INTF_TYPE = 1,
    VO_PUB_WORD_INTF_SYNC = 2,
};

struct vo_layer_attr {
    uint32_t word[14];
};
static_assert(sizeof(vo_layer_attr) == 56, "vo_layer_attr is 56 bytes");

enum vo_layer_attr_word : uint32_t {
    VO_LAYER_WORD_X = 0,
    VO_LAYER_WORD_Y = 1,
    VO_LAYER_WORD_DISP_W = 2,
    VO_LAYER_WORD_DISP_H = 3,
    VO_LAYER_WORD_IMAGE_W = 4,
    VO_LAYER_WORD_IMAGE_H = 5,
    VO_LAYER_WORD_FRAME_RATE = 6,
    VO_LAYER_WORD_PIX_FMT = 7,
    VO_LAYER_WORD_OPT_0 = 10, // 10 .. 13
};

inline uint32_t vo_layer_attr_image_width(const vo_layer_attr &a)
{
    return a.word[VO_LAYER_WORD_IMAGE_W];
}
inline uint32_t vo_layer_attr_image_height(const vo_layer_attr &a)
{
    return a.word[VO_LAYER_WORD_IMAGE_H];
}

struct vo_chn_attr {
    uint32_t word[6];
};
static_assert(sizeof(vo_chn_attr) == 24, "vo_chn_attr is 24 bytes");

enum vo_chn_attr_word : uint32_t {
    VO_CHN_WORD_PRIORITY = 0,
    VO_CHN_WORD_X = 1,
    VO_CHN_WORD_Y = 2,
    VO_CHN_WORD_W = 3,
    VO_CHN_WORD_H = 4,
    VO_CHN_WORD_DEINTERLACE = 5,
};

struct vo_dev_param {
    uint32_t word[6];
};
static_assert(sizeof(vo_dev_param) == 24, "vo_dev_param is 24 bytes");

// Write-back attributes and source, as they lie inside the caller's
// configuration record.
struct vo_wbc_attr {
    uint32_t width;
    uint32_t height;
    uint32_t pix_fmt;
    uint32_t frame_rate;
    uint32_t option[2];
};
static_assert(sizeof(vo_wbc_attr) == 24, "vo_wbc_attr is 24 bytes");

struct vo_wbc_source {
    uint32_t type;
    uint32_t id;
};
static_assert(sizeof(vo_wbc_source) == 8, "vo_wbc_source is 8 bytes");

int32_t pf_mpi_vo_set_pub_attr(uint32_t dev, const vo_pub_attr *attr);
int32_t pf_mpi_vo_get_pub_attr(uint32_t dev, vo_pub_attr *attr);
int32_t pf_mpi_vo_enable(uint32_t dev);
int32_t pf_mpi_vo_disable(uint32_t dev);
int32_t pf_mpi_vo_get_dev_param(uint32_t dev, vo_dev_param *param);
int32_t pf_mpi_vo_set_dev_param(uint32_t dev, const vo_dev_param *param);
int32_t pf_mpi_vo_set_video_layer_attr(uint32_t layer, const vo_layer_attr *attr);
int32_t pf_mpi_vo_get_video_layer_attr(uint32_t layer, vo_layer_attr *attr);
int32_t pf_mpi_vo_enable_video_layer(uint32_t layer);
int32_t pf_mpi_vo_disable_video_layer(uint32_t layer);
int32_t pf_mpi_vo_set_chn_attr(uint32_t layer, uint32_t chn, const vo_chn_attr *attr);
int32_t pf_mpi_vo_get_chn_attr(uint32_t layer, uint32_t chn, vo_chn_attr *attr);
int32_t pf_mpi_vo_enable_chn(uint32_t layer, uint32_t chn);
int32_t pf_mpi_vo_disable_chn(uint32_t layer, uint32_t chn);
// Shows a frame the caller holds; the display copies it before returning,
// so the caller may release it right after.
int32_t pf_mpi_vo_send_frame(uint32_t layer, uint32_t chn, const video_frame_info *frame, int32_t timeout_ms);
int32_t pf_mpi_vo_set_wbc_param(uint32_t wbc, uint32_t param);
int32_t pf_mpi_vo_set_wbc_source(uint32_t wbc, const vo_wbc_source *source);
int32_t pf_mpi_vo_set_wbc_attr(uint32_t wbc, const vo_wbc_attr *attr);
int32_t pf_mpi_vo_enable_wbc(uint32_t wbc);
int32_t pf_mpi_vo_disable_wbc(uint32_t wbc);

// Playback control of one window: a paused window keeps its picture and
// shows nothing new until resumed; each step shows the next frame only.
int32_t pf_mpi_vo_pause_chn(uint32_t layer, uint32_t chn);
int32_t pf_mpi_vo_resume_chn(uint32_t layer, uint32_t chn);
int32_t pf_mpi_vo_step_chn(uint32_t layer, uint32_t chn);
// Frames a second of one window (the layer's rate until set).
int32_t pf_mpi_vo_get_chn_frame_rate(uint32_t layer, uint32_t chn, int32_t *frame_rate);
int32_t pf_mpi_vo_set_chn_frame_rate(uint32_t layer, uint32_t chn, int32_t frame_rate);
