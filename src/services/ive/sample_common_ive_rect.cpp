// Connected regions of the engine's labelling as cover quadrilaterals,
// scaled from the analysed picture to another picture size.
#include "common/vis_log.h"
#include "services/ive/sample_common_ive.h"

namespace
{

constexpr uint32_t RAISE_BOUND = 65536; // every value a 16-bit threshold can take

uint32_t regions_above(const ive_ccblob &blob, uint16_t thr)
{
    uint32_t n = 0;
    for (uint32_t i = 0; i < blob.region_num; ++i) {
        n += blob.region[i].area > thr ? 1 : 0;
    }
    return n;
}

// Raises the threshold until at most `max` regions are above it. The
// threshold wraps at 16 bits; when no threshold it can reach leaves so few
// (a step of 0, or regions larger than any 16-bit value), the largest one
// reached is used.
uint16_t area_threshold(const ive_ccblob &blob, uint16_t max, uint16_t step)
{
    if (blob.region_num <= max) {
        return 0;
    }
    uint16_t thr = blob.cur_area_thr;
    uint16_t best = thr;
    for (uint32_t i = 0; i < RAISE_BOUND; ++i) {
        thr = static_cast<uint16_t>(thr + step);
        if (regions_above(blob, thr) <= max) {
            return thr;
        }
        best = thr > best ? thr : best;
        if (step == 0) {
            break;
        }
    }
    return best;
}

// v / from * to in single precision, in that order, truncated and made even;
// a value beyond 32 bits is held at the largest even one.
uint32_t scale_edge(uint16_t v, uint32_t from, uint32_t to)
{
    float f = static_cast<float>(v) / static_cast<float>(from) * static_cast<float>(to);
    uint32_t u = f >= 4294967296.0f ? UINT32_MAX : static_cast<uint32_t>(f);
    return u & ~1u;
}

bool has_equal_corners(const vis_point (&q)[4])
{
    for (int a = 0; a < 4; ++a) {
        for (int b = a + 1; b < 4; ++b) {
            if (q[a].x == q[b].x && q[a].y == q[b].y) {
                return true;
            }
        }
    }
    return false;
}

} // namespace

int32_t sample_common_ive_blob_to_rect(ive_ccblob *blob, vis_rect_array *rect, uint16_t max_rect_num,
                                       uint16_t area_step, pic_size src_pic_size, pic_size dst_pic_size)
{
    if (blob == nullptr) {
        VIS_ERR("blob can't be null");
        return VIS_IVE_ERR_NULL_PTR;
    }
    if (rect == nullptr) {
        VIS_ERR("rect can't be null");
        return VIS_IVE_ERR_NULL_PTR;
    }
    if (src_pic_size.width == 0 || src_pic_size.height == 0) {
        VIS_ERR("src_pic_size(%u x %u) can't be 0", src_pic_size.width, src_pic_size.height);
        return VIS_IVE_ERR_ILLEGAL_PARAM;
    }
    uint16_t thr = area_threshold(*blob, max_rect_num, area_step);
    uint16_t num = 0;
    for (uint32_t i = 0; i < blob->region_num; ++i) {
        const ive_region &r = blob->region[i];
        if (r.area <= thr) {
            continue;
        }
        if (num >= VIS_RECT_MAX_NUM) {
            VIS_ERR("num is larger than %u", VIS_RECT_MAX_NUM - 1);
            return -1;
        }
        uint32_t l = scale_edge(r.left, src_pic_size.width, dst_pic_size.width);
        uint32_t rt = scale_edge(r.right, src_pic_size.width, dst_pic_size.width);
        uint32_t t = scale_edge(r.top, src_pic_size.height, dst_pic_size.height);
        uint32_t b = scale_edge(r.bottom, src_pic_size.height, dst_pic_size.height);
        vis_point(&q)[4] = rect->quad[num];
        q[0] = {l, t};
        q[1] = {rt, t};
        q[2] = {rt, b};
        q[3] = {l, b};
        if (!has_equal_corners(q)) {
            ++num;
        }
    }
    rect->num = num;
    return 0;
}
