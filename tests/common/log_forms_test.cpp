/*
 * Emits one message through each logging form and compares the complete text, colour codes and
 * line ends included, with a fixed expectation. A table pairs each form with a small function that
 * emits it; the test captures both streams around that call, replaces the source line number by L
 * so that edits to the code do not matter, and requires the other stream to stay empty. A second
 * test pins the numeric layout of the status codes.
 */
#include <gtest/gtest.h>

#include "common/vis_log.h"
#include "common/vis_status.h"
#include "test_support/capture.h"

namespace
{

// A plain function pointer, so the lambdas in the table cannot capture anything.
struct Form {
    const char *name;
    void (*emit)();
    bool on_stderr;
    const char *expect; // with the line number replaced by L
};

std::string without_line_number(std::string s)
{
    // Replace the first run of digits after a line marker with "L".
    for (const char *marker : {"[line]:", "[Line]:", "]-", "] [", "line:", "LINE: "}) {
        size_t at = s.find(marker);
        if (at == std::string::npos) {
            continue;
        }
        size_t b = at + strlen(marker);
        size_t e = b;
        while (e < s.size() && isdigit(static_cast<unsigned char>(s[e]))) {
            ++e;
        }
        // A marker not followed by a digit leaves the text as it is. "[sample_comm_sys_init]-7:
        // failed!" becomes "[sample_comm_sys_init]-L: failed!".
        if (e > b) {
            s.replace(b, e - b, "L");
        }
    }
    return s;
}

TEST(LogForms, EachFormNamesItsRoutine)
{
    const Form forms[] = {
        {"network error", [] { VIS_ERR("Error(%#x),x is null!", 0xA033800Au); }, true,
         "\033[0;31m [level]:Error,[func]:operator() [line]:L [info]:Error(0xa033800a),x is "
         "null!\n\033[0;39m\n"},
        {"network info", [] { VIS_INFO_AT("step_one", "query timeout!"); }, true,
         "[level]:Info,[func]:step_one [line]:L [info]:query timeout!\n"},
        {"engine client", [] { NPU_LOG_AT("pf_mpi_vis_npu_query", "open /dev/npu err\n"); }, true,
         "[Func]:pf_mpi_vis_npu_query [Line]:L [Info]:open /dev/npu err\n"},
        {"media set-up", [] { SAMPLE_PRT_AT("sample_comm_sys_init", "failed!\n"); }, false,
         "[sample_comm_sys_init]-L: failed!\n"},
        {"platform call",
         [] { sample_log_call_failed("pf_mpi_sys_init", "sample_comm_sys_init", 7, 0xA0028003u); }, false,
         "\033[0;31mpf_mpi_sys_init failed at sample_comm_sys_init: LINE: L with 0xa0028003!\033[0;39m\n"},
        {"null argument", [] { sample_log_null("sample_comm_vi_start_vi", 12); }, false,
         "func:sample_comm_vi_start_vi,line:L, NULL pointer\n"},
        {"frame loop", [] { APP_PRT_AT("frame_loop", "get frame failed\n"); }, false,
         "[frame_loop] [L]get frame failed\n"},
    };
    for (const Form &f : forms) {
        vt::Capture cap;
        f.emit();
        vt::Output o = cap.stop();
        const std::string &got = f.on_stderr ? o.err : o.out;
        // A message sent to both streams, or to the wrong one, fails here or in the text
        // comparison.
        const std::string &other = f.on_stderr ? o.out : o.err;
        EXPECT_EQ(without_line_number(got), f.expect) << f.name;
        EXPECT_TRUE(other.empty()) << f.name;
    }
}

TEST(StatusCodes, ModuleAndErrorFields)
{
    // Both codes have the shape 0xA0..80..: the module goes in the first gap (1D, 3E) and the
    // error in the second (0A, 07).
    EXPECT_EQ(vis_status(VIS_MOD_IVE, VIS_ERR_NULL_PTR), 0xA01D800Au);
    EXPECT_EQ(VIS_MATRIX_ERR_ILLEGAL_PARAM, 0xA03E8007u);
}

} // namespace
