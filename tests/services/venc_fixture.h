// Shared set-up of the encoder tests: a fresh stand-in with the media
// system up, a private working directory, and counts of the process's
// threads and descriptors to compare before and after.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "services/venc/sample_comm_venc.h"
#include "test_support/proc_counts.h"

namespace vt
{

std::string read_file(const std::string &path);
// Permission bits of a file, or -1.
int file_mode(const std::string &path);

// A request as the pipeline makes it, with the given payload and choices.
venc_start_param venc_request(uint32_t payload, pic_size_type size, uint32_t rc_choice, uint32_t gop_mode = 0,
                              uint32_t profile = 0, uint32_t share_buf = 1);

class VencTest : public ::testing::Test
{
  protected:
    void SetUp() override;
    void TearDown() override;
    std::string dir_; // the test's working directory
    std::string old_cwd_;
};

} // namespace vt
