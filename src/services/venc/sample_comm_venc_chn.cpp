// Encoder channels: attributes built from a compact request, creation with
// re-encoding turned off, start, stop, and the JPEG snapshot channels.
#include <safe_mem_lib.h>
#include <safe_str_lib.h>

#include "common/vis_log.h"
#include "services/venc/sample_comm_venc.h"
#include "services/venc/sample_comm_venc_rc.h"

namespace
{

// Turns a compact channel request into the attribute words of an encoder channel, then takes the
// channel through creation, receiving, stopping and destruction. Creation writes its fixed rate,
// gop and looked-up size back into the caller's request, fills the words common to the codecs, and
// lets one payload-specific initialiser add the rest. Those initialisers rely on what creation has
// already set, the profile word and the request's size and rates among them. Snapshot channels
// take a shorter path that shares only the JPEG initialiser. Once a channel exists it is known by
// its number alone, and nothing is kept here between calls.
constexpr uint32_t FRAME_RATE = 30;
constexpr uint32_t GOP = 30;
constexpr uint32_t MAX_RC_CHOICE = 6;
constexpr uint32_t MEM_CFG_CHNS = 64;

uint32_t align_up(uint32_t v, uint32_t a)
{
    // Division rather than masking, so the step need not be a power of two, only non-zero: 1080 to
    // a step of 16 gives 1095 / 16 * 16 = 1088.
    return (v + a - 1) / a * a;
}

// Reads the profile word, so the caller must have stored the profile before this runs. Only the
// attribute is raised from base to main; the request keeps its 0.
void sample_comm_venc_set_gop_attr(venc_chn_attr *attr, const venc_start_param *param)
{
    for (uint32_t i = 0; i < 4; ++i) {
        attr->word[VENC_ATTR_GOP + i] = param->gop_attr.word[i];
    }
    if (param->payload_type == PF_PT_H264 && param->gop_attr.gop_mode() == 4 &&
        attr->word[VENC_ATTR_PROFILE] == 0) {
        attr->word[VENC_ATTR_PROFILE] = 1;
        SAMPLE_PRT("H.264 base profile not support BIPREDB, so change profile to main profile!\n");
    }
}

venc_bit_rate_column h26x_bit_rate_column(uint32_t payload_type, uint32_t rc_choice)
{
    // Tested before the codec because H.264 and H.265 share this column.
    if (rc_choice == 4) {
        return VENC_BIT_RATE_H26X_CHOICE4;
    }
    if (payload_type == PF_PT_H265) {
        return VENC_BIT_RATE_H265_CHOICE0_2;
    }
    return rc_choice == 0 ? VENC_BIT_RATE_H264_CHOICE0 : VENC_BIT_RATE_H264_CHOICE1_2;
}

// Mode and rate words of an H.264 or H.265 channel; false for a choice the
// codecs do not have.
bool h26x_rc_init(venc_chn_attr *attr, const venc_start_param *param)
{
    uint32_t mode = sample_comm_venc_h26x_rc_mode(param->payload_type, param->rc_choice);
    // A mode of 0 is taken as "no such mode for this codec". Nothing has been written to the
    // attribute at this point.
    if (param->rc_choice > MAX_RC_CHOICE || mode == 0) {
        return false;
    }
    uint32_t bit_rate = 0;
    // Choices 3, 5 and 6 have no table look-up and hand a bit rate of 0 to the fill below.
    if (param->rc_choice <= 2 || param->rc_choice == 4) {
        bit_rate = sample_comm_venc_bit_rate(h26x_bit_rate_column(param->payload_type, param->rc_choice),
                                             param->frame_rate, param->size_type);
    }
    attr->word[VENC_ATTR_RC_MODE] = mode;
    sample_comm_venc_fill_rc_words(attr->rc_words(), mode, param, bit_rate);
    return true;
}

int32_t sample_comm_venc_h264_param_init(venc_chn_attr *attr, const venc_start_param *param)
{
    attr->word[VENC_ATTR_CODEC] = param->share_buf;
    attr->word[VENC_ATTR_CODEC + 1] = 100;
    // May raise the profile word for H.264. If the rate control is then refused, the half-filled
    // attribute does no harm, as creation returns before using it.
    sample_comm_venc_set_gop_attr(attr, param);
    if (!h26x_rc_init(attr, param)) {
        SAMPLE_PRT("%s,%d,rc_mode(%d) not support\n", __func__, __LINE__, param->rc_choice);
        return -1;
    }
    return 0;
}

int32_t sample_comm_venc_h265_param_init(venc_chn_attr *attr, const venc_start_param *param)
{
    attr->word[VENC_ATTR_CODEC] = param->share_buf;
    attr->word[VENC_ATTR_CODEC + 1] = 100;
    if (!h26x_rc_init(attr, param)) {
        SAMPLE_PRT("%s,%d,rc_mode(%d) not support\n", __func__, __LINE__, param->rc_choice);
        return -1;
    }
    // Here this only copies the four gop words, since the profile change is limited to H.264.
    sample_comm_venc_set_gop_attr(attr, param);
    return 0;
}

// Maps choices 0, 1, 2 and 6 to modes 8, 9, 9 and 10 and refuses the others. The request's gop
// attributes are not used for this payload.
int32_t sample_comm_venc_mjpeg_param_init(venc_chn_attr *attr, const venc_start_param *param)
{
    uint32_t mode;
    switch (param->rc_choice) {
    case 0:
        mode = 8;
        break;
    case 1:
        mode = 9;
        break;
    case 2:
        SAMPLE_PRT("mjpege not support AVBR, so change rcmode to VBR!\n");
        mode = 9;
        break;
    case 6:
        mode = 10;
        break;
    default:
        SAMPLE_PRT("cann't support other mode(%d) in this version!\n", param->rc_choice);
        return -1;
    }
    // Mode 10, reached only through choice 6, takes no bit rate from the table.
    uint32_t bit_rate = mode == 10 ? 0
                                   : sample_comm_venc_bit_rate(VENC_BIT_RATE_MJPEG_CHOICE0_2,
                                                               param->frame_rate, param->size_type);
    attr->word[VENC_ATTR_RC_MODE] = mode;
    sample_comm_venc_fill_rc_words(attr->rc_words(), mode, param, bit_rate);
    attr->word[VENC_ATTR_GOP] = 0;
    attr->word[VENC_ATTR_GOP + 1] = 0;
    return 0;
}

// Shared by ordinary creation, which passes 0, and by the snapshot channels, which pass their
// caller's flag. It sets no rate-control words, so they stay as the caller's zeroing left them.
void sample_comm_venc_jpeg_param_init(venc_chn_attr *attr, uint32_t snap_flag)
{
    attr->word[VENC_ATTR_CODEC] = snap_flag;
    // Clears the low byte only and keeps the upper 24 bits: 0x1264 would become 0x1200.
    attr->word[VENC_ATTR_CODEC + 1] &= ~0xFFu;
    attr->word[VENC_ATTR_CODEC + 6] = 0;
    attr->word[VENC_ATTR_GOP] = 0;
    attr->word[VENC_ATTR_GOP + 1] = 0;
}

// The two kinds of failure differ: a refused rate choice gives -1, an unknown payload gives the
// module's own error code. Creation passes either on unchanged.
int32_t sample_comm_venc_channel_param_init(venc_chn_attr *attr, const venc_start_param *param)
{
    switch (param->payload_type) {
    case PF_PT_H264:
        return sample_comm_venc_h264_param_init(attr, param);
    case PF_PT_H265:
        return sample_comm_venc_h265_param_init(attr, param);
    case PF_PT_MJPEG:
        return sample_comm_venc_mjpeg_param_init(attr, param);
    case PF_PT_JPEG:
        sample_comm_venc_jpeg_param_init(attr, 0);
        return 0;
    default:
        SAMPLE_PRT("cann't support this type (%d) in this version!\n", param->payload_type);
        return SAMPLE_VENC_ERR_NOT_SUPPORT;
    }
}

} // namespace

