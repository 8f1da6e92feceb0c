// Video encoding sample services: encoder channels built from a compact
// request, and the threads that save what they produce to files.
#pragma once

#include <cstdint>
#include <cstdio>

#include "media/sample_comm_sys.h"
#include "pf/venc.h"

// An unsupported payload asked of the channel creation.
constexpr int32_t SAMPLE_VENC_ERR_NOT_SUPPORT = pf_err(PF_ID_VENC, PF_ERR_NOT_SUPPORT);
static_assert(static_cast<uint32_t>(SAMPLE_VENC_ERR_NOT_SUPPORT) == 0xA008800Cu);

// Room callers give sample_comm_venc_get_file_postfix.
constexpr uint8_t SAMPLE_VENC_POSTFIX_LEN = 10;

// The caller's channel request; the creation sets frame_rate, gop,
// rate_window and size itself.
struct venc_start_param {
    uint32_t frame_rate;
    uint32_t rate_window;
    uint32_t gop;
    pic_size size;
    pic_size_type size_type;
    uint32_t profile;   // H.264: 0 base, 1 main
    uint32_t share_buf; // H.264/H.265 codec word 8
    venc_gop_attr gop_attr;
    uint32_t payload_type;
    uint32_t rc_choice; // 0 to 6
};

// Channels.
int32_t sample_comm_venc_get_gop_attr(uint32_t gop_mode, venc_gop_attr *attr);
int32_t sample_comm_venc_get_file_postfix(uint32_t payload_type, char *postfix, uint8_t size);
int32_t sample_comm_venc_mem_config(void);
int32_t sample_comm_venc_create(uint32_t chn, venc_start_param *param);
int32_t sample_comm_venc_start(uint32_t chn, venc_start_param *param);
int32_t sample_comm_venc_stop(uint32_t chn);
int32_t sample_comm_venc_snap_start(uint32_t chn, pic_size *size, uint32_t flag);
int32_t sample_comm_venc_snap_stop(uint32_t chn);
int32_t sample_comm_venc_close_reencode(uint32_t chn);
// Writes the rate limits into entries 4, 7 and 8 of the nine rate-control
// words of a mode 5 or 15 channel.
void sample_comm_venc_set_rate_limits(uint32_t *rc_words, uint32_t frame_rate, pic_size_type size_type);

// Stream saving. One saving thread at a time: the plain one saves the
// listed channels to "stream_chn<position><postfix>" (JPEG: one file per
// picture), the layered one channels 0..cnt-1 by temporal layer.
struct venc_stream_thread_param {
    uint32_t start; // 1 runs the thread; read and written atomically
    uint32_t venc_chn[PF_VENC_MAX_CHN];
    int32_t chn_cnt;
};

int32_t sample_comm_venc_start_get_stream(uint32_t *chn_list, uint32_t cnt);
int32_t sample_comm_venc_start_get_stream_svc_t(uint32_t cnt);
int32_t sample_comm_venc_stop_get_stream(int32_t cnt);
void *sample_comm_venc_get_venc_stream_proc(void *param);
void *sample_comm_venc_get_venc_stream_proc_svc_t(void *param);

// Writes each pack's payload to `file` and flushes it; always 0.
int32_t sample_comm_venc_write_packs(FILE *file, venc_stream *stream);
// Writes a stream through the physical addresses of its packs, following a
// pack that wraps around the end of the channel's stream buffer; 0 or -1.
int32_t sample_comm_venc_save_stream_phys_addr(FILE *file, venc_stream_buf_info *buf, venc_stream *stream);

// The thumbnail embedded in a JPEG file: extraction into a held buffer, and
// saving it to another file.
int32_t sample_comm_venc_extract_thm(const char *path, uint32_t *len);
int32_t sample_comm_venc_save_thm(const char *src_path, const char *unused, const char *dst_path);
