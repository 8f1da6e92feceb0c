// Seeds of the raw image reader: a header (type, width - 1, height, flags)
// and a file that holds the whole image, half of it, or a little more.
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <fcntl.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace
{

// Rows of each plane per image row, in elements, and bytes per element.
uint64_t image_bytes(uint32_t type, uint32_t w, uint32_t h)
{
    switch (type) {
    case 2:
        return static_cast<uint64_t>(w) * (h + h / 2);
    case 3:
        return 2ull * w * h;
    case 8:
    case 9:
        return 2ull * w * h;
    case 10:
    case 11:
        return 3ull * w * h;
    case 12:
    case 13:
        return 4ull * w * h;
    case 14:
    case 15:
        return 8ull * w * h;
    default:
        return static_cast<uint64_t>(w) * h;
    }
}

bool put(const std::string &dir, int n, const std::vector<uint8_t> &bytes)
{
    std::string p = dir + "/seed" + std::to_string(n);
    int fd = open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        perror(p.c_str());
        return false;
    }
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t w = write(fd, bytes.data() + done, bytes.size() - done);
        if (w < 0 && errno == EINTR) {
            continue;
        }
        if (w <= 0) {
            perror(p.c_str());
            close(fd);
            return false;
        }
        done += static_cast<size_t>(w);
    }
    return close(fd) == 0;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc < 2) {
        fprintf(stderr, "usage: %s <dir>\n", argv[0]);
        return 1;
    }
    const struct {
        uint8_t type, w, h, flags;
        int fill; // percent of the image the file holds
    } seeds[] = {
        {0, 15, 4, 0, 100}, {2, 31, 6, 0, 100}, {2, 31, 6, 0, 50},  {3, 7, 3, 2, 120},
        {10, 9, 5, 0, 100}, {14, 3, 2, 0, 100}, {0, 15, 4, 1, 100}, {12, 255, 1, 0, 100},
    };
    int n = 0;
    for (const auto &s : seeds) {
        uint64_t len = image_bytes(s.type, s.w + 1u, s.h) * s.fill / 100;
        std::vector<uint8_t> v = {s.type, s.w, s.h, s.flags};
        for (uint64_t i = 0; i < len; ++i) {
            v.push_back(static_cast<uint8_t>(i * 31 + 7));
        }
        if (!put(argv[1], n++, v)) {
            return 1;
        }
    }
    return 0;
}
