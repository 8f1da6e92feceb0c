// Parser of compiled network model images (.nmf). The image is outside
// input: every offset, length and count read from it is bounded before it is
// used, and every field is assembled from little-endian bytes.
#include <cstring>

#include <safe_mem_lib.h>
#include <safe_str_lib.h>

#include "common/vis_log.h"
#include "common/vis_status.h"
#include "npu/model/model_internal.h"
#include "npu/npu_model_api.h"

namespace
{

// The image must be longer than this. The length also serves as the smallest allowed param_offset
// and as the starting value of the running segment-information length.
constexpr uint32_t HEADER_LEN = NPU_MODEL_HEADER_LEN;
constexpr uint32_t MAX_ROI_POOL_NUM_IN_FILE = 4;
// The version test compares for equality with these two values, so raising MODEL_VERSION_MAX to 14
// would accept 11 and 14 but refuse 12 and 13.
constexpr uint32_t MODEL_VERSION_MIN = 11;
constexpr uint32_t MODEL_VERSION_MAX = 12;
constexpr uint32_t ARCH_VERSION = 13;
constexpr uint32_t MAX_PROPOSAL_FLAG = 64;
constexpr uint32_t NET_TYPE_SEQ = 2;
// Exclusive limit: net types 0, 1 and 2 pass, and 2 is NET_TYPE_SEQ, which changes how source node
// 0 and the destination nodes are read.
constexpr uint32_t NET_TYPE_NUM = 3;

uint8_t rd8(const uint8_t *p)
{
    return p[0];
}
// Bytes 0x34, 0x12 give 0x1234 on a host of either byte order. There is no bounds check here, so
// the caller must know that two bytes are readable at p.
uint16_t rd16(const uint8_t *p)
{
    return static_cast<uint16_t>(p[0] | p[1] << 8);
}
// Each byte is widened to uint32_t before its shift. Without that, a top byte of 0x80 or more
// would be shifted into the sign bit of an int. Byte-wise reading also means p needs no alignment.
uint32_t rd32(const uint8_t *p)
{
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
           static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

// The header fields the loader reads, taken out of the image first so that
// nothing is stored into the caller's record before the image is accepted.
struct npu_header {
    uint32_t checksum;
    uint32_t seg_info_offset;
    uint32_t tmp_buf_size;
    // Two decimal digits of model version followed by two of architecture version.
    uint8_t version_digits[4];
    uint8_t run_mode;
    uint8_t net_seg_num;
    uint32_t param_offset;
    uint32_t param_len;
    // Relative to param_offset, not to the start of the image: it is required to equal param_len,
    // and the table is read at param_offset + param_len.
    uint32_t layer_info_offset;
    uint32_t layer_info_len;
};

// Reads at fixed offsets up to byte 183, so h must point at a full header. Nothing is judged here;
// range tests come later in vis_npu_check_model_header and vis_npu_parse_model_header_info.
void decode_header(const uint8_t *h, npu_header *hdr)
{
    hdr->checksum = rd32(h + 0);
    hdr->seg_info_offset = rd32(h + 8);
    hdr->tmp_buf_size = rd32(h + 12);
    for (int i = 0; i < 4; ++i) {
        hdr->version_digits[i] = h[16 + i];
    }
    hdr->run_mode = rd8(h + 48);
    hdr->net_seg_num = rd8(h + 49);
    hdr->param_offset = rd32(h + 52);
    hdr->param_len = rd32(h + 56);
    hdr->layer_info_offset = rd32(h + 176);
    hdr->layer_info_len = rd32(h + 180);
}

// Names are fixed 32-byte fields that need not hold a NUL: the field is
// copied out first, so the bounded copy never looks past it.
void copy_name(char *dst, const uint8_t *src)
{
    char field[NPU_NODE_NAME_LEN];
    memcpy(field, src, sizeof field);
    // At most NPU_NODE_NAME_LEN - 1 characters are copied, which leaves room for the terminator. A
    // name that fills all 32 bytes therefore loses its last character.
    strncpy_s(dst, NPU_NODE_NAME_LEN, field, NPU_NODE_NAME_LEN - 1);
    dst[NPU_NODE_NAME_LEN - 1] = '\0';
}

// Carried from segment to segment while the segment information is read.
struct seg_cursor {
    uint64_t pos;          // P: image offset of the segment's npu_seg_info
    uint64_t info_len;     // L: segment-information length, counted from byte 192
    uint64_t layer_pos;    // Q: offset into the layer-information table
    uint32_t roi_pool_idx; // total_roipool_idx
};

// Size of one segment's records, laid out as the fixed part, source nodes, destination nodes, ROI
// nodes and an optional prior-box record. With 1 source, 2 destinations, 1 ROI and the flag set,
// that is NPU_SEG_INFO_LEN + 3 node records + 1 ROI record + NPU_PRIOR_BOX_INFO_LEN. The bounds
// check and the step to the next segment both use it, so a change in layout must be made here and
// in the parsers together.
uint64_t seg_records_len(const npu_seg *seg)
{
    uint64_t len = NPU_SEG_INFO_LEN + uint64_t(NPU_NODE_INFO_LEN) * (seg->src_num + seg->dst_num) +
                   uint64_t(NPU_ROI_NODE_INFO_LEN) * seg->roi_pool_num;
    if (seg->proposal_flag & NPU_PROPOSAL_FLAG_PRIOR_BOX) {
        len += NPU_PRIOR_BOX_INFO_LEN;
    }
    return len;
}

// Establishes the layout the rest of the loader relies on: header, segment information below
// param_offset, param_len bytes of parameters, then the layer table directly behind them, all
// inside size bytes.
uint32_t vis_npu_check_model_header(const npu_header *hdr, uint32_t size)
{
    const uint32_t err = VIS_NPU_ERR_ILLEGAL_PARAM;
    if (hdr->param_offset < HEADER_LEN) {
        NPU_LOG("Error(%#x): npu_header->param_offset(%u) is less than %u!\n", err, hdr->param_offset,
                HEADER_LEN);
        return err;
    }
    if (hdr->param_len == 0) {
        NPU_LOG("Error(%#x): npu_header->param_len(%u) is 0!\n", err, 0u);
        return err;
    }
    // This equality leaves no gap between parameters and layer table, which lets the end of the
    // image be computed below as a plain sum of three fields.
    if (hdr->layer_info_offset != hdr->param_len) {
        NPU_LOG("Error(%#x): npu_header->cfg_offset.layer_info_offset(%u) should be %u!\n", err,
                hdr->layer_info_offset, hdr->param_len);
        return err;
    }
    // At least one whole layer record must be present.
    if (hdr->layer_info_len < NPU_LAYER_INFO_LEN) {
        NPU_LOG("Error(%#x): npu_header->cfg_offset.layer_info_len(%u) can't be less than %u!\n", err,
                hdr->layer_info_len, NPU_LAYER_INFO_LEN);
        return err;
    }
    // Summed in 64 bits because the fields can be near the 32-bit limit: param_offset 0xFFFFFF00
    // plus param_len 0x200 would wrap to 0x100 and pass the size test. A buffer larger than the
    // sum is accepted.
    const uint64_t end = uint64_t(hdr->param_offset) + hdr->param_len + hdr->layer_info_len;
    if (end > size) {
        NPU_LOG("Error(%#x): model_buf->size(%u) can't be less than %llu!\n", err, size,
                static_cast<unsigned long long>(end));
        return err;
    }
    return 0;
}

// Runs in a fixed order: decode, check the layout, verify the checksum, and then fill the model.
// The caller must already have checked that the buffer is longer than HEADER_LEN, since that many
// bytes are copied first.
uint32_t vis_npu_parse_model_header_info(const vis_mem_info *model_buf, const uint8_t *image, npu_header *hdr,
                                         npu_model *model)
{
    const uint32_t err = VIS_NPU_ERR_ILLEGAL_PARAM;
    uint8_t raw[HEADER_LEN];
    if (memcpy_s(raw, sizeof raw, image, HEADER_LEN) != 0) {
        NPU_LOG("Error(%#x): set header failed!\n", err);
        return err;
    }
    decode_header(raw, hdr);
    if (vis_npu_check_model_header(hdr, model_buf->size) != 0) {
        NPU_LOG("Error(%#x): vis_npu_check_model_header failed!\n", err);
        return err;
    }
    // Bounded by the size test above.
    const size_t covered = size_t(hdr->param_offset) + hdr->param_len;
    // The first four bytes hold the expected checksum and are left out of the sum. With
    // param_offset 256 and param_len 1000, covered is 1256 and the sum runs over the 1252 bytes
    // from 4 to 1255. The layout check must come first, as it keeps this range inside the buffer.
    if (vis_npu_model_checksum(image + 4, covered - 4) != hdr->checksum) {
        NPU_LOG("Error(%#x): check model buf failed!\n", err);
        return err;
    }
    // The caller's record is untouched until this point; a failure after it leaves the record
    // cleared or partly filled. Clearing also gives fields that are set conditionally, such as
    // prior_box_num, a value of zero.
    if (memset_s(model, sizeof(*model), 0, sizeof(*model)) != 0) {
        NPU_LOG("Error(%#x): clear model failed!\n", err);
        return err;
    }
    // Digits 1, 2, 1, 3 give model version 12 and architecture version 13.
    model->model_version = 10u * hdr->version_digits[0] + hdr->version_digits[1];
    model->arch_version = 10u * hdr->version_digits[2] + hdr->version_digits[3];
    if (model->model_version != MODEL_VERSION_MIN && model->model_version != MODEL_VERSION_MAX) {
        NPU_LOG("Error(%#x): model_version(%u) of input model should be %u or %u!\n", err,
                model->model_version, MODEL_VERSION_MIN, MODEL_VERSION_MAX);
        return err;
    }
    if (model->arch_version != ARCH_VERSION) {
        NPU_LOG("Error(%#x): arch_version(%u) of input model should be %u!\n", err, model->arch_version,
                ARCH_VERSION);
        return err;
    }
    model->run_mode = hdr->run_mode;
    if (model->run_mode != 0) {
        NPU_LOG("Error(%#x): the run_mode(%d) of input model should be %d!\n", err,
                static_cast<int>(model->run_mode), 0);
        return err;
    }
    model->net_seg_num = hdr->net_seg_num;
    // The count bounds the index into model->seg for the whole segment loop, so it has to be
    // settled before any segment is parsed.
    if (model->net_seg_num == 0 || model->net_seg_num > NPU_MAX_SEG_NUM) {
        NPU_LOG("Error(%#x): the net_seg_num(%u) of input model should be (0,%u]!\n", err, model->net_seg_num,
                NPU_MAX_SEG_NUM);
        return err;
    }
    model->tmp_buf_size = hdr->tmp_buf_size;
    if (model->tmp_buf_size == 0) {
        NPU_LOG("Error(%#x): the tmp_buf_size(%u) of input model can't be 0!\n", err, 0u);
        return err;
    }
    return 0;
}

// Checks one segment's instruction range against the header. Both ends are strict: an offset equal
// to param_offset is refused, and so is a range that reaches layer_info_offset.
uint32_t vis_npu_check_seg_instr_info(uint32_t s, const npu_seg *seg, const npu_header *hdr)
{
    const uint32_t err = VIS_NPU_ERR_ILLEGAL_PARAM;
    if (seg->instr_offset <= hdr->param_offset || seg->instr_offset >= hdr->layer_info_offset) {
        NPU_LOG("Error(%#x): model->seg[%u].instr_offset(%u) must be (%u, %u)!\n", err, s, seg->instr_offset,
                hdr->param_offset, hdr->layer_info_offset);
        return err;
    }
    if (seg->instr_len == 0) {
        NPU_LOG("Error(%#x): model->seg[%u].instr_len(%u) is 0!\n", err, s, 0u);
        return err;
    }
    if (seg->instr_offset % NPU_ADDR_ALIGN != 0) {
        NPU_LOG("Error(%#x): model->seg[%u].instr_offset(%u) must be %u bytes aligned!\n", err, s,
                seg->instr_offset, NPU_ADDR_ALIGN);
        return err;
    }
    // Widened to 64 bits so the sum can't wrap. With layer_info_offset 4096 and instr_offset 2048,
    // a length of 2048 gives 4096 and is refused, while 2032 gives 4080 and passes this test.
    if (uint64_t(seg->instr_offset) + seg->instr_len >= hdr->layer_info_offset) {
        NPU_LOG(
            "Error(%#x): model->seg[%u].instr_offset(%u) + model->seg[%u].instr_len(%u) should be less than "
            "%u!\n",
            err, s, seg->instr_offset, s, seg->instr_len, hdr->layer_info_offset);
        return err;
    }
    return 0;
}

// Adds the segment's full record length to the running total, then tests both that total and the
// segment's own position against param_offset. It must run once per segment, because each call
// increases info_len.
uint32_t vis_npu_check_seg_info_length(uint32_t s, const npu_seg *seg, const npu_header *hdr, seg_cursor *cur)
{
    const uint32_t err = VIS_NPU_ERR_ILLEGAL_PARAM;
    const uint64_t len = seg_records_len(seg);
    cur->info_len += len;
    if (cur->info_len > hdr->param_offset) {
        NPU_LOG("Error(%#x): seg info length(%u) is greater than param_offset(%u)!\n", err,
                static_cast<uint32_t>(cur->info_len), hdr->param_offset);
        return err;
    }
    // The records are read from P, which the header sets apart from L.
    if (cur->pos + len > hdr->param_offset) {
        NPU_LOG("Error(%#x): %u-th seg info(%u) + %u is greater than param_offset %u!\n", err, s,
                static_cast<uint32_t>(cur->pos), static_cast<uint32_t>(len), hdr->param_offset);
        return err;
    }
    return 0;
}

// Reads the fixed part of segment s and bounds its counts. On success, all node, ROI and prior-box
// records of the segment are known to end at or before param_offset, so the later parsing steps
// read them without further range tests.
uint32_t vis_npu_parse_seg_header_info(uint32_t s, const uint8_t *image, const npu_header *hdr,
                                       seg_cursor *cur, npu_model *model)
{
    const uint32_t err = VIS_NPU_ERR_ILLEGAL_PARAM;
    // Only the fixed part can be tested yet, since the counts that give the full length are inside
    // it. Both tests must pass before the first read from p.
    if (cur->info_len + NPU_SEG_INFO_LEN > hdr->param_offset) {
        NPU_LOG("Error(%#x): %u-th seg info header(%u) is greater than param_offset %u!\n", err, s,
                static_cast<uint32_t>(cur->info_len + NPU_SEG_INFO_LEN), hdr->param_offset);
        return err;
    }
    if (cur->pos + NPU_SEG_INFO_LEN > hdr->param_offset) {
        NPU_LOG("Error(%#x): %u-th seg info(%u) + %u is greater than param_offset %u!\n", err, s,
                static_cast<uint32_t>(cur->pos), NPU_SEG_INFO_LEN, hdr->param_offset);
        return err;
    }
    const uint8_t *p = image + cur->pos;
    npu_seg *seg = &model->seg[s];
    seg->net_type = rd8(p + 0);
    seg->src_num = rd8(p + 1);
    seg->dst_num = rd8(p + 2);
    seg->roi_pool_num = rd8(p + 3);
    seg->max_step = rd16(p + 4);
    seg->proposal_flag = rd8(p + 6);
    seg->instr_offset = rd32(p + 8);
    seg->instr_len = rd32(p + 12);
    if (seg->net_type >= NET_TYPE_NUM) {
        NPU_LOG("Error(%#x): model->seg[%u].net_type(%d) should be [%d,%d)!\n", err, s,
                static_cast<int>(seg->net_type), 0, static_cast<int>(NET_TYPE_NUM));
        return err;
    }
    // The node counts are single bytes and can be as high as 255; these limits keep the later
    // loops inside the src_node and dst_node arrays.
    if (seg->src_num > NPU_MAX_SRC_NODE_NUM) {
        NPU_LOG("Error(%#x): model->seg[%u].src_num(%u) can't be greater than %u!\n", err, s,
                static_cast<uint32_t>(seg->src_num), NPU_MAX_SRC_NODE_NUM);
        return err;
    }
    if (seg->dst_num > NPU_MAX_DST_NODE_NUM) {
        NPU_LOG("Error(%#x): model->seg[%u].dst_num(%u) can't be greater than %u!\n", err, s,
                static_cast<uint32_t>(seg->dst_num), NPU_MAX_DST_NODE_NUM);
        return err;
    }
    if (seg->roi_pool_num > MAX_ROI_POOL_NUM_IN_FILE) {
        NPU_LOG("Error(%#x): model->seg[%u].roi_pool_num(%u) can't be greater than %u!\n", err, s,
                static_cast<uint32_t>(seg->roi_pool_num), MAX_ROI_POOL_NUM_IN_FILE);
        return err;
    }
    // A segment lists its ROI pooling layers in roi_idx, which has room for two.
    if (seg->roi_pool_num > NPU_SEG_ROI_IDX_NUM) {
        NPU_LOG("Error(%#x): model->seg[%u].roi_pool_num(%u) can't be greater than %u!\n", err, s,
                static_cast<uint32_t>(seg->roi_pool_num), NPU_SEG_ROI_IDX_NUM);
        return err;
    }
    if (seg->max_step > NPU_MAX_STEP) {
        NPU_LOG("Error(%#x): model->seg[%u].max_step(%u) can't be greater than %u!\n", err, s,
                static_cast<uint32_t>(seg->max_step), NPU_MAX_STEP);
        return err;
    }
    if (seg->proposal_flag > MAX_PROPOSAL_FLAG) {
        NPU_LOG("Error(%#x): model->seg[%u].proposal_flag(%u) can't be greater than %u!\n", err, s,
                seg->proposal_flag, MAX_PROPOSAL_FLAG);
        return err;
    }
    if (vis_npu_check_seg_instr_info(s, seg, hdr) != 0) {
        NPU_LOG("Error(%#x): vis_npu_check_seg_instr_info failed!\n", err);
        return err;
    }
    // Done last because the length is computed from the counts and proposal_flag stored above, by
    // now within their limits.
    if (vis_npu_check_seg_info_length(s, seg, hdr, cur) != 0) {
        NPU_LOG("Error(%#x): vis_npu_check_seg_info_length failed!\n", err);
        return err;
    }
    return 0;
}

// Input image type codes to blob types; -1 for the refused codes.
int src_type_of(uint16_t code)
{
    switch (code) {
    case 0:
        return VIS_BLOB_TYPE_S32;
    case 1:
        return VIS_BLOB_TYPE_U8;
    case 3:
        return VIS_BLOB_TYPE_YVU420SP;
    case 5:
        return VIS_BLOB_TYPE_YVU422SP;
    default:
        return -1;
    }
}

// Fills the source nodes of segment s. The type is decided in steps where a later match replaces
// an earlier one: image code, then vector mode, then sequence, then detection output. Reordering
// these tests would change the result for records that match more than one. With src_num 0 nothing
// is read.
uint32_t vis_npu_parse_src_node_info(uint32_t s, const uint8_t *image, const seg_cursor *cur,
                                     npu_model *model)
{
    const uint32_t err = VIS_NPU_ERR_ILLEGAL_PARAM;
    npu_seg *seg = &model->seg[s];
    for (uint32_t i = 0; i < seg->src_num; ++i) {
        const uint8_t *rec = image + cur->pos + NPU_SEG_INFO_LEN + uint64_t(NPU_NODE_INFO_LEN) * i;
        npu_node *node = &seg->src_node[i];
        const uint32_t height = rd32(rec + 0), width = rd32(rec + 4), chn = rd32(rec + 8);
        const uint16_t mode = rd16(rec + 12), data_type = rd16(rec + 14);
        const uint8_t data_kind = rd8(rec + 49);
        node->shape.whc.width = width;
        node->shape.whc.height = height;
        node->shape.whc.chn = chn;
        const int type = src_type_of(data_type);
        // The image code is checked even where the type is replaced further down, so a vector or
        // sequence node with a refused code still fails the load.
        if (type < 0) {
            NPU_LOG("Error(%#x), the image type(%d) is not supported, image type can't be {%d, %d, %d}!\n",
                    err, static_cast<int>(data_type), 2, 4, 6);
            return err;
        }
        node->type = static_cast<uint32_t>(type);
        // Vector nodes swap width and channels: a record with width 1 and chn 10 becomes whc.width
        // 10 and whc.chn 1. Height is kept.
        if (mode == 1) {
            node->type = VIS_BLOB_TYPE_VEC_S32;
            node->shape.whc.width = chn;
            node->shape.whc.chn = width;
        }
        // Only the first source node of a sequence network is the sequence itself; its dimension
        // comes from the channel field. Further source nodes keep the type chosen above.
        if (i == 0 && seg->net_type == NET_TYPE_SEQ) {
            node->type = VIS_BLOB_TYPE_SEQ_S32;
            node->shape.dim = chn;
        }
        copy_name(node->name, rec + 16);
        if (data_kind == 4 || data_kind == 5) {
            node->type = VIS_BLOB_TYPE_DETECT_OUT;
        }
    }
    return 0;
}

// Searches forward through the layer table for the next record whose byte 17 is 1 and returns the
// id stored in it. The position is kept in the cursor across nodes and segments, so the n-th
// destination node of the model gets the n-th matching record. If those bytes are 0, 1, 0, 1, the
// first two nodes take records 1 and 3 (counted from 0) and a third node fails.
uint32_t vis_npu_parse_dst_node_id(const uint8_t *layer_table, const npu_header *hdr, seg_cursor *cur,
                                   uint32_t *node_id)
{
    const uint32_t err = VIS_NPU_ERR_ILLEGAL_PARAM;
    for (;;) {
        // A whole record must fit, so a partial one at the end of the table is never read. This is
        // also what ends the loop when no match is left.
        if (cur->layer_pos + NPU_LAYER_INFO_LEN > hdr->layer_info_len) {
            NPU_LOG("Error(%#x), layer_info_offset(%u) + %u is greater than layer_info_len(%u)!\n", err,
                    static_cast<uint32_t>(cur->layer_pos), NPU_LAYER_INFO_LEN, hdr->layer_info_len);
            return err;
        }
        const uint8_t *rec = layer_table + cur->layer_pos;
        // Advanced before the test, so a matching record is consumed too and the next call starts
        // behind it.
        cur->layer_pos += NPU_LAYER_INFO_LEN;
        if (rd8(rec + 17) == 1) {
            *node_id = rd16(rec + 26);
            return 0;
        }
    }
}

// Fills the destination nodes of segment s, joining two sources: shape, type and name from the
// segment's node records, and node_id from the layer table. Segments and nodes must be visited in
// file order, or ids would go to the wrong nodes.
uint32_t vis_npu_parse_dst_node_info(uint32_t s, const uint8_t *image, const npu_header *hdr, seg_cursor *cur,
                                     npu_model *model)
{
    const uint32_t err = VIS_NPU_ERR_ILLEGAL_PARAM;
    npu_seg *seg = &model->seg[s];
    const uint8_t *layer_table = image + hdr->param_offset + hdr->param_len;
    for (uint32_t j = 0; j < seg->dst_num; ++j) {
        // Destination records follow the source records, so the index starts at src_num.
        const uint8_t *rec =
            image + cur->pos + NPU_SEG_INFO_LEN + uint64_t(NPU_NODE_INFO_LEN) * (seg->src_num + j);
        npu_node *node = &seg->dst_node[j];
        if (vis_npu_parse_dst_node_id(layer_table, hdr, cur, &node->node_id) != 0) {
            NPU_LOG("Error(%#x), %u-th node, vis_npu_parse_dst_node_id failed!\n", err, j);
            return err;
        }
        const uint32_t height = rd32(rec + 0), width = rd32(rec + 4), chn = rd32(rec + 8);
        const uint16_t mode = rd16(rec + 12), data_type = rd16(rec + 14);
        const uint8_t report_kind = rd8(rec + 48), data_kind = rd8(rec + 49);
        // In a sequence network the size is taken from the height field. Data type 1 keeps it as a
        // sequence dimension; other data types make a vector of that width, with height and
        // channels set to 1.
        if (seg->net_type == NET_TYPE_SEQ) {
            if (mode != 1) {
                NPU_LOG("Error(%#x),if net type is %d, the %u-th report data should be tensor!\n", err,
                        static_cast<int>(NET_TYPE_SEQ), j);
                return err;
            }
            if (data_type == 1) {
                node->type = VIS_BLOB_TYPE_SEQ_S32;
                node->shape.dim = height;
            } else {
                node->type = VIS_BLOB_TYPE_VEC_S32;
                node->shape.whc.width = height;
                node->shape.whc.height = 1;
                node->shape.whc.chn = 1;
            }
        } else {
            node->shape.whc.height = height;
            node->shape.whc.width = width;
            node->shape.whc.chn = chn;
            // Mode 1 keeps the shape as stored. Report kind 4 is tested before data kind, so a
            // detection output stays one even when data_kind is 1.
            if (mode == 1) {
                node->type = VIS_BLOB_TYPE_S32;
                if (report_kind == 4) {
                    node->type = VIS_BLOB_TYPE_DETECT_OUT;
                } else if (data_kind == 1) {
                    node->type = VIS_BLOB_TYPE_U16;
                }
            } else if (mode == 0) {
                node->type = VIS_BLOB_TYPE_VEC_S32;
                node->shape.whc.chn = width;
                node->shape.whc.width = chn;
                if (report_kind == 4) {
                    node->type = VIS_BLOB_TYPE_DETECT_OUT;
                } else if (data_kind == 1) {
                    node->type = VIS_BLOB_TYPE_S16;
                }
            } else {
                NPU_LOG("Error(%#x), report node mode shoule be 0 or 1!\n", err);
                return err;
            }
        }
        copy_name(node->name, rec + 16);
    }
    return 0;
}

// ROI records go into one table shared by the whole model, and each segment keeps the table
// indexes of its own entries. If segment 0 has one ROI layer and segment 1 has two, segment 1 gets
// roi_idx {1, 2}.
uint32_t vis_npu_parse_roi_node_info(uint32_t s, const uint8_t *image, seg_cursor *cur, npu_model *model)
{
    const uint32_t err = VIS_NPU_ERR_ILLEGAL_PARAM;
    npu_seg *seg = &model->seg[s];
    // roi_pool_num is at most NPU_SEG_ROI_IDX_NUM here (segment header step).
    for (uint32_t k = 0; k < seg->roi_pool_num; ++k) {
        const uint8_t *rec = image + cur->pos + NPU_SEG_INFO_LEN +
                             uint64_t(NPU_NODE_INFO_LEN) * (seg->src_num + seg->dst_num) +
                             uint64_t(NPU_ROI_NODE_INFO_LEN) * k;
        // The per-segment limit doesn't bound the total over all segments, so the shared index
        // needs its own test before it is used on roi_info.
        if (cur->roi_pool_idx >= NPU_MAX_ROI_NUM) {
            NPU_LOG("Error(%#x), total_roipool_idx %u should be less than %u", err, cur->roi_pool_idx,
                    NPU_MAX_ROI_NUM);
            return err;
        }
        seg->roi_idx[k] = cur->roi_pool_idx;
        npu_roi_info *roi = &model->roi_info[cur->roi_pool_idx];
        roi->spatial_scale = rd32(rec + 0);
        roi->src_height = rd32(rec + 4);
        roi->src_width = rd32(rec + 8);
        roi->bbox_max_num = rd32(rec + 12);
        roi->dst_height = rd32(rec + 16);
        roi->dst_width = rd32(rec + 20);
        roi->src_map_num = rd32(rec + 24);
        roi->dst_map_num = rd32(rec + 28);
        roi->blk_num = rd32(rec + 32);
        roi->blk_max_height = rd32(rec + 36);
        roi->norm_width_ram_offset = rd32(rec + 40);
        roi->norm_height_ram_offset = rd32(rec + 44);
        roi->total_width_ram_offset = rd32(rec + 48);
        roi->total_height_ram_offset = rd32(rec + 52);
        roi->norm_ping_pong_mode_en = rd8(rec + 56);
        roi->high_precision_en = rd8(rec + 57);
        roi->roi_pool_type = rd8(rec + 58);
        roi->total_ping_pong_mode_en = rd8(rec + 59);
        copy_name(roi->name, rec + 64);
        cur->roi_pool_idx++;
    }
    return 0;
}

} // namespace

// Checks the arguments without reading the image or the model's contents. Null pointers give
// VIS_NPU_ERR_NULL_PTR, bad addresses VIS_NPU_ERR_ILLEGAL_PARAM. The buffer size is left to the
// loader.
uint32_t vis_npu_check_load_model_param_user(const vis_mem_info *model_buf, const npu_model *model)
{
    if (model == nullptr) {
        NPU_LOG("Error(%#x): model is PF_NULL!\n", VIS_NPU_ERR_NULL_PTR);
        return VIS_NPU_ERR_NULL_PTR;
    }
    if (model_buf == nullptr) {
        NPU_LOG("Error(%#x): model_buf is PF_NULL!\n", VIS_NPU_ERR_NULL_PTR);
        return VIS_NPU_ERR_NULL_PTR;
    }
    if (model_buf->phys_addr == 0) {
        NPU_LOG("Error(%#x): model_buf->phys_addr can't be 0!\n", VIS_NPU_ERR_ILLEGAL_PARAM);
        return VIS_NPU_ERR_ILLEGAL_PARAM;
    }
    if (model_buf->virt_addr == 0) {
        NPU_LOG("Error(%#x): model_buf->virt_addr can't be 0!\n", VIS_NPU_ERR_ILLEGAL_PARAM);
        return VIS_NPU_ERR_ILLEGAL_PARAM;
    }
    if (model_buf->phys_addr % NPU_ADDR_ALIGN != 0) {
        NPU_LOG("Error(%#x),model_buf->phys_addr(%llu) must be %u byte aligned\n", VIS_NPU_ERR_ILLEGAL_PARAM,
                static_cast<unsigned long long>(model_buf->phys_addr), NPU_ADDR_ALIGN);
        return VIS_NPU_ERR_ILLEGAL_PARAM;
    }
    return 0;
}

// Loads a model from an image already in memory: arguments, header, each segment in turn, then a
// check of the finished record. Returns 0 on success. Inner steps log the exact cause and each
// caller adds its own line, so a failure reads in the log from the innermost step outwards.
uint32_t pf_mpi_vis_npu_load_model(const vis_mem_info *model_buf, npu_model *model)
{
    const uint32_t err = VIS_NPU_ERR_ILLEGAL_PARAM;
    uint32_t ret = vis_npu_check_load_model_param_user(model_buf, model);
    if (ret != 0) {
        NPU_LOG("Error(%#x): check model input param failed!\n", ret);
        return ret;
    }
    // Must precede the header parser, which copies HEADER_LEN bytes before it looks at any size.
    if (model_buf->size <= HEADER_LEN) {
        NPU_LOG("Error(%#x): model_buf->size(%u) must be greater than %u!\n", err, model_buf->size,
                HEADER_LEN);
        return err;
    }
    const uint8_t *image = reinterpret_cast<const uint8_t *>(static_cast<uintptr_t>(model_buf->virt_addr));

    npu_header hdr;
    if (vis_npu_parse_model_header_info(model_buf, image, &hdr, model) != 0) {
        NPU_LOG("Error(%#x): check model head info failed!\n", err);
        return err;
    }

    // Record position and running length start from different values, the header's seg_info_offset
    // and HEADER_LEN, but grow by the same amount per segment. The layer-table position and ROI
    // index start at 0 and are not reset between segments.
    seg_cursor cur = {hdr.seg_info_offset, HEADER_LEN, 0, 0};
    for (uint32_t s = 0; s < model->net_seg_num; ++s) {
        // The segment header comes first because the node and ROI steps depend on its counts and
        // on its length check.
        if (vis_npu_parse_seg_header_info(s, image, &hdr, &cur, model) != 0) {
            NPU_LOG("Error(%#x): parse %u-th seg head info failed!\n", err, s);
            return err;
        }
        if (vis_npu_parse_src_node_info(s, image, &cur, model) != 0) {
            NPU_LOG("Error(%#x): parse %u-th seg src node failed!\n", err, s);
            return err;
        }
        if (vis_npu_parse_dst_node_info(s, image, &hdr, &cur, model) != 0) {
            NPU_LOG("Error(%#x): parse %u-th seg dst node failed!\n", err, s);
            return err;
        }
        npu_seg *seg = &model->seg[s];
        if (seg->roi_pool_num != 0 && vis_npu_parse_roi_node_info(s, image, &cur, model) != 0) {
            NPU_LOG("Error(%#x): parse %u-th seg Roi node failed!\n", err, s);
            return err;
        }
        // End of the ROI records and start of the optional prior-box record. The flag tested below
        // is the one seg_records_len uses, so the record was already counted when the segment's
        // length was checked.
        const uint64_t roi_end = cur.pos + NPU_SEG_INFO_LEN +
                                 uint64_t(NPU_NODE_INFO_LEN) * (seg->src_num + seg->dst_num) +
                                 uint64_t(NPU_ROI_NODE_INFO_LEN) * seg->roi_pool_num;
        if (seg->proposal_flag & NPU_PROPOSAL_FLAG_PRIOR_BOX) {
            seg->prior_box_num = rd32(image + roi_end);
            seg->var_num = rd32(image + roi_end + 4);
        }
        // Moved only after all records of the segment are read, since the parsers above compute
        // their addresses from the segment's start.
        cur.pos += seg_records_len(seg);
    }

    // The base describes the parameter block inside the caller's buffer; nothing is copied. The
    // buffer must therefore stay in place for as long as the model is used.
    model->base.phys_addr = model_buf->phys_addr + hdr.param_offset;
    model->base.virt_addr = model_buf->virt_addr + hdr.param_offset;
    model->base.size = hdr.param_len;

    // Runs on the completed record, after base is set. Its error code is returned unchanged,
    // unlike the parsing steps above, whose failures are reported as VIS_NPU_ERR_ILLEGAL_PARAM.
    ret = vis_npu_check_model_user(model, 0);
    if (ret != 0) {
        NPU_LOG("Error(%#x), vis_npu_check_model_user failed!\n", ret);
        return ret;
    }
    return 0;
}
