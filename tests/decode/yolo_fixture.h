// Builders shared by the YOLO decoder tests: a network record whose output
// blobs the test fills value by value, the result blobs and the work
// buffer, and a reader for what a decoder wrote.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "common/npu_runtime_types.h"
#include "common/vis_types.h"
#include "decode/decode_common.h"

namespace yolo_test
{

constexpr int32_t Q12 = 4096;

inline uint32_t align16(uint64_t v)
{
    return static_cast<uint32_t>((v + 15) / 16 * 16);
}

// A blob header over caller memory.
inline vis_blob make_blob(uint32_t type, void *data, uint32_t width, uint32_t height, uint32_t chn,
                          uint32_t stride)
{
    vis_blob b;
    std::memset(&b, 0, sizeof b);
    b.type = type;
    b.stride = stride;
    b.virt_addr = reinterpret_cast<uint64_t>(data);
    b.num = 1;
    b.shape.whc.width = width;
    b.shape.whc.height = height;
    b.shape.whc.chn = chn;
    return b;
}

// The three result blobs for class_num classes of at most total boxes,
// filled with a pattern so that tests can see what was not written.
struct Results {
    static constexpr int32_t kUntouched = 0x5A5A5A5A;
    std::vector<int32_t> bbox, score;
    std::vector<uint32_t> roi;
    vis_blob bbox_blob, score_blob, roi_blob;

    Results(uint32_t class_num, uint32_t total)
    {
        uint32_t n = class_num * total;
        bbox.assign(4 * static_cast<size_t>(n), kUntouched);
        score.assign(align16(4ull * n) / 4, kUntouched);
        roi.assign(align16(4ull * class_num) / 4, static_cast<uint32_t>(kUntouched));
        bbox_blob = make_blob(VIS_BLOB_TYPE_BBOX, bbox.data(), 4 * n, 1, 1, 16 * n);
        score_blob = make_blob(VIS_BLOB_TYPE_S32, score.data(), n, 1, 1, align16(4ull * n));
        roi_blob = make_blob(VIS_BLOB_TYPE_CLASS_NUM, roi.data(), class_num, 1, 1, align16(4ull * class_num));
    }

    bool untouched() const
    {
        for (int32_t v : bbox) {
            if (v != kUntouched) {
                return false;
            }
        }
        for (int32_t v : score) {
            if (v != kUntouched) {
                return false;
            }
        }
        for (uint32_t v : roi) {
            if (v != static_cast<uint32_t>(kUntouched)) {
                return false;
            }
        }
        return true;
    }
};

// One decoded result: class, corners, score.
struct Found {
    uint32_t cls;
    int32_t x1, y1, x2, y2;
    int32_t score;
};

inline std::vector<Found> read_results(const Results &r, uint32_t class_num)
{
    std::vector<Found> out;
    size_t k = 0;
    for (uint32_t c = 0; c < class_num; ++c) {
        for (uint32_t i = 0; i < r.roi[c]; ++i, ++k) {
            out.push_back(
                {c, r.bbox[4 * k], r.bbox[4 * k + 1], r.bbox[4 * k + 2], r.bbox[4 * k + 3], r.score[k]});
        }
    }
    return out;
}

// Points a YOLO decoder's parameters at its work buffer and result blobs.
template <typename Sw> void attach(Sw &sw, std::vector<uint8_t> &work, const Results &res)
{
    sw.get_result_tmp_buf.virt_addr = reinterpret_cast<uint64_t>(work.data());
    sw.get_result_tmp_buf.size = static_cast<uint32_t>(work.size());
    sw.bbox = res.bbox_blob;
    sw.score = res.score_blob;
    sw.class_roi_num = res.roi_blob;
}

// What a decoder wrote against what a reference wants: every class's count,
// then every record in order. Call it under ASSERT_NO_FATAL_FAILURE, so
// that the first difference ends the test; seen counts the records.
inline void expect_same_results(const Results &res, uint32_t class_num, const std::vector<Found> &want,
                                const std::vector<uint32_t> &counts, uint32_t seed, size_t &seen)
{
    for (uint32_t c = 0; c < class_num; c++) {
        ASSERT_EQ(res.roi[c], counts[c]) << "seed " << seed << " class " << c;
    }
    const std::vector<Found> got = read_results(res, class_num);
    ASSERT_EQ(got.size(), want.size()) << "seed " << seed;
    for (size_t i = 0; i < got.size(); i++) {
        const Found &g = got[i];
        const Found &w = want[i];
        ASSERT_TRUE(g.cls == w.cls && g.x1 == w.x1 && g.y1 == w.y1 && g.x2 == w.x2 && g.y2 == w.y2 &&
                    g.score == w.score)
            << "seed " << seed << " record " << i << ": got " << g.cls << " " << g.x1 << " " << g.y1 << " "
            << g.x2 << " " << g.y2 << " " << g.score << ", want " << w.cls << " " << w.x1 << " " << w.y1
            << " " << w.x2 << " " << w.y2 << " " << w.score;
    }
    seen += got.size();
}

// A runtime record with a zeroed model whose segment 0 has dst_num outputs.
struct Network {
    std::unique_ptr<npu_model> model;
    std::unique_ptr<npu_param> param;

    Network() : model(new npu_model), param(new npu_param)
    {
        std::memset(model.get(), 0, sizeof *model);
        std::memset(param.get(), 0, sizeof *param);
        param->model = model.get();
    }
    vis_blob &dst(uint32_t i) { return param->seg_data[0].dst[i]; }
};

inline int32_t q12(double v)
{
    return static_cast<int32_t>(v * Q12);
}

} // namespace yolo_test
