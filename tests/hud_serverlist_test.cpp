// The server browser without a display: rows put into the server list directly, the screen's
// text, colours and icons read from the command list.
#include "menu_helpers.h"

#include <atomic>
#include <mutex>
#include <thread>

#include <shared_mutex>

#include "core/clock.h"
#include "game/camera.h"
#include "game/chat.h"
#include "game/player.h"
#include "net/favourites.h"
#include "net/network.h"
#include "world/chunk.h"
#include "world/map.h"
#include "world/mapgen.h"
#include "net/serverlist.h"
#include "ui/hud_serverlist.h"
#include "web_helpers.h"

using namespace menu_helpers;

namespace {

// Both the clock source and the build callback read this, so moving it forward ages the messages
// and the screen together. Nothing sets it back between tests; a test may rely only on
// differences, not on the start value.
float fake_now = 100;

// The default identifier is "id-" plus the name, so rows with different names also differ in
// identifier. A ping of -1 is the unmeasured case, drawn as "?". snprintf cuts text that is too
// long and still terminates it.
ServerEntry row(const char* name, int current, int max, int ping = -1, const char* country = "DE",
                const char* identifier = nullptr) {
    ServerEntry e = {};
    e.current = current;
    e.max = max;
    snprintf(e.name, sizeof(e.name), "%s", name);
    snprintf(e.map, sizeof(e.map), "map");
    snprintf(e.gamemode, sizeof(e.gamemode), "ctf");
    e.ping = ping;
    if (identifier)
        snprintf(e.identifier, sizeof(e.identifier), "%s", identifier);
    else
        snprintf(e.identifier, sizeof(e.identifier), "id-%s", name);
    snprintf(e.country, sizeof(e.country), "%s", country);
    return e;
}

class BrowserTest : public MenuScreenTest {
protected:
    void SetUp() override {
        MenuScreenTest::SetUp();
        clock_source = [] { return fake_now; };
        build = [](UiContext* ui, int w, int h) { hud_serverlist_build(ui, w, h, fake_now); };
        set_rows({});
        news_count = 0;
        version_outdated = false;
        center_message = CenterMessage{};
        search_text[0] = 0;
        settings.show_news = 1;
        // Nothing is fetched unless a test serves it.
        std::string nobody = "http://127.0.0.1:" + std::to_string(refused_port());
        snprintf(settings.serverlist_url, sizeof(settings.serverlist_url), "%s/serverlist.json", nobody.c_str());
        snprintf(settings.news_url, sizeof(settings.news_url), "%s", nobody.c_str());
        serverlist_status = ServerlistStatus{};
        serverlist_status.state = SERVERLIST_LISTED;
        browser_list = BROWSER_LIST_ALL;
        favourites_store_forget(); // the folder is this test's
        quits = 0;
        browser_hooks.quit = [] { quits++; };
        // A join the test begins must never ask the system's resolver (it is not on
        // loopback): names stay unknown.
        network_hooks.resolve = [](const char*, uint32_t*) { return false; };
    }

    void TearDown() override {
        network_connect_cancel();
        network_hooks.resolve = nullptr;
        set_rows({});
        favourites_store_forget();
        browser_list = BROWSER_LIST_ALL;
        clock_source = nullptr;
        browser_hooks = BrowserHooks{};
        MenuScreenTest::TearDown();
    }

    // The rows as given, in the default order of columns (no column chosen).
    static void set_rows(const std::vector<ServerEntry>& rows) {
        std::lock_guard<std::mutex> guard(server_list_lock);
        server_list.entries = rows;
        server_list.total_players = 0;
        server_list.sort_column = SERVERLIST_DEFAULT;
        server_list.sort_reversed = false;
        server_list.generation++;
        for (const ServerEntry& e : rows)
            server_list.total_players += e.current > 0 ? e.current : 0;
    }

    // The table's rows as drawn, top to bottom: the texts of the name column.
    std::vector<std::string> names_shown() {
        std::vector<std::string> names;
        int header_y = 1 << 20;
        for (const TextAt& t : texts())
            if (t.text.rfind("Players", 0) == 0)
                header_y = std::min(header_y, t.rect.y);
        for (const TextAt& t : texts())
            if (t.text.rfind("Server ", 0) == 0 && t.rect.y > header_y)
                names.push_back(t.text);
        return names;
    }

    // Whether the text is drawn whole: not cut by the clip of its cell.
    bool whole(const std::string& text) {
        UiCommand* cmd = nullptr;
        UiRect clip = {0, 0, 1 << 20, 1 << 20};
        while (ui_next_command(ctx, &cmd)) {
            if (cmd->type == UI_COMMAND_CLIP)
                clip = cmd->clip.rect;
            if (cmd->type == UI_COMMAND_TEXT && text == cmd->text.str) {
                int x = cmd->text.pos.x, w = text_width(nullptr, cmd->text.str, -1);
                return x >= clip.x && x + w <= clip.x + clip.w;
            }
        }
        return false;
    }

    // The rectangles drawn in a colour.
    std::vector<UiRect> rects_of(UiColor color) {
        std::vector<UiRect> out;
        UiCommand* cmd = nullptr;
        while (ui_next_command(ctx, &cmd))
            if (cmd->type == UI_COMMAND_RECT && same(cmd->rect.color, color))
                out.push_back(cmd->rect.rect);
        return out;
    }

