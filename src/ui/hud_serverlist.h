// The server browser, the first screen and the one a disconnect returns to: the news tiles,
// the address box (which also filters the list), "Join" and "Refresh", the sortable table of
// servers and the update and disconnect dialogs. It reads the server list, news and version
// of net/serverlist.h, the list under server_list_lock. Widgets are built here; the client
// draws the background and the commands. Main thread only.
#pragma once

#include <cstddef>
#include <cstdint>

struct ServerEntry;
struct ServerlistStatus;
struct UiColor;
struct UiContext;

// Installed by the application; may stay null (tests install their own).
struct BrowserHooks {
    void (*quit)(); // closes the window, which ends the game
};
extern BrowserHooks browser_hooks;

// The address box (an address, a map file or a search), of at most SEARCH_TEXT_LENGTH
// characters; cleared whenever the browser is entered.
constexpr int SEARCH_TEXT_LENGTH = 127;
extern char search_text[4 * SEARCH_TEXT_LENGTH + 1];

// The lists the table shows, as tabs above it; the one shown is kept between visits.
enum BrowserList {
    BROWSER_LIST_ALL = 0,        // the master list and the LAN
    BROWSER_LIST_FAVOURITES = 1, // the starred servers, listed or not
    BROWSER_LIST_RECENT = 2,     // the last servers joined, newest first
    BROWSER_LISTS = 3,
};
extern int browser_list;

// The star at the start of every row (tinted when drawn): a favourite's, and the others'.
constexpr int SERVERLIST_ICON_STAR = 18;
constexpr int SERVERLIST_ICON_STAR_EMPTY = 19;

// Country codes in ascending byte order: the index n of a server's code selects flag icon
// 64 + n; a code not in the table gives icon 63.
constexpr int COUNTRY_CODES_COUNT = 251;
extern const char* const country_codes[COUNTRY_CODES_COUNT];
int serverlist_flag_icon(const char* country);

// Rows with players and free slots are bright, empty and full ones dim.
bool serverlist_row_bright(const ServerEntry& entry);
// Green below 110 ms, yellow from 110, red from 200, in the row's brightness; an unmeasured
// ping (negative) in the row's grey.
UiColor serverlist_ping_color(int ping, bool bright);
// Whether the name, identifier, map or mode holds text, ignoring the case of ASCII letters
// (empty matches all).
bool serverlist_row_matches(const ServerEntry& entry, const char* text);
// "3 players on 2 servers", "1 player on 1 server", "No servers".
void serverlist_count_label(int players, int servers, char* out, size_t size);
// The line that says where the list stands, or "" when its rows say it: fetching, the list
// server unreachable or answering with no list, no servers, no server matching the search.
void serverlist_state_text(const ServerlistStatus& status, int rows, int shown, const char* search, float now,
                           char* out, size_t size);

// When a recent server was joined, both in seconds since 1970: "just now", "5 min ago",
// "3 h ago", "2 days ago", and the local date from two weeks on.
void serverlist_joined_text(int64_t joined, int64_t now, char* out, size_t size);

// The screen becomes active: the window title and a free cursor, an empty address box, and
// the list, version and news fetched anew.
void hud_serverlist_enter();

// One frame for a width x height window; now is the game clock (the disconnect dialog's).
void hud_serverlist_build(UiContext* ui, int width, int height, float now);

// Begins joining a server's "vsk://" address (rows, news tiles) in the background
// (network_parse_address); name titles the window and is kept with the recent servers. Never opens a file. False when the text
// is no address (nothing is shown) or the join ended at once (the dialog says why).
bool serverlist_join(const char* address, const char* name);
// What the player typed (the address box, the command line): views the map of a VXL file
// when the text names one, else joins it as an address.
bool serverlist_join_typed(const char* text);
// Once a frame, on whichever screen: a join that has connected enters the game and joins
// the recent servers; one that failed leaves its message in the disconnect dialog.
void serverlist_connect_poll();
