/*
 * Turns a capture mode number into running capture channels, and takes them down again. A caller
 * first fills a vi_info from the constant layout table, then passes mode and layout to
 * sample_common_vi_start_vi, which looks up the picture size, sets up the decoder chip through its
 * device node, and enables the capture devices and after them the channels. sample_common_vi_stop
 * walks the same vi_info, channels first. No state is kept between calls, so the caller has to
 * keep mode and layout in agreement.
 */
#include "media/sample_comm_vi.h"

#include <fcntl.h>
#include <safe_mem_lib.h>

#include "common/vis_log.h"
#include "pf/dev.h"

namespace
{

struct vi_param_row {
    uint32_t vi_mode;
    vi_info info;
};

// Layouts by mode: dev_count, dev_step, chn_count, chn_step, chn_mode,
// minor_enable, minor size.
constexpr vi_param_row VI_PARAM_TABLE[] = {
    {0, {4, 1, 16, 1, 0, 0, 960, 576}}, {1, {4, 1, 4, 4, 1, 1, 720, 480}},
    {2, {2, 1, 4, 2, 1, 1, 720, 480}},  {3, {4, 1, 16, 1, 1, 0, 1280, 720}},
    {4, {2, 1, 4, 2, 1, 1, 1280, 720}}, {8, {8, 1, 8, 4, 1, 1, 1280, 720}},
};

// Compares vi_mode with each row instead of indexing, because the modes jump from 4 to 8; modes 5
// to 7 and those above 8 give nullptr. Callers copy the row, so a vi_info they hand out can be
// changed without touching the table.
const vi_info *vi_param_of(uint32_t vi_mode)
{
    for (const vi_param_row &row : VI_PARAM_TABLE) {
        if (row.vi_mode == vi_mode) {
            return &row.info;
        }
    }
    return nullptr;
}

int32_t fill_param_if(uint32_t vi_mode, vi_info *info, uint32_t mode_a, uint32_t mode_b)
{
    if (info == nullptr) {
        SAMPLE_NULL_PTR();
        return -1;
    }
    const vi_info *row = vi_param_of(vi_mode);
    // Groups of one mode pass the same number twice. Mode 4 asked through the mode 0 and 3 filler
    // has a row, yet gives -1 and leaves info untouched.
    if ((vi_mode != mode_a && vi_mode != mode_b) || row == nullptr) {
        return -1;
    }
    *info = *row;
    return 0;
}

struct nvp6158_mode_row {
    uint32_t vi_mode;
    uint8_t fmt_ntsc;
    uint8_t fmt_pal;
    uint8_t port;
};

// sample_nvp6158_cfg refuses a mode without a row here, so sample_common_vi_start_vi can bring up
// a mode only if it is in this table as well as in the size switch and the device check.
constexpr nvp6158_mode_row NVP6158_MODES[] = {
    {0, 3, 2, 7},
    {1, 20, 21, 1},
    {4, 16, 17, 6},
};

// Template of the device attributes: word 0 = 3, word 2 = 0xFF000000,
// word 5 = 5, word 10 = 1.
vi_dev_attr vi_dev_attr_template()
{
    vi_dev_attr a{};
    a.word[VI_DEV_WORD_MASK_MODE] = 3;
    a.word[VI_DEV_WORD_MASK_0] = 0xFF000000u;
    a.word[VI_DEV_WORD_CLOCK_EDGE] = 5;
    a.word[VI_DEV_WORD_DATA_SEQ] = 1;
    return a;
}

constexpr vi_chn_attr VI_CHN_ATTR_TEMPLATE = {
    {0, 0, 1920, 1080, 1920, 1080, 2, 1, 28, 0, 0, 2, 0xFFFFFFFFu, 0xFFFFFFFFu}};

// n must not exceed NVP6158_ARG_SIZE, since memcpy_s refuses a longer copy; the two callers send 3
// and 4 bytes. A failed request is only logged, so the loops in sample_nvp6158_cfg carry on with
// the next channel.
void nvp6158_request(int fd, uint32_t request, const uint8_t *bytes, uint32_t n, uint32_t chn)
{
    uint8_t arg[NVP6158_ARG_SIZE];
    memset_s(arg, sizeof(arg), 0, sizeof(arg));
    memcpy_s(arg, sizeof(arg), bytes, n);
    if (pf_dev_ioctl(fd, request, arg) < 0) {
        SAMPLE_PRT("nvp6158 request %u for chn %u failed!\n", request, chn);
    }
}

} // namespace

