// The settings and controls screens: every control kind of the settings table, Apply changes,
// and the controls screen's key capture.
#include "menu_helpers.h"

#include <climits>

#include "core/input.h"
#include "ui/hud_settings.h"

using namespace menu_helpers;

namespace {

class SettingsScreenTest : public MenuScreenTest {
protected:
    void SetUp() override {
        MenuScreenTest::SetUp();
        build = hud_settings_build;
    }

    // Focuses the name box, caret at the end, and erases its default name.
    void empty_name_box() {
        hud_settings_enter();
        frame();
        UiRect box = control_of("Name");
        click(box.x + box.w - 4, box.y + box.h / 2);
        for (int i = 0; i < 12; i++)
            press_key(UI_KEY_BACKSPACE);
    }
};

TEST_F(SettingsScreenTest, PresetSliderShowsTheNearestPresetAndStoresOnlyWhenMoved) {
    settings.xres = 1366;
    hud_settings_enter();
    frame();
    EXPECT_TRUE(shows("1280px"));
    UiRect slider = control_of("Game width");
    // Hovering and other frames leave the value alone.
    ui_input_mousemove(ctx, slider.x + 3, slider.y + 3);
    frame();
    frame();
    EXPECT_EQ(settings_edit.xres, 1366);

    click(slider.x + slider.w - 1, slider.y + slider.h / 2);
    EXPECT_EQ(settings_edit.xres, 3840);
    EXPECT_TRUE(shows("3840px"));
    EXPECT_EQ(settings.xres, 1366) << "only Apply changes touches the live settings";

    // The formatter names the default size and the presets of the other sliders.
    settings.xres = 800;
    config_edit_reset();
    hud_settings_enter();
    frame();
    EXPECT_TRUE(shows("default: 800px"));
    EXPECT_TRUE(shows("No MSAA"));
    EXPECT_TRUE(shows("enabled") || shows("disabled"));

    // Typed (Shift + click), the value itself goes in, within the setting's range.
    UiRect width = control_of("Game width");
    const std::pair<const char*, int> typed[] = {{"1366", 1366}, {"abc", 1366}, {"99999", 16384}, {"-3", 1}};
    for (const auto& [text, value] : typed) {
        edit_as_text(width, text);
        EXPECT_EQ(settings_edit.xres, value) << text;
    }
    edit_as_text(width, "1366");
    frame();
    EXPECT_TRUE(shows("1280px"));
    // While it is typed the field shows the range.
    EXPECT_FALSE(shows("1 to 16384"));
    ui_input_keydown(ctx, UI_KEY_SHIFT);
    click(width.x + 4, width.y + width.h / 2);
    ui_input_keyup(ctx, UI_KEY_SHIFT);
    EXPECT_TRUE(shows("1 to 16384"));
    press_key(UI_KEY_RETURN);

    struct Case {
        int value, index;
    } cases[] = {{100, 0}, {640, 0}, {853, 1}, {854, 2}, {1920, 5}, {99999, 6}};
    const int presets[] = {640, 800, 854, 1024, 1280, 1920, 3840};
    for (const Case& c : cases)
        EXPECT_EQ(settings_preset_index(presets, 7, c.value), c.index) << c.value;
}

TEST_F(SettingsScreenTest, NumberFieldsClampRoundAndRefuseNonNumbers) {
    hud_settings_enter();
    frame();
    // The label names the field's range.
    UiRect field = control_of("Mouse sensitivity (0.1 to 100)");
    struct Case {
        const char* typed;
        float value;
    };
    // Each from the default of 5: the whole text must be one finite number, kept in range.
    const Case cases[] = {{"abc", 5}, {"3 apples", 5}, {"", 5}, {"0", 0.1f}, {"-1", 0.1f}, {"1e30", 100}, {"0.5", 0.5f}};
    for (const Case& c : cases) {
        settings_edit.mouse_sensitivity = 5;
        edit_as_text(field, c.typed);
        EXPECT_FLOAT_EQ(settings_edit.mouse_sensitivity, c.value) << c.typed;
    }
    edit_as_text(field, "12.345");
    EXPECT_FLOAT_EQ(settings_edit.mouse_sensitivity, 12.345f);
    frame();
    EXPECT_TRUE(shows("12.35"));
    // Text that is no finite number keeps the value.
    edit_as_text(field, "nan");
    EXPECT_FLOAT_EQ(settings_edit.mouse_sensitivity, 12.345f);
    edit_as_text(field, "inf");
    EXPECT_FLOAT_EQ(settings_edit.mouse_sensitivity, 12.345f);

    // The field of view slider stays within its range whatever is typed.
    UiRect fov = control_of("Camera FOV");
    edit_as_text(fov, "500");
    EXPECT_EQ(settings_edit.camera_fov, 100.0f);
    edit_as_text(fov, "nan");
    EXPECT_EQ(settings_edit.camera_fov, 100.0f);
}

TEST_F(SettingsScreenTest, VolumeSliderRoundsAndTakesEffectOnApply) {
    hud_settings_enter();
    frame();
    UiRect slider = control_of("Volume");
    // Three quarters of the way: 7.5 (or just above it when the width is no multiple of 4).
    int x = slider.x + (slider.w * 3 + 3) / 4;
    float value = (float)(x - slider.x) * 10.0f / (float)slider.w;
    ASSERT_GE(value, 7.5f);
    ASSERT_LT(value, 8.0f);
    click(x, slider.y + slider.h / 2);
    EXPECT_EQ(settings_edit.volume, 8);
    EXPECT_EQ(settings.volume, 10);
    EXPECT_EQ(rec.gain, -1) << "no volume change before Apply changes";

    click_on("Apply changes");
    EXPECT_EQ(settings.volume, 8);
    EXPECT_FLOAT_EQ(rec.gain, 0.8f);
}

TEST_F(SettingsScreenTest, ApplyRunsItsStepsInOrderAndSaves) {
    hud_settings_enter();
    frame();
    // V-Sync to 60: the third of six presets.
    UiRect vsync = control_of("V-Sync");
    click(vsync.x + vsync.w * 2 / 5 + 1, vsync.y + vsync.h / 2);
    ASSERT_EQ(settings_edit.vsync, 60);
    UiRect samples = control_of("Multisamples");
    click(samples.x + samples.w - 1, samples.y + samples.h / 2);
    ASSERT_EQ(settings_edit.multisamples, 16);
    settings_edit.xres = 1024;
    settings_edit.yres = 768;
    settings_edit.fullscreen = 0;

    click_on("Apply changes");
    std::vector<std::string> expected = {"samples 16", "size 1024x768", "swap 0", "windowed 1024x768"};
    EXPECT_EQ(rec.calls, expected);
    std::string file = read_file(dir / "config.ini");
    EXPECT_NE(file.find("vsync                          = 60"), std::string::npos) << file;
    EXPECT_NE(file.find("multisamples                   = 16"), std::string::npos) << file;
    EXPECT_NE(file.find("xres                           = 1024"), std::string::npos) << file;

    // The fullscreen box ticked: the window goes onto the monitor at the chosen size.
    rec.calls.clear();
    frame();
    UiRect box = control_of("Fullscreen");
    click(box.x + 2, box.y + box.h / 2);
    ASSERT_EQ(settings_edit.fullscreen, 1);
    click_on("Apply changes");
    ASSERT_EQ(rec.calls.size(), 4u);
    EXPECT_EQ(rec.calls[3], "fullscreen 1024x768");
}

TEST_F(SettingsScreenTest, ApplyKeepsRunningWhatTheSystemRefuses) {
    hud_settings_enter();
    frame();
    // A size no window system holds is cut to one it does; no monitor leaves the window in place.
    settings_edit.xres = 99999;
    settings_edit.yres = -5;
    settings_edit.volume = 3;
    rec.monitor = false;
    // A config.ini that cannot be written: the new values stay in memory.
    fs::remove(dir / "config.ini");
    fs::create_directory(dir / "config.ini");
    click_on("Apply changes");
    EXPECT_EQ(rec.calls[1], "size 16384x1");
    EXPECT_EQ(settings.xres, 16384);
    EXPECT_EQ(settings.yres, 1);
    EXPECT_EQ(settings.volume, 3);
    EXPECT_FLOAT_EQ(rec.gain, 0.3f);
}

TEST_F(SettingsScreenTest, NameBoxTakesFifteenCharacters) {
    empty_name_box();
    type("ABCDEFGHIJ");
    type("KLMNOPQRST");
    EXPECT_STREQ(settings_edit.name, "ABCDEFGHIJKLMNO");
    EXPECT_STREQ(settings.name, "DEV_CLIENT");
}

TEST_F(SettingsScreenTest, NameBoxCountsCharactersNotBytes) {
    empty_name_box();
    // Ten two-byte letters, then a three-byte one and more than fit.
    type("\xc3\x85\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc5\x82\xc5\x82\xc5\x82\xd0\x96\xd0\x96");
    type("\xe2\x82\xac" "abcdefgh");
    const std::string fifteen = "\xc3\x85\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc5\x82\xc5\x82\xc5\x82\xd0\x96\xd0\x96"
                                "\xe2\x82\xac" "abcd";
    EXPECT_EQ(std::string(settings_edit.name), fifteen);
    for (int i = 0; i < 4; i++)
        press_key(UI_KEY_BACKSPACE);
    EXPECT_EQ(std::string(settings_edit.name), fifteen.substr(0, 23));
    press_key(UI_KEY_BACKSPACE);
    EXPECT_EQ(std::string(settings_edit.name), fifteen.substr(0, 20)) << "the euro sign went whole";
}

TEST_F(SettingsScreenTest, HelpPopupsTabsAndACollapsedList) {
    hud_settings_enter();
    frame();
    // The first "?" is the name's: its popup shows the help text.
    EXPECT_FALSE(shows("Ingame player name"));
    click_on("?");
    frame();
    EXPECT_TRUE(shows("Ingame player name"));
    EXPECT_FALSE(shows("Field of View in degrees"));

    // The own tab is yellow and inert, the others switch.
    TextAt own = find("Settings");
    EXPECT_EQ(own.color.r, 255);
    EXPECT_EQ(own.color.b, 0);
    click_on("Settings");
    click_on("Controls");
    click_on("Servers");
    EXPECT_EQ(rec.tabs, (std::vector<int>{MENU_TAB_CONTROLS, MENU_TAB_SERVERS}));

    // Collapsing "All settings" hides the list and the button, not the help.
    click_on("All settings");
    frame();
    EXPECT_FALSE(shows("Game width"));
    EXPECT_FALSE(shows("Apply changes"));
    EXPECT_TRUE(shows("Help"));
}

TEST_F(SettingsScreenTest, UnappliedSettingsSurviveLeavingAndComingBack) {
    hud_settings_enter();
    frame();
    UiRect slider = control_of("Volume");
    click(slider.x + slider.w * 3 / 10, slider.y + slider.h / 2);
    ASSERT_EQ(settings_edit.volume, 3);
    // Away and back, as hud_change does it: a fresh context and the screen's init.
    reset();
    hud_settings_enter();
    frame();
    EXPECT_EQ(settings_edit.volume, 3);
    EXPECT_EQ(settings.volume, 10);
    EXPECT_TRUE(shows("3"));
}

TEST_F(SettingsScreenTest, LeavingWithUnappliedChangesAsks) {
    hud_settings_enter();
    frame();
    // Nothing changed: a tab leaves at once.
    click_on("Controls");
    EXPECT_EQ(rec.tabs, (std::vector<int>{MENU_TAB_CONTROLS}));
    EXPECT_FALSE(shows("Apply the changed settings before leaving?"));
    rec.tabs.clear();

    UiRect slider = control_of("Volume");
    click(slider.x + slider.w * 3 / 10, slider.y + slider.h / 2);
    ASSERT_EQ(settings_edit.volume, 3);
    click_on("Controls");
    EXPECT_TRUE(rec.tabs.empty());
    EXPECT_TRUE(shows("Apply the changed settings before leaving?"));
    EXPECT_TRUE(shows("Changed: Volume"));
    // The dialog is modal: the check boxes behind it take no click.
    int news = settings_edit.show_news;
    click(slider.x + 4, control_of("Show news").y + 10);
    EXPECT_EQ(settings_edit.show_news, news);
    EXPECT_TRUE(shows("Apply the changed settings before leaving?"));

    // Cancel stays with the edits; so does Escape.
    click_on("Cancel");
    frame();
    EXPECT_FALSE(shows("Apply the changed settings before leaving?"));
    EXPECT_TRUE(rec.tabs.empty());
    EXPECT_EQ(settings_edit.volume, 3);
    click_on("Servers");
    EXPECT_TRUE(shows("Apply the changed settings before leaving?"));
    press_key(UI_KEY_ESCAPE);
    frame();
    EXPECT_FALSE(shows("Apply the changed settings before leaving?"));

    // Keep goes with the edits still unapplied; they are there on the way back.
    click_on("Servers");
    click_on("Keep");
    EXPECT_EQ(rec.tabs, (std::vector<int>{MENU_TAB_SERVERS}));
    EXPECT_EQ(settings.volume, 10);
    reset();
    hud_settings_enter();
    frame();
    EXPECT_EQ(settings_edit.volume, 3);
    EXPECT_TRUE(config_edit_pending());
    rec.tabs.clear();

    // Discard goes, and the edits are gone.
    click_on("Servers");
    click_on("Discard");
    EXPECT_EQ(rec.tabs, (std::vector<int>{MENU_TAB_SERVERS}));
    EXPECT_EQ(settings_edit.volume, 10);
    EXPECT_EQ(settings.volume, 10);
    EXPECT_FALSE(config_edit_pending());

    // Apply goes with the edits applied and saved.
    rec.tabs.clear();
    click(slider.x + slider.w * 3 / 10, slider.y + slider.h / 2);
    click_on("Controls");
    click_on("Apply");
    EXPECT_EQ(rec.tabs, (std::vector<int>{MENU_TAB_CONTROLS}));
    EXPECT_EQ(settings.volume, 3);
    EXPECT_FLOAT_EQ(rec.gain, 0.3f);
    EXPECT_NE(read_file(dir / "config.ini").find("vol                            = 3"), std::string::npos);
}

TEST_F(SettingsScreenTest, ANumberStillBeingTypedCountsWhenATabIsClicked) {
    hud_settings_enter();
    frame();
    UiRect field = control_of("Mouse sensitivity (0.1 to 100)");
    auto type_into = [&](const char* text) {
        ui_input_keydown(ctx, UI_KEY_SHIFT);
        click(field.x + 4, field.y + field.h / 2);
        ui_input_keyup(ctx, UI_KEY_SHIFT);
        type(text); // no Return
    };
    type_into("7");
    click_on("Controls");
    frame();
    EXPECT_TRUE(rec.tabs.empty());
    EXPECT_TRUE(shows("Changed: Mouse sensitivity"));
    click_on("Discard");
    EXPECT_EQ(rec.tabs, (std::vector<int>{MENU_TAB_CONTROLS}));
    // The same value typed again changes nothing: the tab goes without asking.
    rec.tabs.clear();
    type_into("5");
    click_on("Controls");
    frame();
    EXPECT_EQ(rec.tabs, (std::vector<int>{MENU_TAB_CONTROLS}));
    EXPECT_FALSE(shows("Apply the changed settings before leaving?"));
}

TEST_F(SettingsScreenTest, AWindowResizedOutsideShowsInSettingsAndApplyKeepsIt) {
    hud_settings_enter();
    frame();
    // What the framebuffer-size callback does when the window manager resizes the window.
    auto resized = [&](int w, int h) {
        settings.xres = w;
        settings.yres = h;
        config_edit_follow();
        frame();
    };
    resized(1000, 700);
    EXPECT_EQ(settings_edit.xres, 1000);
    EXPECT_EQ(settings_edit.yres, 700);
    EXPECT_FALSE(config_edit_pending());
    settings_edit.volume = 5;
    click_on("Apply changes");
    EXPECT_EQ(rec.calls[1], "size 1000x700") << "Apply snapped the window back";

    // A width the player set and did not apply yet stays while the window changes.
    UiRect width = control_of("Game width");
    click(width.x + width.w - 1, width.y + width.h / 2);
    ASSERT_EQ(settings_edit.xres, 3840);
    resized(1100, 720);
    EXPECT_EQ(settings_edit.xres, 3840);
    EXPECT_EQ(settings_edit.yres, 720);
}

class ControlsScreenTest : public MenuScreenTest {
protected:
    void SetUp() override {
        MenuScreenTest::SetUp();
        build = hud_controls_build;
        height = 2000; // every binding inside the panel, none clipped away
        hud_controls_enter();
    }

