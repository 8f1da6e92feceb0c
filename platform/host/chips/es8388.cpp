// The es8388 audio codec's device model. Every setting is a write request of
// type 'E' carrying one u32 word; the model checks the request's encoding,
// its number and the fields the request uses, keeps the last word of each
// accepted request as the chip's setting, and clears them all on the reset
// request.
#include <cerrno>
#include <map>
#include <memory>

#include "pf_host/es8388.h"
#include "pfh_internal/core/core.h"
#include "pfh_internal/core/device.h"

namespace pfh
{
namespace
{

constexpr uint32_t kRequestBase = 0x40044500u; // write, 4 bytes, type 'E'
constexpr uint32_t kLastNr = 0x23;
constexpr uint32_t kResetNr = 0x23;

uint32_t field(uint32_t w, unsigned lo, unsigned bits)
{
    return (w >> lo) & ((1u << bits) - 1u);
}

// Whether the word's field for request `nr` holds a value the chip takes.
bool field_ok(uint32_t nr, uint32_t w)
{
    if (field(w, 0, 3) != 0) {
        return false; // one chip on this board
    }
    if (nr >= 0x0D && nr <= 0x10) {
        return field(w, 17, 8) <= 8 || (nr >= 0x0F && field(w, 17, 8) <= 192);
    }
    if (nr >= 0x12 && nr <= 0x13) {
        return field(w, 17, 8) <= 192;
    }
    if (nr >= 0x14 && nr <= 0x17) {
        return field(w, 17, 8) <= 33;
    }
    if (nr == 0x07 || nr == 0x08) {
        return field(w, 13, 3) <= 4;
    }
    return true;
}

class Es8388 : public Device
{
  public:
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
        CodecRequest rec{request, request & 0xFFu, 0, 0};
        if (enter("dev:/dev/es8388:ioctl") != 0) {
            rec.result = -1;
            requests.push_back(rec);
            errno = EIO;
            return -1;
        }
        if ((request & ~0xFFu) != kRequestBase || rec.nr > kLastNr) {
            rec.result = -1;
            requests.push_back(rec);
            errno = ENOTTY;
            return -1;
        }
        if (arg == nullptr) {
            rec.result = -1;
            requests.push_back(rec);
            errno = EFAULT;
            return -1;
        }
        rec.arg = *static_cast<const uint32_t *>(arg);
        if (!field_ok(rec.nr, rec.arg)) {
            rec.result = -1;
            requests.push_back(rec);
            errno = EINVAL;
            return -1;
        }
        if (rec.nr == kResetNr) {
            settings.clear();
        } else {
            settings[rec.nr] = rec.arg;
        }
        requests.push_back(rec);
        return 0;
    }
    void reset_state()
    {
        requests.clear();
        open_flags.clear();
        settings.clear();
    }
    std::vector<CodecRequest> requests;
    std::vector<int> open_flags;
    std::map<uint32_t, uint32_t> settings;
    uint32_t open_now = 0;
};

std::shared_ptr<Es8388> &codec()
{
    static auto *c = new std::shared_ptr<Es8388>(std::make_shared<Es8388>());
    return *c;
}

struct Hooks {
    Hooks()
    {
        register_device(kCodecChipPath, codec());
        on_reset([] { codec()->reset_state(); });
        on_summary([](std::string &s) {
            s += "codec chip requests: " + std::to_string(codec()->requests.size()) + "\n";
        });
    }
} hooks;

} // namespace

std::vector<CodecRequest> es8388_requests()
{
    Guard g(state_lock());
    return codec()->requests;
}
std::vector<int> es8388_open_flags()
{
    Guard g(state_lock());
    return codec()->open_flags;
}
uint32_t es8388_open_count()
{
    Guard g(state_lock());
    return codec()->open_now;
}
uint32_t es8388_setting(uint32_t nr)
{
    Guard g(state_lock());
    auto it = codec()->settings.find(nr);
    return it == codec()->settings.end() ? 0xFFFFFFFFu : it->second;
}

} // namespace pfh
