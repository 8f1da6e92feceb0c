// Files opened by name: what may lie in their place (a link, a FIFO, a
// directory) is refused without blocking, and a write goes in place.
#include "common/vis_file.h"

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace
{

class VisFile : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        const char *base = getenv("VORNEL_TEST_TMP");
        std::string root = base != nullptr ? base : "/tmp";
        mkdir(root.c_str(), 0777);
        std::string tmpl = root + "/file-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
        dir_ = tmpl;
    }
    void TearDown() override
    {
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }
    std::string path(const char *name) const { return dir_ + "/" + name; }
    static std::string read(const std::string &p)
    {
        std::ifstream f(p, std::ios::binary);
        return {std::istreambuf_iterator<char>(f), {}};
    }
    static void write(const std::string &p, const std::string &text)
    {
        std::ofstream f(p, std::ios::binary | std::ios::trunc);
        f << text;
    }
    std::string dir_;
};

TEST_F(VisFile, WritesInPlaceCuttingOnlyALongerFile)
{
    const std::string f = path("out.bin");
    bool opened = false;
    ASSERT_EQ(vis_write_file(f.c_str(), "abcdef", 6, &opened), 0);
    EXPECT_TRUE(opened);
    EXPECT_EQ(read(f), "abcdef");
    struct stat st;
    ASSERT_EQ(stat(f.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u) << "created owner-only";
    const ino_t ino = st.st_ino;

    // A longer file keeps its identity and is cut to the content.
    write(f, "0123456789");
    ASSERT_EQ(vis_write_file(f.c_str(), "xyz", 3, &opened), 0);
    EXPECT_EQ(read(f), "xyz");
    ASSERT_EQ(stat(f.c_str(), &st), 0);
    EXPECT_EQ(st.st_ino, ino) << "written in place, not replaced";

    // A shorter one grows.
    ASSERT_EQ(vis_write_file(f.c_str(), "longer text", 11, &opened), 0);
    EXPECT_EQ(read(f), "longer text");
}

TEST_F(VisFile, WhatMayLieInAFilesPlaceIsRefusedWithoutBlocking)
{
    const std::string target = path("target");
    write(target, "keep");
    const std::string link = path("link");
    ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
    const std::string dangling = path("dangling");
    ASSERT_EQ(symlink(path("nowhere").c_str(), dangling.c_str()), 0);
    const std::string fifo = path("fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const std::string dir = path("dir");
    ASSERT_EQ(mkdir(dir.c_str(), 0700), 0);

    struct Case {
        const char *what;
        std::string name;
    } cases[] = {{"link to a file", link}, {"dangling link", dangling}, {"FIFO", fifo}, {"directory", dir}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        bool opened = true;
        EXPECT_NE(vis_write_file(c.name.c_str(), "new", 3, &opened), 0);
        EXPECT_FALSE(opened);
    }
    EXPECT_EQ(read(target), "keep") << "the link's target is untouched";
    EXPECT_NE(access(path("nowhere").c_str(), F_OK), 0) << "nothing created through the dangling link";

    // A FIFO with a reader waiting opens without blocking, and is still
    // refused: it is not a regular file.
    int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    bool opened = true;
    EXPECT_EQ(vis_write_file(fifo.c_str(), "new", 3, &opened), EINVAL);
    EXPECT_FALSE(opened);
    close(reader);

    // Reads: a FIFO without a writer and a directory are refused at once;
    // a link to a regular file is read (only creation must not follow).
    errno = 0;
    EXPECT_LT(vis_open_regular(fifo.c_str(), nullptr), 0);
    EXPECT_EQ(errno, EINVAL);
    EXPECT_LT(vis_open_regular(dir.c_str(), nullptr), 0);
    EXPECT_EQ(vis_fopen_regular(fifo.c_str()), nullptr);
    FILE *fp = vis_fopen_regular(link.c_str());
    ASSERT_NE(fp, nullptr);
    char buf[8] = {};
    EXPECT_EQ(fread(buf, 1, sizeof buf, fp), 4u) << "the stream reads blocking, to the end";
    fclose(fp);
}

TEST_F(VisFile, StampsTellAChangedFile)
{
    const std::string f = path("bg");
    write(f, "one");
    vis_file_stamp a{}, b{}, c{};
    int fd = vis_open_regular(f.c_str(), &a);
    ASSERT_GE(fd, 0);
    uint8_t buf[8] = {};
    size_t got = 0;
    EXPECT_EQ(vis_read_fd(fd, buf, sizeof buf, &got), 0);
    EXPECT_EQ(got, 3u);
    close(fd);
    fd = vis_open_regular(f.c_str(), &b);
    ASSERT_GE(fd, 0);
    close(fd);
    EXPECT_TRUE(vis_same_stamp(a, b));

    // Same size, new content put in place by a rename: another inode, so
    // another stamp.
    const std::string g = path("bg.new");
    write(g, "two");
    ASSERT_EQ(rename(g.c_str(), f.c_str()), 0);
    fd = vis_open_regular(f.c_str(), &c);
    ASSERT_GE(fd, 0);
    close(fd);
    EXPECT_FALSE(vis_same_stamp(a, c));
}

} // namespace
