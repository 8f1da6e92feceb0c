// Image-engine helpers on the stand-in: image layouts and their memory,
// strides, raw files in and out, region rectangles, the DMA copy of a frame
// and the media system brought up and down for the engine.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

#include "pf/sys.h"
#include "pf_host/ive.h"
#include "pf_host/memory.h"
#include "pf_host/test_api.h"
#include "services/ive/sample_common_ive.h"
#include "test_support/capture.h"

namespace
{

// The helpers hand these codes back through a signed status, so the tests cast the result to
// uint32_t before comparing; as int32_t the same bits are negative.
constexpr uint32_t kErrParam = 0xA01D8007u;
constexpr uint32_t kErrNull = 0xA01D800Au;

// Tests here count live blocks, calls and engine tasks from a known start, so the host platform is
// reset on both sides of a test. Blocks that one test leaves behind therefore do not reach the
// next.
class Ive : public ::testing::Test
{
  protected:
    void SetUp() override { pfh::reset(); }
    void TearDown() override { pfh::reset(); }

    // A private file with the given bytes, open for reading.
    FILE *file_with(const std::vector<uint8_t> &bytes)
    {
        // tmpfile gives an update stream whose file disappears on close, so the caller only has to
        // fclose it. The checks are EXPECT because ASSERT needs a function that returns void.
        FILE *f = tmpfile();
        EXPECT_NE(f, nullptr);
        // An empty vector may have a null data pointer, so nothing is written; the reading test
        // relies on this for its empty file.
        if (!bytes.empty()) {
            EXPECT_EQ(fwrite(bytes.data(), 1, bytes.size(), f), bytes.size());
        }
        // Besides going back to the first byte, this makes the repositioning that a stream needs
        // between writing and reading.
        rewind(f);
        return f;
    }

