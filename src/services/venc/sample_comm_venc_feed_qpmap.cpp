// The QP-map thread: frames of processing channels sent to their encoder
// channels with a quantisation map and a skip-weight map from a ring of
// eight per channel.
#include <pthread.h>
#include <safe_mem_lib.h>
#include <unistd.h>

#include "common/vis_log.h"
#include "pf/sys.h"
#include "pf/vpss.h"
#include "services/venc/sample_comm_venc_feed.h"
#include "services/venc/sample_comm_venc_feed_common.h"

using venc_feed::running;
using venc_feed::set_running;

namespace
{

// The start call fills this block and passes its address to the thread, which reads it for as long
// as it runs. Its start field is the run flag that the start, loop and stop code share, so only
// one such thread exists at a time.
venc_qpmap_thread_param g_qpmap_param;
pthread_t g_qpmap_pid;

constexpr uint8_t QP_FILL = 0x5E;
constexpr uint8_t SKIP_WEIGHT_FILL = 0x66;

// One allocation that holds all the slots of one map. The CPU fills through virt and the encoder
// gets phys. A null virt means there is no block: free_block then does nothing and send_one leaves
// the map words at 0.
struct map_block {
    uint64_t phys;
    uint8_t *virt;
    uint32_t size; // of one map
};

struct chn_maps {
    map_block qp;
    map_block skip;
};

int32_t alloc_block(map_block *b, uint32_t size)
{
    // A codec that takes no such map gets no block, and its frames go
    // without the map.
    if (size == 0) {
        return 0;
    }
    // Eight maps back to back; 64 bits so that a large map cannot wrap.
    uint64_t total = static_cast<uint64_t>(size) * SAMPLE_VENC_QPMAP_SLOTS;
    void *virt = nullptr;
    // The total is checked before it is cast to 32 bits. A map of 0x20000000 bytes gives
    // 0x100000000 for eight slots, which the cast would turn into 0; here it is refused as an
    // illegal parameter.
    int32_t ret = total > UINT32_MAX
                      ? pf_err(PF_ID_SYS, PF_ERR_ILLEGAL_PARAM)
                      : pf_mpi_sys_mmz_alloc(&b->phys, &virt, PF_NULL, PF_NULL, static_cast<uint32_t>(total));
    if (ret == 0) {
        // Recorded only after success, so a failed block keeps its null virt and the cleanup
        // passes over it.
        b->virt = static_cast<uint8_t *>(virt);
        b->size = size;
    }
    return ret;
}

// Stops at the first failure and frees nothing itself. Blocks made up to then stay in maps, and
// the caller releases them on its common way out.
int32_t sample_comm_alloc_qpmap_skipweight_memory(const venc_qpmap_thread_param *p, chn_maps *maps)
{
    for (int32_t i = 0; i < p->chn_cnt; ++i) {
        venc_chn_attr attr{};
        // A failed query does not end the setup; the size lookup is asked with payload 0 instead.
        uint32_t payload = pf_mpi_venc_get_chn_attr(p->venc_chn[i], &attr) == 0 ? attr.payload() : 0;
        venc_feed_map_size sz = sample_comm_venc_feed_map_size(payload, p->size[i]);
        int32_t ret = alloc_block(&maps[i].qp, sz.qpmap);
        if (ret == 0) {
            ret = alloc_block(&maps[i].skip, sz.skip_weight);
        }
        if (ret != 0) {
            SAMPLE_PRT("pf_mpi_sys_mmz_alloc err:0x%x", static_cast<unsigned>(ret));
            return ret;
        }
    }
    return 0;
}

void free_block(map_block *b)
{
    if (b->virt == nullptr) {
        return;
    }
    // A failed free is only logged. The block is cleared either way, so a second call cannot free
    // the same address again.
    int32_t ret = pf_mpi_sys_mmz_free(b->phys, b->virt);
    if (ret != 0) {
        SAMPLE_PRT_AT("sample_comm_qpmap_send_frame_proc", "pf_mpi_sys_mmz_free err:0x%x",
                      static_cast<unsigned>(ret));
    }
    *b = map_block{};
}

// Only sent moves the ring on. After skipped the next channel uses the same slot, restart drops
// the rest of the pass and begins again at the first channel, and stop ends the thread.
enum class pass_end { sent, skipped, restart, stop };

// One frame of position i into slot k: taken, its maps filled, sent, given
// back.
pass_end send_one(const venc_qpmap_thread_param *p, int32_t i, uint32_t k, chn_maps *maps,
                  venc_user_frame *rec)
{
    int32_t ret =
        pf_mpi_vpss_get_chn_frame(p->vpss_grp, p->vpss_chn[i], &rec->frame, venc_feed::FRAME_TIMEOUT_MS);
    // No frame was obtained, so there is nothing to send or give back.
    if (ret != 0) {
        SAMPLE_PRT_AT("sample_comm_qpmap_send_frame_start", "PF_MPI_VPSS_GetChnFrame err:0x%x\n",
                      static_cast<unsigned>(ret));
        return pass_end::skipped;
    }
    chn_maps &m = maps[i];
    // Both maps or neither: the two sizes are 0 for the same codecs.
    if (m.qp.virt != nullptr && m.skip.virt != nullptr) {
        // Slot k begins k map sizes into the block: with maps of 4096 bytes, slot 3 begins at byte
        // 12288. The physical addresses below use the same offset, so the encoder is pointed at
        // the bytes filled here.
        uint8_t *qp = m.qp.virt + static_cast<size_t>(k) * m.qp.size;
        uint8_t *skip = m.skip.virt + static_cast<size_t>(k) * m.skip.size;
        if (memset_s(qp, m.qp.size, QP_FILL, m.qp.size) != 0 ||
            memset_s(skip, m.skip.size, SKIP_WEIGHT_FILL, m.skip.size) != 0) {
            SAMPLE_PRT_AT("sample_comm_qpmap_send_frame_start", "call memset error\n");
        }
        // Set together with the two addresses. A channel without maps skips this and keeps the
        // zeros its records began with.
        rec->qpmap_word[0] = 1;
        rec->qpmap_word[1] = 1;
        rec->qpmap_word[2] = 30;
        rec->qpmap_phys = m.qp.phys + static_cast<uint64_t>(k) * m.qp.size;
        rec->skip_weight_phys = m.skip.phys + static_cast<uint64_t>(k) * m.skip.size;
        rec->qpmap_word3 = 1;
    }
    // This call also gives the frame back, so no path after it may release the frame again. An
    // outcome other than sent or restart ends the thread.
    switch (venc_feed::send_and_release(p->vpss_grp, p->vpss_chn[i], p->venc_chn[i], rec,
                                        "sample_comm_qpmap_send_frame_ex",
                                        "sample_comm_qpmap_send_frame_start", false)) {
    case venc_feed::send_end::sent:
        return pass_end::sent;
    case venc_feed::send_end::restart:
        return pass_end::restart;
    default:
        return pass_end::stop;
    }
}

} // namespace

