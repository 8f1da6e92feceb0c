// The stand-in's contiguous memory: addresses, refusals, mappings and the
// flush rule that makes a forgotten cache flush visible.
#include <cstdio>
#include <cstring>

#include <gtest/gtest.h>

#include "pf/sys.h"
#include "pf_host/memory.h"
#include "pf_host/test_api.h"

namespace
{

constexpr int32_t kIllegal = pf_err(PF_ID_SYS, PF_ERR_ILLEGAL_PARAM);
constexpr int32_t kNull = pf_err(PF_ID_SYS, PF_ERR_NULL_PTR);

struct Block {
    uint64_t phys = 0;
    void *virt = nullptr;
    uint8_t *cpu() const { return static_cast<uint8_t *>(virt); }
};

class CoreMem : public ::testing::Test
{
  protected:
    // The tests compare block, mapping and call counts with absolute numbers, so leftovers from an
    // earlier test would break them.
    void SetUp() override { pfh::reset(); }
    void TearDown() override { pfh::reset(); }

    // A helper that returns a value cannot use ASSERT, so a failed allocation is recorded and the
    // caller still gets a Block, perhaps with null addresses.
    Block alloc(uint32_t size, bool cached, const char *name = "blk")
    {
        Block b;
        int32_t r = cached ? pf_mpi_sys_mmz_alloc_cached(&b.phys, &b.virt, name, nullptr, size)
                           : pf_mpi_sys_mmz_alloc(&b.phys, &b.virt, name, nullptr, size);
        EXPECT_EQ(r, 0);
        return b;
    }
};

TEST_F(CoreMem, BlocksLieAbove4GiBPageAlignedWithDistinctRealMappings)
{
    Block a = alloc(100, false, "a");
    Block b = alloc(5000, true, "b");
    for (const Block &x : {a, b}) {
        EXPECT_GT(x.phys, 0xFFFFFFFFull);
        EXPECT_EQ(x.phys % 4096, 0u);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(x.virt) % 4096, 0u);
        EXPECT_NE(reinterpret_cast<uint64_t>(x.virt), x.phys);
    }
    // The 100 bytes of the first block still take up a whole page, so the second starts at least
    // 4096 bytes later.
    EXPECT_GE(b.phys, a.phys + 4096) << "blocks never share a page";
    std::memset(b.cpu(), 0x5A, 5000); // writable over the whole size
    auto blocks = pfh::live_blocks();
    ASSERT_EQ(blocks.size(), 2u);
    // Index 1 relies on live_blocks() listing the blocks in the order they were allocated here.
    EXPECT_EQ(blocks[1].name, "b");
    EXPECT_TRUE(blocks[1].cached);
    EXPECT_EQ(blocks[1].size, 5000u);
    EXPECT_EQ(pf_mpi_sys_mmz_free(a.phys, a.virt), 0);
    EXPECT_EQ(pf_mpi_sys_mmz_free(b.phys, b.virt), 0);
    EXPECT_EQ(pfh::live_owned_blocks(), 0u);
}

TEST_F(CoreMem, AllocationRefusals)
{
    uint64_t phys = 0;
    void *virt = nullptr;
    EXPECT_EQ(pf_mpi_sys_mmz_alloc(nullptr, &virt, "x", nullptr, 16), kNull);
    EXPECT_EQ(pf_mpi_sys_mmz_alloc_cached(&phys, nullptr, "x", nullptr, 16), kNull);
    EXPECT_EQ(pf_mpi_sys_mmz_alloc(&phys, &virt, "x", nullptr, 0), kIllegal);
    // The name has 32 characters before its terminating zero, which is already too long.
    EXPECT_EQ(pf_mpi_sys_mmz_alloc(&phys, &virt, "x", "a zone name of thirty-two chars!", 16), kIllegal);
    // Rounding this size up to a page in 32 bits would wrap to a tiny value, so it must be
    // answered as out of memory and not as a small block.
    EXPECT_EQ(pf_mpi_sys_mmz_alloc(&phys, &virt, "x", nullptr, 0xFFFFFFFFu), pf_err(PF_ID_SYS, PF_ERR_NOMEM));
    EXPECT_EQ(pfh::live_owned_blocks(), 0u);
}

