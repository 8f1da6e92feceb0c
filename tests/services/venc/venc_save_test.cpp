// Writing a stream's packs (through processor or physical addresses) and
// taking the thumbnail out of a JPEG file.
#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <fstream>
#include <sys/resource.h>
#include <sys/stat.h>

#include "pf_host/memory.h"
#include "pf_host/venc.h"
#include "services/venc/sample_comm_venc.h"
#include "test_support/capture.h"
#include "venc_fixture.h"

namespace
{

using Bytes = std::vector<uint8_t>;

// The flush and rewind are required between writing and reading the same stream. The character is
// kept in an int so that a data byte of 0xFF is not taken for EOF.
std::string file_text(FILE *f)
{
    fflush(f);
    rewind(f);
    std::string s;
    int ch;
    while ((ch = getc(f)) != EOF) {
        s += static_cast<char>(ch);
    }
    return s;
}

// A part of a line is enough, so callers can leave out the values printed after a fixed text.
bool has_line(const std::vector<std::string> &lines, const std::string &text)
{
    for (const std::string &l : lines) {
        if (l.find(text) != std::string::npos) {
            return true;
        }
    }
    return false;
}

// The length counts from the address and includes the offset, so the payload is the len - offset
// bytes after it: length 4 with offset 2 leaves two bytes. The pack holds just the address, so the
// bytes must outlive it.
venc_pack pack_at(const uint8_t *bytes, uint32_t len, uint32_t offset)
{
    venc_pack p{};
    p.virt_addr = reinterpret_cast<uintptr_t>(bytes);
    p.len = len;
    p.offset = offset;
    return p;
}

// The four packs give 5 + 2 + 0 + 0 = 7 bytes. An offset beyond the length is skipped with a
// message, since len - offset would wrap round in unsigned arithmetic; an offset equal to the
// length leaves an empty payload.
TEST(VencWritePacks, WritesEachPayloadAndAlwaysAnswersZero)
{
    const uint8_t a[] = {1, 2, 3, 4, 5};
    const uint8_t b[] = {6, 7, 8, 9};
    venc_pack packs[] = {pack_at(a, 5, 0), pack_at(b, 4, 2), pack_at(b, 4, 9), pack_at(b, 4, 4)};
    venc_stream s{};
    s.pack = packs;
    s.pack_count = 4;
    FILE *f = tmpfile();
    ASSERT_NE(f, nullptr);
    vt::Capture cap;
    EXPECT_EQ(sample_comm_venc_write_packs(f, &s), 0);
    auto lines = cap.stop().out_lines();
    // The explicit length fixes the string at seven bytes; \10 and \11 are octal for 8 and 9.
    EXPECT_EQ(file_text(f), std::string("\1\2\3\4\5\10\11", 7));
    EXPECT_TRUE(vt::contains_in_order(
        lines, {{"sample_comm_venc_write_packs", "pack offset 9 beyond its length 4, skipped"}}));
    fclose(f);

    FILE *full = fopen("/dev/full", "wb");
    ASSERT_NE(full, nullptr);
    // Writes to /dev/full fail for want of space, yet the answer is still 0. Callers cannot learn
    // of a failed write from this function, unlike from the physical-address writer below.
    EXPECT_EQ(sample_comm_venc_write_packs(full, &s), 0);
    fclose(full);
}

// Gives the tests one encoder channel with a small stream buffer of known content. They can then
// describe packs by physical address without encoding anything.
class VencPhys : public vt::VencTest
{
  protected:
    void SetUp() override
    {
        vt::VencTest::SetUp();
        venc_chn_attr a{};
        a.word[VENC_ATTR_PAYLOAD] = PF_PT_H264;
        a.word[VENC_ATTR_MAX_WIDTH] = a.word[VENC_ATTR_PIC_WIDTH] = 352;
        a.word[VENC_ATTR_MAX_HEIGHT] = a.word[VENC_ATTR_PIC_HEIGHT] = 288;
        a.word[VENC_ATTR_BUF_SIZE] = kSize;
        ASSERT_EQ(pf_mpi_venc_create_chn(0, &a), 0);
        ASSERT_EQ(pf_mpi_venc_get_stream_buf_info(0, &buf_), 0);
        ASSERT_EQ(buf_.buf_size, kSize);
        auto *ring = reinterpret_cast<uint8_t *>(static_cast<uintptr_t>(buf_.user_addr));
        for (uint32_t i = 0; i < kSize; ++i) {
            // The pattern repeats after 256 bytes and not sooner, because 13 is odd. A piece
            // written from a place less than 256 bytes off therefore does not match.
            ring[i] = static_cast<uint8_t>(i * 13 + 5);
        }
    }
    // Computes the expected bytes from the same formula as SetUp() and does not wrap at the buffer
    // end, so a wrapping pack has to be given as two ranges.
    std::string ring_bytes(uint64_t from, uint64_t n)
    {
        std::string s;
        for (uint64_t i = from; i < from + n; ++i) {
            s += static_cast<char>(static_cast<uint8_t>(i * 13 + 5));
        }
        return s;
    }
    static constexpr uint32_t kSize = 8192;
    venc_stream_buf_info buf_{};
};

struct PhysCase {
    const char *name;
    int64_t at; // the pack's start relative to the buffer's start
    uint32_t len;
    uint32_t offset;
    std::vector<std::pair<uint64_t, uint64_t>> want; // ring ranges written, in order
};

TEST_F(VencPhys, FollowsPacksAcrossTheBufferEnd)
{
    const int64_t end = kSize;
    // With the end at 8192, a 300-byte pack at 8092 with offset 40 starts its payload at 8132: 60
    // bytes up to the end, then 200 from the start. At 8172 with offset 50 the payload start
    // itself passes the end, 8222 - 8192 = 30, and all 250 bytes lie in one piece.
    const PhysCase cases[] = {
        {"inside", 1000, 300, 10, {{1010, 290}}},
        {"at the start", 0, 500, 0, {{0, 500}}},
        {"payload starts before the end", end - 100, 300, 0, {{end - 100, 100}, {0, 200}}},
        {"offset before the end", end - 100, 300, 40, {{end - 60, 60}, {0, 200}}},
        {"payload starts past the end", end - 20, 300, 50, {{30, 250}}},
        {"ends exactly at the end", end - 100, 100, 0, {{end - 100, 100}}},
        {"offset beyond the length", 10, 4, 9, {}},
    };
    for (const PhysCase &c : cases) {
        SCOPED_TRACE(c.name);
        venc_pack p{};
        p.phys_addr = buf_.phys_addr + c.at;
        p.len = c.len;
        p.offset = c.offset;
        venc_stream s{};
        s.pack = &p;
        s.pack_count = 1;
        FILE *f = tmpfile();
        ASSERT_NE(f, nullptr);
        vt::Capture cap;
        // The answer is 0 for the pack with the oversized offset too: it is skipped and does not
        // count as a failure.
        EXPECT_EQ(sample_comm_venc_save_stream_phys_addr(f, &buf_, &s), 0);
        cap.stop();
        std::string want;
        for (auto [from, n] : c.want) {
            want += ring_bytes(from, n);
        }
        EXPECT_EQ(file_text(f), want);
        fclose(f);
    }
    // The writer maps physical ranges to read them, so each mapping has to be undone, including
    // both pieces of a pack that wraps.
    EXPECT_EQ(pfh::live_mappings(), 0u);
}

TEST_F(VencPhys, FailedWritesAndUnmappableRangesAnswerMinusOne)
{
    venc_pack p{};
    p.phys_addr = buf_.phys_addr + kSize - 100;
    p.len = 300;
    venc_stream s{};
    s.pack = &p;
    s.pack_count = 1;
    const struct {
        const char *name;
        uint64_t phys;
        const char *path;
        vt::LogLine line;
    } cases[] = {
        {"file full, wrapping pack",
         buf_.phys_addr + kSize - 100,
         "/dev/full",
         {"sample_comm_venc_save_stream_phys_addr", "fwrite err"}},
        {"file full, plain pack",
         buf_.phys_addr + 64,
         "/dev/full",
         {"sample_comm_venc_save_stream_phys_addr", "fwrite err -1"}},
        {"outside every block",
         0x1000,
         nullptr,
         {"sample_comm_venc_save_stream_phys_addr", "pf_mpi_sys_mmap failed!"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        p.phys_addr = c.phys;
        p.len = c.phys == 0x1000 ? 300 : 100;
        // The range that cannot be mapped gets a file that works, so the -1 can only come from the
        // mapping.
        FILE *f = c.path != nullptr ? fopen(c.path, "wb") : tmpfile();
        ASSERT_NE(f, nullptr);
        vt::Capture cap;
        // A hundred bytes fit into a stream's buffer, where the full device would not be noticed.
        // An answer of -1 therefore needs the bytes pushed out before the call returns.
        EXPECT_EQ(sample_comm_venc_save_stream_phys_addr(f, &buf_, &s), -1);
        EXPECT_TRUE(vt::contains_in_order(cap.stop().out_lines(), {c.line}));
        fclose(f);
    }
    // The error paths must also undo their mappings, both when the write fails and when no mapping
    // was made.
    EXPECT_EQ(pfh::live_mappings(), 0u);
}

// write_packs() gets no description of the buffer, so it relies on the pack's processor address
// being readable straight through the wrap. The physical writer has buf_ and splits the pack at
// the end itself. Both files must come out the same.
TEST_F(VencPhys, BothWritersAgreeOnAStreamThatWraps)
{
    Bytes a(150), b(50);
    for (size_t i = 0; i < a.size(); ++i) {
        a[i] = static_cast<uint8_t>(i + 1);
    }
    for (size_t i = 0; i < b.size(); ++i) {
        b[i] = static_cast<uint8_t>(200 + i);
    }
    // With 100 bytes left before the end, the 150-byte pack is certain to wrap: 100 bytes at the
    // end and 50 at the start.
    ASSERT_EQ(pfh::venc_set_write_pos(0, kSize - 100), 0);
    ASSERT_EQ(pfh::venc_push_stream(0, {{a, 10}, {b, 0}}), 0);
    venc_pack packs[2];
    venc_stream s{};
    // The caller supplies the pack array and its size; the packs point into the ring, so both
    // writers run before the stream is released.
    s.pack = packs;
    s.pack_count = 2;
    ASSERT_EQ(pf_mpi_venc_get_stream(0, &s, 0), 0);
    FILE *virt = tmpfile();
    FILE *phys = tmpfile();
    ASSERT_EQ(sample_comm_venc_write_packs(virt, &s), 0);
    ASSERT_EQ(sample_comm_venc_save_stream_phys_addr(phys, &buf_, &s), 0);
    // The first ten bytes of a are skipped by its offset, which leaves 140 + 50 = 190 bytes. The
    // value ranges 1 to 150 and 200 to 249 do not overlap, so swapped packs would show.
    std::string want = std::string(a.begin() + 10, a.end()) + std::string(b.begin(), b.end());
    EXPECT_EQ(file_text(virt), want);
    EXPECT_EQ(file_text(phys), want);
    fclose(virt);
    fclose(phys);
    EXPECT_EQ(pf_mpi_venc_release_stream(0, &s), 0);
}

// A JPEG-like file: a picture from byte 0 that embeds a thumbnail picture
// at [thm_at, thm_end), `size` bytes in all.
Bytes jpeg_with_thumbnail(size_t size, size_t thm_at, size_t thm_end)
{
    // The filler is not 0xFF, so no marker can arise by chance. The same holds for the thumbnail
    // body below, whose values run from 0x20 to 0x5F.
    Bytes f(size, 0x11);
    f[0] = 0xFF;
    f[1] = 0xD8;
    // Equal bounds, as in (0, 0), leave out the thumbnail and give a plain picture. Otherwise
    // thm_end is exclusive and must stay at or below size - 2, or the outer end marker would
    // overwrite the inner one.
    if (thm_end > thm_at) {
        for (size_t i = thm_at; i < thm_end; ++i) {
            f[i] = static_cast<uint8_t>(0x20 + i % 64);
        }
        f[thm_at] = 0xFF;
        f[thm_at + 1] = 0xD8;
        f[thm_end - 2] = 0xFF;
        f[thm_end - 1] = 0xD9;
    }
    f[size - 2] = 0xFF;
    f[size - 1] = 0xD9;
    return f;
}

// The stream is closed when the function returns, so the extraction that follows sees the complete
// file.
void write_bytes(const std::string &path, const Bytes &b)
{
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char *>(b.data()), static_cast<std::streamsize>(b.size()));
}

using VencThm = vt::VencTest;

TEST_F(VencThm, ExtractsAndSavesTheEmbeddedThumbnail)
{
    Bytes src = jpeg_with_thumbnail(9000, 312, 5400);
    write_bytes("pic.jpg", src);
    // The mode is set outright so that the check below does not depend on the umask.
    chmod("pic.jpg", 0644);
    uint32_t len = 0;
    ASSERT_EQ(sample_comm_venc_extract_thm("pic.jpg", &len), 0);
    // The length covers both markers of the thumbnail: 5400 - 312 = 5088.
    EXPECT_EQ(len, 5088u);
    EXPECT_EQ(vt::file_mode("pic.jpg"), 0644); // reading leaves the file's bits alone
    // A second extraction replaces the first; the save writes what it holds.
    ASSERT_EQ(sample_comm_venc_save_thm("pic.jpg", nullptr, "pic.thm"), 0);
    EXPECT_EQ(vt::read_file("pic.thm"), std::string(src.begin() + 312, src.begin() + 5400));
    // The new file is readable and writable for its owner alone, whatever the mode of the picture
    // it came from.
    EXPECT_EQ(vt::file_mode("pic.thm"), 0600);
}

// Each bad file goes through both the extraction and the save, and both must answer -1. The large
// thumbnail is 71000 - 1000 = 70000 bytes and is refused as a whole, not cut to the limit.
TEST_F(VencThm, RefusesFilesWithoutAUsableThumbnail)
{
    const struct {
        const char *name;
        Bytes file;
        const char *line;
    } cases[] = {
        {"plain picture", jpeg_with_thumbnail(4000, 0, 0), "NO DCF info, get .thm 33 fail!"},
        {"thumbnail too large", jpeg_with_thumbnail(100000, 1000, 71000),
         "thm is too large than MAX_THM_SIZE, get .thm 22 fail!"},
        {"no markers", Bytes(500, 0x42), "get .thm 11 fail!"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        write_bytes("bad.jpg", c.file);
        uint32_t len = 0;
        vt::Capture cap;
        EXPECT_EQ(sample_comm_venc_extract_thm("bad.jpg", &len), -1);
        EXPECT_EQ(sample_comm_venc_save_thm("bad.jpg", nullptr, "bad.thm"), -1);
        auto lines = cap.stop().out_lines();
        EXPECT_TRUE(has_line(lines, c.line));
        EXPECT_TRUE(has_line(lines, "fail to get thm"));
        // The save must not leave an output file behind when there is no thumbnail to put in it.
        EXPECT_EQ(vt::file_mode("bad.thm"), -1);
    }
    uint32_t len = 0;
    vt::Capture cap;
    EXPECT_EQ(sample_comm_venc_extract_thm("missing.jpg", &len), -1);
    EXPECT_EQ(sample_comm_venc_save_thm(std::string(130, 'a').c_str(), nullptr, "x.thm"), -1);
    auto out = cap.stop();
    EXPECT_TRUE(has_line(out.out_lines(), "file missing.jpg error!"));
    EXPECT_EQ(out.out_lines().size(), 1u); // an overlong path is refused without a word
    // A FIFO would hold the extraction in its open until a writer came; a
    // folder has no bytes. Both are refused as files that are not there.
    ASSERT_EQ(mkfifo("pipe.jpg", 0600), 0);
    ASSERT_EQ(mkdir("dir.jpg", 0700), 0);
    // Looking at the file type before opening it avoids both the wait on the pipe and the read
    // from a folder, and gives one message for the two.
    for (const char *name : {"pipe.jpg", "dir.jpg"}) {
        vt::Capture cap2;
        EXPECT_EQ(sample_comm_venc_extract_thm(name, &len), -1) << name;
        const std::string text = cap2.stop().out;
        EXPECT_NE(text.find("not exist!"), std::string::npos) << text;
    }
}

TEST_F(VencThm, AFailedWriteIsReported)
{
    // The picture is 9000 bytes long and so has to be written before the size limit is lowered.
    write_bytes("pic.jpg", jpeg_with_thumbnail(9000, 312, 5400));
    // Files may not grow past 1000 bytes for this test.
    struct sigaction ign = {}, old = {};
    // By default SIGXFSZ ends the process. With the signal ignored, the write past the limit fails
    // with an error that the function can report.
    ign.sa_handler = SIG_IGN;
    sigaction(SIGXFSZ, &ign, &old);
    rlimit saved;
    getrlimit(RLIMIT_FSIZE, &saved);
    rlimit small = saved;
    // Only the soft limit is lowered, so the process may raise it again. The 5088-byte thumbnail
    // then cannot be written in full.
    small.rlim_cur = 1000;
    setrlimit(RLIMIT_FSIZE, &small);
    vt::Capture cap;
    int32_t ret = sample_comm_venc_save_thm("pic.jpg", nullptr, "pic.thm");
    auto lines = cap.stop().out_lines();
    // The limit holds for the whole process, so it is put back before the checks, whose own output
    // might otherwise be cut off. The signal's old handling comes back after it, when large writes
    // are allowed again.
    setrlimit(RLIMIT_FSIZE, &saved);
    sigaction(SIGXFSZ, &old, nullptr);
    EXPECT_EQ(ret, -1);
    EXPECT_TRUE(has_line(lines, "fail to wirte file, rtn=")) << ::testing::PrintToString(lines);
}

} // namespace
