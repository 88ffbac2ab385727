// In-game input without a window: the chat line (opening on release, completion, paste),
// the closed-chat rules (exit prompt, menus, volume, palette), the wheel and the choice of
// whom a spectator follows.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>

#include "audio/sound.h"
#include "core/clock.h"
#include "core/config.h"
#include "core/input.h"
#include "game/camera.h"
#include "ui/commands.h"
#include "game/game_state.h"
#include "game/player.h"
#include "game/tool.h"
#include "game/weapon.h"
#include "net/join.h"
#include "net/network.h"
#include "render/texture.h"
#include "game/chat.h"
#include "ui/chat_input.h"
#include "ui/hud.h"
#include "world/map.h"

namespace {

// These values are for key actions only. commands_mouse_button counts the other way round: there 0
// is the press and 1 the release.
constexpr int RELEASE = 0, PRESS = 1, REPEAT = 2;

// The hooks are lambdas without captures, so what they record or hand out has to live in globals.
bool captured = true;
int left_game = 0;
const char* clipboard_text = nullptr;
// Starts at a value no volume setting produces, so a callback that never ran cannot pass for a
// gain of 0.
float gain = -1;

class CommandsTest : public ::testing::Test {
protected:
    // Nearly everything the commands touch is global, so each test starts from a full reset: not
    // connected, no menu, first person. The hooks are installed before commands_init so that
    // whatever it asks of the cursor already reaches the fakes.
    void SetUp() override {
        player_init_all();
        game_state_init();
        chat_clear();
        config_defaults(&settings);
        network_connected = false;
        network_logged_in = false;
        selection_state = SELECTION_NONE;
        join_pending = false;
        camera_mode = CAMERA_FIRST_PERSON;
        camera_follow_id = 0;
        camera_follow_eyes = false;
        captured = true;
        left_game = 0;
        clipboard_text = nullptr;
        commands_hooks.cursor_capture = [](bool c) { captured = c; };
        commands_hooks.cursor_captured = [] { return captured; };
        commands_hooks.clipboard = [] { return clipboard_text; };
        commands_hooks.leave_game = [] { left_game++; };
        commands_init();
    }
    // Hooks and the volume callback outlive the fixture. Clearing them keeps tests of other suites
    // in the same process from calling into these lambdas.
    void TearDown() override {
        commands_hooks = CommandHooks{};
        network_connected = false;
        network_logged_in = false;
        sound_backend.volume = nullptr;
    }

