// One turn of the road through the runtime: the network input file fills
// segment 0's input, the engine stand-in runs the segment (answering busy
// first), the outputs come back through the cache and the person
// collection finds what the test drew.
#include <cstring>

#include "common/person_box.h"
#include "pf/sys.h"
#include "pf_host/npu.h"
#include "runtime_fixture.h"

namespace
{

using rt::kIllegal;

constexpr uint32_t kSide = 416;

// Top left corner and size in pixels; x + w and y + h lie just outside the rectangle.
struct Rect {
    uint32_t x, y, w, h;
};

// Three 416x416 planes R, G, B: a grey background with magenta persons and
// one red object, as the frame conversion writes "pelk.bgr".
std::vector<uint8_t> network_input(const std::vector<Rect> &persons, const Rect &other)
{
    std::vector<uint8_t> planes(kSide * kSide * 3, 128);
    // Rectangles are not clipped, so they must lie within 416 x 416: one past the right edge would
    // paint into the next row, one past the bottom into the next plane or beyond the vector.
    auto paint = [&](const Rect &r, uint8_t red, uint8_t green, uint8_t blue) {
        for (uint32_t y = r.y; y < r.y + r.h; ++y) {
            for (uint32_t x = r.x; x < r.x + r.w; ++x) {
                // A plane is 416 x 416 = 173056 bytes. The red byte of pixel (40, 30) is at 30 x
                // 416 + 40 = 12520, the green one 173056 further on.
                planes[0 * kSide * kSide + y * kSide + x] = red;
                planes[1 * kSide * kSide + y * kSide + x] = green;
                planes[2 * kSide * kSide + y * kSide + x] = blue;
            }
        }
    };
    for (const Rect &r : persons) {
        paint(r, pfh::npu_person_marker.r, pfh::npu_person_marker.g, pfh::npu_person_marker.b);
    }
    // Painted last, so it would cover any person it overlapped; the rectangles used below lie
    // apart.
    paint(other, pfh::npu_other_markers[0].r, pfh::npu_other_markers[0].g, pfh::npu_other_markers[0].b);
    return planes;
}

class Forward : public rt::RuntimeTest
{
  protected:
    void build_road()
    {
        load(nmf::detector_desc());
        npu_cfg cfg = road_cfg();
        ASSERT_EQ(sample_common_vis_npu_param_init(&cfg, &param_), 0u);
    }
};

TEST_F(Forward, RoadTurnFindsTheDrawnPersonsThroughTheCache)
{
    build_road();
    const std::vector<Rect> persons = {{40, 30, 60, 120}, {300, 200, 50, 100}};
    std::vector<uint8_t> planes = network_input(persons, {200, 20, 40, 40});
    std::string file = path("pelk.bgr");
    rt::write_file(file, planes);

    ASSERT_EQ(sample_common_vis_npu_fill_src_data(file.c_str(), 0, 0, &param_), 0u);
    // The rows landed at the blob's stride and reached the engine's view.
    const vis_blob &src = param_.seg_data[0].src[0];
    // Comparing file and blob in one stretch works only because the stride equals the 416-byte
    // width, with no padding between rows.
    const uint8_t *engine_in = pfh::engine_view(src.phys_addr, planes.size());
    ASSERT_NE(engine_in, nullptr);
    EXPECT_EQ(std::memcmp(engine_in, planes.data(), planes.size()), 0) << "the input blob was not flushed";

    // Stale processor lines over the task buffer: only a flush before the
    // run hands them to the engine, after which the engine's own writes
    // come back on the next flush.
    const npu_forward_ctrl &ctrl = param_.forward_ctrl[0];
    std::memset(reinterpret_cast<void *>(ctrl.task_buf.virt_addr), 0x3C, ctrl.task_buf.size);

    // Two busy answers, then the finished one: the call has to ask three times and log a wait
    // twice. The query counter is not reset, so the test compares differences.
    pfh::npu_set_busy_count(2);
    uint64_t queries = pfh::npu_get_counters().queries;
    // The previous segment, the segment to run, and the flag that makes the call wait for the
    // engine.
    npu_process_seg_index index = {0, 0, 1};
    vt::Capture cap;
    ASSERT_EQ(sample_common_vis_npu_forward(&index, nullptr, 1, &param_), 0u);
    std::vector<std::string> lines = cap.stop().err_lines();
    EXPECT_EQ(pfh::npu_get_counters().queries - queries, 3u);
    size_t waits = 0;
    for (const std::string &l : lines) {
        waits += l.find("pf_mpi_vis_npu_query query timeout!") != std::string::npos;
    }
    EXPECT_EQ(waits, 2u);
    EXPECT_TRUE(vt::contains_in_order(
        lines, {{"sample_common_vis_npu_forward", "pf_mpi_vis_npu_query query timeout!"},
                {"sample_common_vis_npu_forward", "pf_mpi_vis_npu_query query timeout!"}}));

    // Had the call not flushed before the run, the 0x3C lines would still be waiting in the cache,
    // and this flush would write them over the engine's bytes.
    ASSERT_EQ(pf_mpi_sys_flush_cache(ctrl.task_buf.phys_addr,
                                     reinterpret_cast<void *>(ctrl.task_buf.virt_addr), ctrl.task_buf.size),
              0);
    EXPECT_EQ(*reinterpret_cast<const uint8_t *>(ctrl.task_buf.virt_addr), pfh::npu_fill_byte)
        << "the task buffer was not flushed before the run";

    // The whole detection output came back, its count header (ahead of the
    // rows) included: the engine wrote every byte of it.
    const vis_blob &dst = param_.seg_data[0].dst[0];
    // Rows plus count header. The header is four bytes a channel rounded up to 32, so 80 channels
    // add 320 bytes; without that term an unflushed tail would go unnoticed.
    const size_t out_bytes = static_cast<size_t>(dst.shape.whc.chn) * dst.shape.whc.height * dst.stride +
                             (dst.shape.whc.chn * 4u + 31u) / 32u * 32u;
    const uint8_t *engine_out = pfh::engine_view(dst.phys_addr, out_bytes);
    ASSERT_NE(engine_out, nullptr);
    EXPECT_EQ(std::memcmp(reinterpret_cast<const void *>(dst.virt_addr), engine_out, out_bytes), 0)
        << "part of the detection output was not flushed back";

    people_count = 0;
    ASSERT_EQ(sample_common_vis_npu_print_hw_detect_result(&param_.seg_data[0].dst[0], 80, 0, 0.0f), 0u);
    ASSERT_EQ(people_count, 2) << "the outputs were not flushed back, or the input never reached the engine";
    // The list holds corners, not sizes: the first rectangle {40, 30, 60, 120} must come back as
    // 40, 30, 100, 150. The red object does not appear, as the count of two has already shown.
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        const Rect &r = persons[i];
        EXPECT_EQ(personBoxes[i].x1, r.x);
        EXPECT_EQ(personBoxes[i].y1, r.y);
        EXPECT_EQ(personBoxes[i].x2, r.x + r.w);
        EXPECT_EQ(personBoxes[i].y2, r.y + r.h);
    }
}

