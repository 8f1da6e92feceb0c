// Decoder buffer sizes, pool reservation and release, and channel start
// and stop.
#include <cinttypes>
#include <cstdio>
#include <initializer_list>

#include "common/vis_log.h"
#include "pf/vb.h"
#include "pf/vdec.h"
#include "services/vdec/sample_comm_vdec.h"

namespace
{

// Where decoded pictures live: 1 the decoder's module common pool, 3 a
// private pool pair per channel.
#ifndef SAMPLE_VDEC_VB_SOURCE
#define SAMPLE_VDEC_VB_SOURCE 1
#endif
// Works out decoder buffer sizes from each channel's payload and picture size, reserves blocks of
// those sizes, and brings channels up and down. sample_comm_vdec_init_vb_pool goes first: with
// source 1 it groups equal sizes into one module pool configuration, with source 3 it creates
// pools per channel and keeps their ids in two tables. sample_comm_vdec_start then tells the
// decoder the same source and, with source 3, attaches the ids from those tables. Tear-down
// mirrors this: sample_comm_vdec_stop destroys the channels, then sample_comm_vdec_free_vb_pools
// gives the pools back.
constexpr uint32_t vdec_vb_source = SAMPLE_VDEC_VB_SOURCE;
constexpr uint32_t VDEC_VB_UID = PF_VB_UID_VDEC;
constexpr uint32_t NO_POOL = PF_VB_INVALID_POOL_ID;

// Both tables are indexed by channel number. Real ids are stored only with source 3; NO_POOL marks
// an entry with nothing to destroy.
uint32_t vdec_pic_pool_ids[SAMPLE_VDEC_POOL_TABLE];
uint32_t vdec_tmv_pool_ids[SAMPLE_VDEC_POOL_TABLE];
// Copied into the module parameters by sample_comm_vdec_start, so a value set after that waits for
// the next start.
uint32_t vdec_mod_word = 0;

// Every entry starts as "no pool".
bool tables_ready = [] {
    for (uint32_t i = 0; i < SAMPLE_VDEC_POOL_TABLE; ++i) {
        vdec_pic_pool_ids[i] = NO_POOL;
        vdec_tmv_pool_ids[i] = NO_POOL;
    }
    return true;
}();

uint64_t a16(uint64_t x)
{
    return (x + 15) / 16 * 16;
}
uint64_t a64(uint64_t x)
{
    return (x + 63) / 64 * 64;
}

// Sizes are worked in 64 bits: a size that does not fit the 32-bit record
// would reserve buffers smaller than the pictures.
uint32_t fit32(uint64_t v)
{
    // 0 is also the answer for an unknown payload, and the pool code skips a size of 0, so an
    // oversized result reserves nothing.
    return v > UINT32_MAX ? 0 : static_cast<uint32_t>(v);
}

// Gives 32 for every started 2048 pixels of aligned width up to 8192, and 128 for every started
// 8192 above that: 1920 gives 32, 3840 gives 64, 8256 gives 256. The size formulas multiply it by
// a quarter of the aligned height.
uint64_t header_term(uint64_t w)
{
    if (w <= 8192) {
        return (a64(w) + 2047) / 64 / 32 * 32;
    }
    return (a64(w) + 8191) / 64 / 128 * 128;
}

bool too_big(uint32_t w, uint32_t h)
{
    return w > SAMPLE_VDEC_MAX_SIDE || h > SAMPLE_VDEC_MAX_SIDE;
}

bool is_video(uint32_t pt)
{
    return pt == PF_PT_H264 || pt == PF_PT_H265;
}
bool is_picture(uint32_t pt)
{
    return pt == PF_PT_JPEG || pt == PF_PT_MJPEG;
}

// Block counts stop at UINT32_MAX; a wrapped sum would turn a huge request into a tiny pool.
uint32_t add_sat(uint32_t a, uint32_t b)
{
    return a > UINT32_MAX - b ? UINT32_MAX : a + b;
}

// The caller passes its own __func__ and __LINE__, so the message points at the call that failed
// and not at this helper.
void print_chn_failed(const char *call, uint32_t chn, const char *func, int line, int32_t code)
{
    printf("\033[0;31m%s chn %d failed at %s: LINE: %d with %#x!\033[0;39m\n", call, static_cast<int>(chn),
           func, line, static_cast<unsigned int>(code));
    fflush(stdout);
}

// Slots from `first` on, filled from one size of the channels (pictures or
// motion vectors); returns the last slot that received a pool + 1, or 0.
uint32_t group_sizes(vb_config *cfg, vdec_buf_size *sizes, uint32_t chns, const sample_vdec_attr *attrs,
                     uint32_t first, bool tmv)
{
    uint32_t used = 0;
    for (uint32_t k = first; k < PF_VB_MAX_COMM_POOLS; ++k) {
        for (uint32_t i = 0; i < chns; ++i) {
            uint32_t size = tmv ? sizes[i].tmv_buf_size : sizes[i].pic_buf_size;
            uint32_t &taken = tmv ? sizes[i].tmv_taken : sizes[i].pic_taken;
            // The taken mark makes a channel count once, in the first slot that accepts its size;
            // later slots pass over it.
            if (size == 0 || taken != 0) {
                continue;
            }
            // The first channel still waiting fixes the slot's block size, and others join only
            // with an equal one. Sizes A, B, A give slot 0 the blocks of both A channels and slot
            // 1 those of B, and the result is 2.
            if (cfg->pool[k].blk_size != 0 && cfg->pool[k].blk_size != size) {
                continue;
            }
            // Motion vectors need one block per reference picture and one more for the picture
            // being decoded.
            uint32_t blocks = tmv ? add_sat(attrs[i].ref_count, 1) : attrs[i].pic_buf_count;
            cfg->pool[k].blk_size = size;
            cfg->pool[k].blk_cnt = add_sat(cfg->pool[k].blk_cnt, blocks);
            taken = 1;
            used = k + 1;
        }
    }
    return used;
}

// Both pools of each channel, from channel `from` down to 0; failures are
// printed under the name of the routine that was called.
void destroy_private_pools(const char *routine, uint32_t from)
{
    // The counter is signed and wider than `from`, so it can pass below 0 and end the loop; an
    // unsigned one would wrap round.
    for (int64_t c = from; c >= 0; --c) {
        for (uint32_t *table : {vdec_pic_pool_ids, vdec_tmv_pool_ids}) {
            if (table[c] == NO_POOL) {
                continue;
            }
            int32_t ret = pf_mpi_vb_destroy_pool(table[c]);
            if (ret != 0) {
                SAMPLE_PRT_AT(routine, "pf_mpi_vb_destroy_pool %d fail!\n", static_cast<int>(table[c]));
            }
            // Cleared even when the destroy failed, so a later call does not hand the same id over
            // again.
            table[c] = NO_POOL;
        }
    }
}

void fill_chn_attr(uint32_t c, const sample_vdec_attr &a, vdec_chn_attr *attr)
{
    *attr = vdec_chn_attr{};
    uint32_t *w = attr->word;
    w[VDEC_ATTR_WORD_PAYLOAD] = a.payload_type;
    // Still pictures are put in mode 1 whatever the caller asked for, which matches the sender: it
    // cuts JPEG and MJPEG into whole pictures regardless of send_mode.
    w[VDEC_ATTR_WORD_SEND_MODE] = is_picture(a.payload_type) ? 1 : a.send_mode;
    w[VDEC_ATTR_WORD_WIDTH] = a.width;
    w[VDEC_ATTR_WORD_HEIGHT] = a.height;
    w[VDEC_ATTR_WORD_STREAM_BUF_SIZE] = fit32(static_cast<uint64_t>(a.width) * a.height);
    w[VDEC_ATTR_WORD_PIC_BUF_SIZE] =
        sample_comm_vdec_pic_buf_size(a.payload_type, a.width, a.height, a.high_bit_depth);
    w[VDEC_ATTR_WORD_PIC_BUF_COUNT] = a.pic_buf_count;
    if (is_video(a.payload_type)) {
        w[VDEC_ATTR_WORD_REF_COUNT] = a.ref_count;
        // Must agree with sample_comm_vdec_tmv_buf_size, which gives 0 for H.264 with a non-zero
        // decode mode: no motion vector blocks are reserved in that case.
        w[VDEC_ATTR_WORD_TMV_ENABLE] = (a.payload_type == PF_PT_H264 && a.decode_mode != 0) ? 0 : 1;
    }
    (void)c;
}

void fill_chn_param(const sample_vdec_attr &a, vdec_chn_param *p)
{
    // The record already holds the channel's current parameters, and words not written here keep
    // them.
    p->word[VDEC_PARAM_WORD_DISPLAY_COUNT] = a.display_count;
    if (is_video(a.payload_type)) {
        p->word[VDEC_PARAM_WORD_DECODE_MODE] = a.decode_mode;
        p->word[VDEC_PARAM_WORD_REDUCED] = a.decode_mode != 0 ? 1 : 0;
        p->word[VDEC_PARAM_WORD_6] = 0;
        p->word[VDEC_PARAM_WORD_7] = 1;
    } else if (is_picture(a.payload_type)) {
        p->word[VDEC_PARAM_WORD_PIXEL_FORMAT] = a.pixel_format;
        p->word[VDEC_PARAM_WORD_ALPHA] = a.alpha;
    }
}

} // namespace

