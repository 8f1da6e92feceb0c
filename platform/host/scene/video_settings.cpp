#include "scene/video_settings.h"

#include "core/settings.h"

namespace pfh
{

const VideoSettings &video_settings()
{
    static const VideoSettings s = [] {
        VideoSettings v;
        v.frame_source = setting("frame_source", v.frame_source);
        v.raw_file = setting("frame_file", v.raw_file);
        v.snapshot_dir = setting("snapshot_dir", v.snapshot_dir);
        v.snapshot_every = static_cast<uint32_t>(setting_u64("snapshot_every", v.snapshot_every));
        v.virtual_clock = setting("clock", "paced") == "virtual";
        return v;
    }();
    return s;
}

} // namespace pfh
