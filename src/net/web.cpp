/*
 * Fetches http and https URLs through libcurl without blocking the caller. web_get checks the URL,
 * sets up a request with its transfer and adds it to one shared multi handle; web_process, called
 * repeatedly while the state is WEB_PENDING, drives that handle. As curl works, on_header and
 * on_body fill in the status and the body buffer, and finish turns curl's result into
 * WEB_COMPLETED or WEB_FAILED. web_take_response can then hand the body to the caller, and
 * web_release frees what is left. The multi handle has no lock, so these calls must not overlap
 * between threads.
 */
#include "net/web.h"

#include <curl/curl.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/cp437.h"
#include "core/log.h"

// Read when web_get starts a request, so a change applies to later requests and not to running
// ones.
WebLimits web_limits;

// The curl side of a request. While the body arrives, size stays within max_body and size + 1
// within capacity, which keeps a byte free for the closing NUL.
struct WebTransfer {
    CURL* easy;
    curl_slist* headers;
    char* data; // the body as it arrives, with room for the NUL
    size_t size;
    size_t capacity;
    size_t max_body;
    bool too_large;
    bool headers_done; // the empty line after the headers arrived
    // Tells web_release whether the handle must be taken out of web_multi first.
    bool added;        // to the multi handle
    char curl_error[CURL_ERROR_SIZE];
};

