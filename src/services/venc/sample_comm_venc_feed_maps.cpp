// Map sizes, the region-of-interest rectangle fill, the processing depth,
// the threads' start and stop, and the raw 4:2:0 picture operations of the
// feeding threads.
#include <cstdlib>
#include <initializer_list>
#include <safe_mem_lib.h>
#include <sys/stat.h>

#include "common/vis_log.h"
#include "pf/vpss.h"
#include "services/venc/sample_comm_venc_feed.h"
#include "services/venc/sample_comm_venc_feed_common.h"

namespace
{

// Sizes the maps that go with encoder frames, paints rectangles into the 2-bit region map, and
// gives the feeding threads their common steps. A thread's life hangs on one flag, raised before
// the thread is created and lowered before it is joined. Within a thread, each frame taken from a
// processing channel is sent and then handed back, and the result says whether to go on, restart
// or stop. Two further routines, independent of the threads, read a planar 4:2:0 picture and
// interleave its chroma in place.
constexpr uint32_t MAX_SIDE = 100000;

uint32_t a16(uint32_t x)
{
    return (x + 15) / 16 * 16;
}

uint32_t ceil_div(uint32_t x, uint32_t n)
{
    return (x + n - 1) / n;
}

// Two bits of block `col` in its byte.
void put_block(uint8_t *row, uint32_t col, uint32_t value)
{
    // Block 0 of a byte sits in its lowest bits: column 5 is byte 1, bits 2 and 3. The old bits
    // are cleared first, so repainting replaces a value. A value above 3 would spill into the next
    // block, which the rectangle fill rules out beforehand.
    uint32_t shift = 2 * (col % 4);
    uint8_t &b = row[col / 4];
    b = static_cast<uint8_t>((b & ~(3u << shift)) | (value << shift));
}

} // namespace

venc_feed_map_size sample_comm_venc_feed_map_size(uint32_t payload, pic_size size)
{
    venc_feed_map_size m{};
    uint32_t w = size.width, h = size.height;
    // The limit also keeps the 32-bit products below from overflowing.
    if (w > MAX_SIDE || h > MAX_SIDE) {
        return m;
    }
    // One entry per 16 pixels, the row padded to 16 entries: a width of 1920 gives 120, padded to
    // 128.
    uint32_t row = a16(ceil_div(w, 16));
    switch (payload) {
    case PF_PT_H264:
        // For 1920 x 1080 this is 128 * 68 = 8704 bytes, and the skip weights below take 64 * 68 =
        // 4352.
        m.qpmap = row * ceil_div(h, 16);
        m.skip_weight = a16(ceil_div(w, 32)) * ceil_div(h, 16);
        break;
    case PF_PT_H265:
        // For 1920 x 1080 this is 128 * 2 * 34 = 8704 bytes, and the skip weights below take 32 *
        // 34 = 1088.
        m.qpmap = row * 2 * ceil_div(h, 32);
        m.skip_weight = a16(ceil_div(w, 64)) * ceil_div(h, 32);
        break;
    case PF_PT_MJPEG:
    case PF_PT_JPEG:
        // A byte holds four 16-pixel blocks, so it spans 64 pixels: a width of 1920 needs 30
        // bytes, padded to 32.
        m.roimap_stride = a16(ceil_div(w, 64));
        m.roimap = m.roimap_stride * ceil_div(h, 16);
        break;
    default:
        break;
    }
    return m;
}

// Paints each row in three parts: single blocks up to a byte boundary, whole bytes, then the
// blocks left over. The map's size is not passed in, so the caller must keep the rectangle inside
// it.
void sample_comm_fill_roimap_rect(uint8_t *map, const uint32_t *roi_rect, uint32_t value, uint32_t stride)
{
    if (map == nullptr || roi_rect == nullptr) {
        SAMPLE_NULL_PTR();
        return;
    }
    if (value > 3) {
        SAMPLE_PRT("roi value(%u) must be in [0, 3]\n", value);
        return;
    }
    // Position and size are each rounded down to whole blocks, so a side under 16 pixels paints
    // nothing.
    uint32_t col0 = roi_rect[0] / 16, row0 = roi_rect[1] / 16;
    uint32_t cols = roi_rect[2] / 16, rows = roi_rect[3] / 16;
    uint32_t col1 = col0 + cols;
    for (uint32_t r = row0; r < row0 + rows; ++r) {
        uint8_t *line = map + static_cast<size_t>(r) * stride;
        uint32_t c = col0;
        for (; c < col1 && c % 4 != 0; ++c) {
            put_block(line, c, value);
        }
        // The loop above never passes col1, so the subtraction cannot wrap. With x 32 and width
        // 176, blocks 2 and 3 go singly, (13 - 4) / 4 = 2 bytes cover blocks 4 to 11, and block 12
        // is left for the last loop.
        uint32_t whole = (col1 - c) / 4;
        if (whole > 0) {
            // Multiplying by 0x55 repeats the two bits four times: 2 becomes 0xAA.
            if (memset_s(line + c / 4, whole, static_cast<int>(value * 0x55u), whole) != 0) {
                SAMPLE_PRT("call memset error\n");
            }
            c += whole * 4;
        }
        for (; c < col1; ++c) {
            put_block(line, c, value);
        }
    }
}

