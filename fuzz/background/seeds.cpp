// Writes the background check's seed corpus into the directory given as the
// only argument: small JPEG and PNG pictures, and the same with headers that
// claim pictures far beyond the bounds.
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

namespace
{

// Encodes small gradient pictures in memory, then patches copies of the finished files so that
// their headers name other sizes. main passes the pictures through the encoder, sends some of the
// resulting bytes through claiming, and hands the seeds to put one by one. Encoding has to come
// first, because the patched seeds are made from encoded bytes and not from pixels.
cv::Mat picture(int width, int height)
{
    cv::Mat m(height, width, CV_8UC3);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            m.at<cv::Vec3b>(y, x) = cv::Vec3b(static_cast<uint8_t>(x * 9), static_cast<uint8_t>(y * 7), 90);
        }
    }
    return m;
}

bool put(const std::string &path, const std::vector<uint8_t> &bytes)
{
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char *>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(f);
}

// The same file with its first frame header (JPEG) or IHDR (PNG) claiming
// width x height.
std::vector<uint8_t> claiming(std::vector<uint8_t> v, uint32_t width, uint32_t height)
{
    // The PNG signature takes 8 bytes and the IHDR length and type take 8 more, so the width
    // starts at byte 16 and the height at byte 20, both big-endian: 4096 becomes 00 00 10 00.
    if (v.size() > 24 && v[0] == 0x89) {
        for (int i = 0; i < 4; ++i) {
            v[16 + i] = static_cast<uint8_t>(width >> (24 - 8 * i));
            v[20 + i] = static_cast<uint8_t>(height >> (24 - 8 * i));
        }
        return v;
    }
    // After the marker FF C0 come two length bytes and one precision byte, which puts the height
    // at i + 5 and the width at i + 7. The loop bound keeps i + 8 inside the data.
    for (size_t i = 0; i + 9 < v.size(); ++i) {
        if (v[i] == 0xFF && v[i + 1] == 0xC0) {
            v[i + 5] = static_cast<uint8_t>(height >> 8);
            v[i + 6] = static_cast<uint8_t>(height);
            v[i + 7] = static_cast<uint8_t>(width >> 8);
            v[i + 8] = static_cast<uint8_t>(width);
            break;
        }
    }
    return v;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 2) {
        fprintf(stderr, "usage: %s DIR\n", argv[0]);
        return 2;
    }
    const std::string dir = argv[1];
    std::vector<uint8_t> jpg, png, progressive;
    if (!cv::imencode(".jpg", picture(24, 16), jpg) || !cv::imencode(".png", picture(12, 9), png) ||
        !cv::imencode(".jpg", picture(16, 16), progressive, {cv::IMWRITE_JPEG_PROGRESSIVE, 1})) {
        fprintf(stderr, "encoding failed\n");
        return 1;
    }
    const std::pair<const char *, std::vector<uint8_t>> seeds[] = {
        {"small.jpg", jpg},
        {"small.png", png},
        {"progressive.jpg", progressive},
        {"claims_65000x16500.jpg", claiming(jpg, 65000, 16500)},
        {"claims_4097x16.jpg", claiming(jpg, 4097, 16)},
        {"claims_4096x4096.png", claiming(png, 4096, 4096)},
    };
    for (const auto &s : seeds) {
        if (!put(dir + "/" + s.first, s.second)) {
            perror(s.first);
            return 1;
        }
    }
    return 0;
}
