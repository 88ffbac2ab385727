// What the server browser shows: the master list of servers (JSON), the news tiles (JSON
// with base64 PNG images) and the newest client version (text), fetched over HTTP without
// blocking the frame, plus the pings and LAN servers the ping thread reports. server_list
// is shared with the ping thread under server_list_lock; the rest is main-thread state.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <vector>

struct Texture; // made by the renderer through serverlist_hooks.news_texture

constexpr const char* GAME_VERSION = "v" KESTRAVA_VERSION;

constexpr int SERVERLIST_MAX = 4096;    // rows kept of a longer master list
constexpr int SERVERLIST_LAN_MAX = 256; // rows found on the local network
constexpr int NEWS_MAX = 16;
constexpr int NEWS_IMAGE_MAX = 1024;    // pixels per side; larger images are dropped

// The fixed paths of the services; the hosts come from the settings.
constexpr const char* SERVERLIST_NEWS_PATH = "/kst/news/";
constexpr const char* SERVERLIST_VERSION_PATH = "/kst/version/";

// A row's ping before it has a figure: still being measured, or the server stopped
// answering (the retries ran out).
constexpr int32_t PING_UNMEASURED = -1;
constexpr int32_t PING_NO_ANSWER = -2;

// Texts are UTF-8; the name's and the map's limits count characters, of up to four bytes
// each. A mode is a short word ("ctf", "tc"): ten bytes, cut at a whole character.
constexpr int SERVERLIST_NAME_LENGTH = 31;
constexpr int SERVERLIST_MAP_LENGTH = 20;
constexpr int SERVERLIST_MODE_LENGTH = 10;

struct ServerEntry {
    int32_t current;      // players; negative shows as "-"
    int32_t max;
    char name[4 * SERVERLIST_NAME_LENGTH + 1];
    char map[4 * SERVERLIST_MAP_LENGTH + 1];
    char gamemode[SERVERLIST_MODE_LENGTH + 1];
    int32_t ping;         // milliseconds; PING_UNMEASURED or PING_NO_ANSWER
    char identifier[32];  // "vsk://" address
    char country[4];      // two-letter code, or "LAN"
};

// The order of the rows: the default one, or a column of the browser's table the user chose.
enum ServerlistColumn {
    SERVERLIST_DEFAULT = -1,
    SERVERLIST_PLAYERS = 0,
    SERVERLIST_NAME = 1,
    SERVERLIST_MAP = 2,
    SERVERLIST_MODE = 3,
    SERVERLIST_PING = 4,
};

// A server pinged on its own, whether the list names it or not: the player's saved servers.
struct DirectPing {
    char address[48]; // as favourites_key writes it
    int32_t ping;     // milliseconds; PING_UNMEASURED or PING_NO_ANSWER
};

struct ServerList {
    std::vector<ServerEntry> entries; // always in the order below
    std::vector<DirectPing> direct;   // forgotten by every refresh
    int total_players;                // of every row
    int sort_column = SERVERLIST_DEFAULT;
    bool sort_reversed = false;       // against the column's first direction
    uint32_t generation = 0;          // counts every change of the rows or their order
};

extern ServerList& server_list;
extern std::mutex& server_list_lock;

struct NewsItem {
    Texture* texture;  // null when the item has no usable image or no renderer
    char caption[4 * 64 + 1]; // at most 64 characters
    char url[129];
    float tile_size;   // width of the tile in tile heights, 0..4
    int32_t color;     // caption colour: red in the low byte, then green, then blue
    int width;         // of the decoded image; 0 without one
    int height;
    uint8_t* pixels;   // RGBA, first row on top; handed to news_texture, else kept here
};

extern NewsItem news_items[NEWS_MAX];
extern int news_count;
extern bool news_loaded;        // the first news response was read; later refreshes skip it
extern bool version_outdated;   // the newest version differs from GAME_VERSION
extern char version_newest[32]; // as the server sent it, cut; empty until known

// Set by the layers above; each may stay null.
struct ServerlistHooks {
    // Turns a decoded news image into a texture (linear filtering); takes the pixels.
    Texture* (*news_texture)(int width, int height, uint8_t* pixels);
};
extern ServerlistHooks serverlist_hooks;

