/*
 * Fetches the server list, the newest version text and the news over the web, and keeps the rows
 * sorted while ping results come in. A refresh empties the list and starts the requests; repeated
 * polls advance them, hand a finished list body to a worker thread and merge its rows on a later
 * poll. Rows, direct pings, sort order and the generation counter are shared under
 * server_list_lock, and functions ending in _locked expect the caller to hold it. The requests,
 * the job and the status are not covered by that lock. A list transfer that fails is tried again
 * after a growing delay.
 */
#include "net/serverlist.h"

#include <lodepng.h>

#include <algorithm>
#include <climits>
#include <cstddef>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>

#include "core/clock.h"
#include "core/config.h"
#include "core/cp437.h"
#include "core/log.h"
#include "net/favourites.h"
#include "net/ping.h"
#include "net/web.h"

using nlohmann::json;

// Never destroyed: the ping thread may still report while the process ends.
ServerList& server_list = *new ServerList;
std::mutex& server_list_lock = *new std::mutex;
NewsItem news_items[NEWS_MAX];
int news_count = 0;
bool news_loaded = false;
bool version_outdated = false;
char version_newest[32];
ServerlistHooks serverlist_hooks;
ServerlistStatus serverlist_status;

namespace {

constexpr float RETRY_FIRST_SECONDS = 1;
constexpr float RETRY_LAST_SECONDS = 30;

WebRequest* list_request = nullptr;
WebRequest* version_request = nullptr;
WebRequest* news_request = nullptr;
bool version_known = false;  // a version body was read since the last refresh
float list_retry_at = -1;    // when the failed list request is tried again; -1 none
float list_retry_delay = RETRY_FIRST_SECONDS;

// A list body read on a worker thread; the worker keeps its own reference, so a refresh
// simply lets go of a job it no longer wants.
struct ListJob {
    std::mutex lock; // guards done and what the worker hands back
    bool done = false;
    char* body = nullptr;
    size_t size = 0;
    std::vector<ServerEntry> rows;
    bool ok = false;
    const char* why = nullptr;
};
// Set from the moment a body is handed over until its result is taken or a refresh drops it.
std::shared_ptr<ListJob> list_job;

// Parses without the lock, because nobody else touches the body before done is set. The lock
// covers only the handing back, so whoever sees done also sees the rows, ok and why.
void read_job(ListJob* job) {
    std::vector<ServerEntry> rows;
    const char* why = nullptr;
    bool ok = serverlist_parse(job->body, job->size, &rows, &why);
    free(job->body);
    std::lock_guard<std::mutex> guard(job->lock);
    job->body = nullptr;
    job->rows = std::move(rows);
    job->ok = ok;
    job->why = why;
    job->done = true;
}

void set_reason(const char* reason) {
    snprintf(serverlist_status.reason, sizeof(serverlist_status.reason), "%s", reason);
}

// A server's text as UTF-8 without control characters, cut to at most chars characters and
// size - 1 bytes, never inside a character.
void copy_text(char* dst, size_t size, const char* src, size_t length, size_t chars) {
    // More than fills the field, whatever the form: a long body is not converted whole.
    length = utf8_cut(src, length, 4 * size);
    std::string text = text_to_utf8(src, length);
    // The character limit comes first, then the byte limit, which leaves room for the terminator.
    // Three characters of three bytes each in a field of 8 bytes: 9 bytes pass the first cut, and
    // the second goes back to 6, two whole characters.
    size_t n = utf8_offset(text.data(), text.size(), chars);
    n = utf8_cut(text.data(), n, size - 1);
    memcpy(dst, text.data(), n);
    dst[n] = 0;
}

// A missing member or one that is no string leaves dst untouched, so callers clear the row or item
// beforehand.
void member_text(const json& object, const char* name, char* dst, size_t size, size_t chars) {
    auto it = object.find(name);
    if (it != object.end() && it->is_string()) {
        const std::string& s = it->get_ref<const std::string&>();
        copy_text(dst, size, s.data(), s.size(), chars);
    }
}

// Fields whose limit is their size (addresses, country codes).
template <size_t N>
void member_text(const json& object, const char* name, char (&dst)[N]) {
    // A character takes at least one byte, so N - 1 characters never cut more than the byte limit
    // does.
    member_text(object, name, dst, N, N - 1);
}

// Numbers saturate at the ends of a 32-bit integer; anything else gives 0.
int32_t member_int(const json& object, const char* name) {
    auto it = object.find(name);
    if (it == object.end() || !it->is_number())
        return 0;
    // Read as a double, so whole numbers and fractions take the same path. The clamp must come
    // before the cast, which is undefined for values out of range: 5000000000 gives 2147483647,
    // and 3.9 gives 3.
    double v = it->get<double>();
    if (std::isnan(v))
        return 0;
    return (int32_t)std::clamp(v, (double)INT32_MIN, (double)INT32_MAX);
}

std::string repaired_body(const char* body, size_t length) {
    // The byte-order mark is taken off before the repair sees the text.
    if (length >= 3 && !memcmp(body, "\xEF\xBB\xBF", 3)) {
        body += 3;
        length -= 3;
    }
    return json_repair(body, length);
}

json parse_body(const char* body, size_t length) {
    // The last argument turns exceptions off: text that is not JSON comes back as a discarded
    // value, which fails the callers' type checks.
    return json::parse(repaired_body(body, length), nullptr, false);
}

bool json_blank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// An array whose elements do not all parse: each element on its own, those that are not
// JSON left out. Discarded when the text is no array from its '[' to its ']'.
json parse_elements(const std::string& text, size_t* dropped) {
    size_t i = 0, n = text.size();
    while (i < n && json_blank(text[i]))
        i++;
    if (i >= n || text[i] != '[')
        return json(json::value_t::discarded);
    json rows = json::array();
    // Counts the brackets open inside the current element; only a comma or ']' at depth 0 ends
    // one. From [{"a":1},{bad},3] come the object and the 3, with one element dropped.
    int depth = 0;
    size_t start = ++i;
    for (; i < n; i++) {
        char c = text[i];
        if (c == '"') {
            // Skips a whole string, so brackets and commas inside it do not count. A backslash
            // skips the character after it as well, so an escaped quote does not end the string.
            for (i++; i < n && text[i] != '"'; i++)
                i += text[i] == '\\';
        } else if (c == '[' || c == '{') {
            depth++;
        } else if ((c == ']' || c == '}') && depth > 0) {
            depth--;
        } else if (depth == 0 && (c == ',' || c == ']')) {
            json element = json::parse(text.begin() + (long)start, text.begin() + (long)i, nullptr, false);
            if (!element.is_discarded())
                rows.push_back(std::move(element));
            else if (c == ',' || text.find_first_not_of(" \t\r\n", start) < i)
                (*dropped)++;
            start = i + 1;
            if (c == ']')
                break;
        }
    }
    // Either the closing bracket never came, perhaps because a string stayed open, or something
    // other than white space follows it.
    if (i >= n || text.find_first_not_of(" \t\r\n", i + 1) != std::string::npos)
        return json(json::value_t::discarded);
    return rows;
}

bool is_lan(const ServerEntry& e) {
    return !strcmp(e.country, "LAN");
}

bool before_locked(const ServerEntry& a, const ServerEntry& b) {
    return serverlist_column_before(a, b, server_list.sort_column, server_list.sort_reversed);
}

void sort_locked() {
    std::sort(server_list.entries.begin(), server_list.entries.end(), before_locked);
    // Raised with each change to the rows or their order, so that a reader can tell its copy is
    // old by comparing numbers.
    server_list.generation++;
}

// One row changed in a sorted list: moved to its place among the others, O(rows) at most.
void reposition_locked(size_t index) {
    // Relies on all the other rows being in order. The part before the row is searched first, and
    // the part after it only if the row need not move up. With ascending numbers, 2 at the end of
    // 1 3 5 2 finds its place at index 1, and the rotation gives 1 2 3 5.
    std::vector<ServerEntry>& e = server_list.entries;
    auto at = e.begin() + (long)index;
    auto place = std::upper_bound(e.begin(), at, *at, before_locked);
    if (place != at) {
        std::rotate(place, at, at + 1);
    } else {
        place = std::lower_bound(at + 1, e.end(), *at, before_locked);
        std::rotate(at, at + 1, place);
    }
    server_list.generation++;
}

void count_players_locked() {
    // Summed in 64 bits, since a single row can already claim the largest 32-bit count. Negative
    // counts add nothing.
    int64_t total = 0;
    for (const ServerEntry& e : server_list.entries)
        total += std::max(e.current, 0);
    server_list.total_players = (int)std::min<int64_t>(total, INT_MAX);
}


std::string service_url(const char* path) {
    std::string base = settings.news_url;
    // All trailing slashes go, so a base address gives the same result with or without them.
    while (!base.empty() && base.back() == '/')
        base.pop_back();
    return base + path;
}

// May return null, which callers can store as it is: advance treats it as a request still pending.
WebRequest* start(const std::string& url, const char* what) {
    WebRequest* request = web_get(url.c_str());
    if (!request)
        log_warn("Cannot request the %s from %s", what, url.c_str());
    return request;
}

// why goes to the log and cause to the status shown. Repeated failures wait 1, 2, 4, 8, 16 and
// then 30 seconds each time.
void schedule_list_retry(const char* why, const char* cause) {
    log_warn("Server list request failed (%s), retrying in %.0f s", why, list_retry_delay);
    list_retry_at = clock_now() + list_retry_delay;
    list_retry_delay = std::min(list_retry_delay * 2, RETRY_LAST_SECONDS);
    serverlist_status.state = SERVERLIST_UNREACHABLE;
    serverlist_status.retry_at = list_retry_at;
    set_reason(cause);
}

void start_list() {
    // Cleared before the request starts, because a failure to start sets a new retry time further
    // down.
    list_retry_at = -1;
    serverlist_status.state = SERVERLIST_FETCHING;
    serverlist_status.since = clock_now();
    serverlist_status.reading = false;
    serverlist_status.reason[0] = 0;
    list_request = start(settings.serverlist_url, "server list");
    if (!list_request)
        schedule_list_retry("malformed address", "malformed address");
}

// The body goes to a worker: a list of many megabytes takes longer than a frame to parse.
void start_reading(WebRequest* request) {
    auto job = std::make_shared<ListJob>();
    // The job takes the body over from the request, so the poll can release the request while the
    // worker still reads.
    job->body = web_take_response(request, &job->size);
    serverlist_status.reading = true;
    list_job = job;
    try {
        // The lambda holds a shared_ptr of its own, so the job outlives a refresh that resets
        // list_job in the middle of parsing.
        std::thread([job] { read_job(job.get()); }).detach();
    } catch (const std::system_error&) {
        read_job(job.get()); // no thread to be had: read it here rather than never
    }
}

void read_news(const WebRequest* request) {
    // The old items are freed first, as news_parse overwrites them without releasing their pixels.
    news_free(news_items, news_count);
    news_count = news_parse(request->response_data, request->response_size, news_items, NEWS_MAX);
    for (int i = 0; i < news_count; i++) {
        NewsItem& item = news_items[i];
        if (item.pixels && serverlist_hooks.news_texture) {
            item.texture = serverlist_hooks.news_texture(item.width, item.height, item.pixels);
            // The pixels now belong to the hook; clearing the pointer keeps news_free from freeing
            // them. Without a hook they stay with the item.
            item.pixels = nullptr;
        }
    }
    // Set even when no item could be read, so later refreshes and retries do not ask for the news
    // again.
    news_loaded = true;
}

void read_version(const WebRequest* request) {
    // The text as it is meant: without a byte-order mark and line ends.
    const char* body = request->response_data;
    size_t length = request->response_size;
    if (length >= 3 && !memcmp(body, "\xEF\xBB\xBF", 3)) {
        body += 3;
        length -= 3;
    }
    while (length > 0 && (body[length - 1] == '\n' || body[length - 1] == '\r'))
        length--;
    char newest[64];
    copy_text(newest, sizeof(newest), body, length, sizeof(newest) - 1);
    log_info("newest game version: %s", newest);
    log_info("current game version: %s", GAME_VERSION);
    copy_text(version_newest, sizeof(version_newest), body, length, sizeof(version_newest) - 1);
    // Gets the raw body, as version_differs does its own trimming.
    version_outdated = version_differs(request->response_data, request->response_size);
    version_known = true;
}

// Picks the direct addresses that still wait for a ping and that the new rows do not name. Both
// sides are compared in the form favourites_key gives, and the listed keys are sorted so that each
// lookup is a binary search.
std::vector<std::string> unlisted_unmeasured_locked(const std::vector<ServerEntry>& rows) {
    std::vector<std::string> out;
    if (server_list.direct.empty())
        return out;
    std::vector<std::string> listed;
    char key[sizeof(DirectPing::address)];
    for (const ServerEntry& row : rows)
        if (favourites_key(row.identifier, key, sizeof(key)))
            listed.push_back(key);
    std::sort(listed.begin(), listed.end());
    for (const DirectPing& d : server_list.direct)
        if (d.ping == PING_UNMEASURED && !std::binary_search(listed.begin(), listed.end(), std::string(d.address)))
            out.push_back(d.address);
    return out;
}

// The pointer leads into server_list.direct, so it holds only under the lock and until that vector
// changes.
DirectPing* find_direct_locked(const char* address) {
    char key[sizeof(DirectPing::address)];
    if (!favourites_key(address, key, sizeof(key)))
        return nullptr;
    for (DirectPing& d : server_list.direct)
        if (!strcmp(d.address, key))
            return &d;
    return nullptr;
}

// The rows a worker read, merged under the lock; the pings start once it is let go.
void merge_list(std::vector<ServerEntry>& rows) {
    std::vector<const char*> pinged;
    std::unique_lock<std::mutex> guard(server_list_lock);
    // The rows found on the local network stay: discovery does not run again for a new list.
    std::vector<ServerEntry>& entries = server_list.entries;
    entries.erase(std::remove_if(entries.begin(), entries.end(), [](const ServerEntry& e) { return !is_lan(e); }),
                  entries.end());
    ping_clear();
    // Fixed before anything is appended: the duplicate search covers just the local rows at the
    // front, not the growing list. A row without an identifier is never taken for a duplicate.
    size_t lan_rows = entries.size();
    entries.reserve(lan_rows + rows.size());
    for (const ServerEntry& row : rows) {
        // A server that answered the discovery already has its row.
        auto same = std::find_if(entries.begin(), entries.begin() + (long)lan_rows,
                                 [&row](const ServerEntry& e) { return !strcmp(e.identifier, row.identifier); });
        if (row.identifier[0] && same != entries.begin() + (long)lan_rows)
            continue;
        entries.push_back(row);
    }
    count_players_locked();
    sort_locked();
    // The clear above dropped the direct pings not sent yet; those of servers the list names
    // are left to the list's own, which would otherwise be replaced.
    std::vector<std::string> direct = unlisted_unmeasured_locked(rows);
    guard.unlock();
    // Walks the caller's rows rather than the shared entries, which may change again once the lock
    // is released.
    for (const ServerEntry& row : rows)
        ping_server(row.identifier);
    for (const std::string& address : direct)
        ping_server(address.c_str());
}

void take_job() {
    std::vector<ServerEntry> rows;
    bool ok;
    const char* why;
    {
        std::lock_guard<std::mutex> guard(list_job->lock);
        // Still being parsed; the next poll looks again.
        if (!list_job->done)
            return;
        rows = std::move(list_job->rows);
        ok = list_job->ok;
        why = list_job->why;
    }
    // Done after the guard's scope has ended: this may be the last reference, and the job must not
    // be destroyed with its lock held.
    list_job.reset();
    serverlist_status.reading = false;
    // The transfer itself worked, so the delay starts over even if the body turns out not to be a
    // list.
    list_retry_delay = RETRY_FIRST_SECONDS;
    if (!ok) {
        log_warn("The server list is not a list (%s)", why ? why : "?");
        serverlist_status.state = SERVERLIST_NOT_A_LIST;
        set_reason(why ? why : "not JSON");
        return;
    }
    merge_list(rows);
    serverlist_status.state = SERVERLIST_LISTED;
}

// Advances one request; returns its state and leaves a finished one for the caller.
int advance(WebRequest* request) {
    return request ? web_process(request) : WEB_PENDING;
}

} // namespace

