/*
 * Turns a Desc into the bytes of a model image in two passes. layout() first computes where each
 * segment record, instruction range, parameter area and layer table goes; build() then fills a
 * zeroed buffer at those offsets. Header overrides, patches, the checksum, late patches and the
 * final resize follow in that order, and each step may overwrite what came before, which is how
 * inconsistent images are made on purpose. Writes go through put(), which clips at the end of the
 * buffer. The remaining functions supply ready-made descriptions.
 */
#include "nmf/nmf_builder.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace nmf
{

namespace
{

constexpr size_t kHeaderLen = 192;
constexpr size_t kSegInfoLen = 16;
constexpr size_t kNodeLen = 64;
constexpr size_t kRoiLen = 112;
constexpr size_t kPriorBoxLen = 32;
constexpr size_t kLayerLen = 48;
constexpr uint8_t kPriorBoxFlag = 0x10;

// Rounds up and leaves exact multiples alone: 336 stays 336 and 337 becomes 352. The 64-bit
// argument keeps the added 15 from wrapping for offsets near the 32-bit limit.
uint32_t align16(uint64_t v)
{
    return static_cast<uint32_t>((v + 15) / 16 * 16);
}

// Never grows the image: a write starting past the end is dropped and one crossing the end is cut
// short. Overridden offsets and patches can therefore point anywhere without writing outside the
// buffer.
void put(std::vector<uint8_t> &img, size_t at, const void *src, size_t n)
{
    if (n == 0 || at >= img.size()) {
        return;
    }
    std::memcpy(img.data() + at, src, std::min(n, img.size() - at));
}
void put8(std::vector<uint8_t> &img, size_t at, uint8_t v)
{
    put(img, at, &v, 1);
}
// Bytes are split by shifts, so the file is little-endian whatever the host's byte order.
void put16(std::vector<uint8_t> &img, size_t at, uint16_t v)
{
    const uint8_t b[2] = {uint8_t(v), uint8_t(v >> 8)};
    put(img, at, b, 2);
}
void put32(std::vector<uint8_t> &img, size_t at, uint32_t v)
{
    const uint8_t b[4] = {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
    put(img, at, b, 4);
}
// Unlike put(), this has no bounds check: the caller must make sure that at + 3 lies inside the
// image.
uint32_t get32(const std::vector<uint8_t> &img, size_t at)
{
    return uint32_t(img[at]) | uint32_t(img[at + 1]) << 8 | uint32_t(img[at + 2]) << 16 |
           uint32_t(img[at + 3]) << 24;
}
void put_name(std::vector<uint8_t> &img, size_t at, const std::string &name)
{
    // In a node record the byte after the 32 name bytes is report_kind, so a longer name would run
    // into it. Shorter names keep the buffer's zeros behind them.
    put(img, at, name.data(), std::min<size_t>(name.size(), 32));
}

// Has to agree with the record order walked in layout(), since the next segment starts where this
// length ends. The region segment of multi_desc() takes 16 + 64 * 4 + 112 * 2 + 32 = 528 bytes.
size_t seg_info_len(const SegDesc &s)
{
    size_t n = kSegInfoLen + kNodeLen * (s.src.size() + s.dst.size()) + kRoiLen * s.rois.size();
    if (s.proposal_flag & kPriorBoxFlag) {
        n += kPriorBoxLen;
    }
    return n;
}

std::vector<LayerDesc> default_layers(const Desc &d)
{
    std::vector<LayerDesc> layers;
    for (const SegDesc &s : d.segs) {
        for (size_t j = 0; j < s.dst.size(); ++j) {
            // The size is read before the new entry is added, so ids run 0, 1, 2 across all
            // segments.
            layers.push_back({1, static_cast<uint16_t>(layers.size())});
        }
    }
    // A description without outputs still gets one record, so the default table is never empty.
    if (layers.empty()) {
        layers.push_back({1, 0});
    }
    return layers;
}

void write_node(std::vector<uint8_t> &img, size_t at, const NodeDesc &n)
{
    put32(img, at + off::node_height, n.height);
    put32(img, at + off::node_width, n.width);
    put32(img, at + off::node_chn, n.chn);
    put16(img, at + off::node_mode, n.mode);
    put16(img, at + off::node_data_type, n.data_type);
    put_name(img, at + off::node_name, n.name);
    put8(img, at + off::node_report_kind, n.report_kind);
    put8(img, at + off::node_data_kind, n.data_kind);
}

void write_roi(std::vector<uint8_t> &img, size_t at, const RoiDesc &r)
{
    // The array order is the file order, four bytes each, so the 14 words fill bytes 0 to 55 and
    // the single-byte fields follow at 56. Inserting or moving an entry shifts every word after
    // it.
    const uint32_t words[] = {r.spatial_scale,
                              r.src_height,
                              r.src_width,
                              r.bbox_max_num,
                              r.dst_height,
                              r.dst_width,
                              r.src_map_num,
                              r.dst_map_num,
                              r.blk_num,
                              r.blk_max_height,
                              r.norm_width_ram_offset,
                              r.norm_height_ram_offset,
                              r.total_width_ram_offset,
                              r.total_height_ram_offset};
    for (size_t i = 0; i < std::size(words); ++i) {
        put32(img, at + 4 * i, words[i]);
    }
    put8(img, at + 56, r.norm_ping_pong_mode_en);
    put8(img, at + 57, r.high_precision_en);
    put8(img, at + 58, r.roi_pool_type);
    put8(img, at + 59, r.total_ping_pong_mode_en);
    put_name(img, at + 64, r.name);
}

void apply(std::vector<uint8_t> &img, const std::vector<Patch> &patches)
{
    // Patches run in list order, so where two overlap the later one wins.
    for (const Patch &p : patches) {
        put(img, p.offset, p.bytes.data(), p.bytes.size());
    }
}

const std::array<uint32_t, 256> &crc_table()
{
    // Built once, on first use. Each entry is its index pushed through eight single-bit steps:
    // index 128 shifts down to 1 in seven steps, and the eighth then yields 0xEDB88320.
    static const std::array<uint32_t, 256> table = [] {
        std::array<uint32_t, 256> t{};
        for (uint32_t i = 0; i < 256; ++i) {
            uint32_t c = i;
            for (int k = 0; k < 8; ++k) {
                c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            }
            t[i] = c;
        }
        return t;
    }();
    return table;
}

} // namespace

Patch u8_at(size_t offset, uint8_t v)
{
    return {offset, {v}};
}
Patch u16_at(size_t offset, uint16_t v)
{
    return {offset, {uint8_t(v), uint8_t(v >> 8)}};
}
Patch u32_at(size_t offset, uint32_t v)
{
    return {offset, {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)}};
}

uint32_t checksum_bytewise(const uint8_t *data, size_t len)
{
    const std::array<uint32_t, 256> &t = crc_table();
    // Because the register starts at 0 and table entry 0 is 0, leading zero bytes do not change
    // it. Empty input gives 0xFFFFFFFF.
    uint32_t reg = 0;
    for (size_t i = 0; i < len; ++i) {
        reg = t[(reg ^ data[i]) & 0xFF] ^ (reg >> 8);
    }
    return ~reg;
}

bool fix_checksum(std::vector<uint8_t> &image)
{
    if (image.size() < kHeaderLen) {
        return false;
    }
    // Added in 64 bits so that two large header values cannot wrap round to a small end that seems
    // to fit. An end below 4 is refused because end - 4 would underflow.
    uint64_t end = uint64_t(get32(image, off::param_offset)) + get32(image, off::param_len);
    if (end < 4 || end > image.size()) {
        return false;
    }
    // The range skips the first four bytes, where the checksum itself is stored. It stops at the
    // end of the parameter area, so changes to the layer table or the tail leave the checksum as
    // it is.
    put32(image, off::checksum, checksum_bytewise(image.data() + 4, end - 4));
    return true;
}

// Works from the description alone and ignores header overrides, patches and Desc::size. For
// minimal_desc() the segment information spans 192 to 336, the parameter area starts at 336, the
// instructions lie at 352 to 368, the parameter length is 384, and the layer table at 720 ends the
// image at 768.
Layout layout(const Desc &d)
{
    Layout l;
    size_t at = d.seg_info_offset;
    uint32_t instr = 0;
    for (const SegDesc &s : d.segs) {
        Layout::Seg ls;
        ls.info = at;
        size_t p = at + kSegInfoLen;
        for (size_t i = 0; i < s.src.size(); ++i, p += kNodeLen) {
            ls.src.push_back(p);
        }
        for (size_t j = 0; j < s.dst.size(); ++j, p += kNodeLen) {
            ls.dst.push_back(p);
        }
        for (size_t k = 0; k < s.rois.size(); ++k, p += kRoiLen) {
            ls.rois.push_back(p);
        }
        if (s.proposal_flag & kPriorBoxFlag) {
            // A real position is at least 16, past the segment's own header, so 0 is free to mean
            // that there is no record.
            ls.prior_box = p;
        }
        at += seg_info_len(s);
        l.segs.push_back(ls);
    }
    l.seg_info_end = static_cast<uint32_t>(at);
    // The lower bound of kHeaderLen keeps the default parameter area clear of the header even when
    // seg_info_offset is set to a small value.
    l.param_offset = d.param_offset ? *d.param_offset : align16(std::max<size_t>(at, kHeaderLen));

    // Instructions one after the other from the first multiple of 16 above
    // param_offset, so that the parser's (param_offset, param_len) window holds them.
    instr = align16(uint64_t(l.param_offset) + 1);
    uint64_t instr_end = 0;
    for (size_t s = 0; s < d.segs.size(); ++s) {
        const SegDesc &sd = d.segs[s];
        l.segs[s].instr_offset = sd.instr_offset ? *sd.instr_offset : instr;
        // Continues from the offset actually chosen, so an explicit instr_offset also moves the
        // later segments that have none.
        instr = align16(uint64_t(l.segs[s].instr_offset) + sd.instr_len);
        instr_end = std::max<uint64_t>(instr_end, uint64_t(l.segs[s].instr_offset) + sd.instr_len);
    }
    if (d.param_len) {
        l.param_len = *d.param_len;
    } else {
        // instr_end is an offset in the image, not a distance from param_offset, so the default
        // length is larger than the instructions alone need. In the minimal image they end at 368
        // and the length becomes 384, although only 32 bytes of the area are used.
        l.param_len = std::max<uint32_t>(static_cast<uint32_t>(d.param.size()), align16(instr_end + 1));
    }
    // The count must match the table that build() writes, so both pick between d.layers and
    // default_layers() in the same way.
    size_t layers = d.layers ? d.layers->size() : default_layers(d).size();
    l.layer_info_len = static_cast<uint32_t>(layers * kLayerLen);
    l.layer_table = size_t(l.param_offset) + l.param_len;
    // An explicit param_offset may lie before the end of the segment information; taking the
    // maximum keeps those records inside the image.
    l.size = std::max<size_t>(l.layer_table + l.layer_info_len + d.tail.size(), l.seg_info_end);
    return l;
}

std::vector<uint8_t> build(const Desc &d)
{
    const Layout l = layout(d);
    std::vector<uint8_t> img(l.size, 0);

    put32(img, off::seg_info_offset, d.seg_info_offset);
    put32(img, off::tmp_buf_size, d.tmp_buf_size);
    put(img, off::version, d.version_digits, 4);
    put8(img, off::run_mode, d.run_mode);
    put8(img, off::net_seg_num, static_cast<uint8_t>(d.segs.size()));
    put32(img, off::param_offset, l.param_offset);
    put32(img, off::param_len, l.param_len);
    // The header holds the layer table's position relative to param_offset. The table directly
    // follows the parameter area, so that distance equals param_len.
    put32(img, off::layer_info_offset, l.param_len);
    put32(img, off::layer_info_len, l.layer_info_len);

    for (size_t s = 0; s < d.segs.size(); ++s) {
        const SegDesc &sd = d.segs[s];
        const Layout::Seg &ls = l.segs[s];
        put8(img, ls.info + off::seg_net_type, sd.net_type);
        // A count override changes only this byte: the loops below still write one record per
        // vector element, so the stated count and the records can disagree.
        put8(img, ls.info + off::seg_src_num, sd.src_num ? *sd.src_num : uint8_t(sd.src.size()));
        put8(img, ls.info + off::seg_dst_num, sd.dst_num ? *sd.dst_num : uint8_t(sd.dst.size()));
        put8(img, ls.info + off::seg_roi_pool_num,
             sd.roi_pool_num ? *sd.roi_pool_num : uint8_t(sd.rois.size()));
        put16(img, ls.info + off::seg_max_step, sd.max_step);
        put8(img, ls.info + off::seg_proposal_flag, sd.proposal_flag);
        put32(img, ls.info + off::seg_instr_offset, ls.instr_offset);
        put32(img, ls.info + off::seg_instr_len, sd.instr_len);
        for (size_t i = 0; i < sd.src.size(); ++i) {
            write_node(img, ls.src[i], sd.src[i]);
        }
        for (size_t j = 0; j < sd.dst.size(); ++j) {
            write_node(img, ls.dst[j], sd.dst[j]);
        }
        for (size_t k = 0; k < sd.rois.size(); ++k) {
            write_roi(img, ls.rois[k], sd.rois[k]);
        }
        if (ls.prior_box) {
            put32(img, ls.prior_box, sd.prior_box.prior_box_num);
            put32(img, ls.prior_box + 4, sd.prior_box.var_num);
        }
    }

    // Content longer than an explicit param_len is cut so that it does not run into the layer
    // table. Instructions have no bytes of their own: inside the parameter area their range holds
    // whatever d.param supplies, or zeros.
    put(img, l.param_offset, d.param.data(), std::min<size_t>(d.param.size(), l.param_len));
    const std::vector<LayerDesc> layers = d.layers ? *d.layers : default_layers(d);
    for (size_t i = 0; i < layers.size(); ++i) {
        put8(img, l.layer_table + kLayerLen * i + off::layer_is_report, layers[i].is_report);
        put16(img, l.layer_table + kLayerLen * i + off::layer_node_id, layers[i].node_id);
    }
    put(img, l.layer_table + l.layer_info_len, d.tail.data(), d.tail.size());

    // Overrides come after all records are placed and before the patches, so a patch on the same
    // header field wins over an override.
    const HeaderOverride &h = d.header;
    if (h.seg_info_offset) {
        put32(img, off::seg_info_offset, *h.seg_info_offset);
    }
    if (h.param_offset) {
        put32(img, off::param_offset, *h.param_offset);
    }
    if (h.param_len) {
        put32(img, off::param_len, *h.param_len);
    }
    if (h.layer_info_offset) {
        put32(img, off::layer_info_offset, *h.layer_info_offset);
    }
    if (h.layer_info_len) {
        put32(img, off::layer_info_len, *h.layer_info_len);
    }
    if (h.net_seg_num) {
        put8(img, off::net_seg_num, *h.net_seg_num);
    }
    if (h.run_mode) {
        put8(img, off::run_mode, *h.run_mode);
    }
    apply(img, d.patches);

    // The checksum covers what the header says, so that a broken header
    // can still carry a matching checksum; when the header's range does not
    // fit the image, the layout's range is used instead.
    if (d.checksum) {
        // An explicit checksum is stored as given, with no computation.
        put32(img, off::checksum, *d.checksum);
    } else if (!fix_checksum(img)) {
        uint64_t end = std::min<uint64_t>(uint64_t(l.param_offset) + l.param_len, img.size());
        put32(img, off::checksum, checksum_bytewise(img.data() + 4, end - 4));
    }
    apply(img, d.after_checksum_patches);
    // Resizing comes last, so patches aimed past the laid-out end have already been dropped, even
    // if the image is extended here. The checksum is not recomputed for a shortened image.
    if (d.size) {
        img.resize(*d.size, 0);
    }
    return img;
}

// Relies on the defaults of NodeDesc and SegDesc, so changing one of them changes this image and
// the seeds derived from it.
Desc minimal_desc()
{
    Desc d;
    SegDesc s;
    s.src.push_back(NodeDesc{});
    NodeDesc out;
    out.mode = 1;
    s.dst.push_back(out);
    d.segs.push_back(s);
    return d;
}

Desc detector_desc(uint32_t max_boxes)
{
    Desc d;
    d.tmp_buf_size = 64 * 1024;
    SegDesc s;
    NodeDesc in;
    in.height = 416;
    in.width = 416;
    in.chn = 3;
    in.data_type = 1; // 8-bit planar image
    in.name = "data";
    s.src.push_back(in);
    NodeDesc out;
    out.height = 6;
    out.width = max_boxes;
    out.chn = 80;
    out.mode = 1;
    out.report_kind = 4; // the engine's detection output
    out.name = "detection_out";
    s.dst.push_back(out);
    // The range takes bytes 352 to 608, well inside the 4096-byte parameter area, so here the
    // content and not the instructions sets param_len.
    s.instr_len = 256;
    d.segs.push_back(s);
    d.param.assign(4096, 0);
    for (size_t i = 0; i < d.param.size(); ++i) {
        // The multiplier is odd, so every run of 256 bytes holds each byte value once, starting 7,
        // 138, 13. Misplaced or swapped bytes show up more readily than in a constant fill.
        d.param[i] = static_cast<uint8_t>(i * 131 + 7);
    }
    return d;
}

Desc multi_desc()
{
    Desc d;
    d.tmp_buf_size = 4096;

    SegDesc seq; // a sequence network: first input a sequence, outputs sequence and vector
    seq.net_type = 2;
    seq.max_step = 64;
    NodeDesc seq_in;
    seq_in.chn = 32; // becomes the sequence dim
    seq_in.name = "seq_in";
    NodeDesc cont;
    cont.height = 4;
    cont.width = 8;
    cont.chn = 2;
    cont.name = "cont";
    seq.src = {seq_in, cont};
    NodeDesc seq_out;
    seq_out.mode = 1;
    seq_out.data_type = 1;
    seq_out.height = 16; // becomes the sequence dim
    seq_out.name = "seq_out";
    NodeDesc vec_out;
    vec_out.mode = 1;
    vec_out.height = 10;
    vec_out.name = "vec_out";
    seq.dst = {seq_out, vec_out};

    SegDesc roi; // a region network with prior boxes and variances
    roi.net_type = 1;
    // Includes bit 4 (0x10), without which layout() would reserve no prior-box record and build()
    // would ignore the values below.
    roi.proposal_flag = 0x30;
    roi.prior_box = {8, 8};
    NodeDesc image;
    image.height = 64;
    image.width = 64;
    image.chn = 3;
    image.data_type = 3; // 4:2:0 semi-planar
    image.name = "image";
    NodeDesc boxes;
    boxes.height = 1;
    boxes.width = 4;
    boxes.chn = 1;
    boxes.name = "rois";
    roi.src = {image, boxes};
    NodeDesc score;
    score.mode = 1;
    score.data_kind = 1; // the alternative tensor code
    score.height = 7;
    score.width = 7;
    score.chn = 21;
    score.name = "cls_score";
    NodeDesc det;
    det.mode = 1;
    det.report_kind = 4;
    det.height = 6;
    det.width = 300;
    det.chn = 21;
    det.name = "detection_out";
    roi.dst = {score, det};
    RoiDesc r0;
    r0.name = "roi_pool_a";
    RoiDesc r1;
    r1.name = "roi_pool_b";
    r1.roi_pool_type = 1;
    r1.high_precision_en = 1;
    roi.rois = {r0, r1};

    SegDesc vec; // a plain network with vector nodes and one ROI layer
    NodeDesc vin;
    vin.mode = 1;
    vin.width = 1;
    vin.chn = 100; // becomes the vector width
    vin.name = "vec_in";
    vec.src = {vin};
    NodeDesc vout;
    vout.mode = 0;
    vout.width = 1;
    vout.chn = 50; // becomes the vector width
    vout.data_kind = 1;
    vout.name = "vec_out9";
    NodeDesc tout;
    tout.mode = 1;
    tout.height = 2;
    tout.width = 3;
    tout.chn = 4;
    tout.name = "tensor_out";
    vec.dst = {vout, tout};
    RoiDesc r2;
    r2.name = "roi_pool_c";
    vec.rois = {r2};

    d.segs = {seq, roi, vec};
    // Unreported layers between the reported ones, as a compiler leaves them.
    d.layers = std::vector<LayerDesc>{{0, 90}, {1, 11}, {1, 12}, {0, 91}, {0, 92}, {1, 13},
                                      {1, 14}, {0, 93}, {1, 15}, {1, 16}, {0, 94}};
    d.param.assign(256, 0x5A);
    return d;
}

std::vector<std::pair<std::string, Desc>> seed_descs()
{
    std::vector<std::pair<std::string, Desc>> seeds;
    seeds.emplace_back("minimal", minimal_desc());
    seeds.emplace_back("detector", detector_desc(16));
    seeds.emplace_back("multi", multi_desc());
    {
        Desc d = multi_desc();
        d.segs[0].rois.push_back(RoiDesc{}); // 1 + 2 + 2 layers: a fifth one
        d.segs[2].rois.push_back(RoiDesc{});
        seeds.emplace_back("fifth_roi", d);
    }
    {
        Desc d = minimal_desc();
        // The flag adds a 32-byte record, which moves the parameter area from 336 to 368 and makes
        // the image 832 bytes long.
        d.segs[0].proposal_flag = 0x10;
        d.segs[0].prior_box = {4, 0};
        seeds.emplace_back("prior_box", d);
    }
    {
        Desc d = minimal_desc();
        // 64 is 0x40, which leaves bit 4 clear, so no prior-box record is added and the image
        // keeps its 768 bytes.
        d.segs[0].proposal_flag = 64;
        seeds.emplace_back("proposal_flag_64", d);
    }
    {
        Desc d = minimal_desc();
        d.segs[0].src[0].data_kind = 4;
        seeds.emplace_back("src_detect_out", d);
    }
    {
        Desc d = multi_desc();
        // Leaves one reported layer for six output nodes, and the table shrinks to 2 * 48 = 96
        // bytes.
        d.layers = std::vector<LayerDesc>{{0, 1}, {1, 2}};
        seeds.emplace_back("short_layers", d);
    }
    {
        Desc d = minimal_desc();
        // Stores the character codes 0x31 and 0x32 in the first two version bytes, while the last
        // two stay the plain numbers 1 and 3.
        d.version_digits[0] = '1';
        d.version_digits[1] = '2';
        seeds.emplace_back("char_version", d);
    }
    return seeds;
}

} // namespace nmf
