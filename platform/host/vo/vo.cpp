// The display stand-in: devices, video layers and windows with their
// states; a shown frame is copied before the call returns, logged, and
// kept as the window's last picture for snapshots.
#include <cstdio>
#include <deque>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "pf/vo.h"
#include "pf_host/clock.h"
#include "pf_host/display.h"
#include "pfh_internal/core/bind.h"
#include "pfh_internal/core/core.h"
#include "pfh_internal/core/media.h"
#include "pfh_internal/core/mem.h"
#include "pfh_internal/core/pools.h"
#include "pfh_internal/core/timing.h"
#include "pfh_internal/scene/video_settings.h"
#include "pfh_internal/vo/display_input.h"
#include "pfh_internal/vpss/processing.h"

namespace pfh
{
namespace
{

// The newest frames shown: a window that a long run fills early, so the
// log does not grow with the frames of a soak.
constexpr size_t kLogMax = 1024;

int32_t vo_err(uint32_t e)
{
    return pf_err(PF_ID_VO, e);
}

// An output device. It must be given its public attributes before it can be enabled, while param
// can be changed at any time.
struct Dev {
    bool pub_set = false;
    vo_pub_attr pub{};
    bool enabled = false;
    vo_dev_param param{};
};

// One window of a layer. last holds its own copy of the picture, so it stays valid after the
// sender releases the frame's block, and even after the window is disabled.
struct Win {
    bool attr_set = false;
    vo_chn_attr attr{};
    bool enabled = false;
    uint64_t shown = 0;
    DisplayPicture last;
    bool paused = false;
    uint32_t steps = 0;     // frames a paused window may still show
    int32_t frame_rate = 0; // 0: the layer's
    uint64_t held_back = 0; // frames that reached a paused window
};

struct Layer {
    bool attr_set = false;
    vo_layer_attr attr{};
    bool enabled = false;
    Win win[PF_VO_MAX_CHN];
};

// A write-back unit. Only the progress of its set-up is tracked: a source and attributes must both
// have been given before it can be enabled.
struct Wbc {
    bool source_set = false;
    bool attr_set = false;
    bool enabled = false;
    uint32_t param = 0;
};

// The whole display state. log and shown cover all windows together, while each window also keeps
// its own count.
struct Vo {
    Dev dev[PF_VO_MAX_DEV];
    Layer layer[PF_VO_MAX_LAYER];
    Wbc wbc[PF_VO_MAX_WBC];
    std::deque<ShownFrame> log;
    uint64_t shown = 0;
    bool snap_set = false;
    std::string snap_dir;
    uint32_t snap_every = 0;
};

Vo &vo()
{
    static Vo *v = new Vo;
    return *v;
}

uint32_t dev_of_layer(uint32_t layer)
{
    // Layers alternate between two devices: even layers belong to device 0 and odd ones to device
    // 1.
    return layer % 2;
}

const std::string &snap_dir()
{
    Vo &v = vo();
    // The settings are read once, on first need, unless display_set_snapshots has already supplied
    // values. snap_every is filled by the same step, so code that uses it must call this function
    // first.
    if (!v.snap_set) {
        v.snap_dir = video_settings().snapshot_dir;
        v.snap_every = video_settings().snapshot_every;
        v.snap_set = true;
    }
    return v.snap_dir;
}

// Returns false for a window that has shown nothing yet and when the image can't be written.
bool write_png(const DisplayPicture &p, const std::string &path)
{
    if (p.nv21.empty()) {
        return false;
    }
    // Wraps the packed NV21 bytes without copying: the luma rows followed by half as many chroma
    // rows, so a height of 1080 makes 1620 rows. The cast is there because cv::Mat takes a mutable
    // pointer; the conversion only reads from it.
    cv::Mat yuv(static_cast<int>(p.height * 3 / 2), static_cast<int>(p.width), CV_8UC1,
                const_cast<uint8_t *>(p.nv21.data()));
    cv::Mat bgr;
    cv::cvtColor(yuv, bgr, cv::COLOR_YUV2BGR_NV21);
    try {
        return cv::imwrite(path, bgr);
    } catch (const cv::Exception &) {
        return false;
    }
}

std::string snap_name(uint32_t layer, uint32_t chn, const std::string &tail)
{
    char buf[64];
    // Layer 0, window 2 and the tail "last" give "/L0_C2_last.png", which is appended to the
    // directory. snprintf cuts a tail too long for the buffer.
    snprintf(buf, sizeof(buf), "/L%u_C%u_%s.png", layer, chn, tail.c_str());
    return snap_dir() + buf;
}

void flush_window(uint32_t layer, uint32_t chn)
{
    const Win &w = vo().layer[layer].win[chn];
    // Does nothing without a snapshot directory or a picture. The file name is fixed for each
    // window, so every flush replaces the one before.
    if (!snap_dir().empty() && !w.last.nv21.empty()) {
        write_png(w.last, snap_name(layer, chn, "last"));
    }
}

void flush_all()
{
    for (uint32_t l = 0; l < PF_VO_MAX_LAYER; ++l) {
        for (uint32_t c = 0; c < PF_VO_MAX_CHN; ++c) {
            flush_window(l, c);
        }
    }
}

void drop_all()
{
    // Must come first: resetting the windows below throws away the pictures it writes. The log,
    // the total count and the snapshot settings survive a system exit.
    flush_all();
    Vo &v = vo();
    for (Dev &d : v.dev) {
        d = Dev{};
    }
    for (Layer &l : v.layer) {
        l = Layer{};
    }
    for (Wbc &w : v.wbc) {
        w = Wbc{};
    }
}

bool valid_layer(uint32_t l)
{
    return l < PF_VO_MAX_LAYER;
}
bool valid_chn(uint32_t c)
{
    return c < PF_VO_MAX_CHN;
}

// Checks the layer before the window, so when both are out of range the caller gets the device
// error.
int32_t check_ids(uint32_t layer, uint32_t chn)
{
    if (!valid_layer(layer)) {
        return vo_err(PF_ERR_INVALID_DEVID);
    }
    return valid_chn(chn) ? 0 : vo_err(PF_ERR_INVALID_CHNID);
}

// A window without a rate of its own shows at its layer's.
int32_t window_rate(uint32_t layer, const Win &w)
{
    return w.frame_rate != 0 ? w.frame_rate
                             : static_cast<int32_t>(vo().layer[layer].attr.word[VO_LAYER_WORD_FRAME_RATE]);
}

struct Hooks {
    Hooks()
    {
        // A display channel is a window of a layer, made by giving it its
        // attributes.
        bind_register_exists(PF_ID_VO, [](const bind_endpoint &e) {
            // The ids are tested first because the arrays are indexed with them. A window counts
            // as existing once it has attributes, even before it is enabled, so it can be bound
            // early.
            return valid_layer(e.dev_id) && valid_chn(e.chn_id) &&
                   vo().layer[e.dev_id].win[e.chn_id].attr_set;
        });
        on_reset([] {
            // Unlike drop_all, a reset writes no last pictures, and it also clears the log and the
            // total count.
            Vo &v = vo();
            for (Dev &d : v.dev) {
                d = Dev{};
            }
            for (Layer &l : v.layer) {
                l = Layer{};
            }
            for (Wbc &w : v.wbc) {
                w = Wbc{};
            }
            v.log.clear();
            v.shown = 0;
            // Makes the next use read the snapshot settings again, dropping values given through
            // display_set_snapshots.
            v.snap_set = false;
        });
        on_sys_exit(drop_all);
        on_summary([](std::string &s) {
            // Writes the last pictures here as well, so they reach the disk for windows that were
            // never disabled.
            flush_all();
            s += "display frames shown: " + std::to_string(vo().shown) + "\n";
        });
    }
} hooks;

} // namespace

std::vector<ShownFrame> display_log()
{
    Guard g(state_lock());
    return {vo().log.begin(), vo().log.end()};
}

uint64_t display_frames_shown()
{
    Guard g(state_lock());
    return vo().shown;
}

DisplayPicture display_last_frame(uint32_t layer, uint32_t chn)
{
    Guard g(state_lock());
    if (!valid_layer(layer) || !valid_chn(chn)) {
        return {};
    }
    // Returns a copy, so the caller can use the picture after the lock is released.
    return vo().layer[layer].win[chn].last;
}

bool display_write_png(uint32_t layer, uint32_t chn, const std::string &path)
{
    // The lock is held only while the picture is copied; encoding and writing the file happen
    // outside it and don't stall other calls.
    DisplayPicture p = display_last_frame(layer, chn);
    return write_png(p, path);
}

void display_set_snapshots(const std::string &dir, uint32_t every)
{
    Guard g(state_lock());
    vo().snap_dir = dir;
    vo().snap_every = every;
    // Marks the values as settled, so snap_dir doesn't replace them with the configured ones. An
    // empty directory therefore turns snapshots off.
    vo().snap_set = true;
}

void display_flush_snapshots()
{
    Guard g(state_lock());
    flush_all();
}

// Copies a checked frame into its window (a paused window holds it back).
bool show(uint32_t layer, uint32_t chn, const PoolBlock &blk, const video_frame_info &frame);

} // namespace pfh

