#include "ui/hud_serverlist.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <sys/stat.h>
#include <unordered_map>
#include <vector>

#include "core/config.h"
#include "core/cp437.h"
#include "core/file.h"
#include "core/log.h"
#include "core/url_open.h"
#include "game/camera.h"
#include "game/chat.h"
#include "game/player.h"
#include "net/favourites.h"
#include "net/network.h"
#include "net/serverlist.h"
#include "ui/commands.h"
#include "ui/menus.h"
#include "ui/ui.h"
#include "world/chunk.h"
#include "world/map.h"

char search_text[4 * SEARCH_TEXT_LENGTH + 1];
BrowserHooks browser_hooks;
int browser_list = BROWSER_LIST_ALL;

// serverlist_flag_icon searches this by halves with strcmp, so the order must hold; "LAN" belongs
// between "LA" and "LB" because a prefix sorts first. The position is the icon number: "AD" gives
// 64, "AE" 65, and an inserted code moves the icon of each later one. The count must match the
// list, since a larger one would leave null pointers at the end for strcmp to read.
const char* const country_codes[COUNTRY_CODES_COUNT] = {
    "AD", "AE", "AF", "AG", "AI", "AL", "AM", "AN", "AO", "AQ", "AR", "AS", "AT", "AU", "AW", "AX", "AZ", "BA",
    "BB", "BD", "BE", "BF", "BG", "BH", "BI", "BJ", "BL", "BM", "BN", "BO", "BR", "BS", "BT", "BV", "BW", "BY",
    "BZ", "CA", "CC", "CD", "CF", "CG", "CH", "CI", "CK", "CL", "CM", "CN", "CO", "CR", "CS", "CU", "CV", "CX",
    "CY", "CZ", "DE", "DJ", "DK", "DM", "DO", "DZ", "EC", "EE", "EG", "EH", "ER", "ES", "ET", "FI", "FJ", "FK",
    "FM", "FO", "FR", "FX", "GA", "GB", "GD", "GE", "GF", "GG", "GH", "GI", "GL", "GM", "GN", "GP", "GQ", "GR",
    "GS", "GT", "GU", "GW", "GY", "HK", "HM", "HN", "HR", "HT", "HU", "ID", "IE", "IL", "IN", "IO", "IQ", "IR",
    "IS", "IT", "JE", "JM", "JO", "JP", "KE", "KG", "KH", "KI", "KM", "KN", "KP", "KR", "KW", "KY", "KZ", "LA",
    "LAN", "LB", "LC", "LI", "LK", "LR", "LS", "LT", "LU", "LV", "LY", "MA", "MC", "MD", "ME", "MF", "MG",
    "MH", "MK", "ML", "MM", "MN", "MO", "MP", "MQ", "MR", "MS", "MT", "MU", "MV", "MW", "MX", "MY", "MZ", "NA",
    "NC", "NE", "NF", "NG", "NI", "NL", "NO", "NP", "NR", "NU", "NZ", "OM", "PA", "PE", "PF", "PG", "PH", "PK",
    "PL", "PM", "PN", "PR", "PS", "PT", "PW", "PY", "QA", "RE", "RO", "RS", "RU", "RW", "SA", "SB", "SC", "SD",
    "SE", "SG", "SH", "SI", "SJ", "SK", "SL", "SM", "SN", "SO", "SR", "ST", "SV", "SY", "SZ", "TC", "TD", "TF",
    "TG", "TH", "TJ", "TK", "TL", "TM", "TN", "TO", "TP", "TR", "TT", "TV", "TW", "TZ", "UA", "UG", "UM", "US",
    "UY", "UZ", "VA", "VC", "VE", "VG", "VI", "VN", "VU", "WF", "WS", "XT", "YE", "YT", "YU", "ZA", "ZM", "ZW",
};

namespace {

constexpr UiColor TEXT_BRIGHT = {230, 230, 230, 255};
constexpr UiColor TEXT_DIM = {115, 115, 115, 255};
constexpr UiColor ROW_SELECTED = {60, 80, 120, 255};
constexpr UiColor LIST_SHOWN = {40, 95, 110, 255};
constexpr UiColor LIST_SHOWN_TEXT = {255, 255, 255, 255};
constexpr UiColor STAR_ON = {255, 200, 40, 255};
constexpr UiColor STAR_OFF = {150, 150, 150, 255};
constexpr uint32_t MESSAGE_RED = 0xFF;
// A VXL map of 512 x 512 x 64 is a few MB; anything far larger is no map.
constexpr size_t MAP_FILE_MAX = 64u << 20;

const char* const WINDOW_TITLE = "Kestrava v" KESTRAVA_VERSION;
const char* const UPDATE_TITLE = "NEW CLIENT VERSION AVAILABLE!";
const char* const DISCONNECT_TITLE = "Disconnected from server";
const char* const QUIT_TITLE = "Quit the game?";
const char* const NO_ANSWER_TEXT = "no answer";
const char* const LIST_LABELS[BROWSER_LISTS] = {"All", "Favourites", "Recent"};
const char* const NO_FAVOURITES_TEXT = "No favourites yet: click the star of a server to keep it here";
const char* const NO_RECENT_TEXT = "No servers joined yet";

// A row of the favourite or recent list: the list's row of the server when it has one, else
// what was saved of it with the figure of its own ping.
struct SavedRow {
    ServerEntry entry;
    std::string address; // what a click joins
    int64_t joined;      // recent servers: when; 0 otherwise
    bool favourite;
    bool listed;         // the entry is the list's
};

// The browser's own state between frames; the kit's context is reset on every visit.
struct Browser {
    // The rows shown: indices into server_list.entries in their order, those matching the
    // search. Rebuilt only when the list or the search changed.
    std::vector<int> view;
    uint32_t view_generation = 0;
    size_t view_rows = 0;
    const ServerEntry* view_data = nullptr;
    std::string view_search;
    bool view_valid = false;
    std::string longest_mode; // the mode of the most characters among the rows, for its column

    std::string selected; // identifier of the selected row; empty: none (Enter takes the box)
    int selected_pos = -1;  // its place in view, -1 when it is not shown
    bool quit_asked = false;

