// The graphics engine: jobs collect cover and overlay tasks on one frame and
// draw them into its pixels when they end.
#include "pf/vgs.h"

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "pfh_internal/core/core.h"
#include "pfh_internal/core/media.h"
#include "pfh_internal/core/mem.h"
#include "pfh_internal/core/timing.h"
#include "pfh_internal/rgn/canvas_format.h"
#include "pfh_internal/vgs/frame_access.h"
#include "pf_host/vgs.h"
#include "pfh_internal/vgs/yuv_color.h"

namespace pfh
{
namespace
{

constexpr int32_t vgs_err(uint32_t e)
{
    return pf_err(PF_ID_VGS, e);
}

// Covers kept for tests to read back; a long run keeps only its first ones.
constexpr size_t kCoversKept = 4096;

// One drawing step with its own copy of the frame record. The cover flag says whether c or o is
// filled; the other stays zeroed.
struct Task {
    bool cover;
    video_frame_info frame;
    vgs_cover c;
    vgs_osd o;
};

struct Job {
    std::vector<Task> tasks;
};

// All engine state, reached through vgs(). The public calls take the state lock before touching
// it.
struct Vgs {
    std::map<vgs_handle, Job> jobs;
    std::vector<vgs_cover> covers; // every cover accepted since the reset, as received
    vgs_handle next = 0;
    uint64_t ended = 0;
    uint64_t cancelled = 0;
};

Vgs &vgs()
{
    // Built on first use, so the static hooks object can rely on it, and never deleted, so it
    // outlives static destruction.
    static Vgs *v = new Vgs;
    return *v;
}

// Same-signed cross products: the point lies inside the convex quadrilateral
// or on its edge. Coordinates are doubled so that pixel centres are whole.
bool inside(const pf_point *q, int64_t px2, int64_t py2)
{
    // Remembers the side of the first edge that gave a nonzero product, so both winding orders
    // work. A zero product means the point is on that edge's line and decides nothing.
    int sign = 0;
    for (int i = 0; i < 4; ++i) {
        const pf_point &a = q[i], &b = q[(i + 1) % 4];
        // For the square (0,0) (4,0) (4,4) (0,4), pixel (3,3) has the doubled centre (7,7). The
        // four products are 56, 8, 8 and 56, all positive, so the pixel is inside. The 64-bit
        // casts keep large coordinates from wrapping.
        int64_t cross =
            (2 * static_cast<int64_t>(b.x) - 2 * static_cast<int64_t>(a.x)) * (py2 - 2 * int64_t{a.y}) -
            (2 * static_cast<int64_t>(b.y) - 2 * static_cast<int64_t>(a.y)) * (px2 - 2 * int64_t{a.x});
        int s = cross > 0 ? 1 : cross < 0 ? -1 : 0;
        if (s != 0) {
            if (sign != 0 && s != sign) {
                return false;
            }
            sign = s;
        }
    }
    return true;
}

void draw_cover(const FramePlanes &f, const vgs_cover &c)
{
    // Finds the bounding box first, so only its pixels need the edge test. x1 and y1 are
    // exclusive; the add call limits the points to the frame size, which is what keeps the writes
    // within the planes.
    uint32_t x0 = f.width, y0 = f.height, x1 = 0, y1 = 0;
    for (const pf_point &p : c.point) {
        x0 = std::min(x0, p.x), y0 = std::min(y0, p.y);
        x1 = std::max(x1, p.x), y1 = std::max(y1, p.y);
    }
    const Yuv col = rgb_to_yuv601((c.color >> 16) & 0xFF, (c.color >> 8) & 0xFF, c.color & 0xFF);
    for (uint32_t y = y0; y < y1; ++y) {
        for (uint32_t x = x0; x < x1; ++x) {
            if (inside(c.point, 2 * x + 1, 2 * y + 1)) {
                f.y[static_cast<size_t>(y) * f.y_stride + x] = col.y;
            }
        }
    }
    // A chroma pair belongs to the cover when its 2 x 2 block's centre does.
    for (uint32_t y = y0 / 2; y < (y1 + 1) / 2; ++y) {
        // The upper bound rounds up so that an odd edge still visits its block: x from 3 to 5
        // tests blocks 1 and 2. A block's centre is at 2x + 1 in pixels, hence 4x + 2 in doubled
        // units.
        for (uint32_t x = x0 / 2; x < (x1 + 1) / 2; ++x) {
            if (inside(c.point, 4 * x + 2, 4 * y + 2)) {
                uint8_t *vu = f.vu + static_cast<size_t>(y) * f.vu_stride + 2 * x;
                vu[0] = col.v;
                vu[1] = col.u;
            }
        }
    }
}

struct Argb {
    uint32_t a, r, g, b; // a in 0..255
};

// Reads one little-endian canvas pixel and widens its colours to 8 bits. Formats with their own
// alpha have it scaled by fg_alpha, so 255 with an fg_alpha of 128 gives 128.
Argb canvas_pixel(const vgs_osd &o, const uint8_t *p)
{
    switch (o.pixel_format) {
    case RGN_PIXEL_FORMAT_ARGB8888:
        return {p[3] * o.fg_alpha / 255, p[2], p[1], p[0]};
    case RGN_PIXEL_FORMAT_ARGB4444: {
        uint32_t v = p[0] | p[1] << 8;
        // Multiplying by 17 spreads 4 bits over the full byte range: 0 stays 0 and 15 becomes 255.
        return {((v >> 12) & 0xF) * 17 * o.fg_alpha / 255, ((v >> 8) & 0xF) * 17, ((v >> 4) & 0xF) * 17,
                (v & 0xF) * 17};
    }
    default: { // one-bit alpha, 5 bits a colour
        uint32_t v = p[0] | p[1] << 8;
        // Repeating the top bits in the low ones makes 31 become 248 | 7 = 255, where a plain
        // shift would stop at 248.
        auto five = [](uint32_t c) { return (c << 3) | (c >> 2); };
        // The single alpha bit doesn't scale anything; it picks which of the overlay's two alphas
        // applies.
        return {(v & 0x8000) ? o.fg_alpha : o.bg_alpha, five((v >> 10) & 0x1F), five((v >> 5) & 0x1F),
                five(v & 0x1F)};
    }
    }
}

uint8_t blend(uint32_t a, uint8_t over, uint8_t under)
{
    // Adding 127 rounds the division to the nearest value. An alpha of 255 gives exactly the new
    // value and 0 exactly the old one; 128 over 200 and 100 gives 38427 / 255 = 150.
    return static_cast<uint8_t>((a * over + (255 - a) * under + 127) / 255);
}

// Draws without clipping: it relies on the add call having kept the overlay inside the frame and
// its height above zero, as height - 1 would wrap otherwise.
bool draw_osd(const FramePlanes &f, const vgs_osd &o)
{
    const uint32_t bpp = canvas_bits(o.pixel_format) / 8;
    const uint64_t len =
        static_cast<uint64_t>(o.stride) * (o.height - 1) + static_cast<uint64_t>(o.width) * bpp;
    const uint8_t *canvas = mem_engine_ptr(o.phys_addr, len);
    if (canvas == nullptr) {
        return false;
    }
    for (uint32_t j = 0; j < o.height; ++j) {
        const uint32_t fy = o.y + j;
        for (uint32_t i = 0; i < o.width; ++i) {
            const uint32_t fx = o.x + i;
            Argb c = canvas_pixel(o, canvas + static_cast<size_t>(j) * o.stride + i * bpp);
            if (c.a == 0) {
                continue;
            }
            const Yuv col = rgb_to_yuv601(static_cast<uint8_t>(c.r), static_cast<uint8_t>(c.g),
                                          static_cast<uint8_t>(c.b));
            uint8_t *y = f.y + static_cast<size_t>(fy) * f.y_stride + fx;
            *y = blend(c.a, col.y, *y);
            // Each 2 x 2 block takes its chroma from its top left pixel alone. As fx is even
            // there, it is also the byte offset of the VU pair in the half-height plane.
            if ((fx % 2) == 0 && (fy % 2) == 0) {
                uint8_t *vu = f.vu + static_cast<size_t>(fy / 2) * f.vu_stride + fx;
                vu[0] = blend(c.a, col.v, vu[0]);
                vu[1] = blend(c.a, col.u, vu[1]);
            }
        }
    }
    return true;
}

// The task's two frames must be one frame, in place, in live memory.
int32_t check_task(const vgs_task *task, FramePlanes *planes)
{
    // Different input and output frames are refused as unsupported, since drawing writes straight
    // into the input's pixels. Only then is the frame resolved, which also fills planes for the
    // caller's own checks.
    if (!same_frame(task->img_in, task->img_out)) {
        return vgs_err(PF_ERR_NOT_SUPPORT);
    }
    if (!frame_planes(task->img_in, planes) || !frame_in_hand(task->img_in)) {
        return vgs_err(PF_ERR_ILLEGAL_PARAM);
    }
    return 0;
}

Job *find_job(vgs_handle h)
{
    auto it = vgs().jobs.find(h);
    return it == vgs().jobs.end() ? nullptr : &it->second;
}

// What every task adder checks before its own items: both arguments, a
// live job with room for `num` more tasks, and the task's frame.
int32_t open_tasks(vgs_handle handle, const vgs_task *task, const void *items, uint32_t num, Job **job,
                   FramePlanes *planes)
{
    if (task == nullptr || items == nullptr) {
        return vgs_err(PF_ERR_NULL_PTR);
    }
    *job = find_job(handle);
    if (*job == nullptr) {
        return vgs_err(PF_ERR_UNEXIST);
    }
    if (num == 0 || (*job)->tasks.size() + num > VGS_MAX_TASKS) {
        return vgs_err(PF_ERR_ILLEGAL_PARAM);
    }
    return check_task(task, planes);
}

void drop_all()
{
    // Open jobs vanish without being drawn or counted as cancelled. The totals, the kept covers
    // and the next handle survive a system exit; only a reset clears those too.
    Vgs &v = vgs();
    v.jobs.clear();
}

struct Hooks {
    Hooks()
    {
        on_reset([] {
            drop_all();
            vgs() = Vgs{};
        });
        on_sys_exit(drop_all);
        on_summary([](std::string &s) {
            Vgs &v = vgs();
            s += "graphics jobs: " + std::to_string(v.ended) + " ended, " + std::to_string(v.cancelled) +
                 " cancelled, " + std::to_string(v.jobs.size()) + " open\n";
            for (auto &[h, job] : v.jobs) {
                s += "  open job " + std::to_string(h) + " with " + std::to_string(job.tasks.size()) +
                     " tasks\n";
            }
        });
    }
} hooks;

} // namespace
} // namespace pfh

