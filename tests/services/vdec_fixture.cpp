#include "vdec_fixture.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <system_error>
#include <unistd.h>

#include "pf/sys.h"
#include "pf/vb.h"
#include "pf/vo.h"
#include "pf_host/test_api.h"

namespace vt
{

namespace
{

// The start code marks where a unit begins, so the payload after it must not contain one; body()
// keeps to values that cannot form it.
void unit(std::vector<uint8_t> &out, std::initializer_list<uint8_t> header)
{
    for (uint8_t b : {0x00, 0x00, 0x00, 0x01}) {
        out.push_back(b);
    }
    out.insert(out.end(), header);
}

// Bytes 0x41..0x7F: never a zero byte nor 0xFF.
void body(std::vector<uint8_t> &out, uint32_t serial, uint32_t n)
{
    for (uint32_t i = 0; i < n; ++i) {
        // The serial shifts the pattern by 7 so that pictures can be told apart: serial 0 starts
        // at 0x41, serial 1 at 0x48. Starts repeat after 9 serials, as 9 * 7 is 63, but the length
        // then differs.
        out.push_back(static_cast<uint8_t>(0x41 + (serial * 7 + i) % 63));
    }
}

} // namespace

std::vector<uint8_t> vdec_picture(uint32_t payload, uint32_t serial, bool key)
{
    std::vector<uint8_t> p;
    const uint32_t len = 40 + serial % 13;
    if (payload == PF_PT_H264) {
        if (key) {
            unit(p, {0x67, 0x4D, 0x40, 0x1F});
            unit(p, {0x68, 0xEE, 0x3C, 0x80});
        }
        unit(p, {static_cast<uint8_t>(key ? 0x65 : 0x41), 0x88});
    } else if (payload == PF_PT_H265) {
        if (key) {
            unit(p, {0x40, 0x01, 0x0C, 0x01});
            unit(p, {0x42, 0x01, 0x01, 0x01});
            unit(p, {0x44, 0x01, 0xC1, 0x72});
        }
        // H.265 keeps the unit type one bit up in the first header byte, so a key slice starts
        // with 0x26 and another with 0x02.
        unit(p, {static_cast<uint8_t>(key ? 19 << 1 : 1 << 1), 0x01, 0xAF});
    } else {
        // Any other payload is framed as JPEG, where key makes no difference.
        p = {0xFF, 0xD8};
        body(p, serial, len);
        p.push_back(0xFF);
        p.push_back(0xD9);
        return p;
    }
    body(p, serial, len);
    return p;
}

std::vector<std::vector<uint8_t>> vdec_pictures(uint32_t payload, uint32_t count, uint32_t gop)
{
    std::vector<std::vector<uint8_t>> v;
    for (uint32_t i = 0; i < count; ++i) {
        // gop must be at least 1. With gop 4 and count 6, pictures 0 and 4 are the key ones.
        v.push_back(vdec_picture(payload, i, i % gop == 0));
    }
    return v;
}

std::vector<uint8_t> vdec_concat(const std::vector<std::vector<uint8_t>> &parts)
{
    std::vector<uint8_t> out;
    for (const auto &p : parts) {
        out.insert(out.end(), p.begin(), p.end());
    }
    return out;
}

sample_vdec_attr vdec_attr(uint32_t payload, uint32_t w, uint32_t h, uint32_t send_mode)
{
    sample_vdec_attr a{};
    a.payload_type = payload;
    a.send_mode = send_mode;
    a.width = w;
    a.height = h;
    a.pic_buf_count = 3;
    a.display_count = 2;
    a.ref_count = 2;
    return a;
}

vdec_thread_param vdec_sender(uint32_t chn, uint32_t payload, const std::string &dir, const std::string &file,
                              int32_t min_buf, uint32_t send_mode, uint32_t circle)
{
    vdec_thread_param p{};
    p.chn_id = chn;
    p.payload_type = payload;
    snprintf(p.stream_path, sizeof p.stream_path, "%s", dir.c_str());
    snprintf(p.stream_file_name, sizeof p.stream_file_name, "%s", file.c_str());
    p.send_mode = send_mode;
    p.send_timeout_ms = -1;
    p.min_buf_size = min_buf;
    p.interval_us = 0;
    p.pts_init = 1000;
    p.pts_increase = 40;
    p.circle_send = circle;
    return p;
}

void VdecTest::SetUp()
{
    pfh::reset();
    const char *base = getenv("VORNEL_TEST_TMP");
    const std::string root = base != nullptr ? base : "/tmp";
    // The folder may not exist yet when this program runs first or alone.
    mkdir(root.c_str(), 0700);
    std::string tmpl = root + "/vdecXXXXXX";
    // mkdtemp replaces the six X's in place, so tmpl holds the real name only after this call.
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
    vb_config cfg{};
    cfg.max_pool_cnt = 1;
    cfg.pool[0].blk_size = 4096;
    cfg.pool[0].blk_cnt = 2;
    ASSERT_EQ(pf_mpi_vb_set_conf(&cfg), 0);
    ASSERT_EQ(pf_mpi_vb_init(), 0);
    ASSERT_EQ(pf_mpi_sys_init(), 0);
}

void VdecTest::TearDown()
{
    // Set only when feed_stdin ran. Clearing the stream's flags lets later reads work after the
    // keys met their end of file.
    if (saved_stdin_ >= 0) {
        dup2(saved_stdin_, 0);
        close(saved_stdin_);
        clearerr(stdin);
    }
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
}

std::string VdecTest::write(const std::string &name, const std::vector<uint8_t> &bytes)
{
    std::string path = dir_ + "/" + name;
    FILE *f = fopen(path.c_str(), "wb");
    // EXPECT, because gtest's fatal checks can't be used in a function that returns a value. The
    // path comes back even when the open failed.
    EXPECT_NE(f, nullptr);
    if (f != nullptr) {
        fwrite(bytes.data(), 1, bytes.size(), f);
        fclose(f);
    }
    return path;
}

void VdecTest::start_display(uint32_t rate, uint32_t windows)
{
    vo_pub_attr pub{};
    pub.word[VO_PUB_WORD_INTF_TYPE] = PF_VO_INTF_HDMI;
    ASSERT_EQ(pf_mpi_vo_set_pub_attr(0, &pub), 0);
    ASSERT_EQ(pf_mpi_vo_enable(0), 0);
    vo_layer_attr la{};
    la.word[VO_LAYER_WORD_DISP_W] = 640;
    la.word[VO_LAYER_WORD_DISP_H] = 480;
    la.word[VO_LAYER_WORD_IMAGE_W] = 640;
    la.word[VO_LAYER_WORD_IMAGE_H] = 480;
    la.word[VO_LAYER_WORD_FRAME_RATE] = rate;
    la.word[VO_LAYER_WORD_PIX_FMT] = PF_PIXEL_FORMAT_YVU_SEMIPLANAR_420;
    ASSERT_EQ(pf_mpi_vo_set_video_layer_attr(0, &la), 0);
    ASSERT_EQ(pf_mpi_vo_enable_video_layer(0), 0);
    for (uint32_t c = 0; c < windows; ++c) {
        vo_chn_attr ca{};
        ca.word[VO_CHN_WORD_W] = 320;
        ca.word[VO_CHN_WORD_H] = 240;
        ASSERT_EQ(pf_mpi_vo_set_chn_attr(0, c, &ca), 0);
        ASSERT_EQ(pf_mpi_vo_enable_chn(0, c), 0);
    }
}

void VdecTest::feed_stdin(const std::string &keys)
{
    std::string path = write("keys.txt", std::vector<uint8_t>(keys.begin(), keys.end()));
    // Saved before the open can fail, so TearDown still restores it. Call this once per test,
    // since a second call would save the first keys file instead.
    saved_stdin_ = dup(0);
    int fd = open(path.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    dup2(fd, 0);
    close(fd);
    clearerr(stdin);
}

} // namespace vt
