// An SSD network's software side over caller-built layers: the six
// box-regression and confidence blobs of segment 0, the prior arrays, the
// softmax and work buffers and the result blobs (filled with a marker so
// that what the decoder did not write shows).
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "decode/ssd_decode.h"

namespace ssd_test
{

inline uint32_t align16(uint64_t v)
{
    return static_cast<uint32_t>((v + 15) / 16 * 16);
}

struct Layer {
    uint32_t chn, height, per_row; // priors per loc row
    uint32_t loc_stride, conf_stride;
    std::vector<int32_t> loc, conf, prior; // prior: corners, then variances
};

struct Case {
    uint32_t class_num, top_k, keep_top_k, nms, conf;
    Layer layer[6];
};

inline uint32_t rows(const Layer &l)
{
    return l.chn * l.height;
}

inline size_t prior_count(const Case &k)
{
    size_t n = 0;
    for (const Layer &l : k.layer) {
        n += static_cast<size_t>(rows(l)) * l.per_row;
    }
    return n;
}

// The system's records over a case; the work buffer of `tmp_bytes`
// (0: 72 bytes for each of the 4P box values).
struct Decoder {
    std::unique_ptr<npu_param> npu{new npu_param()};
    ssd_sw_param sw;
    std::vector<int32_t> softmax, tmp, bbox, score;
    std::vector<uint32_t> roi;

    Decoder(Case &k, uint64_t tmp_bytes)
    {
        std::memset(&sw, 0, sizeof sw);
        sw.concat_num = 6;
        sw.class_num = k.class_num;
        sw.top_k = k.top_k;
        sw.keep_top_k = k.keep_top_k;
        sw.nms_threshold = k.nms;
        sw.conf_threshold = k.conf;
        sw.prior_box_num = 6;
        for (uint32_t i = 0; i < 6; i++) {
            Layer &l = k.layer[i];
            vis_blob &lb = npu->seg_data[0].dst[i];
            vis_blob &cb = npu->seg_data[0].dst[6 + i];
            lb.type = 0;
            lb.num = 1;
            lb.stride = l.loc_stride;
            lb.virt_addr = reinterpret_cast<uint64_t>(l.loc.data());
            lb.shape.whc = {4 * l.per_row, l.height, l.chn};
            cb = lb;
            cb.stride = l.conf_stride;
            cb.virt_addr = reinterpret_cast<uint64_t>(l.conf.data());
            cb.shape.whc.width = l.per_row * k.class_num;
            sw.loc_blob_idx[i] = i;
            sw.conf_blob_idx[i] = 6 + i;
            sw.prior_box[i] = reinterpret_cast<uint64_t>(l.prior.data());
            sw.prior_box_size[i] = static_cast<uint32_t>(4 * l.prior.size());
        }
        const size_t P = prior_count(k);
        softmax.assign(P * k.class_num, 0);
        const uint64_t bytes = tmp_bytes != 0 ? tmp_bytes : 72 * 4 * P;
        tmp.assign((bytes + 3) / 4, 0);
        sw.softmax_tmp_buf.virt_addr = reinterpret_cast<uint64_t>(softmax.data());
        sw.softmax_tmp_buf.size = static_cast<uint32_t>(4 * softmax.size());
        sw.get_result_tmp_buf.virt_addr = reinterpret_cast<uint64_t>(tmp.data());
        sw.get_result_tmp_buf.size = static_cast<uint32_t>(bytes);
        const uint32_t n = k.class_num * k.top_k;
        bbox.assign(4 * static_cast<size_t>(n), 0x5A5A5A5A);
        score.assign(align16(4ull * n) / 4, 0x5A5A5A5A);
        roi.assign(align16(4ull * k.class_num) / 4, 0x5A5A5A5A);
        auto blob = [](vis_blob &b, uint32_t type, void *data, uint32_t width) {
            b.type = type;
            b.num = 1;
            b.stride = align16(4ull * width);
            b.virt_addr = reinterpret_cast<uint64_t>(data);
            b.shape.whc = {width, 1, 1};
        };
        blob(sw.bbox, 10, bbox.data(), 4 * n);
        blob(sw.score, 0, score.data(), n);
        blob(sw.class_roi_num, 11, roi.data(), k.class_num);
    }

    uint32_t run() { return sample_vis_npu_ssd_get_result(npu.get(), &sw); }
};

} // namespace ssd_test
