// The stand-in's audio encoder and decoder channels. The encoder turns each
// frame into one packet whose size follows the payload type (LPCM keeps the
// samples, G.711 one byte a sample, G.726 and ADPCM half a byte, AAC the bit
// rate's share of a frame) and whose bytes are derived from the samples; a
// channel keeps as many packets as its buffer size and drops the frames that
// find it full, counting them. Packets are taken oldest first and given back
// in the same order. The decoder takes what it is sent and keeps counts, a
// hash and the first sends' lengths.
#include <algorithm>
#include <cstring>

#include "pfh_internal/audio/audio_state.h"
#include "pfh_internal/core/core.h"
#include "pfh_internal/core/media.h"

namespace pfh
{
namespace
{

// Both create calls use this list. The switches in aenc_codec_ok and packet_len rely on it: their
// default branches assume that other types were refused here first.
bool payload_ok(uint32_t type)
{
    switch (type) {
    case PF_PT_G711A:
    case PF_PT_G711U:
    case PF_PT_G726:
    case PF_PT_LPCM:
    case PF_PT_AAC:
    case PF_PT_ADPCMA:
        return true;
    default:
        return false;
    }
}

// The attribute carries the codec block's address as a 64-bit number. Nothing is checked here, so
// the caller rules out zero first and picks the T that belongs to the payload type.
template <typename T> const T *codec_of(uint64_t addr)
{
    return reinterpret_cast<const T *>(static_cast<uintptr_t>(addr));
}

// Checks the encoder's codec attribute and keeps its words.
bool aenc_codec_ok(const aenc_chn_attr &a, uint32_t *words)
{
    // Zero is refused for G.711 and LPCM too, although their block is never read.
    if (a.value == 0) {
        return false;
    }
    switch (a.type) {
    case PF_PT_ADPCMA:
        words[0] = codec_of<aenc_attr_adpcm>(a.value)->adpcm_type;
        return words[0] <= 3;
    case PF_PT_G726:
        words[0] = codec_of<aenc_attr_g726>(a.value)->g726bps;
        return words[0] <= 7;
    case PF_PT_AAC: {
        const aenc_attr_aac *c = codec_of<aenc_attr_aac>(a.value);
        // packet_len later reads words 1 and 2 of this copy, so the field order of aenc_attr_aac
        // matters. The copy comes before the range checks; on a refusal the caller drops the
        // channel that holds the words.
        std::memcpy(words, c, sizeof *c);
        return c->aac_type <= 4 && c->bit_rate >= 8000 && c->bit_rate <= 320000 &&
               valid_rate(c->sample_rate) && c->bit_width == PF_AUDIO_BIT_WIDTH_16 && c->snd_mode <= 1;
    }
    default:
        return true;
    }
}

// Gives the packet's size in bytes for a count of 16-bit samples. With 320 samples, LPCM gives
// 640, G.711 320, G.726 160 and ADPCM 164.
uint32_t packet_len(const AencChn &c, uint32_t samples)
{
    switch (c.attr.type) {
    case PF_PT_LPCM:
        return samples * 2;
    case PF_PT_G711A:
    case PF_PT_G711U:
        return samples;
    case PF_PT_G726:
        // Rounds up so that an odd last sample still gets its half byte: 161 samples give 81
        // bytes.
        return (samples + 1) / 2;
    case PF_PT_ADPCMA:
        return 4 + (samples + 1) / 2;
    default: { // AAC: the bit rate's share of the frame, from the attribute's rate
        // The lower bound also keeps the divisor below from being zero.
        const uint64_t rate = std::max<uint32_t>(c.codec[2], 8000);
        // Widened before the multiplication so that the product cannot wrap in 32 bits. At 64000
        // bit/s, 1024 samples at 16000 Hz give 4096 bits, or 512 bytes.
        const uint64_t bits = static_cast<uint64_t>(c.codec[1]) * samples / rate;
        // Very small shares are raised to 8 bytes: 8000 bit/s with 80 samples at 16000 Hz is 40
        // bits, so 5 bytes become 8.
        return static_cast<uint32_t>(std::max<uint64_t>(8, std::min<uint64_t>(bits / 8, kMaxPacket)));
    }
    }
}

// A channel exists exactly while its id has an entry here: create inserts it and destroy erases
// it.
template <typename Chn> using ChnMap = std::map<uint32_t, std::unique_ptr<Chn>>;
using ErrFn = int32_t (*)(uint32_t);

// Uses find, not the index operator, so asking for a missing channel does not insert an empty
// entry.
template <typename Chn> Chn *find_chn(const ChnMap<Chn> &chns, uint32_t chn)
{
    auto it = chns.find(chn);
    return it == chns.end() ? nullptr : it->second.get();
}

// The checks every call on an existing channel makes, in this order: the
// channel id, the call's pointer argument, then that the channel exists.
template <typename Chn>
int32_t existing_chn(const ChnMap<Chn> &chns, uint32_t chn, uint32_t count, ErrFn err, const void *arg,
                     Chn **out)
{
    if (chn >= count) {
        return err(PF_ERR_INVALID_CHNID);
    }
    if (arg == nullptr) {
        return err(PF_ERR_NULL_PTR);
    }
    *out = find_chn(chns, chn);
    // The out pointer is written even when the channel is missing, and is then null; the two
    // earlier refusals leave it untouched.
    return *out == nullptr ? err(PF_ERR_UNEXIST) : 0;
}

// For the calls that take no pointer argument.
const char kNoArg = 0;

AencChn *find_aenc(uint32_t chn)
{
    return find_chn(audio().aenc, chn);
}

AdecChn *find_adec(uint32_t chn)
{
    return find_chn(audio().adec, chn);
}

// The default argument is the address of a dummy, which passes the null check. Calls with a
// pointer argument pass their own, so that null is reported before a missing channel.
int32_t aenc_chn(uint32_t chn, AencChn **out, const void *arg = &kNoArg)
{
    return existing_chn(audio().aenc, chn, kAencChns, aenc_err, arg, out);
}

int32_t adec_chn(uint32_t chn, AdecChn **out, const void *arg = &kNoArg)
{
    return existing_chn(audio().adec, chn, kAdecChns, adec_err, arg, out);
}

// Once the list is full, later events are dropped, so it keeps the first kMaxEvents of them.
void adec_event(AdecCounters &c, int32_t ev)
{
    if (c.events.size() < kMaxEvents) {
        c.events.push_back(ev);
    }
}

} // namespace
} // namespace pfh