    // The favourite or recent rows shown, made anew whenever asked (they are few), and the
    // list's rows by the key of their address, made again when the list changed.
    std::vector<SavedRow> saved;
    int view_list = BROWSER_LIST_ALL;
    std::unordered_map<std::string, int> listed;
    uint32_t listed_generation = 0;
    size_t listed_rows = 0;
    const ServerEntry* listed_data = nullptr;
    bool listed_valid = false;
    std::string joining_name; // the server being joined, for the recent list
};
Browser browser;

const char* const CONNECT_FAILED_TITLE = "Could not connect";
const char* const CONNECTING_TITLE = "Connecting";

// A text field of a row as a terminated string, whatever its bytes.
template <size_t N>
std::string field(const char (&text)[N]) {
    // strnlen stops at N, so an array filled to its last byte without a terminator is read whole
    // and not beyond. N comes from the array type; a plain pointer does not compile here.
    return std::string(text, strnlen(text, N));
}

// A null or empty name gives the bare window title. A long name is cut to fit the buffer by
// snprintf, which still terminates it.
void set_title(const char* name) {
    if (!menu_hooks.set_title)
        return;
    if (!name || !*name) {
        menu_hooks.set_title(WINDOW_TITLE);
        return;
    }
    char title[192];
    snprintf(title, sizeof(title), "%s - %s", WINDOW_TITLE, name);
    menu_hooks.set_title(title);
}

void play() {
    if (menu_hooks.play)
        menu_hooks.play();
}

int text_width(UiContext* ui, const char* text) {
    return ui->text_width(nullptr, text, -1);
}

// The layout body width of the current container.
int body_width(UiContext* ui) {
    return ui_get_current_container(ui)->body.w - 2 * ui->style->padding;
}

bool map_refused(const char* path) {
    log_warn("%s is no map file", path);
    center_message_show("Not a map file", 10, MESSAGE_RED);
    return false;
}

bool view_map(const char* path, size_t file_size) {
    // Checked before reading: a huge file is no map, and must not be read whole to learn it.
    if (file_size > MAP_FILE_MAX)
        return map_refused(path);
    size_t size = 0;
    char* data = file_try_load(path, &size);
    VoxelMap fresh = {};
    bool ok = data && size <= MAP_FILE_MAX && map_create(&fresh, 512, 512, 64, (const uint8_t*)data, (uint32_t)size);
    free(data);
    if (!ok) {
        // The map in place stays: a file that is no map must not leave half of one.
        map_free(&fresh);
        return map_refused(path);
    }
    {
        std::unique_lock<std::shared_mutex> guard(map_lock);
        map_free(&map_world);
        map_world = fresh;
    }
    chunk_rebuild_all();
    camera_mode = CAMERA_FIRST_PERSON;
    Player& local = players[local_player_id];
    local.pos[0] = 256;
    local.pos[1] = 63;
    local.pos[2] = 256;
    set_title(path);
    play();
    return true;
}

// Whether Enter on the box should try the text as a server rather than only filter by it:
// a text the connection takes, with a scheme, a port or a dotted host.
bool looks_like_address(const char* text) {
    char host[NETWORK_HOST_LENGTH + 1];
    int port = 0;
    if (!network_parse_address(text, host, &port))
        return false;
    return !strncmp(text, "vsk://", 6) || strchr(text, ':') || strchr(text, '.');
}

bool is_file(const char* text, size_t* size) {
    struct stat st;
    if (stat(text, &st) != 0 || !S_ISREG(st.st_mode))
        return false;
    *size = (size_t)st.st_size;
    return true;
}

// The news row: one column per item, the picture above its caption.
void news_row(UiContext* ui, int height, std::string* join_url, std::string* join_name) {
    // Bounded by the news array and by the widths array below, whichever is shorter.
    int count = std::min(news_count, std::min(NEWS_MAX, UI_MAX_WIDTHS));
    int fill = -1;
    ui_layout_row(ui, 1, &fill, (int)(0.3f * (float)height));
    ui_begin_panel(ui, "News");
    // What remains of the panel after the caption, the title and the gaps, counted in text
    // heights. A window 600 high gives a panel of 180; with text 16 high, 66 go to text and the
    // picture gets 114.
    int tile_height = (int)(0.3f * (float)height - 4.125f * (float)ui->text_height(nullptr));
    if (tile_height < 1)
        tile_height = 1;
    int widths[UI_MAX_WIDTHS];
    for (int i = 0; i < count; i++) {
        // tile_size is the width of a picture relative to its height: 2 with a height of 114 gives
        // 228. The clamp bounds what a news item can ask for, and a ratio of 0 still gets a column
        // one pixel wide.
        float tile = std::clamp(news_items[i].tile_size, 0.0f, 8.0f);
        widths[i] = std::max(1, (int)((float)tile_height * tile));
    }
    ui_layout_row(ui, count, widths, 0);
    for (int i = 0; i < count; i++) {
        const NewsItem& item = news_items[i];
        // The picture button has no label and captions may repeat, so the index keeps the widgets
        // of the tiles apart.
        ui_push_id(ui, &i, sizeof(i));
        ui_layout_begin_column(ui);
        ui_layout_row(ui, 1, &widths[i], tile_height);
        if (ui_button_ex(ui, nullptr, 32 + i, 0)) {
            std::string url = field(item.url);
            // A search that may only start at position 0 is a prefix test. A game address is
            // handed back to be joined after the frame; any other link opens at once.
            if (url.rfind("vsk://", 0) == 0) {
                *join_url = url;
                *join_name = field(item.caption);
            } else {
                url_open(url.c_str());
            }
        }
        ui_layout_row(ui, 1, &widths[i], 0);
        // The colour holds red in its low byte, then green, then blue: 0xFF8040 gives red 64,
        // green 128, blue 255. The top byte is ignored and the caption is drawn opaque.
        uint32_t c = (uint32_t)item.color;
        ui->style->colors[UI_COLOR_TEXT] = {(uint8_t)(c & 0xFF), (uint8_t)(c >> 8 & 0xFF), (uint8_t)(c >> 16 & 0xFF), 255};
        ui_label(ui, field(item.caption).c_str());
        ui->style->colors[UI_COLOR_TEXT] = MENU_TEXT;
        ui_layout_end_column(ui);
        ui_pop_id(ui);
    }
    ui_end_panel(ui);
}

const char* const COLUMN_LABELS[] = {"Players", "Name", "Map", "Mode", "Ping"};
const int COLUMNS[] = {SERVERLIST_PLAYERS, SERVERLIST_NAME, SERVERLIST_MAP, SERVERLIST_MODE, SERVERLIST_PING};
// The cells of a row; the time of joining is there in the recent list only.
enum RowCell { CELL_STAR, CELL_PLAYERS, CELL_FLAG, CELL_NAME, CELL_JOINED, CELL_MAP, CELL_MODE, CELL_PING, CELLS };
// The widest text of the joined cell.
const char* const JOINED_LONGEST = "13 days ago";

// The cells of a row for a panel of that width: players 0.12, name with the star and the
// flag 0.418, map 0.22, mode 0.117, ping the rest; mode and ping widen to show their longest
// text whole, at the name's cost, and the time of joining takes its room from the name and
// the map. A cell left out has width 0.
void row_widths(UiContext* ui, int panel_width, bool joined, int widths[CELLS]) {
    const UiStyle* style = ui->style;
    float w = (float)panel_width;
    int flag = style->size.y + 2 * style->padding;
    int cells = joined ? CELLS : CELLS - 1;
    int inner = panel_width - 2 * style->padding - (cells - 1) * style->spacing;
    int mode_need = std::max(text_width(ui, browser.longest_mode.c_str()), text_width(ui, "W")) + 2 * style->padding;
    int ping_need = text_width(ui, NO_ANSWER_TEXT) + 2 * style->padding;
    widths[CELL_STAR] = flag;
    widths[CELL_PLAYERS] = (int)(0.12f * w);
    widths[CELL_FLAG] = flag;
    widths[CELL_JOINED] = 0;
    widths[CELL_MAP] = (int)(0.22f * w);
    widths[CELL_MODE] = std::max((int)(0.117f * w), mode_need);
    int name = (int)(0.418f * w) - 2 * flag - 3 * style->spacing;
    if (joined) {
        // Half from the map, what the players can spare of a quarter, the rest from the name.
        int need = text_width(ui, JOINED_LONGEST) + 2 * style->padding;
        int players_need = text_width(ui, "32/32") + 2 * style->padding;
        int from_players = std::clamp(widths[CELL_PLAYERS] - players_need, 0, need / 4);
        int from_map = need / 2;
        widths[CELL_JOINED] = need;
        widths[CELL_PLAYERS] -= from_players;
        widths[CELL_MAP] -= from_map;
        name -= need - from_map - from_players + style->spacing;
    }
    auto others = [&] {
        int sum = 0;
        for (int c = 0; c < CELLS; c++)
            if (c != CELL_NAME && c != CELL_PING)
                sum += widths[c];
        return sum;
    };
    int ping = inner - others() - name;
    name -= std::max(0, ping_need - ping) + (widths[CELL_MODE] - (int)(0.117f * w));
    widths[CELL_NAME] = std::max(name, 1);
    widths[CELL_PING] = std::max(1, inner - others() - widths[CELL_NAME]);
}

// What a row shows besides its server.
struct RowMarks {
    const char* id;     // the row's widgets' ids are pushed from it
    bool selected;
    bool favourite;
    const char* joined; // the recent list's time of joining, else null
};

// One row of the table; true when one of its cells was clicked, *star when the star was
// (which joins nothing).
bool server_row(UiContext* ui, const ServerEntry& e, const int widths[CELLS], const RowMarks& marks, bool* star) {
    int layout[CELLS];
    int cells = 0;
    for (int c = 0; c < CELLS; c++)
        if (widths[c] > 0)
            layout[cells++] = widths[c];
    ui_layout_row(ui, cells, layout, 0);
    UiRect first = ui_layout_next(ui);
    if (marks.selected) {
        UiContainer* panel = ui_get_current_container(ui);
        int right = panel->body.x + panel->body.w - ui->style->padding;
        ui_draw_rect(ui, {first.x, first.y, right - first.x, first.h}, ROW_SELECTED);
    }
    ui_layout_set_next(ui, first, false);
    // Light text for rows with players and free slots, dim for empty, full and silent ones.
    bool bright = serverlist_row_bright(e) && e.ping != PING_NO_ANSWER;
    ui_push_id(ui, marks.id, (int)strlen(marks.id));
    char players[32], ping[16];
    if (e.current < 0)
        snprintf(players, sizeof(players), "-");
    else
        snprintf(players, sizeof(players), "%i/%i", (int)e.current, (int)e.max);
    if (e.ping == PING_NO_ANSWER)
        snprintf(ping, sizeof(ping), "%s", NO_ANSWER_TEXT);
    else if (e.ping < 0)
        snprintf(ping, sizeof(ping), "?");
    else
        snprintf(ping, sizeof(ping), "%ims", (int)e.ping);
    const int cell = UI_OPT_NOFRAME;
    bool clicked = false;
    UiStyle* style = ui->style;
    style->colors[UI_COLOR_TEXT] = marks.favourite ? STAR_ON : STAR_OFF;
    *star = ui_button_ex(ui, nullptr, marks.favourite ? SERVERLIST_ICON_STAR : SERVERLIST_ICON_STAR_EMPTY, cell) != 0;
    style->colors[UI_COLOR_TEXT] = bright ? TEXT_BRIGHT : TEXT_DIM;
    clicked |= ui_button_ex(ui, players, 0, cell | UI_OPT_ALIGNCENTER) != 0;
    clicked |= ui_button_ex(ui, nullptr, serverlist_flag_icon(field(e.country).c_str()), cell) != 0;
    clicked |= ui_button_ex(ui, field(e.name).c_str(), 0, cell) != 0;
    if (widths[CELL_JOINED] > 0)
        clicked |= ui_button_ex(ui, marks.joined ? marks.joined : "", 0, cell | UI_OPT_ALIGNCENTER) != 0;
    clicked |= ui_button_ex(ui, field(e.map).c_str(), 0, cell) != 0;
    clicked |= ui_button_ex(ui, field(e.gamemode).c_str(), 0, cell | UI_OPT_ALIGNCENTER) != 0;
    style->colors[UI_COLOR_TEXT] = serverlist_ping_color(e.ping, bright);
    clicked |= ui_button_ex(ui, ping, 0, cell | UI_OPT_ALIGNCENTER) != 0;
    style->colors[UI_COLOR_TEXT] = MENU_TEXT;
    ui_pop_id(ui);
    return clicked;
}

// Under server_list_lock: the list's rows by the key of their address.
void update_listed_locked() {
    const std::vector<ServerEntry>& entries = server_list.entries;
    if (browser.listed_valid && browser.listed_generation == server_list.generation &&
        browser.listed_rows == entries.size() && browser.listed_data == entries.data())
        return;
    browser.listed_valid = true;
    browser.listed_generation = server_list.generation;
    browser.listed_rows = entries.size();
    browser.listed_data = entries.data();
    browser.listed.clear();
    char key[sizeof(SavedServer::address)];
    for (size_t i = 0; i < entries.size(); i++)
        if (favourites_key(field(entries[i].identifier).c_str(), key, sizeof(key)))
            browser.listed.emplace(key, (int)i); // the first row of a server is the one shown
}

// Keeps the mode of the most characters for the mode column's width (the faces are of one
// width a character).
void note_mode(const char* mode, size_t size) {
    const size_t length = strnlen(mode, size);
    if (utf8_length(mode, length) > utf8_length(browser.longest_mode.data(), browser.longest_mode.size()))
        browser.longest_mode.assign(mode, length);
}

// Under server_list_lock: the favourite or recent rows that match the search, in the
// column's order when one was chosen, else in the list's own.
void update_saved_locked() {
    update_listed_locked();
    const SavedServers& store = favourites_store();
    bool recent = browser_list == BROWSER_LIST_RECENT;
    const std::vector<SavedServer>& list = recent ? store.recent : store.favourites;
    browser.saved.clear();
    browser.longest_mode.clear();
    for (const SavedServer& s : list) {
        SavedRow row = {};
        row.address = s.address;
        row.joined = recent ? s.joined : 0;
        row.favourite = !recent || favourites_find(store.favourites, s.address);
        auto at = browser.listed.find(s.address);
        row.listed = at != browser.listed.end();
        if (row.listed) {
            row.entry = server_list.entries[(size_t)at->second];
        } else {
            // A server joined by a typed address may have no name: its address stands in.
            row.entry.current = -1;
            snprintf(row.entry.name, sizeof(row.entry.name), "%s", s.name[0] ? s.name : s.address);
            snprintf(row.entry.identifier, sizeof(row.entry.identifier), "%s", s.address);
            row.entry.ping = serverlist_direct_ping_locked(s.address);
        }
        if (!serverlist_row_matches(row.entry, search_text))
            continue;
        note_mode(row.entry.gamemode, sizeof(row.entry.gamemode));
        browser.saved.push_back(row);
    }
    if (server_list.sort_column != SERVERLIST_DEFAULT) {
        int column = server_list.sort_column;
        bool reversed = server_list.sort_reversed;
        std::stable_sort(browser.saved.begin(), browser.saved.end(), [&](const SavedRow& a, const SavedRow& b) {
            return serverlist_column_before(a.entry, b.entry, column, reversed);
        });
    }
    browser.selected_pos = -1;
    for (size_t i = 0; i < browser.saved.size() && !browser.selected.empty(); i++)
        if (browser.saved[i].address == browser.selected) {
            browser.selected_pos = (int)i;
            break;
        }
}

// Under server_list_lock: the rows shown, again only when the list or the search changed.
void update_view_locked() {
    if (browser.view_list != browser_list) {
        browser.view_list = browser_list;
        browser.view_valid = false;
        browser.selected.clear();
    }
    if (browser_list != BROWSER_LIST_ALL) {
        if (browser.view_search != search_text)
            browser.selected.clear();
        browser.view_search = search_text;
        browser.view_valid = false; // the list's rows are looked at again when it is back
        update_saved_locked();
        return;
    }
    const std::vector<ServerEntry>& entries = server_list.entries;
    if (browser.view_valid && browser.view_generation == server_list.generation &&
        browser.view_rows == entries.size() && browser.view_data == entries.data() && browser.view_search == search_text)
        return;
    if (browser.view_search != search_text)
        browser.selected.clear(); // a new search: Enter takes the box again
    browser.view_valid = true;
    browser.view_generation = server_list.generation;
    browser.view_rows = entries.size();
    browser.view_data = entries.data();
    browser.view_search = search_text;
    browser.view.clear();
    browser.selected_pos = -1;
    browser.longest_mode.clear();
    for (size_t i = 0; i < entries.size(); i++) {
        const ServerEntry& e = entries[i];
        note_mode(e.gamemode, sizeof(e.gamemode));
        if (!serverlist_row_matches(e, search_text))
            continue;
        if (!browser.selected.empty() && browser.selected_pos < 0 && browser.selected == field(e.identifier))
            browser.selected_pos = (int)browser.view.size();
        browser.view.push_back((int)i);
    }
}

// Under server_list_lock, after update_view_locked: the rows shown, by place.
int shown_count() {
    return (int)(browser_list == BROWSER_LIST_ALL ? browser.view.size() : browser.saved.size());
}
const ServerEntry& shown_entry(int pos) {
    if (browser_list != BROWSER_LIST_ALL)
        return browser.saved[(size_t)pos].entry;
    return server_list.entries[(size_t)browser.view[(size_t)pos]];
}
std::string shown_address(int pos) {
    if (browser_list != BROWSER_LIST_ALL)
        return browser.saved[(size_t)pos].address;
    return field(shown_entry(pos).identifier);
}

// Row geometry of the table panel: a row's height and the step from one row to the next.
int row_height(UiContext* ui) {
    return ui->style->size.y + 2 * ui->style->padding;
}
int row_step(UiContext* ui) {
    return row_height(ui) + ui->style->spacing;
}

// Keeps the row at pos of the panel in view, scrolling as little as possible.
void scroll_to_row(UiContext* ui, UiContainer* panel, int pos) {
    int top = ui->style->padding + pos * row_step(ui);
    int bottom = top + row_height(ui);
    if (top < panel->scroll.y)
        panel->scroll.y = top - ui->style->padding;
    else if (bottom > panel->scroll.y + panel->body.h)
        panel->scroll.y = bottom + ui->style->padding - panel->body.h;
    panel->scroll.y = std::max(panel->scroll.y, 0);
}

void select_row_locked(UiContext* ui, UiContainer* panel, int pos) {
    int count = shown_count();
    if (count == 0)
        return;
    pos = std::clamp(pos, 0, count - 1);
    browser.selected_pos = pos;
    browser.selected = shown_address(pos);
    scroll_to_row(ui, panel, pos);
}

// Up and Down select a row (Up above the first gives the box back), Page Up and Down and
// Home and End scroll the table, moving the selection along when there is one.
void table_keys_locked(UiContext* ui, UiContainer* panel) {
    int keys = ui->key_pressed;
    int count = shown_count();
    int pos = browser.selected_pos;
    int page = std::max(1, panel->body.h / row_step(ui) - 1);
    if (keys & UI_KEY_DOWN)
        select_row_locked(ui, panel, pos < 0 ? 0 : pos + 1);
    if (keys & UI_KEY_UP) {
        if (pos <= 0) {
            browser.selected.clear();
            browser.selected_pos = -1;
        } else {
            select_row_locked(ui, panel, pos - 1);
        }
    }
    int content = count * row_step(ui) + ui->style->padding;
    if (keys & (UI_KEY_PAGEDOWN | UI_KEY_PAGEUP)) {
        int sign = keys & UI_KEY_PAGEDOWN ? 1 : -1;
        if (pos >= 0)
            select_row_locked(ui, panel, pos + sign * page);
        else
            panel->scroll.y = std::clamp(panel->scroll.y + sign * page * row_step(ui), 0, std::max(0, content - panel->body.h));
    }
    if (keys & UI_KEY_HOME) {
        panel->scroll.y = 0;
        if (pos >= 0)
            select_row_locked(ui, panel, 0);
    }
    if (keys & UI_KEY_END) {
        panel->scroll.y = std::max(0, content - panel->body.h);
        if (pos >= 0)
            select_row_locked(ui, panel, count - 1);
    }
}

// Centred lines of a text broken at spaces to the width of the current container: two
// lines of about equal length where two do, else as much on each line as fits.
void centered_text(UiContext* ui, const char* text) {
    int width = std::max(1, body_width(ui) - 2 * ui->style->padding);
    int fill = -1;
    std::vector<std::string> lines;
    std::string rest = text;
    if (text_width(ui, text) > width) {
        size_t best = std::string::npos;
        int best_width = width + 1;
        for (size_t at = rest.find(' '); at != std::string::npos; at = rest.find(' ', at + 1)) {
            int w = std::max(text_width(ui, rest.substr(0, at).c_str()), text_width(ui, rest.substr(at + 1).c_str()));
            if (w < best_width) {
                best_width = w;
                best = at;
            }
        }
        if (best != std::string::npos) {
            lines = {rest.substr(0, best), rest.substr(best + 1)};
            rest.clear();
        }
    }
    while (!rest.empty()) {
        size_t cut = rest.size();
        while (cut > 0 && text_width(ui, rest.substr(0, cut).c_str()) > width) {
            size_t space = rest.rfind(' ', cut - 1);
            if (space == std::string::npos || space == 0)
                break;
            cut = space;
        }
        lines.push_back(rest.substr(0, cut));
        rest.erase(0, cut);
        while (!rest.empty() && rest[0] == ' ')
            rest.erase(0, 1);
    }
    for (const std::string& line : lines) {
        ui_layout_row(ui, 1, &fill, 0);
        ui_button_ex(ui, line.c_str(), 0, UI_OPT_ALIGNCENTER | UI_OPT_NOFRAME | UI_OPT_NOINTERACT);
    }
}

// The state line, and for a failed list a "Retry" button under it; true when it was clicked.
bool state_block(UiContext* ui, const char* text, bool retry) {
    centered_text(ui, text);
    int state = serverlist_status.state;
    if (!retry || (state != SERVERLIST_UNREACHABLE && state != SERVERLIST_NOT_A_LIST))
        return false;
    int button = 2 * text_width(ui, "Retry");
    int widths[3] = {std::max(0, (body_width(ui) - button) / 2 - ui->style->spacing), button, -1};
    ui_layout_row(ui, 3, widths, 0);
    ui_layout_next(ui);
    bool clicked = ui_button_ex(ui, "Retry", 0, UI_OPT_ALIGNCENTER) != 0;
    ui_layout_next(ui);
    return clicked;
}

struct Picked {
    std::string url, name; // a row or a news tile to join
    bool typed = false;    // the box's text
    bool retry = false;
    std::string star, star_name; // a star clicked: the server's address and name
    bool star_listed = false;    // the list has the server (and pings it)
};

// The tabs of the lists above the table: the one shown lit and inert (not in the yellow of
// the screen's own tab, which names the screen).
void list_tabs(UiContext* ui) {
    int widths[BROWSER_LISTS + 1];
    for (int i = 0; i < BROWSER_LISTS; i++)
        widths[i] = (int)(1.5f * (float)text_width(ui, LIST_LABELS[i]));
    widths[BROWSER_LISTS] = -1;
    ui_layout_row(ui, BROWSER_LISTS + 1, widths, 0);
    for (int i = 0; i < BROWSER_LISTS; i++) {
        if (i == browser_list) {
            UiColor button = ui->style->colors[UI_COLOR_BUTTON];
            ui->style->colors[UI_COLOR_BUTTON] = LIST_SHOWN;
            menu_button_colored(ui, LIST_LABELS[i], UI_OPT_ALIGNCENTER | UI_OPT_NOINTERACT, LIST_SHOWN_TEXT);
            ui->style->colors[UI_COLOR_BUTTON] = button;
        } else if (ui_button_ex(ui, LIST_LABELS[i], 0, UI_OPT_ALIGNCENTER)) {
            browser_list = i;
            // The tab turns inert and would keep the focus: typing goes to the box again.
            ui_set_focus(ui, 0);
        }
    }
    ui_layout_next(ui);
}

// Under server_list_lock: the line that says why the favourite or recent list shows what it
// does: nothing saved yet, nothing matching, or the list server failing (the rows then show
// only what was saved, with their own pings).
void saved_state_text(float now, char* out, size_t size) {
    const SavedServers& store = favourites_store();
    bool recent = browser_list == BROWSER_LIST_RECENT;
    int state = serverlist_status.state;
    out[0] = 0;
    if ((recent ? store.recent : store.favourites).empty())
        snprintf(out, size, "%s", recent ? NO_RECENT_TEXT : NO_FAVOURITES_TEXT);
    else if (browser.saved.empty())
        snprintf(out, size, "No server matches '%s'", search_text);
    else if (state == SERVERLIST_UNREACHABLE || state == SERVERLIST_NOT_A_LIST)
        serverlist_state_text(serverlist_status, 0, 0, search_text, now, out, size);
}

// The header's buttons over the cells they span; the time of joining orders the recent
// list as it was saved.
struct HeaderCell {
    const char* label;
    int column;
    int first, last; // cells
};
const HeaderCell HEADER_CELLS[] = {
    {"Players", SERVERLIST_PLAYERS, CELL_STAR, CELL_PLAYERS},
    {"Name", SERVERLIST_NAME, CELL_FLAG, CELL_NAME},
    {"Joined", SERVERLIST_DEFAULT, CELL_JOINED, CELL_JOINED},
    {"Map", SERVERLIST_MAP, CELL_MAP, CELL_MAP},
    {"Mode", SERVERLIST_MODE, CELL_MODE, CELL_MODE},
    {"Ping", SERVERLIST_PING, CELL_PING, CELL_PING},
};

void table_header(UiContext* ui, UiRect header, const int widths[CELLS]) {
    const int spacing = ui->style->spacing;
    int cell_x[CELLS];
    int x = header.x + ui->style->padding;
    for (int c = 0; c < CELLS; c++) {
        cell_x[c] = x;
        if (widths[c] > 0)
            x += widths[c] + spacing;
    }
    int sort_column;
    bool reversed;
    {
        std::lock_guard<std::mutex> guard(server_list_lock);
        sort_column = server_list.sort_column;
        reversed = server_list.sort_reversed;
    }
    for (const HeaderCell& h : HEADER_CELLS) {
        if (widths[h.first] <= 0)
            continue;
        char label[32];
        // Players and the time of joining run from most first, the others from least; "v" is
        // downwards.
        bool down = (h.column == SERVERLIST_PLAYERS || h.column == SERVERLIST_DEFAULT) != reversed;
        if (h.column == sort_column)
            snprintf(label, sizeof(label), "%s %s", h.label, down ? "v" : "^");
        else
            snprintf(label, sizeof(label), "%s", h.label);
        int w = cell_x[h.last] + widths[h.last] - cell_x[h.first];
        ui_layout_set_next(ui, {cell_x[h.first], header.y, w, header.h}, false);
        if (ui_button_ex(ui, label, 0, UI_OPT_ALIGNCENTER))
            serverlist_sort(h.column);
    }
}

// The column header (outside the panel, so it stays while the rows scroll) and the panel
// of rows, of which only those in view are laid out.
void server_table(UiContext* ui, float now, bool keys, Picked* picked) {
    int fill = -1;
    UiContainer* panel = ui_get_container(ui, "Servers");
    const bool saved = browser_list != BROWSER_LIST_ALL;
    char state[256 + sizeof(search_text)]; // "No server matches '...'" holds the whole search
    int shown;
    {
        std::lock_guard<std::mutex> guard(server_list_lock);
        update_view_locked();
        if (keys)
            table_keys_locked(ui, panel);
        shown = shown_count();
        if (saved)
            saved_state_text(now, state, sizeof(state));
        else
            serverlist_state_text(serverlist_status, (int)server_list.entries.size(), shown, search_text, now, state,
                                  sizeof(state));
    }
    bool rows_shown = shown > 0;
    // With rows below it the state stays above the header; without, it fills the table.
    if (rows_shown && state[0])
        picked->retry |= state_block(ui, state, true);

    ui_layout_row(ui, 1, &fill, 0);
    UiRect header = ui_layout_next(ui);
    int panel_width = panel->body.w > 0 ? panel->body.w : header.w;
    int widths[CELLS];
    row_widths(ui, panel_width, browser_list == BROWSER_LIST_RECENT, widths);
    table_header(ui, header, widths);

    ui_layout_row(ui, 1, &fill, -1);
    ui_begin_panel(ui, "Servers");
    UiContainer* body = ui_get_current_container(ui);
    if (!rows_shown) {
        // Nothing saved yet is no failure of the list.
        picked->retry |= state_block(ui, state, !saved || shown > 0);
    } else {
        // The ping thread adds and updates rows: hold the lock while they are read.
        std::lock_guard<std::mutex> guard(server_list_lock);
        update_view_locked();
        int count = shown_count();
        int step = row_step(ui);
        int first = std::clamp((body->scroll.y - ui->style->padding) / step, 0, count);
        int last = std::min(count, first + body->body.h / step + 2);
        const int spacing = ui->style->spacing;
        const SavedServers& store = favourites_store();
        int64_t wall = (int64_t)time(nullptr);
        // The rows out of view only take their room, in one cell each side.
        if (first > 0) {
            ui_layout_row(ui, 1, &fill, first * step - spacing);
            ui_layout_next(ui);
        }
        for (int pos = first; pos < last; pos++) {
            const ServerEntry& e = shown_entry(pos);
            std::string address = shown_address(pos);
            char joined[32] = "";
            RowMarks marks = {address.c_str(), pos == browser.selected_pos, false, nullptr};
            if (saved) {
                const SavedRow& row = browser.saved[(size_t)pos];
                marks.favourite = row.favourite;
                if (row.joined > 0) {
                    serverlist_joined_text(row.joined, wall, joined, sizeof(joined));
                    marks.joined = joined;
                }
            } else {
                marks.favourite = favourites_find(store.favourites, address.c_str()) != nullptr;
            }
            bool star = false;
            if (server_row(ui, e, widths, marks, &star) && picked->url.empty()) {
                picked->url = address;
                picked->name = field(e.name);
                browser.selected = picked->url;
                browser.selected_pos = pos;
            }
            if (star && picked->star.empty()) {
                picked->star = address;
                picked->star_name = field(e.name);
                picked->star_listed = !saved || browser.saved[(size_t)pos].listed;
            }
        }
        if (last < count) {
            ui_layout_row(ui, 1, &fill, (count - last) * step - spacing);
            ui_layout_next(ui);
        }
    }
    ui_end_panel(ui);
}

// A star clicked: the server joins or leaves the favourites, which are saved at once. A
// new favourite the list does not name is pinged on its own.
void toggle_star(const Picked& picked) {
    if (picked.star.empty())
        return;
    bool favourite = favourites_toggle(&favourites_store(), picked.star.c_str(), picked.star_name.c_str());
    favourites_store_save();
    if (favourite && !picked.star_listed)
        serverlist_ping_direct(picked.star.c_str());
}

// The saved servers are pinged on their own: the list may not name them, or not come.
void ping_saved() {
    const SavedServers& store = favourites_store();
    for (const std::vector<SavedServer>* list : {&store.favourites, &store.recent})
        for (const SavedServer& s : *list)
            serverlist_ping_direct(s.address);
}

// The list fetched anew, and the saved servers pinged again.
void refresh() {
    serverlist_refresh();
    ping_saved();
}

// The name the list gives a server, for a join that named none (a typed address).
std::string listed_name(const char* address) {
    char key[sizeof(SavedServer::address)];
    if (!favourites_key(address, key, sizeof(key)))
        return "";
    std::lock_guard<std::mutex> guard(server_list_lock);
    update_listed_locked();
    auto at = browser.listed.find(key);
    return at == browser.listed.end() ? "" : field(server_list.entries[(size_t)at->second].name);
}

// A dialog window that keeps its place and stays in front.
bool dialog_begin(UiContext* ui, const char* title, UiRect rect) {
    UiContainer* window = ui_get_container(ui, title);
    // Set on each frame, so the dialog follows a resized window and cannot stay where it was
    // dragged.
    window->rect = rect;
    ui_bring_to_front(ui, window);
    return ui_begin_window_ex(ui, title, rect, UI_OPT_NOCLOSE | UI_OPT_NORESIZE | UI_OPT_HOLDFOCUS) != 0;
}

void update_dialog(UiContext* ui, int width, float s) {
    // Sizes are given for a window 600 high and scaled by s. At 1600 x 1200 s is 2, so the dialog
    // is 700 wide and starts at (1600 - 700) / 2 = 450.
    UiRect rect = {(int)(((float)width - 350 * s) / 2), (int)(200 * s), (int)(350 * s), (int)(200 * s)};
    if (!dialog_begin(ui, UPDATE_TITLE, rect))
        return;
    std::string text = "Your game is outdated and should be updated immediately.\n\nHead over to " +
                       field(settings.download_url) + ".";
    int fill = -1;
    ui_layout_row(ui, 1, &fill, 0);
    ui_text(ui, text.c_str());
    int half = body_width(ui) / 2;
    int widths[2] = {half, -1};
    ui_layout_row(ui, 2, widths, 0);
    if (ui_button_ex(ui, "Go to website", 0, UI_OPT_ALIGNCENTER))
        url_open(field(settings.download_url).c_str());
    // Shown again only after the next check on entering the browser.
    if (ui_button_ex(ui, "Close", 0, UI_OPT_ALIGNCENTER))
        version_outdated = false;
    ui_end_window(ui);
}

void disconnect_dialog(UiContext* ui, int width, float s) {
    // A join that failed says so in its own words; a dropped game gives the server's reason.
    if (network_connect_error[0] && !strcmp(center_message.text, network_connect_error)) {
        UiRect rect = {(int)(((float)width - 360 * s) / 2), (int)(250 * s), (int)(360 * s), (int)(100 * s)};
        if (!dialog_begin(ui, CONNECT_FAILED_TITLE, rect))
            return;
        int fill = -1;
        ui_layout_row(ui, 1, &fill, 0);
        ui_text(ui, network_connect_error);
        ui_end_window(ui);
        return;
    }
    UiRect rect = {(int)(((float)width - 300 * s) / 2), (int)(250 * s), (int)(300 * s), (int)(100 * s)};
    if (!dialog_begin(ui, DISCONNECT_TITLE, rect))
        return;
    int widths[2] = {(int)(1.5f * (float)text_width(ui, "Reason:")), -1};
    ui_layout_row(ui, 2, widths, 0);
    ui_label(ui, "Reason:");
    ui_text(ui, field(center_message.text).c_str());
    ui_end_window(ui);
}

// "Quit the game?": Quit (or Enter) closes the window, Cancel (or Esc) goes back.
void quit_dialog(UiContext* ui, int width, float s, bool enter, bool escape) {
    // The title and one row of buttons, at any scale.
    int rect_h = ui->style->title_height + row_height(ui) + 2 * ui->style->padding + ui->style->spacing;
    UiRect rect = {(int)(((float)width - 260 * s) / 2), (int)(230 * s), (int)(260 * s), rect_h};
    bool quit = enter, cancel = escape;
    if (dialog_begin(ui, QUIT_TITLE, rect)) {
        int half = body_width(ui) / 2;
        int widths[2] = {half, -1};
        ui_layout_row(ui, 2, widths, 0);
        quit |= ui_button_ex(ui, "Quit", 0, UI_OPT_ALIGNCENTER) != 0;
        cancel |= ui_button_ex(ui, "Cancel", 0, UI_OPT_ALIGNCENTER) != 0;
        ui_end_window(ui);
    }
    if (quit) {
        browser.quit_asked = false;
        log_info("Quit from the server browser");
        if (browser_hooks.quit)
            browser_hooks.quit();
    } else if (cancel) {
        browser.quit_asked = false;
    }
}

// While a join is going on: where to, and a way to give it up.
void connecting_dialog(UiContext* ui, int width, float s) {
    if (!network_connect_pending())
        return;
    UiRect rect = {(int)(((float)width - 360 * s) / 2), (int)(250 * s), (int)(360 * s), (int)(100 * s)};
    if (!dialog_begin(ui, CONNECTING_TITLE, rect))
        return;
    char text[NETWORK_HOST_LENGTH + 32];
    snprintf(text, sizeof(text), "Connecting to %s", network_connect_target());
    int fill = -1;
    ui_layout_row(ui, 1, &fill, 0);
    ui_text(ui, text);
    int cancel_w = 3 * text_width(ui, "Cancel");
    int widths[2] = {std::max(1, body_width(ui) - cancel_w - ui->style->spacing), cancel_w};
    ui_layout_row(ui, 2, widths, 0);
    ui_layout_next(ui);
    if (ui_button_ex(ui, "Cancel", 0, UI_OPT_ALIGNCENTER)) {
        network_connect_cancel();
        set_title(nullptr);
    }
    ui_end_window(ui);
}

} // namespace

