// Memory for the decoder targets: every buffer gets exactly the bytes its
// header or size describes, so that any access past what the checks
// admitted shows under ASan. Heap buffers are exact allocations; buffers
// that must be contiguous memory (the decoders flush them) are exact blocks
// of the stand-in's arena whose page tail is poisoned for ASan.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>
#include <sanitizer/asan_interface.h>

#include "vis/sample_common_vis_mem.h"
#include "pf/sys.h"

namespace fuzz_mem
{

constexpr uint64_t kMaxBytes = 4u << 20; // per buffer: deeper, not bigger

// The harness's own loops are not the code under test: no coverage
// feedback from them, which would also cost most of a run.
#define FUZZ_NO_COVERAGE __attribute__((no_sanitize("coverage")))

// `n` bytes at `dst`: the source bytes over and over.
FUZZ_NO_COVERAGE inline void cycle(uint8_t *dst, size_t n, const uint8_t *src, size_t size)
{
    if (n == 0) {
        return;
    }
    if (size == 0) {
        std::memset(dst, 0, n);
        return;
    }
    size_t done = std::min(n, size);
    std::memcpy(dst, src, done);
    while (done < n) {
        size_t k = std::min(done, n - done);
        std::memcpy(dst + done, dst, k);
        done += k;
    }
}

// Cycles through the fuzz data as s32 words: mostly moderate Q12 values,
// sometimes the extremes a hostile engine output can hold.
class Words
{
  public:
    Words(const uint8_t *data, size_t size) : data_(data), size_(size) {}
    FUZZ_NO_COVERAGE static int32_t map(uint32_t v)
    {
        switch (v >> 28) {
        case 0xF:
            return kExtremes[v % 6];
        case 0xE:
            return static_cast<int32_t>(v << 4); // anything
        default:
            return static_cast<int32_t>(v % 65536) - 32768; // within +-8.0
        }
    }
    FUZZ_NO_COVERAGE int32_t next()
    {
        if (size_ == 0) {
            return 0;
        }
        uint32_t v = 0;
        for (int b = 0; b < 4; ++b) {
            v = v << 8 | data_[pos_++ % size_];
        }
        return map(v);
    }
    // Fills `bytes` bytes with the next words.
    FUZZ_NO_COVERAGE void fill(uint8_t *p, uint64_t bytes)
    {
        if (size_ == 0) {
            std::memset(p, 0, bytes);
            return;
        }
        // The data from the current position on, cycled, then read as
        // big-endian words.
        size_t start = pos_ % size_;
        size_t first = std::min<uint64_t>(bytes, size_ - start);
        std::memcpy(p, data_ + start, first);
        if (bytes > first) {
            cycle(p + first, bytes - first, data_, size_);
            // cycle() restarts the data at 0, which is where it continues.
        }
        pos_ += bytes;
        for (uint64_t i = 0; i + 4 <= bytes; i += 4) {
            uint32_t v;
            std::memcpy(&v, p + i, 4);
            int32_t w = map(__builtin_bswap32(v));
            std::memcpy(p + i, &w, 4);
        }
    }

  private:
    static constexpr int32_t kExtremes[6] = {INT32_MIN, INT32_MAX, 0, -1, 1 << 20, -(1 << 20)};
    const uint8_t *data_;
    size_t size_;
    size_t pos_ = 0;
};

inline void fill(uint8_t *p, uint64_t bytes, Words *w)
{
    w->fill(p, bytes);
}

// An exact heap allocation (at least one byte, so that the address is
// never 0 unless asked).
class Heap
{
  public:
    Heap() = default;
    Heap(const Heap &) = delete;
    Heap &operator=(const Heap &) = delete;
    ~Heap() { std::free(p_); }
    bool make(uint64_t bytes)
    {
        if (bytes > kMaxBytes) {
            return false;
        }
        std::free(p_);
        p_ = static_cast<uint8_t *>(std::malloc(bytes == 0 ? 1 : bytes));
        size_ = bytes;
        return p_ != nullptr;
    }
    bool make(uint64_t bytes, Words *w)
    {
        if (!make(bytes)) {
            return false;
        }
        fill(p_, bytes, w);
        return true;
    }
    // Scratch and outputs: one byte throughout, cheaper than fuzz data.
    bool make_marked(uint64_t bytes, uint8_t mark = 0xC5)
    {
        if (!make(bytes)) {
            return false;
        }
        std::memset(p_, mark, bytes);
        return true;
    }
    uint64_t addr() const { return reinterpret_cast<uint64_t>(p_); }
    uint8_t *data() const { return p_; }
    uint64_t size() const { return size_; }

  private:
    uint8_t *p_ = nullptr;
    uint64_t size_ = 0;
};

// An exact cached block of contiguous memory; the rest of its last page is
// poisoned so that ASan sees an access past it.
class Block
{
  public:
    Block() = default;
    Block(const Block &) = delete;
    Block &operator=(const Block &) = delete;
    ~Block() { release(); }
    bool make(uint32_t bytes)
    {
        release();
        if (bytes == 0 || bytes > kMaxBytes) {
            return false;
        }
        if (sample_common_vis_malloc_cached("fuzz", nullptr, &phys_, &virt_, bytes) != 0) {
            virt_ = 0;
            return false;
        }
        size_ = bytes;
        tail_ = (4096 - bytes % 4096) % 4096;
        ASAN_POISON_MEMORY_REGION(data() + bytes, tail_);
        return true;
    }
    bool make(uint32_t bytes, Words *w)
    {
        if (!make(bytes)) {
            return false;
        }
        fill(data(), bytes, w);
        // The engine's view of a cached block is what a flush compares; a
        // fresh block is in step with the processor's writes above.
        sample_common_vis_flush_cache(phys_, virt_, bytes);
        return true;
    }
    void release()
    {
        if (virt_ == 0) {
            return;
        }
        ASAN_UNPOISON_MEMORY_REGION(data() + size_, tail_);
        pf_mpi_sys_mmz_free(phys_, data());
        virt_ = 0;
    }
    uint64_t addr() const { return virt_; }
    uint64_t phys() const { return phys_; }
    uint8_t *data() const { return reinterpret_cast<uint8_t *>(virt_); }
    uint32_t size() const { return size_; }

  private:
    uint64_t phys_ = 0, virt_ = 0;
    uint32_t size_ = 0, tail_ = 0;
};

// A buffer's bytes, and whether it still holds them.
template <typename B> std::vector<uint8_t> bytes_of(const B &b)
{
    return b.size() == 0 ? std::vector<uint8_t>() : std::vector<uint8_t>(b.data(), b.data() + b.size());
}
template <typename B> bool unchanged(const B &b, const std::vector<uint8_t> &before)
{
    return before.size() == b.size() &&
           (before.empty() || std::memcmp(b.data(), before.data(), before.size()) == 0);
}

inline uint32_t align16(uint64_t v)
{
    return static_cast<uint32_t>((v + 15) / 16 * 16);
}

} // namespace fuzz_mem
