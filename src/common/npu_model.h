// The parsed network model. The engine driver reads the record in place, so
// its layout is the platform's: see pf/npu_model.h.
#pragma once

#include "common/vis_types.h"
#include "pf/npu_model.h"
