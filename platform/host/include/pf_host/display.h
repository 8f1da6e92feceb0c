// Test access to the display and HDMI stand-ins.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace pfh
{

// One frame the display showed.
struct ShownFrame {
    uint32_t layer;
    uint32_t chn;
    uint32_t serial; // the frame record's time_ref
    uint64_t time_us;
};
// Every frame shown since the last reset (bounded: the newest 1024).
std::vector<ShownFrame> display_log();
uint64_t display_frames_shown();

// The display's own copy of the last frame a window showed (tight NV21,
// width x height x 3 / 2 bytes); empty when the window showed nothing.
struct DisplayPicture {
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t serial = 0;
    std::vector<uint8_t> nv21;
};
DisplayPicture display_last_frame(uint32_t layer, uint32_t chn);

// Writes a window's last frame as a PNG (NV21 converted to RGB); false
// when it showed nothing or the file cannot be written.
bool display_write_png(uint32_t layer, uint32_t chn, const std::string &path);

// Snapshots: every Nth frame a window shows is written to `dir` as
// "L<layer>_C<chn>_<count, 6 digits>.png", and the last one as
// "L<layer>_C<chn>_last.png" when the window is disabled, the media system
// goes down, the summary is made, or display_flush_snapshots() is called.
// Empty `dir`: none. Defaults come from the settings (snapshot_dir,
// snapshot_every).
void display_set_snapshots(const std::string &dir, uint32_t every);
void display_flush_snapshots();

// A window's playback state: paused by pf_mpi_vo_pause_chn (or a step),
// its frame rate, frames shown and frames held back while paused.
struct DisplayWindow {
    bool enabled = false;
    bool paused = false;
    int32_t frame_rate = 0;
    uint64_t shown = 0;
    uint64_t held_back = 0;
};
DisplayWindow display_window(uint32_t layer, uint32_t chn);

struct HdmiState {
    bool initialised;
    bool opened;
    bool attr_set;
    bool started;
    uint32_t video_format; // of the attributes last set
};
HdmiState hdmi_state();

} // namespace pfh
