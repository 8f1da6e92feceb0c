// An NV21 frame in the platform's contiguous memory, described by a frame
// record as the processing group would hand it out.
#pragma once

#include <cstdint>
#include <cstring>

#include "pf/sys.h"
#include "pf/video_frame.h"

namespace vt
{

// Owns one block with w * h luma bytes followed by w * h / 2 bytes of V, U pairs; width and height
// should be even so that the pairs fill whole rows. If the allocation fails, px stays null and
// info stays zeroed, so check px before calling y(), u() or v().
struct Nv21Frame {
    video_frame_info info{};
    uint8_t *px = nullptr;
    uint32_t w, h;

    Nv21Frame(uint32_t width, uint32_t height, uint8_t Y = 16, uint8_t U = 128, uint8_t V = 128)
        : w(width), h(height)
    {
        // A 4x2 frame takes 12 bytes: 8 of luma and 4 of chroma.
        const uint32_t size = w * h * 3 / 2;
        uint64_t phys = 0;
        void *virt = nullptr;
        if (pf_mpi_sys_mmz_alloc(&phys, &virt, "test frame", nullptr, size) != 0) {
            return;
        }
        px = static_cast<uint8_t *>(virt);
        memset(px, Y, w * h);
        for (uint32_t i = 0; i < w * h / 2; i += 2) {
            px[w * h + i] = V;
            px[w * h + i + 1] = U;
        }
        info.width = w;
        info.height = h;
        info.pixel_format = PF_PIXEL_FORMAT_YVU_SEMIPLANAR_420;
        info.stride[0] = info.stride[1] = w;
        info.phys_addr[0] = phys;
        info.phys_addr[1] = phys + uint64_t{w} * h;
        info.virt_addr[0] = reinterpret_cast<uintptr_t>(virt);
        info.virt_addr[1] = info.virt_addr[0] + uint64_t{w} * h;
    }
    ~Nv21Frame()
    {
        if (px != nullptr) {
            pf_mpi_sys_mmz_free(info.phys_addr[0], px);
        }
    }
    // A copy would free the same block a second time.
    Nv21Frame(const Nv21Frame &) = delete;
    Nv21Frame &operator=(const Nv21Frame &) = delete;

    uint8_t y(uint32_t x, uint32_t yy) const { return px[yy * w + x]; }
    // Each 2x2 group of pixels shares one pair. In a 4x2 frame, (3, 1) finds V at 8 + 0 + 2 = 10
    // and U at 11.
    uint8_t v(uint32_t x, uint32_t yy) const { return px[w * h + (yy / 2) * w + (x & ~1u)]; }
    uint8_t u(uint32_t x, uint32_t yy) const { return px[w * h + (yy / 2) * w + (x & ~1u) + 1]; }
};

} // namespace vt
