// Dumping every output blob of a network as text, one file per blob, one
// hexadecimal line per 32-bit word.
#include <cerrno>
#include <cstdint>
#include <cstdio>

#include <fcntl.h>
#include <safe_str_lib.h>
#include <sys/stat.h>
#include <unistd.h>

#include "common/vis_log.h"
#include "common/vis_status.h"
#include "runtime/blob_rows.h"
#include "runtime/npu_forward_pass.h"
#include "runtime/sw_result.h"

namespace
{

constexpr uint32_t REPORT_SEG_NUM_MAX = 8;
constexpr uint32_t REPORT_DST_NUM_MAX = 16;
constexpr size_t REPORT_NAME_LEN = 64;

// Bytes of block memory the dump of one blob walks, in 64 bits.
uint64_t report_extent(const vis_blob &b)
{
    if (b.type == VIS_BLOB_TYPE_SEQ_S32) {
        return vis_rows::mul_sat(vis_rows::step_total(b), b.stride);
    }
    uint64_t size = vis_rows::whc_bytes(b);
    if (b.type == VIS_BLOB_TYPE_DETECT_OUT && size != UINT64_MAX) {
        size += vis_rows::detect_header_bytes(b.shape.whc.chn);
    }
    return size;
}

// The report is a file the system writes into its working directory: it is
// created owner-only, a link in its place is refused rather than followed,
// and only a regular file is written (a FIFO would block the run).
FILE *open_report(const char *name)
{
    int fd = open(name, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0600);
    if (fd < 0) {
        return PF_NULL;
    }
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || fcntl(fd, F_SETFL, 0) != 0) {
        (void)close(fd);
        return PF_NULL;
    }
    FILE *fp = fdopen(fd, "w");
    if (fp == PF_NULL) {
        (void)close(fd);
    }
    return fp;
}

bool put_words(FILE *fp, const uint8_t *row, uint64_t words)
{
    const uint32_t *w = reinterpret_cast<const uint32_t *>(row);
    for (uint64_t i = 0; i < words; ++i) {
        if (fprintf(fp, "%08x\n", w[i]) < 0) {
            return false;
        }
    }
    return true;
}

uint32_t sample_vis_npu_print_report_blob(FILE *fp, const vis_blob *blob)
{
    const uint8_t *base = reinterpret_cast<const uint8_t *>(static_cast<uintptr_t>(blob->virt_addr));
    const uint64_t stride = blob->stride & ~3u;
    // Never more words than a row holds: a row of 1-byte elements is
    // narrower in words than in elements.
    const uint64_t row_words = stride / 4;
    auto clip = [row_words](uint64_t words) { return words < row_words ? words : row_words; };
    bool ok = true;

    if (blob->type == VIS_BLOB_TYPE_DETECT_OUT) {
        const uint32_t chn = blob->shape.whc.chn;
        const uint32_t height = blob->shape.whc.height;
        const uint32_t *counts = reinterpret_cast<const uint32_t *>(base);
        ok = put_words(fp, base, chn);
        const uint8_t *rows = base + vis_rows::detect_header_bytes(chn);
        const uint64_t per_item = static_cast<uint64_t>(chn) * height;
        for (uint64_t n = 0; ok && n < blob->num; ++n) {
            for (uint64_t r = 0; ok && r < per_item; ++r) {
                ok = put_words(fp, rows + (n * per_item + r) * stride, clip(counts[r / height]));
            }
        }
    } else if (blob->type == VIS_BLOB_TYPE_SEQ_S32) {
        const uint32_t *steps =
            reinterpret_cast<const uint32_t *>(static_cast<uintptr_t>(blob->shape.seq.virt_addr_step));
        uint64_t row = 0;
        for (uint64_t n = 0; ok && n < blob->num; ++n) {
            for (uint32_t t = 0; ok && t < steps[n]; ++t, ++row) {
                ok = put_words(fp, base + row * stride, clip(blob->shape.seq.dim));
            }
        }
    } else {
        const uint64_t rows =
            vis_rows::mul_sat(vis_rows::mul_sat(blob->num, blob->shape.whc.chn), blob->shape.whc.height);
        for (uint64_t r = 0; ok && r < rows; ++r) {
            ok = put_words(fp, base + r * stride, clip(blob->shape.whc.width));
        }
    }
    if (!ok) {
        VIS_ERR("Error,write report result file failed!");
        return VIS_NPU_ERR_ILLEGAL_PARAM;
    }
    return 0;
}

} // namespace

