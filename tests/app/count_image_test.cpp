/*
 * Checks the picture of the people count by drawing it in temporary directories and comparing the
 * file with one computed afresh through OpenCV. Both bg.jpg, the background, and pelk.bmp, the
 * result, are relative names, so each test enters its own directory first. The drawing code
 * remembers the decoded background and whether it was readable, so the order of calls within a
 * test decides which log lines are expected. The last test draws on a video frame and inspects the
 * calls recorded by the host's graphics engine.
 */
#include "app/count_image.h"
#include "app/frame_overlay.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>
#include <vector>

#include <fcntl.h>
#include <functional>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "common/person_box.h"
#include "pf/sys.h"
#include "pf_host/test_api.h"
#include "pf_host/vgs.h"
#include "test_support/capture.h"
#include "test_support/nv21_frame.h"
#include "test_support/temp_dir.h"

namespace
{

// Builds the number byte by byte, whatever the host's byte order: 96 00 00 00 in hex gives 150.
// The top byte is cast first so that its shift cannot run into a sign bit. The caller must make
// sure that four bytes exist at the offset.
uint32_t le32(const std::vector<uint8_t> &v, size_t at)
{
    return v[at] | v[at + 1] << 8 | v[at + 2] << 16 | static_cast<uint32_t>(v[at + 3]) << 24;
}

// A file that cannot be opened comes back as an empty vector, which then fails the size or content
// comparison.
std::vector<uint8_t> slurp(const char *name)
{
    std::ifstream f(name, std::ios::binary);
    return {std::istreambuf_iterator<char>(f), {}};
}

// A background with something in every column, of a size and shape unlike
// the count image's.
void write_background()
{
    cv::Mat bg(97, 411, CV_8UC3);
    for (int y = 0; y < bg.rows; ++y) {
        for (int x = 0; x < bg.cols; ++x) {
            // Both gradients fit a byte without wrapping: x / 2 reaches 205 and y * 2 reaches 192.
            bg.at<cv::Vec3b>(y, x) = cv::Vec3b(static_cast<uint8_t>(x / 2), static_cast<uint8_t>(y * 2), 60);
        }
    }
    ASSERT_TRUE(cv::imwrite("bg.jpg", bg));
}

// Columns left of x 88 equal `want`; some pixel right of it is white.
void check_count_image(const cv::Mat &want, const std::string &what)
{
    std::vector<uint8_t> file = slurp("pelk.bmp");
    // The two BMP headers take 14 + 40 bytes, so this also covers the reads of width, height and
    // bit depth at offsets 18, 22 and 28.
    ASSERT_GE(file.size(), 54u) << what;
    EXPECT_EQ(150u, le32(file, 18)) << what;
    EXPECT_EQ(30u, le32(file, 22)) << what;
    EXPECT_EQ(24, file[28] | file[29] << 8) << what;
    cv::Mat got = cv::imread("pelk.bmp", cv::IMREAD_COLOR);
    ASSERT_EQ(150, got.cols);
    ASSERT_EQ(30, got.rows);
    bool white = false;
    for (int y = 0; y < 30; ++y) {
        for (int x = 0; x < 150; ++x) {
            cv::Vec3b p = got.at<cv::Vec3b>(y, x);
            // The digits start at x 90 with a stroke two pixels wide, so the columns below 88 must
            // show the bare background.
            if (x < 88) {
                ASSERT_EQ(want.at<cv::Vec3b>(y, x), p) << what << " at " << x << "," << y;
            } else if (p[0] >= 250 && p[1] >= 250 && p[2] >= 250) {
                white = true;
            }
        }
    }
    EXPECT_TRUE(white) << what;
}

TEST(CountImage, CountOnTheBackground)
{
    vt::TempCwd cwd;
    ASSERT_FALSE(cwd.path.empty());
    write_background();
    cv::Mat want;
    // The expected picture is decoded from the file, because JPEG is lossy and the original pixels
    // would not match exactly.
    cv::resize(cv::imread("bg.jpg", cv::IMREAD_COLOR), want, cv::Size(150, 30), 0, 0, cv::INTER_LINEAR);
    // Covers one, two and three digits as well as zero.
    for (int32_t count : {0, 7, 12, 128}) {
        ASSERT_TRUE(make_count_image(count));
        check_count_image(want, std::to_string(count));
    }
}

// Five calls must print two lines. Count 3 reports the missing file, 4 and 5 stay silent because
// the background is still unreadable, the first 6 reports the recovery and the second 6 is silent
// again.
TEST(CountImage, MissingBackgroundGivesBlackAndOneLineEachWay)
{
    vt::TempCwd cwd;
    ASSERT_FALSE(cwd.path.empty());
    const cv::Mat black(30, 150, CV_8UC3, cv::Scalar(0, 0, 0));
    vt::Capture cap;
    ASSERT_TRUE(make_count_image(3));
    ASSERT_TRUE(make_count_image(4));
    check_count_image(black, "missing");
    // An undecodable file is no better.
    std::ofstream("bg.jpg") << "not a picture";
    ASSERT_TRUE(make_count_image(5));
    check_count_image(black, "undecodable");
    write_background();
    ASSERT_TRUE(make_count_image(6));
    ASSERT_TRUE(make_count_image(6));
    std::vector<std::string> lines = cap.stop().out_lines();
    ASSERT_EQ(2u, lines.size());
    EXPECT_NE(std::string::npos, lines[0].find("bg.jpg cannot be read"));
    EXPECT_NE(std::string::npos, lines[1].find("bg.jpg is readable again"));
}

// What the count image of `count` on the picture in `bg` must be, byte for
// byte: a fresh decode, scaled and drawn on, encoded as the system does.
std::vector<uint8_t> fresh_count_image(const char *bg, int32_t count)
{
    cv::Mat image = cv::imread(bg, cv::IMREAD_COLOR);
    cv::resize(image, image, cv::Size(150, 30), 0, 0, cv::INTER_LINEAR);
    cv::putText(image, std::to_string(count), cv::Point(90, 25), cv::FONT_HERSHEY_SIMPLEX, 1.0,
                cv::Scalar(255, 255, 255, 0), 2, cv::LINE_AA, false);
    std::vector<uint8_t> bytes;
    // A function that returns a value cannot use the ASSERT macros, so a failure is recorded and
    // the bytes are returned anyway.
    EXPECT_TRUE(cv::imencode(".bmp", image, bytes));
    return bytes;
}

// The casts wrap the gradients at 256, so any width or height works, and a different shade gives
// different picture content.
std::vector<uint8_t> jpeg_of(int width, int height, int shade)
{
    cv::Mat m(height, width, CV_8UC3);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            m.at<cv::Vec3b>(y, x) = cv::Vec3b(static_cast<uint8_t>(x * 3 + shade),
                                              static_cast<uint8_t>(y * 5), static_cast<uint8_t>(shade));
        }
    }
    std::vector<uint8_t> bytes;
    EXPECT_TRUE(cv::imencode(".jpg", m, bytes));
    return bytes;
}