namespace {

// PING_NO_ANSWER after every measured ping; PING_UNMEASURED stays first.
int64_t default_ping_rank(int32_t ping) {
    return ping == PING_NO_ANSWER ? INT64_MAX : ping;
}

// Compares bytes, so capitals come before small letters: "Zoo" sorts ahead of "arena".
int compare_text(const char* a, const char* b, size_t size) {
    return strncmp(a, b, size);
}

} // namespace

// Local rows first, then more players, then the lower ping, then the name. Rows equal in all four
// give false both ways round, as std::sort requires.
bool serverlist_before(const ServerEntry& a, const ServerEntry& b) {
    bool lan_a = is_lan(a), lan_b = is_lan(b);
    if (lan_a != lan_b)
        return lan_a;
    if (a.current != b.current)
        return a.current > b.current;
    if (a.ping != b.ping)
        return default_ping_rank(a.ping) < default_ping_rank(b.ping);
    return compare_text(a.name, b.name, sizeof(a.name)) < 0;
}

bool serverlist_column_before(const ServerEntry& a, const ServerEntry& b, int column, bool reversed) {
    int order = 0; // < 0: a first in the column's first direction
    switch (column) {
    case SERVERLIST_PLAYERS:
        order = a.current == b.current ? 0 : (a.current > b.current ? -1 : 1);
        break;
    case SERVERLIST_NAME:
        order = compare_text(a.name, b.name, sizeof(a.name));
        break;
    case SERVERLIST_MAP:
        order = compare_text(a.map, b.map, sizeof(a.map));
        break;
    case SERVERLIST_MODE:
        order = compare_text(a.gamemode, b.gamemode, sizeof(a.gamemode));
        break;
    case SERVERLIST_PING: {
        // Rows without a figure stay below the measured ones whichever way the column runs.
        bool measured_a = a.ping >= 0, measured_b = b.ping >= 0;
        if (measured_a != measured_b)
            return measured_a;
        if (!measured_a)
            return a.ping != b.ping ? a.ping > b.ping : serverlist_before(a, b);
        order = a.ping == b.ping ? 0 : (a.ping < b.ping ? -1 : 1);
        break;
    }
    default:
        return serverlist_before(a, b);
    }
    // The direction applies only to rows that differ in this column. Ties fall back to the default
    // order, which is never reversed.
    if (order != 0)
        return reversed ? order > 0 : order < 0;
    return serverlist_before(a, b);
}

