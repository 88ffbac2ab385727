// The HUD's arithmetic without a display: the respawn countdown and its beeps, the scope's
// kick, the palette frame's cell, scores per mode, the scoreboard's columns, the minimap's
// window, clamping and grid names, and the capture bar.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <unistd.h>

#include "core/config.h"
#include "game/game_state.h"
#include "game/player.h"
#include "render/texture.h"
#include "ui/font.h"
#include "ui/hud_layout.h"
#include "ui/menus.h"

namespace {

// These tests write straight into the global players and game_state, so both are set up afresh
// before each one; otherwise a score, team or territory left by one test would count in the next.
class HudLayoutTest : public ::testing::Test {
protected:
    void SetUp() override {
        player_init_all();
        game_state_init();
    }
};

// The steps run in order and share one last value, as successive frames would, so reordering them
// changes which beeps are due. The value shown is the time left rounded up: after 1.2 s, 3.8 s
// remain and 4 is shown; after 2.9 s, 2.1 s remain and 3 is still shown. At exactly 5 s a 0 is
// shown, and just past that nothing is.
TEST_F(HudLayoutTest, RespawnOfFiveSecondsCountsDownWithItsBeeps) {
    struct Step {
        float waited;
        bool shown;
        int value;
        int beep; // 0 none, 1 low, 2 high
    };
    const Step steps[] = {
        {0.0f, true, 5, 0}, {0.5f, true, 5, 0}, {1.2f, true, 4, 0}, {2.0f, true, 3, 2}, {2.9f, true, 3, 0},
        {3.1f, true, 2, 2}, {4.0f, true, 1, 1}, {5.0f, true, 0, 2}, {5.01f, false, 0, 0},
    };
    // 255 matches no value in the table, so the first 5 counts as new: it is stored in last
    // although it makes no sound.
    uint8_t last = 255; // as the kill handler leaves it
    const float death = 100;
    for (const Step& s : steps) {
        SCOPED_TRACE(s.waited);
        int v = -1;
        ASSERT_EQ(hud_countdown_value(5, death, death + s.waited, &v), s.shown);
        // The step past the end must not reach the beep call: last then stays at 0, which the
        // check after the loop needs.
        if (!s.shown)
            continue;
        EXPECT_EQ(v, s.value);
        // A beep sounds only when the value changes. The 3 at 2.0 s gives a high one, and the same
        // 3 at 2.9 s gives none because last already holds it.
        EXPECT_EQ(hud_countdown_beep(v, &last), s.beep);
        EXPECT_EQ(last, s.value);
    }
    // A value already shown plays nothing again.
    EXPECT_EQ(hud_countdown_beep(0, &last), 0);
}

// The arguments are the time now, the time of the shot and the weapon's interval. The zoom starts
// at 1.25 and falls evenly to 1: 0.25 s into a 0.5 s interval half of the extra is left, so 1.125.
// Long after the shot it has to stay at 1; the same slope carried on to 20 s would go far below
// zero.
TEST_F(HudLayoutTest, ScopeJumpsAtAShotAndSettlesOverOneInterval) {
    EXPECT_FLOAT_EQ(hud_scope_zoom(10, 10, 0.5f), 1.25f);
    EXPECT_FLOAT_EQ(hud_scope_zoom(10.25f, 10, 0.5f), 1.125f);
    EXPECT_FLOAT_EQ(hud_scope_zoom(10.5f, 10, 0.5f), 1.0f);
    EXPECT_FLOAT_EQ(hud_scope_zoom(30, 10, 0.5f), 1.0f);
    EXPECT_FLOAT_EQ(hud_scope_zoom(10, 10, 0), 1.0f) << "no weapon, no division by zero";
}

TEST_F(HudLayoutTest, PaletteCellOfTheBlockColour) {
    for (int hue = 0; hue < 8; hue++) {
        for (int shade = 0; shade < 8; shade++) {
            uint32_t c = palette_color(shade, hue);
            // The packed colour has its first component in the lowest byte, so the bytes are taken
            // from the low end up.
            uint8_t rgb[3] = {(uint8_t)(c & 0xFF), (uint8_t)(c >> 8 & 0xFF), (uint8_t)(c >> 16 & 0xFF)};
            int s = -1, h = -1;
            ASSERT_TRUE(hud_palette_cell(rgb, &s, &h));
            // The colours are compared and not the indices, so a colour that appeared in two cells
            // could be found in either of them.
            EXPECT_EQ(palette_color(s, h), c);
        }
    }
    uint8_t picked[3] = {13, 77, 201}; // sampled from the world
    int s, h;
    EXPECT_FALSE(hud_palette_cell(picked, &s, &h));
}

TEST_F(HudLayoutTest, ScoreTextPerMode) {
    char text[32];
    game_state.gamemode = GAMEMODE_CTF;
    game_state.gamemode_data.ctf.team_1_score = 3;
    game_state.gamemode_data.ctf.team_2_score = 0;
    game_state.gamemode_data.ctf.capture_limit = 10;
    hud_score_text(0, text, sizeof(text));
    EXPECT_STREQ(text, "3-10");
    hud_score_text(1, text, sizeof(text));
    EXPECT_STREQ(text, "0-10");

    game_state.gamemode = GAMEMODE_TC;
    TcState& tc = game_state.gamemode_data.tc;
    tc.territory_count = 4;
    // Team 0 holds two of the four, team 1 holds one, and the 2 stands for a territory that
    // neither score counts.
    const uint8_t teams[4] = {0, 1, 0, 2};
    for (int i = 0; i < GAME_TERRITORIES_MAX; i++)
        tc.territories[i].team = i < 4 ? teams[i] : 2;
    // With a count of 4 this slot must be ignored, so team 0 still has 2. Once the count is raised
    // to 200 it comes into range and makes the third.
    tc.territories[5].team = 0; // beyond the count
    hud_score_text(0, text, sizeof(text));
    EXPECT_STREQ(text, "2-4");
    hud_score_text(1, text, sizeof(text));
    EXPECT_STREQ(text, "1-4");
    // A hostile count beyond the table reads only the table.
    tc.territory_count = 200;
    // Slots 0, 2 and 5 belong to team 0, hence 3. Only the reading is limited to the table; the
    // count itself is printed as it stands.
    hud_score_text(0, text, sizeof(text));
    EXPECT_STREQ(text, "3-200");

    // A mode that is neither of the two gives an empty text. The buffer still holds "3-200" here,
    // so the call has to overwrite it and not merely return.
    game_state.gamemode = 7;
    hud_score_text(0, text, sizeof(text));
    EXPECT_STREQ(text, "");
}

TEST_F(HudLayoutTest, ScoreboardSortsIntoThreeColumns) {
    struct Slot {
        int id, team, score;
    };
    // The ids are deliberately not in score order, and the last slot has a team number that is
    // none of the three, which must still get a place on the board.
    const Slot slots[] = {{3, TEAM_1, 5}, {9, TEAM_2, 12}, {4, TEAM_SPECTATOR, 40}, {7, TEAM_1, 20},
                          {1, TEAM_2, 1}, {200, 5, 0}};
    for (const Slot& s : slots) {
        players[s.id].connected = 1;
        players[s.id].team = (int8_t)s.team;
        players[s.id].score = s.score;
    }
    // With 99 points this slot would head the list if connected were not looked at.
    players[50].score = 99; // not connected

    HudScoreEntry entries[PLAYERS_MAX];
    int n = hud_score_entries(entries);
    ASSERT_EQ(n, 6);
    struct Expected {
        int id, column, row;
    };
    // Entries come in falling score over all teams together, while rows are counted within each
    // column. Player 3 is fourth overall with 5 points but second in column 0 after player 7, so
    // its row is 1. The unknown team 5 goes to the middle column with the spectators.
    const Expected expected[] = {{4, 1, 0}, {7, 0, 0}, {9, 2, 0}, {3, 0, 1}, {1, 2, 1}, {200, 1, 1}};
    for (int i = 0; i < n; i++) {
        SCOPED_TRACE(i);
        EXPECT_EQ(entries[i].id, expected[i].id);
        EXPECT_EQ(entries[i].column, expected[i].column);
        EXPECT_EQ(entries[i].row, expected[i].row);
    }

    // Clicks on the rows of an 800 x 600 window (y from the top): a row is 18 high from its
    // text's top at 600 - 427 = 173, its column a third of the width.
    struct Click {
        float x, y;
        int id;
    };
    // Row 0 covers y 173 to 191 and row 1 the next 18, so 190 hits player 7 and 192 player 3.
    // Above the first row, or at 210 where column 0 has no third entry, the answer is -1. The
    // column changes between x 299 and 301 and again between 499 and 501.
    const Click clicks[] = {{200, 174, 7}, {200, 190, 7}, {200, 192, 3}, {100, 208, 3}, {200, 210, -1},
                            {400, 180, 4}, {600, 195, 1}, {700, 180, 9}, {200, 172, -1}, {299, 180, 7},
                            {301, 180, 4}, {499, 180, 4}, {501, 180, 9}};
    for (const Click& c : clicks)
        EXPECT_EQ(hud_score_entry_at(c.x, c.y, 800, 600), c.id) << c.x << ", " << c.y;
    // Scaled with the window's height.
    EXPECT_EQ(hud_score_entry_at(800, 2 * 180, 1600, 1200), 4);

    // All 256 slots connected on one team: every row is counted, none overflows.
    for (int i = 0; i < PLAYERS_MAX; i++) {
        players[i].connected = 1;
        players[i].team = TEAM_1;
    }
    // The array has exactly PLAYERS_MAX places, so this call fills it to the last one.
    EXPECT_EQ(hud_score_entries(entries), PLAYERS_MAX);
}

TEST_F(HudLayoutTest, MinimapWindowPlacementAndClamping) {
    // The window is 128 units wide and centred on the given position: 100 - 64 = 36 on each axis,
    // with the far edge at 164.
    HudMapWindow w = hud_minimap_window(100, 100);
    EXPECT_FLOAT_EQ(w.mx, 36);
    EXPECT_FLOAT_EQ(w.mz, 36);
    // Strictly inside: the window's own edges are outside.
    struct Case {
        float px, pz;
        bool inside;
    };
    const Case cases[] = {{100, 100, true}, {36, 100, false}, {36.01f, 100, true}, {164, 100, false},
                          {100, 163.9f, true}, {100, 20, false}, {600, 100, false}};
    for (const Case& c : cases)
        EXPECT_EQ(hud_minimap_inside(w, c.px, c.pz), c.inside) << c.px << "," << c.pz;

    float x, y;
    // The window's centre lands 64 pixels in from the map's left edge at 800 - 143 and 64 down
    // from its top at 585, with y counted up from the bottom. The next call scales the margins and
    // offsets by 1.8, but not the window's width.
    hud_minimap_point(w, 100, 100, 800, 1, &x, &y);
    EXPECT_FLOAT_EQ(x, 800 - 143 + 64);
    EXPECT_FLOAT_EQ(y, 585 - 64);
    hud_minimap_point(w, 100, 100, 1920, 1.8f, &x, &y);
    EXPECT_FLOAT_EQ(x, 1920 - 143 * 1.8f + 64 * 1.8f);
    EXPECT_FLOAT_EQ(y, (585 - 64) * 1.8f);

    // Objectives outside sit on the edge.
    float px = 500, pz = 0;
    // Each axis is clamped by itself, to 164 and to 36. The result lies exactly on the edge, which
    // hud_minimap_inside counts as outside.
    hud_minimap_clamp(w, &px, &pz);
    EXPECT_FLOAT_EQ(px, 164);
    EXPECT_FLOAT_EQ(pz, 36);
    px = 50, pz = 70;
    hud_minimap_clamp(w, &px, &pz);
    EXPECT_FLOAT_EQ(px, 50);
    EXPECT_FLOAT_EQ(pz, 70);

    // A base is known once either coordinate is above 0.
    EXPECT_FALSE(hud_base_known(0, 0));
    EXPECT_TRUE(hud_base_known(0, 5));
    EXPECT_TRUE(hud_base_known(5, 0));
    EXPECT_FALSE(hud_base_known(-3, 0));
}

TEST_F(HudLayoutTest, GridLabelsAndTheLargeMap) {
    struct Case {
        float x, z;
        const char* label;
    };
    // Cells are 64 units wide, the letter coming from x and the digit from z: 300 / 64 is 4.7, so
    // E. Division drops the fraction towards zero, so -70 gives -1, the characters just before 'A'
    // and '1'. Huge values stop at the ends of the printable characters, and NaN or infinity
    // counts as 0, so the label is always two visible characters.
    const Case cases[] = {{0, 0, "A1"},       {63.9f, 64, "A2"},   {64, 128, "B3"},
                          {511.9f, 511.9f, "H8"}, {300, 10, "E1"},   {-70, -70, "@0"},
                          {1e30f, -1e30f, "~!"},  {NAN, INFINITY, "A1"}};
    for (const Case& c : cases) {
        char label[3];
        hud_grid_label(c.x, c.z, label);
        EXPECT_STREQ(label, c.label);
    }
    float left, top;
    // The corner is that of a 513 unit square centred in 800 by 600, with y up: (800 - 513) / 2 =
    // 143.5 and (600 + 513) / 2 = 556.5.
    hud_bigmap_origin(800, 1, &left, &top);
    EXPECT_FLOAT_EQ(left, 143.5f);
    EXPECT_FLOAT_EQ(top, 556.5f);
    // A minimised window: no division, a degenerate but finite layout.
    hud_bigmap_origin(0, 0, &left, &top);
    EXPECT_FLOAT_EQ(left, 0);
    EXPECT_FLOAT_EQ(top, 0);
}

// Each refusal below changes one condition and then puts it back, so that a false result has a
// single cause. Keep that order when adding cases.
TEST_F(HudLayoutTest, CaptureBarWhileCloseAndUnderWay) {
    game_state.gamemode = GAMEMODE_TC;
    TcState& tc = game_state.gamemode_data.tc;
    tc.territory_count = 2;
    Territory t{};
    t.pos[0] = 100;
    t.pos[1] = 200;
    t.pos[2] = 40;
    t.team = 1;
    tc.territories[1] = t;
    ProgressBar& bar = game_state.progressbar;
    bar.territory = 1;
    bar.team = 0;
    bar.progress = 0.5f;
    bar.rate = 2;
    bar.time = 10;
    // A territory's position has its height in the third place, while the player's has it in the
    // second and running the other way, hence 63 - 40 between the two ground coordinates.
    const float near[3] = {100, 63 - 40, 200};
    const float edge[3] = {100 + 19.9f, 63 - 40, 200};
    // The reach is 20 units and excludes its end: 19.9 is close enough, exactly 20 is not.
    const float far[3] = {100 + 20, 63 - 40, 200};

    float p = -1;
    ASSERT_TRUE(hud_capture_progress(11, near, &p));
    // One second has passed since bar.time, and the rate counts in twentieths per second: 0.5 + 2
    // × 0.05 × 1 = 0.6. At time 15 the same sum reaches 1 and the bar goes away.
    EXPECT_FLOAT_EQ(p, 0.6f);
    EXPECT_TRUE(hud_capture_progress(11, edge, &p));
    EXPECT_FALSE(hud_capture_progress(11, far, &p));
    EXPECT_FALSE(hud_capture_progress(15, near, &p)) << "complete at 1";

    // The sum is now 0.5 - 20 × 0.05 = -0.5, which is raised to 0; the bar stays visible, unlike
    // one that is complete.
    bar.rate = -20;
    ASSERT_TRUE(hud_capture_progress(11, near, &p));
    EXPECT_FLOAT_EQ(p, 0) << "a falling capture is drawn from 0";

    bar.rate = 2;
    bar.team = 1;
    EXPECT_FALSE(hud_capture_progress(11, near, &p)) << "already the capturer's";
    bar.team = 0;
    // Two territories have the indices 0 and 1, so 2 is the first index out of range.
    bar.territory = 2;
    EXPECT_FALSE(hud_capture_progress(11, near, &p)) << "beyond the count";
    bar.territory = 1;
    game_state.gamemode = GAMEMODE_CTF;
    EXPECT_FALSE(hud_capture_progress(11, near, &p));
}

TEST_F(HudLayoutTest, BodyPartNames) {
    EXPECT_STREQ(hud_body_part_name(0), "torso");
    EXPECT_STREQ(hud_body_part_name(1), "head");
    EXPECT_STREQ(hud_body_part_name(2), "arms");
    EXPECT_STREQ(hud_body_part_name(3), "legs");
    // The numbers just past either end of the range give an empty string, so a caller can print
    // the result without checking it.
    EXPECT_STREQ(hud_body_part_name(4), "");
    EXPECT_STREQ(hud_body_part_name(-1), "");
}

// The help, the leave prompt and the menus' prompts name the keys as bound, by the name the
// menus give a key.
TEST_F(HudLayoutTest, TextsNameTheKeysAsBound) {
    config_reload(KESTRAVA_GAME_DIR "/config.ini");
    // Keys without a name here come out as their code in angle brackets, so the expected texts
    // show exactly which key was looked up, with no window needed.
    menu_hooks.key_name = [](int key, char* out, size_t size) {
        switch (key) {
        case 256: snprintf(out, size, "Escape"); break;
        case 341: snprintf(out, size, "Left Control"); break;
        default: snprintf(out, size, "<%d>", key); break;
        }
    };
    auto bind = [](int action, int key) {
        for (int i = 0; i < list_size(&config_keys); i++)
            if (list_get(&config_keys, i)->action == action)
                list_get(&config_keys, i)->key = key;
    };
    // The table is built again on every call, so a key bound in between shows up. The rows are
    // static and overwritten each time, which is why the result is returned as a string of its
    // own.
    auto row = [](const char* action) {
        static HudHelpRow rows[HUD_HELP_ROWS];
        hud_controls_help(rows);
        for (const HudHelpRow& r : rows)
            if (!strcmp(r.action, action))
                return std::string(r.keys);
        return std::string("(no row)");
    };
    EXPECT_EQ(row("Global Chat"), "<84>");
    EXPECT_EQ(row("Crouch"), "Left Control");
    EXPECT_EQ(row("Quit"), "Escape");
    EXPECT_EQ(row("Movement"), "<87> <83> <65> <68>");
    // The range replaces the names only while the four keys are digits in a row. With the last one
    // on G (71), all four are named one by one below.
    EXPECT_EQ(row("Weapons"), "1-4/Wheel") << "digits in a row read as a range";
    EXPECT_EQ(row("Color Select"), "Arrow Keys");
    EXPECT_EQ(row("Fire"), "L. Mouse");
    bind(ACTION_CHAT_GLOBAL, 'K');
    bind(ACTION_TOOL_GRENADE, 'G');
    // Moving a single direction off the arrows is enough to lose the short form "Arrow Keys"; the
    // other three are then named by their codes.
    bind(ACTION_CUBE_COLOR_UP, 'I');
    bind(ACTION_QUIT_GAME, -1);
    EXPECT_EQ(row("Global Chat"), "<75>");
    EXPECT_EQ(row("Weapons"), "<49> <50> <51> <71>/Wheel");
    EXPECT_EQ(row("Color Select"), "<73> <264> <263> <262>");
    EXPECT_EQ(row("Quit"), "-") << "nothing bound";

    char text[80];
    hud_exit_question(text, sizeof(text));
    EXPECT_STREQ(text, "EXIT GAME? <89>/<78>");
    bind(ACTION_NO, 'X');
    hud_exit_question(text, sizeof(text));
    EXPECT_STREQ(text, "EXIT GAME? <89>/<88>");
    bind(ACTION_CHOICE_2, 'B');
    // The prompt takes the team's name from the game state, and choice 3 has a text of its own
    // without any name.
    snprintf(game_state.team_2.name, sizeof(game_state.team_2.name), "Green");
    hud_choice_prompt(SELECTION_TEAM, 2, text, sizeof(text));
    EXPECT_STREQ(text, "Press <66> to join Green");
    hud_choice_prompt(SELECTION_TEAM, 3, text, sizeof(text));
    EXPECT_STREQ(text, "Press <51> to spectate");
    hud_choice_prompt(SELECTION_WEAPON, 1, text, sizeof(text));
    EXPECT_STREQ(text, "Press <49> to select");
    // Clearing the hook tests the fallback, where code 49 is printed as the character 1, and also
    // keeps this stub from answering in later tests.
    menu_hooks.key_name = nullptr;
    hud_choice_prompt(SELECTION_WEAPON, 1, text, sizeof(text));
    EXPECT_STREQ(text, "Press 1 to select") << "a printable key names itself without the window";
}

// Long texts against the real fonts: rows that wrap within a width, a line that scrolls to
// keep its end in view, and a message set smaller to fit.
class HudTextFitTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // The working directory is changed before the fonts are loaded, and it stays changed for
        // the whole process, including tests that run later.
        ASSERT_EQ(chdir(KESTRAVA_GAME_DIR), 0);
        font_init();
    }
    // The measured length less an eighth of the size, taken off once per text and not per letter:
    // at size 16 a row may measure 202 and still count as 200 wide.
    static float ink(float size, const char* text, size_t n) {
        return font_length_n(size, text, n) - 0.125f * size;
    }
};

