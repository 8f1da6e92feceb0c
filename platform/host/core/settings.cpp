// Settings file: one "key = value" a line; '#' starts a comment. The key
// "fault" may repeat: "fault = <operation> <nth> <code>" arms a fault at
// start-up (code in decimal or 0x hexadecimal).
#include "pfh_internal/core/settings.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <unistd.h>
#include <vector>

#include "pf_host/test_api.h"
#include "pfh_internal/core/core.h"

namespace pfh
{
namespace
{

// Reads the settings file once, keeps its values for the whole process, arms the faults it lists,
// and counts frames against a budget that can end the run. Lookups go through load(), which does
// its work on the first call and returns at once on later ones. Values, the loaded flag and the
// frame count sit in one Store, used under state_lock(). Functions here call one another with that
// lock held, so it must let one thread lock it again.
constexpr const char *kEnv = "VORNEL_HOST_SETTINGS";
constexpr int kKilledStatus = 137; // 128 + SIGKILL

struct Store {
    bool loaded = false;
    std::map<std::string, std::string> values;
    std::vector<std::string> faults;
    uint64_t taken = 0;
};

// Built on first use and never destroyed, so static constructors in other files and handlers that
// run at exit can both reach it.
Store &store()
{
    static Store *s = new Store;
    return *s;
}

std::string trim(const std::string &s)
{
    size_t b = s.find_first_not_of(" \t\r");
    size_t e = s.find_last_not_of(" \t\r");
    return b == std::string::npos ? std::string() : s.substr(b, e - b + 1);
}

void arm(const std::string &line)
{
    std::istringstream in(line);
    std::string op, code;
    long nth = 0;
    if (!(in >> op >> nth >> code) || nth < 1) {
        fprintf(stderr, "pf_host: settings: bad fault \"%s\"\n", line.c_str());
        return;
    }
    char *end = nullptr;
    // Base 0 reads "0x10" as 16 and "010" as 8. Text left over after the number refuses the whole
    // fault.
    unsigned long c = strtoul(code.c_str(), &end, 0);
    if (end == code.c_str() || *end != '\0' || c > 0xFFFFFFFFul) {
        fprintf(stderr, "pf_host: settings: bad fault code \"%s\"\n", code.c_str());
        return;
    }
    inject_fault(op, static_cast<int>(nth), static_cast<int32_t>(static_cast<uint32_t>(c)));
}

void load()
{
    Store &s = store();
    if (s.loaded) {
        return;
    }
    // Set before the file is opened, so a missing or unreadable file is reported once and not
    // tried again.
    s.loaded = true;
    const char *path = getenv(kEnv);
    if (path == nullptr || *path == '\0') {
        return;
    }
    std::ifstream f(path);
    if (!f) {
        fprintf(stderr, "pf_host: settings file \"%s\" cannot be read; using defaults\n", path);
        return;
    }
    std::string line;
    int n = 0;
    while (std::getline(f, line)) {
        ++n;
        // The line is cut at its first '#' and split at its first '=': "a = b = c # note" gives
        // key "a" and value "b = c". A repeated key keeps its last value, while "fault" lines are
        // all kept.
        std::string l = trim(line.substr(0, line.find('#')));
        if (l.empty()) {
            continue;
        }
        size_t eq = l.find('=');
        if (eq == std::string::npos) {
            fprintf(stderr, "pf_host: settings line %d ignored: no '='\n", n);
            continue;
        }
        std::string key = trim(l.substr(0, eq));
        std::string value = trim(l.substr(eq + 1));
        if (key == "fault") {
            s.faults.push_back(value);
        } else {
            s.values[key] = value;
        }
    }
    for (const std::string &line : s.faults) {
        arm(line);
    }
}

} // namespace

std::string setting(const std::string &key, const std::string &def)
{
    Guard g(state_lock());
    load();
    auto it = store().values.find(key);
    return it == store().values.end() ? def : it->second;
}

uint64_t setting_u64(const std::string &key, uint64_t def)
{
    std::string v = setting(key);
    // An empty value, as a line "key =" leaves, gives the default without a message.
    if (v.empty()) {
        return def;
    }
    char *end = nullptr;
    unsigned long long n = strtoull(v.c_str(), &end, 0);
    if (end == v.c_str() || *end != '\0' || v[0] == '-') {
        fprintf(stderr, "pf_host: setting %s=\"%s\" is no number; using %llu\n", key.c_str(), v.c_str(),
                static_cast<unsigned long long>(def));
        return def;
    }
    return n;
}

uint64_t frame_budget()
{
    return setting_u64("frame_budget", 0);
}

void frame_taken()
{
    Guard g(state_lock());
    ++store().taken;
}

void frame_request()
{
    Guard g(state_lock());
    uint64_t budget = frame_budget();
    // With a budget of 3, requests pass while 0, 1 or 2 frames are taken; the request after the
    // third ends the run.
    if (budget == 0 || store().taken < budget) {
        return;
    }
    print_exit_report();
    _exit(kKilledStatus);
}

void print_exit_report()
{
    Guard g(state_lock());
    std::string s = "frames taken: " + std::to_string(store().taken) + "\n" + summary();
    // Standard output goes first so that earlier output is not lost: _exit() in frame_request()
    // flushes no stdio buffers.
    fflush(stdout);
    fprintf(stderr, "== pf_host summary ==\n%s== end of summary ==\n", s.c_str());
    if (setting_u64("journal_at_exit", 0) == 1) {
        fprintf(stderr, "== pf_host journal ==\n");
        for (const std::string &l : journal_lines()) {
            fprintf(stderr, "%s\n", l.c_str());
        }
        fprintf(stderr, "== end of journal ==\n");
    }
    fflush(stderr);
}

uint64_t frames_taken()
{
    Guard g(state_lock());
    return store().taken;
}

void set_setting(const std::string &key, const std::string &value)
{
    Guard g(state_lock());
    // Loading first keeps a later first load from overwriting the value set here.
    load();
    if (value.empty()) {
        store().values.erase(key);
    } else {
        store().values[key] = value;
    }
}

void settings_install()
{
    Guard g(state_lock());
    load();
}

namespace
{
struct Hooks {
    Hooks()
    {
        // Faults armed by the file are for the whole run; a test reset
        // clears them like any other.
        settings_install();
        // Only the count restarts; the values and the loaded flag stay, so a reset does not read
        // the file again.
        on_reset([] { store().taken = 0; });
    }
} hooks;
} // namespace

} // namespace pfh
