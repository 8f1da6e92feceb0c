// With the setting summary_at_exit = 1 the stand-in also prints its summary
// when the program ends by itself (exit, or a return from main), in the same
// form as at the end of a frame budget, so that a run that stops after a
// failed set-up can be checked for leaks like one that runs to its budget.
// With journal_at_exit = 1 it prints the call journal too (here and at the
// end of a frame budget), so that a test can learn which platform
// operations a run went through.
//
// The handler is registered again at every pf_mpi_sys_exit: handlers run in
// reverse order of registration, so the first to run was registered after
// every module's state it reads had been built, and that state is still
// alive when it runs (state built later would already be destroyed).
#include <cstdlib>

#include "pfh_internal/core/media.h"
#include "pfh_internal/core/settings.h"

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
    print_exit_report();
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
