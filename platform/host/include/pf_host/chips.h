// The companion chips' device models: what they received. Faults: a
// request answers -1 (EIO) through pfh::inject_fault("dev:<path>:ioctl", n,
// code); an open fails through "dev:<path>:open".
#pragma once

#include <cstdint>
#include <vector>

namespace pfh
{

constexpr const char *kDecoderPath = "/dev/nvp6124_ex";
constexpr const char *kTransmitterPath = "/dev/lt8618sx";
// The decoder reads this many bytes of every request's argument.
constexpr uint32_t kDecoderArgSize = 16;

struct ChipRequest {
    uint32_t request;
    std::vector<uint8_t> arg; // the argument bytes as received
    int result;               // what the model answered
};

// Decoder ("/dev/nvp6124_ex"): requests 19 (format: channel, PAL flag,
// format code) and 20 (port: 0, channel, port code, channel).
std::vector<ChipRequest> decoder_requests();
std::vector<int> decoder_open_flags();
uint32_t decoder_open_count(); // descriptors open now
// True once decoder channel `chn` (0..3) has received both set-up
// requests; capture channels of device chn / 4 film only then.
bool decoder_channel_ready(uint32_t chn);
// Frame rate the decoder's channel was set for: 25 (PAL) or 30.
uint32_t decoder_channel_fps(uint32_t chn);

// Transmitter ("/dev/lt8618sx"): the timing request 0x40047301 with its u32.
std::vector<ChipRequest> transmitter_requests();
std::vector<int> transmitter_open_flags();
uint32_t transmitter_open_count();

} // namespace pfh
