// Codec configuration and the audio units: input, output, encoder and
// decoder channels.
#include "services/audio/sample_comm_audio.h"

#include <cstdio>

#include "services/es8388/es8388.h"

namespace
{

// Encoder and decoder codec attributes; the platform copies them at
// channel creation, so one set serves every call.
const aenc_attr_adpcm AENC_ADPCM = {0};
const aenc_attr_g711 AENC_G711 = {0};
// G726 is the one codec here whose first member is not zero; ADEC_G726 below carries the same 7,
// so the encoder and decoder sides agree.
const aenc_attr_g726 AENC_G726 = {7};
const aenc_attr_lpcm AENC_LPCM = {0};
const adec_attr_adpcm ADEC_ADPCM = {0};
const adec_attr_g711 ADEC_G711 = {0};
const adec_attr_g726 ADEC_G726 = {7};
const adec_attr_lpcm ADEC_LPCM = {0};
const adec_attr_aac ADEC_AAC = {0};

// Platform attributes carry pointers as 64-bit integers. Going through uintptr_t keeps the address
// unsigned, so on a 32-bit target the upper half is filled with zeros. The number does not keep
// the object alive: whatever it points to must outlive the platform call that reads it.
uint64_t addr_of(const void *p)
{
    return static_cast<uint64_t>(reinterpret_cast<uintptr_t>(p));
}

// Sets the enhancement attributes that match vqe_type, then switches the enhancement on. Type 0
// returns 0 without touching the channel, and an unknown type sends -1 through the shared failure
// report, which prints it as 0xffffffff. The caller has already ruled out a null vqe_cfg and a
// null vqe_attr.
int32_t sample_comm_audio_start_ai_vqe(uint32_t ai_dev, uint32_t c, const audio_ai_vqe_cfg *vqe_cfg,
                                       uint32_t ao_dev)
{
    int32_t ret = 0;
    switch (vqe_cfg->vqe_type) {
    case 0:
        return 0;
    case 1:
        ret = pf_mpi_ai_set_record_vqe_attr(ai_dev, c, vqe_cfg->vqe_attr);
        break;
    case 2:
        // Talk enhancement also needs an output channel: input channel c is paired with channel c
        // of ao_dev. This is the one type for which ao_dev matters.
        ret = pf_mpi_ai_set_talk_vqe_attr(ai_dev, c, ao_dev, c, vqe_cfg->vqe_attr);
        break;
    default:
        ret = -1;
        break;
    }
    if (ret != 0) {
        printf("%s: set_ai_vqe%d(%d,%d) failed with %#x\n", __func__, static_cast<int>(vqe_cfg->vqe_type),
               static_cast<int>(ai_dev), static_cast<int>(c), static_cast<unsigned>(ret));
        return ret;
    }
    // Reached only after the attributes were accepted, so a refused attribute set leaves the
    // enhancement off.
    ret = pf_mpi_ai_enable_vqe(ai_dev, c);
    if (ret != 0) {
        printf("%s: pf_mpi_ai_enable_vqe(%d,%d) failed with %#x\n", __func__, static_cast<int>(ai_dev),
               static_cast<int>(c), static_cast<unsigned>(ret));
        return ret;
    }
    return 0;
}

// Mono (0) or stereo (1): the channel counts are shifted right by the
// mode, and a larger one would enable a quarter of the channels, or none.
bool snd_mode_valid(const char *func, const aio_attr *attr)
{
    const uint32_t mode = attr->word[AIO_ATTR_SND_MODE];
    if (mode > 1) {
        printf("%s: snd_mode %u is not supported!\n", func, mode);
        return false;
    }
    return true;
}

} // namespace

// Forwards three words of the attributes, work mode, sample rate and bit width, to the ES8388
// driver and hands its error code back unchanged. A null attr gives -1.
int32_t sample_comm_audio_cfg_acodec(const aio_attr *attr)
{
    if (attr == nullptr) {
        return -1;
    }
    int32_t ret = sample_es8388_cfg_audio(attr->word[AIO_ATTR_WORK_MODE], attr->word[AIO_ATTR_SAMPLE_RATE],
                                          attr->word[AIO_ATTR_BIT_WIDTH]);
    if (ret != 0) {
        printf("%s: sample_es8388_cfg_audio failed\n", __func__);
        return ret;
    }
    return 0;
}

