// Loading compiled model files into contiguous memory, and every refusal
// leaving nothing allocated.
#include <sys/stat.h>
#include <unistd.h>

#include "runtime_fixture.h"

namespace
{

using rt::kIllegal;
using rt::kNull;

class ModelLoad : public rt::RuntimeTest
{
};

TEST_F(ModelLoad, BuilderModelLoadsIntoOneUncachedBlockAndUnloads)
{
    // The image stays in memory so that its size can be compared with both the record's and the
    // block's: the block is exactly as long as the file, with no rounding.
    std::vector<uint8_t> image = nmf::build(nmf::detector_desc());
    std::string file = path("det.nmf");
    rt::write_file(file, image);

    ASSERT_EQ(sample_common_vis_npu_load_model(file.c_str(), &model_), 0u);
    EXPECT_EQ(model_.model_buf.size, image.size());
    EXPECT_NE(model_.model_buf.phys_addr, 0u);
    EXPECT_EQ(model_.model.net_seg_num, 1u);
    // The record's parameter address points into the loaded block itself, at the file's own
    // parameter offset; there is no second block for it, as the count of one below confirms.
    EXPECT_EQ(model_.model.base.phys_addr,
              model_.model_buf.phys_addr + nmf::layout(nmf::detector_desc()).param_offset);
    std::vector<pfh::LiveBlock> blocks = pfh::live_blocks();
    ASSERT_EQ(blocks.size(), 1u);
    EXPECT_EQ(blocks[0].name, "sample_npu_model");
    EXPECT_FALSE(blocks[0].cached);
    EXPECT_EQ(blocks[0].size, image.size());

    // Loading over a loaded record would lose its block.
    vt::Capture cap;
    EXPECT_EQ(sample_common_vis_npu_load_model(file.c_str(), &model_), kIllegal);
    EXPECT_TRUE(vt::contains_in_order(cap.stop().err_lines(),
                                      {{"sample_common_vis_npu_load_model", "has been loaded"}}));
    EXPECT_EQ(pfh::live_owned_blocks(), 1u);

    EXPECT_EQ(sample_common_vis_npu_unload_model(&model_), 0u);
    EXPECT_EQ(pfh::live_owned_blocks(), 0u);
    EXPECT_EQ(model_.model_buf.phys_addr, 0u);
    EXPECT_EQ(model_.model_buf.virt_addr, 0u);
    EXPECT_EQ(model_.model.base.virt_addr, 0u) << "no address into the freed block is kept";

    uint64_t frees = pfh::call_count("pf_mpi_sys_mmz_free");
    EXPECT_EQ(sample_common_vis_npu_unload_model(&model_), 0u);
    EXPECT_EQ(pfh::call_count("pf_mpi_sys_mmz_free"), frees) << "a second unload frees nothing";
}

struct RefusalCase {
    const char *what;
    // Prepares the file in dir and returns the name to load.
    std::string (*prepare)(const std::string &dir);
    bool allocates; // the block was allocated before the refusal
    std::vector<vt::LogLine> chain;
};

// The cases share one directory and this one file name. write_file truncates on opening, so the 4
// GiB length set by one case is gone when the next writes its image.
std::string write_image(const std::string &dir, const std::vector<uint8_t> &image)
{
    std::string file = dir + "/m.nmf";
    rt::write_file(file, image);
    return file;
}

TEST_F(ModelLoad, RefusalsPrintTheirChainAndLeaveTheRecordUnloaded)
{
    const RefusalCase cases[] = {
        {"missing file",
         [](const std::string &dir) { return dir + "/absent.nmf"; },
         false,
         {{"sample_common_vis_npu_load_model", "Error, file_name is invalid!"}}},
        {"name of 4097 characters",
         [](const std::string &) { return std::string(4097, 'a'); },
         false,
         {{"sample_common_vis_npu_load_model", "Error, file_name is invalid!"}}},
        {"directory",
         [](const std::string &dir) {
             std::string d = dir + "/a_dir";
             mkdir(d.c_str(), 0700);
             return d;
         },
         false,
         {{"sample_common_vis_npu_load_model", "is not a regular file"},
          {"sample_common_vis_npu_load_model", "Error, open model file failed!"}}},
        {"FIFO without a writer (an open that waited would never return)",
         [](const std::string &dir) {
             std::string f = dir + "/fifo.nmf";
             EXPECT_EQ(mkfifo(f.c_str(), 0600), 0);
             return f;
         },
         false,
         {{"sample_common_vis_npu_load_model", "is not a regular file"},
          {"sample_common_vis_npu_load_model", "Error, open model file failed!"}}},
        {"file of 4 GiB (sparse)",
         [](const std::string &dir) {
             // Starts as a built model, so that the length is what gets refused: 1 << 32 is
             // 4294967296, one more than 32 bits hold, and would read as size 0 if cut to them.
             std::string f = write_image(dir, nmf::build(nmf::minimal_desc()));
             EXPECT_EQ(truncate(f.c_str(), 1ll << 32), 0);
             return f;
         },
         false,
         {{"sample_common_vis_npu_load_model",
           "Error, model file size(4294967296) is greater than 4294967295!"}}},
        {"empty file",
         [](const std::string &dir) { return write_image(dir, {}); },
         false,
         {{"sample_common_vis_npu_load_model", "Error, model file is empty!"}}},
        {"truncated file",
         [](const std::string &dir) {
             std::vector<uint8_t> image = nmf::build(nmf::detector_desc());
             // Half of the file is still a non-empty regular file, so it passes the loader's own
             // checks, gets a block, and is refused only by pf_mpi_vis_npu_load_model; that block
             // must then be freed.
             image.resize(image.size() / 2);
             return write_image(dir, image);
         },
         true,
         {{"", "can't be less than"},
          {"sample_common_vis_npu_load_model", "Error,pf_mpi_vis_npu_load_model failed!"}}},
        {"checksum mismatch",
         [](const std::string &dir) {
             nmf::Desc d = nmf::detector_desc();
             // Byte 5 of the parameters changes after the checksum is taken, so the length stays
             // right and the checksum is what disagrees.
             d.after_checksum_patches.push_back(nmf::u8_at(nmf::layout(d).param_offset + 5, 0xEE));
             return write_image(dir, nmf::build(d));
         },
         true,
         {{"", "check model buf failed"},
          {"sample_common_vis_npu_load_model", "Error,pf_mpi_vis_npu_load_model failed!"}}},
    };
    for (const RefusalCase &c : cases) {
        SCOPED_TRACE(c.what);
        pfh::reset();
        vis_npu_model m{};
        std::string name = c.prepare(dir_);
        vt::Capture cap;
        EXPECT_EQ(sample_common_vis_npu_load_model(name.c_str(), &m), kIllegal);
        std::vector<std::string> lines = cap.stop().err_lines();
        EXPECT_TRUE(vt::contains_in_order(lines, c.chain));
        EXPECT_EQ(pfh::call_count("pf_mpi_sys_mmz_alloc") > 0, c.allocates);
        EXPECT_EQ(pfh::live_owned_blocks(), 0u);
        // In the cases with allocates set a block did exist for a while; zeros here mean that no
        // address of the freed block reaches the caller.
        EXPECT_EQ(m.model_buf.phys_addr, 0u);
        EXPECT_EQ(m.model_buf.virt_addr, 0u);
        EXPECT_EQ(m.model_buf.size, 0u);
    }
}

TEST_F(ModelLoad, MissingArgumentsAndAllocationFailure)
{
    std::string file = path("det.nmf");
    rt::write_file(file, nmf::build(nmf::minimal_desc()));
    vis_npu_model m{};
    {
        vt::Capture cap;
        EXPECT_EQ(sample_common_vis_npu_load_model(nullptr, &m), kNull);
        EXPECT_EQ(sample_common_vis_npu_load_model(file.c_str(), nullptr), kNull);
        EXPECT_EQ(sample_common_vis_npu_unload_model(nullptr), kNull);
        std::vector<std::string> lines = cap.stop().err_lines();
        EXPECT_TRUE(
            vt::contains_in_order(lines, {{"sample_common_vis_npu_load_model", "model_file or npu_model"},
                                          {"sample_common_vis_npu_load_model", "model_file or npu_model"},
                                          {"sample_common_vis_npu_unload_model", "can't be PF_NULL"}}));
    }
    // The injected code appears in the printed line, but the caller gets kIllegal: the loader
    // doesn't pass the allocator's own code on.
    pfh::inject_fault("pf_mpi_sys_mmz_alloc", 1, static_cast<int32_t>(0xA0028010u));
    vt::Capture cap;
    EXPECT_EQ(sample_common_vis_npu_load_model(file.c_str(), &m), kIllegal);
    EXPECT_TRUE(vt::contains_in_order(cap.stop().err_lines(), {{"sample_common_vis_npu_load_model",
                                                                "Error(0xa0028010),Malloc memory failed!"}}));
    EXPECT_EQ(pfh::live_owned_blocks(), 0u);
}

} // namespace