    static inline int quits = 0;

    struct IconAt {
        int id;
        UiRect rect;
    };
    std::vector<IconAt> icons() {
        std::vector<IconAt> out;
        UiCommand* cmd = nullptr;
        // Walks the commands of the frame built last, so the icons come back in drawing order.
        while (ui_next_command(ctx, &cmd))
            if (cmd->type == UI_COMMAND_ICON)
                out.push_back({cmd->icon.id, cmd->icon.rect});
        return out;
    }

    // The star icon drawn in the row of a text; id -1 when there is none.
    IconAt star_beside(const std::string& text) {
        TextAt t = find(text);
        for (const IconAt& i : icons())
            if ((i.id == SERVERLIST_ICON_STAR || i.id == SERVERLIST_ICON_STAR_EMPTY) && i.rect.y <= t.rect.y + 8 &&
                t.rect.y + 8 < i.rect.y + i.rect.h)
                return i;
        return {-1, {0, 0, 0, 0}};
    }

    // The flag icon drawn in the row of a text.
    int flag_beside(const std::string& text) {
        TextAt t = find(text);
        // A point 8 pixels below the top of the text must fall inside the icon's height, top edge
        // included and bottom edge excluded. Ids below 63, such as the news tiles' 32 and 33, are
        // passed over.
        for (const IconAt& i : icons())
            if (i.id >= 63 && i.rect.y <= t.rect.y + 8 && t.rect.y + 8 < i.rect.y + i.rect.h)
                return i.id;
        return -1;
    }

