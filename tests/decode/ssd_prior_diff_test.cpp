// SSD prior boxes against a plain reference of their own: random layers of
// non-square maps, ratios with and without flipping, offsets, clipping and
// infinite sizes, in both layouts; the stored words must agree exactly.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "decode/ssd_decode.h"
#include "diff_support.h"

namespace
{

using diff::Rng;

// Per layer: the corners of every prior in order, before clipping.
std::vector<std::vector<int32_t>> reference_priors(const ssd_prior_box_param &p)
{
    // Works in the order the generator must store: layer, row, column, then the priors of the
    // cell.
    std::vector<std::vector<int32_t>> layers(6);
    for (uint32_t l = 0; l < 6; l++) {
        // The leading 1.0 only holds index 0. Square priors come from the two sizes, so the ratio
        // loop below starts at 1. A ratio of 2 with flipping gives {1, 2, 0.5}, each inverse right
        // after its ratio.
        std::vector<float> ratios = {1.0f};
        for (uint32_t i = 0; i < p.input_aspect_ratio_num[l]; i++) {
            ratios.push_back(p.input_aspect_ratio[l][i]);
            if (p.flip_flag == 1) {
                ratios.push_back(1.0f / p.input_aspect_ratio[l][i]);
            }
        }
        std::vector<int32_t> &out = layers[l];
        // Corners are converted to integers here and left unclipped, because the two layouts clip
        // at different points.
        auto store = [&](float cx, float cy, float w, float h) {
            int32_t c[4] = {diff::to_s32(cx - w * 0.5f), diff::to_s32(cy - h * 0.5f),
                            diff::to_s32(cx + w * 0.5f), diff::to_s32(cy + h * 0.5f)};
            out.insert(out.end(), c, c + 4);
        };
        for (uint32_t y = 0; y < p.prior_box_height[l]; y++) {
            // With offset 0.5 and step 8, row 1 has its centre at 12.
            const float cy = (static_cast<float>(y) + p.offset) * p.step_h[l];
            for (uint32_t x = 0; x < p.prior_box_width[l]; x++) {
                const float cx = (static_cast<float>(x) + p.offset) * p.step_w[l];
                const float s = p.min_size[l];
                store(cx, cy, s, s);
                // The second square has the geometric mean of both sizes as its side. An infinite
                // max_size makes the side infinite, so to_s32 is handed infinities.
                const float t = std::sqrt(s * p.max_size[l]);
                store(cx, cy, t, t);
                for (size_t i = 1; i < ratios.size(); i++) {
                    const double a = static_cast<double>(ratios[i]);
                    // Width and height keep the area s * s: for s 30 and ratio 2 they are 42.43
                    // and 21.21. The root is taken in double and narrowed afterwards, which the
                    // exact comparison depends on.
                    store(cx, cy, static_cast<float>(std::sqrt(a) * s), static_cast<float>(s / std::sqrt(a)));
                }
            }
        }
    }
    return layers;
}

ssd_prior_box_param random_param(Rng &r)
{
    ssd_prior_box_param p;
    std::memset(&p, 0, sizeof p);
    p.min_size_num = 1;
    p.max_size_num = 1;
    p.ori_img_width = static_cast<uint32_t>(r.in(8, 600));
    p.ori_img_height = static_cast<uint32_t>(r.in(8, 600));
    p.flip_flag = static_cast<uint32_t>(r.in(0, 1));
    p.clip_flag = static_cast<uint32_t>(r.in(0, 1));
    p.offset = r.chance(50) ? 0.5f : static_cast<float>(r.real(0, 1));
    for (int k = 0; k < 4; k++) {
        p.variance[k] = static_cast<int32_t>(r.in(-5000, 5000));
    }
    for (uint32_t l = 0; l < 6; l++) {
        p.prior_box_width[l] = static_cast<uint32_t>(r.in(1, std::min<int64_t>(5, p.ori_img_width)));
        p.prior_box_height[l] = static_cast<uint32_t>(r.in(1, std::min<int64_t>(4, p.ori_img_height)));
        p.min_size[l] = static_cast<float>(r.real(4, 300));
        p.max_size[l] =
            r.chance(3) ? std::numeric_limits<float>::infinity() : static_cast<float>(r.real(4, 400));
        // A flipped ratio counts twice, so two ratios give 2 + 2 * 2 = 6 priors a cell and five
        // without flipping give 7. More than two with flipping would be refused.
        p.input_aspect_ratio_num[l] = static_cast<uint32_t>(r.in(0, p.flip_flag == 1 ? 2 : 5));
        for (uint32_t i = 0; i < 6; i++) {
            p.input_aspect_ratio[l][i] =
                r.chance(30) ? static_cast<float>(r.in(2, 3)) : static_cast<float>(r.real(0.2, 4));
        }
        p.step_w[l] = static_cast<float>(r.real(1, 64));
        p.step_h[l] = static_cast<float>(r.real(1, 64));
    }
    return p;
}

TEST(DecodeSsdPriorDiff, RandomLayersAgreeExactlyInBothLayouts)
{
    for (uint32_t seed = 1; seed <= 600; seed++) {
        Rng r(seed);
        ssd_prior_box_param p = random_param(r);
        const std::vector<std::vector<int32_t>> want = reference_priors(p);
        if (r.chance(50)) {
            std::vector<std::vector<int32_t>> arrays(6);
            for (uint32_t l = 0; l < 6; l++) {
                // Room for the corners, as many variance words, and four marker words behind them
                // that must survive.
                arrays[l].assign(2 * want[l].size() + 4, 0x5A5A5A5A);
                p.prior_box[l] = reinterpret_cast<uint64_t>(arrays[l].data());
                p.prior_box_size[l] = static_cast<uint32_t>(4 * arrays[l].size());
            }
            ASSERT_EQ(sample_vis_npu_ssd_generate_prior_box(&p, 1), 0u) << "seed " << seed;
            for (uint32_t l = 0; l < 6; l++) {
                const size_t n = want[l].size();
                for (size_t i = 0; i < n; i++) {
                    // Even words are x and odd words y. The limit itself is allowed, so a corner
                    // may equal the image width.
                    const int32_t lim = static_cast<int32_t>(i % 2 == 0 ? p.ori_img_width : p.ori_img_height);
                    const int32_t v = p.clip_flag == 1 ? std::min(std::max(want[l][i], 0), lim) : want[l][i];
                    ASSERT_EQ(arrays[l][i], v) << "seed " << seed << " layer " << l << " word " << i;
                    ASSERT_EQ(arrays[l][n + i], p.variance[i % 4]) << "seed " << seed << " variance " << i;
                }
                ASSERT_EQ(arrays[l][2 * n], 0x5A5A5A5A) << "seed " << seed;
            }
        } else {
            size_t total = 0;
            for (const auto &l : want) {
                total += l.size() / 4;
            }
            // Adds up to three words and up to three odd bytes to the rounded size. For 25 priors,
            // 100 bytes round to 112; with 8 + 3 more the stride is 123, used as 120, or 30 words
            // a plane.
            p.plane_stride = static_cast<uint32_t>((4 * total + 15) / 16 * 16 + 4 * r.in(0, 3) + r.in(0, 3));
            const size_t plane = (p.plane_stride & ~3u) / 4;
            // Four corner planes and four variance planes, with four spare words.
            std::vector<int32_t> dst(8 * plane + 4, 0x5A5A5A5A);
            p.dst = reinterpret_cast<uint64_t>(dst.data());
            p.dst_size = static_cast<uint32_t>(4 * dst.size());
            ASSERT_EQ(sample_vis_npu_ssd_generate_prior_box(&p, 0), 0u) << "seed " << seed;
            // The index runs on across layers: a plane holds the priors of all six layers in one
            // sequence.
            size_t i = 0;
            for (uint32_t l = 0; l < 6; l++) {
                for (size_t q = 0; q < want[l].size() / 4; q++, i++) {
                    for (int k = 0; k < 4; k++) {
                        // The engine planes clip the shifted values.
                        int32_t v = static_cast<int32_t>(static_cast<uint32_t>(want[l][4 * q + k]) << 12);
                        if (p.clip_flag == 1) {
                            const int32_t lim =
                                static_cast<int32_t>(k % 2 == 0 ? p.ori_img_width : p.ori_img_height) * 4096;
                            v = std::min(std::max(v, 0), lim);
                        }
                        ASSERT_EQ(dst[k * plane + i], v)
                            << "seed " << seed << " prior " << i << " corner " << k;
                        ASSERT_EQ(dst[(4 + k) * plane + i], p.variance[k]) << "seed " << seed;
                    }
                }
            }
        }
    }
}

} // namespace
