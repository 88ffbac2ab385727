#include "core/log.h"

#include <chrono>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <thread>
#include <unistd.h>

namespace {

struct LevelInfo {
    const char* name;
    int colour; // console attribute: bit 0 blue, bit 1 green, bit 2 red, bit 3 intensity
};

const LevelInfo levels[] = {
    {"TRACE", 10}, {"DEBUG", 11}, {"INFO", 10}, {"WARN", 6}, {"ERROR", 12}, {"FATAL", 12},
};

std::mutex log_lock;
int threshold = LOG_INFO;
FILE* log_file = nullptr;
FILE* console_override = nullptr;

void write_due_summaries(double now, bool force); // of the rate limit, below
// Static initialisation runs on the main thread, before any other thread exists.
const std::thread::id main_thread = std::this_thread::get_id();

// ANSI SGR sequence for a console attribute; the attribute's RGB bits are in BGR order.
void set_colour(FILE* out, bool ansi, int attribute) {
    if (!ansi)
        return;
    static const int ansi_of_bgr[8] = {0, 4, 2, 6, 1, 5, 3, 7};
    int base = ansi_of_bgr[attribute & 7];
    if (attribute == 8) // dark grey
        fprintf(out, "\033[90m");
    else if (attribute & 8)
        fprintf(out, "\033[%dm", 90 + base);
    else
        fprintf(out, "\033[%dm", 30 + base);
}

} // namespace

void log_set_threshold(int level) {
    threshold = level;
}

bool log_open_file(const char* path) {
    std::lock_guard<std::mutex> guard(log_lock);
    if (log_file)
        fclose(log_file);
    log_file = fopen(path, "a");
    return log_file != nullptr;
}

void log_close_file() {
    std::lock_guard<std::mutex> guard(log_lock);
    write_due_summaries(0, true);
    if (log_file)
        fclose(log_file);
    log_file = nullptr;
}

void log_set_console(FILE* stream) {
    std::lock_guard<std::mutex> guard(log_lock);
    console_override = stream;
}

const char* log_basename(const char* path) {
    const char* slash = strrchr(path, '/');
    return slash ? slash + 1 : path;
}

// Writes one line to the console and the log file; the caller holds log_lock.
__attribute__((format(printf, 5, 0))) static void write_line(int level, const char* file, int line,
                                                             const struct tm* local, const char* fmt,
                                                             va_list args) {
    FILE* out = console_override ? console_override : stderr;
    bool ansi = !console_override && isatty(fileno(stderr));
    const LevelInfo& info = levels[level < 0 ? 0 : level];

    char clock[16];
    strftime(clock, sizeof(clock), "%H:%M:%S", local);
    set_colour(out, ansi, 7);
    fprintf(out, "%s ", clock);
    set_colour(out, ansi, info.colour);
    fprintf(out, "%s%s", info.name, strlen(info.name) == 5 ? " " : "  ");
    set_colour(out, ansi, 8);
    fprintf(out, "%s:%d: ", file, line);
    if (ansi)
        fputs("\033[0m", out);
    va_list copy;
    va_copy(copy, args);
    vfprintf(out, fmt, copy);
    va_end(copy);
    fputc('\n', out);

    if (log_file) {
        char stamp[32];
        strftime(stamp, sizeof(stamp), "%Y-%m-%d %H:%M:%S", local);
        fprintf(log_file, "%s %-5s %s:%d: ", stamp, info.name, file, line);
        va_copy(copy, args);
        vfprintf(log_file, fmt, copy);
        va_end(copy);
        fputc('\n', log_file);
        // Flushed per line so a crash or a kill never loses the lines that explain it.
        fflush(log_file);
    }
}

__attribute__((format(printf, 5, 6))) static void write_linef(int level, const char* file, int line,
                                                              const struct tm* local, const char* fmt, ...) {
    va_list args;
    va_start(args, fmt);
    write_line(level, file, line, local, fmt, args);
    va_end(args);
}

