// The screens' 2D pass: the menu UI context scaled to the window, begun and ended around
// the screen's render_2d, and its command list drawn with OpenGL.
#include <GL/glew.h>
#include <cmath>
#include <cstdint>
#include <cstdlib>

#include "core/config.h"
#include "render/texture.h"
#include "ui/font.h"
#include "ui/hud.h"
#include "ui/menus.h"
#include "ui/ui.h"

namespace {

// All menu text uses the current face at one size derived from the window height.
int menu_text_height(void* font) {
    // The font argument is ignored. menu_text_width measures at this same size and draw_commands
    // renders at it, so all three must change together or text stops fitting its widgets.
    return ui_menu_text_size(settings.yres);
}

int menu_text_width(void* font, const char* text, int len) {
    // A len of zero or less, such as the -1 that ui_sample passes, sets no limit on the characters
    // measured.
    size_t n = len > 0 ? (size_t)len : SIZE_MAX;
    // Rounded up, so that a layout in whole pixels is not narrower than the text.
    return (int)ceilf(font_length_n((float)ui_menu_text_size(settings.yres), text, n));
}

void set_color(UiColor c) {
    glColor4ub(c.r, c.g, c.b, c.a);
}

// Ids from 63 up are cells of the flag sheet; lower ones are looked up through the screen's
// ui_image, and negative ids draw nothing.
void draw_icon(const Hud* hud, const UiIconCommand& icon, int height) {
    const UiRect& r = icon.rect;
    float size = (float)(r.w < r.h ? r.w : r.h);
    float x = (float)r.x, y = (float)(height - r.y);
    set_color(icon.color);
    if (icon.id >= 63) {
        float u, v, us, vs;
        ui_flag_cell(icon.id, &u, &v, &us, &vs);
        // The flag is two thirds as tall as it is wide and starts a sixth lower, which centres it
        // in its square: at size 24 it is 16 high and begins 4 below the top.
        texture_draw_sector(&texture_ui_flags, x, y - 0.167f * size, size, 0.667f * size, u, v, us, vs);
    } else if (hud->ui_image && icon.id >= 0) {
        // Must start false: hud_common_icon does not write it, and its icons then fill the whole
        // rectangle.
        bool square = false;
        Texture* texture = hud->ui_image(icon.id, &square);
        if (!texture)
            return;
        if (square)
            texture_draw(texture, x, y, size, size);
        else
            texture_draw(texture, x, y, (float)r.w, (float)r.h);
    }
    // The commands that follow in draw_commands count on blending being on.
    glEnable(GL_BLEND);
}

void draw_commands(const Hud* hud, UiContext* ui, int height) {
    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    glEnable(GL_SCISSOR_TEST);
    // The kit's y grows downwards from the top; ours upwards from the bottom.
    UiCommand* cmd = nullptr;
    while (ui_next_command(ui, &cmd)) {
        switch (cmd->type) {
        case UI_COMMAND_CLIP: {
            const UiRect& r = cmd->clip.rect;
            // glScissor takes the lower left corner, hence the rectangle's bottom edge: with
            // height 600, y 100 and h 50 it gets 450.
            glScissor(r.x, height - (r.y + r.h), r.w, r.h);
            break;
        }
        case UI_COMMAND_RECT: {
            const UiRect& r = cmd->rect.rect;
            set_color(cmd->rect.color);
            texture_draw_empty((float)r.x, (float)(height - r.y), (float)r.w, (float)r.h);
            break;
        }
        case UI_COMMAND_TEXT:
            set_color(cmd->text.color);
            font_render((float)cmd->text.pos.x, (float)(height - cmd->text.pos.y),
                        (float)ui->text_height(cmd->text.font), cmd->text.str);
            glEnable(GL_BLEND);
            break;
        case UI_COMMAND_ICON: draw_icon(hud, cmd->icon, height); break;
        default: break;
        }
    }
    // Left on, the last clip rectangle would also cut whatever is drawn next, such as the sample's
    // font lines.
    glDisable(GL_SCISSOR_TEST);
    glDisable(GL_BLEND);
}

// Test aid: KESTRAVA_UI_SAMPLE=1 draws a window of every widget and lines of both faces
// over the active menu screen, so a screenshot shows the kit and the fonts at work.
bool ui_sample_enabled() {
    // Read once per run, and only the variable's presence counts, not its value.
    static const bool enabled = getenv("KESTRAVA_UI_SAMPLE") != nullptr;
    return enabled;
}

void ui_sample(UiContext* ui, int width, int height) {
    // The widgets edit these through pointers, so they are static to keep their values between
    // frames.
    static int check = 1;
    static float slider = 7.5f, number = 12.345f;
    static char name[16] = "Deuce";
    int text_w = ui->text_width(nullptr, "Sample label", -1);
    UiContainer* window = ui_get_container(ui, "Sample");
    window->rect = {width / 16, height / 12, width / 2, height * 3 / 4};
    if (!ui_begin_window_ex(ui, "Sample", window->rect, UI_OPT_NOCLOSE | UI_OPT_NORESIZE))
        return;
    if (ui_header_ex(ui, "Widgets", UI_OPT_EXPANDED)) {
        int row[3] = {text_w, -60, -1};
        ui_layout_row(ui, 3, row, 0);
        ui_label(ui, "Sample label");
        ui_button_ex(ui, "Centred", 0, UI_OPT_ALIGNCENTER);
        ui_button_ex(ui, nullptr, 64 + 56, 0); // flag cell of DE
        ui_layout_row(ui, 3, row, 0);
        ui_checkbox(ui, "Check", &check);
        ui_slider_ex(ui, &slider, 0, 10, 0, "%.0f", UI_OPT_ALIGNCENTER);
        ui_button_ex(ui, nullptr, 63, 0);
        ui_layout_row(ui, 3, row, 0);
        ui_textbox(ui, name, sizeof(name));
        ui_number_ex(ui, &number, 0.1f, "%.2f", UI_OPT_ALIGNCENTER);
        ui_button_ex(ui, "?", 0, UI_OPT_ALIGNCENTER | UI_OPT_NOINTERACT);
    }
    if (ui_header_ex(ui, "Text", UI_OPT_EXPANDED)) {
        int full = -1;
        ui_layout_row(ui, 1, &full, 0);
        ui_text(ui, "Word-wrapped text: the quick brown fox jumps over the lazy dog, again and again, "
                    "until the line is full.\n\nÅgot: naïve Ω ░▒▓ ¥ ╔═╗ Жł, a box for \u4e2d; \t\x01 skipped.");
    }
    ui_end_window(ui);
}

void ui_sample_font_lines(int height) {
    float size = (float)ui_menu_text_size(height) * 1.5f;
    glColor4f(1, 1, 0, 1);
    font_select(FONT_FIXEDSYS);
    font_render(10, size * 2.5f, size, "Fixedsys: 0123456789 ABC abc !?# é ß ░▒▓ Ж");
    font_select(FONT_TERMINAL);
    font_render(10, size * 1.25f, size, "Terminal: 0123456789 ABC abc !?# é ß ░▒▓ Ж");
    // The face is shared state and menu text uses the current one, so the terminal face would
    // otherwise carry over into the next frame's menus.
    font_select(FONT_FIXEDSYS);
}

} // namespace

