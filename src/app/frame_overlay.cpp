#include "app/frame_overlay.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

#include <safe_mem_lib.h>

#include "common/person_box.h"
#include "common/vis_log.h"
#include "media/loadbmp.h"
#include "pf/rgn.h"

static_assert(sizeof(vis_point) == sizeof(pf_point), "corners go to the engine as they are");

namespace
{

const char COUNT_IMAGE[] = "./pelk.bmp";
constexpr uint32_t OVERLAY_PIXEL_FORMAT = RGN_PIXEL_FORMAT_ARGB8888;
constexpr uint32_t OVERLAY_COLOUR = 0xFF0000;

// The canvases of region 0 cleared since the region was made, by address:
// the region has two that the platform may hand out in turn, and each one
// holds whatever its memory held until it is first cleared (the first may
// also come turns after the creation, when its get failed).
constexpr size_t CANVAS_SLOTS = 8;
uint64_t g_cleared_canvas[CANVAS_SLOTS] = {};
size_t g_cleared_count = 0;

bool canvas_cleared(uint64_t addr)
{
    for (size_t i = 0; i < g_cleared_count; ++i) {
        if (g_cleared_canvas[i] == addr) {
            return true;
        }
    }
    return false;
}

// Remembers a cleared canvas; when more addresses come than a region has
// canvases, the oldest is forgotten (it is cleared again if it comes back).
void remember_cleared(uint64_t addr)
{
    if (g_cleared_count == CANVAS_SLOTS) {
        for (size_t i = 1; i < CANVAS_SLOTS; ++i) {
            g_cleared_canvas[i - 1] = g_cleared_canvas[i];
        }
        --g_cleared_count;
    }
    g_cleared_canvas[g_cleared_count++] = addr;
}

// Graphics steps refused, each said once when it starts failing and once
// when it works again, not on every frame.
enum job_step { STEP_BEGIN, STEP_COVER, STEP_END, STEP_COUNT };
bool g_step_failing[STEP_COUNT] = {};
const char *const STEP_CALL[STEP_COUNT] = {"pf_mpi_vgs_begin_job", "pf_mpi_vgs_add_cover_task",
                                           "pf_mpi_vgs_end_job"};

void note_step(job_step step, int32_t r)
{
    if (r != 0 && !g_step_failing[step]) {
        SAMPLE_PRT_AT("frame_cover_box", "%s failed with %#x, the frame is shown without its drawing!\n",
                      STEP_CALL[step], static_cast<unsigned>(r));
    } else if (r == 0 && g_step_failing[step]) {
        SAMPLE_PRT_AT("frame_cover_box", "%s works again\n", STEP_CALL[step]);
    }
    g_step_failing[step] = r != 0;
}

// How far a box may reach: the frame's own size, so that a damaged box
// (a negative coordinate stored as 65535) never reaches the engine as a
// corner far outside the frame.
struct bounds {
    uint32_t width;
    uint32_t height;
};

// Frame coordinate of one network coordinate: scaled, truncated, clamped
// and put on an even position.
uint32_t to_frame(uint16_t v, float r, uint32_t limit)
{
    float f = static_cast<float>(v) * r;
    uint32_t u = f >= static_cast<float>(limit) ? limit : static_cast<uint32_t>(f);
    return u & ~1u;
}

// 1 / scale, or 0 when the scale is unusable (not set yet).
float inverse(float scale)
{
    float r = 1.0f / scale;
    return (std::isfinite(r) && r > 0.0f) ? r : 0.0f;
}

void box_corners(const person_box &b, float rw, float rh, bounds lim, vis_point out[4])
{
    uint32_t x1 = to_frame(b.x1, rw, lim.width), y1 = to_frame(b.y1, rh, lim.height);
    uint32_t x2 = to_frame(b.x2, rw, lim.width), y2 = to_frame(b.y2, rh, lim.height);
    out[0] = {x1, y1};
    out[1] = {x2, y1};
    out[2] = {x2, y2};
    out[3] = {x1, y2};
}

int32_t person_count()
{
    int32_t n = people_count;
    return n < 0                                          ? 0
           : n > static_cast<int32_t>(PERSON_BOX_MAX_NUM) ? static_cast<int32_t>(PERSON_BOX_MAX_NUM)
                                                          : n;
}

// Corners of every box that covers something, four per box; their number
// of boxes in *quads. Null with *quads 0 when there is none; null with
// *quads -1 when the array could not be allocated.
vis_point *person_corners(const video_frame_info *frame, int32_t *quads)
{
    *quads = 0;
    const int32_t n = person_count();
    const float rw = inverse(width_scale), rh = inverse(height_scale);
    if (n == 0 || rw == 0.0f || rh == 0.0f) {
        return nullptr;
    }
    auto *corners = static_cast<vis_point *>(malloc(sizeof(vis_point) * 4 * static_cast<size_t>(n)));
    if (corners == nullptr) {
        puts("rect NULL error ");
        *quads = -1;
        return nullptr;
    }
    const bounds lim{frame->width & ~1u, frame->height & ~1u};
    int32_t m = 0;
    for (int32_t i = 0; i < n; ++i) {
        const person_box &b = personBoxes[i];
        if (b.x2 <= b.x1 || b.y2 <= b.y1) {
            continue;
        }
        vis_point *q = corners + 4 * m;
        box_corners(b, rw, rh, lim, q);
        if (q[2].x > q[0].x && q[2].y > q[0].y) {
            ++m;
        }
    }
    *quads = m;
    return corners;
}

// Maps the item's pixel format to the loader's colour format.
int32_t sample_vgs_set_color_format(uint32_t pixel_format, bmp_surface *surface)
{
    switch (pixel_format) {
    case RGN_PIXEL_FORMAT_ARGB1555:
        surface->color_fmt = BMP_FMT_ARGB1555;
        return 0;
    case RGN_PIXEL_FORMAT_ARGB4444:
        surface->color_fmt = BMP_FMT_ARGB4444;
        return 0;
    case RGN_PIXEL_FORMAT_ARGB8888:
        surface->color_fmt = BMP_FMT_ARGB8888;
        return 0;
    default:
        SAMPLE_PRT("%s", "");
        puts("pixel format is not support!");
        return -1;
    }
}

// Loads the count image into the canvas, within the canvas's own bounds.
int32_t sample_vgs_load_bmp(const vgs_osd &item, const rgn_canvas_info &canvas)
{
    bmp_file_header file_header;
    bmp_info info;
    if (get_bmp_info(COUNT_IMAGE, &file_header, &info) < 0) {
        SAMPLE_PRT("%s", "");
        puts("get_bmp_info err!");
        return -1;
    }
    if (canvas.virt_addr == 0) {
        SAMPLE_PRT("%s", "");
        puts("bitmap's data is null!");
        return -1;
    }
    bmp_surface surface;
    memset_s(&surface, sizeof surface, 0, sizeof surface);
    if (sample_vgs_set_color_format(item.pixel_format, &surface) != 0) {
        SAMPLE_PRT("%s", "");
        puts("pixel format is not support!");
        return -1;
    }
    bmp_canvas_size size;
    memset_s(&size, sizeof size, 0, sizeof size);
    size.width = item.width;
    size.height = item.height;
    size.stride = canvas.stride;
    return create_surface_by_canvas_bounded(COUNT_IMAGE, &surface, canvas.virt_addr, &size, canvas.size);
}

} // namespace