using namespace pfh;

int32_t pf_mpi_aenc_create_chn(uint32_t chn, const aenc_chn_attr *attr)
{
    Guard g(state_lock());
    // A nonzero result of enter is returned unchanged, before any argument is looked at.
    if (int32_t f = enter(__func__)) {
        return f;
    }
    if (chn >= kAencChns) {
        return aenc_err(PF_ERR_INVALID_CHNID);
    }
    if (attr == nullptr) {
        return aenc_err(PF_ERR_NULL_PTR);
    }
    // Comes after the argument checks, so a bad id or a null attribute is reported even while the
    // system is down.
    if (!sys_is_up()) {
        return aenc_err(PF_ERR_NOTREADY);
    }
    if (find_aenc(chn) != nullptr) {
        return aenc_err(PF_ERR_EXIST);
    }
    // Built outside the map, so a refusal below frees it and leaves no half-made channel behind.
    auto c = std::make_unique<AencChn>();
    // The order counts: the codec check comes last because it reads the block behind value
    // according to a type that must already be accepted.
    if (!payload_ok(attr->type) || attr->point_num_per_frame < 80 || attr->point_num_per_frame > kMaxPoints ||
        attr->buf_size < 2 || attr->buf_size > 50 || !aenc_codec_ok(*attr, c->codec)) {
        return aenc_err(PF_ERR_ILLEGAL_PARAM);
    }
    c->attr = *attr;
    // The counters live apart from the channel. Create replaces them and destroy leaves them, so a
    // destroyed channel's counts stay until its id is created again.
    AencCounters fresh;
    fresh.payload = attr->type;
    fresh.points = attr->point_num_per_frame;
    fresh.buf_size = attr->buf_size;
    std::memcpy(fresh.codec, c->codec, sizeof fresh.codec);
    audio().aenc[chn] = std::move(c);
    audio().aenc_counters[chn] = fresh;
    (void)aenc_fd(chn).get();
    aenc_sync_fd(chn);
    audio_changed();
    return 0;
}

int32_t pf_mpi_aenc_destroy_chn(uint32_t chn)
{
    Guard g(state_lock());
    if (int32_t f = enter(__func__)) {
        return f;
    }
    AencChn *c = nullptr;
    if (int32_t e = aenc_chn(chn, &c)) {
        return e;
    }
    // Frees the queued packets, including those a caller still holds, so stream addresses handed
    // out for this channel end here.
    audio().aenc.erase(chn);
    aenc_sync_fd(chn);
    audio_changed();
    return 0;
}