TEST_F(Forward, EngineAnswerOtherThanBusyEndsTheCallWithoutOutputFlush)
{
    build_road();
    const uint32_t refusal = 0xA0338099u;
    pfh::npu_script_query_code(1, refusal);
    uint64_t flushes = pfh::call_count("pf_mpi_sys_flush_cache");
    npu_process_seg_index index = {0, 0, 1};
    vt::Capture cap;
    EXPECT_EQ(sample_common_vis_npu_forward(&index, nullptr, 1, &param_), refusal);
    cap.stop();
    // The one flush is the one ahead of the run. The outputs are flushed only after the query
    // loop, which this answer leaves by returning.
    EXPECT_EQ(pfh::call_count("pf_mpi_sys_flush_cache") - flushes, 1u) << "only the task buffer";

    // Not waiting: submitted, then the outputs are flushed at once.
    index.is_instant = 0;
    uint64_t queries = pfh::npu_get_counters().queries;
    flushes = pfh::call_count("pf_mpi_sys_flush_cache");
    // Without waiting there is no query at all, and the two flushes are those of the task buffer
    // and the single output. Nothing here tells the caller that the engine has finished, so the
    // output cannot be taken as complete.
    EXPECT_EQ(sample_common_vis_npu_forward(&index, nullptr, 1, &param_), 0u);
    EXPECT_EQ(pfh::npu_get_counters().queries, queries);
    EXPECT_EQ(pfh::call_count("pf_mpi_sys_flush_cache") - flushes, 2u);
}

nmf::Desc two_seg_desc(const char *second_input)
{
    nmf::Desc d = nmf::minimal_desc();
    d.tmp_buf_size = 64; // keeps the blobs after it 16-byte aligned for the engine
    d.segs[0].dst[0].name = "mid";
    // Copied whole, so both segments have the same shapes and the first one's output fits the
    // second one's input. The names are then changed, and second_input decides whether the link to
    // "mid" can be made.
    nmf::SegDesc second = d.segs[0];
    second.src[0].name = second_input;
    second.dst[0].name = "end";
    d.segs.push_back(second);
    return d;
}

