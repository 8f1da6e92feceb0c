// A fresh directory under the test run's temporary folder, made the current
// directory for the life of the object (the drawing units work in it).
#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

#include <sys/stat.h>
#include <unistd.h>

namespace vt
{

class TempCwd
{
  public:
    TempCwd()
    {
        const char *base = getenv("VORNEL_TEST_TMP");
        std::string root = base ? base : "/tmp";
        mkdir(root.c_str(), 0777);
        std::string tmpl = root + "/app-XXXXXX";
        if (mkdtemp(tmpl.data()) != nullptr && getcwd(old_, sizeof old_) != nullptr &&
            chdir(tmpl.c_str()) == 0) {
            path = tmpl;
        }
    }
    ~TempCwd()
    {
        if (!path.empty()) {
            (void)chdir(old_);
            std::error_code ec;
            std::filesystem::remove_all(path, ec);
        }
    }
    std::string path;

  private:
    char old_[4096] = {};
};

} // namespace vt
