// The ROI-map thread: frames of processing channels sent to MJPEG and JPEG
// encoder channels with one fixed region-of-interest map per channel.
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

// Holds the channels, sizes and rectangles for the thread, which works on this block directly and
// not on a copy. It must therefore stay unchanged until the thread has stopped.
venc_roimap_thread_param g_roimap_param;
pthread_t g_roimap_pid;

// The background value of a map, present wherever the channel's rectangle does not reach.
constexpr uint8_t ROI_FILL = 0x22;

// A null virt marks a channel without a map, both when sending and when freeing.
struct roi_map {
    uint64_t phys;
    uint8_t *virt;
};

// The rectangle words (x, y, width, height) cut to the picture's blocks, so
// that the fill stays inside the map the picture size gave.
void clip_to_picture(const venc_roi_rect &r, pic_size size, uint32_t out[4])
{
    // Partly covered blocks at the right and bottom edges count as whole: a height of 1080 gives
    // 68 rows.
    uint32_t cols = (size.width + 15) / 16, rows = (size.height + 15) / 16;
    // The corner and the extent are each rounded down to 16. With x 40 and width 100 the start is
    // block 2 and the extent 6 blocks, so the result is x 32 and width 96.
    uint32_t c0 = r.x / 16, r0 = r.y / 16;
    uint64_t c1 = static_cast<uint64_t>(c0) + r.width / 16, r1 = static_cast<uint64_t>(r0) + r.height / 16;
    // In a picture 640 wide there are 40 columns. With x 600 and width 200 the blocks would run
    // from 37 to 49; the end is cut to 40, which leaves a width of 48.
    c1 = c1 < cols ? c1 : cols;
    r1 = r1 < rows ? r1 : rows;
    out[0] = c0 * 16;
    out[1] = r0 * 16;
    // A rectangle that begins beyond the picture gets width 0; the plain unsigned subtraction
    // would wrap to a huge value.
    out[2] = c1 > c0 ? static_cast<uint32_t>(c1 - c0) * 16 : 0;
    out[3] = r1 > r0 ? static_cast<uint32_t>(r1 - r0) * 16 : 0;
}

// Runs once before the first frame, and the maps are not written again afterwards. On failure it
// returns without freeing; the thread releases what was made.
int32_t make_maps(const venc_roimap_thread_param *p, roi_map *maps)
{
    for (int32_t i = 0; i < p->chn_cnt; ++i) {
        venc_chn_attr attr{};
        // When the attributes cannot be read, the size is looked up with payload 0 and the setup
        // goes on.
        uint32_t payload = pf_mpi_venc_get_chn_attr(p->venc_chn[i], &attr) == 0 ? attr.payload() : 0;
        venc_feed_map_size sz = sample_comm_venc_feed_map_size(payload, p->size[i]);
        // A codec that takes no such map gets no block, and its frames go
        // without the map.
        if (sz.roimap == 0) {
            continue;
        }
        void *virt = nullptr;
        int32_t ret = pf_mpi_sys_mmz_alloc(&maps[i].phys, &virt, PF_NULL, PF_NULL, sz.roimap);
        if (ret != 0) {
            SAMPLE_PRT_AT("sample_comm_send_roimap_frame_proc", "pf_mpi_sys_mmz_alloc err: 0x%x",
                          static_cast<unsigned>(ret));
            return ret;
        }
        maps[i].virt = static_cast<uint8_t *>(virt);
        // The background has to be laid before the rectangle, which it would otherwise overwrite.
        if (memset_s(maps[i].virt, sz.roimap, ROI_FILL, sz.roimap) != 0) {
            SAMPLE_PRT_AT("sample_comm_send_roimap_frame_proc", "call memset error\n");
        }
        uint32_t rect[4];
        clip_to_picture(p->rois[i], p->size[i], rect);
        sample_comm_fill_roimap_rect(maps[i].virt, rect, p->rois[i].value, sz.roimap_stride);
    }
    return 0;
}

// A sent frame and a missing one both mean next, since there is no ring position to move here.
enum class pass_end { next, restart, stop };