using namespace pfh;

int32_t pf_mpi_vo_set_pub_attr(uint32_t dev, const vo_pub_attr *attr)
{
    Guard g(state_lock());
    if (int32_t f = enter(__func__)) {
        return f;
    }
    if (dev >= PF_VO_MAX_DEV) {
        return vo_err(PF_ERR_INVALID_DEVID);
    }
    if (attr == nullptr) {
        return vo_err(PF_ERR_NULL_PTR);
    }
    Dev &d = vo().dev[dev];
    if (d.enabled) {
        return vo_err(PF_ERR_NOT_PERM);
    }
    // The sync value has an upper limit, and at least one of HDMI and BT1120 must be among the
    // interface bits; other bits may be set as well.
    if (attr->word[VO_PUB_WORD_INTF_SYNC] > PF_VO_INTF_SYNC_MAX ||
        (attr->word[VO_PUB_WORD_INTF_TYPE] & (PF_VO_INTF_HDMI | PF_VO_INTF_BT1120)) == 0) {
        return vo_err(PF_ERR_ILLEGAL_PARAM);
    }
    d.pub = *attr;
    d.pub_set = true;
    return 0;
}

int32_t pf_mpi_vo_get_pub_attr(uint32_t dev, vo_pub_attr *attr)
{
    Guard g(state_lock());
    if (int32_t f = enter(__func__)) {
        return f;
    }
    if (dev >= PF_VO_MAX_DEV) {
        return vo_err(PF_ERR_INVALID_DEVID);
    }
    if (attr == nullptr) {
        return vo_err(PF_ERR_NULL_PTR);
    }
    if (!vo().dev[dev].pub_set) {
        return vo_err(PF_ERR_NOT_CONFIG);
    }
    *attr = vo().dev[dev].pub;
    return 0;
}

