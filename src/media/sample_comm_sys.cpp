/*
 * Starts and stops the media system with its buffer pools, binds media modules to one another and
 * reaches registers through "/dev/mem". The bind helpers turn plain ids into endpoints and hand
 * the pair to the platform; only display-to-display bindings are also kept in a table here,
 * because their unbind is told the destination alone. Register reads and writes map the page
 * around the address, access it once and unmap it again, sharing one descriptor that stays open.
 * Initialisation first tears down whatever was running, then configures the pools, starts them and
 * starts the system, in that order.
 */
#include "media/sample_comm_sys.h"

#include <cstdint>
#include <cstdio>
#include <fcntl.h>
#include <sys/mman.h>

#include "common/vis_log.h"
#include "pf/dev.h"
#include "pf/errors.h"

namespace
{

// Must stay a power of two, since io_span uses it both as a divisor and, less one, as a bit mask.
constexpr uint64_t SAMPLE_PAGE_SIZE = 4096;
// Register windows are small; a larger request is a caller's mistake, not
// something to hand to mmap.
constexpr uint64_t SAMPLE_SYS_IO_MAP_MAX = 64ull << 20;
// Limits how many display bindings can be remembered for unbinding, not how many the platform may
// make.
constexpr uint32_t SAMPLE_VO_BIND_MAX = 64;

// The "/dev/mem" descriptor, opened on first use and never closed.
int g_mem_dev_fd = -1;

// Indexed directly by pic_size_type, so the rows must keep the order of the enum. Rows 7 and 8
// repeat the sizes of rows 3 and 2 because the enum has separate _B values for them. A row left
// out would shift the later sizes and leave 0x0 at the end.
const pic_size g_pic_sizes[PIC_SIZE_BUTT] = {
    {352, 288},   {640, 360},   {720, 576},   {720, 480},   {960, 576},   {1280, 720},
    {1920, 1080}, {720, 480},   {720, 576},   {800, 600},   {1024, 768},  {1280, 1024},
    {1366, 768},  {1440, 900},  {1280, 800},  {1600, 1200}, {1680, 1050}, {1920, 1200},
    {640, 480},   {1920, 2160}, {2560, 1440}, {2560, 1600}, {2592, 1520}, {2592, 1944},
    {3840, 2160}, {4096, 2160}, {3000, 3000}, {4000, 3000}, {7680, 4320}, {3840, 8640},
};

// Display-to-display bindings made here, so that the unbind, which is given
// only the destination, can name the source.
struct vo_bind_entry {
    // A slot is free when this is not PF_TRUE; src and dst then hold leftovers and must not be
    // read.
    pf_bool in_use;
    bind_endpoint src;
    bind_endpoint dst;
};
vo_bind_entry g_vo_binds[SAMPLE_VO_BIND_MAX];

// The signed ids are cast without a range check, so -1 reaches the platform as 4294967295.
bind_endpoint endpoint(uint32_t mod, int32_t dev, int32_t chn)
{
    return bind_endpoint{mod, static_cast<uint32_t>(dev), static_cast<uint32_t>(chn)};
}

bool same_endpoint(const bind_endpoint &a, const bind_endpoint &b)
{
    return a.mod_id == b.mod_id && a.dev_id == b.dev_id && a.chn_id == b.chn_id;
}

// Returns the platform's code unchanged. A null label silences the log; func and line come from
// the caller so that the message points at the public helper and not at this one.
int32_t bind_pair(const bind_endpoint &src, const bind_endpoint &dst, const char *label, const char *func,
                  int line)
{
    int32_t ret = pf_mpi_sys_bind(&src, &dst);
    if (ret != 0 && label != nullptr) {
        sample_log_call_failed(label, func, line, static_cast<unsigned>(ret));
    }
    return ret;
}

// Counterpart of bind_pair, with the same logging rule; both ends of the pair have to be named.
int32_t unbind_pair(const bind_endpoint &src, const bind_endpoint &dst, const char *label, const char *func,
                    int line)
{
    int32_t ret = pf_mpi_sys_unbind(&src, &dst);
    if (ret != 0 && label != nullptr) {
        sample_log_call_failed(label, func, line, static_cast<unsigned>(ret));
    }
    return ret;
}

// The page-aligned span that covers `size` bytes at `addr`, in 64 bits;
// false when the size is 0 or beyond any register window.
bool io_span(uint64_t addr, uint32_t size, uint64_t *base, uint64_t *len)
{
    // Refusing 0 here also keeps the size - 1 below from wrapping round.
    if (size == 0 || size > SAMPLE_SYS_IO_MAP_MAX) {
        return false;
    }
    // For addr 0x12010ffe and size 4 the offset is 4094 and base is 0x12010000; (3 + 4094) rounds
    // down to 4096, plus 4096 gives len 8192, as the bytes straddle two pages. Taking 1 from the
    // size keeps an aligned request of exactly 4096 bytes at one page instead of two.
    uint64_t offset = addr % SAMPLE_PAGE_SIZE;
    *base = addr - offset;
    *len = ((size - 1 + offset) & ~(SAMPLE_PAGE_SIZE - 1)) + SAMPLE_PAGE_SIZE;
    return true;
}

// The loop body runs at most once: a successful open stores a descriptor that ends it. After a
// failure the descriptor stays -1, so the next call tries again.
int32_t mem_dev_init_once()
{
    while (g_mem_dev_fd < 0) {
        int fd = pf_dev_open("/dev/mem", O_RDWR | O_SYNC);
        if (fd < 0) {
            perror("open dev/mem error");
            return -1;
        }
        g_mem_dev_fd = fd;
    }
    return 0;
}

} // namespace

