#include "ui/ui.h"

#include <cstring>

void ui_input_mousemove(UiContext* ctx, int x, int y) {
    ctx->mouse_x = x;
    ctx->mouse_y = y;
}

void ui_input_mousedown(UiContext* ctx, int x, int y, int button_mask) {
    ui_input_mousemove(ctx, x, y);
    ctx->mouse_down |= button_mask;
    ctx->mouse_pressed |= button_mask;
}

void ui_input_mouseup(UiContext* ctx, int x, int y, int button_mask) {
    ui_input_mousemove(ctx, x, y);
    ctx->mouse_down &= ~button_mask;
}

void ui_input_scroll(UiContext* ctx, int dx, int dy) {
    ctx->scroll_x += dx;
    ctx->scroll_y += dy;
}

void ui_input_keydown(UiContext* ctx, int key_mask) {
    ctx->key_pressed |= key_mask;
    ctx->key_down |= key_mask;
}

void ui_input_keyup(UiContext* ctx, int key_mask) {
    ctx->key_down &= ~key_mask;
}

void ui_input_text(UiContext* ctx, const char* text) {
    size_t length = strnlen(ctx->input_text, UI_TEXT_INPUT_SIZE - 1);
    size_t room = UI_TEXT_INPUT_SIZE - 1 - length;
    size_t n = strnlen(text, room);
    memcpy(ctx->input_text + length, text, n);
    ctx->input_text[length + n] = 0;
}
