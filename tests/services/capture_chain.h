// A capture chain for the services that read processed pictures: capture
// into processing group 0, channels 0 and 1 enabled at 1280 x 720 (channel
// 0 at its own size when one is given), pools for 16 such pictures.
#pragma once

#include <cstdint>

#include <gtest/gtest.h>

#include "media/sample_comm_sys.h"
#include "media/sample_comm_vi.h"
#include "media/sample_comm_vpss.h"
#include "pf/vpss.h"

namespace svc_test
{

// Fatal failures end only this helper: call it under ASSERT_NO_FATAL_FAILURE.
inline void start_capture_chain(uint32_t chn0_width = 1280, uint32_t chn0_height = 720)
{
    vb_config cfg{};
    cfg.max_pool_cnt = 128;
    cfg.pool[0].blk_size = 1280 * 720 * 3 / 2;
    cfg.pool[0].blk_cnt = 16;
    ASSERT_EQ(sample_comm_sys_init(&cfg), 0);
    vi_info info{1, 1, 1, 4, 1, 0, 720, 480};
    ASSERT_EQ(sample_common_vi_start_vi(1, 1, &info), 0);
    vpss_grp_attr g{};
    g.word[0] = 1;
    g.word[2] = 1;
    g.word[VPSS_GRP_WORD_MAX_W] = 1920;
    g.word[VPSS_GRP_WORD_MAX_H] = 1080;
    g.word[VPSS_GRP_WORD_PIX_FMT] = 28;
    vpss_chn_attr c[4]{};
    for (vpss_chn_attr &a : c) {
        a.word[VPSS_CHN_WORD_WIDTH] = 1280;
        a.word[VPSS_CHN_WORD_HEIGHT] = 720;
        a.word[VPSS_CHN_WORD_PIX_FMT] = 28;
    }
    c[0].word[VPSS_CHN_WORD_WIDTH] = chn0_width;
    c[0].word[VPSS_CHN_WORD_HEIGHT] = chn0_height;
    uint32_t en[4] = {1, 1, 0, 0};
    ASSERT_EQ(sample_common_vpss_start(0, en, &g, c, 4), 0);
    ASSERT_EQ(sample_comm_vi_bind_vpss(0, 0, 0, 0), 0);
}

} // namespace svc_test
