/*
 * Produces NV21 pictures numbered by a serial, from a drawn scene, a raw frame file or a caller's
 * function. One slot, guarded by the state lock, holds the source in use: the scene_use functions
 * replace it, a reset empties it, and current_source fills an empty slot from the video settings.
 * Rendering locks, fetches that source and lets it fill the buffer. Drawn pictures carry their
 * serial as black and white cells, which scene_read_serial decodes from the luma plane. Object
 * positions depend only on the serial and picture size, so they can be computed without drawing.
 */
#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <utility>

#include "pf_host/npu.h"
#include "pf_host/scene.h"
#include "pfh_internal/core/core.h"
#include "pfh_internal/scene/frame_source.h"
#include "pfh_internal/scene/video_settings.h"

namespace pfh
{
namespace
{

// The serial code: a sync pair (white, black) and 24 bits, most significant
// first, in cells of width / 80 by height / 45 at the bottom-right corner.
constexpr uint32_t kCodeBits = 24;
// The two extra cells are the sync pair.
constexpr uint32_t kCodeCells = kCodeBits + 2;
// The code takes the last 26 of 80 columns: at width 1280 a cell is 16 pixels wide and the code
// starts at x = 864.
constexpr uint32_t kCellsPerWidth = 80;
constexpr uint32_t kCellsPerHeight = 45;
// Both levels lie well beyond the reader's limits of 190 and 60, which leaves room for some
// distortion of the luma.
constexpr uint8_t kCodeWhite = 235;
constexpr uint8_t kCodeBlack = 16;

struct Yuv {
    uint8_t y, u, v;
};

// BT.601, studio range: what the conversions back to RGB assume.
Yuv to_yuv(uint8_t r, uint8_t g, uint8_t b)
{
    auto clamp = [](int v) { return static_cast<uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v)); };
    // Fixed point with 8 fraction bits, 128 being the rounding half. White gives (220 * 255 + 128)
    // >> 8 = 219, plus 16 is 235. The chroma weights sum to zero, so any grey gives 128.
    return {clamp(((66 * r + 129 * g + 25 * b + 128) >> 8) + 16),
            clamp(((-38 * r - 74 * g + 112 * b + 128) >> 8) + 128),
            clamp(((112 * r - 94 * g - 18 * b + 128) >> 8) + 128)};
}

// Left edge of cell `i`. Multiplying before dividing keeps rounding from adding up across cells,
// and neighbours share an edge without gaps. For i = kCodeCells the result is exactly `width`.
uint32_t cell_x0(uint32_t width, uint32_t i)
{
    return width * (kCellsPerWidth - kCodeCells + i) / kCellsPerWidth;
}
// Rounded up, so that a low picture still gets at least one row of code; 720 rows give 16.
uint32_t code_height(uint32_t height)
{
    return (height + kCellsPerHeight - 1) / kCellsPerHeight;
}

// Position on a path that runs from 0 to `span` and back. With span 100, start 90 and step 4,
// serial 5 gives 110, which folds back to 200 - 110 = 90. Being a pure function of the serial, it
// lets frames be rendered in any order.
int32_t bounce(int32_t start, int32_t step, uint32_t serial, int32_t span)
{
    if (span <= 0) {
        return 0;
    }
    // 64-bit arithmetic, because step times a large serial exceeds 32 bits.
    int64_t period = 2 * static_cast<int64_t>(span);
    int64_t p = (static_cast<int64_t>(start) + static_cast<int64_t>(step) * serial) % period;
    // The remainder keeps the sign of a negative sum: -10 becomes 190, which then folds to 10.
    if (p < 0) {
        p += period;
    }
    if (p > span) {
        p = period - p;
    }
    return static_cast<int32_t>(p);
}