TEST_F(HudTextFitTest, RowsWrapAtBlanksAndCutWordsLongerThanARow) {
    const float size = 16, width = 200;
    struct Case {
        const char* what;
        std::string text;
    };
    // The cases cover breaking at blanks, cutting where there is no blank at all, and a run of 60
    // blanks that has to vanish at a break and not start a row.
    const Case cases[] = {
        {"short", "gg"},
        {"words", "push left, their intel is open and the bridge at D4 needs blocks before they come"},
        {"one long word", std::string(120, 'W')},
        {"blanks in a row", "a    b      c" + std::string(60, ' ') + "end"},
        {"the longest chat line", std::string(255, 'm')},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        HudRow rows[64];
        int n = hud_wrap(size, c.text.c_str(), width, rows, 64);
        ASSERT_GT(n, 0);
        std::string joined;
        size_t end = 0;
        for (int r = 0; r < n; r++) {
            EXPECT_LE(ink(size, c.text.c_str() + rows[r].start, rows[r].length), width) << r;
            // Gaps between rows are allowed, since the blanks at a break belong to no row;
            // overlaps are not.
            EXPECT_GE(rows[r].start, end) << "rows in order";
            EXPECT_NE(c.text[rows[r].start], ' ') << "no row starts with a blank";
            end = rows[r].start + rows[r].length;
            joined += c.text.substr(rows[r].start, rows[r].length);
        }
        // Blanks are left out on both sides of the comparison because wrapping may drop them;
        // every other character has to appear once and in order.
        std::string nonblank;
        for (char ch : c.text)
            if (ch != ' ')
                nonblank += ch;
        std::string joined_nonblank;
        for (char ch : joined)
            if (ch != ' ')
                joined_nonblank += ch;
        EXPECT_EQ(joined_nonblank, nonblank) << "nothing is lost";
    }
    HudRow rows[4];
    EXPECT_EQ(hud_wrap(size, "", width, rows, 4), 0);
    EXPECT_EQ(hud_wrap(size, std::string(255, 'm').c_str(), width, rows, 4), 4) << "at most max rows";
    // A word is not split while a blank can break the row.
    HudRow two[2];
    // The first row must end after "aaaa" even though some of the b's would fit beside it. Its
    // length of 4 also shows that the blank at the break is not counted.
    ASSERT_EQ(hud_wrap(size, "aaaa bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb", 120, two, 2), 2);
    EXPECT_EQ(two[0].length, 4u);
}

