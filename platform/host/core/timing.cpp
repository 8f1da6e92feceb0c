/*
 * Adds up the time spent in Timed scopes by module and prints the totals in the summary. A scope's
 * destructor does the adding under state_lock(), which the caller may already hold.
 */
#include "pfh_internal/core/timing.h"

#include <map>
#include <string>

#include "pfh_internal/core/core.h"

namespace pfh
{
namespace
{

struct Total {
    uint64_t ns = 0;
    uint64_t calls = 0;
};

std::map<std::string, Total> &totals()
{
    static auto *t = new std::map<std::string, Total>; // read by the summary at exit
    return *t;
}

struct Hooks {
    Hooks()
    {
        on_reset([] { totals().clear(); });
        on_summary([](std::string &s) {
            uint64_t all = 0;
            for (const auto &[module, t] : totals()) {
                s += "stand-in time " + module + ": " + std::to_string(t.ns / 1000) + " us, " +
                     std::to_string(t.calls) + " calls\n";
                all += t.ns;
            }
            // Nanoseconds are summed before dividing, so two modules of 1600 ns show 1 us each but
            // 3 us in total.
            s += "stand-in time total: " + std::to_string(all / 1000) + " us\n";
        });
    }
} hooks;

} // namespace

Timed::~Timed()
{
    // The clock is read before the lock is taken, so waiting for it is not counted.
    const auto ns =
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start_);
    Guard g(state_lock());
    Total &t = totals()[module_];
    t.ns += static_cast<uint64_t>(ns.count());
    ++t.calls;
}

} // namespace pfh
