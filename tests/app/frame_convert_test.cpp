/*
 * Runs the NV21-to-planar conversion on synthetic frames and checks the planes against a
 * step-by-step reference, known colours and known geometry. Most of the tests share one helper,
 * which converts into a pre-marked buffer and records a refusal as a failure. Noise frames come
 * from fixed seeds, so a failing case repeats exactly. The refusal and allocator tests call the
 * conversion directly instead, because there a failure is the expected result and the output must
 * stay untouched.
 */
#include "app/frame_convert.h"

#include <cstring>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "test_support/capture.h"
#include "test_support/convert_reference.h"

namespace
{

struct Frame {
    int32_t w, h;
    std::vector<uint8_t> px; // NV21
    // The cast comes first so the product is worked out in size_t, not int32_t. A 1280x720 frame
    // takes 921600 luma and 460800 chroma bytes, 1382400 in all, with no padding between rows.
    Frame(int32_t w_, int32_t h_) : w(w_), h(h_), px(static_cast<size_t>(w_) * h_ * 3 / 2) {}
    uint8_t *y() { return px.data(); }
    uint8_t *vu() { return px.data() + static_cast<size_t>(w) * h; }
    void fill(uint8_t Y, uint8_t U, uint8_t V)
    {
        memset(y(), Y, static_cast<size_t>(w) * h);
        // One V,U pair serves a 2x2 block of pixels, so this plane holds w * h / 4 pairs. V goes
        // first; the other order would be NV12.
        for (size_t i = 0; i < static_cast<size_t>(w) * h / 2; i += 2) {
            vu()[i] = V;
            vu()[i + 1] = U;
        }
    }
};

Frame noisy(int32_t w, int32_t h, unsigned seed)
{
    Frame f(w, h);
    std::mt19937 rng(seed);
    for (auto &b : f.px) {
        b = static_cast<uint8_t>(rng());
    }
    return f;
}

// Index of the first differing byte, or -1.
long first_difference(const std::vector<uint8_t> &a, const std::vector<uint8_t> &b)
{
    // Buffers of different sizes count as differing at byte 0, so a caller expecting -1 fails and
    // the loop below can index b by a's length.
    if (a.size() != b.size()) {
        return 0;
    }
    for (size_t i = 0; i < a.size(); ++i) {
        if (a[i] != b[i]) {
            return static_cast<long>(i);
        }
    }
    return -1;
}

std::vector<uint8_t> fast(const Frame &f, int32_t w = 416, int32_t h = 416)
{
    // The reference buffer starts as zeros and this one as 0xAB, so a byte that neither side wrote
    // still shows as a difference. 416x416 gives 3 * 173056 = 519168 bytes.
    std::vector<uint8_t> out(3u * w * h, 0xAB);
    EXPECT_EQ(
        0, yuv420sp_to_bgr_planner_ex(f.px.data(), f.px.size(), out.data(), out.size(), f.w, f.h, w, h, 3));
    return out;
}

TEST(FrameConvert, MatchesTheStepByStepChainByteForByte)
{
    struct Case {
        int32_t W, H, w, h;
    };
    const Case cases[] = {{1280, 720, 416, 416}, {1920, 1080, 416, 416}, {832, 832, 416, 416},
                          {416, 416, 416, 416},  {640, 480, 416, 416},   {3840, 2160, 416, 416},
                          {200, 100, 416, 416},  {1280, 720, 320, 240},  {2, 2, 416, 416},
                          {1278, 718, 416, 416}, {416, 720, 416, 416},   {1664, 1664, 416, 416},
                          {320, 240, 240, 180},  {1280, 720, 480, 270},  {1280, 720, 640, 360},
                          {1280, 720, 960, 540}, {1280, 720, 320, 180},  {1280, 720, 1280, 416},
                          {1696, 954, 416, 416}, {1760, 990, 416, 416},  {416, 416, 832, 832}};
    unsigned seed = 1;
    for (const Case &c : cases) {
        Frame f = noisy(c.W, c.H, seed++);
        std::vector<uint8_t> want(3u * c.w * c.h);
        ASSERT_TRUE(vt::reference_nv21_to_planes(f.px.data(), want.data(), c.W, c.H, c.w, c.h));
        // The reported index tells the plane: with 416x416 output, 173056 is the first byte of the
        // second plane and 346112 that of the third.
        EXPECT_EQ(-1, first_difference(want, fast(f, c.w, c.h)))
            << c.W << "x" << c.H << " -> " << c.w << "x" << c.h;
    }
}

TEST(FrameConvert, OddSourceAddressGivesTheSameBytes)
{
    // The frame's own size (the vector sampling), one too wide for it and
    // one of libyuv's fixed ratios (both libyuv's, whose 16-bit chroma reads
    // want an even address).
    struct Case {
        int32_t W, H, w, h;
    };
    const Case cases[] = {{1280, 720, 416, 416}, {1920, 1080, 416, 416}, {1280, 720, 640, 360}};
    unsigned seed = 7;
    for (const Case &c : cases) {
        Frame f = noisy(c.W, c.H, seed++);
        // The spare byte lets the whole frame sit at offset 1. The vector's storage starts at an
        // even address, so data() + 1 is odd; the length passed stays the frame's own.
        std::vector<uint8_t> shifted(f.px.size() + 1);
        memcpy(shifted.data() + 1, f.px.data(), f.px.size());
        std::vector<uint8_t> out(3u * c.w * c.h);
        ASSERT_EQ(0, yuv420sp_to_bgr_planner_ex(shifted.data() + 1, f.px.size(), out.data(), out.size(), c.W,
                                                c.H, c.w, c.h, 3));
        EXPECT_EQ(-1, first_difference(fast(f, c.w, c.h), out))
            << c.W << "x" << c.H << " -> " << c.w << "x" << c.h;
    }
}

TEST(FrameConvert, UniformColoursLandInTheirPlanes)
{
    // BT.601 limited-range colours; the planes are R, G, B.
    struct Case {
        const char *name;
        uint8_t Y, U, V;
        int r, g, b; // expected, within 3
    };
    // Red worked through: 1.164 * (81 - 16) + 1.596 * (240 - 128) is about 254, while green and
    // blue come out just below zero and clip to 0. The tolerance absorbs such rounding.
    const Case cases[] = {{"white", 235, 128, 128, 255, 255, 255},
                          {"black", 16, 128, 128, 0, 0, 0},
                          {"red", 81, 90, 240, 255, 0, 0},
                          {"blue", 41, 240, 110, 0, 0, 255},
                          {"green", 145, 54, 34, 0, 255, 0}};
    const size_t plane = 416 * 416;
    for (const Case &c : cases) {
        Frame f(1280, 720);
        f.fill(c.Y, c.U, c.V);
        std::vector<uint8_t> out = fast(f);
        const int want[3] = {c.r, c.g, c.b};
        for (int k = 0; k < 3; ++k) {
            const uint8_t first = out[k * plane];
            EXPECT_NEAR(first, want[k], 3) << c.name << " plane " << k;
            // Only the first byte gets the tolerance; the rest must equal it exactly, so an edge
            // row or column that is off by one still fails. The break limits this to one report
            // per plane.
            for (size_t p = 0; p < plane; ++p) {
                if (out[k * plane + p] != first) {
                    ADD_FAILURE() << c.name << " plane " << k << " not uniform at " << p;
                    break;
                }
            }
        }
    }
}

TEST(FrameConvert, BlockLandsWhereTheScaleSaysItShould)
{
    Frame f(1280, 720);
    f.fill(16, 128, 128);
    // A white block at columns 640..703, rows 360..431.
    for (int y = 360; y < 432; ++y) {
        memset(f.y() + y * 1280 + 640, 235, 64);
    }
    std::vector<uint8_t> out = fast(f);
    int x0 = -1, x1 = -1, y0 = -1, y1 = -1;
    for (int y = 0; y < 416; ++y) {
        for (int x = 0; x < 416; ++x) {
            if (out[416 * 416 + y * 416 + x] > 128) { // green plane
                if (x0 < 0 || x < x0)
                    x0 = x;
                if (x > x1)
                    x1 = x;
                // Rows are visited top down, so the first hit fixes y0 and the last one y1.
                // Columns restart on each row and need a real minimum and maximum.
                if (y0 < 0)
                    y0 = y;
                y1 = y;
            }
        }
    }
    // x1 and y1 are the last lit positions, hence the + 1 for the far edges. Integer division
    // truncates, 416 * 704 / 1280 = 228.8 becoming 228, and the tolerance of one allows for that.
    EXPECT_NEAR(x0, 416 * 640 / 1280, 1);
    EXPECT_NEAR(x1 + 1, 416 * 704 / 1280, 1);
    EXPECT_NEAR(y0, 416 * 360 / 720, 1);
    EXPECT_NEAR(y1 + 1, 416 * 432 / 720, 1);
}

TEST(FrameConvert, PublicFormConvertsAWholeFrame)
{
    Frame f = noisy(1280, 720, 99);
    std::vector<uint8_t> out(NET_INPUT_BYTES, 0xAB);
    yuv420sp_to_bgr_planner(f.px.data(), out.data(), 1280, 720, 416, 416, 3);
    EXPECT_EQ(fast(f), out);
}

TEST(FrameConvert, RefusedArgumentsLeaveTheOutputAlone)
{
    struct Case {
        const char *name;
        bool null_src, null_dst;
        int32_t W, H, w, h, c;
        size_t src_cut, dst_cut; // bytes missing from the buffers
        const char *line;
    };
    const Case cases[] = {
        {"null source", true, false, 1280, 720, 416, 416, 3, 0, 0, ", params NULL error !"},
        {"null output", false, true, 1280, 720, 416, 416, 3, 0, 0, ", params NULL error !"},
        {"channels 1", false, false, 1280, 720, 416, 416, 1, 0, 0, ", params size error !"},
        {"channels 4", false, false, 1280, 720, 416, 416, 4, 0, 0, ", params size error !"},
        {"odd width", false, false, 1279, 720, 416, 416, 3, 0, 0, ", params size error !"},
        {"odd output", false, false, 1280, 720, 415, 416, 3, 0, 0, ", params size error !"},
        {"zero height", false, false, 1280, 0, 416, 416, 3, 0, 0, ", params size error !"},
        {"negative", false, false, -1280, 720, 416, 416, 3, 0, 0, ", params size error !"},
        {"too wide", false, false, 8194, 2, 416, 416, 3, 0, 0, ", params size error !"},
        {"short source", false, false, 1280, 720, 416, 416, 3, 1, 0, ", params size error !"},
        {"short output", false, false, 1280, 720, 416, 416, 3, 0, 1, ", params size error !"},
    };
    // Big enough that the odd shapes are refused for their dimensions and not for a short buffer:
    // 8194x2 needs only 24582 source bytes, and 415x416 needs 517920 of the output's 519168.
    std::vector<uint8_t> src(1280 * 720 * 3 / 2, 100);
    for (const Case &c : cases) {
        std::vector<uint8_t> out(NET_INPUT_BYTES, 0xAB);
        vt::Capture cap;
        int32_t r = yuv420sp_to_bgr_planner_ex(c.null_src ? nullptr : src.data(), src.size() - c.src_cut,
                                               c.null_dst ? nullptr : out.data(), out.size() - c.dst_cut, c.W,
                                               c.H, c.w, c.h, c.c);
        vt::Output o = cap.stop();
        EXPECT_EQ(-1, r) << c.name;
        EXPECT_EQ(std::string("[yuv420sp_to_bgr_planner] ["), o.out.substr(0, 27)) << c.name;
        EXPECT_NE(std::string::npos, o.out.find(c.line)) << c.name << ": " << o.out;
        EXPECT_EQ(std::vector<uint8_t>(NET_INPUT_BYTES, 0xAB), out) << c.name;
    }
}

// The allocator hooks are plain functions with no context argument, so the counts live in globals
// and are zeroed before each run.
int g_allocs, g_frees;
void *failing_alloc(size_t)
{
    ++g_allocs;
    return nullptr;
}
void *counting_alloc(size_t n)
{
    ++g_allocs;
    return malloc(n);
}
void counting_free(void *p)
{
    // Freeing a null pointer releases nothing, so counting it would upset the comparison with
    // g_allocs.
    if (p)
        ++g_frees;
    free(p);
}

TEST(FrameConvert, NoWorkMemoryConvertsNothingAndLeaksNothing)
{
    Frame f = noisy(1280, 720, 5);
    std::vector<uint8_t> out(NET_INPUT_BYTES, 0xAB);

    g_allocs = g_frees = 0;
    frame_convert_set_allocator(failing_alloc, counting_free);
    EXPECT_EQ(-1, yuv420sp_to_bgr_planner_ex(f.px.data(), f.px.size(), out.data(), out.size(), 1280, 720, 416,
                                             416, 3));
    EXPECT_EQ(std::vector<uint8_t>(NET_INPUT_BYTES, 0xAB), out);
    EXPECT_EQ(0, g_frees);

    g_allocs = g_frees = 0;
    frame_convert_set_allocator(counting_alloc, counting_free);
    EXPECT_EQ(0, yuv420sp_to_bgr_planner_ex(f.px.data(), f.px.size(), out.data(), out.size(), 1280, 720, 416,
                                            416, 3));
    // Equal counts mean each block was released before the call returned. The same call failed
    // above when allocation failed, so it does ask for memory.
    EXPECT_EQ(g_allocs, g_frees);
    frame_convert_set_allocator(nullptr, nullptr);
}

} // namespace
