// The UI kit without a display: text is measured as 8 pixels a byte and 16 pixels high.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ui/ui.h"

namespace {

// A window whose layout body starts at (5, 5) and is 390 pixels wide (padding 5).
constexpr UiRect WINDOW = {0, 0, 400, 300};
// With no title bar, frame, resize corner or scrollbar, the window neither shifts its body nor
// adds draw commands of its own. The tests depend on both, for fixed cell positions and for exact
// command sequences.
constexpr int WINDOW_OPT = UI_OPT_NOTITLE | UI_OPT_NOFRAME | UI_OPT_NORESIZE | UI_OPT_NOSCROLL;

// A length of zero or less measures the whole string, which must then end in a NUL; ui_draw_text
// is called with -1 below. Bytes count, not characters, so a two-byte UTF-8 sequence is 16 pixels
// wide.
int text_width(void*, const char* text, int len) {
    return 8 * (len > 0 ? len : (int)strlen(text));
}

// The caret test recognises the caret by this height, so changing it means changing that test too.
int text_height(void*) {
    return 16;
}

// Drives the kit as the program's main loop would: feed input into the context, build one frame,
// then look at the widget results or at the command list the frame left behind.
class UiTest : public ::testing::Test {
protected:
    // Declared before ctx, because members are initialised in this order and ctx borrows the
    // pointer from owner.
    std::unique_ptr<UiContext> owner = std::make_unique<UiContext>();
    UiContext* ctx = owner.get();

    // Also called in the middle of tests to start again with a clean context. The measuring
    // callbacks have to be set again each time before the next frame, since ui_begin asserts that
    // text_width is there.
    void SetUp() override {
        ui_init(ctx);
        ctx->text_width = text_width;
        ctx->text_height = text_height;
    }

    // One frame with body built inside the test window.
    void frame(const std::function<void()>& body, UiRect window = WINDOW) {
        // The container's rectangle is overwritten before the window begins, so each frame uses
        // the rectangle passed in, whatever the container kept from the frame before.
        ui_begin(ctx);
        UiContainer* cnt = ui_get_container(ctx, "Test");
        cnt->rect = window;
        // The window is ended only if it began; ui_end asserts that no window is left open.
        if (ui_begin_window_ex(ctx, "Test", window, WINDOW_OPT)) {
            body();
            ui_end_window(ctx);
        }
        ui_end(ctx);
    }

    // Hover (two frames: the first finds the window under the mouse, the second the
    // widget), press, release at (x, y); the body runs in each.
    void click(int x, int y, const std::function<void()>& body, UiRect window = WINDOW) {
        // The body runs four times per click. A result that shows up in just one of those frames
        // must therefore be gathered with |= or +=, while a plain assignment keeps what the last
        // frame, the one after the release, returned.
        ui_input_mousemove(ctx, x, y);
        frame(body, window);
        frame(body, window);
        ui_input_mousedown(ctx, x, y, UI_MOUSE_LEFT);
        frame(body, window);
        ui_input_mouseup(ctx, x, y, UI_MOUSE_LEFT);
        frame(body, window);
    }

    // The key goes up only after the frame, so exactly one frame sees the press. Whatever takes
    // effect a frame later needs another frame() from the caller.
    void press_key(int key, const std::function<void()>& body) {
        ui_input_keydown(ctx, key);
        frame(body);
        ui_input_keyup(ctx, key);
    }

    // All the text goes into a single frame, so the per-frame limit of 31 bytes applies to each
    // call.
    void type(const char* text, const std::function<void()>& body) {
        ui_input_text(ctx, text);
        frame(body);
    }

