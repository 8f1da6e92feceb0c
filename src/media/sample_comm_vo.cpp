/*
 * Brings video output up in steps: a device, a video layer, the windows of a layout on that layer,
 * then the HDMI or BT1120 link. Constant tables turn intf_sync into size, rate and HDMI code, and
 * vo_mode into a window grid; the stop functions need the configuration used at the start to find
 * what to disable. Picture-in-picture and stand-alone layers reuse the layer and window steps,
 * while write-back has its own start and stop. The device parameter flag is the one setting kept
 * between calls.
 */
#include "media/sample_comm_vo.h"

#include <fcntl.h>
#include <safe_mem_lib.h>

#include "common/vis_log.h"
#include "pf/dev.h"

// Only the value 1 has an effect, and only on a later sample_comm_vo_start_vo, which reads the
// flag between starting the layer and its windows.
uint32_t g_vo_dev_param_flag = 0;
int g_lt8618sx_fd = -1;

namespace
{

constexpr uint32_t PIP_LAYER = 2;
constexpr uint32_t HDMI_ID = 0;
constexpr uint32_t DEV_PARAM_WORD0 = 19;
constexpr uint32_t WBC_PARAM = 5;

// hdmi_code needs its own column because it does not follow the index: index 24, 1920x1080 at 60,
// has code 0. Rows of equal size and rate can differ in code alone, as 19 and 21 do with 3 and 6,
// so they must not be merged.
struct vo_timing_row {
    uint32_t width;
    uint32_t height;
    uint32_t frame_rate;
    uint32_t hdmi_code;
};

// Indexed by intf_sync.
constexpr vo_timing_row VO_TIMINGS[SAMPLE_VO_INTF_SYNC_NUM] = {
    {720, 576, 25, 11},   {720, 480, 30, 12},   {960, 576, 25, 41},   {960, 480, 30, 41},
    {640, 480, 60, 13},   {720, 480, 60, 10},   {720, 576, 50, 9},    {800, 600, 60, 14},
    {1024, 768, 60, 15},  {1280, 720, 50, 8},   {1280, 720, 60, 7},   {1280, 800, 60, 16},
    {1280, 1024, 60, 17}, {1366, 768, 60, 18},  {1400, 1050, 60, 20}, {1440, 900, 60, 19},
    {1600, 1200, 60, 21}, {1680, 1050, 60, 22}, {1920, 1080, 24, 4},  {1920, 1080, 25, 3},
    {1920, 1080, 30, 2},  {1920, 1080, 25, 6},  {1920, 1080, 30, 5},  {1920, 1080, 50, 1},
    {1920, 1080, 60, 0},  {1920, 1200, 60, 23}, {1920, 2160, 30, 27}, {2560, 1440, 30, 24},
    {2560, 1440, 60, 25}, {2560, 1600, 60, 26}, {3840, 2160, 24, 28}, {3840, 2160, 25, 29},
    {3840, 2160, 30, 30}, {3840, 2160, 50, 31}, {3840, 2160, 60, 32}, {4096, 2160, 24, 33},
    {4096, 2160, 25, 34}, {4096, 2160, 30, 35}, {4096, 2160, 50, 36}, {4096, 2160, 60, 37},
    {7680, 4320, 30, 40}, {240, 320, 50, 41},   {320, 240, 50, 41},   {240, 320, 60, 41},
    {320, 240, 60, 41},   {800, 600, 50, 41},   {720, 1280, 60, 41},  {1080, 1920, 60, 41},
    {0, 0, 0, 41},
};

// wnd_num, square, row, col by vo_mode.
constexpr uint32_t VO_LAYOUTS[SAMPLE_VO_MODE_NUM][4] = {
    {1, 1, 0, 0},  {2, 2, 0, 0},  {4, 2, 0, 0},  {8, 3, 0, 0},  {9, 3, 0, 0}, {16, 4, 0, 0},
    {25, 5, 0, 0}, {36, 6, 0, 0}, {49, 7, 0, 0}, {64, 8, 0, 0}, {8, 4, 4, 2},
};

// A full HD rectangle at the origin doubles as the mark for "take the timing's size", and the
// default configurations hold it. With intf_sync 34 it gives a 3840x2160 display, not 1920x1080; a
// rectangle of 1280x720 is used as given.
bool is_full_hd_rect(const vo_rect &r)
{
    return r.x == 0 && r.y == 0 && r.width == 1920 && r.height == 1080;
}
bool is_full_hd_size(const pic_size &s)
{
    return s.width == 1920 && s.height == 1080;
}

// Display and image size shared by the display start and the layer on its
// own: the timing's size unless the configuration names another.
int32_t fill_layer_size(uint32_t intf_sync, const vo_rect &disp_rect, const pic_size &image_size,
                        vo_layer_attr *attr, const char *who)
{
    uint32_t w = 0;
    uint32_t h = 0;
    uint32_t rate = 0;
    if (sample_comm_vo_get_width_height(intf_sync, &w, &h, &rate) != 0) {
        SAMPLE_PRT_AT(who, "sample_comm_vo_get_width_height failed!\n");
        return -1;
    }
    attr->word[VO_LAYER_WORD_X] = 0;
    attr->word[VO_LAYER_WORD_Y] = 0;
    attr->word[VO_LAYER_WORD_DISP_W] = w;
    attr->word[VO_LAYER_WORD_DISP_H] = h;
    attr->word[VO_LAYER_WORD_FRAME_RATE] = rate;
    if (!is_full_hd_rect(disp_rect)) {
        attr->word[VO_LAYER_WORD_DISP_W] = disp_rect.width;
        attr->word[VO_LAYER_WORD_DISP_H] = disp_rect.height;
    }
    attr->word[VO_LAYER_WORD_IMAGE_W] = image_size.width;
    attr->word[VO_LAYER_WORD_IMAGE_H] = image_size.height;
    // Has to come after the display size is settled, since a full HD image size means "same as the
    // display". A 1280x720 rectangle with the default image size gives a 1280x720 image, while an
    // image size of 960x540 is kept.
    if (is_full_hd_size(image_size)) {
        attr->word[VO_LAYER_WORD_IMAGE_W] = attr->word[VO_LAYER_WORD_DISP_W];
        attr->word[VO_LAYER_WORD_IMAGE_H] = attr->word[VO_LAYER_WORD_DISP_H];
    }
    return 0;
}

int32_t sample_comm_vo_get_vo_layer_attr(const vo_config *cfg, vo_layer_attr *attr)
{
    // The callers pass an uninitialised record, so the words not assigned below would otherwise
    // reach the platform with stray values.
    memset_s(attr, sizeof(*attr), 0, sizeof(*attr));
    if (fill_layer_size(cfg->intf_sync, cfg->disp_rect, cfg->image_size, attr, __func__) != 0) {
        return -1;
    }
    attr->word[VO_LAYER_WORD_PIX_FMT] = cfg->pix_fmt;
    // The options are not copied in index order: words 0 to 3 take entries 3, 2, 0 and 1. The one
    // nonzero default, layer_opt[2] = 3, thus lands in word 1.
    attr->word[VO_LAYER_WORD_OPT_0 + 0] = cfg->layer_opt[3];
    attr->word[VO_LAYER_WORD_OPT_0 + 1] = cfg->layer_opt[2];
    attr->word[VO_LAYER_WORD_OPT_0 + 2] = cfg->layer_opt[0];
    attr->word[VO_LAYER_WORD_OPT_0 + 3] = cfg->layer_opt[1];
    return 0;
}

int32_t sample_comm_vo_get_layer_layer_attr(const vo_layer_config *cfg, vo_layer_attr *attr)
{
    memset_s(attr, sizeof(*attr), 0, sizeof(*attr));
    if (fill_layer_size(cfg->intf_sync, cfg->disp_rect, cfg->image_size, attr, __func__) != 0) {
        return -1;
    }
    attr->word[VO_LAYER_WORD_PIX_FMT] = cfg->pix_fmt;
    // Here the order is entries 1 and 0, so this record's default layer_opt[0] = 3 also lands in
    // word 1. The two configuration types cannot share option indexes.
    attr->word[VO_LAYER_WORD_OPT_0 + 0] = cfg->layer_opt[1];
    attr->word[VO_LAYER_WORD_OPT_0 + 1] = cfg->layer_opt[0];
    return 0;
}

int32_t sample_private_vo_start_wbc(vo_wbc_config *cfg)
{
    // wbc_source_type is the field that counts: it overwrites the type inside wbc_source on each
    // start. Source and attributes are both set before write-back is enabled.
    cfg->wbc_source.type = cfg->wbc_source_type;
    int32_t ret = pf_mpi_vo_set_wbc_source(cfg->wbc_id, &cfg->wbc_source);
    if (ret != 0) {
        SAMPLE_PRT("failed with %#x!\n", static_cast<unsigned>(ret));
        return -1;
    }
    ret = pf_mpi_vo_set_wbc_attr(cfg->wbc_id, &cfg->wbc_attr);
    if (ret != 0) {
        SAMPLE_PRT("failed with %#x!\n", static_cast<unsigned>(ret));
        return -1;
    }
    ret = pf_mpi_vo_enable_wbc(cfg->wbc_id);
    if (ret != 0) {
        SAMPLE_PRT("failed with %#x!\n", static_cast<unsigned>(ret));
        return -1;
    }
    return 0;
}

int32_t sample_private_vo_stop_wbc(const vo_wbc_config *cfg)
{
    int32_t ret = pf_mpi_vo_disable_wbc(cfg->wbc_id);
    if (ret != 0) {
        SAMPLE_PRT("failed with %#x!\n", static_cast<unsigned>(ret));
        return -1;
    }
    return 0;
}

} // namespace

