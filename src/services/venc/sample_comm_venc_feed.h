// Encoder frame feeding: worker threads that send encoder channels the
// frames of processing channels with quantisation maps or region-of-interest
// maps attached, or keep scalable coding on with a fixed set of regions, and
// two operations on raw 4:2:0 pictures.
#pragma once

#include <cstdint>
#include <cstdio>

#include "media/sample_comm_sys.h"
#include "pf/venc.h"

constexpr uint32_t SAMPLE_VENC_FEED_MAX_VPSS_CHN = 4;
// The map threads drive at most this many channels.
constexpr int32_t SAMPLE_VENC_FEED_MAP_CHN_MAX = 2;
// Quantisation maps per channel, used in turn.
constexpr uint32_t SAMPLE_VENC_QPMAP_SLOTS = 8;

// A region of interest: two words not read here, the map value (0 to 3),
// then the rectangle in pixels.
struct venc_roi_rect {
    uint32_t word[2];
    uint32_t value;
    uint32_t x;
    uint32_t y;
    uint32_t width;
    uint32_t height;
};
static_assert(sizeof(venc_roi_rect) == 28);

// Entry i of the channel arrays pairs processing channel vpss_chn[i] of
// vpss_grp with encoder channel venc_chn[i]. `start` is read and written
// atomically; the rest is written before the thread starts.
struct venc_qpmap_thread_param {
    uint32_t start;
    uint32_t vpss_grp;
    uint32_t venc_chn[PF_VENC_MAX_CHN];
    uint32_t vpss_chn[SAMPLE_VENC_FEED_MAX_VPSS_CHN];
    pic_size size[PF_VENC_MAX_CHN];
    int32_t chn_cnt;
};

struct venc_roimap_thread_param {
    uint32_t start;
    uint32_t vpss_grp;
    uint32_t venc_chn[PF_VENC_MAX_CHN];
    uint32_t vpss_chn[SAMPLE_VENC_FEED_MAX_VPSS_CHN];
    pic_size size[PF_VENC_MAX_CHN];
    venc_roi_rect rois[PF_VENC_MAX_CHN];
    int32_t chn_cnt;
};

struct venc_rateauto_thread_param {
    uint32_t start;
    uint32_t venc_chn[PF_VENC_MAX_CHN];
    int32_t chn_cnt;
    uint32_t vpss_grp;
    uint32_t vpss_chn[PF_VENC_MAX_CHN];
};

// Bytes of a channel's maps for its payload and picture size (0 where the
// payload takes no such map, or a side is above 100000).
struct venc_feed_map_size {
    uint32_t qpmap;
    uint32_t skip_weight;
    uint32_t roimap;
    uint32_t roimap_stride; // bytes per map row
};
venc_feed_map_size sample_comm_venc_feed_map_size(uint32_t payload, pic_size size);

int32_t sample_comm_start_qpmap_send_thread(uint32_t vpss_grp, uint32_t *vpss_chn, uint32_t *venc_chn,
                                            int32_t cnt, pic_size *pic_sizes);
int32_t sample_comm_stop_qpmap_send_thread(void);
void *sample_comm_qpmap_send_frame_proc(void *param);

int32_t sample_comm_start_roimap_send_thread(uint32_t vpss_grp, uint32_t *vpss_chn, uint32_t *venc_chn,
                                             int32_t cnt, pic_size *pic_sizes, venc_roi_rect *roi_rects);
int32_t sample_comm_stop_roimap_send_thread(void);
void *sample_comm_send_roimap_frame_proc(void *param);

int32_t sample_comm_venc_start_rateauto(uint32_t *venc_chn, uint32_t cnt, uint32_t vpss_grp,
                                        uint32_t *vpss_chn);
int32_t sample_comm_venc_stop_rateauto(uint32_t *chn_list, uint32_t cnt);
void *sample_comm_venc_rateauto_stream_proc(void *param);

void sample_comm_venc_set_region(uint64_t word, uint32_t chn, venc_svc_region *region);
void sample_comm_venc_set_svc_param(uint32_t chn, venc_svc_param *param);

// Gives the 16 x 16 blocks of a rectangle (x, y, width, height in pixels)
// `value` (0 to 3) in a map of 2 bits per block, `stride` bytes a row.
void sample_comm_fill_roimap_rect(uint8_t *map, const uint32_t *roi_rect, uint32_t value, uint32_t stride);

// Reads one 4:2:0 planar picture: `height` rows of `width` luma bytes, then
// two chroma planes of height/2 rows of width/2 bytes. 0, or -1 when the
// file does not hold the whole picture (nothing is read then).
int32_t sample_comm_read_yuv420p_frame(FILE *file, uint8_t *y, uint8_t *u, uint8_t *v, uint32_t width,
                                       uint32_t height, uint32_t y_stride, uint32_t c_stride);

// Rewrites two chroma planes as V/U byte pairs, V first, running on from
// `u` into `v`. 0 or -1.
int32_t sample_comm_interleave_vu(uint8_t *u, int32_t width, uint8_t *v, void *unused, int32_t height);
