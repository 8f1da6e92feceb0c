// The point-sampling kernel against the plain model of libyuv's sampling
// (point_sample_cases.h), with nothing else linked: no test framework, no
// libyuv. It runs as a test on this machine, and is the check that can be
// built for another architecture and run under emulation where neither is
// at hand, e.g. (one command)
//   aarch64-linux-gnu-g++ -std=c++17 -O2 -static -Isrc -Itests/app
//     tests/app/point_sample_model_check.cpp src/app/frame_point_sample.cpp -o check
// then: qemu-aarch64 ./check
// The gtest suite holds the model itself to libyuv.
#include <cstdio>
#include <vector>

#include "app/frame_point_sample.h"
#include "point_sample_cases.h"

int main()
{
    vt::Xorshift rng(29);
    int ran = 0, declined = 0, failed = 0;
    for (const vt::PlaneSizes &s : vt::point_sample_cases()) {
        for (int32_t sb = 1; sb <= 2; ++sb) {
            const vt::PlaneSizes p = sb == 1 ? s : vt::PlaneSizes{s.sw / 2, s.sh / 2, s.dw / 2, s.dh / 2};
            if (p.sw < 1 || p.sh < 1 || p.dw < 1 || p.dh < 1) {
                continue;
            }
            std::vector<uint8_t> src(static_cast<size_t>(p.sw) * p.sh * sb);
            rng.fill(src);
            const size_t out_bytes = static_cast<size_t>(p.dw) * p.dh * sb;
            std::vector<uint8_t> want(out_bytes), got(out_bytes, 0x5A);
            std::vector<uint8_t> scratch(point_sample_scratch_bytes(p.dw * sb) + 4);
            vt::model_point_sample(src.data(), p.sw * sb, p.sw, p.sh, want.data(), p.dw * sb, p.dw, p.dh, sb);
            if (!point_sample_plane(src.data(), p.sw * sb, p.sw, p.sh, got.data(), p.dw * sb, p.dw, p.dh, sb,
                                    scratch.data())) {
                ++declined;
                if (got != std::vector<uint8_t>(out_bytes, 0x5A)) {
                    std::printf("declined but wrote: %dx%d -> %dx%d, %d-byte samples\n", p.sw, p.sh, p.dw,
                                p.dh, sb);
                    ++failed;
                }
                continue;
            }
            ++ran;
            if (got != want) {
                std::printf("differs: %dx%d -> %dx%d, %d-byte samples\n", p.sw, p.sh, p.dw, p.dh, sb);
                ++failed;
            }
        }
    }
    std::printf("point sampling: %d planes by the kernel, %d declined, %d wrong\n", ran, declined, failed);
    // A build whose kernel never runs has checked nothing.
    return failed == 0 && ran > 0 ? 0 : 1;
}
