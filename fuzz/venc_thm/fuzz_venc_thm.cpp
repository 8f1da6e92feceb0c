// The thumbnail extraction's marker scan over arbitrary files: the bytes
// from the start marker of the first picture that ends (FF D8 ... FF D9),
// bounded to 64 KiB and shorter than the file. The answer is checked
// against a plain scan written here.
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "services/venc/sample_comm_venc.h"
#include "../support/fuzz_quiet.h"
#include "../support/input_file.h"

namespace
{

// -1, or the thumbnail's length: a start marker opens a picture, the first
// end marker inside one ends the scan, an end marker before any start is
// kept and the scan goes on.
long expected(const uint8_t *d, size_t n)
{
    long start = 0;
    long end = 0;
    bool inside = false;
    for (size_t i = 1; i < n; ++i) {
        if (d[i - 1] == 0xFF && d[i] == 0xD8) {
            start = static_cast<long>(i) - 1;
            inside = true;
        } else if (d[i - 1] == 0xFF && d[i] == 0xD9) {
            end = static_cast<long>(i) + 1;
            if (inside) {
                break;
            }
        }
    }
    const long len = end - start;
    if (len <= 0 || len > 65536 || len >= static_cast<long>(n)) {
        return -1;
    }
    return len;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    // Each refused file prints its line.
    fuzz_quiet::init(argc, argv);
    fuzz_input::open("fuzz_venc_thm", "stream.jpg");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (!fuzz_input::put(data, size)) {
        abort();
    }
    uint32_t len = 0;
    const int32_t ret = sample_comm_venc_extract_thm(fuzz_input::path(), &len);
    const long want = expected(data, size);
    if ((ret == 0) != (want >= 0) || (ret == 0 && static_cast<long>(len) != want)) {
        abort();
    }
    return 0;
}