    // The planes of an image lie in one block that starts at plane 0, so freeing plane 0's address
    // pair releases all of them. An image without memory has 0 there and is skipped.
    void free_image(const ive_image &img)
    {
        if (img.virt_addr[0] != 0) {
            EXPECT_EQ(pf_mpi_sys_mmz_free(img.phys_addr[0], reinterpret_cast<void *>(img.virt_addr[0])), 0);
        }
    }
};

// Sizes follow from the width rounded up to a multiple of 16: 100 gives a stride of 112, and 20
// gives 32. Type 2 needs 720 * 576 * 3 / 2 = 622080 bytes, type 10 needs 112 * 10 * 3 = 3360, type
// 3 needs 32 * 6 * 2 = 384 and type 14 needs 16 * 3 * 8 = 384.
TEST_F(Ive, ImagesGetTheLayoutAndMemoryOfTheirType)
{
    const struct {
        const char *name;
        // Picks the creation call, and is also what the block's own cached flag has to show.
        bool cached;
        uint32_t type, width, height;
        uint32_t ret;
        // Counted in elements, not bytes: type 14 has 16 although its rows take 16 * 8 = 128
        // bytes. It is compared only for cases without a message.
        uint32_t stride;
        size_t bytes;          // the block; 0 none
        // A 0 for plane 1 or 2 means that the case makes no check on that plane. Entry 0 is never
        // read, because the loop starts at plane 1.
        uint64_t plane_off[3]; // from plane 0's start
        const char *message;
    } cases[] = {
        {"type 2 720x576", false, 2, 720, 576, 0, 720, 622080, {0, 414720, 0}, nullptr},
        {"type 10 100x10, channels interleaved", false, 10, 100, 10, 0, 112, 3360, {0, 1, 2}, nullptr},
        {"type 11 three planes", false, 11, 64, 4, 0, 64, 0, {0, 0, 0}, nullptr},
        {"type 11 cached", true, 11, 64, 4, kErrParam, 64, 0, {0, 0, 0}, "type(11) is not support!"},
        {"type 3 two full planes", false, 3, 20, 6, 0, 32, 384, {0, 192, 0}, nullptr},
        {"type 14 8-byte elements cached", true, 14, 8, 3, 0, 16, 384, {0, 0, 0}, nullptr},
        {"width 4096", false, 0, 4096, 2, 0, 4096, 8192, {0, 0, 0}, nullptr},
        {"width 4097", false, 0, 4097, 2, kErrParam, 0, 0, {0, 0, 0}, "width(4097) must be in [1, 4096]!"},
        {"width 0 cached", true, 0, 0, 2, kErrParam, 0, 0, {0, 0, 0}, "width(0) must be in [1, 4096]!"},
        {"type 16", false, 16, 8, 8, kErrParam, 0, 0, {0, 0, 0}, "type(16) must be in [0, 16)!"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Clears the block list for every case, so the single entry expected below belongs to this
        // image.
        pfh::reset();
        ive_image img{};
        vt::Capture cap;
        int32_t ret = c.cached ? sample_common_ive_create_image_by_cached(&img, c.type, c.width, c.height)
                               : sample_common_ive_create_image(&img, c.type, c.width, c.height);
        // Stops before the checks, so that out holds only what the creation call printed.
        vt::Output out = cap.stop();
        EXPECT_EQ(static_cast<uint32_t>(ret), c.ret);
        // A refused image must say why and must not leave a block behind; its fields are not
        // looked at.
        if (c.message != nullptr) {
            EXPECT_NE(out.err.find(c.message), std::string::npos) << out.err;
            EXPECT_EQ(pfh::live_owned_blocks(), 0u);
            continue;
        }
        EXPECT_EQ(img.stride[0], c.stride);
        std::vector<pfh::LiveBlock> blocks = pfh::live_blocks();
        // Type 11 through the uncached call succeeds and fills in the stride, but takes no memory
        // and has address 0.
        if (c.bytes == 0) {
            EXPECT_TRUE(blocks.empty());
            EXPECT_EQ(img.phys_addr[0], 0u);
            continue;
        }
        // Fatal on purpose, since blocks[0] is read next.
        ASSERT_EQ(blocks.size(), 1u);
        EXPECT_EQ(blocks[0].size, c.bytes);
        EXPECT_EQ(blocks[0].cached, c.cached);
        EXPECT_EQ(img.phys_addr[0], blocks[0].phys);
        // The planes share the block, so physical and virtual addresses must move by the same
        // offset: 720 * 576 = 414720 for type 2 and 32 * 6 = 192 for type 3.
        for (int p = 1; p < 3; ++p) {
            if (c.plane_off[p] != 0) {
                EXPECT_EQ(img.phys_addr[p] - img.phys_addr[0], c.plane_off[p]);
                EXPECT_EQ(img.virt_addr[p] - img.virt_addr[0], c.plane_off[p]);
                // Type 10 interleaves its channels, so its planes start one byte apart; the
                // strides of its planes 1 and 2 are left unchecked.
                if (c.type != 10) {
                    EXPECT_EQ(img.stride[p], img.stride[0]);
                }
            }
        }
        free_image(img);
    }
}

// The result is the width raised to the next multiple of align, which need not be a power of two:
// 4096 with 255 gives 17 * 255 = 4335, as 16 * 255 = 4080 is too small. Errors come back through
// the same result, so kErrParam stands in the want column for them.
TEST_F(Ive, StrideRoundsUpOrRefuses)
{
    const struct {
        uint32_t width;
        // Eight bits wide, which makes the 255 in the table the largest alignment that can be
        // asked for.
        uint8_t align;
        uint32_t want;
        const char *message;
    } cases[] = {
        {17, 16, 32, nullptr},
        {16, 16, 16, nullptr},
        {4096, 255, 4335, nullptr},
        {5, 0, kErrParam, "[info]:align can't be 0\n\033[0;39m\n"},
        {0, 16, kErrParam, "[info]:width(0) must be in [1, 4096]\033[0;39m\n"},
        {4097, 16, kErrParam, "[info]:width(4097) must be in [1, 4096]\033[0;39m\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.width);
        vt::Capture cap;
        EXPECT_EQ(sample_common_ive_calc_stride(c.width, c.align), c.want);
        vt::Output out = cap.stop();
        if (c.message != nullptr) {
            EXPECT_NE(out.err.find(c.message), std::string::npos) << out.err;
            // rfind from position 0 can match only at the start, so this checks that the output
            // begins with the colour code and the routine name. The number after "[line]:" is not
            // compared, so moving code in the helper does not upset the test.
            EXPECT_EQ(
                out.err.rfind("\033[0;31m [level]:Error,[func]:sample_common_ive_calc_stride [line]:", 0),
                0u);
        } else {
            EXPECT_TRUE(out.err.empty());
        }
    }
}

// The size is not rounded: 1000 bytes asked for are 1000 in both the block and the record.
TEST_F(Ive, MemInfoIsAnUncachedBlockOfTheSize)
{
    vis_mem_info mem{};
    ASSERT_EQ(sample_common_ive_create_mem_info(&mem, 1000), 0);
    std::vector<pfh::LiveBlock> blocks = pfh::live_blocks();
    ASSERT_EQ(blocks.size(), 1u);
    EXPECT_EQ(blocks[0].phys, mem.phys_addr);
    EXPECT_EQ(blocks[0].size, 1000u);
    EXPECT_FALSE(blocks[0].cached);
    EXPECT_EQ(mem.size, 1000u);
    EXPECT_EQ(pf_mpi_sys_mmz_free(mem.phys_addr, reinterpret_cast<void *>(mem.virt_addr)), 0);

    vt::Capture cap;
    // The null record is refused by the helper itself, while size 0 gets as far as the allocator,
    // whose code 0xa0028007 appears in the helper's message.
    EXPECT_EQ(static_cast<uint32_t>(sample_common_ive_create_mem_info(nullptr, 8)), kErrNull);
    vis_mem_info zero{};
    EXPECT_NE(sample_common_ive_create_mem_info(&zero, 0), 0);
    std::vector<std::string> err = cap.stop().err_lines();
    EXPECT_TRUE(vt::contains_in_order(
        err, {{"sample_common_ive_create_mem_info", "mem_info can't be null"},
              {"sample_common_ive_create_mem_info", "Mmz Alloc fail,Error(0xa0028007)"}}));
}

// The file holds rows without padding while rows in memory start 48 bytes apart, so reading
// spreads the rows and writing packs them again.
TEST_F(Ive, RawFilesFillAndKeepThePlanesRowByRow)
{
    // Type 2, 33 x 10: stride 48; 10 luma rows, then 5 chroma rows.
    ive_image img{};
    ASSERT_EQ(sample_common_ive_create_image(&img, 2, 33, 10), 0);
    std::vector<uint8_t> raw(33 * 15);
    for (size_t i = 0; i < raw.size(); ++i) {
        // 7 is odd, so the values repeat only after 256 bytes and no two of the 15 rows are alike.
        // A row read to the wrong place is therefore noticed.
        raw[i] = static_cast<uint8_t>(i * 7 + 1);
    }
    FILE *in = file_with(raw);
    ASSERT_EQ(sample_common_ive_read_file(&img, in), 0);
    fclose(in);
    const uint8_t *y = reinterpret_cast<const uint8_t *>(img.virt_addr[0]);
    const uint8_t *uv = reinterpret_cast<const uint8_t *>(img.virt_addr[1]);
    // Luma row 3 starts at byte 144 in memory but at byte 99 in the file. Chroma row 4 starts at
    // byte 192 of its plane and is file row 10 + 4 = 14, the last one.
    EXPECT_EQ(std::memcmp(y + 48 * 3, &raw[33 * 3], 33), 0);
    EXPECT_EQ(std::memcmp(uv + 48 * 4, &raw[33 * 14], 33), 0);

    FILE *out = tmpfile();
    ASSERT_EQ(sample_common_ive_write_file(&img, out), 0);
    rewind(out);
    // One byte more than the 495 expected, so that a file made too long, for example by padding
    // written out, gives a larger count and fails.
    std::vector<uint8_t> back(raw.size() + 1);
    EXPECT_EQ(fread(back.data(), 1, back.size(), out), raw.size());
    back.resize(raw.size());
    EXPECT_EQ(back, raw);
    fclose(out);
    free_image(img);
}

// The image is 16 x 4 with stride 16, so a full file has 64 bytes. Each refused case differs from
// the last, good one in just one of file size, height or stride.
TEST_F(Ive, RawFileReadingRefusesWhatTheFileOrRecordCannotHold)
{
    ive_image img{};
    ASSERT_EQ(sample_common_ive_create_image(&img, 0, 16, 4), 0);
    const uint8_t *y = reinterpret_cast<const uint8_t *>(img.virt_addr[0]);
    const struct {
        const char *name;
        size_t file_bytes;
        uint32_t height; // of the record
        uint32_t stride;
        // An empty file gives a plain -1, the other refusals give the parameter code.
        int32_t ret;
        const char *message;
    } cases[] = {
        {"empty file", 0, 4, 16, -1, "fgetc fp failed!"},
        {"one row short", 48, 4, 16, static_cast<int32_t>(kErrParam), "Read file fail"},
        {"stride below width", 64, 4, 8, static_cast<int32_t>(kErrParam), "Read file fail"},
        {"height beyond the file", 64, 70000, 16, static_cast<int32_t>(kErrParam), "Read file fail"},
        {"whole image", 64, 4, 16, 0, nullptr},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // This copies the record, not the pixels: rec points at the same memory as img, so y shows
        // what a read did.
        ive_image rec = img;
        rec.height = c.height;
        rec.stride[0] = c.stride;
        // The files hold only 0x11, so a byte that still has this value was not read into.
        std::memset(reinterpret_cast<void *>(img.virt_addr[0]), 0xEE, 64);
        FILE *f = file_with(std::vector<uint8_t>(c.file_bytes, 0x11));
        vt::Capture cap;
        int32_t ret = sample_common_ive_read_file(&rec, f);
        vt::Output out = cap.stop();
        EXPECT_EQ(ret, c.ret);
        fclose(f);
        if (c.message != nullptr) {
            EXPECT_NE(out.err.find(c.message), std::string::npos) << out.err;
            // This holds for the short file too: its 48 bytes are three whole rows, yet not even
            // the first is copied.
            EXPECT_EQ(y[0], 0xEE) << "nothing read from a refused file";
        } else {
            EXPECT_EQ(y[63], 0x11);
        }
    }

    // A pipe cannot give back the byte that tested it for data.
    int fds[2];
    // The pipe carries a whole image of 64 bytes, so too little data cannot be the reason for the
    // failure.
    ASSERT_EQ(pipe(fds), 0);
    ASSERT_EQ(write(fds[1], std::string(64, 'x').data(), 64), 64);
    close(fds[1]);
    FILE *p = fdopen(fds[0], "r");
    vt::Capture cap;
    int32_t pipe_ret = sample_common_ive_read_file(&img, p);
    EXPECT_NE(cap.stop().err.find("fseek failed!"), std::string::npos);
    EXPECT_EQ(pipe_ret, -1);
    fclose(p);

    // The address is the only thing wrong here, as the file has the full 64 bytes.
    ive_image no_mem = img;
    no_mem.virt_addr[0] = 0;
    FILE *f = file_with(std::vector<uint8_t>(64, 1));
    vt::Capture cap2;
    uint32_t r1 = static_cast<uint32_t>(sample_common_ive_read_file(&no_mem, f));
    uint32_t r2 = static_cast<uint32_t>(sample_common_ive_read_file(nullptr, f));
    uint32_t r3 = static_cast<uint32_t>(sample_common_ive_write_file(&img, nullptr));
    std::vector<std::string> err = cap2.stop().err_lines();
    // The results are checked only after the capture has stopped, so a failure report does not end
    // up in the captured text.
    EXPECT_EQ(r1, kErrParam);
    EXPECT_EQ(r2, kErrNull);
    EXPECT_EQ(r3, kErrNull);
    EXPECT_TRUE(vt::contains_in_order(err, {{"sample_common_ive_read_file", "ptr_tmp can't be 0"},
                                            {"sample_common_ive_read_file", "img can't be null"},
                                            {"sample_common_ive_write_file", "fp can't be null"}}));
    fclose(f);
    free_image(img);
}

// /dev/full is the Linux device that can be opened but fails writes as if the disk were full.
TEST_F(Ive, RawFileWritingReportsAShortWrite)
{
    ive_image img{};
    ASSERT_EQ(sample_common_ive_create_image(&img, 0, 16, 4), 0);
    FILE *full = fopen("/dev/full", "w");
    ASSERT_NE(full, nullptr);
    // Without buffering the write fails inside the helper; a buffered stream could take the 64
    // bytes and fail only when it is closed.
    setvbuf(full, nullptr, _IONBF, 0);
    vt::Capture cap;
    EXPECT_EQ(static_cast<uint32_t>(sample_common_ive_write_file(&img, full)), kErrParam);
    EXPECT_NE(cap.stop().err.find("Write file fail"), std::string::npos);
    fclose(full);
    free_image(img);
}

// Callers must keep the list within the record's region array and its 8-bit count; the longest
// list used is 65. A region gives its area, then left, right, top and bottom.
ive_ccblob blob_of(uint16_t thr, const std::vector<ive_region> &regions)
{
    ive_ccblob b{};
    b.cur_area_thr = thr;
    b.region_num = static_cast<uint8_t>(regions.size());
    for (size_t i = 0; i < regions.size(); ++i) {
        b.region[i] = regions[i];
    }
    return b;
}

// Going from 352 x 288 to 704 x 576 doubles both axes, so left 11, right 40, top 5 and bottom 30
// become x 22 to 80 and y 10 to 60.
TEST_F(Ive, RegionsBecomeScaledEvenRectangles)
{
    const pic_size src{352, 288}, dst{704, 576};
    {
        // The second region has left equal to right, the third top equal to bottom. Their area is
        // 500 like that of the first, so it is their shape and not the threshold that drops them.
        ive_ccblob b = blob_of(0, {{500, 11, 40, 5, 30}, {500, 20, 20, 5, 30}, {500, 1, 50, 7, 7}});
        vis_rect_array r{};
        ASSERT_EQ(sample_common_ive_blob_to_rect(&b, &r, 10, 10, src, dst), 0);
        ASSERT_EQ(r.num, 1) << "one pixel wide or high gives no rectangle";
        // The corners run clockwise from the top left one.
        const vis_point want[4] = {{22, 10}, {80, 10}, {80, 60}, {22, 60}};
        for (int k = 0; k < 4; ++k) {
            EXPECT_EQ(r.quad[0][k].x, want[k].x);
            EXPECT_EQ(r.quad[0][k].y, want[k].y);
        }
    }
}

// The threshold grows by step while more than max regions are larger than it. From 100 with step
// 50 and max 5 it passes 150 (9 remain), 200 (8), 250 (7) and 300 (6), and stops at 350, where
// 360, 410, 460, 510 and 560 remain.
TEST_F(Ive, ThresholdRisesUntilFewEnoughRegionsRemain)
{
    std::vector<ive_region> ten;
    for (uint32_t a : {120, 160, 210, 260, 310, 360, 410, 460, 510, 560}) {
        ten.push_back({a, 0, 10, 0, 10});
    }
    // Larger than any 16-bit threshold.
    const std::vector<ive_region> huge(3, ive_region{70000, 0, 10, 0, 10});
    const struct {
        const char *name;
        // A reference, so the lists must outlive the table and stay unchanged while the loop runs.
        const std::vector<ive_region> &regions;
        // These are 16 bits wide, so with step 40000 the threshold would go from 100 to 40100 and
        // then to 80100 - 65536 = 14564. The ten areas are all below 40100, but areas of 70000
        // stay above every value, so the raising has to end by itself and all three are kept.
        uint16_t thr, max, step;
        uint16_t want_num;
    } cases[] = {
        {"raised 150 .. 350", ten, 100, 5, 50, 5},
        {"at most max: threshold 0", ten, 100, 10, 50, 10},
        {"one raise past every area", ten, 100, 0, 40000, 0},
        {"step 0 ends at the threshold given", ten, 100, 5, 0, 10},
        {"no threshold suffices: the wrapping raises end", huge, 100, 1, 40000, 3},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ive_ccblob b = blob_of(c.thr, c.regions);
        vis_rect_array r{};
        // Equal source and target sizes give a scale of 1, and the regions are wider and higher
        // than one pixel, so the count shows the effect of the threshold alone.
        ASSERT_EQ(sample_common_ive_blob_to_rect(&b, &r, c.max, c.step, {10, 10}, {10, 10}), 0);
        EXPECT_EQ(r.num, c.want_num);
    }
    // 1 + 4 regions stay above 350: the first kept is the 360 one.
    ive_ccblob b = blob_of(100, ten);
    vis_rect_array r{};
    ten[5].left = 2;
    // Marks the region of area 360, index 5, by its left edge. The regions before it have left 0,
    // so an x of 2 in slot 0 shows that the kept ones are packed from the start.
    b.region[5].left = 2;
    ASSERT_EQ(sample_common_ive_blob_to_rect(&b, &r, 5, 50, {10, 10}, {10, 10}), 0);
    EXPECT_EQ(r.quad[0][0].x, 2u);
}

TEST_F(Ive, RegionConversionRefusals)
{
    // With max 200 the threshold need not rise for 65 regions, so all of them remain, which is
    // more than the 63 allowed.
    std::vector<ive_region> many(65, ive_region{100, 0, 10, 0, 10});
    ive_ccblob b = blob_of(0, many);
    vis_rect_array r{};
    vt::Capture cap;
    EXPECT_EQ(sample_common_ive_blob_to_rect(&b, &r, 200, 1, {10, 10}, {10, 10}), -1);
    EXPECT_EQ(static_cast<uint32_t>(sample_common_ive_blob_to_rect(nullptr, &r, 1, 1, {1, 1}, {1, 1})),
              kErrNull);
    EXPECT_EQ(static_cast<uint32_t>(sample_common_ive_blob_to_rect(&b, nullptr, 1, 1, {1, 1}, {1, 1})),
              kErrNull);
    // A source width of 0 cannot give a scale factor. The log check below expects no line for this
    // call.
    EXPECT_EQ(static_cast<uint32_t>(sample_common_ive_blob_to_rect(&b, &r, 1, 1, {0, 10}, {1, 1})),
              kErrParam);
    std::vector<std::string> err = cap.stop().err_lines();
    EXPECT_TRUE(vt::contains_in_order(err, {{"sample_common_ive_blob_to_rect", "num is larger than 63"},
                                            {"sample_common_ive_blob_to_rect", "blob can't be null"},
                                            {"sample_common_ive_blob_to_rect", "rect can't be null"}}));
}

// The copy goes from rows 64 bytes apart to rows 48 apart, the width of 40 rounded up. Only
// instant 1 makes the helper ask whether the engine has finished.
TEST_F(Ive, DmaCopiesTheFramesFirstPlaneAndPollsWhileBusy)
{
    ASSERT_EQ(pf_mpi_sys_init(), 0);
    // The frame: an uncached block of 40 x 6 luma rows, 64 bytes apart.
    uint64_t fphys = 0;
    void *fvirt = nullptr;
    ASSERT_EQ(pf_mpi_sys_mmz_alloc(&fphys, &fvirt, nullptr, nullptr, 64 * 6), 0);
    for (int i = 0; i < 64 * 6; ++i) {
        static_cast<uint8_t *>(fvirt)[i] = static_cast<uint8_t>(i);
    }
    video_frame_info frame{};
    frame.width = 40;
    frame.height = 6;
    frame.stride[0] = 64;
    frame.phys_addr[0] = fphys;
    const struct {
        const char *name;
        uint32_t instant;
        uint32_t busy;
        // With instant 1 there is one query for each busy answer and one more that finds the copy
        // finished, so 3 busy answers make 4 queries.
        uint64_t queries;
    } cases[] = {
        {"instant, idle engine", 1, 0, 1},
        {"instant, busy three times", 1, 3, 4},
        {"not instant: left running", 0, 3, 0},
        {"instant 2: left running", 2, 0, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ive_image img{};
        ASSERT_EQ(sample_common_ive_create_image(&img, 0, 40, 6), 0);
        pfh::ive_script_busy(c.busy);
        // The platform is not reset between these cases, so differences are compared and not
        // totals.
        pfh::IveCounters before = pfh::ive_counters();
        EXPECT_EQ(sample_common_ive_dma_image(&frame, &img, c.instant), 0);
        pfh::IveCounters after = pfh::ive_counters();
        EXPECT_EQ(after.dma_tasks - before.dma_tasks, 1u);
        EXPECT_EQ(after.queries - before.queries, c.queries);
        const uint8_t *d = reinterpret_cast<const uint8_t *>(img.virt_addr[0]);
        for (int row = 0; row < 6; ++row) {
            // Compares the 40 picture bytes of a row and not the padding. Copies left running are
            // checked as well, since on the host the bytes are in place when the call returns.
            EXPECT_EQ(std::memcmp(d + row * 48, static_cast<uint8_t *>(fvirt) + row * 64, 40), 0) << row;
        }
        free_image(img);
    }
    pfh::ive_script_busy(0);

    ive_image img{};
    ASSERT_EQ(sample_common_ive_create_image(&img, 0, 40, 6), 0);
    video_frame_info outside = frame;
    outside.phys_addr[0] = 0x1000;
    // The first call below fails at the copy and never reaches a query, so this fault is still
    // waiting for the second call.
    pfh::inject_fault("pf_mpi_ive_query", 1, static_cast<int32_t>(0xA01D8010u));
    vt::Capture cap;
    EXPECT_EQ(static_cast<uint32_t>(sample_common_ive_dma_image(&outside, &img, 1)), 0xA01D8007u);
    EXPECT_EQ(static_cast<uint32_t>(sample_common_ive_dma_image(&frame, &img, 1)), 0xA01D8010u);
    EXPECT_EQ(static_cast<uint32_t>(sample_common_ive_dma_image(nullptr, &img, 1)), kErrNull);
    EXPECT_EQ(static_cast<uint32_t>(sample_common_ive_dma_image(&frame, nullptr, 1)), kErrNull);
    std::vector<std::string> err = cap.stop().err_lines();
    EXPECT_TRUE(vt::contains_in_order(
        err, {{"sample_common_ive_dma_image", "Error(0xa01d8007),pf_mpi_ive_dma failed!"},
              {"sample_common_ive_dma_image", "Error(0xa01d8010),pf_mpi_ive_query failed!"},
              {"sample_common_ive_dma_image", "frame_info can't be null"},
              {"sample_common_ive_dma_image", "dst can't be null"}}));
    free_image(img);
    EXPECT_EQ(pf_mpi_sys_mmz_free(fphys, fvirt), 0);
}

// The second check returns 1 without another platform init. The flag behind it is cleared only
// when the platform exit succeeds.
TEST_F(Ive, MediaSystemComesUpOnceAndGoesDown)
{
    vt::Capture cap;
    EXPECT_EQ(sample_common_ive_check_mpi_init(), 1u);
    EXPECT_EQ(sample_common_ive_check_mpi_init(), 1u);
    EXPECT_EQ(pfh::call_count("pf_mpi_sys_init"), 1u);
    // Set after the start, because init makes an exit call of its own that would otherwise use up
    // the fault.
    pfh::inject_fault("pf_mpi_sys_exit", 1, -5);
    sample_common_ive_mpi_exit(); // fails: the flag stays
    sample_common_ive_mpi_exit();
    sample_common_ive_mpi_exit(); // flag already 0: no platform exit
    vt::Output out = cap.stop();
    // Init's own exit, the failed exit, the successful one.
    EXPECT_EQ(pfh::call_count("pf_mpi_sys_exit"), 3u);
    std::vector<std::string> err = out.err_lines();
    // The third call makes no platform exit but still prints its ok line, hence two of them after
    // the failure.
    EXPECT_TRUE(vt::contains_in_order(err, {{"sample_common_ive_mpi_exit", "Sys exit failed!"},
                                            {"sample_common_ive_mpi_exit", "ive mpi exit ok!"},
                                            {"sample_common_ive_mpi_exit", "ive mpi exit ok!"}}));
    EXPECT_NE(out.err.find("[level]:Info,[func]:sample_common_ive_mpi_exit [line]:"), std::string::npos);
}

TEST_F(Ive, FailedMediaSystemStartEndsTheProcess)
{
    // In this style the child runs the test program again from its beginning instead of going on
    // from a fork in the middle of it.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The fault is injected inside the statement because the child is the process that runs it. An
    // exit status keeps only eight bits, so -1 reads as 255. The (.|\n)* lets the two messages
    // stand on different lines.
    EXPECT_EXIT(
        {
            pfh::inject_fault("pf_mpi_sys_init", 1, static_cast<int32_t>(0xA0028010u));
            sample_common_ive_check_mpi_init();
        },
        ::testing::ExitedWithCode(255),
        "pf_mpi_sys_init fail,Error\\(0xa0028010\\)(.|\n)*Ive mpi init failed!");
}

} // namespace
