// Capture's side of the frame road, for the processing stand-in: frames
// are made when someone waits for them (lazily, by the clock), so virtual
// time costs nothing. Internal to platform/host; call under the state lock.
#pragma once

#include <cstdint>

namespace pfh
{

// Makes the frames due by `now_us` on every filming channel and hands each
// to the processing groups bound to it. When several are due only the
// newest is made; the others count as dropped (a late reader).
void capture_pump(uint64_t now_us);
// When the next frame of any filming channel is due; UINT64_MAX if none.
uint64_t capture_next_due_us();

} // namespace pfh
