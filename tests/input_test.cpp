/*
 * Checks how keys, mouse buttons and typed characters get from toolkit numbers to the game and the
 * screens. The dispatch tests pass in two recording callbacks that append to one shared vector, so
 * a single comparison covers which calls came, in what order and with what arguments. The fixture
 * resets the bindings, the held keys and that vector before each of its tests. The hold and text
 * tests do without it: the first replays whole polls of events, the others append to plain buffers
 * and compare the stored bytes.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/config.h"
#include "core/input.h"
#include "ui/hud.h"
#include "ui/ui.h"

namespace {

std::vector<std::string> events;

void game_key(int action_id, int action, int ctrl) {
    events.push_back("game " + std::to_string(action_id) + " " + std::to_string(action) + " " +
                     std::to_string(ctrl));
}

// Records the key in place of ctrl, so the expected "screen" strings end in the key code and the
// "game" strings in the ctrl flag.
void screen_key(int action_id, int toolkit_action, int ctrl, int key) {
    events.push_back("screen " + std::to_string(action_id) + " " + std::to_string(toolkit_action) + " " +
                     std::to_string(key));
}

class InputTest : public ::testing::Test {
protected:
    // Loading an empty settings file keeps a binding changed by one test from reaching the next,
    // and the tests then count on the built-in key table.
    void SetUp() override {
        // mkdtemp writes the final name over the X's, so this has to be a writable array and not a
        // pointer to a literal.
        char dir[] = "/tmp/kestrava_input_XXXXXX";
        ASSERT_NE(mkdtemp(dir), nullptr);
        std::string path = std::string(dir) + "/config.ini";
        FILE* f = fopen(path.c_str(), "w");
        fclose(f);
        config_reload(path.c_str());
        // The file goes first because rmdir removes only empty folders.
        unlink(path.c_str());
        rmdir(dir);
        events.clear();
        input_release_all();
    }
};

} // namespace

TEST_F(InputTest, KeyBoundToTwoActionsFiresBothInTableOrder) {
    // V is both sneak (Movement) and the unnamed paste chord, which sorts first.
    const InputKeyTarget target = {game_key, screen_key};
    // Toolkit action 1 reaches the game translated, as 0, while the screen gets the raw 1. Both
    // callbacks run for action 35 before action 5 starts.
    input_dispatch_key(&target, 86, 1, 2);
    const std::vector<std::string> expected = {
        "game 35 0 2", "screen 35 1 86", "game 5 0 2", "screen 5 1 86",
    };
    EXPECT_EQ(events, expected);
}

TEST_F(InputTest, RebindingMakesTwoNamedActionsShareAKey) {
    // The pair points into the live list, so writing its key rebinds the action for the dispatch
    // below.
    for (int i = 0; i < list_size(&config_keys); i++) {
        ConfigKeyPair* pair = list_get(&config_keys, i);
        if (!strcmp(pair->name, "reload"))
            pair->key = 340; // left Shift, already sprint and the fixed shift
    }
    const InputKeyTarget target = {game_key, screen_key};
    input_dispatch_key(&target, 340, 0, 0);
    // Unnamed fixed shift first, then "Movement" before "Tools & Weapons".
    const std::vector<std::string> expected = {
        "game 42 1 0", "screen 42 0 340", "game 7 1 0", "screen 7 0 340", "game 17 1 0", "screen 17 0 340",
    };
    EXPECT_EQ(events, expected);
}

TEST_F(InputTest, UnboundKeyReachesTheScreenWithActionZero) {
    const InputKeyTarget target = {game_key, screen_key};
    input_dispatch_key(&target, 75, 2, 0); // K
    // The game callback is left out entirely when no action matches; the screen still gets the raw
    // action 2 and the key.
    EXPECT_EQ(events, std::vector<std::string>{"screen 0 2 75"});
}

TEST_F(InputTest, ActionTranslationAndButtons) {
    EXPECT_EQ(input_translate_action(0), INPUT_RELEASE);
    EXPECT_EQ(input_translate_action(1), INPUT_PRESS);
    EXPECT_EQ(input_translate_action(2), INPUT_REPEAT);
    EXPECT_EQ(input_translate_action(7), INPUT_UNKNOWN);
    // Only bit 2 counts, and it comes back as 2, not 1: 2 | 1 gives 2, while 1 | 4 lacks the bit
    // and gives 0.
    EXPECT_EQ(input_ctrl_flag(2 | 1), 2);
    EXPECT_EQ(input_ctrl_flag(1 | 4), 0);
    // Each row is toolkit button, mapped button, mask. Buttons 1 and 2 swap numbers, and the
    // unknown 3 and 7 fall back to 0.
    const int buttons[][3] = {{0, 0, 1}, {1, 2, 2}, {2, 1, 4}, {3, 0, 1}, {7, 0, 1}};
    for (const auto& b : buttons) {
        EXPECT_EQ(input_map_button(b[0]), b[1]) << b[0];
        // The mask is looked up by the mapped number: toolkit button 2 maps to 1, whose mask is 4.
        EXPECT_EQ(input_button_mask(b[1]), b[2]) << b[0];
    }
}

TEST_F(InputTest, HeldStateAndTogglesFlipOnPress) {
    input_key_update(ACTION_MOVE_FORWARD, INPUT_PRESS);
    EXPECT_TRUE(input_key_down(ACTION_MOVE_FORWARD));
    input_key_update(ACTION_MOVE_FORWARD, INPUT_REPEAT);
    EXPECT_TRUE(input_key_down(ACTION_MOVE_FORWARD));
    input_key_update(ACTION_MOVE_FORWARD, INPUT_RELEASE);
    EXPECT_FALSE(input_key_down(ACTION_MOVE_FORWARD));

    // The map is a toggle: a press flips it and a release leaves it alone, so it is still on after
    // the first pair and off after the next press.
    input_key_update(ACTION_VIEW_MAP, INPUT_PRESS);
    input_key_update(ACTION_VIEW_MAP, INPUT_RELEASE);
    EXPECT_TRUE(input_key_down(ACTION_VIEW_MAP));
    input_key_update(ACTION_VIEW_MAP, INPUT_PRESS);
    EXPECT_FALSE(input_key_down(ACTION_VIEW_MAP));
    input_key_update(ACTION_VIEW_MAP, INPUT_PRESS);
    // Sprint is held like an ordinary key, so releasing the toggles must clear the map and leave
    // sprint down.
    input_key_update(ACTION_SPRINT, INPUT_PRESS);
    input_release_toggles();
    EXPECT_FALSE(input_key_down(ACTION_VIEW_MAP));
    EXPECT_TRUE(input_key_down(ACTION_SPRINT));
    // Out-of-range ids are ignored.
    input_key_update(9999, INPUT_PRESS);
    EXPECT_FALSE(input_key_down(9999));
}

// Polls as the window runs them: each event goes through input_hold, and a poll starts by
// handing on what the last one held back. Returns what was handed on, poll by poll.
std::vector<std::string> run_polls(const std::vector<std::vector<InputEvent>>& polls) {
    InputEvent leftover[INPUT_HELD_MAX];
    // Held events outlive a single call, so whatever an earlier run left is drained before the
    // first poll.
    input_take_held(leftover, INPUT_HELD_MAX);
    std::vector<std::string> out;
    auto name = [](const InputEvent& e) {
        const char* kind = e.kind == INPUT_EVENT_KEY ? "key" : e.kind == INPUT_EVENT_BUTTON ? "button" : "char";
        return std::string(kind) + " " + std::to_string(e.code) + " " + std::to_string(e.action);
    };
    // Three empty polls follow the given ones so that held events can come out; the double tap
    // needs two of them.
    for (size_t p = 0; p < polls.size() + 3; p++) {
        std::string line;
        InputEvent held[INPUT_HELD_MAX];
        int n = input_take_held(held, INPUT_HELD_MAX);
        // Held events go ahead of the new ones, which keeps the order of input. This local vector
        // hides the file-level one of the same name.
        std::vector<InputEvent> events(held, held + n);
        if (p < polls.size())
            events.insert(events.end(), polls[p].begin(), polls[p].end());
        // A true result means the event was kept for a later poll, so only refused ones are
        // written to the line.
        for (const InputEvent& e : events)
            if (!input_hold(e))
                line += (line.empty() ? "" : ", ") + name(e);
        out.push_back(line);
    }
    return out;
}

TEST(InputHold, AReleaseInThePollOfItsPressWaitsForTheNextPoll) {
    const InputEvent space_down = {INPUT_EVENT_KEY, 32, 1, 0}, space_up = {INPUT_EVENT_KEY, 32, 0, 0};
    const InputEvent click_down = {INPUT_EVENT_BUTTON, 0, 1, 0}, click_up = {INPUT_EVENT_BUTTON, 0, 0, 0};
    const InputEvent w_down = {INPUT_EVENT_KEY, 87, 1, 0}, w_up = {INPUT_EVENT_KEY, 87, 0, 0};
    const InputEvent char_a = {INPUT_EVENT_CHAR, 'a', 1, 0};
    struct Case {
        const char* what;
        std::vector<std::vector<InputEvent>> polls;
        std::vector<std::string> handed_on;
    };
    const Case cases[] = {
        {"a tap within one poll", {{space_down, space_up}}, {"key 32 1", "key 32 0"}},
        {"an instant click", {{click_down, click_up}}, {"button 0 1", "button 0 0"}},
        {"a press and release in two polls", {{space_down}, {space_up}}, {"key 32 1", "key 32 0"}},
        {"what follows a held release waits with it, in order",
         {{space_down, space_up, w_down, char_a}},
         {"key 32 1", "key 32 0, key 87 1, char 97 1"}},
        {"a release of a key pressed before is not held", {{w_down}, {w_up, click_down}}, {"key 87 1", "key 87 0, button 0 1"}},
        {"a double tap in one poll comes as two frames' taps",
         {{space_down, space_up, space_down, space_up}},
         {"key 32 1", "key 32 0, key 32 1", "key 32 0"}},
        {"a repeat is handed on", {{{INPUT_EVENT_KEY, 32, 2, 0}, space_up}}, {"key 32 2, key 32 0"}},
    };
    // In the double tap, the first poll passes the press and holds the other three events. The
    // second passes a release and a press but holds the last release, which comes out in the
    // third.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> got = run_polls(c.polls);
        // Only empty polls beyond the expected count are dropped, so a late event or an empty poll
        // in the middle still fails the comparison.
        while (got.size() > c.handed_on.size() && got.back().empty())
            got.pop_back();
        EXPECT_EQ(got, c.handed_on);
    }
}

TEST(TextInput, ChatLineHolds128CharactersAndUiBuffer31) {
    char chat[CHAT_INPUT_SIZE] = {};
    for (int i = 0; i < 200; i++)
        input_append_char(chat, sizeof(chat), 128, 'a');
    EXPECT_EQ(strlen(chat), 128u);
    EXPECT_FALSE(input_append_char(chat, sizeof(chat), 128, 'b'));
    EXPECT_EQ(strlen(chat), 128u);

    UiContext ui = {};
    for (int i = 0; i < 40; i++)
        ui_input_text(&ui, "x");
    EXPECT_EQ(strlen(ui.input_text), 31u);
    UiContext paste = {};
    ui_input_text(&paste, "0123456789012345678901234567890123456789");
    EXPECT_EQ(std::string(paste.input_text), "0123456789012345678901234567890");
    // A character that does not fit whole is left out, not cut.
    UiContext cut = {};
    // Thirty bytes plus a two-byte letter make 32, one over the 31 that fit, so the letter is
    // dropped although one byte is free.
    ui_input_text(&cut, (std::string(30, 'x') + "\xc3\xa9").c_str());
    EXPECT_EQ(std::string(cut.input_text), std::string(30, 'x'));
}

TEST(TextInput, TypedCharactersAreStoredAsUtf8AndControlsNever) {
    struct Case {
        uint32_t code_point;
        const char* stored; // null: refused
    };
    const Case cases[] = {
        {'a', "a"},
        {0xE9, "\xc3\xa9"},          // é
        {0x142, "\xc5\x82"},         // ł
        {0x416, "\xd0\x96"},         // Ж
        {0x20AC, "\xe2\x82\xac"},    // €
        {0x1F600, "\xf0\x9f\x98\x80"},
        {0x0D, nullptr},              // č's low byte would be a carriage return: 0x10D is č
        {0x10D, "\xc4\x8d"},
        {0x09, nullptr},
        {0x7F, nullptr},
        {0x85, nullptr},              // a C1 control
        {0xD800, nullptr},            // a surrogate is no character
        {0x110000, nullptr},
    };
    for (const Case& c : cases) {
        // The leading "x" shows that a refused character leaves the text as it was. Sixteen bytes
        // and a limit of 10 leave ample room, so a refusal here can only come from the code point.
        char line[16] = "x";
        bool added = input_append_char(line, sizeof(line), 10, c.code_point);
        EXPECT_EQ(added, c.stored != nullptr) << std::hex << c.code_point;
        EXPECT_EQ(std::string(line), std::string("x") + (c.stored ? c.stored : "")) << std::hex << c.code_point;
    }
    // The limit counts characters: 128 two-byte letters fit, and then nothing more.
    char chat[CHAT_INPUT_SIZE] = {};
    for (int i = 0; i < 200; i++)
        input_append_char(chat, sizeof(chat), CHAT_INPUT_MAX, 0x416);
    // 128 letters of two bytes each; the one-byte 'a' is then refused by the count.
    EXPECT_EQ(strlen(chat), 256u);
    EXPECT_FALSE(input_append_char(chat, sizeof(chat), CHAT_INPUT_MAX, 'a'));
    // A buffer without room for the whole sequence takes none of it.
    char small[4] = "ab";
    // "ab", two more bytes and the terminator would need 5 bytes of the 4.
    EXPECT_FALSE(input_append_char(small, sizeof(small), 10, 0xE9));
    EXPECT_STREQ(small, "ab");
}
