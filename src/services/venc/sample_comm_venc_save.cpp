// Writing one stream's packs to a file, through their processor addresses or
// through their physical addresses in the channel's stream buffer.
#include <stdio_ext.h>

#include "common/vis_log.h"
#include "pf/sys.h"
#include "services/venc/sample_comm_venc.h"
#include "services/venc/sample_comm_venc_file.h"

namespace
{

// A pack whose payload offset lies beyond its length has no payload; its
// length minus offset would wrap to a huge write.
bool pack_payload_valid(const venc_pack &pack, const char *routine)
{
    if (pack.offset > pack.len) {
        SAMPLE_PRT_AT(routine, "pack offset %u beyond its length %u, skipped\n", pack.offset, pack.len);
        return false;
    }
    return true;
}

// Writes `len` bytes at physical address `phys`, mapped for the time of the
// write. The bytes written, or -1 when the range cannot be mapped.
int64_t write_phys(FILE *file, uint64_t phys, uint64_t len, const char *routine)
{
    if (len == 0) {
        return 0;
    }
    if (len > UINT32_MAX) {
        SAMPLE_PRT_AT(routine, "pf_mpi_sys_mmap failed!\n");
        return -1;
    }
    void *addr = pf_mpi_sys_mmap(phys, static_cast<uint32_t>(len));
    if (addr == PF_NULL) {
        SAMPLE_PRT_AT(routine, "pf_mpi_sys_mmap failed!\n");
        return -1;
    }
    size_t n = fwrite(addr, 1, static_cast<size_t>(len), file);
    pf_mpi_sys_munmap(addr, static_cast<uint32_t>(len));
    return static_cast<int64_t>(n);
}

// A pack that runs across the end of the stream buffer: the part before the
// end, then the rest from the buffer's start.
int32_t sample_comm_venc_phys_addr_retrace(FILE *file, const venc_stream_buf_info *buf, const venc_pack &pack)
{
    const uint64_t p = pack.phys_addr;
    const uint64_t end = buf->phys_addr + buf->buf_size;
    if (end > p + pack.offset) {
        uint64_t first = end - p - pack.offset;
        int64_t n = write_phys(file, p + pack.offset, first, __func__);
        if (n != static_cast<int64_t>(first)) {
            SAMPLE_PRT("fwrite err %d\n", static_cast<int>(n));
            return -1;
        }
        uint64_t rest = pack.len - (end - p);
        n = write_phys(file, buf->phys_addr, rest, __func__);
        if (n != static_cast<int64_t>(rest)) {
            SAMPLE_PRT("fwrite err %d\n", static_cast<int>(n));
            return -1;
        }
    } else {
        uint64_t len = pack.len - pack.offset;
        int64_t n = write_phys(file, p + pack.offset - buf->buf_size, len, __func__);
        if (n != static_cast<int64_t>(len)) {
            SAMPLE_PRT("fwrite err %d\n", static_cast<int>(n));
            return -1;
        }
    }
    return 0;
}

} // namespace

int32_t sample_comm_venc_write_packs_all(FILE *file, const venc_stream *stream)
{
    bool all = true;
    for (uint32_t i = 0; i < stream->pack_count; ++i) {
        const venc_pack &pack = stream->pack[i];
        if (!pack_payload_valid(pack, "sample_comm_venc_write_packs")) {
            continue;
        }
        const uint8_t *data = reinterpret_cast<const uint8_t *>(static_cast<uintptr_t>(pack.virt_addr));
        const size_t want = pack.len - pack.offset;
        if (fwrite(data + pack.offset, 1, want, file) != want) {
            all = false;
        }
        // Buffered bytes that cannot be written show only here.
        if (fflush(file) != 0) {
            all = false;
        }
    }
    if (!all) {
        // What the failed flush left in the buffer would reach the file
        // with a later stream, out of place.
        __fpurge(file);
        clearerr(file);
    }
    return all ? 0 : -1;
}

int32_t sample_comm_venc_write_packs(FILE *file, venc_stream *stream)
{
    // Callers take 0 whatever was written; the saving thread asks the
    // writer above and reports a failure itself.
    (void)sample_comm_venc_write_packs_all(file, stream);
    return 0;
}

int32_t sample_comm_venc_save_stream_phys_addr(FILE *file, venc_stream_buf_info *buf, venc_stream *stream)
{
    const uint64_t base = buf->phys_addr;
    const uint64_t end = base + buf->buf_size;
    for (uint32_t i = 0; i < stream->pack_count; ++i) {
        const venc_pack &pack = stream->pack[i];
        if (!pack_payload_valid(pack, __func__)) {
            continue;
        }
        const uint64_t p = pack.phys_addr;
        if (p > base && p <= end && end <= p + pack.len) {
            if (sample_comm_venc_phys_addr_retrace(file, buf, pack) != 0) {
                return -1;
            }
        } else {
            uint64_t len = pack.len - pack.offset;
            int64_t n = write_phys(file, p + pack.offset, len, __func__);
            if (n != static_cast<int64_t>(len)) {
                SAMPLE_PRT("fwrite err %d\n", static_cast<int>(n));
                return -1;
            }
        }
        // Buffered bytes that cannot be written show only here.
        if (fflush(file) != 0) {
            SAMPLE_PRT("fwrite err %d\n", -1);
            return -1;
        }
    }
    return 0;
}