// An index out of range gives 0, which is also the code of timing 24, so the result does not
// reveal a bad index. sample_comm_vo_start_vo has already had the index checked by the size lookup
// when it gets here.
uint32_t sample_comm_vo_hdmi_code(uint32_t intf_sync)
{
    return intf_sync < SAMPLE_VO_INTF_SYNC_NUM ? VO_TIMINGS[intf_sync].hdmi_code : 0;
}

int32_t sample_comm_vo_get_width_height(uint32_t intf_sync, uint32_t *width, uint32_t *height,
                                        uint32_t *frame_rate)
{
    if (width == nullptr || height == nullptr || frame_rate == nullptr) {
        SAMPLE_NULL_PTR();
        return -1;
    }
    // The row of zeros passes this check and succeeds with a width, height and rate of 0, so a
    // layer on that timing takes its size from disp_rect.
    if (intf_sync >= SAMPLE_VO_INTF_SYNC_NUM) {
        SAMPLE_PRT("vo intf_sync %d not support!\n", static_cast<int>(intf_sync));
        return -1;
    }
    *width = VO_TIMINGS[intf_sync].width;
    *height = VO_TIMINGS[intf_sync].height;
    *frame_rate = VO_TIMINGS[intf_sync].frame_rate;
    return 0;
}