void fill_rect(vis_point *corners, int32_t count)
{
    if (corners == nullptr) {
        puts("rect NULL error ");
        return;
    }
    if (count < 1) {
        return;
    }
    const float rw = inverse(width_scale), rh = inverse(height_scale);
    // Without a frame, the network picture's own edge is the bound.
    const bounds lim{to_frame(416, rw, UINT32_MAX), to_frame(416, rh, UINT32_MAX)};
    const int32_t n = count > static_cast<int32_t>(PERSON_BOX_MAX_NUM) ? PERSON_BOX_MAX_NUM : count;
    for (int32_t i = 0; i < n; ++i) {
        box_corners(personBoxes[i], rw, rh, lim, corners + 4 * i);
    }
}

int32_t frame_overlay(video_frame_info *frame, vgs_handle job_handle, vgs_task *task)
{
    (void)frame;
    vgs_osd item;
    memset_s(&item, sizeof item, 0, sizeof item);
    item.x = COUNT_OVERLAY_X;
    item.y = COUNT_OVERLAY_Y;
    item.width = COUNT_CANVAS_WIDTH;
    item.height = COUNT_CANVAS_HEIGHT;
    item.bg_color = OVERLAY_COLOUR;
    item.pixel_format = OVERLAY_PIXEL_FORMAT;
    item.fg_alpha = 255;
    item.bg_alpha = 128;

    rgn_attr attr;
    memset_s(&attr, sizeof attr, 0, sizeof attr);
    attr.type = RGN_TYPE_OVERLAYEX;
    attr.pixel_format = OVERLAY_PIXEL_FORMAT;
    attr.bg_color = OVERLAY_COLOUR;
    attr.width = COUNT_CANVAS_WIDTH;
    attr.height = COUNT_CANVAS_HEIGHT;
    attr.canvas_num = 2;
    // From the second turn on the region exists and this changes nothing.
    if (pf_mpi_rgn_create(COUNT_REGION_HANDLE, &attr) == 0) {
        g_cleared_count = 0;
    }

    rgn_canvas_info canvas;
    memset_s(&canvas, sizeof canvas, 0, sizeof canvas);
    if (pf_mpi_rgn_get_canvas_info(COUNT_REGION_HANDLE, &canvas) != 0) {
        APP_PRT_AT("sample_vgs_prepare_osd_info", ", error \n");
        APP_PRT_AT("sample_vgs_add_osd_task", ", error \n");
        return 0;
    }
    // The canvas's own size bounds the overlay.
    if (canvas.width < item.width) {
        item.width = canvas.width;
    }
    if (canvas.height < item.height) {
        item.height = canvas.height;
    }
    if (canvas.virt_addr != 0 && canvas.size != 0 && !canvas_cleared(canvas.virt_addr)) {
        // A new canvas holds whatever its memory held; only the bitmap's
        // part is written each turn, so the rest must be transparent.
        memset_s(reinterpret_cast<void *>(static_cast<uintptr_t>(canvas.virt_addr)), canvas.size, 0,
                 canvas.size);
        remember_cleared(canvas.virt_addr);
    }

    const bool loaded = sample_vgs_load_bmp(item, canvas) == 0;
    // Whatever the load did, the canvas handed out is given back.
    const int32_t updated = pf_mpi_rgn_update_canvas(COUNT_REGION_HANDLE);
    if (!loaded) {
        SAMPLE_PRT_AT("sample_vgs_prepare_osd_info", "%s", "");
        printf("sample_vgs_load_bmp failed, ret:0x%x", 0xffffffffu);
        APP_PRT_AT("sample_vgs_add_osd_task", ", error \n");
        return 0;
    }
    if (updated != 0) {
        SAMPLE_PRT_AT("sample_vgs_prepare_osd_info", "%s", "");
        printf("pf_mpi_rgn_update_canvas failed, ret:0x%x", static_cast<unsigned>(updated));
        APP_PRT_AT("sample_vgs_add_osd_task", ", error \n");
        return 0;
    }
    item.phys_addr = canvas.phys_addr;
    item.stride = canvas.stride;
    if (pf_mpi_vgs_add_osd_task(job_handle, task, &item, 1) != 0) {
        APP_PRT_AT("sample_vgs_add_osd_task", ", error \n");
    }
    return 0;
}