void hud_ui_reset(UiContext* ui) {
    // Comes first because it clears the context; callbacks and colours set earlier would be lost.
    ui_init(ui);
    ui->text_width = menu_text_width;
    ui->text_height = menu_text_height;
    menu_style_colors(ui);
}

Texture* hud_common_icon(int icon_id, bool* square) {
    switch (icon_id) {
    case UI_ICON_CHECK: return &texture_ui_box_check;
    case UI_ICON_COLLAPSED: return &texture_ui_collapsed;
    case UI_ICON_EXPANDED: return &texture_ui_expanded;
    default: return nullptr;
    }
}

void hud_render_2d(int width, int height) {
    // The screen may switch screens while it draws: finish with the one that started.
    Hud* hud = hud_active;
    if (!hud->render_2d)
        return;
    // Scales are relative to 800 × 600: a 1600 × 900 window gives 2 and 1.5.
    float scalex = (float)width / 800.0f, scaley = (float)height / 600.0f;
    UiContext* ui = hud->ui;
    if (!ui) {
        // Without a context, as on the in-game screen, render_2d draws directly and there is no
        // command list.
        hud->render_2d(nullptr, scalex, scaley);
        return;
    }
    // Precedes the build, so that the widgets are laid out with the metrics for this height.
    ui_style_scale(ui->style, height);
    ui_begin(ui);
    hud->render_2d(ui, scalex, scaley);
    if (ui_sample_enabled())
        ui_sample(ui, width, height);
    ui_end(ui);
    draw_commands(hud, ui, height);
    if (ui_sample_enabled())
        ui_sample_font_lines(height);
}