int32_t sample_comm_vo_start_dev(uint32_t dev, vo_pub_attr *pub_attr)
{
    if (pub_attr == nullptr) {
        SAMPLE_NULL_PTR();
        return -1;
    }
    int32_t ret = pf_mpi_vo_set_pub_attr(dev, pub_attr);
    if (ret != 0) {
        SAMPLE_PRT("failed with %#x!\n", static_cast<unsigned>(ret));
        return -1;
    }
    ret = pf_mpi_vo_enable(dev);
    if (ret != 0) {
        SAMPLE_PRT("failed with %#x!\n", static_cast<unsigned>(ret));
        return -1;
    }
    return 0;
}

int32_t sample_comm_vo_stop_dev(uint32_t dev)
{
    int32_t ret = pf_mpi_vo_disable(dev);
    if (ret != 0) {
        SAMPLE_PRT("failed with %#x!\n", static_cast<unsigned>(ret));
        return -1;
    }
    return 0;
}

int32_t sample_comm_vo_start_layer(uint32_t layer, vo_layer_attr *layer_attr)
{
    if (layer_attr == nullptr) {
        SAMPLE_NULL_PTR();
        return -1;
    }
    int32_t ret = pf_mpi_vo_set_video_layer_attr(layer, layer_attr);
    if (ret != 0) {
        SAMPLE_PRT("failed with %#x!\n", static_cast<unsigned>(ret));
        return -1;
    }
    ret = pf_mpi_vo_enable_video_layer(layer);
    if (ret != 0) {
        SAMPLE_PRT("failed with %#x!\n", static_cast<unsigned>(ret));
        return -1;
    }
    return 0;
}

int32_t sample_comm_vo_stop_layer(uint32_t layer)
{
    int32_t ret = pf_mpi_vo_disable_video_layer(layer);
    if (ret != 0) {
        SAMPLE_PRT("failed with %#x!\n", static_cast<unsigned>(ret));
        return -1;
    }
    return 0;
}

