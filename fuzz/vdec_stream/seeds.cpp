// Seeds for the stream fuzz target: short streams of each payload with the
// two leading choice bytes.
#include <string>

#include "../support/seed_file.h"
#include "../support/vdec_seed_streams.h"

// Prefixes each sample stream with a payload index and a read-size byte, then saves it; one failed
// write makes the exit status 1.
int main(int argc, char **argv)
{
    if (argc < 2) {
        return 1;
    }
    const std::string dir = argv[argc - 1];
    bool ok = true;
    auto save = [&](const std::string &name, uint8_t payload, uint8_t read,
                    const std::vector<uint8_t> &body) {
        std::vector<uint8_t> all = {payload, read};
        all.insert(all.end(), body.begin(), body.end());
        ok &= fuzz_seeds::write(dir, name, all);
    };
    const fuzz_seeds::VdecStreams s = fuzz_seeds::vdec_seed_streams(20, 20, 20);
    save("h264_frames", 0, 90, s.h264);
    // The target reads 1 + 7 % 200 = 8 bytes at a time, so each 26-byte unit is split across
    // reads.
    save("h264_small_reads", 0, 7, s.h264);
    save("h265_frames", 1, 120, s.h265);
    save("jpeg_frames", 2, 30, s.jpeg);
    save("mjpeg_no_soi", 3, 16, std::vector<uint8_t>(64, 0x55));
    return ok ? 0 : 1;
}