uint32_t sample_comm_vdec_pic_buf_size(uint32_t payload, uint32_t width, uint32_t height,
                                       uint32_t high_bit_depth)
{
    if (too_big(width, height)) {
        return 0;
    }
    const uint64_t w = width;
    const uint64_t h = height;
    const uint64_t c = header_term(w);
    switch (payload) {
    case PF_PT_H264:
        // At 1920x1080 the height aligns to 1088 and the header term is 32: (1920 * 1088 + 272 *
        // 32) * 3 / 2 = 3146496 bytes. Multiplying by 3 before halving keeps the division from
        // losing a half too early.
        return fit32((a64(w) * a16(h) + a16(h) / 4 * c) * 3 / 2);
    case PF_PT_H265: {
        // Extra room for the low bits of deeper samples, 2 bits per pixel with the row rounded up
        // to 16 bytes. At 1920x1080 that is 480 * 1088 = 522240 before the factor of 3 / 2.
        uint64_t x = high_bit_depth == 1 ? a16(2 * a64(w) / 8) * a64(h) : 0;
        return fit32((a64(w) * a64(h) + a64(h) / 4 * c + x) * 3 / 2);
    }
    case PF_PT_JPEG:
    case PF_PT_MJPEG:
        return fit32(a64(w) * a16(h) * 3 / 2);
    default:
        return 0;
    }
}

