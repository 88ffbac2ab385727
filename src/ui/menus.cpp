/*
 * Builds the frame the menu screens sit in: a window over the middle of the screen, a row of tabs
 * and a panel that the calling screen fills. menu_begin opens them in that order and stops if the
 * window is closed; menu_end closes the panel before the window. Text colours are changed in the
 * shared style just before a widget is built and set back to MENU_TEXT after it, so later widgets
 * are not tinted.
 */
#include "ui/menus.h"

#include "ui/ui.h"

MenuHooks menu_hooks;

const UiColor MENU_TEXT = {230, 230, 230, 255};
const UiColor MENU_TAB_ACTIVE = {255, 255, 0, 255};
const UiColor MENU_NOTICE = {255, 220, 120, 255};

namespace {

const char* const TAB_LABELS[] = {"Servers", "Settings", "Controls", "Replays"};
constexpr int TAB_COUNT = 4;

} // namespace

void menu_style_colors(UiContext* ui) {
    ui->style->colors[UI_COLOR_PANELBG] = {10, 10, 10, 192};
    ui->style->colors[UI_COLOR_BUTTONHOVER] = {95, 95, 70, 255};
    ui->style->colors[UI_COLOR_SCROLLTHUMB] = {128, 128, 128, 255};
}

int menu_button_colored(UiContext* ui, const char* label, int opt, UiColor color) {
    ui->style->colors[UI_COLOR_TEXT] = color;
    int res = ui_button_ex(ui, label, 0, opt);
    ui->style->colors[UI_COLOR_TEXT] = MENU_TEXT;
    return res;
}

void menu_tab_row(UiContext* ui, int tab, const char* label, MenuLeaveHold hold) {
    int widths[TAB_COUNT + 1];
    for (int i = 0; i < TAB_COUNT; i++)
        widths[i] = (int)(1.5f * (float)ui->text_width(nullptr, TAB_LABELS[i], -1));
    // A negative width is measured from the right edge, so the label's cell takes what the tabs
    // leave.
    widths[TAB_COUNT] = -1;
    ui_layout_row(ui, TAB_COUNT + 1, widths, 0);
    for (int i = 0; i < TAB_COUNT; i++) {
        if (i == tab) {
            menu_button_colored(ui, TAB_LABELS[i], UI_OPT_ALIGNCENTER | UI_OPT_NOINTERACT, MENU_TAB_ACTIVE);
        } else if (ui_button_ex(ui, TAB_LABELS[i], 0, UI_OPT_ALIGNCENTER) && menu_hooks.change_tab &&
                   !(hold && hold(i))) {
            // The rest of this frame is still built; the new screen starts with the next.
            menu_hooks.change_tab(i);
        }
    }
    ui_button_ex(ui, label, 0, UI_OPT_ALIGNRIGHT | UI_OPT_NOINTERACT);
}

bool menu_window_begin(UiContext* ui, int width, int height) {
    UiRect rect = {(int)(0.125f * (float)width), 0, (int)(0.75f * (float)width), height};
    // Set every frame, so the window follows resizes.
    ui_get_container(ui, "Main")->rect = rect;
    return ui_begin_window_ex(ui, "Main", rect, UI_OPT_NOTITLE | UI_OPT_NORESIZE | UI_OPT_NOFRAME) != 0;
}

bool menu_begin(UiContext* ui, int width, int height, int tab, const char* label, MenuLeaveHold hold,
                const char* notice) {
    if (!menu_window_begin(ui, width, height))
        return false;
    menu_tab_row(ui, tab, label, hold);
    int fill = -1;
    if (notice && *notice) {
        ui_layout_row(ui, 1, &fill, 0);
        ui->style->colors[UI_COLOR_TEXT] = MENU_NOTICE;
        ui_text(ui, notice);
        ui->style->colors[UI_COLOR_TEXT] = MENU_TEXT;
    }
    // Height -1 reaches down to the bottom of the window, so this row has to come after the notice
    // has taken its own.
    ui_layout_row(ui, 1, &fill, -1);
    ui_begin_panel(ui, "Content");
    return true;
}

void menu_end(UiContext* ui) {
    ui_end_panel(ui);
    ui_end_window(ui);
}

void menu_row_widths(UiContext* ui, int* label_width, int* control_width) {
    // A panel 400 wide gives 260 for the label and -20 for the control; ui_layout_next reads the
    // negative width as a distance from the right edge.
    float p = (float)ui_get_current_container(ui)->body.w;
    *label_width = (int)(0.65f * p);
    *control_width = (int)(-0.05f * p);
}