int32_t pf_mpi_vo_enable(uint32_t dev)
{
    Guard g(state_lock());
    if (int32_t f = enter(__func__)) {
        return f;
    }
    if (dev >= PF_VO_MAX_DEV) {
        return vo_err(PF_ERR_INVALID_DEVID);
    }
    if (!sys_is_up()) {
        return vo_err(PF_ERR_NOTREADY);
    }
    Dev &d = vo().dev[dev];
    // Set-up runs from the outside in: device attributes, device, layer attributes, layer, window
    // attributes, window. Each enable call refuses until the steps before it are done.
    if (!d.pub_set) {
        return vo_err(PF_ERR_NOT_CONFIG);
    }
    if (d.enabled) {
        return vo_err(PF_ERR_NOT_PERM);
    }
    d.enabled = true;
    return 0;
}

int32_t pf_mpi_vo_disable(uint32_t dev)
{
    Guard g(state_lock());
    if (int32_t f = enter(__func__)) {
        return f;
    }
    if (dev >= PF_VO_MAX_DEV) {
        return vo_err(PF_ERR_INVALID_DEVID);
    }
    // Shutting down goes the other way: a device stays on while one of its layers is enabled, and
    // a layer while one of its windows is.
    for (uint32_t l = 0; l < PF_VO_MAX_LAYER; ++l) {
        if (dev_of_layer(l) == dev && vo().layer[l].enabled) {
            return vo_err(PF_ERR_NOT_PERM);
        }
    }
    vo().dev[dev].enabled = false;
    return 0;
}

