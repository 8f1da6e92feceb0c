/*
 * Starts and stops a video chain in a fixed order: buffer pools and media system, capture,
 * processing group, binding, display, encoder. Each start step cleans up after its own failure
 * where it has begun something, and the one-call start then unwinds the earlier stages in reverse.
 * The stop rebuilds the capture and display descriptions with the same builders the start used, so
 * only vi_config and the switches have to be carried from one to the other. Apart from the chain,
 * a flag-guarded pair brings the bare media system up once and takes it down.
 */
#include "vis/sample_common_vis_pipeline.h"

#include <cstdlib>
#include <safe_mem_lib.h>

#include "common/vis_log.h"
#include "media/sample_comm_vpss.h"
#include "pf/sys.h"
#include "pf/vb.h"
#include "pf/vi.h"
#include "pf/vpss.h"
#include "services/venc/sample_comm_venc.h"

// Set only after a successful start, and cleared by the exit check even when taking the system
// down fails.
uint32_t g_vis_mpi_init_flag = 0;

namespace
{

constexpr uint32_t VIS_VI_MODE = 1;      // 1280x720 through the decoder chip
constexpr uint32_t VIS_VI_NTSC = 1;      // NTSC timing
constexpr uint32_t VIS_VPSS_GRP = 0;     // the one processing group
constexpr uint32_t VIS_VPSS_CHN_NUM = 4; // entries of the enable and attribute arrays
constexpr uint32_t VIS_POOL_BLK_CNT = 16;
constexpr uint32_t VIS_POOL_SLOTS = 128;
// Two slots are needed because the check start fills slot 1 and leaves slot 0 zeroed.
constexpr uint32_t VIS_CHECK_POOL_SLOTS = 2;
constexpr uint64_t VIS_CHECK_POOL_BLK_SIZE = 811008;
constexpr uint32_t VIS_PAYLOAD_H264 = 96;

// One 4:2:0 frame: width rounded up to 16, height rounded up to even.
uint32_t frame_blk_size(const pic_size &size)
{
    // Adding 15 and clearing the low four bits rounds up: a width of 1366 becomes 1376, and 1280
    // stays 1280. The height works alike with one bit, so 719 becomes 720.
    uint32_t w = (size.width + 15u) & ~15u;
    uint32_t h = (size.height + 1u) & ~1u;
    // A full luma plane plus half as much chroma. The height is even by now, so the division by 2
    // is exact: 1280 * 720 * 3 / 2 = 1382400 bytes.
    return w * h * 3u / 2u;
}

// Start and stop both call this, so the stop addresses the very devices and channels that were
// started. Changing a value here changes both sides together.
void build_vi_info(vi_info *info)
{
    memset_s(info, sizeof(*info), 0, sizeof(*info));
    info->dev_count = 1;
    info->dev_step = 1;
    info->chn_count = 1;
    info->chn_step = 4;
    info->chn_mode = 1;
    info->minor_enable = 0;
    info->minor_width = 720;
    info->minor_height = 480;
}

// Shared by start and stop, which must describe the same display. The window and the image have
// equal sizes, so changing the output resolution means changing both pairs along with the timing.
void build_vo_config(vo_config *cfg)
{
    memset_s(cfg, sizeof(*cfg), 0, sizeof(*cfg));
    cfg->vo_dev = 0;
    cfg->intf_type = 16; // HDMI
    cfg->intf_sync = 24; // 1920x1080 at 60
    cfg->bg_color = 0;
    cfg->pix_fmt = PF_PIXEL_FORMAT_YVU_SEMIPLANAR_420;
    cfg->disp_rect.x = 0;
    cfg->disp_rect.y = 0;
    cfg->disp_rect.width = 1920;
    cfg->disp_rect.height = 1080;
    cfg->image_size.width = 1920;
    cfg->image_size.height = 1080;
    cfg->layer_opt[0] = 0;
    cfg->layer_opt[1] = 0;
    cfg->layer_opt[2] = 3;
    cfg->layer_opt[3] = 0;
    cfg->vo_mode = 0; // one full-screen window
}

// The two channels in use differ only in their size; every other word is the same for both, and
// words not named here stay zero.
void fill_vpss_chn_attr(vpss_chn_attr *attr, const pic_size &size)
{
    memset_s(attr, sizeof(*attr), 0, sizeof(*attr));
    attr->word[VPSS_CHN_WORD_MODE] = 1;
    attr->word[VPSS_CHN_WORD_WIDTH] = size.width;
    attr->word[VPSS_CHN_WORD_HEIGHT] = size.height;
    attr->word[VPSS_CHN_WORD_DEPTH] = 1;
    attr->word[VPSS_CHN_WORD_SCALE_6] = 1;
    attr->word[VPSS_CHN_WORD_PIX_FMT] = PF_PIXEL_FORMAT_YVU_SEMIPLANAR_420;
    attr->word[VPSS_CHN_WORD_DYNAMIC_RANGE] = 0;
    attr->word[VPSS_CHN_WORD_SRC_RATE] = 0xFFFFFFFFu; // -1
    attr->word[VPSS_CHN_WORD_DST_RATE] = 0xFFFFFFFFu; // -1
    // Writes four consecutive words, so the layout must keep the coefficients next to each other.
    for (uint32_t w = VPSS_CHN_WORD_COEF_0; w < VPSS_CHN_WORD_COEF_0 + 4; ++w) {
        attr->word[w] = 2;
    }
    attr->word[VPSS_CHN_WORD_BORDER_COLOR] = 0xFFFFFFu;
    attr->word[VPSS_CHN_WORD_BORDER] = 0;
}

// The media system goes down before its pools, both on the way out and
// before a fresh start; the lines are printed under the caller's name.
int32_t exit_sys_then_pools(const char *routine)
{
    int32_t ret = pf_mpi_sys_exit();
    // When the system refuses to go down, the pools are left alone and the caller gets the
    // system's code.
    if (ret != 0) {
        VIS_ERR_AT(routine, "Error(%#x):pf_mpi_sys_exit failed!", static_cast<unsigned>(ret));
        return ret;
    }
    ret = pf_mpi_vb_exit();
    if (ret != 0) {
        VIS_ERR_AT(routine, "Error(%#x):pf_mpi_vb_exit failed!", static_cast<unsigned>(ret));
        return ret;
    }
    return 0;
}

// A thin wrapper that makes the shared routine print this function's name in its error lines.
int32_t sample_comm_vis_sys_exit(void)
{
    return exit_sys_then_pools(__func__);
}

// Overwrites whatever the caller had in cfg with the fixed mode, then derives the capture size
// from that mode. If the lookup fails, ext_size_type and info are left unwritten, so the caller
// must not go on with them.
int32_t sample_common_vis_set_vi_cfg(vi_config *cfg, pic_size_type *ext_pic_size_type,
                                     pic_size_type *vi_size_type, pic_size_type *ext_size_type, vi_info *info)
{
    memset_s(cfg, sizeof(*cfg), 0, sizeof(*cfg));
    cfg->vi_mode = VIS_VI_MODE;
    cfg->is_ntsc = VIS_VI_NTSC;
    int32_t ret = sample_common_vi_get_size_by_mode(cfg->vi_mode, vi_size_type);
    if (ret != 0) {
        VIS_ERR("sample_common_vi_get_size_by_mode failed!");
        return ret;
    }
    *ext_size_type = *ext_pic_size_type;
    build_vi_info(info);
    return 0;
}

// Sets up one pool for capture-sized frames and one for the extra size, 16 blocks each. Slot 0
// belongs to the capture size and slot 1 to the extra one; two equal types simply give two equal
// pools.
int32_t sample_common_vis_vb_init(pic_size_type vi_size_type, pic_size_type ext_size_type)
{
    vb_config cfg;
    memset_s(&cfg, sizeof(cfg), 0, sizeof(cfg));
    cfg.max_pool_cnt = VIS_POOL_SLOTS;

    const pic_size_type types[2] = {vi_size_type, ext_size_type};
    for (size_t i = 0; i < 2; ++i) {
        pic_size size{};
        // A failed lookup returns before anything has been initialised, so there is nothing to
        // take down.
        int32_t ret = sample_comm_sys_get_pic_size(types[i], &size);
        if (ret != 0) {
            VIS_ERR("sample_comm_sys_get_pic_size failed,Error(%#x)!", static_cast<unsigned>(ret));
            return ret;
        }
        cfg.pool[i].blk_size = frame_blk_size(size);
        cfg.pool[i].blk_cnt = VIS_POOL_BLK_CNT;
    }

    int32_t ret = sample_comm_sys_init(&cfg);
    if (ret != 0) {
        VIS_ERR("sample_comm_sys_init failed,Error(%#x)!", static_cast<unsigned>(ret));
        // Clears away a half-finished start here, which is why the caller returns at once when
        // this function fails.
        sample_comm_sys_exit();
        return ret;
    }
    return 0;
}

// Starts the group with two outputs: channel 0 at the capture size and channel 1 at the extra
// size. The platform's code appears only in the error line; the caller gets -1 for every failure.
int32_t sample_common_vis_start_vpss(pic_size_type vi_size_type, pic_size_type ext_size_type)
{
    pic_size vi_size{};
    pic_size ext_size{};
    // Both types were looked up by the pool step already.
    (void)sample_comm_sys_get_pic_size(vi_size_type, &vi_size);
    (void)sample_comm_sys_get_pic_size(ext_size_type, &ext_size);

    vpss_grp_attr grp_attr;
    memset_s(&grp_attr, sizeof(grp_attr), 0, sizeof(grp_attr));
    grp_attr.word[VPSS_GRP_WORD_DCI] = 1;
    grp_attr.word[VPSS_GRP_WORD_IE] = 1;
    // The maximum is fixed and is not derived from either picture size, so larger sizes would need
    // it raised too.
    grp_attr.word[VPSS_GRP_WORD_MAX_W] = 1920;
    grp_attr.word[VPSS_GRP_WORD_MAX_H] = 1080;
    grp_attr.word[VPSS_GRP_WORD_PIX_FMT] = PF_PIXEL_FORMAT_YVU_SEMIPLANAR_420;
    grp_attr.word[VPSS_GRP_WORD_DYNAMIC_RANGE] = 0;
    grp_attr.word[VPSS_GRP_WORD_SRC_RATE] = 0xFFFFFFFFu; // -1
    grp_attr.word[VPSS_GRP_WORD_DST_RATE] = 0xFFFFFFFFu; // -1

    vpss_chn_attr chn_attr[VIS_VPSS_CHN_NUM];
    memset_s(chn_attr, sizeof(chn_attr), 0, sizeof(chn_attr));
    fill_vpss_chn_attr(&chn_attr[0], vi_size);
    fill_vpss_chn_attr(&chn_attr[1], ext_size);
    // The array must match the one in sample_common_vis_stop_vpss, or the stop would treat other
    // channels than those started.
    uint32_t chn_enable[VIS_VPSS_CHN_NUM] = {1, 1, 0, 0};

    int32_t ret = sample_common_vpss_start(VIS_VPSS_GRP, chn_enable, &grp_attr, chn_attr, VIS_VPSS_CHN_NUM);
    if (ret != 0) {
        VIS_ERR("failed with %#x!", static_cast<unsigned>(ret));
        return -1;
    }
    return 0;
}

// Connects capture to the processing group with the same arguments that the unbind function uses.
// No channels means no binding and counts as success, on both sides.
int32_t sample_common_vis_vi_bind_multi_vpss(const vi_info *info)
{
    if (info->chn_count == 0) {
        return 0;
    }
    int32_t ret = sample_comm_vi_bind_vpss(0, 0, VIS_VPSS_GRP, 0);
    if (ret != 0) {
        VIS_ERR("vi bind vpss failed!");
        return ret;
    }
    return 0;
}

// Re-writes every capture channel's attributes as read back, then starts
// the display; either failure is unwound the same way by the caller.
int32_t sample_common_vis_set_vi_frame_start_vo(const vi_info *info, const vis_switch *sw, vo_config *vo_cfg)
{
    for (int32_t i = 0; i < info->chn_count; ++i) {
        // Channel numbers are spaced by the step: a step of 4 gives channels 0, 4, 8 and so on.
        // The built description has one channel, so only 0 is touched.
        uint32_t chn = static_cast<uint32_t>(i) * info->chn_step;
        vi_chn_attr attr;
        memset_s(&attr, sizeof(attr), 0, sizeof(attr));
        int32_t ret = pf_mpi_vi_get_chn_attr(chn, &attr);
        if (ret != 0) {
            VIS_ERR("Error(%#x),pf_mpi_vi_get_chn_attr failed!", static_cast<unsigned>(ret));
            return ret;
        }
        ret = pf_mpi_vi_set_chn_attr(chn, &attr);
        if (ret != 0) {
            VIS_ERR("Error(%#x),pf_mpi_vi_set_chn_attr failed!", static_cast<unsigned>(ret));
            return ret;
        }
    }
    // The display description is filled only here. With the display off it stays zeroed, and later
    // steps test the same switch before they use it.
    if (sw->vo_on == 1) {
        build_vo_config(vo_cfg);
        int32_t ret = sample_comm_vo_start_vo(vo_cfg);
        if (ret != 0) {
            VIS_ERR("Error(%#x),sample_common_vis_start_vo failed!", static_cast<unsigned>(ret));
            return ret;
        }
    }
    return 0;
}

// Starts encoding on channel 0 in three steps, each nested in the success of the one before. Every
// failure falls through to the display stop at the end, because the caller's unwinding covers
// binding, group and capture but not the display.
int32_t sample_common_vis_start_venc(pic_size_type vi_size_type, const vis_switch *sw, vo_config *vo_cfg)
{
    venc_gop_attr gop_attr;
    memset_s(&gop_attr, sizeof(gop_attr), 0, sizeof(gop_attr));
    int32_t ret = sample_comm_venc_get_gop_attr(0, &gop_attr);
    if (ret != 0) {
        VIS_ERR("Error(%#x),sample_comm_venc_get_gop_attr failed!", static_cast<unsigned>(ret));
    } else {
        venc_start_param param;
        memset_s(&param, sizeof(param), 0, sizeof(param));
        param.size_type = vi_size_type;
        param.profile = 0;
        param.share_buf = 1;
        memcpy_s(&param.gop_attr, sizeof(param.gop_attr), &gop_attr, sizeof(gop_attr));
        param.payload_type = VIS_PAYLOAD_H264;
        param.rc_choice = 0;
        ret = sample_comm_venc_start(0, &param);
        if (ret != 0) {
            VIS_ERR("Error(%#x),sample_comm_venc_start failed!", static_cast<unsigned>(ret));
        } else {
            uint32_t chn_list[1] = {0};
            ret = sample_comm_venc_start_get_stream(chn_list, 1);
            if (ret == 0) {
                return 0;
            }
            VIS_ERR("Error(%#x),sample_comm_venc_start_get_stream failed!", static_cast<unsigned>(ret));
            // The encoder channel is running only at this point, so this is the one failure that
            // has to stop it.
            sample_comm_venc_stop(0);
        }
    }
    // The result of stopping the display is not taken, so ret still carries the code of the step
    // that failed.
    if (sw->vo_on == 1) {
        sample_comm_vo_stop_vo(vo_cfg);
    }
    return ret;
}

} // namespace

