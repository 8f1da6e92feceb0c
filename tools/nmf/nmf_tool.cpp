// nmf_tool: writes compiled network model images from the builder's ready-
// made descriptions, optionally broken by patches, and the fuzz seed corpus.
//
//   nmf_tool write <minimal|detector|multi> <out.nmf> [--max-boxes N]
//            [--u8|--u16|--u32 OFFSET=VALUE]... [--keep-checksum]
//   nmf_tool seeds <dir>
//   nmf_tool checksum <file.nmf>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "nmf/nmf_builder.h"

namespace
{

// Returns 2 so that callers can print the help and exit in one statement. Status 1 is kept for
// failed reads and writes and for a checksum mismatch.
int usage()
{
    fprintf(stderr, "usage: nmf_tool write <minimal|detector|multi> <out.nmf> [--max-boxes N]\n"
                    "                [--u8|--u16|--u32 OFFSET=VALUE]... [--keep-checksum]\n"
                    "       nmf_tool seeds <dir>\n"
                    "       nmf_tool checksum <file.nmf>\n");
    return 2;
}

// Base 0 lets the prefix choose the radix: "0x10" gives 16, "16" gives 16 and "010" gives 8. Empty
// text, trailing characters and overflow all return false, but v may already have been overwritten
// by then.
bool parse_u64(const char *s, unsigned long long &v)
{
    char *end = nullptr;
    // strtoull sets errno on overflow but does not clear it on success, so a stale value would
    // look like a failure.
    errno = 0;
    v = strtoull(s, &end, 0);
    return errno == 0 && end != s && *end == '\0';
}

bool write_file(const std::string &path, const std::vector<uint8_t> &img)
{
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char *>(img.data()), static_cast<std::streamsize>(img.size()));
    // Closing before the test flushes buffered data, so the single check below covers a failed
    // open, write or flush.
    f.close();
    if (!f) {
        fprintf(stderr, "nmf_tool: cannot write %s\n", path.c_str());
        return false;
    }
    return true;
}

// Only "detector" uses max_boxes; the other kinds ignore it. An unknown name returns false and
// leaves d untouched.
bool named_desc(const std::string &name, uint32_t max_boxes, nmf::Desc &d)
{
    if (name == "minimal") {
        d = nmf::minimal_desc();
    } else if (name == "detector") {
        d = nmf::detector_desc(max_boxes);
    } else if (name == "multi") {
        d = nmf::multi_desc();
    } else {
        return false;
    }
    return true;
}

int cmd_write(int argc, char **argv)
{
    if (argc < 4) {
        return usage();
    }
    std::string kind = argv[2];
    std::string out = argv[3];
    unsigned long long max_boxes = 256;
    bool keep_checksum = false;
    std::vector<nmf::Patch> patches;
    // Options are parsed completely before anything is written, so a usage error leaves an
    // existing output file alone. An option that lacks its value as the last argument falls
    // through to the final else.
    for (int i = 4; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--keep-checksum") {
            keep_checksum = true;
        } else if (a == "--max-boxes" && i + 1 < argc) {
            if (!parse_u64(argv[++i], max_boxes) || max_boxes == 0 || max_boxes > 65535) {
                return usage();
            }
        } else if ((a == "--u8" || a == "--u16" || a == "--u32") && i + 1 < argc) {
            std::string patch = argv[++i];
            size_t eq = patch.find('=');
            unsigned long long at = 0, v = 0;
            if (eq == std::string::npos || !parse_u64(patch.substr(0, eq).c_str(), at) ||
                !parse_u64(patch.substr(eq + 1).c_str(), v)) {
                return usage();
            }
            if (a == "--u8") {
                // The cast keeps only the low bits that fit the chosen width, so --u8 4=0x1ff
                // patches in 0xff.
                patches.push_back(nmf::u8_at(at, static_cast<uint8_t>(v)));
            } else if (a == "--u16") {
                patches.push_back(nmf::u16_at(at, static_cast<uint16_t>(v)));
            } else {
                patches.push_back(nmf::u32_at(at, static_cast<uint32_t>(v)));
            }
        } else {
            return usage();
        }
    }
    // The whole patch list goes into one of two fields, so --keep-checksum affects every patch
    // wherever it stands on the command line.
    nmf::Desc d;
    if (!named_desc(kind, static_cast<uint32_t>(max_boxes), d)) {
        return usage();
    }
    (keep_checksum ? d.after_checksum_patches : d.patches) = patches;
    return write_file(out, nmf::build(d)) ? 0 : 1;
}

int cmd_seeds(const std::string &dir)
{
    // Stops at the first failed write; seeds written before it stay in the directory.
    for (const auto &[name, d] : nmf::seed_descs()) {
        if (!write_file(dir + "/" + name + ".nmf", nmf::build(d))) {
            return 1;
        }
    }
    return 0;
}

int cmd_checksum(const std::string &path)
{
    std::ifstream f(path, std::ios::binary);
    if (!f) {
        fprintf(stderr, "nmf_tool: cannot read %s\n", path.c_str());
        return 1;
    }
    std::vector<uint8_t> img((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    // The recomputation works on a copy, which keeps the stored value for comparison and leaves
    // the file unchanged.
    std::vector<uint8_t> fixed = img;
    if (!nmf::fix_checksum(fixed)) {
        fprintf(stderr, "nmf_tool: %s: header range does not fit the file\n", path.c_str());
        return 1;
    }
    // Reads the first four bytes as a little-endian word: 78 56 34 12 becomes 0x12345678. It does
    // no size check and is used only after fix_checksum has succeeded.
    auto word = [](const std::vector<uint8_t> &v) {
        return uint32_t(v[0]) | uint32_t(v[1]) << 8 | uint32_t(v[2]) << 16 | uint32_t(v[3]) << 24;
    };
    printf("stored 0x%08x computed 0x%08x %s\n", word(img), word(fixed),
           word(img) == word(fixed) ? "ok" : "MISMATCH");
    return word(img) == word(fixed) ? 0 : 1;
}

} // namespace

int main(int argc, char **argv)
{
    // cmd_write checks its own argument count because its options vary; the other two commands
    // need exactly one operand.
    if (argc >= 2 && strcmp(argv[1], "write") == 0) {
        return cmd_write(argc, argv);
    }
    if (argc == 3 && strcmp(argv[1], "seeds") == 0) {
        return cmd_seeds(argv[2]);
    }
    if (argc == 3 && strcmp(argv[1], "checksum") == 0) {
        return cmd_checksum(argv[2]);
    }
    return usage();
}
