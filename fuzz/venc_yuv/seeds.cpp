// Seeds of the raw 4:2:0 reader: whole pictures of a few sizes and
// strides, a file one byte short, a start past the first bytes, a picture
// of odd size and the stride faults.
#include <string>

#include "../support/seed_file.h"

int main(int argc, char **argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <seed dir>\n", argv[0]);
        return 2;
    }
    bool ok = true;
    auto seed = [&](const std::string &name, uint32_t w, uint32_t h, uint8_t pads, uint8_t flags,
                    uint8_t offset, int extra) {
        std::vector<uint8_t> v = {static_cast<uint8_t>(w - 1), static_cast<uint8_t>(h), pads, flags, offset};
        long len = static_cast<long>(w * h + 2 * (w / 2) * (h / 2)) + extra + ((flags & 1) ? offset : 0);
        for (long i = 0; i < len; ++i) {
            v.push_back(static_cast<uint8_t>(i * 7 + 3));
        }
        ok &= fuzz_seeds::write(argv[1], name, v);
    };
    seed("16x8_packed", 16, 8, 0x00, 0, 0, 0);
    seed("16x8_padded", 16, 8, 0x35, 0, 0, 0);
    seed("odd_15x7", 15, 7, 0x21, 0, 0, 0);
    seed("one_short", 8, 4, 0x00, 0, 0, -1);
    seed("two_frames", 8, 4, 0x10, 0, 0, 48);
    seed("from_offset", 8, 4, 0x00, 1, 9, 0);
    seed("luma_stride_short", 8, 4, 0x00, 2, 0, 0);
    seed("chroma_stride_short", 8, 4, 0x00, 4, 0, 0);
    return ok ? 0 : 1;
}
