// Seeds for the sender fuzz target: short streams of each payload, framed
// as the encoder writes them, behind the four choice bytes.
#include <cstdio>
#include <string>
#include <vector>

namespace
{

using Bytes = std::vector<uint8_t>;

void unit(Bytes &out, std::initializer_list<uint8_t> header, size_t body)
{
    out.insert(out.end(), {0x00, 0x00, 0x00, 0x01});
    out.insert(out.end(), header);
    for (size_t i = 0; i < body; ++i) {
        out.push_back(static_cast<uint8_t>(0x41 + i % 50));
    }
}

void save(const std::string &dir, const std::string &name, Bytes choice, const Bytes &body)
{
    choice.insert(choice.end(), body.begin(), body.end());
    FILE *f = fopen((dir + "/" + name).c_str(), "wb");
    if (f != nullptr) {
        fwrite(choice.data(), 1, choice.size(), f);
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
            unit(h264, {0x67, 0x4D}, 8);
            unit(h264, {0x68, 0xEE}, 4);
            unit(h265, {0x40, 0x01}, 8);
            unit(h265, {0x42, 0x01}, 8);
        }
        unit(h264, {static_cast<uint8_t>(pic == 0 ? 0x65 : 0x41), 0x88}, 40);
        unit(h265, {static_cast<uint8_t>(pic == 0 ? 19 << 1 : 1 << 1), 0x01, 0xAF}, 40);
        jpeg.insert(jpeg.end(),
                    {0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x06, 0xFF, 0xD9, 0x01, 0x02, 0x10, 0xFF, 0xD9});
    }
    save(dir, "h264_frames", {0, 1, 0x02, 0x00}, h264);
    save(dir, "h264_chunks_looped", {0, 2, 0x00, 0x64}, h264);
    save(dir, "h265_frames", {1, 1, 0x01, 0x00}, h265);
    save(dir, "jpeg_frames", {2, 1, 0x00, 0x20}, jpeg);
    save(dir, "mjpeg_looped", {3, 3, 0x00, 0x10}, jpeg);
    Bytes big;
    unit(big, {0x65, 0x88}, 500); // longer than a file is played
    save(dir, "h264_too_large", {0, 1, 0x1F, 0xFF}, big);
    save(dir, "empty_looped", {0, 3, 0x00, 0x40}, {});
    return 0;
}
