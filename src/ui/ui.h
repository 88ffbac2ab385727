// The immediate-mode UI kit of the menu screens. Each menu screen owns one UiContext: the
// window layer feeds it input between frames, the screen rebuilds its widgets every frame
// between ui_begin and ui_end, and the 2D pass walks the resulting command list. It knows
// nothing of OpenGL or fonts: text is measured through the context's two callbacks.
#pragma once

#include <cstddef>
#include <cstdint>

enum {
    UI_MOUSE_LEFT = 1,
    UI_MOUSE_RIGHT = 2,
    UI_MOUSE_MIDDLE = 4,
};

enum {
    UI_KEY_SHIFT = 1,
    UI_KEY_CTRL = 2,
    UI_KEY_ALT = 4,
    UI_KEY_BACKSPACE = 8,
    UI_KEY_RETURN = 16,
    // Fed from the raw keys by the window layer, whatever they are bound to.
    UI_KEY_LEFT = 1 << 5,
    UI_KEY_RIGHT = 1 << 6,
    UI_KEY_UP = 1 << 7,
    UI_KEY_DOWN = 1 << 8,
    UI_KEY_HOME = 1 << 9,
    UI_KEY_END = 1 << 10,
    UI_KEY_DELETE = 1 << 11,
    UI_KEY_TAB = 1 << 12,
    UI_KEY_PAGEUP = 1 << 13,
    UI_KEY_PAGEDOWN = 1 << 14,
    UI_KEY_ESCAPE = 1 << 15,
    UI_KEY_SELECT_ALL = 1 << 16, // Ctrl+A
};

constexpr size_t UI_TEXT_INPUT_SIZE = 32;       // bytes, with the terminating zero
constexpr size_t UI_PASTE_SIZE = 1024;          // bytes of a paste, with the terminating zero
constexpr size_t UI_COMMAND_LIST_SIZE = 256 * 1024;
constexpr int UI_ROOT_MAX = 32;                  // windows and popups per frame
constexpr int UI_CONTAINER_STACK_MAX = 32;
constexpr int UI_CLIP_STACK_MAX = 32;
constexpr int UI_ID_STACK_MAX = 32;
constexpr int UI_LAYOUT_STACK_MAX = 16;
constexpr int UI_CONTAINER_POOL_SIZE = 48;
constexpr int UI_TREENODE_POOL_SIZE = 48;
constexpr int UI_MAX_WIDTHS = 16;                // cells of one layout row
constexpr int UI_MAX_FORMAT = 127;               // characters of a formatted number

enum {
    UI_ICON_CLOSE = 1,
    UI_ICON_CHECK = 2,
    UI_ICON_COLLAPSED = 3,
    UI_ICON_EXPANDED = 4,
};

enum {
    UI_COLOR_TEXT,
    UI_COLOR_BORDER,
    UI_COLOR_WINDOWBG,
    UI_COLOR_TITLEBG,
    UI_COLOR_TITLETEXT,
    UI_COLOR_PANELBG,
    UI_COLOR_BUTTON,
    UI_COLOR_BUTTONHOVER,
    UI_COLOR_BUTTONFOCUS,
    UI_COLOR_BASE,
    UI_COLOR_BASEHOVER,
    UI_COLOR_BASEFOCUS,
    UI_COLOR_SCROLLBASE,
    UI_COLOR_SCROLLTHUMB,
    UI_COLOR_SELECTION, // selected text in a text box
    UI_COLOR_CHECKFRAME, // the outline of a check box, ticked or not
    UI_COLOR_BACKDROP,  // what a modal window lays over the rest of the screen
    UI_COLOR_MAX,
};

// Widget and container options, combined as bits.
enum {
    UI_OPT_ALIGNCENTER = 1 << 0,
    UI_OPT_ALIGNRIGHT = 1 << 1,
    UI_OPT_NOINTERACT = 1 << 2,
    UI_OPT_NOFRAME = 1 << 3,
    UI_OPT_NORESIZE = 1 << 4,
    UI_OPT_NOSCROLL = 1 << 5,
    UI_OPT_NOCLOSE = 1 << 6,
    UI_OPT_NOTITLE = 1 << 7,
    UI_OPT_HOLDFOCUS = 1 << 8,
    UI_OPT_AUTOSIZE = 1 << 9,
    UI_OPT_POPUP = 1 << 10,
    UI_OPT_CLOSED = 1 << 11,
    UI_OPT_EXPANDED = 1 << 12,
};