// The search returns the first code not below the one asked for, so equality must still be
// checked: "AB" lands on "AD" and gets 63. The end is tested before it is read, since "ZZ" lands
// past the last code.
int serverlist_flag_icon(const char* country) {
    if (!country)
        return 63;
    const char* const* end = country_codes + COUNTRY_CODES_COUNT;
    const char* const* at =
        std::lower_bound(country_codes, end, country, [](const char* a, const char* b) { return strcmp(a, b) < 0; });
    return at != end && !strcmp(*at, country) ? 64 + (int)(at - country_codes) : 63;
}

// An unknown (negative) count is bright as well: -1 and 5/32 are bright, 0/32 and 32/32 dim.
bool serverlist_row_bright(const ServerEntry& e) {
    return e.current != 0 && (e.current < e.max || e.current < 0);
}

UiColor serverlist_ping_color(int ping, bool bright) {
    uint8_t b = bright ? 255 : 127;
    // Tested first, because a negative ping would otherwise fall through to green.
    if (ping < 0)
        return bright ? TEXT_BRIGHT : TEXT_DIM;
    if (ping >= 200)
        return {b, 0, 0, 255};
    if (ping >= 110)
        return {b, b, 0, 255};
    return {0, b, 0, 255};
}

namespace {

char fold(char c) {
    return c >= 'A' && c <= 'Z' ? (char)(c - 'A' + 'a') : c;
}

// Whether text (already folded) is in the field, ASCII letters in either case.
template <size_t N>
bool field_holds(const char (&f)[N], const char* text, size_t length) {
    size_t n = strnlen(f, N);
    for (size_t at = 0; at + length <= n; at++) {
        size_t i = 0;
        while (i < length && fold(f[at + i]) == text[i])
            i++;
        if (i == length)
            return true;
    }
    return false;
}

} // namespace