    // Reads the commands of the last finished frame in drawing order. The walk starts from a null
    // command and consumes nothing, so it can be repeated until the next frame is built.
    std::vector<std::string> texts() {
        std::vector<std::string> out;
        UiCommand* cmd = nullptr;
        while (ui_next_command(ctx, &cmd)) {
            if (cmd->type == UI_COMMAND_TEXT)
                out.push_back(cmd->text.str);
        }
        return out;
    }
};

// A positive width is taken as it is; a negative one is counted back from the right edge at 395,
// with -1 touching it. For {100, -50, -1} the second cell starts at 5 + 100 + 4 = 109 and is 390 -
// 104 - 50 + 1 = 237 wide; the third starts at 109 + 237 + 4 = 350 and has 45 left.
TEST_F(UiTest, LayoutRowWidthsWithNegativeCells) {
    struct Case {
        std::vector<int> widths;
        int height;
        std::vector<UiRect> cells;
    };
    // Body x 5, width 390, spacing 4; 0 is the default size 68 × 10 plus padding.
    const Case cases[] = {
        {{-1}, 0, {{5, 5, 390, 20}}},
        {{100, -1}, 30, {{5, 5, 100, 30}, {109, 5, 286, 30}}},
        {{100, -50, -1}, 0, {{5, 5, 100, 20}, {109, 5, 237, 20}, {350, 5, 45, 20}}},
        {{0, 0}, 0, {{5, 5, 78, 20}, {87, 5, 78, 20}}},
        // The settings rows: label 0.65 p, control ending 0.05 p before the edge, the rest.
        {{253, -19, -1}, 0, {{5, 5, 253, 20}, {262, 5, 115, 20}, {381, 5, 14, 20}}},
    };
    for (const Case& c : cases) {
        std::vector<UiRect> got;
        frame([&] {
            ui_layout_row(ctx, (int)c.widths.size(), c.widths.data(), c.height);
            for (size_t i = 0; i < c.widths.size(); i++)
                got.push_back(ui_layout_next(ctx));
        });
        // Stops the test here on a mismatch, for instance if the body never ran, because the loop
        // below indexes both vectors with the same i.
        ASSERT_EQ(got.size(), c.cells.size());
        for (size_t i = 0; i < got.size(); i++) {
            SCOPED_TRACE(testing::Message() << "cells of " << c.widths.size() << ", cell " << i);
            EXPECT_EQ(got[i].x, c.cells[i].x);
            EXPECT_EQ(got[i].y, c.cells[i].y);
            EXPECT_EQ(got[i].w, c.cells[i].w);
            EXPECT_EQ(got[i].h, c.cells[i].h);
        }
    }

    // Every -1 cell reaches the right edge; a second row starts below the first.
    UiRect first{}, second{};
    // The second call overwrites first, so it ends up holding the -1 cell. The row has two cells,
    // so the third call wraps into a new row of the same widths.
    frame([&] {
        int widths[2] = {50, -1};
        ui_layout_row(ctx, 2, widths, 0);
        first = ui_layout_next(ctx);
        first = ui_layout_next(ctx);
        second = ui_layout_next(ctx);
    });
    EXPECT_EQ(first.x + first.w, 395);
    EXPECT_EQ(second.x, 5);
    EXPECT_EQ(second.y, 5 + 20 + 4);
}

TEST_F(UiTest, ATinyWindowGivesEmptyCellsAndInertWidgets) {
    float value = 3;
    int state = 0;
    char text[8] = "abc";
    std::vector<UiRect> cells;
    // The three ui_layout_next calls use up the first row, so the widgets start on the next one.
    // In a window one pixel wide the -50 cell would come to 1 - 100 - 50 + 1 = -148 pixels without
    // a lower limit of 0.
    auto body = [&] {
        int widths[3] = {100, -50, -1};
        ui_layout_row(ctx, 3, widths, 0);
        cells.push_back(ui_layout_next(ctx));
        cells.push_back(ui_layout_next(ctx));
        cells.push_back(ui_layout_next(ctx));
        ui_slider(ctx, &value, 0, 10);
        ui_checkbox(ctx, "box", &state);
        ui_textbox(ctx, text, sizeof(text));
        ui_text(ctx, "words that never fit");
    };
    // At height 1 both padding and spacing become 0, so the window's single pixel is all the body
    // has.
    ui_style_scale(ctx->style, 1);
    frame(body, {0, 0, 1, 1});
    for (const UiRect& r : cells) {
        EXPECT_GE(r.w, 0);
        EXPECT_GE(r.h, 0);
    }
    // With the padding already 0, a default size of 0 also makes rows of default height 0 pixels
    // high.
    ctx->style->size = {0, 0};
    click(0, 0, body, {0, 0, 1, 1});
    EXPECT_EQ(value, 3.0f); // a slider 0 pixels wide takes no value from the mouse
}

TEST_F(UiTest, SliderValueFollowsTheMouseUnsnappedAndClamped) {
    float volume = 2;
    int result = 0;
    // The slider cell: x 5, width 200.
    auto body = [&] {
        int width = 200;
        ui_layout_row(ctx, 1, &width, 0);
        // Gathered with |= because the change is reported in only some of the frames that a click
        // runs.
        result |= ui_slider_ex(ctx, &volume, 0, 10, 0, "%.0f", UI_OPT_ALIGNCENTER);
    };
    struct Case {
        int mouse_x;
        float value;
    };
    // The value is (mouse x - 5) / 200 * 10, so 33 pixels in gives 1.65. Each case differs from
    // the value before it, starting from 2; a repeated value would give no change to report and
    // fail the UI_RES_CHANGE check.
    const Case cases[] = {
        {5 + 150, 7.5f}, {5 + 33, 1.65f}, {5 + 199, 9.95f}, {5, 0.0f}, {5 + 100, 5.0f},
    };
    for (const Case& c : cases) {
        result = 0;
        click(c.mouse_x, 10, body);
        EXPECT_FLOAT_EQ(volume, c.value) << "mouse x " << c.mouse_x;
        EXPECT_TRUE(result & UI_RES_CHANGE);
    }

    // Held and dragged past either end, the value stops at the bounds.
    ui_input_mousemove(ctx, 50, 10);
    frame(body);
    ui_input_mousedown(ctx, 50, 10, UI_MOUSE_LEFT);
    frame(body);
    // Unclamped, x 390 would give 19.25 and x -40 would give -2.25. The second point is also
    // outside the window, so the slider has to go on following the mouse while the button is held.
    ui_input_mousemove(ctx, 390, 10);
    frame(body);
    EXPECT_EQ(volume, 10.0f);
    ui_input_mousemove(ctx, -40, 10);
    frame(body);
    EXPECT_EQ(volume, 0.0f);
    ui_input_mouseup(ctx, -40, 10, UI_MOUSE_LEFT);
    frame(body);

    // With a step the value snaps.
    float snapped = 0;
    // The raw value 1.65 is 3.3 steps of 0.5, which rounds to 3 steps, or 1.5.
    click(5 + 33, 10, [&] {
        int width = 200;
        ui_layout_row(ctx, 1, &width, 0);
        ui_slider_ex(ctx, &snapped, 0, 10, 0.5f, "%.1f", 0);
    });
    EXPECT_FLOAT_EQ(snapped, 1.5f);
}

TEST_F(UiTest, IntegerSettingsRoundHalvesAwayFromZero) {
    // Integer settings store the rounded slider or field value: the volume slider at 7.5
    // stores 8.
    struct Case {
        float value;
        int rounded;
    };
    // The halves tell this rounding from the usual alternatives: rounding to even would turn 2.5
    // into 2 and 8.5 into 8, and floor(x + 0.5) would turn -0.5 into 0 and -1.5 into -1.
    const Case cases[] = {{7.5f, 8}, {7.49f, 7}, {8.5f, 9}, {-0.5f, -1}, {-1.5f, -2}, {0.0f, 0}, {2.5f, 3}};
    for (const Case& c : cases)
        EXPECT_EQ(ui_round(c.value), c.rounded) << c.value;

    float volume = 0;
    click(5 + 150, 10, [&] {
        int width = 200;
        ui_layout_row(ctx, 1, &width, 0);
        ui_slider_ex(ctx, &volume, 0, 10, 0, "%.0f", 0);
    });
    EXPECT_EQ(ui_round(volume), 8);
}

TEST_F(UiTest, NumberFieldTextEditAndDrag) {
    float sensitivity = 5;
    int result = 0;
    auto body = [&] {
        int width = 200;
        ui_layout_row(ctx, 1, &width, 0);
        result |= ui_number_ex(ctx, &sensitivity, 0.1f, "%.2f", UI_OPT_ALIGNCENTER);
    };
    // Shift must be down while the click is processed, as that is what turns the field into a text
    // edit; a plain press starts a drag. Eight Backspaces empty a field of up to eight characters
    // whether or not its text is selected, and those that find nothing left do no harm. Return
    // then stores the text.
    auto edit = [&](const char* text) {
        ui_input_keydown(ctx, UI_KEY_SHIFT);
        click(50, 10, body);
        ui_input_keyup(ctx, UI_KEY_SHIFT);
        for (int i = 0; i < 8; i++)
            press_key(UI_KEY_BACKSPACE, body);
        type(text, body);
        press_key(UI_KEY_RETURN, body);
    };

    // The field has no lower bound of its own: -1 arrives and the setting's minimum of 0
    // applies afterwards, as the settings screen does.
    edit("-1");
    EXPECT_EQ(sensitivity, -1.0f);
    sensitivity = std::max(sensitivity, 0.0f);
    EXPECT_EQ(sensitivity, 0.0f);

    // Typed text is stored as typed and shown in the field's format.
    edit("12.345");
    EXPECT_FLOAT_EQ(sensitivity, 12.345f);
    // One more frame draws the field as a number again after the edit has closed, so that texts()
    // sees the formatted value.
    frame(body);
    std::vector<std::string> shown = texts();
    EXPECT_NE(std::find(shown.begin(), shown.end(), "12.35"), shown.end());

    // Opening the text edit and confirming it unchanged keeps the value exactly.
    ui_input_keydown(ctx, UI_KEY_SHIFT);
    click(50, 10, body);
    ui_input_keyup(ctx, UI_KEY_SHIFT);
    press_key(UI_KEY_RETURN, body);
    // Compared exactly on purpose: had the edit read back the two decimals on display, the value
    // would now be 12.35.
    EXPECT_EQ(sensitivity, 12.345f);

    // A drag changes the value by the step per pixel.
    ui_input_mousemove(ctx, 50, 10);
    frame(body);
    ui_input_mousedown(ctx, 50, 10, UI_MOUSE_LEFT);
    frame(body);
    // Cleared after the press, so the change checked below can only come from the drag.
    result = 0;
    ui_input_mousemove(ctx, 80, 10);
    frame(body);
    ui_input_mouseup(ctx, 80, 10, UI_MOUSE_LEFT);
    frame(body);
    // The mouse moved 30 pixels at 0.1 each, which adds 3. The tolerance allows for float rounding
    // in the sum.
    EXPECT_NEAR(sensitivity, 12.345f + 3.0f, 1e-4);
    EXPECT_TRUE(result & UI_RES_CHANGE);
}

TEST_F(UiTest, TextBoxKeepsItsSizeLimit) {
    char name[16] = "";
    int result = 0;
    auto body = [&] {
        int width = 300;
        ui_layout_row(ctx, 1, &width, 0);
        result |= ui_textbox(ctx, name, sizeof(name));
    };
    click(50, 10, body);
    type("abcdefghij", body);
    EXPECT_STREQ(name, "abcdefghij");
    // The 16-byte buffer holds 15 characters and the NUL. Ten are in place, so only "klmno" of
    // this text still fits and the rest is dropped.
    type("klmnopqrstuvwxyz", body);
    EXPECT_STREQ(name, "abcdefghijklmno");
    EXPECT_EQ(strlen(name), 15u);
    type("more", body);
    EXPECT_STREQ(name, "abcdefghijklmno");
    press_key(UI_KEY_BACKSPACE, body);
    EXPECT_STREQ(name, "abcdefghijklmn");
    result = 0;
    // Return reports the submit and also gives up the focus, which the last check relies on.
    press_key(UI_KEY_RETURN, body);
    EXPECT_TRUE(result & UI_RES_SUBMIT);
    // Unfocused, typing goes nowhere.
    type("x", body);
    EXPECT_STREQ(name, "abcdefghijklmn");
}

TEST_F(UiTest, PopupOpensAtTheMouseSizesToContentAndClosesOnAClickOutside) {
    bool open = false;
    UiRect popup{};
    // Since the popup is begun before its button, a click can open it in the following frame at
    // the earliest. The variable open always tells what the latest frame found at its start, not
    // what the button has just asked for.
    auto body = [&] {
        int widths[2] = {100, 50};
        ui_layout_row(ctx, 2, widths, 0);
        ui_label(ctx, "Name");
        // The popup is begun before the button that opens it, as the settings rows do.
        open = ui_begin_popup(ctx, "Help");
        if (open) {
            int width = 120;
            ui_layout_row(ctx, 1, &width, 0);
            ui_text(ctx, "help text");
            popup = ui_get_current_container(ctx)->rect;
            ui_end_popup(ctx);
        }
        if (ui_button(ctx, "?"))
            ui_open_popup(ctx, "Help");
    };
    frame(body);
    EXPECT_FALSE(open);

    // The button's cell starts at 5 + 100 + 4 = 109 and is 50 wide, so x 130 is on it. The same
    // point becomes the popup's top left corner.
    click(130, 15, body); // the "?" button
    EXPECT_TRUE(open);
    // The popup can take the size of its content only once that content has been laid out, so a
    // few frames pass before its rectangle is checked.
    frame(body);
    frame(body);
    EXPECT_TRUE(open);
    EXPECT_EQ(popup.x, 130);
    EXPECT_EQ(popup.y, 15);
    EXPECT_EQ(popup.w, 120 + 2 * 5);

    click(popup.x + 10, popup.y + 10, body); // inside: stays
    EXPECT_TRUE(open);
    click(300, 250, body); // outside: closes
    // The body reads the popup's state before anything else, so one more frame makes sure that the
    // closing is seen.
    frame(body);
    EXPECT_FALSE(open);
}

TEST_F(UiTest, HeaderCollapseStateToggleAndReset) {
    bool all = false, help = false;
    // UI_OPT_EXPANDED makes a header start open; without it a header starts closed. The headers
    // add no rows of their own content here, so "Help" stays at y 29 to 49 whether or not "All
    // settings" is open.
    auto body = [&] {
        all = ui_header_ex(ctx, "All settings", UI_OPT_EXPANDED) != 0;
        help = ui_header(ctx, "Help") != 0;
    };
    frame(body);
    EXPECT_TRUE(all);
    EXPECT_FALSE(help);

    click(50, 10, body); // "All settings" is the first row
    EXPECT_FALSE(all);
    // Two frames without a click show that the toggled state is kept between frames and does not
    // fall back to the expanded default.
    frame(body);
    frame(body);
    EXPECT_FALSE(all);
    click(50, 34, body); // "Help" below it
    EXPECT_TRUE(help);
    click(50, 10, body);
    EXPECT_TRUE(all);

    // A re-initialised context starts every header afresh.
    click(50, 10, body);
    EXPECT_FALSE(all);
    SetUp();
    frame(body);
    EXPECT_TRUE(all);
    EXPECT_FALSE(help);
}

TEST_F(UiTest, IdScopesMakeEqualLabelsDistinct) {
    // Ids hash text with 32-bit FNV-1a; a scope seeds the hash with its own id.
    ui_begin(ctx);
    // This is the standard FNV-1a value of "abc", so outside any scope the hash starts from the
    // standard offset basis. A changed seed or byte order of hashing shows up here.
    EXPECT_EQ(ui_get_id(ctx, "abc", 3), 0x1a47e90bu);
    UiId plain = ui_get_id(ctx, "?", 1);
    ui_push_id(ctx, "row 1", 5);
    UiId first = ui_get_id(ctx, "?", 1);
    ui_pop_id(ctx);
    ui_push_id(ctx, "row 2", 5);
    UiId second = ui_get_id(ctx, "?", 1);
    EXPECT_EQ(ui_get_id(ctx, "?", 1), second);
    ui_pop_id(ctx);
    ui_end(ctx);
    EXPECT_NE(first, second);
    EXPECT_NE(plain, first);

    // Two "?" buttons, one per row: a click on the second answers only there.
    int clicked[2] = {0, 0};
    // The scope is made from the bytes of row, so the same row gets the same ids in each frame, as
    // a click spread over several frames needs. The rows start at y 5 and 29, which puts the click
    // at y 34 on the second button.
    auto body = [&] {
        for (int row = 0; row < 2; row++) {
            ui_push_id(ctx, &row, sizeof(row));
            int width = 50;
            ui_layout_row(ctx, 1, &width, 0);
            if (ui_button(ctx, "?"))
                clicked[row]++;
            ui_pop_id(ctx);
        }
    };
    click(20, 34, body);
    EXPECT_EQ(clicked[0], 0);
    EXPECT_EQ(clicked[1], 1);
}

TEST_F(UiTest, TextInputHoldsThirtyOneCharactersAFrame) {
    const std::string paste(40, 'p');
    ui_input_text(ctx, "ab");
    ui_input_text(ctx, paste.c_str());
    // Calls within a frame append: "ab" leaves room for 29 of the 40 characters, and the excess is
    // dropped without touching what is already there.
    EXPECT_EQ(strlen(ctx->input_text), 31u);
    EXPECT_EQ(std::string(ctx->input_text, 2), "ab");
    ui_input_text(ctx, "c");
    EXPECT_EQ(strlen(ctx->input_text), 31u);

    // The frame consumes it; the next frame has the whole room again.
    frame([] {});
    EXPECT_EQ(ctx->input_text[0], 0);
    ui_input_text(ctx, paste.c_str());
    EXPECT_EQ(std::string(ctx->input_text), paste.substr(0, 31));
}

TEST_F(UiTest, APasteKeepsToItsRoomAndNeverSplitsASequence) {
    const std::string e_acute = "\xc3\xa9";
    struct Case {
        std::string text;
        std::string kept;
    };
    // The stored paste keeps one byte for the NUL, so at most UI_PASTE_SIZE - 1 bytes stay.
    const std::string fill(UI_PASTE_SIZE - 3, 'a'); // leaves two bytes
    // Control bytes, 0x7f among them, are left out. The two-byte sequence fits exactly after fill,
    // but after one more "b" only a single byte is free, so the whole sequence goes rather than
    // half of it. Of ten z two fit. The split literals keep the hex escapes from swallowing the
    // letters after them.
    const Case cases[] = {
        {"a\x01" "b\x7f" "c", "abc"},
        {fill + e_acute, fill + e_acute},
        {fill + "b" + e_acute, fill + "b"},
        {fill + std::string(10, 'z'), fill + "zz"},
    };
    for (const Case& c : cases) {
        // A fresh context gives each case the full room, with nothing left over from the paste
        // before.
        SetUp();
        ui_input_paste(ctx, c.text.c_str());
        EXPECT_EQ(std::string(ctx->paste_text), c.kept) << c.text.size();
    }
    frame([] {});
    EXPECT_EQ(ctx->paste_text[0], 0) << "a frame takes the paste";
}

TEST_F(UiTest, WordWrappedTextBreaksAtWordsAndNewlines) {
    // Each line is drawn as one text command, so the texts of the frame are the wrapped lines from
    // top to bottom.
    auto lines = [&](const char* text, int width) {
        frame([&] {
            ui_layout_row(ctx, 1, &width, 0);
            ui_text(ctx, text);
        });
        return texts();
    };
    // 8 pixels a byte: 80 pixels hold 10.
    EXPECT_EQ(lines("one two three four", 80), (std::vector<std::string>{"one two", "three four"}));
    EXPECT_EQ(lines("a\n\nb", 80), (std::vector<std::string>{"a", "", "b"}));
    // A word wider than the cell stands on its own line.
    EXPECT_EQ(lines("x incomprehensibilities y", 80), (std::vector<std::string>{"x", "incomprehensibilities", "y"}));
    EXPECT_EQ(lines("", 80), (std::vector<std::string>{""}));
    // Bytes from 128 up and control bytes are passed on to the font untouched.
    EXPECT_EQ(lines("\xe9t\xe9 \x01", 80), (std::vector<std::string>{"\xe9t\xe9 \x01"}));
}

TEST_F(UiTest, CommandListFollowsWindowOrderAndClipsPartlyVisibleText) {
    // Both windows have the same rectangle, so only the command order decides which is on top.
    // They are built straight between ui_begin and ui_end because frame() would put them inside
    // the test window.
    auto body = [&] {
        for (const char* name : {"Back", "Front"}) {
            if (ui_begin_window_ex(ctx, name, {10, 10, 100, 60}, WINDOW_OPT)) {
                ui_label(ctx, name);
                ui_end_window(ctx);
            }
        }
    };
    ui_begin(ctx);
    body();
    ui_end(ctx);
    EXPECT_EQ(texts(), (std::vector<std::string>{"Back", "Front"}));

    // Bringing the first window to the front draws it last.
    ui_bring_to_front(ctx, ui_get_container(ctx, "Back"));
    ui_begin(ctx);
    body();
    ui_end(ctx);
    EXPECT_EQ(texts(), (std::vector<std::string>{"Front", "Back"}));

    // A label wider than its cell is drawn between a clip to the cell and a reset.
    frame([&] {
        int width = 40;
        ui_layout_row(ctx, 1, &width, 0);
        ui_label(ctx, "a label far wider than its cell");
    });
    std::vector<int> types;
    UiCommand* cmd = nullptr;
    while (ui_next_command(ctx, &cmd))
        types.push_back(cmd->type);
    // The label is 31 bytes, or 248 pixels, in a cell of 40. The count is exact, so a further
    // command from the window or the label fails the test as well.
    ASSERT_EQ(types.size(), 3u);
    EXPECT_EQ(types[0], UI_COMMAND_CLIP);
    EXPECT_EQ(types[1], UI_COMMAND_TEXT);
    EXPECT_EQ(types[2], UI_COMMAND_CLIP);
}

TEST_F(UiTest, AFullCommandListDropsDrawingButStaysWalkable) {
    std::string line(200, 'x');
    // The lines add up to a million bytes of text, meant to overrun the list long before the loop
    // ends. The window and the frame still have to close properly with the list full, or the walk
    // below would not end cleanly.
    frame([&] {
        for (int i = 0; i < 5000; i++)
            ui_draw_text(ctx, nullptr, line.c_str(), -1, {10, 10}, {255, 255, 255, 255});
    });
    size_t count = 0;
    UiCommand* cmd = nullptr;
    while (ui_next_command(ctx, &cmd))
        count++;
    // Loose bounds on purpose: they show that much was kept and something was dropped, without
    // tying the test to the size of a command. Commands of every type are counted.
    EXPECT_GT(count, 100u);
    EXPECT_LT(count, 5000u);
    EXPECT_LE(ctx->command_used, UI_COMMAND_LIST_SIZE);
}

TEST_F(UiTest, MenuStyleScalesWithTheWindowHeight) {
    struct Case {
        int height;
        int text, padding, spacing, title, scrollbar, thumb;
    };
    // Text, scrollbar and thumb grow in proportion to the height: at 1080 the text is 28.8,
    // rounded to 29, and the scrollbar 21.6, cut to 21. Padding, spacing and title grow from 0 at
    // 300 pixels to their full size at 600 and on from there: at 1080 the padding is 5 * 780 / 300
    // = 13 and the title 62.4, cut to 62.
    const Case cases[] = {
        {600, 16, 5, 4, 24, 12, 8},
        {300, 8, 0, 0, 0, 6, 4},
        {1080, 29, 13, 10, 62, 21, 14},
        {100, 3, 0, 0, 0, 2, 1}, // below 300 pixels nothing turns negative
        {1, 0, 0, 0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        // Works on a copy, so no case starts from a style that an earlier one has already scaled.
        UiStyle style = *ctx->style;
        ui_style_scale(&style, c.height);
        SCOPED_TRACE(c.height);
        EXPECT_EQ(ui_menu_text_size(c.height), c.text);
        EXPECT_EQ(style.padding, c.padding);
        EXPECT_EQ(style.spacing, c.spacing);
        EXPECT_EQ(style.title_height, c.title);
        EXPECT_EQ(style.scrollbar_size, c.scrollbar);
        EXPECT_EQ(style.thumb_size, c.thumb);
        // The default cell size and the indent do not scale.
        EXPECT_EQ(style.size.x, 68);
        EXPECT_EQ(style.size.y, 10);
        EXPECT_EQ(style.indent, 24);
    }
}

TEST_F(UiTest, FlagIconsPickAtlasCells) {
    struct Case {
        int id;
        float u, v;
    };
    // From 64 up the cells run row by row, 14 to a row: 65 is the second cell of the first row, 78
    // the first of the second, and 64 + 126 starts row 9 because 126 = 9 * 14. Id 63 lands in the
    // first column at 0.9375, which is 20 cell heights down.
    const Case cases[] = {{63, 0, 0.9375f}, {64, 0, 0}, {78, 0, 0.046875f}, {65, 0.0703125f, 0}, {64 + 126, 0.0703125f * 0, 0.046875f * 9}};
    for (const Case& c : cases) {
        float u, v, us, vs;
        ui_flag_cell(c.id, &u, &v, &us, &vs);
        EXPECT_FLOAT_EQ(u, c.u) << c.id;
        EXPECT_FLOAT_EQ(v, c.v) << c.id;
        EXPECT_FLOAT_EQ(us, 0.0703125f);
        EXPECT_FLOAT_EQ(vs, 0.046875f);
    }
}

TEST_F(UiTest, ScrollingPanelMovesItsContent) {
    UiRect first{};
    // The panel takes the 100-pixel cell, and the -1 rows inside it are measured against the
    // panel. Twenty rows of 20 with 19 gaps of 4 make 476 pixels of content, far more than it can
    // show.
    auto body = [&] {
        int full[1] = {-1};
        ui_layout_row(ctx, 1, full, 100);
        ui_begin_panel(ctx, "Content");
        for (int i = 0; i < 20; i++) {
            ui_push_id(ctx, &i, sizeof(i));
            ui_layout_row(ctx, 1, full, 0);
            UiRect r = ui_layout_next(ctx);
            if (i == 0)
                first = r;
            ui_pop_id(ctx);
        }
        ui_end_panel(ctx);
    };
    ui_input_mousemove(ctx, 50, 50);
    // Two frames come before any scrolling, so that the panel under the mouse and the height of
    // its content are known when the wheel input arrives.
    frame(body);
    frame(body);
    int top = first.y;
    ui_input_scroll(ctx, 0, 50);
    // The second frame lays the rows out with the new offset, whichever point of the first one
    // applied the scroll.
    frame(body);
    frame(body);
    EXPECT_EQ(first.y, top - 50);
    // Scrolling never passes the end of the content.
    ui_input_scroll(ctx, 0, 100000);
    frame(body);
    frame(body);
    // The rows take up less than 20 * 24 = 480 pixels, so even a huge scroll must move the first
    // one by less than that.
    EXPECT_GT(first.y, top - 20 * 24);
}

// A press that the toolkit delivers in the same poll as the move onto a control, and a
// release in that poll or the next: every control acts, from outside the window too.
TEST_F(UiTest, APressInThePollOfTheMoveOntoAControlActs) {
    int clicks = 0, row_clicks = 0, state = 0, header_clicks = 0;
    float number = 5, slider = 0;
    bool number_focused = false;
    char text[16] = "";
    bool expanded = true, was_expanded = true;
    // One control a row, 20 pixels high, from y 5 on, 24 apart; each 200 wide at x 5.
    auto body = [&] {
        int width = 200;
        ui_layout_row(ctx, 1, &width, 0);
        clicks += ui_button(ctx, "Go") ? 1 : 0;
        ui_checkbox(ctx, "Box", &state);
        ui_layout_row(ctx, 1, &width, 0);
        ui_textbox(ctx, text, sizeof(text));
        ui_number_ex(ctx, &number, 0.1f, "%.2f", 0);
        // last_id belongs to the widget built last, so this comparison has to stay directly after
        // the number field. The flag is sticky, so focus in any one frame is enough.
        number_focused |= ctx->focus != 0 && ctx->focus == ctx->last_id;
        ui_slider_ex(ctx, &slider, 0, 10, 0, "%.0f", 0);
        row_clicks += ui_button_ex(ctx, "row", 0, UI_OPT_NOFRAME) ? 1 : 0;
        was_expanded = expanded;
        expanded = ui_header_ex(ctx, "Section", UI_OPT_EXPANDED) != 0;
        if (expanded != was_expanded)
            header_clicks++;
    };
    // The vertical middle of a row: row 0 gives 15 and row 3 gives 87.
    auto row = [](int i) { return 5 + 24 * i + 10; };
    struct Widget {
        const char* name;
        int row;
        std::function<bool()> acted;
    };
    // Each check reads the shared counters once the input has been played. The one for the text
    // box runs a further frame itself, since only typing shows that the box has the focus.
    const Widget widgets[] = {
        {"button", 0, [&] { return clicks == 1; }},
        {"check box", 1, [&] { return state == 1; }},
        {"text box", 2, [&] {
             type("q", body);
             return std::string(text) == "q";
         }},
        // A plain click focuses it without the move's distance counting as a drag.
        {"number field", 3, [&] { return number_focused && number == 5.0f; }},
        {"slider", 4, [&] { return slider == 5.0f; }}, // x 105 of 5..205
        {"frameless row button", 5, [&] { return row_clicks == 1; }},
        {"header", 6, [&] { return header_clicks == 1 && !expanded; }},
    };
    struct Start {
        const char* name;
        int x, y;
    };
    const Start starts[] = {{"outside the window", 450, 150}, {"over another control", 100, row(0)}};
    for (const Widget& w : widgets) {
        for (const Start& from : starts) {
            for (bool release_in_same_poll : {true, false}) {
                SCOPED_TRACE(testing::Message() << w.name << " from " << from.name
                                                << (release_in_same_poll ? ", released in the same poll" : ", released later"));
                // The context and all the variables are reset for each combination, because the
                // checks expect a count of exactly one or a value changed from its start.
                SetUp();
                clicks = row_clicks = state = header_clicks = 0;
                number = 5;
                slider = 0;
                text[0] = 0;
                expanded = was_expanded = true;
                number_focused = false;
                ui_input_mousemove(ctx, from.x, from.y);
                frame(body);
                frame(body);
                if (w.row == 0 && from.y == row(0))
                    continue; // the start is on the button itself
                // From here on, clicks counts only what the press under test causes.
                clicks = 0;
                ui_input_mousemove(ctx, 105, row(w.row));
                ui_input_mousedown(ctx, 105, row(w.row), UI_MOUSE_LEFT);
                if (release_in_same_poll)
                    ui_input_mouseup(ctx, 105, row(w.row), UI_MOUSE_LEFT);
                // This frame sees the move and the press together, and in half of the runs the
                // release too. No frame has shown the control under the mouse beforehand, unlike
                // in click().
                frame(body);
                if (!release_in_same_poll) {
                    ui_input_mouseup(ctx, 105, row(w.row), UI_MOUSE_LEFT);
                    frame(body);
                }
                frame(body);
                EXPECT_TRUE(w.acted());
                // The second start rests on the "Go" button, which was hovered until this poll.
                // The press has to go to the control at the new position and not to the one found
                // under the mouse earlier.
                if (w.row != 0) {
                    EXPECT_EQ(clicks, 0) << "the button the mouse left took the click";
                }
            }
        }
    }

    // Shift + a click in the poll of the move makes the number field a text box.
    SetUp();
    number = 5;
    ui_input_mousemove(ctx, 450, 150);
    frame(body);
    // Shift stays down until the frame has processed the press. The "7" then replaces the old text
    // instead of being added to it.
    ui_input_keydown(ctx, UI_KEY_SHIFT);
    ui_input_mousemove(ctx, 105, row(3));
    ui_input_mousedown(ctx, 105, row(3), UI_MOUSE_LEFT);
    ui_input_mouseup(ctx, 105, row(3), UI_MOUSE_LEFT);
    frame(body);
    ui_input_keyup(ctx, UI_KEY_SHIFT);
    type("7", body);
    press_key(UI_KEY_RETURN, body);
    EXPECT_EQ(number, 7.0f);
}

// The keys of a text box, as a table: each case starts with the caret at the end of text.
TEST_F(UiTest, TextBoxKeysMoveAndEraseByCharacterAtTheCaret) {
    // The parts of a step all reach the same frame. A key may carry UI_KEY_SHIFT as an extra bit.
    struct Step {
        int key;           // UI_KEY_* pressed, 0 for none
        const char* text;  // typed, or null
        const char* paste; // pasted, or null
    };
    struct Case {
        const char* name;
        const char* start;
        int size; // of the buffer
        std::vector<Step> steps;
        const char* result;
    };
    const int L = UI_KEY_LEFT, R = UI_KEY_RIGHT, H = UI_KEY_HOME, E = UI_KEY_END, BS = UI_KEY_BACKSPACE,
              DEL = UI_KEY_DELETE, ALL = UI_KEY_SELECT_ALL, SL = UI_KEY_SHIFT | UI_KEY_LEFT;
    // Lives outside the table because the cases keep only pointers to its characters.
    const std::string long_paste(40, 'p');
    // A size of 6 holds 5 bytes, so after "abcd" just "X" of "XYZ" fits and a two-byte sequence
    // stays out whole. Line breaks and tabs in a paste turn into blanks. The last case takes all
    // 40 characters in one frame, where typed text would stop at 31.
    const Case cases[] = {
        {"typing at the start", "abc", 16, {{H, nullptr, nullptr}, {0, "x", nullptr}}, "xabc"},
        {"typing in the middle", "abc", 16, {{L, nullptr, nullptr}, {L, nullptr, nullptr}, {0, "X", nullptr}}, "aXbc"},
        {"Backspace before the caret", "abc", 16, {{L, nullptr, nullptr}, {BS, nullptr, nullptr}}, "ac"},
        {"Backspace at the start", "abc", 16, {{H, nullptr, nullptr}, {BS, nullptr, nullptr}}, "abc"},
        {"Delete after the caret", "abc", 16, {{H, nullptr, nullptr}, {DEL, nullptr, nullptr}}, "bc"},
        {"Delete at the end", "abc", 16, {{R, nullptr, nullptr}, {DEL, nullptr, nullptr}}, "abc"},
        {"End after Home", "abc", 16, {{H, nullptr, nullptr}, {E, nullptr, nullptr}, {0, "d", nullptr}}, "abcd"},
        {"Left past the start", "ab", 16, {{L, nullptr, nullptr}, {L, nullptr, nullptr}, {L, nullptr, nullptr}, {0, "<", nullptr}}, "<ab"},
        {"Backspace takes a whole sequence", "h\xc3\xa9", 16, {{BS, nullptr, nullptr}}, "h"},
        {"Delete takes a whole sequence", "\xc3\xa9x", 16, {{H, nullptr, nullptr}, {DEL, nullptr, nullptr}}, "x"},
        {"Right steps over a sequence", "h\xc3\xa9llo", 16, {{H, nullptr, nullptr}, {R, nullptr, nullptr}, {R, nullptr, nullptr}, {BS, nullptr, nullptr}}, "hllo"},
        {"Left steps over a sequence", "\xe2\x82\xac" "1", 16, {{L, nullptr, nullptr}, {L, nullptr, nullptr}, {0, "=", nullptr}}, "=\xe2\x82\xac" "1"},
        {"select all, then type", "abc", 16, {{ALL, nullptr, nullptr}, {0, "z", nullptr}}, "z"},
        {"select all, then Backspace", "abc", 16, {{ALL, nullptr, nullptr}, {BS, nullptr, nullptr}}, ""},
        {"select all, then Delete", "abc", 16, {{ALL, nullptr, nullptr}, {DEL, nullptr, nullptr}}, ""},
        {"select all, then Left", "abc", 16, {{ALL, nullptr, nullptr}, {L, nullptr, nullptr}, {0, "x", nullptr}}, "xabc"},
        {"select all, then paste", "abc", 16, {{ALL, nullptr, nullptr}, {0, nullptr, "new"}}, "new"},
        {"Shift+Left selects", "abc", 16, {{SL, nullptr, nullptr}, {SL, nullptr, nullptr}, {0, "x", nullptr}}, "ax"},
        {"typing stops at the limit", "abcd", 6, {{H, nullptr, nullptr}, {0, "XYZ", nullptr}}, "Xabcd"},
        {"a sequence that does not fit stays out", "abcd", 6, {{0, "\xc3\xa9", nullptr}}, "abcd"},
        {"paste at the caret, line breaks as blanks", "ab", 16, {{H, nullptr, nullptr}, {0, nullptr, "1\n2\t"}}, "1 2 ab"},
        {"a paste is cut at the field's limit", "", 16, {{0, nullptr, long_paste.c_str()}}, "ppppppppppppppp"},
        {"a paste longer than a frame's typing", "", 64, {{0, nullptr, long_paste.c_str()}}, long_paste.c_str()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        // The array is larger than most of the fields; the box is told c.size, so that is the
        // limit being tested.
        char buf[64];
        snprintf(buf, sizeof(buf), "%s", c.start);
        auto body = [&] {
            int width = 300;
            ui_layout_row(ctx, 1, &width, 0);
            ui_textbox(ctx, buf, c.size);
        };
        // The click gives the box the focus and, being beyond the last character, puts the caret
        // at the end.
        click(300, 10, body); // right of the text
        for (const Step& st : c.steps) {
            if (st.key & UI_KEY_SHIFT)
                ui_input_keydown(ctx, UI_KEY_SHIFT);
            if (st.key & ~UI_KEY_SHIFT)
                ui_input_keydown(ctx, st.key & ~UI_KEY_SHIFT);
            if (st.text)
                ui_input_text(ctx, st.text);
            if (st.paste)
                ui_input_paste(ctx, st.paste);
            frame(body);
            // Releases the key and Shift together, as both bits are in st.key, so that no held
            // Shift leaks into the next step.
            ui_input_keyup(ctx, st.key);
        }
        EXPECT_EQ(std::string(buf), c.result);
    }
}

TEST_F(UiTest, TheCaretAndTheSelectionAreDrawnWhereTheyAre) {
    char buf[16] = "abcdef";
    auto body = [&] {
        int width = 300;
        ui_layout_row(ctx, 1, &width, 0);
        ui_textbox(ctx, buf, sizeof(buf));
    };
    // Rects one pixel wide: the caret; rects in the selection colour.
    auto rects = [&](bool caret) {
        std::vector<UiRect> out;
        UiCommand* cmd = nullptr;
        UiColor sel = ctx->style->colors[UI_COLOR_SELECTION];
        while (ui_next_command(ctx, &cmd)) {
            if (cmd->type != UI_COMMAND_RECT)
                continue;
            const UiRect& r = cmd->rect.rect;
            bool is_sel = cmd->rect.color.r == sel.r && cmd->rect.color.g == sel.g && cmd->rect.color.b == sel.b;
            if (caret ? (r.w == 1 && r.h == 16) : is_sel)
                out.push_back(r);
        }
        return out;
    };
    // The text starts at x 5 + padding 5; 8 pixels a byte.
    click(10 + 8 * 2 + 3, 10, body); // nearest the gap after "ab"
    frame(body);
    ASSERT_EQ(rects(true).size(), 1u);
    EXPECT_EQ(rects(true)[0].x, 10 + 16);
    press_key(UI_KEY_HOME, body);
    EXPECT_EQ(rects(true)[0].x, 10);
    EXPECT_TRUE(rects(false).empty());
    press_key(UI_KEY_SELECT_ALL, body);
    ASSERT_EQ(rects(false).size(), 1u);
    EXPECT_EQ(rects(false)[0].x, 10);
    EXPECT_EQ(rects(false)[0].w, 6 * 8);
    // Selecting everything leaves the caret at the end of the text, six characters in.
    EXPECT_EQ(rects(true)[0].x, 10 + 48);
}

TEST_F(UiTest, TabMovesThroughTheTextAndNumberFieldsInBuildOrder) {
    char first[16] = "", second[16] = "";
    float number = 1, slider = 2;
    auto body = [&] {
        int width = 200;
        ui_layout_row(ctx, 1, &width, 0);
        ui_textbox(ctx, first, sizeof(first));
        ui_slider(ctx, &slider, 0, 10); // no stop of Tab
        ui_number_ex(ctx, &number, 1, "%.0f", 0);
        ui_textbox(ctx, second, sizeof(second));
    };
    click(100, 15, body); // the first box
    type("a", body);
    press_key(UI_KEY_TAB, body);
    // The focus passes between fields across frames, so another frame runs before the typing.
    frame(body);
    type("42", body); // the number's text, all selected, is replaced
    press_key(UI_KEY_TAB, body);
    EXPECT_EQ(number, 42.0f);
    type("b", body);
    press_key(UI_KEY_TAB, body); // the last field: round to the first
    // Going round needs a further frame, because the first field is built before the last one
    // handles the Tab.
    frame(body);
    type("c", body);
    EXPECT_STREQ(first, "c") << "Tab selects the whole text, typing replaces it";
    EXPECT_STREQ(second, "b");
    EXPECT_EQ(slider, 2.0f);

    // Shift+Tab goes back, from the first field to the last.
    ui_input_keydown(ctx, UI_KEY_SHIFT);
    // The focus is in the first box here, so going back wraps to the second, where the "b" is
    // selected and gets replaced.
    press_key(UI_KEY_TAB, body);
    ui_input_keyup(ctx, UI_KEY_SHIFT);
    frame(body);
    type("d", body);
    EXPECT_STREQ(second, "d");
}

TEST_F(UiTest, NumberFieldTakesOnlyWholeFiniteNumbersWithinItsRange) {
    struct Case {
        const char* typed;
        float value;
    };
    // Text that is not wholly a number leaves the 5 alone: letters, a trailing "x", an empty
    // field, and also "nan", "inf" and "1e999", which overflows to infinity. Blanks around a
    // number are accepted. Finite numbers outside the range are moved to its nearer end, so 1e30
    // becomes 100 and -1 becomes 0.1.
    const Case cases[] = {
        {"12.5", 12.5f}, {" 7 ", 7.0f}, {"abc", 5.0f}, {"5x", 5.0f}, {"", 5.0f}, {"nan", 5.0f},
        {"inf", 5.0f}, {"1e999", 5.0f}, {"1e30", 100.0f}, {"-1", 0.1f}, {"0", 0.1f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        SetUp();
        float value = 5;
        auto body = [&] {
            int width = 200;
            ui_layout_row(ctx, 1, &width, 0);
            ui_number_range(ctx, &value, 0.1f, 100, 0.1f, "%.2f", 0);
        };
        ui_input_keydown(ctx, UI_KEY_SHIFT);
        click(50, 10, body);
        ui_input_keyup(ctx, UI_KEY_SHIFT);
        press_key(UI_KEY_BACKSPACE, body); // the old text is selected
        type(c.typed, body);
        press_key(UI_KEY_RETURN, body);
        EXPECT_FLOAT_EQ(value, c.value);
    }
    // A drag stops at the ends too.
    float value = 99;
    auto body = [&] {
        int width = 200;
        ui_layout_row(ctx, 1, &width, 0);
        ui_number_range(ctx, &value, 0.1f, 100, 1, "%.2f", 0);
    };
    ui_input_mousemove(ctx, 50, 10);
    frame(body);
    frame(body);
    ui_input_mousedown(ctx, 50, 10, UI_MOUSE_LEFT);
    frame(body);
    // 100 pixels at a step of 1 would take 99 to 199; the upper end holds it at 100.
    ui_input_mousemove(ctx, 150, 10);
    frame(body);
    ui_input_mouseup(ctx, 150, 10, UI_MOUSE_LEFT);
    frame(body);
    EXPECT_EQ(value, 100.0f);
}

TEST_F(UiTest, AnUntickedCheckBoxHasAFrameThatStandsOut) {
    int state = 0;
    frame([&] {
        int width = 200;
        ui_layout_row(ctx, 1, &width, 0);
        ui_checkbox(ctx, "", &state);
    });
    // The box is the row's height square at (5, 5); something in it at least 100 brighter
    // than the base colour, on every side.
    int brightest_edges = 0;
    UiCommand* cmd = nullptr;
    while (ui_next_command(ctx, &cmd)) {
        if (cmd->type != UI_COMMAND_RECT)
            continue;
        const UiRect& r = cmd->rect.rect;
        const UiColor& c = cmd->rect.color;
        bool inside = r.x >= 5 && r.y >= 5 && r.x + r.w <= 25 && r.y + r.h <= 25;
        // Exactly one side being a single pixel picks out thin lines and leaves out both filled
        // areas and lone dots. Four such bright lines within the square make up the frame.
        bool edge = (r.w == 1) != (r.h == 1);
        if (inside && edge && c.r >= 30 + 100 && c.g >= 30 + 100 && c.b >= 30 + 100)
            brightest_edges++;
    }
    EXPECT_EQ(brightest_edges, 4);
}

TEST_F(UiTest, AModalWindowTakesEveryClickAndTheKeyboard) {
    bool modal = false;
    int behind = 0, ok = 0;
    char text[16] = "";
    auto body = [&] {
        int width = 200;
        ui_layout_row(ctx, 1, &width, 0);
        behind += ui_button(ctx, "Behind") ? 1 : 0;
        ui_textbox(ctx, text, sizeof(text));
    };
    // Does the work of frame() with a second window in the same frame. The modal window is begun
    // after the first one has ended, as the two are separate windows, and is closed with the
    // ordinary ui_end_window.
    auto all = [&] {
        ui_begin(ctx);
        UiContainer* cnt = ui_get_container(ctx, "Test");
        cnt->rect = WINDOW;
        if (ui_begin_window_ex(ctx, "Test", WINDOW, WINDOW_OPT)) {
            body();
            ui_end_window(ctx);
        }
        if (modal && ui_begin_modal(ctx, "Ask", 400, 300, 200, 100)) {
            int width = -1;
            ui_layout_row(ctx, 1, &width, 0);
            ok += ui_button(ctx, "OK") ? 1 : 0;
            ui_end_window(ctx);
        }
        ui_end(ctx);
    };
    auto click_at = [&](int x, int y) {
        ui_input_mousemove(ctx, x, y);
        all();
        all();
        ui_input_mousedown(ctx, x, y, UI_MOUSE_LEFT);
        all();
        ui_input_mouseup(ctx, x, y, UI_MOUSE_LEFT);
        all();
    };
    click_at(50, 39); // the text box
    ui_input_text(ctx, "a");
    all();
    EXPECT_STREQ(text, "a");

    modal = true;
    // This frame lets the modal window take the keyboard away before the next character arrives.
    all();
    ui_input_text(ctx, "b");
    all();
    EXPECT_STREQ(text, "a") << "the box behind let go of the keyboard";
    // The "Behind" button covers x 5 to 205 and y 5 to 25, so both clicks would hit it if the
    // modal window let them through.
    click_at(50, 15);  // "Behind", outside the modal window
    click_at(150, 15); // on the backdrop again, then the modal's button
    EXPECT_EQ(behind, 0);
    // The window is centred: (100, 100) to (300, 200); its title bar is 24 high.
    click_at(200, 100 + 24 + 15);
    EXPECT_EQ(ok, 1);
    // Drawn in front of everything: its button's text comes last.
    EXPECT_EQ(texts().back(), "OK");

    modal = false;
    // Once the modal window is no longer built, a single ordinary click reaches the button again,
    // and the count of one also shows that none of the earlier clicks was saved up.
    click_at(50, 15);
    EXPECT_EQ(behind, 1);
}

using UiDeathTest = UiTest;

// GoogleTest runs suites whose names end in DeathTest before the others, which is what the alias
// of the fixture is for.
TEST_F(UiDeathTest, AnUnclosedWindowStopsTheProgram) {
    // The statement runs in a child process, so the window left open there does not affect this
    // process's context. The pattern is matched against what the child writes to stderr.
    EXPECT_DEATH(
        {
            ui_begin(ctx);
            ui_begin_window(ctx, "Open", {0, 0, 100, 100});
            ui_end(ctx);
        },
        "Fatal error: .*assertion");
    UiContext* bare = ctx;
    // Set in the parent process, before the child that is expected to die in ui_begin.
    bare->text_width = nullptr;
    EXPECT_DEATH(ui_begin(bare), "Fatal error: .*assertion");
}

} // namespace