using namespace pfh;

int32_t pf_mpi_vgs_begin_job(vgs_handle *handle)
{
    Guard g(state_lock());
    if (int32_t f = enter(__func__)) {
        return f;
    }
    if (handle == nullptr) {
        return vgs_err(PF_ERR_NULL_PTR);
    }
    if (!sys_is_up()) {
        return vgs_err(PF_ERR_NOTREADY);
    }
    Vgs &v = vgs();
    if (v.jobs.size() >= VGS_MAX_JOBS) {
        return vgs_err(PF_ERR_NOBUF);
    }
    // Handles count up from 0 and wrap from 0x7FFFFFFF back to 0. After a wrap a long-open job may
    // still own a number, so used ones are skipped.
    vgs_handle h = v.next;
    while (v.jobs.count(h) != 0) {
        h = (h + 1) & 0x7FFFFFFF;
    }
    v.next = (h + 1) & 0x7FFFFFFF;
    v.jobs[h] = Job{};
    *handle = h;
    return 0;
}

int32_t pf_mpi_vgs_add_cover_task(vgs_handle handle, const vgs_task *task, const vgs_cover *cover,
                                  uint32_t num)
{
    Guard g(state_lock());
    if (int32_t f = enter(__func__)) {
        return f;
    }
    Job *job = nullptr;
    FramePlanes planes;
    if (int32_t r = open_tasks(handle, task, cover, num, &job, &planes)) {
        return r;
    }
    // The whole array is checked before the second loop adds anything, so a bad cover in the
    // middle leaves the job as it was.
    for (uint32_t i = 0; i < num; ++i) {
        const vgs_cover &c = cover[i];
        if (c.cover_type != VGS_COVER_QUAD || c.hollow != 0) {
            return vgs_err(PF_ERR_NOT_SUPPORT);
        }
        for (const pf_point &p : c.point) {
            // A coordinate equal to the width or height is allowed because the far edges are
            // exclusive: 1920 on a frame 1920 wide ends at pixel 1919.
            if (p.x > planes.width || p.y > planes.height) {
                return vgs_err(PF_ERR_ILLEGAL_PARAM);
            }
        }
    }
    for (uint32_t i = 0; i < num; ++i) {
        Task t{};
        t.cover = true;
        t.frame = task->img_in;
        t.c = cover[i];
        job->tasks.push_back(t);
        if (vgs().covers.size() < kCoversKept) {
            vgs().covers.push_back(cover[i]);
        }
    }
    return 0;
}

