// Platform module ids and status codes: 0xA0 | module << 16 | 0x80 << 8 | error.
#pragma once

#include <cstdint>

// Packs a module id and an error number into one status code; the set top bit makes each code
// negative as an int32_t, so it never equals 0.
constexpr int32_t pf_err(uint32_t module, uint32_t error)
{
    // Nothing is masked, so module and error must each fit in 8 bits or they spill into
    // neighbouring fields; module 0x1D with error 0x41 gives 0xA01D8041.
    return static_cast<int32_t>(0xA0000000u | (module << 16) | 0x8000u | error);
}

// Module ids (also used in bind_endpoint).
enum pf_mod_id : uint32_t {
    PF_ID_VB = 1,
    PF_ID_SYS = 2,
    PF_ID_RGN = 3,
    PF_ID_VDEC = 5,
    PF_ID_VPSS = 7,
    PF_ID_VENC = 8,
    PF_ID_VO = 15,
    PF_ID_VI = 16,
    PF_ID_AIO = 20,
    PF_ID_AI = 21,
    PF_ID_AO = 22,
    PF_ID_AENC = 23,
    PF_ID_ADEC = 24,
    PF_ID_IVE = 0x1D,
    PF_ID_HDMI = 0x28,
    PF_ID_VGS = 0x2D,
    PF_ID_NPU = 0x33,
    PF_ID_MAU = 0x3E,
    PF_ID_VDA = 0x3F,
};

// Error numbers the stand-in gives.
enum pf_err_no : uint32_t {
    PF_ERR_INVALID_DEVID = 0x01,
    PF_ERR_INVALID_CHNID = 0x02,
    PF_ERR_ILLEGAL_PARAM = 0x07,
    PF_ERR_EXIST = 0x08,
    PF_ERR_UNEXIST = 0x09,
    PF_ERR_NULL_PTR = 0x0A,
    PF_ERR_NOT_CONFIG = 0x0B,
    PF_ERR_NOT_SUPPORT = 0x0C,
    PF_ERR_NOT_PERM = 0x0D,
    PF_ERR_NOMEM = 0x10,
    PF_ERR_NOBUF = 0x11,
    // Passed to pf_err with PF_ID_AI (21, or 0x15), this gives 0xA0158012.
    PF_ERR_BUF_EMPTY = 0x12,
    PF_ERR_BUF_FULL = 0x13,
    PF_ERR_NOTREADY = 0x14,
    PF_ERR_BUSY = 0x15,
    PF_ERR_TIMEOUT = 0x16,
};