uint32_t sample_common_vis_npu_print_report_result(const npu_param *npu_param)
{
    if (npu_param == PF_NULL) {
        VIS_ERR("Error,npu_param is PF_NULL!");
        return VIS_NPU_ERR_NULL_PTR;
    }
    if (npu_param->model == PF_NULL) {
        VIS_ERR("Error,npu_param->model is PF_NULL!");
        return VIS_NPU_ERR_NULL_PTR;
    }
    const npu_model *model = npu_param->model;
    if (model->net_seg_num > REPORT_SEG_NUM_MAX) {
        VIS_ERR("Error,seg_num(%u) is greater than %u!", model->net_seg_num, REPORT_SEG_NUM_MAX);
        return VIS_NPU_ERR_ILLEGAL_PARAM;
    }
    for (uint32_t s = 0; s < model->net_seg_num; ++s) {
        const uint32_t dst_num = model->seg[s].dst_num;
        if (dst_num > REPORT_DST_NUM_MAX) {
            VIS_ERR("Error,npu_param->model->seg[%u].dst_num(%u) is greater than %u!", s, dst_num,
                    REPORT_DST_NUM_MAX);
            return VIS_NPU_ERR_ILLEGAL_PARAM;
        }
        for (uint32_t j = 0; j < dst_num; ++j) {
            char name[REPORT_NAME_LEN] = {0};
            int len = snprintf_s(name, sizeof name, "seg%u_layer%u_output%u_inst.linear.hex", s,
                                 model->seg[s].dst_node[j].node_id, 0u);
            if (len <= 0 || static_cast<size_t>(len) >= sizeof name) {
                VIS_ERR("Error,create file name failed!");
                return VIS_NPU_ERR_ILLEGAL_PARAM;
            }
            FILE *fp = open_report(name);
            if (fp == PF_NULL) {
                VIS_ERR("Error,open file failed!");
                return VIS_NPU_ERR_NULL_PTR;
            }
            const vis_blob *blob = &npu_param->seg_data[s].dst[j];
            if (sample_vis_npu_check_hw_blob(blob) != 0) {
                VIS_ERR("Error,sample_vis_npu_check_hw_blob failed!");
                (void)fclose(fp);
                return VIS_NPU_ERR_ILLEGAL_PARAM;
            }
            // The walk follows the header (and a sequence's step counts,
            // which may have grown since set-up): it must stay inside the
            // memory the record gave this blob.
            const uint64_t need = report_extent(*blob);
            if (need > npu_param->dst_mem_size[s][j]) {
                VIS_ERR("Error, %u-th seg's %u-th dst blob needs %llu bytes, more than its %u!", s, j,
                        static_cast<unsigned long long>(need), npu_param->dst_mem_size[s][j]);
                (void)fclose(fp);
                return VIS_NPU_ERR_ILLEGAL_PARAM;
            }
            uint32_t ret = sample_vis_npu_print_report_blob(fp, blob);
            // A write that failed only in the final flush shows at close.
            if (fclose(fp) != 0 && ret == 0) {
                VIS_ERR_AT("sample_vis_npu_print_report_blob", "Error,write report result file failed!");
                ret = VIS_NPU_ERR_ILLEGAL_PARAM;
            }
            if (ret != 0) {
                VIS_ERR("Error,sample_common_vis_npu_print_report_blob failed!");
                return VIS_NPU_ERR_ILLEGAL_PARAM;
            }
        }
    }
    return 0;
}
