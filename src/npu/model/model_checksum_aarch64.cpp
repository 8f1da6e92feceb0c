// The AArch64 kernel: the ARMv8 CRC32 instructions, which compute this very
// CRC (reflected, polynomial 0xEDB88320) eight bytes at a time. They are
// optional before ARMv8.1, so the kernel is used only where the kernel's
// capability bits say the processor has them.
#if defined(__aarch64__)

#include <arm_acle.h>
#include <cstring>
#include <sys/auxv.h>

#include "npu/model/model_checksum_kernel.h"

namespace
{

__attribute__((target("+crc"))) uint32_t crc32_arm(uint32_t reg, const uint8_t *p, size_t len)
{
    // Up to an 8-byte boundary a byte at a time, so that the bulk loads are
    // aligned; memcpy keeps the loads free of aliasing and alignment faults.
    while (len > 0 && reinterpret_cast<uintptr_t>(p) % 8 != 0) {
        reg = __crc32b(reg, *p++);
        --len;
    }
    while (len >= 32) {
        uint64_t w[4];
        std::memcpy(w, p, sizeof w);
        reg = __crc32d(reg, w[0]);
        reg = __crc32d(reg, w[1]);
        reg = __crc32d(reg, w[2]);
        reg = __crc32d(reg, w[3]);
        p += 32;
        len -= 32;
    }
    while (len >= 8) {
        uint64_t w;
        std::memcpy(&w, p, sizeof w);
        reg = __crc32d(reg, w);
        p += 8;
        len -= 8;
    }
    if (len >= 4) {
        uint32_t w;
        std::memcpy(&w, p, sizeof w);
        reg = __crc32w(reg, w);
        p += 4;
        len -= 4;
    }
    if (len >= 2) {
        uint16_t w;
        std::memcpy(&w, p, sizeof w);
        reg = __crc32h(reg, w);
        p += 2;
        len -= 2;
    }
    if (len != 0) {
        reg = __crc32b(reg, *p);
    }
    return reg;
}

bool have_crc32()
{
    static const bool yes = (getauxval(AT_HWCAP) & HWCAP_CRC32) != 0;
    return yes;
}

} // namespace

size_t vis_npu_model_checksum_kernel(uint32_t *reg, const uint8_t *data, size_t len)
{
    if (len == 0 || !have_crc32()) {
        return 0;
    }
    *reg = crc32_arm(*reg, data, len);
    return len;
}

#endif