void fill_rect(uint8_t *nv21, uint32_t width, uint32_t height, uint32_t stride, int32_t x, int32_t y,
               uint32_t w, uint32_t h, Yuv c)
{
    // Edges go down to even values because each chroma pair covers two by two pixels: x = 5 and w
    // = 10 paint columns 4 to 13. Parts beyond the picture are clipped.
    int32_t x0 = x < 0 ? 0 : x & ~1;
    int32_t y0 = y < 0 ? 0 : y & ~1;
    int32_t x1 = x + static_cast<int32_t>(w);
    int32_t y1 = y + static_cast<int32_t>(h);
    x1 = x1 > static_cast<int32_t>(width) ? static_cast<int32_t>(width) : x1 & ~1;
    y1 = y1 > static_cast<int32_t>(height) ? static_cast<int32_t>(height) : y1 & ~1;
    // The chroma plane follows `height` full strides of luma.
    uint8_t *vu = nv21 + static_cast<size_t>(stride) * height;
    for (int32_t row = y0; row < y1; ++row) {
        memset(nv21 + static_cast<size_t>(row) * stride + x0, c.y, static_cast<size_t>(x1 - x0));
    }
    for (int32_t row = y0 / 2; row < y1 / 2; ++row) {
        uint8_t *p = vu + static_cast<size_t>(row) * stride;
        for (int32_t col = x0; col < x1; col += 2) {
            // NV21 stores V ahead of U.
            p[col] = c.v;
            p[col + 1] = c.u;
        }
    }
}

void draw_code(uint8_t *nv21, uint32_t width, uint32_t height, uint32_t stride, uint32_t serial)
{
    uint32_t ch = code_height(height);
    uint8_t *vu = nv21 + static_cast<size_t>(stride) * height;
    for (uint32_t i = 0; i < kCodeCells; ++i) {
        // Cell 2 carries bit 23 and cell 25 carries bit 0, so serial 5 ends in white, black,
        // white. Bits above 23 are not drawn: a serial reads back modulo 2^24.
        bool white = i == 0 ? true : (i == 1 ? false : ((serial >> (kCodeBits - 1 - (i - 2))) & 1u) != 0);
        uint32_t xa = cell_x0(width, i);
        uint32_t xb = cell_x0(width, i + 1);
        for (uint32_t row = height - ch; row < height; ++row) {
            memset(nv21 + static_cast<size_t>(row) * stride + xa, white ? kCodeWhite : kCodeBlack, xb - xa);
        }
        // Neutral chroma removes any colour under the code. The edges are made even so that whole
        // V and U pairs are overwritten.
        for (uint32_t row = (height - ch) / 2; row < height / 2; ++row) {
            memset(vu + static_cast<size_t>(row) * stride + (xa & ~1u), 128, (xb & ~1u) - (xa & ~1u));
        }
    }
}

// Draws back to front: background, objects in list order, then the code last, so that no object
// can hide it.
class SyntheticScene : public FrameSource
{
  public:
    explicit SyntheticScene(std::vector<SceneObject> objects) : objects_(std::move(objects)) {}
    void fill(uint8_t *nv21, uint32_t width, uint32_t height, uint32_t stride, uint32_t serial) override
    {
        uint8_t *vu = nv21 + static_cast<size_t>(stride) * height;
        for (uint32_t row = 0; row < height; ++row) {
            uint8_t *p = nv21 + static_cast<size_t>(row) * stride;
            for (uint32_t col = 0; col < width; ++col) {
                // A checkerboard of 32-pixel tiles.
                uint32_t tile = ((col >> 5) ^ (row >> 5)) & 1u;
                // Luma stays within 70 to 135, between the reader's black and white limits, so
                // bare background is not mistaken for a code.
                p[col] = static_cast<uint8_t>(70 + tile * 50 + ((col * 7 + row * 13) & 15));
            }
        }
        for (uint32_t row = 0; row < height / 2; ++row) {
            memset(vu + static_cast<size_t>(row) * stride, 128, width);
        }
        for (const SceneObject &o : objects_) {
            SceneRect r = scene_object_rect(o, serial, width, height);
            fill_rect(nv21, width, height, stride, r.x, r.y, r.w, r.h, to_yuv(o.r, o.g, o.b));
        }
        draw_code(nv21, width, height, stride, serial);
    }
    const std::vector<SceneObject> &objects() const { return objects_; }

