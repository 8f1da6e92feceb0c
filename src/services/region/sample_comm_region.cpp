// Regions of one type: creation, destruction and attachment to a channel.
#include <safe_mem_lib.h>

#include "common/vis_log.h"
#include "services/region/sample_comm_region.h"

namespace
{

// Upper bound tested by check_num_and_type. A type above it is refused before any driver call,
// which is what lets the default branch of sample_comm_region_create stand for RGN_TYPE_MOSAICEX.
constexpr uint32_t SAMPLE_REGION_MAX_TYPE = RGN_TYPE_MOSAICEX;
constexpr uint32_t OVERLAY_SIDE = 200;
constexpr uint32_t OVERLAY_CANVAS_NUM = 2;

// Entry k: 0x000FFF0F * (k + 1)^2 modulo 2^32, opaque.
void fill_overlay_palette(uint32_t *palette)
{
    // The array must have room for 16 entries. Entry 0 becomes 0xFF0FFF0F, and entry 1 is four
    // times the base value, 0x003FFC3C, giving 0xFF3FFC3C. From entry 4 on the product can reach
    // into the top byte, and the OR then overwrites it with 0xFF.
    for (uint32_t k = 0; k < 16; ++k) {
        palette[k] = (0x000FFF0Fu * ((k + 1) * (k + 1))) | 0xFF000000u;
    }
}

// Folds every driver error into -1, so the driver's own code survives only in the log. The routine
// argument is the public function's __func__, which lets the message be tied to the caller rather
// than to this helper.
int32_t create_one(int32_t handle, const rgn_attr *attr, const char *routine)
{
    int32_t ret = pf_mpi_rgn_create(handle, attr);
    if (ret != 0) {
        SAMPLE_PRT_AT(routine, "pf_mpi_rgn_create failed with %#x!\n", ret);
        return -1;
    }
    return 0;
}

// Regions whose attributes carry only their type, for each handle of the range.
int32_t create_typed(int32_t handle_num, uint32_t type, const char *routine)
{
    rgn_attr attr;
    memset_s(&attr, sizeof attr, 0, sizeof attr);
    attr.type = type;
    // Callers pass one of the fixed types that has a base, so the -1 for an unknown type does not
    // occur here.
    const int32_t base = sample_region_get_handle_base(type);
    // Stops at the first refusal and leaves the lower handles created.
    for (int32_t i = 0; i < handle_num; ++i) {
        if (create_one(base + i, &attr, routine) != 0) {
            return -1;
        }
    }
    return 0;
}

// Accepts 1 to SAMPLE_REGION_MAX_HANDLE_NUM, which is 16. The handle bases lie 20 apart, so a full
// range stays clear of the next type: covers use at most 40 to 55, and the extended covers start
// at 60.
bool handle_num_valid(int32_t handle_num)
{
    if (handle_num < 1 || handle_num > SAMPLE_REGION_MAX_HANDLE_NUM) {
        return false;
    }
    return true;
}

// Common gate of the type-wide operations. It has to run before a handle is computed, because
// neither the base lookup nor the loops check their arguments.
int32_t check_num_and_type(int32_t handle_num, uint32_t type, const char *routine)
{
    if (!handle_num_valid(handle_num)) {
        SAMPLE_PRT_AT(routine, "handle_num is illegal %d!\n", handle_num);
        return -1;
    }
    if (type > SAMPLE_REGION_MAX_TYPE) {
        SAMPLE_PRT_AT(routine, "type is illegal %d!\n", static_cast<int>(type));
        return -1;
    }
    return 0;
}

// Attaches the type's regions one after the other; `layout` sets the words
// of region i. On a refusal the regions so far (the refused one included)
// are detached again.
template <typename Layout>
int32_t attach_each(int32_t handle_num, uint32_t type, media_chn *chn, rgn_chn_attr *attr,
                    const char *routine, Layout layout)
{
    // One attr serves all regions. The caller has already set the words that are the same for each
    // of them, and layout rewrites only those that differ, so any word a layout leaves alone
    // carries over to the next region. A handle_num of 0 or less attaches nothing and returns 0.
    const int32_t base = sample_region_get_handle_base(type);
    for (int32_t i = 0; i < handle_num; ++i) {
        const int32_t handle = base + i;
        layout(static_cast<uint32_t>(i), handle, attr->word);
        int32_t ret = sample_region_attach_to_chn(handle, chn, attr);
        if (ret != 0) {
            SAMPLE_PRT_AT(routine, "sample_region_attach_to_chn failed!\n");
            // The count is i + 1 because the refused region is included: a refusal at i = 2
            // detaches base to base + 2. The outcome of the detaching is ignored, so the caller
            // gets the attach error and not a later one.
            sample_comm_region_detach_frm_chn(i + 1, type, chn);
            return ret;
        }
    }
    return 0;
}

} // namespace

