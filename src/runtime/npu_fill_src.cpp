/*
 * Copies packed rows from a raw file into one input blob and flushes them for the engine. The
 * entry function checks the indexes, opens the file, validates the blob header and hands over the
 * memory size recorded for that blob. fill_blob compares this size with what the read and the
 * flush will touch, then picks a row-count function and a packed row width by type. The header
 * check has to run before fill_blob, because the code behind it divides by the row width and
 * writes through the blob's address.
 */
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/vis_file.h"
#include "common/vis_log.h"
#include "common/vis_status.h"
#include "runtime/blob_rows.h"
#include "runtime/npu_forward_pass.h"
#include "vis/sample_common_vis_mem.h"

namespace
{

constexpr size_t NPU_FILE_NAME_MAX = 4096;

// Reads rows_per_item rows of row_bytes into each item straight into the
// blob, rows stride bytes apart.
bool read_rows(FILE *fp, const vis_blob &blob, uint64_t (*rows_of_item)(const vis_blob &, uint32_t),
               uint32_t row_bytes)
{
    // The cursor runs on across items: item n starts right after the last row of item n - 1, so
    // sequence items of different lengths lie back to back.
    uint8_t *p = reinterpret_cast<uint8_t *>(blob.virt_addr);
    for (uint32_t n = 0; n < blob.num; ++n) {
        uint64_t rows = rows_of_item(blob, n);
        // Rows that follow one another without a gap are one read: the same
        // bytes in the same places, without a library call per row.
        if (row_bytes == blob.stride && rows <= SIZE_MAX / row_bytes) {
            // With 64-byte rows, a stride of 64 and 48 rows this is a single read of 3072 bytes.
            const size_t bytes = static_cast<size_t>(rows) * row_bytes;
            // An item may have no rows, as with a sequence of zero steps, and then nothing is
            // read. A file that ends early fails here, while surplus bytes at its end are left
            // unread.
            if (bytes != 0 && fread(p, 1, bytes, fp) != bytes) {
                return false;
            }
            p += bytes;
            continue;
        }
        // Padded rows: 50 bytes of data in a stride of 64 read 50 bytes and advance 64, so the 14
        // padding bytes keep their old content.
        for (uint64_t r = 0; r < rows; ++r) {
            if (fread(p, row_bytes, 1, fp) != 1) {
                return false;
            }
            p += blob.stride;
        }
    }
    return true;
}

// The item index is unused, since images in a blob share one shape; the parameter is there to
// match the function pointer that read_rows takes.
uint64_t image_rows(const vis_blob &b, uint32_t)
{
    switch (b.type) {
    case VIS_BLOB_TYPE_U8:
        return static_cast<uint64_t>(b.shape.whc.chn) * b.shape.whc.height;
    // Three channels and a height of 4 give 3 * 4 / 2 = 6 rows: 4 of luma and 2 of interleaved
    // chroma. Multiplying before halving keeps the half channel.
    case VIS_BLOB_TYPE_YVU420SP:
        return static_cast<uint64_t>(b.shape.whc.chn) * b.shape.whc.height / 2;
    // The chroma plane has as many rows as the luma plane, so a height of 4 gives 8 rows whatever
    // chn holds. Callers must pass image types only, or another type would be counted this way.
    default: // 4:2:2 semi-planar
        return static_cast<uint64_t>(b.shape.whc.height) * 2;
    }
}

// The step array has one entry for each item. The header check refuses a zero address but cannot
// tell how long the array is.
uint64_t seq_rows(const vis_blob &b, uint32_t item)
{
    return reinterpret_cast<const uint32_t *>(b.shape.seq.virt_addr_step)[item];
}

uint64_t tensor_rows(const vis_blob &b, uint32_t)
{
    return static_cast<uint64_t>(b.shape.whc.chn) * b.shape.whc.height;
}

uint32_t read_and_flush(const char *reader, FILE *fp, const vis_blob &blob,
                        uint64_t (*rows_of_item)(const vis_blob &, uint32_t), uint32_t row_bytes,
                        uint64_t flush_size)
{
    // A failed read leaves the blob partly overwritten and not flushed.
    if (!read_rows(fp, blob, rows_of_item, row_bytes)) {
        VIS_ERR_AT(reader, "Error,read image file failed!");
        return VIS_NPU_ERR_ILLEGAL_PARAM;
    }
    // The flush follows the read because fread leaves its bytes in the processor's cache. The cast
    // loses nothing: fill_blob has already held flush_size to a 32-bit capacity.
    if (sample_common_vis_flush_cache(blob.phys_addr, blob.virt_addr, static_cast<uint32_t>(flush_size)) !=
        0) {
        VIS_ERR_AT(reader, "Error,sample_common_vis_flush_cache failed!");
        return VIS_NPU_ERR_ILLEGAL_PARAM;
    }
    return 0;
}

// Bytes the read reaches and the flush covers; they must stay inside the
// memory recorded for the blob at set-up (step counts and headers can change
// after it).
uint64_t blob_extent(const vis_blob &b, uint64_t *flush_size)
{
    // The rows read are exactly the steps summed over the items, so one figure serves for both the
    // read and the flush.
    if (b.type == VIS_BLOB_TYPE_SEQ_S32) {
        *flush_size = vis_rows::mul_sat(vis_rows::step_total(b), b.stride);
        return *flush_size;
    }
    *flush_size = vis_rows::whc_bytes(b);
    // The read length is worked out apart from the flush length because image_rows has its own
    // formulas for the semi-planar types. The larger of the two is what must fit.
    uint64_t read_rows_total = 0;
    if (b.type >= VIS_BLOB_TYPE_U8 && b.type <= VIS_BLOB_TYPE_YVU422SP) {
        read_rows_total = vis_rows::mul_sat(b.num, image_rows(b, 0));
    } else {
        read_rows_total = vis_rows::mul_sat(b.num, tensor_rows(b, 0));
    }
    uint64_t read_bytes = vis_rows::mul_sat(read_rows_total, b.stride);
    return read_bytes > *flush_size ? read_bytes : *flush_size;
}

uint32_t fill_blob(FILE *fp, const vis_blob &blob, uint32_t capacity)
{
    uint64_t flush_size = 0;
    uint64_t extent = blob_extent(blob, &flush_size);
    // An extent equal to the capacity is accepted. A recorded size of 0, as left by
    // sample_common_vis_npu_param_deinit, refuses any blob that has bytes to fill.
    if (extent > capacity) {
        VIS_ERR_AT("sample_common_vis_npu_fill_src_data", "Error, blob needs %llu bytes, more than its %u!",
                   static_cast<unsigned long long>(extent), capacity);
        return VIS_NPU_ERR_ILLEGAL_PARAM;
    }
    // The range test relies on the image types having consecutive values. Their samples are single
    // bytes, so the width is also the packed row length.
    if (blob.type >= VIS_BLOB_TYPE_U8 && blob.type <= VIS_BLOB_TYPE_YVU422SP) {
        if (read_and_flush("sample_vis_npu_fill_src_image", fp, blob, image_rows, blob.shape.whc.width,
                           flush_size) != 0) {
            VIS_ERR_AT("sample_common_vis_npu_fill_src_data",
                       "Error, sample_common_vis_npu_fill_src_image failed!");
            return VIS_NPU_ERR_ILLEGAL_PARAM;
        }
    } else if (blob.type == VIS_BLOB_TYPE_SEQ_S32) {
        // The elements are 32-bit integers, hence dim * 4. The header check has compared the row
        // length with the stride in 64 bits.
        if (read_and_flush("sample_vis_npu_fill_src_seq", fp, blob, seq_rows, blob.shape.seq.dim * 4,
                           flush_size) != 0) {
            VIS_ERR_AT("sample_common_vis_npu_fill_src_data", "Error, sample_vis_npu_fill_src_seq failed!");
            return VIS_NPU_ERR_ILLEGAL_PARAM;
        }
    } else {
        if (read_and_flush("sample_vis_npu_fill_src_tensor_vector", fp, blob, tensor_rows,
                           blob.shape.whc.width * 4, flush_size) != 0) {
            VIS_ERR_AT("sample_common_vis_npu_fill_src_data",
                       "Error, sample_vis_npu_fill_src_tensor_vector failed!");
            return VIS_NPU_ERR_ILLEGAL_PARAM;
        }
    }
    return 0;
}

} // namespace