// Works from the outside in: device attributes, device enable, then for each channel the enable,
// the optional resampling and the optional enhancement. A null attr or an unsupported sound mode
// gives -1 before the device is touched, while platform error codes are returned as they come. The
// first failure ends the start, and the steps done before it stay in effect.
int32_t sample_comm_audio_start_ai(uint32_t ai_dev, uint32_t ai_chn_cnt, const aio_attr *attr,
                                   const audio_ai_vqe_cfg *vqe_cfg, uint32_t ao_dev)
{
    if (attr == nullptr) {
        return -1;
    }
    if (!snd_mode_valid(__func__, attr)) {
        return -1;
    }
    int32_t ret = pf_mpi_ai_set_pub_attr(ai_dev, attr);
    if (ret != 0) {
        printf("%s: pf_mpi_ai_set_pub_attr(%d) failed with %#x\n", __func__, static_cast<int>(ai_dev),
               static_cast<unsigned>(ret));
        return ret;
    }
    ret = pf_mpi_ai_enable(ai_dev);
    if (ret != 0) {
        printf("%s: pf_mpi_ai_enable(%d) failed with %#x\n", __func__, static_cast<int>(ai_dev),
               static_cast<unsigned>(ret));
        return ret;
    }
    // In stereo one enabled channel stands for two counted ones: a count of 2 gives 2 >> 1 = 1
    // turn of the loop, while mono gives 2 >> 0 = 2. An odd stereo count rounds down, so a count
    // of 1 enables no channel.
    const uint32_t chn_cnt = ai_chn_cnt >> attr->word[AIO_ATTR_SND_MODE];
    for (uint32_t c = 0; c < chn_cnt; ++c) {
        ret = pf_mpi_ai_enable_chn(ai_dev, c);
        if (ret != 0) {
            printf("%s: pf_mpi_ai_enable_chn(%d,%d) failed with %#x\n", __func__, static_cast<int>(ai_dev),
                   static_cast<int>(c), static_cast<unsigned>(ret));
            return ret;
        }
        // A null config is allowed and means a plain channel, with neither resampling nor
        // enhancement.
        if (vqe_cfg == nullptr) {
            continue;
        }
        if (vqe_cfg->resample_en == 1) {
            ret = pf_mpi_ai_enable_resample(ai_dev, c, vqe_cfg->out_sample_rate);
            if (ret != 0) {
                printf("%s: pf_mpi_ai_enable_re_smp(%d,%d) failed with %#x\n", __func__,
                       static_cast<int>(ai_dev), static_cast<int>(c), static_cast<unsigned>(ret));
                return ret;
            }
        }
        // Independent of the resampling above: either option can be chosen alone. A null vqe_attr
        // skips the helper whatever vqe_type says.
        if (vqe_cfg->vqe_attr != nullptr) {
            ret = sample_comm_audio_start_ai_vqe(ai_dev, c, vqe_cfg, ao_dev);
            if (ret != 0) {
                return ret;
            }
        }
    }
    return 0;
}

// Undoes the start from the inside out: the options of a channel, the channel itself, and the
// device after the last channel. The count is used without the sound-mode shift of the start, so
// it means enabled channels: a stereo start with 2 enabled channel 0 alone, which is a count of 1
// here. Both flags act only when they are exactly 1.
int32_t sample_comm_audio_stop_ai(uint32_t ai_dev, uint32_t ai_chn_cnt, uint32_t resample_en, uint32_t vqe_en)
{
    int32_t ret = 0;
    for (uint32_t c = 0; c < ai_chn_cnt; ++c) {
        if (resample_en == 1) {
            ret = pf_mpi_ai_disable_resample(ai_dev, c);
            if (ret != 0) {
                printf("[func]:%s [line]:%d [info]:%s\n", __func__, __LINE__, "failed");
                return ret;
            }
        }
        if (vqe_en == 1) {
            ret = pf_mpi_ai_disable_vqe(ai_dev, c);
            if (ret != 0) {
                printf("[func]:%s [line]:%d [info]:%s\n", __func__, __LINE__, "failed");
                return ret;
            }
        }
        ret = pf_mpi_ai_disable_chn(ai_dev, c);
        if (ret != 0) {
            printf("[func]:%s [line]:%d [info]:%s\n", __func__, __LINE__, "failed");
            return ret;
        }
    }
    ret = pf_mpi_ai_disable(ai_dev);
    if (ret != 0) {
        printf("[func]:%s [line]:%d [info]:%s\n", __func__, __LINE__, "failed");
        return ret;
    }
    return 0;
}