int32_t sample_common_vi_get_size_by_mode(uint32_t vi_mode, pic_size_type *type)
{
    if (type == nullptr) {
        return -1;
    }
    // Works by ranges: modes 1 to 3 share one size type, and anything above 4 gets the last one,
    // so a mode without a layout is not reported here.
    if (vi_mode == 0) {
        *type = static_cast<pic_size_type>(4);
    } else if (vi_mode <= 3) {
        *type = static_cast<pic_size_type>(5);
    } else if (vi_mode == 4) {
        *type = static_cast<pic_size_type>(6);
    } else {
        *type = static_cast<pic_size_type>(24);
    }
    return 0;
}

int32_t sample_common_vi_mode_to_param(uint32_t vi_mode, vi_info *info)
{
    if (info == nullptr) {
        SAMPLE_NULL_PTR();
        return -1;
    }
    const vi_info *row = vi_param_of(vi_mode);
    if (row == nullptr) {
        SAMPLE_PRT("vi_mode invalid !\n");
        return -1;
    }
    *info = *row;
    return 0;
}

int32_t sample_common_vi_fill_param_mode0_mode3(uint32_t vi_mode, vi_info *info)
{
    return fill_param_if(vi_mode, info, 0, 3);
}

int32_t sample_common_vi_fill_param_mode1(uint32_t vi_mode, vi_info *info)
{
    return fill_param_if(vi_mode, info, 1, 1);
}

int32_t sample_common_vi_fill_param_mode2_mode4(uint32_t vi_mode, vi_info *info)
{
    return fill_param_if(vi_mode, info, 2, 4);
}

int32_t sample_common_vi_fill_param_mode8(uint32_t vi_mode, vi_info *info)
{
    return fill_param_if(vi_mode, info, 8, 8);
}

int32_t sample_common_vi_reserved(void)
{
    return 0;
}

// Capture rectangle and output size get the same dimensions. is_ntsc matters for mode 0 alone:
// 960x480 when set, 960x576 when not. On an unknown mode rect->x and rect->y are already 0 but no
// width or height is written, so the outputs are usable only after a return of 0.
int32_t sample_common_vi_mode_to_size(uint32_t vi_mode, uint32_t is_ntsc, vi_rect *rect, pic_size *size)
{
    if (rect == nullptr || size == nullptr) {
        SAMPLE_NULL_PTR();
        return -1;
    }
    rect->x = 0;
    rect->y = 0;
    uint32_t w;
    uint32_t h;
    switch (vi_mode) {
    case 0:
        w = 960;
        h = is_ntsc ? 480 : 576;
        break;
    case 1:
    case 2:
    case 3:
        w = 1280;
        h = 720;
        break;
    case 4:
        w = 1920;
        h = 1080;
        break;
    case 8:
        w = 3840;
        h = 2160;
        break;
    default:
        SAMPLE_PRT("vi mode invaild!\n");
        return -1;
    }
    rect->width = w;
    rect->height = h;
    size->width = w;
    size->height = h;
    return 0;
}

int32_t sample_nvp6158_cfg(uint32_t vi_mode, uint32_t is_ntsc)
{
    int fd = pf_dev_open(NVP6158_DEV_PATH, O_RDWR);
    if (fd < 0) {
        printf("open nvp6158 (%s) fail\n", NVP6158_DEV_PATH);
        return -1;
    }
    const nvp6158_mode_row *mode = nullptr;
    for (const nvp6158_mode_row &row : NVP6158_MODES) {
        if (row.vi_mode == vi_mode) {
            mode = &row;
        }
    }
    if (mode == nullptr) {
        pf_dev_close(fd);
        SAMPLE_PRT("vi mode invaild!\n");
        return -1;
    }
    // The second byte sent is the inverse of is_ntsc. For mode 1, channel 2 sends {2, 0, 20} with
    // is_ntsc set and {2, 1, 21} without.
    uint8_t fmt = is_ntsc ? mode->fmt_ntsc : mode->fmt_pal;
    for (uint32_t ch = 0; ch < NVP6158_CHN_NUM; ++ch) {
        const uint8_t bytes[3] = {static_cast<uint8_t>(ch), static_cast<uint8_t>(is_ntsc == 0 ? 1 : 0), fmt};
        nvp6158_request(fd, NVP6158_REQ_SET_FORMAT, bytes, sizeof(bytes), ch);
    }
    // Ports are assigned in a second pass, once each channel has been sent its format. In mode 4,
    // channel 2 sends {0, 2, 6, 2}.
    for (uint32_t ch = 0; ch < NVP6158_CHN_NUM; ++ch) {
        const uint8_t bytes[4] = {0, static_cast<uint8_t>(ch), mode->port, static_cast<uint8_t>(ch)};
        nvp6158_request(fd, NVP6158_REQ_SET_PORT, bytes, sizeof(bytes), ch);
    }
    pf_dev_close(fd);
    return 0;
}

