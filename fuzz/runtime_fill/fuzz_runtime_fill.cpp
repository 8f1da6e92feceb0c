// The input fill on arbitrary file contents and lengths, into blobs laid
// out as the parameter set-up lays them (memory exactly the recorded
// capacity), with headers or step counts optionally changed afterwards.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>
#include <vector>

#include "../support/fuzz_quiet.h"
#include "../support/input_file.h"
#include "common/person_box.h"
#include "runtime/npu_forward_pass.h"
#include "vis/sample_common_vis_mem.h"

person_box personBoxes[PERSON_BOX_MAX_NUM];
int32_t people_count = 0;

namespace
{

constexpr uint32_t kTypes[] = {0, 1, 2, 3, 4, 5, 8, 9};
constexpr size_t kHeaderLen = 8;
constexpr uint32_t kBlockSize = 4 * 4 * 16 * 256 + 4096; // the largest blob below, plus a canary
constexpr uint8_t kCanary = 0xCD;

uint32_t elem(uint32_t type)
{
    return type >= 1 && type <= 3 ? 1 : 4;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    fuzz_quiet::init(argc, argv);
    fuzz_input::open("fuzz_runtime_fill", "input.bgr");
    return 0;
}

// The lowest free descriptor: grows when a run leaves a file open.
static int lowest_free_fd()
{
    int fd = open("/dev/null", O_RDONLY);
    if (fd >= 0) {
        close(fd);
    }
    return fd;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < kHeaderLen) {
        return 0;
    }
    uint32_t type = kTypes[data[0] % 8];
    uint32_t tweak = data[0] >> 3; // header changes after set-up
    uint32_t width = 1 + data[1] % 64;
    uint32_t height = 1 + data[2] % 16;
    uint32_t chn = 1 + data[3] % 4;
    uint32_t num = 1 + data[4] % 4;
    uint32_t steps[4];
    for (uint32_t i = 0; i < 4; ++i) {
        steps[i] = (data[5 + i % 3] >> (i * 2)) % 16;
    }
    data += kHeaderLen;
    size -= kHeaderLen;

    if (type == 4 || type == 9) {
        height = 1;
        chn = 1;
    }
    vis_blob blob{};
    blob.type = type;
    blob.num = num;
    blob.stride = (width * elem(type) + 15) / 16 * 16;
    uint64_t capacity = 0;
    if (type == 5) {
        blob.shape.seq.dim = width;
        blob.shape.seq.virt_addr_step = reinterpret_cast<uint64_t>(steps);
        uint64_t total = 0;
        for (uint32_t i = 0; i < num; ++i) {
            total += steps[i];
        }
        capacity = total * blob.stride;
    } else {
        blob.shape.whc = {width, height, chn};
        capacity = static_cast<uint64_t>(num) * height * chn * blob.stride;
    }
    if (capacity == 0) {
        return 0; // the set-up refuses empty blobs
    }

    if (!fuzz_input::put(data, size)) {
        return 0;
    }

    // One block for every run, the blob at its start and a canary after the
    // blob's capacity: the arena's memory is not watched by ASan, so writes
    // past the blob are caught here.
    static uint64_t phys = 0, virt = 0;
    if (virt == 0 && sample_common_vis_malloc_cached("fuzz_fill", nullptr, &phys, &virt, kBlockSize) != 0) {
        return 0;
    }
    uint8_t *block = reinterpret_cast<uint8_t *>(virt);
    memset(block, kCanary, kBlockSize);
    blob.phys_addr = phys;
    blob.virt_addr = virt;

    // After set-up the record can change under the runtime: another type,
    // more channels or rows, or grown step counts.
    if (tweak & 1) {
        blob.type = kTypes[(tweak >> 1) % 8];
        if (blob.type == 5 && type != 5) {
            // A sequence header always names a step array; what a bad
            // pointer would read is the caller's fault, not the fill's.
            blob.shape.seq.dim = width;
            blob.shape.seq.virt_addr_step = reinterpret_cast<uint64_t>(steps);
        }
    }
    if ((tweak & 2) && blob.type != 5) {
        blob.shape.whc.chn += 1; // for a sequence this word is its step pointer
    }
    if (tweak & 4) {
        steps[0] += 3;
    }

    static npu_model model{};
    model.net_seg_num = 1;
    static npu_param param{};
    param.model = &model;
    param.seg_data[0].src[0] = blob;
    param.src_mem_size[0][0] = static_cast<uint32_t>(capacity);
    int fd_before = lowest_free_fd();
    (void)sample_common_vis_npu_fill_src_data(fuzz_input::path(), 0, 0, &param);
    if (lowest_free_fd() != fd_before) {
        __builtin_trap(); // the input file was left open
    }
    static uint8_t canary[kBlockSize];
    if (canary[0] != kCanary) {
        memset(canary, kCanary, sizeof canary);
    }
    if (memcmp(block + capacity, canary, kBlockSize - capacity) != 0) {
        __builtin_trap(); // the fill wrote past the blob's memory
    }
    return 0;
}
