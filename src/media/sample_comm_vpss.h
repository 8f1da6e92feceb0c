// Processing groups and their channels.
#pragma once

#include <cstdint>

#include "media/sample_comm_sys.h"
#include "pf/vpss.h"

// Only the first four entries of the enable and attribute arrays are read;
// channel c is used when its enable entry is exactly 1.
constexpr uint32_t SAMPLE_VPSS_CHN_NUM = 4;

int32_t sample_common_vpss_start(uint32_t grp, uint32_t *chn_enable, vpss_grp_attr *grp_attr,
                                 vpss_chn_attr *chn_attr, uint32_t array_size);
int32_t sample_common_vpss_stop(uint32_t grp, uint32_t *chn_enable, uint32_t array_size);
// Groups 0 .. grp_count - 1, each with channels 0 .. chn_count - 1 (at most
// four) at 960 x 576; `size` gives the groups' width and height.
int32_t sample_common_vpss_start_vpss_user(int32_t grp_count, int32_t chn_count, pic_size *size);
