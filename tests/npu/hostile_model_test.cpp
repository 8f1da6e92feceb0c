// Hostile images never make the loader read outside them: each image is
// placed so that its last byte sits just before an inaccessible page (and a
// second one guards the page before it), so any read past the end faults.
#include <cstdio>
#include <gtest/gtest.h>

#include <sys/mman.h>
#include <unistd.h>

#include "common/vis_status.h"
#include "model_fixture.h"
#include "nmf/nmf_builder.h"
#include "npu/npu_model_api.h"

namespace
{

class GuardedImage
{
  public:
    explicit GuardedImage(const std::vector<uint8_t> &img)
    {
        page_ = static_cast<size_t>(sysconf(_SC_PAGESIZE));
        data_pages_ = (img.size() + page_ - 1) / page_ + 1;
        len_ = (data_pages_ + 2) * page_;
        void *p = mmap(nullptr, len_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (p == MAP_FAILED) {
            ADD_FAILURE() << "mmap failed";
            return;
        }
        base_ = static_cast<uint8_t *>(p);
        uint8_t *end = base_ + (data_pages_ + 1) * page_;
        data_ = end - img.size();
        if (!img.empty()) {
            memcpy(data_, img.data(), img.size());
        }
        // Read-only as well: the loader never writes the image.
        EXPECT_EQ(mprotect(base_ + page_, data_pages_ * page_, PROT_READ), 0);
        EXPECT_EQ(mprotect(base_, page_, PROT_NONE), 0);
        EXPECT_EQ(mprotect(end, page_, PROT_NONE), 0);
        size_ = img.size();
    }
    ~GuardedImage()
    {
        if (base_ != nullptr) {
            munmap(base_, len_);
        }
    }
    GuardedImage(const GuardedImage &) = delete;
    GuardedImage &operator=(const GuardedImage &) = delete;

    const uint8_t *data() const { return data_; }
    size_t size() const { return size_; }

    uint32_t load(npu_model *m) const
    {
        vis_mem_info buf{npu_test::kPhys, reinterpret_cast<uintptr_t>(data_), static_cast<uint32_t>(size_),
                         0};
        return pf_mpi_vis_npu_load_model(&buf, m);
    }

  private:
    size_t page_ = 0, data_pages_ = 0, len_ = 0, size_ = 0;
    uint8_t *base_ = nullptr;
    uint8_t *data_ = nullptr;
};

// Loads through the guard pages and from an exact-size heap copy (where
// ASan sees both sides); both must agree.
uint32_t load_both(const std::vector<uint8_t> &img, npu_model *m)
{
    GuardedImage g(img);
    uint32_t guarded = g.load(m);
    npu_model heap;
    std::vector<uint8_t> copy(img);
    if (copy.empty()) {
        copy.reserve(1);
    }
    vis_mem_info buf{npu_test::kPhys, reinterpret_cast<uintptr_t>(copy.data()),
                     static_cast<uint32_t>(copy.size()), 0};
    if (buf.virt_addr == 0) {
        buf.virt_addr = reinterpret_cast<uintptr_t>(&heap); // never read: the size test comes first
    }
    uint32_t plain = pf_mpi_vis_npu_load_model(&buf, &heap);
    EXPECT_EQ(guarded, plain);
    return guarded;
}

TEST(HostileModel, GuardPageFaultsOnTheFirstByteBeyondTheImage)
{
    GuardedImage g(nmf::build(nmf::minimal_desc()));
    EXPECT_EQ(g.data()[g.size() - 1], 0);
    EXPECT_DEATH(
        {
            volatile const uint8_t *p = g.data() + g.size();
            fputs("reading the guard page\n", stderr);
            (void)*p;
        },
        "^reading the guard page\n(AddressSanitizer:DEADLYSIGNAL|qemu: uncaught target signal 11 |$)");
}

TEST(HostileModel, EveryTruncationIsRefused)
{
    const std::vector<uint8_t> full = nmf::build(nmf::multi_desc());
    npu_model m;
    vt::Capture quiet;
    ASSERT_EQ(load_both(full, &m), 0u);
    for (size_t len = 0; len < full.size(); ++len) {
        std::vector<uint8_t> cut(full.begin(), full.begin() + static_cast<std::ptrdiff_t>(len));
        EXPECT_EQ(load_both(cut, &m), VIS_NPU_ERR_ILLEGAL_PARAM) << len;
    }
}

TEST(HostileModel, SegmentInformationOffsetsAreBounded)
{
    for (const nmf::Desc &base : {nmf::minimal_desc(), nmf::multi_desc()}) {
        const uint32_t param_offset = nmf::layout(base).param_offset;
        for (uint32_t at : {0u, 193u, param_offset - 8, 0xFFFFFF00u}) {
            nmf::Desc d = base;
            d.header.seg_info_offset = at;
            npu_model m;
            vt::Capture quiet;
            EXPECT_EQ(load_both(nmf::build(d), &m), VIS_NPU_ERR_ILLEGAL_PARAM) << at;
        }
    }
}

TEST(HostileModel, ThreeRoiRecordsInAPlainSegmentWriteNothingBeyondIt)
{
    nmf::Desc d = nmf::minimal_desc();
    d.segs[0].rois.assign(3, nmf::RoiDesc{});
    npu_model m;
    vt::Capture cap;
    EXPECT_EQ(load_both(nmf::build(d), &m), VIS_NPU_ERR_ILLEGAL_PARAM);
    std::vector<std::string> lines = npu_test::npu_lines(cap.stop().err);
    EXPECT_TRUE(vt::contains_in_order(
        lines, {{"vis_npu_parse_seg_header_info", "roi_pool_num(3) can't be greater than 2!"}}))
        << npu_test::joined(lines);
    npu_seg zero;
    memset(&zero, 0, sizeof zero);
    EXPECT_EQ(memcmp(&m.seg[1], &zero, sizeof zero), 0);
    EXPECT_EQ(m.seg[0].roi_idx[0], 0u);
    EXPECT_EQ(m.seg[0].roi_idx[1], 0u);
}

// Every byte of the header and segment information set to a few hostile
// values, the checksum repaired so that the parse goes on past it.
TEST(HostileModel, ByteSweepOverTheSegmentInformation)
{
    const nmf::Desc d = nmf::multi_desc();
    const std::vector<uint8_t> full = nmf::build(d);
    const size_t end = nmf::layout(d).param_offset;
    npu_model m;
    vt::Capture quiet;
    for (size_t at = 4; at < end; ++at) {
        for (uint8_t v : {0x00, 0x01, 0x7F, 0x80, 0xFF}) {
            std::vector<uint8_t> img = full;
            img[at] = v;
            nmf::fix_checksum(img);
            load_both(img, &m);
        }
    }
}

} // namespace
