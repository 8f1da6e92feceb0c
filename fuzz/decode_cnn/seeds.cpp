// Seeds of the CNN top-N target: clean records of a few shapes, and one of
// each fault.
#include <string>

#include "../support/seed_file.h"
#include "decode_cnn_input.h"

int main(int argc, char **argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <seed dir>\n", argv[0]);
        return 2;
    }
    using namespace decode_cnn_fuzz;
    bool ok = true;
    auto seed = [&](const std::string &name, uint8_t c, uint8_t num, uint8_t top, uint8_t pad,
                    uint8_t fault) {
        std::vector<uint8_t> v = {c, num, top, pad, fault};
        // Moderate scores (the target's word mapping), with ties and one
        // "negative" score that ranks first when compared unsigned.
        fuzz_seeds::append_words(v, 64,
                                 [](uint32_t i) { return 0x00010000u * (i % 7) + (i % 3 == 0 ? 5 : i); });
        ok &= fuzz_seeds::write(argv[1], name, v);
    };
    seed("ten_classes_top3", 9, 1, 2, 0, kNone);
    seed("batch_of_four", 20, 3, 4, 5, kNone);
    seed("top_all", 5, 0, 5, 0, kNone);
    for (uint32_t f = 0; f < kFaultCount; ++f) {
        seed("fault_" + std::to_string(f), 12, 1, 3, 0, static_cast<uint8_t>(f));
    }
    return ok ? 0 : 1;
}
