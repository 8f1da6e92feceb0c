/*
 * Builds in memory the files a run directory needs and then writes them out. Small helpers
 * describe network inputs and outputs, one_segment puts them into a ready-made detector
 * description, and nmf::build turns that into model bytes. Sample images are computed from
 * formulas, so no source pictures are needed. run_dir_files gathers everything as path and bytes
 * before write_run_dir touches the disk, and write_file then creates folders as it goes. The same
 * input gives the same models and raw images on each run.
 */
#include "demo_data/demo_data.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

namespace demo
{

// Must stay equal to the folder in model_file joined with the first name in run_dir_files; nothing
// checks this, so rename both together.
const char *const DETECTOR_MODEL_PATH = "data/npu_model/detection/inst_yolov3_detect_out_hw_cycle.nmf";

namespace
{

constexpr uint8_t PROPOSAL_THRESHOLDS = 1; // the forward control carries the thresholds
constexpr uint16_t IMAGE_U8_PLANAR = 1;

nmf::NodeDesc image_input(uint32_t side)
{
    nmf::NodeDesc in;
    in.height = side;
    in.width = side;
    in.chn = 3;
    in.data_type = IMAGE_U8_PLANAR;
    in.name = "data";
    return in;
}

nmf::NodeDesc detection_output(uint32_t classes, uint32_t max_boxes)
{
    nmf::NodeDesc out;
    out.height = 6;
    out.width = max_boxes;
    out.chn = classes;
    out.mode = 1;
    out.report_kind = 4; // the engine's detection output
    out.name = "detection_out";
    return out;
}

nmf::NodeDesc tensor_output(uint32_t side, uint32_t chn, const std::string &name)
{
    nmf::NodeDesc out;
    out.height = side;
    out.width = side;
    out.chn = chn;
    out.mode = 1; // tensor
    out.name = name;
    return out;
}

// A vector of n values: the file keeps a vector's length in its channel
// field.
nmf::NodeDesc vector_output(uint32_t n, const std::string &name)
{
    nmf::NodeDesc out;
    out.height = 1;
    out.width = 1;
    out.chn = n;
    out.mode = 0;
    out.name = name;
    return out;
}

// Starts from nmf::detector_desc() and replaces only the nodes and the flag, so the 256-byte
// instruction range, the 4096-byte parameter filler and the temporary buffer size carry over.
// Offsets are worked out later by nmf::build, so outs may hold several nodes.
nmf::Desc one_segment(const nmf::NodeDesc &in, const std::vector<nmf::NodeDesc> &outs, uint8_t proposal_flag)
{
    nmf::Desc d = nmf::detector_desc();
    d.segs[0].src = {in};
    d.segs[0].dst = outs;
    d.segs[0].proposal_flag = proposal_flag;
    return d;
}

// A raw planar sample image: three side x side planes with a soft gradient
// and a bright block, so that a network run on it has something to see.
std::vector<unsigned char> planar_image(uint32_t side)
{
    std::vector<unsigned char> img(3u * side * side);
    for (uint32_t c = 0; c < 3; ++c) {
        for (uint32_t y = 0; y < side; ++y) {
            for (uint32_t x = 0; x < side; ++x) {
                // For side 416 the block covers x 139 to 207 and y 105 to 311. Both formulas must
                // fit a byte: the gradient peaks at (415 + 415 + 80) / 4 = 227, or 243 for side
                // 448, and would pass 255 from side 473 on.
                bool block = x > side / 3 && x < side / 2 && y > side / 4 && y < side * 3 / 4;
                // Planes follow one another without padding, so plane c starts at c * side * side.
                img[(c * side + y) * side + x] = block ? static_cast<unsigned char>(200 + 20 * c)
                                                       : static_cast<unsigned char>((x + y + 40 * c) / 4);
            }
        }
    }
    return img;
}

std::vector<unsigned char> background_jpg()
{
    cv::Mat bg(60, 300, CV_8UC3);
    for (int y = 0; y < bg.rows; ++y) {
        for (int x = 0; x < bg.cols; ++x) {
            // OpenCV keeps pixels as blue, green, red: blue rises from 90 to 139 across the width
            // and green from 40 to 99 down the height. Vec3b has to match the CV_8UC3 type.
            bg.at<cv::Vec3b>(y, x) =
                cv::Vec3b(static_cast<uchar>(90 + x / 6), static_cast<uchar>(40 + y), static_cast<uchar>(20));
        }
    }
    std::vector<unsigned char> jpg;
    cv::imencode(".jpg", bg, jpg);
    return jpg;
}

File model_file(const std::string &name, const nmf::Desc &d)
{
    std::vector<uint8_t> img = nmf::build(d);
    return {"data/npu_model/detection/" + name, std::vector<unsigned char>(img.begin(), img.end())};
}

} // namespace

nmf::Desc detector_model()
{
    return one_segment(image_input(416), {detection_output(80, 256)}, PROPOSAL_THRESHOLDS);
}

std::vector<File> run_dir_files()
{
    std::vector<File> files;
    files.push_back(model_file("inst_yolov3_detect_out_hw_cycle.nmf", detector_model()));
    // The three grids are 416 divided by 32, 16 and 8. In YOLO v3 each cell has 3 anchors of 4 box
    // values, 1 objectness score and 80 class scores, and 3 * 85 gives the 255 channels.
    files.push_back(
        model_file("inst_yolov3_detect_out_sw_cycle.nmf",
                   one_segment(image_input(416),
                               {tensor_output(13, 255, "conv_13"), tensor_output(26, 255, "conv_26"),
                                tensor_output(52, 255, "conv_52")},
                               0)));
    // YOLO v2: 5 anchors of 5 classes on 13x13 cells, one flat vector.
    files.push_back(
        model_file("inst_yolov2_detect_out_sw_cycle.nmf",
                   one_segment(image_input(416), {vector_output((5 + 5) * 5 * 13 * 13, "region")}, 0)));
    files.push_back(
        model_file("inst_yolov2_detect_out_hw_cycle.nmf",
                   one_segment(image_input(416), {detection_output(5, 256)}, PROPOSAL_THRESHOLDS)));
    // YOLO v1: 2 boxes of 20 classes on 7x7 cells, one flat vector.
    files.push_back(
        model_file("inst_yolov1_detect_out_sw_cycle.nmf",
                   one_segment(image_input(448), {vector_output((5 * 2 + 20) * 7 * 7, "fc")}, 0)));
    files.push_back(
        model_file("inst_yolov1_detect_out_hw_cycle.nmf",
                   one_segment(image_input(448), {detection_output(20, 256)}, PROPOSAL_THRESHOLDS)));

    files.push_back({"data/npu_image/rgb_planar/dog_bike_car_416x416.bgr", planar_image(416)});
    files.push_back({"data/npu_image/rgb_planar/street_cars_416x416.bgr", planar_image(416)});
    files.push_back({"data/npu_image/rgb_planar/dog_bike_car_448x448.bgr", planar_image(448)});
    files.push_back({"bg.jpg", background_jpg()});
    return files;
}

bool write_file(const std::string &dir, const std::string &path, const std::vector<unsigned char> &bytes)
{
    std::filesystem::path full = std::filesystem::path(dir) / path;
    std::error_code ec;
    // An existing folder is not an error but makes the call return false, so ec is tested instead
    // of the result.
    std::filesystem::create_directories(full.parent_path(), ec);
    if (ec) {
        fprintf(stderr, "demo_data: cannot create %s: %s\n", full.parent_path().c_str(),
                ec.message().c_str());
        return false;
    }
    std::ofstream f(full, std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char *>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    // Closing before the test flushes buffered bytes, so a late failure such as a full disk is
    // still seen. A failed open also leaves the stream in a failed state, so this one test covers
    // open, write and close.
    f.close();
    if (!f) {
        fprintf(stderr, "demo_data: cannot write %s: %s\n", full.c_str(), strerror(errno));
        return false;
    }
    return true;
}

bool write_run_dir(const std::string &dir)
{
    // Files written before a failure stay on disk; write_file has already printed the reason.
    for (const File &f : run_dir_files()) {
        if (!write_file(dir, f.path, f.bytes)) {
            return false;
        }
    }
    return true;
}

} // namespace demo