int32_t frame_cover_box_ex(video_frame_info *frame, uint32_t colour, bool with_overlay)
{
    if (frame == nullptr) {
        SAMPLE_NULL_PTR();
        return -1;
    }
    int32_t quads = 0;
    vis_point *corners = person_corners(frame, &quads);

    vgs_handle handle = -1;
    int32_t r = pf_mpi_vgs_begin_job(&handle);
    note_step(STEP_BEGIN, r);
    if (r != 0) {
        free(corners);
        return r;
    }
    vgs_task task;
    memset_s(&task, sizeof task, 0, sizeof task);
    memcpy_s(&task.img_in, sizeof task.img_in, frame, sizeof *frame);
    memcpy_s(&task.img_out, sizeof task.img_out, frame, sizeof *frame);

    vgs_cover cover;
    memset_s(&cover, sizeof cover, 0, sizeof cover);
    cover.cover_type = VGS_COVER_QUAD;
    cover.hollow = 0;
    cover.line_width = 2;
    cover.color = colour;
    for (int32_t i = 0; i < quads; ++i) {
        memcpy_s(cover.point, sizeof cover.point, corners + 4 * i, sizeof cover.point);
        r = pf_mpi_vgs_add_cover_task(handle, &task, &cover, 1);
        note_step(STEP_COVER, r);
        if (r != 0) {
            pf_mpi_vgs_cancel_job(handle);
            free(corners);
            return r;
        }
    }
    if (with_overlay) {
        frame_overlay(frame, handle, &task);
    }
    r = pf_mpi_vgs_end_job(handle);
    note_step(STEP_END, r);
    if (r != 0) {
        pf_mpi_vgs_cancel_job(handle);
    }
    free(corners);
    return r;
}

int32_t frame_cover_box(video_frame_info *frame, uint32_t colour)
{
    return frame_cover_box_ex(frame, colour, true);
}