    // A key as the window delivers it: the press, its character (kept only while the line is
    // open, as the character callback does), then the release.
    static void tap(int action_id, char character = 0) {
        commands_keyboard(action_id, PRESS, 0, 0);
        // The mode is looked at between press and release. A key that opens the chat does so on
        // its release, so its own character finds the line still closed and is dropped.
        if (character && chat_input_mode != 0)
            input_append_char(chat_input, sizeof(chat_input), CHAT_INPUT_MAX, character);
        commands_keyboard(action_id, RELEASE, 0, 0);
    }
};

TEST_F(CommandsTest, ChatKeysOpenTheLineOnReleaseWithoutTheirCharacter) {
    tap(ACTION_CHAT_GLOBAL, 't');
    EXPECT_EQ(chat_input_mode, 1);
    EXPECT_STREQ(chat_input, "");

    // Open: characters land, presses are ignored, Backspace acts on release and repeat.
    input_append_char(chat_input, sizeof(chat_input), CHAT_INPUT_MAX, 'a');
    input_append_char(chat_input, sizeof(chat_input), CHAT_INPUT_MAX, 'b');
    input_append_char(chat_input, sizeof(chat_input), CHAT_INPUT_MAX, 'c');
    commands_keyboard(ACTION_CHAT_ERASE, PRESS, 0, 0);
    EXPECT_STREQ(chat_input, "abc");
    commands_keyboard(ACTION_CHAT_ERASE, REPEAT, 0, 0);
    commands_keyboard(ACTION_CHAT_ERASE, RELEASE, 0, 0);
    EXPECT_STREQ(chat_input, "a");
    commands_keyboard(ACTION_QUIT_GAME, RELEASE, 0, 0);
    EXPECT_EQ(chat_input_mode, 0);
    EXPECT_FALSE(hud_exit_prompt) << "Esc in the chat only closes it";

    tap(ACTION_CHAT_COMMAND, '/');
    EXPECT_EQ(chat_input_mode, 1);
    EXPECT_STREQ(chat_input, "/");
    tap(ACTION_CHAT_SEND);
    EXPECT_EQ(chat_input_mode, 0);

    tap(ACTION_CHAT_TEAM, 'y');
    EXPECT_EQ(chat_input_mode, 2);
    EXPECT_STREQ(chat_input, "");
}

TEST_F(CommandsTest, TabCompletesTheLastWord) {
    // Besides the commands, the names of connected players and of both teams are candidates for
    // completion.
    players[3].connected = 1;
    strcpy(players[3].name, "Deuce");
    strcpy(game_state.team_1.name, "Blue");
    strcpy(game_state.team_2.name, "Green");
    struct Case {
        const char* typed;
        const char* completed;
    } cases[] = {
        {"/vo", "/votekick"},
        {"*he", "/help"},             // '*' stands for any one character
        {"hi /ti", "hi /time"},       // only the word after the last blank
        {"de", "Deuce"},              // names too, ignoring case
        {"gr", "Green"},
        {"/votekickers", "/votekick"}, // scored over the shorter of the two
        {"qqq", "qqq"},               // nothing matches: left alone
        {"hi ", "hi "},               // an empty word matches nothing
    };
    for (const Case& c : cases) {
        // Opening the line with a text replaces what the previous case left in it.
        chat_input_open(1, c.typed);
        commands_keyboard(ACTION_VIEW_SCORE, PRESS, 0, 0);
        EXPECT_STREQ(chat_input, c.typed) << "completion waits for the release";
        commands_keyboard(ACTION_VIEW_SCORE, RELEASE, 0, 0);
        EXPECT_STREQ(chat_input, c.completed) << c.typed;
    }

    // The scores fit two points for an exact character and one for a match through '*' or in the
    // other case: "*he" gives 1 + 2 + 2 = 5, "DE" gives 2 + 1 = 3. A single mismatch makes the
    // whole score 0, even after '*' has matched the slash of "/ping".
    EXPECT_EQ(chat_input_score("*he", "/help"), 5);
    EXPECT_EQ(chat_input_score("*he", "/ping"), 0);
    EXPECT_EQ(chat_input_score("DE", "Deuce"), 3);
}

TEST_F(CommandsTest, CompletionKeepsTheLineBelowTheTypedLimit) {
    const char* one[] = {"q"};
    char line[256];
    // 127 characters: even a one-character completion would reach 128.
    std::string full(125, 'a');
    full += " q";
    ASSERT_EQ(full.size(), 127u);
    snprintf(line, sizeof(line), "%s", full.c_str());
    // A refused completion returns false and must leave the line untouched, not cut short.
    EXPECT_FALSE(chat_input_complete_with(line, sizeof(line), one, 1));
    EXPECT_EQ(std::string(line), full);

    // One character less, 126 in all, and the same candidate is accepted: the two calls pin down
    // the limit from both sides.
    std::string shorter = full.substr(1);
    snprintf(line, sizeof(line), "%s", shorter.c_str());
    EXPECT_TRUE(chat_input_complete_with(line, sizeof(line), one, 1));

    // The same rule through the key: 124 + 3 characters are typed, and "/votekick" in place of
    // "/v" would make 125 + 9 = 134, so the line stays as it was.
    chat_input_open(1, (std::string(124, 'a') + " /v").c_str());
    commands_keyboard(ACTION_VIEW_SCORE, RELEASE, 0, 0);
    EXPECT_EQ(std::string(chat_input), std::string(124, 'a') + " /v");
}

// Modifier value 2 stands for Control in these calls. Paste acts on the press, unlike most chat
// keys, because Control may be released before V.
TEST_F(CommandsTest, PasteGoesWithThePressOfVWithControlAndIsCutAtTheLine) {
    // The clipboard hook returns a pointer into this string, so it has to stay alive until
    // clipboard_text is changed.
    std::string long_text(300, 'x');
    clipboard_text = long_text.c_str();
    tap(ACTION_CHAT_GLOBAL);
    chat_input_paste("ab");
    commands_keyboard(ACTION_PASTE, PRESS, 0, 0);
    commands_keyboard(ACTION_PASTE, RELEASE, 0, 0);
    EXPECT_STREQ(chat_input, "ab") << "V without control types a v, it does not paste";
    // Control let go before V: the press pasted, the release does nothing more.
    commands_keyboard(ACTION_PASTE, PRESS, 2, 0);
    // The line holds 128 characters: "ab" and the first 126 of the 300 on the clipboard.
    EXPECT_EQ(strlen(chat_input), (size_t)CHAT_INPUT_MAX);
    EXPECT_EQ(std::string(chat_input), "ab" + std::string(126, 'x'));
    // Erasing one character leaves room, so a release that pasted again would bring the length
    // back to the maximum and be noticed.
    chat_input_erase();
    commands_keyboard(ACTION_PASTE, RELEASE, 0, 0);
    commands_keyboard(ACTION_PASTE, RELEASE, 2, 0);
    EXPECT_EQ(strlen(chat_input), (size_t)CHAT_INPUT_MAX - 1);
    clipboard_text = nullptr;
    commands_keyboard(ACTION_PASTE, PRESS, 2, 0); // an empty clipboard
    EXPECT_EQ(strlen(chat_input), (size_t)CHAT_INPUT_MAX - 1);
    // Line breaks and tabs of a copied text become blanks of the one line.
    chat_input_open(1, "");
    clipboard_text = "two\r\nlines\tand a tab";
    commands_keyboard(ACTION_PASTE, PRESS, 2, 0);
    // The carriage return and the line feed each turn into a blank of their own, hence the two
    // blanks after "two".
    EXPECT_STREQ(chat_input, "two  lines and a tab");
}

TEST_F(CommandsTest, TheChatLineEditsAndCountsWholeCharacters) {
    // Backspace takes the whole last character, of however many bytes.
    chat_input_open(1, "a\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80");
    const char* after[] = {"a\xc3\xa9\xe2\x82\xac", "a\xc3\xa9", "a", "", ""};
    for (const char* expected : after) {
        chat_input_erase();
        EXPECT_STREQ(chat_input, expected);
    }
    // A paste stops at 128 characters, whatever their bytes; it leaves out what is no UTF-8
    // and makes its controls blanks.
    std::string letters;
    for (int i = 0; i < 200; i++)
        letters += "\xd0\x96"; // Ж
    chat_input_open(1, "ab");
    chat_input_paste(letters.c_str());
    EXPECT_EQ(std::string(chat_input), "ab" + letters.substr(0, 126 * 2));
    chat_input_open(1, "");
    chat_input_paste("x\xe9y\tz\xc2\x85\xc3");
    EXPECT_STREQ(chat_input, "xy z ");
    // Completion counts the line in characters too: 120 two-byte letters and a word of 5.
    std::string line;
    for (int i = 0; i < 120; i++)
        line += "\xc3\xa9";
    line += " /vo";
    const char* cands[] = {"/votekick"};
    char buffer[CHAT_INPUT_SIZE];
    snprintf(buffer, sizeof(buffer), "%s", line.c_str());
    EXPECT_FALSE(chat_input_complete_with(buffer, sizeof(buffer), cands, 1)) << "124 + 9 characters";
    line = line.substr(20); // 110 letters: 114 + 9 fit
    snprintf(buffer, sizeof(buffer), "%s", line.c_str());
    EXPECT_TRUE(chat_input_complete_with(buffer, sizeof(buffer), cands, 1));
}

TEST_F(CommandsTest, ExitPromptFreesTheCursorAndYLeaves) {
    tap(ACTION_QUIT_GAME);
    EXPECT_TRUE(hud_exit_prompt);
    EXPECT_FALSE(captured);
    tap(ACTION_NO);
    EXPECT_FALSE(hud_exit_prompt);
    EXPECT_TRUE(captured);
    tap(ACTION_NO); // nothing open: nothing happens
    EXPECT_EQ(chat_input_mode, 0);

    // Esc toggles: the second tap closes the prompt and captures the cursor again, as N does.
    tap(ACTION_QUIT_GAME);
    tap(ACTION_QUIT_GAME);
    EXPECT_FALSE(hud_exit_prompt);
    EXPECT_TRUE(captured);

    tap(ACTION_QUIT_GAME);
    tap(ACTION_YES);
    EXPECT_EQ(left_game, 1);
    EXPECT_EQ(chat_input_mode, 0) << "Y answers the prompt, it opens no chat";

    // Starting over must not inherit an open prompt or a free cursor from the game that was left.
    commands_init();
    EXPECT_FALSE(hud_exit_prompt);
    EXPECT_TRUE(captured);
}

TEST_F(CommandsTest, TeamMenuCannotBeLeftBeforeJoining) {
    // Connected but not logged in is the state before joining. There Esc leaves the team menu in
    // place and toggles the exit prompt over it.
    network_connected = true;
    selection_state = SELECTION_TEAM;
    tap(ACTION_CHANGE_TEAM);
    EXPECT_EQ(selection_state, SELECTION_TEAM);
    EXPECT_FALSE(hud_exit_prompt);
    tap(ACTION_QUIT_GAME);
    EXPECT_EQ(selection_state, SELECTION_TEAM);
    EXPECT_TRUE(hud_exit_prompt);
    tap(ACTION_QUIT_GAME);
    EXPECT_FALSE(hud_exit_prompt);

    // The choices: team 1, then the weapon menu.
    tap(ACTION_CHOICE_1);
    EXPECT_EQ(selection_state, SELECTION_WEAPON);
    EXPECT_EQ(join_chosen_team, TEAM_1);
    // Before joining, neither menu key closes the weapon menu or goes back to the team menu.
    tap(ACTION_CHANGE_TEAM);
    tap(ACTION_CHANGE_WEAPON);
    EXPECT_EQ(selection_state, SELECTION_WEAPON);

    // Joined: Esc and comma close the team menu, period the weapon menu.
    network_logged_in = true;
    selection_state = SELECTION_TEAM;
    // After joining, Esc closes the open menu first and brings up no prompt in the same tap.
    tap(ACTION_QUIT_GAME);
    EXPECT_EQ(selection_state, SELECTION_NONE);
    EXPECT_FALSE(hud_exit_prompt);
    tap(ACTION_CHANGE_TEAM);
    EXPECT_EQ(selection_state, SELECTION_TEAM);
    tap(ACTION_CHANGE_WEAPON); // not this menu's key
    EXPECT_EQ(selection_state, SELECTION_TEAM);
    tap(ACTION_CHANGE_TEAM);
    EXPECT_EQ(selection_state, SELECTION_NONE);
    tap(ACTION_CHANGE_WEAPON);
    EXPECT_EQ(selection_state, SELECTION_WEAPON);
    tap(ACTION_CHANGE_WEAPON);
    EXPECT_EQ(selection_state, SELECTION_NONE);

    // Not connected (a map being viewed): the menus close.
    network_connected = network_logged_in = false;
    selection_state = SELECTION_TEAM;
    tap(ACTION_QUIT_GAME);
    EXPECT_EQ(selection_state, SELECTION_NONE);
}

TEST_F(CommandsTest, MenuKeysDoNotSelectTools) {
    players[local_player_id].held_tool = TOOL_GUN;
    selection_state = SELECTION_TEAM;
    network_connected = true;
    // The handler is called directly with the tool action, so this checks its own guard against an
    // open menu, without the key bindings.
    commands_keyboard(ACTION_TOOL_SPADE, RELEASE, 0, 0); // the same key as choice 1
    EXPECT_EQ(players[local_player_id].held_tool, TOOL_GUN);
    selection_state = SELECTION_NONE;
    commands_keyboard(ACTION_TOOL_SPADE, RELEASE, 0, 0);
    EXPECT_EQ(players[local_player_id].held_tool, TOOL_SPADE);
    EXPECT_EQ(local_player.last_tool, TOOL_GUN);
    // The key swaps the held and the remembered tool, so pressing it again would go back to the
    // spade.
    tap(ACTION_LAST_TOOL);
    EXPECT_EQ(players[local_player_id].held_tool, TOOL_GUN);
    EXPECT_EQ(local_player.last_tool, TOOL_SPADE);
}

// Through the real bindings: the menu choice sorts before the tool key bound to the same key,
// and closing the menu must not let the key go on to select the spade.
TEST_F(CommandsTest, AMenuChoiceKeyDoesNotGoOnToSelectATool) {
    // The game's own config file supplies the bindings under which one key carries both a menu
    // choice and a tool.
    config_reload(KESTRAVA_GAME_DIR "/config.ini");
    const int key_1 = '1'; // the toolkit's code of the key 1
    players[local_player_id].held_tool = TOOL_GUN;
    camera_mode = CAMERA_FIRST_PERSON;
    network_connected = network_logged_in = true;
    selection_state = SELECTION_WEAPON;
    // No key state callback and no typing check are needed here: only the order in which the
    // actions of one key reach commands_keyboard matters.
    InputKeyTarget target = {nullptr, commands_keyboard};
    input_dispatch_key(&target, key_1, PRESS, 0);
    // Both actions are bound to this one release. The choice closes the weapon menu, after which
    // the tool action would find no menu in its way; the gun still in hand shows that the key
    // stopped at the choice.
    input_dispatch_key(&target, key_1, RELEASE, 0);
    EXPECT_EQ(selection_state, SELECTION_NONE);
    EXPECT_EQ(players[local_player_id].held_tool, TOOL_GUN);
    // The next press of the same key is a tool key again.
    input_dispatch_key(&target, key_1, PRESS, 0);
    input_dispatch_key(&target, key_1, RELEASE, 0);
    EXPECT_EQ(players[local_player_id].held_tool, TOOL_SPADE);
}

// Through the real bindings, as the window dispatches them: keys typed into the chat line do
// nothing in the game, not even when they are let go after Enter closed the line.
TEST_F(CommandsTest, KeysTypedIntoTheChatDoNothingInTheGame) {
    config_reload(KESTRAVA_GAME_DIR "/config.ini");
    // Held keys and the record of typed ones are global in the input code and could be left over
    // from an earlier test.
    input_release_all();
    input_reset_typing();
    players[local_player_id].held_tool = TOOL_GUN;
    camera_mode = CAMERA_FIRST_PERSON;
    network_connected = network_logged_in = true;
    // The three callbacks keep the key state, run the commands and tell the dispatcher whether a
    // line is being typed. The last one is asked at dispatch time, so it follows the chat opening
    // and closing during the test.
    InputKeyTarget target = {[](int id, int action, int) { input_key_update(id, action); }, commands_keyboard,
                             [] { return chat_input_mode != 0; }};
    auto key = [&](int code, int action) { input_dispatch_key(&target, code, action, 0); };
    auto tap_key = [&](int code) {
        key(code, PRESS);
        key(code, RELEASE);
    };
    const int T = 'T', M = 'M', TAB = 258, ENTER = 257, COMMA = ',', THREE = '3';

    tap_key(T);
    ASSERT_EQ(chat_input_mode, 1);
    tap_key(M);
    EXPECT_FALSE(input_key_down(ACTION_VIEW_MAP)) << "m in the chat toggled the large map";
    // Key dispatch delivers no characters, so the text is written into the line directly.
    strcpy(chat_input, "gg");
    key(TAB, PRESS);
    EXPECT_FALSE(input_key_down(ACTION_VIEW_SCORE)) << "Tab in the chat showed the scores";
    key(TAB, RELEASE);

    // "gg," and "3" sent with Enter while the comma and the 3 are still held.
    key(COMMA, PRESS);
    key(THREE, PRESS);
    tap_key(ENTER);
    EXPECT_EQ(chat_input_mode, 0);
    key(COMMA, RELEASE);
    key(THREE, RELEASE);
    EXPECT_EQ(selection_state, SELECTION_NONE) << "a comma let go after the chat opened the team menu";
    EXPECT_EQ(players[local_player_id].held_tool, TOOL_GUN) << "a digit let go after the chat picked a tool";

    // With the line closed the same keys act again.
    tap_key(M);
    // The map action is a toggle: it still reads as down after the key was released.
    EXPECT_TRUE(input_key_down(ACTION_VIEW_MAP));
    tap_key(THREE);
    EXPECT_EQ(players[local_player_id].held_tool, TOOL_GUN);
    tap_key('1');
    EXPECT_EQ(players[local_player_id].held_tool, TOOL_SPADE);
    tap_key(COMMA);
    EXPECT_EQ(selection_state, SELECTION_TEAM);
    // The map toggle would otherwise stay on for the tests that follow.
    input_release_all();
}

TEST_F(CommandsTest, VolumeStaysWithinZeroToTenAndSaysSo) {
    sound_enabled = true;
    sound_backend.volume = [](float g) { gain = g; };
    // The gain handed to the sound backend is a tenth of the setting: 10 gives 1.0 and 0 gives
    // 0.0.
    settings.volume = 9;
    tap(ACTION_VOLUME_UP);
    EXPECT_EQ(settings.volume, 10);
    EXPECT_FLOAT_EQ(gain, 1.0f);
    // Emptied so that the text below can only come from the second tap, which must announce the
    // volume although it is already at its limit.
    chat_lines[0][0].text[0] = 0;
    tap(ACTION_VOLUME_UP);
    EXPECT_EQ(settings.volume, 10);
    EXPECT_STREQ(chat_lines[0][0].text, "Volume: 10") << "the notice is shown at the top too";
    EXPECT_EQ(chat_lines[0][0].color, CHAT_RED);

    settings.volume = 1;
    tap(ACTION_VOLUME_DOWN);
    tap(ACTION_VOLUME_DOWN);
    EXPECT_EQ(settings.volume, 0);
    EXPECT_FLOAT_EQ(gain, 0.0f);
    EXPECT_STREQ(chat_lines[0][0].text, "Volume: 0");
    // Both taps left a line of their own, the first going from 1 to 0 and the second staying at 0.
    EXPECT_STREQ(chat_lines[0][1].text, "Volume: 0");
    // Neither SetUp nor TearDown touches this flag, so the test has to put it back.
    sound_enabled = false;
}

TEST_F(CommandsTest, WheelOrder) {
    struct Case {
        int tool;
        bool down;
        int blocks, clip, reserve, grenades;
        int expected;
    } cases[] = {
        {TOOL_SPADE, true, 50, 10, 50, 3, TOOL_BLOCK},
        {TOOL_GRENADE, true, 50, 10, 50, 3, TOOL_SPADE}, // wraps
        {TOOL_SPADE, true, 0, 10, 50, 3, TOOL_GUN},      // no blocks
        {TOOL_SPADE, true, 0, 0, 0, 3, TOOL_GRENADE},    // no ammunition either
        {TOOL_BLOCK, true, 50, 0, 0, 0, TOOL_SPADE},
        {TOOL_BLOCK, true, 50, 0, 1, 0, TOOL_GUN},       // reserve alone is ammunition
        {TOOL_SPADE, false, 50, 10, 50, 3, TOOL_GRENADE},
        {TOOL_SPADE, false, 50, 0, 0, 0, TOOL_GUN},      // without grenades the gun, even empty
        {TOOL_GUN, false, 50, 10, 50, 3, TOOL_BLOCK},
        {TOOL_GUN, false, 0, 10, 50, 3, TOOL_SPADE},
        {TOOL_GRENADE, false, 50, 10, 50, 3, TOOL_GUN},
        {TOOL_GRENADE, false, 50, 0, 0, 3, TOOL_BLOCK},
        {TOOL_BLOCK, false, 0, 0, 0, 0, TOOL_SPADE},
    };
    for (const Case& c : cases) {
        local_player.blocks = c.blocks;
        local_player.ammo_clip = c.clip;
        local_player.ammo_reserve = c.reserve;
        local_player.grenades = c.grenades;
        EXPECT_EQ(tool_wheel_next(c.tool, c.down), c.expected)
            << "from " << c.tool << (c.down ? " down" : " up") << " blocks " << c.blocks << " ammo " << c.clip
            << "/" << c.reserve << " grenades " << c.grenades;
    }

    // The wheel itself: remembers the last tool unless a raise is under way.
    Player* p = &players[local_player_id];
    local_player.blocks = 50;
    p->held_tool = TOOL_SPADE;
    p->item_raising = 0;
    commands_scroll(-1);
    EXPECT_EQ(p->held_tool, TOOL_BLOCK);
    EXPECT_EQ(local_player.last_tool, TOOL_SPADE);
    EXPECT_TRUE(p->item_raising);
    commands_scroll(-1);
    EXPECT_EQ(p->held_tool, TOOL_SPADE);
    EXPECT_EQ(local_player.last_tool, TOOL_SPADE);
    camera_mode = CAMERA_FOLLOW;
    commands_scroll(-1);
    EXPECT_EQ(p->held_tool, TOOL_SPADE) << "only in first person";
}

TEST_F(CommandsTest, PaletteMovesWrapAndUnknownColoursBecomeGrey) {
    auto cell = [](int s, int h, uint8_t out[3]) {
        // The palette packs the first component into the lowest byte. The map colours of the tools
        // tests are the other way round: there 0x804020 gives 0x80 as the first component.
        uint32_t c = palette_color(s, h);
        out[0] = c & 0xFF;
        out[1] = c >> 8 & 0xFF;
        out[2] = c >> 16 & 0xFF;
    };
    // The palette is 8 x 8 with s running left to right and h top to bottom. Each direction wraps
    // within its own axis: left from s 0 gives s 7 in the same row, up from h 0 gives h 7 in the
    // same column.
    struct Case {
        int s, h, action, s2, h2;
    } cases[] = {
        {0, 3, ACTION_CUBE_COLOR_LEFT, 7, 3},  {7, 3, ACTION_CUBE_COLOR_RIGHT, 0, 3},
        {4, 0, ACTION_CUBE_COLOR_UP, 4, 7},    {4, 7, ACTION_CUBE_COLOR_DOWN, 4, 0},
        {2, 5, ACTION_CUBE_COLOR_RIGHT, 3, 5}, {2, 5, ACTION_CUBE_COLOR_DOWN, 2, 6},
    };
    for (const Case& c : cases) {
        uint8_t from[3], expected[3], out[3];
        cell(c.s, c.h, from);
        cell(c.s2, c.h2, expected);
        commands_palette_move(from, c.action, out);
        EXPECT_EQ(memcmp(out, expected, 3), 0) << c.s << "," << c.h << " action " << c.action;
    }
    Player* p = &players[local_player_id];
    p->held_tool = TOOL_BLOCK;
    // This colour is no palette cell, so there is no position to move from and the key sets the
    // grey 111 instead.
    p->color[0] = 1, p->color[1] = 2, p->color[2] = 3;
    tap(ACTION_CUBE_COLOR_UP);
    EXPECT_EQ(p->color[0], 111);
    EXPECT_EQ(p->color[2], 111);
    p->held_tool = TOOL_GUN;
    p->color[0] = 1;
    tap(ACTION_CUBE_COLOR_UP);
    EXPECT_EQ(p->color[0], 1) << "only with the block tool";
}

TEST_F(CommandsTest, SpectatorFollowsPreviousNextAndNearest) {
    local_player_id = 0;
    players[0].connected = 1;
    players[0].team = TEAM_SPECTATOR;
    // The ids are far apart so that stepping has to skip unused slots, and 9 is on the other team
    // for the second half of the test.
    for (int id : {5, 9, 200}) {
        players[id].connected = 1;
        players[id].alive = 1;
        players[id].team = id == 9 ? TEAM_2 : TEAM_1;
    }
    camera_mode = CAMERA_FOLLOW;
    camera_follow_id = 5;
    camera_distance = 7;
    // From 5 the search goes down past 0, continues at 255 and stops at 200. A spectator may
    // follow either team.
    commands_mouse_button(0, 0, 0, 0, 0); // left: previous, wrapping below 0
    EXPECT_EQ(camera_follow_id, 200);
    EXPECT_EQ(camera_distance, 0.0f);
    commands_mouse_button(0, 0, 2, 0, 0); // right: next, wrapping above 255
    EXPECT_EQ(camera_follow_id, 5);
    commands_mouse_button(0, 0, 2, 1, 0); // releases do nothing
    EXPECT_EQ(camera_follow_id, 5);

    // From the camera, player 9 is 20 away along x and player 200 about 40 along z. Player 5
    // stands exactly at the camera and would win if the one already followed were not left out.
    camera_x = 100, camera_y = 30, camera_z = 100;
    players[5].pos[0] = 100, players[5].pos[2] = 100;   // followed now: not a choice
    players[9].pos[0] = 120, players[9].pos[2] = 100;
    players[200].pos[0] = 101, players[200].pos[2] = 140;
    commands_mouse_button(0, 0, 1, 0, 0);
    EXPECT_EQ(camera_follow_id, 9);

    // On a team, only that team's players.
    players[0].team = TEAM_1;
    camera_mode = CAMERA_SPECTATOR;
    camera_follow_id = 5;
    // Player 9 lies between 5 and 200 but belongs to the other team, so both this step and the one
    // back pass over it.
    commands_mouse_button(0, 0, 2, 0, 0);
    EXPECT_EQ(camera_follow_id, 200);
    EXPECT_TRUE(camera_follow_eyes == false);
    commands_mouse_button(0, 0, 0, 0, 0);
    EXPECT_EQ(camera_follow_id, 5);
    EXPECT_TRUE(camera_follow_eyes) << "a left click in mode 2 looks through the eyes";
}

TEST_F(CommandsTest, ViewerKeysWhileNotConnected) {
    // Without a connection the camera keys switch modes freely; the connected half below shows the
    // same kind of key being ignored.
    commands_keyboard(ACTION_CAMERA_3, RELEASE, 0, 0);
    EXPECT_EQ(camera_mode, 2);
    players[local_player_id].alive = 1;
    // For the viewer, crouch toggles whether the player is alive, here from 1 to 0.
    tap(ACTION_CROUCH);
    EXPECT_EQ(players[local_player_id].alive, 0);
    tap(ACTION_SNEAK);
    // The teleport goes to the middle of the 512 wide map.
    EXPECT_EQ(players[local_player_id].pos[0], 256.0f);
    EXPECT_FALSE(camera_follow_eyes) << "the viewer's sneak is the teleport, not the eyes toggle";

    network_connected = true;
    camera_mode = CAMERA_FOLLOW;
    commands_keyboard(ACTION_CAMERA_1, RELEASE, 0, 0);
    EXPECT_EQ(camera_mode, CAMERA_FOLLOW);
    tap(ACTION_SNEAK);
    EXPECT_TRUE(camera_follow_eyes);
}

} // namespace