uint32_t sample_comm_vdec_tmv_buf_size(uint32_t payload, uint32_t width, uint32_t height,
                                       uint32_t decode_mode)
{
    if (too_big(width, height)) {
        return 0;
    }
    const uint64_t w = width;
    const uint64_t h = height;
    switch (payload) {
    case PF_PT_H264:
        if (decode_mode != 0) {
            return 0;
        }
        // 64 bytes for each 16x16 macroblock, rounded up to 128. 80x48 has 15 macroblocks, so 960
        // bytes become 1024; 1920x1080 has 120 * 68 and needs 522240 with no rounding.
        return fit32(((w + 15) / 16 * ((h + 15) / 16) * 64 + 127) / 128 * 128);
    case PF_PT_H265:
        // 16 bytes for each 16x16 block of the 64-aligned picture: 120 * 68 * 16 = 130560 at
        // 1920x1080.
        return fit32((a64(w) / 16) * (a64(h) / 16) * 16);
    default:
        return 0;
    }
}

uint32_t sample_comm_vdec_get_mod_word(void)
{
    return vdec_mod_word;
}

void sample_comm_vdec_set_mod_word(uint32_t word)
{
    vdec_mod_word = word;
}

uint32_t sample_comm_vdec_pic_pool_id(uint32_t chn)
{
    // Static initialisers elsewhere may call this before the tables are filled; tables_ready is
    // still false then and the answer is NO_POOL.
    return (tables_ready && chn < SAMPLE_VDEC_POOL_TABLE) ? vdec_pic_pool_ids[chn] : NO_POOL;
}

uint32_t sample_comm_vdec_tmv_pool_id(uint32_t chn)
{
    return (tables_ready && chn < SAMPLE_VDEC_POOL_TABLE) ? vdec_tmv_pool_ids[chn] : NO_POOL;
}

uint32_t sample_comm_vdec_vb_source(void)
{
    return vdec_vb_source;
}