void put_file(const char *name, const std::vector<uint8_t> &bytes)
{
    std::ofstream f(name, std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char *>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

TEST(CountImage, TheBackgroundIsDecodedOncePerChangeAndDrawsTheSameBytes)
{
    vt::TempCwd cwd;
    ASSERT_FALSE(cwd.path.empty());
    write_background();
    // Each result must equal a drawing on a fresh decode, so digits of an earlier count, such as
    // 12 before 3, must not linger in the remembered picture.
    for (int32_t count : {0, 12, 3}) {
        ASSERT_TRUE(make_count_image(count));
        EXPECT_EQ(fresh_count_image("bg.jpg", count), slurp("pelk.bmp")) << count;
    }

    // Another picture under the same name is seen on the next turn.
    put_file("bg.jpg", jpeg_of(64, 48, 40));
    ASSERT_TRUE(make_count_image(7));
    EXPECT_EQ(fresh_count_image("bg.jpg", 7), slurp("pelk.bmp"));

    // Bytes changed in place with the size and time kept: the file is not
    // read again, the decoded picture serves.
    const std::vector<uint8_t> shown = slurp("pelk.bmp");
    struct stat st;
    ASSERT_EQ(0, stat("bg.jpg", &st));
    std::vector<uint8_t> other = jpeg_of(64, 48, 200);
    // Zero padding or cutting brings the new bytes to exactly the old file size.
    other.resize(static_cast<size_t>(st.st_size), 0);
    {
        // Opening for reading and writing keeps the file's length. The inner scope closes the
        // stream, so the bytes are written out before the times are put back; a later flush would
        // move the modification time again.
        std::fstream f("bg.jpg", std::ios::binary | std::ios::in | std::ios::out);
        f.write(reinterpret_cast<const char *>(other.data()), static_cast<std::streamsize>(other.size()));
    }
    const struct timespec times[2] = {st.st_atim, st.st_mtim};
    ASSERT_EQ(0, utimensat(AT_FDCWD, "bg.jpg", times, 0));
    ASSERT_TRUE(make_count_image(7));
    EXPECT_EQ(shown, slurp("pelk.bmp"));
}

TEST(CountImage, BackgroundsBeyondTheBoundsAreRefusedBeforeDecoding)
{
    // A real JPEG whose frame header claims 65000 x 16500 pixels.
    std::vector<uint8_t> claims = jpeg_of(16, 16, 0);
    for (size_t i = 0; i + 9 < claims.size(); ++i) {
        // FF C0 marks a baseline frame header. After the marker come a two-byte length and one
        // precision byte, so the height sits at offset 5 and the width at 7, high byte first:
        // 16500 is 40 74 and 65000 is FD E8 in hex.
        if (claims[i] == 0xFF && claims[i + 1] == 0xC0) {
            claims[i + 5] = 16500 >> 8;
            claims[i + 6] = 16500 & 0xFF;
            claims[i + 7] = 65000 >> 8;
            claims[i + 8] = 65000 & 0xFF;
            break;
        }
    }
    // Each case places one object under the background's name. The pair of 4097 and 4096 cases
    // pins the limit on a side as inclusive.
    struct Case {
        const char *what;
        std::function<void()> place;
        bool refused;
    } cases[] = {
        {"header claiming 65000 x 16500", [&] { put_file("bg.jpg", claims); }, true},
        {"picture 4097 wide", [] { put_file("bg.jpg", jpeg_of(4097, 4, 0)); }, true},
        {"picture 4097 high", [] { put_file("bg.jpg", jpeg_of(4, 4097, 0)); }, true},
        {"picture 4096 x 4096", [] { put_file("bg.jpg", jpeg_of(4096, 4096, 0)); }, false},
        {"file of 16 MiB and a byte",
         [] {
             put_file("bg.jpg", jpeg_of(16, 16, 0));
             // Growing the file appends zeros to a small valid picture, so its size of 16777217
             // bytes is the only ground for refusal.
             ASSERT_EQ(0, truncate("bg.jpg", (16 << 20) + 1));
         },
         true},
        {"FIFO without a writer", [] { ASSERT_EQ(0, mkfifo("bg.jpg", 0600)); }, true},
        {"directory", [] { ASSERT_EQ(0, mkdir("bg.jpg", 0700)); }, true},
    };
    const cv::Mat black(30, 150, CV_8UC3, cv::Scalar(0, 0, 0));
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        vt::TempCwd cwd;
        ASSERT_FALSE(cwd.path.empty());
        write_background();
        // Puts the remembered state at readable, so a refused background has to produce a fresh
        // line.
        ASSERT_TRUE(make_count_image(1)); // a readable picture first
        // The name must be free, or mkfifo and mkdir would fail because it already exists.
        ASSERT_EQ(0, unlink("bg.jpg"));
        c.place();
        vt::Capture cap;
        ASSERT_TRUE(make_count_image(2));
        // The second call checks that the refusal is reported once and not on every turn. With the
        // FIFO, an open that waits for a writer would hang the test.
        ASSERT_TRUE(make_count_image(2));
        vt::Output out = cap.stop();
        if (c.refused) {
            check_count_image(black, c.what);
            ASSERT_EQ(1u, out.out_lines().size()) << out.out;
            EXPECT_NE(std::string::npos, out.out.find("bg.jpg cannot be read, the count is drawn on black"));
        } else {
            EXPECT_EQ(fresh_count_image("bg.jpg", 2), slurp("pelk.bmp"));
            EXPECT_TRUE(out.out.empty()) << out.out;
        }
        EXPECT_TRUE(out.err.empty()) << "only the system's own line: " << out.err;
        // Back to a readable picture: one line says so.
        std::error_code gone;
        // Removes a file, a FIFO or a directory alike.
        std::filesystem::remove_all("bg.jpg", gone);
        write_background();
        vt::Capture back;
        ASSERT_TRUE(make_count_image(3));
        // Recovery is announced only where a refusal came before it.
        EXPECT_EQ(c.refused ? 1u : 0u, back.stop().out_lines().size());
    }
}

TEST(CountImage, TheCountImageIsWrittenInPlaceAndNeverThroughALink)
{
    vt::TempCwd cwd;
    ASSERT_FALSE(cwd.path.empty());
    write_background();
    // The link dangles until the next line creates its target, whose content must survive the
    // refused write.
    ASSERT_EQ(0, symlink("victim", "pelk.bmp"));
    std::ofstream("victim") << "precious";
    EXPECT_FALSE(make_count_image(1));
    const std::vector<uint8_t> victim = slurp("victim");
    EXPECT_EQ("precious", std::string(victim.begin(), victim.end()));
    ASSERT_EQ(0, unlink("pelk.bmp"));
    ASSERT_EQ(0, mkfifo("pelk.bmp", 0600));
    EXPECT_FALSE(make_count_image(1)) << "a FIFO is refused at once, not waited on";
    ASSERT_EQ(0, unlink("pelk.bmp"));

    // An older, longer file in place is overwritten in place and cut.
    put_file("pelk.bmp", std::vector<uint8_t>(100000, 0x77));
    struct stat before, after;
    ASSERT_EQ(0, stat("pelk.bmp", &before));
    ASSERT_TRUE(make_count_image(5));
    ASSERT_EQ(0, stat("pelk.bmp", &after));
    // The same inode shows that the file was rewritten and not replaced by a renamed one.
    EXPECT_EQ(before.st_ino, after.st_ino);
    EXPECT_EQ(fresh_count_image("bg.jpg", 5), slurp("pelk.bmp"));
    ASSERT_TRUE(make_count_image(5));
    EXPECT_EQ(fresh_count_image("bg.jpg", 5), slurp("pelk.bmp")) << "the same bytes again";
    EXPECT_EQ(before.st_mode, after.st_mode) << "kept the mode it had";
}

TEST(CountImage, UnwritableCountImageIsNotOverlaid)
{
    vt::TempCwd cwd;
    ASSERT_FALSE(cwd.path.empty());
    // Clears the recorded calls, so the counts below belong to this test alone.
    pfh::reset();
    ASSERT_EQ(0, pf_mpi_sys_init());
    write_background();
    ASSERT_EQ(0, mkdir("pelk.bmp", 0700)); // cannot be written as a file
    vt::Nv21Frame f(1280, 720);
    // Sets the globals that the drawing reads: the scales come to 0.325 and about 0.578, with one
    // person box.
    width_scale = 416.0f / 1280.0f;
    height_scale = 416.0f / 720.0f;
    people_count = 1;
    personBoxes[0] = {100, 50, 200, 150};
    customize_video_frame(&f.info);
    EXPECT_EQ(1, people_count); // the frame loop resets it, not the drawing
    EXPECT_EQ(1u, pfh::call_count("pf_mpi_vgs_add_cover_task"));
    const std::vector<vgs_cover> covers = pfh::vgs_covers_received();
    ASSERT_EQ(1u, covers.size());
    EXPECT_EQ(0xFF00u, covers[0].color) << "the covers are green, word for word";
    // Without a written count image no overlay is added, yet the person's cover is still drawn and
    // its job ended.
    EXPECT_EQ(0u, pfh::call_count("pf_mpi_vgs_add_osd_task"));
    EXPECT_EQ(1u, pfh::call_count("pf_mpi_vgs_end_job"));
    pf_mpi_sys_exit();
}

} // namespace
