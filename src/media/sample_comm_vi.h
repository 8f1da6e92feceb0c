// Capture: the camera decoder chip, the capture devices and channels.
#pragma once

#include <cstdint>

#include "media/sample_comm_sys.h"
#include "pf/vi.h"

// The capture layout of a mode.
struct vi_info {
    int32_t dev_count;
    uint32_t dev_step; // device i has id i * dev_step
    int32_t chn_count;
    uint32_t chn_step; // channel i has id i * chn_step
    uint32_t chn_mode;
    uint32_t minor_enable; // 1: also the minor channel, id = channel id + 1
    uint32_t minor_width;
    uint32_t minor_height;
};

struct vi_rect {
    int32_t x;
    int32_t y;
    uint32_t width;
    uint32_t height;
};

// The decoder chip's device and its two set-up requests.
#define NVP6158_DEV_PATH "/dev/nvp6124_ex"
constexpr uint32_t NVP6158_REQ_SET_FORMAT = 19;
constexpr uint32_t NVP6158_REQ_SET_PORT = 20;
constexpr uint32_t NVP6158_CHN_NUM = 4;
// Every request's argument buffer has this fixed size, zero-filled.
constexpr uint32_t NVP6158_ARG_SIZE = 16;

int32_t sample_common_vi_get_size_by_mode(uint32_t vi_mode, pic_size_type *type);
int32_t sample_common_vi_mode_to_param(uint32_t vi_mode, vi_info *info);
int32_t sample_common_vi_mode_to_size(uint32_t vi_mode, uint32_t is_ntsc, vi_rect *rect, pic_size *size);
int32_t sample_nvp6158_cfg(uint32_t vi_mode, uint32_t is_ntsc);
int32_t sample_common_vi_start_ad(uint32_t vi_mode, uint32_t is_ntsc);
void sample_common_vi_set_dev_mask(uint32_t dev, vi_dev_attr *attr);
int32_t sample_common_vi_start_dev(uint32_t dev, uint32_t vi_mode);
int32_t sample_common_vi_start_chn(uint32_t chn, vi_rect *rect, pic_size *size, vi_info *info);
int32_t sample_common_vi_start_vi(uint32_t vi_mode, uint32_t is_ntsc, vi_info *info);
int32_t sample_common_vi_stop(uint32_t vi_mode, vi_info *info);

// The layout table again, one filler per group of modes; each refuses a
// mode outside its group with -1.
int32_t sample_common_vi_fill_param_mode0_mode3(uint32_t vi_mode, vi_info *info);
int32_t sample_common_vi_fill_param_mode1(uint32_t vi_mode, vi_info *info);
int32_t sample_common_vi_fill_param_mode2_mode4(uint32_t vi_mode, vi_info *info);
int32_t sample_common_vi_fill_param_mode8(uint32_t vi_mode, vi_info *info);
// Kept for board variants that need a capture hook; does nothing.
int32_t sample_common_vi_reserved(void);
