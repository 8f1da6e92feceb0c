// Video processing: groups fed by a bound source, up to four scaled
// channels each. Attribute records are arrays of u32 words.
#pragma once

#include <cstddef>
#include <cstdint>

#include "pf/errors.h"
#include "pf/types.h"
#include "pf/video_frame.h"

constexpr uint32_t PF_VPSS_MAX_GRP = 256;
constexpr uint32_t PF_VPSS_MAX_CHN = 4;

struct vpss_grp_attr {
    uint32_t word[18];
};
static_assert(sizeof(vpss_grp_attr) == 72, "vpss_grp_attr is 72 bytes");

enum vpss_grp_attr_word : uint32_t {
    VPSS_GRP_WORD_DCI = 0,
    VPSS_GRP_WORD_IE = 2,
    VPSS_GRP_WORD_MAX_W = 5,
    VPSS_GRP_WORD_MAX_H = 6,
    VPSS_GRP_WORD_PIX_FMT = 10,
    VPSS_GRP_WORD_DYNAMIC_RANGE = 11,
    VPSS_GRP_WORD_SRC_RATE = 16,
    VPSS_GRP_WORD_DST_RATE = 17,
};

inline uint32_t vpss_grp_attr_max_width(const vpss_grp_attr &a)
{
    return a.word[VPSS_GRP_WORD_MAX_W];
}
inline uint32_t vpss_grp_attr_max_height(const vpss_grp_attr &a)
{
    return a.word[VPSS_GRP_WORD_MAX_H];
}
inline uint32_t vpss_grp_attr_pix_fmt(const vpss_grp_attr &a)
{
    return a.word[VPSS_GRP_WORD_PIX_FMT];
}

struct vpss_chn_attr {
    uint32_t word[24];
};
static_assert(sizeof(vpss_chn_attr) == 96, "vpss_chn_attr is 96 bytes");

enum vpss_chn_attr_word : uint32_t {
    VPSS_CHN_WORD_MODE = 2,
    VPSS_CHN_WORD_WIDTH = 3,
    VPSS_CHN_WORD_HEIGHT = 4,
    VPSS_CHN_WORD_DEPTH = 5, // frames the channel keeps for its readers
    VPSS_CHN_WORD_SCALE_6 = 6,
    VPSS_CHN_WORD_PIX_FMT = 9,
    VPSS_CHN_WORD_DYNAMIC_RANGE = 10,
    VPSS_CHN_WORD_SRC_RATE = 11,
    VPSS_CHN_WORD_DST_RATE = 12,
    VPSS_CHN_WORD_COEF_0 = 13, // 13 .. 16
    VPSS_CHN_WORD_BORDER_COLOR = 17,
    VPSS_CHN_WORD_BORDER = 18,
};

inline uint32_t vpss_chn_attr_width(const vpss_chn_attr &a)
{
    return a.word[VPSS_CHN_WORD_WIDTH];
}
inline uint32_t vpss_chn_attr_height(const vpss_chn_attr &a)
{
    return a.word[VPSS_CHN_WORD_HEIGHT];
}
inline uint32_t vpss_chn_attr_pix_fmt(const vpss_chn_attr &a)
{
    return a.word[VPSS_CHN_WORD_PIX_FMT];
}

int32_t pf_mpi_vpss_create_grp(uint32_t grp, const vpss_grp_attr *attr);
int32_t pf_mpi_vpss_destroy_grp(uint32_t grp);
int32_t pf_mpi_vpss_start_grp(uint32_t grp);
int32_t pf_mpi_vpss_stop_grp(uint32_t grp);
int32_t pf_mpi_vpss_set_chn_attr(uint32_t grp, uint32_t chn, const vpss_chn_attr *attr);
int32_t pf_mpi_vpss_get_chn_attr(uint32_t grp, uint32_t chn, vpss_chn_attr *attr);
int32_t pf_mpi_vpss_enable_chn(uint32_t grp, uint32_t chn);
int32_t pf_mpi_vpss_disable_chn(uint32_t grp, uint32_t chn);
// Takes the oldest queued frame of a running channel. timeout_ms: -1 waits,
// 0 polls, above 0 waits at most that long. The frame's processor
// addresses are 0: map it with pf_mpi_sys_mmap. It is the caller's until
// pf_mpi_vpss_release_chn_frame.
int32_t pf_mpi_vpss_get_chn_frame(uint32_t grp, uint32_t chn, video_frame_info *frame, int32_t timeout_ms);
int32_t pf_mpi_vpss_release_chn_frame(uint32_t grp, uint32_t chn, const video_frame_info *frame);
