/*
 * Prepares input for a matrix operation: it fills two float matrices with a simple ramp and, where
 * asked, index blobs that name every second row. A blob's addresses, type, shape and stride are
 * checked before it is filled, because the fills write through its virtual address by those very
 * fields. Each fill ends with a cache flush over stride times height bytes. Filling the indices
 * needs the matrices' heights but not their contents, so the two steps may run in either order.
 * Separately, a flag remembers whether the platform's system module has been initialised, so that
 * repeated requests do it once.
 */
#include "vis/sample_common_mau.h"

#include <cstdlib>
#include <cstring>

#include "common/vis_log.h"
#include "common/vis_status.h"
#include "pf/sys.h"
#include "vis/sample_common_vis_mem.h"

namespace
{

constexpr int32_t MAU_ERR_ILLEGAL_PARAM = static_cast<int32_t>(VIS_MATRIX_ERR_ILLEGAL_PARAM);
constexpr int32_t MAU_ERR_NULL_PTR = static_cast<int32_t>(VIS_MATRIX_ERR_NULL_PTR);

// Zero until an initialisation has succeeded, and again from the moment an exit is requested.
uint32_t mau_mpi_init_flag = 0;

// Address, type, num and chn rules shared by matrix and index blobs.
int32_t check_blob_head(const vis_blob *blob, uint32_t type, const char *routine)
{
    if (blob->virt_addr == 0) {
        VIS_ERR_AT(routine, "Error, blob->virt_addr can't be zero!");
        return MAU_ERR_ILLEGAL_PARAM;
    }
    if (blob->phys_addr == 0) {
        VIS_ERR_AT(routine, "Error, blob->phys_addr can't be zero!");
        return MAU_ERR_ILLEGAL_PARAM;
    }
    // Only the physical address must be aligned; the virtual one is merely tested for zero, which
    // is why the fills store their elements with memcpy.
    if (blob->phys_addr % SAMPLE_MAU_ADDR_ALIGN != 0) {
        VIS_ERR_AT(routine, "Error(%#x),blob->phys_addr(%llu) should be %u bytes aligned",
                   MAU_ERR_ILLEGAL_PARAM, static_cast<unsigned long long>(blob->phys_addr),
                   SAMPLE_MAU_ADDR_ALIGN);
        return MAU_ERR_ILLEGAL_PARAM;
    }
    if (blob->type != type) {
        VIS_ERR_AT(routine, "Error(%#x),blob->type(%d) must be %d", MAU_ERR_ILLEGAL_PARAM,
                   static_cast<int>(blob->type), static_cast<int>(type));
        return MAU_ERR_ILLEGAL_PARAM;
    }
    if (blob->num != 1) {
        VIS_ERR_AT(routine, "Error(%#x),blob->num(%u) must be 1", MAU_ERR_ILLEGAL_PARAM, blob->num);
        return MAU_ERR_ILLEGAL_PARAM;
    }
    // With `num` and `chn` both 1 the blob is a single plane, which the fills and the flush size
    // of stride times height rely on.
    if (blob->shape.whc.chn != 1) {
        VIS_ERR_AT(routine, "Error(%#x),blob->shape.whc.chn(%u) must be 1", MAU_ERR_ILLEGAL_PARAM,
                   blob->shape.whc.chn);
        return MAU_ERR_ILLEGAL_PARAM;
    }
    return 0;
}

// Call this only after the width has been checked against its maximum, as both blob checks do; the
// row size below depends on that bound. If the alignment were 16, a width of 5 would make 20 bytes
// a row and a least stride of 32.
int32_t check_blob_stride(const vis_blob *blob, const char *routine)
{
    if (blob->stride % SAMPLE_MAU_STRIDE_ALIGN != 0) {
        VIS_ERR_AT(routine, "Error(%#x),blob->stride(%u) should be %u bytes aligned", MAU_ERR_ILLEGAL_PARAM,
                   blob->stride, SAMPLE_MAU_STRIDE_ALIGN);
        return MAU_ERR_ILLEGAL_PARAM;
    }
    // Widths are bounded above, so four bytes an element fit in 32 bits.
    const uint32_t row_bytes = blob->shape.whc.width * 4;
    uint32_t min_stride = sample_common_vis_align(row_bytes, SAMPLE_MAU_STRIDE_ALIGN);
    if (min_stride == 0 && row_bytes != 0) {
        // The alignment helper refuses rows this long; a stride below the
        // row would still let the filling write past the blob.
        min_stride =
            (row_bytes + SAMPLE_MAU_STRIDE_ALIGN - 1) / SAMPLE_MAU_STRIDE_ALIGN * SAMPLE_MAU_STRIDE_ALIGN;
    }
    // A stride of 0 passes the alignment test above, so it has to be refused here.
    if (blob->stride == 0 || blob->stride < min_stride) {
        VIS_ERR_AT(routine,
                   "Error(%#x), blob->stride(%u) can't be 0 and should be equal to or greater than %u",
                   MAU_ERR_ILLEGAL_PARAM, blob->stride, min_stride);
        return MAU_ERR_ILLEGAL_PARAM;
    }
    return 0;
}

// The flush helper takes a 32-bit size; a larger blob cannot be flushed.
int32_t flush_blob(const vis_blob *blob)
{
    // Multiplied in 64 bits so that an oversized blob is seen before narrowing: 65536 times 65536
    // would wrap to 0 in 32 bits and flush nothing. The stride, not the width, is used, so row
    // padding is counted.
    const uint64_t bytes = static_cast<uint64_t>(blob->stride) * blob->shape.whc.height;
    if (bytes > UINT32_MAX) {
        return MAU_ERR_ILLEGAL_PARAM;
    }
    return sample_common_vis_flush_cache(blob->phys_addr, blob->virt_addr, static_cast<uint32_t>(bytes));
}

// The exit comes first so that the init does not meet a state left by an earlier one; if the exit
// fails, the init is not tried.
int32_t sample_vis_mau_mpi_init()
{
    int32_t ret = pf_mpi_sys_exit();
    if (ret != 0) {
        VIS_ERR("Error(%#x):pf_mpi_sys_exit failed!", ret);
        return ret;
    }
    ret = pf_mpi_sys_init();
    if (ret != 0) {
        VIS_ERR("Error(%#x):pf_mpi_sys_init failed!", ret);
        return ret;
    }
    return 0;
}

// `src` is dereferenced without a test here, so the caller has to rule out null first.
int32_t sample_vis_mau_set_idx_info_check_param(mau_src_idx *src_idx, mau_ctrl *ctrl, mau_src *src)
{
    if (ctrl == nullptr) {
        VIS_ERR("Error, ctrl is PF_NULL!");
        return MAU_ERR_NULL_PTR;
    }
    if (src_idx == nullptr) {
        VIS_ERR("Error, src_idx is PF_NULL!");
        return MAU_ERR_NULL_PTR;
    }
    // The filling compares this flag with exactly 1, so a value such as 2 would otherwise skip the
    // index without a word.
    if (ctrl->has_left_idx > 1) {
        VIS_ERR("Error(%#x),ctrl->has_left_idx(%d) must be [%d, %d]", MAU_ERR_ILLEGAL_PARAM,
                static_cast<int>(ctrl->has_left_idx), 0, 1);
        return MAU_ERR_ILLEGAL_PARAM;
    }
    if (ctrl->has_right_idx > 1) {
        VIS_ERR("Error(%#x),ctrl->has_right_idx(%d) must be [%d, %d]", MAU_ERR_ILLEGAL_PARAM,
                static_cast<int>(ctrl->has_right_idx), 0, 1);
        return MAU_ERR_ILLEGAL_PARAM;
    }
    // Both heights are checked even when no index is asked for. A height of 0 would make the
    // last-row number in `fill_idx`, height minus 1, wrap around.
    const uint32_t lh = src->left_matrix.shape.whc.height;
    if (lh == 0 || lh > SAMPLE_MAU_MATRIX_MAX_HEIGHT) {
        VIS_ERR("left_matrix_height(%u) must be (0, %u]", lh, SAMPLE_MAU_MATRIX_MAX_HEIGHT);
        return MAU_ERR_ILLEGAL_PARAM;
    }
    const uint32_t rh = src->right_matrix.shape.whc.height;
    if (rh == 0 || rh > SAMPLE_MAU_MATRIX_MAX_HEIGHT) {
        VIS_ERR("right_matrix_height(%u) must be (0, %u]", rh, SAMPLE_MAU_MATRIX_MAX_HEIGHT);
        return MAU_ERR_ILLEGAL_PARAM;
    }
    // An index blob is looked at only when its flag is set, so an unused one may be left unfilled.
    if (ctrl->has_left_idx == 1) {
        int32_t ret = sample_vis_mau_check_src_idx_blob_info(&src_idx->left_idx);
        if (ret != 0) {
            VIS_ERR("Error(%#x), sample_vis_mau_check_src_idx_left_matrix fail", ret);
            return ret;
        }
    }
    if (ctrl->has_right_idx == 1) {
        int32_t ret = sample_vis_mau_check_src_idx_blob_info(&src_idx->right_idx);
        if (ret != 0) {
            VIS_ERR("Error(%#x), sample_vis_mau_check_src_idx_right_matrix fail", ret);
            return ret;
        }
    }
    return 0;
}

// Entry i selects row 2i, or the last row once 2i runs past it.
int32_t fill_idx(vis_blob *idx, uint32_t matrix_height)
{
    auto *entries = reinterpret_cast<uint8_t *>(static_cast<uintptr_t>(idx->virt_addr));
    for (uint32_t i = 0; i < idx->shape.whc.width; ++i) {
        // For a matrix of 5 rows and 4 entries this gives 0, 2, 4, 4: the last entry would be 6
        // and is held at row 4. Doubling in 64 bits keeps a large `i` from wrapping back to a
        // small row.
        const uint64_t twice = 2ull * i;
        const uint32_t v = twice < matrix_height ? static_cast<uint32_t>(twice) : matrix_height - 1;
        memcpy(entries + static_cast<size_t>(i) * sizeof v, &v, sizeof v);
    }
    // The entries were written through the processor's address; the flush brings them to the
    // memory behind the physical one.
    int32_t ret = flush_blob(idx);
    if (ret != 0) {
        VIS_ERR_AT("sample_vis_mau_set_idx_info", "Error,flush cache failed!");
    }
    return ret;
}

int32_t fill_matrix(vis_blob *m)
{
    auto *base = reinterpret_cast<uint8_t *>(static_cast<uintptr_t>(m->virt_addr));
    for (uint32_t r = 0; r < m->shape.whc.height; ++r) {
        // Rows start a stride apart, not a width apart, and the padding between them is left as it
        // was.
        uint8_t *row = base + static_cast<size_t>(r) * m->stride;
        for (uint32_t c = 0; c < m->shape.whc.width; ++c) {
            // Row 0 reads 1, 2, 3 and row 1 reads 2, 3, 4, so any element can be predicted from
            // its position.
            const float v = static_cast<float>(r + 1 + c);
            memcpy(row + static_cast<size_t>(c) * sizeof v, &v, sizeof v);
        }
    }
    int32_t ret = flush_blob(m);
    if (ret != 0) {
        VIS_ERR_AT("sample_vis_mau_generate_matrix_data", "Error, flush cache failed!");
    }
    return ret;
}

} // namespace