int32_t pf_mpi_vgs_add_osd_task(vgs_handle handle, const vgs_task *task, const vgs_osd *osd, uint32_t num)
{
    Guard g(state_lock());
    if (int32_t f = enter(__func__)) {
        return f;
    }
    Job *job = nullptr;
    FramePlanes planes;
    if (int32_t r = open_tasks(handle, task, osd, num, &job, &planes)) {
        return r;
    }
    for (uint32_t i = 0; i < num; ++i) {
        const vgs_osd &o = osd[i];
        const uint32_t bits = canvas_bits(o.pixel_format);
        // canvas_pixel reads at least two bytes for each pixel, so narrower formats can't be
        // drawn.
        if (bits < 16) {
            return vgs_err(PF_ERR_NOT_SUPPORT);
        }
        // The sums are made in 64 bits; in 32 bits an x of 0xFFFFFFFF plus a width of 2 would wrap
        // to 1 and pass.
        if (o.width == 0 || o.height == 0 || uint64_t{o.x} + o.width > planes.width ||
            uint64_t{o.y} + o.height > planes.height || o.stride < o.width * (bits / 8) || o.fg_alpha > 255 ||
            o.bg_alpha > 255) {
            return vgs_err(PF_ERR_ILLEGAL_PARAM);
        }
        // The last row counts only its pixels, not its padding: stride 256, height 10 and 50
        // pixels of 4 bytes need 256 * 9 + 200 = 2504 bytes.
        const uint64_t len = uint64_t{o.stride} * (o.height - 1) + uint64_t{o.width} * (bits / 8);
        if (mem_engine_ptr(o.phys_addr, len) == nullptr) {
            return vgs_err(PF_ERR_ILLEGAL_PARAM);
        }
    }
    for (uint32_t i = 0; i < num; ++i) {
        Task t{};
        t.cover = false;
        t.frame = task->img_in;
        t.o = osd[i];
        job->tasks.push_back(t);
    }
    return 0;
}

