// The detection-output blob check and the person collection on arbitrary
// headers and blob bytes. The blob's memory is exactly the count header
// plus channel 0's six rows, so any read past what the collection may read
// shows under ASan.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "../support/fuzz_mem.h"
#include "../support/fuzz_quiet.h"
#include "common/person_box.h"
#include "runtime/hw_detect_result.h"
#include "runtime/npu_forward_pass.h"

person_box personBoxes[PERSON_BOX_MAX_NUM];
int32_t people_count = 0;

namespace
{

struct Header {
    uint8_t chn_mode; // 0: one channel, 1: one per class, else the raw byte
    uint8_t class_num;
    uint8_t height;
    uint8_t skip_class0;
    uint8_t threshold; // / 255
    uint8_t num;
    uint16_t width;
    uint16_t stride;
};
constexpr size_t kHeaderLen = 10;

} // namespace

FUZZ_QUIET_INITIALIZE()

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < kHeaderLen) {
        return 0;
    }
    Header h;
    h.chn_mode = data[0];
    h.class_num = data[1];
    h.height = data[2];
    h.skip_class0 = data[3];
    h.threshold = data[4];
    h.num = data[5];
    std::memcpy(&h.width, data + 6, 2);
    std::memcpy(&h.stride, data + 8, 2);
    data += kHeaderLen;
    size -= kHeaderLen;

    uint32_t chn = h.chn_mode == 0 ? 1 : h.chn_mode == 1 ? h.class_num : h.chn_mode;
    uint64_t header_bytes = (static_cast<uint64_t>(chn) * 4 + 31) / 32 * 32;
    uint64_t mem_bytes = header_bytes + 6ull * h.stride;
    // Exactly the blob's bytes, so that a read past them shows.
    uint8_t *mem = static_cast<uint8_t *>(malloc(mem_bytes));
    if (mem == nullptr) {
        return 0;
    }
    fuzz_mem::cycle(mem, mem_bytes, data, size);

    vis_blob blob{};
    blob.type = 7;
    blob.num = h.num;
    blob.stride = h.stride;
    blob.virt_addr = reinterpret_cast<uint64_t>(mem);
    blob.shape.whc = {h.width, h.height, chn};

    people_count = -1;
    uint32_t ret =
        sample_common_vis_npu_print_hw_detect_result(&blob, h.class_num, h.skip_class0, h.threshold / 255.0f);
    if (ret != 0 && people_count != -1) {
        __builtin_trap(); // a refused blob must leave the list alone
    }
    if (ret == 0 && (people_count < 0 || people_count > static_cast<int32_t>(PERSON_BOX_MAX_NUM))) {
        __builtin_trap();
    }
    (void)sample_vis_npu_check_hw_blob(&blob);
    // The same header as a blob of another kind (not a sequence, whose
    // header would name a step array that is not there).
    vis_blob other = blob;
    other.type = h.skip_class0 % 17 == 5 ? 0 : h.skip_class0 % 17;
    (void)sample_vis_npu_check_hw_blob(&other);
    free(mem);
    return 0;
}
