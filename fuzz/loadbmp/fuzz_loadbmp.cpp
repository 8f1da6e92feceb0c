// Feeds arbitrary bytes, as a file, to every BMP load the system makes:
// the count overlay's canvas, surfaces in each colour format, plain loads.
// Every target buffer is an exact allocation, so a write past its capacity
// shows under ASan; after a load that succeeded, the rows it wrote are read
// back, and only those, so that a run costs what the bitmap is worth.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "../support/fuzz_quiet.h"
#include "../support/input_file.h"
#include "media/loadbmp.h"

namespace
{

// A target buffer of exactly `size` bytes, kept across runs.
struct Target {
    std::unique_ptr<uint8_t[]> bytes;
    size_t size;
    explicit Target(size_t n) : bytes(new uint8_t[n]), size(n) { std::memset(bytes.get(), 0xA5, n); }
    uint8_t *data() { return bytes.get(); }
    uintptr_t addr() { return reinterpret_cast<uintptr_t>(bytes.get()); }
};

// Reads rows of `stride` bytes, as many as the bitmap has and the target
// holds, and marks them again for the next run.
void touch_written(Target &t, uint32_t rows, uint32_t stride)
{
    if (stride == 0) {
        return;
    }
    size_t n = std::min<size_t>(static_cast<size_t>(rows) * stride, t.size);
    volatile uint8_t sink = 0;
    for (size_t i = 0; i < n; i += 64) {
        sink = sink ^ t.data()[i];
    }
    sink = sink ^ t.data()[n == 0 ? 0 : n - 1];
    std::memset(t.data(), 0xA5, n);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    fuzz_quiet::init(argc, argv);
    fuzz_input::open("fuzz_loadbmp", "input.bmp");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // The road: a 500 x 200 canvas of 32-bit pixels, rows 2048 bytes apart;
    // a 16-bit canvas; buffers sized by the loader in each format.
    static Target canvas(2048 * 200), small(1024 * 64), buffer(1 << 16), plain(1 << 16);
    if (!fuzz_input::put(data, size)) {
        abort();
    }
    const char *path = fuzz_input::path();

    bmp_file_header fh;
    bmp_info info;
    uint32_t rows = 0;
    if (get_bmp_info(path, &fh, &info) == 0) {
        int64_t h = info.bmp_header.bi_height;
        rows = static_cast<uint32_t>(std::min<int64_t>(h < 0 ? -h : h, 1 << 16));
    }

    bmp_surface s{BMP_FMT_ARGB8888, 0, 0, 0};
    bmp_canvas_size cs{500, 200, 2048};
    if (create_surface_by_canvas_bounded(path, &s, canvas.addr(), &cs, canvas.size) == 0) {
        touch_written(canvas, rows, cs.stride);
    }

    bmp_canvas c16{512, 64, 1024, small.addr()};
    if (load_bmp_canvas_bounded(path, &c16, BMP_FMT_ARGB1555, small.size) == 0) {
        touch_written(small, rows, c16.stride);
    }
    for (uint32_t fmt : {0u, 3u, 5u, 7u, 8u, 9u}) {
        bmp_surface sf{fmt, 0, 0, 0};
        if (create_surface_by_buffer_bounded(path, &sf, buffer.data(), buffer.size) == 0) {
            touch_written(buffer, std::max<uint32_t>(rows, sf.height), sf.stride);
        }
    }
    bmp_canvas pc{0, 0, 0, plain.addr()};
    if (load_bmp_bounded(path, &pc, plain.size) == 0) {
        touch_written(plain, std::max(rows, pc.height), pc.stride);
    }
    for (uint32_t fmt : {3u, 6u, 7u}) {
        bmp_canvas ec{0, 0, 0, plain.addr()};
        if (load_bmp_ex_bounded(path, &ec, fmt, plain.size) == 0) {
            touch_written(plain, std::max(rows, ec.height), ec.stride);
        }
    }
    return 0;
}
