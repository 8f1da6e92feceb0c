// Requests to the engine driver behind "/dev/npu". Each is a block in the
// caller's memory whose address is the third ioctl argument; the driver reads
// the records inside them byte for byte and writes back the words marked so.
#pragma once

#include <cstddef>
#include <cstdint>

#include "pf/vis_blob.h"

// _IOWR('M', number, size).
constexpr uint32_t NPU_IOC_FORWARD = 0xC6804D00u;
constexpr uint32_t NPU_IOC_QUERY = 0xC0184D01u;
constexpr uint32_t NPU_IOC_ADD_MEM_INFO = 0xC0184D02u;
constexpr uint32_t NPU_IOC_RM_MEM_INFO = 0xC0184D03u;

constexpr const char *NPU_DEV_PATH = "/dev/npu";
constexpr uint32_t NPU_MAX_FORWARD_BLOB_NUM = 16;

// What the driver is told about one segment: copied byte for byte into the
// forward request.
constexpr uint32_t NPU_MAX_THRESHOLD_NUM = 2; // entries one forward control carries

// Thresholds handed to the engine unchanged; the last two carry 12 fraction
// bits (4096 = 1.0).
struct npu_threshold {
    uint32_t word0; // 0 in every configuration
    uint32_t word1; // 0 in every configuration
    uint32_t nms_threshold;
    uint32_t conf_threshold;
};

struct npu_forward_ctrl {
    uint32_t src_num;       // input blobs (one more while a region segment runs)
    uint32_t dst_num;       // output blobs
    uint32_t threshold_num; // entries of threshold in use, 1 or 2
    uint32_t net_seg_id;    // the segment's index
    uint32_t npu_id;        // engine core
    npu_threshold threshold[NPU_MAX_THRESHOLD_NUM];
    uint32_t pad;
    vis_mem_info tmp_buf;  // the model's temporary buffer
    vis_mem_info task_buf; // this segment's task buffer
};

static_assert(sizeof(npu_threshold) == 16);
static_assert(sizeof(npu_forward_ctrl) == 104, "npu_forward_ctrl is copied into the forward request");
static_assert(offsetof(npu_forward_ctrl, src_num) == 0);
static_assert(offsetof(npu_forward_ctrl, dst_num) == 4);
static_assert(offsetof(npu_forward_ctrl, threshold_num) == 8);
static_assert(offsetof(npu_forward_ctrl, net_seg_id) == 12);
static_assert(offsetof(npu_forward_ctrl, npu_id) == 16);
static_assert(offsetof(npu_forward_ctrl, threshold) == 20);
static_assert(offsetof(npu_forward_ctrl, tmp_buf) == 56);
static_assert(offsetof(npu_forward_ctrl, task_buf) == 80);

struct npu_forward_request {
    uint32_t handle; // 0 on submission; the driver writes the task's handle
    uint32_t pad0;
    vis_blob src[NPU_MAX_FORWARD_BLOB_NUM];
    vis_blob dst[NPU_MAX_FORWARD_BLOB_NUM];
    npu_forward_ctrl forward_ctrl;
    uint32_t is_instant;
    uint32_t pad1;
    uint64_t model; // address of the caller's npu_model, read in place
};

static_assert(sizeof(npu_forward_request) == 1664);
static_assert(offsetof(npu_forward_request, handle) == 0);
static_assert(offsetof(npu_forward_request, src) == 8);
static_assert(offsetof(npu_forward_request, dst) == 776);
static_assert(offsetof(npu_forward_request, forward_ctrl) == 1544);
static_assert(offsetof(npu_forward_request, is_instant) == 1648);
static_assert(offsetof(npu_forward_request, model) == 1656);

struct npu_query_request {
    uint32_t npu_id;
    uint32_t handle;
    uint32_t is_block;
    uint32_t finish; // 0 on submission; written by the driver
    uint64_t reserved;
};

static_assert(sizeof(npu_query_request) == 24);
static_assert(offsetof(npu_query_request, npu_id) == 0);
static_assert(offsetof(npu_query_request, handle) == 4);
static_assert(offsetof(npu_query_request, is_block) == 8);
static_assert(offsetof(npu_query_request, finish) == 12);
static_assert(offsetof(npu_query_request, reserved) == 16);

// Add and remove memory information: the vis_mem_info layout.
using npu_mem_info_request = vis_mem_info;

static_assert(sizeof(npu_mem_info_request) == 24);

static_assert(NPU_IOC_FORWARD == (3u << 30 | sizeof(npu_forward_request) << 16 | 'M' << 8 | 0));
static_assert(NPU_IOC_QUERY == (3u << 30 | sizeof(npu_query_request) << 16 | 'M' << 8 | 1));
static_assert(NPU_IOC_ADD_MEM_INFO == (3u << 30 | sizeof(npu_mem_info_request) << 16 | 'M' << 8 | 2));
static_assert(NPU_IOC_RM_MEM_INFO == (3u << 30 | sizeof(npu_mem_info_request) << 16 | 'M' << 8 | 3));
