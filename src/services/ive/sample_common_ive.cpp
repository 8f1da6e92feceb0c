// Image-engine helpers: the media system for the engine, strides, plane
// layouts and the creation of images and memory blocks.
#include "services/ive/sample_common_ive.h"

#include <cstdio>
#include <cstdlib>

#include "common/vis_log.h"
#include "pf/sys.h"

namespace
{

// 1 while the media system is up through sample_common_ive_check_mpi_init, else 0. It has no lock,
// so the first check and the exit must not run at the same time on different threads.
uint32_t ive_mpi_init_flag = 0;

// Layout entry of the types that hold one or more planes of one element.
constexpr ive_plane_layout ONE_PLANE1 = {1, 1, {0, 0, 0}};

} // namespace

// Shuts the media system down before starting it, ignoring that result because there may be
// nothing to shut down. A direct call therefore restarts a running system, and it leaves
// ive_mpi_init_flag as it was.
int32_t sample_common_ive_mpi_init(void)
{
    (void)pf_mpi_sys_exit();
    int32_t ret = pf_mpi_sys_init();
    if (ret != 0) {
        VIS_ERR("pf_mpi_sys_init fail,Error(%#x)", static_cast<unsigned>(ret));
        return ret;
    }
    return 0;
}

// Starts the system on the first call and returns 1 at once on later ones. It never returns 0: a
// failed start ends the whole process.
uint32_t sample_common_ive_check_mpi_init(void)
{
    if (ive_mpi_init_flag != 0) {
        return ive_mpi_init_flag;
    }
    if (sample_common_ive_mpi_init() != 0) {
        VIS_ERR("Ive mpi init failed!");
        exit(-1);
    }
    ive_mpi_init_flag = 1;
    return 1;
}

void sample_common_ive_mpi_exit(void)
{
    if (ive_mpi_init_flag == 1) {
        if (pf_mpi_sys_exit() != 0) {
            VIS_ERR("Sys exit failed!");
            // The flag stays 1 here, so a later call tries the shutdown again.
            return;
        }
    }
    ive_mpi_init_flag = 0;
    VIS_INFO("ive mpi exit ok!\n");
}

// Works for any nonzero align, not just powers of two: width 1921 with align 16 gives 1936 / 16 *
// 16 = 1936, and width 100 gives 112. Callers that can't rule out bad arguments must compare the
// result with the error code.
uint32_t sample_common_ive_calc_stride(uint32_t width, uint8_t align)
{
    if (align == 0) {
        VIS_ERR("align can't be 0");
        return VIS_IVE_ERR_ILLEGAL_PARAM;
    }
    if (width == 0 || width > SAMPLE_IVE_MAX_WIDTH) {
        // This one line ends without a break before the colour reset.
        fprintf(stderr,
                "\033[0;31m [level]:%s,[func]:%s [line]:%d [info]:width(%u) must be in [1, %u]\033[0;39m\n",
                "Error", __func__, __LINE__, width, SAMPLE_IVE_MAX_WIDTH);
        return VIS_IVE_ERR_ILLEGAL_PARAM;
    }
    // In 64 bits: a width near the top of the range with a large align.
    uint64_t s = (static_cast<uint64_t>(width) + align - 1) / align * align;
    return static_cast<uint32_t>(s);
}

void sample_comm_ive_get_plane_layout(uint32_t height, uint32_t type, ive_plane_layout *layout)
{
    if (layout == nullptr) {
        return;
    }
    // Starts as one plane of one-byte elements; the cases below either change the element size or
    // replace the whole entry. Type 2 at height 1080 has planes of 1080 and 540 rows, and an odd
    // height rounds the second one down.
    ive_plane_layout l = ONE_PLANE1;
    l.rows[0] = height;
    switch (type) {
    case 2:
        l = {1, 2, {height, height / 2, 0}};
        break;
    case 3:
        l = {1, 2, {height, height, 0}};
        break;
    case 8:
    case 9:
        l.elem_size = 2;
        break;
    case 10:
        l.elem_size = 3;
        break;
    case 11:
        l = {1, 3, {height, height, height}};
        break;
    case 12:
    case 13:
        l.elem_size = 4;
        break;
    case 14:
    case 15:
        l.elem_size = 8;
        break;
    default: // 0, 1, 4 to 7, and 16 and above
        break;
    }
    *layout = l;
}

