/*
 * Gives each encoder test a freshly reset host with the media system up and a new directory to
 * work in. SetUp() notes the old working directory before it changes to the new one, because
 * TearDown() goes back to it and then resets the host. The free functions build requests and read
 * files back.
 */
#include "venc_fixture.h"

#include <climits>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

#include "pf/sys.h"
#include "pf_host/test_api.h"

namespace vt
{

std::string read_file(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

int file_mode(const std::string &path)
{
    struct stat sb;
    if (stat(path.c_str(), &sb) != 0) {
        return -1;
    }
    // The mask drops the file type and keeps the set-id and sticky bits: a regular file with
    // st_mode 0100644 gives 0644.
    return static_cast<int>(sb.st_mode & 07777);
}

venc_start_param venc_request(uint32_t payload, pic_size_type size, uint32_t rc_choice, uint32_t gop_mode,
                              uint32_t profile, uint32_t share_buf)
{
    venc_start_param p{};
    // EXPECT and not ASSERT, as a fatal assertion needs a function that returns void.
    EXPECT_EQ(sample_comm_venc_get_gop_attr(gop_mode, &p.gop_attr), 0);
    p.size_type = size;
    p.profile = profile;
    p.share_buf = share_buf;
    p.payload_type = payload;
    p.rc_choice = rc_choice;
    return p;
}

void VencTest::SetUp()
{
    pfh::reset();
    ASSERT_EQ(pf_mpi_sys_init(), 0);
    // The arena's backing file opens on first use and stays: open it now,
    // before tests count descriptors.
    uint64_t phys;
    void *virt;
    ASSERT_EQ(pf_mpi_sys_mmz_alloc(&phys, &virt, "warm", nullptr, 4096), 0);
    ASSERT_EQ(pf_mpi_sys_mmz_free(phys, virt), 0);
    char cwd[PATH_MAX];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    old_cwd_ = cwd;
    const char *base = getenv("VORNEL_TEST_TMP");
    std::string root = base != nullptr ? base : "/tmp";
    // The result is ignored because the directory may exist already; if it is really absent,
    // mkdtemp() below fails.
    mkdir(root.c_str(), 0700);
    std::string templ = root + "/venc_XXXXXX";
    std::vector<char> buf(templ.begin(), templ.end());
    buf.push_back('\0');
    ASSERT_NE(mkdtemp(buf.data()), nullptr);
    dir_ = buf.data();
    ASSERT_EQ(chdir(dir_.c_str()), 0);
}

void VencTest::TearDown()
{
    EXPECT_EQ(chdir(old_cwd_.c_str()), 0);
    pfh::reset();
}

} // namespace vt