// Only the upper end is limited; a negative count passes through, and the depth loop then does
// nothing.
int32_t venc_feed::vpss_chn_count(int32_t cnt)
{
    return cnt < static_cast<int32_t>(SAMPLE_VENC_FEED_MAX_VPSS_CHN)
               ? cnt
               : static_cast<int32_t>(SAMPLE_VENC_FEED_MAX_VPSS_CHN);
}

int venc_feed::start_thread(uint32_t *start, pthread_t *pid, void *(*proc)(void *), void *arg)
{
    // Raised before the thread exists, so that a thread testing the flag at once does not find it
    // clear and leave.
    set_running(start, 1);
    int ret = pthread_create(pid, PF_NULL, proc, arg);
    if (ret != 0) {
        set_running(start, 0); // nothing to join
    }
    return ret;
}

bool venc_feed::stop_thread(uint32_t *start, pthread_t pid)
{
    if (running(start) != 1) {
        return false;
    }
    // Must come before the join, which waits for the thread to notice it. A later call then finds
    // the flag clear and does not join the same thread twice.
    set_running(start, 0);
    pthread_join(pid, PF_NULL);
    return true;
}

venc_feed::send_end venc_feed::send_and_release(uint32_t grp, uint32_t vpss_chn, uint32_t venc_chn,
                                                venc_user_frame *rec, const char *send_step,
                                                const char *frame_step, bool spaced)
{
    int32_t ret = pf_mpi_venc_send_frame_ex(venc_chn, rec, -1);
    if (ret != 0) {
        SAMPLE_PRT_AT(send_step,
                      spaced ? "pf_mpi_venc_send_frame_ex err: 0x%x\n"
                             : "pf_mpi_venc_send_frame_ex err:0x%x\n",
                      static_cast<unsigned>(ret));
        // A refused frame must still go back to its processing channel; only when that succeeds
        // may the caller restart.
        ret = pf_mpi_vpss_release_chn_frame(grp, vpss_chn, &rec->frame);
        if (ret != 0) {
            SAMPLE_PRT_AT(send_step,
                          spaced ? "pf_mpi_vpss_release_chn_frame err: 0x%x"
                                 : "pf_mpi_vpss_release_chn_frame err:0x%x",
                          static_cast<unsigned>(ret));
            return send_end::stop;
        }
        return send_end::restart;
    }
    ret = pf_mpi_vpss_release_chn_frame(grp, vpss_chn, &rec->frame);
    if (ret != 0) {
        SAMPLE_PRT_AT(frame_step,
                      spaced ? "pf_mpi_vpss_release_chn_frame err: 0x%x"
                             : "pf_mpi_vpss_release_chn_frame err:0x%x",
                      static_cast<unsigned>(ret));
        return send_end::stop;
    }
    return send_end::sent;
}

// Reads each channel's attributes and changes only the depth word, keeping the rest. On a failure
// the channels already handled keep their new depth.
int32_t venc_feed::set_vpss_depth(uint32_t grp, const uint32_t *vpss_chn, int32_t cnt, const char *routine,
                                  bool spaced)
{
    int32_t n = vpss_chn_count(cnt);
    for (int32_t j = 0; j < n; ++j) {
        vpss_chn_attr attr{};
        int32_t ret = pf_mpi_vpss_get_chn_attr(grp, vpss_chn[j], &attr);
        if (ret != 0) {
            SAMPLE_PRT_AT(routine,
                          spaced ? "pf_mpi_vpss_get_chn_attr err: 0x%x" : "pf_mpi_vpss_get_chn_attr err:0x%x",
                          static_cast<unsigned>(ret));
            return ret;
        }
        attr.word[VPSS_CHN_WORD_DEPTH] = VPSS_DEPTH;
        ret = pf_mpi_vpss_set_chn_attr(grp, vpss_chn[j], &attr);
        if (ret != 0) {
            SAMPLE_PRT_AT(routine,
                          spaced ? "pf_mpi_vpss_set_chn_attr err: 0x%x" : "pf_mpi_vpss_set_chn_attr err:0x%x",
                          static_cast<unsigned>(ret));
            return ret;
        }
    }
    return 0;
}