void serverlist_sort(int column) {
    std::lock_guard<std::mutex> guard(server_list_lock);
    // Choosing the same column again turns it round; a new column starts in its first direction.
    // The default order has no reverse.
    if (column == server_list.sort_column && column != SERVERLIST_DEFAULT) {
        server_list.sort_reversed = !server_list.sort_reversed;
    } else {
        server_list.sort_column = column;
        server_list.sort_reversed = false;
    }
    sort_locked();
}

bool serverlist_parse(const char* body, size_t length, std::vector<ServerEntry>* rows, const char** why) {
    rows->clear();
    std::string text = repaired_body(body, length);
    // The text is parsed whole first; going element by element is the fallback for when that
    // fails, so one broken row does not cost the entire list.
    json root = json::parse(text, nullptr, false);
    if (root.is_discarded()) {
        size_t dropped = 0;
        root = parse_elements(text, &dropped);
        if (root.is_array() && dropped > 0)
            log_warn("The server list has %zu rows that are not JSON: left out", dropped);
    }
    if (!root.is_array()) {
        // Points at a literal, so the reason stays valid after the parsed text is gone. On success
        // why is not written.
        if (why)
            *why = root.is_discarded() ? "not JSON" : "not a JSON array";
        return false;
    }
    if (root.size() > (size_t)SERVERLIST_MAX)
        log_warn("The server list has %zu entries, keeping the first %i", root.size(), SERVERLIST_MAX);
    size_t count = std::min(root.size(), (size_t)SERVERLIST_MAX);
    rows->reserve(count);
    for (size_t i = 0; i < count; i++) {
        const json& element = root[i];
        ServerEntry e = {};
        e.ping = PING_UNMEASURED;
        // An element that is no object still adds a row, with empty texts, zero counts and an
        // unmeasured ping.
        if (element.is_object()) {
            e.current = member_int(element, "players_current");
            e.max = member_int(element, "players_max");
            member_text(element, "name", e.name, sizeof(e.name), SERVERLIST_NAME_LENGTH);
            member_text(element, "map", e.map, sizeof(e.map), SERVERLIST_MAP_LENGTH);
            member_text(element, "game_mode", e.gamemode, sizeof(e.gamemode), SERVERLIST_MODE_LENGTH);
            member_text(element, "identifier", e.identifier);
            member_text(element, "country", e.country);
        }
        rows->push_back(e);
    }
    return true;
}

