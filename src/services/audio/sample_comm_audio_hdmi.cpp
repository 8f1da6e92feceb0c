// HDMI audio on output device 1, and the bindings between audio units.
#include <cstdio>

#include "media/sample_comm_vo.h"
#include "pf/bind.h"
#include "pf/hdmi.h"
#include "pf/vo.h"
#include "services/audio/sample_comm_audio.h"

namespace
{

// 1920x1080 at 30 frames a second.
constexpr uint32_t HDMI_AUDIO_INTF_SYNC = 20;

// A macro rather than a function, so that __LINE__ gives the line of the failing step and not one
// fixed line.
#define AUDIO_HDMI_PRT(name, text) printf("[func]:%s [line]:%d [info]:%s\n", (name), __LINE__, (text))

// The HDMI codes of the audio's sample rate and width.
int32_t hdmi_set_audio_param(const aio_attr *attr, uint32_t *rate_code, uint32_t *width_code)
{
    const uint32_t rate = attr->word[AIO_ATTR_SAMPLE_RATE];
    const uint32_t width = attr->word[AIO_ATTR_BIT_WIDTH];
    // Only these three rates have a code; another one, such as 8000, is refused. The rate code is
    // written before the width is looked at, so the outputs count only when the function returns
    // 0.
    switch (rate) {
    case 32000:
        *rate_code = 7;
        break;
    case 44100:
        *rate_code = 8;
        break;
    case 48000:
        *rate_code = 9;
        break;
    default:
        printf("[func]:%s [line]:%d [info]:%s %d\n", __func__, __LINE__,
               "invalid sample rate = ", static_cast<int>(rate));
        return -1;
    }
    // The width word is an index from 0 to 2, not a number of bits: a value of 16 would be
    // refused. The codes 1, 2 and 5 are not evenly spaced, so they cannot be computed from the
    // index.
    switch (width) {
    case 0:
        *width_code = 1;
        break;
    case 1:
        *width_code = 2;
        break;
    case 2:
        *width_code = 5;
        break;
    default:
        printf("[func]:%s [line]:%d [info]:%s %d\n", __func__, __LINE__,
               "invalid bit width = ", static_cast<int>(width));
        return -1;
    }
    return 0;
}

// Builds both endpoints on the stack and binds or unbinds them. An unbind names the same pair as
// its bind, which is why each link and unlink below pass identical endpoints and differ only in
// the last argument.
int32_t bind(uint32_t src_mod, uint32_t src_dev, uint32_t src_chn, uint32_t dst_mod, uint32_t dst_dev,
             uint32_t dst_chn, bool on)
{
    bind_endpoint src = {src_mod, src_dev, src_chn};
    bind_endpoint dst = {dst_mod, dst_dev, dst_chn};
    return on ? pf_mpi_sys_bind(&src, &dst) : pf_mpi_sys_unbind(&src, &dst);
}

} // namespace