// The -1 is not a usable base: adding 1 to it would give handle 0, which belongs to the overlays.
// The type-wide operations therefore check the type before they add an index to this result.
int32_t sample_region_get_handle_base(uint32_t type)
{
    switch (type) {
    case RGN_TYPE_OVERLAY:
        return SAMPLE_REGION_OVERLAY_BASE;
    case RGN_TYPE_COVER:
        return SAMPLE_REGION_COVER_BASE;
    case RGN_TYPE_OVERLAYEX:
        return SAMPLE_REGION_OVERLAYEX_BASE;
    case RGN_TYPE_COVEREX:
        return SAMPLE_REGION_COVEREX_BASE;
    case RGN_TYPE_LINE:
        return SAMPLE_REGION_LINE_BASE;
    case RGN_TYPE_MOSAIC:
        return SAMPLE_REGION_MOSAIC_BASE;
    case RGN_TYPE_MOSAICEX:
        return SAMPLE_REGION_MOSAICEX_BASE;
    default:
        return -1;
    }
}

int32_t sample_region_create_overlay(int32_t handle_num)
{
    // Only the layouts of two and of eight regions exist; eight adds a pair
    // in each of the other overlay formats.
    struct Pair {
        uint32_t pixel_format;
        uint32_t bg_color;
    };
    // The order is tied to the handles: pair p owns handles 2p and 2p + 1.
    // sample_comm_region_set_bit_map picks its pixel format from the same handle numbers, so a
    // change of order here must be made there too.
    static const Pair pairs[4] = {
        {SAMPLE_REGION_PIXEL_FORMAT_2BPP, 1},
        {SAMPLE_REGION_PIXEL_FORMAT_4BPP, 1},
        {RGN_PIXEL_FORMAT_ARGB1555, 0xFFFF},
        {RGN_PIXEL_FORMAT_ARGB4444, 0xFFFF},
    };
    // Any count other than 2 or 8 leaves this at 0; the loop below then creates nothing and the
    // function returns 0.
    int32_t pair_num = 0;
    if (handle_num == 2) {
        pair_num = 1;
    } else if (handle_num == 8) {
        pair_num = 4;
    }
    rgn_attr attr;
    memset_s(&attr, sizeof attr, 0, sizeof attr);
    attr.type = RGN_TYPE_OVERLAY;
    attr.width = OVERLAY_SIDE;
    attr.height = OVERLAY_SIDE;
    attr.canvas_num = OVERLAY_CANVAS_NUM;
    // The palette is filled once and goes along with every format, including the two ARGB ones.
    fill_overlay_palette(attr.palette);
    for (int32_t p = 0; p < pair_num; ++p) {
        attr.pixel_format = pairs[p].pixel_format;
        attr.bg_color = pairs[p].bg_color;
        for (int32_t k = 0; k < 2; ++k) {
            // With p = 2 and k = 1 this is handle 5, the second ARGB1555 region. A refusal ends
            // the creation, and the handles before it stay created.
            if (create_one(SAMPLE_REGION_OVERLAY_BASE + 2 * p + k, &attr, __func__) != 0) {
                return -1;
            }
        }
    }
    return 0;
}

// Unlike the plain overlays, these share one format and background, so any count works and the
// handles simply run up from the base. The palette stays zero.
int32_t sample_region_create_overlayex(int32_t handle_num)
{
    rgn_attr attr;
    memset_s(&attr, sizeof attr, 0, sizeof attr);
    attr.type = RGN_TYPE_OVERLAYEX;
    attr.pixel_format = RGN_PIXEL_FORMAT_ARGB1555;
    attr.bg_color = 0xFF;
    attr.width = OVERLAY_SIDE;
    attr.height = OVERLAY_SIDE;
    attr.canvas_num = OVERLAY_CANVAS_NUM;
    for (int32_t i = 0; i < handle_num; ++i) {
        if (create_one(SAMPLE_REGION_OVERLAYEX_BASE + i, &attr, __func__) != 0) {
            return -1;
        }
    }
    return 0;
}

