// The frame record of the capture, processing and display path.
#pragma once

#include <cstddef>
#include <cstdint>

// 4:2:0 semi-planar, V before U (NV21): every frame of the road is in it.
constexpr uint32_t PF_PIXEL_FORMAT_YVU_SEMIPLANAR_420 = 28;

struct video_frame_info {
    uint32_t width;
    uint32_t height;
    uint32_t field;
    uint32_t pixel_format;
    uint32_t stride[3]; // bytes per row of each plane
    uint32_t pad0;
    uint64_t phys_addr[3];
    uint64_t virt_addr[3]; // 0 from the processing group: map the frame yourself
    uint64_t pts;          // time stamp, microseconds
    uint32_t time_ref;     // frame serial
    // How the platform finds the frame's pool block again on release.
    uint32_t pool_id;
    uint32_t blk_handle;
    uint32_t mod_id; // module that produced the frame
    uint8_t reserved[240 - 104];
};

static_assert(sizeof(video_frame_info) == 240, "video_frame_info is 240 bytes");
static_assert(offsetof(video_frame_info, width) == 0);
static_assert(offsetof(video_frame_info, height) == 4);
static_assert(offsetof(video_frame_info, pixel_format) == 12);
static_assert(offsetof(video_frame_info, stride) == 16);
static_assert(offsetof(video_frame_info, phys_addr) == 32);
static_assert(offsetof(video_frame_info, virt_addr) == 56);
static_assert(offsetof(video_frame_info, pts) == 80);
static_assert(offsetof(video_frame_info, time_ref) == 88);
