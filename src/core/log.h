// Logging for every thread: one coloured console line on stderr and, when a log
// file is open, one plain line in the day's log file. One mutex serialises both.
#pragma once

#include <cstdio>

enum LogLevel {
    LOG_TRACE = 0,
    LOG_DEBUG = 1,
    LOG_INFO = 2,
    LOG_WARN = 3,
    LOG_ERROR = 4,
    LOG_FATAL = 5,
};

// Lowest level that is output; INFO from start-up on.
void log_set_threshold(int level);
// Opens the log file for appending; returns false (console only) when it cannot be opened.
bool log_open_file(const char* path);
// Closes the log file (tests and shutdown); later messages go to the console only.
void log_close_file();
// Redirects the console part to another stream (tests); null restores stderr.
void log_set_console(FILE* stream);

// Writes one message (subject to the rate limit below).
void log_message(int level, const char* file, int line, const char* fmt, ...)
    __attribute__((format(printf, 4, 5)));

// Rate limit, off until set (the client sets it at start-up): on the main thread each place
// (file and line) writes at most a few lines per second; further ones are counted and
// reported in one summary line after the second is over (or at exit). Other threads'
// messages are always written. Setting it forgets every place's count.
void log_set_rate_limit(bool on);
// The rate limit's clock in seconds; null: a monotonic clock (tests set a fake).
extern double (*log_rate_clock)();

// Bare file name of a path (no directories), as shown in every log line.
const char* log_basename(const char* path);

#define log_trace(...) log_message(LOG_TRACE, log_basename(__FILE__), __LINE__, __VA_ARGS__)
#define log_debug(...) log_message(LOG_DEBUG, log_basename(__FILE__), __LINE__, __VA_ARGS__)
#define log_info(...) log_message(LOG_INFO, log_basename(__FILE__), __LINE__, __VA_ARGS__)
#define log_warn(...) log_message(LOG_WARN, log_basename(__FILE__), __LINE__, __VA_ARGS__)
#define log_error(...) log_message(LOG_ERROR, log_basename(__FILE__), __LINE__, __VA_ARGS__)
#define log_fatal(...) log_message(LOG_FATAL, log_basename(__FILE__), __LINE__, __VA_ARGS__)

// Whether the caller runs on the process's main thread (the one that ran start-up).
bool log_on_main_thread();

// Ends the process with a status after a fatal error. On the main thread through exit, so
// the exit handlers run. On any other thread the log is flushed and the process ends at
// once (_exit): the exit handlers service the network and the window, which belong to the
// main thread and may be in use by it at that moment.
[[noreturn]] void log_exit(int status);

// The program's one reaction to a failed allocation: logs the fatal line naming the
// function and line, then ends the process with code 1 (log_exit).
[[noreturn]] void log_alloc_failure(const char* function, int line);
#define log_alloc_failed() log_alloc_failure(__func__, __LINE__)

// Allocation helpers that never return null: they end the program through log_alloc_failure.
#define checked_malloc(size) log_checked_alloc(malloc(size), __func__, __LINE__)
#define checked_realloc(ptr, size) log_checked_alloc(realloc((ptr), (size)), __func__, __LINE__)
#define checked_calloc(n, size) log_checked_alloc(calloc((n), (size)), __func__, __LINE__)
void* log_checked_alloc(void* ptr, const char* function, int line);