// Leaves identifier and country empty for the caller to fill in. When the body is no JSON object,
// row is not touched.
bool serverlist_parse_lan(const char* body, size_t length, ServerEntry* row) {
    json root = parse_body(body, length);
    if (!root.is_object())
        return false;
    *row = ServerEntry{};
    row->ping = PING_UNMEASURED;
    member_text(root, "name", row->name, sizeof(row->name), SERVERLIST_NAME_LENGTH);
    member_text(root, "game_mode", row->gamemode, sizeof(row->gamemode), SERVERLIST_MODE_LENGTH);
    member_text(root, "map", row->map, sizeof(row->map), SERVERLIST_MAP_LENGTH);
    row->current = member_int(root, "players_current");
    row->max = member_int(root, "players_max");
    return true;
}

long serverlist_base64_decode(const char* text, size_t length, uint8_t* out, size_t size) {
    uint32_t bits = 0;
    int have = 0;
    size_t n = 0;
    for (size_t i = 0; i < length; i++) {
        char c = text[i];
        int v;
        if (c >= 'A' && c <= 'Z')
            v = c - 'A';
        else if (c >= 'a' && c <= 'z')
            v = c - 'a' + 26;
        else if (c >= '0' && c <= '9')
            v = c - '0' + 52;
        else if (c == '+')
            v = 62;
        else if (c == '/')
            v = 63;
        else if (c == '=')
            continue;
        else
            return -1;
        // Six bits come in per character and a byte goes out whenever eight are waiting. "TWFu"
        // carries 19, 22, 5 and 46, which give the bytes 77, 97 and 110. Fewer than eight bits
        // left at the end are dropped.
        bits = (bits << 6) | (uint32_t)v;
        have += 6;
        if (have >= 8) {
            have -= 8;
            // Running out of room is reported like a bad character, with -1, and the bytes written
            // so far stay in out.
            if (n >= size)
                return -1;
            out[n++] = (uint8_t)(bits >> have);
        }
    }
    return (long)n;
}

