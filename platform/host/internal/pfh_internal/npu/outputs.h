// What the engine stand-in writes into a segment's outputs: one behaviour
// per kind of output node, chosen from the model's node, never from file
// or node names.
#pragma once

#include <cstdint>
#include <vector>

#include "pf/npu_drv.h"
#include "pf/npu_model.h"
#include "pf/vis_blob.h"
#include "pf_host/npu.h"

namespace pfh
{

struct OutputJob {
    const npu_model *model;
    uint32_t seg;
    uint32_t index;       // output index in the segment
    const npu_node *node; // the model's node for this output
    const vis_blob *blob; // the request's blob header
    uint8_t *data;        // engine view of the blob's whole extent
    uint64_t size;
    const std::vector<npu_detection> *detections; // of the segment's input item 0
    const npu_forward_ctrl *ctrl;
};

using OutputBehaviour = void (*)(const OutputJob &job);

// The behaviour for a node, or null when the stand-in computes nothing for
// that kind (its output keeps the fill pattern).
OutputBehaviour output_behaviour(const npu_node &node);

// The confidence threshold the request carries on the 0..1 scale (0 when
// it carries none).
double request_conf_threshold(const npu_forward_ctrl &ctrl);

} // namespace pfh
