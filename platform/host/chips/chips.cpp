// The decoder and transmitter chips' device models.
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <memory>

#include "pf_host/chips.h"
#include "pfh_internal/core/core.h"
#include "pfh_internal/core/device.h"

namespace pfh
{
namespace
{

constexpr uint32_t kDecoderSetFormat = 19;
constexpr uint32_t kDecoderSetPort = 20;
constexpr uint32_t kDecoderChannels = 4;
constexpr uint32_t kTransmitterSetTiming = 0x40047301u;

// A channel counts as ready once both `format` and `port` have been set, in either order.
struct DecoderChannel {
    bool format = false;
    bool port = false;
    bool pal = false;
};

// Shared behaviour of the chip models: it counts opens, records each ioctl with its result, and
// leaves the decision on a request to answer(). Refused requests are recorded too, so a test sees
// failed attempts as well as accepted ones.
class ChipModel : public Device
{
  public:
    explicit ChipModel(const char *path) : path_(path) {}
    int open(int flags) override
    {
        Guard g(state_lock());
        open_flags.push_back(flags);
        ++open_now;
        return 0;
    }
    void close(int) override
    {
        Guard g(state_lock());
        if (open_now > 0) {
            --open_now;
        }
    }
    int ioctl(int, uint32_t request, void *arg) override
    {
        Guard g(state_lock());
        ChipRequest rec{request, {}, 0};
        // An injected fault wins over every other check, and its code only matters as non-zero:
        // the caller sees -1 with EIO. The record then has no argument bytes, as they are copied
        // in answer().
        if (enter(("dev:" + path_ + ":ioctl").c_str()) != 0) {
            rec.result = -1;
            requests.push_back(rec);
            errno = EIO;
            return -1;
        }
        if (arg == nullptr) {
            rec.result = -1;
            requests.push_back(rec);
            errno = EFAULT;
            return -1;
        }
        rec.result = answer(request, arg, &rec.arg);
        requests.push_back(rec);
        return rec.result;
    }
    // `open_now` is kept, because descriptors opened before a reset stay open and are still to be
    // closed.
    virtual void reset_state()
    {
        requests.clear();
        open_flags.clear();
    }
    std::vector<ChipRequest> requests;
    std::vector<int> open_flags;
    uint32_t open_now = 0;

  protected:
    // Called with the state lock held and a non-null `arg`. It must fill `bytes` for the record,
    // and set errno when it returns -1.
    virtual int answer(uint32_t request, void *arg, std::vector<uint8_t> *bytes) = 0;
    std::string path_;
};

class Decoder : public ChipModel
{
  public:
    Decoder() : ChipModel(kDecoderPath) {}
    void reset_state() override
    {
        ChipModel::reset_state();
        for (DecoderChannel &c : chn) {
            c = DecoderChannel{};
        }
    }
    DecoderChannel chn[kDecoderChannels];

  protected:
    // Copies kDecoderArgSize bytes before looking at the request, so the caller's buffer must be
    // that large even for a request that is refused. A bad channel or unknown request falls
    // through to EINVAL and changes no channel.
    int answer(uint32_t request, void *arg, std::vector<uint8_t> *bytes) override
    {
        const uint8_t *a = static_cast<const uint8_t *>(arg);
        bytes->assign(a, a + kDecoderArgSize);
        // Byte 0 is the channel and byte 1 the standard: {2, 1} gives channel 2 its format and
        // marks it PAL, while any other second byte clears the PAL mark.
        if (request == kDecoderSetFormat && a[0] < kDecoderChannels) {
            chn[a[0]].format = true;
            chn[a[0]].pal = a[1] == 1;
            return 0;
        }
        // Here the channel is in byte 1 and must be repeated in byte 3, with byte 0 zero: {0, 2,
        // x, 2} sets the port of channel 2, {0, 2, x, 1} is refused.
        if (request == kDecoderSetPort && a[1] < kDecoderChannels && a[0] == 0 && a[3] == a[1]) {
            chn[a[1]].port = true;
            return 0;
        }
        errno = EINVAL;
        return -1;
    }
};

class Transmitter : public ChipModel
{
  public:
    Transmitter() : ChipModel(kTransmitterPath) {}

  protected:
    // The timing word is recorded but not checked, so every value is accepted. An unknown request
    // fails with ENOTTY, where the decoder gives EINVAL.
    int answer(uint32_t request, void *arg, std::vector<uint8_t> *bytes) override
    {
        const uint8_t *a = static_cast<const uint8_t *>(arg);
        bytes->assign(a, a + sizeof(uint32_t));
        if (request == kTransmitterSetTiming) {
            return 0;
        }
        errno = ENOTTY;
        return -1;
    }
};

// Created on first call, so the device exists whenever a static initialiser asks for it.
std::shared_ptr<Decoder> &decoder()
{
    static auto *d = new std::shared_ptr<Decoder>(std::make_shared<Decoder>());
    return *d;
}

std::shared_ptr<Transmitter> &transmitter()
{
    static auto *t = new std::shared_ptr<Transmitter>(std::make_shared<Transmitter>());
    return *t;
}

struct Hooks {
    Hooks()
    {
        register_device(kDecoderPath, decoder());
        register_device(kTransmitterPath, transmitter());
        on_reset([] {
            decoder()->reset_state();
            transmitter()->reset_state();
        });
        on_summary([](std::string &s) {
            s += "decoder chip requests: " + std::to_string(decoder()->requests.size()) + "\n";
            s += "transmitter chip requests: " + std::to_string(transmitter()->requests.size()) + "\n";
        });
    }
} hooks;

} // namespace

std::vector<ChipRequest> decoder_requests()
{
    Guard g(state_lock());
    return decoder()->requests;
}
std::vector<int> decoder_open_flags()
{
    Guard g(state_lock());
    return decoder()->open_flags;
}
uint32_t decoder_open_count()
{
    Guard g(state_lock());
    return decoder()->open_now;
}
bool decoder_channel_ready(uint32_t chn)
{
    Guard g(state_lock());
    return chn < kDecoderChannels && decoder()->chn[chn].format && decoder()->chn[chn].port;
}
// The conditional covers the whole && expression: 25 only for a valid channel marked PAL, and 30
// for every other case, including a channel with no format yet or one out of range.
uint32_t decoder_channel_fps(uint32_t chn)
{
    Guard g(state_lock());
    return chn < kDecoderChannels && decoder()->chn[chn].pal ? 25 : 30;
}
std::vector<ChipRequest> transmitter_requests()
{
    Guard g(state_lock());
    return transmitter()->requests;
}
std::vector<int> transmitter_open_flags()
{
    Guard g(state_lock());
    return transmitter()->open_flags;
}
uint32_t transmitter_open_count()
{
    Guard g(state_lock());
    return transmitter()->open_now;
}

} // namespace pfh