// On failure *size is left untouched.
int32_t sample_comm_sys_get_pic_size(pic_size_type type, pic_size *size)
{
    if (size == nullptr) {
        SAMPLE_NULL_PTR();
        return -1;
    }
    // PIC_SIZE_BUTT is the first index past the table: 29 gives 3840x8640, 30 is refused.
    if (static_cast<uint32_t>(type) >= PIC_SIZE_BUTT) {
        return -1;
    }
    *size = g_pic_sizes[type];
    return 0;
}

// Can be called again on a running system, as it shuts down the old state first and ignores the
// results of doing so. The pool configuration has to be set before pf_mpi_vb_init acts on it.
int32_t sample_comm_sys_init(vb_config *cfg)
{
    (void)pf_mpi_sys_exit();
    (void)pf_mpi_vb_exit();
    // Checked after the shutdown, so a call with null still stops a running system.
    if (cfg == nullptr) {
        SAMPLE_PRT("input parameter is null, it is invaild!\n");
        return -1;
    }
    if (pf_mpi_vb_set_conf(cfg) != 0) {
        SAMPLE_PRT("pf_mpi_vb_set_conf failed!\n");
        return -1;
    }
    if (pf_mpi_vb_init() != 0) {
        SAMPLE_PRT("pf_mpi_vb_init failed!\n");
        return -1;
    }
    // The pools are already up at this point, so a failure here releases them again before
    // returning.
    if (pf_mpi_sys_init() != 0) {
        SAMPLE_PRT("pf_mpi_sys_init failed!\n");
        (void)pf_mpi_vb_exit();
        return -1;
    }
    return 0;
}

// Follows the sequence of sample_comm_sys_init with one more step: the supplement is set after the
// pool configuration and before the pools start.
int32_t sample_comm_sys_init_with_vb_supplement(vb_config *cfg, uint32_t supplement_config)
{
    (void)pf_mpi_sys_exit();
    (void)pf_mpi_vb_exit();
    if (cfg == nullptr) {
        SAMPLE_PRT("input parameter is null, it is invaild!\n");
        return -1;
    }
    if (pf_mpi_vb_set_conf(cfg) != 0) {
        SAMPLE_PRT("pf_mpi_vb_set_conf failed!\n");
        return -1;
    }
    // Value-initialised so that fields not set here are zero instead of stack contents.
    vb_supplement_config supplement{};
    supplement.supplement_config = supplement_config;
    if (pf_mpi_vb_set_supplement_conf(&supplement) != 0) {
        SAMPLE_PRT("pf_mpi_vb_set_supplement_conf failed!\n");
        return -1;
    }
    if (pf_mpi_vb_init() != 0) {
        SAMPLE_PRT("pf_mpi_vb_init failed!\n");
        return -1;
    }
    if (pf_mpi_sys_init() != 0) {
        SAMPLE_PRT("pf_mpi_sys_init failed!\n");
        return -1;
    }
    return 0;
}

// Stops the system before releasing the pools, the reverse of the start. Only the result of the
// last step is returned.
int32_t sample_comm_sys_exit(void)
{
    (void)pf_mpi_sys_exit();
    (void)pf_mpi_vb_exit_mod_common_pool(SAMPLE_SYS_EXIT_MOD_POOL);
    return pf_mpi_vb_exit();
}

