// A two-stage detector's software side in the stand-in's contiguous memory:
// the second pass's outputs, the proposal blob, the result blobs and the
// work buffers, built from known values and freed when the fixture ends.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "decode/frcnn_decode.h"
#include "decode/rfcn_decode.h"
#include "pf/sys.h"
#include "pf_host/memory.h"
#include "pf_host/test_api.h"
#include "test_support/capture.h"
#include "vis/sample_common_vis_mem.h"

namespace rt
{

constexpr uint32_t kIllegal = 0xA0338007u;
constexpr uint32_t kNull = 0xA033800Au;
constexpr uint32_t kMarker = 0xDEADBEEFu;

inline uint32_t align16(uint64_t v)
{
    return static_cast<uint32_t>((v + 15) / 16 * 16);
}

// One cached contiguous block, freed on every path by its owner's end.
struct Block {
    uint64_t phys = 0;
    uint64_t virt = 0;
    uint32_t size = 0;

    explicit Block(uint32_t bytes)
    {
        EXPECT_EQ(sample_common_vis_malloc_cached("decode_test", nullptr, &phys, &virt, bytes), 0);
        size = bytes;
        fill(kMarker);
    }
    ~Block()
    {
        if (virt != 0) {
            EXPECT_EQ(pf_mpi_sys_mmz_free(phys, reinterpret_cast<void *>(virt)), 0);
        }
    }
    Block(const Block &) = delete;
    Block &operator=(const Block &) = delete;

    template <typename T> T *as(uint64_t byte_off = 0) const
    {
        return reinterpret_cast<T *>(virt + byte_off);
    }
    void fill(uint32_t word)
    {
        for (uint32_t i = 0; i < size / 4; ++i) {
            as<uint32_t>()[i] = word;
        }
    }
    std::vector<uint8_t> bytes() const { return std::vector<uint8_t>(as<uint8_t>(), as<uint8_t>() + size); }
    void point(vis_blob &b) const
    {
        b.virt_addr = virt;
        b.phys_addr = phys;
    }
    void point(vis_mem_info &m) const
    {
        m.virt_addr = virt;
        m.phys_addr = phys;
        m.size = size;
    }
};

enum class Net { frcnn, rfcn };

struct Box {
    int32_t x1, y1, x2, y2;
};
using Delta = std::array<int32_t, 4>;

// One proposal with its second-pass outputs: a Q12 probability per class
// and four Q12 deltas per class (Faster-RCNN) or one set (RFCN).
struct Roi {
    Box box;
    std::vector<int32_t> prob;
    std::vector<Delta> delta;
};

// One output record.
struct Rec {
    uint32_t cls;
    int32_t x1, y1, x2, y2, score;
};

inline bool operator==(const Rec &a, const Rec &b)
{
    return a.cls == b.cls && a.x1 == b.x1 && a.y1 == b.y1 && a.x2 == b.x2 && a.y2 == b.y2 &&
           a.score == b.score;
}
inline std::ostream &operator<<(std::ostream &o, const Rec &r)
{
    return o << "{cls " << r.cls << ": " << r.x1 << "," << r.y1 << "," << r.x2 << "," << r.y2 << " s"
             << r.score << "}";
}

// The result step's inputs for class_num classes and max_roi_num regions.
struct Second {
    Net net;
    uint32_t class_num;
    uint32_t max_roi_num;
    npu_param np{};
    rcnn_sw_param sw{};
    std::unique_ptr<Block> delta, score, prop, res_bbox, res_score, res_num, tmp;

