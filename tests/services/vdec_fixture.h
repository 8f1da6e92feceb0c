// Shared set-up of the decoding player's tests: a fresh stand-in with the
// media system up, a private working directory, and stream builders that
// frame pictures as the encoder stand-in does.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "services/vdec/sample_comm_vdec.h"
#include "test_support/proc_counts.h"

namespace vt
{

// One picture's bytes as the encoder writes them (H.264 / H.265: a key
// picture led by its parameter sets; JPEG: SOI ... EOI).
std::vector<uint8_t> vdec_picture(uint32_t payload, uint32_t serial, bool key);
// `count` pictures, a key picture every `gop`.
std::vector<std::vector<uint8_t>> vdec_pictures(uint32_t payload, uint32_t count, uint32_t gop = 4);
std::vector<uint8_t> vdec_concat(const std::vector<std::vector<uint8_t>> &parts);

sample_vdec_attr vdec_attr(uint32_t payload, uint32_t w, uint32_t h, uint32_t send_mode = 1);
vdec_thread_param vdec_sender(uint32_t chn, uint32_t payload, const std::string &dir, const std::string &file,
                              int32_t min_buf, uint32_t send_mode = 1, uint32_t circle = 0);

class VdecTest : public ::testing::Test
{
  protected:
    void SetUp() override;
    void TearDown() override;
    std::string write(const std::string &name, const std::vector<uint8_t> &bytes);
    // Display device 0, layer 0 at `rate` frames a second, windows 0..n-1.
    void start_display(uint32_t rate, uint32_t windows = 1);
    void feed_stdin(const std::string &keys);
    std::string dir_;
    int saved_stdin_ = -1;
};

} // namespace vt
