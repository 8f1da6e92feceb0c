// Basic types and constants shared by the platform API and the system.
#pragma once

#include <cstddef>
#include <cstdint>

typedef int32_t pf_bool;
enum : pf_bool { PF_FALSE = 0, PF_TRUE = 1 };

#define PF_NULL nullptr
