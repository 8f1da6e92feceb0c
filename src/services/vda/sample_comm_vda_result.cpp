// The detection readers and the printers of their results.
#include <cerrno>
#include <poll.h>
#include <pthread.h>
#include <unistd.h>

#include <cstring>

#include <safe_mem_lib.h>

#include "common/vis_log.h"
#include "services/vda/sample_comm_vda.h"

namespace
{

// Waits for detection results on a channel's descriptor and prints them, with one thread body for
// motion and one for occlusion. Each takes its channel and run flag from its record, polls, gets a
// result, prints it and releases it. The motion reader gives up after one wait of this length
// without a result, while the occlusion reader keeps waiting in short slices and also resets each
// region that raised an alarm. Clearing the run flag ends either reader at its next look.
constexpr int VDA_MD_WAIT_MS = 2000;
// Slept after each handled result, which holds the occlusion output to about five results a
// second.
constexpr useconds_t VDA_OD_PAUSE_US = 200 * 1000;
// How long the occlusion reader waits for a result before it looks at its
// run flag again.
constexpr int VDA_OD_WAIT_MS = 100;

} // namespace

int32_t sample_common_vda_md_prt_sad(FILE *stream, const vda_data *data)
{
    fprintf(stream, "===== %s =====\n", __func__);
    const vda_md_data &md = data->data.md_data;
    if (md.mb_sad_valid != 1) {
        fprintf(stream, "mb_sad_valid = FALSE.\n");
        return 0;
    }
    const auto *base = static_cast<const uint8_t *>(md.mb_sad_data.addr);
    for (uint32_t r = 0; r < data->mb_height; ++r) {
        // The stride is in bytes, whatever the cell size: with a stride of 32, row 2 starts at
        // byte 64. The cast keeps the product from wrapping at 32 bits.
        const uint8_t *row = base + static_cast<size_t>(r) * md.mb_sad_data.stride;
        for (uint32_t c = 0; c < data->mb_width; ++c) {
            if (md.mb_sad_data.mb_sad_bits == 0) {
                fprintf(stream, "%-4d ", row[c]);
            } else {
                uint16_t v;
                // Wide cells take two bytes each, so column 3 is at byte 6 of its row. memcpy
                // reads them without asking for an aligned address.
                memcpy(&v, row + 2 * static_cast<size_t>(c), sizeof v);
                fprintf(stream, "%-6d ", v);
            }
        }
        fprintf(stream, "\n");
    }
    fflush(stream);
    return 0;
}

int32_t sample_common_vda_md_prt_obj(FILE *stream, const vda_data *data)
{
    fprintf(stream, "===== %s =====\n", __func__);
    const vda_md_data &md = data->data.md_data;
    if (md.obj_valid != 1) {
        fprintf(stream, "obj_valid = FALSE.\n");
        return 0;
    }
    const vda_obj_data &o = md.obj_data;
    fprintf(stream, "obj_num=%d, idx_of_max_obj=%d, size_of_max_obj=%d, size_of_total_obj=%d\n",
            static_cast<int>(o.obj_num), static_cast<int>(o.idx_of_max_obj),
            static_cast<int>(o.size_of_max_obj), static_cast<int>(o.size_of_total_obj));
    // A null list prints no boxes even when obj_num is not zero.
    for (uint32_t i = 0; i < o.obj_num && o.obj != nullptr; ++i) {
        const vda_obj &b = o.obj[i];
        fprintf(stream, "[%d]\t upper_left_x=%d, upper_left_y=%d, lower_right_x=%d, lower_right_y=%d\n",
                static_cast<int>(i), b.upper_left_x, b.upper_left_y, b.lower_right_x, b.lower_right_y);
    }
    fflush(stream);
    return 0;
}

int32_t sample_common_vda_md_prt_ap(FILE *stream, const vda_data *data)
{
    fprintf(stream, "===== %s =====\n", __func__);
    const vda_md_data &md = data->data.md_data;
    if (md.pixel_num_valid == 1) {
        fprintf(stream, "alarm_pixel_cnt=%d\n", static_cast<int>(md.alarm_pixel_cnt));
        fflush(stream);
    } else {
        fprintf(stream, "pixel_num_valid = FALSE.\n");
    }
    return 0;
}

int32_t sample_common_vda_od_prt(FILE *stream, const vda_data *data)
{
    fprintf(stream, "===== %s =====\n", __func__);
    const vda_od_data &od = data->data.od_data;
    // The count is printed as reported, so a count of 6 shows 6 here but only four region lines
    // below.
    fprintf(stream, "OD region total count =%d\n", static_cast<int>(od.rgn_num));
    // The record holds at most four region flags, whatever the count says.
    for (uint32_t i = 0; i < od.rgn_num && i < VDA_OD_RGN_NUM_MAX; ++i) {
        fprintf(stream, "OD region[%d]: %d\n", static_cast<int>(i), static_cast<int>(od.rgn_alarm_en[i]));
    }
    fflush(stream);
    return 0;
}