int32_t sample_common_vi_start_ad(uint32_t vi_mode, uint32_t is_ntsc)
{
    int32_t ret = sample_nvp6158_cfg(vi_mode, is_ntsc);
    if (ret != 0) {
        SAMPLE_PRT("nvp6158 config failed!\n");
        return ret;
    }
    return 0;
}

void sample_common_vi_set_dev_mask(uint32_t dev, vi_dev_attr *attr)
{
    if (attr == nullptr) {
        return;
    }
    // The mask mode is read from the attributes, so that word must be set before the call;
    // sample_common_vi_start_dev sets it to 0. One mask is then picked by parity: devices 0 and 2
    // get 0xFF0, devices 1 and 3 get 0xFF000. Mask modes 1 and 3 fill both mask words, and others
    // change nothing.
    switch (attr->word[VI_DEV_WORD_MASK_MODE]) {
    case 0:
        attr->word[VI_DEV_WORD_MASK_0] = (dev % 2 == 0) ? 0xFF0u : 0xFF000u;
        attr->word[VI_DEV_WORD_CLOCK_EDGE] = 2;
        break;
    case 1:
    case 3:
        attr->word[VI_DEV_WORD_MASK_0] = 0xFF0u;
        attr->word[VI_DEV_WORD_MASK_1] = 0xFF000u;
        attr->word[VI_DEV_WORD_CLOCK_EDGE] = 1;
        break;
    default:
        break;
    }
}

int32_t sample_common_vi_start_dev(uint32_t dev, uint32_t vi_mode)
{
    vi_dev_attr attr = vi_dev_attr_template();
    if ((vi_mode >= 5 && vi_mode <= 7) || vi_mode > 8) {
        SAMPLE_PRT("vi mode invaild!\n");
        return -1;
    }
    attr.word[VI_DEV_WORD_MASK_MODE] = 0;
    // Follows the channels per device in the layout table: four each (16 on 4, modes 0 and 3)
    // gives 2, one each (modes 1 and 8) gives 0, two each (modes 2 and 4) gives 1. A new mode has
    // to keep this in step with its dev_count and chn_count.
    if (vi_mode == 0 || vi_mode == 3) {
        attr.word[VI_DEV_WORD_WORK_MODE] = 2;
    } else if (vi_mode == 1 || vi_mode == 8) {
        attr.word[VI_DEV_WORD_WORK_MODE] = 0;
    } else {
        attr.word[VI_DEV_WORD_WORK_MODE] = 1;
    }
    if (vi_mode == 3 || vi_mode == 4 || vi_mode == 8) {
        attr.word[VI_DEV_WORD_SCAN] = 2;
    }
    sample_common_vi_set_dev_mask(dev, &attr);
    int32_t ret = pf_mpi_vi_set_dev_attr(dev, &attr);
    if (ret != 0) {
        SAMPLE_PRT("pf_mpi_vi_set_dev_attr failed 0x%x\n", static_cast<unsigned>(ret));
        return ret;
    }
    ret = pf_mpi_vi_enable_dev(dev);
    if (ret != 0) {
        SAMPLE_PRT("pf_mpi_vi_enable_dev failed 0x%x\n", static_cast<unsigned>(ret));
        return ret;
    }
    return 0;
}