int32_t pf_mpi_vo_get_dev_param(uint32_t dev, vo_dev_param *param)
{
    Guard g(state_lock());
    if (int32_t f = enter(__func__)) {
        return f;
    }
    if (dev >= PF_VO_MAX_DEV) {
        return vo_err(PF_ERR_INVALID_DEVID);
    }
    if (param == nullptr) {
        return vo_err(PF_ERR_NULL_PTR);
    }
    *param = vo().dev[dev].param;
    return 0;
}

int32_t pf_mpi_vo_set_dev_param(uint32_t dev, const vo_dev_param *param)
{
    Guard g(state_lock());
    if (int32_t f = enter(__func__)) {
        return f;
    }
    if (dev >= PF_VO_MAX_DEV) {
        return vo_err(PF_ERR_INVALID_DEVID);
    }
    if (param == nullptr) {
        return vo_err(PF_ERR_NULL_PTR);
    }
    vo().dev[dev].param = *param;
    return 0;
}

int32_t pf_mpi_vo_set_video_layer_attr(uint32_t layer, const vo_layer_attr *attr)
{
    Guard g(state_lock());
    if (int32_t f = enter(__func__)) {
        return f;
    }
    if (!valid_layer(layer)) {
        return vo_err(PF_ERR_INVALID_DEVID);
    }
    if (attr == nullptr) {
        return vo_err(PF_ERR_NULL_PTR);
    }
    Layer &l = vo().layer[layer];
    if (l.enabled) {
        return vo_err(PF_ERR_NOT_PERM);
    }
    // The display and image sizes must all be nonzero, and semi-planar 4:2:0 is the only accepted
    // format, the same one send_frame demands of a frame.
    if (attr->word[VO_LAYER_WORD_DISP_W] == 0 || attr->word[VO_LAYER_WORD_DISP_H] == 0 ||
        vo_layer_attr_image_width(*attr) == 0 || vo_layer_attr_image_height(*attr) == 0 ||
        attr->word[VO_LAYER_WORD_PIX_FMT] != PF_PIXEL_FORMAT_YVU_SEMIPLANAR_420) {
        return vo_err(PF_ERR_ILLEGAL_PARAM);
    }
    l.attr = *attr;
    l.attr_set = true;
    return 0;
}

int32_t pf_mpi_vo_get_video_layer_attr(uint32_t layer, vo_layer_attr *attr)
{
    Guard g(state_lock());
    if (int32_t f = enter(__func__)) {
        return f;
    }
    if (!valid_layer(layer)) {
        return vo_err(PF_ERR_INVALID_DEVID);
    }
    if (attr == nullptr) {
        return vo_err(PF_ERR_NULL_PTR);
    }
    if (!vo().layer[layer].attr_set) {
        return vo_err(PF_ERR_NOT_CONFIG);
    }
    *attr = vo().layer[layer].attr;
    return 0;
}

int32_t pf_mpi_vo_enable_video_layer(uint32_t layer)
{
    Guard g(state_lock());
    if (int32_t f = enter(__func__)) {
        return f;
    }
    if (!valid_layer(layer)) {
        return vo_err(PF_ERR_INVALID_DEVID);
    }
    Layer &l = vo().layer[layer];
    if (!l.attr_set) {
        return vo_err(PF_ERR_NOT_CONFIG);
    }
    if (l.enabled || !vo().dev[dev_of_layer(layer)].enabled) {
        return vo_err(PF_ERR_NOT_PERM);
    }
    l.enabled = true;
    return 0;
}

