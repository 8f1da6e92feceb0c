// SSD decoding against a plain reference of its own: seeded random layers
// whose box-regression blobs have several rows and channels, padded
// strides, saturating and equal values, thresholds on values that occur;
// the output must agree exactly. Then the usual field configuration (8,732
// priors, 81 classes, top_k 400, keep 200), and a work buffer that holds
// the parameter check's 72 x 4P bytes but not the records gathered for keep-top-k.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "common/vis_status.h"
#include "decode/ssd_decode.h"
#include "diff_support.h"
#include "ssd_fixture.h"
#include "test_support/capture.h"

namespace
{

using diff::Rng;
using ssd_test::align16;
using ssd_test::Case;
using ssd_test::Decoder;
using ssd_test::Layer;
using ssd_test::prior_count;
using ssd_test::rows;

// Boxes, score and flag travel together so that a sort moves them as one. The last word is the NMS
// mark in the per-class stage and is reused for the class index once reference_decode gathers for
// keep-top-k.
struct Rec {
    int32_t x1, y1, x2, y2, score, suppressed;
};

// Records lie class after class with no gaps, four bbox words for one score, so the records of
// class c start at the sum of the counts before it.
struct Out {
    std::vector<int32_t> bbox, score;
    std::vector<uint32_t> counts;
};

// Returns the softmax in Q12 (4096 is 1.0), indexed prior * C + class. Priors are numbered layer
// by layer and row by row, the same order as in reference_boxes; reference_decode joins the two by
// index.
std::vector<int32_t> reference_probs(const Case &k)
{
    std::vector<int32_t> out;
    const uint32_t C = k.class_num;
    for (const Layer &l : k.layer) {
        for (uint32_t r = 0; r < rows(l); r++) {
            for (uint32_t q = 0; q < l.per_row; q++) {
                // Strides are in bytes and the vectors hold 32-bit words, hence the division by 4.
                const int32_t *v = &l.conf[r * (l.conf_stride / 4) + q * C];
                // The maximum starts at 0, so a prior whose scores are all negative is scaled
                // against 0 and not against its own largest score. It is 64 bits wide because
                // INT32_MIN - INT32_MAX does not fit in 32.
                int64_t max = 0;
                for (uint32_t c = 0; c < C; c++) {
                    max = std::max<int64_t>(max, v[c]);
                }
                std::vector<int32_t> e(C);
                int64_t sum = 0;
                for (uint32_t c = 0; c < C; c++) {
                    const float t = static_cast<float>(v[c] - max) * 0.000244140625f;
                    e[c] = diff::to_s32(std::exp(static_cast<double>(t)) * 4096.0);
                    sum = sum + e[c];
                }
                for (uint32_t c = 0; c < C; c++) {
                    // If every exponential came out as 0, the sum is 0 and this is 0/0, so to_s32
                    // is handed a NaN. That does occur in the random cases: one class whose score
                    // is INT32_MIN is enough.
                    out.push_back(diff::to_s32(static_cast<float>(e[c]) / static_cast<float>(sum) * 4096.0));
                }
            }
        }
    }
    return out;
}

// Turns centre offsets and log sizes back into corners. The mix of float and double steps is part
// of the result: doing the exponentials in float, for instance, could change a stored word, and
// the comparison is exact.
std::vector<Rec> reference_boxes(const Case &k)
{
    std::vector<Rec> out;
    for (const Layer &l : k.layer) {
        // The prior array holds the corners of the whole layer first and the variances after them.
        // With 2 channels, 3 rows and 4 priors a row, the variances begin at word 96.
        const size_t variance_at = static_cast<size_t>(l.chn) * l.height * l.per_row * 4;
        size_t p = 0;
        for (uint32_t r = 0; r < rows(l); r++) {
            for (uint32_t q = 0; q < l.per_row; q++, p++) {
                const int32_t *pr = &l.prior[4 * p];
                const int32_t *var = &l.prior[variance_at + 4 * p];
                const int32_t *loc = &l.loc[r * (l.loc_stride / 4) + 4 * q];
                const float pw = static_cast<float>(pr[2] - pr[0]);
                const float ph = static_cast<float>(pr[3] - pr[1]);
                float d[4];
                for (int i = 0; i < 4; i++) {
                    d[i] = (static_cast<float>(var[i]) * 0.000244140625f) *
                           (static_cast<float>(loc[i]) * 0.000244140625f);
                }
                const float cx = static_cast<float>(pr[0] + pr[2]) * 0.5f + d[0] * pw;
                const float cy = static_cast<float>(pr[1] + pr[3]) * 0.5f + d[1] * ph;
                const float w =
                    static_cast<float>(static_cast<double>(pw) * std::exp(static_cast<double>(d[2])));
                const float h =
                    static_cast<float>(static_cast<double>(ph) * std::exp(static_cast<double>(d[3])));
                out.push_back({diff::to_s32(cx - w * 0.5f), diff::to_s32(cy - h * 0.5f),
                               diff::to_s32(cx + w * 0.5f), diff::to_s32(cy + h * 0.5f), 0, 0});
            }
        }
    }
    return out;
}

Out reference_decode(const Case &k)
{
    const std::vector<int32_t> probs = reference_probs(k);
    const std::vector<Rec> boxes = reference_boxes(k);
    const size_t P = boxes.size();
    const uint32_t C = k.class_num;
    Out o;
    o.counts.assign(C, 0);
    for (uint32_t c = 0; c < C; c++) {
        // A fresh copy for each class, because the sort reorders the records and NMS marks them;
        // the next class must start from prior order again to pair with probs.
        std::vector<Rec> p = boxes;
        for (size_t i = 0; i < P; i++) {
            p[i].score = probs[i * C + c];
        }
        if (P > 1) {
            diff::sort_desc(
                p, 0, static_cast<int64_t>(P) - 1, [](const Rec &r) { return r.score; }, k.top_k);
        }
        // top_k may exceed the number of priors, so the count is capped before NMS and the output
        // loop read the first M records.
        const uint32_t M = static_cast<uint32_t>(std::min<size_t>(k.top_k, P));
        if (M > 0) {
            diff::int_nms(p, M, k.nms, M);
        }
        for (uint32_t j = 0; j < M; j++) {
            // The comparison is strict: a score equal to the threshold is dropped.
            if (p[j].suppressed == 0 && p[j].score > static_cast<int32_t>(k.conf)) {
                o.bbox.insert(o.bbox.end(), {p[j].x1, p[j].y1, p[j].x2, p[j].y2});
                o.score.push_back(p[j].score);
                o.counts[c]++;
            }
        }
    }
    const size_t total = o.score.size();
    // The total includes class 0, although class 0 is never cut. With keep_top_k 3 and counts {2,
    // 1, 1} the total of 4 enters this branch, but just 2 records are gathered and both stay.
    if (k.keep_top_k < total && C > 1) {
        std::vector<Rec> g; // word 5 holds the class
        for (size_t i = o.counts[0]; i < total; i++) {
            uint32_t cls = 0;
            size_t end = 0;
            // Finds the class from running ends. With counts {2, 0, 3} record 2 sees ends 2, 2 and
            // 5, so it skips the empty class 1 and belongs to class 2.
            for (uint32_t c = 0; c < C; c++) {
                end += o.counts[c];
                if (i < end) {
                    cls = c;
                    break;
                }
            }
            g.push_back({o.bbox[4 * i], o.bbox[4 * i + 1], o.bbox[4 * i + 2], o.bbox[4 * i + 3], o.score[i],
                         static_cast<int32_t>(cls)});
        }
        if (g.size() > 1) {
            diff::sort_desc(
                g, 0, static_cast<int64_t>(g.size()) - 1, [](const Rec &r) { return r.score; },
                static_cast<int64_t>(g.size()));
        }
        const size_t kept = std::min<size_t>(k.keep_top_k, g.size());
        // Cuts the output back to class 0 before the survivors are appended. The gathered records
        // are copies, so the cut does not touch them.
        o.bbox.resize(4 * o.counts[0]);
        o.score.resize(o.counts[0]);
        // The survivors are in score order across classes; one pass for each class groups them
        // again and keeps that order inside the class.
        for (uint32_t c = 1; c < C; c++) {
            o.counts[c] = 0;
            for (size_t j = 0; j < kept; j++) {
                if (g[j].suppressed == static_cast<int32_t>(c)) {
                    o.bbox.insert(o.bbox.end(), {g[j].x1, g[j].y1, g[j].x2, g[j].y2});
                    o.score.push_back(g[j].score);
                    o.counts[c]++;
                }
            }
        }
    }
    return o;
}

// Counts are compared first because their sum decides how many records are read. A failed ASSERT
// leaves just this helper, so the calling test carries on with its next statement.
void expect_same(const Decoder &d, const Out &want, const std::string &what)
{
    size_t total = 0;
    for (size_t c = 0; c < want.counts.size(); c++) {
        ASSERT_EQ(d.roi[c], want.counts[c]) << what << " class " << c;
        total += want.counts[c];
    }
    for (size_t i = 0; i < total; i++) {
        ASSERT_EQ(d.score[i], want.score[i]) << what << " record " << i;
        for (int w = 0; w < 4; w++) {
            ASSERT_EQ(d.bbox[4 * i + w], want.bbox[4 * i + w]) << what << " record " << i << " word " << w;
        }
    }
}

// The shape and both strides must be set before the call, since they size the blobs. Padding words
// hold 0x7F7F7F7F, so a decoder that ignored a stride would read huge values instead of zeros.
void fill_layer(Rng &r, Layer &l, uint32_t class_num, int32_t level_span)
{
    const uint32_t n = rows(l) * l.per_row;
    l.loc.assign(static_cast<size_t>(l.loc_stride / 4) * rows(l), 0x7F7F7F7F);
    l.conf.assign(static_cast<size_t>(l.conf_stride / 4) * rows(l), 0x7F7F7F7F);
    for (uint32_t row = 0; row < rows(l); row++) {
        for (uint32_t q = 0; q < 4 * l.per_row; q++) {
            l.loc[row * (l.loc_stride / 4) + q] = diff::q12_value(r, -1.5, 1.5);
        }
        for (uint32_t q = 0; q < l.per_row * class_num; q++) {
            // Steps of 1024 are quarters in Q12. A span of 3 leaves seven levels, which makes
            // equal scores common and so puts the order of ties under test.
            int32_t v = static_cast<int32_t>(r.in(-level_span, level_span)) * 1024;
            if (r.chance(3)) {
                v = r.chance(50) ? INT32_MAX : INT32_MIN;
            }
            l.conf[row * (l.conf_stride / 4) + q] = v;
        }
    }
    l.prior.assign(8 * static_cast<size_t>(n), 0);
    for (uint32_t p = 0; p < n; p++) {
        const int32_t x = static_cast<int32_t>(r.in(-40, 600)), y = static_cast<int32_t>(r.in(-40, 600));
        const int32_t w = static_cast<int32_t>(r.in(1, 300)), h = static_cast<int32_t>(r.in(1, 300));
        l.prior[4 * p] = x;
        l.prior[4 * p + 1] = y;
        l.prior[4 * p + 2] = x + w;
        l.prior[4 * p + 3] = y + h;
        for (int v = 0; v < 4; v++) {
            // Variances lie between 0 and 2 * 410 + 400 = 1220, about 0.3 in Q12, which keeps the
            // scaled offsets small.
            l.prior[4 * n + 4 * p + v] = static_cast<int32_t>(r.in(0, 2) * 410 + r.in(0, 400));
        }
    }
}

Case random_case(Rng &r)
{
    Case k;
    k.class_num = static_cast<uint32_t>(r.in(1, 5));
    for (Layer &l : k.layer) {
        l.chn = static_cast<uint32_t>(r.in(1, 2));
        l.height = static_cast<uint32_t>(r.in(1, 3));
        l.per_row = static_cast<uint32_t>(r.in(1, 4));
        l.loc_stride = align16(16ull * l.per_row) + 16 * static_cast<uint32_t>(r.in(0, 2));
        l.conf_stride = align16(4ull * l.per_row * k.class_num) + 16 * static_cast<uint32_t>(r.in(0, 2));
        fill_layer(r, l, k.class_num, 3);
    }
    const size_t P = prior_count(k);
    // Up to four more than there are priors, so that the cap on top_k is exercised too.
    k.top_k = static_cast<uint32_t>(r.in(1, static_cast<int64_t>(P) + 4));
    k.keep_top_k = static_cast<uint32_t>(r.in(1, k.top_k));
    k.nms = static_cast<uint32_t>(r.chance(20) ? r.in(0, 4) * 1024 : r.in(0, 4096));
    // The confidence threshold on a probability that occurs.
    const std::vector<int32_t> probs = reference_probs(k);
    // The clamp keeps the draw in the 0 to 4096 range that the parameter check accepts. A
    // threshold equal to a real score shows whether the comparison is strict.
    k.conf = static_cast<uint32_t>(
        std::min(std::max(probs[r.in(0, static_cast<int64_t>(probs.size()) - 1)], 0), 4096));
    return k;
}

TEST(DecodeSsdDiff, RandomLayersAgreeExactlyWithTheReference)
{
    size_t records = 0;
    for (uint32_t seed = 1; seed <= 500; seed++) {
        Rng r(seed);
        Case k = random_case(r);
        Decoder d(k, 0);
        const uint64_t need = ssd_tmp_buf_need(prior_count(k), k.class_num, k.top_k);
        if (need > 72 * 4 * prior_count(k)) {
            // The move hands over the heap storage of the vectors and of npu, so the raw addresses
            // kept in sw and in the blobs stay valid. The layer data still belongs to k, which
            // must outlive d.
            d = Decoder(k, need); // the gathered records need more than the checked 72 x 4P bytes
        }
        ASSERT_EQ(d.run(), 0u) << "seed " << seed;
        const Out want = reference_decode(k);
        expect_same(d, want, "seed " + std::to_string(seed));
        records += want.score.size();
    }
    // Guards against a run that agrees because almost nothing was output.
    EXPECT_GT(records, 500u);
}

// SSD300 on 81 classes: 38x38x4 + 19x19x6 + 10x10x6 + 5x5x6 + 3x3x4 + 1x1x4
// = 8,732 priors, top_k 400, keep_top_k 200, with a work buffer of the checked 72 x 4P bytes.
TEST(DecodeSsdDiff, TheUsualFieldConfigurationDecodes)
{
    Rng r(7);
    Case k;
    k.class_num = 81;
    k.top_k = 400;
    k.keep_top_k = 200;
    // In Q12, 1843 is about 0.45 and the confidence threshold of 41 about 0.01.
    k.nms = 1843;
    k.conf = 41;
    const uint32_t side[6] = {38, 19, 10, 5, 3, 1}, per_cell[6] = {4, 6, 6, 6, 4, 4};
    for (uint32_t i = 0; i < 6; i++) {
        Layer &l = k.layer[i];
        l.chn = 1;
        l.height = side[i];
        // A blob row covers one row of cells, so the first layer has 38 rows of 38 * 4 = 152
        // priors, 5,776 in all.
        l.per_row = side[i] * per_cell[i];
        l.loc_stride = align16(16ull * l.per_row);
        l.conf_stride = align16(4ull * l.per_row * k.class_num);
        fill_layer(r, l, k.class_num, 6);
    }
    ASSERT_EQ(prior_count(k), 8732u);
    Decoder d(k, 0);
    vt::Capture cap;
    const uint32_t ret = d.run();
    const vt::Output out = cap.stop();
    ASSERT_EQ(ret, 0u) << out.err;
    const Out want = reference_decode(k);
    expect_same(d, want, "field configuration");
    size_t above_class0 = want.score.size() - want.counts[0];
    EXPECT_EQ(above_class0, 200u) << "keep-top-k is what limits the output";
}

// Few priors and many classes: the records that keep-top-k gathers need
// more than a buffer of the checked 72 x 4P bytes. The exact need decodes; one byte less is
// refused before anything is written.
TEST(DecodeSsdDiff, AGatherThatDoesNotFitIsRefused)
{
    Rng r(11);
    Case k;
    k.class_num = 100;
    for (Layer &l : k.layer) {
        l.chn = 1;
        l.height = 1;
        l.per_row = 1;
        l.loc_stride = 16;
        l.conf_stride = align16(4ull * k.class_num);
        fill_layer(r, l, k.class_num, 1);
    }
    k.top_k = 6;
    k.keep_top_k = 3;
    k.nms = 4096;
    k.conf = 0;
    const uint64_t need = ssd_tmp_buf_need(6, 100, 6);
    // 4 * (24 + 36 + 3564 + 1188) = 19,248 bytes against 72 * 4 * 6 = 1,728. The factor 99 * 6 is
    // the most that the classes above 0 can contribute at top_k 6.
    ASSERT_EQ(need, 4u * (4 * 6 + 6 * 6 + 6 * 99 * 6 + 2 * 99 * 6));
    ASSERT_GT(need, 72u * 4 * 6);
    {
        Decoder d(k, need);
        ASSERT_EQ(d.run(), 0u);
        expect_same(d, reference_decode(k), "exact need");
    }
    // Decoder rounds its storage up to whole words, so 19,248 bytes are still allocated; just the
    // size it states is one byte short.
    Decoder d(k, need - 1);
    vt::Capture cap;
    EXPECT_EQ(d.run(), VIS_NPU_ERR_ILLEGAL_PARAM);
    const vt::Output out = cap.stop();
    const std::string line = "Error,sw_param->get_result_tmp_buf.size(" + std::to_string(need - 1) +
                             ") is less than " + std::to_string(need) + "!";
    // The innermost check logs first and each caller adds its line afterwards.
    EXPECT_TRUE(vt::contains_in_order(
        out.err_lines(),
        {{"sample_vis_npu_check_ssd_get_result_param_dim", line.c_str()},
         {"sample_vis_npu_check_ssd_param", "Error,sample_vis_npu_check_ssd_get_result_param_dim failed!"},
         {"sample_vis_npu_check_and_fill_ssd_get_result_param",
          "Error,sample_vis_npu_check_ssd_param failed!"}}))
        << out.err;
    EXPECT_EQ(d.roi[0], 0x5A5A5A5Au);
    EXPECT_EQ(d.score[0], 0x5A5A5A5A);
}

} // namespace
