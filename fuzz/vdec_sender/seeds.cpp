// Seeds for the sender fuzz target: short streams of each payload behind the
// four choice bytes.
#include <string>

#include "../support/seed_file.h"
#include "../support/vdec_seed_streams.h"

int main(int argc, char **argv)
{
    if (argc < 2) {
        return 1;
    }
    const std::string dir = argv[argc - 1];
    bool ok = true;
    auto save = [&](const std::string &name, std::vector<uint8_t> choice, const std::vector<uint8_t> &body) {
        choice.insert(choice.end(), body.begin(), body.end());
        ok &= fuzz_seeds::write(dir, name, choice);
    };
    const fuzz_seeds::VdecStreams s = fuzz_seeds::vdec_seed_streams(8, 4, 40);
    save("h264_frames", {0, 1, 0x02, 0x00}, s.h264);
    save("h264_chunks_looped", {0, 2, 0x00, 0x64}, s.h264);
    save("h265_frames", {1, 1, 0x01, 0x00}, s.h265);
    save("jpeg_frames", {2, 1, 0x00, 0x20}, s.jpeg);
    save("mjpeg_looped", {3, 3, 0x00, 0x10}, s.jpeg);
    std::vector<uint8_t> big;
    fuzz_seeds::vdec_unit(big, {0x65, 0x88}, 500); // longer than a file is played
    save("h264_too_large", {0, 1, 0x1F, 0xFF}, big);
    save("empty_looped", {0, 3, 0x00, 0x40}, {});
    return ok ? 0 : 1;
}
