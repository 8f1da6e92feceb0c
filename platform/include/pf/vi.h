// Video input: capture devices and channels. The attribute records are
// handed to the platform whole, as arrays of u32 words; the named indices
// below are the words the system and the platform agree on.
#pragma once

#include <cstddef>
#include <cstdint>

#include "pf/errors.h"
#include "pf/types.h"

constexpr uint32_t PF_VI_MAX_DEV = 8;
constexpr uint32_t PF_VI_MAX_CHN = 36;
// Channels 4d .. 4d + 3 belong to device d (a minor channel is the one
// after its channel).
constexpr uint32_t PF_VI_CHN_PER_DEV = 4;

struct vi_dev_attr {
    uint32_t word[23];
};
static_assert(sizeof(vi_dev_attr) == 92, "vi_dev_attr is 92 bytes");

enum vi_dev_attr_word : uint32_t {
    VI_DEV_WORD_MASK_MODE = 0, // what the mask step writes
    VI_DEV_WORD_WORK_MODE = 1,
    VI_DEV_WORD_MASK_0 = 2,
    VI_DEV_WORD_MASK_1 = 3,
    VI_DEV_WORD_SCAN = 4,
    VI_DEV_WORD_CLOCK_EDGE = 5,
    VI_DEV_WORD_DATA_SEQ = 10,
};

struct vi_chn_attr {
    uint32_t word[14];
};
static_assert(sizeof(vi_chn_attr) == 56, "vi_chn_attr is 56 bytes");

enum vi_chn_attr_word : uint32_t {
    VI_CHN_WORD_CAP_X = 0,
    VI_CHN_WORD_CAP_Y = 1,
    VI_CHN_WORD_CAP_W = 2,
    VI_CHN_WORD_CAP_H = 3,
    VI_CHN_WORD_DEST_W = 4,
    VI_CHN_WORD_DEST_H = 5,
    VI_CHN_WORD_CAP_SEL = 6,
    VI_CHN_WORD_CHN_MODE = 7,
    VI_CHN_WORD_PIX_FMT = 8,
    VI_CHN_WORD_MIRROR = 9,
    VI_CHN_WORD_FLIP = 10,
    VI_CHN_WORD_SCAN = 11,
    VI_CHN_WORD_SRC_RATE = 12, // -1: as captured
    VI_CHN_WORD_DST_RATE = 13, // -1: as captured
};

inline int32_t vi_chn_attr_cap_x(const vi_chn_attr &a)
{
    return static_cast<int32_t>(a.word[VI_CHN_WORD_CAP_X]);
}
inline int32_t vi_chn_attr_cap_y(const vi_chn_attr &a)
{
    return static_cast<int32_t>(a.word[VI_CHN_WORD_CAP_Y]);
}
inline uint32_t vi_chn_attr_cap_width(const vi_chn_attr &a)
{
    return a.word[VI_CHN_WORD_CAP_W];
}
inline uint32_t vi_chn_attr_cap_height(const vi_chn_attr &a)
{
    return a.word[VI_CHN_WORD_CAP_H];
}
inline uint32_t vi_chn_attr_dest_width(const vi_chn_attr &a)
{
    return a.word[VI_CHN_WORD_DEST_W];
}
inline uint32_t vi_chn_attr_dest_height(const vi_chn_attr &a)
{
    return a.word[VI_CHN_WORD_DEST_H];
}
inline uint32_t vi_chn_attr_pix_fmt(const vi_chn_attr &a)
{
    return a.word[VI_CHN_WORD_PIX_FMT];
}

int32_t pf_mpi_vi_set_dev_attr(uint32_t dev, const vi_dev_attr *attr);
int32_t pf_mpi_vi_get_dev_attr(uint32_t dev, vi_dev_attr *attr);
int32_t pf_mpi_vi_enable_dev(uint32_t dev);
int32_t pf_mpi_vi_disable_dev(uint32_t dev);
int32_t pf_mpi_vi_set_chn_attr(uint32_t chn, const vi_chn_attr *attr);
int32_t pf_mpi_vi_get_chn_attr(uint32_t chn, vi_chn_attr *attr);
int32_t pf_mpi_vi_set_minor_chn_attr(uint32_t chn, const vi_chn_attr *attr);
int32_t pf_mpi_vi_enable_chn(uint32_t chn);
int32_t pf_mpi_vi_disable_chn(uint32_t chn);
// How many captured frames the channel keeps for a direct reader.
int32_t pf_mpi_vi_get_frame_depth(uint32_t chn, uint32_t *depth);
int32_t pf_mpi_vi_set_frame_depth(uint32_t chn, uint32_t depth);