// Passes a null second argument for a fixed range of endpoints per module, for example 9 x 35 =
// 315 for VI and 42 x 64 = 2688 for VO. The first refusal ends the run, and endpoints already
// handled are not rolled back.
int32_t sample_comm_sys_mem_config(void)
{
    for (int32_t dev = 0; dev < 9; ++dev) {
        for (int32_t chn = 0; chn < 35; ++chn) {
            bind_endpoint ep = endpoint(PF_ID_VI, dev, chn);
            if (pf_mpi_sys_set_mem_cfg(&ep, nullptr) != 0) {
                SAMPLE_PRT("pf_mpi_sys_set_mem_config ERR !\n");
                return -1;
            }
        }
    }
    for (int32_t grp = 0; grp < 256; ++grp) {
        // VPSS is set once per group, with the channel fixed at 0.
        bind_endpoint ep = endpoint(PF_ID_VPSS, grp, 0);
        if (pf_mpi_sys_set_mem_cfg(&ep, nullptr) != 0) {
            SAMPLE_PRT("pf_mpi_sys_set_mem_config ERR !\n");
            return -1;
        }
    }
    for (int32_t chn = 0; chn < 128; ++chn) {
        bind_endpoint ep = endpoint(PF_ID_VENC, 0, chn);
        if (pf_mpi_sys_set_mem_cfg(&ep, nullptr) != 0) {
            SAMPLE_PRT("pf_mpi_sys_set_mem_conf ERR !\n");
            return -1;
        }
    }
    for (int32_t layer = 0; layer < 42; ++layer) {
        for (int32_t chn = 0; chn < 64; ++chn) {
            bind_endpoint ep = endpoint(PF_ID_VO, layer, chn);
            if (pf_mpi_sys_set_mem_cfg(&ep, nullptr) != 0) {
                SAMPLE_PRT("pf_mpi_sys_set_mem_config ERR !\n");
                return -1;
            }
        }
    }
    for (int32_t chn = 0; chn < 128; ++chn) {
        bind_endpoint ep = endpoint(PF_ID_VDEC, 0, chn);
        if (pf_mpi_sys_set_mem_cfg(&ep, nullptr) != 0) {
            SAMPLE_PRT("pf_mpi_sys_set_mem_conf ERR !\n");
            return -1;
        }
    }
    return 0;
}

// No record of this pair is kept, so the unbind must be given the same four ids.
int32_t sample_comm_vi_bind_vo(int32_t vi_dev, int32_t vi_chn, int32_t vo_layer, int32_t vo_chn)
{
    return bind_pair(endpoint(PF_ID_VI, vi_dev, vi_chn), endpoint(PF_ID_VO, vo_layer, vo_chn),
                     "pf_mpi_sys_bind(VI-VO)", __func__, __LINE__);
}

int32_t sample_comm_vi_un_bind_vo(int32_t vi_dev, int32_t vi_chn, int32_t vo_layer, int32_t vo_chn)
{
    return unbind_pair(endpoint(PF_ID_VI, vi_dev, vi_chn), endpoint(PF_ID_VO, vo_layer, vo_chn),
                       "pf_mpi_sys_unbind(VI-VO)", __func__, __LINE__);
}

int32_t sample_comm_vi_bind_vpss(int32_t vi_dev, int32_t vi_chn, int32_t vpss_grp, int32_t vpss_chn)
{
    return bind_pair(endpoint(PF_ID_VI, vi_dev, vi_chn), endpoint(PF_ID_VPSS, vpss_grp, vpss_chn),
                     "pf_mpi_sys_bind(VI-VPSS)", __func__, __LINE__);
}

int32_t sample_comm_vi_un_bind_vpss(int32_t vi_dev, int32_t vi_chn, int32_t vpss_grp, int32_t vpss_chn)
{
    return unbind_pair(endpoint(PF_ID_VI, vi_dev, vi_chn), endpoint(PF_ID_VPSS, vpss_grp, vpss_chn),
                       "pf_mpi_sys_unbind(VI-VPSS)", __func__, __LINE__);
}

// The encoder is addressed by channel alone; its device id is fixed at 0, and the unbind relies on
// the same 0.
int32_t sample_comm_vi_bind_venc(int32_t vi_dev, int32_t vi_chn, int32_t venc_chn)
{
    return bind_pair(endpoint(PF_ID_VI, vi_dev, vi_chn), endpoint(PF_ID_VENC, 0, venc_chn),
                     "pf_mpi_sys_bind(VI-VENC)", __func__, __LINE__);
}