// Same order as the input start, with HDMI brought up first when the device is the HDMI one. Every
// failure is returned as -1, so the platform's own code is found only in the log. in_sample_rate
// is used only when resample_en is 1.
int32_t sample_comm_audio_start_ao(uint32_t ao_dev, uint32_t ao_chn_cnt, aio_attr *attr,
                                   uint32_t in_sample_rate, uint32_t resample_en)
{
    if (attr == nullptr) {
        return -1;
    }
    if (!snd_mode_valid(__func__, attr)) {
        return -1;
    }
    if (ao_dev == AUDIO_AO_HDMI_DEV) {
        // Writes into the caller's structure, which is why attr is not const here: after a start
        // on the HDMI device the caller's clock-select word is 0. It must come before
        // pf_mpi_ao_set_pub_attr, which gets the same structure.
        attr->word[AIO_ATTR_CLK_SEL] = 0;
        (void)sample_comm_audio_start_hdmi(attr);
    }
    int32_t ret = pf_mpi_ao_set_pub_attr(ao_dev, attr);
    if (ret != 0) {
        printf("%s: pf_mpi_ao_set_pub_attr(%d) failed with %#x!\n", __func__, static_cast<int>(ao_dev),
               static_cast<unsigned>(ret));
        return -1;
    }
    ret = pf_mpi_ao_enable(ao_dev);
    if (ret != 0) {
        printf("%s: pf_mpi_ao_enable(%d) failed with %#x!\n", __func__, static_cast<int>(ao_dev),
               static_cast<unsigned>(ret));
        return -1;
    }
    const uint32_t chn_cnt = ao_chn_cnt >> attr->word[AIO_ATTR_SND_MODE];
    for (uint32_t c = 0; c < chn_cnt; ++c) {
        ret = pf_mpi_ao_enable_chn(ao_dev, c);
        if (ret != 0) {
            printf("%s: pf_mpi_ao_enable_chn(%d) failed with %#x!\n", __func__, static_cast<int>(c),
                   static_cast<unsigned>(ret));
            return -1;
        }
        if (resample_en == 1) {
            // Resampling is switched off before it is enabled with the new input rate, so a
            // setting left from an earlier start does not carry over.
            ret = pf_mpi_ao_disable_resample(ao_dev, c);
            if (ret != 0) {
                printf("%s: pf_mpi_ao_disable_resample (%d,%d) failed with %#x!\n", __func__,
                       static_cast<int>(ao_dev), static_cast<int>(c), static_cast<unsigned>(ret));
                return -1;
            }
            ret = pf_mpi_ao_enable_resample(ao_dev, c, in_sample_rate);
            if (ret != 0) {
                printf("%s: pf_mpi_ao_enable_re_smp(%d,%d) failed with %#x!\n", __func__,
                       static_cast<int>(ao_dev), static_cast<int>(c), static_cast<unsigned>(ret));
                return -1;
            }
        }
    }
    // PF_AO_SYS_CHN is not part of ao_chn_cnt, so it gets its own enable after the loop, even when
    // the shift left no counted channel. The stop has a matching separate disable.
    ret = pf_mpi_ao_enable_chn(ao_dev, PF_AO_SYS_CHN);
    if (ret != 0) {
        printf("%s: pf_mpi_ao_enable_chn(%d) failed with %#x!\n", __func__, static_cast<int>(PF_AO_SYS_CHN),
               static_cast<unsigned>(ret));
        return -1;
    }
    return 0;
}

// Mirrors the output start: resampling and channel for each counted channel, then the system
// channel, the device and HDMI. As in the input stop, the count is the number of enabled channels
// and is not shifted by the sound mode. The first failure ends the stop before the later steps.
int32_t sample_comm_audio_stop_ao(uint32_t ao_dev, uint32_t ao_chn_cnt, uint32_t resample_en)
{
    int32_t ret = 0;
    for (uint32_t c = 0; c < ao_chn_cnt; ++c) {
        if (resample_en == 1) {
            ret = pf_mpi_ao_disable_resample(ao_dev, c);
            if (ret != 0) {
                printf("%s: pf_mpi_ao_disable_re_smp failed with %#x!\n", __func__,
                       static_cast<unsigned>(ret));
                return ret;
            }
        }
        ret = pf_mpi_ao_disable_chn(ao_dev, c);
        if (ret != 0) {
            printf("%s: pf_mpi_ao_disable_chn failed with %#x!\n", __func__, static_cast<unsigned>(ret));
            return ret;
        }
    }
    ret = pf_mpi_ao_disable_chn(ao_dev, PF_AO_SYS_CHN);
    if (ret != 0) {
        printf("%s: pf_mpi_ao_disable_chn(%d) failed with %#x!\n", __func__, static_cast<int>(PF_AO_SYS_CHN),
               static_cast<unsigned>(ret));
        return -1;
    }
    ret = pf_mpi_ao_disable(ao_dev);
    if (ret != 0) {
        printf("%s: pf_mpi_ao_disable failed with %#x!\n", __func__, static_cast<unsigned>(ret));
        return ret;
    }
    // HDMI goes down last because the start brought it up before the device was configured.
    if (ao_dev == AUDIO_AO_HDMI_DEV) {
        ret = sample_comm_audio_stop_hdmi();
        if (ret != 0) {
            printf("%s: sample_comm_audio_stop_hdmi failed with %#x!\n", __func__,
                   static_cast<unsigned>(ret));
            return ret;
        }
    }
    return 0;
}