pass_end send_one(const venc_roimap_thread_param *p, int32_t i, const roi_map &map, venc_user_frame *rec)
{
    int32_t ret =
        pf_mpi_vpss_get_chn_frame(p->vpss_grp, p->vpss_chn[i], &rec->frame, venc_feed::FRAME_TIMEOUT_MS);
    if (ret != 0) {
        SAMPLE_PRT_AT("sample_comm_venc_send_roimap_frame_start", "pf_mpi_vpss_get_chn_frame err: 0x%x\n",
                      static_cast<unsigned>(ret));
        return pass_end::next;
    }
    // The same address is given with each frame of the channel. Without a map both fields keep
    // their initial 0.
    if (map.virt != nullptr) {
        rec->roimap_word = 1;
        rec->roimap_phys = map.phys;
    }
    // The frame is given back inside this call, whose outcome decides only how the loop goes on.
    switch (venc_feed::send_and_release(p->vpss_grp, p->vpss_chn[i], p->venc_chn[i], rec,
                                        "sample_comm_venc_send_frame_ex",
                                        "sample_comm_venc_send_roimap_frame_start", true)) {
    case venc_feed::send_end::sent:
        return pass_end::next;
    case venc_feed::send_end::restart:
        return pass_end::restart;
    default:
        return pass_end::stop;
    }
}

} // namespace

void *sample_comm_send_roimap_frame_proc(void *param)
{
    venc_roimap_thread_param *p = static_cast<venc_roimap_thread_param *>(param);
    // Guards the two arrays below, which have one element for each supported channel.
    if (p->chn_cnt > SAMPLE_VENC_FEED_MAP_CHN_MAX) {
        SAMPLE_PRT("Current not support venc channal num(%d) > %d\n", p->chn_cnt,
                   SAMPLE_VENC_FEED_MAP_CHN_MAX);
        return PF_NULL;
    }
    roi_map maps[SAMPLE_VENC_FEED_MAP_CHN_MAX] = {};
    // One record for each channel, reused from frame to frame, because the map it points to stays
    // the same.
    venc_user_frame frames[SAMPLE_VENC_FEED_MAP_CHN_MAX] = {};
    // The depth is changed only once all maps exist; if either step fails, no frame is taken and
    // the maps are freed below.
    if (make_maps(p, maps) == 0 &&
        venc_feed::set_vpss_depth(p->vpss_grp, p->vpss_chn, p->chn_cnt, "sample_comm_set_vpss_buffer_depth",
                                  true) == 0) {
        bool stop = false;
        // The flag is looked at between passes, so a stop request takes effect once the current
        // pass has ended.
        while (!stop && running(&p->start) == 1) {
            if (p->chn_cnt <= 0) {
                usleep(1000); // nothing to send: only wait for the stop
                continue;
            }
            for (int32_t i = 0; i < p->chn_cnt; ++i) {
                pass_end e = send_one(p, i, maps[i], &frames[i]);
                if (e == pass_end::stop) {
                    stop = true;
                }
                // A restart leaves this pass and begins again with the first channel; after a stop
                // the outer condition ends the loop too.
                if (e != pass_end::next) {
                    break;
                }
            }
        }
    }
    // Also the maps of earlier channels when a later one could not be made.
    for (roi_map &m : maps) {
        if (m.virt != nullptr) {
            int32_t ret = pf_mpi_sys_mmz_free(m.phys, m.virt);
            if (ret != 0) {
                SAMPLE_PRT("pf_mpi_sys_mmz_free err: 0x%x", static_cast<unsigned>(ret));
            }
        }
    }
    return PF_NULL;
}

int32_t sample_comm_start_roimap_send_thread(uint32_t vpss_grp, uint32_t *vpss_chn, uint32_t *venc_chn,
                                             int32_t cnt, pic_size *pic_sizes, venc_roi_rect *roi_rects)
{
    // With a count of 0 or less the lists may be null, as the thread then only waits to be
    // stopped.
    if (cnt > 0 &&
        (vpss_chn == nullptr || venc_chn == nullptr || pic_sizes == nullptr || roi_rects == nullptr)) {
        SAMPLE_NULL_PTR();
        return -1;
    }
    // Clearing the block below would change the channels and the run flag of a thread still using
    // it.
    if (running(&g_roimap_param.start) == 1) {
        SAMPLE_PRT("the roimap send thread is running, stop it first\n");
        return -1;
    }
    venc_roimap_thread_param &p = g_roimap_param;
    p = venc_roimap_thread_param{};
    p.vpss_grp = vpss_grp;
    p.chn_cnt = cnt;
    // n limits the copying only; the thread judges the full count itself and returns if it is too
    // large.
    int32_t n = venc_feed::vpss_chn_count(cnt);
    for (int32_t i = 0; i < n; ++i) {
        p.vpss_chn[i] = vpss_chn[i];
        p.venc_chn[i] = venc_chn[i];
        p.size[i] = pic_sizes[i];
        p.rois[i] = roi_rects[i];
    }
    return venc_feed::start_thread(&p.start, &g_roimap_pid, sample_comm_send_roimap_frame_proc, &p);
}

int32_t sample_comm_stop_roimap_send_thread(void)
{
    (void)venc_feed::stop_thread(&g_roimap_param.start, g_roimap_pid);
    // Reports 0 regardless of what stop_thread returned.
    return 0;
}