  private:
    std::vector<SceneObject> objects_;
};

// Plays a file of packed NV21 frames in a loop. It owns the open file and closes it on
// destruction.
class RawFileSource : public FrameSource
{
  public:
    // `frames` must not be 0, as fill takes the serial modulo it; open_raw ensures at least one.
    RawFileSource(FILE *f, uint32_t width, uint32_t height, uint64_t frames)
        : file_(f), width_(width), height_(height), frames_(frames)
    {
    }
    ~RawFileSource() override { fclose(file_); }
    void fill(uint8_t *nv21, uint32_t width, uint32_t height, uint32_t stride, uint32_t serial) override
    {
        uint64_t frame_bytes = static_cast<uint64_t>(width_) * height_ * 3 / 2;
        // A failed read is only journaled. The picture is still built from this buffer, which
        // starts as zeros.
        std::vector<uint8_t> buf(frame_bytes, 0);
        // With 10 frames in the file, serial 23 shows frame 3.
        if (fseeko(file_, static_cast<off_t>((serial % frames_) * frame_bytes), SEEK_SET) != 0 ||
            fread(buf.data(), 1, buf.size(), file_) != buf.size()) {
            journal("scene: raw file read failed");
        }
        // A channel of another size gets the file's picture cropped or padded.
        uint32_t w = width < width_ ? width : width_;
        uint32_t h = height < height_ ? height : height_;
        // Black luma and neutral chroma first, over the whole stride, so that whatever the file's
        // picture does not cover is black.
        memset(nv21, 16, static_cast<size_t>(stride) * height);
        memset(nv21 + static_cast<size_t>(stride) * height, 128, static_cast<size_t>(stride) * height / 2);
        for (uint32_t row = 0; row < h; ++row) {
            memcpy(nv21 + static_cast<size_t>(row) * stride, buf.data() + static_cast<size_t>(row) * width_,
                   w);
        }
        const uint8_t *src_vu = buf.data() + static_cast<size_t>(width_) * height_;
        uint8_t *dst_vu = nv21 + static_cast<size_t>(stride) * height;
        // A chroma row holds one V and U pair per two pixels, so it is as many bytes wide as a
        // luma row, with half as many rows.
        for (uint32_t row = 0; row < h / 2; ++row) {
            memcpy(dst_vu + static_cast<size_t>(row) * stride, src_vu + static_cast<size_t>(row) * width_, w);
        }
    }

  private:
    FILE *file_;
    uint32_t width_, height_;
    uint64_t frames_;
};

// The settings' raw file, opened at the size of the first channel filmed.
class LazyRawFileSource : public FrameSource
{
  public:
    explicit LazyRawFileSource(std::string path) : path_(std::move(path)) {}
    void fill(uint8_t *nv21, uint32_t width, uint32_t height, uint32_t stride, uint32_t serial) override;

  private:
    std::string path_;
    // Chosen by the first fill and kept. Later channels of another size go through the same
    // source, which crops or pads.
    std::unique_ptr<FrameSource> inner_;
    bool failed_ = false;
};

// Hands each picture to a caller's function. scene_render holds the state lock while that function
// runs.
class CallbackSource : public FrameSource
{
  public:
    explicit CallbackSource(FrameFill fill) : fill_(std::move(fill)) {}
    void fill(uint8_t *nv21, uint32_t width, uint32_t height, uint32_t stride, uint32_t serial) override
    {
        fill_(nv21, width, height, stride, serial);
    }

  private:
    FrameFill fill_;
};

// Empty means that no source has been chosen yet. The pointer is never destroyed, so it can still
// be used during static teardown.
std::unique_ptr<FrameSource> &source_slot()
{
    static std::unique_ptr<FrameSource> *s = new std::unique_ptr<FrameSource>;
    return *s;
}