    ConfigKeyPair* binding(const char* name) {
        for (int i = 0; i < list_size(&config_keys); i++)
            if (!strcmp(list_get(&config_keys, i)->name, name))
                return list_get(&config_keys, i);
        return nullptr;
    }

    // The key button of a binding's row.
    std::string key_label(const char* name) { return "K" + std::to_string(binding(name)->key); }

    // The key button of a binding clicked, then key pressed.
    void rebind(const char* name, int key) {
        click_on(key_label(name));
        press_through_window(key);
    }

    static void press_through_window(int key) {
        static const InputKeyTarget target = {[](int, int, int) {}, controls_keyboard};
        input_dispatch_key(&target, key, GLFW_PRESS, 0);
        input_dispatch_key(&target, key, GLFW_RELEASE, 0);
    }
};

TEST_F(ControlsScreenTest, KeyButtonCapturesCancelsAndResets) {
    frame();
    ConfigKeyPair* reload = binding("reload");
    ASSERT_NE(reload, nullptr);
    click_on(key_label("reload"));
    EXPECT_EQ(controls_capture, reload);
    TextAt button = find(key_label("reload"));
    EXPECT_EQ(button.color.r, 255);
    EXPECT_EQ(button.color.g, 0);
    click_on(key_label("reload"));
    EXPECT_EQ(controls_capture, nullptr);
    EXPECT_EQ(find(key_label("reload")).color.g, 230);

    // Escape while waiting binds Escape; the row then offers "Reset", which restores and saves.
    EXPECT_FALSE(shows("Reset"));
    rebind("reload", GLFW_KEY_ESCAPE);
    EXPECT_EQ(reload->key, GLFW_KEY_ESCAPE);
    EXPECT_EQ(controls_capture, nullptr);
    EXPECT_NE(read_file(dir / "config.ini").find("reload                         = 256"), std::string::npos);
    frame();
    EXPECT_TRUE(shows("Reset"));
    click_on("Reset");
    EXPECT_EQ(reload->key, GLFW_KEY_R);
    EXPECT_NE(read_file(dir / "config.ini").find("reload                         = 82"), std::string::npos);
    frame();
    EXPECT_FALSE(shows("Reset"));
    // Escape went to reload and back: the quit key swapped with it both times.
    EXPECT_EQ(binding("quit_game")->key, GLFW_KEY_ESCAPE);
}

TEST_F(ControlsScreenTest, ASharedKeyGoesOnlyToTheWaitingBinding) {
    frame();
    // V is both sneak and the fixed paste chord: reload takes it, sneak gets R, paste keeps V.
    rebind("reload", GLFW_KEY_V);
    EXPECT_EQ(binding("reload")->key, GLFW_KEY_V);
    EXPECT_EQ(binding("sneak")->key, GLFW_KEY_R);
    EXPECT_EQ(config_key(ACTION_PASTE), GLFW_KEY_V);

    // A key event without a key code leaves the binding waiting.
    click_on(key_label("jump"));
    controls_keyboard(0, GLFW_PRESS, 0, GLFW_KEY_UNKNOWN);
    EXPECT_EQ(controls_capture, binding("jump"));
    EXPECT_EQ(binding("jump")->key, GLFW_KEY_SPACE);
    // Leaving and coming back clears the wait.
    hud_controls_enter();
    EXPECT_EQ(controls_capture, nullptr);

    // A config.ini that cannot be written: the binding holds in memory.
    fs::remove(dir / "config.ini");
    fs::create_directory(dir / "config.ini");
    frame();
    rebind("jump", GLFW_KEY_J);
    EXPECT_EQ(config_key(ACTION_JUMP), GLFW_KEY_J);
}

TEST_F(ControlsScreenTest, PlaybackKeysShareKeysWithPlayWithoutASwap) {
    frame();
    EXPECT_TRUE(shows("Replay"));
    // Reload takes Space from Jump; playback's Pause keeps it, acting in another context.
    rebind("reload", GLFW_KEY_SPACE);
    EXPECT_EQ(binding("jump")->key, GLFW_KEY_R);
    EXPECT_EQ(binding("replay_pause")->key, GLFW_KEY_SPACE);
    // Within playback's group a key swaps as anywhere.
    rebind("replay_pause", GLFW_KEY_F);
    EXPECT_EQ(binding("replay_free_camera")->key, GLFW_KEY_SPACE);
    EXPECT_EQ(binding("reload")->key, GLFW_KEY_SPACE);
}

TEST_F(ControlsScreenTest, BindingAKeyAnotherActionHasSwapsTheTwoAndSaysSo) {
    frame();
    // Jump takes W from Forward; Forward gets Space.
    rebind("jump", GLFW_KEY_W);
    EXPECT_EQ(binding("jump")->key, GLFW_KEY_W);
    EXPECT_EQ(binding("move_forward")->key, GLFW_KEY_SPACE);
    frame();
    EXPECT_TRUE(shows("K87 was Forward's key: swapped, Forward now has K32.")) << controls_notice;
    std::string file = read_file(dir / "config.ini");
    EXPECT_NE(file.find("jump                           = 87"), std::string::npos) << file;
    EXPECT_NE(file.find("move_forward                   = 32"), std::string::npos) << file;

    // Reset takes the default back the same way.
    click_on("Reset");
    EXPECT_EQ(binding("move_forward")->key, GLFW_KEY_W);
    EXPECT_EQ(binding("jump")->key, GLFW_KEY_SPACE);

    // A key that only a fixed answer has is shared, and the notice says it still answers.
    rebind("reload", GLFW_KEY_N);
    EXPECT_EQ(binding("reload")->key, GLFW_KEY_N);
    EXPECT_EQ(config_key(ACTION_NO), GLFW_KEY_N);
    frame();
    EXPECT_TRUE(shows("K78 stays Answer no too.")) << controls_notice;
    // The notice is of this visit only.
    hud_controls_enter();
    reset();
    frame();
    EXPECT_EQ(controls_notice[0], 0);
}

TEST_F(ControlsScreenTest, TeamChatIsListedAndTheFixedAnswersAreShown) {
    frame();
    EXPECT_TRUE(shows("Team chat"));
    ASSERT_NE(binding("chat_team"), nullptr);
    EXPECT_EQ(binding("chat_team")->key, GLFW_KEY_Y);
    EXPECT_EQ(config_binding(ACTION_CHAT_TEAM), binding("chat_team"));
    rebind("chat_team", GLFW_KEY_U);
    EXPECT_EQ(config_key(ACTION_CHAT_TEAM), GLFW_KEY_U);
    EXPECT_NE(read_file(dir / "config.ini").find("chat_team                      = 85"), std::string::npos);
    // The prompt's answers keep their keys, are listed with all of them and take no click.
    EXPECT_EQ(config_key(ACTION_YES), GLFW_KEY_Y);
    frame();
    EXPECT_TRUE(shows("Fixed keys (not rebindable)"));
    EXPECT_TRUE(shows("Answer yes"));
    EXPECT_TRUE(shows("K89, K90"));
    EXPECT_TRUE(shows("Answer no"));
    click_on("K89, K90");
    EXPECT_EQ(controls_capture, nullptr);
}

TEST_F(ControlsScreenTest, GroupsCollapseAndComeBackOnTheNextVisit) {
    frame();
    for (const char* group : {"Block", "Game", "Information", "Movement", "Tools & Weapons"})
        EXPECT_TRUE(shows(group)) << group;
    // Every shown row is a named binding; the fixed keys have no row.
    int named = 0;
    for (int i = 0; i < list_size(&config_keys); i++)
        named += list_get(&config_keys, i)->display[0] ? 1 : 0;
    int help_buttons = 0;
    for (const TextAt& t : texts())
        help_buttons += t.text == "?" ? 1 : 0;
    EXPECT_EQ(help_buttons, named);

    EXPECT_TRUE(shows("Forward"));
    click_on("Movement");
    frame();
    for (const char* row : {"Forward", "Backward", "Jump", "Crouch", "Sneak", "Sprint"})
        EXPECT_FALSE(shows(row)) << row;
    EXPECT_TRUE(shows("Reload"));

    reset();
    hud_controls_enter();
    frame();
    EXPECT_TRUE(shows("Forward"));

    // The help popup names the config.ini key of the first row, "Color down".
    click_on("?");
    frame();
    EXPECT_TRUE(shows("cube_color_down"));
}

} // namespace
