#include "app/frame_point_sample.h"

#if defined(__x86_64__)
#include <immintrin.h>
#define POINT_SAMPLE_VECTOR 1
#elif defined(__aarch64__)
#include <arm_neon.h>
#define POINT_SAMPLE_VECTOR 1
#else
#define POINT_SAMPLE_VECTOR 0
#endif

namespace
{

constexpr int32_t GROUP_BYTES = 16;
constexpr int32_t WINDOW_BYTES = 64;

int32_t groups_for(int32_t row_bytes)
{
    return (row_bytes + GROUP_BYTES - 1) / GROUP_BYTES;
}

// Each 16 bytes of a destination row come from one 64-byte window of the
// source row: its start, where the 16 bytes go, and which window byte each
// one takes. A byte shuffle of x86 reaches 16 bytes only, so there the
// window's four 16-byte parts are shuffled apart and merged, each with a
// selector of its own: for part k, pick - 16k plus 0x70 with unsigned
// saturation, which is 0x70..0x7F (the low four bits the byte) inside the
// part and 0x80 and above (the lane is cleared) outside it.
struct group {
    uint32_t window;
    uint32_t out;
#if defined(__x86_64__)
    uint8_t select[4][GROUP_BYTES];
#else
    uint8_t pick[GROUP_BYTES];
#endif
};

#if POINT_SAMPLE_VECTOR

void set_picks(group *g, const int32_t *pick)
{
    for (int32_t b = 0; b < GROUP_BYTES; ++b) {
#if defined(__x86_64__)
        for (int32_t k = 0; k < 4; ++k) {
            const int32_t v = (pick[b] - 16 * k) & 0xFF;
            g->select[k][b] = static_cast<uint8_t>(v + 0x70 > 0xFF ? 0xFF : v + 0x70);
        }
#else
        g->pick[b] = static_cast<uint8_t>(pick[b]);
#endif
    }
}

// libyuv's 16.16 fixed-point step: source size over destination size.
int32_t fixed_div(int32_t num, int32_t div)
{
    return static_cast<int32_t>((static_cast<int64_t>(num) << 16) / div);
}

// The cases in which libyuv's unfiltered plane scaling samples point by
// point (its plain path): not a copy, not a change of height alone, and
// none of the fixed down-scaling ratios that have kernels of their own
// (3/4, 1/2, 3/8, 1/4 in both directions).
bool libyuv_samples_simply(int32_t sw, int32_t sh, int32_t dw, int32_t dh)
{
    if (dw == sw) {
        return false;
    }
    if (dw <= sw && dh <= sh) {
        if ((4 * dw == 3 * sw && 4 * dh == 3 * sh) || (2 * dw == sw && 2 * dh == sh) ||
            (8 * dw == 3 * sw && 8 * dh == 3 * sh) || (4 * dw == sw && 4 * dh == sh)) {
            return false;
        }
    }
    return true;
}

// Fills the table; false when some 16 destination bytes need more than one
// window.
bool plan(int32_t sw, int32_t dw, int32_t sample_bytes, group *table)
{
    const int32_t src_bytes = sw * sample_bytes;
    const int32_t dst_bytes = dw * sample_bytes;
    const int32_t dx = fixed_div(sw, dw);
    const int32_t x0 = dx / 2; // centred, as libyuv starts point sampling
    const int32_t n = groups_for(dst_bytes);
    for (int32_t g = 0; g < n; ++g) {
        // The last group ends at the row's end and may overlap the one before.
        const int32_t out = (g == n - 1) ? dst_bytes - GROUP_BYTES : g * GROUP_BYTES;
        int32_t src_at[GROUP_BYTES];
        for (int32_t b = 0; b < GROUP_BYTES; ++b) {
            const int32_t sample = (out + b) / sample_bytes;
            // Sums of the step, as libyuv accumulates them (no overflow: x
            // stays below 8192 << 16).
            const int32_t x = x0 + sample * dx;
            src_at[b] = (x >> 16) * sample_bytes + (out + b) % sample_bytes;
        }
        int32_t lo = src_at[0], hi = src_at[0];
        for (int32_t b = 1; b < GROUP_BYTES; ++b) {
            lo = src_at[b] < lo ? src_at[b] : lo;
            hi = src_at[b] > hi ? src_at[b] : hi;
        }
        if (hi - lo >= WINDOW_BYTES) {
            return false;
        }
        const int32_t window = lo + WINDOW_BYTES <= src_bytes ? lo : src_bytes - WINDOW_BYTES;
        table[g].window = static_cast<uint32_t>(window);
        table[g].out = static_cast<uint32_t>(out);
        int32_t pick[GROUP_BYTES];
        for (int32_t b = 0; b < GROUP_BYTES; ++b) {
            pick[b] = src_at[b] - window;
        }
        set_picks(&table[g], pick);
    }
    return true;
}

// A frame fresh from the video hardware is in no cache, and its sampled
// rows lie too far apart for the processor's own prefetching to follow:
// the row two ahead is asked for while this one is sampled.
constexpr int32_t ROWS_AHEAD = 2;

void prefetch_row(const uint8_t *src, int32_t src_stride, int32_t y, int32_t row_bytes)
{
    const uint8_t *row = src + static_cast<ptrdiff_t>(y >> 16) * src_stride;
    for (int32_t b = 0; b < row_bytes; b += 64) {
        __builtin_prefetch(row + b);
    }
}

#if defined(__x86_64__)

bool have_vector()
{
    return __builtin_cpu_supports("ssse3");
}

__attribute__((target("ssse3"))) void sample_rows(const uint8_t *src, int32_t src_stride, int32_t sh,
                                                  int32_t row_bytes, uint8_t *dst, int32_t dst_stride,
                                                  int32_t dh, const group *table, int32_t n)
{
    const int32_t dy = fixed_div(sh, dh);
    int32_t y = dy / 2;
    for (int32_t r = 0; r < dh; ++r, y += dy) {
        if (r + ROWS_AHEAD < dh) {
            prefetch_row(src, src_stride, y + ROWS_AHEAD * dy, row_bytes);
        }
        const uint8_t *row = src + static_cast<ptrdiff_t>(y >> 16) * src_stride;
        uint8_t *out = dst + static_cast<ptrdiff_t>(r) * dst_stride;
        for (int32_t g = 0; g < n; ++g) {
            const auto *w = reinterpret_cast<const __m128i *>(row + table[g].window);
            const auto *sel = reinterpret_cast<const __m128i *>(table[g].select);
            const __m128i a = _mm_shuffle_epi8(_mm_loadu_si128(w), _mm_loadu_si128(sel));
            const __m128i b = _mm_shuffle_epi8(_mm_loadu_si128(w + 1), _mm_loadu_si128(sel + 1));
            const __m128i c = _mm_shuffle_epi8(_mm_loadu_si128(w + 2), _mm_loadu_si128(sel + 2));
            const __m128i d = _mm_shuffle_epi8(_mm_loadu_si128(w + 3), _mm_loadu_si128(sel + 3));
            _mm_storeu_si128(reinterpret_cast<__m128i *>(out + table[g].out),
                             _mm_or_si128(_mm_or_si128(a, b), _mm_or_si128(c, d)));
        }
    }
}

#elif defined(__aarch64__)

bool have_vector()
{
    return true;
}

// One four-register table look-up takes the 16 bytes from the window.
void sample_rows(const uint8_t *src, int32_t src_stride, int32_t sh, int32_t row_bytes, uint8_t *dst,
                 int32_t dst_stride, int32_t dh, const group *table, int32_t n)
{
    const int32_t dy = fixed_div(sh, dh);
    int32_t y = dy / 2;
    for (int32_t r = 0; r < dh; ++r, y += dy) {
        if (r + ROWS_AHEAD < dh) {
            prefetch_row(src, src_stride, y + ROWS_AHEAD * dy, row_bytes);
        }
        const uint8_t *row = src + static_cast<ptrdiff_t>(y >> 16) * src_stride;
        uint8_t *out = dst + static_cast<ptrdiff_t>(r) * dst_stride;
        for (int32_t g = 0; g < n; ++g) {
            const uint8_t *w = row + table[g].window;
            uint8x16x4_t window = {{vld1q_u8(w), vld1q_u8(w + 16), vld1q_u8(w + 32), vld1q_u8(w + 48)}};
            vst1q_u8(out + table[g].out, vqtbl4q_u8(window, vld1q_u8(table[g].pick)));
        }
    }
}

#endif

#endif // POINT_SAMPLE_VECTOR

} // namespace

