// The rate-auto thread: paced by the processing channels' frames, it keeps
// scalable coding on for encoder channels and sends them a fixed set of
// regions and parameters; its stop resets them.
#include <cstring>
#include <pthread.h>
#include <safe_mem_lib.h>
#include <sys/prctl.h>
#include <unistd.h>

#include "common/vis_log.h"
#include "pf/vpss.h"
#include "services/venc/sample_comm_venc_feed.h"
#include "services/venc/sample_comm_venc_feed_common.h"

using venc_feed::running;
using venc_feed::set_running;

namespace
{

// Filled by the start call and read by the thread through a pointer; the stop call clears nothing
// in it but acts on its start flag.
venc_rateauto_thread_param g_rateauto_param;
pthread_t g_rateauto_pid;

// The highest count the thread accepts: 127 channels run, 128 are refused.
constexpr int32_t MAX_RATEAUTO_CHN = 127;
constexpr size_t FRAME_WORD_OFFSET = 120; // the frame's word the regions carry

struct svc_rect_row {
    venc_svc_rect rect;
    uint32_t value;
};
// The region's count is taken from the length of this table, so an added row is sent without other
// changes, provided the region's rect and value arrays have room for it.
constexpr svc_rect_row SVC_REGIONS[] = {
    {{32, 32, 32, 32}, 0},   {{96, 96, 64, 64}, 3},   {{128, 128, 96, 96}, 4},
    {{192, 192, 96, 96}, 1}, {{256, 256, 64, 64}, 2},
};
// Copied unchanged over the first 21 bytes of the parameter block.
constexpr uint8_t SVC_PARAM_HEAD[21] = {2, 4, 0, 62, 58, 0, 94, 94, 0, 1, 2, 0, 0, 0, 0, 0, 0, 0, 2, 6, 0};

// Names the calling thread; the kernel keeps the first 15 characters.
void name_thread(const char *name)
{
    prctl(PR_SET_NAME, reinterpret_cast<unsigned long>(name), 0, 0, 0);
}

} // namespace

// Fills the caller's region from scratch, so nothing of an earlier call survives in it, and sends
// it to the channel. A failed send is only logged, and the caller is not told.
void sample_comm_venc_set_region(uint64_t word, uint32_t chn, venc_svc_region *region)
{
    if (region == nullptr) {
        SAMPLE_NULL_PTR();
        return;
    }
    *region = venc_svc_region{};
    region->count = sizeof SVC_REGIONS / sizeof SVC_REGIONS[0];
    region->width = 640;
    region->height = 480;
    for (uint32_t i = 0; i < region->count; ++i) {
        region->rect[i] = SVC_REGIONS[i].rect;
        region->value[i] = SVC_REGIONS[i].value;
    }
    // Set after the clearing above, which would otherwise wipe it.
    region->frame_word = word;
    int32_t ret = pf_mpi_venc_send_svc_region(chn, region);
    if (ret != 0) {
        SAMPLE_PRT("Set pf_mpi_venc_send_svc_region failed for %#x chn =%d\n", static_cast<unsigned>(ret),
                   static_cast<int>(chn));
    }
}

// Reads the channel's parameters, changes some bytes and writes the block back, so that bytes not
// touched here keep the channel's own values.
void sample_comm_venc_set_svc_param(uint32_t chn, venc_svc_param *param)
{
    if (param == nullptr) {
        SAMPLE_NULL_PTR();
        return;
    }
    int32_t ret = pf_mpi_venc_get_svc_param(chn, param);
    if (ret != 0) {
        SAMPLE_PRT("Set pf_mpi_venc_set_svc_param failed for %#x chn =%d\n", static_cast<unsigned>(ret),
                   static_cast<int>(chn));
    }
    memcpy(param->byte, SVC_PARAM_HEAD, sizeof SVC_PARAM_HEAD); // bytes 21 to 23 keep what was read
    uint32_t one = 1;
    // Puts a 32-bit 1 into bytes 24 to 27. The copy avoids writing through a cast pointer into a
    // byte array.
    memcpy(param->byte + 24, &one, sizeof one);
    ret = pf_mpi_venc_set_svc_param(chn, param);
    if (ret != 0) {
        SAMPLE_PRT("Set pf_mpi_venc_set_svc_param failed for %#x!\n", static_cast<unsigned>(ret));
    }
}