    Second(Net n, uint32_t c, uint32_t m, const std::vector<Roi> &rois, bool hw_layout = false)
        : net(n), class_num(c), max_roi_num(m)
    {
        sw.conv_num = 2;
        sw.nms_threshold = 2048;
        sw.ori_img_width = 800;
        sw.ori_img_height = 600;
        sw.max_roi_num = m;
        sw.class_num = c;
        sw.result_nms_threshold = 2048;

        vis_blob &d = net == Net::frcnn ? np.seg_data[1].dst[0] : np.seg_data[2].dst[0];
        vis_blob &s = net == Net::frcnn ? np.seg_data[1].dst[1] : np.seg_data[1].dst[0];
        const uint32_t src_type = net == Net::frcnn ? 4 : 0;
        const uint32_t dw = net == Net::frcnn ? 4 * c : 8;
        d = blob(src_type, m, dw, align16(4ull * dw));
        s = blob(src_type, m, c, align16(4ull * c));
        delta = std::make_unique<Block>(m * d.stride);
        score = std::make_unique<Block>(m * s.stride);
        delta->point(d);
        score->point(s);
        for (uint32_t r = 0; r < rois.size(); ++r) {
            for (uint32_t k = 0; k < c; ++k) {
                score->as<int32_t>(r * s.stride)[k] = rois[r].prob[k];
            }
            int32_t *row = delta->as<int32_t>(r * d.stride);
            if (net == Net::frcnn) {
                for (uint32_t k = 0; k < c; ++k) {
                    std::memcpy(row + 4 * k, rois[r].delta[k].data(), 16);
                }
            } else {
                std::memcpy(row + 4, rois[r].delta[0].data(), 16); // words 0 to 3 keep the marker
            }
        }

        if (!hw_layout) {
            sw.rpn_bbox = blob(6, 1, 4, 16);
            sw.rpn_bbox.shape.whc.height = static_cast<uint32_t>(rois.size());
            prop = std::make_unique<Block>(m * 16);
            for (uint32_t r = 0; r < rois.size(); ++r) {
                int32_t *row = prop->as<int32_t>(16 * r);
                const Box &b = rois[r].box;
                row[0] = b.x1 * 4096;
                row[1] = b.y1 * 4096;
                row[2] = b.x2 * 4096;
                row[3] = b.y2 * 4096;
            }
        } else {
            sw.rpn_bbox = blob(7, 1, m, align16(4ull * m));
            sw.rpn_bbox.shape.whc.height = 6;
            prop = std::make_unique<Block>(32 + 6 * sw.rpn_bbox.stride);
            prop->as<uint32_t>()[0] = static_cast<uint32_t>(rois.size());
            for (uint32_t r = 0; r < rois.size(); ++r) {
                const Box &b = rois[r].box;
                const int32_t v[4] = {b.x1, b.y1, b.x2, b.y2};
                for (uint32_t k = 0; k < 4; ++k) {
                    prop->as<int32_t>(32 + k * sw.rpn_bbox.stride)[r] = v[k] * 4096;
                }
            }
        }
        prop->point(sw.rpn_bbox);

        sw.bbox = blob(10, 1, 4 * c * m, align16(16ull * c * m));
        sw.score = blob(0, 1, c * m, align16(4ull * c * m));
        sw.class_roi_num = blob(11, 1, c, align16(4ull * c));
        res_bbox = std::make_unique<Block>(sw.bbox.stride);
        res_score = std::make_unique<Block>(sw.score.stride);
        res_num = std::make_unique<Block>(sw.class_roi_num.stride);
        res_bbox->point(sw.bbox);
        res_score->point(sw.score);
        res_num->point(sw.class_roi_num);

        const uint32_t per_roi = 4 * c + (net == Net::frcnn ? 32 : 48);
        tmp = std::make_unique<Block>(per_roi * m);
        tmp->point(sw.get_result_tmp_buf);
    }

    static vis_blob blob(uint32_t type, uint32_t num, uint32_t width, uint32_t stride)
    {
        vis_blob b{};
        b.type = type;
        b.num = num;
        b.stride = stride;
        b.shape.whc = {width, 1, 1};
        return b;
    }

    uint32_t run() const
    {
        rcnn_sw_param *p = const_cast<rcnn_sw_param *>(&sw);
        return net == Net::frcnn ? sample_vis_npu_faster_rcnn_get_result(&np, p)
                                 : sample_vis_npu_rfcn_get_result(&np, p);
    }

