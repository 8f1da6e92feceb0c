// The engine stand-in behind "/dev/npu": what tests and the synthetic scene
// need to know about it, and how tests steer it. The system's own code
// never includes this.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace pfh
{

// ---------------------------------------------------------------------
// Marker colours. The reference detector finds connected regions of these
// colours in the network input (three planes R, G, B) and reports each as a
// box of the class given. Scenes draw persons in npu_person_marker and
// other objects in the other markers, as solid areas (8-bit RGB, full
// range). All are fully saturated, far apart in hue and away from green
// (the overlay's colour), so they survive 4:2:0 subsampling and the
// conversion back to RGB; anything of the scene that is not a marker (the
// background texture included) must keep its channels within 64 of one
// another so that it never matches one.
struct npu_marker {
    uint8_t r, g, b;
    uint32_t class_id;
};

constexpr npu_marker npu_person_marker = {255, 0, 255, 0}; // magenta: class 0, person
constexpr npu_marker npu_other_markers[] = {
    {255, 0, 0, 2}, // red: class 2
    {0, 0, 255, 1}, // blue: class 1
};

// A pixel matches a marker when each channel is within this distance of it
// (after the scene's round trip through 4:2:0 the interior of a marker
// region stays within about 20).
constexpr int npu_marker_tolerance = 72;
// Regions of fewer pixels (in the network input) are noise and ignored.
constexpr uint32_t npu_min_region_pixels = 12;

// What the detector reports for one region: corners in network-input
// pixels (x2, y2 one past the last marker pixel), its class, and a score
// equal to the share of marker pixels in its box (a solid rectangle scores
// 1.0). Boxes are listed by descending score; ties in the scene's reading
// order (top, then left).
struct npu_detection {
    int32_t x1, y1, x2, y2;
    uint32_t class_id;
    double score;
};

// Runs the reference detector on three planes of width x height bytes,
// rows stride bytes apart, plane after plane (R, G, B).
std::vector<npu_detection> npu_detect(const uint8_t *planes, uint32_t width, uint32_t height,
                                      uint32_t stride);

// ---------------------------------------------------------------------
// The driver's own refusal codes (distinct per refusal; each comes with a
// line on standard error beginning "npu stand-in:").
constexpr uint32_t NPU_ENGINE_ERR_MODEL = 0xA0338050u;      // null model or it breaks the validity rules
constexpr uint32_t NPU_ENGINE_ERR_SEG_ID = 0xA0338051u;     // net_seg_id not below net_seg_num
constexpr uint32_t NPU_ENGINE_ERR_SRC_NUM = 0xA0338052u;    // src_num does not match the segment
constexpr uint32_t NPU_ENGINE_ERR_DST_NUM = 0xA0338053u;    // dst_num does not match the segment
constexpr uint32_t NPU_ENGINE_ERR_BLOB_MEM = 0xA0338054u;   // a blob's extent is not inside one live block
constexpr uint32_t NPU_ENGINE_ERR_BLOB_VIRT = 0xA0338055u;  // a blob's processor address disagrees
constexpr uint32_t NPU_ENGINE_ERR_BLOB_ALIGN = 0xA0338056u; // a blob's physical address is not 16-aligned
constexpr uint32_t NPU_ENGINE_ERR_TASK_MEM = 0xA0338057u; // task buffer not inside one live block / disagrees
constexpr uint32_t NPU_ENGINE_ERR_TASK_SIZE = 0xA0338058u;  // task buffer smaller than the sizing gives
constexpr uint32_t NPU_ENGINE_ERR_TMP_MEM = 0xA0338059u;    // temporary buffer not inside one live block
constexpr uint32_t NPU_ENGINE_ERR_TMP_SIZE = 0xA033805Au;   // temporary buffer below tmp_buf_size
constexpr uint32_t NPU_ENGINE_ERR_HANDLE = 0xA033805Bu;     // query of a handle never handed out
constexpr uint32_t NPU_ENGINE_ERR_NPU_ID = 0xA033805Cu;     // engine core other than 0
constexpr uint32_t NPU_ENGINE_ERR_BLOB_SHAPE = 0xA033805Du; // a blob's extent cannot be computed
constexpr uint32_t NPU_ENGINE_ERR_MEM_INFO = 0xA033805Eu;   // memory information not a live block / not added
constexpr uint32_t NPU_ENGINE_ERR_TASK_SIZING = 0xA033805Fu; // the segment cannot be sized at all
constexpr uint32_t NPU_ENGINE_BUSY = 0xA0338041u;

// Bytes written over the task buffer, the temporary buffer and every output
// before results, so that a buffer laid out too small shows.
constexpr uint8_t npu_fill_byte = 0xA5;

// ---------------------------------------------------------------------
// Steering and inspection. All are reset by pfh::reset() except
// npu_opens_since_start().

// The next `count` queries of each task answer busy before the one that
// finishes it (applies to tasks submitted from now on).
void npu_set_busy_count(uint32_t count);
// Scripted answers: the nth forward (or query) from now answers `code`
// without running (use pfh::inject_fault with "npu:forward" / "npu:query"
// for the same effect; this is the short form).
void npu_script_forward_code(int nth, uint32_t code);
void npu_script_query_code(int nth, uint32_t code);
// Each open of "/dev/npu" sleeps this long before it succeeds (widens the
// window in which concurrent first requests could race).
void npu_set_open_delay_us(uint32_t us);
// Open failures: pfh::inject_fault("dev:/dev/npu:open", nth, code).

// The bytes of the last request of each kind as the driver received them
// (before it wrote anything back); empty when none came.
std::vector<uint8_t> npu_last_request(uint32_t cmd);

struct npu_counters {
    uint64_t opens;    // since the last reset
    uint64_t forwards; // forward requests received (refused ones included)
    uint64_t forwards_run;
    uint64_t queries;
    uint64_t mem_info_adds;
    uint64_t mem_info_removes;
    int last_open_flags; // flags of the last open, -1 when none
};
npu_counters npu_get_counters();
// Opens since the process started: lets a test that needs a device not yet
// opened by the client know whether an earlier test in the same process
// already opened it.
uint64_t npu_opens_since_start();

} // namespace pfh
