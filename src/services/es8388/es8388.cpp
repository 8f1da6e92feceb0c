/*
 * Configures an audio codec by sending 32-bit request words to its device node.
 * sample_es8388_cfg_audio opens the node, resets the chip, then runs the input, clock, data,
 * output and volume steps in turn, stopping at the first that fails. Each step builds a word with
 * set_field and sends it through ES8388_REQ, which returns from the step on a nonzero result. A
 * step reuses one word for several requests, so fields set earlier travel along until they are
 * overwritten. Nothing is kept between calls: the descriptor is opened and closed within each
 * configure or reset call.
 */
#include "services/es8388/es8388.h"

#include <cstdio>
#include <fcntl.h>

#include "pf/dev.h"

namespace
{

// Fields of the request word, by their lowest bit and width.
enum es8388_field : uint32_t {
    F_CHIP = 0,        // bits 0-2, always 0
    F_INPUT_SEL = 3,   // bits 3-4
    F_RATIO = 5,       // bits 5-9
    F_POLARITY = 10,   // bit 10: polarity, or bit-clock direction
    F_DATA_FMT = 11,   // bits 11-12
    F_DATA_WIDTH = 13, // bits 13-15
    F_MASTER = 16,     // bit 16
    F_VOLUME = 17,     // bits 17-24: gain or volume
    F_MUTE = 25,       // bit 25
    F_SWITCH = 26,     // bit 26
};

// Replaces one field and leaves the other bits alone; a value too wide for the field is cut to its
// width. Setting F_RATIO (lo 5, 5 bits) to 7 gives mask 0x3E0 and puts 0xE0 into the word. The
// width must stay below 32, or the shift is undefined.
void set_field(uint32_t *word, uint32_t lo, uint32_t bits, uint32_t value)
{
    const uint32_t mask = ((1u << bits) - 1u) << lo;
    *word = (*word & ~mask) | ((value << lo) & mask);
}

// __LINE__ expands where the outermost macro is used, so the printed line is that of the failing
// ES8388_REQ, not of this definition.
#define ES8388_PRT(name, text) printf("[Func]:%s [Line]:%d [Info]:%s\n", (name), __LINE__, (text))

// One request; a failure prints the step's message and passes the result on.
#define ES8388_REQ(fd, nr, word, text)                                                                       \
    do {                                                                                                     \
        int32_t r_ = pf_dev_ioctl((fd), ES8388_REQUEST_BASE + (nr), &(word));                                \
        if (r_ != 0) {                                                                                       \
            ES8388_PRT(__func__, (text));                                                                    \
            return r_;                                                                                       \
        }                                                                                                    \
    } while (0)

// The caller owns the returned descriptor and must close it; a negative value means the open
// failed and has been printed.
int open_codec(void)
{
    int fd = pf_dev_open(ES8388_DEV_PATH, O_RDWR | O_CLOEXEC);
    if (fd < 0) {
        printf("can't open es8388(%s).\n", ES8388_DEV_PATH);
    }
    return fd;
}

} // namespace

// Accepts six rates only; 44100, for example, is refused with -1. Both outputs are written only on
// success, so a caller must check the result before using them. The code for request 0x02 is 4 at
// every supported rate.
int32_t sample_es8388_get_clk_ratio(uint32_t sample_rate, uint32_t *ratio, uint32_t *ratio_adc_lrclk)
{
    switch (sample_rate) {
    case 8000:
    case 12000:
        *ratio = 7;
        break;
    case 16000:
    case 24000:
        *ratio = 4;
        break;
    case 32000:
    case 48000:
        *ratio = 2;
        break;
    default:
        printf("[Func]:%s [Line]:%d [Info]:not support sample_rate:%d.\n", __func__, __LINE__,
               static_cast<int>(sample_rate));
        return -1;
    }
    *ratio_adc_lrclk = 4;
    return 0;
}

// The number is added to the request base, so 0x23 goes out as 0x40044523. The word carries no
// setting, yet the request still needs one to point at.
int32_t sample_es8388_soft_reset(int fd)
{
    uint32_t word = 0;
    ES8388_REQ(fd, 0x23, word, "es8388 reset failed");
    return 0;
}

int32_t sample_es8388_set_input_ctrl(int fd)
{
    uint32_t word = 0;
    set_field(&word, F_INPUT_SEL, 2, 0);
    ES8388_REQ(fd, 0x0B, word, "es83888 set left input fail.");
    ES8388_REQ(fd, 0x0C, word, "es83888 set right input fail.");
    set_field(&word, F_SWITCH, 1, 0);
    ES8388_REQ(fd, 0x19, word, "es83888 set left in power fail.");
    ES8388_REQ(fd, 0x1A, word, "es83888 set right in power fail.");
    ES8388_REQ(fd, 0x1B, word, "es83888 set left ADC power fail.");
    ES8388_REQ(fd, 0x1C, word, "es83888 set right ADC power fail.");
    return 0;
}