// Takes down whatever an earlier run left up, then configures the pools, initialises them and
// starts the system. The configuration has to be in place before the pools are initialised from
// it. A failing step returns its own code at once.
int32_t sample_comm_vis_sys_init(void)
{
    int32_t ret = exit_sys_then_pools(__func__);
    if (ret != 0) {
        return ret;
    }
    vb_config cfg;
    memset_s(&cfg, sizeof(cfg), 0, sizeof(cfg));
    cfg.max_pool_cnt = VIS_CHECK_POOL_SLOTS;
    cfg.pool[1].blk_size = VIS_CHECK_POOL_BLK_SIZE;
    cfg.pool[1].blk_cnt = 1;
    ret = pf_mpi_vb_set_conf(&cfg);
    if (ret != 0) {
        VIS_ERR("Error(%#x):pf_mpi_vb_set_config failed!", static_cast<unsigned>(ret));
        return ret;
    }
    ret = pf_mpi_vb_init();
    if (ret != 0) {
        VIS_ERR("Error(%#x):pf_mpi_vb_init failed!", static_cast<unsigned>(ret));
        return ret;
    }
    ret = pf_mpi_sys_init();
    if (ret != 0) {
        VIS_ERR("Error(%#x):pf_mpi_sys_init failed!", static_cast<unsigned>(ret));
        return ret;
    }
    return 0;
}

