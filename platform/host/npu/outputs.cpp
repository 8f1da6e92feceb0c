#include "pfh_internal/npu/outputs.h"

#include "pfh_internal/npu/yolo_outputs.h"

#include <cmath>
#include <cstring>

namespace pfh
{
namespace
{

constexpr double kCoordOne = 4096.0;    // corners and classes: 12 fraction bits
constexpr double kScoreOne = 1048576.0; // scores: 20 fraction bits

void put_s32(uint8_t *p, int32_t v)
{
    std::memcpy(p, &v, sizeof v);
}

// The engine's detection output: chn count words padded to 32 bytes, then
// per item and channel six rows (x1, y1, x2, y2, score, class), `stride`
// bytes apart, `width` values each. One channel holds every class in score
// order; with more, class c goes to channel c. Only item 0 is computed.
void write_detection_output(const OutputJob &job)
{
    const vis_blob &blob = *job.blob;
    const uint32_t chn = blob.shape.whc.chn;
    const uint32_t width = blob.shape.whc.width;
    const uint64_t header = (static_cast<uint64_t>(chn) * 4 + 31) / 32 * 32;
    if (chn == 0 || blob.shape.whc.height != 6 || static_cast<uint64_t>(width) * 4 > blob.stride ||
        header + 6ull * chn * blob.stride > job.size) {
        return; // a shape the layout cannot hold: the pattern stays
    }
    const double threshold = request_conf_threshold(*job.ctrl);
    std::vector<uint32_t> count(chn, 0);
    for (const npu_detection &d : *job.detections) {
        if (d.score < threshold) {
            continue;
        }
        const uint32_t c = chn == 1 ? 0 : d.class_id;
        if (c >= chn || count[c] >= width) {
            continue;
        }
        const int32_t score = static_cast<int32_t>(std::floor(d.score * kScoreOne));
        const int32_t values[6] = {d.x1 * 4096, d.y1 * 4096, d.x2 * 4096,
                                   d.y2 * 4096, score,       static_cast<int32_t>(d.class_id * kCoordOne)};
        uint8_t *rows = job.data + header + static_cast<uint64_t>(c) * 6 * blob.stride;
        for (int r = 0; r < 6; ++r) {
            put_s32(rows + static_cast<uint64_t>(r) * blob.stride + 4ull * count[c], values[r]);
        }
        ++count[c];
    }
    for (uint32_t c = 0; c < chn; ++c) {
        std::memcpy(job.data + 4ull * c, &count[c], 4);
    }
}

} // namespace

OutputBehaviour output_behaviour(const npu_node &node)
{
    switch (node.type) {
    case VIS_BLOB_TYPE_DETECT_OUT:
        return write_detection_output;
    case VIS_BLOB_TYPE_S32:
        return write_yolo_scale_tensor;
    case VIS_BLOB_TYPE_VEC_S32:
        return write_yolo_vector;
    default:
        return nullptr;
    }
}

double request_conf_threshold(const npu_forward_ctrl &ctrl)
{
    if (ctrl.threshold_num < 1 || ctrl.threshold_num > NPU_MAX_THRESHOLD_NUM) {
        return 0.0;
    }
    return ctrl.threshold[0].conf_threshold / kCoordOne;
}

} // namespace pfh
