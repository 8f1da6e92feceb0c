// The YOLO v1, v2 and v3 decoders on arbitrary network output and on
// headers that are sometimes wrong. Every blob, the work buffer and the
// result blobs get exactly the memory their headers describe, so any read
// or write past what the checks admitted shows under ASan.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "../support/fuzz_mem.h"
#include "../support/fuzz_quiet.h"
#include "decode/yolov1_decode.h"
#include "decode/yolov2_decode.h"
#include "decode/yolov3_decode.h"
#include "decode_yolo_input.h"

namespace
{

using decode_yolo_fuzz::Input;

// A larger buffer drops the input instead of being cut down, so header and memory never disagree.
// Sizes are unsigned, so one taken below zero wraps to a huge value and is dropped here as well.
constexpr uint64_t kMaxBytes = 8u << 20; // per buffer

// Memory for a header's extent, filled cyclically from the fuzz data.
struct Buffer {
    // Held as whole words, with the byte count rounded up to a multiple of four. The vector owns
    // the memory, so a Buffer must outlive the decode call that uses its address.
    std::vector<int32_t> words;
    FUZZ_NO_COVERAGE bool make(uint64_t bytes, const uint8_t *data, size_t size)
    {
        if (bytes > kMaxBytes) {
            return false;
        }
        words.resize((bytes + 3) / 4);
        uint8_t *p = reinterpret_cast<uint8_t *>(words.data());
        fuzz_mem::cycle(p, words.size() * 4, data, size);
        for (int32_t &w : words) {
            // On a little-endian host the swap makes the first input byte the most significant, so
            // its top bit picks the case. Set, the word is kept as a negative number of any size;
            // clear, it is folded into -32768 to 32767, so 0x00018010 becomes 32784 - 32768 = 16.
            uint32_t v = __builtin_bswap32(static_cast<uint32_t>(w));
            // Mostly moderate values, sometimes extremes.
            w = (v & 0x80000000u) ? static_cast<int32_t>(v) : static_cast<int32_t>(v % 65536) - 32768;
        }
        return true;
    }
    // An empty buffer gives a null address, which is how a zero extent reaches the decoder.
    uint64_t addr() { return words.empty() ? 0 : reinterpret_cast<uint64_t>(words.data()); }
};

// Rounds up to a multiple of 16: nine words are 36 bytes and become 48.
uint32_t align16(uint64_t v)
{
    return static_cast<uint32_t>((v + 15) / 16 * 16);
}

// Describes a single frame. The stride is in bytes, and fields not named here stay zero.
vis_blob blob(uint32_t type, uint64_t addr, uint32_t width, uint32_t height, uint32_t chn, uint32_t stride)
{
    vis_blob b;
    std::memset(&b, 0, sizeof b);
    b.type = type;
    b.stride = stride;
    b.virt_addr = addr;
    b.num = 1;
    b.shape.whc = {width, height, chn};
    return b;
}

// make() has to succeed before fill(), which takes the box and score widths from the memory
// actually held.
struct ResultBlobs {
    Buffer bbox, score, roi;
    bool make(const Input &in, uint32_t class_num, uint64_t total, const uint8_t *data, size_t size)
    {
        uint64_t n = class_num * total;
        // Bit 0 takes one word from the boxes and bit 1 one from the scores. Parsing yields 0, 5,
        // 6 or 7, so a nonzero value also has bit 2 set: 5 shortens the boxes and their stride, 6
        // the scores and the box stride, 7 all three.
        uint64_t w_bbox = 4 * n - (in.result_short % 2), w_score = n - (in.result_short / 2 % 2);
        return bbox.make(4 * w_bbox, data, size) && score.make(4 * w_score, data, size) &&
               roi.make(4ull * class_num, data, size);
    }
    // Bit 2 takes 16 bytes off the box stride, which leaves it below the row: 40 words need 160
    // bytes and get 144.
    void fill(const Input &in, vis_blob *bb, vis_blob *sc, vis_blob *rn, uint32_t class_num)
    {
        uint32_t wb = static_cast<uint32_t>(bbox.words.size());
        uint32_t ws = static_cast<uint32_t>(score.words.size());
        *bb = blob(VIS_BLOB_TYPE_BBOX, bbox.addr(), wb, 1, 1,
                   align16(4ull * wb) - (in.result_short & 4 ? 16 : 0));
        *sc = blob(VIS_BLOB_TYPE_S32, score.addr(), ws, 1, 1, align16(4ull * ws));
        *rn = blob(VIS_BLOB_TYPE_CLASS_NUM, roi.addr(), class_num, 1, 1, align16(4ull * class_num));
        // A stride wider than the memory is only a header value; widths are
        // what bound the writes.
    }
};

void run_yolov3(const Input &in, const uint8_t *data, size_t size)
{
    auto model = std::make_unique<npu_model>();
    auto param = std::make_unique<npu_param>();
    std::memset(model.get(), 0, sizeof *model);
    std::memset(param.get(), 0, sizeof *param);
    param->model = model.get();
    yolov3_sw_param sw;
    std::memset(&sw, 0, sizeof sw);
    sw.ori_img_width = in.img_w;
    sw.ori_img_height = in.img_h;
    sw.class_num = in.class_num;
    sw.bbox_num_each_grid = in.bbox_num;
    sw.conf_threshold = in.conf;
    sw.nms_threshold = in.nms;
    // Each box has four coordinates, an objectness value and one score per class: 3 classes and 3
    // boxes make 24 channels.
    uint32_t chn = (in.class_num + 5) * in.bbox_num;
    Buffer src[3];
    uint64_t map = 0, total = 0;
    for (uint32_t s = 0; s < 3; ++s) {
        sw.grid_num_width[s] = in.grid_w[s];
        sw.grid_num_height[s] = in.grid_h[s];
        for (uint32_t k = 0; k < 6; ++k) {
            // The same three anchors serve every scale, enlarged 1, 2 and 3 times.
            sw.bias[s][k] = static_cast<float>(in.bias[k]) * (s + 1);
        }
        // The extra row is in both the blob and its memory, while the model node below keeps the
        // grid's height. The two records then disagree without any read leaving the buffer.
        uint32_t h = in.grid_h[s] + in.height_delta[s];
        uint32_t w = in.grid_w[s];
        uint32_t stride = align16(4ull * w) + in.stride_extra;
        if (!src[s].make(static_cast<uint64_t>(chn) * h * stride, data, size)) {
            return;
        }
        param->seg_data[0].dst[s] = blob(VIS_BLOB_TYPE_S32, src[s].addr(), w, h, chn, stride);
        model->seg[0].dst_node[s].shape.whc = {w, in.grid_h[s], chn};
        // Takes the largest scale, not the sum, and leaves out stride padding; the boxes in total
        // are summed over all three.
        map = std::max<uint64_t>(map, 4ull * w * in.grid_h[s] * chn);
        total += static_cast<uint64_t>(w) * in.grid_h[s] * in.bbox_num;
    }
    Buffer work;
    ResultBlobs res;
    // With 2 x 2 grids, 2 boxes and 1 class, the largest map is 4 * 4 * 12 = 192 bytes and the 24
    // boxes add 864, so 1056 in all.
    if (!work.make(map + 36 * total - in.work_short, data, size) ||
        !res.make(in, in.class_num, total, data, size)) {
        return;
    }
    sw.get_result_tmp_buf.virt_addr = work.addr();
    sw.get_result_tmp_buf.size = static_cast<uint32_t>(work.words.size() * 4);
    res.fill(in, &sw.bbox, &sw.score, &sw.class_roi_num, in.class_num);
    (void)sample_vis_npu_yolov3_get_result(param.get(), &sw);
}

// Versions 1 and 2 have one grid, so only the first of the three parsed grids is used. Biases are
// left to the caller because version 1 sets none.
template <typename Sw> void fill_flat(Sw &sw, const Input &in)
{
    sw.ori_img_width = in.img_w;
    sw.ori_img_height = in.img_h;
    sw.class_num = in.class_num;
    sw.bbox_num_each_grid = in.bbox_num;
    sw.grid_num_width = in.grid_w[0];
    sw.grid_num_height = in.grid_h[0];
    sw.conf_threshold = in.conf;
    sw.nms_threshold = in.nms;
}

// Shared by versions 1 and 2, whose output is one flat row. len counts values while need counts
// bytes, and sw must already hold its scalars; only the buffers and blobs are set here.
template <typename Sw, typename Decode>
void run_flat(const Input &in, const uint8_t *data, size_t size, uint64_t len, uint64_t need, Sw &sw,
              Decode decode)
{
    auto param = std::make_unique<npu_param>();
    std::memset(param.get(), 0, sizeof *param);
    // Header and memory shrink together, so the blob is consistent in itself but too short for the
    // grid. A zero len wraps and the input is dropped.
    uint64_t width = len - in.height_delta[0]; // sometimes one short
    Buffer src, work;
    ResultBlobs res;
    uint64_t total = static_cast<uint64_t>(in.bbox_num) * in.grid_w[0] * in.grid_h[0];
    if (!src.make(4 * width, data, size) || !work.make(need - in.work_short, data, size) ||
        !res.make(in, in.class_num, total, data, size)) {
        return;
    }
    param->seg_data[0].dst[0] = blob(VIS_BLOB_TYPE_VEC_S32, src.addr(), static_cast<uint32_t>(width), 1, 1,
                                     align16(4 * width) + in.stride_extra);
    sw.get_result_tmp_buf.virt_addr = work.addr();
    sw.get_result_tmp_buf.size = static_cast<uint32_t>(work.words.size() * 4);
    res.fill(in, &sw.bbox, &sw.score, &sw.class_roi_num, in.class_num);
    (void)decode(param.get(), &sw);
}

} // namespace