struct Hooks {
    Hooks()
    {
        // Destroys the source, closing a raw file if one is open; the next use chooses again from
        // the settings.
        on_reset([] { source_slot().reset(); });
    }
} hooks;

} // namespace

namespace
{
// Declared ahead because scene_use_raw_file calls it before its definition.
std::unique_ptr<FrameSource> open_raw(const std::string &path, uint32_t width, uint32_t height);
} // namespace

// The two zeros are the steps per serial: the object stands still until the caller sets `dx` or
// `dy`.
SceneObject scene_person(int32_t x, int32_t y, uint32_t w, uint32_t h)
{
    return {true, x, y, w, h, 0, 0, npu_person_marker.r, npu_person_marker.g, npu_person_marker.b};
}

SceneObject scene_other(int32_t x, int32_t y, uint32_t marker, uint32_t w, uint32_t h)
{
    // The modulo lets any marker number be given; numbers past the table wrap round to its start.
    const npu_marker &m =
        npu_other_markers[marker % (sizeof(npu_other_markers) / sizeof(npu_other_markers[0]))];
    return {false, x, y, w, h, 0, 0, m.r, m.g, m.b};
}

std::vector<SceneObject> scene_default_objects()
{
    // The persons walk in lanes of their own: the engine stand-in reports
    // connected regions, so two persons that touched would count as one.
    SceneObject p1 = scene_person(200, 60);
    p1.dx = 4;
    SceneObject p2 = scene_person(820, 420, 80, 160);
    // At height 720 the vertical span for this object is 720 - 160 - 32 = 528, so y stays at 420
    // and only x moves.
    p2.dx = -6;
    SceneObject o1 = scene_other(560, 80, 0);
    o1.dy = 4;
    SceneObject o2 = scene_other(1000, 420, 1, 120, 64);
    o2.dx = -2;
    o2.dy = -2;
    // Persons last: nothing covers them.
    return {o1, o2, p1, p2};
}

SceneRect scene_object_rect(const SceneObject &o, uint32_t serial, uint32_t width, uint32_t height)
{
    // The spans are the furthest top-left positions. Twice the code height is taken off the
    // vertical one, which keeps a fitting object above the code. An object larger than the room
    // left gets a span of 0 or less, and bounce pins it at 0.
    int32_t span_x = static_cast<int32_t>(width) - static_cast<int32_t>(o.w);
    int32_t span_y = static_cast<int32_t>(height) - static_cast<int32_t>(o.h) -
                     2 * static_cast<int32_t>(code_height(height));
    // With even turning points, even starts and even steps, positions stay even, and fill_rect's
    // rounding does not shift the object from the rectangle reported here.
    span_x &= ~1;
    span_y &= ~1;
    return {bounce(o.x, o.dx, serial, span_x), bounce(o.y, o.dy, serial, span_y), o.w, o.h};
}

void scene_render(uint8_t *nv21, uint32_t width, uint32_t height, uint32_t stride, uint32_t serial)
{
    // Held through the whole fill, so the source cannot be replaced in the middle of a picture.
    Guard g(state_lock());
    current_source().fill(nv21, width, height, stride, serial);
}

int64_t scene_read_serial(const uint8_t *y_plane, uint32_t width, uint32_t height, uint32_t stride)
{
    // Below this size a cell could be narrower than one pixel.
    if (y_plane == nullptr || width < kCellsPerWidth || height < kCellsPerHeight) {
        return -1;
    }
    // The middle of the code band: at height 720 the band is rows 704 to 719 and row 712 is read.
    uint32_t row = height - (code_height(height) + 1) / 2;
    uint32_t value = 0;
    for (uint32_t i = 0; i < kCodeCells; ++i) {
        // Sampling the cell's centre stays clear of its edges, where neighbouring levels may
        // blend.
        uint32_t x = (cell_x0(width, i) + cell_x0(width, i + 1)) / 2;
        uint8_t y = y_plane[static_cast<size_t>(row) * stride + x];
        bool white = y > 190;
        // A level between the two limits is neither colour, so the picture carries no readable
        // code.
        if (!white && y > 60) {
            return -1;
        }
        // The sync pair must read white, then black; this rejects a plain white or black area.
        if ((i == 0 && !white) || (i == 1 && white)) {
            return -1;
        }
        if (i >= 2) {
            value = (value << 1) | (white ? 1u : 0u);
        }
    }
    return value;
}