// Word 0 repeats the mode, which creation later reads back to choose the rate window. An
// unsupported mode, 3 included, leaves the attribute untouched.
int32_t sample_comm_venc_get_gop_attr(uint32_t gop_mode, venc_gop_attr *attr)
{
    switch (gop_mode) {
    case 0:
        attr->word[0] = 0;
        // Words 2 and 3 keep whatever the caller had in them, so a caller who wants them defined
        // must clear the structure first.
        attr->word[1] = 2;
        break;
    case 1:
        attr->word[0] = 1;
        attr->word[1] = 3;
        attr->word[2] = 2;
        attr->word[3] = 4;
        break;
    case 2:
        attr->word[0] = 2;
        // Creation divides this by its gop of 30, which gives a rate window of 3.
        attr->word[1] = 90;
        attr->word[2] = 4;
        attr->word[3] = 2;
        break;
    case 4:
        attr->word[0] = 4;
        attr->word[1] = 2;
        // A negative value kept in an unsigned word, stored as 0xFFFFFFFE.
        attr->word[2] = static_cast<uint32_t>(-2);
        attr->word[3] = 3;
        break;
    default:
        SAMPLE_PRT("not support the gop mode !\n");
        return -1;
    }
    return 0;
}

// The longest postfix takes 6 bytes with its terminator, so SAMPLE_VENC_POSTFIX_LEN is enough. A
// smaller buffer makes strcpy_s fail and the result -1.
int32_t sample_comm_venc_get_file_postfix(uint32_t payload_type, char *postfix, uint8_t size)
{
    const char *text;
    switch (payload_type) {
    case PF_PT_H264:
        text = ".h264";
        break;
    case PF_PT_H265:
        text = ".h265";
        break;
    case PF_PT_JPEG:
        text = ".jpg";
        break;
    case PF_PT_MJPEG:
        text = ".mjp";
        break;
    default:
        SAMPLE_PRT("payload type err!\n");
        return -1;
    }
    return strcpy_s(postfix, size, text) == EOK ? 0 : -1;
}