int32_t sample_comm_vo_get_wnd_info(uint32_t vo_mode, vo_wnd_info *wnd_info)
{
    if (wnd_info == nullptr) {
        SAMPLE_NULL_PTR();
        return -1;
    }
    if (vo_mode >= SAMPLE_VO_MODE_NUM) {
        SAMPLE_PRT("vo mode %d not support!\n", static_cast<int>(vo_mode));
        return -1;
    }
    // square is the side of the grid and may leave cells empty: mode 3 puts 8 windows in a 3 by 3
    // grid. The last layout alone has row and col filled, 4 rows of 2 columns; elsewhere they are
    // 0 and must not be used as divisors.
    wnd_info->vo_mode = vo_mode;
    wnd_info->wnd_num = VO_LAYOUTS[vo_mode][0];
    wnd_info->square = VO_LAYOUTS[vo_mode][1];
    wnd_info->row = VO_LAYOUTS[vo_mode][2];
    wnd_info->col = VO_LAYOUTS[vo_mode][3];
    return 0;
}

int32_t sample_comm_vo_get_chn_attr(vo_wnd_info *wnd_info, vo_layer_attr *layer_attr, uint32_t wnd,
                                    vo_chn_attr *chn_attr)
{
    if (wnd_info == nullptr || layer_attr == nullptr || chn_attr == nullptr) {
        SAMPLE_NULL_PTR();
        return -1;
    }
    uint32_t cols = wnd_info->square;
    uint32_t rows = wnd_info->square;
    if (wnd_info->vo_mode == SAMPLE_VO_MODE_GRID) {
        cols = wnd_info->col;
        rows = wnd_info->row;
    }
    if (cols == 0 || rows == 0) {
        SAMPLE_PRT("vo mode %u has an empty grid (square %u, row %u, col %u)!\n", wnd_info->vo_mode,
                   wnd_info->square, wnd_info->row, wnd_info->col);
        return -1;
    }
    // Cells are shares of the layer's image size, not its display size. An image of 1920x1080 in a
    // 3 by 3 grid gives cells of 640x360, and window 5 falls in column 2, row 1, at 1280,360.
    uint32_t cw = vo_layer_attr_image_width(*layer_attr) / cols;
    uint32_t ch = vo_layer_attr_image_height(*layer_attr) / rows;
    memset_s(chn_attr, sizeof(*chn_attr), 0, sizeof(*chn_attr));
    // Positions and sizes are rounded down to even numbers. The offset is multiplied out before
    // rounding, so the loss does not add up across columns: an image 1366 wide in three columns
    // has cells of 455, giving windows 454 wide at x 0, 454 and 910.
    chn_attr->word[VO_CHN_WORD_X] = ((wnd % cols) * cw) & ~1u;
    chn_attr->word[VO_CHN_WORD_Y] = ((wnd / cols) * ch) & ~1u;
    chn_attr->word[VO_CHN_WORD_W] = cw & ~1u;
    chn_attr->word[VO_CHN_WORD_H] = ch & ~1u;
    return 0;
}

int32_t sample_comm_vo_start_chn(uint32_t layer, uint32_t vo_mode)
{
    vo_wnd_info wnd;
    int32_t ret = sample_comm_vo_get_wnd_info(vo_mode, &wnd);
    if (ret != 0) {
        SAMPLE_PRT("failed with %#x!\n", static_cast<unsigned>(ret));
        return ret;
    }
    vo_layer_attr layer_attr;
    memset_s(&layer_attr, sizeof(layer_attr), 0, sizeof(layer_attr));
    // The image size is read back from the platform, not passed in, so the layer must have been
    // given its attributes by sample_comm_vo_start_layer first.
    ret = pf_mpi_vo_get_video_layer_attr(layer, &layer_attr);
    if (ret != 0) {
        SAMPLE_PRT("failed with %#x!\n", static_cast<unsigned>(ret));
        return -1;
    }
    for (uint32_t i = 0; i < wnd.wnd_num; ++i) {
        vo_chn_attr chn;
        ret = sample_comm_vo_get_chn_attr(&wnd, &layer_attr, i, &chn);
        if (ret != 0) {
            SAMPLE_PRT("failed with %#x!\n", static_cast<unsigned>(ret));
            return -1;
        }
        ret = pf_mpi_vo_set_chn_attr(layer, i, &chn);
        if (ret != 0) {
            SAMPLE_PRT("failed with %#x!\n", static_cast<unsigned>(ret));
            return -1;
        }
        ret = pf_mpi_vo_enable_chn(layer, i);
        if (ret != 0) {
            SAMPLE_PRT("failed with %#x!\n", static_cast<unsigned>(ret));
            return -1;
        }
    }
    return 0;
}

