/*
 * Wraps the platform's contiguous-memory and graphics calls with argument checks and error lines.
 * The two allocators share one checking routine and differ only in the platform function they hand
 * it. Drawing opens a graphics job, adds a cover per quadrilateral and ends the job, and a failure
 * in between cancels it. Apart from a constant table of element sizes nothing is kept between
 * calls, so the functions need no set-up of their own.
 */
#include "vis/sample_common_vis_mem.h"

#include <safe_mem_lib.h>

#include "common/vis_log.h"
#include "pf/sys.h"
#include "pf/vgs.h"

namespace
{

// Indexed directly by the blob type, so the order must follow the enumeration. A type added
// without a row here would read as 0 bytes, because missing initialisers become zero.
const uint8_t g_blob_data_byte_num[VIS_BLOB_TYPE_BUTT] = {
    4, // 0 s32 tensor
    1, // 1 u8 planes
    1, // 2 4:2:0 semi-planar
    1, // 3 4:2:2 semi-planar
    4, // 4 vector
    4, // 5 sequence
    4, // 6 proposal rows
    4, // 7 detection output
    4, // 8
    4, // 9
    4, // 10 decoded boxes
    4, // 11 per-class counts
    4, // 12 f32 matrix
    2, // 13
    1, // 14
    2, // 15
    2, // 16
};

// A filled four-corner cover; the line width matters only to outlines.
constexpr uint32_t SAMPLE_VGS_COVER_SOLID = 0;
constexpr uint32_t SAMPLE_VGS_COVER_LINE_WIDTH = 2;

// Both allocations check their outputs alike and hand back the processor
// address as a number; the lines are printed under the caller's name.
using mmz_alloc_fn = int32_t (*)(uint64_t *, void **, const char *, const char *, uint32_t);

// Runs the given allocator after checking both output pointers. The physical address is written by
// the allocator itself, the virtual one only after a return of 0, so on failure the caller's
// virt_addr keeps its old value.
int32_t malloc_with(const char *routine, mmz_alloc_fn alloc, const char *name, const char *zone,
                    uint64_t *phys_addr, uint64_t *virt_addr, uint32_t size)
{
    if (phys_addr == nullptr) {
        VIS_ERR_AT(routine, "phys_addr can't be null");
        return -1;
    }
    if (virt_addr == nullptr) {
        VIS_ERR_AT(routine, "virt_addr can't be null");
        return -1;
    }
    void *virt = nullptr;
    int32_t ret = alloc(phys_addr, &virt, name, zone, size);
    if (ret == 0) {
        *virt_addr = reinterpret_cast<uintptr_t>(virt);
    }
    return ret;
}

} // namespace

// The outer remainder turns a full step into 0 for sizes already aligned. With align 16, size 100
// gives 100 + (16 - 4) % 16 = 112, while 96 gives 96 + 16 % 16 = 96. The alignment need not be a
// power of two.
uint32_t sample_common_vis_align(uint32_t size, uint16_t align)
{
    // Must come before the arithmetic, since a remainder by zero is undefined.
    if (align == 0) {
        VIS_ERR("align can't be zero!");
        return 0;
    }
    if (size == 0 || size > SAMPLE_VIS_ALIGN_MAX_SIZE) {
        VIS_ERR("size(%u) must be [1, %u]", size, SAMPLE_VIS_ALIGN_MAX_SIZE);
        return 0;
    }
    return size + (align - size % align) % align;
}

int32_t sample_common_vis_malloc_mem(const char *name, const char *zone, uint64_t *phys_addr,
                                     uint64_t *virt_addr, uint32_t size)
{
    return malloc_with(__func__, pf_mpi_sys_mmz_alloc, name, zone, phys_addr, virt_addr, size);
}

int32_t sample_common_vis_malloc_cached(const char *name, const char *zone, uint64_t *phys_addr,
                                        uint64_t *virt_addr, uint32_t size)
{
    return malloc_with(__func__, pf_mpi_sys_mmz_alloc_cached, name, zone, phys_addr, virt_addr, size);
}

int32_t sample_common_vis_flush_cache(uint64_t phys_addr, uint64_t virt_addr, uint32_t size)
{
    // Only the virtual address is checked; the physical one and the size go to the platform as
    // given.
    if (virt_addr == 0) {
        VIS_ERR("virt_addr can't be null");
        return -1;
    }
    return pf_mpi_sys_flush_cache(phys_addr, reinterpret_cast<void *>(static_cast<uintptr_t>(virt_addr)),
                                  size);
}

