// Feeds arbitrary bytes to the count image's background check, as "bg.jpg"
// would hold them: whatever passes the size and header bounds is decoded as
// the count image decodes it, and the picture that comes out must keep the
// bounds the header promised.
#include <cstdint>
#include <cstdlib>

#include <opencv2/core.hpp>
#include <opencv2/core/utils/logger.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "app/background_header.h"
#include "../support/fuzz_quiet.h"

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    fuzz_quiet::init(argc, argv); // the decoder's own warnings on damaged data
    cv::utils::logging::setLogLevel(cv::utils::logging::LOG_LEVEL_SILENT);
    cv::setNumThreads(0);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    uint32_t w = 0;
    uint32_t h = 0;
    const bool known = background_header_size(data, size, &w, &h);
    const bool fits = background_header_fits(data, size);
    if (fits && (!known || w == 0 || h == 0 || w > BACKGROUND_MAX_SIDE || h > BACKGROUND_MAX_SIDE)) {
        abort(); // accepted beyond the bounds it states
    }
    if (!fits || size == 0) {
        return 0;
    }
    cv::Mat image;
    try {
        const cv::Mat encoded(1, static_cast<int>(size), CV_8UC1, const_cast<uint8_t *>(data));
        image = cv::imdecode(encoded, cv::IMREAD_COLOR);
        if (!image.empty()) {
            if (static_cast<uint32_t>(image.cols) > BACKGROUND_MAX_SIDE ||
                static_cast<uint32_t>(image.rows) > BACKGROUND_MAX_SIDE) {
                abort(); // the decoder made a larger picture than the header said
            }
            cv::resize(image, image, cv::Size(150, 30), 0, 0, cv::INTER_LINEAR);
        }
    } catch (const cv::Exception &) {
        return 0;
    }
    // Every byte of the scaled picture is read, so that a sanitizer sees it.
    volatile unsigned sum = 0;
    for (int y = 0; y < image.rows; ++y) {
        const uint8_t *row = image.ptr<uint8_t>(y);
        for (int x = 0; x < image.cols * image.channels(); ++x) {
            sum = sum + row[x];
        }
    }
    return 0;
}
