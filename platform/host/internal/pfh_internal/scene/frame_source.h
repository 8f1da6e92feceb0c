// The capture stand-in's frame sources: one small interface, three kinds
// (synthetic scene, raw NV21 file, test callback). Internal to platform/host.
#pragma once

#include <cstdint>
#include <memory>

namespace pfh
{

class FrameSource
{
  public:
    virtual ~FrameSource() = default;
    // Fills one NV21 picture of width x height (even), rows `stride` apart;
    // the V/U plane follows the Y plane at stride * height.
    virtual void fill(uint8_t *nv21, uint32_t width, uint32_t height, uint32_t stride, uint32_t serial) = 0;
};

// The source every capture channel films; never null.
FrameSource &current_source();

} // namespace pfh