bool serverlist_row_matches(const ServerEntry& e, const char* text) {
    if (!text || !*text)
        return true;
    char folded[sizeof(search_text)];
    size_t length = std::min(strlen(text), sizeof(folded) - 1);
    for (size_t i = 0; i < length; i++)
        folded[i] = fold(text[i]);
    folded[length] = 0;
    return field_holds(e.name, folded, length) || field_holds(e.identifier, folded, length) ||
           field_holds(e.map, folded, length) || field_holds(e.gamemode, folded, length);
}

void serverlist_count_label(int players, int servers, char* out, size_t size) {
    if (servers < 1)
        snprintf(out, size, "No servers");
    else
        snprintf(out, size, "%i player%s on %i server%s", players, players == 1 ? "" : "s", servers,
                 servers == 1 ? "" : "s");
}

void serverlist_state_text(const ServerlistStatus& status, int rows, int shown, const char* search, float now,
                           char* out, size_t size) {
    switch (status.state) {
    case SERVERLIST_FETCHING:
        snprintf(out, size, "Fetching servers... (%i s)", std::max(0, (int)(now - status.since)));
        return;
    case SERVERLIST_UNREACHABLE:
        snprintf(out, size, "Could not reach the server list (%s), retrying in %i s", status.reason,
                 std::max(1, (int)std::ceil(status.retry_at - now)));
        return;
    case SERVERLIST_NOT_A_LIST:
        snprintf(out, size, "The server list sent something that is not a list (%s)", status.reason);
        return;
    default:
        break;
    }
    if (rows == 0)
        snprintf(out, size, "No servers online");
    else if (shown == 0)
        snprintf(out, size, "No server matches '%s'", search ? search : "");
    else if (size > 0)
        out[0] = 0;
}

