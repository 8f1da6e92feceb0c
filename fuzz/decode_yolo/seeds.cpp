// Writes the seed corpus of the YOLO decoder fuzz target into the folder
// given as the only argument: valid parameters for each decoder with a few
// strong detections, and a few with one header fault each.
#include <cstdio>
#include <string>
#include <vector>

#include "decode_yolo_input.h"

namespace
{

bool write_seed(const std::string &dir, const std::string &name, const std::vector<unsigned char> &bytes)
{
    std::string path = dir + "/" + name;
    FILE *f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) {
        return false;
    }
    bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    return std::fclose(f) == 0 && ok;
}

std::vector<unsigned char> seed(unsigned char kind, unsigned char classes, unsigned char boxes,
                                unsigned char faults, unsigned char body_byte)
{
    // kind, classes, boxes, grids w x3, grids h x3, image 416 x 416 (17 x
    // 24 = 408 is close enough), conf 0.5, nms 0.3, faults, work, results,
    // bias seeds.
    std::vector<unsigned char> h = {kind, classes, boxes, 2,      4, 8, 2,  4, 8,  24,
                                    24,   120,     72,    faults, 0, 0, 16, 8, 32, 16};
    static_assert(decode_yolo_fuzz::kHeaderLen == 20, "header layout");
    for (int i = 0; i < 256; ++i) {
        h.push_back(static_cast<unsigned char>(body_byte + i * 37));
    }
    return h;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <seed dir>\n", argv[0]);
        return 2;
    }
    std::string dir = argv[1];
    bool ok = true;
    ok &= write_seed(dir, "yolov3_valid", seed(0, 3, 2, 0, 0x40));
    ok &= write_seed(dir, "yolov3_one_row_more", seed(0, 3, 2, 0x03, 0x11));
    ok &= write_seed(dir, "yolov1_valid", seed(1, 4, 2, 0, 0x7F));
    ok &= write_seed(dir, "yolov1_width_short", seed(1, 4, 2, 0x03, 0x22));
    ok &= write_seed(dir, "yolov2_valid", seed(2, 5, 5, 0, 0x05));
    ok &= write_seed(dir, "yolov2_unaligned", seed(2, 5, 3, 0xC0, 0x33));
    return ok ? 0 : 1;
}
