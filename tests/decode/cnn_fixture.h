// A classification network's output rows and the top-N step's result and
// assist memory, in ordinary memory.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

#include "decode/cnn_top_n.h"

namespace cnn_test
{

inline uint32_t align16(uint32_t v)
{
    return (v + 15) / 16 * 16;
}

// A network output of one row per image and the step's result and assist
// memory, all in ordinary memory; the result and assist words start as a
// marker so that untouched bytes show.
struct TopN {
    std::vector<uint32_t> src;
    std::vector<uint32_t> dst;
    std::vector<uint32_t> assist;
    npu_param np{};
    cnn_sw_param sw{};

    TopN(const std::vector<std::vector<uint32_t>> &rows, uint32_t top_n)
    {
        const uint32_t classes = static_cast<uint32_t>(rows[0].size());
        const uint32_t num = static_cast<uint32_t>(rows.size());
        const uint32_t src_stride = align16(4 * classes);
        const uint32_t dst_stride = align16(8 * top_n);
        src.assign(num * src_stride / 4, 0xEEEEEEEEu);
        for (uint32_t i = 0; i < num; ++i) {
            std::memcpy(&src[i * src_stride / 4], rows[i].data(), 4 * classes);
        }
        dst.assign(num * dst_stride / 4, 0xDEADBEEFu);
        assist.assign(2 * classes, 0xDEADBEEFu);
        vis_blob &o = np.seg_data[0].dst[0];
        o.type = 4;
        o.num = num;
        o.stride = src_stride;
        o.virt_addr = reinterpret_cast<uint64_t>(src.data());
        o.shape.whc = {classes, 1, 1};
        sw.top_n = top_n;
        sw.top_n_result.type = 11;
        sw.top_n_result.num = num;
        sw.top_n_result.stride = dst_stride;
        sw.top_n_result.virt_addr = reinterpret_cast<uint64_t>(dst.data());
        sw.top_n_result.shape.whc = {2 * top_n, 1, 1};
        sw.assist_buf.virt_addr = reinterpret_cast<uint64_t>(assist.data());
        sw.assist_buf.size = 8 * classes;
    }

    std::vector<top_n_pair> row(uint32_t i) const
    {
        const top_n_pair *p = reinterpret_cast<const top_n_pair *>(&dst[i * sw.top_n_result.stride / 4]);
        return std::vector<top_n_pair>(p, p + sw.top_n);
    }
};

} // namespace cnn_test