int32_t sample_region_create_cover(int32_t handle_num)
{
    return create_typed(handle_num, RGN_TYPE_COVER, __func__);
}

int32_t sample_region_create_coverex(int32_t handle_num)
{
    return create_typed(handle_num, RGN_TYPE_COVEREX, __func__);
}

int32_t sample_region_create_line(int32_t handle_num)
{
    return create_typed(handle_num, RGN_TYPE_LINE, __func__);
}

int32_t sample_region_create_mosaic(int32_t handle_num)
{
    return create_typed(handle_num, RGN_TYPE_MOSAIC, __func__);
}

int32_t sample_region_create_mosaicex(int32_t handle_num)
{
    return create_typed(handle_num, RGN_TYPE_MOSAICEX, __func__);
}

// Picks the creator by type after both arguments have been checked. A failure is logged twice, by
// the creator with the driver's code and here with the count and type; the caller sees only -1.
int32_t sample_comm_region_create(int32_t handle_num, uint32_t type)
{
    if (check_num_and_type(handle_num, type, __func__) != 0) {
        return -1;
    }
    int32_t ret = 0;
    switch (type) {
    case RGN_TYPE_OVERLAY:
        ret = sample_region_create_overlay(handle_num);
        break;
    case RGN_TYPE_COVER:
        ret = sample_region_create_cover(handle_num);
        break;
    case RGN_TYPE_OVERLAYEX:
        ret = sample_region_create_overlayex(handle_num);
        break;
    case RGN_TYPE_COVEREX:
        ret = sample_region_create_coverex(handle_num);
        break;
    case RGN_TYPE_LINE:
        ret = sample_region_create_line(handle_num);
        break;
    case RGN_TYPE_MOSAIC:
        ret = sample_region_create_mosaic(handle_num);
        break;
    // Reached only by types within the checked bound that have no case above.
    default:
        ret = sample_region_create_mosaicex(handle_num);
        break;
    }
    if (ret != 0) {
        SAMPLE_PRT("sample_comm_region_create failed! handle_num%d,entype:%d!\n", handle_num,
                   static_cast<int>(type));
        return -1;
    }
    return 0;
}

// Returns -1 for any driver error and logs the code, so the loop in sample_comm_region_destroy
// needs to test only for nonzero.
int32_t sample_region_destroy(int32_t handle)
{
    int32_t ret = pf_mpi_rgn_destroy(handle);
    if (ret != 0) {
        SAMPLE_PRT("pf_mpi_rgn_destroy failed with %#x!\n", ret);
        return -1;
    }
    return 0;
}

int32_t sample_comm_region_destroy(int32_t handle_num, uint32_t type)
{
    if (check_num_and_type(handle_num, type, __func__) != 0) {
        return -1;
    }
    // Every region is tried; one that could not go is still reported.
    const int32_t base = sample_region_get_handle_base(type);
    // Keeps a failure once it is set: if the second of four regions cannot be destroyed, the third
    // and fourth are still tried and the result is -1.
    int32_t result = 0;
    for (int32_t i = 0; i < handle_num; ++i) {
        if (sample_region_destroy(base + i) != 0) {
            SAMPLE_PRT("sample_comm_region_destroy failed!\n");
            result = -1;
        }
    }
    return result;
}

// attach_each hands this -1 on unchanged, so the per-type functions never return the driver's own
// code.
int32_t sample_region_attach_to_chn(int32_t handle, media_chn *chn, rgn_chn_attr *attr)
{
    int32_t ret = pf_mpi_rgn_attach_to_chn(handle, chn, attr);
    if (ret != 0) {
        SAMPLE_PRT("pf_mpi_rgn_attach_to_chn failed with %#x!\n", ret);
        return -1;
    }
    return 0;
}

int32_t sample_region_detach_from_chn(int32_t handle, media_chn *chn)
{
    int32_t ret = pf_mpi_rgn_detach_from_chn(handle, chn);
    if (ret != 0) {
        SAMPLE_PRT("pf_mpi_rgn_detach_from_chn failed with %#x!\n", ret);
        return -1;
    }
    return 0;
}

