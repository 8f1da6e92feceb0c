// Seeds of the SSD target: generated priors of small layers with clean
// records, one raw-prior record, and one record of each fault.
#include <string>

#include "../support/seed_file.h"
#include "decode_ssd_input.h"

int main(int argc, char **argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <seed dir>\n", argv[0]);
        return 2;
    }
    using namespace decode_ssd_fuzz;
    bool ok = true;
    // Layers: maps 1x1 to 2x2, one or two extra ratios, min 30 (nibble 0),
    // max 60 (1), ratios 2 and 3 (3, 4), steps from the xor of the two.
    auto seed = [&](const std::string &name, uint8_t classes, uint8_t mode, uint8_t fault, uint8_t body,
                    uint8_t gen_fault = kNone) {
        std::vector<uint8_t> v = {classes, mode, 8, 3, 150, 40, 0x05, fault, gen_fault};
        for (uint32_t i = 0; i < kLayers; ++i) {
            uint8_t map = static_cast<uint8_t>((i % 2) | (i % 3) << 2 | (1 + i % 2) << 4 | (i % 2) << 6);
            v.push_back(map);
            v.push_back(0x10);
            v.push_back(0x43);
        }
        static_assert(kHeaderLen == 27, "header layout");
        fuzz_seeds::append_words(v, 96,
                                 [body](uint32_t i) { return (body + i * 2654435761u) & 0x0FFFFFFFu; });
        ok &= fuzz_seeds::write(argv[1], name, v);
    };
    seed("three_classes", 2, 0x02, kNone, 1);
    seed("two_classes_clip", 1, 0x06, kNone, 2);
    seed("one_class_noflip", 0, 0x00, kNone, 3);
    seed("raw_priors", 3, 0x01, kNone, 4);
    seed("odd_offset", 2, 0xB8, kNone, 5);
    for (uint32_t f = 0; f < kFaultCount; ++f) {
        seed("fault_" + std::to_string(f), 2, 0x02, static_cast<uint8_t>(f), 6);
    }
    for (uint32_t f = 0; f < kGenFaultCount; ++f) {
        seed("prior_fault_" + std::to_string(f), 2, 0x02, kNone, 7, static_cast<uint8_t>(f));
    }
    // Found by fuzzing: a gather beyond the priors with a keep-top-k above
    // them, which the set-up would have kept within top_k.
    ok &= fuzz_seeds::write(
        argv[1], "gather_above_keep_beyond_priors",
        std::vector<uint8_t>{0x02, 0x77, 0x77, 0x77, 0x77, 0x77, 0xDB, 0x53, 0x15, 0x00, 0xB0, 0x60, 0x00,
                             0x00, 0x77, 0x43, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
                             0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
                             0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
                             0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
                             0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x3B, 0x3B,
                             0x3B, 0x3B, 0x77, 0x77, 0x77, 0x43, 0x18, 0x77});
    return ok ? 0 : 1;
}
