// What the capture stand-in films. Every enabled capture channel takes its
// frames from one frame source: the synthetic scene (the default), a raw
// NV21 file, or a test's callback. Frames are NV21: a Y plane, then
// interleaved V/U at half resolution, rows `stride` bytes apart.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace pfh
{

// ---------------------------------------------------------------------
// The synthetic scene: a textured grey background (no colour, so it never
// matches an engine marker) with solid rectangles moving on straight
// paths that bounce off the frame's edges. Persons are drawn in
// npu_person_marker, other objects in npu_other_markers. Positions are in
// pixels of the captured frame (1280 x 720 on the road). The frame's
// serial is coded in its bottom-right corner (scene_read_serial).

struct SceneObject {
    bool person;
    int32_t x, y;   // top-left on frame 0 (even)
    uint32_t w, h;  // size (even)
    int32_t dx, dy; // pixels per frame (even)
    uint8_t r, g, b;
};

struct SceneRect {
    int32_t x, y;
    uint32_t w, h;
};

// A person at (x, y) of size w x h that stays put (dx = dy = 0).
SceneObject scene_person(int32_t x, int32_t y, uint32_t w = 96, uint32_t h = 192);
// Another object (marker index into npu_other_markers) at (x, y).
SceneObject scene_other(int32_t x, int32_t y, uint32_t marker, uint32_t w = 80, uint32_t h = 80);

// The default scene: two persons and two other objects, all moving.
std::vector<SceneObject> scene_default_objects();
// Films `objects` from now on (the default scene after a reset).
void scene_use_synthetic(const std::vector<SceneObject> &objects);
// The objects being filmed (empty when the source is not the scene).
std::vector<SceneObject> scene_objects();
// Where an object stands on frame `serial` of a width x height frame.
SceneRect scene_object_rect(const SceneObject &o, uint32_t serial, uint32_t width, uint32_t height);

// Renders frame `serial` of the current scene into an NV21 picture (what
// capture does); for tests that check pixels against the scene.
void scene_render(uint8_t *nv21, uint32_t width, uint32_t height, uint32_t stride, uint32_t serial);

// The serial coded into a frame's corner by the scene, or -1 when the
// corner holds no readable code (the code survives nearest-neighbour
// scaling by the processing groups).
int64_t scene_read_serial(const uint8_t *y_plane, uint32_t width, uint32_t height, uint32_t stride);

// ---------------------------------------------------------------------
// A raw NV21 file of whole frames of the channel's size, played in a loop.
// false when the file cannot be read or holds no whole frame of that size.
bool scene_use_raw_file(const std::string &path, uint32_t width, uint32_t height);

// A test's callback fills each frame.
using FrameFill =
    std::function<void(uint8_t *nv21, uint32_t width, uint32_t height, uint32_t stride, uint32_t serial)>;
void scene_use_callback(FrameFill fill);

} // namespace pfh
