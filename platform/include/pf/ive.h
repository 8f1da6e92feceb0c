// Image engine: images and data blocks as the engine reads them, its DMA
// task and the query that tells when a task has ended.
#pragma once

#include <cstddef>
#include <cstdint>

#include "pf/errors.h"
#include "pf/types.h"

// Image types 0 to 15; what each type holds is the engine's.
constexpr uint32_t PF_IVE_IMAGE_TYPE_NUM = 16;
constexpr uint32_t PF_IVE_IMAGE_TYPE_YUV420SP = 2;
constexpr uint32_t PF_IVE_IMAGE_TYPE_YUV422SP = 3;
constexpr uint32_t PF_IVE_IMAGE_TYPE_U8C3_PACKAGE = 10;
constexpr uint32_t PF_IVE_IMAGE_TYPE_U8C3_PLANAR = 11;

// The engine's answer to a query of a task that has not ended yet.
constexpr int32_t PF_ERR_IVE_BUSY = pf_err(PF_ID_IVE, 0x41);

struct ive_image {
    uint64_t phys_addr[3];
    uint64_t virt_addr[3];
    uint32_t stride[3]; // elements per row of each plane
    uint32_t width;
    uint32_t height;
    uint32_t type;
};
static_assert(sizeof(ive_image) == 72);
static_assert(offsetof(ive_image, phys_addr) == 0);
static_assert(offsetof(ive_image, virt_addr) == 24);
static_assert(offsetof(ive_image, stride) == 48);
static_assert(offsetof(ive_image, width) == 60);
static_assert(offsetof(ive_image, height) == 64);
static_assert(offsetof(ive_image, type) == 68);

// One side of a DMA task: a block of `height` rows of `width` bytes,
// `stride` bytes apart.
struct ive_data {
    uint64_t phys_addr;
    uint64_t virt_addr;
    uint32_t stride;
    uint32_t width;
    uint32_t height;
    uint32_t reserved;
};
static_assert(sizeof(ive_data) == 32);
static_assert(offsetof(ive_data, stride) == 16);
static_assert(offsetof(ive_data, width) == 20);
static_assert(offsetof(ive_data, height) == 24);

// DMA control: word 0 is the mode (0, a direct copy); the other words
// belong to the other modes.
struct ive_dma_ctrl {
    uint32_t mode;
    uint32_t word[5];
};
static_assert(sizeof(ive_dma_ctrl) == 24);

// One connected region of the engine's region labelling, in pixels of the
// picture it analysed.
struct ive_region {
    uint32_t area;
    uint16_t left;
    uint16_t right;
    uint16_t top;
    uint16_t bottom;
};
static_assert(sizeof(ive_region) == 12);

// The engine's region labelling result: the area threshold it used, then
// `region_num` regions (room for every count the byte can hold).
constexpr uint32_t PF_IVE_MAX_REGION_NUM = 255;
struct ive_ccblob {
    uint16_t cur_area_thr;
    int8_t label_status;
    uint8_t region_num;
    ive_region region[PF_IVE_MAX_REGION_NUM];
};
static_assert(offsetof(ive_ccblob, region_num) == 3);
static_assert(offsetof(ive_ccblob, region) == 4);
static_assert(sizeof(ive_ccblob) == 4 + 12 * PF_IVE_MAX_REGION_NUM);

using ive_handle = int32_t;

// Copies `src` into `dst` (same width and height). With `instant` the
// caller means to query the task until it ends.
int32_t pf_mpi_ive_dma(ive_handle *handle, const ive_data *src, const ive_data *dst, const ive_dma_ctrl *ctrl,
                       pf_bool instant);
// 0 with *finish set once the task has ended; PF_ERR_IVE_BUSY while it runs.
int32_t pf_mpi_ive_query(ive_handle handle, pf_bool *finish, pf_bool block);