    // What the result blobs hold: class_roi_num words, then the records.
    std::vector<uint32_t> counts() const
    {
        return std::vector<uint32_t>(res_num->as<uint32_t>(), res_num->as<uint32_t>() + class_num);
    }
    std::vector<Rec> records() const
    {
        std::vector<Rec> out;
        uint32_t n = 0;
        for (uint32_t c = 0; c < class_num; ++c) {
            for (uint32_t k = 0; k < counts()[c]; ++k, ++n) {
                const int32_t *b = res_bbox->as<int32_t>(16ull * n);
                out.push_back({c, b[0], b[1], b[2], b[3], res_score->as<int32_t>()[n]});
            }
        }
        return out;
    }
};

// The first pass's outputs for the proposal step: a 1 x 2 feature map with
// one anchor a cell. Anchor 0 (-56, -56, 71, 71) has background 0 and
// object 4096 (probability 0.731059, score 2994), anchor 1 (200, 200, 263,
// 263) equal scores (2048); all deltas are 0. In an 800 x 600 image they
// become (0, 0, 72, 72) and (200, 200, 264, 264).
struct First {
    std::unique_ptr<Block> conv0, conv1, anchors, rpn_tmp;

    void attach(rcnn_sw_param &sw)
    {
        conv0 = std::make_unique<Block>(2 * 16);
        conv1 = std::make_unique<Block>(4 * 16);
        anchors = std::make_unique<Block>(2 * 16);
        rpn_tmp = std::make_unique<Block>(56 * 2);
        conv0->fill(0);
        conv1->fill(0);
        conv0->as<int32_t>()[4 + 0] = 4096; // object score of cell (0, 0)
        const int32_t rows[8] = {-56, -56, 71, 71, 200, 200, 263, 263};
        std::memcpy(anchors->as<int32_t>(), rows, sizeof rows);
        sw.conv[0] = Second::blob(0, 1, 2, 16);
        sw.conv[0].shape.whc.chn = 2;
        sw.conv[1] = Second::blob(0, 1, 2, 16);
        sw.conv[1].shape.whc.chn = 4;
        conv0->point(sw.conv[0]);
        conv1->point(sw.conv[1]);
        anchors->point(sw.anchor_mem);
        rpn_tmp->point(sw.tmp_mem);
        sw.ratio_anchor_num = 1;
        sw.scale_anchor_num = 1;
        sw.min_box_size = 16;
        sw.spatial_scale = 256;
        sw.nms_threshold = 2867;
        sw.filter_threshold = 0;
        sw.num_before_nms = 2;
        sw.rpn_bbox.shape.whc.height = 1; // any value from 1 to max_roi_num before the step
    }
};

// Every test starts and ends on a clean stand-in and leaves no block behind.
class TwoStageTest : public ::testing::Test
{
  protected:
    void SetUp() override { pfh::reset(); }
    void TearDown() override
    {
        EXPECT_EQ(pfh::live_owned_blocks(), 0u) << pfh::summary();
        pfh::reset();
    }
};

inline size_t error_lines(const std::vector<std::string> &lines)
{
    size_t n = 0;
    for (const std::string &l : lines) {
        n += l.find("[level]:Error") != std::string::npos;
    }
    return n;
}

// Runs the result step, which must answer `code` with exactly the error
// lines of `chain`, and leave the proposal and result blobs as they were.
inline void expect_result_refusal(Second &s, uint32_t code, const std::vector<vt::LogLine> &chain)
{
    const auto prop = s.prop->bytes();
    const auto bbox = s.res_bbox->bytes();
    const auto score = s.res_score->bytes();
    const auto num = s.res_num->bytes();
    vt::Capture cap;
    EXPECT_EQ(s.run(), code);
    const std::vector<std::string> lines = cap.stop().err_lines();
    EXPECT_TRUE(vt::contains_in_order(lines, chain)) << ::testing::PrintToString(lines);
    EXPECT_EQ(error_lines(lines), chain.size());
    EXPECT_EQ(s.prop->bytes(), prop);
    EXPECT_EQ(s.res_bbox->bytes(), bbox);
    EXPECT_EQ(s.res_score->bytes(), score);
    EXPECT_EQ(s.res_num->bytes(), num);
}

} // namespace rt
