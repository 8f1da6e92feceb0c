// The other detector entries. They share one procedure: load, set up,
// fill, forward, (decode), report, release; a table row says what each
// network changes.
#include <safe_mem_lib.h>

#include "app/sample_vis_npu_yolo_entries.h"
#include "app/sample_vis_npu_yolov3.h"
#include "common/vis_log.h"
#include "common/vis_status.h"
#include "decode/yolov3_decode.h"
#include "runtime/sample_common_vis_npu.h"
#include "runtime/sw_result.h"
#include "vis/sample_common_vis_pipeline.h"

namespace
{

// One network's variations for run_proc. A row owns nothing: it points to literals, functions and
// global records. The two v2 rows name the same model and param, and so do the two v1 rows, so
// such runs must not overlap. Rows are filled by position, so a field added in the middle shifts
// the values of all five.
struct yolo_entry {
    const char *proc_name; // the procedure's lines carry its name
    const char *net;       // "yolov3", ...: the information lines name it
    const char *model_file;
    const char *image_file;
    vis_npu_model *model;
    npu_param *param;
    // A value other than 1 takes the hardware path. It has to agree with get_result: 1 goes with a
    // decoder, 0 with null.
    uint32_t sw_post_flag;   // 1: decoded on the processor
    npu_threshold threshold; // hardware entries only
    uint32_t forward_bbox_num;
    uint32_t (*param_init)(const npu_cfg *cfg);
    uint32_t (*get_result)(void); // null for the hardware entries
    // The complete error line for a failed get_result, not just a name; null when get_result is
    // null.
    const char *get_result_name;
    uint32_t (*report)(void);
    // Called on every way out of run_proc, so it meets records that were filled only in part.
    uint32_t (*deinit)(void);
};

// Software reports: the decoder's result blobs of each network.
uint32_t yolov3_sw_report(void)
{
    // The blobs hold results only after yolov3_get_result has succeeded, and must be read before
    // yolov3_deinit releases the work block.
    return sample_common_vis_npu_print_sw_detect_result(&g_yolov3_sw_param.score, &g_yolov3_sw_param.bbox,
                                                        &g_yolov3_sw_param.class_roi_num, 0, 0.8f);
}
uint32_t yolov2_sw_report(void)
{
    // 0.25 equals the confidence threshold the v2 set-up gives the decoder, 1024 / 4096.
    return sample_common_vis_npu_print_sw_detect_result(&g_yolov2_sw_param.score, &g_yolov2_sw_param.bbox,
                                                        &g_yolov2_sw_param.class_roi_num, 0, 0.25f);
}
uint32_t yolov1_sw_report(void)
{
    // 0.3 lies just above the v1 decoder's own threshold, 1228 / 4096 = 0.2998.
    return sample_common_vis_npu_print_sw_detect_result(&g_yolov1_sw_param.score, &g_yolov1_sw_param.bbox,
                                                        &g_yolov1_sw_param.class_roi_num, 0, 0.3f);
}
// Hardware reports: the engine's detection output.
uint32_t yolov2_hw_report(void)
{
    // 5 equals YOLOV2_CLASS_NUM in the v2 set-up, and 0.25 equals the 1024 / 4096 in the YOLOV2_HW
    // row; keep them in step.
    return sample_common_vis_npu_print_hw_detect_result(&g_yolov2_npu_param.seg_data[0].dst[0], 5, 0, 0.25f);
}
uint32_t yolov1_hw_report(void)
{
    // 20 equals YOLOV1_CLASS_NUM in the v1 set-up.
    return sample_common_vis_npu_print_hw_detect_result(&g_yolov1_npu_param.seg_data[0].dst[0], 20, 0, 0.3f);
}

// These wrappers bind the global records, so decoders and releases with different parameter types
// fit the table's function pointers without arguments.
uint32_t yolov3_get_result(void)
{
    return sample_vis_npu_yolov3_get_result(&g_yolov3_npu_param, &g_yolov3_sw_param);
}
uint32_t yolov2_get_result(void)
{
    return sample_vis_npu_yolov2_get_result(&g_yolov2_npu_param, &g_yolov2_sw_param);
}
uint32_t yolov1_get_result(void)
{
    return sample_vis_npu_yolov1_get_result(&g_yolov1_npu_param, &g_yolov1_sw_param);
}

uint32_t yolov3_deinit(void)
{
    return sample_vis_npu_yolov3_deinit(&g_yolov3_npu_param, &g_yolov3_sw_param, &g_yolov3_model);
}
// Passing the model makes this the full release; the failure path of the v2 param_init passes null
// instead and leaves the model loaded.
uint32_t yolov2_deinit(void)
{
    return sample_vis_npu_yolov2_deinit(&g_yolov2_npu_param, &g_yolov2_sw_param, &g_yolov2_model);
}
uint32_t yolov1_deinit(void)
{
    return sample_vis_npu_yolov1_deinit(&g_yolov1_npu_param, &g_yolov1_sw_param, &g_yolov1_model);
}

// The 1 after the two records selects decoding on the processor, so run_proc does not read the
// zero threshold; the 1 after the threshold is forward_bbox_num.
const yolo_entry YOLOV3_SW = {"sample_vis_npu_yolov3_detect_out_sw_proc",
                              "yolov3",
                              "./data/npu_model/detection/inst_yolov3_detect_out_sw_cycle.nmf",
                              "./data/npu_image/rgb_planar/dog_bike_car_416x416.bgr",
                              &g_yolov3_model,
                              &g_yolov3_npu_param,
                              1,
                              {0, 0, 0, 0},
                              1,
                              sample_vis_npu_yolov3_param_init,
                              yolov3_get_result,
                              "Error,sample_vis_npu_yolov3_get_result failed!",
                              yolov3_sw_report,
                              yolov3_deinit};
// forward_bbox_num is 0 in both v2 rows and 1 in the others; run_proc hands it to the forward call
// unchanged.
const yolo_entry YOLOV2_SW = {"sample_vis_npu_yolov2_detect_out_sw_proc",
                              "yolov2",
                              "./data/npu_model/detection/inst_yolov2_detect_out_sw_cycle.nmf",
                              "./data/npu_image/rgb_planar/street_cars_416x416.bgr",
                              &g_yolov2_model,
                              &g_yolov2_npu_param,
                              1,
                              {0, 0, 0, 0},
                              0,
                              sample_vis_npu_yolov2_param_init,
                              yolov2_get_result,
                              "Error,sample_vis_npu_yolov2_get_result failed!",
                              yolov2_sw_report,
                              yolov2_deinit};
// The v1 image is 448 x 448, while v2 and v3 use 416 x 416; change image and model together.
const yolo_entry YOLOV1_SW = {"sample_vis_npu_yolov1_detect_out_sw_proc",
                              "yolov1",
                              "./data/npu_model/detection/inst_yolov1_detect_out_sw_cycle.nmf",
                              "./data/npu_image/rgb_planar/dog_bike_car_448x448.bgr",
                              &g_yolov1_model,
                              &g_yolov1_npu_param,
                              1,
                              {0, 0, 0, 0},
                              1,
                              sample_vis_npu_yolov1_param_init,
                              yolov1_get_result,
                              "Error,sample_vis_npu_yolov1_get_result failed!",
                              yolov1_sw_report,
                              yolov1_deinit};
// The last two threshold numbers count in 1/4096: 1228 is 0.2998 and 1024 is 0.25. They repeat
// YOLOV2_NMS_THRESHOLD and YOLOV2_CONF_THRESHOLD, so a change for one v2 entry needs the same
// change for the other if they are to stay comparable.
const yolo_entry YOLOV2_HW = {"sample_vis_npu_yolov2_detect_out_hw_proc",
                              "yolov2",
                              "./data/npu_model/detection/inst_yolov2_detect_out_hw_cycle.nmf",
                              "./data/npu_image/rgb_planar/street_cars_416x416.bgr",
                              &g_yolov2_model,
                              &g_yolov2_npu_param,
                              0,
                              {0, 0, 1228, 1024},
                              0,
                              sample_vis_npu_yolov2_param_init,
                              PF_NULL,
                              PF_NULL,
                              yolov2_hw_report,
                              yolov2_deinit};
// 2048 and 1228 are the v1 set-up's NMS and confidence values, 0.5 and 0.2998.
const yolo_entry YOLOV1_HW = {"sample_vis_npu_yolov1_detect_out_hw_proc",
                              "yolov1",
                              "./data/npu_model/detection/inst_yolov1_detect_out_hw_cycle.nmf",
                              "./data/npu_image/rgb_planar/dog_bike_car_448x448.bgr",
                              &g_yolov1_model,
                              &g_yolov1_npu_param,
                              0,
                              {0, 0, 2048, 1228},
                              1,
                              sample_vis_npu_yolov1_param_init,
                              PF_NULL,
                              PF_NULL,
                              yolov1_hw_report,
                              yolov1_deinit};

// Runs one row's network once. Each step relies on the ones before it, so a failure jumps to the
// release and the first failing step's code is returned. The row is const, but the global records
// behind its pointers are filled by the run.
int32_t run_proc(const yolo_entry &e)
{
    npu_cfg cfg;
    (void)memset_s(&cfg, sizeof(cfg), 0, sizeof(cfg));
    cfg.max_input_num = 1;
    cfg.max_roi_num = 0;
    cfg.npu_id[0] = 0;
    if (e.sw_post_flag == 1) {
        cfg.sw_post_flag = 1;
    } else {
        // A software run leaves threshold and threshold_num zero from the memset, because its
        // decoder takes its limits from the software parameter record.
        cfg.threshold[0] = e.threshold;
        cfg.threshold_num[0] = 1;
        cfg.sw_post_flag = 0;
    }
    // Declared before the first goto, since C++ rejects a jump that passes an initialised variable
    // and lands in its scope.
    const npu_process_seg_index index = {0, 0, 1};
    uint32_t ret = 0;

    VIS_INFO_AT(e.proc_name, "%s load model!", e.net);
    ret = sample_common_vis_npu_load_model(e.model_file, e.model);
    if (ret != 0) {
        VIS_ERR_AT(e.proc_name, "Error,sample_common_vis_npu_load_model failed!");
        goto release;
    }

    VIS_INFO_AT(e.proc_name, "%s parameter initialization!", e.net);
    // Set after loading and before param_init, which builds the runtime record from the model
    // found through this pointer.
    e.param->model = &e.model->model;
    ret = e.param_init(&cfg);
    // For v1 and v2, param_init has by now released the network memory and work block itself, but
    // not the model; the jump to the release takes care of that.
    if (ret != 0) {
        VIS_ERR_AT(e.proc_name, "Error,sample_vis_npu_%s_param_init failed!", e.net);
        goto release;
    }

    VIS_INFO_AT(e.proc_name, "%s start!", e.net);
    // Comes after param_init, which sets up the record whose input is filled here, and before
    // forward, which consumes that input.
    ret = sample_common_vis_npu_fill_src_data(e.image_file, 0, 0, e.param);
    if (ret != 0) {
        VIS_ERR_AT(e.proc_name, "Error,sample_common_vis_npu_fill_src_data failed!");
        goto release;
    }
    ret = sample_common_vis_npu_forward(&index, PF_NULL, e.forward_bbox_num, e.param);
    if (ret != 0) {
        VIS_ERR_AT(e.proc_name, "Error,sample_common_vis_npu_forward failed!");
        goto release;
    }
    // Hardware rows skip this step: after forward their detections are already in the output blob
    // that report reads.
    if (e.get_result != PF_NULL) {
        ret = e.get_result();
        if (ret != 0) {
            // Passed as an argument, not as the format, so a percent sign in the text would do no
            // harm.
            VIS_ERR_AT(e.proc_name, "%s", e.get_result_name);
            goto release;
        }
    }

    VIS_INFO_AT(e.proc_name, "%s result:", e.net);
    ret = e.report();
    if (ret != 0) {
        VIS_ERR_AT(e.proc_name, e.sw_post_flag == 1
                                    ? "Error,sample_common_vis_npu_print_sw_detect_result failed!"
                                    : "Error,sample_common_vis_npu_print_hw_detect_result failed!");
        goto release;
    }

// Success falls through to here as well. The result of deinit is dropped so that it cannot replace
// the code of the step that failed.
release:
    (void)e.deinit();
    // A code such as 0xA0338007 becomes negative in the cast, so callers have to test for
    // non-zero, not for greater than zero.
    return static_cast<int32_t>(ret);
}

// Brackets a procedure between media system start and shut-down. The procedure has released its
// memory when it returns, so the shut-down comes last, after a failure too. The failure is only
// printed; the void entries pass no status on.
void run_entry(const char *entry_name, int32_t (*proc)(void), const char *failed_line)
{
    sample_common_vis_check_sys_init();
    if (proc() != 0) {
        VIS_INFO_AT(entry_name, "%s", failed_line);
    }
    sample_common_vis_check_sys_exit();
}

} // namespace

