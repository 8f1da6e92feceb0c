#include "app/sample_vis_npu_yolov3.h"
#include "common/vis_log.h"

vi_config g_yolov3_vi_config;
vis_switch g_yolov3_switch = {0, 1}; // no encoding, display on

namespace
{

constexpr pic_size_type YOLOV3_EXT_PIC_SIZE = PIC_1280X720; // 1280x720, the channel the loop reads
constexpr int EXIT_SETUP_FAILED = 1;
// The entry's lines carry its own name.
const char *const ENTRY_NAME = "sample_vis_npu_yolov3_detect_out_hw";

} // namespace

int sample_vis_npu_yolov3_detect_out_hw_run(void)
{
    pic_size_type type = YOLOV3_EXT_PIC_SIZE;
    sample_common_vis_check_sys_init();

    int32_t ret = sample_common_vis_start_vi_vpss_venc_vo(&g_yolov3_vi_config, &g_yolov3_switch, &type);
    if (ret != 0) {
        VIS_ERR_AT(ENTRY_NAME, "Error(%#x),sample_common_vis_start_vi_vpss_venc_vo failed!",
                   static_cast<unsigned>(ret));
        return EXIT_SETUP_FAILED;
    }

    // The frame loop never ends: coming back here means its set-up failed.
    ret = sample_vis_npu_yolov3_detect_out_hw_proc();
    if (ret != 0) {
        VIS_INFO_AT(ENTRY_NAME, "sample_vis_npu_yolov3_detect_out_hw_proc failed");
    }
    sample_common_vis_check_sys_exit();
    return EXIT_SETUP_FAILED;
}

void sample_vis_npu_yolov3_detect_out_hw(void)
{
    (void)sample_vis_npu_yolov3_detect_out_hw_run();
}
