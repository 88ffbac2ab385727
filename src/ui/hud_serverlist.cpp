#include "ui/hud_serverlist.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "core/config.h"
#include "core/file.h"
#include "core/log.h"
#include "core/url_open.h"
#include "game/camera.h"
#include "game/chat.h"
#include "game/player.h"
#include "net/network.h"
#include "net/serverlist.h"
#include "ui/commands.h"
#include "ui/menus.h"
#include "ui/ui.h"
#include "world/chunk.h"
#include "world/map.h"

char search_text[128];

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
constexpr uint32_t MESSAGE_RED = 0xFF;
// A VXL map of 512 x 512 x 64 is a few MB; anything far larger is no map.
constexpr size_t MAP_FILE_MAX = 64u << 20;

const char* const WINDOW_TITLE = "Kestrava v0.1.5";
const char* const UPDATE_TITLE = "NEW CLIENT VERSION AVAILABLE!";
const char* const DISCONNECT_TITLE = "Disconnected from server";
const char* const CONNECT_FAILED_TITLE = "Could not connect";
const char* const CONNECTING_TITLE = "Connecting";

// A text field of a row as a terminated string, whatever its bytes.
template <size_t N>
std::string field(const char (&text)[N]) {
    return std::string(text, strnlen(text, N));
}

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

