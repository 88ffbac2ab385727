#include "net/serverlist.h"

#include <lodepng.h>

#include <algorithm>
#include <climits>
#include <cstddef>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <nlohmann/json.hpp>
#include <string>

#include "core/clock.h"
#include "core/config.h"
#include "core/log.h"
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

namespace {

constexpr float RETRY_FIRST_SECONDS = 1;
constexpr float RETRY_LAST_SECONDS = 30;

WebRequest* list_request = nullptr;
WebRequest* version_request = nullptr;
WebRequest* news_request = nullptr;
bool version_known = false;  // a version body was read since the last refresh
float list_retry_at = -1;    // when the failed list request is tried again; -1 none
float list_retry_delay = RETRY_FIRST_SECONDS;

// Cuts to at most size - 1 bytes without splitting a UTF-8 sequence.
void copy_utf8(char* dst, size_t size, const std::string& src) {
    size_t n = std::min(src.size(), size - 1);
    if (n < src.size()) {
        while (n > 0 && ((unsigned char)src[n] & 0xC0) == 0x80)
            n--;
    }
    memcpy(dst, src.data(), n);
    dst[n] = 0;
}

void member_text(const json& object, const char* name, char* dst, size_t size) {
    auto it = object.find(name);
    if (it != object.end() && it->is_string())
        copy_utf8(dst, size, it->get_ref<const std::string&>());
}

// Numbers saturate at the ends of a 32-bit integer; anything else gives 0.
int32_t member_int(const json& object, const char* name) {
    auto it = object.find(name);
    if (it == object.end() || !it->is_number())
        return 0;
    double v = it->get<double>();
    if (std::isnan(v))
        return 0;
    return (int32_t)std::clamp(v, (double)INT32_MIN, (double)INT32_MAX);
}

json parse_body(const char* body, size_t length) {
    if (length >= 3 && !memcmp(body, "\xEF\xBB\xBF", 3)) {
        body += 3;
        length -= 3;
    }
    return json::parse(body, body + length, nullptr, false);
}

void sort_default_locked() {
    std::sort(server_list.entries.begin(), server_list.entries.end(), serverlist_before);
}

bool is_lan(const ServerEntry& e) {
    return !strcmp(e.country, "LAN");
}

void count_players_locked() {
    int64_t total = 0;
    for (const ServerEntry& e : server_list.entries)
        total += std::max(e.current, 0);
    server_list.total_players = (int)std::min<int64_t>(total, INT_MAX);
}

// A server's text in a log line: cut, and only printable ASCII.
void log_text(char* dst, size_t size, const char* src, size_t length) {
    size_t n = 0;
    for (size_t i = 0; i < length && n + 1 < size; i++)
        dst[n++] = (src[i] >= ' ' && src[i] < 0x7f) ? src[i] : '?';
    dst[n] = 0;
}

std::string service_url(const char* path) {
    std::string base = settings.news_url;
    while (!base.empty() && base.back() == '/')
        base.pop_back();
    return base + path;
}

WebRequest* start(const std::string& url, const char* what) {
    WebRequest* request = web_get(url.c_str());
    if (!request)
        log_warn("Cannot request the %s from %s", what, url.c_str());
    return request;
}

void schedule_list_retry(const char* why) {
    log_warn("Server list request failed (%s), retrying in %.0f s", why, list_retry_delay);
    list_retry_at = clock_now() + list_retry_delay;
    list_retry_delay = std::min(list_retry_delay * 2, RETRY_LAST_SECONDS);
}

void start_list() {
    list_retry_at = -1;
    list_request = start(settings.serverlist_url, "server list");
    if (!list_request)
        schedule_list_retry("malformed address");
}

void read_news(const WebRequest* request) {
    news_free(news_items, news_count);
    news_count = news_parse(request->response_data, request->response_size, news_items, NEWS_MAX);
    for (int i = 0; i < news_count; i++) {
        NewsItem& item = news_items[i];
        if (item.pixels && serverlist_hooks.news_texture) {
            item.texture = serverlist_hooks.news_texture(item.width, item.height, item.pixels);
            item.pixels = nullptr;
        }
    }
    news_loaded = true;
}

void read_version(const WebRequest* request) {
    char newest[64];
    log_text(newest, sizeof(newest), request->response_data, request->response_size);
    log_info("newest game version: %s", newest);
    log_info("current game version: %s", GAME_VERSION);
    log_text(version_newest, sizeof(version_newest), request->response_data, request->response_size);
    version_outdated = version_differs(request->response_data, request->response_size);
    version_known = true;
}

void read_list(const WebRequest* request) {
    std::vector<ServerEntry> rows;
    if (!serverlist_parse(request->response_data, request->response_size, &rows))
        log_warn("The server list is not a JSON array");
    std::lock_guard<std::mutex> guard(server_list_lock);
    // The rows found on the local network stay: discovery does not run again for a new list.
    std::vector<ServerEntry>& entries = server_list.entries;
    entries.erase(std::remove_if(entries.begin(), entries.end(), [](const ServerEntry& e) { return !is_lan(e); }),
                  entries.end());
    ping_clear();
    size_t lan_rows = entries.size();
    for (const ServerEntry& row : rows) {
        // A server that answered the discovery already has its row.
        auto same = std::find_if(entries.begin(), entries.begin() + (long)lan_rows,
                                 [&row](const ServerEntry& e) { return !strcmp(e.identifier, row.identifier); });
        if (row.identifier[0] && same != entries.begin() + (long)lan_rows)
            continue;
        entries.push_back(row);
        ping_server(row.identifier);
    }
    count_players_locked();
    sort_default_locked();
}

// Advances one request; returns its state and leaves a finished one for the caller.
int advance(WebRequest* request) {
    return request ? web_process(request) : WEB_PENDING;
}

} // namespace