// The first call does the work; later ones find the flag set and only print the line.
void sample_common_vis_check_sys_init(void)
{
    if (g_vis_mpi_init_flag == 0) {
        if (sample_comm_vis_sys_init() != 0) {
            VIS_ERR("Vis mpi init failed!");
            // A parent process sees the status -1 as 255, since only the low eight bits are passed
            // on.
            exit(-1);
        }
        g_vis_mpi_init_flag = 1;
    }
    VIS_INFO("Vis mpi init ok!");
}

// With the flag at 0 nothing is taken down, yet the success line is still printed.
void sample_common_vis_check_sys_exit(void)
{
    bool failed = false;
    if (g_vis_mpi_init_flag == 1) {
        if (sample_comm_vis_sys_exit() != 0) {
            VIS_ERR("vis mpi exit failed!");
            failed = true;
        }
    }
    // Cleared even after a failure, so the next check makes a full start, which itself begins by
    // taking the old system down.
    g_vis_mpi_init_flag = 0;
    if (!failed) {
        VIS_INFO("Vis mpi exit ok!");
    }
}

// Accepts null and an empty description as nothing to undo, and otherwise mirrors the arguments of
// the bind step.
int32_t sample_common_vis_vi_unbind_multi_vpss(vi_info *info)
{
    if (info == nullptr || info->chn_count == 0) {
        return 0;
    }
    return sample_comm_vi_un_bind_vpss(0, 0, VIS_VPSS_GRP, 0);
}