// Modes 1 to 3 make the codec master and need a supported rate. Other modes send only the master
// bit as 0 and never look at sample_rate, so a rate refused in mode 1 passes in mode 0.
int32_t sample_es8388_set_clk_mode(int fd, uint32_t work_mode, uint32_t sample_rate)
{
    uint32_t word = 0;
    if (work_mode == 1 || work_mode == 2 || work_mode == 3) {
        uint32_t ratio = 0;
        uint32_t ratio_adc_lrclk = 0;
        if (sample_es8388_get_clk_ratio(sample_rate, &ratio, &ratio_adc_lrclk) != 0) {
            return -1;
        }
        set_field(&word, F_RATIO, 5, ratio_adc_lrclk);
        ES8388_REQ(fd, 0x02, word, "es83888 set ADC LRCLK ratio fail.");
        // The ratio field is overwritten between requests. At 48000, request 0x02 gets 4 << 5 =
        // 0x80, while 0x00 and 0x01 get 2 << 5 = 0x40.
        set_field(&word, F_RATIO, 5, ratio);
        ES8388_REQ(fd, 0x00, word, "es83888 set ADC LRCLK ratio fail.");
        ES8388_REQ(fd, 0x01, word, "es83888 set DAC LRCLK ratio fail.");
        set_field(&word, F_MASTER, 1, 1);
    } else {
        set_field(&word, F_MASTER, 1, 0);
    }
    ES8388_REQ(fd, 0x05, word, "es83888 set master/slave fail.");
    return 0;
}

// Modes 2 and 4 set only the bit-clock direction, modes 3 and 5 set polarity as well, and other
// modes clear both.
int32_t sample_es8388_set_clk_polarity(int fd, uint32_t work_mode)
{
    uint32_t polarity = 0;
    uint32_t bclk_dir = 0;
    if (work_mode == 2 || work_mode == 4) {
        bclk_dir = 1;
    } else if (work_mode == 3 || work_mode == 5) {
        polarity = 1;
        bclk_dir = 1;
    }
    uint32_t word = 0;
    set_field(&word, F_POLARITY, 1, polarity);
    ES8388_REQ(fd, 0x03, word, "es83888 set ADC polarity or offset fail.");
    ES8388_REQ(fd, 0x04, word, "es83888 set DAC polarity or offset fail.");
    // Bit 10 has a different meaning for request 0x06, so the polarity must be replaced here. In
    // mode 2 the word goes from 0 to 0x400.
    set_field(&word, F_POLARITY, 1, bclk_dir);
    ES8388_REQ(fd, 0x06, word, "es83888 set bclk dir fail.");
    return 0;
}

int32_t sample_es8388_set_clk(int fd, uint32_t work_mode, uint32_t sample_rate)
{
    int32_t ret = sample_es8388_set_clk_mode(fd, work_mode, sample_rate);
    if (ret != 0) {
        return ret;
    }
    return sample_es8388_set_clk_polarity(fd, work_mode);
}

// Mode 2 with bit_width 1 sends 3 << 11 = 0x1800 as format, then adds 3 << 13 for a width word of
// 0x7800. bit_width is a code, 1 or 2, not a number of bits.
int32_t sample_es8388_set_data_ctrl(int fd, uint32_t work_mode, uint32_t bit_width)
{
    // This is the one step that refuses modes above 5; the clock steps before it treat them like
    // mode 0.
    if (work_mode > 5) {
        printf("[Func]:%s [Line]:%d [Info]:not support work_mode:%d.\n", __func__, __LINE__,
               static_cast<int>(work_mode));
        return -1;
    }
    uint32_t word = 0;
    set_field(&word, F_DATA_FMT, 2, work_mode <= 1 ? 0 : 3);
    ES8388_REQ(fd, 0x09, word, "es83888 set ADC format fail.");
    ES8388_REQ(fd, 0x0A, word, "es83888 set DAC format fail.");
    uint32_t width = 0;
    if (bit_width == 1) {
        width = 3;
    } else if (bit_width == 2) {
        width = 0;
    } else {
        printf("[Func]:%s [Line]:%d [Info]:not support bit_width:%d.\n", __func__, __LINE__,
               static_cast<int>(bit_width));
        return -1;
    }
    set_field(&word, F_DATA_WIDTH, 3, width);
    ES8388_REQ(fd, 0x07, word, "es83888 set ADC width fail.");
    ES8388_REQ(fd, 0x08, word, "es83888 set DAC width fail.");
    return 0;
}