namespace {

// Time moves only when a test changes this, so reload timing does not depend on the speed of the
// machine.
float fake_time = 100;

// The gun and block keys and clicks on a small map: a wall at x = 10 in front of the player.
class CommandsToolsTest : public CommandsTest {
protected:
    // The map is built once and shared by the suite. Its third coordinate counts downwards, height
    // h being stored at 63 - h, so z 50..63 makes a wall from the ground up to height 13.
    static void SetUpTestSuite() {
        map_create(&map_world, 512, 512, 64, nullptr, 0);
        for (int y = 0; y < 20; y++)
            for (int z = 50; z < 64; z++)
                map_set(&map_world, 10, y, z, 0x804020);
    }
    static void TearDownTestSuite() { map_free(&map_world); }
    void SetUp() override {
        // The base set-up has to come first: it initialises all players and would wipe the one
        // prepared below.
        CommandsTest::SetUp();
        fake_time = 100;
        clock_source = [] { return fake_time; };
        tool_init();
        local_player_id = 0;
        me = &players[0];
        me->connected = me->alive = 1;
        me->team = TEAM_1;
        player_local_refill(WEAPON_SHOTGUN);
        me->weapon = WEAPON_SHOTGUN;
        me->held_tool = TOOL_GUN;
        // Eye at (5.5, 8.5, 10.5), level, facing +x: the wall's cell (10, 8, 10).
        const float eye[3] = {5.5f, 8.5f - 1.1f, 10.5f};
        // The stored eye height is 1.1 lower than the point the view starts from: 7.4 for an eye
        // at 8.5, in the middle of a cell.
        memcpy(me->eye_pos, eye, sizeof(eye));
        memcpy(me->pos, eye, sizeof(eye));
        camera_yaw = 1.5707964f;
        // Pitch is measured from straight up, so a quarter turn looks level and a value near 0
        // looks at the sky.
        camera_pitch = 1.5707964f;
    }
    void TearDown() override {
        clock_source = nullptr;
        CommandsTest::TearDown();
    }
    Player* me = nullptr;
};

TEST_F(CommandsToolsTest, AClickDuringAShotgunReloadEndsItAndAnEmptyGunAsksAtOnce) {
    local_player.ammo_clip = 0;
    local_player.ammo_reserve = 10;
    tap(ACTION_RELOAD);
    ASSERT_TRUE(local_player.reloading);
    // Given a value other than 0 so that the click's reset of it can be seen.
    me->block_time = fake_time;
    // The clock moves a little so that primary_time below can only match if it was set by the
    // click and not by the start of the reload.
    fake_time += 0.2f; // before the first shell is in
    center_message.text[0] = 0;
    commands_mouse_button(0, 0, 0, 0, 0);
    EXPECT_FALSE(local_player.reloading);
    EXPECT_EQ(me->block_time, 0.0f);
    EXPECT_EQ(me->sprint_time, 0.0f);
    EXPECT_EQ(me->item_raising, 0);
    EXPECT_STREQ(center_message.text, "RELOAD") << "still empty: asked for at once";
    EXPECT_EQ(me->primary_time, fake_time);
    EXPECT_TRUE(tool_input.primary);
    commands_mouse_button(0, 0, 0, 1, 0);
    EXPECT_FALSE(tool_input.primary);

    // The reload key only with the gun in first person.
    me->held_tool = TOOL_SPADE;
    // With the spade in hand and then outside first person, the clip is still empty and shells are
    // in reserve, so only the tool and the camera mode can hold the reload back.
    tap(ACTION_RELOAD);
    EXPECT_FALSE(local_player.reloading);
    me->held_tool = TOOL_GUN;
    camera_mode = CAMERA_FOLLOW;
    tap(ACTION_RELOAD);
    EXPECT_FALSE(local_player.reloading);
}

TEST_F(CommandsToolsTest, SampledColoursDarkenWithDamageAndFallBackToTheFog) {
    me->held_tool = TOOL_BLOCK;
    tap(ACTION_CUBE_COLOR_SAMPLE);
    EXPECT_EQ(me->color[0], 0x80);
    EXPECT_EQ(me->color[1], 0x40);
    EXPECT_EQ(me->color[2], 0x20);
    EXPECT_TRUE(me->item_raising);

    // In game coordinates the height comes second: this is the wall cell the view meets, stored in
    // the map at 10, 10, 63 - 8 = 55.
    const int32_t cell[3] = {10, 8, 10};
    weapon_damage_add(cell, 50); // x (0.5 x 0.75 + 0.25) = 0.625
    tap(ACTION_CUBE_COLOR_SAMPLE);
    // The wall's 0x80, 0x40 and 0x20 are 128, 64 and 32; times 0.625 they become 80, 40 and 20.
    EXPECT_EQ(me->color[0], 80);
    EXPECT_EQ(me->color[1], 40);
    EXPECT_EQ(me->color[2], 20);

    camera_pitch = 0.005f; // straight up: nothing within range
    tap(ACTION_CUBE_COLOR_SAMPLE);
    // Fog components run from 0 to 1, so they are scaled by 255 and rounded to fit the byte
    // colour.
    EXPECT_EQ(me->color[0], (uint8_t)roundf(fog_color[0] * 255));
    EXPECT_EQ(me->color[1], (uint8_t)roundf(fog_color[1] * 255));
    EXPECT_EQ(me->color[2], (uint8_t)roundf(fog_color[2] * 255));

    me->held_tool = TOOL_GUN;
    me->color[0] = 1;
    // Looking at the wall again leaves the held tool as the only reason for the colour to stay.
    camera_pitch = 1.5707964f;
    tap(ACTION_CUBE_COLOR_SAMPLE);
    EXPECT_EQ(me->color[0], 1) << "only with the block tool";
}

} // namespace