// What a widget reports, as bits.
enum {
    UI_RES_ACTIVE = 1 << 0,
    UI_RES_SUBMIT = 1 << 1,
    UI_RES_CHANGE = 1 << 2,
};

enum {
    UI_COMMAND_JUMP = 1,
    UI_COMMAND_CLIP,
    UI_COMMAND_RECT,
    UI_COMMAND_TEXT,
    UI_COMMAND_ICON,
};

using UiId = uint32_t;

struct UiVec2 {
    int x, y;
};

// Screen pixels, origin top-left, y down.
struct UiRect {
    int x, y, w, h;
};

struct UiColor {
    uint8_t r, g, b, a;
};

struct UiCommandBase {
    int type;
    int size; // bytes of the whole command
};
struct UiJumpCommand {
    UiCommandBase base;
    size_t dst; // byte offset of the next command; 0 in an unlinked jump
};
struct UiClipCommand {
    UiCommandBase base;
    UiRect rect;
};
struct UiRectCommand {
    UiCommandBase base;
    UiRect rect;
    UiColor color;
};
struct UiTextCommand {
    UiCommandBase base;
    void* font;
    UiVec2 pos;
    UiColor color;
    char str[1]; // zero-terminated, as long as the command
};
struct UiIconCommand {
    UiCommandBase base;
    UiRect rect;
    int id;
    UiColor color;
};

union UiCommand {
    int type;
    UiCommandBase base;
    UiJumpCommand jump;
    UiClipCommand clip;
    UiRectCommand rect;
    UiTextCommand text;
    UiIconCommand icon;
};

struct UiLayout {
    UiRect body;
    UiRect next;
    UiVec2 position;
    UiVec2 size;
    UiVec2 max;
    int widths[UI_MAX_WIDTHS];
    int items;
    int item_index;
    int next_row;
    int next_type; // 0 none, 1 relative, 2 absolute
    int indent;
};

// A window, popup or panel: what it keeps between frames.
struct UiContainer {
    size_t head, tail; // byte offsets of a root's two jump commands
    UiRect rect;       // the whole container, title bar included
    UiRect body;       // inside the frame, minus the scrollbars
    UiVec2 content_size;
    UiVec2 scroll;
    int zindex;
    int open;
};

struct UiStyle {
    void* font;
    UiVec2 size;       // default control size before padding
    int padding;
    int spacing;
    int indent;
    int title_height;
    int scrollbar_size;
    int thumb_size;
    UiColor colors[UI_COLOR_MAX];
};

struct UiPoolItem {
    UiId id;
    int last_update;
};

struct UiContext;
using UiTextWidth = int (*)(void* font, const char* text, int len); // len <= 0: the whole text
using UiTextHeight = int (*)(void* font);
using UiDrawFrame = void (*)(UiContext* ctx, UiRect rect, int color_id);

struct UiContext {
    // Input, fed between frames by the window layer.
    int mouse_x, mouse_y;
    int mouse_down, mouse_pressed; // UI_MOUSE_* masks
    int scroll_x, scroll_y;        // accumulated until the next frame
    int key_down, key_pressed;     // UI_KEY_* masks
    char input_text[UI_TEXT_INPUT_SIZE];
    char paste_text[UI_PASTE_SIZE]; // the clipboard, for the focused text box only

    UiTextWidth text_width;
    UiTextHeight text_height;
    UiDrawFrame draw_frame;
    UiStyle style_data;
    UiStyle* style;

    UiId hover, focus, last_id;
    UiRect last_rect;
    int last_zindex;
    int updated_focus;
    int frame;
    UiContainer* hover_root;
    UiContainer* next_hover_root;
    UiContainer* scroll_target;
    char number_edit_buf[UI_MAX_FORMAT + 1];
    UiId number_edit;
    // The focused text box's caret and selection, byte offsets on UTF-8 boundaries; the
    // selection runs between select_from and the caret (none when select_from < 0).
    UiId caret_id;
    int caret;
    int select_from;
    int text_scroll; // pixels of the focused text scrolled out at the left
    // Tab: the next text or number field built takes focus (tab_frame: the frame Tab was
    // pressed in, 0 none); Shift+Tab asks for field_request, the one before.
    int tab_frame;
    UiId field_request;
    UiId prev_field, last_field;  // the latest text field built, this frame and the last
    UiContainer* modal;      // the modal window built this frame, else null
    UiContainer* modal_last; // and the last frame's
    UiContainer* forced_hover_root; // a popup opened this frame is hovered in the next
    UiContainer* last_roots[UI_ROOT_MAX];
    int last_root_count;
    int last_mouse_x, last_mouse_y;
    int mouse_delta_x, mouse_delta_y;

