// Blob and contiguous-block records. vis_blob and vis_mem_info travel byte
// for byte inside engine driver requests (and inside the model record the
// driver reads in place), so their layout is fixed and pinned below.
#pragma once

#include <cstddef>
#include <cstdint>

// Blob element kinds, with element sizes of 1, 2 or 4 bytes; 17 and above
// are refused everywhere.
enum vis_blob_type : uint32_t {
    VIS_BLOB_TYPE_S32 = 0,
    VIS_BLOB_TYPE_U8 = 1,
    VIS_BLOB_TYPE_YVU420SP = 2,
    VIS_BLOB_TYPE_YVU422SP = 3,
    VIS_BLOB_TYPE_VEC_S32 = 4,
    VIS_BLOB_TYPE_SEQ_S32 = 5,
    VIS_BLOB_TYPE_PROPOSAL = 6,   // software proposal rows of four corners
    VIS_BLOB_TYPE_DETECT_OUT = 7, // the engine's detection/proposal output planes
    VIS_BLOB_TYPE_U16 = 8,
    VIS_BLOB_TYPE_S16 = 9,
    VIS_BLOB_TYPE_BBOX = 10,      // decoded boxes
    VIS_BLOB_TYPE_CLASS_NUM = 11, // per-class box counts, class-score pairs
    VIS_BLOB_TYPE_F32 = 12,       // 32-bit float matrices
    VIS_BLOB_TYPE_13 = 13,
    VIS_BLOB_TYPE_14 = 14,
    VIS_BLOB_TYPE_15 = 15,
    VIS_BLOB_TYPE_16 = 16,
    VIS_BLOB_TYPE_BUTT = 17,
};

struct vis_blob_whc {
    uint32_t width;
    uint32_t height;
    uint32_t chn;
};

struct vis_blob_seq {
    uint32_t dim;
    uint32_t pad;
    uint64_t virt_addr_step; // address of num u32 step counts
};

struct vis_blob {
    uint32_t type;
    uint32_t stride; // bytes per row, a multiple of 16
    uint64_t virt_addr;
    uint64_t phys_addr;
    uint32_t num;
    uint32_t pad;
    union {
        vis_blob_whc whc;
        vis_blob_seq seq;
    } shape;
};

static_assert(sizeof(vis_blob) == 48, "vis_blob is 48 bytes in driver requests");
static_assert(offsetof(vis_blob, type) == 0);
static_assert(offsetof(vis_blob, stride) == 4);
static_assert(offsetof(vis_blob, virt_addr) == 8);
static_assert(offsetof(vis_blob, phys_addr) == 16);
static_assert(offsetof(vis_blob, num) == 24);
static_assert(offsetof(vis_blob, shape) == 32);
static_assert(offsetof(vis_blob, shape.whc.width) == 32);
static_assert(offsetof(vis_blob, shape.whc.height) == 36);
static_assert(offsetof(vis_blob, shape.whc.chn) == 40);
static_assert(offsetof(vis_blob, shape.seq.dim) == 32);
static_assert(offsetof(vis_blob, shape.seq.virt_addr_step) == 40);

// A physically contiguous block.
struct vis_mem_info {
    uint64_t phys_addr;
    uint64_t virt_addr;
    uint32_t size;
    uint32_t pad;
};

static_assert(sizeof(vis_mem_info) == 24, "vis_mem_info is copied into driver requests");
static_assert(offsetof(vis_mem_info, phys_addr) == 0);
static_assert(offsetof(vis_mem_info, virt_addr) == 8);
static_assert(offsetof(vis_mem_info, size) == 16);