// Stops at the first channel refused; the channels before it keep the setting they were just
// given.
int32_t sample_comm_venc_mem_config(void)
{
    for (uint32_t chn = 0; chn < MEM_CFG_CHNS; ++chn) {
        bind_endpoint ep = {PF_ID_VENC, 0, chn};
        int32_t ret = pf_mpi_sys_set_mem_cfg(&ep, PF_NULL);
        if (ret != 0) {
            SAMPLE_PRT("pf_mpi_sys_set_mem_config with %#x!\n", static_cast<unsigned>(ret));
            return -1;
        }
    }
    return 0;
}

int32_t sample_comm_venc_create(uint32_t chn, venc_start_param *param)
{
    venc_chn_attr attr;
    // The initialisers write only the words their payload needs, so the others must start at zero.
    memset_s(&attr, sizeof attr, 0, sizeof attr);
    // The caller's rate and gop are overwritten before anything reads them: the bit-rate look-up
    // uses the rate, and the window below divides by the gop.
    param->frame_rate = FRAME_RATE;
    param->gop = GOP;
    if (sample_comm_sys_get_pic_size(param->size_type, &param->size) != 0) {
        SAMPLE_PRT("get picture size failed!\n");
        return -1;
    }
    const uint32_t w = param->size.width;
    const uint32_t h = param->size.height;
    attr.word[VENC_ATTR_PAYLOAD] = param->payload_type;
    attr.word[VENC_ATTR_MAX_WIDTH] = w;
    attr.word[VENC_ATTR_MAX_HEIGHT] = h;
    if (param->payload_type == PF_PT_JPEG || param->payload_type == PF_PT_MJPEG) {
        // Sides are rounded up to 16 before multiplying: 1920 x 1080 gives 1920 * 1088 * 4 =
        // 8355840 bytes.
        attr.word[VENC_ATTR_BUF_SIZE] = align_up(w, 16) * align_up(h, 16) * 4;
    } else {
        // Three quarters of a byte per pixel, then rounded up to 64: 1920 x 1080 gives 1555200,
        // already a multiple.
        attr.word[VENC_ATTR_BUF_SIZE] = align_up((w * h * 3) / 4, 64);
    }
    attr.word[VENC_ATTR_PROFILE] = param->profile;
    attr.word[VENC_ATTR_WORD5] = 1;
    attr.word[VENC_ATTR_PIC_WIDTH] = w;
    attr.word[VENC_ATTR_PIC_HEIGHT] = h;
    param->rate_window = param->gop_attr.gop_mode() == 2 ? param->gop_attr.word[1] / param->gop : 1;

    int32_t ret = sample_comm_venc_channel_param_init(&attr, param);
    if (ret != 0) {
        SAMPLE_PRT("venc_channel_param_init failed!\n");
        return ret;
    }
    ret = pf_mpi_venc_create_chn(chn, &attr);
    if (ret != 0) {
        SAMPLE_PRT("pf_mpi_venc_create_chn [%d] faild with %#x! ===\n", chn, static_cast<unsigned>(ret));
        return ret;
    }
    // Needs the channel to exist, since it reads the settings back from it. On failure the channel
    // is destroyed again, so a failed creation leaves the caller nothing to stop.
    if (sample_comm_venc_close_reencode(chn) != 0) {
        pf_mpi_venc_destroy_chn(chn);
        return -1;
    }
    return 0;
}