int32_t pf_mpi_vo_disable_video_layer(uint32_t layer)
{
    Guard g(state_lock());
    if (int32_t f = enter(__func__)) {
        return f;
    }
    if (!valid_layer(layer)) {
        return vo_err(PF_ERR_INVALID_DEVID);
    }
    Layer &l = vo().layer[layer];
    for (const Win &w : l.win) {
        if (w.enabled) {
            return vo_err(PF_ERR_NOT_PERM);
        }
    }
    // Clears only the flag; the attributes of the layer and its windows remain, so it can be
    // enabled again without being set up anew.
    l.enabled = false;
    return 0;
}

// The rectangle is checked and recorded, and may be changed while the window is shown. It doesn't
// affect the stored picture, which keeps the frame's own size.
int32_t pf_mpi_vo_set_chn_attr(uint32_t layer, uint32_t chn, const vo_chn_attr *attr)
{
    Guard g(state_lock());
    if (int32_t f = enter(__func__)) {
        return f;
    }
    if (int32_t e = check_ids(layer, chn)) {
        return e;
    }
    if (attr == nullptr) {
        return vo_err(PF_ERR_NULL_PTR);
    }
    Layer &l = vo().layer[layer];
    if (!l.attr_set) {
        return vo_err(PF_ERR_NOT_CONFIG);
    }
    // Held in 64 bits so that x + w and y + h can't wrap past the image size. A window that ends
    // exactly on the image edge is allowed.
    uint64_t x = attr->word[VO_CHN_WORD_X];
    uint64_t y = attr->word[VO_CHN_WORD_Y];
    uint64_t w = attr->word[VO_CHN_WORD_W];
    uint64_t h = attr->word[VO_CHN_WORD_H];
    if (w == 0 || h == 0 || x + w > vo_layer_attr_image_width(l.attr) ||
        y + h > vo_layer_attr_image_height(l.attr)) {
        return vo_err(PF_ERR_ILLEGAL_PARAM);
    }
    l.win[chn].attr = *attr;
    l.win[chn].attr_set = true;
    return 0;
}

int32_t pf_mpi_vo_get_chn_attr(uint32_t layer, uint32_t chn, vo_chn_attr *attr)
{
    Guard g(state_lock());
    if (int32_t f = enter(__func__)) {
        return f;
    }
    if (int32_t e = check_ids(layer, chn)) {
        return e;
    }
    if (attr == nullptr) {
        return vo_err(PF_ERR_NULL_PTR);
    }
    if (!vo().layer[layer].win[chn].attr_set) {
        return vo_err(PF_ERR_NOT_CONFIG);
    }
    *attr = vo().layer[layer].win[chn].attr;
    return 0;
}

int32_t pf_mpi_vo_enable_chn(uint32_t layer, uint32_t chn)
{
    Guard g(state_lock());
    if (int32_t f = enter(__func__)) {
        return f;
    }
    if (int32_t e = check_ids(layer, chn)) {
        return e;
    }
    Layer &l = vo().layer[layer];
    if (!l.win[chn].attr_set) {
        return vo_err(PF_ERR_NOT_CONFIG);
    }
    if (!l.enabled || l.win[chn].enabled) {
        return vo_err(PF_ERR_NOT_PERM);
    }
    l.win[chn].enabled = true;
    return 0;
}

int32_t pf_mpi_vo_disable_chn(uint32_t layer, uint32_t chn)
{
    Guard g(state_lock());
    if (int32_t f = enter(__func__)) {
        return f;
    }
    if (int32_t e = check_ids(layer, chn)) {
        return e;
    }
    // Only a window that is really being switched off writes its last picture; disabling it a
    // second time just succeeds.
    if (vo().layer[layer].win[chn].enabled) {
        flush_window(layer, chn);
    }
    vo().layer[layer].win[chn].enabled = false;
    return 0;
}

