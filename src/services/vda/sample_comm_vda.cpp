// Detection channels: start (create, bind, receive, reader) and stop.
#include "services/vda/sample_comm_vda.h"

#include <pthread.h>

#include <safe_mem_lib.h>

#include "common/vis_log.h"
#include "pf/bind.h"

namespace
{

vda_md_thread g_md_thread{{0}, 0};
pthread_t g_md_pid;
vda_od_thread g_od_thread{{0}, 0};
pthread_t g_od_pid;

bind_endpoint vpss_end(uint32_t vpss_chn)
{
    return {PF_ID_VPSS, 0, vpss_chn};
}
bind_endpoint vda_end(uint32_t vda_chn)
{
    return {PF_ID_VDA, 0, vda_chn};
}

bool size_valid(const sample_vda_size *size)
{
    return size != nullptr && size->width <= SAMPLE_VDA_MAX_SIDE && size->height <= SAMPLE_VDA_MAX_SIDE;
}

void fill_md_attr(vda_chn_attr *attr, const sample_vda_size *size)
{
    memset_s(attr, sizeof *attr, 0, sizeof *attr);
    const uint32_t words[10] = {VDA_WORK_MODE_MD, 1, 1, 0, 0, 8, 4, 128, 100, 128};
    for (uint32_t i = 0; i < 10; ++i) {
        attr->word[i] = words[i];
    }
    attr->word[VDA_ATTR_WIDTH] = size->width;
    attr->word[VDA_ATTR_HEIGHT] = size->height;
}

void fill_od_attr(vda_chn_attr *attr, const sample_vda_size *size)
{
    memset_s(attr, sizeof *attr, 0, sizeof *attr);
    attr->word[0] = VDA_WORK_MODE_OD;
    attr->word[1] = 1;
    // Region 0 is the whole picture.
    attr->word[2] = 0;
    attr->word[3] = 0;
    attr->word[4] = size->width;
    attr->word[5] = size->height;
    attr->word[6] = 100;
    attr->word[7] = 60;
    attr->word[8] = 6;
    attr->word[9] = 2;
    attr->word[34] = 1;
    attr->word[38] = 4;
    attr->word[39] = 128;
    attr->word[VDA_ATTR_WIDTH] = size->width;
    attr->word[VDA_ATTR_HEIGHT] = size->height;
}

// Starts a reader on its record. A reader that could not be started leaves
// its flag clear, so that no stop joins a thread that does not exist.
template <typename Record>
int32_t start_reader(Record *rec, pthread_t *pid, uint32_t vda_chn, void *(*body)(void *))
{
    rec->vda_chn = vda_chn;
    rec->run.store(1);
    int32_t ret = pthread_create(pid, nullptr, body, rec);
    if (ret != 0) {
        rec->run.store(0);
    }
    return ret;
}

// Whether the kind's reader still runs. One that ended by itself (time-out,
// failure) keeps its flag at 1 until a stop joins it; it is joined here, so
// that it does not hold the kind's record against a new start.
template <typename Record> bool reader_running(Record *rec, pthread_t pid)
{
    if (rec->run.load() != 1) {
        return false;
    }
    if (pthread_tryjoin_np(pid, nullptr) == 0) {
        rec->run.store(0);
        return false;
    }
    return true;
}

template <typename Record> void end_reader(Record *rec, pthread_t pid)
{
    if (rec->run.load() == 1) {
        rec->run.store(0);
        pthread_join(pid, nullptr);
    }
}

// Creates the channel, binds it behind the processing channel and starts
// its reception. Lines print under `routine`; with_codes adds the
// platform's code to the create and receive lines.
int32_t open_chn(const char *routine, uint32_t vda_chn, uint32_t vpss_chn, const vda_chn_attr *attr,
                 bool with_codes)
{
    int32_t ret = pf_mpi_vda_create_chn(vda_chn, attr);
    if (ret != 0) {
        if (with_codes) {
            SAMPLE_PRT_AT(routine, "pf_mpi_vda_create_chn err(0x%x)!\n", ret);
        } else {
            SAMPLE_PRT_AT(routine, "pf_mpi_vda_create_chn err!\n");
        }
        return ret;
    }
    ret = sample_common_vda_set_vpss_bind(vda_chn, vpss_chn);
    if (ret != 0) {
        SAMPLE_PRT_AT(routine, "err!\n");
        return ret;
    }
    ret = pf_mpi_vda_start_recv_pic(vda_chn);
    if (ret != 0) {
        if (with_codes) {
            SAMPLE_PRT_AT(routine, "pf_mpi_vda_start_recv_pic err(0x%x)!\n", ret);
        } else {
            SAMPLE_PRT_AT(routine, "pf_mpi_vda_start_recv_pic err!\n");
        }
    }
    return ret;
}

// Stops the reception, unbinds and destroys the channel, going on past
// failures. Lines print under `routine`; with_calls names the failed call
// in the unbind and destroy lines.
void close_chn(const char *routine, uint32_t vda_chn, uint32_t vpss_chn, bool with_calls)
{
    int32_t ret = pf_mpi_vda_stop_recv_pic(vda_chn);
    if (ret != 0) {
        SAMPLE_PRT_AT(routine, "pf_mpi_vda_stop_recv_pic err(0x%x)!!!!\n", ret);
    }
    const bind_endpoint src = vpss_end(vpss_chn);
    const bind_endpoint dst = vda_end(vda_chn);
    ret = pf_mpi_sys_unbind(&src, &dst);
    if (ret != 0) {
        SAMPLE_PRT_AT(routine, with_calls ? "pf_mpi_sys_unbind err(0x%x)!!!!\n" : "err(0x%x)!!!!\n", ret);
    }
    ret = pf_mpi_vda_destroy_chn(vda_chn);
    if (ret != 0) {
        SAMPLE_PRT_AT(routine, with_calls ? "pf_mpi_vda_destroy_chn err(0x%x)!!!!\n" : "err(0x%x)!!!!\n",
                      ret);
    }
}

} // namespace

