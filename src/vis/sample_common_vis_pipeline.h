// The pipeline layer the detector entries call: the once-only media-system
// check, the one-call start of the whole video chain (pools, capture through
// the decoder chip, processing group 0, the capture-to-group binding, the
// HDMI display and, behind a switch, encoding) and the matching stop.
#pragma once

#include <cstdint>

#include "media/sample_comm_sys.h"
#include "media/sample_comm_vi.h"
#include "media/sample_comm_vo.h"

// The capture mode pair the start writes and the stop clears.
struct vi_config {
    uint32_t vi_mode;
    uint32_t is_ntsc; // 1 = NTSC timing, 0 = PAL
};

// A stage runs only when its word is exactly 1.
struct vis_switch {
    uint32_t venc_on;
    uint32_t vo_on;
};

// 1 while the media system that sample_common_vis_check_sys_init brought up
// is considered up.
extern uint32_t g_vis_mpi_init_flag;

// Brings the media system up on first use; ends the process with status -1
// when that fails.
void sample_common_vis_check_sys_init(void);
void sample_common_vis_check_sys_exit(void);
int32_t sample_comm_vis_sys_init(void);

// 0, -1 for a missing argument, or the code of the step that failed.
int32_t sample_common_vis_start_vi_vpss_venc_vo(vi_config *vi_config, vis_switch *switch_ptr,
                                                pic_size_type *ext_pic_size_type);
void sample_common_vis_stop_vi_vpss_venc_vo(vi_config *vi_config, vis_switch *switch_ptr);

int32_t sample_common_vis_vi_unbind_multi_vpss(vi_info *info);
void sample_common_vis_stop_vpss(void);
int32_t sample_common_vis_start_vo(vo_config *vo_cfg);
void sample_common_vis_stop_vo(vo_config *vo_cfg);