TEST_F(HudTextFitTest, AScrolledLineKeepsItsEndAndAMessageShrinksToFit) {
    std::string line(128, 'x');
    line += "_";
    // The result is the index of the first character to draw. Starting there fits in 300, and
    // starting one character earlier does not, so the cut is the smallest possible; a line that
    // fits starts at 0.
    size_t start = hud_fit_tail(8, line.c_str(), 300);
    EXPECT_GT(start, 0u);
    EXPECT_LE(ink(8, line.c_str() + start, (size_t)-1), 300);
    EXPECT_GT(ink(8, line.c_str() + start - 1, (size_t)-1), 300) << "no more is cut than needed";
    EXPECT_EQ(hud_fit_tail(8, "short_", 300), 0u);

    const std::string message(64, 'W');
    // The arguments are the wanted size, the text, the width to fit and the least size. A text
    // that already fits keeps 53 exactly, and the least size holds even for a text too long to fit
    // at it.
    float size = hud_fit_size(53, message.c_str(), 778, 18);
    EXPECT_LT(size, 53);
    EXPECT_GE(size, 18);
    EXPECT_LE(ink(size, message.c_str(), (size_t)-1), 778);
    EXPECT_EQ(hud_fit_size(53, "Blue Team Wins!", 778, 18), 53);
    EXPECT_EQ(hud_fit_size(53, std::string(255, 'W').c_str(), 778, 18), 18) << "no smaller than the least";
}

} // namespace