// An index blob is one row of 32-bit entries, its width being the number of entries. `blob` itself
// is not tested for null.
int32_t sample_vis_mau_check_src_idx_blob_info(vis_blob *blob)
{
    int32_t ret = check_blob_head(blob, VIS_BLOB_TYPE_CLASS_NUM, __func__);
    if (ret != 0) {
        return ret;
    }
    const uint32_t w = blob->shape.whc.width;
    if (w == 0 || w > SAMPLE_MAU_IDX_MAX_WIDTH) {
        VIS_ERR("Error(%#x), blob->shape.whc.width(%u) must be (0, %u]", MAU_ERR_ILLEGAL_PARAM, w,
                SAMPLE_MAU_IDX_MAX_WIDTH);
        return MAU_ERR_ILLEGAL_PARAM;
    }
    if (blob->shape.whc.height != 1) {
        VIS_ERR("Error(%#x), blob->shape.whc.height(%u) must be 1", MAU_ERR_ILLEGAL_PARAM,
                blob->shape.whc.height);
        return MAU_ERR_ILLEGAL_PARAM;
    }
    return check_blob_stride(blob, __func__);
}

int32_t sample_vis_mau_check_src_blob_info(vis_blob *blob)
{
    int32_t ret = check_blob_head(blob, VIS_BLOB_TYPE_F32, __func__);
    if (ret != 0) {
        return ret;
    }
    const uint32_t w = blob->shape.whc.width;
    if (w == 0 || w > SAMPLE_MAU_MATRIX_MAX_WIDTH) {
        VIS_ERR("Error(%#x),matrix_blob->shape.whc.width(%u) must be (0, %u]", MAU_ERR_ILLEGAL_PARAM, w,
                SAMPLE_MAU_MATRIX_MAX_WIDTH);
        return MAU_ERR_ILLEGAL_PARAM;
    }
    // The height needs its own bound, since the stride check below covers only the length of a
    // row.
    const uint32_t h = blob->shape.whc.height;
    if (h == 0 || h > SAMPLE_MAU_MATRIX_MAX_HEIGHT) {
        VIS_ERR("Error,matrix_blob->shape.whcheight(%u) must be (0, %u]", h, SAMPLE_MAU_MATRIX_MAX_HEIGHT);
        return MAU_ERR_ILLEGAL_PARAM;
    }
    return check_blob_stride(blob, __func__);
}