// vo_mode decides how many channels are disabled, so it must be the one used at the start: nine
// windows started with mode 4 and stopped with mode 2 would leave channels 4 to 8 enabled.
int32_t sample_comm_vo_stop_chn(uint32_t layer, uint32_t vo_mode)
{
    vo_wnd_info wnd;
    int32_t ret = sample_comm_vo_get_wnd_info(vo_mode, &wnd);
    if (ret != 0) {
        SAMPLE_PRT("failed with %#x!\n", static_cast<unsigned>(ret));
        return ret;
    }
    for (uint32_t i = 0; i < wnd.wnd_num; ++i) {
        ret = pf_mpi_vo_disable_chn(layer, i);
        if (ret != 0) {
            SAMPLE_PRT("failed with %#x!\n", static_cast<unsigned>(ret));
            return -1;
        }
    }
    return 0;
}

int32_t sample_comm_vo_hdmi_start(uint32_t intf_sync)
{
    hdmi_attr attr;
    memset_s(&attr, sizeof(attr), 0, sizeof(attr));
    int32_t ret = pf_mpi_hdmi_init();
    if (ret != 0) {
        SAMPLE_CALL_FAILED("pf_mpi_hdmi_init", static_cast<unsigned>(ret));
        return ret;
    }
    ret = pf_mpi_hdmi_open(HDMI_ID);
    // Only the init has succeeded at this point, so only that is undone. Failures after the open
    // go through the shared exit at the end, which closes as well.
    if (ret != 0) {
        SAMPLE_CALL_FAILED("pf_mpi_hdmi_open", static_cast<unsigned>(ret));
        (void)pf_mpi_hdmi_deinit();
        return ret;
    }
    // Names the first call that failed and doubles as the sign that cleanup is needed. ret keeps
    // that call's code, because the results of the cleanup calls are dropped.
    const char *failed = nullptr;
    // The record is read, one word is changed and the whole is written back, which keeps the
    // platform's values for everything but the video format. This has to be done before the HDMI
    // output is started.
    ret = pf_mpi_hdmi_get_attr(HDMI_ID, &attr);
    if (ret != 0) {
        failed = "pf_mpi_hdmi_get_attr";
    } else {
        attr.word[HDMI_ATTR_WORD_VIDEO_FORMAT] = sample_comm_vo_hdmi_code(intf_sync);
        ret = pf_mpi_hdmi_set_attr(HDMI_ID, &attr);
        if (ret != 0) {
            failed = "pf_mpi_hdmi_set_attr";
        } else {
            ret = pf_mpi_hdmi_start(HDMI_ID);
            if (ret != 0) {
                failed = "pf_mpi_hdmi_start";
            }
        }
    }
    if (failed != nullptr) {
        SAMPLE_CALL_FAILED(failed, static_cast<unsigned>(ret));
        // Leave no client open with its event thread running.
        (void)pf_mpi_hdmi_close(HDMI_ID);
        (void)pf_mpi_hdmi_deinit();
        return ret;
    }
    return 0;
}

int32_t sample_comm_vo_hdmi_stop(void)
{
    int32_t ret = pf_mpi_hdmi_stop(HDMI_ID);
    if (ret != 0) {
        SAMPLE_CALL_FAILED("pf_mpi_hdmi_stop", static_cast<unsigned>(ret));
        return ret;
    }
    ret = pf_mpi_hdmi_close(HDMI_ID);
    if (ret != 0) {
        SAMPLE_CALL_FAILED("pf_mpi_hdmi_close", static_cast<unsigned>(ret));
        return ret;
    }
    ret = pf_mpi_hdmi_deinit();
    if (ret != 0) {
        SAMPLE_CALL_FAILED("pf_mpi_hdmi_deinit", static_cast<unsigned>(ret));
        return ret;
    }
    return 0;
}

void sample_comm_vo_bt1120_start(vo_pub_attr *pub_attr)
{
    if (pub_attr == nullptr) {
        SAMPLE_NULL_PTR();
        return;
    }
    if ((pub_attr->word[VO_PUB_WORD_INTF_TYPE] & PF_VO_INTF_BT1120) == 0) {
        return;
    }
    g_lt8618sx_fd = pf_dev_open(LT8618SX_DEV_PATH, O_RDONLY);
    if (g_lt8618sx_fd < 0) {
        SAMPLE_PRT("open file (%s) fail!\n", LT8618SX_DEV_PATH);
        return;
    }
    // The chip receives the same intf_sync index that selects the timing row, passed by address. A
    // failure here is only logged, as the function has no result to report it with.
    uint32_t timing = pub_attr->word[VO_PUB_WORD_INTF_SYNC];
    if (pf_dev_ioctl(g_lt8618sx_fd, LT8618SX_REQ_SET_TIMING, &timing) < 0) {
        SAMPLE_PRT("ioctl (%s) fail!\n", LT8618SX_DEV_PATH);
    }
    // The descriptor serves this one request; setting it to -1 keeps the global from naming a
    // closed descriptor.
    pf_dev_close(g_lt8618sx_fd);
    g_lt8618sx_fd = -1;
}

