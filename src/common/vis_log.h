// The system's log line forms. Every line names the routine that prints it
// and its source line, so the macros below take __func__ and __LINE__; the
// *_AT forms take the name explicitly for lines printed under the name of a
// named inner step rather than of the C++ function that prints them.
#pragma once

#include <cstdarg>

#define VIS_PRINTF_LIKE(fmt_index, first_arg) __attribute__((format(printf, fmt_index, first_arg)))

// Network layers, pipeline helpers, image-engine and matrix helpers, the
// frame loop's set-up and acquisition failures (standard error):
//   error: "\033[0;31m [level]:Error,[func]:%s [line]:%d [info]:" text "\n\033[0;39m\n"
//   info:  "[level]:Info,[func]:%s [line]:%d [info]:" text, ended by a newline
void vis_log_error(const char *func, int line, const char *fmt, ...) VIS_PRINTF_LIKE(3, 4);
void vis_log_info(const char *func, int line, const char *fmt, ...) VIS_PRINTF_LIKE(3, 4);

// Engine client (standard error): "[Func]:%s [Line]:%d [Info]:" text.
void npu_log(const char *func, int line, const char *fmt, ...) VIS_PRINTF_LIKE(3, 4);

// Media set-up and sample services (standard output): "[%s]-%d: " text.
void sample_log(const char *func, int line, const char *fmt, ...) VIS_PRINTF_LIKE(3, 4);
// A missing argument: "func:%s,line:%d, NULL pointer\n" (standard output).
void sample_log_null(const char *func, int line);
// A failed platform call (standard output):
//   "\033[0;31m%s failed at %s: LINE: %d with %#x!\033[0;39m\n"
void sample_log_call_failed(const char *call, const char *func, int line, unsigned int code);

// The frame loop's own failures, the overlay's canvas and task failures and
// the person collection (standard output): "[%s] [%d]" text.
void app_log(const char *func, int line, const char *fmt, ...) VIS_PRINTF_LIKE(3, 4);

#define VIS_ERR(...) vis_log_error(__func__, __LINE__, __VA_ARGS__)
#define VIS_ERR_AT(name, ...) vis_log_error((name), __LINE__, __VA_ARGS__)
#define VIS_INFO(...) vis_log_info(__func__, __LINE__, __VA_ARGS__)
#define VIS_INFO_AT(name, ...) vis_log_info((name), __LINE__, __VA_ARGS__)
#define NPU_LOG(...) npu_log(__func__, __LINE__, __VA_ARGS__)
#define NPU_LOG_AT(name, ...) npu_log((name), __LINE__, __VA_ARGS__)
#define SAMPLE_PRT(...) sample_log(__func__, __LINE__, __VA_ARGS__)
#define SAMPLE_PRT_AT(name, ...) sample_log((name), __LINE__, __VA_ARGS__)
#define SAMPLE_NULL_PTR() sample_log_null(__func__, __LINE__)
#define SAMPLE_CALL_FAILED(call, code) sample_log_call_failed((call), __func__, __LINE__, (code))
#define APP_PRT(...) app_log(__func__, __LINE__, __VA_ARGS__)
#define APP_PRT_AT(name, ...) app_log((name), __LINE__, __VA_ARGS__)