int32_t pf_mpi_vo_send_frame(uint32_t layer, uint32_t chn, const video_frame_info *frame, int32_t timeout_ms)
{
    Guard g(state_lock());
    if (int32_t f = enter(__func__)) {
        return f;
    }
    (void)timeout_ms; // the display copies at once and never blocks
    if (int32_t e = check_ids(layer, chn)) {
        return e;
    }
    if (frame == nullptr) {
        return vo_err(PF_ERR_NULL_PTR);
    }
    Layer &l = vo().layer[layer];
    Win &win = l.win[chn];
    if (!l.enabled || !win.enabled) {
        return vo_err(PF_ERR_NOT_PERM);
    }
    // Only a frame someone holds: its pool block must be referenced and the
    // record's picture must lie inside it.
    PoolBlock blk{};
    uint32_t w = frame->width;
    uint32_t h = frame->height;
    uint32_t stride = frame->stride[0];
    // NV21 takes one and a half bytes for each stride position: stride 1920 and height 1080 need
    // 3110400 bytes, which must fit in the block.
    uint64_t bytes = static_cast<uint64_t>(stride) * h * 3 / 2;
    // The lookup has to come first, as the later tests read the block it fills in. The chroma must
    // start right after the luma rows, because show copies both planes as one run from the start
    // of the block. A frame marked as coming from the VPSS must also still be held there.
    if (!pool_find(frame->blk_handle, &blk) || pool_refs(frame->blk_handle) == 0 ||
        blk.pool_id != frame->pool_id || frame->phys_addr[0] != blk.phys ||
        frame->pixel_format != PF_PIXEL_FORMAT_YVU_SEMIPLANAR_420 || w == 0 || h == 0 || w % 2 != 0 ||
        h % 2 != 0 || stride < w || bytes > blk.info.size ||
        frame->phys_addr[1] != blk.phys + static_cast<uint64_t>(stride) * h ||
        (frame->mod_id == PF_ID_VPSS && !vpss_frame_held(*frame))) {
        journal("pf_mpi_vo_send_frame: not a frame the caller holds");
        return vo_err(PF_ERR_ILLEGAL_PARAM);
    }
    // A paused window also counts as success, so the sender can't tell from the result whether the
    // picture was displayed.
    return show(layer, chn, blk, *frame) ? 0 : vo_err(PF_ERR_ILLEGAL_PARAM);
}

namespace pfh
{

// Shared by frames sent directly and frames arriving through a binding. It takes no lock, and
// expects valid ids and an enabled window from its callers.
bool show(uint32_t layer, uint32_t chn, const PoolBlock &blk, const video_frame_info &f)
{
    Win &win = vo().layer[layer].win[chn];
    const video_frame_info *frame = &f;
    uint32_t w = frame->width;
    uint32_t h = frame->height;
    uint32_t stride = frame->stride[0];
    uint64_t bytes = static_cast<uint64_t>(stride) * h * 3 / 2;
    // Tested before the pause logic, so a frame whose memory can't be reached neither uses up a
    // step nor counts as held back.
    const uint8_t *src = mem_engine_ptr(blk.phys, bytes);
    if (src == nullptr) {
        return false;
    }
    // A paused window drops the frame and keeps its old picture, unless a step is waiting. Each
    // step lets one frame through: after two step calls the next two frames show and the third is
    // held back.
    if (win.paused) {
        if (win.steps == 0) {
            ++win.held_back;
            return true;
        }
        --win.steps;
    }
    Timed t("display");
    DisplayPicture &p = win.last;
    p.width = w;
    p.height = h;
    p.serial = frame->time_ref;
    // Stored without row padding, so the size depends on the width and not on the stride. The
    // vector keeps its memory between frames of the same size.
    p.nv21.resize(static_cast<size_t>(w) * h * 3 / 2);
    // One loop covers both planes, as a chroma row is also w bytes long and follows the luma at
    // the same stride. Each row skips the source's padding: with width 1000 and stride 1008, 8
    // bytes are left behind.
    for (uint32_t row = 0; row < h * 3 / 2; ++row) {
        memcpy(p.nv21.data() + static_cast<size_t>(row) * w, src + static_cast<size_t>(row) * stride, w);
    }
    ++win.shown;
    Vo &v = vo();
    ++v.shown;
    v.log.push_back({layer, chn, frame->time_ref, clock_now_us()});
    // One entry is added at a time, so removing a single old one is enough to hold the limit.
    if (v.log.size() > kLogMax) {
        v.log.pop_front();
    }
    // snap_dir() has to stay first, since it may be the call that loads snap_every; the zero test
    // then protects the remainder. An interval of 100 writes frames 100, 200 and so on of this
    // window.
    if (!snap_dir().empty() && v.snap_every != 0 && win.shown % v.snap_every == 0) {
        char tail[32];
        // The number is this window's own count, padded to six digits so that the files sort in
        // order: frame 100 becomes "000100".
        snprintf(tail, sizeof(tail), "%06llu", static_cast<unsigned long long>(win.shown));
        write_png(p, snap_name(layer, chn, tail));
    }
    return true;
}

void vo_take_input(uint32_t layer, uint32_t chn, const PoolBlock &blk, const video_frame_info &frame)
{
    // A bound frame has no caller to give an error to, so one for a window that isn't shown is
    // noted in the journal and dropped.
    if (!valid_layer(layer) || !valid_chn(chn) || !vo().layer[layer].enabled ||
        !vo().layer[layer].win[chn].enabled) {
        journal("display: bound frame for a window that is not shown, dropped");
        return;
    }
    show(layer, chn, blk, frame);
}

DisplayWindow display_window(uint32_t layer, uint32_t chn)
{
    Guard g(state_lock());
    if (!valid_layer(layer) || !valid_chn(chn)) {
        return {};
    }
    const Win &w = vo().layer[layer].win[chn];
    return {w.enabled, w.paused, window_rate(layer, w), w.shown, w.held_back};
}

} // namespace pfh

