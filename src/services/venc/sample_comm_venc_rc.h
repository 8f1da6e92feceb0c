// Rate-control tables of the encoder channels (used by the creation).
#pragma once

#include <cstdint>

#include "services/venc/sample_comm_venc.h"

// Columns of the bit-rate table.
enum venc_bit_rate_column : uint32_t {
    VENC_BIT_RATE_H264_CHOICE0 = 0,
    VENC_BIT_RATE_H264_CHOICE1_2 = 1,
    VENC_BIT_RATE_H265_CHOICE0_2 = 2,
    VENC_BIT_RATE_H26X_CHOICE4 = 3,
    VENC_BIT_RATE_MJPEG_CHOICE0_2 = 4,
    VENC_BIT_RATE_COLUMNS = 5,
};

uint32_t sample_comm_venc_bit_rate(venc_bit_rate_column column, uint32_t frame_rate, pic_size_type size_type);
// Platform mode of an H.264 or H.265 rate-control choice 0..6; 0 above.
uint32_t sample_comm_venc_h26x_rc_mode(uint32_t payload_type, uint32_t rc_choice);
// The nine rate-control words `w` of `rc_mode` from the request's frame
// rate, group length and rate window; `bit_rate` for the modes that take one.
void sample_comm_venc_fill_rc_words(uint32_t *w, uint32_t rc_mode, const venc_start_param *param,
                                    uint32_t bit_rate);
