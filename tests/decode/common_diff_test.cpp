// The shared kernels against plain references of their own: the factor
// table rebuilt from its definition, the table exponential over every
// 20-bit magnitude, the softmax, the row sort with equal keys, the float
// suppression (with pairs whose outcome the rounding of the area sum
// decides, and boxes of not-a-number and infinite corners), and the
// proposal sort and integer suppression on random boxes of large pictures.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <vector>

#include "decode/decode_common.h"
#include "decode/rcnn_types.h"
#include "diff_support.h"

namespace
{

using diff::Rng;

// Each test gives the same input to a kernel and to a plain reference, then compares the two
// outcomes. The kernels work in place, so the reference gets a copy made before the kernel runs.
// Floats are compared here by their bits, which tells +0 from -0, while two NaNs count as equal
// whatever their payload. Random cases draw from an Rng built from the loop counter, so the seed
// printed on failure is enough to rebuild the case. The last test feeds its sorted rows on into
// the suppression.
bool same_float(float a, float b)
{
    return std::memcmp(&a, &b, sizeof a) == 0 || (a != a && b != b);
}

TEST(DecodeKernelsDiff, FactorTableIsItsDefinitionAndTheExponentialAgreesEverywhere)
{
    for (int row = 0; row < 10; row++) {
        for (int n = 0; n < 16; n++) {
            EXPECT_TRUE(same_float(exp_factor_table[row][n], diff::factor(row, n))) << row << " " << n;
        }
    }
    EXPECT_EQ(exp_factor_table[9][6], 2.03048e-42f); // the smallest entry, a subnormal
    // Runs through all values of the low 20 bits, as a positive number, as a negative one, and
    // with 5 << 20 added, where the higher bits must make no difference: 4096 and 4096 + 5242880
    // have to give the same result.
    for (int64_t m = 0; m < (1 << 20); m++) {
        for (int32_t x :
             {static_cast<int32_t>(m), static_cast<int32_t>(-m), static_cast<int32_t>(m + (5 << 20))}) {
            // Asserted, so that a broken kernel stops at the first mismatch instead of reporting
            // up to three million.
            ASSERT_TRUE(same_float(vis_npu_table_exp(x), diff::table_exp(x))) << x;
        }
    }
    // The loop cannot reach this value. It is also the one input whose negation does not fit in 32
    // bits, so taking its magnitude needs care.
    ASSERT_TRUE(same_float(vis_npu_table_exp(INT32_MIN), diff::table_exp(INT32_MIN)));
}

TEST(DecodeKernelsDiff, SoftmaxAgreesOnRandomAndHostileValues)
{
    for (uint32_t seed = 1; seed <= 2000; seed++) {
        Rng r(seed);
        // The range starts at 0, so empty input is covered too.
        const uint32_t n = static_cast<uint32_t>(r.in(0, 12));
        std::vector<float> v(n);
        for (float &x : v) {
            // The bands mix infinities, NaN, whole numbers from a narrow range that often tie for
            // the largest, a few very large magnitudes, and ordinary values within 20 of zero.
            const int64_t pick = r.in(0, 99);
            x = pick < 5    ? std::numeric_limits<float>::infinity()
                : pick < 10 ? -std::numeric_limits<float>::infinity()
                : pick < 13 ? std::numeric_limits<float>::quiet_NaN()
                : pick < 30 ? static_cast<float>(r.in(-2, 2))
                : pick < 40 ? static_cast<float>(r.real(-3e5, 3e5))
                            : static_cast<float>(r.real(-20, 20));
        }
        std::vector<float> want = v;
        diff::softmax(want);
        vis_npu_softmax_in_place(v.data(), n);
        for (uint32_t i = 0; i < n; i++) {
            ASSERT_TRUE(same_float(v[i], want[i])) << "seed " << seed << " value " << i;
        }
    }
}

TEST(DecodeKernelsDiff, RowSortAgreesOnEqualKeys)
{
    // Four 32-bit words without padding, which is what allows the cast to an int32_t array below.
    // The key is word 2, and id records the starting position, so rows with equal keys can still
    // be told apart.
    struct Row {
        int32_t id, a, key, b;
    };
    for (uint32_t seed = 1; seed <= 3000; seed++) {
        Rng r(seed);
        const int64_t n = r.in(1, 60);
        // At most 13 different ordinary keys for up to 60 rows, so ties are frequent and their
        // final order is really tested.
        const int64_t levels = r.in(1, 6);
        std::vector<Row> rows(static_cast<size_t>(n));
        for (int64_t i = 0; i < n; i++) {
            // The extreme keys catch a comparison done by subtraction, which would overflow.
            const int32_t key = r.chance(10) ? (r.chance(50) ? INT32_MIN : INT32_MAX)
                                             : static_cast<int32_t>(r.in(-levels, levels));
            rows[i] = {static_cast<int32_t>(i), static_cast<int32_t>(r.in(-9, 9)), key,
                       static_cast<int32_t>(i * 3)};
        }
        std::vector<Row> want = rows;
        // The row kernel takes no limit, so the reference gets the largest one there is.
        diff::sort_desc(
            want, 0, n - 1, [](const Row &x) { return x.key; }, std::numeric_limits<int64_t>::max());
        std::vector<sort_range> stack(static_cast<size_t>(n));
        // The caller must place the first range, with both ends inclusive, in entry 0 before the
        // call; the kernel has no other way to learn the row count.
        stack[0] = {0, static_cast<int32_t>(n - 1)};
        vis_npu_sort_rows_desc(reinterpret_cast<int32_t *>(rows.data()), 4, 2, stack.data());
        for (int64_t i = 0; i < n; i++) {
            ASSERT_EQ(rows[i].id, want[i].id) << "seed " << seed << " row " << i;
            ASSERT_EQ(rows[i].a, want[i].a) << "seed " << seed << " row " << i;
        }
    }
}

// Boxes are taken in array order, so the best must already come first. Each box still unmarked is
// kept and marks the later ones that overlap it enough; once max_keep boxes are kept the walk
// stops, and whatever follows retains its mark.
void reference_float_nms(std::vector<decoded_box> &boxes, uint32_t threshold, uint32_t max_keep)
{
    // The factor is exactly 1/4096, a power of two, so the scaling adds no rounding of its own.
    const float t = static_cast<float>(threshold) * 0.000244140625f;
    uint32_t kept = 0;
    for (size_t i = 0; i < boxes.size() && kept < max_keep; i++) {
        if (boxes[i].suppressed != 0) {
            continue;
        }
        kept = kept + 1;
        for (size_t j = i + 1; j < boxes.size(); j++) {
            // A ratio equal to the threshold suppresses. A NaN ratio compares false, so such a box
            // stays.
            if (boxes[j].suppressed == 0 && diff::float_ratio(boxes[i], boxes[j]) >= t) {
                boxes[j].suppressed = 1;
            }
        }
    }
}

// Pairs whose ratio lies on the other side of a threshold when the area sum
// is rounded twice instead of once: {xmin, xmax, ymin, ymax} of each box
// and the threshold that tells the two apart.
struct RoundingPair {
    float a[4], b[4];
    // In steps of 1/4096. For the first pair the ratio is about 0.2578, right at 1056/4096.
    uint32_t threshold;
};
const RoundingPair kRoundingPairs[] = {
    {{0.131803259f, 0.41647625f, 0.292798609f, 0.690025508f},
     {0.162074074f, 0.467809379f, 0.314572006f, 0.435456187f},
     1056},
    {{0.358631074f, 0.589631081f, 0.431586236f, 0.708411694f},
     {0.310812265f, 0.474440336f, 0.0899130329f, 0.536077023f},
     397},
    {{0.383304358f, 0.566978276f, 0.169755355f, 0.552217603f},
     {0.317050904f, 0.659515023f, 0.0899560824f, 0.584189415f},
     1700},
    {{0.365873635f, 0.663435638f, 0.11830882f, 0.518984854f},
     {0.362712204f, 0.843566418f, 0.0791576281f, 0.256833732f},
     1033},
    {{0.218108192f, 0.543144822f, 0.1948715f, 0.475423872f},
     {0.185584277f, 0.636420727f, 0.179726824f, 0.375197828f},
     1989},
    {{0.220218927f, 0.489331543f, 0.147294268f, 0.501152456f},
     {0.382507414f, 0.431634188f, 0.039378643f, 0.427564561f},
     561},
};

decoded_box box_of(const float c[4], int32_t score)
{
    return {c[0], c[1], c[2], c[3], score, 0, 0};
}

void expect_same_marks(const std::vector<decoded_box> &got, const std::vector<decoded_box> &want,
                       const std::string &what)
{
    // The assertion leaves only this helper, not the calling test, so later cases still run after
    // a mismatch.
    for (size_t i = 0; i < got.size(); i++) {
        ASSERT_EQ(got[i].suppressed, want[i].suppressed) << what << " box " << i;
    }
}

TEST(DecodeKernelsDiff, FloatSuppressionAgreesOnRoundingEdgesAndHostileCorners)
{
    for (const RoundingPair &p : kRoundingPairs) {
        // One step below and above as well, so the first pair is tried at 1055, 1056 and 1057.
        for (int32_t delta : {-1, 0, 1}) {
            std::vector<decoded_box> got = {box_of(p.a, 9), box_of(p.b, 8)};
            std::vector<decoded_box> want = got;
            const uint32_t t = static_cast<uint32_t>(static_cast<int32_t>(p.threshold) + delta);
            vis_npu_float_box_nms(got.data(), 2, t, 2);
            reference_float_nms(want, t, 2);
            expect_same_marks(got, want, "rounding pair at " + std::to_string(t));
        }
    }
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    for (uint32_t seed = 1; seed <= 3000; seed++) {
        Rng r(seed);
        const size_t n = static_cast<size_t>(r.in(0, 40));
        std::vector<decoded_box> boxes(n);
        for (decoded_box &b : boxes) {
            // Finite corners lie on a grid of eighths, which floats hold exactly, so shared edges
            // and equal boxes turn up often.
            auto corner = [&]() {
                const int64_t pick = r.in(0, 99);
                return pick < 3   ? inf
                       : pick < 6 ? -inf
                       : pick < 8 ? nan
                                  : static_cast<float>(r.in(0, 8)) / 8.0f;
            };
            b.xmin = corner();
            // Mostly a proper box with its far edge at or beyond the near one. Otherwise the edge
            // is drawn independently and may lie before xmin, giving a negative width.
            b.xmax = r.chance(80) ? b.xmin + static_cast<float>(r.real(0, 0.6)) : corner();
            b.ymin = corner();
            b.ymax = r.chance(80) ? b.ymin + static_cast<float>(r.real(0, 0.6)) : corner();
            // The pointer difference is the box's index, so scores fall from n to 1 and the array
            // is already in the order suppression expects.
            b.score = static_cast<int32_t>(n - (&b - boxes.data()));
            b.class_idx = static_cast<uint32_t>(r.in(0, 3));
            b.suppressed = r.chance(10) ? 1 : 0;
        }
        if (n >= 2 && r.chance(30)) {
            boxes[1] = boxes[0]; // identical boxes: ratio 1
            boxes[1].suppressed = 0;
        }
        const uint32_t t = static_cast<uint32_t>(r.chance(20) ? (r.chance(50) ? 0 : 4096) : r.in(0, 4096));
        const uint32_t max_keep = static_cast<uint32_t>(r.chance(30) ? r.in(0, 3) : n);
        std::vector<decoded_box> want = boxes;
        vis_npu_float_box_nms(boxes.data(), static_cast<uint32_t>(n), t, max_keep);
        // When either is 0 the reference is skipped and want keeps the original marks, so the
        // kernel must leave them alone.
        if (n > 0 && max_keep > 0) {
            reference_float_nms(want, t, max_keep);
        }
        expect_same_marks(boxes, want, "seed " + std::to_string(seed));
    }
}

TEST(DecodeKernelsDiff, ProposalSortAndIntegerSuppressionAgreeOnLargePictures)
{
    for (uint32_t seed = 1; seed <= 3000; seed++) {
        Rng r(seed);
        const uint32_t n = static_cast<uint32_t>(r.in(2, 50));
        // Small pictures crowd the boxes together. Large ones stretch the arithmetic: an area of
        // 4096 x 4096 is 2^24, and scaling that by a threshold of 4096 would need 2^36, more than
        // 32 bits hold.
        const int32_t size = static_cast<int32_t>(r.chance(50) ? r.in(16, 64) : r.in(512, 4096));
        std::vector<rpn_proposal> p(n);
        for (rpn_proposal &q : p) {
            q.x1 = static_cast<int32_t>(r.in(0, size - 1));
            q.y1 = static_cast<int32_t>(r.in(0, size - 1));
            q.x2 = static_cast<int32_t>(r.in(q.x1, size - 1));
            q.y2 = static_cast<int32_t>(r.in(q.y1, size - 1));
            if (r.chance(5)) { // corners nothing sensible decodes to
                // The width between these two corners does not fit in a signed 32-bit integer.
                q.x1 = INT32_MIN;
                q.x2 = INT32_MAX;
            }
            q.score = static_cast<int32_t>(r.in(-3, 3)) * 1000;
            q.suppressed = r.chance(10) ? 1 : 0;
        }
        if (r.chance(30)) {
            p[1] = p[0]; // identical, and halves: ratios that land on thresholds
            p[1].y2 = p[1].y1 + (p[1].y2 - p[1].y1) / 2;
        }
        const uint32_t limit = static_cast<uint32_t>(r.chance(50) ? r.in(0, n) : n);
        std::vector<rpn_proposal> want = p;
        std::vector<sort_range> stack(n);
        vis_npu_proposal_quick_sort(p.data(), n - 1, stack.data(), limit);
        diff::sort_desc(
            want, 0, n - 1, [](const rpn_proposal &q) { return q.score; }, limit);
        // All n rows are compared, not just the first limit ones, so the rows a partial sort
        // leaves behind must also lie in the reference's order.
        for (uint32_t i = 0; i < n; i++) {
            ASSERT_EQ(std::memcmp(&p[i], &want[i], sizeof p[i]), 0) << "seed " << seed << " sort row " << i;
        }
        // Multiples of 1024 are whole quarters, such as 2048 for one half, which the halved copy
        // above can hit exactly.
        const uint32_t t = static_cast<uint32_t>(r.chance(30) ? r.in(0, 4) * 1024 : r.in(0, 4096));
        const uint32_t max_keep = static_cast<uint32_t>(r.chance(30) ? r.in(0, 3) : n);
        const uint32_t count = static_cast<uint32_t>(r.in(0, n));
        vis_npu_proposal_nms(p.data(), count, t, max_keep);
        if (count > 0 && max_keep > 0) {
            diff::int_nms(want, count, t, max_keep);
        }
        // Goes past count on purpose: proposals beyond it must keep the marks they had.
        for (uint32_t i = 0; i < n; i++) {
            ASSERT_EQ(p[i].suppressed, want[i].suppressed) << "seed " << seed << " proposal " << i;
        }
    }
}

} // namespace