bool serverlist_before(const ServerEntry& a, const ServerEntry& b) {
    bool lan_a = is_lan(a), lan_b = is_lan(b);
    if (lan_a != lan_b)
        return lan_a;
    if (a.current != b.current)
        return a.current > b.current;
    if (a.ping != b.ping)
        return a.ping < b.ping; // -1 (not measured) first
    return strcmp(a.name, b.name) < 0;
}

void serverlist_sort(int column) {
    std::lock_guard<std::mutex> guard(server_list_lock);
    auto& e = server_list.entries;
    auto by_text = [](size_t offset) {
        return [offset](const ServerEntry& a, const ServerEntry& b) {
            return strcmp((const char*)&a + offset, (const char*)&b + offset) < 0;
        };
    };
    switch (column) {
    case SERVERLIST_PLAYERS:
        std::stable_sort(e.begin(), e.end(), [](const ServerEntry& a, const ServerEntry& b) { return a.current > b.current; });
        break;
    case SERVERLIST_NAME:
        std::stable_sort(e.begin(), e.end(), by_text(offsetof(ServerEntry, name)));
        break;
    case SERVERLIST_MAP:
        std::stable_sort(e.begin(), e.end(), by_text(offsetof(ServerEntry, map)));
        break;
    case SERVERLIST_MODE:
        std::stable_sort(e.begin(), e.end(), by_text(offsetof(ServerEntry, gamemode)));
        break;
    case SERVERLIST_PING:
        std::stable_sort(e.begin(), e.end(), [](const ServerEntry& a, const ServerEntry& b) { return a.ping < b.ping; });
        break;
    }
}