int32_t sample_es8388_set_output_ctrl(int fd)
{
    uint32_t word = 0;
    set_field(&word, F_SWITCH, 1, 0);
    ES8388_REQ(fd, 0x1D, word, "es83888 set left DAC power fail.");
    ES8388_REQ(fd, 0x1E, word, "es83888 set right DAC power fail.");
    // The same bit is 0 for the DAC power requests and 1 for the output enables, so it has to
    // change between the two groups.
    set_field(&word, F_SWITCH, 1, 1);
    ES8388_REQ(fd, 0x1F, word, "es83888 set left out1 enable fail.");
    ES8388_REQ(fd, 0x20, word, "es83888 set right out1 enable fail.");
    ES8388_REQ(fd, 0x21, word, "es83888 set left out2 enable fail.");
    ES8388_REQ(fd, 0x22, word, "es83888 set right out2 enable fail.");
    return 0;
}

int32_t sample_es8388_set_input_volume(int fd)
{
    uint32_t word = 0;
    set_field(&word, F_VOLUME, 8, 0);
    ES8388_REQ(fd, 0x0D, word, "es83888 set left gain fail.");
    ES8388_REQ(fd, 0x0E, word, "es83888 set right gain fail.");
    set_field(&word, F_VOLUME, 8, 0);
    ES8388_REQ(fd, 0x0F, word, "es83888 set left ADC vol fail.");
    ES8388_REQ(fd, 0x10, word, "es83888 set right ADC vol fail.");
    set_field(&word, F_MUTE, 1, 0);
    ES8388_REQ(fd, 0x11, word, "es83888 set ADC unmute fail.");
    return 0;
}

// The output level is 30, sent as 30 << 17 = 0x3C0000. The request numbers run left out1, left
// out2, right out1, right out2, which is why the calls go 0x14, 0x16, 0x15, 0x17.
int32_t sample_es8388_set_output_volume(int fd)
{
    uint32_t word = 0;
    set_field(&word, F_VOLUME, 8, 30);
    ES8388_REQ(fd, 0x14, word, "es83888 set left out1 vol fail.");
    ES8388_REQ(fd, 0x16, word, "es83888 set right out1 vol fail.");
    ES8388_REQ(fd, 0x15, word, "es83888 set left out2 vol fail.");
    ES8388_REQ(fd, 0x17, word, "es83888 set right out2 vol fail.");
    // Clears the 30 left in the volume field, which the DAC requests would otherwise receive too.
    set_field(&word, F_VOLUME, 8, 0);
    ES8388_REQ(fd, 0x12, word, "es83888 set left DAC vol fail.");
    ES8388_REQ(fd, 0x13, word, "es83888 set right DAC vol fail.");
    set_field(&word, F_MUTE, 1, 0);
    ES8388_REQ(fd, 0x18, word, "es83888 set DAC unmute fail.");
    return 0;
}

// Returns 0 only when every step succeeded. After a failure the steps already done stay applied,
// as nothing is rolled back; a new call starts again from the reset.
int32_t sample_es8388_cfg_audio(uint32_t work_mode, uint32_t sample_rate, uint32_t bit_width)
{
    int fd = open_codec();
    if (fd < 0) {
        return -1;
    }
    // From here each step runs only while ret is 0, so the first error is the one returned and
    // control still reaches the close below.
    int32_t ret = sample_es8388_soft_reset(fd);
    if (ret == 0) {
        ret = sample_es8388_set_input_ctrl(fd);
    }
    if (ret == 0) {
        ret = sample_es8388_set_clk(fd, work_mode, sample_rate);
    }
    if (ret == 0) {
        ret = sample_es8388_set_data_ctrl(fd, work_mode, bit_width);
    }
    if (ret == 0) {
        ret = sample_es8388_set_output_ctrl(fd);
    }
    if (ret == 0) {
        ret = sample_es8388_set_input_volume(fd);
    }
    if (ret == 0) {
        ret = sample_es8388_set_output_volume(fd);
    }
    (void)pf_dev_close(fd);
    if (ret != 0) {
        return ret;
    }
    printf("Set es8388 ok: work_mode = %d, sample_rate = %d, bit_width = %d\n", static_cast<int>(work_mode),
           static_cast<int>(sample_rate), static_cast<int>(bit_width));
    return 0;
}

int32_t sample_es8388_reset_codec(void)
{
    int fd = open_codec();
    if (fd < 0) {
        return -1;
    }
    int32_t ret = sample_es8388_soft_reset(fd);
    (void)pf_dev_close(fd);
    return ret;
}
