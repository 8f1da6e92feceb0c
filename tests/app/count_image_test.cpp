#include "app/count_image.h"
#include "app/frame_overlay.h"

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <sys/stat.h>

#include <gtest/gtest.h>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "common/person_box.h"
#include "nv21_frame.h"
#include "pf/sys.h"
#include "pf_host/test_api.h"
#include "support/capture.h"
#include "temp_dir.h"

namespace
{

uint32_t le32(const std::vector<uint8_t> &v, size_t at)
{
    return v[at] | v[at + 1] << 8 | v[at + 2] << 16 | static_cast<uint32_t>(v[at + 3]) << 24;
}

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
            bg.at<cv::Vec3b>(y, x) = cv::Vec3b(static_cast<uint8_t>(x / 2), static_cast<uint8_t>(y * 2), 60);
        }
    }
    ASSERT_TRUE(cv::imwrite("bg.jpg", bg));
}

// Columns left of x 88 equal `want`; some pixel right of it is white.
void check_count_image(const cv::Mat &want, const std::string &what)
{
    std::vector<uint8_t> file = slurp("pelk.bmp");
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
    cv::resize(cv::imread("bg.jpg", cv::IMREAD_COLOR), want, cv::Size(150, 30), 0, 0, cv::INTER_LINEAR);
    for (int32_t count : {0, 7, 12, 128}) {
        ASSERT_TRUE(make_count_image(count));
        check_count_image(want, std::to_string(count));
    }
}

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

TEST(CountImage, UnwritableCountImageIsNotOverlaid)
{
    vt::TempCwd cwd;
    ASSERT_FALSE(cwd.path.empty());
    pfh::reset();
    ASSERT_EQ(0, pf_mpi_sys_init());
    write_background();
    ASSERT_EQ(0, mkdir("pelk.bmp", 0700)); // cannot be written as a file
    vt::Nv21Frame f(1280, 720);
    width_scale = 416.0f / 1280.0f;
    height_scale = 416.0f / 720.0f;
    people_count = 1;
    personBoxes[0] = {100, 50, 200, 150};
    customize_video_frame(&f.info);
    EXPECT_EQ(1, people_count); // the frame loop resets it, not the drawing
    EXPECT_EQ(1u, pfh::call_count("pf_mpi_vgs_add_cover_task"));
    EXPECT_EQ(0u, pfh::call_count("pf_mpi_vgs_add_osd_task"));
    EXPECT_EQ(1u, pfh::call_count("pf_mpi_vgs_end_job"));
    pf_mpi_sys_exit();
}

} // namespace
