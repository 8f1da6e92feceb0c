// Raw image files: the planes of an image one after the other, rows without
// padding. A file is outside input: before a row is read, the whole image
// must fit in what the file still holds, and the image record itself must
// describe rows that fit their strides.
#include <cerrno>
#include <cstdio>
#include <sys/stat.h>

#include "common/vis_log.h"
#include "services/ive/sample_common_ive.h"

namespace
{

// Bytes the image takes in a file, or 0 when its record cannot describe
// rows that fit their strides.
uint64_t file_bytes(const ive_image &img, const ive_plane_layout &l)
{
    uint32_t planes = l.plane_cnt < 3 ? l.plane_cnt : 3;
    uint64_t total = 0;
    for (uint32_t p = 0; p < planes; ++p) {
        if (img.stride[p] < img.width) {
            return 0;
        }
        total += static_cast<uint64_t>(l.elem_size) * img.width * l.rows[p];
    }
    return total;
}

// What a regular file still holds after the current position; -1 when the
// stream is not a regular file or its position is unknown.
int64_t bytes_left(FILE *fp)
{
    struct stat sb;
    if (fstat(fileno(fp), &sb) != 0 || !S_ISREG(sb.st_mode)) {
        return -1;
    }
    off_t pos = ftello(fp);
    if (pos < 0 || pos > sb.st_size) {
        return -1;
    }
    return static_cast<int64_t>(sb.st_size - pos);
}

} // namespace

int32_t sample_common_ive_read_file(ive_image *img, FILE *fp)
{
    if (img == nullptr) {
        VIS_ERR("img can't be null");
        return VIS_IVE_ERR_NULL_PTR;
    }
    if (fp == nullptr) {
        VIS_ERR("fp can't be null");
        return VIS_IVE_ERR_NULL_PTR;
    }
    if (fgetc(fp) == EOF) {
        VIS_ERR("fgetc fp failed!");
        return -1;
    }
    int ret;
    if (feof(fp) != 0) {
        VIS_ERR("end of file!");
        ret = fseek(fp, 0, SEEK_SET);
    } else {
        ret = fseek(fp, -1L, SEEK_CUR);
    }
    if (ret != 0) {
        VIS_ERR("fseek failed!");
        return ret;
    }
    ive_plane_layout l{};
    sample_comm_ive_get_plane_layout(img->height, img->type, &l);
    uint64_t need = file_bytes(*img, l);
    int64_t left = bytes_left(fp);
    if (need == 0 || left < 0 || need > static_cast<uint64_t>(left)) {
        VIS_ERR("Read file fail");
        return VIS_IVE_ERR_ILLEGAL_PARAM;
    }
    uint32_t planes = l.plane_cnt < 3 ? l.plane_cnt : 3;
    size_t row_bytes = static_cast<size_t>(l.elem_size) * img->width;
    for (uint32_t p = 0; p < planes; ++p) {
        if (img->virt_addr[p] == 0) {
            VIS_ERR("ptr_tmp can't be 0");
            return VIS_IVE_ERR_ILLEGAL_PARAM;
        }
        uint8_t *row = reinterpret_cast<uint8_t *>(static_cast<uintptr_t>(img->virt_addr[p]));
        size_t step = static_cast<size_t>(l.elem_size) * img->stride[p];
        for (uint32_t y = 0; y < l.rows[p]; ++y, row += step) {
            if (fread(row, 1, row_bytes, fp) != row_bytes) {
                VIS_ERR("Read file fail");
                return VIS_IVE_ERR_ILLEGAL_PARAM;
            }
        }
    }
    return 0;
}

int32_t sample_common_ive_write_file(ive_image *img, FILE *fp)
{
    if (img == nullptr) {
        VIS_ERR("img can't be null");
        return VIS_IVE_ERR_NULL_PTR;
    }
    if (fp == nullptr) {
        VIS_ERR("fp can't be null");
        return VIS_IVE_ERR_NULL_PTR;
    }
    ive_plane_layout l{};
    sample_comm_ive_get_plane_layout(img->height, img->type, &l);
    if (file_bytes(*img, l) == 0) {
        VIS_ERR("Write file fail");
        return VIS_IVE_ERR_ILLEGAL_PARAM;
    }
    uint32_t planes = l.plane_cnt < 3 ? l.plane_cnt : 3;
    size_t row_bytes = static_cast<size_t>(l.elem_size) * img->width;
    for (uint32_t p = 0; p < planes; ++p) {
        if (img->virt_addr[p] == 0) {
            VIS_ERR("ptr_tmp can't be 0");
            return VIS_IVE_ERR_ILLEGAL_PARAM;
        }
        const uint8_t *row = reinterpret_cast<const uint8_t *>(static_cast<uintptr_t>(img->virt_addr[p]));
        size_t step = static_cast<size_t>(l.elem_size) * img->stride[p];
        for (uint32_t y = 0; y < l.rows[p]; ++y, row += step) {
            if (fwrite(row, 1, row_bytes, fp) != row_bytes) {
                VIS_ERR("Write file fail");
                return VIS_IVE_ERR_ILLEGAL_PARAM;
            }
        }
    }
    // A write the stream only buffered can still fail when it reaches the file.
    if (fflush(fp) != 0) {
        VIS_ERR("Write file fail");
        return VIS_IVE_ERR_ILLEGAL_PARAM;
    }
    return 0;
}