TEST_F(CoreMem, FreeTakesOnlyAnExactLivePair)
{
    Block a = alloc(8192, false);
    Block b = alloc(4096, true);
    struct Case {
        const char *what;
        uint64_t phys;
        void *virt;
        int32_t want;
    } cases[] = {
        {"pair mixed up", a.phys, b.virt, kIllegal},
        {"inside the block", a.phys + 4096, a.cpu() + 4096, kIllegal},
        {"physical cut to 32 bits", a.phys & 0xFFFFFFFFu, a.virt, kIllegal},
        {"no processor address", a.phys, nullptr, kNull},
        {"a free", a.phys, a.virt, 0},
        {"a second free", a.phys, a.virt, kIllegal},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(pf_mpi_sys_mmz_free(c.phys, c.virt), c.want) << c.what;
    }
    EXPECT_EQ(pfh::live_owned_blocks(), 1u);
    EXPECT_EQ(pf_mpi_sys_mmz_free(b.phys, b.virt), 0);
}

TEST_F(CoreMem, UseAfterFreeFaults)
{
    // In this style the child runs the test again from its start, so it makes and frees its own
    // block before the write.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    Block a = alloc(4096, false);
    ASSERT_EQ(pf_mpi_sys_mmz_free(a.phys, a.virt), 0);
    // Without volatile the compiler could drop a store whose result is never read.
    volatile uint8_t *p = a.cpu();
    EXPECT_DEATH(
        (fputs("writing the freed block\n", stderr), p[0] = 1),
        "^writing the freed block\n(AddressSanitizer:DEADLYSIGNAL|qemu: uncaught target signal 11 |$)");
}

TEST_F(CoreMem, MappingsAreFreshViewsOfOneLiveUnit)
{
    Block a = alloc(3 * 4096, false);
    // Offset 0x1FFC is four bytes before a page boundary, so an 8-byte mapping from there covers
    // 0x1FFC to 0x2003 and its byte 4 is block offset 0x2000.
    a.cpu()[0x1FFC] = 0x11;
    auto *m = static_cast<uint8_t *>(pf_mpi_sys_mmap(a.phys + 0x1FFC, 8));
    ASSERT_NE(m, nullptr);
    EXPECT_NE(m, a.cpu() + 0x1FFC);
    EXPECT_EQ(m[0], 0x11);
    m[4] = 0x22; // crosses into the next page of the same block
    EXPECT_EQ(a.cpu()[0x2000], 0x22);
    EXPECT_EQ(pfh::live_mappings(), 1u);

    struct Case {
        const char *what;
        uint64_t phys;
        uint32_t size;
    } refused[] = {
        {"size 0", a.phys, 0},
        {"past the end", a.phys + 3 * 4096 - 4, 8},
        {"before the first block", a.phys - 4096, 16},
        {"truncated address", a.phys & 0xFFFFFFFFu, 16},
    };
    for (const Case &c : refused) {
        EXPECT_EQ(pf_mpi_sys_mmap(c.phys, c.size), nullptr) << c.what;
    }

    EXPECT_EQ(pf_mpi_sys_munmap(m, 4), kIllegal) << "size differs from the mapping's";
    EXPECT_EQ(pf_mpi_sys_munmap(a.virt, 4096), kIllegal) << "the block's own view is no mapping";
    EXPECT_EQ(pf_mpi_sys_munmap(nullptr, 8), kNull);
    // Succeeds only because the refused unmaps above left the mapping in place.
    EXPECT_EQ(pf_mpi_sys_munmap(m, 8), 0);
    EXPECT_EQ(pf_mpi_sys_munmap(m, 8), kIllegal) << "second unmap";
    EXPECT_EQ(pfh::live_mappings(), 0u);
    EXPECT_EQ(pf_mpi_sys_mmz_free(a.phys, a.virt), 0);
}