namespace {

// A base64 PNG into RGBA pixels; false, with a warning, for anything else or too large.
bool decode_image(const std::string& text, int index, NewsItem* item) {
    // Four characters carry three bytes, and the extra 3 cover an unfinished group: 10 characters
    // get 9 bytes of room and need 7.
    std::vector<uint8_t> png(text.size() / 4 * 3 + 3);
    long n = serverlist_base64_decode(text.data(), text.size(), png.data(), png.size());
    if (n < 0) {
        log_warn("News item %i: the image is not base64", index);
        return false;
    }
    unsigned width = 0, height = 0;
    LodePNGState state;
    lodepng_state_init(&state);
    // Reads the PNG's header only, so the size is known before any pixel memory is asked for.
    unsigned error = lodepng_inspect(&width, &height, &state, png.data(), (size_t)n);
    lodepng_state_cleanup(&state);
    if (error) {
        log_warn("News item %i: the image is not a PNG (%s)", index, lodepng_error_text(error));
        return false;
    }
    // Checked before decoding: the header alone can ask for gigabytes.
    if (width == 0 || height == 0 || width > (unsigned)NEWS_IMAGE_MAX || height > (unsigned)NEWS_IMAGE_MAX) {
        log_warn("News item %i: the image is %ux%u pixels, more than %i a side", index, width, height,
                 NEWS_IMAGE_MAX);
        return false;
    }
    unsigned char* pixels = nullptr;
    error = lodepng_decode32(&pixels, &width, &height, png.data(), (size_t)n);
    if (error) {
        free(pixels);
        log_warn("News item %i: the image cannot be decoded (%s)", index, lodepng_error_text(error));
        return false;
    }
    item->width = (int)width;
    item->height = (int)height;
    // From here the item owns the pixels, until news_free or a texture hook takes them.
    item->pixels = pixels;
    return true;
}

} // namespace

