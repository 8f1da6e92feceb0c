#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <safe_mem_lib.h>
#include <unistd.h>

#include "app/count_image.h"
#include "app/frame_convert.h"
#include "app/frame_overlay.h"
#include "app/sample_vis_npu_yolov3.h"
#include "common/person_box.h"
#include "common/vis_file.h"
#include "common/vis_log.h"
#include "common/vis_status.h"
#include "pf/sys.h"
#include "pf/vi.h"
#include "pf/vo.h"
#include "pf/vpss.h"
#include "runtime/sample_common_vis_npu.h"

// The drawing divides network coordinates by these.
float width_scale = 0.0f;
float height_scale = 0.0f;

namespace
{

// The turn's helpers print under the loop routine's name, as its own lines do.
const char *const LOOP_NAME = "thread_process_inference";

const char *const YOLOV3_MODEL_FILE = "./data/npu_model/detection/inst_yolov3_detect_out_hw_cycle.nmf";
const char *const NET_INPUT_FILE = "pelk.bgr";

constexpr uint32_t VPSS_GRP = 0;
constexpr uint32_t VPSS_CHN = 1; // the channel the loop reads
constexpr uint32_t VI_DEPTH_CHN = 1;
constexpr uint32_t VO_LAYER = 0;
constexpr uint32_t VO_CHN = 0;
constexpr int32_t FRAME_TIMEOUT_MS = 200;
constexpr int FIRST_FRAME_TRIES = 3;
constexpr useconds_t RETRY_PAUSE_US = 100;
// While gets keep failing the pause doubles up to this, so that a channel
// that fails at once does not keep a core busy.
constexpr useconds_t RETRY_PAUSE_MAX_US = 20000;
// The count of a run of failed gets is reported a second after the first
// line, then at doubling gaps up to a minute: a channel that stays down for
// long says so a handful of times, not once per second for ever.
constexpr int64_t FAILURE_REPORT_FIRST_NS = 1000000000;
constexpr int64_t FAILURE_REPORT_MAX_NS = 60 * FAILURE_REPORT_FIRST_NS;

constexpr uint32_t YOLOV3_NMS_THRESHOLD = 1228;  // 0.2998
constexpr uint32_t YOLOV3_CONF_THRESHOLD = 3276; // 0.7998

// The frame geometry every offset of the conversion is derived from.
struct frame_geometry {
    uint32_t width;
    uint32_t height;
};

// What the loop reports once when it starts and not on every frame: each
// flag is set while a run of such turns lasts.
struct loop_state {
    bool misfit_reported;
    bool input_file_reported;
    bool map_failed;
    bool input_not_made;
    bool release_refused;
};

// A run of failed frame gets: said once when it starts, counted, reported
// now and then while it lasts and once when it ends.
struct get_failures {
    uint64_t count; // failures of the current run
    int64_t last_report_ns;
    int64_t report_gap_ns;
    useconds_t pause_us;
};

int64_t now_ns(void)
{
    struct timespec ts;
    (void)clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

void get_failed(get_failures *f, int32_t ret)
{
    const int64_t now = now_ns();
    if (f->count == 0) {
        VIS_ERR_AT(LOOP_NAME, "Error(%#x),pf_mpi_vpss_get_chn_frame failed, vpss_group(%d), vpss_chn(%d)!",
                   static_cast<unsigned>(ret), static_cast<int>(VPSS_GRP), static_cast<int>(VPSS_CHN));
        f->last_report_ns = now;
        f->report_gap_ns = FAILURE_REPORT_FIRST_NS;
        f->pause_us = RETRY_PAUSE_US;
    } else if (now - f->last_report_ns >= f->report_gap_ns) {
        VIS_ERR_AT(LOOP_NAME, "Error(%#x),pf_mpi_vpss_get_chn_frame still failing, %llu failures so far!",
                   static_cast<unsigned>(ret), static_cast<unsigned long long>(f->count + 1));
        f->last_report_ns = now;
        f->report_gap_ns =
            f->report_gap_ns * 2 > FAILURE_REPORT_MAX_NS ? FAILURE_REPORT_MAX_NS : f->report_gap_ns * 2;
    }
    ++f->count;
    usleep(f->pause_us);
    f->pause_us = f->pause_us * 2 > RETRY_PAUSE_MAX_US ? RETRY_PAUSE_MAX_US : f->pause_us * 2;
}

void get_succeeded(get_failures *f)
{
    if (f->count != 0) {
        VIS_INFO_AT(LOOP_NAME, "pf_mpi_vpss_get_chn_frame works again after %llu failures",
                    static_cast<unsigned long long>(f->count));
    }
    f->count = 0;
    f->pause_us = RETRY_PAUSE_US;
}

// Says `what` when a run of failing turns starts and `back` when it ends.
void note_turn(bool failed, bool *state, const char *what, const char *back)
{
    if (failed && !*state) {
        VIS_ERR_AT(LOOP_NAME, "%s", what);
    } else if (!failed && *state) {
        VIS_INFO_AT(LOOP_NAME, "%s", back);
    }
    *state = failed;
}

void teardown(void)
{
    sample_common_vis_stop_vi_vpss_venc_vo(&g_yolov3_vi_config, &g_yolov3_switch);
    (void)sample_vis_npu_yolov3_deinit(&g_yolov3_npu_param, &g_yolov3_sw_param, &g_yolov3_model);
}

// The loop feeds segment 0 input 0 with "pelk.bgr" and reads output 0 as a
// detection output; a model of another shape would be filled and read wrongly
// on every frame.
uint32_t check_model_fits_loop(const npu_model *model)
{
    if (model->net_seg_num < 1 || model->seg[0].src_num < 1 || model->seg[0].dst_num < 1) {
        VIS_ERR("Error,model must have a segment 0 with an input and an output (segments %u)!",
                static_cast<unsigned>(model->net_seg_num));
        return VIS_NPU_ERR_ILLEGAL_PARAM;
    }
    const npu_node &src = model->seg[0].src_node[0];
    if (src.type != VIS_BLOB_TYPE_U8 || src.shape.whc.width != NET_INPUT_SIDE ||
        src.shape.whc.height != NET_INPUT_SIDE || src.shape.whc.chn != 3) {
        VIS_ERR("Error,seg[0] src[0] is type(%u) %ux%ux%u, the loop needs type(%u) %dx%dx3!",
                static_cast<unsigned>(src.type), static_cast<unsigned>(src.shape.whc.width),
                static_cast<unsigned>(src.shape.whc.height), static_cast<unsigned>(src.shape.whc.chn),
                static_cast<unsigned>(VIS_BLOB_TYPE_U8), NET_INPUT_SIDE, NET_INPUT_SIDE);
        return VIS_NPU_ERR_ILLEGAL_PARAM;
    }
    const npu_node &dst = model->seg[0].dst_node[0];
    if (dst.type != VIS_BLOB_TYPE_DETECT_OUT) {
        VIS_ERR("Error,seg[0] dst[0] is type(%u), the loop needs a detection output type(%u)!",
                static_cast<unsigned>(dst.type), static_cast<unsigned>(VIS_BLOB_TYPE_DETECT_OUT));
        return VIS_NPU_ERR_ILLEGAL_PARAM;
    }
    return 0;
}

// The conversion reads one picture of W x H rows packed W bytes apart, its
// V/U plane right after the Y plane; a frame laid out otherwise (a padded
// stride, a separate chroma plane) would be converted from the wrong bytes.
bool frame_fits(const video_frame_info &frame, const frame_geometry &geo)
{
    const uint64_t vu_at = frame.phys_addr[0] + static_cast<uint64_t>(frame.stride[0]) * frame.height;
    return frame.width == geo.width && frame.height == geo.height && frame.stride[0] == geo.width &&
           frame.pixel_format == PF_PIXEL_FORMAT_YVU_SEMIPLANAR_420 && frame.phys_addr[1] == vu_at;
}

// Maps the frame, converts it into the network input and writes
// "pelk.bgr". -1: the file cannot be created (the frame is to be released
// unshown); 0: the turn goes on, *made telling whether the input is this
// frame's; 1: the image could not be mapped (shown without detection).
int make_network_input(const video_frame_info &frame, const frame_geometry &geo, uint8_t *input, bool *made,
                       loop_state *state)
{
    *made = false;
    uint32_t size = frame.stride[0] * geo.height * 3u / 2u;
    void *addr = pf_mpi_sys_mmap(frame.phys_addr[0], size);
    note_turn(addr == PF_NULL, &state->map_failed,
              "Error,pf_mpi_sys_mmap of a frame failed, frames are shown without detection!",
              "pf_mpi_sys_mmap of frames works again");
    if (addr == PF_NULL) {
        return 1;
    }
    int32_t converted = yuv420sp_to_bgr_planner_ex(
        static_cast<const uint8_t *>(addr), size, input, NET_INPUT_BYTES, static_cast<int32_t>(geo.width),
        static_cast<int32_t>(geo.height), NET_INPUT_SIDE, NET_INPUT_SIDE, 3);
    (void)pf_mpi_sys_munmap(addr, size);

    // Written in place: never through a link, only into a regular file,
    // and cut only if something longer was there.
    bool opened = false;
    int err = vis_write_file(NET_INPUT_FILE, input, NET_INPUT_BYTES, &opened);
    if (!opened) {
        if (!state->input_file_reported) {
            VIS_ERR_AT(LOOP_NAME, "Error,open %s failed (%s), frames are released unshown!", NET_INPUT_FILE,
                       strerror(err));
            state->input_file_reported = true;
        }
        return -1;
    }
    state->input_file_reported = false;
    *made = converted == 0 && err == 0;
    return 0;
}

// Fills, runs and reads the network; the persons are then in personBoxes
// and people_count. A turn whose input is not this frame's, or whose fill or
// forward pass failed, has no persons: the previous frame's boxes must never
// be drawn on this one.
void run_network(bool input_made, loop_state *state)
{
    people_count = 0;
    note_turn(!input_made, &state->input_not_made,
              "Error,the network input of this frame was not made, no detection!",
              "the network input is made again");
    if (!input_made) {
        return;
    }
    uint32_t ret = sample_common_vis_npu_fill_src_data(NET_INPUT_FILE, 0, 0, &g_yolov3_npu_param);
    if (ret != 0) {
        VIS_ERR_AT(LOOP_NAME, "Error(%#x),sample_common_vis_npu_fill_src_data failed, no detection!", ret);
        return;
    }
    npu_process_seg_index seg_idx = {0, 0, 1};
    ret = sample_common_vis_npu_forward(&seg_idx, PF_NULL, 1, &g_yolov3_npu_param);
    if (ret != 0) {
        VIS_ERR_AT(LOOP_NAME, "Error(%#x),sample_common_vis_npu_forward failed, no detection!", ret);
        return;
    }
    (void)sample_common_vis_npu_print_hw_detect_result(&g_yolov3_npu_param.seg_data[0].dst[0],
                                                       YOLOV3_CLASS_NUM, 0, 0.0f);
}

void report_persons(void)
{
    for (int32_t i = 0; i < people_count; ++i) {
        printf("%d %d %d %d \n", personBoxes[i].x1, personBoxes[i].y1, personBoxes[i].x2, personBoxes[i].y2);
    }
    printf("total people : %d \n", people_count);
}

void release_frame(video_frame_info *frame, loop_state *state)
{
    int32_t r = pf_mpi_vpss_release_chn_frame(VPSS_GRP, VPSS_CHN, frame);
    if (r != 0 && !state->release_refused) {
        VIS_ERR_AT(LOOP_NAME, "Error(%#x),pf_mpi_vpss_release_chn_frame refused a frame!",
                   static_cast<unsigned>(r));
    } else if (r == 0 && state->release_refused) {
        VIS_INFO_AT(LOOP_NAME, "pf_mpi_vpss_release_chn_frame takes frames back again");
    }
    state->release_refused = r != 0;
}

void run_turn(video_frame_info *frame, const frame_geometry &geo, uint8_t *input, loop_state *state)
{
    if (!frame_fits(*frame, geo)) {
        if (!state->misfit_reported && (frame->width != geo.width || frame->height != geo.height)) {
            VIS_ERR_AT(
                LOOP_NAME,
                "Error,frame %ux%u stride %u format %u differs from the first frame %ux%u, shown without "
                "detection!",
                static_cast<unsigned>(frame->width), static_cast<unsigned>(frame->height),
                static_cast<unsigned>(frame->stride[0]), static_cast<unsigned>(frame->pixel_format),
                static_cast<unsigned>(geo.width), static_cast<unsigned>(geo.height));
        } else if (!state->misfit_reported) {
            VIS_ERR_AT(LOOP_NAME,
                       "Error,frame %ux%u stride %u format %u is not one packed 4:2:0 picture with its V/U "
                       "plane after the Y plane, shown without detection!",
                       static_cast<unsigned>(frame->width), static_cast<unsigned>(frame->height),
                       static_cast<unsigned>(frame->stride[0]), static_cast<unsigned>(frame->pixel_format));
        }
        state->misfit_reported = true;
    } else {
        state->misfit_reported = false;
        bool made = false;
        int r = make_network_input(*frame, geo, input, &made, state);
        if (r < 0) {
            release_frame(frame, state);
            return;
        }
        if (r == 0) {
            run_network(made, state);
            report_persons();
            customize_video_frame(frame);
            people_count = 0;
        }
    }
    (void)pf_mpi_vo_send_frame(VO_LAYER, VO_CHN, frame, FRAME_TIMEOUT_MS);
    release_frame(frame, state);
}

int32_t thread_process_inference(void)
{
    uint8_t *input = static_cast<uint8_t *>(calloc(1, NET_INPUT_BYTES));
    if (input == PF_NULL) {
        APP_PRT(", memory allocating error \n");
        return -1;
    }

    video_frame_info frame;
    (void)memset_s(&frame, sizeof(frame), 0, sizeof(frame));
    int32_t ret = -1;
    for (int i = 0; i < FIRST_FRAME_TRIES && ret != 0; ++i) {
        ret = pf_mpi_vpss_get_chn_frame(VPSS_GRP, VPSS_CHN, &frame, FRAME_TIMEOUT_MS);
    }
    if (ret != 0) {
        APP_PRT(" , obtaing video fram failed \n");
        free(input);
        return -1;
    }
    const frame_geometry geo = {frame.width, frame.height};
    width_scale = static_cast<float>(NET_INPUT_SIDE) / static_cast<float>(geo.width);
    height_scale = static_cast<float>(NET_INPUT_SIDE) / static_cast<float>(geo.height);
    (void)pf_mpi_vpss_release_chn_frame(VPSS_GRP, VPSS_CHN, &frame);

    loop_state state = {false, false, false, false, false};
    get_failures failures = {0, 0, FAILURE_REPORT_FIRST_NS, RETRY_PAUSE_US};
    for (;;) {
        (void)memset_s(&frame, sizeof(frame), 0, sizeof(frame));
        ret = pf_mpi_vpss_get_chn_frame(VPSS_GRP, VPSS_CHN, &frame, FRAME_TIMEOUT_MS);
        if (ret != 0) {
            get_failed(&failures, ret);
            continue;
        }
        get_succeeded(&failures);
        run_turn(&frame, geo, input, &state);
    }
}

} // namespace

int32_t sample_vis_npu_yolov3_detect_out_hw_proc(void)
{
    npu_cfg cfg;
    (void)memset_s(&cfg, sizeof(cfg), 0, sizeof(cfg));
    cfg.max_input_num = 1;
    cfg.max_roi_num = 0;
    cfg.npu_id[0] = 0;
    cfg.threshold[0] = {0, 0, YOLOV3_NMS_THRESHOLD, YOLOV3_CONF_THRESHOLD};
    cfg.threshold_num[0] = 1;
    cfg.sw_post_flag = 0;

    VIS_INFO("yolov3 load model!");
    uint32_t ret = sample_common_vis_npu_load_model(YOLOV3_MODEL_FILE, &g_yolov3_model);
    if (ret != 0) {
        VIS_ERR("Error,sample_common_vis_npu_load_model failed!");
        teardown();
        return static_cast<int32_t>(ret);
    }
    ret = check_model_fits_loop(&g_yolov3_model.model);
    if (ret != 0) {
        VIS_ERR("Error,the model does not fit the frame loop!");
        teardown();
        return static_cast<int32_t>(ret);
    }

    VIS_INFO("yolov3 parameter initialization!");
    g_yolov3_npu_param.model = &g_yolov3_model.model;
    ret = sample_vis_npu_yolov3_param_init(&cfg);
    if (ret != 0) {
        VIS_ERR("Error,sample_vis_npu_yolov3_param_init failed!");
        teardown();
        return static_cast<int32_t>(ret);
    }

    uint32_t depth = 0;
    (void)pf_mpi_vi_get_frame_depth(VI_DEPTH_CHN, &depth);
    if (depth == 0) {
        (void)pf_mpi_vi_set_frame_depth(VI_DEPTH_CHN, 1);
    }

    (void)thread_process_inference();
    teardown();
    return 0;
}