using namespace pfh;

namespace
{

// A window's control calls: valid ids and an enabled window.
int32_t shown_window(uint32_t layer, uint32_t chn, Win **out)
{
    if (int32_t e = check_ids(layer, chn)) {
        return e;
    }
    Win &w = vo().layer[layer].win[chn];
    // The layer has to be enabled as well as the window; out is written only on success.
    if (!vo().layer[layer].enabled || !w.enabled) {
        return vo_err(PF_ERR_NOT_PERM);
    }
    *out = &w;
    return 0;
}

// Lets an entry that only reads or sets a shown window's state say just that.
template <typename Use> int32_t with_shown_window(uint32_t layer, uint32_t chn, Use use)
{
    // Callers must already hold the state lock, since the window is handed on by reference. The
    // callback runs only after the checks pass, so a refused call changes nothing.
    Win *w = nullptr;
    if (int32_t e = shown_window(layer, chn, &w)) {
        return e;
    }
    use(*w);
    return 0;
}

// Pausing and resuming both start a window's stepping over.
int32_t set_paused(uint32_t layer, uint32_t chn, bool paused)
{
    return with_shown_window(layer, chn, [paused](Win &w) {
        w.paused = paused;
        // Steps left over from an earlier pause would otherwise let frames through as soon as the
        // window was paused again.
        w.steps = 0;
    });
}

} // namespace

int32_t pf_mpi_vo_pause_chn(uint32_t layer, uint32_t chn)
{
    Guard g(state_lock());
    if (int32_t f = enter(__func__)) {
        return f;
    }
    return set_paused(layer, chn, true);
}

int32_t pf_mpi_vo_resume_chn(uint32_t layer, uint32_t chn)
{
    Guard g(state_lock());
    if (int32_t f = enter(__func__)) {
        return f;
    }
    return set_paused(layer, chn, false);
}

int32_t pf_mpi_vo_step_chn(uint32_t layer, uint32_t chn)
{
    Guard g(state_lock());
    if (int32_t f = enter(__func__)) {
        return f;
    }
    return with_shown_window(layer, chn, [](Win &w) {
        // Stepping a running window pauses it too, so it shows one more frame and then stops.
        // Calls add up when no frame arrives in between.
        w.paused = true;
        ++w.steps;
    });
}