int news_parse(const char* body, size_t length, NewsItem* items, int max) {
    json root = parse_body(body, length);
    if (!root.is_array()) {
        log_warn("The news are not a JSON array");
        return 0;
    }
    if (root.size() > (size_t)max)
        log_warn("The news have %zu items, showing the first %i", root.size(), max);
    int count = (int)std::min(root.size(), (size_t)max);
    for (int i = 0; i < count; i++) {
        NewsItem& item = items[i];
        item = NewsItem{};
        const json& element = root[(size_t)i];
        // The item stays blank but is still counted, so positions match those in the array.
        if (!element.is_object())
            continue;
        member_text(element, "caption", item.caption, sizeof(item.caption), 64);
        member_text(element, "url", item.url);
        auto size = element.find("tilesize");
        if (size != element.end() && size->is_number()) {
            double v = size->get<double>();
            // Kept within 0 to 4; a value that is not finite becomes 0.
            item.tile_size = std::isfinite(v) ? (float)std::clamp(v, 0.0, 4.0) : 0.0f;
        }
        item.color = member_int(element, "color");
        auto image = element.find("image");
        // The result is ignored on purpose of the data flow here: an image that fails leaves
        // pixels null, and the item keeps its caption and link.
        if (image != element.end() && image->is_string())
            decode_image(image->get_ref<const std::string&>(), i, &item);
    }
    return count;
}

