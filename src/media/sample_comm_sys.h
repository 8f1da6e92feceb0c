// System-level helpers of the media sample library: the media system and its
// buffer pools, picture sizes by type, memory zones, bindings between media
// modules and register access through "/dev/mem".
#pragma once

#include <cstdint>

#include "pf/bind.h"
#include "pf/sys.h"
#include "pf/vb.h"

// Picture-size types 0 to 29 (sample_comm_sys_get_pic_size gives each size).
enum pic_size_type : uint32_t {
    PIC_352X288 = 0,
    PIC_640X360 = 1,
    PIC_720X576 = 2,
    PIC_720X480 = 3,
    PIC_960X576 = 4,
    PIC_1280X720 = 5,
    PIC_1920X1080 = 6,
    PIC_720X480_B = 7,
    PIC_720X576_B = 8,
    PIC_800X600 = 9,
    PIC_1024X768 = 10,
    PIC_1280X1024 = 11,
    PIC_1366X768 = 12,
    PIC_1440X900 = 13,
    PIC_1280X800 = 14,
    PIC_1600X1200 = 15,
    PIC_1680X1050 = 16,
    PIC_1920X1200 = 17,
    PIC_640X480 = 18,
    PIC_1920X2160 = 19,
    PIC_2560X1440 = 20,
    PIC_2560X1600 = 21,
    PIC_2592X1520 = 22,
    PIC_2592X1944 = 23,
    PIC_3840X2160 = 24,
    PIC_4096X2160 = 25,
    PIC_3000X3000 = 26,
    PIC_4000X3000 = 27,
    PIC_7680X4320 = 28,
    PIC_3840X8640 = 29,
    PIC_SIZE_BUTT = 30,
};

struct pic_size {
    uint32_t width;
    uint32_t height;
};

// The module pool that the system exit releases.
constexpr uint32_t SAMPLE_SYS_EXIT_MOD_POOL = 4;

int32_t sample_comm_sys_get_pic_size(pic_size_type type, pic_size *size);
int32_t sample_comm_sys_init(vb_config *cfg);
int32_t sample_comm_sys_init_with_vb_supplement(vb_config *cfg, uint32_t supplement_config);
int32_t sample_comm_sys_exit(void);
int32_t sample_comm_sys_mem_config(void);

int32_t sample_comm_vi_bind_vo(int32_t vi_dev, int32_t vi_chn, int32_t vo_layer, int32_t vo_chn);
int32_t sample_comm_vi_un_bind_vo(int32_t vi_dev, int32_t vi_chn, int32_t vo_layer, int32_t vo_chn);
int32_t sample_comm_vi_bind_vpss(int32_t vi_dev, int32_t vi_chn, int32_t vpss_grp, int32_t vpss_chn);
int32_t sample_comm_vi_un_bind_vpss(int32_t vi_dev, int32_t vi_chn, int32_t vpss_grp, int32_t vpss_chn);
int32_t sample_comm_vi_bind_venc(int32_t vi_dev, int32_t vi_chn, int32_t venc_chn);
int32_t sample_comm_vi_un_bind_venc(int32_t vi_dev, int32_t vi_chn, int32_t venc_chn);
int32_t sample_comm_vpss_bind_vo(int32_t vpss_grp, int32_t vpss_chn, int32_t vo_layer, int32_t vo_chn);
int32_t sample_comm_vpss_un_bind_vo(int32_t vpss_grp, int32_t vpss_chn, int32_t vo_layer, int32_t vo_chn);
int32_t sample_comm_vpss_bind_venc(int32_t vpss_grp, int32_t vpss_chn, int32_t venc_chn);
int32_t sample_comm_vpss_un_bind_venc(int32_t vpss_grp, int32_t vpss_chn, int32_t venc_chn);
int32_t sample_comm_vdec_bind_vpss(int32_t vdec_chn, int32_t vpss_grp);
int32_t sample_comm_vdec_un_bind_vpss(int32_t vdec_chn, int32_t vpss_grp);
int32_t sample_comm_vo_bind_vo(int32_t src_layer, int32_t src_chn, int32_t dst_layer, int32_t dst_chn);
// Unbinds the destination from the source that sample_comm_vo_bind_vo gave
// it; with none known the platform is asked with no source and refuses.
int32_t sample_comm_vo_un_bind_vo(int32_t dst_layer, int32_t dst_chn);

// Register access through "/dev/mem".
// The address of the first byte of `size` bytes at `phys_addr`, or null.
void *sample_sys_io_mmap(uint64_t phys_addr, uint32_t size);
int32_t sample_sys_io_munmap(uint64_t virt_addr, uint32_t size);
int32_t sample_sys_set_reg(uint64_t phys_addr, uint32_t value);
int32_t sample_sys_get_reg(uint64_t phys_addr, uint32_t *value);
