// Reads arbitrary files into images of every type and of small sizes, then
// writes them back. Input: type (1 byte), width - 1 (1 byte, 1 to 256),
// height (1 byte), a flag byte (bit 0: lower the record's stride below its
// width; bit 1: rewind to a position after the header; bit 2: read a
// second picture after the first, as a player of a raw sequence does; bit 3:
// write to a device that is full), then the file.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include "../support/fuzz_quiet.h"
#include "pf/sys.h"
#include "services/ive/sample_common_ive.h"

namespace
{

constexpr size_t kHeaderLen = 4;

} // namespace

FUZZ_QUIET_INITIALIZE()

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < kHeaderLen) {
        return 0;
    }
    uint32_t type = data[0] % SAMPLE_IVE_IMAGE_TYPE_NUM;
    uint32_t width = data[1] + 1u;
    uint32_t height = data[2];
    uint8_t flags = data[3];
    int fd = memfd_create("ive_raw", MFD_CLOEXEC);
    if (fd < 0) {
        return 0;
    }
    size_t body = size - kHeaderLen;
    if (body > 0 && write(fd, data + kHeaderLen, body) != static_cast<ssize_t>(body)) {
        close(fd);
        return 0;
    }
    FILE *f = fdopen(fd, "r");
    if (f == nullptr) {
        close(fd);
        return 0;
    }
    ive_image img{};
    if (sample_common_ive_create_image(&img, type, width, height) == 0) {
        ive_image rec = img;
        if ((flags & 1) != 0 && rec.stride[0] > 1) {
            rec.stride[0] = rec.width - 1;
        }
        fseek(f, (flags & 2) != 0 ? static_cast<long>(body / 2) : 0L, SEEK_SET);
        bool read = sample_common_ive_read_file(&rec, f) == 0;
        if (read && (flags & 4) != 0) {
            read = sample_common_ive_read_file(&rec, f) == 0;
        }
        if (read) {
            FILE *out = fopen((flags & 8) != 0 ? "/dev/full" : "/dev/null", "we");
            if (out != nullptr) {
                setvbuf(out, nullptr, _IONBF, 0); // a failed write shows at once
                sample_common_ive_write_file(&rec, out);
                fclose(out);
            }
        }
        if (img.virt_addr[0] != 0) {
            pf_mpi_sys_mmz_free(img.phys_addr[0], reinterpret_cast<void *>(img.virt_addr[0]));
        }
    }
    fclose(f);
    return 0;
}