void *sample_comm_qpmap_send_frame_proc(void *param)
{
    venc_qpmap_thread_param *p = static_cast<venc_qpmap_thread_param *>(param);
    // Tested before any indexing, because the arrays below have exactly this many rows. The start
    // call does not make this test, so too large a count shows up only here, as a thread that
    // returns at once.
    if (p->chn_cnt > SAMPLE_VENC_FEED_MAP_CHN_MAX) {
        SAMPLE_PRT("Current func'sample_comm_qpmap_send_frame_proc' not support Venc channal num(%d) > %d\n",
                   p->chn_cnt, SAMPLE_VENC_FEED_MAP_CHN_MAX);
        return PF_NULL;
    }
    chn_maps maps[SAMPLE_VENC_FEED_MAP_CHN_MAX] = {};
    // Cleared before the first frame: every word not set below stays 0.
    venc_user_frame frames[SAMPLE_VENC_FEED_MAP_CHN_MAX][SAMPLE_VENC_QPMAP_SLOTS] = {};
    // The maps come first and the depth is set only if they succeeded. Either failure skips the
    // loop but still reaches the freeing below.
    if (sample_comm_alloc_qpmap_skipweight_memory(p, maps) == 0 &&
        venc_feed::set_vpss_depth(p->vpss_grp, p->vpss_chn, p->chn_cnt, __func__, false) == 0) {
        // One slot counter serves all the channels. With two channels and every send succeeding,
        // the first uses slots 0, 2, 4, 6 and the second 1, 3, 5, 7.
        uint32_t k = 0;
        bool stop = false;
        while (!stop && running(&p->start) == 1) {
            if (p->chn_cnt <= 0) {
                usleep(1000); // nothing to send: only wait for the stop
                continue;
            }
            for (int32_t i = 0; i < p->chn_cnt; ++i) {
                pass_end e = send_one(p, i, k, maps, &frames[i][k]);
                if (e == pass_end::stop) {
                    stop = true;
                }
                // Both outcomes leave the pass, but only stop also ends the outer loop. After a
                // restart k is unchanged.
                if (e == pass_end::stop || e == pass_end::restart) {
                    break;
                }
                if (e == pass_end::sent) {
                    k = (k + 1) % SAMPLE_VENC_QPMAP_SLOTS;
                }
            }
        }
    }
    // Goes over every row, not just the channels in use; rows never allocated have a null virt.
    for (chn_maps &m : maps) {
        free_block(&m.qp);
        free_block(&m.skip);
    }
    return PF_NULL;
}

int32_t sample_comm_start_qpmap_send_thread(uint32_t vpss_grp, uint32_t *vpss_chn, uint32_t *venc_chn,
                                            int32_t cnt, pic_size *pic_sizes)
{
    if (cnt > 0 && (vpss_chn == nullptr || venc_chn == nullptr || pic_sizes == nullptr)) {
        SAMPLE_NULL_PTR();
        return -1;
    }
    // Refused because the running thread reads the same block, which is about to be cleared and
    // refilled.
    if (running(&g_qpmap_param.start) == 1) {
        SAMPLE_PRT("the qpmap send thread is running, stop it first\n");
        return -1;
    }
    venc_qpmap_thread_param &p = g_qpmap_param;
    p = venc_qpmap_thread_param{};
    p.vpss_grp = vpss_grp;
    p.chn_cnt = cnt;
    // The count is stored as given, while n bounds the copying. The values are copied, so the
    // caller's arrays need not outlive this call.
    int32_t n = venc_feed::vpss_chn_count(cnt);
    for (int32_t i = 0; i < n; ++i) {
        p.vpss_chn[i] = vpss_chn[i];
        p.venc_chn[i] = venc_chn[i];
        p.size[i] = pic_sizes[i];
    }
    return venc_feed::start_thread(&p.start, &g_qpmap_pid, sample_comm_qpmap_send_frame_proc, &p);
}

int32_t sample_comm_stop_qpmap_send_thread(void)
{
    (void)venc_feed::stop_thread(&g_qpmap_param.start, g_qpmap_pid);
    // The result of stop_thread is dropped, so the caller gets 0 whatever it was.
    return 0;
}
