// The model checksum's processor kernels against the byte-table CRC: every
// length from 0 to 3000 from every start within 16 bytes, through the
// kernel alone and through the checksum that uses it.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#if defined(__aarch64__)
#include <sys/auxv.h>
#endif

#include "nmf/nmf_builder.h"
#include "npu/model/model_checksum_kernel.h"
#include "npu/model/model_internal.h"

namespace
{

// The raw register over data, as the byte table gives it: the table's
// checksum is the register started at 0, complemented.
uint32_t table_register(const uint8_t *data, size_t len)
{
    return ~nmf::checksum_bytewise(data, len);
}

// Whether this processor has the instructions the kernel uses: the kernel
// must take the bytes then, or the comparison proves nothing about it.
bool kernel_expected(size_t len)
{
#if defined(__aarch64__)
    return len != 0 && (getauxval(AT_HWCAP) & HWCAP_CRC32) != 0;
#elif defined(__x86_64__)
    __builtin_cpu_init();
    return len >= 64 && __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("sse4.1");
#else
    (void)len;
    return false;
#endif
}

TEST(ModelChecksum, KernelAgreesWithTheByteTableAtEveryLengthAndAlignment)
{
    constexpr size_t kMaxLen = 3000;
    constexpr size_t kStarts = 16;
    std::vector<uint8_t> data(kMaxLen + kStarts);
    uint32_t x = 0x9E3779B9u;
    for (uint8_t &b : data) {
        x = x * 1664525u + 1013904223u;
        b = static_cast<uint8_t>(x >> 24);
    }
    // Start from a 16-byte boundary so that every alignment is met.
    const uintptr_t base = reinterpret_cast<uintptr_t>(data.data());
    const size_t skew = (16 - base % 16) % 16;
    std::vector<uint8_t> buf(data.size() + 16);
    std::copy(data.begin(), data.end(), buf.begin() + static_cast<std::ptrdiff_t>(skew));

    size_t failures = 0;
    size_t kernel_bytes = 0;
    for (size_t start = 0; start < kStarts && failures < 10; ++start) {
        const uint8_t *p = buf.data() + skew + start;
        for (size_t len = 0; len <= kMaxLen && failures < 10; ++len) {
            const uint32_t want = table_register(p, len);
            uint32_t reg = 0;
            const size_t took = vis_npu_model_checksum_kernel(&reg, p, len);
            ASSERT_LE(took, len);
            kernel_bytes += took;
            if (kernel_expected(len)) {
                EXPECT_GT(took, 0u) << "the kernel took nothing at length " << len;
            }
            const uint32_t want_taken = took == len ? want : table_register(p, took);
            if (reg != want_taken) {
                ADD_FAILURE() << "kernel register at start " << start << " length " << len << " (" << took
                              << " taken): " << std::hex << reg << " want " << want_taken;
                ++failures;
            }
            // It continues a register it is given: two pieces make the whole.
            const size_t cut = len / 3;
            uint32_t split = 0;
            const size_t first = vis_npu_model_checksum_kernel(&split, p, cut);
            if (first == cut && vis_npu_model_checksum_kernel(&split, p + cut, len - cut) == len - cut &&
                split != want) {
                ADD_FAILURE() << "kernel continued at " << cut << " of start " << start << " length " << len;
                ++failures;
            }
            const uint32_t sum = vis_npu_model_checksum(p, len);
            if (sum != ~want) {
                ADD_FAILURE() << "checksum at start " << start << " length " << len << ": " << std::hex << sum
                              << " want " << ~want;
                ++failures;
            }
        }
    }
    if (kernel_expected(kMaxLen)) {
        EXPECT_GT(kernel_bytes, 0u);
    }
}

} // namespace