int32_t sample_common_vda_set_vpss_bind(uint32_t vda_chn, uint32_t vpss_chn)
{
    const bind_endpoint src = vpss_end(vpss_chn);
    const bind_endpoint dst = vda_end(vda_chn);
    int32_t ret = pf_mpi_sys_bind(&src, &dst);
    if (ret != 0) {
        SAMPLE_PRT("bind err(0x%x)!\n", ret);
    }
    return ret;
}

int32_t sample_common_vda_md_start(uint32_t vda_chn, uint32_t vpss_chn, const sample_vda_size *size)
{
    if (!size_valid(size)) {
        SAMPLE_PRT("Picture size invaild!\n");
        return -1;
    }
    // One motion reader at a time: its record and thread id are single.
    if (reader_running(&g_md_thread, g_md_pid)) {
        SAMPLE_PRT("vda md thread is running!\n");
        return -1;
    }
    vda_chn_attr attr;
    fill_md_attr(&attr, size);
    int32_t ret = open_chn(__func__, vda_chn, vpss_chn, &attr, false);
    if (ret != 0) {
        return ret;
    }
    // Without its reader the channel would run unread: undo it.
    if (start_reader(&g_md_thread, &g_md_pid, vda_chn, sample_common_vda_md_get_result) != 0) {
        SAMPLE_PRT("vda md thread create failed!\n");
        close_chn(__func__, vda_chn, vpss_chn, false);
        return -1;
    }
    return 0;
}

int32_t sample_common_vda_od_start(uint32_t vda_chn, uint32_t vpss_chn, const sample_vda_size *size)
{
    if (!size_valid(size)) {
        SAMPLE_PRT("Picture size invaild!\n");
        return -1;
    }
    if (reader_running(&g_od_thread, g_od_pid)) {
        SAMPLE_PRT("vda od thread is running!\n");
        return -1;
    }
    vda_chn_attr attr;
    fill_od_attr(&attr, size);
    int32_t ret = open_chn(__func__, vda_chn, vpss_chn, &attr, true);
    if (ret != 0) {
        return ret;
    }
    if (start_reader(&g_od_thread, &g_od_pid, vda_chn, sample_common_vda_od_get_result) != 0) {
        SAMPLE_PRT("vda od thread create failed!\n");
        close_chn(__func__, vda_chn, vpss_chn, true);
        return -1;
    }
    return 0;
}

int32_t sample_common_vda_md_stop(uint32_t vda_chn, uint32_t vpss_chn)
{
    end_reader(&g_md_thread, g_md_pid);
    close_chn(__func__, vda_chn, vpss_chn, false);
    return 0;
}

int32_t sample_common_vda_od_stop(uint32_t vda_chn, uint32_t vpss_chn)
{
    end_reader(&g_od_thread, g_od_pid);
    close_chn(__func__, vda_chn, vpss_chn, true);
    return 0;
}

void sample_common_vda_end_threads(void)
{
    end_reader(&g_od_thread, g_od_pid);
    end_reader(&g_md_thread, g_md_pid);
}