namespace {

constexpr size_t WEB_BUFFER_START = 64 * 1024;
constexpr size_t WEB_HOST_MAX = 255;
constexpr size_t WEB_PORT_MAX = 15;

bool web_ready = false;
CURLM* web_multi = nullptr; // every transfer, for the life of the process

// Copies at most size - 1 bytes and closes with a NUL, so size must be at least 1. The source
// needs no NUL of its own. The cut counts bytes, not characters.
void set_text(char* dst, size_t size, const char* src, size_t length) {
    size_t n = std::min(length, size - 1);
    memcpy(dst, src, n);
    dst[n] = 0;
}

// "HTTP/1.0 404 Not Found": the code between the first two spaces, the reason after.
void read_status_line(WebRequest* request, const char* line, size_t length) {
    // curl passes the line without a NUL, so every search here is bounded by end.
    const char* end = line + length;
    while (end > line && (end[-1] == '\r' || end[-1] == '\n'))
        end--;
    const char* first = static_cast<const char*>(memchr(line, ' ', (size_t)(end - line)));
    if (!first)
        return;
    const char* code = first + 1;
    const char* second = static_cast<const char*>(memchr(code, ' ', (size_t)(end - code)));
    const char* code_end = second ? second : end;
    int status = 0;
    // Reads up to four digits: "404" goes 4, 40, 404. Any other character leaves the status and
    // the reason as they were.
    for (const char* c = code; c < code_end && c - code < 4; c++) {
        if (*c < '0' || *c > '9')
            return;
        status = status * 10 + (*c - '0');
    }
    request->status = status;
    if (second) {
        // Logged and shown: UTF-8 without control bytes, whatever the server wrote.
        std::string reason = text_to_utf8(second + 1, (size_t)(end - second - 1));
        set_text(request->reason, sizeof(request->reason), reason.data(),
                 utf8_cut(reason.data(), reason.size(), sizeof(request->reason) - 1));
    } else
        request->reason[0] = 0;
}

// curl calls this once for each complete header line. Returning anything but the full length would
// abort the transfer.
size_t on_header(char* data, size_t size, size_t count, void* user) {
    auto* request = static_cast<WebRequest*>(user);
    size_t length = size * count;
    if (length >= 5 && !memcmp(data, "HTTP/", 5)) {
        // A new response (after a 1xx) starts its headers again.
        request->transfer->headers_done = false;
        read_status_line(request, data, length);
    } else if ((length == 2 && data[0] == '\r' && data[1] == '\n') || (length == 1 && data[0] == '\n')) {
        request->transfer->headers_done = true;
    }
    return length;
}

size_t on_body(char* data, size_t size, size_t count, void* user) {
    WebTransfer* t = static_cast<WebRequest*>(user)->transfer;
    size_t length = size * count;
    // Since size never exceeds max_body, the subtraction cannot wrap, whereas size + length might.
    // A body of exactly max_body bytes still passes.
    if (length > t->max_body - t->size) {
        t->too_large = true;
        return 0; // curl ends the transfer with a write error
    }
    size_t needed = t->size + length + 1;
    if (needed > t->capacity) {
        // Doubling keeps the number of copies low, and needed wins for a large chunk. With 60000
        // bytes held in 65536, a chunk of 16384 needs 76385, so the buffer grows to 131072.
        size_t capacity = std::max(t->capacity * 2, needed);
        t->data = static_cast<char*>(checked_realloc(t->data, capacity));
        t->capacity = capacity;
    }
    memcpy(t->data + t->size, data, length);
    t->size += length;
    return length;
}

// Splits an http:// or https:// URL into host and port text for the Host header: the host
// ends at the port, the path, the query or the fragment; an IPv6 host keeps its brackets.
// Bytes that could end a header line or the request line are refused.
bool split_url(const char* url, std::string* host, std::string* port) {
    // The cast matters where char is signed: bytes from 0x80 up would be negative there and be
    // refused as control characters.
    for (const char* c = url; *c; c++)
        if ((unsigned char)*c <= ' ' || *c == 0x7f)
            return false;
    const char* rest;
    const char* default_port;
    if (!strncmp(url, "http://", 7)) {
        rest = url + 7;
        default_port = "80";
    } else if (!strncmp(url, "https://", 8)) {
        rest = url + 8;
        default_port = "443";
    } else {
        return false;
    }
    size_t host_length;
    if (*rest == '[') {
        const char* close = strchr(rest, ']');
        if (!close)
            return false;
        host_length = (size_t)(close - rest) + 1;
        // Refuses empty brackets "[]" and text stuck to the closing one, as in "[::1]x".
        // "[::1]:8080" gives the host "[::1]" with a length of 5.
        if (host_length <= 2 || (rest[host_length] && !strchr(":/?#", rest[host_length])))
            return false;
    } else {
        host_length = strcspn(rest, ":/?#");
    }
    if (host_length == 0 || host_length > WEB_HOST_MAX)
        return false;
    host->assign(rest, host_length);
    rest += host_length;
    if (*rest == ':') {
        rest++;
        size_t port_length = strcspn(rest, "/?#");
        if (port_length == 0 || port_length > WEB_PORT_MAX)
            return false;
        port->assign(rest, port_length);
    } else {
        port->assign(default_port);
    }
    return true;
}

// A few words for the screen: what went wrong, without curl's wording.
const char* transfer_cause(CURLcode result, long os_errno) {
    // The errno is only consulted when connecting failed; any value but the two named, 0 included,
    // reads as a refused connection.
    switch (result) {
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
        return "host not found";
    case CURLE_COULDNT_CONNECT:
        if (os_errno == ENETUNREACH)
            return "network unreachable";
        if (os_errno == EHOSTUNREACH)
            return "host unreachable";
        return "connection refused";
    case CURLE_OPERATION_TIMEDOUT:
        return "timed out";
    case CURLE_GOT_NOTHING:
    case CURLE_RECV_ERROR:
    case CURLE_PARTIAL_FILE:
    case CURLE_SEND_ERROR:
        return "connection closed";
    case CURLE_WEIRD_SERVER_REPLY:
    case CURLE_UNSUPPORTED_PROTOCOL:
        return "not an HTTP server";
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
        return "secure connection failed";
    default:
        return "transfer failed";
    }
}

std::string size_cause(size_t max_body) {
    // Whole megabytes, rounded down: 1572864 becomes "1 MB". Smaller limits are given in bytes, as
    // they would come out as "0 MB".
    if (max_body >= (1u << 20))
        return "longer than " + std::to_string(max_body >> 20) + " MB";
    return "longer than " + std::to_string(max_body) + " bytes";
}

// Leaves the response fields alone, so a request that failed on its HTTP status still offers its
// body.
void fail(WebRequest* request, int failure, const char* cause, const char* why) {
    request->state = WEB_FAILED;
    request->failure = failure;
    set_text(request->cause, sizeof(request->cause), cause, strlen(cause));
    set_text(request->error, sizeof(request->error), why, strlen(why));
}

void finish(WebRequest* request, CURLcode result) {
    WebTransfer* t = request->transfer;
    // Must come before the check of result: on_body stopped the transfer itself, and curl's write
    // error would otherwise be reported as "transfer failed".
    if (t->too_large) {
        char why[96];
        snprintf(why, sizeof(why), "the response is longer than %zu bytes", t->max_body);
        fail(request, WEB_FAILURE_TOO_LARGE, size_cause(t->max_body).c_str(), why);
        return;
    }
    if (result != CURLE_OK) {
        char why[sizeof(t->curl_error) + 64];
        snprintf(why, sizeof(why), "%s%s%s", curl_easy_strerror(result), t->curl_error[0] ? ": " : "",
                 t->curl_error);
        long os_errno = 0;
        curl_easy_getinfo(t->easy, CURLINFO_OS_ERRNO, &os_errno);
        // An announced length over the cap ends the transfer before any byte of the body.
        if (result == CURLE_FILESIZE_EXCEEDED) {
            fail(request, WEB_FAILURE_TOO_LARGE, size_cause(t->max_body).c_str(), why);
        } else {
            fail(request, WEB_FAILURE_TRANSFER, transfer_cause(result, os_errno), why);
        }
        return;
    }
    // curl may report success for a reply without a complete header block. A status that was read
    // means the server spoke HTTP and then broke off.
    if (request->status == 0 || !t->headers_done) {
        fail(request, WEB_FAILURE_TRANSFER, request->status ? "connection closed" : "not an HTTP server",
             "the connection closed before the headers ended");
        return;
    }
    const char* type = nullptr;
    if (curl_easy_getinfo(t->easy, CURLINFO_CONTENT_TYPE, &type) == CURLE_OK && type)
        set_text(request->content_type, sizeof(request->content_type), type, strlen(type));
    if (!t->data)
        t->data = static_cast<char*>(checked_malloc(1));
    t->data[t->size] = 0;
    // Both pointers now name the same buffer, which the transfer owns until web_take_response is
    // called.
    request->response_data = t->data;
    request->response_size = t->size;
    // Redirects are not followed, as curl does so only when asked; a 301 therefore ends as a
    // failure with the cause "HTTP 301".
    if (request->status < 300) {
        request->state = WEB_COMPLETED;
    } else {
        char why[64 + sizeof(request->reason)], cause[32];
        snprintf(why, sizeof(why), "HTTP %i %s", request->status, request->reason);
        snprintf(cause, sizeof(cause), "HTTP %i", request->status);
        fail(request, WEB_FAILURE_STATUS, cause, why);
    }
}

} // namespace