int32_t pf_mpi_vgs_end_job(vgs_handle handle)
{
    Guard g(state_lock());
    if (int32_t f = enter(__func__)) {
        return f; // the job stays open, to be cancelled
    }
    Job *job = find_job(handle);
    if (job == nullptr) {
        return vgs_err(PF_ERR_UNEXIST);
    }
    // Every frame and canvas must still be there before anything is drawn.
    std::vector<FramePlanes> planes(job->tasks.size());
    // Memory may have been released since the tasks were added, so everything is looked up again.
    // A failure returns before any pixel changes and leaves the job open, so the caller still has
    // to cancel it or try again.
    for (size_t i = 0; i < job->tasks.size(); ++i) {
        const Task &t = job->tasks[i];
        // A job's tasks mostly share one frame: look it up once.
        const bool checked = i > 0 && same_frame(t.frame, job->tasks[i - 1].frame) &&
                             t.frame.mod_id == job->tasks[i - 1].frame.mod_id;
        // mod_id is compared separately because same_frame ignores it, while frame_in_hand asks
        // the VPSS only about frames that carry its id.
        if (checked) {
            planes[i] = planes[i - 1];
        } else if (!frame_planes(t.frame, &planes[i]) || !frame_in_hand(t.frame)) {
            return vgs_err(PF_ERR_ILLEGAL_PARAM);
        }
        if (!t.cover) {
            const uint32_t bpp = canvas_bits(t.o.pixel_format) / 8;
            const uint64_t len = uint64_t{t.o.stride} * (t.o.height - 1) + uint64_t{t.o.width} * bpp;
            if (mem_engine_ptr(t.o.phys_addr, len) == nullptr) {
                return vgs_err(PF_ERR_ILLEGAL_PARAM);
            }
        }
    }
    Timed timed("graphics");
    // Tasks are drawn in the order they were added, so later ones cover or blend over earlier
    // ones.
    for (size_t i = 0; i < job->tasks.size(); ++i) {
        const Task &t = job->tasks[i];
        if (t.cover) {
            draw_cover(planes[i], t.c);
        } else {
            // The result can be ignored: the loop above has already looked up this same canvas
            // range under the same lock.
            draw_osd(planes[i], t.o);
        }
    }
    vgs().jobs.erase(handle);
    ++vgs().ended;
    return 0;
}

int32_t pf_mpi_vgs_cancel_job(vgs_handle handle)
{
    Guard g(state_lock());
    if (int32_t f = enter(__func__)) {
        return f;
    }
    if (vgs().jobs.erase(handle) == 0) {
        return vgs_err(PF_ERR_UNEXIST);
    }
    ++vgs().cancelled;
    return 0;
}

namespace pfh
{

std::vector<vgs_cover> vgs_covers_received()
{
    Guard g(state_lock());
    return vgs().covers;
}

} // namespace pfh