int32_t sample_comm_vo_get_def_config(vo_config *cfg)
{
    if (cfg == nullptr) {
        SAMPLE_NULL_PTR();
        return -1;
    }
    // One window on device 0 over HDMI at timing 24, 1920x1080 at 60. Because the full HD sizes
    // mean "follow the timing", changing intf_sync alone moves the layer to another resolution.
    cfg->vo_dev = 0;
    cfg->intf_type = PF_VO_INTF_HDMI;
    cfg->intf_sync = 24;
    cfg->bg_color = 0;
    cfg->pix_fmt = 28;
    cfg->disp_rect = {0, 0, 1920, 1080};
    cfg->image_size.width = 1920;
    cfg->image_size.height = 1080;
    cfg->layer_opt[0] = 0;
    cfg->layer_opt[1] = 0;
    cfg->layer_opt[2] = 3;
    cfg->layer_opt[3] = 0;
    cfg->vo_mode = 0;
    return 0;
}

int32_t sample_comm_vo_set_dev_param_flag(int32_t flag)
{
    // The result is the stored flag, not a status: setting 1 returns 1.
    g_vo_dev_param_flag = static_cast<uint32_t>(flag);
    return static_cast<int32_t>(g_vo_dev_param_flag);
}

int32_t sample_comm_vo_start_vo(vo_config *cfg)
{
    if (cfg == nullptr) {
        SAMPLE_NULL_PTR();
        return -1;
    }
    vo_pub_attr pub;
    memset_s(&pub, sizeof(pub), 0, sizeof(pub));
    pub.word[VO_PUB_WORD_BG_COLOR] = cfg->bg_color;
    pub.word[VO_PUB_WORD_INTF_TYPE] = cfg->intf_type;
    pub.word[VO_PUB_WORD_INTF_SYNC] = cfg->intf_sync;
    // The order is device, layer, windows, link, and the windows depend on the layer because they
    // are measured from its attributes. vo_dev serves as the layer id too, here and in
    // sample_comm_vo_stop_vo.
    if (sample_comm_vo_start_dev(cfg->vo_dev, &pub) != 0) {
        SAMPLE_PRT("sample_comm_vo_start_dev failed!\n");
        return -1;
    }
    vo_layer_attr layer;
    if (sample_comm_vo_get_vo_layer_attr(cfg, &layer) != 0) {
        SAMPLE_PRT("sample_comm_vo_start get video layer failed!\n");
        (void)sample_comm_vo_stop_dev(cfg->vo_dev);
        return -1;
    }
    if (sample_comm_vo_start_layer(cfg->vo_dev, &layer) != 0) {
        SAMPLE_PRT("sample_comm_vo_start set video layer failed!\n");
        (void)sample_comm_vo_stop_dev(cfg->vo_dev);
        return -1;
    }
    if (g_vo_dev_param_flag == 1) {
        vo_dev_param param;
        memset_s(&param, sizeof(param), 0, sizeof(param));
        // Writing back a record the platform did not fill would hand it garbage.
        if (pf_mpi_vo_get_dev_param(cfg->vo_dev, &param) == 0) {
            param.word[0] = DEV_PARAM_WORD0;
            (void)pf_mpi_vo_set_dev_param(cfg->vo_dev, &param);
        }
    }
    if (sample_comm_vo_start_chn(cfg->vo_dev, cfg->vo_mode) != 0) {
        SAMPLE_PRT("sample_comm_vo_start_chn failed!\n");
        (void)sample_comm_vo_stop_layer(cfg->vo_dev);
        (void)sample_comm_vo_stop_dev(cfg->vo_dev);
        return -1;
    }
    // intf_type is a bit mask, so both links can be asked for at once. The HDMI result is dropped:
    // a display whose link did not come up is still reported as started.
    if (cfg->intf_type & PF_VO_INTF_HDMI) {
        (void)sample_comm_vo_hdmi_start(cfg->intf_sync);
    }
    if (cfg->intf_type & PF_VO_INTF_BT1120) {
        sample_comm_vo_bt1120_start(&pub);
    }
    return 0;
}