uint32_t sample_common_vis_npu_fill_src_data(const char *file_name, uint32_t seg_idx, uint32_t src_blob_idx,
                                             npu_param *npu_param)
{
    if (file_name == nullptr || npu_param == nullptr) {
        VIS_ERR("Error, file_name or npu_param is PF_NULL!");
        return VIS_NPU_ERR_NULL_PTR;
    }
    // These are the limits of the fixed arrays; they hold whatever segment count the model states.
    if (seg_idx >= NPU_MAX_SEG_NUM || src_blob_idx >= NPU_MAX_SRC_NODE_NUM) {
        VIS_ERR("Error, seg_idx(%u) should be less than %u and src_blob_idx(%u) should be less than %u!",
                seg_idx, NPU_MAX_SEG_NUM, src_blob_idx, NPU_MAX_SRC_NODE_NUM);
        return VIS_NPU_ERR_ILLEGAL_PARAM;
    }
    // Segments beyond the model's own were never laid out.
    uint32_t seg_bound = npu_param->model == nullptr ? 0 : npu_param->model->net_seg_num;
    if (seg_idx >= seg_bound) {
        VIS_ERR("Error, seg_idx(%u) should be less than %u and src_blob_idx(%u) should be less than %u!",
                seg_idx, seg_bound, src_blob_idx, NPU_MAX_SRC_NODE_NUM);
        return VIS_NPU_ERR_ILLEGAL_PARAM;
    }
    char path[PATH_MAX + 1] = {0};
    static_assert(PATH_MAX <= NPU_FILE_NAME_MAX, "realpath writes at most PATH_MAX bytes");
    // strnlen looks at most one character past the limit, so an overlong name is refused without
    // scanning all of it. realpath also fails when the file does not exist.
    if (strnlen(file_name, NPU_FILE_NAME_MAX + 1) > NPU_FILE_NAME_MAX ||
        realpath(file_name, path) == nullptr) {
        VIS_ERR("Error, file_name is invalid!");
        return VIS_NPU_ERR_ILLEGAL_PARAM;
    }
    // The file is the loop's own, but what lies in its place may be a FIFO
    // that would block a turn for ever with a frame held.
    FILE *fp = vis_fopen_regular(path);
    if (fp == nullptr) {
        VIS_ERR("Error, open %s file failed!", path);
        return VIS_NPU_ERR_ILLEGAL_PARAM;
    }
    const vis_blob &blob = npu_param->seg_data[seg_idx].src[src_blob_idx];
    uint32_t ret = 0;
    // Refused ahead of the header check, which for this type would go on to read the count header
    // in the blob's memory.
    if (blob.type == VIS_BLOB_TYPE_DETECT_OUT) {
        VIS_ERR("Error, do not support type(%d)!", static_cast<int>(blob.type));
        ret = VIS_NPU_ERR_ILLEGAL_PARAM;
    } else if (sample_vis_npu_check_hw_blob(&blob) != 0) {
        VIS_ERR("Error, sample_vis_npu_check_hw_blob failed!");
        ret = VIS_NPU_ERR_ILLEGAL_PARAM;
    } else {
        ret = fill_blob(fp, blob, npu_param->src_mem_size[seg_idx][src_blob_idx]);
    }
    // Outcomes after the open only set ret, so this one fclose serves them all.
    fclose(fp);
    return ret;
}
