// Seeds for the stream fuzz target: short streams of each payload, framed
// as the encoder writes them, with the two leading choice bytes.
#include <cstdio>
#include <string>
#include <vector>

namespace
{

using Bytes = std::vector<uint8_t>;

void unit(Bytes &out, std::initializer_list<uint8_t> header)
{
    out.insert(out.end(), {0x00, 0x00, 0x00, 0x01});
    out.insert(out.end(), header);
    for (int i = 0; i < 20; ++i) {
        out.push_back(static_cast<uint8_t>(0x41 + i));
    }
}

void save(const std::string &dir, const std::string &name, uint8_t payload, uint8_t read, const Bytes &body)
{
    Bytes all = {payload, read};
    all.insert(all.end(), body.begin(), body.end());
    FILE *f = fopen((dir + "/" + name).c_str(), "wb");
    if (f != nullptr) {
        fwrite(all.data(), 1, all.size(), f);
        fclose(f);
    }
}

} // namespace

int main(int argc, char **argv)
{
    if (argc < 2) {
        return 1;
    }
    const std::string dir = argv[argc - 1];
    Bytes h264;
    Bytes h265;
    Bytes jpeg;
    for (int pic = 0; pic < 4; ++pic) {
        if (pic == 0) {
            unit(h264, {0x67, 0x4D});
            unit(h264, {0x68, 0xEE});
            unit(h265, {0x40, 0x01});
            unit(h265, {0x42, 0x01});
        }
        unit(h264, {static_cast<uint8_t>(pic == 0 ? 0x65 : 0x41), 0x88});
        unit(h265, {static_cast<uint8_t>(pic == 0 ? 19 << 1 : 1 << 1), 0x01, 0xAF});
        jpeg.insert(jpeg.end(),
                    {0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x06, 0xFF, 0xD9, 0x01, 0x02, 0x10, 0xFF, 0xD9});
    }
    save(dir, "h264_frames", 0, 90, h264);
    save(dir, "h264_small_reads", 0, 7, h264);
    save(dir, "h265_frames", 1, 120, h265);
    save(dir, "jpeg_frames", 2, 30, jpeg);
    save(dir, "mjpeg_no_soi", 3, 16, Bytes(64, 0x55));
    return 0;
}