FUZZ_QUIET_INITIALIZE()

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    Input in;
    if (!decode_yolo_fuzz::parse(data, size, &in)) {
        return 0;
    }
    const uint8_t *body = data + decode_yolo_fuzz::kHeaderLen;
    size_t body_size = size - decode_yolo_fuzz::kHeaderLen;
    // Widened to 64 bits so that the size products below are worked out without overflow.
    uint64_t b = in.bbox_num, c = in.class_num;
    uint64_t g = static_cast<uint64_t>(in.grid_w[0]) * in.grid_h[0];
    if (in.kind == 0) {
        run_yolov3(in, body, body_size);
    } else if (in.kind == 1) {
        yolov1_sw_param sw;
        std::memset(&sw, 0, sizeof sw);
        fill_flat(sw, in);
        // A cell has c class scores and five values per box. With c = 3, b = 2 and g = 4 that is
        // 52 values, and the work buffer takes 128 + 4 * (52 + 24) = 432 bytes.
        run_flat(in, body, body_size, (c + 5 * b) * g, 16 * g * b + 4 * ((5 * b + c) * g + c * g * b), sw,
                 sample_vis_npu_yolov1_get_result);
    } else {
        yolov2_sw_param sw;
        std::memset(&sw, 0, sizeof sw);
        fill_flat(sw, in);
        for (uint32_t k = 0; k < 10; ++k) {
            // Ten values come from six bytes, so entries 6 to 9 repeat entries 0 to 3. Dividing by
            // 8 gives anchors from 0 to 31.875 in steps of an eighth.
            sw.bias[k] = static_cast<float>(in.bias[k % 6]) / 8.0f;
        }
        // Here each box has its own class scores: c = 3, b = 2 and g = 4 give 8 * 4 * 2 = 64
        // values and 100 * 8 = 800 bytes of work buffer.
        run_flat(in, body, body_size, (c + 5) * g * b, (8 * c + 76) * g * b, sw,
                 sample_vis_npu_yolov2_get_result);
    }
    return 0;
}
