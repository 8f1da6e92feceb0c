// Media system, buffer pools, bindings and register access helpers.
#include <cstring>
#include <functional>

#include <gtest/gtest.h>

#include "media/sample_comm_sys.h"
#include "pf/vdec.h"
#include "pf/venc.h"
#include "pf/vi.h"
#include "pf/vo.h"
#include "pf/vpss.h"
#include "pf_host/devmem.h"
#include "pf_host/media.h"
#include "pf_host/test_api.h"
#include "test_support/capture.h"

namespace
{

// Resets the fake platform on both sides of a test, so faults, bindings, call counts and the
// journal from one test do not reach the next. The tests drive the sample_comm_sys functions and
// then read the result back through the pfh helpers.
class Sys : public ::testing::Test
{
  protected:
    void SetUp() override { pfh::reset(); }
    void TearDown() override { pfh::reset(); }

    // Entry 1 is filled and entry 0 stays zero from the value initialisation, which is why
    // max_pool_cnt is 2: the count has to reach past index 1.
    static vb_config one_pool()
    {
        vb_config c{};
        c.max_pool_cnt = 2;
        c.pool[1].blk_size = 811008;
        c.pool[1].blk_cnt = 1;
        return c;
    }
    // Follows the order the platform calls are made in: pool configuration, pool start, then
    // system start. It returns void because the ASSERT macros need that, and a failed assertion
    // leaves this helper, not the test that called it.
    static void bring_up()
    {
        vb_config c = one_pool();
        ASSERT_EQ(pf_mpi_vb_set_conf(&c), 0);
        ASSERT_EQ(pf_mpi_vb_init(), 0);
        ASSERT_EQ(pf_mpi_sys_init(), 0);
    }
};

// Looks up a sample of type numbers and expects both dimensions. The numbers are written out
// rather than named, so renumbering the enum would fail here. Types 2 and 7 show that equal
// heights or widths do not make equal entries: 2 gives 720 x 576, 7 gives 720 x 480.
TEST_F(Sys, PictureSizes)
{
    struct Case {
        uint32_t type;
        uint32_t w, h;
    } sizes[] = {{0, 352, 288},   {2, 720, 576}, {3, 720, 480}, {5, 1280, 720},
                 {6, 1920, 1080}, {7, 720, 480}, {8, 720, 576}, {29, 3840, 8640}};
    for (const Case &c : sizes) {
        pic_size s{};
        ASSERT_EQ(sample_comm_sys_get_pic_size(static_cast<pic_size_type>(c.type), &s), 0) << c.type;
        EXPECT_EQ(s.width, c.w) << c.type;
        EXPECT_EQ(s.height, c.h) << c.type;
    }
    // 30 is the first number past the largest accepted one in the table, 29. 0xFFFFFFFF is the bit
    // pattern of -1, so it would slip through a signed comparison that checks just the upper end.
    for (uint32_t t : {30u, 31u, 0xFFFFFFFFu}) {
        // The size starts as 1 x 2, not zero, so that a write on the refused path would show in
        // the width check below.
        pic_size s{1, 2};
        EXPECT_EQ(sample_comm_sys_get_pic_size(static_cast<pic_size_type>(t), &s), -1) << t;
        EXPECT_EQ(s.width, 1u) << "size untouched";
    }
    // The capture keeps whatever the null call prints out of the test log; the text itself is not
    // compared.
    vt::Capture cap;
    EXPECT_EQ(sample_comm_sys_get_pic_size(PIC_1280X720, nullptr), -1);
    cap.stop();
}

// The null configuration is refused with -1, yet the running system goes down, so the shutdown
// comes before the argument check. A caller cannot use a null call as a harmless probe.
TEST_F(Sys, InitWithoutConfigurationStillShutsDownFirst)
{
    // Both parts must be up beforehand, otherwise the two false flags at the end would say nothing
    // about what the call did.
    bring_up();
    vt::Capture cap;
    EXPECT_EQ(sample_comm_sys_init(nullptr), -1);
    EXPECT_TRUE(vt::contains_in_order(cap.stop().out_lines(),
                                      {{"sample_comm_sys_init", "input parameter is null, it is invaild!"}}));
    EXPECT_FALSE(pfh::media_sys_up());
    EXPECT_FALSE(pfh::media_vb_up());
}

// Runs both init variants through one table: a clean start, then a failure of one platform step at
// a time. A row names the step to fail, the line expected in the output and whether the buffer
// pools are still up afterwards.
TEST_F(Sys, InitStepsAndTheirFailures)
{
    using Init = std::function<int32_t(vb_config *)>;
    // The lambdas give both variants one signature so the table can hold either. The supplement
    // value 0x5 is fixed here and read back after the loop.
    const Init plain = [](vb_config *c) { return sample_comm_sys_init(c); };
    const Init supplement = [](vb_config *c) { return sample_comm_sys_init_with_vb_supplement(c, 0x5); };
    struct Case {
        const char *func;
        Init init;
        const char *fault; // nullptr: no fault
        const char *line;
        bool vb_up_after;
    } cases[] = {
        {"sample_comm_sys_init", plain, nullptr, nullptr, true},
        {"sample_comm_sys_init", plain, "pf_mpi_vb_set_conf", "pf_mpi_vb_set_conf failed!", false},
        {"sample_comm_sys_init", plain, "pf_mpi_vb_init", "pf_mpi_vb_init failed!", false},
        {"sample_comm_sys_init", plain, "pf_mpi_sys_init", "pf_mpi_sys_init failed!", false},
        {"sample_comm_sys_init_with_vb_supplement", supplement, nullptr, nullptr, true},
        {"sample_comm_sys_init_with_vb_supplement", supplement, "pf_mpi_vb_set_supplement_conf",
         "pf_mpi_vb_set_supplement_conf failed!", false},
        {"sample_comm_sys_init_with_vb_supplement", supplement, "pf_mpi_vb_init", "pf_mpi_vb_init failed!",
         false},
        // This variant makes no buffer exit after a failed system start.
        {"sample_comm_sys_init_with_vb_supplement", supplement, "pf_mpi_sys_init", "pf_mpi_sys_init failed!",
         true},
    };
    for (const Case &c : cases) {
        // One test covers many rows, so the fixture's reset is not enough: pools left up by the
        // previous row would spoil the vb_up_after check.
        pfh::reset();
        if (c.fault != nullptr) {
            // The 1 makes the first call of the named function fail. The code given is a platform
            // busy code, but the init functions are expected to fold it into a plain -1.
            pfh::inject_fault(c.fault, 1, pf_err(PF_ID_SYS, PF_ERR_BUSY));
        }
        vb_config cfg = one_pool();
        vt::Capture cap;
        int32_t ret = c.init(&cfg);
        vt::Output out = cap.stop();
        std::string what = std::string(c.func) + " / " + (c.fault ? c.fault : "none");
        EXPECT_EQ(ret, c.fault ? -1 : 0) << what;
        EXPECT_EQ(pfh::media_vb_up(), c.vb_up_after) << what;
        // The system start is the last step, so a fault in whichever step leaves the system down,
        // even in the row where the pools stay up.
        EXPECT_EQ(pfh::media_sys_up(), c.fault == nullptr) << what;
        if (c.line != nullptr) {
            EXPECT_TRUE(vt::contains_in_order(out.out_lines(), {{c.func, c.line}})) << what << "\n"
                                                                                    << out.out;
        }
    }
    // This reads the state left by the last row, because the loop resets before a row and not
    // after it. The last row must therefore be a supplement row whose supplement call succeeds;
    // put a plain row there and the value 0x5 is gone.
    EXPECT_EQ(pfh::vb_supplement(), 0x5u);
}

// Checks the shutdown twice: first the order of the three platform calls on a running system, then
// the return value when two of them fail.
TEST_F(Sys, ExitTakesEveryStepInOrderAndReturnsTheBufferExit)
{
    bring_up();
    EXPECT_EQ(sample_comm_sys_exit(), 0);
    auto j = pfh::journal_lines();
    std::vector<std::string> calls;
    for (const std::string &l : j) {
        // The journal can hold other entries too. A line counts as a call if it starts with
        // pf_mpi_ and has no space in it.
        if (l.rfind("pf_mpi_", 0) == 0 && l.find(' ') == std::string::npos) {
            calls.push_back(l);
        }
    }
    // The start-up calls from bring_up come first in the list, so just the last three belong to
    // the exit. Those earlier calls also ensure that end() - 3 stays inside the vector even if the
    // exit logged less than expected.
    std::vector<std::string> tail(calls.end() - 3, calls.end());
    EXPECT_EQ(tail, (std::vector<std::string>{"pf_mpi_sys_exit", "pf_mpi_vb_exit_mod_common_pool",
                                              "pf_mpi_vb_exit"}));
    EXPECT_FALSE(pfh::media_vb_up());

    constexpr int32_t kCode = pf_err(PF_ID_VB, PF_ERR_BUSY);
    // The two codes differ in their module part, so the result tells which step it came from. The
    // fault count starts at the injection: both functions already ran once above, and 1 still
    // means their next call.
    pfh::inject_fault("pf_mpi_sys_exit", 1, pf_err(PF_ID_SYS, PF_ERR_BUSY));
    pfh::inject_fault("pf_mpi_vb_exit", 1, kCode);
    EXPECT_EQ(sample_comm_sys_exit(), kCode)
        << "each step runs regardless; the buffer exit's code is returned";
}

TEST_F(Sys, MemoryZonesOfEveryChannelStopAtTheFirstFailure)
{
    EXPECT_EQ(sample_comm_sys_mem_config(), 0);
    // The terms follow the order of the calls: capture 9 * 35 = 315, processing 256, encoding 128,
    // display 42 * 64 = 2688, decoding 128. Together that is 3515 calls, and the failure table
    // below is built from the same partial sums.
    const uint64_t all = 9 * 35 + 256 + 128 + 42 * 64 + 128;
    EXPECT_EQ(pfh::call_count("pf_mpi_sys_set_mem_cfg"), all);

    struct Case {
        // Counted from 1. The first four rows hit the first call of a section, numbers 1, 316, 572
        // and 700, and the last row hits call 3515. A changed channel count in one section shifts
        // the rows after it.
        uint64_t nth; // failing call
        const char *line;
    } cases[] = {
        {1, "pf_mpi_sys_set_mem_config ERR !"},                      // capture
        {9 * 35 + 1, "pf_mpi_sys_set_mem_config ERR !"},             // processing
        {9 * 35 + 256 + 1, "pf_mpi_sys_set_mem_conf ERR !"},         // encoding
        {9 * 35 + 256 + 128 + 1, "pf_mpi_sys_set_mem_config ERR !"}, // display
        {all, "pf_mpi_sys_set_mem_conf ERR !"},                      // decoding, last channel
    };
    for (const Case &c : cases) {
        pfh::reset();
        pfh::inject_fault("pf_mpi_sys_set_mem_cfg", static_cast<int>(c.nth), pf_err(PF_ID_SYS, PF_ERR_BUSY));
        vt::Capture cap;
        EXPECT_EQ(sample_comm_sys_mem_config(), -1) << c.nth;
        EXPECT_TRUE(vt::contains_in_order(cap.stop().out_lines(), {{"sample_comm_sys_mem_config", c.line}}))
            << c.nth;
        // The failing call is counted as well, so a failure at call 316 leaves a count of exactly
        // 316.
        EXPECT_EQ(pfh::call_count("pf_mpi_sys_set_mem_cfg"), c.nth) << "stops at the first failure";
    }
}

// Processing groups 0 to 3, so that bindings may name them.
void make_groups()
{
    vpss_grp_attr g{};
    g.word[0] = 1;
    g.word[2] = 1;
    g.word[VPSS_GRP_WORD_MAX_W] = 1920;
    g.word[VPSS_GRP_WORD_MAX_H] = 1080;
    g.word[VPSS_GRP_WORD_PIX_FMT] = 28;
    // Group 0 serves the test with zero ids, group 1 is a binding source in the table, and groups
    // 2 and 3 are binding destinations there.
    for (uint32_t grp = 0; grp < 4; ++grp) {
        ASSERT_EQ(pf_mpi_vpss_create_grp(grp, &g), 0);
    }
}

// Every channel the bindings here name: capture channels 0 and 2, display windows
// 2 of layer 1 and 4 of layer 3, encoder channel 3, decoder channel 1, and
// the groups.
void make_channels()
{
    // A failed assertion in make_groups merely returns from it. This wrapper passes the failure
    // on, so no channels are set up on top of missing groups.
    ASSERT_NO_FATAL_FAILURE(make_groups());
    vi_chn_attr vi{};
    vi.word[VI_CHN_WORD_CAP_W] = vi.word[VI_CHN_WORD_DEST_W] = 64;
    vi.word[VI_CHN_WORD_CAP_H] = vi.word[VI_CHN_WORD_DEST_H] = 48;
    vi.word[VI_CHN_WORD_PIX_FMT] = PF_PIXEL_FORMAT_YVU_SEMIPLANAR_420;
    for (uint32_t c : {0u, 2u}) {
        ASSERT_EQ(pf_mpi_vi_set_chn_attr(c, &vi), 0);
    }

    vo_layer_attr layer{};
    layer.word[VO_LAYER_WORD_DISP_W] = layer.word[VO_LAYER_WORD_IMAGE_W] = 64;
    layer.word[VO_LAYER_WORD_DISP_H] = layer.word[VO_LAYER_WORD_IMAGE_H] = 48;
    layer.word[VO_LAYER_WORD_PIX_FMT] = PF_PIXEL_FORMAT_YVU_SEMIPLANAR_420;
    vo_chn_attr win{};
    win.word[VO_CHN_WORD_W] = 64;
    win.word[VO_CHN_WORD_H] = 48;
    // The window number is the layer plus one, which yields exactly the pairs the table binds:
    // layer 1 with window 2, and layer 3 with window 4.
    for (uint32_t l : {1u, 3u}) {
        ASSERT_EQ(pf_mpi_vo_set_video_layer_attr(l, &layer), 0);
        ASSERT_EQ(pf_mpi_vo_set_chn_attr(l, l + 1, &win), 0);
    }

    venc_chn_attr enc{};
    enc.word[VENC_ATTR_PAYLOAD] = PF_PT_H264;
    enc.word[VENC_ATTR_MAX_WIDTH] = enc.word[VENC_ATTR_PIC_WIDTH] = 352;
    enc.word[VENC_ATTR_MAX_HEIGHT] = enc.word[VENC_ATTR_PIC_HEIGHT] = 288;
    enc.word[VENC_ATTR_BUF_SIZE] = 76032;
    enc.word[VENC_ATTR_RC] = 30;
    ASSERT_EQ(pf_mpi_venc_create_chn(3, &enc), 0);

    vdec_chn_attr dec{};
    dec.word[VDEC_ATTR_WORD_PAYLOAD] = PF_PT_H264;
    dec.word[VDEC_ATTR_WORD_SEND_MODE] = 1;
    dec.word[VDEC_ATTR_WORD_WIDTH] = 64;
    dec.word[VDEC_ATTR_WORD_HEIGHT] = 48;
    dec.word[VDEC_ATTR_WORD_STREAM_BUF_SIZE] = 64 * 48;
    // Room for one 4:2:0 picture with 8-bit samples: 64 * 48 = 3072 bytes of luma plus half as
    // much chroma, 4608 in total.
    dec.word[VDEC_ATTR_WORD_PIC_BUF_SIZE] = 64 * 48 * 3 / 2;
    dec.word[VDEC_ATTR_WORD_PIC_BUF_COUNT] = 1;
    ASSERT_EQ(pf_mpi_vdec_create_chn(1, &dec), 0);
}

// Lets the tests compare endpoints field by field. They write the comparison inside EXPECT_TRUE,
// where this operator is found by ordinary lookup; the templates behind EXPECT_EQ search the
// namespace of the argument type instead.
bool operator==(const bind_endpoint &a, const bind_endpoint &b)
{
    return a.mod_id == b.mod_id && a.dev_id == b.dev_id && a.chn_id == b.chn_id;
}

// Takes a bind and unbind pair through its whole life: bind, bind again, unbind, unbind again. The
// arguments 1, 2, 3, 4 are all different, so swapped parameters would show up in the recorded
// endpoints.
TEST_F(Sys, EveryBindingFunction)
{
    struct Case {
        const char *func;
        std::function<int32_t()> bind;
        std::function<int32_t()> unbind;
        // Written as module, device, channel. Functions with fewer arguments fill the gap with 0:
        // the encoder destination is {8, 0, 3}, and the decoder pair (1, 2) becomes source {5, 0,
        // 1} and destination {7, 2, 0}.
        bind_endpoint src, dst;
        // A null label means that the function prints nothing on failure, and the output is then
        // compared with an empty string.
        const char *bind_label;
        const char *unbind_label;
    } cases[] = {
        {"sample_comm_vi_bind_vo",
         [] { return sample_comm_vi_bind_vo(1, 2, 3, 4); },
         [] { return sample_comm_vi_un_bind_vo(1, 2, 3, 4); },
         {16, 1, 2},
         {15, 3, 4},
         "pf_mpi_sys_bind(VI-VO)",
         "pf_mpi_sys_unbind(VI-VO)"},
        {"sample_comm_vi_bind_vpss",
         [] { return sample_comm_vi_bind_vpss(1, 2, 3, 4); },
         [] { return sample_comm_vi_un_bind_vpss(1, 2, 3, 4); },
         {16, 1, 2},
         {7, 3, 4},
         "pf_mpi_sys_bind(VI-VPSS)",
         "pf_mpi_sys_unbind(VI-VPSS)"},
        {"sample_comm_vi_bind_venc",
         [] { return sample_comm_vi_bind_venc(1, 2, 3); },
         [] { return sample_comm_vi_un_bind_venc(1, 2, 3); },
         {16, 1, 2},
         {8, 0, 3},
         "pf_mpi_sys_bind(VI-VENC)",
         "pf_mpi_sys_unbind(VI-VENC)"},
        {"sample_comm_vpss_bind_vo",
         [] { return sample_comm_vpss_bind_vo(1, 2, 3, 4); },
         [] { return sample_comm_vpss_un_bind_vo(1, 2, 3, 4); },
         {7, 1, 2},
         {15, 3, 4},
         "pf_mpi_sys_bind(VPSS-VO)",
         "pf_mpi_sys_unbind(VPSS-VO)"},
        {"sample_comm_vpss_bind_venc",
         [] { return sample_comm_vpss_bind_venc(1, 2, 3); },
         [] { return sample_comm_vpss_un_bind_venc(1, 2, 3); },
         {7, 1, 2},
         {8, 0, 3},
         "pf_mpi_sys_bind(VPSS-VENC)",
         "pf_mpi_sys_unbind(VPSS-VENC)"},
        {"sample_comm_vdec_bind_vpss",
         [] { return sample_comm_vdec_bind_vpss(1, 2); },
         [] { return sample_comm_vdec_un_bind_vpss(1, 2); },
         {5, 0, 1},
         {7, 2, 0},
         "pf_mpi_sys_bind(VDEC-VPSS)",
         "pf_mpi_sys_unbind(VDEC-VPSS)"},
        {"sample_comm_vo_bind_vo",
         [] { return sample_comm_vo_bind_vo(1, 2, 3, 4); },
         [] { return sample_comm_vo_un_bind_vo(3, 4); },
         {15, 1, 2},
         {15, 3, 4},
         nullptr,
         nullptr},
    };
    for (const Case &c : cases) {
        pfh::reset();
        ASSERT_EQ(pf_mpi_sys_init(), 0);
        ASSERT_NO_FATAL_FAILURE(make_channels());
        ASSERT_EQ(c.bind(), 0) << c.func;
        auto b = pfh::bindings();
        ASSERT_EQ(b.size(), 1u) << c.func;
        EXPECT_TRUE(b[0].first == c.src) << c.func;
        EXPECT_TRUE(b[0].second == c.dst) << c.func;

        // A second bind of the destination is refused: the label line.
        vt::Capture cap;
        EXPECT_EQ(c.bind(), pf_err(PF_ID_SYS, PF_ERR_EXIST)) << c.func;
        vt::Output out = cap.stop();
        if (c.bind_label != nullptr) {
            EXPECT_NE(out.out.find(std::string(c.bind_label) + " failed at " + c.func), std::string::npos)
                << out.out;
        } else {
            EXPECT_EQ(out.out, "") << c.func;
        }

        EXPECT_EQ(c.unbind(), 0) << c.func;
        EXPECT_TRUE(pfh::bindings().empty()) << c.func;
        vt::Capture cap2;
        int32_t again = c.unbind();
        out = cap2.stop();
        if (c.unbind_label != nullptr) {
            EXPECT_EQ(again, pf_err(PF_ID_SYS, PF_ERR_UNEXIST)) << c.func;
            // The text stops after "failed at " because the row holds the name of the bind
            // function, while this message comes from the unbind function.
            EXPECT_NE(out.out.find(std::string(c.unbind_label) + " failed at "), std::string::npos)
                << out.out;
        } else {
            // This unbind is given just the destination, 3 and 4, so the source has to come from
            // the existing binding. Once that is gone the result differs from the other functions,
            // which name both ends themselves and get the code for a missing binding.
            EXPECT_EQ(again, pf_err(PF_ID_SYS, PF_ERR_NULL_PTR))
                << "no known source: the platform's null code";
            EXPECT_EQ(out.out, "");
        }
    }
}

// Zero has to work as an ordinary id for device, channel and group; the table above uses it merely
// as a filler. The endpoints are spelled with the module constants here.
TEST_F(Sys, OnTheRoadCaptureFeedsGroupZero)
{
    ASSERT_EQ(pf_mpi_sys_init(), 0);
    ASSERT_NO_FATAL_FAILURE(make_channels());
    ASSERT_EQ(sample_comm_vi_bind_vpss(0, 0, 0, 0), 0);
    auto b = pfh::bindings();
    ASSERT_EQ(b.size(), 1u);
    EXPECT_TRUE(b[0].first == (bind_endpoint{PF_ID_VI, 0, 0}));
    EXPECT_TRUE(b[0].second == (bind_endpoint{PF_ID_VPSS, 0, 0}));
    EXPECT_EQ(sample_comm_vi_un_bind_vpss(0, 0, 0, 0), 0);
}

TEST_F(Sys, RegisterMappingThroughTheFakeDevMem)
{
    // The window spans 0x3000 bytes, three pages of 4096, from 0x1000000 up to but not including
    // 0x1003000. The accesses that should succeed below lie inside it.
    ASSERT_TRUE(pfh::devmem_declare_window(0x1000000, 0x3000));
    // Eight bytes from 0x1000FFC cross a page border: four end the first page and four start the
    // second. The offset 0xFFC plus 8 is 0x1004, which rounds up to a mapping of 0x2000 bytes.
    auto *p = static_cast<uint8_t *>(sample_sys_io_mmap(0x1000FFC, 8));
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(pfh::devmem_last_map_offset(), 0x1000000u) << "from the page below";
    EXPECT_EQ(pfh::devmem_last_map_length(), 0x2000u) << "two pages";
    EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 4096, 0xFFCu);
    *reinterpret_cast<volatile uint32_t *>(p) = 0xDEADBEEF;
    *reinterpret_cast<volatile uint32_t *>(p + 4) = 0x12345678;
    EXPECT_EQ(pfh::devmem_read32(0x1000FFC), 0xDEADBEEFu);
    EXPECT_EQ(pfh::devmem_read32(0x1001000), 0x12345678u) << "the second page";
    // The unmap call gets the same unaligned address and size as the caller used, not the page
    // start, so it has to work out the real two-page mapping again.
    EXPECT_EQ(sample_sys_io_munmap(reinterpret_cast<uintptr_t>(p), 8), 0);
    EXPECT_EQ(pfh::devmem_mappings(), 0);

