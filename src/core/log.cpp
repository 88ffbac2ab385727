#include "core/log.h"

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

void log_message(int level, const char* file, int line, const char* fmt, ...) {
    if (level < threshold)
        return;
    if (level > LOG_FATAL)
        level = LOG_FATAL;

    time_t now = time(nullptr);
    struct tm local;
    localtime_r(&now, &local);

    std::lock_guard<std::mutex> guard(log_lock);

    FILE* out = console_override ? console_override : stderr;
    bool ansi = !console_override && isatty(fileno(stderr));
    const LevelInfo& info = levels[level < 0 ? 0 : level];

    char clock[16];
    strftime(clock, sizeof(clock), "%H:%M:%S", &local);
    set_colour(out, ansi, 7);
    fprintf(out, "%s ", clock);
    set_colour(out, ansi, info.colour);
    fprintf(out, "%s%s", info.name, strlen(info.name) == 5 ? " " : "  ");
    set_colour(out, ansi, 8);
    fprintf(out, "%s:%d: ", file, line);
    if (ansi)
        fputs("\033[0m", out);
    va_list args;
    va_start(args, fmt);
    vfprintf(out, fmt, args);
    va_end(args);
    fputc('\n', out);

    if (log_file) {
        char stamp[32];
        strftime(stamp, sizeof(stamp), "%Y-%m-%d %H:%M:%S", &local);
        fprintf(log_file, "%s %-5s %s:%d: ", stamp, info.name, file, line);
        va_start(args, fmt);
        vfprintf(log_file, fmt, args);
        va_end(args);
        fputc('\n', log_file);
        // Flushed per line so a crash or a kill never loses the lines that explain it.
        fflush(log_file);
    }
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
