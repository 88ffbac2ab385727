/*
 * Runs one HTTP GET per WebRequest, each with its own curl multi and easy handle, so one slow
 * server holds up no other request. web_get builds the request, but bytes move only while
 * web_process runs curl, which calls on_header and on_body back from inside that call. Those fill
 * the status and the private buffer, and finish then settles the state once and publishes the
 * body. A request that has left WEB_PENDING does not change again, and web_release must follow in
 * either case.
 */
#include "net/web.h"

#include <curl/curl.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/log.h"

WebLimits web_limits;

struct WebTransfer {
    CURLM* multi;
    CURL* easy;
    curl_slist* headers;
    char* data; // the body as it arrives, with room for the NUL
    size_t size;
    // At least size + 1 throughout, so finish can add the NUL without growing the buffer.
    size_t capacity;
    // Copied from web_limits at the start, so a later change there does not touch a running
    // request.
    size_t max_body;
    // Set by on_body because curl itself would report just a write error; finish turns it into a
    // clearer message.
    bool too_large;
    bool headers_done; // the empty line after the headers arrived
    // curl keeps a pointer to this array, so it has to outlive the easy handle.
    char curl_error[CURL_ERROR_SIZE];
};

namespace {

constexpr size_t WEB_BUFFER_START = 64 * 1024;
constexpr size_t WEB_HOST_MAX = 255;
constexpr size_t WEB_PORT_MAX = 15;

bool web_ready = false;

// Copies at most size - 1 bytes and ends them with NUL, so src needs no terminator of its own.
// size must be at least 1, or the subtraction wraps round.
void set_text(char* dst, size_t size, const char* src, size_t length) {
    size_t n = std::min(length, size - 1);
    memcpy(dst, src, n);
    dst[n] = 0;
}

// "HTTP/1.0 404 Not Found": the code between the first two spaces, the reason after.
void read_status_line(WebRequest* request, const char* line, size_t length) {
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
    // Builds the number digit by digit, 4, 40, 404. Stopping after four characters keeps a long
    // run of digits from overflowing the int, and a non-digit leaves the request's earlier status
    // and reason as they were.
    for (const char* c = code; c < code_end && c - code < 4; c++) {
        if (*c < '0' || *c > '9')
            return;
        status = status * 10 + (*c - '0');
    }
    request->status = status;
    if (second)
        set_text(request->reason, sizeof(request->reason), second + 1, (size_t)(end - second - 1));
    else
        request->reason[0] = 0;
}

// curl passes one header line per call, without a NUL, hence the explicit lengths. Returning
// anything but the full length would make curl abort the transfer.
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
    // Compared by subtraction so that a huge length cannot wrap a sum; size never exceeds
    // max_body, so the difference cannot wrap either.
    if (length > t->max_body - t->size) {
        t->too_large = true;
        return 0; // curl ends the transfer with a write error
    }
    size_t needed = t->size + length + 1;
    if (needed > t->capacity) {
        // Doubling keeps the number of copies low for long bodies. With 60000 bytes held and 10000
        // arriving, 70001 are needed, more than 65536, so the capacity becomes 131072.
        size_t capacity = std::max(t->capacity * 2, needed);
        t->data = static_cast<char*>(checked_realloc(t->data, capacity));
        t->capacity = capacity;
    }
    memcpy(t->data + t->size, data, length);
    t->size += length;
    return length;
}

// Splits an http:// or https:// URL into host and port text for the Host header. Bytes
// that could end a header line or the request line are refused.
bool split_url(const char* url, std::string* host, std::string* port) {
    // The cast keeps bytes from 0x80 up out of the refused range where char is signed.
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
    // The host ends at the first colon or slash: "host:8080/list" gives "host" and "8080", while
    // "host/list" takes the scheme's default port. On a false return the output strings may
    // already be partly set.
    size_t host_length = strcspn(rest, ":/");
    if (host_length == 0 || host_length > WEB_HOST_MAX)
        return false;
    host->assign(rest, host_length);
    rest += host_length;
    if (*rest == ':') {
        rest++;
        size_t port_length = strcspn(rest, "/");
        if (port_length == 0 || port_length > WEB_PORT_MAX)
            return false;
        port->assign(rest, port_length);
    } else {
        port->assign(default_port);
    }
    return true;
}

void fail(WebRequest* request, const char* why) {
    request->state = WEB_FAILED;
    set_text(request->error, sizeof(request->error), why, strlen(why));
}

// Decides the outcome from the most specific cause to the least: size limit, curl error,
// incomplete headers, then HTTP status.
void finish(WebRequest* request, CURLcode result) {
    WebTransfer* t = request->transfer;
    if (t->too_large) {
        char why[96];
        snprintf(why, sizeof(why), "the response is longer than %zu bytes", t->max_body);
        fail(request, why);
        return;
    }
    // Also reached when the announced length is above the limit, since curl then stops before
    // on_body sees a byte.
    if (result != CURLE_OK) {
        char why[sizeof(t->curl_error) + 64];
        snprintf(why, sizeof(why), "%s%s%s", curl_easy_strerror(result), t->curl_error[0] ? ": " : "",
                 t->curl_error);
        fail(request, why);
        return;
    }
    if (request->status == 0 || !t->headers_done) {
        fail(request, "the connection closed before the headers ended");
        return;
    }
    const char* type = nullptr;
    // The string belongs to the easy handle, so it is copied to stay valid independently of it.
    if (curl_easy_getinfo(t->easy, CURLINFO_CONTENT_TYPE, &type) == CURLE_OK && type)
        set_text(request->content_type, sizeof(request->content_type), type, strlen(type));
    if (!t->data)
        t->data = static_cast<char*>(checked_malloc(1));
    t->data[t->size] = 0;
    // Set before the status is judged, so a 404 fails but still carries its body. The pointer
    // shares the transfer's buffer and is not a second allocation.
    request->response_data = t->data;
    request->response_size = t->size;
    // Redirects are not followed, so a 301 ends as a failure too.
    if (request->status < 300) {
        request->state = WEB_COMPLETED;
    } else {
        char why[64 + sizeof(request->reason)];
        snprintf(why, sizeof(why), "HTTP %i %s", request->status, request->reason);
        fail(request, why);
    }
}

} // namespace

