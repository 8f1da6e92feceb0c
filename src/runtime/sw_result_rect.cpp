// Drawing per-class quadrilaterals on a frame as covers, all in one
// graphics job: a failure after the job began cancels it, so a half-drawn
// job is never submitted.
#include <safe_mem_lib.h>

#include "common/vis_log.h"
#include "common/vis_status.h"
#include "pf/vgs.h"
#include "runtime/sw_result.h"

namespace
{

// Validates the list, opens one graphics job, adds a cover task per quadrilateral and submits the
// job at the end. A single task and a single cover serve the whole list, with only the corner
// points rewritten between calls. Once the job is open, each error path cancels it before
// returning.
constexpr uint32_t RECT_COVER_LINE_WIDTH = 2;

// Compares sizes only; the order of the coordinates inside both point types has to match as well,
// because corners are copied as raw bytes.
static_assert(sizeof(vis_point) == sizeof(pf_point), "corners are copied as they are");
static_assert(sizeof(video_frame_info) == 240);

uint32_t sample_sample_common_vis_npu_fill_rect_check_param(const video_frame_info *frame_info,
                                                            const npu_rect_info *rect_info)
{
    if (frame_info == PF_NULL || rect_info == PF_NULL) {
        VIS_ERR("Error,frame_info or rect_info is PF_NULL!");
        return VIS_NPU_ERR_NULL_PTR;
    }
    // Both limits are the array dimensions of npu_rect_info, so passing them keeps the drawing
    // loops inside roi_num and rect.
    if (rect_info->class_num > NPU_RECT_CLASS_NUM) {
        VIS_ERR("Error,rect_info->class_num(%u) is greater than %u!", rect_info->class_num,
                NPU_RECT_CLASS_NUM);
        return VIS_NPU_ERR_ILLEGAL_PARAM;
    }
    for (uint32_t c = 0; c < rect_info->class_num; ++c) {
        if (rect_info->roi_num[c] > NPU_RECT_ROI_NUM) {
            VIS_ERR("Error,rect_info->roi_num[%u](%u) is greater than %u!", c, rect_info->roi_num[c],
                    NPU_RECT_ROI_NUM);
            return VIS_NPU_ERR_ILLEGAL_PARAM;
        }
    }
    return 0;
}

} // namespace

uint32_t sample_common_vis_npu_fill_rect(const video_frame_info *frame_info, const npu_rect_info *rect_info,
                                         uint32_t color)
{
    uint32_t ret = sample_sample_common_vis_npu_fill_rect_check_param(frame_info, rect_info);
    if (ret != 0) {
        VIS_ERR("Error,check param fail!");
        return ret;
    }
    // Leaves before a job exists, so there is nothing to cancel. total_num serves only as this
    // zero test; the loops below go by class_num and roi_num.
    if (rect_info->total_num == 0) {
        return 0;
    }

    vgs_handle handle = 0;
    int32_t code = pf_mpi_vgs_begin_job(&handle);
    if (code != 0) {
        VIS_ERR("Error,vgs begin job fail!");
        return static_cast<uint32_t>(code);
    }

    // Input and output are the same frame, so covers are drawn in place. Zeroing first gives every
    // field not set below a defined value.
    vgs_task task;
    vgs_cover cover;
    (void)memset_s(&task, sizeof task, 0, sizeof task);
    (void)memset_s(&cover, sizeof cover, 0, sizeof cover);
    if (memcpy_s(&task.img_in, sizeof task.img_in, frame_info, sizeof *frame_info) != 0 ||
        memcpy_s(&task.img_out, sizeof task.img_out, frame_info, sizeof *frame_info) != 0) {
        (void)pf_mpi_vgs_cancel_job(handle);
        VIS_ERR("memcpy_s failed!");
        return VIS_NPU_ERR_ILLEGAL_PARAM;
    }
    cover.cover_type = VGS_COVER_QUAD;
    cover.hollow = 0;
    cover.line_width = RECT_COVER_LINE_WIDTH;
    cover.color = color;

    for (uint32_t c = 0; c < rect_info->class_num; ++c) {
        for (uint32_t i = 0; i < rect_info->roi_num[c]; ++i) {
            // Copies the four corners of one quadrilateral, replacing those of the previous one.
            if (memcpy_s(cover.point, sizeof cover.point, rect_info->rect[c][i],
                         sizeof rect_info->rect[c][i]) != 0) {
                (void)pf_mpi_vgs_cancel_job(handle);
                VIS_ERR("memcpy_s failed!");
                return VIS_NPU_ERR_ILLEGAL_PARAM;
            }
            code = pf_mpi_vgs_add_cover_task(handle, &task, &cover, 1);
            if (code != 0) {
                (void)pf_mpi_vgs_cancel_job(handle);
                VIS_ERR("pf_mpi_vgs_add_cover_task fail");
                // The platform's own code is passed on, converted to unsigned, so callers should
                // test for nonzero rather than for a negative value.
                return static_cast<uint32_t>(code);
            }
        }
    }
    code = pf_mpi_vgs_end_job(handle);
    if (code != 0) {
        (void)pf_mpi_vgs_cancel_job(handle);
        VIS_ERR("pf_mpi_vgs_end_job fail");
        return static_cast<uint32_t>(code);
    }
    return 0;
}
