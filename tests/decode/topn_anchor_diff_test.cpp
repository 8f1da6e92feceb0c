// CNN top-N and anchor generation against plain references of their own:
// random scores with many equal values and stored negatives (compared
// unsigned), padded strides, several images; random anchor requests in
// both layouts. Outputs must agree exactly.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "decode/anchor_box.h"
#include "decode/cnn_top_n.h"
#include "diff_support.h"

namespace
{

using diff::Rng;

// Rounds a byte count up to the next multiple of 16: 20 becomes 32, while 16 and 0 stay as they
// are. The sum is taken in 64 bits before narrowing.
uint32_t align16(uint64_t v)
{
    return static_cast<uint32_t>((v + 15) / 16 * 16);
}

// One ranked entry, in the word order of a result row: class first, then score. The score is
// unsigned, so a stored -1 ranks above every ordinary score.
struct Pair {
    uint32_t cls, score;
};

// The partial selection sort, step by step, written out plainly.
std::vector<Pair> reference_top_n(const uint32_t *row, uint32_t C, uint32_t top_n)
{
    // Needs top_n <= C, because each place r reads assist[r]. The row is copied, so the swaps
    // leave the source as it was.
    std::vector<Pair> assist(C), result(top_n);
    for (uint32_t k = 0; k < C; k++) {
        assist[k] = {k, row[k]};
    }
    // Each pass moves the best remaining entry to place r by a swap, which can reorder equal
    // scores. Scores 5, 5, 9 with top_n 2 give class 2, then class 1: the first swap sends class 0
    // to the end, behind its equal.
    for (uint32_t r = 0; r < top_n; r++) {
        result[r] = assist[r];
        uint32_t m = r;
        if (r + 1 < C) {
            uint32_t best = assist[r].score;
            for (uint32_t j = r + 1; j < C; j++) {
                // Strictly greater, so the earliest of several equal scores wins. With >= the last
                // one would win and the classes would come out in another order.
                if (assist[j].score > best) {
                    best = assist[j].score;
                    m = j;
                }
            }
        }
        if (m != r) {
            std::swap(assist[r], assist[m]);
            result[r] = assist[r];
        }
    }
    return result;
}

TEST(DecodeTopNDiff, RandomScoresAgreeExactlyWithTheReference)
{
    for (uint32_t seed = 1; seed <= 1000; seed++) {
        Rng r(seed);
        const uint32_t C = static_cast<uint32_t>(r.in(1, 40));
        const uint32_t num = static_cast<uint32_t>(r.in(1, 4));
        const uint32_t top_n = static_cast<uint32_t>(r.in(1, C));
        const uint32_t src_stride = align16(4ull * C) + 16 * static_cast<uint32_t>(r.in(0, 2));
        const uint32_t res_stride = align16(8ull * top_n) + 16 * static_cast<uint32_t>(r.in(0, 2));
        // As an unsigned score the filler beats all but the stored negatives, so padding read as
        // data would change the ranking.
        std::vector<uint32_t> src(static_cast<size_t>(src_stride / 4) * num, 0x7F7F7F7F);
        for (uint32_t i = 0; i < num; i++) {
            for (uint32_t c = 0; c < C; c++) {
                // Three kinds of score: values at or just below 0xFFFFFFFF (-1 if read as signed),
                // a very small range that makes ties common, and a wide range.
                src[i * (src_stride / 4) + c] = r.chance(10) ? 0xFFFFFFFFu - static_cast<uint32_t>(r.in(0, 2))
                                                : r.chance(50) ? static_cast<uint32_t>(r.in(0, 3))
                                                               : static_cast<uint32_t>(r.in(0, 1000000));
            }
        }
        std::vector<uint32_t> result(static_cast<size_t>(res_stride / 4) * num, 0x5A5A5A5A);
        // Room for a class and score pair for each of the C classes, not just for the top_n that
        // are kept.
        std::vector<uint8_t> assist(8ull * C);
        std::unique_ptr<npu_param> np(new npu_param());
        std::memset(np.get(), 0, sizeof *np);
        vis_blob &out = np->seg_data[0].dst[0];
        out.type = 4;
        out.num = num;
        out.stride = src_stride;
        out.virt_addr = reinterpret_cast<uint64_t>(src.data());
        out.shape.whc = {C, 1, 1};
        cnn_sw_param sw;
        std::memset(&sw, 0, sizeof sw);
        sw.top_n = top_n;
        sw.top_n_result.type = 11;
        sw.top_n_result.num = num;
        sw.top_n_result.stride = res_stride;
        sw.top_n_result.virt_addr = reinterpret_cast<uint64_t>(result.data());
        // The width counts words, two to a pair, whereas the stride is in bytes.
        sw.top_n_result.shape.whc = {2 * top_n, 1, 1};
        sw.assist_buf.virt_addr = reinterpret_cast<uint64_t>(assist.data());
        sw.assist_buf.size = static_cast<uint32_t>(assist.size());
        ASSERT_EQ(sample_vis_npu_cnn_get_top_n(np.get(), &sw), 0u) << "seed " << seed;
        for (uint32_t i = 0; i < num; i++) {
            const std::vector<Pair> want = reference_top_n(&src[i * (src_stride / 4)], C, top_n);
            const uint32_t *row = &result[i * (res_stride / 4)];
            for (uint32_t k = 0; k < top_n; k++) {
                ASSERT_EQ(row[2 * k], want[k].cls) << "seed " << seed << " image " << i << " place " << k;
                ASSERT_EQ(row[2 * k + 1], want[k].score)
                    << "seed " << seed << " image " << i << " place " << k;
            }
            // The row's padding must keep its pattern. With top_n 3 the pairs take 24 of at least
            // 32 bytes, so words 6 and 7 are the first ones checked.
            for (uint32_t w = 2 * top_n; w < res_stride / 4; w++) {
                ASSERT_EQ(row[w], 0x5A5A5A5Au) << "seed " << seed << " beyond the pairs";
            }
        }
    }
}

// The direction of the half comes from the converted integer, not from v itself. The widths and
// heights passed in here are never negative.
int32_t round_half_away(float v)
{
    const int32_t t = diff::to_s32(v);
    return t >= 0 ? diff::to_s32(v + 0.5f) : diff::to_s32(v - 0.5f);
}

struct Anchor {
    int32_t x1, y1, x2, y2;
};

std::vector<Anchor> reference_anchors(const rpn_anchor_box_param &p)
{
    std::vector<Anchor> out;
    const float base = static_cast<float>(p.min_size);
    // Centre of the base box, whose pixels run from 0 to base - 1: 7.5 for a min_size of 16.
    const float c0 = (base - 1.0f) * 0.5f;
    // Pixels between neighbouring cells, by integer division: a spatial_scale of 256 gives 16. It
    // must not be zero, and above 4096 the step would drop to 0.
    const uint32_t step = 4096 / p.spatial_scale;
    for (uint32_t row = 0; row < p.feature_map_height; row++) {
        const float shift_y = static_cast<float>(row * step);
        for (uint32_t col = 0; col < p.feature_map_width; col++) {
            const float shift_x = static_cast<float>(col * step);
            for (uint32_t i = 0; i < p.ratio_anchor_num; i++) {
                // The factor is 1/4096, so a stored 2048 is a ratio of 0.5, height over width.
                const float r = static_cast<float>(p.ratios[i]) * 0.000244140625f;
                const int32_t ws = round_half_away(std::sqrt(base * base / r));
                // The height comes from the already rounded width. Base 16 at ratio 0.5 gives a
                // width of 22.6, rounded to 23, then a height of 11.5, rounded to 12.
                const int32_t hs = round_half_away(r * static_cast<float>(ws));
                for (uint32_t j = 0; j < p.scale_anchor_num; j++) {
                    const float s = static_cast<float>(p.scales[j]) * 0.000244140625f;
                    // Scaled width less one. The fused form rounds once; a separate multiply and
                    // add could differ in the last bit and move a corner by a pixel.
                    const float a = std::fma(static_cast<float>(ws), s, -1.0f);
                    const float b = std::fma(s, static_cast<float>(hs), -1.0f);
                    // Corners lie half an extent either side of the centre, and the shift is added
                    // before conversion to integer. Base 16, ratio 1 and scale 8 give a = 127, so
                    // x runs from -56 to 71 in column 0.
                    out.push_back({diff::to_s32(std::fma(-0.5f, a, c0) + shift_x),
                                   diff::to_s32(std::fma(-0.5f, b, c0) + shift_y),
                                   diff::to_s32(std::fma(0.5f, a, c0) + shift_x),
                                   diff::to_s32(std::fma(0.5f, b, c0) + shift_y)});
                }
            }
        }
    }
    return out;
}

TEST(DecodeAnchorDiff, RandomRequestsAgreeExactlyInBothLayouts)
{
    for (uint32_t seed = 1; seed <= 600; seed++) {
        Rng r(seed);
        rpn_anchor_box_param p;
        std::memset(&p, 0, sizeof p);
        p.ratio_anchor_num = static_cast<uint32_t>(r.in(1, 9));
        p.scale_anchor_num = static_cast<uint32_t>(r.in(1, 9));
        for (uint32_t i = 0; i < 9; i++) {
            // The lower bound of 1 keeps every ratio above zero, since the reference divides by
            // it.
            p.ratios[i] = static_cast<uint32_t>(r.chance(30) ? r.in(1, 4) * 2048 : r.in(1, 5 * 4096));
            p.scales[i] = static_cast<uint32_t>(r.chance(30) ? r.in(1, 32) * 4096 : r.in(1, 40 * 4096));
        }
        p.feature_map_height = static_cast<uint32_t>(r.in(1, 5));
        p.feature_map_width = static_cast<uint32_t>(r.in(1, 6));
        // A zero min_size is a case of its own: width and height become 0, a and b become -1, and
        // the unshifted corners are 0, 0, -1, -1.
        p.min_size = static_cast<uint32_t>(r.chance(5) ? 0 : r.in(1, 64));
        p.spatial_scale = static_cast<uint32_t>(r.chance(50) ? 256 : r.in(1, 4096));
        const std::vector<Anchor> want = reference_anchors(p);
        const uint32_t n = static_cast<uint32_t>(want.size());
        const uint32_t is_sw = static_cast<uint32_t>(r.in(0, 1));
        p.stride = align16(4ull * n) + 16 * static_cast<uint32_t>(r.in(0, 2));
        // With is_sw set, four words per anchor lie together; otherwise there are four rows of
        // stride bytes, one for each corner value.
        std::vector<int32_t> dst(is_sw ? 4ull * n : 4ull * p.stride / 4, 0x5A5A5A5A);
        p.dst = reinterpret_cast<uint64_t>(dst.data());
        p.dst_size = static_cast<uint32_t>(4 * dst.size());
        ASSERT_EQ(sample_vis_npu_rpn_generate_anchor_box(&p, is_sw), 0u) << "seed " << seed;
        for (uint32_t i = 0; i < n; i++) {
            const int32_t w[4] = {want[i].x1, want[i].y1, want[i].x2, want[i].y2};
            for (uint32_t k = 0; k < 4; k++) {
                // Corner value 1 of anchor 2 is word 9 in the packed layout, but word 10 in the
                // row layout with a stride of 32.
                const int32_t got = is_sw ? dst[4 * i + k] : dst[k * (p.stride / 4) + i];
                // The row layout holds corners with 12 fraction bits, so -56 is stored as -229376.
                // The shift goes through unsigned because shifting a negative value left is
                // undefined before C++20.
                const int32_t expect = is_sw ? w[k] : static_cast<int32_t>(static_cast<uint32_t>(w[k]) << 12);
                ASSERT_EQ(got, expect) << "seed " << seed << " anchor " << i << " corner " << k;
            }
        }
    }
}

} // namespace
