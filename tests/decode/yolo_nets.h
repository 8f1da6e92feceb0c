// The YOLO decoders' test networks: a fixed network for each version whose
// tensors a test fills value by value, shared by the unit tests and the
// agreement digests so that both decode the same records.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "decode/yolov1_decode.h"
#include "decode/yolov2_decode.h"
#include "decode/yolov3_decode.h"
#include "test_support/capture.h"
#include "yolo_fixture.h"

namespace yolo_test
{

// 448 x 448 input on a 7 x 7 grid (64-pixel cells), 2 boxes a cell, 3
// classes; every probability and confidence starts at 0.
struct V1 {
    static constexpr uint32_t B = 2, C = 3, GW = 7, GH = 7, G = GW * GH;
    Network net;
    yolov1_sw_param sw;
    std::vector<int32_t> vec;
    std::vector<uint8_t> work;
    std::unique_ptr<Results> res;

    V1()
    {
        std::memset(&sw, 0, sizeof sw);
        sw.ori_img_width = sw.ori_img_height = 448;
        sw.bbox_num_each_grid = B;
        sw.class_num = C;
        sw.grid_num_width = GW;
        sw.grid_num_height = GH;
        sw.nms_threshold = 2048;
        sw.conf_threshold = 1228;
        uint32_t len = (C + 5 * B) * G;
        vec.assign(align16(4ull * len) / 4, 0);
        net.dst(0) = make_blob(VIS_BLOB_TYPE_VEC_S32, vec.data(), len, 1, 1, align16(4ull * len));
        work.assign(16 * G * B + 4 * ((5 * B + C) * G + C * G * B), 0);
        res.reset(new Results(C, G * B));
        attach(sw, work, *res);
    }

    // Box b of cell (row, col): centre offset in the cell and the square
    // root of its size as a fraction of the image, as the network gives it.
    void put(uint32_t row, uint32_t col, uint32_t b, double x, double y, double sw_, double sh, double conf,
             uint32_t cls, double prob)
    {
        uint32_t i = row * GW + col;
        vec[i * C + cls] = q12(prob);
        vec[G * C + i * B + b] = q12(conf);
        int32_t *box = &vec[G * C + G * B + (i * B + b) * 4];
        box[0] = q12(x);
        box[1] = q12(y);
        box[2] = q12(sw_);
        box[3] = q12(sh);
    }
    uint32_t run()
    {
        vt::Capture cap;
        uint32_t ret = sample_vis_npu_yolov1_get_result(net.param.get(), &sw);
        out = cap.stop();
        return ret;
    }
    std::vector<Found> found() const { return read_results(*res, C); }
    vt::Output out;
};

// 416 x 416 input on a 13 x 13 grid (32-pixel cells), 5 anchors, 4
// classes; every objectness starts at -8 (nothing here).
struct V2 {
    static constexpr uint32_t B = 5, C = 4, GW = 13, GH = 13, G = GW * GH;
    Network net;
    yolov2_sw_param sw;
    std::vector<int32_t> vec;
    std::vector<uint8_t> work;
    std::unique_ptr<Results> res;

    V2()
    {
        std::memset(&sw, 0, sizeof sw);
        sw.ori_img_width = sw.ori_img_height = 416;
        sw.bbox_num_each_grid = B;
        sw.class_num = C;
        sw.grid_num_width = GW;
        sw.grid_num_height = GH;
        sw.nms_threshold = 1228;
        sw.conf_threshold = 1024;
        const float bias[10] = {1, 1, 2, 1, 1, 2, 4, 4, 0.5f, 0.5f};
        std::memcpy(sw.bias, bias, sizeof bias);
        uint32_t len = (C + 5) * B * G;
        vec.assign(align16(4ull * len) / 4, 0);
        net.dst(0) = make_blob(VIS_BLOB_TYPE_VEC_S32, vec.data(), len, 1, 1, align16(4ull * len));
        work.assign((8 * C + 76) * G * B, 0);
        res.reset(new Results(C, G * B));
        attach(sw, work, *res);
        for (uint32_t i = 0; i < G; ++i) {
            for (uint32_t a = 0; a < B; ++a) {
                at(i, a, 4) = q12(-8.0);
            }
        }
    }
    int32_t &at(uint32_t cell, uint32_t a, uint32_t v) { return vec[(a * (C + 5) + v) * G + cell]; }
    // Anchor a of cell (row, col) with tx = ty = tw = th = 0: centred in
    // the cell, the anchor's size in cells.
    void put(uint32_t row, uint32_t col, uint32_t a, double obj, uint32_t cls, double logit = 6.0)
    {
        uint32_t i = row * GW + col;
        at(i, a, 4) = q12(obj);
        at(i, a, 5 + cls) = q12(logit);
    }
    uint32_t run()
    {
        vt::Capture cap;
        uint32_t ret = sample_vis_npu_yolov2_get_result(net.param.get(), &sw);
        out = cap.stop();
        return ret;
    }
    std::vector<Found> found() const { return read_results(*res, C); }
    vt::Output out;
};

struct V3Shape {
    uint32_t img_w = 64, img_h = 64;
    uint32_t class_num = 3;
    uint32_t bbox_num = 2;
    uint32_t grid_w[3] = {2, 4, 8};
    uint32_t grid_h[3] = {2, 4, 8};
};

// A network of three output scales whose every anchor starts "nothing
// here" (objectness -8), plus software parameters sized exactly.
struct V3 {
    Network net;
    yolov3_sw_param sw;
    std::vector<int32_t> src[3];
    std::vector<uint8_t> work;
    std::unique_ptr<Results> res;
    uint32_t total = 0;

