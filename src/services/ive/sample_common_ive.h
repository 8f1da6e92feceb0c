// Image-engine helpers: the media system brought up once for the engine,
// images and memory in contiguous memory with the plane layout of each image
// type, raw image files read and written row by row, region results turned
// into rectangles, and video frames copied into images by the engine's DMA.
#pragma once

#include <cstdint>
#include <cstdio>

#include "common/vis_rect.h"
#include "common/vis_status.h"
#include "common/vis_types.h"
#include "media/sample_comm_sys.h"
#include "pf/ive.h"
#include "pf/video_frame.h"

constexpr uint32_t SAMPLE_IVE_MAX_WIDTH = 4096;
constexpr uint32_t SAMPLE_IVE_IMAGE_TYPE_NUM = 16;

// Bytes per element, planes and rows of each plane of an image type.
struct ive_plane_layout {
    uint32_t elem_size;
    uint32_t plane_cnt;
    uint32_t rows[3];
};

int32_t sample_common_ive_mpi_init(void);
uint32_t sample_common_ive_check_mpi_init(void);
void sample_common_ive_mpi_exit(void);

// `width` rounded up to a multiple of `align`, or an error code in the same
// word.
uint32_t sample_common_ive_calc_stride(uint32_t width, uint8_t align);

void sample_comm_ive_get_plane_layout(uint32_t height, uint32_t type, ive_plane_layout *layout);
int32_t sample_comm_ive_set_image_addr(ive_image *img, ive_plane_layout *layout, uint32_t cached);
int32_t sample_common_ive_create_image(ive_image *img, uint32_t type, uint32_t width, uint32_t height);
int32_t sample_common_ive_create_image_by_cached(ive_image *img, uint32_t type, uint32_t width,
                                                 uint32_t height);
int32_t sample_common_ive_create_mem_info(vis_mem_info *mem_info, uint32_t size);

// The file holds the planes one after the other, rows without padding.
int32_t sample_common_ive_read_file(ive_image *img, FILE *fp);
int32_t sample_common_ive_write_file(ive_image *img, FILE *fp);

int32_t sample_common_ive_blob_to_rect(ive_ccblob *blob, vis_rect_array *rect, uint16_t max_rect_num,
                                       uint16_t area_step, pic_size src_pic_size, pic_size dst_pic_size);

int32_t sample_common_ive_dma_image(video_frame_info *frame_info, ive_image *dst, uint32_t instant);