// The procedures do not start the media system; run_entry does that, so a direct caller has to do
// it first.
int32_t sample_vis_npu_yolov3_detect_out_sw_proc(void)
{
    return run_proc(YOLOV3_SW);
}
int32_t sample_vis_npu_yolov2_detect_out_sw_proc(void)
{
    return run_proc(YOLOV2_SW);
}
int32_t sample_vis_npu_yolov1_detect_out_sw_proc(void)
{
    return run_proc(YOLOV1_SW);
}
int32_t sample_vis_npu_yolov2_detect_out_hw_proc(void)
{
    return run_proc(YOLOV2_HW);
}
int32_t sample_vis_npu_yolov1_detect_out_hw_proc(void)
{
    return run_proc(YOLOV1_HW);
}

// __func__ is taken here and not inside run_entry, so the failure line carries the name of this
// entry.
void sample_vis_npu_yolov3_detect_out_sw(void)
{
    run_entry(__func__, sample_vis_npu_yolov3_detect_out_sw_proc,
              "sample_vis_npu_yolov3_detect_out_sw_proc failed");
}
void sample_vis_npu_yolov2_detect_out_sw(void)
{
    run_entry(__func__, sample_vis_npu_yolov2_detect_out_sw_proc,
              "sample_vis_npu_yolov2_detect_out_sw_proc failed");
}
void sample_vis_npu_yolov1_detect_out_sw(void)
{
    run_entry(__func__, sample_vis_npu_yolov1_detect_out_sw_proc,
              "sample_vis_npu_yolov1_detect_out_sw_proc failed");
}
void sample_vis_npu_yolov2_detect_out_hw(void)
{
    run_entry(__func__, sample_vis_npu_yolov2_detect_out_hw_proc,
              "sample_vis_npu_yolov2_detect_out_hw_proc failed");
}
void sample_vis_npu_yolov1_detect_out_hw(void)
{
    run_entry(__func__, sample_vis_npu_yolov1_detect_out_hw_proc,
              "sample_vis_npu_yolov1_detect_out_hw_proc failed");
}