// Does its work once; after a failure the next call tries again.
bool web_init() {
    if (!web_ready && curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK) {
        web_multi = curl_multi_init();
        web_ready = web_multi != nullptr;
    }
    return web_ready;
}

WebRequest* web_get(const char* url) {
    std::string host, port;
    if (!url || !split_url(url, &host, &port) || !web_init())
        return nullptr;

    // Zeroed memory lets web_release take a request abandoned at any later step: unset pointers
    // are null and added is false.
    auto* request = static_cast<WebRequest*>(checked_calloc(1, sizeof(WebRequest)));
    auto* t = static_cast<WebTransfer*>(checked_calloc(1, sizeof(WebTransfer)));
    request->state = WEB_PENDING;
    request->transfer = t;
    t->max_body = web_limits.max_body;
    t->capacity = WEB_BUFFER_START;
    t->data = static_cast<char*>(checked_malloc(t->capacity));
    t->easy = curl_easy_init();
    if (!t->easy) {
        web_release(request);
        return nullptr;
    }

    // The request is exactly "GET <path> HTTP/1.0", "Host: <host>:<port>" and the empty line.
    std::string host_header = "Host: " + host + ":" + port;
    t->headers = curl_slist_append(t->headers, host_header.c_str());
    // A name without a value makes curl drop the Accept header it would add by itself.
    t->headers = curl_slist_append(t->headers, "Accept:");
    // curl counts the stall time in whole seconds, so it is rounded up: 2500 ms gives 3. The
    // minimum of 1 matters because 0 would switch the check off.
    long stall_seconds = std::max(1L, (web_limits.stall_timeout_ms + 999) / 1000);
    CURL* e = t->easy;
    // The first refused option stops the chain. curl keeps pointers to the header list, the error
    // buffer and the request, so all three must outlive the easy handle. MAXFILESIZE_LARGE stops a
    // body whose announced length is too large, while on_body catches one that was not announced.
    // PRIVATE lets web_process get from a handle back to its request.
    bool ok = curl_easy_setopt(e, CURLOPT_URL, url) == CURLE_OK &&
              curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https") == CURLE_OK &&
              curl_easy_setopt(e, CURLOPT_HTTP_VERSION, (long)CURL_HTTP_VERSION_1_0) == CURLE_OK &&
              curl_easy_setopt(e, CURLOPT_HTTPHEADER, t->headers) == CURLE_OK &&
              curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L) == CURLE_OK &&
              curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, web_limits.connect_timeout_ms) == CURLE_OK &&
              curl_easy_setopt(e, CURLOPT_LOW_SPEED_LIMIT, 1L) == CURLE_OK &&
              curl_easy_setopt(e, CURLOPT_LOW_SPEED_TIME, stall_seconds) == CURLE_OK &&
              curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, web_limits.deadline_ms) == CURLE_OK &&
              curl_easy_setopt(e, CURLOPT_MAXFILESIZE_LARGE, (curl_off_t)t->max_body) == CURLE_OK &&
              curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, on_header) == CURLE_OK &&
              curl_easy_setopt(e, CURLOPT_HEADERDATA, request) == CURLE_OK &&
              curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, on_body) == CURLE_OK &&
              curl_easy_setopt(e, CURLOPT_WRITEDATA, request) == CURLE_OK &&
              curl_easy_setopt(e, CURLOPT_ERRORBUFFER, t->curl_error) == CURLE_OK &&
              curl_easy_setopt(e, CURLOPT_PRIVATE, request) == CURLE_OK;
    if (!ok || curl_multi_add_handle(web_multi, e) != CURLM_OK) {
        web_release(request);
        return nullptr;
    }
    t->added = true;
    return request;
}

