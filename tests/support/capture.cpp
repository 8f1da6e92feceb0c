/*
 * Redirects both output streams through GoogleTest's capture and searches the captured text for
 * log lines. A Capture is live from construction until stop(), which the destructor calls if the
 * test did not, so the streams are restored either way.
 */
#include "test_support/capture.h"

#include <gtest/gtest.h>

#include <cstdio>

namespace vt
{

// Empty lines are dropped: "a\n\nb" gives "a" and "b".
std::vector<std::string> split_lines(const std::string &s)
{
    std::vector<std::string> lines;
    std::string cur;
    for (char c : s) {
        if (c == '\n') {
            if (!cur.empty()) {
                lines.push_back(cur);
            }
            cur.clear();
        } else {
            cur += c;
        }
    }
    if (!cur.empty()) {
        lines.push_back(cur);
    }
    return lines;
}

std::vector<std::string> Output::out_lines() const
{
    return split_lines(out);
}
std::vector<std::string> Output::err_lines() const
{
    return split_lines(err);
}

Capture::Capture()
{
    // Text buffered before the capture must leave now, or it would be flushed into the captured
    // output.
    fflush(stdout);
    fflush(stderr);
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    active_ = true;
}

Capture::~Capture()
{
    if (active_) {
        stop();
    }
}

Output Capture::stop()
{
    Output o;
    // A second stop() returns empty output and leaves GoogleTest's capture alone.
    if (!active_) {
        return o;
    }
    fflush(stdout);
    fflush(stderr);
    o.out = testing::internal::GetCapturedStdout();
    o.err = testing::internal::GetCapturedStderr();
    active_ = false;
    return o;
}

static bool names_routine(const std::string &line, const std::string &func)
{
    const char *forms[] = {"[func]:", "[Func]:", "[", "func:"};
    for (const char *f : forms) {
        std::string key = std::string(f) + func;
        size_t at = line.find(key);
        while (at != std::string::npos) {
            size_t end = at + key.size();
            // The name has to end here: "[func]:run" is found in "[func]:run 12" but not in
            // "[func]:runner".
            if (end == line.size() || line[end] == ' ' || line[end] == ']' || line[end] == ',') {
                return true;
            }
            at = line.find(key, at + 1);
        }
    }
    return false;
}

bool contains_in_order(const std::vector<std::string> &lines, const std::vector<LogLine> &want)
{
    // Carries over from one wanted entry to the next, and a matched line is stepped past, so one
    // line cannot satisfy two entries.
    size_t i = 0;
    for (const LogLine &w : want) {
        bool found = false;
        for (; i < lines.size(); ++i) {
            if ((w.func.empty() || names_routine(lines[i], w.func)) &&
                lines[i].find(w.text) != std::string::npos) {
                found = true;
                ++i;
                break;
            }
        }
        if (!found) {
            return false;
        }
    }
    return true;
}

} // namespace vt