int32_t sample_common_vis_get_blob_data_byte_num(vis_blob_type type, uint32_t *byte_num)
{
    if (byte_num == nullptr) {
        VIS_ERR("byte_num can't be null");
        return -1;
    }
    // The unsigned cast lets one comparison also reject negative values, which become very large,
    // before the table is indexed.
    if (static_cast<uint32_t>(type) >= VIS_BLOB_TYPE_BUTT) {
        VIS_ERR("Error: type should be [%d, %d)!", 0, static_cast<int>(VIS_BLOB_TYPE_BUTT));
        return -1;
    }
    *byte_num = g_blob_data_byte_num[type];
    return 0;
}

int32_t sample_common_vis_vgs_fill_rect(video_frame_info *frame_info, vis_rect_array *rect, uint32_t colour)
{
    if (frame_info == nullptr) {
        VIS_ERR("frame_info can't be null");
        return -1;
    }
    if (rect == nullptr) {
        VIS_ERR("rect can't be null");
        return -1;
    }
    // The count bounds the index into rect->quad in the loop below.
    if (rect->num > VIS_RECT_MAX_NUM) {
        VIS_ERR("rect->num can't lager than %u", VIS_RECT_MAX_NUM);
        return -1;
    }
    // Nothing to draw counts as success, and no job is opened that would have to be cancelled.
    if (rect->num == 0) {
        return 0;
    }
    vgs_handle handle = -1;
    int32_t ret = pf_mpi_vgs_begin_job(&handle);
    if (ret != 0) {
        VIS_ERR("Vgs begin job fail,Error(%#x)", static_cast<unsigned>(ret));
        return ret;
    }
    vgs_task task;
    (void)memset_s(&task, sizeof task, 0, sizeof task);
    ret = memcpy_s(&task.img_in, sizeof task.img_in, frame_info, sizeof *frame_info);
    if (ret != 0) {
        VIS_ERR("get img_in failed");
        (void)pf_mpi_vgs_cancel_job(handle);
        return ret;
    }
    // Input and output are the same frame, so the covers are painted over the picture in place.
    ret = memcpy_s(&task.img_out, sizeof task.img_out, frame_info, sizeof *frame_info);
    if (ret != 0) {
        VIS_ERR("get img_out failed");
        (void)pf_mpi_vgs_cancel_job(handle);
        return ret;
    }
    vgs_cover cover;
    (void)memset_s(&cover, sizeof cover, 0, sizeof cover);
    cover.cover_type = VGS_COVER_QUAD;
    cover.hollow = SAMPLE_VGS_COVER_SOLID;
    cover.line_width = SAMPLE_VGS_COVER_LINE_WIDTH;
    cover.color = colour;
    // Were the corner arrays to differ in size, the copy below would fail at run time or leave
    // corners of the previous cover in place.
    static_assert(sizeof cover.point == sizeof rect->quad[0], "a cover takes one quadrilateral's corners");
    // One cover record serves the whole loop: only its corners change, while type, colour and
    // width stay as set above.
    for (uint32_t i = 0; i < rect->num; ++i) {
        ret = memcpy_s(cover.point, sizeof cover.point, rect->quad[i], sizeof rect->quad[i]);
        if (ret != 0) {
            VIS_ERR("get point failed");
            (void)pf_mpi_vgs_cancel_job(handle);
            return ret;
        }
        // A failure on the third of five quadrilaterals, say, cancels the job with the two covers
        // already added.
        ret = pf_mpi_vgs_add_cover_task(handle, &task, &cover, 1);
        if (ret != 0) {
            VIS_ERR("pf_mpi_vgs_add_cover_task fail,Error(%#x)", static_cast<unsigned>(ret));
            (void)pf_mpi_vgs_cancel_job(handle);
            return ret;
        }
    }
    ret = pf_mpi_vgs_end_job(handle);
    if (ret != 0) {
        VIS_ERR("pf_mpi_vgs_end_job fail,Error(%#x)", static_cast<unsigned>(ret));
        (void)pf_mpi_vgs_cancel_job(handle);
        return ret;
    }
    return 0;
}
