#include <zlib.h>

#include "npu/model/model_checksum_kernel.h"
#include "npu/model/model_internal.h"

namespace
{

// zlib complements its argument on entry and its register on exit, so
// crc32(~reg, ...) continues a register reg and returns its complement.
// Started at 0xFFFFFFFF it is a register started at 0 with the final
// complement: exactly the model's checksum.
uint32_t continue_zlib(uint32_t reg, const uint8_t *data, size_t len)
{
    return ~static_cast<uint32_t>(crc32_z(~reg, data, len));
}

} // namespace

#if !defined(__x86_64__) && !defined(__aarch64__)
size_t vis_npu_model_checksum_kernel(uint32_t *, const uint8_t *, size_t)
{
    return 0;
}
#endif

uint32_t vis_npu_model_checksum(const uint8_t *data, size_t len)
{
    uint32_t reg = 0;
    const size_t done = vis_npu_model_checksum_kernel(&reg, data, len);
    return ~continue_zlib(reg, data + done, len - done);
}
