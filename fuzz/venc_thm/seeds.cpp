// Seeds for the thumbnail fuzz target: a picture with an embedded
// thumbnail, one without, an end marker before any start, no markers.
#include <cstdio>
#include <string>
#include <vector>

namespace
{

using Bytes = std::vector<uint8_t>;

void save(const std::string &dir, const std::string &name, const Bytes &b)
{
    FILE *f = fopen((dir + "/" + name).c_str(), "wb");
    if (f != nullptr) {
        fwrite(b.data(), 1, b.size(), f);
        fclose(f);
    }
}

// SOI, an application segment holding a thumbnail (SOI ... EOI) of
// `thumb` bytes, picture data, EOI.
Bytes picture(size_t thumb, size_t body)
{
    Bytes b = {0xFF, 0xD8, 0xFF, 0xE1, 0x00, 0x10};
    if (thumb >= 4) {
        b.insert(b.end(), {0xFF, 0xD8});
        b.insert(b.end(), thumb - 4, 0x33);
        b.insert(b.end(), {0xFF, 0xD9});
    }
    b.insert(b.end(), body, 0x55);
    b.insert(b.end(), {0xFF, 0xD9});
    return b;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc < 2) {
        return 1;
    }
    const std::string dir = argv[argc - 1];
    save(dir, "with_thumbnail", picture(200, 600));
    save(dir, "plain", picture(0, 300));
    Bytes early = {0x00, 0xFF, 0xD9, 0x10};
    Bytes rest = picture(64, 100);
    early.insert(early.end(), rest.begin(), rest.end());
    save(dir, "end_before_start", early);
    save(dir, "no_markers", Bytes(300, 0x42));
    return 0;
}
