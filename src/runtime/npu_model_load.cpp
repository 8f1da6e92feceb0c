/*
 * Reads a compiled model file into one contiguous memory block, has it parsed there, and releases
 * the block again. The parsed model refers into the block, so the block must live as long as the
 * model is used. Non-zero addresses in model_buf mark a record as loaded, which means a new record
 * must start zeroed. Once the block is recorded, a failed read or parse frees it again.
 */
#include "runtime/npu_model_load.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/vis_file.h"
#include "common/vis_log.h"
#include "common/vis_status.h"
#include "npu/npu_model_api.h"
#include "pf/sys.h"
#include "vis/sample_common_vis_mem.h"

namespace
{

constexpr size_t NPU_FILE_NAME_MAX = 4096;

// The file's length, or 0 after printing why it cannot be loaded. A block's
// size is 32 bits, so a longer file is refused before anything is allocated.
uint32_t model_file_length(FILE *fp)
{
    if (fseek(fp, 0, SEEK_END) != 0) {
        VIS_ERR_AT("sample_common_vis_npu_load_model", "Error, fseek failed!");
        return 0;
    }
    long len = ftell(fp);
    if (len == 0) {
        VIS_ERR_AT("sample_common_vis_npu_load_model", "Error, model file is empty!");
        return 0;
    }
    // Tested before the cast to unsigned below, which would turn -1 into a huge length and report
    // the wrong cause.
    if (len < 0) {
        VIS_ERR_AT("sample_common_vis_npu_load_model", "Error, ftell failed!");
        return 0;
    }
    if (static_cast<unsigned long long>(len) > NPU_MAX_BLOB_SIZE) {
        VIS_ERR_AT("sample_common_vis_npu_load_model", "Error, model file size(%lld) is greater than %u!",
                   static_cast<long long>(len), NPU_MAX_BLOB_SIZE);
        return 0;
    }
    // The length was found by moving to the end; without going back, the caller's fread would find
    // no bytes.
    if (fseek(fp, 0, SEEK_SET) != 0) {
        VIS_ERR_AT("sample_common_vis_npu_load_model", "Error, fseek failed!");
        return 0;
    }
    return static_cast<uint32_t>(len);
}

// Clearing the addresses makes a second call harmless and lets the record be loaded again.
void free_model_buf(vis_mem_info *buf)
{
    if (buf->phys_addr != 0 && buf->virt_addr != 0) {
        (void)pf_mpi_sys_mmz_free(buf->phys_addr, reinterpret_cast<void *>(buf->virt_addr));
        buf->phys_addr = 0;
        buf->virt_addr = 0;
    }
    buf->size = 0;
}

} // namespace

uint32_t sample_common_vis_npu_load_model(const char *model_file, vis_npu_model *npu_model)
{
    if (model_file == nullptr || npu_model == nullptr) {
        VIS_ERR("Error, model_file or npu_model is PF_NULL!");
        return VIS_NPU_ERR_NULL_PTR;
    }
    // Loading over a loaded record would lose its block.
    if (npu_model->model_buf.phys_addr != 0 || npu_model->model_buf.virt_addr != 0) {
        VIS_ERR("Error, npu_model has been loaded, unload it first!");
        return VIS_NPU_ERR_ILLEGAL_PARAM;
    }
    char path[PATH_MAX + 1] = {0};
    static_assert(PATH_MAX <= NPU_FILE_NAME_MAX, "realpath writes at most PATH_MAX bytes");
    if (strnlen(model_file, NPU_FILE_NAME_MAX + 1) > NPU_FILE_NAME_MAX ||
        realpath(model_file, path) == nullptr) {
        VIS_ERR("Error, file_name is invalid!");
        return VIS_NPU_ERR_ILLEGAL_PARAM;
    }
    // A FIFO in the model's place would block the start for ever, and a
    // directory has no bytes: only a regular file is opened.
    FILE *fp = vis_fopen_regular(path);
    if (fp == nullptr) {
        // errno is looked at before anything is logged, because a library call made in between
        // could change it.
        if (errno == EINVAL) {
            VIS_ERR("Error, model file is not a regular file!");
        }
        VIS_ERR("Error, open model file failed!");
        return VIS_NPU_ERR_ILLEGAL_PARAM;
    }
    uint32_t len = model_file_length(fp);
    // 0 can stand for failure because an empty file is refused as well.
    if (len == 0) {
        fclose(fp);
        return VIS_NPU_ERR_ILLEGAL_PARAM;
    }

    uint64_t phys = 0;
    uint64_t virt = 0;
    int32_t ret = sample_common_vis_malloc_mem("sample_npu_model", nullptr, &phys, &virt, len);
    if (ret != 0) {
        VIS_ERR("Error(%#x),Malloc memory failed!", static_cast<unsigned>(ret));
        fclose(fp);
        return VIS_NPU_ERR_ILLEGAL_PARAM;
    }
    // The record takes the block before the read, because the parser is given model_buf and the
    // failure path frees through it.
    npu_model->model_buf.phys_addr = phys;
    npu_model->model_buf.virt_addr = virt;
    npu_model->model_buf.size = len;

    bool ok = true;
    // Asking for one element of len bytes makes a short read return 0, so a partly read model does
    // not reach the parser.
    if (fread(reinterpret_cast<void *>(virt), len, 1, fp) != 1) {
        VIS_ERR("Error,read model file failed!");
        ok = false;
    } else if (pf_mpi_vis_npu_load_model(&npu_model->model_buf, &npu_model->model) != 0) {
        VIS_ERR("Error,pf_mpi_vis_npu_load_model failed!");
        ok = false;
    }
    fclose(fp);
    if (!ok) {
        // Leaves the addresses at 0, so the caller may try again with the same record.
        free_model_buf(&npu_model->model_buf);
        return VIS_NPU_ERR_ILLEGAL_PARAM;
    }
    return 0;
}

uint32_t sample_common_vis_npu_unload_model(vis_npu_model *npu_model)
{
    if (npu_model == nullptr) {
        VIS_ERR("Error,npu_model can't be PF_NULL!");
        return VIS_NPU_ERR_NULL_PTR;
    }
    vis_mem_info *buf = &npu_model->model_buf;
    // An unloaded record has zero addresses, so a second unload frees nothing and still returns 0.
    if (buf->phys_addr != 0 && buf->virt_addr != 0) {
        (void)pf_mpi_sys_mmz_free(buf->phys_addr, reinterpret_cast<void *>(buf->virt_addr));
        buf->phys_addr = 0;
        buf->virt_addr = 0;
        // The parsed record's parameter area lay in the freed block.
        npu_model->model.base.phys_addr = 0;
        npu_model->model.base.virt_addr = 0;
    }
    return 0;
}
