// The stand-in's clock. Paced (the default): real monotonic time, and a
// wait sleeps. Virtual (tests): time stands still until something waits,
// and a wait moves it forward at once, so a 200 ms time-out costs nothing.
#pragma once

#include <cstdint>

namespace pfh
{

void use_virtual_clock(bool on);
bool clock_is_virtual();
// Microseconds since the clock's start (virtual: since the last reset).
uint64_t clock_now_us();
// Returns when `t_us` is reached: virtual time jumps there, paced time
// sleeps. Call without the state lock held when paced.
void clock_wait_until(uint64_t t_us);
// Virtual clock only: moves time forward.
void clock_advance_us(uint64_t us);

} // namespace pfh
