// Shared set-up of the runtime's tests: a temporary directory, model files
// written by the model builder, and loaded models on the host stand-in.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>
#include <vector>

#include <gtest/gtest.h>

#include "nmf/nmf_builder.h"
#include "pf_host/memory.h"
#include "pf_host/test_api.h"
#include "runtime/sample_common_vis_npu.h"
#include "test_support/capture.h"

namespace rt
{

constexpr uint32_t kIllegal = 0xA0338007u;
constexpr uint32_t kNull = 0xA033800Au;

inline std::string make_temp_dir()
{
    const char *base = std::getenv("VORNEL_TEST_TMP");
    std::string root = base != nullptr ? base : "/tmp";
    std::error_code ec;
    std::filesystem::create_directories(root, ec);
    if (ec) {
        root = "/tmp";
    }
    std::string tmpl = root + "/runtime-XXXXXX";
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back('\0');
    const char *dir = mkdtemp(buf.data());
    return dir != nullptr ? dir : root;
}

inline void write_file(const std::string &path, const std::vector<uint8_t> &bytes)
{
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char *>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// One sequence segment: `chn` rows in, at most `max_step` steps per item,
// a 4-row sequence out.
inline nmf::Desc seq_desc(uint32_t max_step, uint32_t chn)
{
    nmf::Desc d;
    d.tmp_buf_size = 256;
    nmf::SegDesc s;
    s.net_type = 2;
    s.max_step = max_step;
    nmf::NodeDesc in;
    in.chn = chn; // sequence dim
    in.name = "seq_in";
    s.src = {in};
    nmf::NodeDesc out;
    out.mode = 1;
    out.data_type = 1;
    out.height = 4; // sequence dim
    out.name = "seq_out";
    s.dst = {out};
    d.segs = {s};
    return d;
}

class RuntimeTest : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        pfh::reset();
        dir_ = make_temp_dir();
    }
    void TearDown() override
    {
        sample_common_vis_npu_param_deinit(&param_);
        sample_common_vis_npu_unload_model(&model_);
        EXPECT_EQ(pfh::live_owned_blocks(), 0u) << "a block outlived the test";
        pfh::reset();
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }

    std::string path(const std::string &name) const { return dir_ + "/" + name; }

    // Writes the model and loads it into model_; param_.model points at it.
    void load(const nmf::Desc &desc)
    {
        std::string file = path("model.nmf");
        write_file(file, nmf::build(desc));
        ASSERT_EQ(sample_common_vis_npu_load_model(file.c_str(), &model_), 0u);
        param_.model = &model_.model;
    }

    static npu_cfg road_cfg()
    {
        npu_cfg cfg{};
        cfg.max_input_num = 1;
        cfg.threshold[0] = {0, 0, 1228, 3276};
        cfg.threshold_num[0] = 1;
        return cfg;
    }

    std::string dir_;
    vis_npu_model model_{};
    npu_param param_{};
};

} // namespace rt
