// Digests of what the software decoders make of a fixed set of tensors, for
// the check that two builds (one per processor architecture) agree byte for
// byte: each case prints "agreement-digest <name> <hex>" on standard output
// and the check compares the lines of the two builds' runs. Dense, varied
// tensors, so that every float-to-int conversion, exponent and comparison
// of the decoding has its say in the result.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

#include "cnn_fixture.h"
#include "common/vis_status.h"
#include "decode/anchor_box.h"
#include "decode/cnn_top_n.h"
#include "decode/frcnn_decode.h"
#include "decode/rfcn_decode.h"
#include "decode/ssd_decode.h"
#include "decode/yolov1_decode.h"
#include "decode/yolov2_decode.h"
#include "decode/yolov3_decode.h"
#include "frcnn_fixture.h"
#include "ssd_fixture.h"
#include "test_support/capture.h"
#include "yolo_fixture.h"
#include "yolo_nets.h"

namespace
{

using namespace yolo_test;

// 64-bit FNV-1a over the decoder's outputs.
struct Digest {
    uint64_t h = 0xCBF29CE484222325ull;
    void add(const void *p, size_t n)
    {
        const auto *b = static_cast<const uint8_t *>(p);
        for (size_t i = 0; i < n; ++i) {
            h = (h ^ b[i]) * 0x100000001B3ull;
        }
    }
    template <class T> void add(const std::vector<T> &v) { add(v.data(), v.size() * sizeof(T)); }
    void add(uint32_t word) { add(&word, sizeof word); }
    void add(const rt::Block &b) { add(b.as<uint8_t>(), b.size); }
    // The three result blobs, in the order the check compares them.
    void add(const Results &r)
    {
        add(r.roi);
        add(r.bbox);
        add(r.score);
    }
};

void print_digest(const char *name, const Digest &d)
{
    printf("agreement-digest %s %016llx\n", name, static_cast<unsigned long long>(d.h));
    fflush(stdout);
}

// Values in [-6, 6) in 12 fraction bits from a fixed generator.
struct Field {
    uint32_t x;
    explicit Field(uint32_t seed) : x(seed) {}
    int32_t next()
    {
        x = x * 1664525u + 1013904223u;
        return static_cast<int32_t>(x >> 8) % (12 * Q12) - 6 * Q12;
    }
    // In [0, 1): probabilities, confidences, box fractions.
    int32_t unit()
    {
        x = x * 1664525u + 1013904223u;
        return static_cast<int32_t>(x >> 8) % Q12;
    }
    // In [lo, hi], from the generator's high bits.
    int32_t in(int64_t lo, int64_t hi)
    {
        x = x * 1664525u + 1013904223u;
        const uint64_t span = static_cast<uint64_t>(hi - lo + 1);
        return static_cast<int32_t>(lo + static_cast<int64_t>((x * span) >> 32));
    }
    bool chance(uint32_t percent) { return static_cast<uint32_t>(in(0, 99)) < percent; }
};

struct V3Case {
    const char *name;
    uint32_t img_w, img_h, class_num, bbox_num;
    uint32_t grid[3];
    uint32_t seed;
};

TEST(AgreementDigest, Yolov3)
{
    const V3Case cases[] = {
        {"decode.yolov3.square", 416, 416, 5, 3, {13, 26, 52}, 0x1234567u},
        {"decode.yolov3.wide", 640, 352, 3, 3, {5, 10, 20}, 0x89ABCDEu},
        {"decode.yolov3.small.1", 416, 416, 4, 3, {4, 8, 16}, 0x1111111u},
        {"decode.yolov3.small.2", 416, 416, 4, 3, {4, 8, 16}, 0x2222222u},
        {"decode.yolov3.small.3", 320, 320, 6, 3, {5, 10, 20}, 0x3333333u},
        {"decode.yolov3.small.4", 608, 608, 2, 3, {3, 6, 12}, 0x4444444u},
    };
    for (const V3Case &c : cases) {
        SCOPED_TRACE(c.name);
        V3Shape shape;
        shape.img_w = c.img_w;
        shape.img_h = c.img_h;
        shape.class_num = c.class_num;
        shape.bbox_num = c.bbox_num;
        for (uint32_t k = 0; k < 3; ++k) {
            shape.grid_w[k] = c.grid[k];
            shape.grid_h[k] = c.grid[k] * c.img_h / c.img_w;
        }
        V3 v(shape);
        v.sw.nms_threshold = 1843;
        v.sw.conf_threshold = 1024;
        Field field(c.seed);
        for (uint32_t k = 0; k < 3; ++k) {
            for (uint32_t a = 0; a < 3; ++a) {
                v.sw.bias[k][2 * a] = 10.5f * (3 - k) * (a + 1);
                v.sw.bias[k][2 * a + 1] = 13.25f * (3 - k) * (a + 1);
            }
            for (int32_t &value : v.src[k]) {
                value = field.next();
            }
        }
        ASSERT_EQ(v.run(), 0u);
        EXPECT_FALSE(v.found().empty()) << "the tensors should leave boxes to compare";
        Digest d;
        d.add(*v.res);
        print_digest(c.name, d);
    }
}

TEST(AgreementDigest, Yolov2)
{
    // Many fields, so that a rounding difference has many chances to show.
    Digest d;
    for (uint32_t seed = 0x2468ACEu; seed < 0x2468ACEu + 32; ++seed) {
        V2 v;
        v.sw.nms_threshold = 1843;
        const float bias[10] = {1.08f, 1.19f, 3.42f, 4.41f, 6.63f, 11.38f, 9.42f, 5.11f, 16.62f, 10.52f};
        std::memcpy(v.sw.bias, bias, sizeof bias);
        Field field(seed);
        for (uint32_t i = 0; i < (V2::C + 5) * V2::B * V2::G; ++i) {
            v.vec[i] = field.next();
        }
        ASSERT_EQ(v.run(), 0u);
        EXPECT_FALSE(v.found().empty()) << "the tensors should leave boxes to compare";
        d.add(*v.res);
    }
    print_digest("decode.yolov2", d);
}

TEST(AgreementDigest, Yolov1)
{
    // Many fields, so that a rounding difference has many chances to show.
    Digest d;
    for (uint32_t seed = 0x13579BDu; seed < 0x13579BDu + 32; ++seed) {
        V1 v;
        Field field(seed);
        for (uint32_t i = 0; i < (V1::C + 5 * V1::B) * V1::G; ++i) {
            v.vec[i] = field.unit();
        }
        ASSERT_EQ(v.run(), 0u);
        EXPECT_FALSE(v.found().empty()) << "the tensors should leave boxes to compare";
        d.add(*v.res);
    }
    print_digest("decode.yolov1", d);
}

// ---- SSD, the two-stage detectors, anchors and top-N ----
//
// Each case names the arithmetic it is there for. The tensors come from the
// generator above in one of a few styles; the digests take in the status and
// every word of the memory the step writes to (the words it leaves keep the
// fixtures' markers, so they are fixed too), never an address.

constexpr float kInf = std::numeric_limits<float>::infinity();

enum class Style {
    plain,    // spread over [-span, span]
    levels,   // few equal values: equal scores, ties in the sorts
    negative, // below 0, crowding the edge where the SSD exponential truncates to 0
    extreme,  // saturating and out-of-range values among plain ones
};

int32_t value(Field &f, Style style, int32_t span)
{
    switch (style) {
    case Style::levels:
        return f.in(-2, 2) * 2048;
    case Style::negative:
        // exp(-34070 / 4096) x 4096 lies just above 1, so values around it
        // decide whether a probability term truncates to 1 or 0.
        return f.chance(30) ? f.in(-34200, -33900) : f.in(-20000, -1);
    case Style::extreme: {
        const int32_t pick = f.in(0, 99);
        if (pick < 4) {
            return std::numeric_limits<int32_t>::max();
        }
        if (pick < 8) {
            return std::numeric_limits<int32_t>::min();
        }
        if (pick < 14) {
            return f.in(-200, 200) * Q12;
        }
        return f.in(-span, span);
    }
    case Style::plain:
        break;
    }
    return f.in(-span, span);
}

// SSD prior boxes of six layers. Steps are the image size over the map size,
// so that centres fall on fractions; sizes below one pixel, infinite maximum
// sizes and negative offsets put corners on zero widths, on the saturation of
// the float-to-int conversion and below 0.
struct PriorCase {
    const char *name;
    uint32_t is_sw, img_w, img_h, flip, clip;
    float offset;
    uint32_t map_w[6], map_h[6];
    float min_size[6], max_size[6];
    uint32_t ratio_num[6];
    float ratio[5]; // the first ratio_num of them on each layer
    int32_t variance[4];
};

// clang-format off
const PriorCase kPriorCases[] = {
    // name, is_sw, img_w, img_h, flip, clip, offset, map_w, map_h, min_size, max_size, ratio_num, ratio, variance
    {"decode.ssd_prior.sw.flip", 1, 300, 300, 1, 0, 0.5f, {5, 4, 3, 2, 2, 1}, {5, 4, 3, 2, 2, 1},
     {21.3f, 45.0f, 99.0f, 153.0f, 207.0f, 261.0f}, {45.0f, 99.0f, 153.0f, 207.0f, 261.0f, 315.0f},
     {2, 2, 2, 2, 1, 1}, {2.0f, 3.0f}, {410, 410, 819, 819}},
    {"decode.ssd_prior.sw.clip", 1, 320, 240, 1, 1, 0.37f, {6, 4, 3, 3, 2, 1}, {4, 3, 3, 2, 1, 1},
     {0.4f, 17.25f, 61.5f, 111.1f, 170.0f, 250.0f}, {9.8f, 61.5f, kInf, 170.0f, 250.0f, 330.0f},
     {1, 2, 2, 1, 2, 0}, {0.3f, 1.7f}, {-410, 410, 3277, -4096}},
    {"decode.ssd_prior.engine.noflip", 0, 512, 384, 0, 1, 0.5f, {4, 3, 2, 2, 1, 1}, {3, 2, 2, 1, 1, 1},
     {35.7f, 76.8f, 153.6f, 230.4f, 307.2f, 384.0f}, {76.8f, 153.6f, 230.4f, 307.2f, 384.0f, 460.8f},
     {5, 3, 3, 2, 1, 0}, {2.0f, 3.0f, 0.5f, 1.0f / 3.0f, 1.25f}, {410, 410, 819, 819}},
    {"decode.ssd_prior.engine.negative", 0, 300, 300, 1, 0, -0.75f, {3, 3, 2, 2, 1, 1}, {3, 2, 2, 1, 1, 1},
     {0.7f, 33.3f, 77.7f, 120.5f, 199.9f, 280.1f}, {kInf, 77.7f, 120.5f, 199.9f, 280.1f, 333.3f},
     {2, 1, 2, 1, 1, 2}, {2.5f, 0.4f}, {-1, 0, 4095, -4097}},
    // Three flipped ratios on layer 3 are refused after layers 0 to 2 were written.
    {"decode.ssd_prior.sw.refused", 1, 300, 300, 1, 0, 0.5f, {3, 3, 2, 2, 1, 1}, {3, 3, 2, 2, 1, 1},
     {30.0f, 60.0f, 111.0f, 162.0f, 213.0f, 264.0f}, {60.0f, 111.0f, 162.0f, 213.0f, 264.0f, 315.0f},
     {2, 2, 1, 3, 1, 1}, {2.0f, 3.0f, 1.5f}, {410, 410, 819, 819}},
};
// clang-format on

uint32_t prior_num(const PriorCase &c, uint32_t layer)
{
    return ((c.flip != 0 ? 2 : 1) * c.ratio_num[layer] + 2) * c.map_w[layer] * c.map_h[layer];
}

// The generator's request, and the memory it writes to filled with a marker:
// per-layer arrays of exactly the size it needs, or eight planes whose
// stride is not a multiple of 4 (it is used rounded down).
struct Priors {
    ssd_prior_box_param p;
    std::vector<int32_t> arrays[SSD_LAYER_NUM];
    std::vector<int32_t> planes;

