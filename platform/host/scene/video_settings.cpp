#include "scene/video_settings.h"

namespace pfh
{

const VideoSettings &video_settings()
{
    static const VideoSettings s = [] {
        VideoSettings v;
        return v;
    }();
    return s;
}

} // namespace pfh
