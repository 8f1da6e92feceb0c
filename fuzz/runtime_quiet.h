// The runtime prints a line for every refused input, which is the answer
// to most fuzz inputs; they are sent to /dev/null around each call so that
// the fuzzer's log stays readable. When the fuzzer is run on files (to
// reproduce an artifact) nothing is hidden.
#pragma once

#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace runtime_fuzz
{

inline bool &quiet_enabled()
{
    static bool on = true;
    return on;
}

inline void decide_quiet(int argc, char **argv)
{
    for (int i = 1; i < argc; ++i) {
        struct stat st;
        if (argv[i][0] != '-' && stat(argv[i], &st) == 0 && S_ISREG(st.st_mode)) {
            quiet_enabled() = false;
        }
    }
}

class Quiet
{
  public:
    Quiet()
    {
        if (!quiet_enabled()) {
            return;
        }
        fflush(stdout);
        fflush(stderr);
        saved_out_ = dup(1);
        saved_err_ = dup(2);
        int null_fd = open("/dev/null", O_WRONLY);
        if (null_fd >= 0) {
            dup2(null_fd, 1);
            dup2(null_fd, 2);
            close(null_fd);
        }
    }
    ~Quiet()
    {
        if (saved_out_ < 0 && saved_err_ < 0) {
            return;
        }
        fflush(stdout);
        fflush(stderr);
        if (saved_out_ >= 0) {
            dup2(saved_out_, 1);
            close(saved_out_);
        }
        if (saved_err_ >= 0) {
            dup2(saved_err_, 2);
            close(saved_err_);
        }
    }
    Quiet(const Quiet &) = delete;
    Quiet &operator=(const Quiet &) = delete;

  private:
    int saved_out_ = -1;
    int saved_err_ = -1;
};

} // namespace runtime_fuzz