void serverlist_joined_text(int64_t joined, int64_t now, char* out, size_t size) {
    int64_t ago = std::max<int64_t>(0, now - joined);
    if (ago < 60) {
        snprintf(out, size, "just now");
    } else if (ago < 3600) {
        snprintf(out, size, "%i min ago", (int)(ago / 60));
    } else if (ago < 86400) {
        snprintf(out, size, "%i h ago", (int)(ago / 3600));
    } else if (ago < 14 * 86400) {
        int days = (int)(ago / 86400);
        snprintf(out, size, "%i day%s ago", days, days == 1 ? "" : "s");
    } else {
        time_t t = (time_t)joined;
        struct tm local;
        if (!localtime_r(&t, &local) || !strftime(out, size, "%Y-%m-%d", &local))
            snprintf(out, size, "long ago");
    }
}

void hud_serverlist_enter() {
    set_title(nullptr);
    if (commands_hooks.cursor_captured && commands_hooks.cursor_capture && commands_hooks.cursor_captured())
        commands_hooks.cursor_capture(false);
    search_text[0] = 0;
    browser = Browser{};
    refresh();
}

void hud_serverlist_build(UiContext* ui, int width, int height, float now) {
    float s = (float)height / 600.0f;
    Picked picked;
    bool join_pressed = false;
    // The quit prompt takes the keys while it asks; otherwise they work the box and table.
    const bool modal = browser.quit_asked;
    const bool enter = (ui->key_pressed & UI_KEY_RETURN) != 0;
    const bool escape = (ui->key_pressed & UI_KEY_ESCAPE) != 0;
    if (menu_window_begin(ui, width, height)) {
        char label[64];
        {
            std::lock_guard<std::mutex> guard(server_list_lock);
            serverlist_count_label(server_list.total_players, (int)server_list.entries.size(), label, sizeof(label));
        }
        menu_tab_row(ui, MENU_TAB_SERVERS, label);
        if (news_count > 0 && settings.show_news)
            news_row(ui, height, &picked.url, &picked.name);

        int join_w = 2 * text_width(ui, "Join"), refresh_w = (int)(1.6f * (float)text_width(ui, "Refresh"));
        int quit_w = (int)(1.6f * (float)text_width(ui, "Quit"));
        int box_w = std::max(1, body_width(ui) - join_w - refresh_w - quit_w - 3 * ui->style->spacing);
        int widths[4] = {box_w, join_w, refresh_w, quit_w};
        ui_layout_row(ui, 4, widths, 0);
        // Typing goes to the box without a click, and it has the keys back after a join.
        UiId box = ui_get_id(ui, "search", 6);
        if (!modal && ui->focus == 0)
            ui_set_focus(ui, box);
        else if (modal && ui->focus == box)
            ui_set_focus(ui, 0);
        // Enter is read below for the box and the table alike.
        ui_textbox_raw_chars(ui, search_text, sizeof(search_text), SEARCH_TEXT_LENGTH, box, ui_layout_next(ui), 0);
        join_pressed = ui_button_ex(ui, "Join", 16, UI_OPT_ALIGNCENTER) != 0;
        // A refresh keeps the search; one during a request drops it and asks again.
        if (ui_button_ex(ui, "Refresh", 17, UI_OPT_ALIGNCENTER))
            refresh();
        if (ui_button_ex(ui, "Quit", 0, UI_OPT_ALIGNCENTER))
            browser.quit_asked = true;

        list_tabs(ui);
        server_table(ui, now, !modal, &picked);
        ui_end_window(ui);
    }
    toggle_star(picked);
    if (picked.retry)
        refresh();
    if (version_outdated)
        update_dialog(ui, width, s);
    if (now - center_message.start < center_message.duration)
        disconnect_dialog(ui, width, s);
    connecting_dialog(ui, width, s);
    if (browser.quit_asked)
        quit_dialog(ui, width, s, modal && enter, modal && escape);
    else if (escape && network_connect_pending()) {
        // Esc gives up a join as its Cancel button does.
        network_connect_cancel();
        set_title(nullptr);
    }
    else if (escape)
        browser.quit_asked = true;
    if (modal)
        return;

    // Joined last: a join switches screens and connects, which the frame above must not see.
    if (picked.url.empty() && (enter || join_pressed) && browser.selected_pos >= 0) {
        std::lock_guard<std::mutex> guard(server_list_lock);
        update_view_locked();
        if (browser.selected_pos >= 0) {
            picked.url = shown_address(browser.selected_pos);
            picked.name = field(shown_entry(browser.selected_pos).name);
        }
    }
    if (!picked.url.empty()) {
        serverlist_join(picked.url.c_str(), picked.name.empty() ? nullptr : picked.name.c_str());
        return;
    }
    size_t size = 0;
    // Enter on a text that is no address and no file only filters.
    if (join_pressed || (enter && search_text[0] && (is_file(search_text, &size) || looks_like_address(search_text))))
        serverlist_join_typed(search_text);
}

bool serverlist_join_typed(const char* text) {
    if (!text || !*text)
        return false;
    size_t size = 0;
    if (is_file(text, &size))
        return view_map(text, size);
    return serverlist_join(text, nullptr);
}

bool serverlist_join(const char* address, const char* name) {
    if (!address || !*address)
        return false;
    if (!network_connect_start(address)) {
        log_warn("Not a server address: %s", address);
        return false;
    }
    if (!network_connect_pending()) {
        // Over before it began (no network): the dialog says so.
        center_message_show(network_connect_error, 10, MESSAGE_RED);
        return false;
    }
    // The last join's or game's message is old news now.
    center_message_show("", 0, 0);
    set_title(name);
    browser.joining_name = name ? name : "";
    return true;
}

void serverlist_connect_poll() {
    switch (network_connect_poll()) {
    case NETWORK_CONNECT_CONNECTED: {
        log_info("Joined %s", network_connect_target());
        std::string name = browser.joining_name.empty() ? listed_name(network_connect_target()) : browser.joining_name;
        favourites_joined(network_connect_target(), name.c_str());
        play();
        break;
    }
    case NETWORK_CONNECT_FAILED:
        set_title(nullptr);
        break;
    default:
        break;
    }
}
