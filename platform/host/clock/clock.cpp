/*
 * Gives the program a microsecond clock that is either real, counted from start-up, or virtual, a
 * number that moves only when told to. The mode is settled on first use from the video settings
 * unless a caller has chosen it before. In virtual mode a wait returns at once after moving time
 * to its target.
 */
#include "pf_host/clock.h"

#include <atomic>
#include <chrono>
#include <thread>

#include "pfh_internal/core/core.h"
#include "pfh_internal/scene/video_settings.h"

namespace pfh
{
namespace
{

std::atomic<int> g_mode{-1}; // -1 until the settings are read; 1 virtual

bool is_virtual()
{
    int m = g_mode;
    if (m < 0) {
        int want = video_settings().virtual_clock ? 1 : 0;
        // Swaps only if the mode is still -1, so a concurrent use_virtual_clock() is not
        // overwritten.
        g_mode.compare_exchange_strong(m, want);
        return g_mode == 1;
    }
    return m == 1;
}
std::atomic<uint64_t> g_virtual_now{0};

std::chrono::steady_clock::time_point epoch()
{
    static const std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
    return start;
}

struct Hooks {
    Hooks()
    {
        (void)epoch();
        on_reset([] { g_virtual_now = 0; });
    }
} hooks;

} // namespace

void use_virtual_clock(bool on)
{
    g_mode = on ? 1 : 0;
}
bool clock_is_virtual()
{
    return is_virtual();
}

uint64_t clock_now_us()
{
    if (is_virtual()) {
        return g_virtual_now;
    }
    return static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - epoch())
            .count());
}

void clock_wait_until(uint64_t t_us)
{
    if (is_virtual()) {
        uint64_t now = g_virtual_now;
        // Time never moves backwards: waits for 100 and 200 end at 200 in either order.
        while (now < t_us && !g_virtual_now.compare_exchange_weak(now, t_us)) {
        }
        return;
    }
    uint64_t now = clock_now_us();
    if (t_us > now) {
        std::this_thread::sleep_for(std::chrono::microseconds(t_us - now));
    }
}

void clock_advance_us(uint64_t us)
{
    if (is_virtual()) {
        g_virtual_now += us;
    }
}

} // namespace pfh
