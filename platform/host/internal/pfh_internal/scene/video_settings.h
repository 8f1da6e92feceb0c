// The capture, display and clock settings of the stand-in, read once from
// the stand-in's settings file (platform/host/README.md). Internal.
#pragma once

#include <cstdint>
#include <string>

namespace pfh
{

struct VideoSettings {
    std::string frame_source = "scene"; // "scene" or "raw"
    std::string raw_file;               // NV21 frames of the capture size, for "raw"
    std::string snapshot_dir;           // empty: no PNG snapshots
    uint32_t snapshot_every = 30;       // every Nth shown frame of a window (0: only the last)
    bool virtual_clock = false;
    // chn_resize = <nth> <width>x<height>: from the nth frame a processing
    // group takes in, its channels give frames of that size, as if someone
    // had changed their size while the program runs (0: never).
    uint64_t resize_from = 0;
    uint32_t resize_width = 0;
    uint32_t resize_height = 0;
    // chn_stride_pad = <bytes>: a channel that scales its frames gives them
    // rows this much longer than the width rounded up to 16, as a platform
    // with wider line alignment would (0: none; a multiple of 16).
    uint32_t stride_pad = 0;
};

const VideoSettings &video_settings();

} // namespace pfh
