// Control of the board's es8388 audio codec through its kernel driver:
// one configuration entry that brings the chip into a known state for one
// audio format, a reset entry, and the step functions they are made of.
#pragma once

#include <cstdint>

// Request number nr of the driver: a write of one u32 word, type 'E'.
constexpr uint32_t ES8388_REQUEST_BASE = 0x40044500u;
constexpr const char *ES8388_DEV_PATH = "/dev/es8388";

int32_t sample_es8388_cfg_audio(uint32_t work_mode, uint32_t sample_rate, uint32_t bit_width);
int32_t sample_es8388_reset_codec(void);

// Ratio codes of a sample rate: of requests 0x00 and 0x01, and of 0x02.
int32_t sample_es8388_get_clk_ratio(uint32_t sample_rate, uint32_t *ratio, uint32_t *ratio_adc_lrclk);

int32_t sample_es8388_soft_reset(int fd);
int32_t sample_es8388_set_input_ctrl(int fd);
int32_t sample_es8388_set_clk(int fd, uint32_t work_mode, uint32_t sample_rate);
int32_t sample_es8388_set_clk_mode(int fd, uint32_t work_mode, uint32_t sample_rate);
int32_t sample_es8388_set_clk_polarity(int fd, uint32_t work_mode);
int32_t sample_es8388_set_data_ctrl(int fd, uint32_t work_mode, uint32_t bit_width);
int32_t sample_es8388_set_output_ctrl(int fd);
int32_t sample_es8388_set_input_volume(int fd);
int32_t sample_es8388_set_output_volume(int fd);
