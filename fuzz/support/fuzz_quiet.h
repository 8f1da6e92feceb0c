// One quiet switch for every fuzz target. Most inputs are refused and every
// refusal prints a line, which would bury the fuzzer's own log (and fill a
// disk in minutes), so under the fuzzer a target asks libFuzzer to hand its
// standard output and error to /dev/null (-close_fd_mask=3): the fuzzer's
// status lines and the sanitizers' reports still come out. Nothing is hidden
// when the target runs on files (reproducing an artifact), when the command
// line names -close_fd_mask itself, or when VORNEL_FUZZ_VERBOSE is set.
#pragma once

#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace fuzz_quiet
{

// True when the command line already sets the flag of `flag` ("-name=...").
inline bool has_flag(int argc, char **argv, const char *flag)
{
    const char *eq = std::strchr(flag, '=');
    size_t n = eq == nullptr ? std::strlen(flag) : static_cast<size_t>(eq - flag) + 1;
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], flag, n) == 0) {
            return true;
        }
    }
    return false;
}

inline bool runs_on_files(int argc, char **argv)
{
    for (int i = 1; i < argc; ++i) {
        struct stat st;
        if (argv[i][0] != '-' && stat(argv[i], &st) == 0 && S_ISREG(st.st_mode)) {
            return true;
        }
    }
    return false;
}

// Call from LLVMFuzzerInitialize. `defaults` are further libFuzzer flags
// the target wants unless the command line sets them.
inline void init(int *argc, char ***argv, std::initializer_list<const char *> defaults = {})
{
    static std::vector<std::string> added;
    static std::vector<char *> args;
    const char *verbose = std::getenv("VORNEL_FUZZ_VERBOSE");
    bool quiet = (verbose == nullptr || *verbose == '\0') && !runs_on_files(*argc, *argv);
    if (quiet && !has_flag(*argc, *argv, "-close_fd_mask=")) {
        added.emplace_back("-close_fd_mask=3");
    }
    for (const char *d : defaults) {
        if (!has_flag(*argc, *argv, d)) {
            added.emplace_back(d);
        }
    }
    if (added.empty()) {
        return;
    }
    // libFuzzer reads its flags from the whole command line; they go right
    // after the program name, before any corpus directory.
    args.assign(*argv, *argv + 1);
    for (std::string &a : added) {
        args.push_back(&a[0]);
    }
    args.insert(args.end(), *argv + 1, *argv + *argc);
    args.push_back(nullptr);
    *argc = static_cast<int>(args.size()) - 1;
    *argv = args.data();
}

} // namespace fuzz_quiet

// Targets that need no more than the switch define their initialiser with
// this.
#define FUZZ_QUIET_INITIALIZE(...)                                                                           \
    extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)                                             \
    {                                                                                                        \
        fuzz_quiet::init(argc, argv, {__VA_ARGS__});                                                         \
        return 0;                                                                                            \
    }