// The leave prompt over the game at 800 x 600: "Leave" spans x 250..390 and "Stay" 410..550,
// both from 361 to 397 down from the window's top.
TEST_F(CommandsToolsTest, TheLeavePromptIsModalAndItsButtonsTakeClicks) {
    local_player.ammo_clip = 3;
    tap(ACTION_QUIT_GAME);
    ASSERT_TRUE(hud_exit_prompt);
    EXPECT_FALSE(captured) << "free to click the buttons";
    const float pressed = me->primary_time;
    commands_mouse_button(400, 200, 0, 0, 0); // on the question, off the buttons
    EXPECT_FALSE(tool_input.primary) << "no shot";
    EXPECT_EQ(me->primary_time, pressed);
    commands_mouse_button(400, 200, 0, 1, 0);
    commands_mouse_button(320, 379, 2, 0, 0); // the right button on "Leave"
    EXPECT_FALSE(tool_input.secondary);
    EXPECT_EQ(left_game, 0);
    commands_scroll(-1);
    EXPECT_EQ(me->held_tool, TOOL_GUN) << "the wheel changes no tool";
    for (int action : {ACTION_TOOL_SPADE, ACTION_LAST_TOOL, ACTION_RELOAD, ACTION_CHAT_GLOBAL, ACTION_CHANGE_TEAM})
        tap(action);
    EXPECT_EQ(me->held_tool, TOOL_GUN);
    EXPECT_FALSE(local_player.reloading);
    EXPECT_EQ(chat_input_mode, 0);
    EXPECT_EQ(selection_state, SELECTION_NONE);
    // A movement key's press sets its held state before the screen hears of it; the
    // prompt lets it go again.
    input_key_set(ACTION_MOVE_FORWARD, true);
    commands_keyboard(ACTION_MOVE_FORWARD, PRESS, 0, 0);
    EXPECT_FALSE(input_key_down(ACTION_MOVE_FORWARD));

    commands_mouse_button(480, 379, 0, 0, 0);
    EXPECT_FALSE(hud_exit_prompt) << "Stay";
    EXPECT_TRUE(captured);
    commands_mouse_button(480, 379, 0, 1, 0);

    // Holding fire and walking while it opens: both are let go.
    commands_mouse_button(0, 0, 0, 0, 0);
    ASSERT_TRUE(tool_input.primary);
    input_key_set(ACTION_MOVE_LEFT, true);
    tap(ACTION_QUIT_GAME);
    EXPECT_FALSE(tool_input.primary);
    EXPECT_FALSE(input_key_down(ACTION_MOVE_LEFT));
    commands_mouse_button(0, 0, 0, 1, 0);
    tap(ACTION_QUIT_GAME);
    EXPECT_FALSE(hud_exit_prompt) << "Esc again stays";

    tap(ACTION_QUIT_GAME);
    commands_mouse_button(320, 379, 0, 0, 0);
    EXPECT_EQ(left_game, 1) << "Leave";
}

