// The two-stage detectors against plain references of their own: the
// proposal step on seeded random feature maps (non-square, padded strides,
// extreme deltas, equal scores, a filter threshold on a score that occurs,
// large pictures), and the Faster-RCNN and RFCN result steps on random
// proposals and second-pass outputs; the outputs must agree exactly.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "decode/decode_common.h"
#include "decode/frcnn_decode.h"
#include "decode/rcnn_types.h"
#include "decode/rfcn_decode.h"
#include "diff_support.h"

namespace
{

using diff::Rng;

// Rounds up to a multiple of 16 and leaves exact multiples alone: 20 becomes 35 / 16 * 16 = 32,
// while 16 stays 16. Row strides and output blob sizes in bytes go through it.
uint32_t align16(uint64_t v)
{
    return static_cast<uint32_t>((v + 15) / 16 * 16);
}

// The parameter structs carry buffer addresses as 64-bit integers, which keep nothing alive, so
// the buffer behind the pointer has to outlive the call that reads it.
uint64_t addr(const void *p)
{
    return reinterpret_cast<uint64_t>(p);
}

// Corners are inclusive pixel positions, so a width is x2 - x1 + 1. The score is in steps of
// 1/4096, and a nonzero suppressed takes the box out of the output without removing it from the
// list.
struct Rec {
    int32_t x1, y1, x2, y2, score, suppressed;
};

// Both steps clip a box to the image's last column and row.
void clip_to_image(Rec &q, uint32_t img_w, uint32_t img_h)
{
    // For an image 16 wide, mx is 15, so 20 becomes 15 and -3 becomes 0. A box wholly outside the
    // picture collapses onto an edge and still counts as one pixel wide or high there.
    const int32_t mx = static_cast<int32_t>(img_w) - 1, my = static_cast<int32_t>(img_h) - 1;
    q.x1 = std::max(std::min(q.x1, mx), 0);
    q.x2 = std::max(std::min(q.x2, mx), 0);
    q.y1 = std::max(std::min(q.y1, my), 0);
    q.y2 = std::max(std::min(q.y2, my), 0);
}

// ---- proposal step ----

struct RpnCase {
    // stride0 belongs to the score map and stride1 to the delta map, both in bytes. A filter of 0
    // turns score filtering off. nbn caps how many sorted boxes enter suppression, max_roi how
    // many come out.
    uint32_t A, ratios, scales, h, w, stride0, stride1, img_w, img_h, min_box, filter, nbn, max_roi, nms;
    std::vector<int32_t> score, delta, anchors;
};

// The map is stored one channel plane after another, and each row takes stride bytes, padding
// included. With height 2 and stride 32, channel 1, row 1, column 3 is word 1*2*8 + 1*8 + 3 = 27.
int32_t elem(const std::vector<int32_t> &blob, uint32_t height, uint32_t stride, uint32_t c, uint32_t y,
             uint32_t x)
{
    return blob[c * height * (stride / 4) + y * (stride / 4) + x];
}

// The proposals after decoding and clipping, before filtering.
std::vector<Rec> reference_rpn_proposals(const RpnCase &k)
{
    const size_t N = static_cast<size_t>(k.h) * k.w * k.A;
    std::vector<int32_t> D(4 * N);
    std::vector<float> P(2 * N);
    for (uint32_t c = 0; c < 4 * k.A; c++) {
        for (uint32_t y = 0; y < k.h; y++) {
            for (uint32_t x = 0; x < k.w; x++) {
                // Regroups the planes so that one proposal's values lie together, ordered by row,
                // column, then anchor. With w = 3 and A = 2, channel 5 at y = 1, x = 2 gives n =
                // (3 + 2) * 2 + 1 = 11 and lands in D[45]. This order also decides which of two
                // equal scores comes first before sorting.
                const size_t n = (static_cast<size_t>(y) * k.w + x) * k.A + c / 4;
                D[4 * n + c % 4] = elem(k.delta, k.h, k.stride1, c, y, x);
                // The first A channels hold one score of each pair and the next A the other. As c
                // runs over 4 * A delta channels, each pair is stored four times with the same
                // values.
                P[2 * n] = static_cast<float>(elem(k.score, k.h, k.stride0, c / 4, y, x)) * 0.000244140625f;
                P[2 * n + 1] =
                    static_cast<float>(elem(k.score, k.h, k.stride0, k.A + c / 4, y, x)) * 0.000244140625f;
            }
        }
    }
    std::vector<Rec> Q(N);
    for (size_t n = 0; n < N; n++) {
        std::vector<float> pair = {P[2 * n], P[2 * n + 1]};
        diff::softmax(pair);
        const int32_t *an = &k.anchors[4 * n];
        const int32_t *d = &D[4 * n];
        const int32_t w = an[2] - an[0] + 1;
        const int32_t h = an[3] - an[1] + 1;
        const float fw = static_cast<float>(w), fh = static_cast<float>(h);
        // The centre is made an integer here, before the delta is applied. The result step keeps
        // its centre as a float, so the two decoders can't share this arithmetic and still agree
        // to the last pixel.
        const int32_t cx = an[0] + diff::to_s32(0.5f * fw);
        const int32_t cy = an[1] + diff::to_s32(0.5f * fh);
        // std::fma rounds once, after the addition. A separate multiply and add could round
        // differently and move a coordinate by one, which the exact comparison would report.
        const int32_t pcx =
            diff::to_s32(std::fma(fw, static_cast<float>(d[0]) * 0.000244140625f, static_cast<float>(cx)));
        const int32_t pcy =
            diff::to_s32(std::fma(fh, static_cast<float>(d[1]) * 0.000244140625f, static_cast<float>(cy)));
        // Width and height also become integers before being halved around the centre, so each
        // corner passes through two conversions.
        const int32_t pw = diff::to_s32(fw * diff::table_exp(d[2]));
        const int32_t ph = diff::to_s32(fh * diff::table_exp(d[3]));
        Rec &q = Q[n];
        q.x1 = diff::to_s32(std::fma(-0.5f, static_cast<float>(pw), static_cast<float>(pcx)));
        q.y1 = diff::to_s32(std::fma(-0.5f, static_cast<float>(ph), static_cast<float>(pcy)));
        q.x2 = diff::to_s32(std::fma(0.5f, static_cast<float>(pw), static_cast<float>(pcx)));
        q.y2 = diff::to_s32(std::fma(0.5f, static_cast<float>(ph), static_cast<float>(pcy)));
        // Only the second value of the softmax pair is kept, scaled back by 4096: a pair of equal
        // inputs gives one half, or 2048.
        q.score = diff::to_s32(pair[1] * 4096.0f);
        q.suppressed = 0;
        clip_to_image(q, k.img_w, k.img_h);
    }
    return Q;
}

// The order matters: small boxes are marked, low scores dropped, the rest sorted and suppressed,
// and only then is the output cut to max_roi.
std::vector<Rec> reference_rpn(const RpnCase &k)
{
    std::vector<Rec> Q = reference_rpn_proposals(k);
    for (Rec &q : Q) {
        // A box exactly min_box wide or high passes: columns 10 to 19 make a width of 10, which is
        // kept for min_box 10 and marked for 11.
        if (static_cast<uint32_t>(q.x2 - q.x1 + 1) < k.min_box ||
            static_cast<uint32_t>(q.y2 - q.y1 + 1) < k.min_box) {
            q.suppressed = 1;
        }
    }
    // With a filter set, marked boxes leave the list and a score equal to the threshold stays.
    // With a filter of 0 the marked boxes remain, so they still take part in the sort and use up
    // places among the first nbn.
    if (k.filter != 0) {
        std::vector<Rec> kept;
        for (const Rec &q : Q) {
            if (q.suppressed == 0 && !(q.score < static_cast<int32_t>(k.filter))) {
                kept.push_back(q);
            }
        }
        Q = kept;
    }
    const uint32_t count = static_cast<uint32_t>(Q.size());
    uint32_t M = count;
    // An empty list would make count - 1 wrap around, and a single box has nothing to be ordered
    // or compared with, so both go straight to the output loop.
    if (count > 1) {
        diff::sort_desc(
            Q, 0, count - 1, [](const Rec &r) { return r.score; }, k.nbn);
        M = std::min(count, k.nbn);
        diff::int_nms(Q, M, k.nms, k.max_roi);
    }
    std::vector<Rec> out;
    for (uint32_t i = 0; i < M && out.size() < k.max_roi; i++) {
        if (Q[i].suppressed == 0) {
            out.push_back(Q[i]);
        }
    }
    return out;
}

RpnCase random_rpn_case(Rng &r)
{
    RpnCase k;
    k.ratios = static_cast<uint32_t>(r.in(1, 3));
    k.scales = static_cast<uint32_t>(r.in(1, 3));
    k.A = k.ratios * k.scales;
    k.h = static_cast<uint32_t>(r.in(1, 5));
    k.w = static_cast<uint32_t>(r.in(1, 6));
    // Keeps height and width different, so that swapping them changes the result: 3 becomes 4 and
    // 6 becomes 1.
    if (k.h == k.w) {
        k.w = k.w % 6 + 1;
    }
    // The optional extra 16 bytes make a row longer than alignment needs. For w = 5 the stride is
    // 32 or 48, and the two maps draw theirs separately, so using one stride for the other map
    // shows up.
    k.stride0 = align16(4ull * k.w) + 16 * static_cast<uint32_t>(r.in(0, 1));
    k.stride1 = align16(4ull * k.w) + 16 * static_cast<uint32_t>(r.in(0, 1));
    const bool large = r.chance(40);
    k.img_w = static_cast<uint32_t>(large ? r.in(1024, 4096) : r.in(16, 400));
    k.img_h = static_cast<uint32_t>(large ? r.in(768, 4096) : r.in(16, 400));
    k.min_box = static_cast<uint32_t>(r.in(1, 24));
    // Only the first w words of each row are overwritten below. The padding keeps this huge value,
    // so a read that strays into it disturbs the decoded boxes or scores.
    k.score.assign(static_cast<size_t>(k.stride0 / 4) * k.h * 2 * k.A, 0x7F7F7F7F);
    k.delta.assign(static_cast<size_t>(k.stride1 / 4) * k.h * 4 * k.A, 0x7F7F7F7F);
    for (uint32_t c = 0; c < 2 * k.A; c++) {
        for (uint32_t y = 0; y < k.h; y++) {
            for (uint32_t x = 0; x < k.w; x++) {
                // Multiples of 2048 give only five distinct values, which makes equal scores
                // common and puts the order of ties under test.
                k.score[c * k.h * (k.stride0 / 4) + y * (k.stride0 / 4) + x] =
                    r.chance(40) ? static_cast<int32_t>(r.in(-2, 2) * 2048) : diff::q12_value(r, -4, 4);
            }
        }
    }
    for (uint32_t c = 0; c < 4 * k.A; c++) {
        for (uint32_t y = 0; y < k.h; y++) {
            for (uint32_t x = 0; x < k.w; x++) {
                k.delta[c * k.h * (k.stride1 / 4) + y * (k.stride1 / 4) + x] = diff::q12_value(r, -0.6, 0.6);
            }
        }
    }
    const size_t N = static_cast<size_t>(k.h) * k.w * k.A;
    const int32_t span = static_cast<int32_t>(std::min(k.img_w, k.img_h));
    for (size_t n = 0; n < N; n++) {
        // Anchors may start left of or above the picture and end beyond it, so clipping gets
        // exercised. With a span of 16, x runs from -4 to 16 and the far corner can reach 32.
        const int32_t x = static_cast<int32_t>(r.in(-span / 4, span)),
                      y = static_cast<int32_t>(r.in(-span / 4, span));
        const int32_t s = static_cast<int32_t>(r.in(4, span));
        k.anchors.insert(k.anchors.end(), {x, y, x + s, y + static_cast<int32_t>(r.in(4, span))});
    }
    // The threshold is taken from a score that really occurs, to hit the equality case. The maps,
    // anchors and image size must therefore be filled in by now; the limits set below aren't read
    // by this call.
    const std::vector<Rec> all = reference_rpn_proposals(k);
    k.filter =
        r.chance(40) ? 0 : static_cast<uint32_t>(std::min(std::max(all[r.in(0, N - 1)].score, 0), 4096));
    // Both limits can exceed N by up to three, so runs where they cut the list and runs where they
    // don't are both covered.
    k.nbn = static_cast<uint32_t>(r.in(1, static_cast<int64_t>(N) + 3));
    k.max_roi = static_cast<uint32_t>(r.in(1, static_cast<int64_t>(N) + 3));
    k.nms = static_cast<uint32_t>(r.chance(20) ? r.in(0, 4) * 1024 : r.in(0, 4096));
    return k;
}

TEST(DecodeRpnDiff, RandomFeatureMapsAgreeExactlyWithTheReference)
{
    size_t written = 0;
    for (uint32_t seed = 1; seed <= 800; seed++) {
        Rng r(seed);
        RpnCase k = random_rpn_case(r);
        const size_t N = static_cast<size_t>(k.h) * k.w * k.A;
        std::vector<uint8_t> tmp(56 * N);
        // A row is four words, or eight with the larger stride. Padding words inside written rows
        // aren't checked; the sentinel check below starts after the last row.
        const uint32_t dst_stride = 16 * static_cast<uint32_t>(r.in(1, 2));
        std::vector<int32_t> dst(static_cast<size_t>(dst_stride / 4) * k.max_roi, 0x5A5A5A5A);
        // Starts at 1 so that a case with no proposals passes only if the call really stores 0.
        uint32_t height = 1;
        rpn_param p;
        std::memset(&p, 0, sizeof p);
        p.conv_addr[0] = addr(k.score.data());
        p.conv_addr[1] = addr(k.delta.data());
        p.ratio_anchor_num = k.ratios;
        p.scale_anchor_num = k.scales;
        p.ori_img_height = k.img_h;
        p.ori_img_width = k.img_w;
        p.conv_num = 2;
        for (int i = 0; i < 2; i++) {
            p.conv_height[i] = k.h;
            p.conv_width[i] = k.w;
        }
        p.conv_chn[0] = 2 * k.A;
        p.conv_chn[1] = 4 * k.A;
        p.conv_stride[0] = k.stride0;
        p.conv_stride[1] = k.stride1;
        p.max_roi_num = k.max_roi;
        p.min_box_size = k.min_box;
        p.spatial_scale = 256;
        p.nms_threshold = k.nms;
        p.filter_threshold = k.filter;
        p.num_before_nms = k.nbn;
        p.anchor_addr = addr(k.anchors.data());
        p.tmp_buf_addr = addr(tmp.data());
        p.dst_stride = dst_stride;
        p.dst_addr = addr(dst.data());
        p.roi_num_addr = addr(&height);
        ASSERT_EQ(vis_npu_rpn(&p), 0u) << "seed " << seed;
        const std::vector<Rec> want = reference_rpn(k);
        ASSERT_EQ(height, want.size()) << "seed " << seed;
        for (size_t i = 0; i < want.size(); i++) {
            const int32_t *row = &dst[i * (dst_stride / 4)];
            const int32_t w[4] = {want[i].x1, want[i].y1, want[i].x2, want[i].y2};
            for (int j = 0; j < 4; j++) {
                // Output corners are pixels shifted left by 12 bits: 100 is expected as 409600.
                // After clipping to at most 4095 the shifted value fits an int32_t.
                ASSERT_EQ(row[j], static_cast<int32_t>(static_cast<uint32_t>(w[j]) << 12))
                    << "seed " << seed << " row " << i << " word " << j;
            }
        }
        for (size_t i = want.size() * (dst_stride / 4); i < dst.size(); i++) {
            ASSERT_EQ(dst[i], 0x5A5A5A5A) << "seed " << seed << " beyond the rows written";
        }
        written += want.size();
    }
    // Guards against a run that agrees only because nearly every case came out empty.
    EXPECT_GT(written, 1000u);
}

// ---- result steps ----

struct ResultCase {
    // M is the number of proposal rows the buffers have room for, roi the number in use, from 1 to
    // M. Strides are in bytes, and conf holds one threshold per class.
    bool rfcn;
    uint32_t C, M, roi, img_w, img_h, result_nms;
    uint32_t conf[100];
    uint32_t delta_stride, score_stride;
    std::vector<int32_t> proposals; // rows of 4 words, Q12
    std::vector<int32_t> delta, score;
};

struct Found {
    uint32_t cls;
    int32_t x1, y1, x2, y2, score;
};

// Records are appended class by class, so a class's first record sits at the sum of the counts
// before it: counts of 2, 0 and 3 put class 2 at record 2.
std::vector<Found> reference_result(const ResultCase &k, std::vector<uint32_t> &counts)
{
    std::vector<Found> out;
    counts.assign(k.C, 0);
    for (uint32_t c = 0; c < k.C; c++) {
        // Built afresh for each class, because sorting reorders the list and suppression marks it,
        // and both depend on that class's scores.
        std::vector<Rec> Q(k.roi);
        for (uint32_t r = 0; r < k.roi; r++) {
            int32_t corner[4];
            for (int j = 0; j < 4; j++) {
                // Division and an arithmetic shift differ below zero: -4097 / 4096 is -1, while a
                // shift by 12 would give -2.
                corner[j] = k.proposals[4 * r + j] / 4096; // toward zero
            }
            const int32_t w = corner[2] - corner[0] + 1, h = corner[3] - corner[1] + 1;
            const float fw = static_cast<float>(w), fh = static_cast<float>(h);
            const float cx = std::fma(0.5f, fw, static_cast<float>(corner[0]));
            const float cy = std::fma(0.5f, fh, static_cast<float>(corner[1]));
            // RFCN rows hold two groups of four deltas, and the second serves each class.
            // Otherwise every class has its own group, so class 2 reads words 8 to 11.
            const int32_t *d =
                k.rfcn ? &k.delta[r * (k.delta_stride / 4) + 4] : &k.delta[r * (k.delta_stride / 4) + 4 * c];
            const float pcx = std::fma(static_cast<float>(d[0]) * 0.000244140625f, fw, cx);
            const float pcy = std::fma(static_cast<float>(d[1]) * 0.000244140625f, fh, cy);
            // Size and centre stay floats until the corners are formed, so each corner is
            // converted just once.
            const float pw = fw * diff::table_exp(d[2]);
            const float ph = fh * diff::table_exp(d[3]);
            Rec &q = Q[r];
            q.x1 = diff::to_s32(std::fma(-0.5f, pw, pcx));
            q.y1 = diff::to_s32(std::fma(-0.5f, ph, pcy));
            q.x2 = diff::to_s32(std::fma(0.5f, pw, pcx));
            q.y2 = diff::to_s32(std::fma(0.5f, ph, pcy));
            // No softmax here: the second pass already delivers a score in steps of 1/4096.
            // Scaling by a power of two and back loses nothing for the values used, so 1000 comes
            // out as 1000.
            const float prob = static_cast<float>(k.score[r * (k.score_stride / 4) + c]) * 0.000244140625f;
            q.score = diff::to_s32(prob * 4096.0f);
            q.suppressed = 0;
            clip_to_image(q, k.img_w, k.img_h);
        }
        if (k.roi > 1) {
            diff::sort_desc(
                Q, 0, k.roi - 1, [](const Rec &q) { return q.score; }, k.roi);
            diff::int_nms(Q, k.roi, k.result_nms, k.roi);
        }
        for (const Rec &q : Q) {
            // The comparison is strict, unlike the proposal filter: with a threshold of 1024, a
            // score of 1024 is dropped and 1025 kept.
            if (q.suppressed == 0 && q.score > static_cast<int32_t>(k.conf[c])) {
                out.push_back({c, q.x1, q.y1, q.x2, q.y2, q.score});
                counts[c]++;
            }
        }
    }
    return out;
}

ResultCase random_result_case(Rng &r, bool rfcn)
{
    ResultCase k;
    k.rfcn = rfcn;
    k.C = static_cast<uint32_t>(r.in(1, 6));
    k.M = static_cast<uint32_t>(r.in(1, 24));
    k.roi = static_cast<uint32_t>(r.in(1, k.M));
    const bool large = r.chance(50);
    k.img_w = static_cast<uint32_t>(large ? r.in(1024, 4096) : r.in(16, 600));
    k.img_h = static_cast<uint32_t>(large ? r.in(768, 4096) : r.in(16, 600));
    k.result_nms = static_cast<uint32_t>(r.chance(20) ? r.in(0, 4) * 1024 : r.in(0, 5000));
    const uint32_t dw = rfcn ? 8 : 4 * k.C;
    k.delta_stride = align16(4ull * dw) + 16 * static_cast<uint32_t>(r.in(0, 1));
    k.score_stride = align16(4ull * k.C) + 16 * static_cast<uint32_t>(r.in(0, 1));
    // Rows from roi up to M keep the fill value as well, so a decoder that loops over M rather
    // than roi would read it.
    k.delta.assign(static_cast<size_t>(k.delta_stride / 4) * k.M, 0x7F7F7F7F);
    k.score.assign(static_cast<size_t>(k.score_stride / 4) * k.M, 0x7F7F7F7F);
    for (uint32_t i = 0; i < k.roi; i++) {
        const int32_t x = static_cast<int32_t>(r.in(-20, k.img_w)),
                      y = static_cast<int32_t>(r.in(-20, k.img_h));
        const int32_t x2 = x + static_cast<int32_t>(r.in(0, k.img_w / 2)),
                      y2 = y + static_cast<int32_t>(r.in(0, k.img_h / 2));
        for (int32_t v : {x, y, x2, y2}) {
            // The occasional fraction tests the rounding toward zero: 3 * 4096 - 1 reads as 2, and
            // -3 * 4096 + 1 as -2.
            k.proposals.push_back(v * 4096 + (r.chance(10) ? static_cast<int32_t>(r.in(-4095, 4095)) : 0));
        }
        for (uint32_t j = 0; j < dw; j++) {
            k.delta[i * (k.delta_stride / 4) + j] = diff::q12_value(r, -0.5, 0.5);
        }
        for (uint32_t c = 0; c < k.C; c++) {
            // Multiples of 1024 produce ties and can equal the thresholds drawn below from the
            // same set. The other range runs slightly below 0 and above 4096.
            k.score[i * (k.score_stride / 4) + c] = r.chance(40) ? static_cast<int32_t>(r.in(0, 4) * 1024)
                                                                 : static_cast<int32_t>(r.in(-100, 4200));
        }
    }
    for (uint32_t c = 0; c < 100; c++) {
        k.conf[c] = static_cast<uint32_t>(r.chance(40) ? r.in(0, 4) * 1024 : r.in(0, 4096));
    }
    return k;
}

vis_blob blob(uint32_t type, uint32_t num, uint32_t width, uint32_t height, uint32_t stride, const void *data)
{
    vis_blob b;
    std::memset(&b, 0, sizeof b);
    b.type = type;
    b.num = num;
    b.stride = stride;
    b.virt_addr = addr(data);
    b.shape.whc = {width, height, 1};
    return b;
}

void run_result_cases(bool rfcn)
{
    size_t records = 0;
    for (uint32_t seed = 1; seed <= 600; seed++) {
        Rng r(seed);
        ResultCase k = random_result_case(r, rfcn);
        std::unique_ptr<npu_param> np(new npu_param());
        std::memset(np.get(), 0, sizeof *np);
        rcnn_sw_param sw;
        std::memset(&sw, 0, sizeof sw);
        sw.conv_num = 2;
        sw.max_roi_num = k.M;
        // The reference uses only result_nms, so this fixed value would show if a decoder picked
        // the proposal threshold by mistake.
        sw.nms_threshold = 2048;
        sw.class_num = k.C;
        std::memcpy(sw.conf_threshold, k.conf, sizeof sw.conf_threshold);
        sw.ori_img_width = k.img_w;
        sw.ori_img_height = k.img_h;
        sw.result_nms_threshold = k.result_nms;
        const uint32_t type = rfcn ? 0 : 4;
        const vis_blob d = blob(type, k.M, rfcn ? 8 : 4 * k.C, 1, k.delta_stride, k.delta.data());
        const vis_blob s = blob(type, k.M, k.C, 1, k.score_stride, k.score.data());
        if (rfcn) {
            // RFCN takes its deltas from segment 2 and its scores from segment 1, while
            // Faster-RCNN finds both in segment 1 as outputs 0 and 1.
            np->seg_data[2].dst[0] = d;
            np->seg_data[1].dst[0] = s;
        } else {
            np->seg_data[1].dst[0] = d;
            np->seg_data[1].dst[1] = s;
        }
        std::vector<int32_t> prop(4 * static_cast<size_t>(k.M), 0x11111111);
        std::copy(k.proposals.begin(), k.proposals.end(), prop.begin());
        // The blob's height carries the number of proposals in use; the buffer itself has M rows,
        // the unused ones filled with a recognisable pattern.
        sw.rpn_bbox = blob(6, 1, 4, k.roi, 16, prop.data());
        // Room for the worst case, in which every class keeps every one of M proposals.
        std::vector<int32_t> bbox(4 * static_cast<size_t>(k.C) * k.M, 0x5A5A5A5A);
        std::vector<int32_t> score(align16(4ull * k.C * k.M) / 4, 0x5A5A5A5A);
        std::vector<uint32_t> roi(align16(4ull * k.C) / 4, 0x5A5A5A5A);
        sw.bbox = blob(10, 1, 4 * k.C * k.M, 1, 16 * k.C * k.M, bbox.data());
        sw.score = blob(0, 1, k.C * k.M, 1, align16(4ull * k.C * k.M), score.data());
        sw.class_roi_num = blob(11, 1, k.C, 1, align16(4ull * k.C), roi.data());
        std::vector<uint8_t> tmp((4ull * k.C + (rfcn ? 48 : 32)) * k.M);
        sw.get_result_tmp_buf.virt_addr = addr(tmp.data());
        sw.get_result_tmp_buf.size = static_cast<uint32_t>(tmp.size());
        const uint32_t ret = rfcn ? sample_vis_npu_rfcn_get_result(np.get(), &sw)
                                  : sample_vis_npu_faster_rcnn_get_result(np.get(), &sw);
        ASSERT_EQ(ret, 0u) << "seed " << seed;
        std::vector<uint32_t> counts;
        const std::vector<Found> want = reference_result(k, counts);
        // Counts are compared first, since record i refers to the same class on both sides only
        // when all the counts agree.
        for (uint32_t c = 0; c < k.C; c++) {
            ASSERT_EQ(roi[c], counts[c]) << "seed " << seed << " class " << c;
        }
        for (size_t i = 0; i < want.size(); i++) {
            const Found &w = want[i];
            ASSERT_TRUE(score[i] == w.score && bbox[4 * i] == w.x1 && bbox[4 * i + 1] == w.y1 &&
                        bbox[4 * i + 2] == w.x2 && bbox[4 * i + 3] == w.y2)
                << "seed " << seed << " record " << i;
        }
        records += want.size();
    }
    EXPECT_GT(records, 1000u);
}

TEST(DecodeRcnnDiff, FasterRcnnResultsAgreeExactlyWithTheReference)
{
    run_result_cases(false);
}

TEST(DecodeRcnnDiff, RfcnResultsAgreeExactlyWithTheReference)
{
    run_result_cases(true);
}

} // namespace