// Puts all planes in one block, so only the plane 0 addresses are the start of an allocation and
// can be used to free it. stride[0] must be set beforehand and is copied to the other planes;
// img->height must be the height the layout was made from.
int32_t sample_comm_ive_set_image_addr(ive_image *img, ive_plane_layout *layout, uint32_t cached)
{
    if (img == nullptr || layout == nullptr) {
        VIS_ERR("mmz malloc fail");
        return VIS_IVE_ERR_NULL_PTR;
    }
    uint32_t planes = layout->plane_cnt < 3 ? layout->plane_cnt : 3;
    uint64_t size = 0;
    for (uint32_t p = 0; p < planes; ++p) {
        img->stride[p] = img->stride[0];
        // Strides count elements, hence the factor elem_size. Type 2 with stride 1920 and height
        // 1080 needs 1920 * 1080 + 1920 * 540 = 3110400 bytes.
        size += static_cast<uint64_t>(img->stride[0]) * layout->elem_size * layout->rows[p];
    }
    // The platform takes a 32-bit size: a larger image cannot be allocated.
    if (size == 0 || size > UINT32_MAX) {
        VIS_ERR("mmz malloc fail");
        return VIS_IVE_ERR_ILLEGAL_PARAM;
    }
    void *virt = nullptr;
    int32_t ret = cached != 0 ? pf_mpi_sys_mmz_alloc_cached(&img->phys_addr[0], &virt, PF_NULL, PF_NULL,
                                                            static_cast<uint32_t>(size))
                              : pf_mpi_sys_mmz_alloc(&img->phys_addr[0], &virt, PF_NULL, PF_NULL,
                                                     static_cast<uint32_t>(size));
    if (ret != 0) {
        VIS_ERR("mmz malloc fail");
        return ret;
    }
    img->virt_addr[0] = reinterpret_cast<uintptr_t>(virt);
    // The three channels are interleaved within each pixel, so their addresses lie one byte apart
    // instead of a plane apart.
    if (img->type == PF_IVE_IMAGE_TYPE_U8C3_PACKAGE) {
        for (uint32_t p = 1; p < 3; ++p) {
            img->phys_addr[p] = img->phys_addr[0] + p;
            img->virt_addr[p] = img->virt_addr[0] + p;
        }
        return 0;
    }
    for (uint32_t p = 1; p < planes; ++p) {
        // Each plane starts height * stride bytes after the one before, 2073600 in the 1920x1080
        // case. No element size is needed, since the layouts with several planes use one-byte
        // elements.
        uint64_t step = static_cast<uint64_t>(img->height) * img->stride[p - 1];
        img->phys_addr[p] = img->phys_addr[p - 1] + step;
        img->virt_addr[p] = img->virt_addr[p - 1] + step;
    }
    return 0;
}

namespace
{

// func is the public function's name, so the log points to the entry called. Height is not
// checked: for types that allocate, a height of 0 is refused later as a size of 0.
int32_t check_create_args(ive_image *img, uint32_t type, uint32_t width, const char *func)
{
    if (img == nullptr) {
        VIS_ERR_AT(func, "img can't be null");
        return VIS_IVE_ERR_NULL_PTR;
    }
    if (type >= SAMPLE_IVE_IMAGE_TYPE_NUM) {
        VIS_ERR_AT(func, "type(%u) must be in [0, %u)!", type, SAMPLE_IVE_IMAGE_TYPE_NUM);
        return VIS_IVE_ERR_ILLEGAL_PARAM;
    }
    if (width == 0 || width > SAMPLE_IVE_MAX_WIDTH) {
        VIS_ERR_AT(func, "width(%u) must be in [1, %u]!", width, SAMPLE_IVE_MAX_WIDTH);
        return VIS_IVE_ERR_ILLEGAL_PARAM;
    }
    return 0;
}

// Must follow check_create_args, which keeps the stride call from returning its error code. The
// old record is overwritten, so memory it still refers to must be released first.
void set_geometry(ive_image *img, uint32_t type, uint32_t width, uint32_t height)
{
    *img = ive_image{}; // planes an image type does not use stay 0
    img->width = width;
    img->height = height;
    img->type = type;
    img->stride[0] = sample_common_ive_calc_stride(width, 16);
}

// Reads height, type and stride from the record, so set_geometry has to run first. On failure the
// geometry stays filled in.
int32_t alloc_planes(ive_image *img, uint32_t cached, const char *func)
{
    ive_plane_layout layout{};
    sample_comm_ive_get_plane_layout(img->height, img->type, &layout);
    int32_t ret = sample_comm_ive_set_image_addr(img, &layout, cached);
    if (ret != 0) {
        VIS_ERR_AT(func, "Err:%#x,sample_comm_ive_set_image_addr failed", static_cast<unsigned>(ret));
    }
    return ret;
}

} // namespace

int32_t sample_common_ive_create_image(ive_image *img, uint32_t type, uint32_t width, uint32_t height)
{
    if (int32_t e = check_create_args(img, type, width, __func__)) {
        return e;
    }
    set_geometry(img, type, width, height);
    // For the types returning early, the caller gets size and stride with all addresses 0 and has
    // to supply the addresses.
    switch (type) {
    case 4:
    case 5:
    case 6:
    case 7:
    case 11:
        return 0; // no memory of their own
    default:
        return alloc_planes(img, 0, __func__);
    }
}

// Takes only single-plane types with elements of 1, 2, 4 or 8 bytes. A refused type leaves the
// record with its geometry set and no memory, so the result must be checked.
int32_t sample_common_ive_create_image_by_cached(ive_image *img, uint32_t type, uint32_t width,
                                                 uint32_t height)
{
    if (int32_t e = check_create_args(img, type, width, __func__)) {
        return e;
    }
    set_geometry(img, type, width, height);
    switch (type) {
    case 0:
    case 1:
    case 8:
    case 9:
    case 12:
    case 13:
    case 14:
    case 15:
        return alloc_planes(img, 1, __func__);
    default:
        VIS_ERR("type(%u) is not support!", type);
        return VIS_IVE_ERR_ILLEGAL_PARAM;
    }
}

int32_t sample_common_ive_create_mem_info(vis_mem_info *mem_info, uint32_t size)
{
    if (mem_info == nullptr) {
        VIS_ERR("mem_info can't be null");
        return VIS_IVE_ERR_NULL_PTR;
    }
    // Stored before the allocation, so a nonzero size doesn't prove that there is memory; only a
    // return of 0 does.
    mem_info->size = size;
    void *virt = nullptr;
    int32_t ret = pf_mpi_sys_mmz_alloc(&mem_info->phys_addr, &virt, PF_NULL, PF_NULL, size);
    if (ret != 0) {
        VIS_ERR("Mmz Alloc fail,Error(%#x)", static_cast<unsigned>(ret));
        return ret;
    }
    mem_info->virt_addr = reinterpret_cast<uintptr_t>(virt);
    return 0;
}