// Where the master list stands, for the browser to say (main thread).
enum ServerlistState {
    SERVERLIST_FETCHING = 0,   // the request, or the reading of its body, is under way
    SERVERLIST_UNREACHABLE = 1, // no answer (refused, timed out, cut off); tried again at retry_at
    SERVERLIST_NOT_A_LIST = 2, // an answer that is no list: an HTTP error, not JSON, no array
    SERVERLIST_LISTED = 3,     // the rows were read (there may be none)
};
struct ServerlistStatus {
    int state;        // ServerlistState
    float since;      // clock_now() when the current attempt began
    float retry_at;   // SERVERLIST_UNREACHABLE: when the next attempt begins
    bool reading;     // SERVERLIST_FETCHING: the body arrived and is read on a worker thread
    char reason[64];  // UNREACHABLE and NOT_A_LIST: a few words ("connection refused", "HTTP 500")
};
extern ServerlistStatus serverlist_status;

// Empties the ping queue, clears the list (the ping thread is asked to find the LAN
// servers again) and starts the list and version requests, and the news request while no
// news was read; requests still running are dropped and started again. The game
// connection is the caller's to drop (leaving a game does; after a server's disconnect
// there is none), and the window title, the cursor and the browser's search text are the
// screen's to reset.
void serverlist_refresh();
// Once a frame while the browser is shown: advances the requests and takes what arrived.
// The list's body is read on a worker thread and its rows merged in a later frame. An
// unreachable list server is tried again after 1 s, doubling to 30 s, until it answers.
void serverlist_poll();
// Whether a list request or the reading of its body is running (a retry that is only
// waiting does not count).
bool serverlist_fetching();

// From the ping thread: with an entry, a server found on the local network (one row per
// identifier, at most SERVERLIST_LAN_MAX); without, the ping of the row named by
// identifier, ceil(seconds * 1000) ms, or PING_NO_ANSWER for negative seconds (the server
// stopped answering). Takes server_list_lock; the rows keep the order in force.
void serverlist_ping_result(const ServerEntry* entry, float seconds, const char* identifier);

// Pings a server on its own (the browser's favourite and recent servers), so that it has a
// figure whether the list names it or not, the list server down included; a server asked
// already keeps its figure. Reports of the server under any form of its address count.
void serverlist_ping_direct(const char* address);
// Under server_list_lock: the figure of a server pinged on its own, PING_UNMEASURED for one
// not asked (any form of its address).
int32_t serverlist_direct_ping_locked(const char* address);

// The default order: LAN rows first, then more players, lower ping (-1 before every
// measured one, PING_NO_ANSWER after them), then name byte-wise. True when a goes before b.
bool serverlist_before(const ServerEntry& a, const ServerEntry& b);
// The order of a column: players descending first; name, map and mode byte-wise
// ascending; ping ascending, with rows not pinged (PING_UNMEASURED, then PING_NO_ANSWER)
// after the pinged ones in both directions. Ties keep the default order.
bool serverlist_column_before(const ServerEntry& a, const ServerEntry& b, int column, bool reversed);

// A click on a column's header: orders the rows by it, or reverses the order when it is
// the column in force already. The order holds for every later change of the list, new
// lists included. Takes the lock.
void serverlist_sort(int column);

// Pure readers of the bodies (no locks, no sockets). A UTF-8 byte-order mark is skipped; a
// string that is not UTF-8 is read as code page 437 and a number out of range counts as
// missing (0, or empty text). The list: false when the body is not a JSON array (why, when
// given, says "not JSON" or "not a JSON array"); a row that is not JSON is left out, the
// others kept; rows past SERVERLIST_MAX are dropped.
bool serverlist_parse(const char* body, size_t length, std::vector<ServerEntry>* rows,
                      const char** why = nullptr);
// A LAN reply (JSON object) as a row, without identifier, ping and country.
bool serverlist_parse_lan(const char* body, size_t length, ServerEntry* row);
// The news: the number of items written (at most max); images are decoded to pixels.
int news_parse(const char* body, size_t length, NewsItem* items, int max);
// Frees the pixels of items that still hold them and clears the records.
void news_free(NewsItem* items, int count);
// Whether a version body names another version than GAME_VERSION: a byte-order mark
// before it and spaces and line ends after it do not count.
bool version_differs(const char* body, size_t length);
// Standard-alphabet base64, '=' skipped: the number of bytes written, or -1 for a character
// outside the alphabet or an output longer than size.
long serverlist_base64_decode(const char* text, size_t length, uint8_t* out, size_t size);