void sample_common_vis_stop_vpss(void)
{
    uint32_t chn_enable[VIS_VPSS_CHN_NUM] = {1, 1, 0, 0};
    (void)sample_common_vpss_stop(VIS_VPSS_GRP, chn_enable, VIS_VPSS_CHN_NUM);
}

// Runs the stages in order and, from the processing group on, jumps to one shared unwinding block
// on failure. The caller must keep vi_config until the stop, which reads the capture mode from it.
// Once capture has been attempted, a failure also zeroes it.
int32_t sample_common_vis_start_vi_vpss_venc_vo(vi_config *vi_config, vis_switch *switch_ptr,
                                                pic_size_type *ext_pic_size_type)
{
    if (vi_config == nullptr) {
        VIS_ERR("vi_config can't be null");
        return -1;
    }
    if (switch_ptr == nullptr) {
        VIS_ERR("switch_ptr can't be null");
        return -1;
    }
    if (ext_pic_size_type == nullptr) {
        VIS_ERR("ext_pic_size_type can't be null");
        return -1;
    }

    pic_size_type vi_size_type{};
    pic_size_type ext_size_type{};
    // Left uninitialised on purpose of the next call, which fills it on success; on failure the
    // function returns without reading it.
    vi_info info;
    int32_t ret =
        sample_common_vis_set_vi_cfg(vi_config, ext_pic_size_type, &vi_size_type, &ext_size_type, &info);
    if (ret != 0) {
        VIS_ERR("sample_common_vis_set_vi_cfg failed,Error:%#x", static_cast<unsigned>(ret));
        return ret;
    }

    ret = sample_common_vis_vb_init(vi_size_type, ext_size_type);
    if (ret != 0) {
        VIS_ERR("Error(%#x),sample_common_vis_vb_init failed!", static_cast<unsigned>(ret));
        return ret;
    }

    ret = sample_common_vi_start_vi(vi_config->vi_mode, vi_config->is_ntsc, &info);
    // Capture did not start, so only the media system is taken down. The pool step above needs no
    // such call because it cleans up after itself.
    if (ret != 0) {
        VIS_ERR("Error(%#x),sample_comm_vi_start_vi failed!", static_cast<unsigned>(ret));
        sample_comm_sys_exit();
        memset_s(vi_config, sizeof(*vi_config), 0, sizeof(*vi_config));
        return ret;
    }

    // Where the unwinding starts: a (unbind), b (group stop), c (capture stop).
    enum { UNWIND_UNBIND, UNWIND_VPSS, UNWIND_VI } from = UNWIND_VI;
    vo_config vo_cfg;
    memset_s(&vo_cfg, sizeof(vo_cfg), 0, sizeof(vo_cfg));

    ret = sample_common_vis_start_vpss(vi_size_type, ext_size_type);
    if (ret != 0) {
        VIS_ERR("Error(%#x),sample_common_vis_start_vpss failed!", static_cast<unsigned>(ret));
        // The group did not start, which leaves capture as the latest stage to stop.
        from = UNWIND_VI;
        goto unwind;
    }

    ret = sample_common_vis_vi_bind_multi_vpss(&info);
    if (ret != 0) {
        VIS_ERR("Error(%#x),sample_common_vi_bind_multi_vpss failed!", static_cast<unsigned>(ret));
        // The group runs but is not bound, so the unwinding skips the unbind.
        from = UNWIND_VPSS;
        goto unwind;
    }

    ret = sample_common_vis_set_vi_frame_start_vo(&info, switch_ptr, &vo_cfg);
    if (ret != 0) {
        VIS_ERR("Error(%#x),sample_common_vis_set_vi_frame failed!", static_cast<unsigned>(ret));
        from = UNWIND_UNBIND;
        goto unwind;
    }

    // A failed encoder start has already stopped its own channel and the display, so the unwinding
    // begins at the binding, just as for a display failure.
    if (switch_ptr->venc_on == 1) {
        ret = sample_common_vis_start_venc(vi_size_type, switch_ptr, &vo_cfg);
        if (ret != 0) {
            VIS_ERR("Error(%#x),sample_common_vis_start_vencb failed!", static_cast<unsigned>(ret));
            from = UNWIND_UNBIND;
            goto unwind;
        }
    }
    return 0;

unwind:
    // The tests cascade from the latest stage to the earliest. Starting at UNWIND_VPSS, for
    // example, skips the unbind, stops the group and then goes on to capture and the system, which
    // are stopped in every case. Failures here are only logged, so ret keeps the original code.
    if (from == UNWIND_UNBIND) {
        if (sample_common_vis_vi_unbind_multi_vpss(&info) != 0) {
            VIS_ERR("vis_vi_unbind_multi_vpss failed");
        }
    }
    if (from == UNWIND_UNBIND || from == UNWIND_VPSS) {
        sample_common_vis_stop_vpss();
    }
    if (sample_common_vi_stop(vi_config->vi_mode, &info) != 0) {
        VIS_ERR("sample_common_vi_stop failed");
    }
    sample_comm_sys_exit();
    memset_s(vi_config, sizeof(*vi_config), 0, sizeof(*vi_config));
    return ret;
}

