// The immediate-mode UI kit of the menu screens. Each menu screen owns one UiContext; the
// window layer feeds it input between frames and the screen builds its widgets from it.
// Only the input side lives here so far.
#pragma once

#include <cstddef>

enum {
    UI_MOUSE_LEFT = 1,
    UI_MOUSE_RIGHT = 2,
    UI_MOUSE_MIDDLE = 4,
};

enum {
    UI_KEY_SHIFT = 1,
    UI_KEY_BACKSPACE = 8,
    UI_KEY_RETURN = 16,
};

constexpr size_t UI_TEXT_INPUT_SIZE = 32; // bytes, with the terminating zero

struct UiContext {
    int mouse_x, mouse_y;
    int mouse_down, mouse_pressed; // UI_MOUSE_* masks
    int scroll_x, scroll_y;        // accumulated until the next frame
    int key_down, key_pressed;     // UI_KEY_* masks
    char input_text[UI_TEXT_INPUT_SIZE];
};

void ui_input_mousemove(UiContext* ctx, int x, int y);
void ui_input_mousedown(UiContext* ctx, int x, int y, int button_mask);
void ui_input_mouseup(UiContext* ctx, int x, int y, int button_mask);
void ui_input_scroll(UiContext* ctx, int dx, int dy);
void ui_input_keydown(UiContext* ctx, int key_mask);
void ui_input_keyup(UiContext* ctx, int key_mask);
// Appends as much of text as fits in the 31 free characters; the rest is dropped.
void ui_input_text(UiContext* ctx, const char* text);