// The frames serve only as a clock and as the source of one word: each is taken, given back at
// once, and followed by one round of settings for its encoder channel.
void *sample_comm_venc_rateauto_stream_proc(void *param)
{
    venc_rateauto_thread_param *p = static_cast<venc_rateauto_thread_param *>(param);
    // Shows up as get_venc_rateau once cut to 15 characters.
    name_thread("get_venc_rateauto_stream");
    venc_svc_region region{};
    venc_svc_param svc_param{};
    // The start call stores the count uncut but copies only as many entries as the arrays hold, so
    // this test must come before the first indexing.
    if (p->chn_cnt > MAX_RATEAUTO_CHN) {
        SAMPLE_PRT("input count invaild\n");
        return PF_NULL;
    }
    for (int32_t i = 0; i < p->chn_cnt; ++i) {
        vpss_chn_attr attr{};
        int32_t ret = pf_mpi_vpss_get_chn_attr(p->vpss_grp, p->vpss_chn[i], &attr);
        if (ret != 0) {
            SAMPLE_PRT("pf_mpi_vpss_get_chn_attr err: 0x%x", static_cast<unsigned>(ret));
            continue;
        }
        // Only the depth word changes; the others are written back as read. A channel that fails
        // here is logged and still takes part in the loop below.
        attr.word[VPSS_CHN_WORD_DEPTH] = venc_feed::VPSS_DEPTH;
        ret = pf_mpi_vpss_set_chn_attr(p->vpss_grp, p->vpss_chn[i], &attr);
        if (ret != 0) {
            SAMPLE_PRT("pf_mpi_vpss_set_chn_attr err: 0x%x", static_cast<unsigned>(ret));
        }
    }
    while (running(&p->start) == 1) {
        for (int32_t i = 0; i < p->chn_cnt; ++i) {
            video_frame_info frame{};
            int32_t ret =
                pf_mpi_vpss_get_chn_frame(p->vpss_grp, p->vpss_chn[i], &frame, venc_feed::FRAME_TIMEOUT_MS);
            // A channel without a frame is passed over for this pass, and its encoder gets no
            // settings.
            if (ret != 0) {
                SAMPLE_PRT("pf_mpi_vpss_get_chn_frame err:0x%x VeChn = %d\n", static_cast<unsigned>(ret),
                           static_cast<int>(p->venc_chn[i]));
                continue;
            }
            // Given back before the encoder calls, so the early return below cannot leave a frame
            // held. The frame structure is a local, so its word can still be read afterwards.
            ret = pf_mpi_vpss_release_chn_frame(p->vpss_grp, p->vpss_chn[i], &frame);
            if (ret != 0) {
                SAMPLE_PRT("pf_mpi_vpss_release_chn_frame err:0x%x\n", static_cast<unsigned>(ret));
                return PF_NULL;
            }
            // Repeated for each frame. A failure here ends the thread, whereas a failed region or
            // parameter call is only logged.
            ret = pf_mpi_venc_enable_svc(p->venc_chn[i], PF_TRUE);
            if (ret != 0) {
                SAMPLE_PRT("Set pf_mpi_venc_enable_svc failed for %#x!\n", static_cast<unsigned>(ret));
                return PF_NULL;
            }
            uint64_t word = 0;
            // Takes bytes 120 to 127 of the frame structure. Copying them needs no assumption
            // about alignment or the field's type.
            memcpy(&word, reinterpret_cast<const uint8_t *>(&frame) + FRAME_WORD_OFFSET, sizeof word);
            sample_comm_venc_set_region(word, p->venc_chn[i], &region);
            sample_comm_venc_set_svc_param(p->venc_chn[i], &svc_param);
        }
        // Also keeps the loop from spinning when there are no channels.
        usleep(1000);
    }
    return PF_NULL;
}

