#include "app/count_image.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <unistd.h>
#include <vector>

#include <safe_mem_lib.h>
#include <safe_str_lib.h>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "app/background_header.h"
#include "app/frame_overlay.h"
#include "common/person_box.h"
#include "common/vis_file.h"
#include "common/vis_log.h"

namespace
{

constexpr int WIDTH = 150;
constexpr int HEIGHT = 30;

const char BACKGROUND[] = "bg.jpg";
const char COUNT_IMAGE[] = "pelk.bmp";

// The background as last decoded and scaled, kept until the file changes:
// decoding it is by far the dearest step of a turn, and it is the same
// picture every turn.
struct background_cache {
    bool known;  // stamp names the file last looked at
    bool usable; // ... and `scaled` is its picture
    vis_file_stamp stamp;
    cv::Mat scaled; // 150 x 30, never drawn on
};

background_cache g_cache;

// Whether "bg.jpg" could not be used last time, so that a missing or
// refused picture is reported once when it goes and once when it comes
// back, not per frame.
bool g_background_missing = false;
bool g_count_image_failed = false;

// Reads and decodes the picture behind `fd`, within the bounds; an empty
// matrix when it is refused or cannot be decoded.
cv::Mat decode_background(int fd, const vis_file_stamp &stamp)
{
    if (stamp.size <= 0 || static_cast<uint64_t>(stamp.size) > BACKGROUND_MAX_BYTES) {
        return cv::Mat();
    }
    const size_t size = static_cast<size_t>(stamp.size);
    uint8_t *data = static_cast<uint8_t *>(malloc(size));
    if (data == nullptr) {
        return cv::Mat();
    }
    size_t got = 0;
    cv::Mat image;
    if (vis_read_fd(fd, data, size, &got) == 0 && background_header_fits(data, got)) {
        try {
            const cv::Mat encoded(1, static_cast<int>(got), CV_8UC1, data);
            image = cv::imdecode(encoded, cv::IMREAD_COLOR);
            if (!image.empty()) {
                cv::resize(image, image, cv::Size(WIDTH, HEIGHT), 0, 0, cv::INTER_LINEAR);
            }
        } catch (const cv::Exception &) {
            image.release();
        }
    }
    free(data);
    return image;
}

// The 150 x 30 background of this turn, decoded again only when "bg.jpg"
// is another file or has changed since the last turn.
void refresh_background(void)
{
    vis_file_stamp stamp;
    memset_s(&stamp, sizeof stamp, 0, sizeof stamp);
    int fd = vis_open_regular(BACKGROUND, &stamp);
    if (fd < 0) {
        g_cache.known = false;
        g_cache.usable = false;
        g_cache.scaled.release();
        return;
    }
    if (!g_cache.known || !vis_same_stamp(stamp, g_cache.stamp)) {
        g_cache.scaled = decode_background(fd, stamp);
        g_cache.usable = !g_cache.scaled.empty();
        g_cache.stamp = stamp;
        g_cache.known = true;
    }
    (void)close(fd);
}

cv::Mat background()
{
    refresh_background();
    if (!g_cache.usable) {
        if (!g_background_missing) {
            APP_PRT(", bg.jpg cannot be read, the count is drawn on black \n");
            g_background_missing = true;
        }
        return cv::Mat(HEIGHT, WIDTH, CV_8UC3, cv::Scalar(0, 0, 0));
    }
    if (g_background_missing) {
        APP_PRT(", bg.jpg is readable again \n");
        g_background_missing = false;
    }
    return g_cache.scaled.clone();
}

} // namespace

bool make_count_image(int32_t count)
{
    char text[32];
    memset_s(text, sizeof text, 0, sizeof text);
    snprintf_s(text, sizeof text, "%d", count);
    std::vector<uchar> encoded;
    try {
        cv::Mat image = background();
        cv::putText(image, text, cv::Point(90, 25), cv::FONT_HERSHEY_SIMPLEX, 1.0,
                    cv::Scalar(255, 255, 255, 0), 2, cv::LINE_AA, false);
        if (!cv::imencode(".bmp", image, encoded)) {
            return false;
        }
    } catch (const cv::Exception &) {
        return false;
    }
    // Written in place, as "pelk.bgr" is: never through a link, only into
    // a regular file.
    bool opened = false;
    return vis_write_file(COUNT_IMAGE, encoded.data(), encoded.size(), &opened) == 0;
}

void customize_video_frame(video_frame_info *frame)
{
    const bool written = make_count_image(people_count);
    if (!written && !g_count_image_failed) {
        APP_PRT(", pelk.bmp cannot be written, frames are shown without the count \n");
    } else if (written && g_count_image_failed) {
        APP_PRT(", pelk.bmp is written again \n");
    }
    g_count_image_failed = !written;
    (void)frame_cover_box_ex(frame, 0xFF00, written);
}
