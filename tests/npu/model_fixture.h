// Loads builder-made images and collects the engine client's message chain.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "common/npu_model.h"
#include "npu/npu_model_api.h"
#include "test_support/capture.h"

namespace npu_test
{

// A fake physical address: any multiple of 16 the loader can add offsets to.
constexpr uint64_t kPhys = 0x40000000;

// The engine client's lines, split at each line prefix rather than at line
// breaks, since one of its messages ends without one.
inline std::vector<std::string> npu_lines(const std::string &err)
{
    std::vector<std::string> lines;
    const std::string key = "[Func]:";
    size_t at = err.find(key);
    while (at != std::string::npos) {
        size_t next = err.find(key, at + key.size());
        lines.push_back(err.substr(at, next == std::string::npos ? std::string::npos : next - at));
        at = next;
    }
    return lines;
}

struct Loaded {
    uint32_t code = 0;
    std::vector<std::string> lines;
};

// Loads image from an exact-size heap copy (so that ASan sees reads on
// either side) with the record pre-filled by fill.
inline Loaded load(const std::vector<uint8_t> &image, npu_model *model, uint8_t fill = 0xA5)
{
    std::vector<uint8_t> copy(image);
    memset(model, fill, sizeof *model);
    vis_mem_info buf{kPhys, reinterpret_cast<uintptr_t>(copy.data()), static_cast<uint32_t>(copy.size()), 0};
    vt::Capture cap;
    Loaded r;
    r.code = pf_mpi_vis_npu_load_model(&buf, model);
    r.lines = npu_lines(cap.stop().err);
    return r;
}

inline std::string joined(const std::vector<std::string> &lines)
{
    std::string s;
    for (const std::string &l : lines) {
        s += l;
        if (s.empty() || s.back() != '\n') {
            s += '\n';
        }
    }
    return s;
}

} // namespace npu_test