int web_process(WebRequest* request) {
    if (request->state != WEB_PENDING)
        return request->state;
    int running = 0;
    // Advances all transfers on the shared handle, but an error here fails only the request that
    // was passed in.
    if (curl_multi_perform(web_multi, &running) != CURLM_OK) {
        fail(request, WEB_FAILURE_TRANSFER, "transfer failed", "the transfer could not be advanced");
        return request->state;
    }
    // A message may finish any request, not only this one.
    int left = 0;
    while (CURLMsg* message = curl_multi_info_read(web_multi, &left)) {
        if (message->msg != CURLMSG_DONE)
            continue;
        WebRequest* done = nullptr;
        // The state check keeps a request that already failed from being finished a second time.
        // One finished here on behalf of another call returns its state at once when its own turn
        // comes.
        if (curl_easy_getinfo(message->easy_handle, CURLINFO_PRIVATE, reinterpret_cast<char**>(&done)) == CURLE_OK &&
            done && done->state == WEB_PENDING)
            finish(done, message->data.result);
    }
    return request->state;
}

// The caller owns the returned buffer and must free it. The NUL behind the body is not counted in
// size. Before the response is complete, or on a second call, the result is null with size 0.
char* web_take_response(WebRequest* request, size_t* size) {
    *size = 0;
    if (!request || !request->response_data)
        return nullptr;
    char* data = request->response_data;
    *size = request->response_size;
    request->response_data = nullptr;
    request->response_size = 0;
    // Without this web_release would free the buffer the caller now holds.
    request->transfer->data = nullptr;
    return data;
}

// Also cancels a request that is still pending. The order counts: the handle leaves web_multi
// before its cleanup, and the header list goes after the handle that refers to it.
void web_release(WebRequest* request) {
    if (!request)
        return;
    if (WebTransfer* t = request->transfer) {
        if (t->added)
            curl_multi_remove_handle(web_multi, t->easy);
        if (t->easy)
            curl_easy_cleanup(t->easy);
        curl_slist_free_all(t->headers);
        // Covers response_data as well, which is the same buffer when it was not taken.
        free(t->data);
        free(t);
    }
    free(request);
}
