// Digests of what the software decoders make of a fixed set of tensors, for
// the check that two builds (one per processor architecture) agree byte for
// byte: each case prints "agreement-digest <name> <hex>" on standard output
// and the check compares the lines of the two builds' runs. Dense, varied
// tensors, so that every float-to-int conversion, exponent and comparison
// of the decoding has its say in the result.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "common/vis_status.h"
#include "decode/yolov1_decode.h"
#include "decode/yolov2_decode.h"
#include "decode/yolov3_decode.h"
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

} // namespace