int32_t sample_comm_vo_stop_vo(vo_config *cfg)
{
    if (cfg == nullptr) {
        SAMPLE_NULL_PTR();
        return -1;
    }
    // The link goes down before the windows, the reverse of the start. A failed HDMI stop does not
    // hold up the rest, while a failure in a later step ends the teardown there.
    if (cfg->intf_type & PF_VO_INTF_HDMI) {
        (void)sample_comm_vo_hdmi_stop();
    }
    int32_t ret = sample_comm_vo_stop_chn(cfg->vo_dev, cfg->vo_mode);
    if (ret != 0) {
        SAMPLE_PRT("sample_comm_vo_stop_vo stop chn failed!\n");
        return ret;
    }
    if (sample_comm_vo_stop_layer(cfg->vo_dev) != 0) {
        SAMPLE_PRT("sample_comm_vo_stop_vo stop layer failed!\n");
        return -1;
    }
    if (sample_comm_vo_stop_dev(cfg->vo_dev) != 0) {
        SAMPLE_PRT("sample_comm_vo_stop_vo stop dev failed!\n");
        return -1;
    }
    return 0;
}

// Adds a half-size layer for a display that is already running, as no device is enabled here.
// After the null check, a failure also disables cfg->vo_dev, so the caller must expect to lose
// that device and not just the new layer.
int32_t sample_comm_vo_start_pip(vo_config *cfg)
{
    if (cfg == nullptr) {
        SAMPLE_NULL_PTR();
        return -1;
    }
    uint32_t w = 0;
    uint32_t h = 0;
    uint32_t rate = 0;
    if (sample_comm_vo_get_width_height(cfg->intf_sync, &w, &h, &rate) != 0) {
        SAMPLE_PRT("sample_comm_vo_get_width_height failed!\n");
        (void)sample_comm_vo_stop_dev(cfg->vo_dev);
        return -1;
    }
    vo_layer_attr layer;
    memset_s(&layer, sizeof(layer), 0, sizeof(layer));
    // Half the timing in each direction, 960x540 for timing 24, at the origin left by the zeroing.
    // disp_rect and image_size in the configuration are not consulted.
    layer.word[VO_LAYER_WORD_DISP_W] = w >> 1;
    layer.word[VO_LAYER_WORD_DISP_H] = h >> 1;
    layer.word[VO_LAYER_WORD_IMAGE_W] = w >> 1;
    layer.word[VO_LAYER_WORD_IMAGE_H] = h >> 1;
    layer.word[VO_LAYER_WORD_FRAME_RATE] = rate;
    layer.word[VO_LAYER_WORD_PIX_FMT] = cfg->pix_fmt;
    layer.word[VO_LAYER_WORD_OPT_0 + 0] = cfg->layer_opt[3];
    layer.word[VO_LAYER_WORD_OPT_0 + 1] = cfg->layer_opt[2];
    layer.word[VO_LAYER_WORD_OPT_0 + 2] = cfg->layer_opt[0];
    if (sample_comm_vo_start_layer(PIP_LAYER, &layer) != 0) {
        SAMPLE_PRT("sample_comm_vo_start video layer failed!\n");
        (void)sample_comm_vo_stop_dev(cfg->vo_dev);
        return -1;
    }
    // vo_mode is the one in the display's configuration, so the small layer gets the same grid:
    // mode 2 on a 960x540 image makes four windows of 480x270.
    if (sample_comm_vo_start_chn(PIP_LAYER, cfg->vo_mode) != 0) {
        SAMPLE_PRT("sample_comm_vo_start_chn failed!\n");
        (void)sample_comm_vo_stop_layer(PIP_LAYER);
        (void)sample_comm_vo_stop_dev(cfg->vo_dev);
        return -1;
    }
    return 0;
}

int32_t sample_comm_vo_stop_pip(vo_config *cfg)
{
    if (cfg == nullptr) {
        SAMPLE_NULL_PTR();
        return -1;
    }
    int32_t ret = sample_comm_vo_stop_chn(PIP_LAYER, cfg->vo_mode);
    if (ret != 0) {
        SAMPLE_PRT("sample_comm_vo_stop_pip stop chn failed!\n");
        return ret;
    }
    ret = sample_comm_vo_stop_layer(PIP_LAYER);
    if (ret != 0) {
        SAMPLE_PRT("sample_comm_vo_stop_pip stop layer failed!\n");
        return ret;
    }
    return 0;
}

