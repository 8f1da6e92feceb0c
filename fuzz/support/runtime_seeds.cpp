// Writes the seed corpora of the runtime's fuzz targets; the corpus is
// chosen by the directory's name (the last argument).
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace
{

// Builds small binary inputs in memory and writes each as seed<n> into the target directory,
// replacing a file of that name. A path containing detect_result gets four header-plus-table
// inputs from detect_seed; any other path gets eight byte patterns that differ only in their first
// byte.
void put(const std::string &dir, int n, const std::vector<uint8_t> &bytes)
{
    std::string p = dir + "/seed" + std::to_string(n);
    FILE *f = fopen(p.c_str(), "wb");
    if (f != nullptr) {
        fwrite(bytes.data(), 1, bytes.size(), f);
        fclose(f);
    }
}

void le32(std::vector<uint8_t> &v, uint32_t x)
{
    for (int i = 0; i < 4; ++i) {
        v.push_back(static_cast<uint8_t>(x >> (8 * i)));
    }
}

// Header as the detection fuzzer reads it, then a count header and rows.
std::vector<uint8_t> detect_seed(uint8_t chn_mode, uint8_t class_num, uint16_t width, uint32_t count)
{
    // Bytes per row, four per column, rounded up to 16: width 200 gives 800.
    uint16_t stride = static_cast<uint16_t>((width * 4 + 15) / 16 * 16);
    std::vector<uint8_t> v = {chn_mode, class_num, 6, 0, 100, 1};
    v.push_back(static_cast<uint8_t>(width));
    v.push_back(static_cast<uint8_t>(width >> 8));
    v.push_back(static_cast<uint8_t>(stride));
    v.push_back(static_cast<uint8_t>(stride >> 8));
    uint32_t chn = chn_mode == 0 ? 1 : class_num;
    // One 4-byte count per channel, rounded up to 32 bytes: 80 channels take 320, one takes 32.
    // Only the first count is set; the rest stay zero.
    uint32_t header = (chn * 4 + 31) / 32 * 32;
    le32(v, count);
    for (uint32_t i = 4; i < header; i += 4) {
        le32(v, 0);
    }
    for (uint32_t k = 0; k < 6; ++k) {
        for (uint32_t i = 0; i < stride / 4u; ++i) {
            // With 4096 as 1.0, rows 0 to 3 start at 10, 30, 50 and 70 and climb by 3 per column;
            // row 4 falls steadily, row 5 cycles 0, 1, 2.
            int32_t val = k < 4    ? static_cast<int32_t>((10 + i * 3 + k * 20) * 4096)
                          : k == 4 ? static_cast<int32_t>((1 << 20) - i * 1000)
                                   : static_cast<int32_t>((i % 3) * 4096);
            le32(v, static_cast<uint32_t>(val));
        }
    }
    return v;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc < 2) {
        return 1;
    }
    std::string dir = argv[argc - 1];
    if (dir.find("detect_result") != std::string::npos) {
        put(dir, 0, detect_seed(1, 80, 16, 3));
        put(dir, 1, detect_seed(0, 80, 16, 5));
        put(dir, 2, detect_seed(1, 2, 200, 150));
        put(dir, 3, detect_seed(0, 1, 8, 0));
    } else {
        for (int t = 0; t < 8; ++t) {
            std::vector<uint8_t> v = {static_cast<uint8_t>(t), 15, 3, 2, 1, 0x35, 0x12, 0x07};
            for (int i = 0; i < 300; ++i) {
                v.push_back(static_cast<uint8_t>(i * 13));
            }
            put(dir, t, v);
        }
    }
    return 0;
}