    explicit Priors(const PriorCase &c)
    {
        std::memset(&p, 0, sizeof p);
        p.min_size_num = 1;
        p.max_size_num = 1;
        p.ori_img_width = c.img_w;
        p.ori_img_height = c.img_h;
        p.flip_flag = c.flip;
        p.clip_flag = c.clip;
        p.offset = c.offset;
        std::memcpy(p.variance, c.variance, sizeof p.variance);
        uint32_t total = 0;
        for (uint32_t l = 0; l < SSD_LAYER_NUM; l++) {
            p.prior_box_width[l] = c.map_w[l];
            p.prior_box_height[l] = c.map_h[l];
            p.min_size[l] = c.min_size[l];
            p.max_size[l] = c.max_size[l];
            p.input_aspect_ratio_num[l] = c.ratio_num[l];
            for (uint32_t r = 0; r < c.ratio_num[l]; r++) {
                p.input_aspect_ratio[l][r] = c.ratio[r];
            }
            p.step_w[l] = static_cast<float>(c.img_w) / static_cast<float>(c.map_w[l]);
            p.step_h[l] = static_cast<float>(c.img_h) / static_cast<float>(c.map_h[l]);
            total += prior_num(c, l);
            if (c.is_sw != 0) {
                arrays[l].assign(8 * static_cast<size_t>(prior_num(c, l)), 0x5A5A5A5A);
                p.prior_box[l] = reinterpret_cast<uint64_t>(arrays[l].data());
                p.prior_box_size[l] = static_cast<uint32_t>(4 * arrays[l].size());
            }
        }
        if (c.is_sw == 0) {
            p.plane_stride = align16(4ull * total) + 6;
            planes.assign(8 * static_cast<size_t>(p.plane_stride / 4), 0x5A5A5A5A);
            p.dst = reinterpret_cast<uint64_t>(planes.data());
            p.dst_size = static_cast<uint32_t>(4 * planes.size());
        }
    }
};

TEST(AgreementDigest, SsdPriorBoxes)
{
    for (const PriorCase &c : kPriorCases) {
        SCOPED_TRACE(c.name);
        Priors priors(c);
        vt::Capture quiet; // the refused case's lines
        const uint32_t status = sample_vis_npu_ssd_generate_prior_box(&priors.p, c.is_sw);
        quiet.stop();
        const bool refused = std::strstr(c.name, "refused") != nullptr;
        EXPECT_EQ(status, refused ? VIS_NPU_ERR_ILLEGAL_PARAM : 0u);
        Digest d;
        d.add(status);
        for (const std::vector<int32_t> &a : priors.arrays) {
            d.add(a);
        }
        d.add(priors.planes);
        print_digest(c.name, d);
    }
}

// SSD decoding against priors that the generator made: loc rows of one
// feature-map row each, the box deltas (double exponentials, corners
// truncated toward zero, zero-width priors meeting overflowing exponentials)
// and the class scores (the library exponential, the division by the sum,
// priors whose terms all truncate to 0) in the given styles.
struct SsdCase {
    const char *name;
    uint32_t prior_case; // index into kPriorCases, a software layout
    uint32_t class_num, top_k, keep_top_k, nms, conf;
    Style conf_style, loc_style;
    uint32_t seed;
};

const SsdCase kSsdCases[] = {
    // name, prior case, class_num, top_k, keep_top_k, nms, conf, conf style, loc style, seed
    {"decode.ssd.plain", 0, 4, 50, 40, 1843, 1024, Style::plain, Style::plain, 0x5D5D001u},
    {"decode.ssd.clipped_priors", 1, 3, 30, 10, 2867, 600, Style::levels, Style::extreme, 0x5D5D002u},
    {"decode.ssd.negative_conf", 0, 2, 25, 20, 2048, 0, Style::negative, Style::plain, 0x5D5D003u},
    {"decode.ssd.extreme", 1, 2, 200, 100, 4096, 2048, Style::extreme, Style::extreme, 0x5D5D004u},
    {"decode.ssd.keep_top_k", 0, 6, 12, 5, 1229, 300, Style::plain, Style::levels, 0x5D5D005u},
};

TEST(AgreementDigest, Ssd)
{
    for (const SsdCase &c : kSsdCases) {
        SCOPED_TRACE(c.name);
        const PriorCase &pc = kPriorCases[c.prior_case];
        Priors priors(pc);
        ASSERT_EQ(sample_vis_npu_ssd_generate_prior_box(&priors.p, 1), 0u);
        ssd_test::Case k;
        k.class_num = c.class_num;
        k.top_k = c.top_k;
        k.keep_top_k = c.keep_top_k;
        k.nms = c.nms;
        k.conf = c.conf;
        Field f(c.seed);
        for (uint32_t l = 0; l < SSD_LAYER_NUM; l++) {
            ssd_test::Layer &layer = k.layer[l];
            layer.chn = 1;
            layer.height = pc.map_h[l];
            layer.per_row = prior_num(pc, l) / pc.map_h[l];
            layer.loc_stride = align16(16ull * layer.per_row) + 16 * (l % 2); // some rows padded
            layer.conf_stride = align16(4ull * layer.per_row * c.class_num);
            layer.loc.assign(static_cast<size_t>(layer.loc_stride / 4) * layer.height, 0x7F7F7F7F);
            layer.conf.assign(static_cast<size_t>(layer.conf_stride / 4) * layer.height, 0x7F7F7F7F);
            for (uint32_t r = 0; r < layer.height; r++) {
                for (uint32_t q = 0; q < 4 * layer.per_row; q++) {
                    layer.loc[r * (layer.loc_stride / 4) + q] = value(f, c.loc_style, 10240);
                }
                for (uint32_t q = 0; q < layer.per_row * c.class_num; q++) {
                    layer.conf[r * (layer.conf_stride / 4) + q] = value(f, c.conf_style, 6 * Q12);
                }
            }
            layer.prior = priors.arrays[l];
        }
        const size_t P = ssd_test::prior_count(k);
        ssd_test::Decoder dec(k, std::max<uint64_t>(72 * 4 * P, ssd_tmp_buf_need(P, c.class_num, c.top_k)));
        const uint32_t status = dec.run();
        EXPECT_EQ(status, 0u);
        uint32_t records = 0;
        for (uint32_t cls = 0; cls < c.class_num; cls++) {
            records += dec.roi[cls];
        }
        EXPECT_GT(records, 0u) << "the tensors should leave boxes to compare";
        Digest d;
        d.add(status);
        d.add(dec.softmax); // every probability, where the library exponential shows first
        d.add(dec.roi);
        d.add(dec.bbox);
        d.add(dec.score);
        print_digest(c.name, d);
    }
}

// Anchors: square roots of quotients and their rounding half away from zero,
// fused multiply-adds of the corners, shifts of odd cell steps, corners
// below 0, in both layouts.
struct AnchorCase {
    const char *name;
    uint32_t is_sw, ratio_num, scale_num;
    uint32_t ratios[9], scales[9];
    uint32_t map_h, map_w, min_size, spatial_scale;
};

// clang-format off
const AnchorCase kAnchorCases[] = {
    // name, is_sw, ratio_num, scale_num, ratios (Q12), scales (Q12), map_h, map_w, min_size, spatial_scale
    {"decode.anchor.sw.usual", 1, 3, 3, {2048, 4096, 8192}, {32768, 65536, 131072}, 3, 5, 16, 256},
    {"decode.anchor.sw.rounding", 1, 4, 4, {2867, 5325, 11878, 1365}, {4096, 6144, 10240, 29491}, 2, 3, 15, 300},
    {"decode.anchor.planes.odd", 0, 4, 3, {1, 4095, 4097, 20480}, {1, 2048, 40 * 4096}, 4, 2, 7, 17},
    {"decode.anchor.planes.zero_min", 0, 2, 2, {2048, 8192}, {65536, 3}, 2, 2, 0, 1},
};
// clang-format on

TEST(AgreementDigest, Anchors)
{
    for (const AnchorCase &c : kAnchorCases) {
        SCOPED_TRACE(c.name);
        rpn_anchor_box_param p;
        std::memset(&p, 0, sizeof p);
        p.ratio_anchor_num = c.ratio_num;
        p.scale_anchor_num = c.scale_num;
        std::memcpy(p.ratios, c.ratios, sizeof p.ratios);
        std::memcpy(p.scales, c.scales, sizeof p.scales);
        p.feature_map_height = c.map_h;
        p.feature_map_width = c.map_w;
        p.min_size = c.min_size;
        p.spatial_scale = c.spatial_scale;
        const uint32_t n = c.ratio_num * c.scale_num * c.map_h * c.map_w;
        p.stride = align16(4ull * n) + 16;
        std::vector<int32_t> dst(c.is_sw != 0 ? 4 * n : p.stride, 0x5A5A5A5A);
        p.dst = reinterpret_cast<uint64_t>(dst.data());
        p.dst_size = static_cast<uint32_t>(4 * dst.size());
        const uint32_t status = sample_vis_npu_rpn_generate_anchor_box(&p, c.is_sw);
        EXPECT_EQ(status, 0u);
        Digest d;
        d.add(status);
        d.add(dst);
        print_digest(c.name, d);
    }
}

// The stand-in's memory comes and goes with each test.
class AgreementDigestTwoStage : public rt::TwoStageTest
{
};

// The proposal step through each detector's entry: the softmax by the
// factor table, anchor decoding with fused multiply-adds and truncations,
// clipping, the small-box and score filters, the partial sort of equal
// scores and the integer suppression at and near its thresholds. The
// anchors come from the anchor generator, the proposal rows live in the
// stand-in's memory (the step flushes them).
struct RpnCase {
    const char *name;
    rt::Net net;
    uint32_t ratio_num, scale_num, map_h, map_w, img_w, img_h;
    uint32_t min_box, filter, num_before_nms, max_roi, nms, spatial_scale, row_stride;
    Style score_style, delta_style;
    uint32_t seed;
};

const RpnCase kRpnCases[] = {
    // name, net, ratios, scales, map h x w, image w x h, min_box, filter, num_before_nms, max_roi, nms,
    // spatial_scale, row stride, score style, delta style, seed
    {"decode.rpn.frcnn.plain", rt::Net::frcnn, 3, 3, 4, 6, 96, 64, 4, 0, 60, 20, 2867, 256, 16, Style::plain,
     Style::plain, 0x4B4B001u},
    {"decode.rpn.rfcn.filtered", rt::Net::rfcn, 2, 2, 5, 3, 600, 800, 16, 2048, 30, 12, 2048, 256, 32,
     Style::levels, Style::plain, 0x4B4B002u},
    {"decode.rpn.frcnn.extreme", rt::Net::frcnn, 1, 3, 3, 7, 4096, 4096, 1, 0, 100, 100, 1229, 64, 16,
     Style::extreme, Style::extreme, 0x4B4B003u},
    {"decode.rpn.rfcn.tight", rt::Net::rfcn, 3, 1, 2, 2, 40, 30, 8, 100, 4, 3, 4096, 512, 16, Style::plain,
     Style::plain, 0x4B4B004u},
};

TEST_F(AgreementDigestTwoStage, Rpn)
{
    const uint32_t ratios[3] = {2048, 4096, 8192}, scales[3] = {32768, 65536, 131072};
    for (const RpnCase &c : kRpnCases) {
        SCOPED_TRACE(c.name);
        const uint32_t A = c.ratio_num * c.scale_num;
        const uint32_t N = A * c.map_h * c.map_w;
        const uint32_t conv_stride = align16(4ull * c.map_w) + 16; // padded rows
        std::vector<int32_t> anchors(4 * static_cast<size_t>(N), 0);
        rpn_anchor_box_param ap;
        std::memset(&ap, 0, sizeof ap);
        ap.ratio_anchor_num = c.ratio_num;
        ap.scale_anchor_num = c.scale_num;
        std::memcpy(ap.ratios, ratios, sizeof ratios);
        std::memcpy(ap.scales, scales, sizeof scales);
        ap.feature_map_height = c.map_h;
        ap.feature_map_width = c.map_w;
        ap.min_size = 16;
        ap.spatial_scale = c.spatial_scale;
        ap.dst = reinterpret_cast<uint64_t>(anchors.data());
        ap.dst_size = static_cast<uint32_t>(4 * anchors.size());
        ASSERT_EQ(sample_vis_npu_rpn_generate_anchor_box(&ap, 1), 0u);

        Field f(c.seed);
        const size_t plane = static_cast<size_t>(conv_stride / 4) * c.map_h;
        std::vector<int32_t> score(2 * A * plane, 0x7F7F7F7F), delta(4 * A * plane, 0x7F7F7F7F);
        for (uint32_t ch = 0; ch < 4 * A; ch++) {
            for (uint32_t y = 0; y < c.map_h; y++) {
                for (uint32_t x = 0; x < c.map_w; x++) {
                    const size_t at = ch * plane + y * (conv_stride / 4) + x;
                    delta[at] = value(f, c.delta_style, 4096);
                    if (ch < 2 * A) {
                        score[at] = value(f, c.score_style, 4 * Q12);
                    }
                }
            }
        }
        std::vector<uint8_t> tmp(56 * static_cast<size_t>(N), 0);
        rt::Block rows(c.max_roi * c.row_stride);

        rcnn_sw_param sw;
        std::memset(&sw, 0, sizeof sw);
        sw.conv[0] = rt::Second::blob(0, 1, c.map_w, conv_stride);
        sw.conv[0].shape.whc = {c.map_w, c.map_h, 2 * A};
        sw.conv[0].virt_addr = reinterpret_cast<uint64_t>(score.data());
        sw.conv[1] = sw.conv[0];
        sw.conv[1].shape.whc.chn = 4 * A;
        sw.conv[1].virt_addr = reinterpret_cast<uint64_t>(delta.data());
        sw.conv_num = 2;
        sw.ratio_anchor_num = c.ratio_num;
        sw.scale_anchor_num = c.scale_num;
        sw.ori_img_width = c.img_w;
        sw.ori_img_height = c.img_h;
        sw.min_box_size = c.min_box;
        sw.spatial_scale = c.spatial_scale;
        sw.nms_threshold = c.nms;
        sw.filter_threshold = c.filter;
        sw.num_before_nms = c.num_before_nms;
        sw.max_roi_num = c.max_roi;
        sw.anchor_mem.virt_addr = reinterpret_cast<uint64_t>(anchors.data());
        sw.anchor_mem.size = static_cast<uint32_t>(4 * anchors.size());
        sw.tmp_mem.virt_addr = reinterpret_cast<uint64_t>(tmp.data());
        sw.tmp_mem.size = static_cast<uint32_t>(tmp.size());
        sw.rpn_bbox = rt::Second::blob(6, 1, 4, c.row_stride);
        sw.rpn_bbox.shape.whc.height = 1; // any value up to max_roi_num before the step
        rows.point(sw.rpn_bbox);

        const uint32_t status =
            c.net == rt::Net::frcnn ? sample_vis_npu_faster_rcnn_rpn(&sw) : sample_vis_npu_rfcn_rpn(&sw);
        EXPECT_EQ(status, 0u);
        EXPECT_GT(sw.rpn_bbox.shape.whc.height, 0u) << "the tensors should leave proposals to compare";
        Digest d;
        d.add(status);
        d.add(sw.rpn_bbox.shape.whc.height);
        d.add(rows);
        print_digest(c.name, d);
    }
}

// The result steps on proposals in both layouts, some of them not whole
// pixels (the conversion divides toward zero, negative corners included):
// per-class decoding with the factor table and fused multiply-adds, clipping,
// the full sort of equal scores, suppression with thresholds at and above
// 1.0, and class thresholds on scores that occur.
struct ResultCase {
    const char *name;
    rt::Net net;
    uint32_t class_num, max_roi, roi_num;
    bool planes;
    uint32_t img_w, img_h, result_nms;
    Style prob_style, delta_style;
    uint32_t seed;
};

const ResultCase kResultCases[] = {
    // name, net, class_num, max_roi, roi_num, planes, image w x h, result_nms, prob style, delta style, seed
    {"decode.frcnn.rows", rt::Net::frcnn, 4, 24, 20, false, 800, 600, 2048, Style::plain, Style::plain,
     0x2C2C001u},
    {"decode.frcnn.planes.ties", rt::Net::frcnn, 3, 16, 16, true, 1024, 768, 2867, Style::levels,
     Style::extreme, 0x2C2C002u},
    {"decode.rfcn.rows", rt::Net::rfcn, 5, 20, 17, false, 640, 480, 1843, Style::plain, Style::plain,
     0x2C2C003u},
    {"decode.rfcn.planes.extreme", rt::Net::rfcn, 2, 12, 12, true, 4096, 4096, 5000, Style::extreme,
     Style::extreme, 0x2C2C004u},
};

TEST_F(AgreementDigestTwoStage, RcnnResults)
{
    for (const ResultCase &c : kResultCases) {
        SCOPED_TRACE(c.name);
        Field f(c.seed);
        std::vector<rt::Roi> rois(c.roi_num);
        for (rt::Roi &r : rois) {
            const int32_t x = f.in(-20, c.img_w), y = f.in(-20, c.img_h);
            r.box = {x, y, x + f.in(0, c.img_w / 2), y + f.in(0, c.img_h / 2)};
            for (uint32_t k = 0; k < c.class_num; k++) {
                r.prob.push_back(c.prob_style == Style::levels    ? f.in(0, 4) * 1024
                                 : c.prob_style == Style::extreme ? value(f, Style::extreme, 4200)
                                                                  : f.in(-100, 4200));
            }
            for (uint32_t k = 0; k < (c.net == rt::Net::frcnn ? c.class_num : 1); k++) {
                r.delta.push_back({value(f, c.delta_style, 2048), value(f, c.delta_style, 2048),
                                   value(f, c.delta_style, 2048), value(f, c.delta_style, 2048)});
            }
        }
        rt::Second s(c.net, c.class_num, c.max_roi, rois, c.planes);
        s.sw.ori_img_width = c.img_w;
        s.sw.ori_img_height = c.img_h;
        s.sw.result_nms_threshold = c.result_nms;
        for (uint32_t k = 0; k < c.class_num; k++) {
            s.sw.conf_threshold[k] = static_cast<uint32_t>(f.chance(50) ? f.in(0, 4) * 1024 : f.in(0, 4096));
        }
        // Corners off whole pixels, by up to a pixel either way.
        for (uint32_t r = 0; r < c.roi_num; r++) {
            for (uint32_t k = 0; k < 4; k++) {
                int32_t &word = c.planes ? s.prop->as<int32_t>(32 + k * s.sw.rpn_bbox.stride)[r]
                                         : s.prop->as<int32_t>(16 * r)[k];
                word += f.chance(40) ? f.in(-4095, 4095) : 0;
            }
        }
        const uint32_t status = s.run();
        EXPECT_EQ(status, 0u);
        EXPECT_FALSE(s.records().empty()) << "the tensors should leave boxes to compare";
        Digest d;
        d.add(status);
        d.add(*s.res_num);
        d.add(*s.res_bbox);
        d.add(*s.res_score);
        d.add(*s.prop); // converted to pixels in place
        print_digest(c.name, d);
    }
}

// Top-N: integer only, but unsigned comparisons of stored negatives and the
// exchanges among equal scores are worth a line too.
struct TopNCase {
    const char *name;
    uint32_t class_num, num, top_n;
    uint32_t seed;
};

const TopNCase kTopNCases[] = {
    // name, class_num, images, top_n, seed
    {"decode.cnn_top_n.ties", 40, 3, 10, 0x7A7A001u},
    {"decode.cnn_top_n.all", 17, 2, 17, 0x7A7A002u},
    {"decode.cnn_top_n.wide", 1000, 1, 5, 0x7A7A003u},
};

TEST(AgreementDigest, CnnTopN)
{
    for (const TopNCase &c : kTopNCases) {
        SCOPED_TRACE(c.name);
        Field f(c.seed);
        std::vector<std::vector<uint32_t>> rows(c.num);
        for (std::vector<uint32_t> &row : rows) {
            for (uint32_t k = 0; k < c.class_num; k++) {
                row.push_back(f.chance(10)   ? 0xFFFFFFFFu - static_cast<uint32_t>(f.in(0, 2))
                              : f.chance(50) ? static_cast<uint32_t>(f.in(0, 3))
                                             : static_cast<uint32_t>(f.in(0, 1000000)));
            }
        }
        cnn_test::TopN t(rows, c.top_n);
        const uint32_t status = sample_vis_npu_cnn_get_top_n(&t.np, &t.sw);
        EXPECT_EQ(status, 0u);
        Digest d;
        d.add(status);
        d.add(t.dst);
        print_digest(c.name, d);
    }
}

} // namespace
