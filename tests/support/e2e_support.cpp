/*
 * Launches the program under test as a child process and turns what it leaves behind into values
 * that tests can check. A test makes a directory with make_run_dir() and fills a Run, whose
 * settings can come from base_settings(); run_vornel() writes the settings file, forks, polls for
 * the end and reads both streams back from files. summary_of() then parses the error text of the
 * Result. State travels only in the Run, Result and Summary values, so nothing is kept between
 * calls.
 */
#include "test_support/e2e_support.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <sys/wait.h>
#include <system_error>
#include <time.h>
#include <unistd.h>

#ifndef VORNEL_BIN
#error "VORNEL_BIN names the program under test"
#endif

namespace e2e
{

namespace
{

std::string slurp(const std::string &path)
{
    std::ifstream f(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

} // namespace

std::string make_run_dir(const std::string &tag)
{
    const char *base = getenv("VORNEL_TEST_TMP");
    // An empty variable counts as unset; otherwise the run directory would land directly under
    // "/".
    std::string root = base != nullptr && *base != '\0' ? base : "/tmp";
    std::error_code ec;
    std::filesystem::create_directories(root, ec);
    if (ec) {
        throw std::runtime_error("cannot create " + root);
    }
    std::string templ = root + "/e2e_" + tag + "_XXXXXX";
    std::vector<char> buf(templ.begin(), templ.end());
    // mkdtemp() fills in the X's in place, so it needs a writable buffer with its own terminator.
    buf.push_back('\0');
    if (mkdtemp(buf.data()) == nullptr) {
        throw std::runtime_error("mkdtemp failed under " + root + ": " + strerror(errno));
    }
    return buf.data();
}

// Empty lines are kept, so positions match the text: "a\n\nb\n" gives "a", "" and "b".
std::vector<std::string> lines_of(const std::string &s)
{
    std::vector<std::string> lines;
    size_t b = 0;
    while (b < s.size()) {
        size_t e = s.find('\n', b);
        if (e == std::string::npos) {
            lines.push_back(s.substr(b));
            break;
        }
        lines.push_back(s.substr(b, e - b));
        b = e + 1;
    }
    return lines;
}

std::string plain(const std::string &s)
{
    std::string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '\033') {
            // Skips from the escape to the next 'm': "\033[31mbad\033[0m" becomes "bad". An escape
            // with no 'm' after it is kept as it is.
            size_t m = s.find('m', i);
            if (m != std::string::npos) {
                i = m;
                continue;
            }
        }
        out.push_back(s[i]);
    }
    return out;
}

std::vector<std::string> Result::out_lines() const
{
    return lines_of(plain(out));
}
std::vector<std::string> Result::err_lines() const
{
    return lines_of(plain(err));
}

std::vector<unsigned char> read_file(const std::string &path)
{
    std::ifstream f(path, std::ios::binary);
    return std::vector<unsigned char>(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

std::vector<std::pair<std::string, std::string>> base_settings(const std::string &dir, uint64_t frame_budget)
{
    std::vector<std::pair<std::string, std::string>> s = {
        {"snapshot_dir", dir + "/snapshots"},
        {"summary_at_exit", "1"},
        {"clock", "virtual"},
    };
    if (frame_budget != 0) {
        s.emplace_back("frame_budget", std::to_string(frame_budget));
    }
    return s;
}

uint64_t Summary::live_blocks_not_named(const std::vector<std::string> &allowed) const
{
    uint64_t n = 0;
    for (const std::string &b : block_names) {
        // The comparison adds 1 for a name that is not allowed; blocks that share a name count
        // once each.
        n += std::find(allowed.begin(), allowed.end(), b) == allowed.end();
    }
    return n;
}

namespace
{

// The number after `key` on a line that starts with `line_start`.
bool number_after(const std::string &line, const std::string &key, uint64_t *v)
{
    // The key may stand anywhere in the line and the number ends at the first non-digit:
    // "released: " in "taken: 12, released: 9" gives 9. Without the key *v keeps its old value,
    // which leaves a Summary field at its default of 0.
    size_t at = line.find(key);
    if (at == std::string::npos) {
        return false;
    }
    *v = strtoull(line.c_str() + at + key.size(), nullptr, 10);
    return true;
}

} // namespace

Summary summary_of(const Result &r)
{
    Summary s;
    const std::vector<std::string> lines = r.err_lines();
    size_t b = 0;
    // The heading must be the whole line. Without it the default Summary is returned, with found
    // still false.
    while (b < lines.size() && lines[b] != "== pf_host summary ==") {
        ++b;
    }
    if (b == lines.size()) {
        return s;
    }
    bool in_blocks = false;
    for (size_t i = b + 1; i < lines.size() && lines[i] != "== end of summary =="; ++i) {
        const std::string &l = lines[i];
        s.text += l + "\n";
        // Block lines count only directly below the "live memory blocks:" line. The first other
        // line ends the list and is then checked against the headings itself.
        if (in_blocks && l.rfind("  block ", 0) == 0) {
            // "  block <phys> size <n> <kind>[ cached] <name>"; names may hold blanks.
            size_t at = l.find(" size ");
            // Once a search fails, npos is passed through the remaining steps. For "  block 10
            // size 4096 kind cached two words" the position moves to the blank after 4096, then to
            // the one after the kind, then past "cached", and the name is "two words".
            at = at == std::string::npos ? at : l.find(' ', at + 6); // after the size
            at = at == std::string::npos ? at : l.find(' ', at + 1); // after the kind
            if (at != std::string::npos && l.compare(at, 8, " cached ") == 0) {
                at += 7;
            }
            // A line that does not parse is kept whole, so the block is still listed and does not
            // vanish from the leak count.
            s.block_names.push_back(at == std::string::npos ? l : l.substr(at + 1));
            continue;
        }
        in_blocks = false;
        if (l.rfind("processing frames in:", 0) == 0) {
            number_after(l, "taken: ", &s.frames_taken);
            number_after(l, "released: ", &s.frames_released);
            number_after(l, "held: ", &s.frames_held);
        } else if (l.rfind("graphics jobs:", 0) == 0) {
            number_after(l, "cancelled, ", &s.jobs_open);
        } else if (l.rfind("live memory blocks:", 0) == 0) {
            number_after(l, "live memory blocks: ", &s.live_blocks);
            in_blocks = true;
        } else if (l.rfind("memory mappings:", 0) == 0) {
            number_after(l, "memory mappings: ", &s.mappings);
        } else if (l.rfind("open device descriptors:", 0) == 0) {
            number_after(l, "open device descriptors: ", &s.open_descriptors);
        } else if (l.rfind("display frames shown:", 0) == 0) {
            number_after(l, "display frames shown: ", &s.frames_shown);
        } else if (l.rfind("media system:", 0) == 0) {
            s.media_up = l == "media system: up";
        } else if (l.rfind("bindings:", 0) == 0) {
            number_after(l, "bindings: ", &s.bindings);
        }
    }
    s.found = true;
    return s;
}

Result run_vornel(const Run &run)
{
    const std::string settings_path = run.dir + "/standin.conf";
    {
        // The inner block closes the stream, which flushes the settings before the child can read
        // them.
        std::ofstream f(settings_path, std::ios::trunc);
        for (const auto &[k, v] : run.settings) {
            f << k << " = " << v << "\n";
        }
    }
    for (const auto &[k, v] : run.settings) {
        if (k == "snapshot_dir") {
            std::filesystem::create_directories(v);
        }
    }
    // Output goes to files, so the child cannot stall on a full pipe while the parent only polls.
    const std::string out_path = run.dir + "/.stdout";
    const std::string err_path = run.dir + "/.stderr";

    pid_t pid = fork();
    if (pid < 0) {
        throw std::runtime_error(std::string("fork failed: ") + strerror(errno));
    }
    if (pid == 0) {
        // run.dir should be absolute: the output and settings paths are built from it but used
        // after this change of directory.
        if (chdir(run.dir.c_str()) != 0) {
            // _exit() skips the exit handlers and the stdio buffers copied from the parent, which
            // would otherwise run or be written twice. Status 126 means the set-up failed, 127
            // below that execv() did.
            _exit(126);
        }
        int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (out < 0 || err < 0 || dup2(out, 1) < 0 || dup2(err, 2) < 0) {
            _exit(126);
        }
        setenv("VORNEL_HOST_SETTINGS", settings_path.c_str(), 1);
        std::vector<char *> argv;
        argv.push_back(const_cast<char *>(VORNEL_BIN));
        for (const std::string &a : run.args) {
            argv.push_back(const_cast<char *>(a.c_str()));
        }
        argv.push_back(nullptr);
        execv(VORNEL_BIN, argv.data());
        _exit(127);
    }

    Result r;
    int wstatus = 0;
    const long step_ns = 5 * 1000 * 1000;
    long waited_ns = 0;
    for (;;) {
        pid_t w = waitpid(pid, &wstatus, WNOHANG);
        if (w == pid) {
            break;
        }
        // An interrupted wait is no failure; the loop just polls again.
        if (w < 0 && errno != EINTR) {
            throw std::runtime_error(std::string("waitpid failed: ") + strerror(errno));
        }
        // Only the requested sleeps are added up, so the real limit is somewhat longer: 120 s is
        // reached after 24000 steps of 5 ms.
        if (waited_ns / 1000000000L >= run.timeout_s) {
            kill(pid, SIGKILL);
            // Reaps the killed child and fills wstatus. If the program ended by itself just before
            // the signal, its true exit status is reported together with timed_out.
            waitpid(pid, &wstatus, 0);
            r.timed_out = true;
            break;
        }
        // The child has not been reaped at this point, so the pid still belongs to it. A program
        // that has ended by the first poll is never watched.
        if (run.watch) {
            run.watch(pid);
        }
        timespec ts = {0, step_ns};
        nanosleep(&ts, nullptr);
        waited_ns += step_ns;
    }
    r.exited = WIFEXITED(wstatus);
    // A death by signal has no exit status and gives -1.
    r.status = r.exited ? WEXITSTATUS(wstatus) : -1;
    // Read after the child is gone, when it can write no more.
    r.out = slurp(out_path);
    r.err = slurp(err_path);
    return r;
}

} // namespace e2e