// Here the encoder channels come first. Both lists have the same pointer type, so the compiler
// will not notice if they are swapped.
int32_t sample_comm_venc_start_rateauto(uint32_t *venc_chn, uint32_t cnt, uint32_t vpss_grp,
                                        uint32_t *vpss_chn)
{
    if (cnt > 0 && (venc_chn == nullptr || vpss_chn == nullptr)) {
        SAMPLE_NULL_PTR();
        return -1;
    }
    // The block below is in use by a running thread and must not be cleared under it.
    if (running(&g_rateauto_param.start) == 1) {
        SAMPLE_PRT("the rate-auto thread is running, stop it first\n");
        return -1;
    }
    venc_rateauto_thread_param &p = g_rateauto_param;
    p = venc_rateauto_thread_param{};
    // A count beyond what the thread handles is kept as it is, for the
    // thread to refuse.
    p.chn_cnt = cnt > static_cast<uint32_t>(INT32_MAX) ? INT32_MAX : static_cast<int32_t>(cnt);
    p.vpss_grp = vpss_grp;
    uint32_t n = cnt < PF_VENC_MAX_CHN ? cnt : PF_VENC_MAX_CHN;
    for (uint32_t i = 0; i < n; ++i) {
        p.venc_chn[i] = venc_chn[i];
        p.vpss_chn[i] = vpss_chn[i];
    }
    return venc_feed::start_thread(&p.start, &g_rateauto_pid, sample_comm_venc_rateauto_stream_proc, &p);
}

int32_t sample_comm_venc_stop_rateauto(uint32_t *chn_list, uint32_t cnt)
{
    // This renames the caller's own thread, which keeps the name after the return.
    name_thread("sample_comm_venc_stop_rateauto");
    venc_svc_param param{};
    venc_svc_region region{};
    // The thread is stopped before any reset, since it would otherwise switch coding on again and
    // resend its regions. When this returns false the channels are left as they are.
    if (!venc_feed::stop_thread(&g_rateauto_param.start, g_rateauto_pid)) {
        return 0;
    }
    if (cnt > 0 && chn_list == nullptr) {
        SAMPLE_NULL_PTR();
        return 0;
    }
    // The channels reset are those the caller lists, not those remembered from the start. Errors
    // are logged and the remaining steps still run, so one bad channel does not keep the others
    // from being reset.
    for (uint32_t i = 0; i < cnt; ++i) {
        uint32_t c = chn_list[i];
        // Coding is on while the empty region and parameters are sent, and is switched off as the
        // last step.
        int32_t ret = pf_mpi_venc_enable_svc(c, PF_TRUE);
        if (ret != 0) {
            SAMPLE_PRT("Set pf_mpi_venc_enable_svc failed for %#x chn =%d\n", static_cast<unsigned>(ret),
                       static_cast<int>(c));
        }
        if (memset_s(&region, sizeof region, 0, sizeof region) != 0) {
            SAMPLE_PRT("call memset error\n");
        }
        // The cleared region has a count of 0, so it carries no rectangles.
        ret = pf_mpi_venc_send_svc_region(c, &region);
        if (ret != 0) {
            SAMPLE_PRT("Set pf_mpi_venc_send_svc_region failed for %#x chn =%d\n", static_cast<unsigned>(ret),
                       static_cast<int>(c));
        }
        ret = pf_mpi_venc_get_svc_param(c, &param);
        if (ret != 0) {
            SAMPLE_PRT("Set pf_mpi_venc_set_svc_param failed for %#x chn =%d\n", static_cast<unsigned>(ret),
                       static_cast<int>(c));
        }
        // Clears the whole block, including bytes 21 to 23, which sample_comm_venc_set_svc_param
        // would have kept.
        if (memset_s(&param, sizeof param, 0, sizeof param) != 0) {
            SAMPLE_PRT("call memset error\n");
        }
        ret = pf_mpi_venc_set_svc_param(c, &param);
        if (ret != 0) {
            SAMPLE_PRT("Set pf_mpi_venc_set_svc_param failed for %#x chn =%d\n", static_cast<unsigned>(ret),
                       static_cast<int>(c));
        }
        ret = pf_mpi_venc_enable_svc(c, PF_FALSE);
        if (ret != 0) {
            SAMPLE_PRT("Set pf_mpi_venc_enable_svc failed for %#x chn =%d\n", static_cast<unsigned>(ret),
                       static_cast<int>(c));
        }
    }
    return 0;
}
