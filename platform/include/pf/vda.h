// Video detection: a channel analyses the pictures bound to it for motion
// or for occlusion of the lens and queues one result per picture.
#pragma once

#include <cstddef>
#include <cstdint>

#include "pf/errors.h"
#include "pf/types.h"

constexpr uint32_t VDA_MAX_CHN = 128;
constexpr uint32_t VDA_MAX_WIDTH = 960;
constexpr uint32_t VDA_MAX_HEIGHT = 960;
constexpr uint32_t VDA_OD_RGN_NUM_MAX = 4;

// Kinds of detection (word 0 of the channel attributes).
constexpr uint32_t VDA_WORK_MODE_MD = 0;
constexpr uint32_t VDA_WORK_MODE_OD = 1;

// Channel attributes by word: word 0 the kind, words 40 and 41 the picture
// width and height; the words between are the kind's settings:
//   motion: 1 algorithm, 2 macroblock size, 3 macroblock difference width
//     (0: one byte, else two), 4 reference mode, 5 most objects reported,
//     6 reference interval, 7 background weight, 8 macroblock alarm
//     difference, 9 pixel alarm difference;
//   occlusion: 1 region count (1..4), then per region 8 words from word 2:
//     x, y, width, height, alarm difference, area percent, occlusion and
//     uncover counts; 34 algorithm, 38 reference interval, 39 weight.
constexpr uint32_t VDA_CHN_ATTR_WORDS = 42;
constexpr uint32_t VDA_ATTR_WIDTH = 40;
constexpr uint32_t VDA_ATTR_HEIGHT = 41;
struct vda_chn_attr {
    uint32_t word[VDA_CHN_ATTR_WORDS];
};
static_assert(sizeof(vda_chn_attr) == 168);

struct vda_mb_sad_data {
    uint32_t stride;      // bytes from one macroblock row to the next
    uint32_t mb_sad_bits; // 0: one byte a macroblock, else two
    void *addr;
};

struct vda_obj {
    uint16_t upper_left_x;
    uint16_t upper_left_y;
    uint16_t lower_right_x;
    uint16_t lower_right_y;
};
static_assert(sizeof(vda_obj) == 8);

struct vda_obj_data {
    uint32_t obj_num;
    uint32_t reserved;
    vda_obj *obj;
    uint32_t idx_of_max_obj;
    uint32_t size_of_max_obj;
    uint32_t size_of_total_obj;
};

struct vda_md_data {
    uint32_t mb_sad_valid;
    uint32_t reserved;
    vda_mb_sad_data mb_sad_data;
    uint32_t obj_valid;
    uint32_t reserved2;
    vda_obj_data obj_data;
    uint32_t pixel_num_valid;
    uint32_t alarm_pixel_cnt;
};

struct vda_od_data {
    uint32_t rgn_num;
    uint32_t rgn_alarm_en[VDA_OD_RGN_NUM_MAX];
};

// One result; its pointers stay valid until it is released.
struct vda_data {
    union {
        vda_md_data md_data;
        vda_od_data od_data;
    } data;
    uint32_t mb_width;  // macroblock columns
    uint32_t mb_height; // macroblock rows
};
static_assert(offsetof(vda_md_data, mb_sad_data) == 8);
static_assert(offsetof(vda_data, mb_width) == sizeof(vda_md_data));

int32_t pf_mpi_vda_create_chn(uint32_t chn, const vda_chn_attr *attr);
int32_t pf_mpi_vda_destroy_chn(uint32_t chn);
int32_t pf_mpi_vda_start_recv_pic(uint32_t chn);
int32_t pf_mpi_vda_stop_recv_pic(uint32_t chn);
// A descriptor that is readable while results wait to be taken; negative on
// refusal.
int32_t pf_mpi_vda_get_fd(uint32_t chn);
// The oldest result; `milli_sec` -1 waits without limit, 0 not at all.
int32_t pf_mpi_vda_get_data(uint32_t chn, vda_data *data, int32_t milli_sec);
// Gives back the oldest result taken.
int32_t pf_mpi_vda_release_data(uint32_t chn, const vda_data *data);
// Takes the current picture as the occlusion region's reference again.
int32_t pf_mpi_vda_reset_od_rgn(uint32_t chn, uint32_t rgn);