// The menus at 800 x 600 in first person: team 1's box spans x 104..296 from 344 down from
// the top to the bottom, team 2's 504..696, the spectator's 304..496 from 344 to 370; the
// guns' boxes lie 198 apart around x 400, from 373 to 515.
TEST_F(CommandsToolsTest, TheMenusTakeClicksOnTheirBoxes) {
    network_connected = true;
    selection_state = SELECTION_TEAM;
    commands_cursor_sync();
    EXPECT_FALSE(captured) << "free to click the boxes";
    const float pressed = me->primary_time;
    commands_mouse_button(400, 100, 0, 0, 0); // above the boxes
    commands_mouse_button(400, 100, 0, 1, 0);
    EXPECT_EQ(selection_state, SELECTION_TEAM);
    EXPECT_EQ(me->primary_time, pressed) << "no shot";
    commands_mouse_button(600, 500, 2, 0, 0); // the right button picks nothing
    EXPECT_EQ(selection_state, SELECTION_TEAM);
    commands_mouse_button(600, 500, 0, 0, 0);
    EXPECT_EQ(selection_state, SELECTION_WEAPON);
    EXPECT_EQ(join_chosen_team, TEAM_2);
    EXPECT_FALSE(captured);
    commands_mouse_button(600, 500, 0, 1, 0);
    commands_mouse_button(400, 300, 0, 0, 0); // between the crosshair and the guns
    EXPECT_EQ(selection_state, SELECTION_WEAPON);
    EXPECT_FALSE(join_pending);
    commands_mouse_button(598, 450, 0, 0, 0);
    EXPECT_EQ(selection_state, SELECTION_NONE);
    EXPECT_TRUE(join_pending) << "joined";
    EXPECT_TRUE(captured) << "back to the game";
    EXPECT_EQ(me->primary_time, pressed);

    join_pending = false;
    selection_state = SELECTION_TEAM;
    commands_mouse_button(400, 360, 0, 0, 0);
    EXPECT_EQ(selection_state, SELECTION_NONE) << "the spectator joins at once";
    EXPECT_TRUE(join_pending);
}