int32_t sample_comm_vo_get_def_layer_config(vo_layer_config *cfg)
{
    if (cfg == nullptr) {
        SAMPLE_NULL_PTR();
        return -1;
    }
    cfg->vo_layer = PIP_LAYER;
    cfg->intf_sync = 24;
    cfg->disp_rect = {0, 0, 1920, 1080};
    cfg->image_size.width = 1920;
    cfg->image_size.height = 1080;
    cfg->pix_fmt = 28;
    cfg->layer_opt[0] = 3;
    cfg->vo_mode = 0;
    return 0;
}

// Works on a layer alone: the device is neither started nor stopped, so it must be up already, and
// a failed window start undoes just the layer. The default vo_layer is the layer
// picture-in-picture uses, so the two need different layers to run together.
int32_t sample_comm_vo_start_layer_chn(vo_layer_config *cfg)
{
    if (cfg == nullptr) {
        SAMPLE_NULL_PTR();
        return -1;
    }
    vo_layer_attr layer;
    if (sample_comm_vo_get_layer_layer_attr(cfg, &layer) != 0) {
        SAMPLE_PRT("sample_comm_vo_start video layer failed!\n");
        return -1;
    }
    int32_t ret = sample_comm_vo_start_layer(cfg->vo_layer, &layer);
    if (ret != 0) {
        SAMPLE_PRT("sample_comm_vo_start video layer failed!\n");
        return ret;
    }
    if (sample_comm_vo_start_chn(cfg->vo_layer, cfg->vo_mode) != 0) {
        SAMPLE_PRT("sample_comm_vo_start_chn failed!\n");
        (void)sample_comm_vo_stop_layer(cfg->vo_layer);
        return -1;
    }
    return 0;
}

int32_t sample_comm_vo_stop_layer_chn(vo_layer_config *cfg)
{
    if (cfg == nullptr) {
        SAMPLE_NULL_PTR();
        return -1;
    }
    int32_t ret = sample_comm_vo_stop_chn(cfg->vo_layer, cfg->vo_mode);
    if (ret != 0) {
        SAMPLE_PRT("sample_comm_vo_stop_layer_chn stop chn failed!\n");
        return ret;
    }
    ret = sample_comm_vo_stop_layer(cfg->vo_layer);
    if (ret != 0) {
        SAMPLE_PRT("sample_comm_vo_stop_layer_chn stop layer failed!\n");
        return ret;
    }
    return 0;
}

int32_t sample_comm_vo_start_wbc(vo_wbc_config *cfg)
{
    if (cfg == nullptr) {
        SAMPLE_NULL_PTR();
        return -1;
    }
    for (uint32_t i = 0; i < 2; ++i) {
        // 0xFFFFFFFF means "keep the option already in wbc_attr". Any other value is written into
        // the caller's record and stays there for later starts. With the defaults, both options go
        // from 0 to 6 here.
        if (cfg->wbc_attr_opt[i] != 0xFFFFFFFFu) {
            cfg->wbc_attr.option[i] = cfg->wbc_attr_opt[i];
        }
    }
    // Only the sign of the gate is used: at 0 or above the value sent is WBC_PARAM, whatever the
    // gate holds, and the default of -1 skips the call.
    if (cfg->wbc_param_gate >= 0) {
        int32_t ret = pf_mpi_vo_set_wbc_param(cfg->wbc_id, WBC_PARAM);
        if (ret != 0) {
            SAMPLE_PRT("failed with %#x!\n", static_cast<unsigned>(ret));
            return ret;
        }
    }
    return sample_private_vo_start_wbc(cfg);
}

int32_t sample_comm_vo_stop_wbc(vo_wbc_config *cfg)
{
    if (cfg == nullptr) {
        SAMPLE_NULL_PTR();
        return -1;
    }
    return sample_private_vo_stop_wbc(cfg);
}

int32_t sample_comm_vo_get_def_wbc_config(vo_wbc_config *cfg)
{
    if (cfg == nullptr) {
        SAMPLE_NULL_PTR();
        return -1;
    }
    cfg->wbc_source_type = 0;
    cfg->wbc_attr_opt[0] = 6;
    cfg->wbc_attr_opt[1] = 6;
    cfg->wbc_param_gate = -1;
    cfg->wbc_id = 0;
    cfg->wbc_attr = {1920, 1080, 28, 30, {0, 0}};
    cfg->wbc_source = {0, 0};
    return 0;
}