// Fills one attribute block by payload type and creates channels 0 to aenc_chn_cnt - 1 from it. An
// unknown type is refused before a channel is created.
int32_t sample_comm_audio_start_aenc(uint32_t aenc_chn_cnt, const aio_attr *attr, uint32_t payload_type)
{
    if (attr == nullptr) {
        return -1;
    }
    aenc_chn_attr chn_attr = {};
    aenc_attr_aac aac = {};
    chn_attr.type = payload_type;
    // The frame length comes from the audio attributes, so passing the ones the input was started
    // with gives encoder frames of the same number of points.
    chn_attr.point_num_per_frame = attr->word[AIO_ATTR_POINT_NUM];
    chn_attr.buf_size = 30;
    switch (payload_type) {
    case PF_PT_ADPCMA:
        chn_attr.value = addr_of(&AENC_ADPCM);
        break;
    case PF_PT_G711A:
    case PF_PT_G711U:
        chn_attr.value = addr_of(&AENC_G711);
        break;
    case PF_PT_G726:
        chn_attr.value = addr_of(&AENC_G726);
        break;
    case PF_PT_LPCM:
        chn_attr.value = addr_of(&AENC_LPCM);
        break;
    case PF_PT_AAC:
        // AAC depends on the stream, so its attributes are built in a local instead of a shared
        // constant. The local is declared outside the switch because the create loop below still
        // uses its address.
        aac.aac_type = 0;
        aac.bit_rate = 96000;
        aac.sample_rate = attr->word[AIO_ATTR_SAMPLE_RATE];
        aac.bit_width = 1;
        aac.snd_mode = attr->word[AIO_ATTR_SND_MODE];
        chn_attr.value = addr_of(&aac);
        break;
    default:
        printf("%s: invalid aenc payload type:%d\n", __func__, static_cast<int>(payload_type));
        return -1;
    }
    for (uint32_t c = 0; c < aenc_chn_cnt; ++c) {
        int32_t ret = pf_mpi_aenc_create_chn(c, &chn_attr);
        if (ret != 0) {
            printf("%s: pf_mpi_aenc_create_chn(%d) failed with %#x!\n", __func__, static_cast<int>(c),
                   static_cast<unsigned>(ret));
            return ret;
        }
    }
    return 0;
}

int32_t sample_comm_audio_stop_aenc(uint32_t aenc_chn_cnt)
{
    for (uint32_t c = 0; c < aenc_chn_cnt; ++c) {
        int32_t ret = pf_mpi_aenc_destroy_chn(c);
        if (ret != 0) {
            printf("%s: pf_mpi_aenc_destroy_chn(%d) failed with %#x!\n", __func__, static_cast<int>(c),
                   static_cast<unsigned>(ret));
            return ret;
        }
    }
    return 0;
}

// Decoder counterpart of the encoder start, but without audio attributes: the payload type alone
// selects the attribute block.
int32_t sample_comm_audio_start_adec(uint32_t adec_chn_cnt, uint32_t payload_type)
{
    adec_chn_attr chn_attr = {};
    chn_attr.type = payload_type;
    chn_attr.buf_size = 20;
    chn_attr.mode = 1;
    switch (payload_type) {
    case PF_PT_ADPCMA:
        chn_attr.value = addr_of(&ADEC_ADPCM);
        break;
    case PF_PT_G711A:
    case PF_PT_G711U:
        chn_attr.value = addr_of(&ADEC_G711);
        break;
    case PF_PT_G726:
        chn_attr.value = addr_of(&ADEC_G726);
        break;
    case PF_PT_LPCM:
        chn_attr.value = addr_of(&ADEC_LPCM);
        // LPCM is the only type that replaces the mode of 1 set above.
        chn_attr.mode = 0;
        break;
    case PF_PT_AAC:
        chn_attr.value = addr_of(&ADEC_AAC);
        break;
    default:
        printf("%s: invalid aenc payload type:%d\n", __func__, static_cast<int>(payload_type));
        return -1;
    }
    for (uint32_t c = 0; c < adec_chn_cnt; ++c) {
        int32_t ret = pf_mpi_adec_create_chn(c, &chn_attr);
        if (ret != 0) {
            printf("%s: pf_mpi_adec_create_chn(%d) failed with %#x!\n", __func__, static_cast<int>(c),
                   static_cast<unsigned>(ret));
            return ret;
        }
    }
    return 0;
}

// Takes one channel number, not a count as the encoder stop does: after a start with 3, channels
// 0, 1 and 2 need a call each.
int32_t sample_comm_audio_stop_adec(uint32_t adec_chn)
{
    int32_t ret = pf_mpi_adec_destroy_chn(adec_chn);
    if (ret != 0) {
        printf("%s: pf_mpi_adec_destroy_chn(%d) failed with %#x!\n", __func__, static_cast<int>(adec_chn),
               static_cast<unsigned>(ret));
        return ret;
    }
    return 0;
}