int32_t sample_comm_vi_un_bind_venc(int32_t vi_dev, int32_t vi_chn, int32_t venc_chn)
{
    return unbind_pair(endpoint(PF_ID_VI, vi_dev, vi_chn), endpoint(PF_ID_VENC, 0, venc_chn),
                       "pf_mpi_sys_unbind(VI-VENC)", __func__, __LINE__);
}

int32_t sample_comm_vpss_bind_vo(int32_t vpss_grp, int32_t vpss_chn, int32_t vo_layer, int32_t vo_chn)
{
    return bind_pair(endpoint(PF_ID_VPSS, vpss_grp, vpss_chn), endpoint(PF_ID_VO, vo_layer, vo_chn),
                     "pf_mpi_sys_bind(VPSS-VO)", __func__, __LINE__);
}

int32_t sample_comm_vpss_un_bind_vo(int32_t vpss_grp, int32_t vpss_chn, int32_t vo_layer, int32_t vo_chn)
{
    return unbind_pair(endpoint(PF_ID_VPSS, vpss_grp, vpss_chn), endpoint(PF_ID_VO, vo_layer, vo_chn),
                       "pf_mpi_sys_unbind(VPSS-VO)", __func__, __LINE__);
}

int32_t sample_comm_vpss_bind_venc(int32_t vpss_grp, int32_t vpss_chn, int32_t venc_chn)
{
    return bind_pair(endpoint(PF_ID_VPSS, vpss_grp, vpss_chn), endpoint(PF_ID_VENC, 0, venc_chn),
                     "pf_mpi_sys_bind(VPSS-VENC)", __func__, __LINE__);
}

int32_t sample_comm_vpss_un_bind_venc(int32_t vpss_grp, int32_t vpss_chn, int32_t venc_chn)
{
    return unbind_pair(endpoint(PF_ID_VPSS, vpss_grp, vpss_chn), endpoint(PF_ID_VENC, 0, venc_chn),
                       "pf_mpi_sys_unbind(VPSS-VENC)", __func__, __LINE__);
}

// The decoder's device and the VPSS channel are both fixed at 0, so the binding feeds a group as a
// whole.
int32_t sample_comm_vdec_bind_vpss(int32_t vdec_chn, int32_t vpss_grp)
{
    return bind_pair(endpoint(PF_ID_VDEC, 0, vdec_chn), endpoint(PF_ID_VPSS, vpss_grp, 0),
                     "pf_mpi_sys_bind(VDEC-VPSS)", __func__, __LINE__);
}

int32_t sample_comm_vdec_un_bind_vpss(int32_t vdec_chn, int32_t vpss_grp)
{
    return unbind_pair(endpoint(PF_ID_VDEC, 0, vdec_chn), endpoint(PF_ID_VPSS, vpss_grp, 0),
                       "pf_mpi_sys_unbind(VDEC-VPSS)", __func__, __LINE__);
}

// Records the pair only after the platform has accepted it, so a failed bind leaves the table as
// it was. A failure is returned but not logged.
int32_t sample_comm_vo_bind_vo(int32_t src_layer, int32_t src_chn, int32_t dst_layer, int32_t dst_chn)
{
    bind_endpoint src = endpoint(PF_ID_VO, src_layer, src_chn);
    bind_endpoint dst = endpoint(PF_ID_VO, dst_layer, dst_chn);
    int32_t ret = bind_pair(src, dst, nullptr, __func__, __LINE__);
    if (ret != 0) {
        return ret;
    }
    // The search runs on past a free slot in case the destination is already listed. With slot 0
    // free and slot 1 holding the same destination, slot 0 is noted first and then dropped for
    // slot 1; stopping early would leave two entries for one destination.
    vo_bind_entry *free_entry = nullptr;
    for (vo_bind_entry &e : g_vo_binds) {
        if (e.in_use == PF_TRUE && same_endpoint(e.dst, dst)) {
            free_entry = &e; // a destination has one source: replace
            break;
        }
        if (e.in_use != PF_TRUE && free_entry == nullptr) {
            free_entry = &e;
        }
    }
    // With the table full the binding stands but its unbind cannot name
    // the source; the platform then refuses the unbind.
    if (free_entry != nullptr) {
        *free_entry = vo_bind_entry{PF_TRUE, src, dst};
    }
    return 0;
}