int32_t sample_common_vi_start_chn(uint32_t chn, vi_rect *rect, pic_size *size, vi_info *info)
{
    if (rect == nullptr || size == nullptr || info == nullptr) {
        SAMPLE_NULL_PTR();
        return -1;
    }
    vi_chn_attr attr = VI_CHN_ATTR_TEMPLATE;
    attr.word[VI_CHN_WORD_CAP_X] = static_cast<uint32_t>(rect->x);
    attr.word[VI_CHN_WORD_CAP_Y] = static_cast<uint32_t>(rect->y);
    attr.word[VI_CHN_WORD_CAP_W] = rect->width;
    attr.word[VI_CHN_WORD_CAP_H] = rect->height;
    attr.word[VI_CHN_WORD_DEST_W] = size->width;
    attr.word[VI_CHN_WORD_DEST_H] = size->height;
    attr.word[VI_CHN_WORD_SRC_RATE] = 0xFFFFFFFFu;
    attr.word[VI_CHN_WORD_DST_RATE] = 0xFFFFFFFFu;
    attr.word[VI_CHN_WORD_CHN_MODE] = info->chn_mode;
    attr.word[VI_CHN_WORD_PIX_FMT] = 28;
    int32_t ret = pf_mpi_vi_set_chn_attr(chn, &attr);
    if (ret != 0) {
        SAMPLE_PRT("pf_mpi_vi_set_chn_attr failed 0x%x\n", static_cast<unsigned>(ret));
        return ret;
    }
    ret = pf_mpi_vi_enable_chn(chn);
    if (ret != 0) {
        SAMPLE_PRT("pf_mpi_vi_enable_chn failed 0x%x\n", static_cast<unsigned>(ret));
        return ret;
    }
    // The minor channel keeps the capture rectangle and changes the output size: mode 4 captures
    // 1920x1080 and outputs 1280x720 here. Its id is chn + 1, so a layout with minor_enable needs
    // a chn_step of at least 2, or it would land on the next main channel.
    if (info->minor_enable == 1) {
        vi_chn_attr minor = attr;
        minor.word[VI_CHN_WORD_DEST_W] = info->minor_width;
        minor.word[VI_CHN_WORD_DEST_H] = info->minor_height;
        minor.word[VI_CHN_WORD_SRC_RATE] = 0xFFFFFFFFu;
        minor.word[VI_CHN_WORD_DST_RATE] = 0xFFFFFFFFu;
        ret = pf_mpi_vi_set_minor_chn_attr(chn + 1, &minor);
        if (ret != 0) {
            SAMPLE_PRT("pf_mpi_vi_set_minor_chn_attr failed 0x%x\n", static_cast<unsigned>(ret));
            return ret;
        }
        ret = pf_mpi_vi_enable_chn(chn + 1);
        if (ret != 0) {
            SAMPLE_PRT("pf_mpi_vi_enable_chn failed 0x%x\n", static_cast<unsigned>(ret));
            return ret;
        }
    }
    return 0;
}

int32_t sample_common_vi_start_vi(uint32_t vi_mode, uint32_t is_ntsc, vi_info *info)
{
    if (info == nullptr) {
        SAMPLE_NULL_PTR();
        return -1;
    }
    vi_rect rect;
    pic_size size;
    // Comes first because it touches no hardware: a mode without a size is turned away before the
    // chip or a device is set up.
    int32_t ret = sample_common_vi_mode_to_size(vi_mode, is_ntsc, &rect, &size);
    if (ret != 0) {
        SAMPLE_PRT("vi get size failed!\n");
        return ret;
    }
    ret = sample_common_vi_start_ad(vi_mode, is_ntsc);
    if (ret != 0) {
        SAMPLE_PRT("vi start ad failed!\n");
        return ret;
    }
    for (int32_t i = 0; i < info->dev_count; ++i) {
        ret = sample_common_vi_start_dev(static_cast<uint32_t>(i) * info->dev_step, vi_mode);
        if (ret != 0) {
            SAMPLE_PRT("sample_common_vi_start_dev failed with %#x\n", static_cast<unsigned>(ret));
            return -1;
        }
    }
    // In mode 8, chn_step 4 gives main channels 0, 4 and so on up to 28, with minor channels 1, 5
    // and so on up to 29.
    for (int32_t i = 0; i < info->chn_count; ++i) {
        ret = sample_common_vi_start_chn(static_cast<uint32_t>(i) * info->chn_step, &rect, &size, info);
        if (ret != 0) {
            SAMPLE_PRT("sample_common_vi_start_chn failed with %#x\n", static_cast<unsigned>(ret));
            return -1;
        }
    }
    return 0;
}

int32_t sample_common_vi_stop(uint32_t vi_mode, vi_info *info)
{
    (void)vi_mode;
    if (info == nullptr) {
        SAMPLE_NULL_PTR();
        return -1;
    }
    // Channels go before devices, the reverse of the start order. info must be the layout used at
    // the start, as the ids are computed from it again. The first failure ends the teardown and
    // returns the platform's code.
    for (int32_t i = 0; i < info->chn_count; ++i) {
        uint32_t c = static_cast<uint32_t>(i) * info->chn_step;
        int32_t ret = pf_mpi_vi_disable_chn(c + 1);
        if (ret == 0) {
            ret = pf_mpi_vi_disable_chn(c);
        }
        if (ret != 0) {
            SAMPLE_PRT("pf_mpi_vi_disable_chn failed!\n");
            return ret;
        }
    }
    for (int32_t i = 0; i < info->dev_count; ++i) {
        int32_t ret = pf_mpi_vi_disable_dev(static_cast<uint32_t>(i) * info->dev_step);
        if (ret != 0) {
            SAMPLE_PRT("pf_mpi_vi_disable_dev failed!\n");
            return ret;
        }
    }
    return 0;
}
