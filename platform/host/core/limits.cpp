/*
 * Gives each module id its number of devices and channels and checks a bind endpoint against that
 * pair; an unlisted module gets zero of both, so no endpoint on it passes.
 */
#include "pfh_internal/core/limits.h"

#include "pf/errors.h"

namespace pfh
{

ModLimits mod_limits(uint32_t mod_id)
{
    switch (mod_id) {
    case PF_ID_VI:
        return {9, 35};
    case PF_ID_VPSS:
        return {256, 8};
    case PF_ID_VENC:
        return {1, 128};
    case PF_ID_VO:
        return {42, 64};
    case PF_ID_VDEC:
        return {1, 128};
    case PF_ID_AI:
    case PF_ID_AO:
        return {16, 20};
    case PF_ID_AENC:
        return {1, 49};
    case PF_ID_ADEC:
        return {1, 32};
    case PF_ID_VDA:
        return {1, 128};
    default:
        return {0, 0};
    }
}

bool endpoint_valid(const bind_endpoint &ep)
{
    ModLimits l = mod_limits(ep.mod_id);
    // Ids count from zero: on PF_ID_VI devices 0 to 8 pass and 9 is refused.
    return ep.dev_id < l.devs && ep.chn_id < l.chns;
}

} // namespace pfh
