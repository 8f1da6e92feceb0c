/*
 * Brings processing groups and their channels up and down through the pf_mpi_vpss calls. Starting
 * creates and starts the group, then sets up and enables the chosen channels; stopping disables
 * those channels first, then stops and destroys the group. Nothing about a group is remembered
 * between the two, so the caller passes its enable array to both. A helper builds one default set
 * of attributes and starts several groups with it. A failed step is logged with its code and ends
 * the function with -1.
 */
#include "media/sample_comm_vpss.h"

#include <safe_mem_lib.h>

#include "common/vis_log.h"

// chn_enable and chn_attr run in parallel: with {1, 0, 1, 0}, channels 0 and 2 take chn_attr[0]
// and chn_attr[2], and chn_attr[1] and chn_attr[3] are not looked at.
int32_t sample_common_vpss_start(uint32_t grp, uint32_t *chn_enable, vpss_grp_attr *grp_attr,
                                 vpss_chn_attr *chn_attr, uint32_t array_size)
{
    if (array_size < SAMPLE_VPSS_CHN_NUM) {
        SAMPLE_PRT("array size(%u) of chn_enable and chn_attr need > %u!\n", array_size, SAMPLE_VPSS_CHN_NUM);
        return -1;
    }
    if (chn_enable == nullptr || grp_attr == nullptr || chn_attr == nullptr) {
        SAMPLE_NULL_PTR();
        return -1;
    }
    int32_t ret = pf_mpi_vpss_create_grp(grp, grp_attr);
    if (ret != 0) {
        SAMPLE_PRT("pf_mpi_vpss_create_grp(grp:%d) failed with %#x!\n", static_cast<int>(grp),
                   static_cast<unsigned>(ret));
        return -1;
    }
    ret = pf_mpi_vpss_start_grp(grp);
    if (ret != 0) {
        SAMPLE_PRT("pf_mpi_vpss_start_grp failed with %#x\n", static_cast<unsigned>(ret));
        return -1;
    }
    for (uint32_t c = 0; c < SAMPLE_VPSS_CHN_NUM; ++c) {
        if (chn_enable[c] != 1) {
            continue;
        }
        // Attributes go in before the channel is enabled, so it comes up with its size and format
        // set.
        ret = pf_mpi_vpss_set_chn_attr(grp, c, &chn_attr[c]);
        if (ret != 0) {
            SAMPLE_PRT("pf_mpi_vpss_set_chn_attr failed with %#x\n", static_cast<unsigned>(ret));
            return -1;
        }
        ret = pf_mpi_vpss_enable_chn(grp, c);
        if (ret != 0) {
            SAMPLE_PRT("pf_mpi_vpss_enable_chn failed with %#x\n", static_cast<unsigned>(ret));
            return -1;
        }
    }
    return 0;
}

// Pass the array used at start: a channel whose entry is not 1 is skipped here and stays as it
// was.
int32_t sample_common_vpss_stop(uint32_t grp, uint32_t *chn_enable, uint32_t array_size)
{
    if (array_size < SAMPLE_VPSS_CHN_NUM) {
        SAMPLE_PRT("array size(%u) of chn_enable need > %u!\n", array_size, SAMPLE_VPSS_CHN_NUM);
        return -1;
    }
    if (chn_enable == nullptr) {
        SAMPLE_NULL_PTR();
        return -1;
    }
    int32_t ret;
    for (uint32_t c = 0; c < SAMPLE_VPSS_CHN_NUM; ++c) {
        if (chn_enable[c] != 1) {
            continue;
        }
        ret = pf_mpi_vpss_disable_chn(grp, c);
        if (ret != 0) {
            SAMPLE_PRT("failed with %#x!\n", static_cast<unsigned>(ret));
            return -1;
        }
    }
    ret = pf_mpi_vpss_stop_grp(grp);
    if (ret != 0) {
        SAMPLE_PRT("failed with %#x!\n", static_cast<unsigned>(ret));
        return -1;
    }
    ret = pf_mpi_vpss_destroy_grp(grp);
    if (ret != 0) {
        SAMPLE_PRT("failed with %#x!\n", static_cast<unsigned>(ret));
        return -1;
    }
    return 0;
}

int32_t sample_common_vpss_start_vpss_user(int32_t grp_count, int32_t chn_count, pic_size *size)
{
    // The upper bound keeps the loop below inside its four-entry arrays. Zero is allowed and gives
    // groups without an enabled channel.
    if (chn_count < 0 || chn_count > static_cast<int32_t>(SAMPLE_VPSS_CHN_NUM)) {
        SAMPLE_PRT("chn_count(%d) must be in [0, %u]!\n", chn_count, SAMPLE_VPSS_CHN_NUM);
        return -1;
    }
    if (size == nullptr) {
        SAMPLE_NULL_PTR();
        return -1;
    }
    vpss_grp_attr grp_attr;
    memset_s(&grp_attr, sizeof(grp_attr), 0, sizeof(grp_attr));
    grp_attr.word[VPSS_GRP_WORD_MAX_W] = size->width;
    grp_attr.word[VPSS_GRP_WORD_MAX_H] = size->height;
    grp_attr.word[VPSS_GRP_WORD_PIX_FMT] = 28;
    grp_attr.word[VPSS_GRP_WORD_SRC_RATE] = 0xFFFFFFFFu;
    grp_attr.word[VPSS_GRP_WORD_DST_RATE] = 0xFFFFFFFFu;

    // With chn_count 2 this ends as {1, 1, 0, 0}.
    uint32_t chn_enable[SAMPLE_VPSS_CHN_NUM] = {0, 0, 0, 0};
    vpss_chn_attr chn_attr[SAMPLE_VPSS_CHN_NUM];
    memset_s(chn_attr, sizeof(chn_attr), 0, sizeof(chn_attr));
    for (int32_t c = 0; c < chn_count; ++c) {
        vpss_chn_attr &a = chn_attr[c];
        a.word[VPSS_CHN_WORD_MODE] = 1;
        a.word[VPSS_CHN_WORD_WIDTH] = 960;
        a.word[VPSS_CHN_WORD_HEIGHT] = 576;
        a.word[VPSS_CHN_WORD_SCALE_6] = 1;
        a.word[VPSS_CHN_WORD_PIX_FMT] = 28;
        a.word[VPSS_CHN_WORD_SRC_RATE] = 0xFFFFFFFFu;
        a.word[VPSS_CHN_WORD_DST_RATE] = 0xFFFFFFFFu;
        for (uint32_t k = 0; k < 4; ++k) {
            a.word[VPSS_CHN_WORD_COEF_0 + k] = 2;
        }
        a.word[VPSS_CHN_WORD_BORDER_COLOR] = 0xFFFFFFu;
        chn_enable[c] = 1;
    }
    // The groups share one set of attributes; a grp_count of zero or less starts none and returns
    // 0.
    for (int32_t g = 0; g < grp_count; ++g) {
        int32_t ret = sample_common_vpss_start(static_cast<uint32_t>(g), chn_enable, &grp_attr, chn_attr,
                                               SAMPLE_VPSS_CHN_NUM);
        if (ret != 0) {
            SAMPLE_PRT("failed with %#x!\n", static_cast<unsigned>(ret));
            return -1;
        }
    }
    return 0;
}
