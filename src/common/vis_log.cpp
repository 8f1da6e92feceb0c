/*
 * Formats log lines and writes them to standard error or standard output. The routines taking a
 * format build a prefix from function name and line number, then hand it with the arguments to
 * emit, which prints and flushes; the two fixed forms print directly. No state is shared apart
 * from the stdio streams.
 */
#include "common/vis_log.h"

#include <cstdio>
#include <cstring>

namespace
{

// One fprintf per line part keeps a line whole between threads that log at
// once (stdio locks each call); the text is formatted first so that the
// prefix, text and suffix go out in one call.
void emit(FILE *out, const char *prefix, const char *suffix, const char *fmt, va_list ap)
    VIS_PRINTF_LIKE(4, 0);

void emit(FILE *out, const char *prefix, const char *suffix, const char *fmt, va_list ap)
{
    char text[1024];
    // Text beyond 1023 characters is cut but still terminated; a formatting error leaves an empty
    // text, so prefix and suffix still appear.
    int n = vsnprintf(text, sizeof text, fmt, ap);
    if (n < 0) {
        text[0] = '\0';
    }
    fprintf(out, "%s%s%s", prefix, text, suffix);
    fflush(out);
}

} // namespace

void vis_log_error(const char *func, int line, const char *fmt, ...)
{
    char prefix[256];
    snprintf(prefix, sizeof prefix, "\033[0;31m [level]:Error,[func]:%s [line]:%d [info]:", func, line);
    va_list ap;
    va_start(ap, fmt);
    emit(stderr, prefix, "\n\033[0;39m\n", fmt, ap);
    va_end(ap);
}

void vis_log_info(const char *func, int line, const char *fmt, ...)
{
    char prefix[256];
    snprintf(prefix, sizeof prefix, "[level]:Info,[func]:%s [line]:%d [info]:", func, line);
    size_t len = strlen(fmt);
    // The last character of the format decides, not the expanded text: "done\n" gets no second
    // newline, while "%s" gets one even if its argument ends in a newline.
    const char *suffix = (len > 0 && fmt[len - 1] == '\n') ? "" : "\n";
    va_list ap;
    va_start(ap, fmt);
    emit(stderr, prefix, suffix, fmt, ap);
    va_end(ap);
}

void npu_log(const char *func, int line, const char *fmt, ...)
{
    char prefix[256];
    snprintf(prefix, sizeof prefix, "[Func]:%s [Line]:%d [Info]:", func, line);
    va_list ap;
    va_start(ap, fmt);
    // No newline is added, so the caller's format has to bring its own.
    emit(stderr, prefix, "", fmt, ap);
    va_end(ap);
}

void sample_log(const char *func, int line, const char *fmt, ...)
{
    char prefix[256];
    snprintf(prefix, sizeof prefix, "[%s]-%d: ", func, line);
    va_list ap;
    va_start(ap, fmt);
    emit(stdout, prefix, "", fmt, ap);
    va_end(ap);
}

void sample_log_null(const char *func, int line)
{
    fprintf(stdout, "func:%s,line:%d, NULL pointer\n", func, line);
    fflush(stdout);
}

void sample_log_call_failed(const char *call, const char *func, int line, unsigned int code)
{
    // %#x prints the code as in the status header, for example 0xa0338007.
    fprintf(stdout, "\033[0;31m%s failed at %s: LINE: %d with %#x!\033[0;39m\n", call, func, line, code);
    fflush(stdout);
}

void app_log(const char *func, int line, const char *fmt, ...)
{
    char prefix[256];
    snprintf(prefix, sizeof prefix, "[%s] [%d]", func, line);
    va_list ap;
    va_start(ap, fmt);
    emit(stdout, prefix, "", fmt, ap);
    va_end(ap);
}
