// The network runtime in one include: model loading, the network parameter
// record, input filling and forward passes, and detection-output reading.
#pragma once

#include "common/npu_runtime_types.h"
#include "runtime/hw_detect_result.h"
#include "runtime/npu_forward_pass.h"
#include "runtime/npu_model_load.h"
#include "runtime/npu_param.h"
