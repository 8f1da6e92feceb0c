// The device seam on the host: emulated paths answer in-process, and no
// other "/dev" path ever reaches the kernel (tests run as root in CI).
#include <cerrno>
#include <fcntl.h>
#include <sys/mman.h>

#include <gtest/gtest.h>

#include "pf/dev.h"
#include "pf_host/devmem.h"
#include "pf_host/test_api.h"

namespace
{

// errno is cleared before each open, so ENOENT can only come from that call. /dev/null and
// /dev/zero exist on an ordinary Linux host, where an open passed on to the kernel would succeed
// and fail the test; /dev/mem0 begins with the emulated path /dev/mem, so matching by prefix would
// fail it too.
TEST(CoreDev, UnemulatedDevicePathsAreRefused)
{
    pfh::reset();
    for (const char *path : {"/dev/null", "/dev/zero", "/dev/mem0", "/dev/kmem", "/dev/fb0"}) {
        errno = 0;
        EXPECT_EQ(pf_dev_open(path, O_RDWR), -1) << path;
        EXPECT_EQ(errno, ENOENT) << path;
    }
    int fd = pf_dev_open("/proc/self/stat", O_RDONLY);
    EXPECT_GE(fd, 0) << "other paths go to the operating system";
    EXPECT_EQ(pf_dev_close(fd), 0);
}

TEST(CoreDev, FakeDevMemMapsOnlyDeclaredWindowsAndSharesTheirBytes)
{
    pfh::reset();
    int fd = pf_dev_open("/dev/mem", O_RDWR | O_SYNC);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(pf_dev_mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0), MAP_FAILED)
        << "physical address 0 is no declared window";
    // The window covers 0x12000000 to 0x12000FFF. The second one would lie wholly inside it, and
    // the 8192-byte mapping starts at the window but runs 4096 bytes past its end.
    ASSERT_TRUE(pfh::devmem_declare_window(0x12000000, 0x1000));
    EXPECT_FALSE(pfh::devmem_declare_window(0x12000800, 0x10)) << "overlapping window";
    EXPECT_EQ(pf_dev_mmap(nullptr, 8192, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0x12000000), MAP_FAILED)
        << "past the window";
    auto *a = static_cast<volatile uint32_t *>(
        pf_dev_mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0x12000000));
    auto *b = static_cast<volatile uint32_t *>(
        pf_dev_mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0x12000000));
    ASSERT_NE(a, MAP_FAILED);
    ASSERT_NE(b, MAP_FAILED);
    // Index 3 of 32-bit words is byte 12, hence 0x1200000C in the read by physical address.
    a[3] = 0xCAFE;
    EXPECT_EQ(b[3], 0xCAFEu);
    EXPECT_EQ(pfh::devmem_read32(0x1200000C), 0xCAFEu);
    EXPECT_EQ(pf_dev_munmap(const_cast<uint32_t *>(a), 4096), 0);
    EXPECT_EQ(pf_dev_munmap(const_cast<uint32_t *>(b), 4096), 0);
    EXPECT_EQ(pf_dev_close(fd), 0);
}

} // namespace