int32_t sample_comm_read_yuv420p_frame(FILE *file, uint8_t *y, uint8_t *u, uint8_t *v, uint32_t width,
                                       uint32_t height, uint32_t y_stride, uint32_t c_stride)
{
    if (file == nullptr || y == nullptr || u == nullptr || v == nullptr) {
        SAMPLE_NULL_PTR();
        return -1;
    }
    uint32_t cw = width / 2, ch = height / 2;
    // Computed in 64 bits: 1920 x 1080 needs 2073600 + 2 * 960 * 540 = 3110400 bytes.
    uint64_t need = static_cast<uint64_t>(width) * height + 2 * static_cast<uint64_t>(cw) * ch;
    struct stat sb;
    // Measured from the current position, so repeated calls read successive pictures. The size is
    // only relied on for a regular file, and the position is compared with it before the
    // subtraction, which therefore cannot go negative.
    off_t pos = ftello(file);
    if (y_stride < width || c_stride < cw || fstat(fileno(file), &sb) != 0 || !S_ISREG(sb.st_mode) ||
        pos < 0 || pos > sb.st_size || need > static_cast<uint64_t>(sb.st_size - pos)) {
        SAMPLE_PRT("the file does not hold a %ux%u picture\n", width, height);
        return -1;
    }
    for (uint32_t r = 0; r < height; ++r) {
        // Read row by row so that the padding between width and stride stays untouched.
        if (fread(y + static_cast<size_t>(r) * y_stride, 1, width, file) != width) {
            return -1;
        }
    }
    for (uint8_t *plane : {u, v}) {
        for (uint32_t r = 0; r < ch; ++r) {
            if (fread(plane + static_cast<size_t>(r) * c_stride, 1, cw, file) != cw) {
                return -1;
            }
        }
    }
    return 0;
}

int32_t sample_comm_interleave_vu(uint8_t *u, int32_t width, uint8_t *v, void *unused, int32_t height)
{
    (void)unused;
    if (u == nullptr || v == nullptr) {
        SAMPLE_NULL_PTR();
        return -1;
    }
    if (width < 0 || height < 0) {
        return -1;
    }
    uint64_t n = static_cast<uint64_t>(width / 2) * static_cast<uint64_t>(height / 2);
    // Returns before malloc is asked for 0 bytes, which may yield null and would look like a
    // failure.
    if (n == 0) {
        return 0;
    }
    // The pairs overwrite both planes, so each is copied whole before the first write.
    uint8_t *u_copy = static_cast<uint8_t *>(malloc(n));
    uint8_t *v_copy = u_copy == nullptr ? nullptr : static_cast<uint8_t *>(malloc(n));
    if (u_copy == nullptr || v_copy == nullptr) {
        // v_copy is null whichever allocation failed, so only the first needs freeing.
        free(u_copy);
        SAMPLE_PRT("malloc buf failed\n");
        return -1;
    }
    if (memcpy_s(u_copy, n, u, n) != 0 || memcpy_s(v_copy, n, v, n) != 0) {
        free(u_copy);
        free(v_copy);
        SAMPLE_PRT("call memcpy error\n");
        return -1;
    }
    // Half of the pairs fill the first plane and the rest go to the second, which need not lie
    // next to it. For a 4 x 4 picture n is 4: u becomes V0 U0 V1 U1 and v becomes V2 U2 V3 U3.
    uint64_t h = n / 2;
    for (uint64_t i = 0; i < h; ++i) {
        u[2 * i] = v_copy[i];
        u[2 * i + 1] = u_copy[i];
    }
    for (uint64_t i = 0; i < h; ++i) {
        v[2 * i] = v_copy[h + i];
        v[2 * i + 1] = u_copy[h + i];
    }
    free(u_copy);
    free(v_copy);
    return 0;
}
