/*
 * Writes small generated bitmaps to disk, loads them through the different entry points of the
 * loader, and compares the return value, the printed message and the target bytes with expected
 * ones. The fixture gives a test its own directory, and its file helper turns a byte image into a
 * path that the loader can open. Targets are often prefilled with 0xEE or 0x11, so that a refused
 * load can be shown to have written nothing and an accepted one to have stayed within its
 * rectangle. Output is captured around the call and has to be stopped before its text can be
 * searched. Many targets are sized to the exact byte, so changing a layout means recomputing the
 * buffer beside it.
 */
#include "media/loadbmp.h"

#include <climits>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "test_support/bmp_writer.h"
#include "test_support/capture.h"

namespace
{

class LoadBmp : public ::testing::Test
{
  protected:
    std::string dir;
    // The mkdir result is ignored because the root usually exists already; if it could not be
    // made, mkdtemp fails and the assertion reports it. mkdtemp replaces the X characters in
    // place, so dir is set only after that call.
    void SetUp() override
    {
        const char *base = getenv("VORNEL_TEST_TMP");
        std::string root = base ? base : "/tmp";
        mkdir(root.c_str(), 0777);
        std::string tmpl = root + "/loadbmp-XXXXXX";
        ASSERT_NE(nullptr, mkdtemp(tmpl.data()));
        dir = tmpl;
    }
    void TearDown() override
    {
        // The error_code overload keeps a failed removal from throwing out of the teardown.
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }
    // A failed write is recorded as a non-fatal failure and the path is still returned, so the
    // load that follows will usually fail as well. Loops pass the same name again and rely on the
    // new bytes replacing the old.
    std::string file(const std::string &name, const std::vector<uint8_t> &bytes)
    {
        std::string p = dir + "/" + name;
        EXPECT_TRUE(vt::write_file(p, bytes));
        return p;
    }
};

// What one 24-bit pixel becomes in a 16-bit format, from the format's widths.
uint16_t expect16(vt::Rgba c, int a, int bl, int g, int r)
{
    // Each channel keeps its top bits, with blue lowest, then green, then red; the shifts bind
    // tighter than the ORs. Pure red in 5-6-5 gives 255 >> 3 = 31, and 31 << 11 = 0xF800.
    uint32_t v = (c.b >> (8 - bl)) | (c.g >> (8 - g)) << bl | (c.r >> (8 - r)) << (bl + g);
    // Alpha is all ones in the topmost bits: a width of 1 sets 0x8000, a width of 4 sets 0xF000.
    // With no alpha, the bits above red stay zero, as in the 4-4-4 and 5-5-5 formats.
    if (a) {
        v |= ((1u << a) - 1) << (16 - a);
    }
    return static_cast<uint16_t>(v);
}

TEST_F(LoadBmp, TwentyFourBitPixelsInEveryFormat)
{
    struct Case {
        uint32_t fmt;
        int a, bl, g, r; // 16-bit widths; bl 0 for the 32-bit formats
    };
    const Case cases[] = {{0, 0, 4, 4, 4}, {1, 4, 4, 4, 4}, {2, 0, 5, 5, 5}, {3, 0, 5, 6, 5},
                          {4, 1, 5, 5, 5}, {6, 0, 0, 0, 0}, {7, 0, 0, 0, 0}};
    // A negative height marks a top-down bitmap, so the second pass runs the same formats and
    // expects a refusal in each.
    for (int32_t height : {3, -3}) {
        vt::BmpLayout layout;
        layout.width = 5; // rows of 15 bytes, padded to 16
        layout.height = height;
        std::string path = file("p.bmp", vt::make_bmp(layout));
        for (const Case &c : cases) {
            SCOPED_TRACE("format " + std::to_string(c.fmt) + " height " + std::to_string(height));
            const uint32_t o = c.bl ? 2 : 4;
            // Exactly three packed rows of five pixels, 30 or 60 bytes, with a fill that makes
            // stray writes visible.
            std::vector<uint8_t> buf(5 * o * 3, 0xEE);
            // Width, height and stride start at zero and are filled in by the load; the last
            // member is the target address as an integer.
            bmp_canvas cv{0, 0, 0, reinterpret_cast<uintptr_t>(buf.data())};
            vt::Capture cap;
            int32_t r = load_bmp_ex_bounded(path.c_str(), &cv, c.fmt, buf.size());
            std::string out = cap.stop().out;
            if (height < 0) { // top-down rows are refused
                EXPECT_EQ(-1, r);
                EXPECT_NE(std::string::npos, out.find("bmp_info.bmp_header.bi_height < 0"));
                EXPECT_EQ(std::vector<uint8_t>(buf.size(), 0xEE), buf);
                continue;
            }
            ASSERT_EQ(0, r) << out;
            EXPECT_EQ(5u, cv.width);
            EXPECT_EQ(3u, cv.height);
            // The target rows are packed: 10 or 20 bytes here, without the padding the file rows
            // carry.
            EXPECT_EQ(5u * o, cv.stride);
            for (int y = 0; y < 3; ++y) {
                for (int x = 0; x < 5; ++x) {
                    vt::Rgba p = vt::pattern_pixel(x, y);
                    const uint8_t *q = buf.data() + y * cv.stride + x * o;
                    if (o == 2) {
                        // The pixel is put together low byte first, as it is stored in memory, so
                        // the check does not depend on the alignment of the buffer.
                        EXPECT_EQ(expect16(p, c.a, c.bl, c.g, c.r), q[0] | q[1] << 8) << x << "," << y;
                    } else {
                        // Both 32-bit formats expect blue, green, red and then an opaque alpha
                        // byte. The extra parentheses keep the commas in the braces from splitting
                        // the macro arguments.
                        EXPECT_EQ((std::vector<uint8_t>{p.b, p.g, p.r, 0xFF}),
                                  std::vector<uint8_t>(q, q + 4));
                    }
                }
            }
        }
    }
}

TEST_F(LoadBmp, PartsOfThePublishedTable)
{
    vt::BmpLayout layout;
    layout.width = 1;
    layout.height = 1;
    layout.pixel = [](int, int) { return vt::Rgba{255, 0, 0, 0}; };
    std::string path = file("red.bmp", vt::make_bmp(layout));
    uint16_t px = 0;
    // The target is a single 16-bit pixel and this call is given no capacity, so the bitmap must
    // stay 1 x 1 and the formats 16 bits wide.
    bmp_canvas cv{0, 0, 0, reinterpret_cast<uintptr_t>(&px)};
    ASSERT_EQ(0, load_bmp_ex(path.c_str(), &cv, BMP_FMT_RGB565));
    EXPECT_EQ(0xF800, px);
    ASSERT_EQ(0, load_bmp_ex(path.c_str(), &cv, BMP_FMT_ARGB1555));
    // Red in 1-5-5-5 reaches only 31 << 10 = 0x7C00, so bit 15 can come only from the alpha.
    EXPECT_TRUE(px & 0x8000);
    EXPECT_EQ(0xF800, convert_rgb_to_16(0, 0, 255, 0x05060500u));
}

TEST_F(LoadBmp, SixteenAndThirtyTwoBitPixelsAreCopiedUnchanged)
{
    for (uint16_t bits : {16, 32}) {
        vt::BmpLayout layout;
        layout.width = 3;
        layout.height = 2;
        layout.bits = bits;
        std::vector<uint8_t> bytes = vt::make_bmp(layout);
        std::string path = file("c.bmp", bytes);
        // File rows are rounded up to a multiple of 4: three 16-bit pixels take 6 bytes and occupy
        // 8, while three 32-bit pixels take 12 and need no padding.
        const size_t b = bits / 8, row = (3 * b + 3) & ~size_t{3};
        std::vector<uint8_t> buf(2 * 3 * b);
        bmp_canvas cv{0, 0, 0, reinterpret_cast<uintptr_t>(buf.data())};
        ASSERT_EQ(0, load_bmp_ex_bounded(path.c_str(), &cv, bits == 16 ? BMP_FMT_ARGB1555 : BMP_FMT_ARGB8888,
                                         buf.size()));
        for (int y = 0; y < 2; ++y) {
            // Pixels start at 54, after the 14-byte file header and the 40-byte information
            // header. File rows run bottom-up, so target row 0 is compared with file row 1.
            const uint8_t *src = bytes.data() + 54 + (1 - y) * row;
            EXPECT_EQ(0, memcmp(src, buf.data() + y * 3 * b, 3 * b)) << bits << " row " << y;
        }
    }
}

TEST_F(LoadBmp, PlainLoadAddsAlphaAndRefusesEightBits)
{
    vt::BmpLayout layout;
    layout.width = 2;
    layout.height = 2;
    std::string path = file("p.bmp", vt::make_bmp(layout));
    std::vector<uint8_t> buf(16, 0);
    bmp_canvas cv{0, 0, 0, reinterpret_cast<uintptr_t>(buf.data())};
    ASSERT_EQ(0, load_image(path.c_str(), &cv));
    EXPECT_EQ(8u, cv.stride);
    vt::Rgba p = vt::pattern_pixel(1, 0);
    // Bytes 4 to 7 are the second pixel of the top row. This path writes an alpha of 128, where
    // the format-driven loads above write 0xFF.
    EXPECT_EQ((std::vector<uint8_t>{p.b, p.g, p.r, 128}),
              std::vector<uint8_t>(buf.begin() + 4, buf.begin() + 8));

    layout.bits = 8;
    path = file("eight.bmp", vt::make_bmp(layout));
    vt::Capture cap;
    EXPECT_EQ(-1, load_bmp(path.c_str(), &cv));
    EXPECT_NE(std::string::npos, cap.stop().out.find("bitmap format not supported!"));
}

TEST_F(LoadBmp, CanvasGetsRowsTopDownAndKeepsTheRest)
{
    // The count image of the road: 150 x 30, 24 bits, into 500 x 200 at
    // a stride wider than the rows.
    vt::BmpLayout layout;
    layout.width = 150;
    layout.height = 30;
    std::string path = file("pelk.bmp", vt::make_bmp(layout));
    // 500 pixels of 4 bytes need 2000 bytes, so 48 bytes are left over at the end of each canvas
    // row. A loader that stepped by the row width instead of the stride would misplace the second
    // row onwards.
    const uint32_t stride = 2048;
    std::vector<uint8_t> canvas(stride * 200, 0x11);
    bmp_surface s{BMP_FMT_ARGB8888, 0, 0, 0};
    bmp_canvas_size size{500, 200, stride};
    ASSERT_EQ(0, create_surface_by_canvas_bounded(
                     path.c_str(), &s, reinterpret_cast<uintptr_t>(canvas.data()), &size, canvas.size()));
    // The surface reports the size and stride of the canvas, not the 150 x 30 of the bitmap placed
    // in it.
    EXPECT_EQ(200, s.height);
    EXPECT_EQ(500, s.width);
    EXPECT_EQ(stride, s.stride);
    // The fatal assertions stop at the first wrong pixel instead of printing up to 100,000
    // failures. The bytes between the 500th pixel and the stride are not looked at.
    for (int y = 0; y < 200; ++y) {
        for (int x = 0; x < 500; ++x) {
            const uint8_t *q = canvas.data() + y * stride + 4 * x;
            if (x < 150 && y < 30) {
                vt::Rgba p = vt::pattern_pixel(x, y);
                ASSERT_EQ((std::vector<uint8_t>{p.b, p.g, p.r, 0xFF}), std::vector<uint8_t>(q, q + 4))
                    << x << "," << y;
            } else {
                ASSERT_EQ((std::vector<uint8_t>{0x11, 0x11, 0x11, 0x11}), std::vector<uint8_t>(q, q + 4))
                    << x << "," << y;
            }
        }
    }
}

TEST_F(LoadBmp, SurfaceByBufferReportsTheBitmapAndTheFormatStride)
{
    vt::BmpLayout layout;
    layout.width = 6;
    layout.height = 4;
    std::string path = file("s.bmp", vt::make_bmp(layout));
    std::vector<uint8_t> buf(6 * 2 * 4);
    // The first member is the requested pixel format and is an input; the other three are results.
    bmp_surface s{BMP_FMT_ARGB1555, 0, 0, 0};
    ASSERT_EQ(0, create_surface_by_buffer_bounded(path.c_str(), &s, buf.data(), buf.size()));
    EXPECT_EQ(4, s.height);
    EXPECT_EQ(6, s.width);
    // Six pixels of 2 bytes make 12. The 24-bit file row is 18 bytes padded to 20, so the stride
    // must come from the target format and not from the file.
    EXPECT_EQ(12, s.stride);
}

TEST_F(LoadBmp, Limits)
{
    struct Case {
        const char *name;
        int32_t width, height;
        uint16_t bits;
        uint32_t offset;
        int32_t result;
        const char *line;
    };
    // Width, height and data offset are tried at the last accepted value and the first refused
    // one, such as 16384 and 16385. A null line marks a load that must succeed.
    const Case cases[] = {
        {"widest", 16384, 1, 24, 54, 0, nullptr},
        {"tallest", 1, 8192, 24, 54, 0, nullptr},
        {"32 bits", 2, 2, 32, 54, 0, nullptr},
        {"offset 118", 2, 2, 24, 118, 0, nullptr},
        {"too wide", 16385, 1, 24, 54, -1, "bmp info error!"},
        {"negative width", -2, 2, 24, 54, -1, "bmp info error!"},
        {"too tall", 1, 8193, 24, 54, -1, "bmp info error!"},
        {"33 bits", 2, 2, 33, 54, -1, "bmp info error!"},
        {"offset 119", 2, 2, 24, 119, -1, "bmp info error!"},
        {"negative height", 2, -2, 24, 54, -1, "bmp_info.bmp_header.bi_height < 0"},
    };
    for (const Case &c : cases) {
        vt::BmpLayout layout;
        layout.width = c.width;
        layout.height = c.height;
        layout.bits = c.bits;
        layout.data_offset = c.offset;
        std::string path = file("l.bmp", vt::make_bmp(layout));
        // Large enough for either extreme in 32-bit pixels: the widest row takes 65536 bytes and
        // the tallest column 32768. A refusal therefore cannot be blamed on a small target.
        std::vector<uint8_t> buf(4 * 16384 + 4 * 8192, 0xEE);
        bmp_canvas cv{0, 0, 0, reinterpret_cast<uintptr_t>(buf.data())};
        vt::Capture cap;
        int32_t r = load_bmp_ex_bounded(path.c_str(), &cv, BMP_FMT_ARGB8888, buf.size());
        std::string out = cap.stop().out;
        EXPECT_EQ(c.result, r) << c.name << ": " << out;
        if (c.line) {
            EXPECT_NE(std::string::npos, out.find(c.line)) << c.name << ": " << out;
            EXPECT_EQ(std::vector<uint8_t>(buf.size(), 0xEE), buf) << c.name;
        }
    }
}

// The bitmap is one pixel too wide, yet its 2004-byte rows fit the 2048-byte stride and the buffer
// has room for all seven. Only a comparison of the pixel widths can refuse it.
TEST_F(LoadBmp, BitmapWiderThanTheCanvas)
{
    vt::BmpLayout layout;
    layout.width = 501;
    layout.height = 7;
    std::string path = file("w.bmp", vt::make_bmp(layout));
    std::vector<uint8_t> canvas(2048 * 200);
    bmp_canvas cv{500, 200, 2048, reinterpret_cast<uintptr_t>(canvas.data())};
    vt::Capture cap;
    EXPECT_EQ(-1, load_bmp_canvas_bounded(path.c_str(), &cv, BMP_FMT_ARGB8888, canvas.size()));
    EXPECT_NE(std::string::npos,
              cap.stop().out.find(
                  "Bitmap's size(501, 7) is bigger than canvas's size(500, 200). Load bitmap error!"));
}

TEST_F(LoadBmp, NamesAndExtensions)
{
    vt::BmpLayout layout;
    std::vector<uint8_t> bytes = vt::make_bmp(layout);
    struct Case {
        std::string name;
        int32_t result;
        const char *line;
    };
    // The entries of a braced list are evaluated in order, so the files are created while the
    // table is built. The comma expression makes sub.dir before the two files inside it are
    // written; missing.bmp is deliberately never created. The extension match is case-sensitive.
    const Case cases[] = {
        {file("caps.BMP", bytes), -1, "not supported image file!"},
        {file("two.dots.bmp", bytes), 0, nullptr},
        {file("nodot", bytes), -1, "load_canvas_ex error!"},
        // A dot in a folder of the path is not the file's extension, wherever
        // the tests are run from.
        {(mkdir((dir + "/sub.dir").c_str(), 0700), file("sub.dir/nodot", bytes)), -1,
         "load_canvas_ex error!"},
        {file("sub.dir/good.bmp", bytes), 0, nullptr},
        {dir + "/missing.bmp", -1, "OSD_LoadBMP error!"},
    };
    for (const Case &c : cases) {
        std::vector<uint8_t> buf(16 * 4);
        bmp_canvas cv{16, 4, 16, reinterpret_cast<uintptr_t>(buf.data())};
        vt::Capture cap;
        EXPECT_EQ(c.result, load_canvas_ex(c.name.c_str(), &cv, BMP_FMT_ARGB8888)) << c.name;
        std::string out = cap.stop().out;
        if (c.line) {
            EXPECT_NE(std::string::npos, out.find(c.line)) << c.name << ": " << out;
        }
    }
    // One capture spans the direct calls below, so their messages are searched together at the
    // end.
    vt::Capture cap;
    EXPECT_EQ(nullptr, get_ext_name(nullptr));
    EXPECT_EQ(nullptr, get_ext_name(""));
    // The extension is what follows the last dot, returned without the dot.
    EXPECT_STREQ("bmp", get_ext_name("a.b.bmp"));
    bmp_file_header fh;
    bmp_info info;
    EXPECT_EQ(-1, get_bmp_info(nullptr, &fh, &info));
    // 4096 characters equal the usual Linux path limit, which includes the terminating zero, so
    // this name is one too long.
    std::string longname(4096, 'a');
    EXPECT_EQ(-1, get_bmp_info(longname.c_str(), &fh, &info));
    std::string out = cap.stop().out;
    EXPECT_NE(std::string::npos, out.find("filename can't be null!"));
    EXPECT_NE(std::string::npos, out.find("osd_get_bmp: filename=PF_NULL\n"));
    EXPECT_NE(std::string::npos, out.find("file name Extra long\n"));
}

TEST_F(LoadBmp, HostileFiles)
{
    // Builds an 8 x 4 bitmap after letting the caller change the layout. The unedited one has
    // 24-byte rows that need no padding, so the file is 54 + 96 = 150 bytes.
    auto spec_of = [](auto edit) {
        vt::BmpLayout s;
        s.width = 8;
        s.height = 4;
        edit(s);
        return vt::make_bmp(s);
    };
    std::vector<uint8_t> good = spec_of([](vt::BmpLayout &) {});
    // Keeps the first n bytes; n must not exceed the 150 of the good file.
    auto cut = [&](size_t n) { return std::vector<uint8_t>(good.begin(), good.begin() + n); };
    std::vector<uint8_t> huge = good;
    // Width is stored low byte first at offsets 18 to 21, and height in the four bytes after it.
    huge[18] = 0xFF, huge[19] = 0xFF, huge[20] = 0xFF, huge[21] = 0x7F; // width 2^31 - 1
    std::vector<uint8_t> badmagic = good;
    badmagic[1] = 'A';
    std::vector<uint8_t> bigger = good; // says 4096 x 4096, holds 8 x 4
    // 0x1000 is 4096 and lies within the width and height limits, so these headers pass the range
    // checks and only the capacity of the target can stop the load.
    bigger[18] = 0, bigger[19] = 0x10, bigger[22] = 0, bigger[23] = 0x10;
    // A 12-byte core header (16-bit sizes, no compression field) and one a
    // byte short of the layout the loader parses.
    std::vector<uint8_t> core = good;
    core[14] = 12;
    std::vector<uint8_t> short_info = good;
    short_info[14] = 39;
    // An offset of 100 is inside the accepted range of 54 to 118, so the refusal has to come from
    // comparing it with the 60-byte file.
    std::vector<uint8_t> past_end = cut(60);
    past_end[10] = 100; // pixels said to start beyond the end of the file

    struct Case {
        const char *name;
        std::vector<uint8_t> bytes;
        uint32_t fmt, canvas_w, canvas_h, stride;
        int32_t result;
        const char *line;
        size_t capacity = 0; // bytes the target holds; 0: canvas_h rows of stride
    };
    // Several entries sit one byte from acceptance. Three full strides plus 31 bytes is 223, one
    // short of the 224 that four rows of 32 bytes need. A 57-byte file is not a bitmap, while 58
    // bytes gets as far as the pixel read. 32-bit pixels are copied unconverted, so they need 32
    // bytes per row even when a 16-bit format is asked for, and a stride of 16 is refused.
    // Truncated pixels are reported but still return 0.
    const std::vector<Case> cases = {
        {"empty file", {}, 7, 16, 8, 64, -1, "not bitmap file"},
        {"10 bytes", cut(10), 7, 16, 8, 64, -1, "not bitmap file"},
        {"header cut short", cut(57), 7, 16, 8, 64, -1, "not bitmap file"},
        {"wrong magic", badmagic, 7, 16, 8, 64, -1, "not bitmap file"},
        {"12-byte core header", core, 7, 16, 8, 64, -1,
         "bitmap information header of 12 bytes, less than 40, not supported!"},
        {"39-byte header", short_info, 7, 16, 8, 64, -1,
         "bitmap information header of 39 bytes, less than 40, not supported!"},
        {"pixels cut short", cut(54 + 24 * 2 + 5), 7, 16, 8, 64, 0, "fread error!"},
        {"no pixels at all", cut(58), 7, 16, 8, 64, 0, "fread error!"},
        {"huge width", huge, 7, 16, 8, 64, -1, "bmp info error!"},
        {"more rows than the buffer", good, 7, 16, 8, 64, -1, "do not fit the target", 64 * 3 + 31},
        {"huge and the buffer small", bigger, 7, 16384, 8192, 65536, -1, "do not fit the target", 65536},
        {"zero width", spec_of([](vt::BmpLayout &s) { s.width = 0; }), 7, 16, 8, 64, -1, "bmp info error!"},
        {"zero height", spec_of([](vt::BmpLayout &s) { s.height = 0; }), 7, 16, 8, 64, -1, "bmp info error!"},
        {"0 bits", spec_of([](vt::BmpLayout &s) { s.bits = 0; }), 7, 16, 8, 64, -1, "bmp info error!"},
        {"7 bits", spec_of([](vt::BmpLayout &s) { s.bits = 7; }), 7, 16, 8, 64, -1, "bmp info error!"},
        {"4 bits", spec_of([](vt::BmpLayout &s) { s.bits = 4; }), 7, 16, 8, 64, -1,
         "bitmap format not supported!"},
        {"1 bit", spec_of([](vt::BmpLayout &s) { s.bits = 1; }), 9, 16, 8, 64, -1,
         "bitmap format not supported!"},
        {"compressed", spec_of([](vt::BmpLayout &s) { s.compression = 1; }), 7, 16, 8, 64, -1,
         "not support compressed bitmap file!"},
        {"offset 0", spec_of([](vt::BmpLayout &s) { s.data_offset = 0; }), 7, 16, 8, 64, -1,
         "bmp info error!"},
        {"offset 53", spec_of([](vt::BmpLayout &s) { s.data_offset = 53; }), 7, 16, 8, 64, -1,
         "bmp info error!"},
        {"offset past the end", past_end, 7, 16, 8, 64, -1, "bmp info error!"},
        {"planes 0", spec_of([](vt::BmpLayout &s) { s.planes = 0; }), 7, 16, 8, 64, -1, "bmp info error!"},
        {"32 bits into 16", spec_of([](vt::BmpLayout &s) { s.bits = 32; }), 4, 16, 8, 16, -1,
         "do not fit the target"},
        {"24 bits into 4-bit format", good, 9, 16, 8, 64, -1, "no such format!"},
        {"format 5", good, 5, 16, 8, 64, -1, "no such format!"},
        {"format 10", good, 10, 16, 8, 64, -1, "no such format!"},
        {"stride below the row", good, 7, 16, 8, 31, -1, "do not fit the target"},
    };
    for (const Case &c : cases) {
        std::string path = file("h.bmp", c.bytes);
        // Exactly the canvas: anything written past it shows under ASan.
        std::vector<uint8_t> canvas(c.capacity ? c.capacity : static_cast<size_t>(c.stride) * c.canvas_h,
                                    0xEE);
        bmp_canvas cv{c.canvas_w, c.canvas_h, c.stride, reinterpret_cast<uintptr_t>(canvas.data())};
        vt::Capture cap;
        int32_t r = load_bmp_canvas_bounded(path.c_str(), &cv, c.fmt, canvas.size());
        std::string out = cap.stop().out;
        EXPECT_EQ(c.result, r) << c.name << ": " << out;
        EXPECT_NE(std::string::npos, out.find(c.line)) << c.name << ": " << out;
        if (r != 0) {
            // A refusal must come before the first write, so the whole canvas still holds its
            // fill.
            EXPECT_EQ(std::vector<uint8_t>(canvas.size(), 0xEE), canvas) << c.name;
        } else {
            // What the file lacked reads as zeros: the bottom file row is the
            // last canvas row.
            const uint8_t *top = canvas.data();
            // This is the blue byte of the last pixel in the top row. Cut at 107 bytes, the file
            // holds the two bottom rows and 5 bytes of the third, so nothing of the top row. Zero
            // here also shows that the 0xEE fill was overwritten.
            EXPECT_EQ(0, top[4 * 7]) << c.name;
        }
    }
}

TEST_F(LoadBmp, NotRegularFiles)
{
    std::string fifo = dir + "/fifo.bmp";
    // Opening a FIFO for reading normally blocks until a writer appears, and none does here, so a
    // loader that opened it that way would hang the test.
    ASSERT_EQ(0, mkfifo(fifo.c_str(), 0600));
    std::string sub = dir + "/sub.bmp";
    ASSERT_EQ(0, mkdir(sub.c_str(), 0700));
    char real_dir[PATH_MAX];
    // The temporary root may itself contain a symbolic link, so the expected message needs the
    // resolved directory.
    ASSERT_NE(nullptr, realpath(dir.c_str(), real_dir));
    for (const char *name : {"/fifo.bmp", "/sub.bmp"}) {
        // A name that is not already resolved: the header read reports it as
        // given, the load as the path it resolved it to.
        const std::string p = dir + "/." + name;
        std::vector<uint8_t> canvas(64 * 8, 0xEE);
        bmp_canvas cv{16, 8, 64, reinterpret_cast<uintptr_t>(canvas.data())};
        bmp_file_header fh;
        bmp_info info;
        vt::Capture cap;
        EXPECT_EQ(-1, load_bmp_canvas_bounded(p.c_str(), &cv, 7, canvas.size()));
        EXPECT_EQ(-1, get_bmp_info(p.c_str(), &fh, &info));
        std::string out = cap.stop().out;
        // The whole output is compared, not searched: one message from each call, the load first
        // and the header read second, and nothing else.
        EXPECT_EQ("Open file faild:" + std::string(real_dir) + name + "!\nOpen file faild:" + p + "!\n", out);
        EXPECT_EQ(std::vector<uint8_t>(canvas.size(), 0xEE), canvas);
        // The failed header read must leave a zero width behind.
        EXPECT_EQ(0u, info.bmp_header.bi_width);
    }
}

TEST_F(LoadBmp, SurfaceFieldsMustHoldTheResult)
{
    vt::BmpLayout layout;
    layout.width = 16384; // stride 65536 in 32-bit pixels
    layout.height = 1;
    std::string path = file("wide.bmp", vt::make_bmp(layout));
    // The buffer holds the full 65536-byte row, so lack of room is no reason to refuse. The stride
    // is one more than the 65535 a 16-bit field can hold, and reporting it there would wrap to 0.
    std::vector<uint8_t> buf(65536);
    bmp_surface s{BMP_FMT_ARGB8888, 0, 0, 0};
    vt::Capture cap;
    EXPECT_EQ(-1, create_surface_by_buffer_bounded(path.c_str(), &s, buf.data(), buf.size()));
    // Here the canvas dimensions are what cannot be reported: a width of 70000 and a stride of
    // 131072. The bitmap would fit inside them, and this call gets no capacity, so the refusal
    // rests on the surface fields.
    bmp_canvas_size size{70000, 1, 65536 * 2};
    EXPECT_EQ(-1, create_surface_by_canvas(path.c_str(), &s, reinterpret_cast<uintptr_t>(buf.data()), &size));
    EXPECT_NE(std::string::npos, cap.stop().out.find("load bmp error!"));
    // Neither refused call may leave a partial result in the surface.
    EXPECT_EQ(0, s.width);
}

} // namespace
