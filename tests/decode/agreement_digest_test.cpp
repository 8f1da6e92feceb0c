// Digests of what the software decoders make of a fixed set of tensors, for
// the check that two builds (one per processor architecture) agree byte for
// byte: each case prints "agreement-digest <name> <hex>" on standard output
// and the check compares the lines of the two builds' runs. Dense, varied
// tensors, so that every float-to-int conversion, exponent and comparison
// of the decoding has its say in the result.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "common/vis_status.h"
#include "decode/yolov1_decode.h"
#include "decode/yolov2_decode.h"
#include "decode/yolov3_decode.h"
#include "test_support/capture.h"
#include "yolo_fixture.h"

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
        Network net;
        yolov3_sw_param sw;
        std::memset(&sw, 0, sizeof sw);
        sw.ori_img_width = c.img_w;
        sw.ori_img_height = c.img_h;
        sw.class_num = c.class_num;
        sw.bbox_num_each_grid = c.bbox_num;
        sw.nms_threshold = 1843;
        sw.conf_threshold = 1024;
        const uint32_t chn = (c.class_num + 5) * c.bbox_num;
        std::vector<int32_t> src[3];
        uint64_t map = 0, total = 0;
        Field field(c.seed);
        for (uint32_t k = 0; k < 3; ++k) {
            const uint32_t gw = c.grid[k], gh = c.grid[k] * c.img_h / c.img_w;
            sw.grid_num_width[k] = gw;
            sw.grid_num_height[k] = gh;
            for (uint32_t a = 0; a < 3; ++a) {
                sw.bias[k][2 * a] = 10.5f * (3 - k) * (a + 1);
                sw.bias[k][2 * a + 1] = 13.25f * (3 - k) * (a + 1);
            }
            const uint32_t stride = align16(4ull * gw);
            src[k].resize(static_cast<size_t>(stride / 4) * gh * chn);
            for (int32_t &v : src[k]) {
                v = field.next();
            }
            net.dst(k) = make_blob(VIS_BLOB_TYPE_S32, src[k].data(), gw, gh, chn, stride);
            net.model->seg[0].dst_node[k].shape.whc = {gw, gh, chn};
            map = std::max<uint64_t>(map, 4ull * gw * gh * chn);
            total += static_cast<uint64_t>(gw) * gh * c.bbox_num;
        }
        net.model->seg[0].dst_num = 3;
        std::vector<uint8_t> work(map + 36 * total, 0);
        sw.get_result_tmp_buf.virt_addr = reinterpret_cast<uint64_t>(work.data());
        sw.get_result_tmp_buf.size = static_cast<uint32_t>(work.size());
        Results res(c.class_num, static_cast<uint32_t>(total));
        sw.bbox = res.bbox_blob;
        sw.score = res.score_blob;
        sw.class_roi_num = res.roi_blob;

        vt::Capture quiet;
        const uint32_t ret = sample_vis_npu_yolov3_get_result(net.param.get(), &sw);
        quiet.stop();
        ASSERT_EQ(ret, 0u);
        const std::vector<Found> found = read_results(res, c.class_num);
        EXPECT_FALSE(found.empty()) << "the tensors should leave boxes to compare";
        Digest d;
        d.add(res.roi);
        d.add(res.bbox);
        d.add(res.score);
        print_digest(c.name, d);
    }
}

TEST(AgreementDigest, Yolov2)
{
    constexpr uint32_t B = 5, C = 4, GW = 13, GH = 13, G = GW * GH;
    // Many fields, so that a rounding difference has many chances to show.
    Digest d;
    for (uint32_t seed = 0x2468ACEu; seed < 0x2468ACEu + 32; ++seed) {
        Network net;
        yolov2_sw_param sw;
        std::memset(&sw, 0, sizeof sw);
        sw.ori_img_width = sw.ori_img_height = 416;
        sw.bbox_num_each_grid = B;
        sw.class_num = C;
        sw.grid_num_width = GW;
        sw.grid_num_height = GH;
        sw.nms_threshold = 1843;
        sw.conf_threshold = 1024;
        const float bias[10] = {1.08f, 1.19f, 3.42f, 4.41f, 6.63f, 11.38f, 9.42f, 5.11f, 16.62f, 10.52f};
        std::memcpy(sw.bias, bias, sizeof bias);
        const uint32_t len = (C + 5) * B * G;
        std::vector<int32_t> vec(align16(4ull * len) / 4, 0);
        Field field(seed);
        for (uint32_t i = 0; i < len; ++i) {
            vec[i] = field.next();
        }
        net.dst(0) = make_blob(VIS_BLOB_TYPE_VEC_S32, vec.data(), len, 1, 1, align16(4ull * len));
        std::vector<uint8_t> work((8 * C + 76) * G * B, 0);
        sw.get_result_tmp_buf.virt_addr = reinterpret_cast<uint64_t>(work.data());
        sw.get_result_tmp_buf.size = static_cast<uint32_t>(work.size());
        Results res(C, G * B);
        sw.bbox = res.bbox_blob;
        sw.score = res.score_blob;
        sw.class_roi_num = res.roi_blob;

        vt::Capture quiet;
        const uint32_t ret = sample_vis_npu_yolov2_get_result(net.param.get(), &sw);
        quiet.stop();
        ASSERT_EQ(ret, 0u);
        EXPECT_FALSE(read_results(res, C).empty()) << "the tensors should leave boxes to compare";
        d.add(res.roi);
        d.add(res.bbox);
        d.add(res.score);
    }
    print_digest("decode.yolov2", d);
}

TEST(AgreementDigest, Yolov1)
{
    constexpr uint32_t B = 2, C = 3, GW = 7, GH = 7, G = GW * GH;
    // Many fields, so that a rounding difference has many chances to show.
    Digest d;
    for (uint32_t seed = 0x13579BDu; seed < 0x13579BDu + 32; ++seed) {
        Network net;
        yolov1_sw_param sw;
        std::memset(&sw, 0, sizeof sw);
        sw.ori_img_width = sw.ori_img_height = 448;
        sw.bbox_num_each_grid = B;
        sw.class_num = C;
        sw.grid_num_width = GW;
        sw.grid_num_height = GH;
        sw.nms_threshold = 2048;
        sw.conf_threshold = 1228;
        const uint32_t len = (C + 5 * B) * G;
        std::vector<int32_t> vec(align16(4ull * len) / 4, 0);
        Field field(seed);
        for (uint32_t i = 0; i < len; ++i) {
            vec[i] = field.unit();
        }
        net.dst(0) = make_blob(VIS_BLOB_TYPE_VEC_S32, vec.data(), len, 1, 1, align16(4ull * len));
        std::vector<uint8_t> work(16 * G * B + 4 * ((5 * B + C) * G + C * G * B), 0);
        sw.get_result_tmp_buf.virt_addr = reinterpret_cast<uint64_t>(work.data());
        sw.get_result_tmp_buf.size = static_cast<uint32_t>(work.size());
        Results res(C, G * B);
        sw.bbox = res.bbox_blob;
        sw.score = res.score_blob;
        sw.class_roi_num = res.roi_blob;

        vt::Capture quiet;
        const uint32_t ret = sample_vis_npu_yolov1_get_result(net.param.get(), &sw);
        quiet.stop();
        ASSERT_EQ(ret, 0u);
        EXPECT_FALSE(read_results(res, C).empty()) << "the tensors should leave boxes to compare";
        d.add(res.roi);
        d.add(res.bbox);
        d.add(res.score);
    }
    print_digest("decode.yolov1", d);
}

} // namespace
