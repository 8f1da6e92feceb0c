#include "app/count_image.h"

#include <safe_mem_lib.h>
#include <safe_str_lib.h>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "app/frame_overlay.h"
#include "common/person_box.h"
#include "common/vis_log.h"

namespace
{

constexpr int kWidth = 150;
constexpr int kHeight = 30;

// Whether "bg.jpg" could not be read last time, so that a missing picture
// is reported once when it goes and once when it comes back, not per frame.
bool g_background_missing = false;

cv::Mat background()
{
    cv::Mat image;
    try {
        image = cv::imread("bg.jpg", cv::IMREAD_COLOR);
        if (!image.empty()) {
            cv::resize(image, image, cv::Size(kWidth, kHeight), 0, 0, cv::INTER_LINEAR);
        }
    } catch (const cv::Exception &) {
        image.release();
    }
    if (image.empty()) {
        if (!g_background_missing) {
            APP_PRT(", bg.jpg cannot be read, the count is drawn on black \n");
            g_background_missing = true;
        }
        return cv::Mat(kHeight, kWidth, CV_8UC3, cv::Scalar(0, 0, 0));
    }
    if (g_background_missing) {
        APP_PRT(", bg.jpg is readable again \n");
        g_background_missing = false;
    }
    return image;
}

} // namespace

bool make_count_image(int32_t count)
{
    char text[32];
    memset_s(text, sizeof text, 0, sizeof text);
    snprintf_s(text, sizeof text, "%d", count);
    try {
        cv::Mat image = background();
        cv::putText(image, text, cv::Point(90, 25), cv::FONT_HERSHEY_SIMPLEX, 1.0,
                    cv::Scalar(255, 255, 255, 0), 2, cv::LINE_AA, false);
        return cv::imwrite("pelk.bmp", image);
    } catch (const cv::Exception &) {
        return false;
    }
}

void customize_video_frame(video_frame_info *frame)
{
    const bool written = make_count_image(people_count);
    (void)frame_cover_box_ex(frame, 0xFF00, written);
}
