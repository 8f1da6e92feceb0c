// With the setting summary_at_exit = 1 the stand-in also prints its summary
// when the program ends by itself (exit, or a return from main), in the same
// form as at the end of a frame budget, so that a run that stops after a
// failed set-up can be checked for leaks like one that runs to its budget.
// With journal_at_exit = 1 it prints the call journal too, so that a test
// can learn which platform operations a run went through.
//
// The handler is registered again at every pf_mpi_sys_exit: handlers run in
// reverse order of registration, so the first to run was registered after
// every module's state it reads had been built, and that state is still
// alive when it runs (state built later would already be destroyed).
#include <cstdio>
#include <cstdlib>
#include <string>

#include "core/media.h"
#include "core/settings.h"
#include "pf_host/test_api.h"

namespace pfh
{
namespace
{

bool g_printed = false;

void print_exit_summary()
{
    if (g_printed) {
        return;
    }
    g_printed = true;
    std::string s = "frames taken: " + std::to_string(frames_taken()) + "\n" + summary();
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

struct Hooks {
    Hooks()
    {
        on_sys_exit([] {
            if (setting_u64("summary_at_exit", 0) == 1) {
                atexit(print_exit_summary);
            }
        });
    }
} hooks;

} // namespace
} // namespace pfh