int32_t pf_mpi_aenc_send_frame(uint32_t chn, const audio_frame *frame, const aec_frame *)
{
    Guard g(state_lock());
    if (int32_t f = enter(__func__)) {
        return f;
    }
    AencChn *c = nullptr;
    if (int32_t e = aenc_chn(chn, &c, frame)) {
        return e;
    }
    // frame_ok gets the frame's own width and mode, so the frame is not compared with the channel.
    // The 16-bit demand is what lets the length be halved into samples below.
    if (!frame_ok(*frame, frame->bit_width, frame->snd_mode) || frame->bit_width != PF_AUDIO_BIT_WIDTH_16) {
        return aenc_err(PF_ERR_ILLEGAL_PARAM);
    }
    AencCounters &k = audio().aenc_counters[chn];
    // Counted before the queue is checked, so frames equals packets plus dropped.
    ++k.frames;
    // Packets taken but not yet released still count, so a caller that holds on to them causes
    // drops. A drop still returns success.
    if (c->packets.size() >= c->attr.buf_size) {
        ++k.dropped;
        audio_changed();
        return 0;
    }
    const uint8_t *src = reinterpret_cast<const uint8_t *>(static_cast<uintptr_t>(frame->virt_addr[0]));
    const uint32_t samples = frame->len / 2;
    Packet p;
    p.bytes.resize(packet_len(*c, samples));
    uint64_t h = frame_hash(kAudioHashStart, *frame);
    for (size_t i = 0; i < p.bytes.size(); ++i) {
        // Byte i mixes source byte 2i + 1 with one of the hash's eight bytes in turn. The index
        // wraps at the frame's length: in a 640-byte frame, i = 320 gives 641 and so starts again
        // at byte 1.
        p.bytes[i] =
            static_cast<uint8_t>(src[(i * 2 + 1) % frame->len] ^ static_cast<uint8_t>(h >> (8 * (i % 8))));
    }
    p.time_stamp = frame->time_stamp;
    // Only queued packets take a number, so dropped frames leave no gap in the sequence.
    p.seq = c->next_seq++;
    c->packets.push_back(std::move(p));
    ++k.packets;
    aenc_sync_fd(chn);
    audio_changed();
    return 0;
}

int32_t pf_mpi_aenc_get_fd(uint32_t chn)
{
    Guard g(state_lock());
    if (int32_t f = enter(__func__)) {
        return f;
    }
    AencChn *c = nullptr;
    if (int32_t e = aenc_chn(chn, &c)) {
        return e;
    }
    int fd = aenc_fd(chn).get();
    aenc_sync_fd(chn);
    // Success returns the descriptor itself, so callers must test for an error code rather than
    // for nonzero.
    return fd < 0 ? aenc_err(PF_ERR_NOMEM) : fd;
}

int32_t pf_mpi_aenc_get_stream(uint32_t chn, audio_stream *stream, int32_t milli_sec)
{
    // The lock is a named unique_lock because audio_wait_locked takes it as an argument.
    std::unique_lock<std::recursive_mutex> g(state_lock());
    if (int32_t f = enter(__func__)) {
        return f;
    }
    AencChn *c = nullptr;
    if (int32_t e = aenc_chn(chn, &c, stream)) {
        return e;
    }
    // The channel may be destroyed while this waits.
    auto ready = [&] {
        // Looked up at each test because the earlier pointer would dangle after a destroy. A
        // missing channel counts as ready, so the waiter returns at once and does not sit out its
        // time.
        AencChn *now = find_aenc(chn);
        return now == nullptr || now->packets.size() > now->held;
    };
    if (!ready() && (milli_sec == 0 || !audio_wait_locked(g, milli_sec, ready))) {
        return aenc_err(PF_ERR_BUF_EMPTY);
    }
    c = find_aenc(chn);
    if (c == nullptr) {
        return aenc_err(PF_ERR_UNEXIST);
    }
    // The first held packets are already with the caller, so this index is the oldest one not yet
    // taken. With three queued and one held, it takes index 1 and held becomes 2.
    const Packet &p = c->packets[c->held];
    ++c->held;
    *stream = audio_stream{};
    // Points into the queued packet without copying; the bytes last until the packet is released
    // or the channel destroyed.
    stream->stream = reinterpret_cast<uintptr_t>(p.bytes.data());
    stream->len = static_cast<uint32_t>(p.bytes.size());
    stream->time_stamp = p.time_stamp;
    stream->seq = p.seq;
    AencCounters &k = audio().aenc_counters[chn];
    // The first take starts from the fixed start value and later ones continue, so the hash
    // depends on the order of the packets.
    k.hash_taken = audio_hash(k.taken == 0 ? kAudioHashStart : k.hash_taken, p.bytes.data(), p.bytes.size());
    ++k.taken;
    k.bytes_taken += p.bytes.size();
    aenc_sync_fd(chn);
    audio_changed();
    return 0;
}