    explicit V3(const V3Shape &s = V3Shape())
    {
        std::memset(&sw, 0, sizeof sw);
        sw.ori_img_width = s.img_w;
        sw.ori_img_height = s.img_h;
        sw.class_num = s.class_num;
        sw.bbox_num_each_grid = s.bbox_num;
        sw.nms_threshold = 1228;
        sw.conf_threshold = 2048;
        uint32_t chn = (s.class_num + 5) * s.bbox_num;
        uint64_t map = 0;
        for (uint32_t k = 0; k < 3; ++k) {
            sw.grid_num_width[k] = s.grid_w[k];
            sw.grid_num_height[k] = s.grid_h[k];
            for (uint32_t a = 0; a < 3; ++a) {
                sw.bias[k][2 * a] = 8.0f * (k + 1) * (a + 1);
                sw.bias[k][2 * a + 1] = 4.0f * (k + 1) * (a + 1);
            }
            uint32_t stride = align16(4ull * s.grid_w[k]);
            src[k].assign(static_cast<size_t>(stride / 4) * s.grid_h[k] * chn, 0);
            net.dst(k) = make_blob(VIS_BLOB_TYPE_S32, src[k].data(), s.grid_w[k], s.grid_h[k], chn, stride);
            npu_node &node = net.model->seg[0].dst_node[k];
            node.shape.whc = {s.grid_w[k], s.grid_h[k], chn};
            map = std::max<uint64_t>(map, 4ull * s.grid_w[k] * s.grid_h[k] * chn);
            total += s.grid_w[k] * s.grid_h[k] * s.bbox_num;
        }
        net.model->seg[0].dst_num = 3;
        work.assign(map + 36ull * total, 0);
        res.reset(new Results(s.class_num, total));
        attach(sw, work, *res);
        for (uint32_t k = 0; k < 3; ++k) {
            for (uint32_t y = 0; y < s.grid_h[k]; ++y) {
                for (uint32_t x = 0; x < s.grid_w[k]; ++x) {
                    for (uint32_t a = 0; a < s.bbox_num; ++a) {
                        value(k, y, x, a, 4) = q12(-8.0);
                    }
                }
            }
        }
    }

    int32_t &value(uint32_t s, uint32_t y, uint32_t x, uint32_t a, uint32_t v)
    {
        const vis_blob &b = net.dst(s);
        uint32_t c = a * (sw.class_num + 5) + v;
        size_t row = b.stride / 4;
        return src[s][c * row * b.shape.whc.height + y * row + x];
    }

    // An anchor with raw offsets and sizes, objectness and class logits.
    void put(uint32_t s, uint32_t y, uint32_t x, uint32_t a, double tx, double ty, double tw, double th,
             double obj, const std::vector<double> &cls)
    {
        const double t[5] = {tx, ty, tw, th, obj};
        for (uint32_t v = 0; v < 5; ++v) {
            value(s, y, x, a, v) = q12(t[v]);
        }
        for (uint32_t c = 0; c < sw.class_num; ++c) {
            value(s, y, x, a, 5 + c) = q12(c < cls.size() ? cls[c] : -8.0);
        }
    }

    uint32_t run()
    {
        vt::Capture cap;
        uint32_t ret = sample_vis_npu_yolov3_get_result(net.param.get(), &sw);
        out = cap.stop();
        return ret;
    }
    std::vector<Found> found() const { return read_results(*res, sw.class_num); }
    vt::Output out;
};

} // namespace yolo_test
