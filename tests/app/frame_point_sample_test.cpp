#include "app/frame_point_sample.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <libyuv/scale.h>

#include "point_sample_cases.h"

namespace
{

struct Plane {
    int32_t w, h, sample_bytes, stride;
    std::vector<uint8_t> px;
    Plane(int32_t w_, int32_t h_, int32_t sb, int32_t pad = 0)
        : w(w_), h(h_), sample_bytes(sb), stride(w_ * sb + pad), px(static_cast<size_t>(stride) * h_)
    {
    }
    size_t row_bytes() const { return static_cast<size_t>(w) * sample_bytes; }
};

std::string name_of(const vt::PlaneSizes &s, int32_t sb)
{
    return std::to_string(s.sw) + "x" + std::to_string(s.sh) + " -> " + std::to_string(s.dw) + "x" +
           std::to_string(s.dh) + (sb == 2 ? " (pairs)" : "");
}

// libyuv's unfiltered scaling of the plane, the way the conversion calls it.
void libyuv_scale(const Plane &src, Plane &dst)
{
    if (src.sample_bytes == 1) {
        libyuv::ScalePlane(src.px.data(), src.stride, src.w, src.h, dst.px.data(), dst.stride, dst.w, dst.h,
                           libyuv::kFilterNone);
    } else {
        libyuv::ScalePlane_16(reinterpret_cast<const uint16_t *>(src.px.data()), src.stride / 2, src.w, src.h,
                              reinterpret_cast<uint16_t *>(dst.px.data()), dst.stride / 2, dst.w, dst.h,
                              libyuv::kFilterNone);
    }
}

// Runs the kernel; false when it declined. A decline must leave dst alone.
bool kernel_scale(const Plane &src, Plane &dst)
{
    std::vector<uint8_t> scratch(point_sample_scratch_bytes(dst.w * dst.sample_bytes) + 4);
    const std::vector<uint8_t> before = dst.px;
    bool ran = point_sample_plane(src.px.data(), src.stride, src.w, src.h, dst.px.data(), dst.stride, dst.w,
                                  dst.h, src.sample_bytes, scratch.data());
    if (!ran) {
        EXPECT_EQ(before, dst.px) << "declined but wrote";
    }
    return ran;
}

long first_difference(const Plane &a, const Plane &b)
{
    for (size_t i = 0; i < a.px.size(); ++i) {
        if (a.px[i] != b.px[i]) {
            return static_cast<long>(i);
        }
    }
    return -1;
}

// Every size of the table, luma and chroma: wherever the kernel runs it
// gives libyuv's bytes, and so does the plain model the emulated check uses.
TEST(PointSample, MatchesLibyuvAtEverySizeItTakes)
{
    vt::Xorshift rng(7);
    int ran = 0, declined = 0;
    for (const vt::PlaneSizes &s : vt::point_sample_cases()) {
        for (int32_t sb : {1, 2}) {
            const vt::PlaneSizes p = sb == 1 ? s : vt::PlaneSizes{s.sw / 2, s.sh / 2, s.dw / 2, s.dh / 2};
            if (p.sw < 1 || p.sh < 1 || p.dw < 1 || p.dh < 1) {
                continue;
            }
            Plane src(p.sw, p.sh, sb);
            rng.fill(src.px);
            Plane want(p.dw, p.dh, sb), got(p.dw, p.dh, sb), model(p.dw, p.dh, sb);
            libyuv_scale(src, want);
            if (!kernel_scale(src, got)) {
                ++declined;
                continue;
            }
            ++ran;
            EXPECT_EQ(-1, first_difference(want, got)) << name_of(s, sb);
            vt::model_point_sample(src.px.data(), src.stride, p.sw, p.sh, model.px.data(), model.stride, p.dw,
                                   p.dh, sb);
            EXPECT_EQ(-1, first_difference(want, model)) << "model: " << name_of(s, sb);
        }
    }
    // Both kinds of outcome must have been exercised for the table to mean
    // anything.
    EXPECT_GT(ran, 0);
    EXPECT_GT(declined, 0);
}

// The sizes the system runs at take the kernel on both planes.
TEST(PointSample, TakesTheCameraFrameToTheNetworkSize)
{
    for (int32_t sb : {1, 2}) {
        Plane src(1280 / sb, 720 / sb, sb), dst(416 / sb, 416 / sb, sb);
        EXPECT_TRUE(kernel_scale(src, dst)) << "sample bytes " << sb;
    }
}

// Rows lie further apart than their samples: the kernel reads nothing from
// the gap (it would land in the output) and writes nothing into it.
TEST(PointSample, KeepsToTheRowsOfPaddedPlanes)
{
    const vt::PlaneSizes cases[] = {
        {1280, 720, 416, 416}, {200, 100, 416, 416}, {640, 8, 200, 8}, {64, 4, 16, 4}};
    vt::Xorshift rng(3);
    for (const vt::PlaneSizes &s : cases) {
        for (int32_t sb : {1, 2}) {
            const vt::PlaneSizes p = sb == 1 ? s : vt::PlaneSizes{s.sw / 2, s.sh / 2, s.dw / 2, s.dh / 2};
            Plane src(p.sw, p.sh, sb, 48), want(p.dw, p.dh, sb, 20), got(p.dw, p.dh, sb, 20);
            rng.fill(src.px);
            for (int32_t r = 0; r < p.sh; ++r) {
                memset(src.px.data() + static_cast<size_t>(r) * src.stride + src.row_bytes(), 0xEE, 48);
            }
            memset(want.px.data(), 0x5A, want.px.size());
            memset(got.px.data(), 0x5A, got.px.size());
            libyuv_scale(src, want);
            ASSERT_TRUE(kernel_scale(src, got)) << name_of(s, sb);
            EXPECT_EQ(-1, first_difference(want, got)) << name_of(s, sb);
        }
    }
}

// The last window of a row ends at the row's last byte, and the last row
// at the plane's last byte: nothing beyond is read (the sanitizer build
// sees any such read).
TEST(PointSample, ReadsNothingPastThePlane)
{
    const vt::PlaneSizes cases[] = {{1280, 720, 416, 416}, {66, 2, 18, 2}, {8190, 2, 2046, 2}};
    for (const vt::PlaneSizes &s : cases) {
        Plane src(s.sw, s.sh, 1), want(s.dw, s.dh, 1), got(s.dw, s.dh, 1);
        vt::Xorshift(11).fill(src.px);
        libyuv_scale(src, want);
        ASSERT_TRUE(kernel_scale(src, got)) << name_of(s, 1);
        EXPECT_EQ(-1, first_difference(want, got)) << name_of(s, 1);
    }
}

} // namespace
