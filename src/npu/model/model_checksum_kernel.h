// The processor-specific kernels of the model checksum, each in its own
// file beside the portable one (model_checksum.cpp), which uses whichever
// the processor it runs on has.
#pragma once

#include <cstddef>
#include <cstdint>

// Continues the raw CRC register *reg (reflected, polynomial 0xEDB88320, no
// complements) over the first bytes of data with the processor's own
// instructions and returns how many bytes it took: a prefix of len, 0 when
// this processor has no such instructions (then the portable path takes
// all of it).
size_t vis_npu_model_checksum_kernel(uint32_t *reg, const uint8_t *data, size_t len);
