// Display: interface timings, window layouts, display devices, video
// layers and windows, HDMI, the BT1120 transmitter chip, write-back, a
// picture-in-picture layer and a layer on its own.
#pragma once

#include <cstdint>

#include "media/sample_comm_sys.h"
#include "pf/hdmi.h"
#include "pf/vo.h"

// The transmitter chip's device and its timing request (write 4 bytes,
// type 's', number 1).
#define LT8618SX_DEV_PATH "/dev/lt8618sx"
constexpr uint32_t LT8618SX_REQ_SET_TIMING = 0x40047301u;

constexpr uint32_t SAMPLE_VO_INTF_SYNC_NUM = 49; // 0 .. 48
constexpr uint32_t SAMPLE_VO_MODE_NUM = 11;      // 0 .. 10
constexpr uint32_t SAMPLE_VO_MODE_GRID = 10;     // the one layout of rows and columns

struct vo_rect {
    int32_t x;
    int32_t y;
    uint32_t width;
    uint32_t height;
};

struct vo_wnd_info {
    uint32_t vo_mode;
    uint32_t wnd_num;
    uint32_t square;
    uint32_t row;
    uint32_t col;
};

struct vo_config {
    uint32_t vo_dev; // also the video layer id
    uint32_t intf_type;
    uint32_t intf_sync;
    uint32_t bg_color;
    uint32_t pix_fmt;
    vo_rect disp_rect;   // {0, 0, 1920, 1080}: the timing's size
    pic_size image_size; // 1920 x 1080: the display size
    uint32_t layer_opt[4];
    uint32_t vo_mode;
};

struct vo_layer_config {
    uint32_t vo_layer;
    uint32_t intf_sync;
    vo_rect disp_rect;
    pic_size image_size;
    uint32_t pix_fmt;
    uint32_t layer_opt[2];
    uint32_t vo_mode;
};

struct vo_wbc_config {
    uint32_t wbc_source_type;
    uint32_t wbc_attr_opt[2]; // 0xFFFFFFFF: keep the attribute's option word
    int32_t wbc_param_gate;   // negative: no write-back parameter
    uint32_t wbc_id;
    vo_wbc_attr wbc_attr;
    vo_wbc_source wbc_source;
};
static_assert(sizeof(vo_wbc_config) == 13 * 4, "vo_wbc_config is 13 words");

extern uint32_t g_vo_dev_param_flag;
extern int g_lt8618sx_fd;

// The HDMI video-format code of a timing (0 above 48).
uint32_t sample_comm_vo_hdmi_code(uint32_t intf_sync);

int32_t sample_comm_vo_get_width_height(uint32_t intf_sync, uint32_t *width, uint32_t *height,
                                        uint32_t *frame_rate);
int32_t sample_comm_vo_start_dev(uint32_t dev, vo_pub_attr *pub_attr);
int32_t sample_comm_vo_stop_dev(uint32_t dev);
int32_t sample_comm_vo_start_layer(uint32_t layer, vo_layer_attr *layer_attr);
int32_t sample_comm_vo_stop_layer(uint32_t layer);
int32_t sample_comm_vo_get_wnd_info(uint32_t vo_mode, vo_wnd_info *wnd_info);
int32_t sample_comm_vo_get_chn_attr(vo_wnd_info *wnd_info, vo_layer_attr *layer_attr, uint32_t wnd,
                                    vo_chn_attr *chn_attr);
int32_t sample_comm_vo_start_chn(uint32_t layer, uint32_t vo_mode);
int32_t sample_comm_vo_stop_chn(uint32_t layer, uint32_t vo_mode);
int32_t sample_comm_vo_hdmi_start(uint32_t intf_sync);
int32_t sample_comm_vo_hdmi_stop(void);
void sample_comm_vo_bt1120_start(vo_pub_attr *pub_attr);
int32_t sample_comm_vo_get_def_config(vo_config *cfg);
int32_t sample_comm_vo_set_dev_param_flag(int32_t flag);
int32_t sample_comm_vo_start_vo(vo_config *cfg);
int32_t sample_comm_vo_stop_vo(vo_config *cfg);
int32_t sample_comm_vo_start_pip(vo_config *cfg);
int32_t sample_comm_vo_stop_pip(vo_config *cfg);
int32_t sample_comm_vo_get_def_layer_config(vo_layer_config *cfg);
int32_t sample_comm_vo_start_layer_chn(vo_layer_config *cfg);
int32_t sample_comm_vo_stop_layer_chn(vo_layer_config *cfg);
int32_t sample_comm_vo_start_wbc(vo_wbc_config *cfg);
int32_t sample_comm_vo_stop_wbc(vo_wbc_config *cfg);
int32_t sample_comm_vo_get_def_wbc_config(vo_wbc_config *cfg);
