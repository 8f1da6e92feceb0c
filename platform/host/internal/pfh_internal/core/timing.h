// Real time the stand-in spends on its own heavier work (rendering frames,
// scaling them, copying shown frames, drawing jobs, running the engine),
// per module, so that a benchmark of the real program can tell the system's
// own time from the stand-in's. Printed in the summary as
//   stand-in time <module>: <microseconds> us, <scopes> calls
// Internal to platform/host.
#pragma once

#include <chrono>
#include <cstdint>

namespace pfh
{

// Adds the time from its construction to its destruction to the module's
// total. `module` must be a string literal.
class Timed
{
  public:
    explicit Timed(const char *module) : module_(module), start_(std::chrono::steady_clock::now()) {}
    ~Timed();
    Timed(const Timed &) = delete;
    Timed &operator=(const Timed &) = delete;

  private:
    const char *module_;
    std::chrono::steady_clock::time_point start_;
};

} // namespace pfh