// Looks up the source by destination. The entry is freed only when the platform agrees, so a
// refused unbind can be repeated with the source still known.
int32_t sample_comm_vo_un_bind_vo(int32_t dst_layer, int32_t dst_chn)
{
    bind_endpoint dst = endpoint(PF_ID_VO, dst_layer, dst_chn);
    for (vo_bind_entry &e : g_vo_binds) {
        if (e.in_use == PF_TRUE && same_endpoint(e.dst, dst)) {
            int32_t ret = pf_mpi_sys_unbind(&e.src, &dst);
            if (ret == 0) {
                e.in_use = PF_FALSE;
            }
            return ret;
        }
    }
    return pf_mpi_sys_unbind(nullptr, &dst);
}

// The result points at phys_addr itself, not at the start of its page. Release it with
// sample_sys_io_munmap, passing this same pointer and size.
void *sample_sys_io_mmap(uint64_t phys_addr, uint32_t size)
{
    if (mem_dev_init_once() != 0) {
        return nullptr;
    }
    if (size == 0) {
        printf("func: %s size can't be 0.\n", "sample_sys_io_mmap");
        return nullptr;
    }
    uint64_t base = 0;
    uint64_t len = 0;
    // The base becomes a signed off_t below, so one above INT64_MAX would turn negative; it is
    // refused with the same message as an oversized request.
    if (!io_span(phys_addr, size, &base, &len) || base > static_cast<uint64_t>(INT64_MAX)) {
        printf("func: %s size %u is too large.\n", "sample_sys_io_mmap", size);
        return nullptr;
    }
    // mmap takes only page-aligned file offsets, hence the aligned base here and the offset within
    // the page added back on return.
    void *p = pf_dev_mmap(nullptr, static_cast<size_t>(len), PROT_READ | PROT_WRITE, MAP_SHARED, g_mem_dev_fd,
                          static_cast<off_t>(base));
    if (p == MAP_FAILED) {
        perror("mmap error");
        return nullptr;
    }
    return static_cast<uint8_t *>(p) + (phys_addr - base);
}

// Recomputes the mapped span from the pointer. This works because mappings start on a page
// boundary, so the pointer has the same offset within its page as the physical address had, and an
// equal size yields an equal length.
int32_t sample_sys_io_munmap(uint64_t virt_addr, uint32_t size)
{
    uint64_t base = 0;
    uint64_t len = 0;
    if (!io_span(virt_addr, size, &base, &len)) {
        return -1;
    }
    return pf_dev_munmap(reinterpret_cast<void *>(static_cast<uintptr_t>(base)), static_cast<size_t>(len));
}

// Maps and unmaps on each call, so for many accesses to one block a single sample_sys_io_mmap is
// cheaper. A non-zero result from the final unmap comes after the register has been written.
int32_t sample_sys_set_reg(uint64_t phys_addr, uint32_t value)
{
    if (phys_addr % sizeof(uint32_t) != 0) {
        SAMPLE_PRT("register address %#llx is not 4-byte aligned\n",
                   static_cast<unsigned long long>(phys_addr));
        return -1;
    }
    // An aligned 4-byte register cannot cross a page, so one page is mapped. The volatile access
    // keeps the compiler from dropping or merging the store.
    void *p = sample_sys_io_mmap(phys_addr, sizeof(uint32_t));
    if (p == nullptr) {
        return -1;
    }
    *static_cast<volatile uint32_t *>(p) = value;
    return sample_sys_io_munmap(reinterpret_cast<uintptr_t>(p), sizeof(uint32_t));
}

// A null pointer gives a platform error code, while misalignment and mapping failures give -1.
// *value is stored before the unmap, so it is already set if only the unmap fails; the earlier
// failures leave it untouched.
int32_t sample_sys_get_reg(uint64_t phys_addr, uint32_t *value)
{
    if (value == nullptr) {
        return pf_err(PF_ID_SYS, PF_ERR_NULL_PTR);
    }
    if (phys_addr % sizeof(uint32_t) != 0) {
        SAMPLE_PRT("register address %#llx is not 4-byte aligned\n",
                   static_cast<unsigned long long>(phys_addr));
        return -1;
    }
    void *p = sample_sys_io_mmap(phys_addr, sizeof(uint32_t));
    if (p == nullptr) {
        return -1;
    }
    *value = *static_cast<volatile uint32_t *>(p);
    return sample_sys_io_munmap(reinterpret_cast<uintptr_t>(p), sizeof(uint32_t));
}
