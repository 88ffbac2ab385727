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
#include "world/chunk.h"
#include "world/map.h"
#include "world/mapgen.h"
#include "net/serverlist.h"
#include "ui/hud_serverlist.h"

using namespace menu_helpers;

namespace {

float fake_now = 100;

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
    }

    void TearDown() override {
        set_rows({});
        clock_source = nullptr;
        MenuScreenTest::TearDown();
    }

    static void set_rows(const std::vector<ServerEntry>& rows) {
        std::lock_guard<std::mutex> guard(server_list_lock);
        server_list.entries = rows;
        server_list.total_players = 0;
        for (const ServerEntry& e : rows)
            server_list.total_players += e.current > 0 ? e.current : 0;
    }

    struct IconAt {
        int id;
        UiRect rect;
    };
    std::vector<IconAt> icons() {
        std::vector<IconAt> out;
        UiCommand* cmd = nullptr;
        while (ui_next_command(ctx, &cmd))
            if (cmd->type == UI_COMMAND_ICON)
                out.push_back({cmd->icon.id, cmd->icon.rect});
        return out;
    }

    // The flag icon drawn in the row of a text.
    int flag_beside(const std::string& text) {
        TextAt t = find(text);
        for (const IconAt& i : icons())
            if (i.id >= 63 && i.rect.y <= t.rect.y + 8 && t.rect.y + 8 < i.rect.y + i.rect.h)
                return i.id;
        return -1;
    }

    static bool same(UiColor a, UiColor b) { return a.r == b.r && a.g == b.g && a.b == b.b; }
};

const UiColor BRIGHT = {230, 230, 230, 255}, DIM = {115, 115, 115, 255};

TEST_F(BrowserTest, RowBrightnessPingColoursAndFlags) {
    struct Case {
        int current, max;
        bool bright;
    } rows[] = {{0, 32, false}, {5, 32, true}, {32, 32, false}, {-1, 32, true}, {40, 32, false}};
    for (const Case& c : rows) {
        ServerEntry e = row("x", c.current, c.max);
        EXPECT_EQ(serverlist_row_bright(e), c.bright) << c.current << "/" << c.max;
    }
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
    struct Flag {
        const char* code;
        int icon;
    } flags[] = {{"AD", 64}, {"DE", 64 + 56}, {"LAN", 64 + 126}, {"ZW", 64 + 250}, {"ZZ", 63}, {"", 63}, {"de", 63}};
    for (const Flag& f : flags)
        EXPECT_EQ(serverlist_flag_icon(f.code), f.icon) << f.code;
    for (int i = 1; i < COUNTRY_CODES_COUNT; i++)
        EXPECT_LT(strcmp(country_codes[i - 1], country_codes[i]), 0) << country_codes[i];

    // The same rules on screen: the players cell in the row's brightness, the ping in its colour.
    set_rows({row("empty", 0, 32, 109, "ZZ"), row("some", 5, 32, 110, "LAN"), row("full", 32, 32, 200, "US"),
              row("new", 3, 8, -1, "DE")});
    settle();
    EXPECT_TRUE(same(find("0/32").color, DIM));
    EXPECT_TRUE(same(find("5/32").color, BRIGHT));
    EXPECT_TRUE(same(find("32/32").color, DIM));
    EXPECT_TRUE(same(find("109ms").color, UiColor{0, 127, 0, 255}));
    EXPECT_TRUE(same(find("110ms").color, UiColor{255, 255, 0, 255}));
    EXPECT_TRUE(same(find("200ms").color, UiColor{127, 0, 0, 255}));
    EXPECT_TRUE(same(find("?").color, BRIGHT));
    EXPECT_EQ(flag_beside("empty"), 63);
    EXPECT_EQ(flag_beside("some"), 64 + 126);
    EXPECT_EQ(flag_beside("new"), 64 + 56);
    EXPECT_TRUE(shows("40 players on 4 servers"));
}

TEST_F(BrowserTest, EmptyListFilterAndSortHeaders) {
    settle();
    EXPECT_TRUE(shows("Fetching servers..."));
    EXPECT_TRUE(shows("No servers"));

    set_rows({row("alpha 2.1", 1, 8), row("beta", 2, 8, -1, "DE", "vsk://127.2.1.9:1"), row("gamma", 3, 8)});
    settle();
    EXPECT_FALSE(shows("Fetching servers..."));
    // Typing into the address box filters by name, identifier, map or mode.
    TextAt join = find("Join");
    click(join.rect.x - 40, join.rect.y + 8);
    type("2.1");
    settle();
    EXPECT_STREQ(search_text, "2.1");
    EXPECT_TRUE(shows("alpha 2.1"));
    EXPECT_TRUE(shows("beta")) << "its identifier holds 2.1";
    EXPECT_FALSE(shows("gamma"));
    // Enter on a search word that is no address only filters: no join, no dialog.
    press_key(UI_KEY_RETURN);
    EXPECT_EQ(center_message.duration, 0);
    frame();
    EXPECT_FALSE(shows("Disconnected from server"));
    EXPECT_FALSE(shows("Connecting"));
    for (int i = 0; i < 10; i++)
        press_key(UI_KEY_BACKSPACE);
    center_message = CenterMessage{};

    struct Sort {
        const char* header;
        std::vector<std::string> order;
    } sorts[] = {
        {"Players", {"gamma", "beta", "alpha 2.1"}},
        {"Name", {"alpha 2.1", "beta", "gamma"}},
    };
    for (const Sort& s : sorts) {
        click_on(s.header);
        std::lock_guard<std::mutex> guard(server_list_lock);
        std::vector<std::string> names;
        for (const ServerEntry& e : server_list.entries)
            names.push_back(e.name);
        EXPECT_EQ(names, s.order) << s.header;
    }
}

TEST_F(BrowserTest, NewsTilesAndTheTableBelowThem) {
    set_rows({row("alpha", 1, 8)});
    settle();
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
    EXPECT_TRUE(same(find("Play now").color, UiColor{255, 0, 0, 255}));
    EXPECT_TRUE(same(find("Read").color, UiColor{0, 0, 255, 255}));
    std::vector<IconAt> tiles;
    for (const IconAt& i : icons())
        if (i.id == 32 || i.id == 33)
            tiles.push_back(i);
    ASSERT_EQ(tiles.size(), 2u);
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
    for (const TextAt& t : texts())
        EXPECT_LE(t.text.size(), 64u);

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

TEST_F(BrowserTest, AMapFileIsViewedAndAFileThatIsNoMapLeavesTheMapInPlace) {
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
    EXPECT_FALSE(serverlist_join((dir / "notes.txt").c_str(), nullptr));
    EXPECT_EQ(map_world.generation, flat);
    EXPECT_STREQ(center_message.text, "Not a map file");
    EXPECT_EQ(played, 0);

    VoxelMap generated = {};
    mapgen_generate(&generated, 512, 512, 64, 7);
    ASSERT_GT(map_write_file(&generated, (dir / "seven.vxl").c_str()), 0u);
    std::string path = (dir / "seven.vxl").string();
    ASSERT_TRUE(serverlist_join(path.c_str(), nullptr));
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
