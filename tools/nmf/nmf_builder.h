// Writes compiled network model images (.nmf) from a description in code:
// valid ones for tests, seeds and demos, and deliberately broken ones (any
// header value overridden, bytes patched before or after the checksum).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace nmf
{

// One input or output node record (64 bytes in the file).
struct NodeDesc {
    uint32_t height = 1;
    uint32_t width = 1;
    uint32_t chn = 1;
    uint16_t mode = 0;      // input: 1 vector; output: 1 tensor, 0 vector
    uint16_t data_type = 0; // input: image type code; output of a net_type 2 segment: 1 sequence
    std::string name;       // written into 32 bytes, truncated, not NUL-terminated when 32 long
    uint8_t report_kind = 0;
    uint8_t data_kind = 0;
};

// One ROI pooling record (112 bytes in the file), fields by name.
struct RoiDesc {
    uint32_t spatial_scale = 1;
    uint32_t src_height = 16;
    uint32_t src_width = 16;
    uint32_t bbox_max_num = 1;
    uint32_t dst_height = 8;
    uint32_t dst_width = 8;
    uint32_t src_map_num = 1;
    uint32_t dst_map_num = 1;
    uint32_t blk_num = 1;
    uint32_t blk_max_height = 1;
    uint32_t norm_width_ram_offset = 1;
    uint32_t norm_height_ram_offset = 1;
    uint32_t total_width_ram_offset = 1;
    uint32_t total_height_ram_offset = 1;
    uint8_t norm_ping_pong_mode_en = 0;
    uint8_t high_precision_en = 0;
    uint8_t roi_pool_type = 0;
    uint8_t total_ping_pong_mode_en = 0;
    std::string name;
};

// The prior-box record, written when bit 4 of proposal_flag is set.
struct PriorBoxDesc {
    uint32_t prior_box_num = 0;
    uint32_t var_num = 0;
};

struct SegDesc {
    uint8_t net_type = 0;
    uint16_t max_step = 0;
    uint8_t proposal_flag = 0;
    // Image offset of the instructions; by default laid out one after the
    // other from the first multiple of 16 above param_offset.
    std::optional<uint32_t> instr_offset;
    uint32_t instr_len = 16;
    std::vector<NodeDesc> src;
    std::vector<NodeDesc> dst;
    std::vector<RoiDesc> rois;
    PriorBoxDesc prior_box;
    // Counts written into the record in place of the vectors' sizes (the
    // records written still follow the vectors).
    std::optional<uint8_t> src_num, dst_num, roi_pool_num;
};

// One layer-information record (48 bytes).
struct LayerDesc {
    uint8_t is_report = 1;
    uint16_t node_id = 0;
};

// Raw bytes written over the image.
struct Patch {
    size_t offset = 0;
    std::vector<uint8_t> bytes;
};
Patch u8_at(size_t offset, uint8_t v);
Patch u16_at(size_t offset, uint16_t v);
Patch u32_at(size_t offset, uint32_t v);

// Header values written in place of the ones the layout gives; they change
// nothing about where records are placed.
struct HeaderOverride {
    std::optional<uint32_t> seg_info_offset, param_offset, param_len, layer_info_offset, layer_info_len;
    std::optional<uint8_t> net_seg_num, run_mode;
};

struct Desc {
    uint32_t tmp_buf_size = 1;
    uint8_t version_digits[4] = {1, 2, 1, 3}; // model 12, arch 13
    uint8_t run_mode = 0;
    std::vector<SegDesc> segs;
    // Placement: segment information from seg_info_offset (192); parameter
    // area at param_offset (default: the first multiple of 16 after the
    // segment information), param_len long (default: the content's size or
    // the smallest multiple of 16 past every segment's instructions).
    uint32_t seg_info_offset = 192;
    std::optional<uint32_t> param_offset;
    std::optional<uint32_t> param_len;
    std::vector<uint8_t> param; // parameter area content, zero-padded to param_len
    // Layer-information table; by default one reported layer per output node
    // of every segment, node_id counting from 0.
    std::optional<std::vector<LayerDesc>> layers;
    std::vector<uint8_t> tail; // bytes after the layer table
    HeaderOverride header;
    std::vector<Patch> patches;                // applied before the checksum is computed
    std::optional<uint32_t> checksum;          // written in place of the computed one
    std::vector<Patch> after_checksum_patches; // applied last
    std::optional<size_t> size;                // truncate or zero-extend the image to this size
};

// Where the records of a description land in its image.
struct Layout {
    struct Seg {
        size_t info = 0;
        std::vector<size_t> src, dst, rois;
        size_t prior_box = 0; // 0 when the segment has none
        uint32_t instr_offset = 0;
    };
    std::vector<Seg> segs;
    uint32_t seg_info_end = 0;
    uint32_t param_offset = 0;
    uint32_t param_len = 0;
    uint32_t layer_info_len = 0;
    size_t layer_table = 0;
    size_t size = 0; // before Desc::size applies
};

Layout layout(const Desc &d);
std::vector<uint8_t> build(const Desc &d);

// Field offsets inside the header and the records.
namespace off
{
constexpr size_t checksum = 0, seg_info_offset = 8, tmp_buf_size = 12, version = 16, run_mode = 48,
                 net_seg_num = 49, param_offset = 52, param_len = 56, layer_info_offset = 176,
                 layer_info_len = 180;
constexpr size_t seg_net_type = 0, seg_src_num = 1, seg_dst_num = 2, seg_roi_pool_num = 3, seg_max_step = 4,
                 seg_proposal_flag = 6, seg_instr_offset = 8, seg_instr_len = 12;
constexpr size_t node_height = 0, node_width = 4, node_chn = 8, node_mode = 12, node_data_type = 14,
                 node_name = 16, node_report_kind = 48, node_data_kind = 49;
constexpr size_t layer_is_report = 17, layer_node_id = 26;
} // namespace off

// The model checksum (reflected CRC-32, register started at 0, final
// complement) computed one byte per table step; independent of the loader's.
uint32_t checksum_bytewise(const uint8_t *data, size_t len);
// Recomputes and stores the checksum of an image, using its header's
// param_offset and param_len; false when they do not fit the image.
bool fix_checksum(std::vector<uint8_t> &image);

// Ready-made descriptions.
// The smallest image that loads: 768 bytes, one segment, a 1x1x1 tensor in
// and out.
Desc minimal_desc();
// The person detector: one segment, a 416x416x3 planar 8-bit image input,
// one detection output (type 7) with 80 channels, six rows of max_boxes.
Desc detector_desc(uint32_t max_boxes = 256);
// Three segments using every record kind: a sequence segment, a ROI pooling
// segment with prior boxes and variances, a vector/tensor segment with
// unreported layers in the layer table.
Desc multi_desc();
// Valid images and images that fail at different depths, named, for seed
// corpora: every record kind is reached from one of them.
std::vector<std::pair<std::string, Desc>> seed_descs();

} // namespace nmf