    EXPECT_EQ(sample_sys_set_reg(0x1002008, 0xA5A5), 0);
    EXPECT_EQ(pfh::devmem_read32(0x1002008), 0xA5A5u);
    // The value goes in through the fake device and comes out through the function under test, so
    // a matching mistake in the write and read helpers cannot hide itself.
    pfh::devmem_write32(0x1002010, 77);
    uint32_t v = 0;
    EXPECT_EQ(sample_sys_get_reg(0x1002010, &v), 0);
    EXPECT_EQ(v, 77u);
    EXPECT_EQ(pfh::devmem_mappings(), 0) << "each access unmaps";

    struct Refusal {
        const char *what;
        // The result type is wide enough for the platform codes and for the mapping calls, which
        // are turned into 0 for a null pointer and 1 otherwise.
        std::function<int64_t()> call;
        int64_t want;
    } refusals[] = {
        {"null value", [] { return sample_sys_get_reg(0x1002010, nullptr); },
         pf_err(PF_ID_SYS, PF_ERR_NULL_PTR)},
        {"unaligned read",
         [] {
             // Left unset on purpose of the case: the address ends in 0x11, not a multiple of 4,
             // so the read is refused and x is not looked at.
             uint32_t x;
             return sample_sys_get_reg(0x1002011, &x);
         },
         -1},
        {"unaligned write", [] { return sample_sys_set_reg(0x1002002, 1); }, -1},
        {"outside every window", [] { return sample_sys_set_reg(0x2000000, 1); }, -1},
        {"size 0", [] { return static_cast<int64_t>(sample_sys_io_mmap(0x1000000, 0) != nullptr); }, 0},
        {"size beyond any window",
         [] { return static_cast<int64_t>(sample_sys_io_mmap(0x1000000, 0xFFFFFFFF) != nullptr); }, 0},
    };
    for (const Refusal &r : refusals) {
        vt::Capture cap;
        EXPECT_EQ(r.call(), r.want) << r.what;
        cap.stop();
    }
    // Covers the refused calls together: none of them may leave a mapping behind.
    EXPECT_EQ(pfh::devmem_mappings(), 0);
}

} // namespace
