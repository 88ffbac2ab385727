// Opening a web page in the desktop's browser: the URL goes to the desktop's opener
// (xdg-open) as its one argument, started directly (never through a shell) and never waited
// for by the caller. Only http:// and https:// URLs are handed on.
#pragma once

// The program started for a URL, looked up on PATH.
extern const char* url_opener;

// Whether a URL may be opened: it starts with "http://" or "https://", has a host, is at most
// URL_OPEN_MAX characters long and holds no spaces or control bytes.
constexpr int URL_OPEN_MAX = 2048;
bool url_open_allowed(const char* url);

// Starts the opener for an allowed URL; false (with a log line) when the URL is refused or
// the opener cannot be started. The finished opener is reaped off the caller's thread.
bool url_open(const char* url);