void sample_comm_vda_md_prt_result(uint32_t vda_chn, FILE *stream)
{
    vda_data data;
    memset_s(&data, sizeof data, 0, sizeof data);
    int32_t ret = pf_mpi_vda_get_data(vda_chn, &data, -1);
    if (ret != 0) {
        // A failed get only skips this result: the motion reader goes back to its poll.
        SAMPLE_PRT("pf_mpi_vda_get_data failed with %#x!\n", ret);
        return;
    }
    // Moves the cursor to the top left, so that each result is written over the one before.
    fprintf(stream, "\033[0;0H");
    sample_common_vda_md_prt_sad(stream, &data);
    sample_common_vda_md_prt_obj(stream, &data);
    sample_common_vda_md_prt_ap(stream, &data);
    // Released only after the printers are done, as they read the cells and boxes through pointers
    // held in the result.
    ret = pf_mpi_vda_release_data(vda_chn, &data);
    if (ret != 0) {
        SAMPLE_PRT("pf_mpi_vda_release_data failed with %#x!\n", ret);
    }
}

void *sample_common_vda_md_get_result(void *arg)
{
    auto *rec = static_cast<vda_md_thread *>(arg);
    pthread_setname_np(pthread_self(), "pf_MdGetResult");
    const uint32_t vda_chn = rec->vda_chn;
    const int32_t fd = pf_mpi_vda_get_fd(vda_chn);
    if (fd < 0) {
        SAMPLE_PRT("pf_mpi_vda_get_fd failed with %#x!\n", fd);
        return nullptr;
    }
    // poll rather than select: a descriptor number above the select set's
    // size would be written past it.
    while (rec->run.load() == 1) {
        pollfd p{fd, POLLIN, 0};
        const int n = poll(&p, 1, VDA_MD_WAIT_MS);
        if (n < 0) {
            SAMPLE_PRT("select failed!\n");
            break;
        }
        // The run flag stays at 1 on this way out. That is how a later stop, or the check made
        // before a new start, knows there is still a thread to join.
        if (n == 0) {
            SAMPLE_PRT("get vda result time out, exit thread\n");
            break;
        }
        // poll can also wake for an error or hang-up alone. Such a state may be reported again at
        // once, so the reader ends instead of spinning on it.
        if ((p.revents & POLLIN) != 0) {
            sample_comm_vda_md_prt_result(vda_chn, stdout);
        } else {
            SAMPLE_PRT("select failed!\n");
            break;
        }
    }
    return nullptr;
}

void *sample_common_vda_od_get_result(void *arg)
{
    auto *rec = static_cast<vda_od_thread *>(arg);
    pthread_setname_np(pthread_self(), "pf_OdGetResult");
    const uint32_t vda_chn = rec->vda_chn;
    // The loop below tests the flag only at its end, so a stop that came before this thread got
    // going has to be caught here.
    if (rec->run.load() != 1) {
        return nullptr;
    }
    const int32_t fd = pf_mpi_vda_get_fd(vda_chn);
    if (fd < 0) {
        SAMPLE_PRT("pf_mpi_vda_get_fd failed with %#x!\n", fd);
        return nullptr;
    }
    do {
        // The get below waits without a limit: it is asked only once a
        // result is there, so that a stop ends this reader within one wait
        // however long no picture comes.
        pollfd p{fd, POLLIN, 0};
        const int n = poll(&p, 1, VDA_OD_WAIT_MS);
        // A signal that interrupts the wait is no failure; it is handled like a wait without a
        // result.
        if (n < 0 && errno != EINTR) {
            SAMPLE_PRT("select failed!\n");
            return nullptr;
        }
        // In a do-while loop, continue goes to the condition, so the run flag is read after each
        // empty wait.
        if (n <= 0) {
            continue;
        }
        if ((p.revents & POLLIN) == 0) {
            SAMPLE_PRT("select failed!\n");
            return nullptr;
        }
        vda_data data;
        memset_s(&data, sizeof data, 0, sizeof data);
        int32_t ret = pf_mpi_vda_get_data(vda_chn, &data, -1);
        if (ret != 0) {
            SAMPLE_PRT("pf_mpi_vda_get_data failed with %#x!\n", ret);
            return nullptr;
        }
        sample_common_vda_od_prt(stdout, &data);
        const vda_od_data &od = data.data.od_data;
        for (uint32_t i = 0; i < od.rgn_num && i < VDA_OD_RGN_NUM_MAX; ++i) {
            if (od.rgn_alarm_en[i] == 0) {
                continue;
            }
            printf("################vda_chn--%d,Rgn--%d,Occ!\n", static_cast<int>(vda_chn),
                   static_cast<int>(i));
            ret = pf_mpi_vda_reset_od_rgn(vda_chn, i);
            if (ret != 0) {
                // The result is given back before leaving early. The code returned by this release
                // is dropped, so that the message shows why the reset failed.
                pf_mpi_vda_release_data(vda_chn, &data);
                SAMPLE_PRT("pf_mpi_vda_reset_od_rgn failed with %#x!\n", ret);
                return nullptr;
            }
        }
        ret = pf_mpi_vda_release_data(vda_chn, &data);
        if (ret != 0) {
            SAMPLE_PRT("pf_mpi_vda_release_data failed with %#x!\n", ret);
            return nullptr;
        }
        // The flag is read only after this sleep, so a stop may have to wait it out before its
        // join returns.
        usleep(VDA_OD_PAUSE_US);
    } while (rec->run.load() == 1);
    return nullptr;
}
