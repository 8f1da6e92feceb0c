#include <zlib.h>

#include "npu/model/model_internal.h"

uint32_t vis_npu_model_checksum(const uint8_t *data, size_t len)
{
    // zlib complements its argument on entry and its register on exit, so
    // starting it at 0xFFFFFFFF is a register started at 0 with the final
    // complement: exactly the model's checksum, at zlib's speed.
    return static_cast<uint32_t>(crc32_z(0xFFFFFFFFul, data, len));
}
