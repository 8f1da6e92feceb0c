// Captures what the code under test prints, so that tests can match message
// texts and the routines that print them.
#pragma once

#include <string>
#include <vector>

namespace vt
{

// Both streams of one call, split into lines.
struct Output {
    std::string out;
    std::string err;
    std::vector<std::string> out_lines() const;
    std::vector<std::string> err_lines() const;
};

// Starts capturing standard output and standard error; stop() returns what
// was written in between. Captures do not nest.
class Capture
{
  public:
    Capture();
    ~Capture();
    Capture(const Capture &) = delete;
    Capture &operator=(const Capture &) = delete;
    Output stop();

  private:
    bool active_ = false;
};

// Lines of a log in order. contains_in_order() is true when, for each
// (routine, text) pair in turn, a later line names the routine and contains
// the text; line numbers are never compared.
struct LogLine {
    std::string func;
    std::string text;
};
bool contains_in_order(const std::vector<std::string> &lines, const std::vector<LogLine> &want);
std::vector<std::string> split_lines(const std::string &s);

} // namespace vt