bool serverlist_parse(const char* body, size_t length, std::vector<ServerEntry>* rows) {
    rows->clear();
    json root = parse_body(body, length);
    if (!root.is_array())
        return false;
    if (root.size() > (size_t)SERVERLIST_MAX)
        log_warn("The server list has %zu entries, keeping the first %i", root.size(), SERVERLIST_MAX);
    size_t count = std::min(root.size(), (size_t)SERVERLIST_MAX);
    rows->reserve(count);
    for (size_t i = 0; i < count; i++) {
        const json& element = root[i];
        ServerEntry e = {};
        e.ping = -1;
        if (element.is_object()) {
            e.current = member_int(element, "players_current");
            e.max = member_int(element, "players_max");
            member_text(element, "name", e.name, sizeof(e.name));
            member_text(element, "map", e.map, sizeof(e.map));
            member_text(element, "game_mode", e.gamemode, 8);
            member_text(element, "identifier", e.identifier, sizeof(e.identifier));
            member_text(element, "country", e.country, sizeof(e.country));
        }
        rows->push_back(e);
    }
    return true;
}

bool serverlist_parse_lan(const char* body, size_t length, ServerEntry* row) {
    json root = parse_body(body, length);
    if (!root.is_object())
        return false;
    *row = ServerEntry{};
    row->ping = -1;
    member_text(root, "name", row->name, sizeof(row->name));
    member_text(root, "game_mode", row->gamemode, 8);
    member_text(root, "map", row->map, sizeof(row->map));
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
        bits = (bits << 6) | (uint32_t)v;
        have += 6;
        if (have >= 8) {
            have -= 8;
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
    std::vector<uint8_t> png(text.size() / 4 * 3 + 3);
    long n = serverlist_base64_decode(text.data(), text.size(), png.data(), png.size());
    if (n < 0) {
        log_warn("News item %i: the image is not base64", index);
        return false;
    }
    unsigned width = 0, height = 0;
    LodePNGState state;
    lodepng_state_init(&state);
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
        if (!element.is_object())
            continue;
        member_text(element, "caption", item.caption, sizeof(item.caption));
        member_text(element, "url", item.url, sizeof(item.url));
        auto size = element.find("tilesize");
        if (size != element.end() && size->is_number()) {
            double v = size->get<double>();
            item.tile_size = std::isfinite(v) ? (float)std::clamp(v, 0.0, 4.0) : 0.0f;
        }
        item.color = member_int(element, "color");
        auto image = element.find("image");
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
    size_t own = strlen(GAME_VERSION);
    return length != own || memcmp(body, GAME_VERSION, own) != 0;
}

void serverlist_refresh() {
    ping_clear();
    {
        std::lock_guard<std::mutex> guard(server_list_lock);
        server_list.entries.clear();
        server_list.total_players = 0;
    }
    ping_discover();
    version_outdated = false;
    version_known = false;
    version_newest[0] = 0;

    web_release(list_request);
    web_release(version_request);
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

    state = advance(list_request);
    if (state == WEB_COMPLETED) {
        read_list(list_request);
        list_retry_delay = RETRY_FIRST_SECONDS;
    } else if (state == WEB_FAILED) {
        schedule_list_retry(list_request->error);
    }
    if (state != WEB_PENDING) {
        web_release(list_request);
        list_request = nullptr;
    }

    // The back-off retry also asks again for what else has not arrived yet.
    if (!list_request && list_retry_at >= 0 && clock_now() >= list_retry_at) {
        start_list();
        if (!version_known && !version_request)
            version_request = start(service_url(SERVERLIST_VERSION_PATH), "version");
        if (!news_loaded && !news_request)
            news_request = start(service_url(SERVERLIST_NEWS_PATH), "news");
    }
}

bool serverlist_fetching() {
    return list_request != nullptr;
}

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
            entries.push_back(*entry);
        }
        count_players_locked();
    } else if (identifier) {
        double ms = std::ceil(std::max(0.0, (double)seconds) * 1000.0);
        // A negative time: the server's retries ran out.
        int32_t ping = seconds < 0 ? PING_NO_ANSWER : (int32_t)std::min(ms, (double)INT32_MAX);
        for (ServerEntry& e : entries)
            if (!strcmp(e.identifier, identifier))
                e.ping = ping;
    }
    sort_default_locked();
}