int32_t pf_mpi_aenc_release_stream(uint32_t chn, const audio_stream *stream)
{
    Guard g(state_lock());
    if (int32_t f = enter(__func__)) {
        return f;
    }
    AencChn *c = nullptr;
    if (int32_t e = aenc_chn(chn, &c, stream)) {
        return e;
    }
    // Testing held first also keeps front() off an empty queue. Sequence number and address must
    // both match the oldest packet.
    if (c->held == 0 || c->packets.front().seq != stream->seq ||
        reinterpret_cast<uintptr_t>(c->packets.front().bytes.data()) != stream->stream) {
        return aenc_err(PF_ERR_ILLEGAL_PARAM);
    }
    c->packets.pop_front();
    // Goes together with the pop, so that held still counts the packets at the front that are out.
    --c->held;
    ++audio().aenc_counters[chn].released;
    aenc_sync_fd(chn);
    audio_changed();
    return 0;
}

int32_t pf_mpi_adec_create_chn(uint32_t chn, const adec_chn_attr *attr)
{
    Guard g(state_lock());
    if (int32_t f = enter(__func__)) {
        return f;
    }
    if (chn >= kAdecChns) {
        return adec_err(PF_ERR_INVALID_CHNID);
    }
    if (attr == nullptr) {
        return adec_err(PF_ERR_NULL_PTR);
    }
    if (!sys_is_up()) {
        return adec_err(PF_ERR_NOTREADY);
    }
    if (find_adec(chn) != nullptr) {
        return adec_err(PF_ERR_EXIST);
    }
    // LPCM has no frame boundaries in its bytes, so it is decoded per packet.
    const bool mode_ok = attr->type == PF_PT_LPCM ? attr->mode == 0 : attr->mode <= 1;
    if (!payload_ok(attr->type) || attr->buf_size < 2 || attr->buf_size > 50 || !mode_ok ||
        attr->value == 0) {
        return adec_err(PF_ERR_ILLEGAL_PARAM);
    }
    auto c = std::make_unique<AdecChn>();
    c->attr = *attr;
    audio().adec[chn] = std::move(c);
    AdecCounters fresh;
    fresh.payload = attr->type;
    fresh.buf_size = attr->buf_size;
    fresh.mode = attr->mode;
    // Only the first 32-bit word of the codec block is read, whatever the payload type.
    fresh.codec0 = *codec_of<uint32_t>(attr->value);
    audio().adec_counters[chn] = fresh;
    audio_changed();
    return 0;
}

int32_t pf_mpi_adec_destroy_chn(uint32_t chn)
{
    Guard g(state_lock());
    if (int32_t f = enter(__func__)) {
        return f;
    }
    AdecChn *c = nullptr;
    if (int32_t e = adec_chn(chn, &c)) {
        return e;
    }
    audio().adec.erase(chn);
    audio_changed();
    return 0;
}

int32_t pf_mpi_adec_send_stream(uint32_t chn, const audio_stream *stream, pf_bool block)
{
    Guard g(state_lock());
    if (int32_t f = enter(__func__)) {
        return f;
    }
    AdecChn *c = nullptr;
    if (int32_t e = adec_chn(chn, &c, stream)) {
        return e;
    }
    // Both flag values are accepted, but nothing is queued here, so the call never waits.
    if ((block != PF_TRUE && block != PF_FALSE) || stream->len == 0 || stream->len > kMaxPacket ||
        stream->stream == 0) {
        return adec_err(PF_ERR_ILLEGAL_PARAM);
    }
    AdecCounters &k = audio().adec_counters[chn];
    // Empty streams were refused above, so a byte count of zero can only mean the first send.
    k.hash = audio_hash(k.bytes == 0 ? kAudioHashStart : k.hash,
                        reinterpret_cast<const void *>(static_cast<uintptr_t>(stream->stream)), stream->len);
    ++k.packets;
    k.bytes += stream->len;
    adec_event(k, static_cast<int32_t>(stream->len));
    audio_changed();
    return 0;
}

int32_t pf_mpi_adec_send_end_of_stream(uint32_t chn, pf_bool instant)
{
    Guard g(state_lock());
    if (int32_t f = enter(__func__)) {
        return f;
    }
    AdecChn *c = nullptr;
    if (int32_t e = adec_chn(chn, &c)) {
        return e;
    }
    if (instant != PF_TRUE && instant != PF_FALSE) {
        return adec_err(PF_ERR_ILLEGAL_PARAM);
    }
    AdecCounters &k = audio().adec_counters[chn];
    ++k.eos;
    // Sends record lengths of at least 1, so -1 cannot be mistaken for one.
    adec_event(k, -1);
    audio_changed();
    return 0;
}
