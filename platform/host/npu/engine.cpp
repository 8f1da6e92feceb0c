// The engine driver behind "/dev/npu", in-process: requests carry process
// addresses (the model record, every blob's processor address), so the
// stand-in reads them in place. It is strict: every forward is checked
// against the model and the contiguous-memory arena before anything is
// written, and every refusal has its own code and a line on standard error.
#include <cerrno>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <deque>
#include <map>
#include <thread>
#include <unistd.h>

#include "pf/npu_drv.h"
#include "pf_host/npu.h"
#include "pf_host/test_api.h"
#include "pfh_internal/core/core.h"
#include "pfh_internal/core/device.h"
#include "pfh_internal/core/mem.h"
#include "pfh_internal/core/timing.h"
#include "pfh_internal/npu/model_rules.h"
#include "pfh_internal/npu/outputs.h"

namespace pfh
{
namespace
{

// Handles run from 0 to 0x0FFFFFFE and then start again at 0. The cycle is far longer than
// kTaskMemory, so a reused handle cannot meet its older task in the map.
constexpr uint32_t kHandleLimit = 0x0FFFFFFF; // handles cycle in [0, kHandleLimit)
// Once 4096 later forwards have been accepted, a query for the oldest handle is refused as
// unknown, even if its task was never polled.
constexpr size_t kTaskMemory = 4096;          // tasks remembered for queries
// Must agree with kMaxItems in the model rules, which bounds the item count again when the task
// buffer is sized.
constexpr uint32_t NPU_MAX_INPUT_NUM = 256;   // items per input blob of one request

struct Task {
    // Queries that still answer busy. It is copied from Engine::busy_count when the forward is
    // accepted, so changing the count later leaves tasks already queued alone.
    uint32_t busy_left;
};

// State shared by the device and the test hooks. Functions that take an Engine & do not lock:
// ioctl holds the state lock around them.
struct Engine {
    uint32_t next_handle = 0;
    uint32_t busy_count = 0;
    uint32_t open_delay_us = 0;
    std::map<uint32_t, Task> tasks;
    std::deque<uint32_t> task_order;        // handles, oldest first
    // One entry per physical address; a removal has to name the same address and the same size.
    std::map<uint64_t, uint64_t> mem_infos; // phys -> size
    // Raw bytes of the latest request per ioctl command, refused requests included.
    std::map<uint32_t, std::vector<uint8_t>> last;
    npu_counters counters{0, 0, 0, 0, 0, 0, -1};
    // Carried over by the reset hook, unlike every other field here.
    uint64_t opens_since_start = 0;
};

Engine &engine()
{
    // Allocated on the first call and never deleted, so it stays valid for code that runs while
    // static objects are being destroyed.
    static Engine *e = new Engine;
    return *e;
}

// The attribute lets the compiler check the arguments against the format. Text beyond 511
// characters is cut off, and the same line goes to the journal.
void refuse_line(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
void refuse_line(const char *fmt, ...)
{
    char text[512];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(text, sizeof text, fmt, ap);
    va_end(ap);
    fprintf(stderr, "npu stand-in: %s\n", text);
    fflush(stderr);
    journal(std::string("npu: ") + text);
}

// Rounds up to a multiple of 32: 0 stays 0, 33 becomes 64.
uint64_t align32(uint64_t v)
{
    return (v + 31) / 32 * 32;
}

// The bytes a blob's data covers, as the runtime lays it out; 0 when it
// cannot be computed.
uint64_t blob_extent(const vis_blob &b)
{
    if (b.type == VIS_BLOB_TYPE_SEQ_S32) {
        // num comes from the caller: bounded before the step counts are
        // copied, like every item count of a request.
        if (b.shape.seq.virt_addr_step == 0 || b.num == 0 || b.num > NPU_MAX_INPUT_NUM) {
            return 0;
        }
        // The step counts live in the caller's memory at an address the
        // request carries. A driver copies them from user memory and refuses
        // a bad address; here they must lie inside one live contiguous block
        // (where the runtime keeps them), checked against the arena's own
        // record so that a stray address is refused instead of read.
        const size_t len = static_cast<size_t>(b.num) * sizeof(uint32_t);
        BlockInfo info{};
        const void *at = reinterpret_cast<const void *>(static_cast<uintptr_t>(b.shape.seq.virt_addr_step));
        if (!mem_find_cpu(at, len, &info)) {
            return 0;
        }
        // Copied out rather than read through a cast pointer, so the caller's address needs no
        // particular alignment.
        std::vector<uint32_t> steps(b.num);
        std::memcpy(steps.data(), at, len);
        uint64_t total = 0;
        for (uint32_t i = 0; i < b.num; ++i) {
            // Bounding each count, with at most 256 of them, keeps the 64-bit sum far from
            // overflow.
            if (steps[i] > NPU_MAX_STEP) {
                return 0;
            }
            total += steps[i];
        }
        // Steps of 3 and 5 with a stride of 64 give 8 * 64 = 512 bytes. If all steps are 0 the
        // result is 0, which check_blob refuses as a shape error.
        return total * b.stride;
    }
    // The cast makes the whole product 64-bit; in 32 bits a large shape could wrap to a small
    // extent. Two items of height 4, 3 channels and stride 32 cover 768 bytes.
    uint64_t size = static_cast<uint64_t>(b.num) * b.shape.whc.height * b.shape.whc.chn * b.stride;
    if (b.type == VIS_BLOB_TYPE_DETECT_OUT) {
        // Room for one count word per channel ahead of the rows, padded as write_detection_output
        // expects: 21 channels take 84 bytes, rounded to 96.
        size += align32(static_cast<uint64_t>(b.shape.whc.chn) * 4);
    }
    return size;
}

// [phys, phys + size) inside one live block whose processor view puts it at
// virt.
enum class Where { ok, outside, disagrees };
// An empty range counts as outside, so zero-sized buffers are refused without a test of their own.
Where locate(uint64_t phys, uint64_t virt, uint64_t size)
{
    BlockInfo info{};
    if (size == 0 || !mem_find(phys, size, &info)) {
        return Where::outside;
    }
    // The offset into the block must be the same in both views. With a block at physical 0x1000
    // seen at 0x7000, physical 0x1040 has to come with virtual 0x7040.
    if (reinterpret_cast<uintptr_t>(info.cpu) + (phys - info.phys) != virt) {
        return Where::disagrees;
    }
    return Where::ok;
}

// Returns 0 or the refusal code, and leaves the computed size in *extent. For outputs, forward
// later fills exactly that many bytes, so the range has to be proven inside a block here.
uint32_t check_blob(const char *side, uint32_t i, const vis_blob &b, uint64_t *extent)
{
    if (b.phys_addr % 16 != 0) {
        refuse_line("forward refused (%#x): %s[%u].phys_addr %#llx is not 16-byte aligned",
                    NPU_ENGINE_ERR_BLOB_ALIGN, side, i, static_cast<unsigned long long>(b.phys_addr));
        return NPU_ENGINE_ERR_BLOB_ALIGN;
    }
    *extent = blob_extent(b);
    if (*extent == 0) {
        refuse_line("forward refused (%#x): %s[%u] (type %u) covers no bytes", NPU_ENGINE_ERR_BLOB_SHAPE,
                    side, i, b.type);
        return NPU_ENGINE_ERR_BLOB_SHAPE;
    }
    switch (locate(b.phys_addr, b.virt_addr, *extent)) {
    case Where::outside:
        refuse_line("forward refused (%#x): %s[%u] [%#llx, +%llu) is not inside one live block",
                    NPU_ENGINE_ERR_BLOB_MEM, side, i, static_cast<unsigned long long>(b.phys_addr),
                    static_cast<unsigned long long>(*extent));
        return NPU_ENGINE_ERR_BLOB_MEM;
    case Where::disagrees:
        refuse_line("forward refused (%#x): %s[%u].virt_addr does not match its phys_addr %#llx",
                    NPU_ENGINE_ERR_BLOB_VIRT, side, i, static_cast<unsigned long long>(b.phys_addr));
        return NPU_ENGINE_ERR_BLOB_VIRT;
    case Where::ok:
        break;
    }
    return 0;
}

// The limits the caller sized the task buffers with, read back from the
// request: N from the inputs' item count, R from the region outputs.
void sizing_limits(const npu_model &model, const npu_seg &seg, const npu_forward_request &req, uint32_t *n,
                   uint32_t *r)
{
    *n = req.src[0].num;
    // Looks at all segments, not just the requested one, because the sizing rule treats the model
    // as a whole.
    bool model_has_roi = false;
    for (uint32_t s = 0; s < model.net_seg_num && s < NPU_MAX_SEG_NUM; ++s) {
        model_has_roi = model_has_roi || model.seg[s].roi_pool_num != 0;
    }
    // A pooling segment's first output has one item per region, so 600 items from 2 inputs mean
    // 300 regions each. Other segments pass 1 if the model pools anywhere, since npu_task_buf_need
    // refuses 0 regions for such a model; their own need does not depend on the value.
    if (seg.roi_pool_num != 0 && *n != 0) {
        *r = req.dst[0].num / *n;
    } else {
        *r = model_has_roi ? 1 : 0;
    }
}

// Stops at the first broken rule and returns its code, or 0. The order matters: the model is
// validated before its segments are indexed, and the blob counts before the loops over the blobs.
// On success dst_extent holds one size per output, in output order.
uint32_t check_forward(const npu_forward_request &req, std::vector<uint64_t> *dst_extent)
{
    const npu_model *model = reinterpret_cast<const npu_model *>(static_cast<uintptr_t>(req.model));
    // The null test has to come first, as npu_model_fit takes a reference. A fitting model also
    // guarantees the segment and node counts used as bounds below.
    if (model == nullptr || !npu_model_fit(*model)) {
        refuse_line("forward refused (%#x): the model record is missing or invalid", NPU_ENGINE_ERR_MODEL);
        return NPU_ENGINE_ERR_MODEL;
    }
    const npu_forward_ctrl &ctrl = req.forward_ctrl;
    // Guards the index into model->seg further down.
    if (ctrl.net_seg_id >= model->net_seg_num) {
        refuse_line("forward refused (%#x): net_seg_id %u is not below net_seg_num %u", NPU_ENGINE_ERR_SEG_ID,
                    ctrl.net_seg_id, model->net_seg_num);
        return NPU_ENGINE_ERR_SEG_ID;
    }
    if (ctrl.npu_id != 0) {
        refuse_line("forward refused (%#x): npu_id %u: there is one engine core", NPU_ENGINE_ERR_NPU_ID,
                    ctrl.npu_id);
        return NPU_ENGINE_ERR_NPU_ID;
    }
    const npu_seg &seg = model->seg[ctrl.net_seg_id];
    // A segment of net_type 1 takes one blob more than its src_node list describes.
    const uint32_t want_src = seg.src_num + (seg.net_type == 1 ? 1u : 0u);
    if (ctrl.src_num != want_src) {
        refuse_line("forward refused (%#x): src_num %u, segment %u takes %u", NPU_ENGINE_ERR_SRC_NUM,
                    ctrl.src_num, ctrl.net_seg_id, want_src);
        return NPU_ENGINE_ERR_SRC_NUM;
    }
    if (ctrl.dst_num != seg.dst_num) {
        refuse_line("forward refused (%#x): dst_num %u, segment %u gives %u", NPU_ENGINE_ERR_DST_NUM,
                    ctrl.dst_num, ctrl.net_seg_id, static_cast<uint32_t>(seg.dst_num));
        return NPU_ENGINE_ERR_DST_NUM;
    }
    uint64_t extent = 0;
    for (uint32_t i = 0; i < ctrl.src_num; ++i) {
        if (uint32_t ret = check_blob("src", i, req.src[i], &extent)) {
            return ret;
        }
    }
    // Sized before the loop because check_blob writes each extent straight into its slot.
    dst_extent->assign(ctrl.dst_num, 0);
    for (uint32_t j = 0; j < ctrl.dst_num; ++j) {
        if (uint32_t ret = check_blob("dst", j, req.dst[j], &(*dst_extent)[j])) {
            return ret;
        }
    }
    if (locate(ctrl.task_buf.phys_addr, ctrl.task_buf.virt_addr, ctrl.task_buf.size) != Where::ok) {
        refuse_line(
            "forward refused (%#x): task_buf [%#llx, +%u) is not inside one live block at its address",
            NPU_ENGINE_ERR_TASK_MEM, static_cast<unsigned long long>(ctrl.task_buf.phys_addr),
            ctrl.task_buf.size);
        return NPU_ENGINE_ERR_TASK_MEM;
    }
    uint32_t n = 0, r = 0;
    sizing_limits(*model, seg, req, &n, &r);
    uint32_t need = 0;
    // Fails, for example, with more than 256 inputs, or with more regions than the largest
    // bbox_max_num of the model's pooling layers.
    if (!npu_task_buf_need(*model, n, r, ctrl.net_seg_id, &need)) {
        refuse_line("forward refused (%#x): segment %u cannot be sized with %u inputs and %u regions",
                    NPU_ENGINE_ERR_TASK_SIZING, ctrl.net_seg_id, n, r);
        return NPU_ENGINE_ERR_TASK_SIZING;
    }
    if (ctrl.task_buf.size < need) {
        refuse_line("forward refused (%#x): task_buf.size %u is below the %u bytes segment %u needs",
                    NPU_ENGINE_ERR_TASK_SIZE, ctrl.task_buf.size, need, ctrl.net_seg_id);
        return NPU_ENGINE_ERR_TASK_SIZE;
    }
    if (locate(ctrl.tmp_buf.phys_addr, ctrl.tmp_buf.virt_addr, ctrl.tmp_buf.size) != Where::ok) {
        refuse_line("forward refused (%#x): tmp_buf [%#llx, +%u) is not inside one live block at its address",
                    NPU_ENGINE_ERR_TMP_MEM, static_cast<unsigned long long>(ctrl.tmp_buf.phys_addr),
                    ctrl.tmp_buf.size);
        return NPU_ENGINE_ERR_TMP_MEM;
    }
    // The scratch size is a single figure for the whole model, whereas the task buffer need is
    // worked out per segment and request.
    if (ctrl.tmp_buf.size < model->tmp_buf_size) {
        refuse_line("forward refused (%#x): tmp_buf.size %u is below the model's tmp_buf_size %u",
                    NPU_ENGINE_ERR_TMP_SIZE, ctrl.tmp_buf.size, model->tmp_buf_size);
        return NPU_ENGINE_ERR_TMP_SIZE;
    }
    return 0;
}

// The reference detector sees input 0 when it is a three-plane 8-bit image.
std::vector<npu_detection> detect_input(const vis_blob &src)
{
    // Any other input gives an empty list, so the output writers still run but have no boxes to
    // place.
    if (src.type != VIS_BLOB_TYPE_U8 || src.shape.whc.chn != 3) {
        return {};
    }
    // Covers the first item alone: three planes of 300 rows with a stride of 304 are 273600 bytes.
    const uint64_t item = 3ull * src.shape.whc.height * src.stride;
    const uint8_t *planes = mem_engine_ptr(src.phys_addr, item);
    if (planes == nullptr) {
        return {};
    }
    return npu_detect(planes, src.shape.whc.width, src.shape.whc.height, src.stride);
}

// Lays down the pattern that remains wherever no output writer stores a result.
void fill(uint64_t phys, uint64_t size)
{
    if (uint8_t *p = mem_engine_ptr(phys, size)) {
        std::memset(p, npu_fill_byte, size);
    }
}

void remember_task(Engine &e, uint32_t handle)
{
    // Takes the busy count as it stands now; the map and the queue must gain and lose the same
    // handles.
    e.tasks[handle] = Task{e.busy_count};
    e.task_order.push_back(handle);
    while (e.task_order.size() > kTaskMemory) {
        e.tasks.erase(e.task_order.front());
        e.task_order.pop_front();
    }
}

// Checks the request, runs the detector, fills the buffers with the pattern, lets the writers put
// results over it, then hands out a handle. Any refusal returns before memory is written, and
// req->handle keeps its value.
int forward(Engine &e, npu_forward_request *req)
{
    // Counted before anything can fail, so forwards minus forwards_run is the number refused or
    // scripted to fail.
    ++e.counters.forwards;
    // A nonzero code ends the call before the request is examined. npu_script_forward_code injects
    // under this same name.
    if (int32_t f = enter("npu:forward")) {
        return f;
    }
    std::vector<uint64_t> dst_extent;
    if (uint32_t ret = check_forward(*req, &dst_extent)) {
        return static_cast<int>(ret);
    }
    const npu_model *model = reinterpret_cast<const npu_model *>(static_cast<uintptr_t>(req->model));
    const npu_forward_ctrl &ctrl = req->forward_ctrl;
    const uint32_t s = ctrl.net_seg_id;

    // Detect before the fill: an output may share memory with nothing the
    // input uses, but the order keeps the input as the caller left it.
    std::vector<npu_detection> dets = detect_input(req->src[0]);
    fill(ctrl.task_buf.phys_addr, ctrl.task_buf.size);
    fill(ctrl.tmp_buf.phys_addr, ctrl.tmp_buf.size);
    // All outputs are filled before the first is written; in one joint loop, a later fill could
    // wipe an earlier result if two outputs overlapped.
    for (uint32_t j = 0; j < ctrl.dst_num; ++j) {
        fill(req->dst[j].phys_addr, dst_extent[j]);
    }
    for (uint32_t j = 0; j < ctrl.dst_num; ++j) {
        const npu_node &node = model->seg[s].dst_node[j];
        // Kinds without a writer return null here and keep the fill pattern.
        if (OutputBehaviour write = output_behaviour(node)) {
            // The job points into this frame and into the request, so a writer may use it during
            // the call but must not store it.
            OutputJob job{model,
                          s,
                          j,
                          &node,
                          &req->dst[j],
                          mem_engine_ptr(req->dst[j].phys_addr, dst_extent[j]),
                          dst_extent[j],
                          &dets,
                          &ctrl};
            if (job.data != nullptr) {
                write(job);
            }
        }
    }
    ++e.counters.forwards_run;
    req->handle = e.next_handle;
    // Recorded under the handle just given to the caller, so this has to precede the step to the
    // next one.
    remember_task(e, e.next_handle);
    e.next_handle = (e.next_handle + 1) % kHandleLimit;
    return 0;
}

// With a busy count of 2, the first two queries answer busy and the third sets finish. The task
// stays remembered, so further queries report finished again. On busy or refusal, req->finish is
// left as it was.
int query(Engine &e, npu_query_request *req)
{
    ++e.counters.queries;
    if (int32_t f = enter("npu:query")) {
        return f;
    }
    if (req->npu_id != 0) {
        refuse_line("query refused (%#x): npu_id %u", NPU_ENGINE_ERR_NPU_ID, req->npu_id);
        return static_cast<int>(NPU_ENGINE_ERR_NPU_ID);
    }
    auto it = e.tasks.find(req->handle);
    if (it == e.tasks.end()) {
        refuse_line("query refused (%#x): handle %u was never handed out", NPU_ENGINE_ERR_HANDLE,
                    req->handle);
        return static_cast<int>(NPU_ENGINE_ERR_HANDLE);
    }
    if (it->second.busy_left > 0) {
        --it->second.busy_left;
        return static_cast<int>(NPU_ENGINE_BUSY);
    }
    req->finish = 1;
    return 0;
}

// Keeps a record of announced ranges and checks requests against it; no forward consults this
// record.
int mem_info(Engine &e, uint32_t cmd, const npu_mem_info_request *req)
{
    const bool add = cmd == NPU_IOC_ADD_MEM_INFO;
    ++(add ? e.counters.mem_info_adds : e.counters.mem_info_removes);
    if (int32_t f = enter(add ? "npu:add_mem_info" : "npu:rm_mem_info")) {
        return f;
    }
    if (add) {
        if (locate(req->phys_addr, req->virt_addr, req->size) != Where::ok) {
            refuse_line(
                "add memory information refused (%#x): [%#llx, +%u) is not a live block at its address",
                NPU_ENGINE_ERR_MEM_INFO, static_cast<unsigned long long>(req->phys_addr), req->size);
            return static_cast<int>(NPU_ENGINE_ERR_MEM_INFO);
        }
        // Adding an address again replaces its size, and the later removal must use the new one.
        e.mem_infos[req->phys_addr] = req->size;
        return 0;
    }
    auto it = e.mem_infos.find(req->phys_addr);
    // A partial removal is refused: the size has to equal the one added.
    if (it == e.mem_infos.end() || it->second != req->size) {
        refuse_line("remove memory information refused (%#x): [%#llx, +%u) was not added",
                    NPU_ENGINE_ERR_MEM_INFO, static_cast<unsigned long long>(req->phys_addr), req->size);
        return static_cast<int>(NPU_ENGINE_ERR_MEM_INFO);
    }
    e.mem_infos.erase(it);
    return 0;
}

// Runs before the handler, so the copy shows the handle and finish fields as the caller sent them.
// The size must be that of the command's own request struct, since that many bytes are read from
// arg.
void keep(Engine &e, uint32_t cmd, const void *arg, size_t size)
{
    const uint8_t *p = static_cast<const uint8_t *>(arg);
    e.last[cmd].assign(p, p + size);
}

class NpuDevice : public Device
{
  public:
    int open(int flags) override
    {
        uint32_t delay = 0;
        {
            // This inner scope releases the lock before the sleep, so a slow open does not hold up
            // other threads' requests.
            Guard g(state_lock());
            delay = engine().open_delay_us;
        }
        if (delay != 0) {
            std::this_thread::sleep_for(std::chrono::microseconds(delay));
        }
        Guard g(state_lock());
        Engine &e = engine();
        ++e.counters.opens;
        ++e.opens_since_start;
        e.counters.last_open_flags = flags;
        return 0;
    }

    // A null argument or unknown command gives -1 with errno set. Engine refusals and the busy
    // answer come back as the return value itself, not through errno.
    int ioctl(int, uint32_t request, void *arg) override
    {
        if (arg == nullptr) {
            errno = EFAULT;
            return -1;
        }
        // Held until the handler returns, so forwards and queries run one at a time and see
        // consistent tasks and counters.
        Guard g(state_lock());
        Timed t("engine");
        Engine &e = engine();
        switch (request) {
        case NPU_IOC_FORWARD:
            keep(e, request, arg, sizeof(npu_forward_request));
            return forward(e, static_cast<npu_forward_request *>(arg));
        case NPU_IOC_QUERY:
            keep(e, request, arg, sizeof(npu_query_request));
            return query(e, static_cast<npu_query_request *>(arg));
        case NPU_IOC_ADD_MEM_INFO:
        case NPU_IOC_RM_MEM_INFO:
            keep(e, request, arg, sizeof(npu_mem_info_request));
            return mem_info(e, request, static_cast<const npu_mem_info_request *>(arg));
        default:
            errno = ENOTTY;
            return -1;
        }
    }
};

// The static object below runs this constructor during static initialization, which registers the
// device and its hooks without an explicit call.
struct Registration {
    Registration()
    {
        register_device(NPU_DEV_PATH, std::make_shared<NpuDevice>());
        on_reset([] {
            Engine &e = engine();
            const uint64_t opens = e.opens_since_start;
            // Assigning in place keeps references obtained from engine() valid. Handles restart at
            // 0, and remembered tasks, the busy count and the open delay are cleared.
            e = Engine{};
            e.opens_since_start = opens;
        });
        on_summary([](std::string &s) {
            const Engine &e = engine();
            s += "npu: forwards " + std::to_string(e.counters.forwards) + " (run " +
                 std::to_string(e.counters.forwards_run) + "), queries " +
                 std::to_string(e.counters.queries) + ", memory informations " +
                 std::to_string(e.mem_infos.size()) + "\n";
        });
    }
} registration;

} // namespace

// Applies to forwards accepted from now on; 0 makes the first query report finished.
void npu_set_busy_count(uint32_t count)
{
    Guard g(state_lock());
    engine().busy_count = count;
}

// The scripted code is returned ahead of the checks, so that forward fills no buffer and gives out
// no handle.
void npu_script_forward_code(int nth, uint32_t code)
{
    inject_fault("npu:forward", nth, static_cast<int32_t>(code));
}

// A query that gets the scripted code does not use up one of its task's busy answers.
void npu_script_query_code(int nth, uint32_t code)
{
    inject_fault("npu:query", nth, static_cast<int32_t>(code));
}

void npu_set_open_delay_us(uint32_t us)
{
    Guard g(state_lock());
    engine().open_delay_us = us;
}

// Returns a copy, empty if the command has not been seen since the last reset.
std::vector<uint8_t> npu_last_request(uint32_t cmd)
{
    Guard g(state_lock());
    auto it = engine().last.find(cmd);
    return it == engine().last.end() ? std::vector<uint8_t>{} : it->second;
}

npu_counters npu_get_counters()
{
    Guard g(state_lock());
    return engine().counters;
}

// Tells opens across resets, whereas the opens field of npu_get_counters starts over at each one.
uint64_t npu_opens_since_start()
{
    Guard g(state_lock());
    return engine().opens_since_start;
}

} // namespace pfh