void news_free(NewsItem* items, int count) {
    for (int i = 0; i < count; i++) {
        free(items[i].pixels);
        items[i] = NewsItem{};
    }
}

bool version_differs(const char* body, size_t length) {
    if (length >= 3 && !memcmp(body, "\xEF\xBB\xBF", 3)) {
        body += 3;
        length -= 3;
    }
    // strchr also finds the terminating zero of its set, so the second test keeps a zero byte in
    // the body from being trimmed as white space.
    while (length > 0 && strchr(" \t\r\n", body[length - 1]) && body[length - 1])
        length--;
    size_t own = strlen(GAME_VERSION);
    // Any difference counts, whether the body names a newer or an older version. "1.2" followed by
    // a line end equals "1.2".
    return length != own || memcmp(body, GAME_VERSION, own) != 0;
}

void serverlist_refresh() {
    // Pings still queued for the old rows are dropped before the rows themselves go.
    ping_clear();
    {
        std::lock_guard<std::mutex> guard(server_list_lock);
        server_list.entries.clear();
        server_list.direct.clear();
        server_list.total_players = 0;
        server_list.generation++;
    }
    ping_discover();
    version_outdated = false;
    version_known = false;
    version_newest[0] = 0;

    web_release(list_request);
    web_release(version_request);
    list_request = version_request = nullptr;
    // A worker still parsing finishes on its own reference, and its rows are never merged.
    list_job.reset();
    list_retry_delay = RETRY_FIRST_SECONDS;
    start_list();
    version_request = start(service_url(SERVERLIST_VERSION_PATH), "version");
    if (!news_loaded && !news_request)
        news_request = start(service_url(SERVERLIST_NEWS_PATH), "news");
}