int32_t pf_mpi_vo_get_chn_frame_rate(uint32_t layer, uint32_t chn, int32_t *frame_rate)
{
    Guard g(state_lock());
    if (int32_t f = enter(__func__)) {
        return f;
    }
    if (frame_rate == nullptr) {
        return vo_err(PF_ERR_NULL_PTR);
    }
    // Reports the window's own rate if one has been set and the layer's otherwise, so the result
    // follows later changes to the layer.
    return with_shown_window(layer, chn,
                             [layer, frame_rate](const Win &w) { *frame_rate = window_rate(layer, w); });
}

int32_t pf_mpi_vo_set_chn_frame_rate(uint32_t layer, uint32_t chn, int32_t frame_rate)
{
    Guard g(state_lock());
    if (int32_t f = enter(__func__)) {
        return f;
    }
    Win *w = nullptr;
    if (int32_t e = shown_window(layer, chn, &w)) {
        return e;
    }
    // Zero is refused because the stored value 0 means "use the layer's rate". Once a window has
    // its own rate, this call can't return it to the layer's.
    if (frame_rate <= 0 || frame_rate > 240) {
        return vo_err(PF_ERR_ILLEGAL_PARAM);
    }
    // The rate is only recorded for the getter and display_window; show doesn't drop or delay
    // frames because of it.
    w->frame_rate = frame_rate;
    return 0;
}

int32_t pf_mpi_vo_set_wbc_param(uint32_t wbc, uint32_t param)
{
    Guard g(state_lock());
    if (int32_t f = enter(__func__)) {
        return f;
    }
    if (wbc >= PF_VO_MAX_WBC) {
        return vo_err(PF_ERR_INVALID_DEVID);
    }
    vo().wbc[wbc].param = param;
    return 0;
}

int32_t pf_mpi_vo_set_wbc_source(uint32_t wbc, const vo_wbc_source *source)
{
    Guard g(state_lock());
    if (int32_t f = enter(__func__)) {
        return f;
    }
    if (wbc >= PF_VO_MAX_WBC) {
        return vo_err(PF_ERR_INVALID_DEVID);
    }
    if (source == nullptr) {
        return vo_err(PF_ERR_NULL_PTR);
    }
    // Only the fact that a source was given is kept, not its contents.
    vo().wbc[wbc].source_set = true;
    return 0;
}

int32_t pf_mpi_vo_set_wbc_attr(uint32_t wbc, const vo_wbc_attr *attr)
{
    Guard g(state_lock());
    if (int32_t f = enter(__func__)) {
        return f;
    }
    if (wbc >= PF_VO_MAX_WBC) {
        return vo_err(PF_ERR_INVALID_DEVID);
    }
    if (attr == nullptr) {
        return vo_err(PF_ERR_NULL_PTR);
    }
    if (attr->width == 0 || attr->height == 0) {
        return vo_err(PF_ERR_ILLEGAL_PARAM);
    }
    // As with the source, the size is checked but not stored; the flag is what enabling looks at.
    vo().wbc[wbc].attr_set = true;
    return 0;
}

int32_t pf_mpi_vo_enable_wbc(uint32_t wbc)
{
    Guard g(state_lock());
    if (int32_t f = enter(__func__)) {
        return f;
    }
    if (wbc >= PF_VO_MAX_WBC) {
        return vo_err(PF_ERR_INVALID_DEVID);
    }
    Wbc &w = vo().wbc[wbc];
    // The source and the attributes may come in either order. Enabling a unit that is already on
    // succeeds, unlike devices, layers and windows, which refuse it.
    if (!w.source_set || !w.attr_set) {
        return vo_err(PF_ERR_NOT_CONFIG);
    }
    w.enabled = true;
    return 0;
}

int32_t pf_mpi_vo_disable_wbc(uint32_t wbc)
{
    Guard g(state_lock());
    if (int32_t f = enter(__func__)) {
        return f;
    }
    if (wbc >= PF_VO_MAX_WBC) {
        return vo_err(PF_ERR_INVALID_DEVID);
    }
    // Leaves both set-up flags in place, so the unit can be enabled again straight away.
    vo().wbc[wbc].enabled = false;
    return 0;
}
