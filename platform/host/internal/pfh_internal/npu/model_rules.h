// The engine driver's own rules for what a forward request may carry: a
// model record fit to run, and the task-buffer size a segment needs. They
// are written from the driver's side of the interface, apart from the
// client's copy of the same rules, so that a fault in the client is refused
// here rather than agreed with.
#pragma once

#include <cstdint>

#include "pf/npu_model.h"

namespace pfh
{

// The record breaks no rule the driver relies on (header, segments, nodes,
// region pooling layers, prior-box counts). Reads only the record.
bool npu_model_fit(const npu_model &model);

// The bytes the task buffer of segment `seg` needs when the caller runs at
// most `max_input_num` items per input and `max_roi_num` regions. false when
// the limits do not suit the model or a size does not fit in 32 bits (for any
// segment: the caller sizes all of them at once). The model must be fit.
bool npu_task_buf_need(const npu_model &model, uint32_t max_input_num, uint32_t max_roi_num, uint32_t seg,
                       uint32_t *need);

} // namespace pfh