// Brings up video device 0 and HDMI first, since the audio travels with the video output, then
// restarts HDMI with the audio words filled in. Each step depends on the one before, and the first
// failure returns -1.
int32_t sample_comm_audio_start_hdmi(const aio_attr *attr)
{
    if (attr == nullptr) {
        return -1;
    }
    vo_pub_attr pub = {};
    pub.word[VO_PUB_WORD_BG_COLOR] = 0xFF;
    pub.word[VO_PUB_WORD_INTF_TYPE] = PF_VO_INTF_HDMI;
    // The same sync value goes to the video device and to the HDMI start below, so both run with
    // one timing.
    pub.word[VO_PUB_WORD_INTF_SYNC] = HDMI_AUDIO_INTF_SYNC;
    if (sample_comm_vo_start_dev(0, &pub) != 0) {
        AUDIO_HDMI_PRT(__func__, "sample_comm_vo_start_dev failed");
        return -1;
    }
    if (sample_comm_vo_hdmi_start(HDMI_AUDIO_INTF_SYNC) != 0) {
        AUDIO_HDMI_PRT(__func__, "sample_comm_vo_hdmi_start failed");
        return -1;
    }
    // An audio format HDMI cannot carry is refused while the output still
    // runs, rather than after it was stopped for the new attributes.
    uint32_t rate_code = 0;
    uint32_t width_code = 0;
    if (hdmi_set_audio_param(attr, &rate_code, &width_code) != 0) {
        return -1;
    }
    if (pf_mpi_hdmi_stop(0) != 0) {
        AUDIO_HDMI_PRT(__func__, "pf_mpi_hdmi_stop failed");
        return -1;
    }
    // The current attributes are read back and only the three audio words are changed, so the
    // settings made by the HDMI start above survive the restart.
    hdmi_attr hattr = {};
    if (pf_mpi_hdmi_get_attr(0, &hattr) != 0) {
        AUDIO_HDMI_PRT(__func__, "pf_mpi_hdmi_get_attr failed");
        return -1;
    }
    hattr.word[HDMI_ATTR_WORD_AUDIO_ENABLE] = 1;
    hattr.word[HDMI_ATTR_WORD_SAMPLE_RATE] = rate_code;
    hattr.word[HDMI_ATTR_WORD_BIT_WIDTH] = width_code;
    if (pf_mpi_hdmi_set_attr(0, &hattr) != 0) {
        AUDIO_HDMI_PRT(__func__, "pf_mpi_hdmi_set_attr failed");
        return -1;
    }
    if (pf_mpi_hdmi_start(0) != 0) {
        AUDIO_HDMI_PRT(__func__, "pf_mpi_hdmi_start failed");
        return -1;
    }
    return 0;
}

// Reverse of the start: HDMI stops before video device 0, which feeds it, is disabled.
int32_t sample_comm_audio_stop_hdmi(void)
{
    int32_t ret = sample_comm_vo_hdmi_stop();
    if (ret != 0) {
        printf("%s: sample_comm_vo_hdmi_stop failed with %#x!\n", __func__, static_cast<unsigned>(ret));
        return -1;
    }
    ret = pf_mpi_vo_disable(0);
    if (ret != 0) {
        printf("%s: pf_mpi_vo_disable failed with %#x!\n", __func__, static_cast<unsigned>(ret));
        return -1;
    }
    return 0;
}

// The parameters name the output first, although the decoder is the source of the binding. The
// decoder side uses device 0.
int32_t sample_comm_audio_link_adec_ao(uint32_t ao_dev, uint32_t ao_chn, uint32_t adec_chn)
{
    return bind(PF_ID_ADEC, 0, adec_chn, PF_ID_AO, ao_dev, ao_chn, true);
}

int32_t sample_comm_audio_unlink_adec_ao(uint32_t ao_dev, uint32_t ao_chn, uint32_t adec_chn)
{
    return bind(PF_ID_ADEC, 0, adec_chn, PF_ID_AO, ao_dev, ao_chn, false);
}

// Here the parameters run from source to destination, unlike the decoder link above.
int32_t sample_comm_audio_link_ai_ao(uint32_t ai_dev, uint32_t ai_chn, uint32_t ao_dev, uint32_t ao_chn)
{
    return bind(PF_ID_AI, ai_dev, ai_chn, PF_ID_AO, ao_dev, ao_chn, true);
}

int32_t sample_comm_audio_unlink_ai_ao(uint32_t ai_dev, uint32_t ai_chn, uint32_t ao_dev, uint32_t ao_chn)
{
    return bind(PF_ID_AI, ai_dev, ai_chn, PF_ID_AO, ao_dev, ao_chn, false);
}

// The encoder has no device parameter; its endpoint uses device 0.
int32_t sample_comm_audio_link_ai_aenc(uint32_t ai_dev, uint32_t ai_chn, uint32_t aenc_chn)
{
    return bind(PF_ID_AI, ai_dev, ai_chn, PF_ID_AENC, 0, aenc_chn, true);
}

int32_t sample_comm_audio_unlink_ai_aenc(uint32_t ai_dev, uint32_t ai_chn, uint32_t aenc_chn)
{
    return bind(PF_ID_AI, ai_dev, ai_chn, PF_ID_AENC, 0, aenc_chn, false);
}