int32_t sample_comm_vdec_init_vb_pool(uint32_t chn_num, sample_vdec_attr *attrs, uint32_t arr_len)
{
    if (attrs == nullptr) {
        SAMPLE_NULL_PTR();
        return -1;
    }
    if (arr_len > SAMPLE_VDEC_MAX_CHN) {
        SAMPLE_PRT("sample_vdec_attr array len Invalid \n");
        return -1;
    }
    // Sized by the channel limit, which is why arr_len is checked against it first.
    vdec_buf_size sizes[SAMPLE_VDEC_MAX_CHN] = {};
    vb_config cfg{};
    const uint32_t chns = chn_num < arr_len ? chn_num : arr_len;
    for (uint32_t i = 0; i < chns; ++i) {
        const sample_vdec_attr &a = attrs[i];
        sizes[i].pic_buf_size =
            sample_comm_vdec_pic_buf_size(a.payload_type, a.width, a.height, a.high_bit_depth);
        sizes[i].tmv_buf_size =
            sample_comm_vdec_tmv_buf_size(a.payload_type, a.width, a.height, a.decode_mode);
    }
    // Pictures take the leading slots and motion vectors start after them, so the two kinds never
    // share a slot. Two 1920x1080 H.264 channels with decode mode 0, 6 picture buffers and 3
    // references give slot 0 12 blocks of 3146496 bytes and slot 1 8 blocks of 522240, hence a
    // pool count of 2.
    uint32_t pic_slots = group_sizes(&cfg, sizes, chns, attrs, 0, false);
    uint32_t p = pic_slots == 0 ? 1 : pic_slots;
    uint32_t last = pic_slots;
    if (p <= PF_VB_MAX_COMM_POOLS - 1) {
        uint32_t tmv_slots = group_sizes(&cfg, sizes, chns, attrs, p, true);
        last = tmv_slots != 0 ? tmv_slots : last;
    }
    cfg.max_pool_cnt = last == 0 ? 1 : last;

    if (vdec_vb_source == 1) {
        (void)pf_mpi_vb_exit_mod_common_pool(VDEC_VB_UID);
        int32_t ret = pf_mpi_vb_set_mod_pool_config(VDEC_VB_UID, &cfg);
        if (ret != 0) {
            SAMPLE_CALL_FAILED("pf_mpi_vb_set_mod_pool_configig", ret);
            return ret;
        }
        if (pf_mpi_vb_init_mod_common_pool(VDEC_VB_UID) != 0) {
            (void)pf_mpi_vb_exit_mod_common_pool(VDEC_VB_UID);
            return -1;
        }
        return 0;
    }
    if (vdec_vb_source == 3) {
        const uint32_t limit = chn_num < SAMPLE_VDEC_MAX_CHN ? chn_num : SAMPLE_VDEC_MAX_CHN;
        // Channels beyond the attribute array have size 0 here and get no pools.
        for (uint32_t c = 0; c < limit; ++c) {
            const uint32_t pic = c < chns ? sizes[c].pic_buf_size : 0;
            const uint32_t tmv = c < chns ? sizes[c].tmv_buf_size : 0;
            bool failed = false;
            if (pic != 0 && attrs[c].pic_buf_count != 0) {
                vb_pool_config pc{};
                pc.blk_size = pic;
                pc.blk_cnt = attrs[c].pic_buf_count;
                vdec_pic_pool_ids[c] = pf_mpi_vb_create_pool(&pc);
                failed = vdec_pic_pool_ids[c] == NO_POOL;
            }
            if (!failed && tmv != 0) {
                vb_pool_config pc{};
                pc.blk_size = tmv;
                pc.blk_cnt = add_sat(attrs[c].ref_count, 1);
                vdec_tmv_pool_ids[c] = pf_mpi_vb_create_pool(&pc);
                failed = vdec_tmv_pool_ids[c] == NO_POOL;
            }
            if (failed) {
                // A pool can only fail for a channel below chns, so walking down from chns - 1
                // covers each pool created so far; empty entries are skipped.
                if (chns > 0) {
                    destroy_private_pools(__func__, chns - 1);
                }
                return -1;
            }
        }
        return 0;
    }
    return 0;
}

void sample_comm_vdec_free_vb_pools(void)
{
    if (vdec_vb_source == 1) {
        (void)pf_mpi_vb_exit_mod_common_pool(VDEC_VB_UID);
    } else if (vdec_vb_source == 3) {
        destroy_private_pools(__func__, SAMPLE_VDEC_POOL_TABLE - 1);
    }
}

