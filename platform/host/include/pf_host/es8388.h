// The es8388 audio codec's device model ("/dev/es8388"): what it received.
// Faults: a request answers -1 (EIO) through
// pfh::inject_fault("dev:/dev/es8388:ioctl", n, code); an open fails through
// "dev:/dev/es8388:open".
#pragma once

#include <cstdint>
#include <vector>

namespace pfh
{

constexpr const char *kCodecChipPath = "/dev/es8388";

struct CodecRequest {
    uint32_t request; // as received
    uint32_t nr;      // its number (low byte)
    uint32_t arg;     // the argument word as received
    int result;       // what the model answered
};

std::vector<CodecRequest> es8388_requests();
std::vector<int> es8388_open_flags();
uint32_t es8388_open_count(); // descriptors open now
// The last argument word the chip accepted for request number `nr` since
// its last reset request (or the model's reset); 0xFFFFFFFF if none.
uint32_t es8388_setting(uint32_t nr);

} // namespace pfh