// Sets the words common to all overlays, then lets attach_each fill words 2, 3 and 6 for each
// region. Word 0 is not touched here; sample_comm_region_attach_to_chn sets it beforehand, and a
// direct caller has to do the same.
int32_t sample_region_get_overlay_chn_attr(int32_t handle_num, media_chn *chn, rgn_chn_attr *attr)
{
    attr->word[1] = RGN_TYPE_OVERLAY;
    attr->word[4] = 128;
    attr->word[5] = 128;
    attr->word[7] = 1;
    attr->word[8] = 1;
    return attach_each(handle_num, RGN_TYPE_OVERLAY, chn, attr, __func__,
                       [](uint32_t i, int32_t, uint32_t *w) {
                           // Regions 0 to 3 step evenly, from 0, 0 to 480, 480. From region 4 on a
                           // second series starts at 200, 0, and region 7 gets 800, 480. The split
                           // also keeps i - 3 and i - 4 from wrapping, as i is unsigned.
                           if (i <= 3) {
                               w[2] = 160 * i;
                               w[3] = 160 * i;
                           } else {
                               w[2] = 200 * (i - 3);
                               w[3] = 160 * (i - 4);
                           }
                           w[6] = i;
                       });
}

int32_t sample_region_get_overlayex_chn_attr(int32_t handle_num, media_chn *chn, rgn_chn_attr *attr)
{
    attr->word[1] = RGN_TYPE_OVERLAYEX;
    attr->word[4] = 128;
    attr->word[5] = 128;
    return attach_each(handle_num, RGN_TYPE_OVERLAYEX, chn, attr, __func__,
                       [](uint32_t i, int32_t, uint32_t *w) {
                           // Region 2 gets 220 and 120. Words 7 and 8, which the plain overlays
                           // set to 1, keep whatever the caller put there.
                           w[2] = 20 + 100 * i;
                           w[3] = 20 + 50 * i;
                           w[6] = i;
                       });
}

namespace
{

// Both cover types use the same words and differ only in the type in word 1 and the handle base
// derived from it. The varying words are 3, 4 and 14, so this layout cannot be exchanged with the
// overlay or mosaic ones, which vary words 2 and 3.
int32_t attach_covers(int32_t handle_num, uint32_t type, media_chn *chn, rgn_chn_attr *attr,
                      const char *routine)
{
    attr->word[1] = type;
    attr->word[2] = 0;
    attr->word[5] = 200;
    attr->word[6] = 200;
    attr->word[13] = 255;
    return attach_each(handle_num, type, chn, attr, routine, [](uint32_t i, int32_t, uint32_t *w) {
        // Region 3 gets 600 in both words and 3 in word 14.
        w[3] = 200 * i;
        w[4] = 200 * i;
        w[14] = i;
    });
}

} // namespace

int32_t sample_region_get_cover_chn_attr(int32_t handle_num, media_chn *chn, rgn_chn_attr *attr)
{
    return attach_covers(handle_num, RGN_TYPE_COVER, chn, attr, __func__);
}

int32_t sample_region_get_coverex_chn_attr(int32_t handle_num, media_chn *chn, rgn_chn_attr *attr)
{
    return attach_covers(handle_num, RGN_TYPE_COVEREX, chn, attr, __func__);
}

int32_t sample_region_get_line_chn_attr(int32_t handle_num, media_chn *chn, rgn_chn_attr *attr)
{
    attr->word[1] = RGN_TYPE_LINE;
    attr->word[3] = 0xFF;
    return attach_each(handle_num, RGN_TYPE_LINE, chn, attr, __func__,
                       [](uint32_t i, int32_t handle, uint32_t *w) {
                           // Taken from the handle, not the index, so the cycle of seven does not
                           // begin at 0: handle 80 gives 3, and handle 84 is the first to give 0.
                           w[2] = static_cast<uint32_t>(handle % 7);
                           // Region 0 gets 200, 200, 50, 50 and region 1 gets 300, 400, 250, 150
                           // in words 4 to 7.
                           w[4] = 200 + 100 * i;
                           w[5] = 200 + 200 * i;
                           w[6] = 50 + 200 * i;
                           w[7] = 50 + 100 * i;
                       });
}