bool view_map(const char* path) {
    size_t size = 0;
    char* data = file_try_load(path, &size);
    VoxelMap fresh = {};
    bool ok = data && size <= MAP_FILE_MAX && map_create(&fresh, 512, 512, 64, (const uint8_t*)data, (uint32_t)size);
    free(data);
    if (!ok) {
        // The map in place stays: a file that is no map must not leave half of one.
        map_free(&fresh);
        log_warn("%s is no map file", path);
        center_message_show("Not a map file", 10, MESSAGE_RED);
        return false;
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

// The news row: one column per item, the picture above its caption.
void news_row(UiContext* ui, int height, std::string* join_url, std::string* join_name) {
    int count = std::min(news_count, std::min(NEWS_MAX, UI_MAX_WIDTHS));
    int fill = -1;
    ui_layout_row(ui, 1, &fill, (int)(0.3f * (float)height));
    ui_begin_panel(ui, "News");
    int tile_height = (int)(0.3f * (float)height - 4.125f * (float)ui->text_height(nullptr));
    if (tile_height < 1)
        tile_height = 1;
    int widths[UI_MAX_WIDTHS];
    for (int i = 0; i < count; i++) {
        float tile = std::clamp(news_items[i].tile_size, 0.0f, 8.0f);
        widths[i] = std::max(1, (int)((float)tile_height * tile));
    }
    ui_layout_row(ui, count, widths, 0);
    for (int i = 0; i < count; i++) {
        const NewsItem& item = news_items[i];
        ui_push_id(ui, &i, sizeof(i));
        ui_layout_begin_column(ui);
        ui_layout_row(ui, 1, &widths[i], tile_height);
        if (ui_button_ex(ui, nullptr, 32 + i, 0)) {
            std::string url = field(item.url);
            if (url.rfind("vsk://", 0) == 0) {
                *join_url = url;
                *join_name = field(item.caption);
            } else {
                url_open(url.c_str());
            }
        }
        ui_layout_row(ui, 1, &widths[i], 0);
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

// One row of the table; true when one of its cells was clicked.
bool server_row(UiContext* ui, const ServerEntry& e, int panel_width) {
    UiStyle* style = ui->style;
    int flag = style->size.y + 2 * style->padding;
    int widths[6] = {
        (int)(0.12f * (float)panel_width),
        flag,
        (int)(0.418f * (float)panel_width) - flag - 2 * style->spacing,
        (int)(0.22f * (float)panel_width),
        (int)(0.117f * (float)panel_width),
        -1,
    };
    ui_layout_row(ui, 6, widths, 0);
    // A row scrolled out of view only takes its place: no text is measured for it.
    UiRect first = ui_layout_next(ui);
    if (ui_check_clip(ui, first) == 2) {
        for (int i = 1; i < 6; i++)
            ui_layout_next(ui);
        return false;
    }
    ui_layout_set_next(ui, first, false);
    bool bright = serverlist_row_bright(e);
    UiColor text = bright ? TEXT_BRIGHT : TEXT_DIM;
    std::string identifier = field(e.identifier);
    ui_push_id(ui, identifier.data(), (int)identifier.size());
    char players[32], ping[16];
    if (e.current < 0)
        snprintf(players, sizeof(players), "-");
    else
        snprintf(players, sizeof(players), "%i/%i", (int)e.current, (int)e.max);
    if (e.ping < 0)
        snprintf(ping, sizeof(ping), "?");
    else
        snprintf(ping, sizeof(ping), "%ims", (int)e.ping);
    const int cell = UI_OPT_NOFRAME;
    bool clicked = false;
    style->colors[UI_COLOR_TEXT] = text;
    clicked |= ui_button_ex(ui, players, 0, cell | UI_OPT_ALIGNCENTER) != 0;
    clicked |= ui_button_ex(ui, nullptr, serverlist_flag_icon(field(e.country).c_str()), cell) != 0;
    clicked |= ui_button_ex(ui, field(e.name).c_str(), 0, cell) != 0;
    clicked |= ui_button_ex(ui, field(e.map).c_str(), 0, cell) != 0;
    clicked |= ui_button_ex(ui, field(e.gamemode).c_str(), 0, cell | UI_OPT_ALIGNCENTER) != 0;
    style->colors[UI_COLOR_TEXT] = serverlist_ping_color(e.ping, bright);
    clicked |= ui_button_ex(ui, ping, 0, cell | UI_OPT_ALIGNCENTER) != 0;
    style->colors[UI_COLOR_TEXT] = MENU_TEXT;
    ui_pop_id(ui);
    return clicked;
}

void server_table(UiContext* ui, std::string* join_url, std::string* join_name) {
    int fill = -1;
    ui_layout_row(ui, 1, &fill, -1);
    ui_begin_panel(ui, "Servers");
    int panel_width = ui_get_current_container(ui)->body.w;
    int header[5] = {
        (int)(0.12f * (float)panel_width),
        (int)(0.418f * (float)panel_width),
        (int)(0.22f * (float)panel_width),
        (int)(0.117f * (float)panel_width),
        -1,
    };
    ui_layout_row(ui, 5, header, 0);
    for (int i = 0; i < 5; i++) {
        if (ui_button_ex(ui, COLUMN_LABELS[i], 0, UI_OPT_ALIGNCENTER))
            serverlist_sort(COLUMNS[i]);
    }
    {
        // The ping thread adds and updates rows: hold the lock while they are read.
        std::lock_guard<std::mutex> guard(server_list_lock);
        if (server_list.entries.empty()) {
            ui_layout_row(ui, 1, &fill, 0);
            ui_button_ex(ui, "Fetching servers...", 0, UI_OPT_ALIGNCENTER | UI_OPT_NOFRAME | UI_OPT_NOINTERACT);
        }
        for (const ServerEntry& e : server_list.entries) {
            if (!serverlist_row_matches(e, search_text))
                continue;
            if (server_row(ui, e, panel_width)) {
                *join_url = field(e.identifier);
                *join_name = field(e.name);
                break;
            }
        }
    }
    ui_end_panel(ui);
}

// A dialog window that keeps its place and stays in front.
bool dialog_begin(UiContext* ui, const char* title, UiRect rect) {
    UiContainer* window = ui_get_container(ui, title);
    window->rect = rect;
    ui_bring_to_front(ui, window);
    return ui_begin_window_ex(ui, title, rect, UI_OPT_NOCLOSE | UI_OPT_NORESIZE | UI_OPT_HOLDFOCUS) != 0;
}

void update_dialog(UiContext* ui, int width, float s) {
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

int serverlist_flag_icon(const char* country) {
    if (!country)
        return 63;
    const char* const* end = country_codes + COUNTRY_CODES_COUNT;
    const char* const* at =
        std::lower_bound(country_codes, end, country, [](const char* a, const char* b) { return strcmp(a, b) < 0; });
    return at != end && !strcmp(*at, country) ? 64 + (int)(at - country_codes) : 63;
}

bool serverlist_row_bright(const ServerEntry& e) {
    return e.current != 0 && (e.current < e.max || e.current < 0);
}

UiColor serverlist_ping_color(int ping, bool bright) {
    uint8_t b = bright ? 255 : 127;
    if (ping < 0)
        return bright ? TEXT_BRIGHT : TEXT_DIM;
    if (ping >= 200)
        return {b, 0, 0, 255};
    if (ping >= 110)
        return {b, b, 0, 255};
    return {0, b, 0, 255};
}

bool serverlist_row_matches(const ServerEntry& e, const char* text) {
    if (!text || !*text)
        return true;
    for (const std::string& f : {field(e.name), field(e.identifier), field(e.map), field(e.gamemode)})
        if (f.find(text) != std::string::npos)
            return true;
    return false;
}

void hud_serverlist_enter() {
    set_title(nullptr);
    if (commands_hooks.cursor_captured && commands_hooks.cursor_capture && commands_hooks.cursor_captured())
        commands_hooks.cursor_capture(false);
    search_text[0] = 0;
    serverlist_refresh();
}

void hud_serverlist_build(UiContext* ui, int width, int height, float now) {
    float s = (float)height / 600.0f;
    std::string join_url, join_name;
    bool join_box = false;
    if (menu_window_begin(ui, width, height)) {
        char label[64];
        {
            std::lock_guard<std::mutex> guard(server_list_lock);
            int count = (int)server_list.entries.size();
            if (count < 1)
                snprintf(label, sizeof(label), "No servers");
            else
                snprintf(label, sizeof(label), "%i players on %i servers", server_list.total_players, count);
        }
        menu_tab_row(ui, MENU_TAB_SERVERS, label);
        if (news_count > 0 && settings.show_news)
            news_row(ui, height, &join_url, &join_name);

        int join_w = 2 * text_width(ui, "Join"), refresh_w = (int)(1.6f * (float)text_width(ui, "Refresh"));
        int widths[3] = {std::max(1, body_width(ui) - join_w - refresh_w - 2 * ui->style->spacing), join_w, refresh_w};
        ui_layout_row(ui, 3, widths, 0);
        if (ui_textbox(ui, search_text, sizeof(search_text)) & UI_RES_SUBMIT)
            join_box = true;
        if (ui_button_ex(ui, "Join", 16, UI_OPT_ALIGNCENTER))
            join_box = true;
        if (ui_button_ex(ui, "Refresh", 17, UI_OPT_ALIGNCENTER) && !serverlist_fetching())
            hud_serverlist_enter();

        server_table(ui, &join_url, &join_name);
        ui_end_window(ui);
    }
    if (version_outdated)
        update_dialog(ui, width, s);
    if (now - center_message.start < center_message.duration)
        disconnect_dialog(ui, width, s);
    connecting_dialog(ui, width, s);
    // Joined last: a join switches screens and connects, which the frame above must not see.
    if (join_box)
        serverlist_join(search_text, nullptr);
    else if (!join_url.empty())
        serverlist_join(join_url.c_str(), join_name.empty() ? nullptr : join_name.c_str());
}

bool serverlist_join(const char* address, const char* name) {
    if (!address || !*address)
        return false;
    struct stat st;
    if (stat(address, &st) == 0 && S_ISREG(st.st_mode))
        return view_map(address);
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
    return true;
}

void serverlist_connect_poll() {
    switch (network_connect_poll()) {
    case NETWORK_CONNECT_CONNECTED:
        log_info("Joined %s", network_connect_target());
        play();
        break;
    case NETWORK_CONNECT_FAILED:
        set_title(nullptr);
        break;
    default:
        break;
    }
}
