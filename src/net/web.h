// HTTP GET requests that never block the frame: started with web_get, advanced by
// web_process once a frame, released with web_release. One libcurl multi handle carries
// every transfer (its threaded resolver keeps name look-ups off the caller); callers see
// only the record below. Main thread only.
#pragma once

#include <cstddef>

enum WebState {
    WEB_PENDING = 0,
    WEB_COMPLETED = 1, // status below 300
    WEB_FAILED = 2,
};

// Bounds of every request, read when it starts (tests shorten them).
struct WebLimits {
    long connect_timeout_ms = 10000;
    long stall_timeout_ms = 10000; // no byte received for this long ends the request
    long deadline_ms = 30000;      // the whole request, however the bytes trickle in
    size_t max_body = 16u << 20;   // a longer body fails the request
};
extern WebLimits web_limits;

// Why a request failed, for the caller to tell "no answer" from "a wrong answer".
enum WebFailure {
    WEB_FAILURE_NONE = 0,
    WEB_FAILURE_TRANSFER = 1,  // no complete answer: refused, timed out, cut off, not HTTP
    WEB_FAILURE_STATUS = 2,    // the server answered with a status of 300 or more
    WEB_FAILURE_TOO_LARGE = 3, // the body is longer than max_body
};

struct WebTransfer; // the transfer's private state

struct WebRequest {
    int state;               // WebState
    int status;              // HTTP status code, 0 before the status line
    char reason[1024];       // reason phrase of the status line
    char content_type[256];
    size_t response_size;    // bytes of the body
    char* response_data;     // the body after the headers, NUL-terminated; null until completed
    char error[256];         // why a failed request failed, for the log
    int failure;             // WebFailure
    char cause[64];          // the same in a few words for the screen ("connection refused", "HTTP 500")
    WebTransfer* transfer;
};

// Once, on the main thread, before any other thread starts; web_get calls it when needed.
bool web_init();

// Starts "GET <path> HTTP/1.0" with a "Host: <host>:<port>" header for an http:// or
// https:// URL (no path requests "/", a query without a path "/?query"; an IPv6 host is
// written in brackets). Null when the URL is malformed (host longer than 255 characters,
// port longer than 15) or the transfer cannot be created.
WebRequest* web_get(const char* url);

// Advances every transfer without waiting; returns this request's state.
int web_process(WebRequest* request);

// Hands the body of a completed request to the caller, who frees it; the request keeps
// none. Null (size 0) before completion.
char* web_take_response(WebRequest* request, size_t* size);

// Ends the transfer and frees the record; null is ignored.
void web_release(WebRequest* request);
