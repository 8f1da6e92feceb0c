// Writes what the detector and the other detector entries expect in their
// working directory: the compiled models under ./data/npu_model/detection,
// the entries' raw sample images under ./data/npu_image/rgb_planar, and the
// count image's background "bg.jpg".
#pragma once

#include <string>
#include <vector>

#include "nmf/nmf_builder.h"

namespace demo
{

// Where the frame loop reads its model, relative to the run directory.
extern const char *const DETECTOR_MODEL_PATH;

// The frame loop's detector: one segment, a 416x416x3 planar image input,
// one detection output with 80 channels; the proposal flag is set so that
// the configured thresholds reach the engine.
nmf::Desc detector_model();

// One file of the run directory: its path relative to the directory and
// its bytes.
struct File {
    std::string path;
    std::vector<unsigned char> bytes;
};

// Every model and sample image of the detector entries, "bg.jpg" included.
std::vector<File> run_dir_files();

// Writes run_dir_files() under dir (creating the folders); false and a line
// on standard error on the first failure.
bool write_run_dir(const std::string &dir);

// Writes bytes to dir/path, creating the folders on the way.
bool write_file(const std::string &dir, const std::string &path, const std::vector<unsigned char> &bytes);

} // namespace demo