// Takes the stages down from the encoder back to the media system. The switches must hold the
// values given to the start, because they alone decide whether encoder and display are stopped. A
// failing step is logged or ignored and the rest still run.
void sample_common_vis_stop_vi_vpss_venc_vo(vi_config *vi_config, vis_switch *switch_ptr)
{
    if (vi_config == nullptr) {
        VIS_ERR("vi_config can't be null");
        return;
    }
    if (switch_ptr == nullptr) {
        VIS_ERR("switch_ptr can't be null");
        return;
    }
    if (switch_ptr->venc_on == 1) {
        // Stream fetching ends before the channel it reads from is stopped.
        sample_comm_venc_stop_get_stream(1);
        sample_comm_venc_stop(0);
    }
    if (switch_ptr->vo_on == 1) {
        vo_config vo_cfg;
        build_vo_config(&vo_cfg);
        (void)sample_comm_vo_stop_vo(&vo_cfg);
    }
    // The start kept its description in a local variable, so an identical one is built again.
    vi_info info;
    build_vi_info(&info);
    if (sample_common_vis_vi_unbind_multi_vpss(&info) != 0) {
        VIS_ERR("sample_common_vis_vi_unbind_multi_vpss failed");
    }
    sample_common_vis_stop_vpss();
    if (sample_common_vi_stop(vi_config->vi_mode, &info) != 0) {
        VIS_ERR("sample_common_vi_stop failed");
    }
    sample_comm_sys_exit();
    // Comes last because the capture stop above still needs vi_mode.
    memset_s(vi_config, sizeof(*vi_config), 0, sizeof(*vi_config));
}

// Starts only the display, with the caller's own description; the fixed one used by the chain
// plays no part here.
int32_t sample_common_vis_start_vo(vo_config *vo_cfg)
{
    if (vo_cfg == nullptr) {
        VIS_ERR("vo_cfg can't be null");
        return -1;
    }
    return sample_comm_vo_start_vo(vo_cfg);
}

void sample_common_vis_stop_vo(vo_config *vo_cfg)
{
    if (vo_cfg == nullptr) {
        VIS_ERR("vo_cfg can't be null");
        return;
    }
    (void)sample_comm_vo_stop_vo(vo_cfg);
}
