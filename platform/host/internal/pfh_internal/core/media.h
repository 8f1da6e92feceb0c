// The media system's state, for the stand-in's media modules.
#pragma once

#include <functional>

namespace pfh
{

// Between a successful pf_mpi_sys_init and the next pf_mpi_sys_exit.
bool sys_is_up();

// Registers a media module's shut-down for pf_mpi_sys_exit (capture,
// processing, display, jobs, regions): it drops the module's channels and
// gives back every pool block reference the module holds, so that the pools
// can go down after it. Runs under the state lock; call from a static
// initialiser of the module. Test resets still use on_reset.
void on_sys_exit(std::function<void()> fn);

} // namespace pfh