    // Alpha is left out of the comparison.
    static bool same(UiColor a, UiColor b) { return a.r == b.r && a.g == b.g && a.b == b.b; }
};

// Dim is half of bright: 230 / 2 = 115. The ping colours halve the same way, 255 becoming 127.
const UiColor BRIGHT = {230, 230, 230, 255}, DIM = {115, 115, 115, 255};

TEST_F(BrowserTest, RowBrightnessPingColoursAndFlags) {
    struct Case {
        int current, max;
        bool bright;
    } rows[] = {{0, 32, false}, {5, 32, true}, {32, 32, false}, {-1, 32, true}, {40, 32, false}};
    // A row is dim when nobody is on it or no place is free, which includes 40 of 32. A count of
    // -1 is neither and stays bright.
    for (const Case& c : rows) {
        ServerEntry e = row("x", c.current, c.max);
        EXPECT_EQ(serverlist_row_bright(e), c.bright) << c.current << "/" << c.max;
    }
    // The values sit on both sides of each limit: green up to 109, yellow from 110 to 199, red
    // from 200. The -1 falls back to the plain text colours.
    struct Ping {
        int ping;
        UiColor bright, dim;
    } pings[] = {
        {0, {0, 255, 0, 255}, {0, 127, 0, 255}},       {109, {0, 255, 0, 255}, {0, 127, 0, 255}},
        {110, {255, 255, 0, 255}, {127, 127, 0, 255}}, {199, {255, 255, 0, 255}, {127, 127, 0, 255}},
        {200, {255, 0, 0, 255}, {127, 0, 0, 255}},     {-1, BRIGHT, DIM},
    };
    for (const Ping& p : pings) {
        EXPECT_TRUE(same(serverlist_ping_color(p.ping, true), p.bright)) << p.ping;
        EXPECT_TRUE(same(serverlist_ping_color(p.ping, false), p.dim)) << p.ping;
    }
    // Known codes map to 64 and up. An unknown code, an empty one and a lower-case "de" all give
    // 63, so the match is case-sensitive.
    struct Flag {
        const char* code;
        int icon;
    } flags[] = {{"AD", 64}, {"DE", 64 + 56}, {"LAN", 64 + 126}, {"ZW", 64 + 250}, {"ZZ", 63}, {"", 63}, {"de", 63}};
    for (const Flag& f : flags)
        EXPECT_EQ(serverlist_flag_icon(f.code), f.icon) << f.code;
    // Comparing neighbours with a strict "less than" proves the table sorted and free of
    // duplicates.
    for (int i = 1; i < COUNTRY_CODES_COUNT; i++)
        EXPECT_LT(strcmp(country_codes[i - 1], country_codes[i]), 0) << country_codes[i];

    // The same rules on screen: the players cell in the row's brightness, the ping in its colour.
    set_rows({row("empty", 0, 32, 109, "ZZ"), row("some", 5, 32, 110, "LAN"), row("full", 32, 32, 200, "US"),
              row("new", 3, 8, -1, "DE")});
    settle();
    EXPECT_TRUE(same(find("0/32").color, DIM));
    EXPECT_TRUE(same(find("5/32").color, BRIGHT));
    EXPECT_TRUE(same(find("32/32").color, DIM));
    // The row's brightness applies to the ping too: 109 is green but its row is empty, so it is
    // 127 green, while 110 stands in a row with free places and keeps the full 255.
    EXPECT_TRUE(same(find("109ms").color, UiColor{0, 127, 0, 255}));
    EXPECT_TRUE(same(find("110ms").color, UiColor{255, 255, 0, 255}));
    EXPECT_TRUE(same(find("200ms").color, UiColor{127, 0, 0, 255}));
    EXPECT_TRUE(same(find("?").color, BRIGHT));
    EXPECT_EQ(flag_beside("empty"), 63);
    EXPECT_EQ(flag_beside("some"), 64 + 126);
    EXPECT_EQ(flag_beside("new"), 64 + 56);
    // 0 + 5 + 32 + 3 = 40.
    EXPECT_TRUE(shows("40 players on 4 servers"));
}

TEST(BrowserText, StateLinesAndTheCountSayWhereTheListStands) {
    auto status = [](int state, float since, float retry_at, const char* reason) {
        ServerlistStatus s = {};
        s.state = state;
        s.since = since;
        s.retry_at = retry_at;
        snprintf(s.reason, sizeof(s.reason), "%s", reason);
        return s;
    };
    const struct {
        ServerlistStatus status;
        int rows, shown;
        const char* search;
        float now;
        const char* text;
    } cases[] = {
        {status(SERVERLIST_FETCHING, 10, 0, ""), 0, 0, "", 10.2f, "Fetching servers... (0 s)"},
        {status(SERVERLIST_FETCHING, 10, 0, ""), 3, 3, "", 17.9f, "Fetching servers... (7 s)"},
        {status(SERVERLIST_UNREACHABLE, 0, 14.2f, "connection refused"), 0, 0, "", 10, 
         "Could not reach the server list (connection refused), retrying in 5 s"},
        {status(SERVERLIST_UNREACHABLE, 0, 10.5f, "timed out"), 0, 0, "", 10.4f,
         "Could not reach the server list (timed out), retrying in 1 s"},
        {status(SERVERLIST_NOT_A_LIST, 0, 0, "HTTP 500"), 0, 0, "", 10,
         "The server list sent something that is not a list (HTTP 500)"},
        {status(SERVERLIST_NOT_A_LIST, 0, 0, "not JSON"), 2, 2, "", 10,
         "The server list sent something that is not a list (not JSON)"},
        {status(SERVERLIST_LISTED, 0, 0, ""), 0, 0, "", 10, "No servers online"},
        {status(SERVERLIST_LISTED, 0, 0, ""), 0, 0, "abc", 10, "No servers online"},
        {status(SERVERLIST_LISTED, 0, 0, ""), 5, 0, "Zulu", 10, "No server matches 'Zulu'"},
        {status(SERVERLIST_LISTED, 0, 0, ""), 5, 2, "a", 10, ""},
    };
    for (const auto& c : cases) {
        char text[256] = "unchanged";
        serverlist_state_text(c.status, c.rows, c.shown, c.search, c.now, text, sizeof(text));
        EXPECT_STREQ(text, c.text);
    }
    const struct {
        int players, servers;
        const char* text;
    } counts[] = {
        {0, 0, "No servers"}, {0, 1, "0 players on 1 server"}, {1, 1, "1 player on 1 server"},
        {2, 1, "2 players on 1 server"}, {1, 2, "1 player on 2 servers"}, {40, 4, "40 players on 4 servers"},
    };
    for (const auto& c : counts) {
        char text[64];
        serverlist_count_label(c.players, c.servers, text, sizeof(text));
        EXPECT_STREQ(text, c.text);
    }
}

TEST_F(BrowserTest, EachStateIsOnScreenAndAFailedListOffersRetry) {
    const struct {
        int state;
        const char* reason;
        const char* line;
        bool retry;
    } cases[] = {
        {SERVERLIST_FETCHING, "", "Fetching servers... (2 s)", false},
        {SERVERLIST_UNREACHABLE, "connection refused", "Could not reach the server list", true},
        {SERVERLIST_NOT_A_LIST, "HTTP 500", "The server list sent something that is not a list (HTTP 500)", true},
        {SERVERLIST_LISTED, "", "No servers online", false},
    };
    for (const auto& c : cases) {
        serverlist_status = ServerlistStatus{};
        serverlist_status.state = c.state;
        serverlist_status.since = fake_now - 2.5f;
        serverlist_status.retry_at = fake_now + 3;
        snprintf(serverlist_status.reason, sizeof(serverlist_status.reason), "%s", c.reason);
        settle();
        bool shown = false;
        for (const TextAt& t : texts())
            shown |= t.text.find(c.line) != std::string::npos;
        EXPECT_TRUE(shown) << c.line;
        EXPECT_EQ(shows("Retry"), c.retry) << c.line;
        EXPECT_FALSE(shows("Fetching servers...")) << "the old line for every state";
    }
    // Retry asks at once.
    serverlist_status.state = SERVERLIST_UNREACHABLE;
    click_on("Retry");
    EXPECT_EQ(serverlist_status.state, SERVERLIST_FETCHING);
    EXPECT_TRUE(serverlist_fetching());

    // Rows from the LAN while the list is still fetched: the rows and the state above them.
    set_rows({row("Server lan", 1, 8, 5, "LAN")});
    serverlist_status.state = SERVERLIST_FETCHING;
    serverlist_status.since = fake_now;
    settle();
    EXPECT_TRUE(shows("Server lan"));
    EXPECT_TRUE(shows("Fetching servers... (0 s)"));
    EXPECT_LT(find("Fetching servers... (0 s)").rect.y, find("Players").rect.y);
    EXPECT_TRUE(shows("1 player on 1 server"));

    // A search that matches nothing says so.
    serverlist_status.state = SERVERLIST_LISTED;
    type("zulu");
    settle();
    EXPECT_TRUE(shows("No server matches 'zulu'"));
}

TEST_F(BrowserTest, SearchIgnoresCaseAndEnterOnATextThatIsNoAddressOnlyFilters) {
    set_rows({row("Server Alpha 2.1", 1, 8), row("Server beta", 2, 8, -1, "DE", "vsk://127.2.1.9:1"),
              row("Server gamma", 3, 8)});
    settle();
    // No click: the box has the keys.
    type("ALPHA");
    settle();
    EXPECT_STREQ(search_text, "ALPHA");
    EXPECT_EQ(names_shown(), std::vector<std::string>{"Server Alpha 2.1"});
    press_key(UI_KEY_RETURN);
    frame();
    EXPECT_EQ(center_message.duration, 0) << "Enter on a text that is no address tried to join it";
    EXPECT_FALSE(shows("Disconnected from server"));
    for (int i = 0; i < 5; i++)
        press_key(UI_KEY_BACKSPACE);
    type("2.1");
    settle();
    EXPECT_EQ(names_shown(), (std::vector<std::string>{"Server Alpha 2.1", "Server beta"})) << "identifier holds 2.1";
    // Enter on a search word that is no address only filters: no join, no dialog.
    press_key(UI_KEY_RETURN);
    EXPECT_EQ(center_message.duration, 0);
    frame();
    EXPECT_FALSE(shows("Connecting"));
    type("X");
    settle();
    EXPECT_TRUE(names_shown().empty());
}

TEST_F(BrowserTest, TheKeyboardSelectsJoinsAndScrollsAndTheBoxKeepsTheKeys) {
    static std::vector<std::string> titles;
    titles.clear();
    menu_hooks.set_title = [](const char* t) { titles.push_back(t); };
    std::vector<ServerEntry> rows;
    for (int i = 0; i < 300; i++) {
        char name[32];
        snprintf(name, sizeof(name), "Server %03d", i);
        // Loopback addresses, one port a row; the test has no network, so a join ends at once
        // and its message names the row joined.
        char address[32];
        snprintf(address, sizeof(address), "vsk://127.0.0.1:%d", 42000 + 2 * i); // no "001" in them
        rows.push_back(row(name, 300 - i, 400, -1, "DE", address));
    }
    set_rows(rows);
    settle();
    EXPECT_EQ(names_shown().front(), "Server 000");
    EXPECT_TRUE(rects_of({60, 80, 120, 255}).empty()) << "a row selected before any key";

    // Down selects the first row, then the next, shown highlighted; Enter joins it.
    press_key(UI_KEY_DOWN);
    press_key(UI_KEY_DOWN);
    frame();
    std::vector<UiRect> marked = rects_of({60, 80, 120, 255});
    ASSERT_EQ(marked.size(), 1u);
    TextAt second = find("Server 001");
    EXPECT_TRUE(second.rect.y >= marked[0].y && second.rect.y + 16 <= marked[0].y + marked[0].h);
    press_key(UI_KEY_RETURN);
    EXPECT_NE(strstr(center_message.text, "vsk://127.0.0.1:42002"), nullptr) << center_message.text;
    // It fails (no such server); the box still takes what is typed.
    type("001");
    settle();
    EXPECT_STREQ(search_text, "001");
    EXPECT_EQ(names_shown(), std::vector<std::string>{"Server 001"});
    EXPECT_TRUE(rects_of({60, 80, 120, 255}).empty()) << "a new search starts without a selection";
    for (int i = 0; i < 3; i++)
        press_key(UI_KEY_BACKSPACE);
    settle();

    // Page Down and End scroll the rows under a header that stays; Home goes back.
    int header_y = find("Players").rect.y;
    press_key(UI_KEY_PAGEDOWN);
    settle();
    std::vector<std::string> paged = names_shown();
    ASSERT_FALSE(paged.empty());
    EXPECT_GT(paged.front(), "Server 010");
    EXPECT_EQ(find("Players").rect.y, header_y);
    press_key(UI_KEY_END);
    settle();
    EXPECT_EQ(names_shown().back(), "Server 299");
    EXPECT_EQ(find("Players").rect.y, header_y);
    EXPECT_TRUE(shows("Players")) << "the header scrolled away";
    press_key(UI_KEY_HOME);
    settle();
    EXPECT_EQ(names_shown().front(), "Server 000");
    // Up from the first row gives Enter back to the box; with a selection, End moves it.
    press_key(UI_KEY_DOWN);
    press_key(UI_KEY_END);
    settle();
    marked = rects_of({60, 80, 120, 255});
    ASSERT_EQ(marked.size(), 1u);
    TextAt last = find("Server 299");
    EXPECT_TRUE(last.rect.y >= marked[0].y && last.rect.y < marked[0].y + marked[0].h);
    press_key(UI_KEY_HOME);
    press_key(UI_KEY_UP);
    settle();
    EXPECT_TRUE(rects_of({60, 80, 120, 255}).empty());
    titles.clear();
    press_key(UI_KEY_RETURN);
    EXPECT_TRUE(titles.empty()) << "Enter with no row and no text joined something";
}

TEST_F(BrowserTest, QuitAsksFirstAndClosesTheWindowThroughTheHook) {
    set_rows({row("Server a", 1, 8)});
    settle();
    EXPECT_FALSE(shows("Quit the game?"));
    click_on("Quit");
    settle();
    EXPECT_TRUE(shows("Quit the game?"));
    EXPECT_TRUE(shows("Cancel"));
    click_on("Cancel");
    settle();
    EXPECT_FALSE(shows("Quit the game?"));
    EXPECT_EQ(quits, 0);

    // Esc asks, Esc again takes it back; the box takes no keys meanwhile.
    press_key(UI_KEY_ESCAPE);
    settle();
    EXPECT_TRUE(shows("Quit the game?"));
    type("abc");
    EXPECT_STREQ(search_text, "");
    press_key(UI_KEY_ESCAPE);
    settle();
    EXPECT_FALSE(shows("Quit the game?"));
    EXPECT_EQ(quits, 0);
    // Esc then Enter quits; so does the dialog's button.
    press_key(UI_KEY_ESCAPE);
    press_key(UI_KEY_RETURN);
    EXPECT_EQ(quits, 1);
    press_key(UI_KEY_ESCAPE);
    settle();
    click_on("Quit", 1);
    EXPECT_EQ(quits, 2);
}

TEST_F(BrowserTest, ASecondClickReversesAColumnAndTheArrowShowsWhichWay) {
    set_rows({row("Server b", 2, 8, 90), row("Server c", 3, 8, PING_NO_ANSWER), row("Server a", 1, 8, 30),
              row("Server d", 0, 8, PING_UNMEASURED)});
    using Names = std::vector<std::string>;
    click_on("Name");
    settle();
    EXPECT_TRUE(shows("Name ^"));
    EXPECT_EQ(names_shown(), (Names{"Server a", "Server b", "Server c", "Server d"}));
    click_on("Name ^");
    settle();
    EXPECT_TRUE(shows("Name v"));
    EXPECT_EQ(names_shown(), (Names{"Server d", "Server c", "Server b", "Server a"}));
    click_on("Ping");
    settle();
    EXPECT_TRUE(shows("Ping ^"));
    EXPECT_TRUE(shows("Name"));
    EXPECT_EQ(names_shown(), (Names{"Server a", "Server b", "Server d", "Server c"}));
    click_on("Ping ^");
    settle();
    EXPECT_EQ(names_shown(), (Names{"Server b", "Server a", "Server d", "Server c"}));
    // A ping reply keeps the order chosen.
    serverlist_ping_result(nullptr, 0.5f, "id-Server d");
    settle();
    EXPECT_EQ(names_shown(), (Names{"Server d", "Server b", "Server a", "Server c"}));
    click_on("Players");
    settle();
    EXPECT_TRUE(shows("Players v"));
    EXPECT_EQ(names_shown(), (Names{"Server c", "Server b", "Server a", "Server d"}));
}

TEST_F(BrowserTest, ASilentServerIsDimNoAnswerAndTheModeIsWhole) {
    set_rows({row("Server quiet", 5, 32, PING_NO_ANSWER), row("Server new", 5, 32, PING_UNMEASURED),
              row("Server long mode", 5, 32, 40)});
    snprintf(server_list.entries[2].gamemode, sizeof(server_list.entries[2].gamemode), "territory");
    settle();
    EXPECT_TRUE(shows("no answer"));
    EXPECT_TRUE(same(find("no answer").color, DIM));
    EXPECT_TRUE(same(find("Server quiet").color, DIM));
    EXPECT_TRUE(same(find("?").color, BRIGHT));
    EXPECT_TRUE(same(find("Server new").color, BRIGHT));
    EXPECT_TRUE(whole("no answer"));
    EXPECT_TRUE(whole("territory"));
    width = 1920;
    height = 1080;
    settle();
    EXPECT_TRUE(whole("territory"));
}

// The mode column widens by the characters its longest mode draws, not by its bytes: three
// two-byte letters need no more room than "ctf" in a narrow window, "territory" does.
TEST_F(BrowserTest, TheModeColumnWidensByCharactersNotBytes) {
    width = 560;
    settle(); // the window at its new size
    auto mode_header_x = [&](const char* mode) {
        set_rows({row("Server a", 5, 32, 40)});
        snprintf(server_list.entries[0].gamemode, sizeof(server_list.entries[0].gamemode), "%s", mode);
        settle();
        EXPECT_TRUE(whole(mode)) << mode;
        return find("Mode").rect.x;
    };
    const int narrow = mode_header_x("ctf");
    EXPECT_EQ(mode_header_x("\xc3\xa9\xc3\x9f\xc3\xbc"), narrow) << "éßü";
    EXPECT_LT(mode_header_x("territory"), narrow);
}

// The address box holds 127 characters, whatever their bytes: a search of two-byte letters
// is as long as one of ASCII.
TEST_F(BrowserTest, TheAddressBoxCountsCharacters) {
    set_rows({row("Server a", 5, 32, 40)});
    settle();
    std::string letters;
    for (int i = 0; i < SEARCH_TEXT_LENGTH + 3; i++) {
        type("\xc3\xa9");
        if (i < SEARCH_TEXT_LENGTH)
            letters += "\xc3\xa9";
    }
    EXPECT_EQ(std::string(search_text), letters);
}

TEST_F(BrowserTest, RefreshDuringAFetchAsksAgainAndKeepsTheSearch) {
    RawServer slow(trickle(50));
    snprintf(settings.serverlist_url, sizeof(settings.serverlist_url), "%s", slow.url("/serverlist.json").c_str());
    serverlist_refresh();
    type("keep me");
    for (int i = 0; i < 2000 && slow.connections() < 1; i++) {
        frame();
        serverlist_poll();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_EQ(slow.connections(), 1);
    EXPECT_TRUE(serverlist_fetching());
    click_on("Refresh");
    for (int i = 0; i < 2000 && slow.connections() < 2; i++) {
        serverlist_poll();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_EQ(slow.connections(), 2) << "Refresh was ignored while the list was fetched";
    EXPECT_STREQ(search_text, "keep me");
    snprintf(settings.serverlist_url, sizeof(settings.serverlist_url), "http://127.0.0.1:%i/", refused_port());
    serverlist_refresh();
}

TEST_F(BrowserTest, NewsTilesAndTheTableBelowThem) {
    set_rows({row("alpha", 1, 8)});
    settle();
    // The baseline without news, used for the shift below and again once news is switched off.
    int table_without = find("Players").rect.y;

    news_count = 2;
    news_items[0] = NewsItem{};
    snprintf(news_items[0].caption, sizeof(news_items[0].caption), "Play now");
    snprintf(news_items[0].url, sizeof(news_items[0].url), "vsk://nonsense");
    news_items[0].tile_size = 1;
    news_items[0].color = 0x0000FF; // red
    news_items[1] = NewsItem{};
    snprintf(news_items[1].caption, sizeof(news_items[1].caption), "Read");
    snprintf(news_items[1].url, sizeof(news_items[1].url), "file:///etc/passwd");
    news_items[1].tile_size = 2;
    news_items[1].color = 0xFF0000; // blue
    settle();
    int table_with = find("Players").rect.y;
    // The news row is 0.3 of the window's height above the address row.
    EXPECT_EQ(table_with - table_without, 180 + ctx->style->spacing);
    // The lowest byte of a news colour is red and the third is blue, so 0x0000FF gives {255, 0,
    // 0}.
    EXPECT_TRUE(same(find("Play now").color, UiColor{255, 0, 0, 255}));
    EXPECT_TRUE(same(find("Read").color, UiColor{0, 0, 255, 255}));
    std::vector<IconAt> tiles;
    for (const IconAt& i : icons())
        if (i.id == 32 || i.id == 33)
            tiles.push_back(i);
    ASSERT_EQ(tiles.size(), 2u);
    // 0.3 * 600 - 66 = 114 pixels. The width is tile_size times that height: 114 for the first
    // tile, 228 for the second.
    int tile_h = (int)(0.3f * 600 - 4.125f * 16);
    EXPECT_EQ(tiles[0].rect.h, tile_h);
    EXPECT_EQ(tiles[0].rect.w, tile_h);
    EXPECT_EQ(tiles[1].rect.w, 2 * tile_h);

    // A web tile with a refused URL opens nothing; a vsk:// tile joins (this one fails and says so).
    click(tiles[1].rect.x + 5, tiles[1].rect.y + 5);
    EXPECT_EQ(center_message.duration, 0);
    click(tiles[0].rect.x + 5, tiles[0].rect.y + 5);
    EXPECT_GT(center_message.duration, 0);

    // With news switched off the table is where it is without news.
    center_message = CenterMessage{};
    // news_count is still 2 here, so only the setting can have moved the table.
    settings.show_news = 0;
    settle();
    EXPECT_EQ(find("Players").rect.y, table_without);
    news_count = 0;
}

TEST_F(BrowserTest, UpdateAndDisconnectDialogs) {
    version_outdated = true;
    snprintf(settings.download_url, sizeof(settings.download_url), "http://127.0.0.1:1/get");
    settle();
    EXPECT_TRUE(shows("NEW CLIENT VERSION AVAILABLE!"));
    EXPECT_TRUE(shows("Go to website"));
    click_on("Close");
    frame();
    EXPECT_FALSE(shows("NEW CLIENT VERSION AVAILABLE!"));

    // The reason stays for the message's display time.
    center_message_show("Server full", 10, 0xFF);
    frame();
    EXPECT_TRUE(shows("Disconnected from server"));
    EXPECT_TRUE(shows("Server full"));
    // The message lasts 10 seconds: at 9.9 it is still up, and the next step brings the age to
    // 10.1, just past the end.
    fake_now += 9.9f;
    frame();
    EXPECT_TRUE(shows("Server full"));
    fake_now += 0.2f;
    frame();
    EXPECT_FALSE(shows("Disconnected from server"));
}

TEST_F(BrowserTest, HostileRowsAndAListChangingWhileDrawn) {
    // Full-length fields without terminators, control bytes and bytes of 128 and up.
    std::vector<ServerEntry> rows;
    for (int i = 0; i < 1000; i++) {
        ServerEntry e;
        memset(&e, 'A' + i % 26, sizeof(e));
        e.current = i % 40 - 5;
        e.max = 32;
        e.ping = i % 300 - 1;
        e.name[3] = '\n';
        e.name[4] = (char)0xE9;
        e.map[2] = '\x01';
        e.identifier[0] = (char)('a' + i % 26); // distinct id scopes are not required, only no crash
        rows.push_back(e);
    }
    set_rows(rows);
    settle();
    // The panel clips: only the rows in view leave commands, and the list stays walkable.
    int players_cells = 0;
    for (const TextAt& t : texts())
        players_cells += t.text.find("/32") != std::string::npos || t.text == "-";
    EXPECT_GT(players_cells, 5);
    EXPECT_LT(players_cells, 40);
    // Never more than the largest field holds.
    for (const TextAt& t : texts())
        EXPECT_LE(t.text.size(), sizeof(ServerEntry::name));

    // The ping thread adds LAN rows and pings while frames are built.
    std::atomic<bool> stop{false};
    std::atomic<int> added{0};
    std::thread pinger([&] {
        for (int i = 0; !stop; i++, added++) {
            ServerEntry lan = row(("lan" + std::to_string(i % 300)).c_str(), 1, 8, 5, "LAN",
                                  ("vsk://" + std::to_string(i % 300) + ":1").c_str());
            serverlist_ping_result(&lan, 0, nullptr);
            serverlist_ping_result(nullptr, 0.05f, "vsk://3:1");
        }
    });
    // At least 100 frames, and until the thread has been at it for a while.
    for (int i = 0; i < 100 || (added < 200 && i < 100000); i++)
        frame();
    stop = true;
    pinger.join();
    frame();
    EXPECT_TRUE(shows("lan0") || shows("lan1"));
}

} // namespace

namespace {

TEST_F(BrowserTest, OnlyTheTypedTextOpensAMapFileAndRowsOnlyEverJoin) {
    static std::vector<std::string> titles;
    static int played = 0;
    titles.clear();
    played = 0;
    menu_hooks.set_title = [](const char* t) { titles.push_back(t); };
    menu_hooks.play = [] { played++; };
    chunk_init();
    {
        std::unique_lock<std::shared_mutex> guard(map_lock);
        map_free(&map_world);
        map_create(&map_world, 512, 512, 64, nullptr, 0);
    }
    uint32_t flat = map_world.generation;

    std::ofstream(dir / "notes.txt") << "hello, no map here";
    EXPECT_FALSE(serverlist_join_typed((dir / "notes.txt").c_str()));
    EXPECT_EQ(map_world.generation, flat);
    EXPECT_STREQ(center_message.text, "Not a map file");
    EXPECT_EQ(played, 0);
    // A file far larger than any map is refused by its size, before a byte is read.
    center_message = CenterMessage{};
    {
        std::ofstream huge(dir / "huge.vxl");
    }
    std::filesystem::resize_file(dir / "huge.vxl", 1ull << 40);
    EXPECT_FALSE(serverlist_join_typed((dir / "huge.vxl").c_str()));
    EXPECT_STREQ(center_message.text, "Not a map file");

    VoxelMap generated = {};
    mapgen_generate(&generated, 512, 512, 64, 7);
    ASSERT_GT(map_write_file(&generated, (dir / "seven.vxl").c_str()), 0u);
    std::string path = "seven.vxl"; // in the working directory, short enough for a row
    ASSERT_TRUE(std::filesystem::exists(path));

    // A row from the network naming the file only tries to join it as a server.
    set_rows({row("Server path", 1, 8, 40, "DE", path.c_str())});
    click_on("Server path");
    EXPECT_EQ(played, 0);
    EXPECT_EQ(map_world.generation, flat);
    serverlist_join(path.c_str(), nullptr);
    network_connect_cancel();
    EXPECT_EQ(played, 0);
    EXPECT_EQ(map_world.generation, flat);
    set_rows({});

    // Typed into the box, Enter views it.
    center_message = CenterMessage{};
    settle();
    type(path.c_str());
    settle();
    ASSERT_EQ(std::string(search_text), path);
    press_key(UI_KEY_RETURN);
    EXPECT_EQ(played, 1);
    EXPECT_NE(map_world.generation, flat);
    int differing = 0;
    for (int x = 0; x < 512; x += 16)
        for (int y = 0; y < 512; y += 16)
            for (int z = 0; z < 64; z += 4)
                differing += map_is_solid(&map_world, x, y, z) != map_is_solid(&generated, x, y, z);
    EXPECT_EQ(differing, 0);
    EXPECT_EQ(camera_mode, CAMERA_FIRST_PERSON);
    EXPECT_EQ(players[local_player_id].pos[0], 256);
    EXPECT_EQ(players[local_player_id].pos[1], 63);
    ASSERT_FALSE(titles.empty());
    EXPECT_EQ(titles.back(), "Kestrava v0.1.5 - " + path);
    map_free(&generated);
}

} // namespace

namespace {

TEST_F(BrowserTest, AStarMakesAFavouriteSavedAtOnceAndItsTabListsIt) {
    set_rows({row("Server one", 3, 32, 20, "DE", "vsk://127.0.0.1:4001"),
              row("Server two", 1, 8, 30, "FR", "vsk://127.0.0.1:4002")});
    settle();
    EXPECT_EQ(star_beside("Server one").id, SERVERLIST_ICON_STAR_EMPTY);
    IconAt star = star_beside("Server two");
    ASSERT_EQ(star.id, SERVERLIST_ICON_STAR_EMPTY);
    click(star.rect.x + star.rect.w / 2, star.rect.y + star.rect.h / 2);
    settle();
    EXPECT_EQ(star_beside("Server two").id, SERVERLIST_ICON_STAR);
    EXPECT_EQ(star_beside("Server one").id, SERVERLIST_ICON_STAR_EMPTY);
    EXPECT_FALSE(network_connect_pending()) << "a star joined its server";
    EXPECT_NE(read_file("servers.ini").find("[favourite]\naddress = vsk://127.0.0.1:4002\nname = Server two\n"),
              std::string::npos)
        << read_file("servers.ini");

    click_on("Favourites");
    settle();
    EXPECT_TRUE(shows("Server two"));
    EXPECT_FALSE(shows("Server one"));
    EXPECT_TRUE(same(find("Favourites").color, UiColor{255, 255, 255, 255}));
    // The search filters this list too.
    type("one");
    settle();
    EXPECT_TRUE(shows("No server matches 'one'"));
    for (int i = 0; i < 3; i++)
        press_key(UI_KEY_BACKSPACE);
    settle();
    // Unstarred in its own tab, it leaves it: the tab says how to keep one.
    star = star_beside("Server two");
    click(star.rect.x + star.rect.w / 2, star.rect.y + star.rect.h / 2);
    settle();
    EXPECT_FALSE(shows("Server two"));
    EXPECT_TRUE(shows("No favourites yet: click the star of a server to keep it here"));
    EXPECT_EQ(read_file("servers.ini").find("[favourite]"), std::string::npos);
    click_on("Recent");
    EXPECT_TRUE(shows("No servers joined yet"));
    EXPECT_FALSE(shows("Retry"));
}

TEST_F(BrowserTest, SavedServersTheListLacksShowTheFiguresOfTheirOwnPings) {
    int64_t now = (int64_t)time(nullptr);
    std::ofstream("servers.ini") << "[favourite]\naddress = vsk://127.0.0.1:4001\nname = Old name\n"
                                    "[favourite]\naddress = vsk://127.0.0.2:5\nname = Saved only\n"
                                    "[recent]\naddress = vsk://127.0.0.2:5\nname = Saved only\njoined = "
                                 << now - 300 << "\n[recent]\naddress = vsk://127.0.0.3:6\nname = Older\njoined = "
                                 << now - 3 * 86400 << "\n[recent]\naddress = vsk://127.0.0.4:7\njoined = "
                                 << now - 30 * 86400 << "\n";
    favourites_store_forget();
    // Entering pings every saved server on its own; the list then names only the first, by
    // the server number a LAN row has.
    hud_serverlist_enter();
    set_rows({row("Listed now", 5, 32, 40, "LAN", "vsk://16777343:4001")});
    click_on("Favourites");
    settle();
    EXPECT_TRUE(shows("Listed now")) << "the list's row of a favourite";
    EXPECT_FALSE(shows("Old name"));
    EXPECT_TRUE(shows("40ms"));
    EXPECT_TRUE(shows("Saved only"));
    EXPECT_TRUE(shows("-"));
    EXPECT_TRUE(shows("?"));
    // Its reply, under another form of its address, and the list's pings do not mix.
    serverlist_ping_result(nullptr, 0.0121f, "vsk://33554559:5");
    settle();
    EXPECT_TRUE(shows("13ms"));
    EXPECT_TRUE(shows("40ms"));
    serverlist_ping_result(nullptr, -1, "vsk://127.0.0.2:5");
    settle();
    EXPECT_TRUE(shows("no answer"));
    EXPECT_TRUE(same(find("Saved only").color, DIM));

    // The recent servers, newest first, with when; only the favourite among them is starred.
    click_on("Recent");
    settle();
    EXPECT_TRUE(shows("Joined v"));
    EXPECT_TRUE(shows("5 min ago"));
    EXPECT_TRUE(shows("3 days ago"));
    EXPECT_LT(find("Saved only").rect.y, find("Older").rect.y);
    EXPECT_TRUE(shows("vsk://127.0.0.4:7")) << "a server without a name";
    EXPECT_EQ(star_beside("Saved only").id, SERVERLIST_ICON_STAR);
    EXPECT_EQ(star_beside("Older").id, SERVERLIST_ICON_STAR_EMPTY);
    EXPECT_TRUE(whole("3 days ago"));
    // A column orders them as it orders the list; "Joined" puts them back.
    click_on("Name");
    settle();
    EXPECT_LT(find("Older").rect.y, find("Saved only").rect.y);
    click_on("Joined");
    settle();
    EXPECT_LT(find("Saved only").rect.y, find("Older").rect.y);
    // A click on a row joins the saved address (here a refused one: nothing listens there).
    click_on("Older");
    EXPECT_STREQ(network_connect_target(), "vsk://127.0.0.3:6");
    serverlist_refresh();
}

TEST(BrowserText, WhenARecentServerWasJoined) {
    const int64_t now = 1800000000;
    struct Case {
        int64_t ago;
        const char* text;
    } cases[] = {
        {0, "just now"},        {59, "just now"},      {60, "1 min ago"},      {3599, "59 min ago"},
        {3600, "1 h ago"},      {86399, "23 h ago"},   {86400, "1 day ago"},  {13 * 86400, "13 days ago"},
        {-500, "just now"}, // a clock set back
    };
    for (const Case& c : cases) {
        char text[32];
        serverlist_joined_text(now - c.ago, now, text, sizeof(text));
        EXPECT_STREQ(text, c.text) << c.ago;
    }
    char text[32];
    serverlist_joined_text(now - 30 * 86400, now, text, sizeof(text));
    EXPECT_EQ(strlen(text), 10u) << text; // the date
    EXPECT_EQ(text[4], '-');
}

} // namespace