void serverlist_poll() {
    int state = advance(news_request);
    if (state == WEB_COMPLETED) {
        read_news(news_request);
    } else if (state == WEB_FAILED) {
        log_warn("News request failed (%s)", news_request->error);
    }
    // Finished either way, completed or failed, so the request is released. Without a request the
    // state is pending and this is skipped.
    if (state != WEB_PENDING) {
        web_release(news_request);
        news_request = nullptr;
    }

    state = advance(version_request);
    if (state == WEB_COMPLETED)
        read_version(version_request);
    else if (state == WEB_FAILED)
        log_warn("Version request failed (%s)", version_request->error);
    if (state != WEB_PENDING) {
        web_release(version_request);
        version_request = nullptr;
    }

    // A body handed to the worker in an earlier frame; never in the frame it arrived.
    if (list_job)
        take_job();

    state = advance(list_request);
    if (state == WEB_COMPLETED) {
        start_reading(list_request);
    } else if (state == WEB_FAILED && list_request->failure == WEB_FAILURE_TRANSFER) {
        // Only a broken transfer is worth another try; it keeps its growing delay.
        schedule_list_retry(list_request->error, list_request->cause);
    } else if (state == WEB_FAILED) {
        // The server answered, with something else than a list: asking again gives the same.
        log_warn("Server list request failed (%s)", list_request->error);
        serverlist_status.state = SERVERLIST_NOT_A_LIST;
        set_reason(list_request->cause);
        list_retry_delay = RETRY_FIRST_SECONDS;
    }
    if (state != WEB_PENDING) {
        // After a completed request this frees no body in use, since start_reading has already
        // taken it.
        web_release(list_request);
        list_request = nullptr;
    }

    // The back-off retry also asks again for what else has not arrived yet.
    if (!list_request && list_retry_at >= 0 && clock_now() >= list_retry_at) {
        // Also clears the retry time, so the retry fires once for each failure.
        start_list();
        if (!version_known && !version_request)
            version_request = start(service_url(SERVERLIST_VERSION_PATH), "version");
        if (!news_loaded && !news_request)
            news_request = start(service_url(SERVERLIST_NEWS_PATH), "news");
    }
}

// Covers both stages, the transfer and the parsing on the worker, but not the wait before a retry.
bool serverlist_fetching() {
    return list_request != nullptr || list_job != nullptr;
}

// Serves two kinds of report. With entry set, a server on the local network answered and its row
// is added or replaced; otherwise identifier names a server whose ping came in, and negative
// seconds mean no answer.
void serverlist_ping_result(const ServerEntry* entry, float seconds, const char* identifier) {
    std::lock_guard<std::mutex> guard(server_list_lock);
    std::vector<ServerEntry>& entries = server_list.entries;
    if (entry) {
        auto same = std::find_if(entries.begin(), entries.end(), [entry](const ServerEntry& e) {
            return is_lan(e) && !strcmp(e.identifier, entry->identifier);
        });
        if (same != entries.end()) {
            *same = *entry;
        } else {
            int lan_rows = (int)std::count_if(entries.begin(), entries.end(), is_lan);
            if (lan_rows >= SERVERLIST_LAN_MAX)
                return;
            // Appended at the end, the new row is the only one out of order, which is what
            // reposition_locked needs.
            entries.push_back(*entry);
            same = entries.end() - 1;
        }
        count_players_locked();
        reposition_locked((size_t)(same - entries.begin()));
    } else if (identifier) {
        int32_t ping = PING_NO_ANSWER;
        if (seconds >= 0) {
            // Rounded up, so 12.3 ms shows as 13 and only an exact zero shows as 0.
            double ms = std::ceil((double)seconds * 1000.0);
            ping = (int32_t)std::min(ms, (double)INT32_MAX);
        }
        // An unchanged ping does not raise the generation, so readers have nothing to redo.
        if (DirectPing* d = server_list.direct.empty() ? nullptr : find_direct_locked(identifier); d && d->ping != ping) {
            d->ping = ping;
            server_list.generation++;
        }
        // Moving a row shifts the others: look again from the start after each.
        for (size_t i = 0; i < entries.size(); i++) {
            if (entries[i].ping != ping && !strcmp(entries[i].identifier, identifier)) {
                entries[i].ping = ping;
                reposition_locked(i);
                // The loop's increment wraps this round to 0. It still ends, because rows already
                // updated hold the new ping and no longer match.
                i = (size_t)-1;
            }
        }
    }
}

void serverlist_ping_direct(const char* address) {
    DirectPing d = {};
    if (!favourites_key(address, d.address, sizeof(d.address)))
        return;
    {
        std::lock_guard<std::mutex> guard(server_list_lock);
        // An address already known is not pinged again, whether or not its answer has come.
        if (find_direct_locked(d.address))
            return;
        d.ping = PING_UNMEASURED;
        server_list.direct.push_back(d);
        server_list.generation++;
    }
    ping_server(d.address);
}

// An address never asked for gives the same value as one still waiting for its answer.
int32_t serverlist_direct_ping_locked(const char* address) {
    const DirectPing* d = find_direct_locked(address);
    return d ? d->ping : PING_UNMEASURED;
}