// Reduces every creation error to -1; the precise code appears only in the printed line.
int32_t sample_comm_venc_start(uint32_t chn, venc_start_param *param)
{
    int32_t ret = sample_comm_venc_create(chn, param);
    if (ret != 0) {
        SAMPLE_PRT("sample_comm_venc_create faild with%#x! \n", static_cast<unsigned>(ret));
        return -1;
    }
    venc_recv_pic_param recv = {-1};
    ret = pf_mpi_venc_start_recv_pic(chn, &recv);
    if (ret != 0) {
        SAMPLE_PRT("pf_mpi_venc_start_recv_pic faild with%#x! \n", static_cast<unsigned>(ret));
        return -1;
    }
    return 0;
}

// A failed stop of receiving is printed but does not prevent the destruction, so only a failed
// destruction returns -1.
int32_t sample_comm_venc_stop(uint32_t chn)
{
    int32_t ret = pf_mpi_venc_stop_recv_pic(chn);
    if (ret != 0) {
        SAMPLE_PRT("pf_mpi_venc_stop_chn vechn[%d] failed with %#x!\n", chn, static_cast<unsigned>(ret));
    }
    ret = pf_mpi_venc_destroy_chn(chn);
    if (ret != 0) {
        SAMPLE_PRT("pf_mpi_venc_destroy_chn vechn[%d] failed with %#x!\n", chn, static_cast<unsigned>(ret));
        return -1;
    }
    return 0;
}

// Creates the channel only: receiving is not started and re-encoding is not touched. The buffer is
// 2 bytes per pixel without rounding, 4147200 for 1920 x 1080, and the create call's own code is
// returned.
int32_t sample_comm_venc_snap_start(uint32_t chn, pic_size *size, uint32_t flag)
{
    venc_chn_attr attr;
    memset_s(&attr, sizeof attr, 0, sizeof attr);
    attr.word[VENC_ATTR_PAYLOAD] = PF_PT_JPEG;
    attr.word[VENC_ATTR_MAX_WIDTH] = size->width;
    attr.word[VENC_ATTR_MAX_HEIGHT] = size->height;
    attr.word[VENC_ATTR_BUF_SIZE] = size->width * size->height * 2;
    attr.word[VENC_ATTR_PROFILE] = 0;
    attr.word[VENC_ATTR_WORD5] = 1;
    attr.word[VENC_ATTR_PIC_WIDTH] = size->width;
    attr.word[VENC_ATTR_PIC_HEIGHT] = size->height;
    sample_comm_venc_jpeg_param_init(&attr, flag);
    int32_t ret = pf_mpi_venc_create_chn(chn, &attr);
    if (ret != 0) {
        SAMPLE_PRT("pf_mpi_venc_create_chn [%d] faild with %#x!\n", chn, static_cast<unsigned>(ret));
    }
    return ret;
}

// Unlike sample_comm_venc_stop, a failed stop of receiving ends the routine and the channel is not
// destroyed.
int32_t sample_comm_venc_snap_stop(uint32_t chn)
{
    int32_t ret = pf_mpi_venc_stop_recv_pic(chn);
    if (ret != 0) {
        SAMPLE_PRT("pf_mpi_venc_stop_chn vechn[%d] failed with %#x!\n", chn, static_cast<unsigned>(ret));
        return -1;
    }
    ret = pf_mpi_venc_destroy_chn(chn);
    if (ret != 0) {
        SAMPLE_PRT("pf_mpi_venc_destroy_chn vechn[%d] failed with %#x!\n", chn, static_cast<unsigned>(ret));
        return -1;
    }
    return 0;
}

// Reads the whole parameter set, clears one word and writes the set back, so the other
// rate-control settings survive. The mode comes from the channel itself, not from a request.
int32_t sample_comm_venc_close_reencode(uint32_t chn)
{
    venc_chn_attr attr;
    venc_rc_param rc;
    if (pf_mpi_venc_get_chn_attr(chn, &attr) != 0) {
        SAMPLE_PRT("GetChnAttr failed!\n");
        return -1;
    }
    if (pf_mpi_venc_get_rc_param(chn, &rc) != 0) {
        SAMPLE_PRT("GetRcParam failed!\n");
        return -1;
    }
    switch (attr.rc_mode()) {
    case 1:
    case 11:
        rc.word[VENC_RC_PARAM_REENCODE_MODE1] = 0;
        break;
    case 2:
    case 12:
        rc.word[VENC_RC_PARAM_REENCODE_MODE2] = 0;
        break;
    // Other modes have nothing to clear and count as success; MJPEG channels, created with modes 8
    // to 10, leave here.
    default:
        return 0;
    }
    if (pf_mpi_venc_set_rc_param(chn, &rc) != 0) {
        SAMPLE_PRT("SetRcParam failed!\n");
        return -1;
    }
    return 0;
}