TEST_F(Forward, LaterSegmentsTakeEarlierOutputsByName)
{
    load(two_seg_desc("mid"));
    npu_cfg cfg = road_cfg();
    ASSERT_EQ(sample_common_vis_npu_param_init(&cfg, &param_), 0u);
    npu_process_seg_index first = {0, 0, 1}, second = {0, 1, 1};
    ASSERT_EQ(sample_common_vis_npu_forward(&first, nullptr, 1, &param_), 0u);
    ASSERT_EQ(sample_common_vis_npu_forward(&second, nullptr, 1, &param_), 0u);
    // The whole header must match, address included, so segment 1 reads the very memory that
    // segment 0 wrote.
    EXPECT_EQ(std::memcmp(&param_.seg_data[1].src[0], &param_.seg_data[0].dst[0], sizeof(vis_blob)), 0);
}

TEST_F(Forward, RegionSegmentTakesTheBoxBlobAfterItsInputsOnEveryCall)
{
    nmf::Desc d = two_seg_desc("mid");
    d.segs[1].net_type = 1;
    d.segs[1].rois.push_back(nmf::RoiDesc{});
    load(d);
    npu_cfg cfg = road_cfg();
    cfg.max_roi_num = 1;
    ASSERT_EQ(sample_common_vis_npu_param_init(&cfg, &param_), 0u);
    // The number of inputs the model declares, which makes own the index of the first slot after
    // them.
    const uint32_t own = model_.model.seg[1].src_num;
    // Segment 0's output header serves as the box blob; the test compares its bytes and does not
    // look at any boxes.
    vis_blob box = param_.seg_data[0].dst[0];
    npu_process_seg_index first = {0, 0, 1}, second = {0, 1, 1};
    ASSERT_EQ(sample_common_vis_npu_forward(&first, nullptr, 1, &param_), 0u);
    // Three calls, because a count raised by one each time would be right on the first and wrong
    // from the second on. The return value is dropped: only what the call leaves in param_ matters
    // here.
    for (int call = 0; call < 3; ++call) {
        SCOPED_TRACE(call);
        vt::Capture cap;
        (void)sample_common_vis_npu_forward(&second, &box, 1, &param_);
        cap.stop();
        EXPECT_EQ(param_.forward_ctrl[1].src_num, own + 1) << "the count is set, not grown, by each call";
        EXPECT_EQ(std::memcmp(&param_.seg_data[1].src[own], &box, sizeof box), 0);
    }
}

struct ForwardRefusal {
    const char *what;
    npu_process_seg_index index;
    uint32_t code;
    std::vector<vt::LogLine> chain;
};

TEST_F(Forward, RefusalsSubmitNothing)
{
    load(two_seg_desc("nope"));
    npu_cfg cfg = road_cfg();
    ASSERT_EQ(sample_common_vis_npu_param_init(&cfg, &param_), 0u);
    // "nope" names no output, so segment 1's input stays unresolved. Index 2 passes the fixed
    // limit of 8 but not the model's two segments, while 8 fails the fixed limit itself. In the
    // last case segment 1 is given as the predecessor of segment 0.
    const ForwardRefusal cases[] = {
        {"input matches no output",
         {0, 1, 1},
         kIllegal,
         {{"sample_vis_npu_set_input_blob", "Error,can't find 1-th seg's 0-th src blob!"},
          {"sample_common_vis_npu_forward", "Error, sample_vis_npu_set_input_blob failed!"}}},
        {"segment beyond the model",
         {0, 2, 1},
         kIllegal,
         {{"sample_common_vis_npu_forward", "Error, seg_idx(2) must be less than 2!"}}},
        {"segment beyond 8",
         {0, 8, 1},
         kIllegal,
         {{"sample_common_vis_npu_forward", "Error, seg_idx(8) must be less than 8!"}}},
        {"previous after current",
         {1, 0, 1},
         kIllegal,
         {{"sample_vis_npu_set_input_blob", "Error, prev_seg_idx 1 is greater than proc_seg_idx 0!"}}},
    };
    for (const ForwardRefusal &c : cases) {
        SCOPED_TRACE(c.what);
        // The count must be the same after the call: a refusal has to come before anything is
        // handed to the engine.
        uint64_t forwards = pfh::npu_get_counters().forwards;
        vt::Capture cap;
        EXPECT_EQ(sample_common_vis_npu_forward(&c.index, nullptr, 1, &param_), c.code);
        EXPECT_TRUE(vt::contains_in_order(cap.stop().err_lines(), c.chain));
        EXPECT_EQ(pfh::npu_get_counters().forwards, forwards);
    }
    vt::Capture cap;
    EXPECT_EQ(sample_common_vis_npu_forward(nullptr, nullptr, 1, &param_), rt::kNull);
    EXPECT_TRUE(vt::contains_in_order(cap.stop().err_lines(), {{"sample_common_vis_npu_forward",
                                                                "Error, some input params are PF_NULL!"}}));
}

} // namespace
