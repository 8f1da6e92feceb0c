#include "pfh_internal/core/core.h"

#include <map>
#include <vector>

#include "pf_host/test_api.h"

namespace pfh
{
namespace
{

constexpr size_t kJournalMax = 4096;
// Room kept in each journal slot: the stand-in's lines are shorter, so once
// made, logging a call allocates nothing (a leak checker that compares
// allocations with frees around each call would otherwise see the journal
// filling up as a leak).
constexpr size_t kJournalLine = 96;

// The last kJournalMax lines, oldest first from `head`.
struct Journal {
    std::vector<std::string> slot;
    size_t head = 0;
    size_t count = 0;
    Journal() : slot(kJournalMax)
    {
        for (std::string &s : slot) {
            s.reserve(kJournalLine);
        }
    }
    void add(const std::string &line)
    {
        if (count < slot.size()) {
            slot[(head + count) % slot.size()].assign(line);
            ++count;
        } else {
            slot[head].assign(line);
            head = (head + 1) % slot.size();
        }
    }
    void clear()
    {
        head = 0;
        count = 0;
    }
    std::vector<std::string> lines() const
    {
        std::vector<std::string> out;
        out.reserve(count);
        for (size_t i = 0; i < count; ++i) {
            out.push_back(slot[(head + i) % slot.size()]);
        }
        return out;
    }
};

struct Fault {
    int remaining; // uses left before it fires
    int32_t code;
};

struct Core {
    Journal journal;
    std::map<std::string, uint64_t> counts;
    std::multimap<std::string, Fault> faults;
    std::vector<std::function<void()>> resets;
    std::vector<std::function<void(std::string &)>> summaries;
};

Core &core()
{
    static Core *c = new Core; // never destroyed: modules may log at exit
    return *c;
}

} // namespace

std::recursive_mutex &state_lock()
{
    static std::recursive_mutex *m = new std::recursive_mutex;
    return *m;
}

void journal(const std::string &line)
{
    Guard g(state_lock());
    Core &c = core();
    c.journal.add(line);
}

int32_t enter(const char *op)
{
    Guard g(state_lock());
    Core &c = core();
    std::string name(op);
    ++c.counts[name];
    journal(name);
    // Every armed fault of this operation counts this use, so faults armed
    // together for uses 1 and 2 fire on uses 1 and 2.
    int32_t code = 0;
    bool fired = false;
    auto range = c.faults.equal_range(name);
    for (auto it = range.first; it != range.second;) {
        if (--it->second.remaining == 0) {
            if (!fired) {
                code = it->second.code;
                fired = true;
            }
            it = c.faults.erase(it);
        } else {
            ++it;
        }
    }
    if (fired) {
        journal(name + " -> injected fault");
    }
    return code;
}

void on_reset(std::function<void()> fn)
{
    Guard g(state_lock());
    core().resets.push_back(std::move(fn));
}

void on_summary(std::function<void(std::string &)> fn)
{
    Guard g(state_lock());
    core().summaries.push_back(std::move(fn));
}

void reset_all()
{
    Guard g(state_lock());
    for (auto &fn : core().resets) {
        fn();
    }
    Core &c = core();
    c.journal.clear();
    c.counts.clear();
    c.faults.clear();
}

void reset()
{
    reset_all();
}

void inject_fault(const std::string &op, int nth, int32_t code)
{
    Guard g(state_lock());
    core().faults.emplace(op, Fault{nth < 1 ? 1 : nth, code});
}

void clear_faults()
{
    Guard g(state_lock());
    core().faults.clear();
}

uint64_t call_count(const std::string &op)
{
    Guard g(state_lock());
    auto it = core().counts.find(op);
    return it == core().counts.end() ? 0 : it->second;
}

std::vector<std::string> journal_lines()
{
    Guard g(state_lock());
    return core().journal.lines();
}

std::string summary()
{
    Guard g(state_lock());
    std::string s;
    for (auto &fn : core().summaries) {
        fn(s);
    }
    return s;
}

} // namespace pfh