size_t point_sample_scratch_bytes(int32_t dst_row_bytes)
{
    return dst_row_bytes > 0 ? static_cast<size_t>(groups_for(dst_row_bytes)) * sizeof(group) : 0;
}

bool point_sample_plane(const uint8_t *src, int32_t src_stride, int32_t src_width, int32_t src_height,
                        uint8_t *dst, int32_t dst_stride, int32_t dst_width, int32_t dst_height,
                        int32_t sample_bytes, void *scratch)
{
#if POINT_SAMPLE_VECTOR
    if ((sample_bytes != 1 && sample_bytes != 2) || src_width <= 0 || src_height <= 0 || dst_width <= 0 ||
        dst_height <= 0 || src_width > (1 << 14) || src_height > (1 << 14) || dst_width > (1 << 14) ||
        dst_height > (1 << 14) || !libyuv_samples_simply(src_width, src_height, dst_width, dst_height) ||
        src_width * sample_bytes < WINDOW_BYTES || dst_width * sample_bytes < GROUP_BYTES || !have_vector()) {
        return false;
    }
    auto *table = static_cast<group *>(scratch);
    if (!plan(src_width, dst_width, sample_bytes, table)) {
        return false;
    }
    sample_rows(src, src_stride, src_height, src_width * sample_bytes, dst, dst_stride, dst_height, table,
                groups_for(dst_width * sample_bytes));
    return true;
#else
    (void)src, (void)src_stride, (void)src_width, (void)src_height, (void)dst, (void)dst_stride;
    (void)dst_width, (void)dst_height, (void)sample_bytes, (void)scratch;
    return false;
#endif
}
