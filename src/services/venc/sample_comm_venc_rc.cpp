// Rate control of encoder channels: the platform mode for each codec and
// choice, the words each mode takes, and the bit-rate and rate-limit tables
// by picture size.
#include "services/venc/sample_comm_venc_rc.h"

namespace
{

// a + k at 30 frames a second, scaled with the frame rate: a + F * k / 30.
struct rate_entry {
    uint32_t a;
    uint32_t k;
};

uint32_t rate_value(rate_entry e, uint32_t frame_rate)
{
    return e.a + (frame_rate * e.k) / 30;
}

constexpr pic_size_type RATE_SIZES[] = {PIC_640X360,   PIC_720X480,   PIC_1280X720,  PIC_1920X1080,
                                        PIC_2592X1944, PIC_3840X2160, PIC_4000X3000, PIC_7680X4320};
constexpr size_t RATE_ROWS = sizeof RATE_SIZES / sizeof RATE_SIZES[0];

// Row of a size in the tables below; the last row is every other size.
size_t rate_row(pic_size_type size_type)
{
    for (size_t i = 0; i < RATE_ROWS; ++i) {
        if (RATE_SIZES[i] == size_type) {
            return i;
        }
    }
    return RATE_ROWS;
}

// Bit rates, columns in the order of venc_bit_rate_column.
constexpr rate_entry BIT_RATES[RATE_ROWS + 1][VENC_BIT_RATE_COLUMNS] = {
    {{1024, 1024}, {1024, 1024}, {2048, 2048}, {15360, 2048}, {3072, 1024}},
    {{0, 1024}, {0, 1024}, {0, 1024}, {1024, 512}, {1024, 1024}},
    {{2048, 1024}, {2048, 1024}, {2048, 1024}, {2048, 1024}, {3072, 1024}},
    {{2048, 2048}, {2048, 2048}, {2048, 2048}, {2048, 2048}, {2048, 2048}},
    {{3072, 3072}, {3072, 3072}, {3072, 3072}, {3072, 3072}, {20480, 3072}},
    {{5120, 5120}, {5120, 5120}, {5120, 5120}, {5120, 5120}, {25600, 5120}},
    {{12288, 5120}, {10240, 5120}, {10240, 5120}, {10240, 5120}, {30720, 5120}},
    {{10240, 5120}, {20480, 5120}, {20480, 5120}, {20480, 5120}, {40960, 5120}},
    {{2048, 2048}, {2048, 2048}, {2048, 2048}, {15360, 2048}, {5120, 2048}},
};

// Rate limits L1, L2 and L3 (L3 does not scale), rows as above; the first
// row's size has none of its own and takes the last row's values.
struct rate_limits {
    rate_entry l1;
    rate_entry l2;
    uint32_t l3;
};
constexpr rate_limits LIMITS[RATE_ROWS + 1] = {
    {{24576, 2048}, {15360, 2048}, 5120}, {{1024, 512}, {1024, 512}, 256},
    {{2048, 1024}, {2048, 1024}, 512},    {{2048, 2048}, {2048, 2048}, 1024},
    {{4096, 3072}, {3072, 3072}, 2048},   {{8192, 5120}, {5120, 5120}, 3072},
    {{12288, 5120}, {10240, 5120}, 4096}, {{24576, 5120}, {15360, 5120}, 5120},
    {{24576, 2048}, {15360, 2048}, 5120},
};

constexpr uint32_t H264_MODES[] = {1, 2, 3, 5, 4, 7, 6};
constexpr uint32_t H265_MODES[] = {11, 12, 13, 15, 14, 17, 16};

} // namespace

uint32_t sample_comm_venc_bit_rate(venc_bit_rate_column column, uint32_t frame_rate, pic_size_type size_type)
{
    return rate_value(BIT_RATES[rate_row(size_type)][column], frame_rate);
}

void sample_comm_venc_set_rate_limits(uint32_t *rc_words, uint32_t frame_rate, pic_size_type size_type)
{
    const rate_limits &l = LIMITS[rate_row(size_type)];
    rc_words[4] = rate_value(l.l1, frame_rate);
    rc_words[7] = rate_value(l.l2, frame_rate);
    rc_words[8] = l.l3;
}

uint32_t sample_comm_venc_h26x_rc_mode(uint32_t payload_type, uint32_t rc_choice)
{
    if (rc_choice >= sizeof H264_MODES / sizeof H264_MODES[0]) {
        return 0;
    }
    return payload_type == PF_PT_H265 ? H265_MODES[rc_choice] : H264_MODES[rc_choice];
}

void sample_comm_venc_fill_rc_words(uint32_t *w, uint32_t rc_mode, const venc_start_param *param,
                                    uint32_t bit_rate)
{
    const uint32_t f = param->frame_rate;
    const uint32_t g = param->gop;
    const uint32_t r = param->rate_window;
    // clang-format off
    switch (rc_mode) {
    case 1: case 2: case 3: case 4: case 11: case 12: case 13: case 14:
        w[0] = g; w[1] = r; w[2] = f; w[3] = f; w[4] = bit_rate;
        break;
    case 5: case 15:
        w[0] = g; w[1] = r; w[2] = f; w[3] = f; w[5] = r; w[6] = 1;
        sample_comm_venc_set_rate_limits(w, f, param->size_type);
        break;
    case 7:
        w[0] = g; w[1] = r; w[2] = f; w[3] = f;
        break;
    case 17:
        w[0] = g; w[1] = r; w[2] = f; w[3] = f; w[4] = 0;
        break;
    case 6: case 16:
        w[0] = g; w[1] = f; w[2] = f; w[3] = 25; w[4] = 30; w[5] = 32;
        break;
    case 8:
        w[0] = r; w[1] = f; w[2] = f; w[3] = bit_rate;
        break;
    case 9:
        w[0] = r; w[1] = f; w[2] = 5; w[3] = bit_rate;
        break;
    case 10:
        w[0] = f; w[1] = f; w[2] = 95;
        break;
    default:
        break;
    }
    // clang-format on
}
