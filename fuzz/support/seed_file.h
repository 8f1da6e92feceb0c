// Seed writers: one file per seed in the corpus directory they are given.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace fuzz_seeds
{

inline bool write(const std::string &dir, const std::string &name, const std::vector<uint8_t> &bytes)
{
    std::string path = dir + "/" + name;
    FILE *f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) {
        std::perror(path.c_str());
        return false;
    }
    bool ok = bytes.empty() || std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    return std::fclose(f) == 0 && ok;
}

// A body of s32 words, little-endian, from a generator of word i.
template <typename F> void append_words(std::vector<uint8_t> &v, uint32_t n, F word)
{
    for (uint32_t i = 0; i < n; ++i) {
        uint32_t w = static_cast<uint32_t>(word(i));
        for (int b = 0; b < 4; ++b) {
            v.push_back(static_cast<uint8_t>(w >> (8 * b)));
        }
    }
}

} // namespace fuzz_seeds
