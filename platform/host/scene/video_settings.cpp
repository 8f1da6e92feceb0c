/*
 * Collects the video options into one read-only structure. The first call to video_settings()
 * fills it: plain values replace the structure's defaults, then two helpers check the values that
 * have limits and store them only when valid, otherwise printing a message and keeping the
 * defaults. Later calls return the same object, so a setting changed after the first call has no
 * effect.
 */
#include "pfh_internal/scene/video_settings.h"

#include <cstdio>

#include "pfh_internal/core/settings.h"

namespace pfh
{

namespace
{

constexpr uint32_t kMaxSide = 8192;

void read_resize(VideoSettings *v)
{
    const std::string line = setting("chn_resize");
    if (line.empty()) {
        return;
    }
    unsigned long long nth = 0;
    unsigned w = 0, h = 0;
    char end = 0;
    // The last %c catches leftovers: "30 640x480" converts 3 items and passes, "30 640x480p"
    // converts 4 and is refused.
    if (sscanf(line.c_str(), "%llu %ux%u %c", &nth, &w, &h, &end) != 3 || nth < 1 || w == 0 || h == 0 ||
        w % 2 != 0 || h % 2 != 0 || w > kMaxSide || h > kMaxSide) {
        fprintf(stderr, "pf_host: settings: bad chn_resize \"%s\" (<nth> <even width>x<even height>)\n",
                line.c_str());
        return;
    }
    v->resize_from = nth;
    v->resize_width = w;
    v->resize_height = h;
}

void read_stride_pad(VideoSettings *v)
{
    const uint64_t pad = setting_u64("chn_stride_pad", 0);
    // Checked while still 64 bits wide, so the cast below cannot cut a large value down to a valid
    // one.
    if (pad % 16 != 0 || pad > kMaxSide) {
        fprintf(stderr, "pf_host: settings: bad chn_stride_pad %llu (a multiple of 16, at most %u)\n",
                static_cast<unsigned long long>(pad), kMaxSide);
        return;
    }
    v->stride_pad = static_cast<uint32_t>(pad);
}

} // namespace

const VideoSettings &video_settings()
{
    static const VideoSettings s = [] {
        VideoSettings v;
        v.frame_source = setting("frame_source", v.frame_source);
        v.raw_file = setting("frame_file", v.raw_file);
        v.snapshot_dir = setting("snapshot_dir", v.snapshot_dir);
        v.snapshot_every = static_cast<uint32_t>(setting_u64("snapshot_every", v.snapshot_every));
        v.virtual_clock = setting("clock", "paced") == "virtual";
        read_resize(&v);
        read_stride_pad(&v);
        return v;
    }();
    return s;
}

} // namespace pfh