bool web_init() {
    // A failed initialisation leaves the flag false, and the next call tries again.
    if (!web_ready)
        web_ready = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
    return web_ready;
}

WebRequest* web_get(const char* url) {
    std::string host, port;
    if (!url || !split_url(url, &host, &port) || !web_init())
        return nullptr;

    // Zeroed memory lets web_release clean up a half-built request, as it tests the handles for
    // null.
    auto* request = static_cast<WebRequest*>(checked_calloc(1, sizeof(WebRequest)));
    auto* t = static_cast<WebTransfer*>(checked_calloc(1, sizeof(WebTransfer)));
    request->state = WEB_PENDING;
    request->transfer = t;
    t->max_body = web_limits.max_body;
    t->capacity = WEB_BUFFER_START;
    t->data = static_cast<char*>(checked_malloc(t->capacity));
    t->multi = curl_multi_init();
    t->easy = curl_easy_init();
    if (!t->multi || !t->easy) {
        web_release(request);
        return nullptr;
    }

    // The request is exactly "GET <path> HTTP/1.0", "Host: <host>:<port>" and the empty line.
    std::string host_header = "Host: " + host + ":" + port;
    t->headers = curl_slist_append(t->headers, host_header.c_str());
    // A name without a value makes curl drop the Accept header it would otherwise add.
    t->headers = curl_slist_append(t->headers, "Accept:");
    // curl counts this limit in whole seconds and takes 0 as no limit, so the value is rounded up
    // and kept at 1 or more: 1500 ms gives 2 s, 10000 ms gives 10 s.
    long stall_seconds = std::max(1L, (web_limits.stall_timeout_ms + 999) / 1000);
    CURL* e = t->easy;
    // The chain stops at the first option that fails, so the handle joins the multi only when
    // fully configured.
    bool ok = curl_easy_setopt(e, CURLOPT_URL, url) == CURLE_OK &&
              curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https") == CURLE_OK &&
              curl_easy_setopt(e, CURLOPT_HTTP_VERSION, (long)CURL_HTTP_VERSION_1_0) == CURLE_OK &&
              curl_easy_setopt(e, CURLOPT_HTTPHEADER, t->headers) == CURLE_OK &&
              curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L) == CURLE_OK &&
              curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, web_limits.connect_timeout_ms) == CURLE_OK &&
              curl_easy_setopt(e, CURLOPT_LOW_SPEED_LIMIT, 1L) == CURLE_OK &&
              curl_easy_setopt(e, CURLOPT_LOW_SPEED_TIME, stall_seconds) == CURLE_OK &&
              curl_easy_setopt(e, CURLOPT_MAXFILESIZE_LARGE, (curl_off_t)t->max_body) == CURLE_OK &&
              curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, on_header) == CURLE_OK &&
              curl_easy_setopt(e, CURLOPT_HEADERDATA, request) == CURLE_OK &&
              curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, on_body) == CURLE_OK &&
              curl_easy_setopt(e, CURLOPT_WRITEDATA, request) == CURLE_OK &&
              curl_easy_setopt(e, CURLOPT_ERRORBUFFER, t->curl_error) == CURLE_OK &&
              curl_multi_add_handle(t->multi, e) == CURLM_OK;
    if (!ok) {
        web_release(request);
        return nullptr;
    }
    return request;
}

int web_process(WebRequest* request) {
    if (request->state != WEB_PENDING)
        return request->state;
    WebTransfer* t = request->transfer;
    int running = 0;
    if (curl_multi_perform(t->multi, &running) != CURLM_OK) {
        fail(request, "the transfer could not be advanced");
        return request->state;
    }
    int left = 0;
    // curl_multi_perform does not return a transfer's own result; it arrives as a message in this
    // queue.
    while (CURLMsg* message = curl_multi_info_read(t->multi, &left)) {
        if (message->msg == CURLMSG_DONE && message->easy_handle == t->easy)
            finish(request, message->data.result);
    }
    return request->state;
}

void web_release(WebRequest* request) {
    if (!request)
        return;
    if (WebTransfer* t = request->transfer) {
        // The easy handle leaves the multi before either is destroyed, and the header list goes
        // after the handle that refers to it. Freeing data also ends response_data, so callers
        // must be done with the body by now.
        if (t->multi && t->easy)
            curl_multi_remove_handle(t->multi, t->easy);
        if (t->easy)
            curl_easy_cleanup(t->easy);
        if (t->multi)
            curl_multi_cleanup(t->multi);
        curl_slist_free_all(t->headers);
        free(t->data);
        free(t);
    }
    free(request);
}