uint32_t sample_common_vis_mau_check_mau_mpi_init(void)
{
    if (mau_mpi_init_flag != 0) {
        return mau_mpi_init_flag;
    }
    if (sample_vis_mau_mpi_init() != 0) {
        VIS_ERR("mau mpi init failed!");
        // A failed initialisation ends the whole process, so a caller that gets a return value can
        // count on it being nonzero.
        exit(-1);
    }
    mau_mpi_init_flag = 1;
    return mau_mpi_init_flag;
}

int32_t sample_common_vis_mau_mpi_exit(void)
{
    // Cleared before the exit is attempted, so even after a failed exit the next check runs the
    // full exit and init again.
    mau_mpi_init_flag = 0;
    if (pf_mpi_sys_exit() != 0) {
        VIS_ERR("Sys exit failed!");
        return -1;
    }
    return 0;
}

int32_t sample_vis_mau_set_idx_info(mau_src_idx *src_idx, mau_ctrl *ctrl, mau_src *src)
{
    if (src == nullptr) {
        VIS_ERR("Error, src is PF_NULL!");
        return MAU_ERR_NULL_PTR;
    }
    int32_t ret = sample_vis_mau_set_idx_info_check_param(src_idx, ctrl, src);
    if (ret != 0) {
        VIS_ERR("Error(%#x), sample_vis_mau_set_idx_info_check_param fail", ret);
        return ret;
    }
    // The left index is filled and flushed before the right one; if the right one fails, the left
    // keeps its new entries.
    if (ctrl->has_left_idx == 1) {
        ret = fill_idx(&src_idx->left_idx, src->left_matrix.shape.whc.height);
        if (ret != 0) {
            return ret;
        }
    }
    if (ctrl->has_right_idx == 1) {
        ret = fill_idx(&src_idx->right_idx, src->right_matrix.shape.whc.height);
        if (ret != 0) {
            return ret;
        }
    }
    return 0;
}

int32_t sample_vis_mau_generate_matrix_data(mau_src *src)
{
    if (src == nullptr) {
        VIS_ERR("Error, src is PF_NULL!");
        return MAU_ERR_NULL_PTR;
    }
    int32_t ret = sample_vis_mau_check_src_blob_info(&src->left_matrix);
    if (ret != 0) {
        VIS_ERR("Error(%#x), check param of src->left_matrix fail", ret);
        return ret;
    }
    // Both matrices are checked before either is filled, so a bad right matrix leaves the left one
    // unwritten.
    ret = sample_vis_mau_check_src_blob_info(&src->right_matrix);
    if (ret != 0) {
        VIS_ERR("Error(%#x), check param of src->right_matrix fail", ret);
        return ret;
    }
    ret = fill_matrix(&src->left_matrix);
    if (ret != 0) {
        return ret;
    }
    return fill_matrix(&src->right_matrix);
}