void scene_use_synthetic(const std::vector<SceneObject> &objects)
{
    Guard g(state_lock());
    source_slot() = std::make_unique<SyntheticScene>(objects);
}

// Empty for any other source, including a raw file from the settings that fell back to the default
// scene, since that scene sits inside the wrapper. May create the source if none is set.
std::vector<SceneObject> scene_objects()
{
    Guard g(state_lock());
    auto *s = dynamic_cast<SyntheticScene *>(&current_source());
    return s ? s->objects() : std::vector<SceneObject>{};
}

bool scene_use_raw_file(const std::string &path, uint32_t width, uint32_t height)
{
    // Opened before the lock is taken and before the slot is touched: on failure the present
    // source stays in use.
    std::unique_ptr<FrameSource> src = open_raw(path, width, height);
    if (!src) {
        return false;
    }
    Guard g(state_lock());
    source_slot() = std::move(src);
    return true;
}

void scene_use_callback(FrameFill fill)
{
    Guard g(state_lock());
    source_slot() = std::make_unique<CallbackSource>(std::move(fill));
}

namespace
{

std::unique_ptr<FrameSource> open_raw(const std::string &path, uint32_t width, uint32_t height)
{
    // NV21 halves both sides for chroma, so odd sizes are refused along with zero and oversized
    // ones.
    if (width == 0 || height == 0 || (width & 1) || (height & 1) || width > 8192 || height > 8192) {
        return nullptr;
    }
    FILE *f = fopen(path.c_str(), "rb");
    if (f == nullptr) {
        return nullptr;
    }
    uint64_t frame_bytes = static_cast<uint64_t>(width) * height * 3 / 2;
    // Only a regular file has a size to count frames by: a directory or a
    // device answers the end seek with a size it does not hold.
    struct stat st;
    memset(&st, 0, sizeof(st));
    off_t size = fstat(fileno(f), &st) == 0 && S_ISREG(st.st_mode) ? st.st_size : -1;
    // At least one whole frame is required: 1280x720 needs 1382400 bytes.
    if (size < 0 || static_cast<uint64_t>(size) < frame_bytes) {
        fclose(f);
        return nullptr;
    }
    // The division drops an incomplete frame at the end. From here the source is responsible for
    // closing the file.
    return std::make_unique<RawFileSource>(f, width, height, static_cast<uint64_t>(size) / frame_bytes);
}

void LazyRawFileSource::fill(uint8_t *nv21, uint32_t width, uint32_t height, uint32_t stride, uint32_t serial)
{
    // Only the first call tries the file. On failure the default scene becomes `inner_`, so the
    // message is printed once and the file is not tried again.
    if (!inner_ && !failed_) {
        inner_ = open_raw(path_, width, height);
        if (!inner_) {
            failed_ = true;
            fprintf(stderr, "stand-in: raw frame file %s holds no %ux%u NV21 frame; filming the scene\n",
                    path_.c_str(), width, height);
            inner_ = std::make_unique<SyntheticScene>(scene_default_objects());
        }
    }
    inner_->fill(nv21, width, height, stride, serial);
}

} // namespace

// Call with the state lock held, and keep it while using the reference: replacing the source or a
// reset destroys the object.
FrameSource &current_source()
{
    std::unique_ptr<FrameSource> &s = source_slot();
    if (!s) {
        const VideoSettings &v = video_settings();
        if (v.frame_source == "raw") {
            // The settings' file is opened later, by the first fill, because the picture size is
            // not known here.
            s = std::make_unique<LazyRawFileSource>(v.raw_file);
        } else {
            s = std::make_unique<SyntheticScene>(scene_default_objects());
        }
    }
    return *s;
}

} // namespace pfh