int32_t sample_region_get_mosaic_chn_attr(int32_t handle_num, media_chn *chn, rgn_chn_attr *attr)
{
    attr->word[1] = RGN_TYPE_MOSAIC;
    attr->word[4] = 200;
    attr->word[5] = 200;
    // Fixed at 3 for every mosaic region, whereas the extended mosaics vary this word from region
    // to region.
    attr->word[6] = 3;
    return attach_each(handle_num, RGN_TYPE_MOSAIC, chn, attr, __func__,
                       [](uint32_t i, int32_t, uint32_t *w) {
                           w[2] = 200 * i;
                           w[3] = 200 * i;
                           w[7] = i;
                       });
}

int32_t sample_region_get_mosaicex_chn_attr(int32_t handle_num, media_chn *chn, rgn_chn_attr *attr)
{
    attr->word[1] = RGN_TYPE_MOSAICEX;
    attr->word[4] = 200;
    attr->word[5] = 200;
    return attach_each(handle_num, RGN_TYPE_MOSAICEX, chn, attr, __func__,
                       [](uint32_t i, int32_t, uint32_t *w) {
                           w[2] = 200 * i;
                           w[3] = 200 * i;
                           // Alternates between 1 and 2: even regions get 1, odd ones 2.
                           w[6] = (i % 2) + 1;
                           w[7] = i;
                       });
}

// Chooses the layout by type and returns its result. Here an unknown type is refused with -1,
// while sample_comm_region_create lets its default branch create extended mosaics. The attr must
// already be zeroed and have word 0 set.
int32_t sample_region_attach_by_type(int32_t handle_num, uint32_t type, media_chn *chn, rgn_chn_attr *attr)
{
    switch (type) {
    case RGN_TYPE_OVERLAY:
        return sample_region_get_overlay_chn_attr(handle_num, chn, attr);
    case RGN_TYPE_COVER:
        return sample_region_get_cover_chn_attr(handle_num, chn, attr);
    case RGN_TYPE_OVERLAYEX:
        return sample_region_get_overlayex_chn_attr(handle_num, chn, attr);
    case RGN_TYPE_COVEREX:
        return sample_region_get_coverex_chn_attr(handle_num, chn, attr);
    case RGN_TYPE_LINE:
        return sample_region_get_line_chn_attr(handle_num, chn, attr);
    case RGN_TYPE_MOSAIC:
        return sample_region_get_mosaic_chn_attr(handle_num, chn, attr);
    case RGN_TYPE_MOSAICEX:
        return sample_region_get_mosaicex_chn_attr(handle_num, chn, attr);
    default:
        return -1;
    }
}

// Adds the channel test to the count and type checks. It calls no driver function and serves both
// attaching and detaching, so the two accept exactly the same arguments.
int32_t sample_comm_region_attach_check(int32_t handle_num, uint32_t type, const media_chn *chn)
{
    if (check_num_and_type(handle_num, type, __func__) != 0) {
        return -1;
    }
    if (chn == nullptr) {
        SAMPLE_PRT("media_chn is NULL !\n");
        return -1;
    }
    return 0;
}

int32_t sample_comm_region_attach_to_chn(int32_t handle_num, uint32_t type, media_chn *chn)
{
    if (sample_comm_region_attach_check(handle_num, type, chn) != 0) {
        return -1;
    }
    // The attributes start zeroed because the layouts write only some of the words. Word 0 is the
    // same for every type and is therefore set here, after the clearing, which would otherwise
    // erase it.
    rgn_chn_attr attr;
    memset_s(&attr, sizeof attr, 0, sizeof attr);
    attr.word[0] = 1;
    int32_t ret = sample_region_attach_by_type(handle_num, type, chn, &attr);
    if (ret != 0) {
        SAMPLE_PRT("sample_region_attach_to_chn failed!\n");
    }
    return ret;
}

// Also the rollback of attach_each, where it runs over a range whose last region was refused. It
// therefore has to carry on past a region that will not detach.
int32_t sample_comm_region_detach_frm_chn(int32_t handle_num, uint32_t type, media_chn *chn)
{
    if (sample_comm_region_attach_check(handle_num, type, chn) != 0) {
        return -1;
    }
    // Every region is tried; one that could not be detached is still reported.
    const int32_t base = sample_region_get_handle_base(type);
    int32_t result = 0;
    for (int32_t i = 0; i < handle_num; ++i) {
        if (sample_region_detach_from_chn(base + i, chn) != 0) {
            SAMPLE_PRT("sample_region_detach_from_chn failed! handle:%d\n", base + i);
            result = -1;
        }
    }
    return result;
}