TEST_F(CoreMem, CachedViewsMeetOnlyThroughAFlush)
{
    Block c = alloc(4096, true);
    uint8_t *eng = pfh::engine_view(c.phys, 4096);
    ASSERT_NE(eng, nullptr);
    ASSERT_NE(eng, c.cpu());

    // A new block is not zero, and both views agree on what it holds.
    const uint8_t fresh = eng[10];
    // Code that wrongly counts on zeroed memory shows up because the fill is not zero.
    EXPECT_NE(fresh, 0);
    EXPECT_EQ(c.cpu()[200], fresh);
    EXPECT_EQ(eng[200], fresh);

    // Processor writes, forgets to flush: the engine reads stale data.
    c.cpu()[10] = 7;
    EXPECT_EQ(eng[10], fresh);
    ASSERT_EQ(pf_mpi_sys_flush_cache(c.phys, c.virt, 4096), 0);
    EXPECT_EQ(eng[10], 7);

    // Engine writes; without a flush the processor still sees its old line.
    eng[200] = 9;
    EXPECT_EQ(c.cpu()[200], fresh);
    // The range covers offsets 128 to 255, so it brings in the engine's byte at 200. Byte 10 lies
    // outside it and keeps the 7 from the earlier flush.
    ASSERT_EQ(pf_mpi_sys_flush_cache(c.phys + 128, c.cpu() + 128, 128), 0);
    EXPECT_EQ(c.cpu()[200], 9);
    EXPECT_EQ(c.cpu()[10], 7);

    // A flush of part of the block leaves the other lines alone.
    c.cpu()[1000] = 3;
    // Only offsets 0 to 63 are flushed, so the write at 1000 stays invisible to the engine.
    ASSERT_EQ(pf_mpi_sys_flush_cache(c.phys, c.virt, 64), 0);
    EXPECT_EQ(eng[1000], fresh);

    // Uncached memory is one view.
    Block u = alloc(4096, false);
    u.cpu()[5] = 1;
    EXPECT_EQ(pfh::engine_view(u.phys, 4096)[5], 1);
    EXPECT_EQ(pf_mpi_sys_flush_cache(u.phys, u.virt, 4096), 0);

    EXPECT_EQ(pf_mpi_sys_mmz_free(c.phys, c.virt), 0);
    EXPECT_EQ(pf_mpi_sys_mmz_free(u.phys, u.virt), 0);
}

TEST_F(CoreMem, FlushRefusals)
{
    Block c = alloc(8192, true);
    struct Case {
        const char *what;
        uint64_t phys;
        void *virt;
        uint32_t size;
        int32_t want;
    } cases[] = {
        {"physical 0", 0, c.virt, 64, kIllegal},
        {"size 0", c.phys, c.virt, 0, kIllegal},
        {"past the block", c.phys + 4096, c.cpu() + 4096, 8192, kIllegal},
        {"offsets disagree", c.phys + 64, c.virt, 64, kIllegal},
        {"no processor address", c.phys, nullptr, 64, kNull},
        {"whole block", c.phys, c.virt, 8192, 0},
    };
    for (const Case &k : cases) {
        EXPECT_EQ(pf_mpi_sys_flush_cache(k.phys, k.virt, k.size), k.want) << k.what;
    }
    EXPECT_EQ(pf_mpi_sys_mmz_free(c.phys, c.virt), 0);
    EXPECT_EQ(pf_mpi_sys_flush_cache(c.phys, c.virt, 64), kIllegal) << "after the free";
}

TEST_F(CoreMem, SummaryNamesALeakedBlock)
{
    Block a = alloc(4096, true, "net_param_blk");
    std::string s = pfh::summary();
    EXPECT_NE(s.find("live memory blocks: 1"), std::string::npos) << s;
    EXPECT_NE(s.find("net_param_blk"), std::string::npos) << s;
    EXPECT_EQ(pf_mpi_sys_mmz_free(a.phys, a.virt), 0);
    EXPECT_NE(pfh::summary().find("live memory blocks: 0"), std::string::npos);
}

TEST_F(CoreMem, FaultAtTheNthCall)
{
    constexpr int32_t kCode = pf_err(PF_ID_SYS, PF_ERR_BUSY);
    // Calls are counted by function name. The first alloc() is call 1, the direct call is call 2
    // and gets the code, and the last alloc() is call 3. The failed call counts as a call but
    // leaves no block, hence 3 calls and 2 live blocks.
    pfh::inject_fault("pf_mpi_sys_mmz_alloc", 2, kCode);
    Block a = alloc(64, false);
    uint64_t phys = 0;
    void *virt = nullptr;
    EXPECT_EQ(pf_mpi_sys_mmz_alloc(&phys, &virt, "b", nullptr, 64), kCode);
    EXPECT_EQ(virt, nullptr) << "a failed call writes nothing";
    Block c = alloc(64, false);
    EXPECT_EQ(pfh::call_count("pf_mpi_sys_mmz_alloc"), 3u);
    EXPECT_EQ(pfh::live_owned_blocks(), 2u);
    EXPECT_EQ(pf_mpi_sys_mmz_free(a.phys, a.virt), 0);
    EXPECT_EQ(pf_mpi_sys_mmz_free(c.phys, c.virt), 0);
}

} // namespace
