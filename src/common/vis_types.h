// Records shared by the network layers, the engine client and the engine
// driver. Their layouts cross the driver's boundary, so the platform's
// headers define them; the system takes them from there.
#pragma once

#include "pf/types.h"
#include "pf/vis_blob.h"
