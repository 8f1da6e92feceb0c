// The encoder feed's raw 4:2:0 reader on arbitrary files, sizes, strides
// and start positions. The three planes are exactly as large as their rows
// reach (the last row ends at its width), so a write past them shows under
// ASan; a read that succeeds must have copied the file's bytes row by row
// and left the padding alone, and a refused one must have written nothing.
// Input: width - 1, height, strides' padding (two nibbles), flags (bit 0:
// start at the offset in the next byte; bit 1: luma stride below the
// width; bit 2: chroma stride below its width), offset, then the file.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <sys/mman.h>
#include <unistd.h>
#include <vector>

#include "../support/fuzz_quiet.h"
#include "services/venc/sample_comm_venc_feed.h"

FUZZ_QUIET_INITIALIZE()

namespace
{

constexpr size_t kHeaderLen = 5;
constexpr uint8_t kMark = 0x5A;

void require(bool ok)
{
    if (!ok) {
        __builtin_trap();
    }
}

size_t plane_bytes(uint32_t rows, uint32_t width, uint32_t stride)
{
    return rows == 0 ? 0 : static_cast<size_t>(rows - 1) * stride + width;
}

// The file as a memory-backed FILE positioned at `offset`.
FILE *open_file(const uint8_t *data, size_t size, long offset)
{
    int fd = memfd_create("venc_yuv", MFD_CLOEXEC);
    if (fd < 0) {
        return nullptr;
    }
    if (size > 0 && write(fd, data, size) != static_cast<ssize_t>(size)) {
        close(fd);
        return nullptr;
    }
    FILE *f = fdopen(fd, "rb");
    if (f == nullptr) {
        close(fd);
        return nullptr;
    }
    if (fseek(f, offset, SEEK_SET) != 0) {
        fclose(f);
        return nullptr;
    }
    return f;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < kHeaderLen) {
        return 0;
    }
    const uint32_t width = 1 + data[0] % 64, height = data[1] % 64;
    const uint32_t cw = width / 2, ch = height / 2;
    uint32_t y_stride = width + (data[2] & 15), c_stride = cw + (data[2] >> 4);
    const uint8_t flags = data[3];
    if (flags & 2) {
        y_stride = width - 1;
    }
    if ((flags & 4) && cw > 0) {
        c_stride = cw - 1;
    }
    const long offset = (flags & 1) ? data[4] : 0;
    const uint8_t *file = data + kHeaderLen;
    const size_t file_len = size - kHeaderLen;

    // One byte more than each plane needs when empty, so that the pointers
    // are never null.
    std::vector<uint8_t> y(plane_bytes(height, width, y_stride) + (height == 0), kMark);
    std::vector<uint8_t> u(plane_bytes(ch, cw, c_stride) + (ch == 0 || cw == 0), kMark);
    std::vector<uint8_t> v(u.size(), kMark);
    FILE *f = open_file(file, file_len, offset);
    if (f == nullptr) {
        return 0;
    }
    int32_t ret =
        sample_comm_read_yuv420p_frame(f, y.data(), u.data(), v.data(), width, height, y_stride, c_stride);
    fclose(f);

    const uint64_t need = static_cast<uint64_t>(width) * height + 2ull * cw * ch;
    const bool fits = y_stride >= width && c_stride >= cw && static_cast<uint64_t>(offset) <= file_len &&
                      need <= file_len - static_cast<uint64_t>(offset);
    if (!fits) {
        require(ret == -1);
        for (const std::vector<uint8_t> *p : {&y, &u, &v}) {
            for (uint8_t b : *p) {
                require(b == kMark);
            }
        }
        return 0;
    }
    require(ret == 0);
    const uint8_t *src = file + offset;
    auto check_plane = [&](const std::vector<uint8_t> &plane, uint32_t rows, uint32_t w, uint32_t stride) {
        for (uint32_t r = 0; r < rows; ++r) {
            require(std::memcmp(plane.data() + static_cast<size_t>(r) * stride, src, w) == 0);
            src += w;
            for (uint32_t k = w; k < stride && r + 1 < rows; ++k) {
                require(plane[static_cast<size_t>(r) * stride + k] == kMark);
            }
        }
    };
    check_plane(y, height, width, y_stride);
    check_plane(u, ch, cw, c_stride);
    check_plane(v, ch, cw, c_stride);
    return 0;
}
