// Motion and occlusion detection on a processing channel's pictures: a
// detection channel with fixed settings, bound to processing group 0, and
// one reader thread per kind printing each result on the console.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstdio>

#include "pf/vda.h"

// A reader's record: run flag (1 running; the controlling thread clears
// it, the reader reads it, both without a lock) and its channel.
struct vda_md_thread {
    std::atomic<uint32_t> run;
    uint32_t vda_chn;
};
struct vda_od_thread {
    std::atomic<uint32_t> run;
    uint32_t vda_chn;
};
static_assert(std::atomic<uint32_t>::is_always_lock_free);
static_assert(sizeof(std::atomic<uint32_t>) == 4 && alignof(std::atomic<uint32_t>) == 4);

struct sample_vda_size {
    uint32_t width;
    uint32_t height;
};

constexpr uint32_t SAMPLE_VDA_MAX_SIDE = 960;

int32_t sample_common_vda_md_start(uint32_t vda_chn, uint32_t vpss_chn, const sample_vda_size *size);
int32_t sample_common_vda_md_stop(uint32_t vda_chn, uint32_t vpss_chn);
int32_t sample_common_vda_od_start(uint32_t vda_chn, uint32_t vpss_chn, const sample_vda_size *size);
int32_t sample_common_vda_od_stop(uint32_t vda_chn, uint32_t vpss_chn);
int32_t sample_common_vda_set_vpss_bind(uint32_t vda_chn, uint32_t vpss_chn);
void sample_common_vda_end_threads(void);

// Reader bodies; the argument is the kind's record.
void *sample_common_vda_md_get_result(void *arg);
void *sample_common_vda_od_get_result(void *arg);

// Printers of one result.
void sample_comm_vda_md_prt_result(uint32_t vda_chn, FILE *stream);
int32_t sample_common_vda_md_prt_sad(FILE *stream, const vda_data *data);
int32_t sample_common_vda_md_prt_obj(FILE *stream, const vda_data *data);
int32_t sample_common_vda_md_prt_ap(FILE *stream, const vda_data *data);
int32_t sample_common_vda_od_prt(FILE *stream, const vda_data *data);
