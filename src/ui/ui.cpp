/*
 * An immediate-mode widget kit: a screen calls the widget functions anew in each frame, and they
 * place themselves, react to input and append drawing commands to one buffer in the context. Input
 * functions collect events, ui_begin turns them into mouse movement and the hovered window, and
 * ui_end applies the wheel, drops stale focus, clears the events and links the windows in z order
 * for ui_next_command. What lasts between frames is found by hashed ids. Begin and end calls must
 * balance, since ids, clips, layouts and containers live on stacks that ui_end expects to be
 * empty.
 */
#include "ui/ui.h"

#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "core/cp437.h"

// A broken push/pop balance is a programming error in a screen: stop at once.
#define ui_expect(x)                                                                              \
    do {                                                                                          \
        if (!(x)) {                                                                               \
            fprintf(stderr, "Fatal error: %s:%d: assertion '%s' failed\n", __FILE__, __LINE__, #x); \
            abort();                                                                              \
        }                                                                                         \
    } while (0)

namespace {

// Serves as the clip when nothing is pushed and as the rectangle that ends a clip command. It
// starts at 0, so what lies at negative coordinates is cut, and its size leaves room to add x and
// w without overflow.
const UiRect UNCLIPPED_RECT = {0, 0, 0x1000000, 0x1000000};
constexpr UiId HASH_INITIAL = 2166136261u;
// Both kinds are non-zero because next_type 0 means that no rectangle is waiting in the layout.
constexpr int RELATIVE = 1;
constexpr int ABSOLUTE = 2;
// Room kept free for the jump commands of every root, so the list stays walkable when
// drawing commands no longer fit.
constexpr size_t JUMP_RESERVE = 2 * UI_ROOT_MAX * sizeof(UiJumpCommand);

// The initialiser is positional, so its order must follow the style's fields and the colour ids.
// Normal, hover and focus colours of buttons and bases must stay next to each other:
// ui_draw_control_frame reaches them by adding 1 or 2 to the first id.
const UiStyle DEFAULT_STYLE = {
    nullptr, {68, 10}, 5, 4, 24, 24, 12, 8,
    {
        {230, 230, 230, 255}, // text
        {25, 25, 25, 255},    // border
        {50, 50, 50, 255},    // window background
        {25, 25, 25, 255},    // title background
        {240, 240, 240, 255}, // title text
        {0, 0, 0, 0},         // panel background
        {75, 75, 75, 255},    // button
        {95, 95, 95, 255},    // button hover
        {115, 115, 115, 255}, // button focus
        {30, 30, 30, 255},    // base
        {35, 35, 35, 255},    // base hover
        {40, 40, 40, 255},    // base focus
        {43, 43, 43, 255},    // scrollbar base
        {30, 30, 30, 255},    // scrollbar thumb
        {60, 90, 150, 255},   // selection
        {150, 150, 150, 255}, // check box outline
        {0, 0, 0, 150},       // modal backdrop
    },
};

int min_i(int a, int b) { return a < b ? a : b; }
int max_i(int a, int b) { return a > b ? a : b; }
// A value that is not a number fails both comparisons and comes back unchanged, so callers that
// can get one must test for it themselves.
float clamp_f(float x, float a, float b) { return x < a ? a : (x > b ? b : x); }

// A negative n shrinks the rectangle: {10, 10, 20, 20} with -5 becomes {15, 15, 10, 10}. The size
// is not held at 0, so a body narrower than its padding gets a negative width, which
// ui_layout_next copes with.
UiRect expand_rect(UiRect r, int n) {
    return {r.x - n, r.y - n, r.w + n * 2, r.h + n * 2};
}

UiRect intersect_rects(UiRect a, UiRect b) {
    int x1 = max_i(a.x, b.x), y1 = max_i(a.y, b.y);
    int x2 = min_i(a.x + a.w, b.x + b.w), y2 = min_i(a.y + a.h, b.y + b.h);
    if (x2 < x1)
        x2 = x1;
    if (y2 < y1)
        y2 = y1;
    return {x1, y1, x2 - x1, y2 - y1};
}

// The text callback takes a length of 0 as "the whole text": an empty piece is 0 wide.
int measure(UiContext* ctx, void* font, const char* str, int len) {
    return len > 0 ? ctx->text_width(font, str, len) : 0;
}

// The right and bottom edges do not belong to the rectangle, so two that touch cannot both claim a
// pixel, and an empty one contains no point.
bool rect_overlaps(UiRect r, int x, int y) {
    return x >= r.x && x < r.x + r.w && y >= r.y && y < r.y + r.h;
}

// FNV-1a: the byte is mixed in before the multiplication. Starting from the value already in h
// lets ui_get_id continue the hash of the enclosing scope.
void hash_bytes(UiId* h, const void* data, int size) {
    const unsigned char* p = static_cast<const unsigned char*>(data);
    while (size-- > 0)
        *h = (*h ^ *p++) * 16777619u;
}

// The border lies one pixel outside the rectangle, so it takes nothing from the widget's own area.
// A border colour with alpha 0 switches it off.
void default_draw_frame(UiContext* ctx, UiRect rect, int color_id) {
    ui_draw_rect(ctx, rect, ctx->style->colors[color_id]);
    if (color_id == UI_COLOR_SCROLLBASE || color_id == UI_COLOR_SCROLLTHUMB || color_id == UI_COLOR_TITLEBG)
        return;
    if (ctx->style->colors[UI_COLOR_BORDER].a)
        ui_draw_box(ctx, expand_rect(rect, 1), ctx->style->colors[UI_COLOR_BORDER]);
}

// Pools: fixed arrays of ids, the least recently touched entry is reused when full.
int pool_init(UiContext* ctx, UiPoolItem* items, int len, UiId id) {
    // The search starts from the current frame and asks for strictly older entries, so an entry
    // touched in this frame is not taken away from its owner. In frame 7 with stamps 7, 3 and 5
    // the second entry is reused; if the whole pool was touched in frame 7, n stays -1 and the
    // program stops.
    int n = -1, f = ctx->frame;
    for (int i = 0; i < len; i++) {
        if (items[i].last_update < f) {
            f = items[i].last_update;
            n = i;
        }
    }
    ui_expect(n > -1);
    items[n].id = id;
    items[n].last_update = ctx->frame;
    return n;
}

int pool_get(UiPoolItem* items, int len, UiId id) {
    for (int i = 0; i < len; i++) {
        if (items[i].id == id)
            return i;
    }
    return -1;
}

// The fresh stamp protects the entry from pool_init for the rest of this frame and makes it the
// last choice afterwards.
void pool_update(UiContext* ctx, UiPoolItem* items, int idx) {
    items[idx].last_update = ctx->frame;
}

// Appends a command; null when the list has no room left for it (it is then not drawn).
UiCommand* push_command(UiContext* ctx, int type, size_t size) {
    // Sizes are rounded up to a multiple of 8, so the next command starts aligned: 13 becomes 16,
    // and 16 stays. The rounded size is stored too, because ui_next_command steps by it.
    size = (size + 7) & ~(size_t)7;
    // Ordinary commands stop short of the reserve and a jump may use it. Drawing can therefore be
    // dropped for lack of room while the head and tail of a window still find a place.
    size_t limit = UI_COMMAND_LIST_SIZE - (type == UI_COMMAND_JUMP ? 0 : JUMP_RESERVE);
    if (ctx->command_used + size > limit)
        return nullptr;
    auto* cmd = reinterpret_cast<UiCommand*>(ctx->command_list + ctx->command_used);
    cmd->base.type = type;
    cmd->base.size = (int)size;
    ctx->command_used += size;
    return cmd;
}

// Returns the jump's offset so that its target can be filled in later, by end_root_container for a
// head and by ui_end for a tail. Until then the target is 0, at which the walk stops.
size_t push_jump(UiContext* ctx, size_t dst) {
    size_t at = ctx->command_used;
    UiCommand* cmd = push_command(ctx, UI_COMMAND_JUMP, sizeof(UiJumpCommand));
    ui_expect(cmd);
    cmd->jump.dst = dst;
    return at;
}

UiJumpCommand* jump_at(UiContext* ctx, size_t offset) {
    return &reinterpret_cast<UiCommand*>(ctx->command_list + offset)->jump;
}

// A widget placed outside a window, panel or column has no layout to ask, and the program stops
// here.
UiLayout* get_layout(UiContext* ctx) {
    ui_expect(ctx->layout_count > 0);
    return &ctx->layout_stack[ctx->layout_count - 1];
}

void push_layout(UiContext* ctx, UiRect body, UiVec2 scroll) {
    ui_expect(ctx->layout_count < UI_LAYOUT_STACK_MAX);
    UiLayout* layout = &ctx->layout_stack[ctx->layout_count++];
    memset(layout, 0, sizeof(*layout));
    // The body is moved against the scroll offset, so cells keep their own coordinates and land
    // higher or further left on the screen as the container scrolls.
    layout->body = {body.x - scroll.x, body.y - scroll.y, body.w, body.h};
    // The extent starts far below real coordinates, so the first cell sets it even where scrolling
    // has moved that cell to a negative position.
    layout->max = {-0x1000000, -0x1000000};
    // One column of width and height 0, which ui_layout_next replaces by the style's default size,
    // so a widget can be placed before the screen sets a row of its own.
    int width = 0;
    ui_layout_row(ctx, 1, &width, 0);
}

// Takes back what opening a root or a panel pushed: one container, one layout and one id. The
// content size must be read before the layout goes; scrollbars, auto-sized popups and modal
// windows use it in the next frame.
void pop_container(UiContext* ctx) {
    UiContainer* cnt = ui_get_current_container(ctx);
    UiLayout* layout = get_layout(ctx);
    cnt->content_size.x = layout->max.x - layout->body.x;
    cnt->content_size.y = layout->max.y - layout->body.y;
    ctx->container_count--;
    ctx->layout_count--;
    ui_pop_id(ctx);
}

UiContainer* get_container(UiContext* ctx, UiId id, int opt) {
    int idx = pool_get(ctx->container_pool, UI_CONTAINER_POOL_SIZE, id);
    if (idx >= 0) {
        // A closed popup is not stamped, so its slot ages and can be reused. Without UI_OPT_CLOSED
        // the entry is stamped whether it is open or not.
        if (ctx->containers[idx].open || (~opt & UI_OPT_CLOSED))
            pool_update(ctx, ctx->container_pool, idx);
        return &ctx->containers[idx];
    }
    // With this option an unknown container is not created: a popup does not exist until
    // ui_open_popup makes it.
    if (opt & UI_OPT_CLOSED)
        return nullptr;
    idx = pool_init(ctx, ctx->container_pool, UI_CONTAINER_POOL_SIZE, id);
    UiContainer* cnt = &ctx->containers[idx];
    // The slot may have belonged to another container, whose scroll, size and rectangle must not
    // carry over. A width of 0 also tells begin_root to take the caller's rectangle.
    memset(cnt, 0, sizeof(*cnt));
    cnt->open = 1;
    ui_bring_to_front(ctx, cnt);
    return cnt;
}

// Goes from the innermost container outwards. Panels have head 0, so a widget in a panel is
// matched against the window around it. A popup begun inside a window has a head of its own, so
// the search ends there, and the popup is not hovered just because the window under it is.
bool in_hover_root(UiContext* ctx) {
    for (int i = ctx->container_count - 1; i >= 0; i--) {
        if (ctx->container_stack[i] == ctx->hover_root)
            return true;
        // Only roots own a head jump: stop at the first one below the top.
        if (ctx->container_stack[i]->head)
            break;
    }
    return false;
}

void scrollbars(UiContext* ctx, UiContainer* cnt, UiRect* body) {
    // Whether a bar is needed follows from the content size and body of the last frame, so a bar
    // appears one frame after the content outgrows its container. The clip is pushed before the
    // body shrinks, which leaves the strips for the bars inside it.
    int sz = ctx->style->scrollbar_size;
    UiVec2 cs = cnt->content_size;
    cs.x += ctx->style->padding * 2;
    cs.y += ctx->style->padding * 2;
    ui_push_clip_rect(ctx, *body);
    if (cs.y > cnt->body.h)
        body->w -= sz;
    if (cs.x > cnt->body.w)
        body->h -= sz;

    // With a body 200 high and padded content of 400 the range is 200 and the thumb 200 * 200 /
    // 400 = 100 high. At scroll 100 the thumb stands 100 * (200 - 100) / 200 = 50 below the top.
    int maxscroll = cs.y - body->h;
    if (maxscroll > 0 && body->h > 0) {
        UiId id = ui_get_id(ctx, "!scrollbary", 11);
        UiRect base = {body->x + body->w, body->y, sz, body->h};
        ui_update_control(ctx, id, base, 0);
        // The thumb moves less than the content, so the drag is scaled up: 3 pixels on a bar 200
        // high scroll content of 400 by 6.
        if (ctx->focus == id && (ctx->mouse_down & UI_MOUSE_LEFT))
            cnt->scroll.y += ctx->mouse_delta_y * cs.y / base.h;
        // This also brings back an offset left too large by the wheel, which ui_end adds without a
        // limit, or by content that has become shorter.
        cnt->scroll.y = (int)clamp_f((float)cnt->scroll.y, 0, (float)maxscroll);
        ctx->draw_frame(ctx, base, UI_COLOR_SCROLLBASE);
        UiRect thumb = base;
        thumb.h = max_i(ctx->style->thumb_size, base.h * body->h / cs.y);
        thumb.y += cnt->scroll.y * (base.h - thumb.h) / maxscroll;
        ctx->draw_frame(ctx, thumb, UI_COLOR_SCROLLTHUMB);
        // The last container to set this gets the wheel. An inner panel is built after its window
        // and so wins, unless it has nothing to scroll; then the window keeps the wheel.
        if (ui_mouse_over(ctx, *body))
            ctx->scroll_target = cnt;
    } else {
        // Without a range the old offset is dropped, or content that fits again would stay shifted
        // out of view.
        cnt->scroll.y = 0;
    }

    // The same steps sideways. A container that scrolls in this direction alone can become the
    // wheel's target too.
    maxscroll = cs.x - body->w;
    if (maxscroll > 0 && body->w > 0) {
        UiId id = ui_get_id(ctx, "!scrollbarx", 11);
        UiRect base = {body->x, body->y + body->h, body->w, sz};
        ui_update_control(ctx, id, base, 0);
        if (ctx->focus == id && (ctx->mouse_down & UI_MOUSE_LEFT))
            cnt->scroll.x += ctx->mouse_delta_x * cs.x / base.w;
        cnt->scroll.x = (int)clamp_f((float)cnt->scroll.x, 0, (float)maxscroll);
        ctx->draw_frame(ctx, base, UI_COLOR_SCROLLBASE);
        UiRect thumb = base;
        thumb.w = max_i(ctx->style->thumb_size, base.w * body->w / cs.x);
        thumb.x += cnt->scroll.x * (base.w - thumb.w) / maxscroll;
        ctx->draw_frame(ctx, thumb, UI_COLOR_SCROLLTHUMB);
        if (ui_mouse_over(ctx, *body))
            ctx->scroll_target = cnt;
    } else {
        cnt->scroll.x = 0;
    }
    ui_pop_clip_rect(ctx);
}

void push_container_body(UiContext* ctx, UiContainer* cnt, UiRect body, int opt) {
    if (~opt & UI_OPT_NOSCROLL)
        scrollbars(ctx, cnt, &body);
    // scrollbars has already cut its strips from the local body, so cells do not run under the
    // bars. cnt->body is replaced after that call, which still needed last frame's value.
    push_layout(ctx, expand_rect(body, -ctx->style->padding), cnt->scroll);
    cnt->body = body;
}

void begin_root_container(UiContext* ctx, UiContainer* cnt) {
    ui_expect(ctx->container_count < UI_CONTAINER_STACK_MAX);
    ctx->container_stack[ctx->container_count++] = cnt;
    ui_expect(ctx->root_count < UI_ROOT_MAX);
    ctx->root_list[ctx->root_count++] = cnt;
    // The head jump is where the walk enters this root; offset 0 stays free for "none".
    cnt->head = push_jump(ctx, 0);
    // Finds the front-most root under the mouse from this frame's rectangles. ui_end uses it to
    // decide which window a click raises, while widgets are tested against hover_root, chosen in
    // ui_begin.
    if (rect_overlaps(cnt->rect, ctx->mouse_x, ctx->mouse_y) &&
        (!ctx->next_hover_root || cnt->zindex > ctx->next_hover_root->zindex))
        ctx->next_hover_root = cnt;
    // Roots are not clipped by whatever was pushed before them.
    ui_expect(ctx->clip_count < UI_CLIP_STACK_MAX);
    ctx->clip_stack[ctx->clip_count++] = UNCLIPPED_RECT;
}

void end_root_container(UiContext* ctx) {
    UiContainer* cnt = ui_get_current_container(ctx);
    // The tail's target is unknown until the roots are sorted, so ui_end fills it in.
    cnt->tail = push_jump(ctx, 0);
    // The head leads past the tail. When a root is begun inside another, the walk through the
    // outer one meets this jump and skips the inner root's commands, which are drawn at their own
    // z position.
    jump_at(ctx, cnt->head)->dst = ctx->command_used;
    ui_pop_clip_rect(ctx);
    pop_container(ctx);
}

bool utf8_continuation(char c) {
    return ((unsigned char)c & 0xC0) == 0x80;
}

// Character boundaries: a caret never stands inside a UTF-8 sequence.
int prev_char(const char* s, int i) {
    // In "aé", stored as 61 C3 A9, going back from 3 first reaches the continuation byte at 2 and
    // then stops at 1, the start of the character.
    if (i <= 0)
        return 0;
    i--;
    while (i > 0 && utf8_continuation(s[i]))
        i--;
    return i;
}

// The end of the text maps to itself, so callers must test for it if they loop, as caret_at does.
int next_char(const char* s, int len, int i) {
    if (i >= len)
        return len;
    i++;
    while (i < len && utf8_continuation(s[i]))
        i++;
    return i;
}

// Rounds an index down to the start of its character. An index equal to the length is allowed,
// because the byte read there is the terminator.
int char_start(const char* s, int i) {
    while (i > 0 && utf8_continuation(s[i]))
        i--;
    return i;
}

// The range must satisfy 0 <= from <= to <= *len. The extra byte moved is the terminator, so the
// text stays closed without a separate write.
void erase_range(char* buf, int* len, int from, int to) {
    memmove(buf + from, buf + to, (size_t)(*len - to + 1));
    *len -= to - from;
}

// Inserts what fits of text at the caret (bytes and characters), cut before a sequence that
// does not fit whole.
int insert_text(char* buf, int bufsz, int max_chars, int* len, int at, const char* text) {
    int total = (int)strlen(text);
    // One byte of the buffer is kept for the terminator.
    int n = min_i(total, bufsz - 1 - *len);
    int chars = (int)utf8_length(buf, (size_t)*len);
    if (chars >= max_chars)
        return 0;
    // The second limit counts characters: those still allowed are turned into a length in bytes,
    // and the smaller of the two limits holds.
    n = min_i(n, (int)utf8_offset(text, (size_t)total, (size_t)(max_chars - chars)));
    // text[n] is the first byte left out. If it continues a character, the cut goes back to that
    // character's start: with room for one byte of "é", n falls from 1 to 0 and nothing is
    // inserted.
    if (n < total) {
        while (n > 0 && utf8_continuation(text[n]))
            n--;
    }
    if (n <= 0)
        return 0;
    // The tail is moved together with its terminator before the new bytes overwrite its old place.
    memmove(buf + at + n, buf + at, (size_t)(*len - at + 1));
    memcpy(buf + at, text, (size_t)n);
    *len += n;
    return n;
}

// Tab moved focus on (tab_frame set): the first text field built since takes it, or the one
// Shift+Tab asked for.
bool field_wants_focus(UiContext* ctx, UiId id) {
    // Without a particular request the first field built after the Tab qualifies. textbox_impl
    // clears tab_frame when it takes the focus, so the fields after it do not take it as well.
    return ctx->tab_frame && (!ctx->field_request || ctx->field_request == id);
}

// The selection runs between select_from and the caret, so 0 and the length cover the whole text.
// Setting caret_id here stops edit_text from treating the box as newly focused and clearing the
// selection.
void select_all(UiContext* ctx, UiId id, const char* buf) {
    ctx->caret_id = id;
    ctx->caret = (int)strlen(buf);
    ctx->select_from = 0;
    ctx->text_scroll = 0;
}

// The caret's place nearest to x pixels into the text.
int caret_at(UiContext* ctx, const char* buf, int len, int x) {
    void* font = ctx->style->font;
    // Position 0 is the first candidate, and a later one must be strictly nearer, so a tie goes to
    // the left. With boundaries at 0, 8 and 16 and x = 11 the distances are 11, 3 and 5, and the
    // caret goes after the first character. An empty text skips the loop and gives 0.
    int best = 0, best_d = abs(x);
    for (int i = next_char(buf, len, 0); i <= len && i > 0;) {
        int d = abs(measure(ctx, font, buf, i) - x);
        if (d < best_d) {
            best = i;
            best_d = d;
        }
        if (i == len)
            break;
        i = next_char(buf, len, i);
    }
    return best;
}

// One frame of editing the focused text box; returns UI_RES_* bits.
int edit_text(UiContext* ctx, char* buf, int bufsz, int max_chars, UiId id, UiRect r) {
    int res = 0;
    // The length is bounded by the buffer and the terminator is written back, so the string
    // functions below end even if the caller's text filled it.
    int len = (int)strnlen(buf, (size_t)bufsz - 1);
    buf[len] = 0;
    // A box that has just taken the focus starts with the caret at the end, nothing selected and
    // no scroll. A select_from of -1 means that there is no selection.
    if (ctx->caret_id != id) {
        ctx->caret_id = id;
        ctx->caret = len;
        ctx->select_from = -1;
        ctx->text_scroll = 0;
    }
    // The text may have changed under the caret since the last frame.
    ctx->caret = char_start(buf, min_i(max_i(ctx->caret, 0), len));
    // The anchor is brought back into the text and onto a character start in the same way as the
    // caret; otherwise erasing a selection could cut a character in two.
    if (ctx->select_from > len)
        ctx->select_from = len;
    if (ctx->select_from >= 0)
        ctx->select_from = char_start(buf, ctx->select_from);

    int keys = ctx->key_pressed;
    bool shift = (ctx->key_down & UI_KEY_SHIFT) != 0;
    auto selected = [&] { return ctx->select_from >= 0 && ctx->select_from != ctx->caret; };
    // The anchor may lie on either side of the caret, so the ends are put in order first. The
    // caller must have checked that something is selected.
    auto erase_selection = [&] {
        int a = min_i(ctx->select_from, ctx->caret), b = max_i(ctx->select_from, ctx->caret);
        erase_range(buf, &len, a, b);
        ctx->caret = a;
        ctx->select_from = -1;
        res |= UI_RES_CHANGE;
    };

    // A click with Shift is left out because it is what opens a slider or number field as text;
    // placing the caret would undo the selection just made there.
    if ((ctx->mouse_pressed & UI_MOUSE_LEFT) && !shift && ui_mouse_over(ctx, r)) {
        int textx = r.x + ctx->style->padding - ctx->text_scroll;
        ctx->caret = caret_at(ctx, buf, len, ctx->mouse_x - textx);
        ctx->select_from = -1;
    }
    // Input of one frame is applied in a fixed order, whatever order it arrived in: click, select
    // all, caret movement, erasing, typed text, pasted text and Return.
    if (keys & UI_KEY_SELECT_ALL) {
        ctx->select_from = 0;
        ctx->caret = len;
    }
    if (keys & (UI_KEY_LEFT | UI_KEY_RIGHT | UI_KEY_HOME | UI_KEY_END)) {
        int to = ctx->caret;
        // Without Shift an arrow first collapses the selection: with 2..5 selected, Left goes to 2
        // and Right to 5. With Shift the caret itself moves by one character and the anchor stays.
        int lo = selected() ? min_i(ctx->select_from, ctx->caret) : ctx->caret;
        int hi = selected() ? max_i(ctx->select_from, ctx->caret) : ctx->caret;
        if (keys & UI_KEY_LEFT)
            to = selected() && !shift ? lo : prev_char(buf, ctx->caret);
        if (keys & UI_KEY_RIGHT)
            to = selected() && !shift ? hi : next_char(buf, len, ctx->caret);
        if (keys & UI_KEY_HOME)
            to = 0;
        if (keys & UI_KEY_END)
            to = len;
        // The anchor is set from the old caret, so this must happen before the caret takes its new
        // place.
        if (!shift)
            ctx->select_from = -1;
        else if (ctx->select_from < 0)
            ctx->select_from = ctx->caret;
        ctx->caret = to;
    }
    if (keys & (UI_KEY_BACKSPACE | UI_KEY_DELETE)) {
        // A selection is erased whole by either key, and then neither Backspace nor Delete removes
        // a neighbouring character as well.
        if (selected()) {
            erase_selection();
        } else if ((keys & UI_KEY_BACKSPACE) && ctx->caret > 0) {
            int from = prev_char(buf, ctx->caret);
            erase_range(buf, &len, from, ctx->caret);
            ctx->caret = from;
            res |= UI_RES_CHANGE;
        } else if ((keys & UI_KEY_DELETE) && ctx->caret < len) {
            // The caret stays where it is, since the text behind it moves up.
            erase_range(buf, &len, ctx->caret, next_char(buf, len, ctx->caret));
            res |= UI_RES_CHANGE;
        }
        ctx->select_from = -1;
    }
    for (const char* text : {(const char*)ctx->input_text, (const char*)ctx->paste_text}) {
        if (!text[0])
            continue;
        // The selection is removed before the insertion, which also frees its bytes and characters
        // for the new text in a box that is full.
        if (selected())
            erase_selection();
        int n = insert_text(buf, bufsz, max_chars, &len, ctx->caret, text);
        ctx->caret += n;
        ctx->select_from = -1;
        if (n > 0)
            res |= UI_RES_CHANGE;
    }
    // Giving up the focus ends the editing. A change made in the same frame is already in the
    // buffer, so the result can carry both the change and the submit bit.
    if (keys & UI_KEY_RETURN) {
        ui_set_focus(ctx, 0);
        res |= UI_RES_SUBMIT;
    }
    return res;
}

// tab_stop: Tab reaches this box (text boxes and number fields, not a slider's text edit).
int textbox_impl(UiContext* ctx, char* buf, int bufsz, int max_chars, UiId id, UiRect r, int opt, bool tab_stop) {
    int res = 0;
    bool tabbed = false;
    if (tab_stop && bufsz >= 1 && field_wants_focus(ctx, id)) {
        // The request is used up here; otherwise the next box in this frame would take the focus
        // in turn.
        ctx->tab_frame = 0;
        ctx->field_request = 0;
        ui_set_focus(ctx, id);
        // select_all measures the text with strlen, so the terminator must be in place first.
        buf[strnlen(buf, (size_t)bufsz - 1)] = 0;
        select_all(ctx, id, buf);
        tabbed = true; // the keys of this frame were the last field's
    }
    // UI_OPT_HOLDFOCUS keeps the focus after the mouse button is released, which a button or
    // slider gives up at that point.
    ui_update_control(ctx, id, r, opt | UI_OPT_HOLDFOCUS);
    if (bufsz < 1)
        return 0;
    // Remembers the tab stop built before this one, the target of Shift+Tab, before prev_field is
    // replaced by this box.
    UiId before = ctx->prev_field;
    if (tab_stop)
        ctx->prev_field = id;

    if (ctx->focus == id && !tabbed) {
        res = edit_text(ctx, buf, bufsz, max_chars, id, r);
        if ((ctx->key_pressed & UI_KEY_TAB) && ctx->focus == id) {
            ui_set_focus(ctx, 0);
            // Going forward, the next tab stop built takes the focus in this same frame. From the
            // last box the request lasts into the next frame, where the first box takes it.
            ctx->tab_frame = ctx->frame;
            ctx->field_request = 0;
            if (ctx->key_down & UI_KEY_SHIFT)
                ctx->field_request = before ? before : ctx->last_field;
        }
    }

    ui_draw_control_frame(ctx, id, r, UI_COLOR_BASE, opt);
    if (ctx->focus == id) {
        UiColor color = ctx->style->colors[UI_COLOR_TEXT];
        void* font = ctx->style->font;
        int textw = ctx->text_width(font, buf, -1);
        int texth = ctx->text_height(font);
        int caretx = measure(ctx, font, buf, ctx->caret);
        // Keep the caret in view, and the box full while the text is wider than it.
        int view = max_i(1, r.w - 2 * ctx->style->padding);
        // With a view of 90 pixels and the caret at 120 the scroll becomes 120 - 90 + 1 = 31,
        // which puts the caret on the last visible pixel, 89.
        if (caretx - ctx->text_scroll > view - 1)
            ctx->text_scroll = caretx - view + 1;
        if (caretx < ctx->text_scroll)
            ctx->text_scroll = caretx;
        // After erasing, a text 100 wide with scroll 31 would fill just 69 of the 90 pixels, so
        // the scroll goes back to 11.
        if (ctx->text_scroll > 0 && textw - ctx->text_scroll < view - 1)
            ctx->text_scroll = max_i(0, textw - view + 1);
        int textx = r.x + ctx->style->padding - ctx->text_scroll;
        int texty = r.y + (r.h - texth) / 2;
        // The text is drawn from its scrolled start, which may lie left of the box, so this clip
        // cuts off what sticks out on both sides.
        ui_push_clip_rect(ctx, r);
        if (ctx->select_from >= 0 && ctx->select_from != ctx->caret) {
            int a = measure(ctx, font, buf, min_i(ctx->select_from, ctx->caret));
            int b = measure(ctx, font, buf, max_i(ctx->select_from, ctx->caret));
            ui_draw_rect(ctx, {textx + a, texty, b - a, texth}, ctx->style->colors[UI_COLOR_SELECTION]);
        }
        ui_draw_text(ctx, font, buf, -1, {textx, texty}, color);
        ui_draw_rect(ctx, {textx + caretx, texty, 1, texth}, color);
        ui_pop_clip_rect(ctx);
    } else {
        ui_draw_control_text(ctx, buf, r, UI_COLOR_TEXT, opt);
    }
    return res;
}

// The whole text one finite number, blanks around it allowed.
bool parse_number(const char* text, float* out) {
    // strtof leaves end at the start when it finds no number. It skips leading white space itself,
    // so the loop below has to pass over trailing blanks only.
    char* end = nullptr;
    float v = strtof(text, &end);
    if (end == text)
        return false;
    while (*end == ' ')
        end++;
    if (*end || !std::isfinite(v))
        return false;
    *out = v;
    return true;
}

// A slider or number field edited as text (Shift + click, or Tab for a number field).
bool number_textbox(UiContext* ctx, float* value, float low, float high, UiRect r, UiId id, bool tab_stop) {
    // The edit state is one id and one buffer in the context, shared by sliders and number fields,
    // so at most one of them is open as text at a time.
    bool shift_click = (ctx->mouse_pressed & UI_MOUSE_LEFT) && (ctx->key_down & UI_KEY_SHIFT) && ui_mouse_over(ctx, r);
    bool tabbed = tab_stop && field_wants_focus(ctx, id);
    if ((shift_click || tabbed) && ctx->number_edit != id) {
        ctx->number_edit = id;
        snprintf(ctx->number_edit_buf, sizeof(ctx->number_edit_buf), "%.7g", *value);
        // The typing replaces the old value.
        select_all(ctx, id, ctx->number_edit_buf);
    }
    if (ctx->number_edit != id)
        return false;
    int res = textbox_impl(ctx, ctx->number_edit_buf, sizeof(ctx->number_edit_buf), UI_MAX_FORMAT, id, r, 0,
                           tab_stop);
    // Return, Tab and a click elsewhere all end the editing this way, since they take the focus
    // from the box. The value is left alone until then, so half-typed numbers do not reach the
    // caller.
    if ((res & UI_RES_SUBMIT) || ctx->focus != id) {
        // Text that is not wholly one finite number ("abc", "5x", "nan", "1e999") keeps the value.
        float typed;
        if (parse_number(ctx->number_edit_buf, &typed))
            *value = clamp_f(typed, low, high);
        ctx->number_edit = 0;
        // False lets the caller go on and draw the ordinary widget in this same frame, already
        // with the new value.
        return false;
    }
    // True tells the caller that the text box stands in the widget's place and nothing more is to
    // be drawn.
    return true;
}

// The format is the caller's, a constant for every widget.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
void format_value(char* buf, size_t size, const char* fmt, float value) {
    buf[0] = 0;
    if (fmt && *fmt)
        snprintf(buf, size, fmt, value);
}
#pragma GCC diagnostic pop

int header_impl(UiContext* ctx, const char* label, bool is_treenode, int opt) {
    UiId id = ui_get_id(ctx, label, (int)strlen(label));
    int idx = pool_get(ctx->treenode_pool, UI_TREENODE_POOL_SIZE, id);
    int width = -1;
    ui_layout_row(ctx, 1, &width, 0);

    // The pool holds the headers whose state differs from their starting one.
    bool active = idx >= 0;
    // A header missing from the pool is in its starting state: open with UI_OPT_EXPANDED, closed
    // without it. One that is in the pool is the reverse.
    bool expanded = (opt & UI_OPT_EXPANDED) ? !active : active;
    UiRect r = ui_layout_next(ctx);
    ui_update_control(ctx, id, r, 0);

    // The click changes the pool but not expanded, which was worked out above, so the header opens
    // or closes in the next frame.
    if ((ctx->mouse_pressed & UI_MOUSE_LEFT) && ctx->focus == id)
        active = !active;
    if (idx >= 0) {
        // Stamping keeps a toggled header from being evicted, which would put it back to its
        // starting state. A header back in that state has its entry zeroed, and the slot then
        // counts as the oldest.
        if (active)
            pool_update(ctx, ctx->treenode_pool, idx);
        else
            memset(&ctx->treenode_pool[idx], 0, sizeof(UiPoolItem));
    } else if (active) {
        pool_init(ctx, ctx->treenode_pool, UI_TREENODE_POOL_SIZE, id);
    }

    if (is_treenode) {
        if (ctx->hover == id)
            ctx->draw_frame(ctx, r, UI_COLOR_BUTTONHOVER);
    } else {
        ui_draw_control_frame(ctx, id, r, UI_COLOR_BUTTON, 0);
    }
    ui_draw_icon(ctx, expanded ? UI_ICON_EXPANDED : UI_ICON_COLLAPSED, {r.x, r.y, r.h, r.h},
                 ctx->style->colors[UI_COLOR_TEXT]);
    // The label starts after the square icon. One padding is taken off because
    // ui_draw_control_text adds it again.
    r.x += r.h - ctx->style->padding;
    r.w -= r.h - ctx->style->padding;
    ui_draw_control_text(ctx, label, r, UI_COLOR_TEXT, 0);
    return expanded ? UI_RES_ACTIVE : 0;
}

int begin_root(UiContext* ctx, const char* title, UiRect rect, int opt) {
    ui_expect(title);
    UiId id = ui_get_id(ctx, title, (int)strlen(title));
    UiContainer* cnt = get_container(ctx, id, opt);
    // Nothing has been pushed yet, so after a 0 the caller must not call the matching end
    // function.
    if (!cnt || !cnt->open)
        return 0;
    ui_expect(ctx->id_count < UI_ID_STACK_MAX);
    // Scopes the ids of the window's own parts and of the widgets in it, so "!title" differs
    // between windows. pop_container removes it.
    ctx->id_stack[ctx->id_count++] = id;

    // The caller's rectangle counts for a container that has no width yet; afterwards the stored
    // one holds, so a window that was dragged or resized stays that way.
    if (cnt->rect.w == 0)
        cnt->rect = rect;
    begin_root_container(ctx, cnt);
    rect = cnt->rect;
    UiRect body = rect;

    if (~opt & UI_OPT_NOFRAME)
        ctx->draw_frame(ctx, rect, UI_COLOR_WINDOWBG);

    if (~opt & UI_OPT_NOTITLE) {
        UiRect tr = rect;
        tr.h = ctx->style->title_height;
        ctx->draw_frame(ctx, tr, UI_COLOR_TITLEBG);
        UiId tid = ui_get_id(ctx, "!title", 6);
        ui_update_control(ctx, tid, tr, opt);
        ui_draw_control_text(ctx, title, tr, UI_COLOR_TITLETEXT, opt);
        // The drag changes the stored rectangle after it was copied, so the window is drawn at its
        // new place in the next frame.
        if (tid == ctx->focus && (ctx->mouse_down & UI_MOUSE_LEFT)) {
            cnt->rect.x += ctx->mouse_delta_x;
            cnt->rect.y += ctx->mouse_delta_y;
        }
        body.y += tr.h;
        body.h -= tr.h;
        if (~opt & UI_OPT_NOCLOSE) {
            UiId cid = ui_get_id(ctx, "!close", 6);
            UiRect r = {tr.x + tr.w - tr.h, tr.y, tr.h, tr.h};
            tr.w -= r.w;
            ui_draw_icon(ctx, UI_ICON_CLOSE, r, ctx->style->colors[UI_COLOR_TITLETEXT]);
            // The close square lies inside the title bar, whose control was updated first. Coming
            // second lets the button take the hover and focus, so pressing it does not start a
            // drag.
            ui_update_control(ctx, cid, r, opt);
            if ((ctx->mouse_pressed & UI_MOUSE_LEFT) && cid == ctx->focus)
                cnt->open = 0;
        }
    }

    // The body must be in place before the code below: the resize corner is updated after the
    // scroll bars, so it wins where they overlap, and the automatic size reads the layout pushed
    // here.
    push_container_body(ctx, cnt, body, opt);

    if (~opt & UI_OPT_NORESIZE) {
        int sz = ctx->style->title_height;
        UiId rid = ui_get_id(ctx, "!resize", 7);
        UiRect r = {rect.x + rect.w - sz, rect.y + rect.h - sz, sz, sz};
        ui_update_control(ctx, rid, r, opt);
        if (rid == ctx->focus && (ctx->mouse_down & UI_MOUSE_LEFT)) {
            // The lower limits keep the window large enough to be grabbed again, and keep its
            // width from reaching 0, which begin_root takes as not yet placed.
            cnt->rect.w = max_i(96, cnt->rect.w + ctx->mouse_delta_x);
            cnt->rect.h = max_i(64, cnt->rect.h + ctx->mouse_delta_y);
        }
    }

    // The content of the last frame plus what surrounds it. A popup 1 pixel wide with padding 5
    // has a layout 1 - 10 = -9 wide, so content of 80 gives 80 + (1 + 9) = 90.
    if (opt & UI_OPT_AUTOSIZE) {
        UiRect r = get_layout(ctx)->body;
        cnt->rect.w = cnt->content_size.x + (cnt->rect.w - r.w);
        cnt->rect.h = cnt->content_size.y + (cnt->rect.h - r.h);
    }

    // A popup closes on any click outside it.
    if ((opt & UI_OPT_POPUP) && ctx->mouse_pressed && ctx->hover_root != cnt)
        cnt->open = 0;

    // Keeps the widgets inside the body, for drawing as well as for the mouse. ui_end_window pops
    // it.
    ui_push_clip_rect(ctx, cnt->body);
    return UI_RES_ACTIVE;
}

} // namespace

void ui_input_mousemove(UiContext* ctx, int x, int y) {
    ctx->mouse_x = x;
    ctx->mouse_y = y;
}

void ui_input_mousedown(UiContext* ctx, int x, int y, int button_mask) {
    ui_input_mousemove(ctx, x, y);
    // A drag starts where the button went down: a move that came in the same poll before
    // the press moves nothing.
    if (!ctx->mouse_down) {
        ctx->last_mouse_x = x;
        ctx->last_mouse_y = y;
    }
    ctx->mouse_down |= button_mask;
    ctx->mouse_pressed |= button_mask;
}

// mouse_pressed is left set until ui_end, so a press and release that arrive between two frames
// still count as a click.
void ui_input_mouseup(UiContext* ctx, int x, int y, int button_mask) {
    ui_input_mousemove(ctx, x, y);
    ctx->mouse_down &= ~button_mask;
}

// Steps add up here until ui_end gives them to the container under the mouse.
void ui_input_scroll(UiContext* ctx, int dx, int dy) {
    ctx->scroll_x += dx;
    ctx->scroll_y += dy;
}

// key_pressed lasts for one frame and drives editing; key_down lasts until the key is released and
// is what Shift is read from.
void ui_input_keydown(UiContext* ctx, int key_mask) {
    ctx->key_pressed |= key_mask;
    ctx->key_down |= key_mask;
}

void ui_input_keyup(UiContext* ctx, int key_mask) {
    ctx->key_down &= ~key_mask;
}

void ui_input_text(UiContext* ctx, const char* text) {
    // Text from several events in one frame is appended, up to the buffer's size less the
    // terminator.
    size_t length = strnlen(ctx->input_text, UI_TEXT_INPUT_SIZE - 1);
    size_t room = UI_TEXT_INPUT_SIZE - 1 - length;
    // A character that does not fit whole goes with the rest.
    size_t n = utf8_cut(text, strlen(text), room);
    memcpy(ctx->input_text + length, text, n);
    ctx->input_text[length + n] = 0;
}

void ui_input_paste(UiContext* ctx, const char* text) {
    size_t length = strnlen(ctx->paste_text, UI_PASTE_SIZE - 1);
    // The text boxes have a single line, so line breaks and tabs become spaces and other control
    // characters are dropped: "a\r\nb" turns into "a", two spaces and "b".
    for (const char* p = text; *p && length < UI_PASTE_SIZE - 1; p++) {
        unsigned char c = (unsigned char)*p;
        if (c == '\n' || c == '\r' || c == '\t')
            c = ' ';
        else if (c < 0x20 || c == 0x7F)
            continue;
        ctx->paste_text[length++] = (char)c;
    }
    // A sequence cut at the end of the room goes whole.
    if (length == UI_PASTE_SIZE - 1) {
        size_t n = length;
        while (n > 0 && utf8_continuation(ctx->paste_text[n - 1]))
            n--;
        unsigned char lead = n > 0 ? (unsigned char)ctx->paste_text[n - 1] : 0;
        // The lead byte tells how long its character should be. If the room ended after C3, one
        // byte is there and two are needed, so it is removed; C3 A9 is complete and stays.
        size_t needed = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
        if (n > 0 && length - (n - 1) < needed)
            length = n - 1;
    }
    ctx->paste_text[length] = 0;
}

// Clears the whole context, so the text measuring callbacks that ui_begin asks for must be set
// afterwards. style points into the context itself, so a copied context would still use the style
// of the first.
void ui_init(UiContext* ctx) {
    memset(ctx, 0, sizeof(*ctx));
    ctx->draw_frame = default_draw_frame;
    ctx->style_data = DEFAULT_STYLE;
    ctx->style = &ctx->style_data;
}

void ui_begin(UiContext* ctx) {
    ui_expect(ctx->text_width && ctx->text_height);
    // Offset 0 is never a command: a jump to 0 means "not linked".
    ctx->command_used = 8;
    ctx->root_count = 0;
    ctx->scroll_target = nullptr;
    // The window under the mouse now, from the last frame's places: a press that came in the
    // same poll as the move onto a window acts on that window.
    UiContainer* top = nullptr;
    for (int i = 0; i < ctx->last_root_count; i++) {
        UiContainer* c = ctx->last_roots[i];
        if (c->open && rect_overlaps(c->rect, ctx->mouse_x, ctx->mouse_y) && (!top || c->zindex > top->zindex))
            top = c;
    }
    // A popup opened in the last frame overrides the search, since its rectangle was not among
    // that frame's roots when it was opened.
    ctx->hover_root = ctx->forced_hover_root ? ctx->forced_hover_root : top;
    ctx->forced_hover_root = nullptr;
    ctx->next_hover_root = nullptr;
    // Movement is measured from the position at the last ui_end, or from the point of the press,
    // so drags follow the mouse by one frame's worth at a time.
    ctx->mouse_delta_x = ctx->mouse_x - ctx->last_mouse_x;
    ctx->mouse_delta_y = ctx->mouse_y - ctx->last_mouse_y;
    // The first frame is therefore 1: zeroed pool entries count as older than it, and a tab_frame
    // of 0 can mean that no Tab is pending.
    ctx->frame++;
}

void ui_end(UiContext* ctx) {
    // A missing end or pop call anywhere in the frame shows up here at the latest.
    ui_expect(ctx->container_count == 0);
    ui_expect(ctx->clip_count == 0);
    ui_expect(ctx->id_count == 0);
    ui_expect(ctx->layout_count == 0);

    if (ctx->scroll_target) {
        // No limit is applied here; scrollbars clamps the offset when the container is built in
        // the next frame.
        ctx->scroll_target->scroll.x += ctx->scroll_x;
        ctx->scroll_target->scroll.y += ctx->scroll_y;
    }
    // If the focused control was not built in this frame, nothing set the mark, and the focus is
    // dropped so that a vanished widget does not hold it.
    if (!ctx->updated_focus)
        ctx->focus = 0;
    ctx->updated_focus = 0;

    // A click brings the window under the mouse to the front, but for the backdrop of a modal
    // window, which stays behind its window.
    if (ctx->mouse_pressed && ctx->next_hover_root && ctx->next_hover_root->zindex < ctx->last_zindex &&
        ctx->next_hover_root->zindex >= 0 && (!ctx->modal || ctx->next_hover_root == ctx->modal))
        ui_bring_to_front(ctx, ctx->next_hover_root);

    if (ctx->focus != ctx->caret_id)
        ctx->caret_id = 0;
    // A Tab that found no text field within a frame is forgotten.
    if (ctx->tab_frame && ctx->tab_frame < ctx->frame) {
        ctx->tab_frame = 0;
        ctx->field_request = 0;
    }
    // After a whole frame prev_field is the last tab stop, which is where Shift+Tab goes from the
    // first one.
    ctx->last_field = ctx->prev_field;
    ctx->prev_field = 0;
    ctx->modal_last = ctx->modal;
    ctx->modal = nullptr;

    // What happened in this frame is forgotten, while held keys and buttons stay in key_down and
    // mouse_down.
    ctx->key_pressed = 0;
    ctx->input_text[0] = 0;
    ctx->paste_text[0] = 0;
    ctx->mouse_pressed = 0;
    ctx->scroll_x = ctx->scroll_y = 0;
    ctx->last_mouse_x = ctx->mouse_x;
    ctx->last_mouse_y = ctx->mouse_y;

    // Link the roots in z order: the walk enters the lowest root past its head jump, each
    // tail jumps past the next root's head, the last tail to the end of the list.
    int n = ctx->root_count;
    // An insertion sort by z, lowest first, so that the front-most root is drawn last. The list is
    // short and changes little from frame to frame.
    for (int i = 1; i < n; i++) {
        UiContainer* key = ctx->root_list[i];
        int j = i - 1;
        while (j >= 0 && ctx->root_list[j]->zindex > key->zindex) {
            ctx->root_list[j + 1] = ctx->root_list[j];
            j--;
        }
        ctx->root_list[j + 1] = key;
    }
    for (int i = 0; i < n; i++) {
        // The target lies behind the next root's head, because following that head would skip the
        // root it belongs to.
        size_t next = i < n - 1 ? ctx->root_list[i + 1]->head + sizeof(UiJumpCommand) : ctx->command_used;
        jump_at(ctx, ctx->root_list[i]->tail)->dst = next;
    }
    // ui_begin looks up the window under the mouse in this copy before the new frame has built its
    // roots.
    memcpy(ctx->last_roots, ctx->root_list, sizeof(ctx->root_list[0]) * (size_t)n);
    ctx->last_root_count = n;
}

// The mark keeps ui_end from clearing a focus given to a control that is not updated again in this
// frame.
void ui_set_focus(UiContext* ctx, UiId id) {
    ctx->focus = id;
    ctx->updated_focus = 1;
}

UiId ui_get_id(UiContext* ctx, const void* data, int size) {
    // Starting from the enclosing id makes the same label in two windows give two ids. It also
    // means that a name must be looked up in the scope it is begun in.
    UiId res = ctx->id_count > 0 ? ctx->id_stack[ctx->id_count - 1] : HASH_INITIAL;
    hash_bytes(&res, data, size);
    ctx->last_id = res;
    return res;
}

void ui_push_id(UiContext* ctx, const void* data, int size) {
    UiId id = ui_get_id(ctx, data, size);
    ui_expect(ctx->id_count < UI_ID_STACK_MAX);
    ctx->id_stack[ctx->id_count++] = id;
}

void ui_pop_id(UiContext* ctx) {
    ui_expect(ctx->id_count > 0);
    ctx->id_count--;
}

void ui_push_clip_rect(UiContext* ctx, UiRect rect) {
    UiRect last = ui_get_clip_rect(ctx);
    ui_expect(ctx->clip_count < UI_CLIP_STACK_MAX);
    // Intersecting with the current clip means that an inner container cannot show anything
    // outside the one around it.
    ctx->clip_stack[ctx->clip_count++] = intersect_rects(rect, last);
}

void ui_pop_clip_rect(UiContext* ctx) {
    ui_expect(ctx->clip_count > 0);
    ctx->clip_count--;
}

UiRect ui_get_clip_rect(UiContext* ctx) {
    return ctx->clip_count > 0 ? ctx->clip_stack[ctx->clip_count - 1] : UNCLIPPED_RECT;
}

int ui_check_clip(UiContext* ctx, UiRect r) {
    // Returns 2 for wholly outside, 0 for wholly inside and 1 for a partial overlap. Rectangles
    // that merely touch count as 1, which costs a clip command but draws nothing wrong.
    UiRect cr = ui_get_clip_rect(ctx);
    if (r.x > cr.x + cr.w || r.x + r.w < cr.x || r.y > cr.y + cr.h || r.y + r.h < cr.y)
        return 2;
    if (r.x >= cr.x && r.x + r.w <= cr.x + cr.w && r.y >= cr.y && r.y + r.h <= cr.y + cr.h)
        return 0;
    return 1;
}

UiContainer* ui_get_current_container(UiContext* ctx) {
    ui_expect(ctx->container_count > 0);
    return ctx->container_stack[ctx->container_count - 1];
}

// Creates the container, open and in front, if it does not exist. Callers use it to set the
// rectangle before the begin call, and must do so in the same id scope or they reach a different
// container.
UiContainer* ui_get_container(UiContext* ctx, const char* name) {
    UiId id = ui_get_id(ctx, name, (int)strlen(name));
    return get_container(ctx, id, 0);
}

void ui_bring_to_front(UiContext* ctx, UiContainer* cnt) {
    // The counter only grows, so last_zindex belongs to the window raised last. ui_begin_modal
    // relies on this to see whether its window is still in front.
    cnt->zindex = ++ctx->last_zindex;
}

// Start with *cmd null and pass the last command back in to get the next one. The walk needs the
// sorted roots and linked tails, so it belongs after ui_end. Jumps are followed here and not
// handed out.
bool ui_next_command(UiContext* ctx, UiCommand** cmd) {
    size_t at;
    if (*cmd) {
        at = (size_t)(reinterpret_cast<char*>(*cmd) - ctx->command_list) + (size_t)(*cmd)->base.size;
    } else {
        // Enter at the lowest root; with no roots there is nothing to draw.
        if (ctx->root_count == 0)
            return false;
        at = ctx->root_list[0]->head + sizeof(UiJumpCommand);
    }
    while (at < ctx->command_used) {
        auto* c = reinterpret_cast<UiCommand*>(ctx->command_list + at);
        if (c->type != UI_COMMAND_JUMP) {
            *cmd = c;
            return true;
        }
        // A jump without a target ends the walk; offset 0 is kept free of commands for this
        // purpose.
        if (c->jump.dst == 0)
            return false;
        at = c->jump.dst;
    }
    return false;
}

// Puts a clip into the command list for the renderer. This is separate from the clip stack, which
// is used while the widgets are being built.
void ui_set_clip(UiContext* ctx, UiRect rect) {
    UiCommand* cmd = push_command(ctx, UI_COMMAND_CLIP, sizeof(UiClipCommand));
    if (cmd)
        cmd->clip.rect = rect;
}

void ui_draw_rect(UiContext* ctx, UiRect rect, UiColor color) {
    // A rectangle can be cut exactly by arithmetic, so it needs no clip command around it, unlike
    // text and icons.
    rect = intersect_rects(rect, ui_get_clip_rect(ctx));
    if (rect.w > 0 && rect.h > 0) {
        UiCommand* cmd = push_command(ctx, UI_COMMAND_RECT, sizeof(UiRectCommand));
        if (cmd) {
            cmd->rect.rect = rect;
            cmd->rect.color = color;
        }
    }
}

void ui_draw_box(UiContext* ctx, UiRect rect, UiColor color) {
    // The horizontal lines leave out the corners, which the vertical ones cover, so a translucent
    // border is not drawn twice there.
    ui_draw_rect(ctx, {rect.x + 1, rect.y, rect.w - 2, 1}, color);
    ui_draw_rect(ctx, {rect.x + 1, rect.y + rect.h - 1, rect.w - 2, 1}, color);
    ui_draw_rect(ctx, {rect.x, rect.y, 1, rect.h}, color);
    ui_draw_rect(ctx, {rect.x + rect.w - 1, rect.y, 1, rect.h}, color);
}

void ui_draw_text(UiContext* ctx, void* font, const char* str, int len, UiVec2 pos, UiColor color) {
    size_t n = len < 0 ? strlen(str) : strnlen(str, (size_t)len);
    UiRect rect = {pos.x, pos.y, measure(ctx, font, str, (int)n), ctx->text_height(font)};
    int clipped = ui_check_clip(ctx, rect);
    if (clipped == 2)
        return;
    // Glyphs cannot be cut here, so a text that is partly visible is put between two clip
    // commands, the second of which lifts the clip again.
    if (clipped == 1)
        ui_set_clip(ctx, ui_get_clip_rect(ctx));
    // The characters are copied into the command, which lets callers pass a local buffer that is
    // gone by the time the list is drawn.
    UiCommand* cmd = push_command(ctx, UI_COMMAND_TEXT, sizeof(UiTextCommand) + n);
    if (cmd) {
        memcpy(cmd->text.str, str, n);
        cmd->text.str[n] = 0;
        cmd->text.pos = pos;
        cmd->text.color = color;
        cmd->text.font = font;
    }
    if (clipped == 1)
        ui_set_clip(ctx, UNCLIPPED_RECT);
}

void ui_draw_icon(UiContext* ctx, int id, UiRect rect, UiColor color) {
    // Treated like text: left out when wholly outside the clip, and put between two clip commands
    // when partly inside.
    int clipped = ui_check_clip(ctx, rect);
    if (clipped == 2)
        return;
    if (clipped == 1)
        ui_set_clip(ctx, ui_get_clip_rect(ctx));
    UiCommand* cmd = push_command(ctx, UI_COMMAND_ICON, sizeof(UiIconCommand));
    if (cmd) {
        cmd->icon.id = id;
        cmd->icon.rect = rect;
        cmd->icon.color = color;
    }
    if (clipped == 1)
        ui_set_clip(ctx, UNCLIPPED_RECT);
}

void ui_layout_begin_column(UiContext* ctx) {
    // The parent's next cell becomes the body of a new layout, so rows set inside the column are
    // measured from that cell.
    push_layout(ctx, ui_layout_next(ctx), {0, 0});
}

void ui_layout_end_column(UiContext* ctx) {
    UiLayout* b = get_layout(ctx);
    ctx->layout_count--;
    // The parent continues below the column and keeps its widest extent.
    UiLayout* a = get_layout(ctx);
    // Positions count from a layout's own body, so they are converted: a column at y 100 in a
    // parent at y 20 whose next row is 60 gives 60 + 100 - 20 = 140. The extents are screen
    // coordinates and compare directly.
    a->position.x = max_i(a->position.x, b->position.x + b->body.x - a->body.x);
    a->next_row = max_i(a->next_row, b->next_row + b->body.y - a->body.y);
    a->max.x = max_i(a->max.x, b->max.x);
    a->max.y = max_i(a->max.y, b->max.y);
}

// Starts a new row below the last one. Null widths keep the previous columns, which is how
// ui_layout_next repeats a full row; more than UI_MAX_WIDTHS columns are cut off.
void ui_layout_row(UiContext* ctx, int items, const int* widths, int height) {
    UiLayout* layout = get_layout(ctx);
    if (items > UI_MAX_WIDTHS)
        items = UI_MAX_WIDTHS;
    if (items < 0)
        items = 0;
    if (widths)
        memcpy(layout->widths, widths, (size_t)items * sizeof(widths[0]));
    layout->items = items;
    layout->position = {layout->indent, layout->next_row};
    layout->size.y = height;
    layout->item_index = 0;
}

void ui_layout_width(UiContext* ctx, int width) {
    // This width is read only for rows set with 0 items; otherwise the row's own widths count.
    get_layout(ctx)->size.x = width;
}

void ui_layout_height(UiContext* ctx, int height) {
    get_layout(ctx)->size.y = height;
}

// Replaces the next cell once. A relative rectangle is moved by the body and counts towards the
// content size; an absolute one is used as it stands and leaves the layout untouched.
void ui_layout_set_next(UiContext* ctx, UiRect rect, bool relative) {
    UiLayout* layout = get_layout(ctx);
    layout->next = rect;
    layout->next_type = relative ? RELATIVE : ABSOLUTE;
}

UiRect ui_layout_next(UiContext* ctx) {
    UiLayout* layout = get_layout(ctx);
    UiStyle* style = ctx->style;
    UiRect res;

    if (layout->next_type) {
        int type = layout->next_type;
        layout->next_type = 0;
        res = layout->next;
        if (type == ABSOLUTE) {
            ctx->last_rect = res;
            return res;
        }
    } else {
        // A full row is repeated with the same columns and height. With 0 items this holds for the
        // first cell alone, so the cells after it continue in one endless row.
        if (layout->item_index == layout->items)
            ui_layout_row(ctx, layout->items, nullptr, layout->size.y);
        res.x = layout->position.x;
        res.y = layout->position.y;
        res.w = layout->items > 0 ? layout->widths[layout->item_index] : layout->size.x;
        res.h = layout->size.y;
        // A size of 0 asks for the default: with a style size of 68 by 10 and padding 5 the cell
        // is 78 by 20.
        if (res.w == 0)
            res.w = style->size.x + style->padding * 2;
        if (res.h == 0)
            res.h = style->size.y + style->padding * 2;
        // Negative sizes count from the far edge, -1 reaching it exactly: in a body 300 wide at x
        // 100 the width is -1 + 300 - 100 + 1 = 200, and -50 gives 151.
        if (res.w < 0)
            res.w += layout->body.w - res.x + 1;
        if (res.h < 0)
            res.h += layout->body.h - res.y + 1;
        // A body narrower than its cells gives empty cells, never negative ones.
        if (res.w < 0)
            res.w = 0;
        if (res.h < 0)
            res.h = 0;
        layout->item_index++;
    }

    layout->position.x += res.w + style->spacing;
    // The tallest cell decides where the next row begins, so cells of different height in one row
    // do not overlap the row below.
    layout->next_row = max_i(layout->next_row, res.y + res.h + style->spacing);
    res.x += layout->body.x;
    res.y += layout->body.y;
    // This extent, in screen coordinates, becomes the container's content size in pop_container.
    layout->max.x = max_i(layout->max.x, res.x + res.w);
    layout->max.y = max_i(layout->max.y, res.y + res.h);
    ctx->last_rect = res;
    return res;
}

void ui_draw_control_frame(UiContext* ctx, UiId id, UiRect rect, int color_id, int opt) {
    if (opt & UI_OPT_NOFRAME)
        return;
    // Focus wins over hover, so a control keeps its pressed look while the mouse is held on it.
    color_id += (ctx->focus == id) ? 2 : (ctx->hover == id) ? 1 : 0;
    ctx->draw_frame(ctx, rect, color_id);
}

void ui_draw_control_text(UiContext* ctx, const char* str, UiRect rect, int color_id, int opt) {
    void* font = ctx->style->font;
    int tw = ctx->text_width(font, str, -1);
    // A text wider than its cell is cut at the cell's edges; when centred it starts left of the
    // cell and loses both ends.
    ui_push_clip_rect(ctx, rect);
    UiVec2 pos;
    pos.y = rect.y + (rect.h - ctx->text_height(font)) / 2;
    if (opt & UI_OPT_ALIGNCENTER)
        pos.x = rect.x + (rect.w - tw) / 2;
    else if (opt & UI_OPT_ALIGNRIGHT)
        pos.x = rect.x + rect.w - tw - ctx->style->padding;
    else
        pos.x = rect.x + ctx->style->padding;
    ui_draw_text(ctx, font, str, -1, pos, ctx->style->colors[color_id]);
    ui_pop_clip_rect(ctx);
}

bool ui_mouse_over(UiContext* ctx, UiRect rect) {
    // Being inside the rectangle is not enough: a row scrolled out of its panel fails the clip
    // test, and a widget under another window fails the root test.
    return rect_overlaps(rect, ctx->mouse_x, ctx->mouse_y) &&
           rect_overlaps(ui_get_clip_rect(ctx), ctx->mouse_x, ctx->mouse_y) && in_hover_root(ctx);
}

void ui_update_control(UiContext* ctx, UiId id, UiRect rect, int opt) {
    bool mouseover = ui_mouse_over(ctx, rect);
    // This comes before the early return, so a control that does not interact can still hold a
    // focus it was given.
    if (ctx->focus == id)
        ctx->updated_focus = 1;
    if (opt & UI_OPT_NOINTERACT)
        return;
    // A held button keeps the hover where the press was, but a press of this very frame
    // takes the control under the mouse, even when the move onto it came in the same poll.
    if (mouseover && (!ctx->mouse_down || ctx->mouse_pressed))
        ctx->hover = id;
    else if (ctx->hover == id && !mouseover)
        ctx->hover = 0;
    if (ctx->focus == id) {
        // A press beside the control takes the focus away. The test below does the same on
        // release, but waits while mouse_pressed is set, so a click that began and ended between
        // two frames still reaches its control.
        if (ctx->mouse_pressed && !mouseover)
            ui_set_focus(ctx, 0);
        if (!ctx->mouse_down && !ctx->mouse_pressed && (~opt & UI_OPT_HOLDFOCUS))
            ui_set_focus(ctx, 0);
    }
    // Focus is given on the press, and buttons test for it right after this call, so they act when
    // the mouse goes down and not when it is released.
    if (ctx->hover == id && ctx->mouse_pressed)
        ui_set_focus(ctx, id);
}

void ui_text(UiContext* ctx, const char* text) {
    void* font = ctx->style->font;
    UiColor color = ctx->style->colors[UI_COLOR_TEXT];
    // The column takes one cell of the parent however many lines the text needs, and the parent
    // then continues below them.
    ui_layout_begin_column(ctx);
    int width = -1;
    ui_layout_row(ctx, 1, &width, ctx->text_height(font));
    const char* p = text;
    do {
        UiRect r = ui_layout_next(ctx);
        const char* start = p;
        const char* end = p;
        int w = 0;
        // Take words while they fit; the first word of a line is always taken, so a word
        // wider than the cell stands alone (clipped) and the loop always advances.
        do {
            const char* word = p;
            while (*p && *p != ' ' && *p != '\n')
                p++;
            // For "to be" in a cell with room for "to" alone, the first word sets end at index 2.
            // The second word makes w too wide and breaks off, so p returns to 2, steps over the
            // blank and starts the next line at "be".
            w += measure(ctx, font, word, (int)(p - word));
            if (w > r.w && end != start)
                break;
            if (*p == ' ')
                w += measure(ctx, font, " ", 1);
            end = p++;
        } while (*end && *end != '\n');
        p = end;
        ui_draw_text(ctx, font, start, (int)(end - start), {r.x, r.y}, color);
        // Steps over the blank or line break that ended the line. A break at the very end
        // therefore adds no empty line, while an empty text still takes up one.
        if (*p)
            p++;
    } while (*p);
    ui_layout_end_column(ctx);
}

void ui_label(UiContext* ctx, const char* text) {
    ui_draw_control_text(ctx, text, ui_layout_next(ctx), UI_COLOR_TEXT, 0);
}

int ui_button_ex(UiContext* ctx, const char* label, int icon, int opt) {
    int res = 0;
    // The id comes from the label, so two buttons with the same label in one scope would act as
    // one; ui_push_id keeps them apart.
    UiId id = label ? ui_get_id(ctx, label, (int)strlen(label)) : ui_get_id(ctx, &icon, sizeof(icon));
    UiRect r = ui_layout_next(ctx);
    ui_update_control(ctx, id, r, opt);
    if ((ctx->mouse_pressed & UI_MOUSE_LEFT) && ctx->focus == id)
        res |= UI_RES_SUBMIT;
    ui_draw_control_frame(ctx, id, r, UI_COLOR_BUTTON, opt);
    if (label) {
        // Beside an icon the label takes the room right of the icon's square.
        UiRect text = r;
        if (icon) {
            int square = r.w < r.h ? r.w : r.h;
            text.x += square;
            text.w -= square;
        }
        ui_draw_control_text(ctx, label, text, UI_COLOR_TEXT, opt);
    }
    if (icon)
        ui_draw_icon(ctx, icon, r, ctx->style->colors[UI_COLOR_TEXT]);
    return res;
}

int ui_button(UiContext* ctx, const char* label) {
    return ui_button_ex(ctx, label, 0, UI_OPT_ALIGNCENTER);
}

int ui_checkbox(UiContext* ctx, const char* label, int* state) {
    int res = 0;
    // Hashes the address of the state, not the label, so labels may repeat or change. The state
    // must stay at the same address from frame to frame.
    UiId id = ui_get_id(ctx, &state, sizeof(state));
    UiRect r = ui_layout_next(ctx);
    UiRect box = {r.x, r.y, r.h, r.h};
    // The whole cell reacts to the click, label included, though the frame is drawn around the box
    // alone.
    ui_update_control(ctx, id, r, 0);
    if ((ctx->mouse_pressed & UI_MOUSE_LEFT) && ctx->focus == id) {
        res |= UI_RES_CHANGE;
        *state = !*state;
    }
    ui_draw_control_frame(ctx, id, box, UI_COLOR_BASE, 0);
    // An empty box must stand out from a dark panel as well as a ticked one.
    ui_draw_box(ctx, expand_rect(box, -2), ctx->style->colors[UI_COLOR_CHECKFRAME]);
    if (*state)
        ui_draw_icon(ctx, UI_ICON_CHECK, box, ctx->style->colors[UI_COLOR_TEXT]);
    r = {r.x + box.w, r.y, r.w - box.w, r.h};
    ui_draw_control_text(ctx, label, r, UI_COLOR_TEXT, 0);
    return res;
}

int ui_textbox_raw(UiContext* ctx, char* buf, int bufsz, UiId id, UiRect r, int opt) {
    // bufsz as the character limit has no effect of its own, since a character takes at least one
    // byte and the byte limit is reached first.
    return textbox_impl(ctx, buf, bufsz, bufsz, id, r, opt, true);
}

int ui_textbox_raw_chars(UiContext* ctx, char* buf, int bufsz, int max_chars, UiId id, UiRect r, int opt) {
    return textbox_impl(ctx, buf, bufsz, max_chars, id, r, opt, true);
}

int ui_textbox_chars(UiContext* ctx, char* buf, int bufsz, int max_chars) {
    // The buffer's address is the identity, so it must not move while the box has the focus, or
    // the focus and caret are lost.
    UiId id = ui_get_id(ctx, &buf, sizeof(buf));
    UiRect r = ui_layout_next(ctx);
    return ui_textbox_raw_chars(ctx, buf, bufsz, max_chars, id, r, 0);
}

int ui_textbox_ex(UiContext* ctx, char* buf, int bufsz, int opt) {
    UiId id = ui_get_id(ctx, &buf, sizeof(buf));
    UiRect r = ui_layout_next(ctx);
    return ui_textbox_raw(ctx, buf, bufsz, id, r, opt);
}

int ui_textbox(UiContext* ctx, char* buf, int bufsz) {
    return ui_textbox_ex(ctx, buf, bufsz, 0);
}

int ui_slider_ex(UiContext* ctx, float* value, float low, float high, float step, const char* fmt, int opt) {
    char buf[UI_MAX_FORMAT + 1];
    int res = 0;
    float last = *value, v = last;
    UiId id = ui_get_id(ctx, &value, sizeof(value));
    UiRect base = ui_layout_next(ctx);

    // While the value is being typed the text box replaces the slider and no change is reported.
    if (number_textbox(ctx, &v, low, high, base, id, false))
        return res;
    // A number typed and accepted in this frame is reported here; the rest of the function then
    // works with it.
    if (v != last) {
        *value = v;
        last = v;
        res |= UI_RES_CHANGE;
    }

    ui_update_control(ctx, id, base, opt);
    // Including mouse_pressed lets a click that was over before the frame began still set the
    // value. Another button held at the same time blocks the change.
    if (ctx->focus == id && (ctx->mouse_down | ctx->mouse_pressed) == UI_MOUSE_LEFT && base.w > 0) {
        // With 0..100 over 200 pixels, a mouse 50 pixels in gives 25; a step of 10 rounds that to
        // floor(30 / 10) * 10 = 30. Steps are counted from 0, not from low, and the clamp comes
        // after the rounding.
        v = low + (float)(ctx->mouse_x - base.x) * (high - low) / (float)base.w;
        if (step > 0)
            v = floorf((v + step / 2) / step) * step;
    }
    *value = v = clamp_f(v, low, high);
    // The clamp runs without a click too, so a value that arrives outside the range is brought
    // into it and reported as changed.
    if (last != v)
        res |= UI_RES_CHANGE;

    ui_draw_control_frame(ctx, id, base, UI_COLOR_BASE, opt);
    int w = ctx->style->thumb_size;
    // A value that is not a number (a field's text may give one) puts the thumb at the left.
    int x = high > low && !std::isnan(v) ? (int)((v - low) * (float)(base.w - w) / (high - low)) : 0;
    // The thumb's left edge travels the width less the thumb's own, so at high its right side
    // meets the end of the bar.
    UiRect thumb = {base.x + x, base.y, w, base.h};
    ui_draw_control_frame(ctx, id, thumb, UI_COLOR_BUTTON, opt);
    format_value(buf, sizeof(buf), fmt, v);
    if (buf[0])
        ui_draw_control_text(ctx, buf, base, UI_COLOR_TEXT, opt);
    return res;
}

int ui_slider(UiContext* ctx, float* value, float low, float high) {
    return ui_slider_ex(ctx, value, low, high, 0, "%.2f", UI_OPT_ALIGNCENTER);
}

int ui_number_range(UiContext* ctx, float* value, float low, float high, float step, const char* fmt, int opt) {
    char buf[UI_MAX_FORMAT + 1];
    int res = 0;
    UiId id = ui_get_id(ctx, &value, sizeof(value));
    UiRect base = ui_layout_next(ctx);
    float last = *value;

    // A number field is a tab stop, unlike a slider, so Tab can open it for typing.
    if (number_textbox(ctx, value, low, high, base, id, true))
        return res;
    if (*value != last) {
        last = *value;
        res |= UI_RES_CHANGE;
    }

    ui_update_control(ctx, id, base, opt);
    // The drag is relative: 12 pixels with a step of 0.5 add 6, wherever in the box the mouse went
    // down.
    if (ctx->focus == id && ctx->mouse_down == UI_MOUSE_LEFT)
        *value = clamp_f(*value + (float)ctx->mouse_delta_x * step, low, high);
    if (*value != last)
        res |= UI_RES_CHANGE;

    ui_draw_control_frame(ctx, id, base, UI_COLOR_BASE, opt);
    format_value(buf, sizeof(buf), fmt, *value);
    ui_draw_control_text(ctx, buf, base, UI_COLOR_TEXT, opt);
    return res;
}

int ui_number_ex(UiContext* ctx, float* value, float step, const char* fmt, int opt) {
    // The widest finite limits, so the value is in effect unbounded while drags still cannot push
    // it to infinity.
    return ui_number_range(ctx, value, -FLT_MAX, FLT_MAX, step, fmt, opt);
}

int ui_number(UiContext* ctx, float* value, float step) {
    return ui_number_ex(ctx, value, step, "%.2f", UI_OPT_ALIGNCENTER);
}

int ui_header_ex(UiContext* ctx, const char* label, int opt) {
    return header_impl(ctx, label, false, opt);
}

int ui_header(UiContext* ctx, const char* label) {
    return ui_header_ex(ctx, label, 0);
}

int ui_begin_window_ex(UiContext* ctx, const char* title, UiRect rect, int opt) {
    return begin_root(ctx, title, rect, opt);
}

int ui_begin_window(UiContext* ctx, const char* title, UiRect rect) {
    return ui_begin_window_ex(ctx, title, rect, 0);
}

// Two clips are removed in all: the body's here, and in end_root_container the unclipped one that
// begin_root_container pushed.
void ui_end_window(UiContext* ctx) {
    ui_pop_clip_rect(ctx);
    end_root_container(ctx);
}

// Must be called in the same id scope as ui_begin_popup, or the name leads to a different
// container.
void ui_open_popup(UiContext* ctx, const char* name) {
    UiContainer* cnt = ui_get_container(ctx, name);
    // Hovered at once and in the next frame, so the click that opened it does not close it.
    ctx->hover_root = ctx->next_hover_root = ctx->forced_hover_root = cnt;
    // The width is 1 and not 0, since begin_root would replace a width of 0 by the empty rectangle
    // that ui_begin_popup passes. The automatic size then makes it fit its content.
    cnt->rect = {ctx->mouse_x, ctx->mouse_y, 1, 1};
    cnt->open = 1;
    ui_bring_to_front(ctx, cnt);
}

int ui_begin_popup(UiContext* ctx, const char* name) {
    // UI_OPT_CLOSED makes this return 0, without creating anything, until ui_open_popup has been
    // called.
    int opt = UI_OPT_POPUP | UI_OPT_AUTOSIZE | UI_OPT_NORESIZE | UI_OPT_NOSCROLL | UI_OPT_NOTITLE | UI_OPT_CLOSED;
    return ui_begin_window_ex(ctx, name, {0, 0, 0, 0}, opt);
}

void ui_end_popup(UiContext* ctx) {
    ui_end_window(ctx);
}

int ui_begin_modal(UiContext* ctx, const char* title, int width, int height, int w, int h) {
    char backdrop_name[64];
    snprintf(backdrop_name, sizeof(backdrop_name), "%s!backdrop", title);
    UiContainer* backdrop = ui_get_container(ctx, backdrop_name);
    UiContainer* win = ui_get_container(ctx, title);
    // The two stay the front-most windows: the backdrop takes every click beside the window.
    if (win->zindex != ctx->last_zindex || backdrop->zindex != ctx->last_zindex - 1) {
        // The order matters: the backdrop is raised first and then the window, which leaves them
        // with neighbouring z values, as the test above expects.
        ui_bring_to_front(ctx, backdrop);
        ui_bring_to_front(ctx, win);
    }
    // True in the first frame in which this window is the modal one. A Tab still waiting for a
    // field is cancelled as well, or it would carry over into the window.
    if (ctx->modal_last != win) {
        // What had the keyboard behind it lets go.
        ui_set_focus(ctx, 0);
        ctx->tab_frame = 0;
        ctx->field_request = 0;
    }
    // Set anew in each frame the window is built; ui_end then lets a click raise this window and
    // no other.
    ctx->modal = win;
    const int plain = UI_OPT_NOTITLE | UI_OPT_NOFRAME | UI_OPT_NORESIZE | UI_OPT_NOSCROLL | UI_OPT_NOCLOSE;
    backdrop->rect = {0, 0, width, height};
    backdrop->open = 1;
    // The backdrop spans the whole screen and is closed at once. As a root of its own it becomes
    // the hovered one beside the window, so the widgets behind it do not react.
    if (ui_begin_window_ex(ctx, backdrop_name, backdrop->rect, plain)) {
        ui_draw_rect(ctx, backdrop->rect, ctx->style->colors[UI_COLOR_BACKDROP]);
        ui_end_window(ctx);
    }
    // Sized to what it held in the last frame.
    if (h <= 0)
        h = win->content_size.y > 0 ? win->content_size.y + ctx->style->title_height + 2 * ctx->style->padding
                                    : height / 3;
    // Placed afresh in each frame, so the window stays centred when the screen is resized. With h
    // of 0, content 120 high, a title of 24 and padding 5 the height is 154; before any content
    // was measured it is a third of the screen.
    win->rect = {(width - w) / 2, (height - h) / 2, w, h};
    win->open = 1;
    return ui_begin_window_ex(ctx, title, win->rect, UI_OPT_NORESIZE | UI_OPT_NOCLOSE | UI_OPT_NOSCROLL);
}

void ui_begin_panel_ex(UiContext* ctx, const char* name, int opt) {
    // The id pushed here scopes the panel's widgets and is also the panel's own, read back through
    // last_id. pop_container removes it.
    ui_push_id(ctx, name, (int)strlen(name));
    UiContainer* cnt = get_container(ctx, ctx->last_id, opt);
    // A panel follows its layout cell in each frame; what it keeps between frames is its scroll
    // offset and content size.
    cnt->rect = ui_layout_next(ctx);
    if (~opt & UI_OPT_NOFRAME)
        ctx->draw_frame(ctx, cnt->rect, UI_COLOR_PANELBG);
    ui_expect(ctx->container_count < UI_CONTAINER_STACK_MAX);
    ctx->container_stack[ctx->container_count++] = cnt;
    // A panel is no root: it must not be taken for one by in_hover_root.
    cnt->head = 0;
    push_container_body(ctx, cnt, cnt->rect, opt);
    ui_push_clip_rect(ctx, cnt->body);
}

void ui_begin_panel(UiContext* ctx, const char* name) {
    ui_begin_panel_ex(ctx, name, 0);
}

void ui_end_panel(UiContext* ctx) {
    ui_pop_clip_rect(ctx);
    pop_container(ctx);
}

int ui_round(float value) {
    return (int)lroundf(value);
}

int ui_menu_text_size(int window_height) {
    // 16 pixels at a height of 600, growing in proportion: 1080 gives 28.8, rounded to 29.
    return (int)lroundf(16.0f * (float)window_height / 600.0f);
}

void ui_style_scale(UiStyle* style, int window_height) {
    // At 600 the results are 5, 4, 24, 12 and 8; at 1200 they are 15, 12, 72, 24 and 16. The first
    // three grow faster than the window because a fixed amount is taken off after scaling.
    float sy = (float)window_height / 600.0f;
    // Below 300 pixels the scaled values would turn negative and cells would overlap.
    style->padding = max_i(0, (int)(10 * sy - 5));
    style->spacing = max_i(0, (int)(8 * sy - 4));
    style->title_height = max_i(0, (int)(48 * sy - 24));
    style->scrollbar_size = max_i(0, (int)(12 * sy));
    style->thumb_size = max_i(0, (int)(8 * sy));
}

void ui_flag_cell(int icon_id, float* u, float* v, float* us, float* vs) {
    *us = 0.0703125f;
    *vs = 0.046875f;
    // Ids up to 63 share one cell at the left edge of the texture, in row 20 (20 * 0.046875 =
    // 0.9375).
    if (icon_id <= 63) {
        *u = 0;
        *v = 0.9375f;
        return;
    }
    // Ids from 64 on fill rows of 14 cells: 80 gives n = 16, so column 2 and row 1, at u 0.140625
    // and v 0.046875.
    int n = icon_id - 64;
    *u = (float)(n % 14) * 0.0703125f;
    *v = (float)(n / 14) * 0.046875f;
}
