// Feeds arbitrary bytes, as a file, to every BMP load the system makes:
// the count overlay's canvas, surfaces in each colour format, plain loads.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>
#include <vector>

#include "media/loadbmp.h"

namespace
{

std::string g_path;

void sum(const std::vector<uint8_t> &v)
{
    // Reads every byte so that a sanitizer sees each one.
    volatile unsigned s = 0;
    for (uint8_t b : v) {
        s = s + b;
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    // The loader reports on standard output; the fuzzer's own lines go to
    // standard error.
    if (freopen("/dev/null", "w", stdout) == nullptr) {
        return 0;
    }
    char tmpl[] = "/tmp/fuzz_loadbmp-XXXXXX.bmp";
    int fd = mkstemps(tmpl, 4);
    if (fd < 0) {
        abort();
    }
    close(fd);
    g_path = tmpl;
    atexit([] { unlink(g_path.c_str()); });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    FILE *f = fopen(g_path.c_str(), "wb");
    if (f == nullptr) {
        abort();
    }
    if (size > 0 && fwrite(data, 1, size, f) != size) {
        abort();
    }
    fclose(f);

    bmp_file_header fh;
    bmp_info info;
    get_bmp_info(g_path.c_str(), &fh, &info);

    // The road: a 500 x 200 canvas of 32-bit pixels, rows 2048 bytes apart.
    std::vector<uint8_t> canvas(2048 * 200);
    bmp_surface s{BMP_FMT_ARGB8888, 0, 0, 0};
    bmp_canvas_size cs{500, 200, 2048};
    create_surface_by_canvas_bounded(g_path.c_str(), &s, reinterpret_cast<uintptr_t>(canvas.data()), &cs,
                                     canvas.size());
    sum(canvas);

    // A 16-bit canvas, and buffers sized by the loader in each format.
    std::vector<uint8_t> small(1024 * 64);
    bmp_canvas c16{512, 64, 1024, reinterpret_cast<uintptr_t>(small.data())};
    load_bmp_canvas_bounded(g_path.c_str(), &c16, BMP_FMT_ARGB1555, small.size());
    sum(small);
    for (uint32_t fmt : {0u, 3u, 5u, 7u, 8u, 9u}) {
        std::vector<uint8_t> buf(1 << 16);
        bmp_surface sf{fmt, 0, 0, 0};
        create_surface_by_buffer_bounded(g_path.c_str(), &sf, buf.data(), buf.size());
        sum(buf);
    }
    std::vector<uint8_t> plain(1 << 16);
    bmp_canvas pc{0, 0, 0, reinterpret_cast<uintptr_t>(plain.data())};
    load_bmp_bounded(g_path.c_str(), &pc, plain.size());
    sum(plain);
    return 0;
}
