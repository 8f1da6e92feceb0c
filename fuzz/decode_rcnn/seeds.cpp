// Seeds of the two-stage detectors' target: both detectors with generated
// anchors over small feature maps, raw anchors, hardware-layout proposals,
// and one record of each fault.
#include <string>

#include "../support/seed_file.h"
#include "decode_rcnn_input.h"

int main(int argc, char **argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <seed dir>\n", argv[0]);
        return 2;
    }
    using namespace decode_rcnn_fuzz;
    bool ok = true;
    // mode, anchors 3x3 (or 1x1), map, min box 4, nms 0.7, no filter,
    // 16 before suppression, 8 regions, classes, conf 0.25 a step, result
    // nms 0.5, image 416 x 416, fault, min size 16, cell 16 px, ratios
    // 0.5/1/2, scales 1/8/16.
    auto seed = [&](const std::string &name, uint8_t mode, uint8_t anchors, uint8_t classes, uint8_t fault,
                    uint8_t body, uint8_t gen_fault = kNone) {
        std::vector<uint8_t> v = {mode, anchors, 0x0B, 3,     179, 0,  15,   7,    classes,  16,
                                  64,   50,      50,   fault, 16,  16, 0x24, 0x24, gen_fault};
        static_assert(kHeaderLen == 19, "header layout");
        fuzz_seeds::append_words(v, 128,
                                 [body](uint32_t i) { return (body * 977 + i * 2654435761u) & 0x0FFFFFFFu; });
        ok &= fuzz_seeds::write(argv[1], name, v);
    };
    seed("frcnn_3x3_anchors", 0, 0x0A, 2, kNone, 1);
    seed("rfcn_3x3_anchors", 1, 0x0A, 3, kNone, 2);
    seed("frcnn_one_anchor", 0, 0x00, 1, kNone, 3);
    seed("rfcn_raw_anchors", 3, 0x05, 2, kNone, 4);
    seed("frcnn_hw_proposals", 4, 0x00, 4, kNone, 5);
    seed("rfcn_hw_proposals", 5, 0x05, 5, kNone, 6);
    for (uint32_t f = 0; f < kFaultCount; ++f) {
        seed("fault_" + std::to_string(f),
             static_cast<uint8_t>(f % 2 | (f >= kRpnFaultCount && f % 4 == 1 ? 4 : 0)), 0x05, 2,
             static_cast<uint8_t>(f), 7);
    }
    for (uint32_t f = 0; f < kGenFaultCount; ++f) {
        seed("anchor_fault_" + std::to_string(f), static_cast<uint8_t>(f % 2), 0x05, 2, kNone, 8,
             static_cast<uint8_t>(f));
    }
    return ok ? 0 : 1;
}
