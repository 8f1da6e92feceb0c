// The stream file's packetising path: reads of a fixed size at a moving
// offset, each cut into one packet by the payload's boundary search. The
// first two bytes choose the payload and the read size; the rest is the file.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "../support/fuzz_quiet.h"
#include "pf/venc.h"
#include "services/vdec/sample_comm_vdec_packet.h"

FUZZ_QUIET_INITIALIZE()

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 2) {
        return 0;
    }
    static const uint32_t payloads[] = {PF_PT_H264, PF_PT_H265, PF_PT_JPEG, PF_PT_MJPEG};
    const uint32_t payload = payloads[data[0] % 4];
    const size_t read_size = 1 + data[1] % 200;
    const uint8_t *file = data + 2;
    const size_t file_len = size - 2;
    uint64_t offset = 0;
    while (offset < file_len) {
        size_t n = file_len - offset < read_size ? file_len - offset : read_size;
        // An exact-size copy, so that any read past the bytes read shows.
        auto *buf = static_cast<uint8_t *>(malloc(n));
        memcpy(buf, file + offset, n);
        int32_t start = -1;
        int32_t len = -1;
        sample_comm_vdec_find_packet(0, payload, buf, static_cast<int32_t>(n), offset, &start, &len);
        free(buf);
        if (start < 0 || len < 0 || static_cast<size_t>(start) + static_cast<size_t>(len) > n ||
            start + len == 0) {
            abort();
        }
        offset += static_cast<uint64_t>(start) + static_cast<uint64_t>(len);
    }
    return 0;
}