// Rate limit of the main thread's messages, per issuing place (source file and line), so a
// server that repeats a malformed message cannot fill the disk: the first LOG_BURST lines
// of a place in a LOG_WINDOW pass whole, the rest of that window are counted, and one
// summary line with the count is written once the window is over. Other threads log rarely
// and are never held back. All of it is guarded by log_lock.
namespace {

constexpr int LOG_BURST = 5;
constexpr double LOG_WINDOW = 1.0; // seconds
constexpr int LOG_SITES = 128;     // more than the program has places that log

struct LogSite {
    char file[64]; // a copy: log_message's caller owns the text it passes
    int line;
    int level;
    double window_start; // seconds on the limiter's clock
    int lines;           // written in this window
    long suppressed;     // held back in this window
};

bool rate_limit = false;
LogSite sites[LOG_SITES];
int site_count = 0;
int sites_suppressing = 0; // sites with suppressed > 0
bool summary_at_exit = false;

double monotonic_seconds() {
    static const auto start = std::chrono::steady_clock::now();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double rate_now() {
    return log_rate_clock ? log_rate_clock() : monotonic_seconds();
}

void write_summary(LogSite* site, const struct tm* local) {
    write_linef(site->level, site->file, site->line, local, "%ld more message%s from this line suppressed",
                site->suppressed, site->suppressed == 1 ? "" : "s");
    site->suppressed = 0;
    sites_suppressing--;
}

// Summaries of the windows that ended by now; force: of every window (process end).
void write_due_summaries(double now, bool force) {
    if (sites_suppressing == 0)
        return;
    time_t wall = time(nullptr);
    struct tm local;
    localtime_r(&wall, &local);
    for (int i = 0; i < site_count && sites_suppressing > 0; i++)
        if (sites[i].suppressed > 0 && (force || now - sites[i].window_start >= LOG_WINDOW))
            write_summary(&sites[i], &local);
}

void write_summaries_at_exit() {
    std::lock_guard<std::mutex> guard(log_lock);
    write_due_summaries(0, true);
}

LogSite* find_site(const char* file, int line, int level, double now) {
    for (int i = 0; i < site_count; i++) {
        LogSite* site = &sites[i];
        if (site->line == line && site->level == level && strncmp(site->file, file, sizeof(site->file) - 1) == 0)
            return site;
    }
    if (site_count < LOG_SITES) {
        LogSite* site = &sites[site_count++];
        snprintf(site->file, sizeof(site->file), "%s", file);
        site->line = line;
        site->level = level;
        site->window_start = now;
        site->lines = 0;
        site->suppressed = 0;
        return site;
    }
    return nullptr;
}

// Whether a message from this place may be written now.
bool rate_admit(const char* file, int line, int level) {
    double now = rate_now();
    write_due_summaries(now, false);
    LogSite* site = find_site(file, line, level, now);
    if (!site)
        return true;
    if (now - site->window_start >= LOG_WINDOW) {
        site->window_start = now;
        site->lines = 0;
    }
    if (site->lines < LOG_BURST) {
        site->lines++;
        return true;
    }
    if (site->suppressed++ == 0)
        sites_suppressing++;
    if (!summary_at_exit) {
        // The count of the last window is not lost when the program ends during it.
        summary_at_exit = true;
        atexit(write_summaries_at_exit);
    }
    return false;
}

} // namespace

double (*log_rate_clock)() = nullptr;

void log_set_rate_limit(bool on) {
    std::lock_guard<std::mutex> guard(log_lock);
    rate_limit = on;
    site_count = 0;
    sites_suppressing = 0;
}

void log_message(int level, const char* file, int line, const char* fmt, ...) {
    if (level < threshold)
        return;
    if (level > LOG_FATAL)
        level = LOG_FATAL;

    time_t now = time(nullptr);
    struct tm local;
    localtime_r(&now, &local);

    std::lock_guard<std::mutex> guard(log_lock);
    if (rate_limit && log_on_main_thread() && !rate_admit(file, line, level))
        return;
    va_list args;
    va_start(args, fmt);
    write_line(level, file, line, &local, fmt, args);
    va_end(args);
}

bool log_on_main_thread() {
    return std::this_thread::get_id() == main_thread;
}

void log_exit(int status) {
    if (log_on_main_thread())
        exit(status);
    {
        // _exit skips the stdio flush; a line another thread is writing finishes first.
        std::lock_guard<std::mutex> guard(log_lock);
        if (log_file)
            fflush(log_file);
        if (console_override)
            fflush(console_override);
        fflush(stdout);
        fflush(stderr);
    }
    _exit(status);
}

void log_alloc_failure(const char* function, int line) {
    log_fatal("Critical error: memory allocation failed (%s:%d)", function, line);
    log_exit(1);
}

void* log_checked_alloc(void* ptr, const char* function, int line) {
    if (!ptr)
        log_alloc_failure(function, line);
    return ptr;
}