int32_t sample_comm_vdec_start(int32_t chn_num, sample_vdec_attr *attrs, uint32_t arr_len)
{
    if (attrs == nullptr) {
        SAMPLE_NULL_PTR();
        return -1;
    }
    if (arr_len > SAMPLE_VDEC_MAX_CHN) {
        SAMPLE_PRT("array size(%u) of chn_attr need < %u!\n", arr_len, SAMPLE_VDEC_MAX_CHN);
        return -1;
    }
    vdec_mod_param mod{};
    int32_t ret = pf_mpi_vdec_get_mod_param(&mod);
    if (ret != 0) {
        SAMPLE_CALL_FAILED("pf_mpi_vdec_get_mod_param", ret);
        return ret;
    }
    // Read, change two words, write back: the other module settings survive. This happens before
    // the channels are created and even when there are none to start.
    mod.word[VDEC_MOD_WORD_VB_SOURCE] = vdec_vb_source;
    mod.word[VDEC_MOD_WORD_8] = sample_comm_vdec_get_mod_word();
    ret = pf_mpi_vdec_set_mod_param(&mod);
    if (ret != 0) {
        SAMPLE_CALL_FAILED("pf_mpi_vdec_set_mod_param", ret);
        return ret;
    }
    // Negative counts must leave here, because the cast below would turn them into very large
    // ones.
    if (chn_num < 1 || arr_len == 0) {
        return 0;
    }
    const uint32_t chns = static_cast<uint32_t>(chn_num) < arr_len ? static_cast<uint32_t>(chn_num) : arr_len;
    // Each channel is created, given its pools, configured and only then opened for stream data.
    // An error returns at once and leaves what has been set up so far to the caller.
    for (uint32_t c = 0; c < chns; ++c) {
        vdec_chn_attr attr;
        fill_chn_attr(c, attrs[c], &attr);
        ret = pf_mpi_vdec_create_chn(c, &attr);
        if (ret != 0) {
            print_chn_failed("pf_mpi_vdec_create_chn", c, __func__, __LINE__, ret);
            return ret;
        }
        if (vdec_vb_source == 3 && c < SAMPLE_VDEC_POOL_TABLE) {
            vdec_chn_pool pool{vdec_pic_pool_ids[c], vdec_tmv_pool_ids[c]};
            ret = pf_mpi_vdec_attach_vb_pool(c, &pool);
            if (ret != 0) {
                print_chn_failed("pf_mpi_vdec_attach_vb_pool", c, __func__, __LINE__, ret);
                return ret;
            }
        }
        vdec_chn_param param{};
        ret = pf_mpi_vdec_get_chn_param(c, &param);
        if (ret != 0) {
            print_chn_failed("pf_mpi_vdec_get_chn_param", c, __func__, __LINE__, ret);
            return ret;
        }
        fill_chn_param(attrs[c], &param);
        ret = pf_mpi_vdec_set_chn_param(c, &param);
        if (ret != 0) {
            print_chn_failed("pf_mpi_vdec_set_chn_param", c, __func__, __LINE__, ret);
            return ret;
        }
        ret = pf_mpi_vdec_start_recv_stream(c);
        if (ret != 0) {
            print_chn_failed("pf_mpi_vdec_start_recv_stream", c, __func__, __LINE__, ret);
            return ret;
        }
    }
    return 0;
}

int32_t sample_comm_vdec_stop(int32_t chn_num)
{
    // Each channel stops receiving before it is destroyed. The first failure ends the loop, so
    // higher channels are not touched.
    for (int32_t c = 0; c < chn_num; ++c) {
        int32_t ret = pf_mpi_vdec_stop_recv_stream(static_cast<uint32_t>(c));
        if (ret != 0) {
            print_chn_failed("pf_mpi_vdec_stop_recv_stream", static_cast<uint32_t>(c), __func__, __LINE__,
                             ret);
            return ret;
        }
        ret = pf_mpi_vdec_destroy_chn(static_cast<uint32_t>(c));
        if (ret != 0) {
            print_chn_failed("pf_mpi_vdec_destroy_chn", static_cast<uint32_t>(c), __func__, __LINE__, ret);
            return ret;
        }
    }
    return 0;
}