    // Per frame.
    size_t command_used;
    alignas(16) char command_list[UI_COMMAND_LIST_SIZE];
    UiContainer* root_list[UI_ROOT_MAX];
    int root_count;
    UiContainer* container_stack[UI_CONTAINER_STACK_MAX];
    int container_count;
    UiRect clip_stack[UI_CLIP_STACK_MAX];
    int clip_count;
    UiId id_stack[UI_ID_STACK_MAX];
    int id_count;
    UiLayout layout_stack[UI_LAYOUT_STACK_MAX];
    int layout_count;

    // Kept between frames.
    UiPoolItem container_pool[UI_CONTAINER_POOL_SIZE];
    UiContainer containers[UI_CONTAINER_POOL_SIZE];
    UiPoolItem treenode_pool[UI_TREENODE_POOL_SIZE];
};

// Input between frames.
void ui_input_mousemove(UiContext* ctx, int x, int y);
void ui_input_mousedown(UiContext* ctx, int x, int y, int button_mask);
void ui_input_mouseup(UiContext* ctx, int x, int y, int button_mask);
void ui_input_scroll(UiContext* ctx, int dx, int dy);
void ui_input_keydown(UiContext* ctx, int key_mask);
void ui_input_keyup(UiContext* ctx, int key_mask);
// Appends as much of text as fits in the 31 free characters; the rest is dropped.
void ui_input_text(UiContext* ctx, const char* text);
// The clipboard for the focused text box, inserted at its caret and cut at its limit (and
// at UI_PASTE_SIZE - 1 bytes); line breaks and tabs become blanks, other control bytes go.
void ui_input_paste(UiContext* ctx, const char* text);

// Clears the whole context and sets the default style and frame drawing; the text
// callbacks must be set again afterwards.
void ui_init(UiContext* ctx);
// A frame: ui_begin stops the program when a text callback is missing, ui_end when a
// window, panel, layout, clip or id push was left open.
void ui_begin(UiContext* ctx);
void ui_end(UiContext* ctx);

void ui_set_focus(UiContext* ctx, UiId id);
// The id of data under the current id scope (32-bit FNV-1a, seeded by the scope).
UiId ui_get_id(UiContext* ctx, const void* data, int size);
void ui_push_id(UiContext* ctx, const void* data, int size);
void ui_pop_id(UiContext* ctx);
void ui_push_clip_rect(UiContext* ctx, UiRect rect);
void ui_pop_clip_rect(UiContext* ctx);
UiRect ui_get_clip_rect(UiContext* ctx);
// 0 wholly inside the clip, 1 partly, 2 wholly outside.
int ui_check_clip(UiContext* ctx, UiRect rect);
UiContainer* ui_get_current_container(UiContext* ctx);
// The named container, created when new. Setting its rect before ui_begin_window moves
// and sizes the window for this frame.
UiContainer* ui_get_container(UiContext* ctx, const char* name);
void ui_bring_to_front(UiContext* ctx, UiContainer* cnt);

// Walks the command list in drawing order (windows by z order); start with *cmd null.
bool ui_next_command(UiContext* ctx, UiCommand** cmd);
void ui_set_clip(UiContext* ctx, UiRect rect);
void ui_draw_rect(UiContext* ctx, UiRect rect, UiColor color);
void ui_draw_box(UiContext* ctx, UiRect rect, UiColor color);
void ui_draw_text(UiContext* ctx, void* font, const char* str, int len, UiVec2 pos, UiColor color);
void ui_draw_icon(UiContext* ctx, int id, UiRect rect, UiColor color);
void ui_draw_control_text(UiContext* ctx, const char* str, UiRect rect, int color_id, int opt);
void ui_draw_control_frame(UiContext* ctx, UiId id, UiRect rect, int color_id, int opt);

// Layout: a row of items cells; widths > 0 are pixels, 0 the default control width, -1
// the rest of the row and -n one pixel less per further unit. Height 0 is the default
// control height. widths null repeats the previous widths.
void ui_layout_row(UiContext* ctx, int items, const int* widths, int height);
void ui_layout_width(UiContext* ctx, int width);
void ui_layout_height(UiContext* ctx, int height);
void ui_layout_begin_column(UiContext* ctx);
void ui_layout_end_column(UiContext* ctx);
void ui_layout_set_next(UiContext* ctx, UiRect rect, bool relative);
UiRect ui_layout_next(UiContext* ctx);

