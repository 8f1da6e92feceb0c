// Writes the BMP loader's seed corpus into the directory given as the only
// argument: small well-formed bitmaps of each depth and a few near misses.
#include <cstdio>
#include <string>

#include "test_support/bmp_writer.h"

int main(int argc, char **argv)
{
    if (argc != 2) {
        fprintf(stderr, "usage: %s DIR\n", argv[0]);
        return 2;
    }
    const std::string dir = argv[1];
    struct Seed {
        const char *name;
        int32_t width, height;
        uint16_t bits;
        uint32_t offset;
    };
    const Seed seeds[] = {
        {"count_150x30_24", 150, 30, 24, 54}, {"small_24", 5, 3, 24, 54},   {"small_32", 4, 2, 32, 54},
        {"small_16", 3, 3, 16, 54},           {"small_8", 8, 2, 8, 54},     {"top_down", 4, -2, 24, 54},
        {"offset_118", 2, 2, 24, 118},        {"wide_row", 501, 1, 24, 54}, {"four_bit", 8, 2, 4, 54},
    };
    for (const Seed &s : seeds) {
        vt::BmpLayout layout;
        layout.width = s.width;
        layout.height = s.height;
        layout.bits = s.bits;
        layout.data_offset = s.offset;
        if (!vt::write_file(dir + "/" + s.name + ".bmp", vt::make_bmp(layout))) {
            perror(s.name);
            return 1;
        }
    }
    return 0;
}
