/*
 * Checks a URL and hands it to an external opener program without blocking the caller. url_open
 * runs url_open_allowed first, so only text that passed every test reaches the child's argument
 * list or the log in full.
 */
#include "core/url_open.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>

#include "core/log.h"

extern char** environ;

const char* url_opener = "xdg-open";

namespace {

bool starts_with(const char* text, const char* prefix) {
    return strncmp(text, prefix, strlen(prefix)) == 0;
}

} // namespace

bool url_open_allowed(const char* url) {
    if (!url)
        return false;
    const char* host;
    if (starts_with(url, "http://"))
        host = url + 7;
    else if (starts_with(url, "https://"))
        host = url + 8;
    else
        return false;
    if (!*host || *host == '/')
        return false;
    // Looking one character past the limit is enough to tell that a URL is too long.
    size_t length = strnlen(url, URL_OPEN_MAX + 1);
    if (length > URL_OPEN_MAX)
        return false;
    for (size_t i = 0; i < length; i++) {
        unsigned char c = (unsigned char)url[i];
        // The unsigned value matters: as negative chars, UTF-8 bytes would count as below a space.
        if (c <= ' ' || c == 0x7F)
            return false;
    }
    return true;
}

bool url_open(const char* url) {
    if (!url_open_allowed(url)) {
        // The text may hold anything: log only a short, printable prefix.
        char shown[64];
        size_t n = 0;
        for (; url && url[n] && n < sizeof(shown) - 1; n++)
            shown[n] = (unsigned char)url[n] >= ' ' && (unsigned char)url[n] < 0x7F ? url[n] : '?';
        shown[n] = 0;
        log_warn("Refused to open '%s': only http:// and https:// addresses are opened", shown);
        return false;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The child gets an empty standard input, so it cannot read from the game's terminal.
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    char* argv[] = {const_cast<char*>(url_opener), const_cast<char*>(url), nullptr};
    pid_t pid;
    int err = posix_spawnp(&pid, url_opener, &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    if (err != 0) {
        log_warn("Could not start %s: %s", url_opener, strerror(err));
        return false;
    }
    log_info("Opening %s", url);
    // The opener may take its time (it can start the browser); the frame never waits for it.
    std::thread([pid] { waitpid(pid, nullptr, 0); }).detach();
    return true;
}