bool ui_mouse_over(UiContext* ctx, UiRect rect);
void ui_update_control(UiContext* ctx, UiId id, UiRect rect, int opt);

// Widgets. Those returning int give UI_RES_* bits.
void ui_text(UiContext* ctx, const char* text); // word-wrapped over the cell's width
void ui_label(UiContext* ctx, const char* text);
int ui_button_ex(UiContext* ctx, const char* label, int icon, int opt);
int ui_button(UiContext* ctx, const char* label);
int ui_checkbox(UiContext* ctx, const char* label, int* state);
// Edits buf (bufsz bytes with the zero) while focused: at most bufsz - 1 bytes. Typed and
// pasted text goes in at the caret (replacing the selection); Left, Right, Home and End move
// the caret (with Shift they select), Backspace and Delete erase a character or the
// selection, Ctrl+A selects all, a click places the caret; whole UTF-8 sequences move and
// go as one. Return submits and lets go; Tab moves on to the next text or number field in
// build order (the first after the last), Shift+Tab back.
int ui_textbox_raw(UiContext* ctx, char* buf, int bufsz, UiId id, UiRect rect, int opt);
int ui_textbox_ex(UiContext* ctx, char* buf, int bufsz, int opt);
int ui_textbox(UiContext* ctx, char* buf, int bufsz);
// The same holding at most max_chars characters (whatever their bytes) in buf.
int ui_textbox_chars(UiContext* ctx, char* buf, int bufsz, int max_chars);
int ui_textbox_raw_chars(UiContext* ctx, char* buf, int bufsz, int max_chars, UiId id, UiRect rect, int opt);
// value = low + (mouse x - x) * (high - low) / width, clamped, snapped to step when step > 0.
// Shift + left click edits it as text: text that is not wholly one finite number keeps the
// value. fmt null or empty draws no number.
int ui_slider_ex(UiContext* ctx, float* value, float low, float high, float step, const char* fmt, int opt);
int ui_slider(UiContext* ctx, float* value, float low, float high);
// Changes by step per pixel of horizontal drag; Shift + left click (or Tab) edits it as
// text, which must be wholly one finite number or the value stays. The value is kept
// within [low, high].
int ui_number_range(UiContext* ctx, float* value, float low, float high, float step, const char* fmt, int opt);
int ui_number_ex(UiContext* ctx, float* value, float step, const char* fmt, int opt); // unbounded
int ui_number(UiContext* ctx, float* value, float step);
int ui_header_ex(UiContext* ctx, const char* label, int opt); // non-zero while expanded
int ui_header(UiContext* ctx, const char* label);
int ui_begin_window_ex(UiContext* ctx, const char* title, UiRect rect, int opt); // 0: closed
int ui_begin_window(UiContext* ctx, const char* title, UiRect rect);
void ui_end_window(UiContext* ctx);
// Opens the named popup at the mouse; it sizes itself to its content and closes on a
// click outside it.
void ui_open_popup(UiContext* ctx, const char* name);
int ui_begin_popup(UiContext* ctx, const char* name);
void ui_end_popup(UiContext* ctx);
// A modal window centred in the screen (width x height of the whole window, the window's
// own size w x h, h 0 for the height of its content): the rest of the screen is dimmed and
// takes no mouse while it is open,
// and the text box in focus lets go when it opens. Stays in front; ui_end_window closes it.
int ui_begin_modal(UiContext* ctx, const char* title, int width, int height, int w, int h);
void ui_begin_panel_ex(UiContext* ctx, const char* name, int opt);
void ui_begin_panel(UiContext* ctx, const char* name);
void ui_end_panel(UiContext* ctx);

// Rounds halves away from zero ("7.5" stores 8).
int ui_round(float value);

// Menu metrics for a window height in pixels, from the 600-pixel layout: text size
// round(16 h / 600); padding, spacing, title, scrollbar and thumb scaled and never negative.
int ui_menu_text_size(int window_height);
void ui_style_scale(UiStyle* style, int window_height);

// Texture rectangle of a flag icon (63 and above) in the flag atlas, in texture units.
void ui_flag_cell(int icon_id, float* u, float* v, float* us, float* vs);
