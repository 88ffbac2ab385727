/*
 * Keeps the program's settings and key bindings and moves them between memory and an ini file.
 * config_reload registers the default bindings, passes the file through ini_text and inih to
 * handle_ini_line, and finally describes the editable fields for the settings screen. Each
 * accepted line is applied to settings or config_keys and also kept in config_file, so config_save
 * can write back entries this code does not know. Edits happen in settings_edit, a working copy
 * compared with settings field by field. Values given for one run go to settings only, and are
 * taken out of the entries again before a save.
 */
#include "core/config.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ini.h>
#include <string>
#include <vector>

#include "core/cp437.h"
#include "core/file.h"
#include "core/log.h"

// The live values: apply_client writes them and config_save reads them.
Settings settings;
// The copy being edited; every ConfigSetting points into this record, which is what field_offset
// relies on.
Settings settings_edit;
// Sorted by category and display text, not in table order; lookups by action or key return the
// first match in that order.
List<ConfigKeyPair> config_keys;
// Entries in the order they are written out, with those of unknown names or sections among them.
List<ConfigFileEntry> config_file;
List<ConfigSetting> config_settings;

namespace {

// GLFW key codes, kept here so the store needs no window headers.
enum {
    // These numbers are also what the controls section of the file stores, so changing one changes
    // the meaning of saved bindings.
    K_SPACE = 32, K_COMMA = 44, K_PERIOD = 46, K_SLASH = 47,
    K_1 = 49, K_2 = 50, K_3 = 51, K_4 = 52,
    K_A = 65, K_D = 68, K_E = 69, K_F = 70, K_M = 77, K_N = 78, K_Q = 81, K_R = 82, K_S = 83,
    K_T = 84, K_V = 86, K_W = 87, K_Y = 89, K_Z = 90,
    K_ESCAPE = 256, K_ENTER = 257, K_TAB = 258, K_BACKSPACE = 259,
    K_RIGHT = 262, K_LEFT = 263, K_DOWN = 264, K_UP = 265,
    K_F1 = 290, K_F2 = 291, K_F3 = 292, K_F4 = 293, K_F5 = 294, K_F6 = 295, K_F9 = 298,
    K_F11 = 300, K_F12 = 301,
    K_KP_SUBTRACT = 333, K_KP_ADD = 334,
    K_LEFT_SHIFT = 340, K_LEFT_CONTROL = 341,
    K_LEFT_BRACKET = 91, K_RIGHT_BRACKET = 93,
};

// A row with an empty name is a fixed key: handle_ini_line never matches it and config_save leaves
// it out.
struct Binding {
    int action;
    const char* name;
    const char* display;
    const char* category;
    int key;
    int toggle;
};

// Several rows may share a key, such as K_V for sneak and paste, and config_key_actions then
// reports them all. ACTION_YES has two rows; as both are unnamed, the stable sort keeps K_Y ahead
// of K_Z, so config_binding finds K_Y.
const Binding bindings[] = {
    {ACTION_MOVE_FORWARD,      "move_forward",      "Forward",        "Movement",        K_W,             0},
    {ACTION_MOVE_BACKWARD,     "move_backward",     "Backward",       "Movement",        K_S,             0},
    {ACTION_MOVE_LEFT,         "move_left",         "Left",           "Movement",        K_A,             0},
    {ACTION_MOVE_RIGHT,        "move_right",        "Right",          "Movement",        K_D,             0},
    {ACTION_JUMP,              "jump",              "Jump",           "Movement",        K_SPACE,         0},
    {ACTION_SPRINT,            "sprint",            "Sprint",         "Movement",        K_LEFT_SHIFT,    0},
    {ACTION_SPRINT_FIXED,      "",                  "",               "",                K_LEFT_SHIFT,    0},
    {ACTION_CUBE_COLOR_UP,     "cube_color_up",     "Color up",       "Block",           K_UP,            0},
    {ACTION_CUBE_COLOR_DOWN,   "cube_color_down",   "Color down",     "Block",           K_DOWN,          0},
    {ACTION_CUBE_COLOR_LEFT,   "cube_color_left",   "Color left",     "Block",           K_LEFT,          0},
    {ACTION_CUBE_COLOR_RIGHT,  "cube_color_right",  "Color right",    "Block",           K_RIGHT,         0},
    {ACTION_CHAT_ERASE,        "",                  "",               "",                K_BACKSPACE,     0},
    {ACTION_TOOL_SPADE,        "tool_spade",        "Select spade",   "Tools & Weapons", K_1,             0},
    {ACTION_TOOL_BLOCK,        "tool_block",        "Select block",   "Tools & Weapons", K_2,             0},
    {ACTION_TOOL_GUN,          "tool_gun",          "Select gun",     "Tools & Weapons", K_3,             0},
    {ACTION_TOOL_GRENADE,      "tool_grenade",      "Select grenade", "Tools & Weapons", K_4,             0},
    {ACTION_VIEW_SCORE,        "view_score",        "Score",          "Information",     K_TAB,           0},
    {ACTION_QUIT_GAME,         "quit_game",         "Quit",           "Game",            K_ESCAPE,        0},
    {ACTION_VIEW_MAP,          "view_map",          "Map",            "Information",     K_M,             1},
    {ACTION_CROUCH,            "crouch",            "Crouch",         "Movement",        K_LEFT_CONTROL,  0},
    {ACTION_SNEAK,             "sneak",             "Sneak",          "Movement",        K_V,             0},
    {ACTION_CHAT_SEND,         "",                  "",               "",                K_ENTER,         0},
    {ACTION_CAMERA_1,          "",                  "",               "",                K_F1,            0},
    {ACTION_CAMERA_2,          "",                  "",               "",                K_F2,            0},
    {ACTION_CAMERA_3,          "",                  "",               "",                K_F3,            0},
    {ACTION_CAMERA_4,          "",                  "",               "",                K_F4,            0},
    {ACTION_YES,               "",                  "",               "",                K_Y,             0},
    {ACTION_YES,               "",                  "",               "",                K_Z,             0},
    {ACTION_NO,                "",                  "",               "",                K_N,             0},
    {ACTION_VOLUME_UP,         "volume_up",         "Volume up",      "Game",            K_KP_ADD,        0},
    {ACTION_VOLUME_DOWN,       "volume_down",       "Volume down",    "Game",            K_KP_SUBTRACT,   0},
    {ACTION_PASTE,             "",                  "",               "",                K_V,             0},
    {ACTION_RELOAD,            "reload",            "Reload",         "Tools & Weapons", K_R,             0},
    {ACTION_CHAT_GLOBAL,       "chat_global",       "Chat",           "Game",            K_T,             0},
    {ACTION_CHAT_TEAM,         "chat_team",         "Team chat",      "Game",            K_Y,             0},
    {ACTION_FULLSCREEN,        "fullscreen",        "Fullscreen",     "Game",            K_F11,           0},
    {ACTION_SCREENSHOT,        "screenshot",        "Screenshot",     "Game",            K_F5,            0},
    {ACTION_CHANGE_TEAM,       "change_team",       "Team select",    "Game",            K_COMMA,         0},
    {ACTION_CHANGE_WEAPON,     "change_weapon",     "Gun select",     "Tools & Weapons", K_PERIOD,        0},
    {ACTION_CUBE_COLOR_SAMPLE, "cube_color_sample", "Pick color",     "Block",           K_E,             0},
    {ACTION_CHAT_COMMAND,      "chat_command",      "Command",        "Game",            K_SLASH,         0},
    {ACTION_HIDE_HUD,          "hide_hud",          "Hide HUD",       "Game",            K_F6,            1},
    {ACTION_LAST_TOOL,         "last_tool",         "Last tool",      "Tools & Weapons", K_Q,             0},
    {ACTION_NETWORK_STATS,     "network_stats",     "Network stats",  "Information",     K_F12,           1},
    {ACTION_SAVE_MAP,          "save_map",          "Save map",       "Game",            K_F9,            0},
    {ACTION_CHOICE_1,          "",                  "",               "",                K_1,             0},
    {ACTION_CHOICE_2,          "",                  "",               "",                K_2,             0},
    {ACTION_CHOICE_3,          "",                  "",               "",                K_3,             0},
    {ACTION_REPLAY_PAUSE,      "replay_pause",      "Pause",          "Replay",          K_SPACE,         0},
    {ACTION_REPLAY_BACK,       "replay_back",       "10 s back",      "Replay",          K_LEFT,          0},
    {ACTION_REPLAY_FORWARD,    "replay_forward",    "10 s forward",   "Replay",          K_RIGHT,         0},
    {ACTION_REPLAY_SLOWER,     "replay_slower",     "Slower",         "Replay",          K_LEFT_BRACKET,  0},
    {ACTION_REPLAY_FASTER,     "replay_faster",     "Faster",         "Replay",          K_RIGHT_BRACKET, 0},
    {ACTION_REPLAY_FREE_CAMERA, "replay_free_camera", "Free camera",  "Replay",          K_F,             0},
};
static_assert(sizeof(bindings) / sizeof(bindings[0]) == 54, "one row per key binding");

// Copies at most size - 1 bytes, never half a UTF-8 character, and always terminates.
void copy_text(char* dst, size_t size, const char* src) {
    // strnlen keeps the read within size bytes even for a longer source. size must be at least 1,
    // because size - 1 would otherwise wrap to a huge limit.
    size_t n = utf8_cut(src, strnlen(src, size), size - 1);
    memcpy(dst, src, n);
    dst[n] = 0;
}

// The file holds UTF-8; a text that is not is what earlier versions wrote for a typed letter,
// its code point's low byte: read as Latin-1.
std::string file_text(const char* text) {
    // Text that is already valid UTF-8 comes back unchanged. Otherwise every byte is encoded as
    // the code point of the same number, so a lone 0xE9 becomes the two bytes 0xC3 0xA9.
    size_t n = strlen(text);
    if (utf8_valid(text, n))
        return text;
    std::string out;
    char seq[4];
    for (size_t i = 0; i < n; i++) {
        auto c = (uint8_t)text[i];
        // Latin-1 has only control codes from 0x80 to 0x9F, so these bytes are replaced with a
        // question mark.
        bool c1 = c >= 0x80 && c < 0xA0; // control characters there
        out.append(seq, (size_t)utf8_encode(c1 ? '?' : c, seq));
    }
    return out;
}

// Leading decimal digits, 0 when there are none; out-of-range values saturate.
int parse_int(const char* text) {
    // strtol saturates at the limits of long, and the clamp then narrows that to int where long is
    // wider. Text after the digits is ignored: "12abc" gives 12.
    long v = strtol(text, nullptr, 10);
    return (int)std::clamp<long>(v, INT_MIN, INT_MAX);
}

// Built once, on the first call, from config_defaults, and then shared. It serves as the source of
// fallback values and is never changed by loading a file.
const Settings& default_settings() {
    static const Settings defaults = [] {
        Settings d;
        config_defaults(&d);
        return d;
    }();
    return defaults;
}

// With a range of 0 to 10, "99" gives 10. Text without digits counts as 0 and is then clamped, so
// a setting whose minimum is 1 gets 1.
int read_int(const char* text, int min, int max) {
    return std::clamp(parse_int(text), min, max);
}

// A value that is not a finite number (nan, inf, or too large for a float) gives the
// default, and the entry keeps the default's text so a save never writes it back; a NaN
// would also pass any clamp.
float read_float(ConfigFileEntry* entry, float fallback, float min, float max) {
    float v = strtof(entry->value, nullptr);
    if (!std::isfinite(v)) {
        // The warning has to come before the next line, which overwrites the text it quotes.
        log_warn("%s = %s in config.ini is not a number, using %0.6f", entry->name, entry->value, fallback);
        snprintf(entry->value, sizeof(entry->value), "%0.6f", fallback);
        return fallback;
    }
    return std::clamp(v, min, max);
}

// The ranges are those of the settings screen.
void apply_client(ConfigFileEntry* entry) {
    // Writes one entry into the live settings. An unknown name matches no branch and changes
    // nothing, yet the caller still keeps its entry. value points into the entry itself, so a
    // correction made by read_float shows through it too.
    Settings& s = settings;
    const Settings& d = default_settings();
    const char* name = entry->name;
    const char* value = entry->value;
    if (!strcmp(name, "name")) {
        // Limits the name by characters as well as by bytes: the offset is where the permitted
        // characters end, and the added 1 leaves room for the terminator.
        copy_text(s.name, std::min(sizeof(s.name), utf8_offset(value, strlen(value), CONFIG_NAME_LENGTH) + 1), value);
    } else if (!strcmp(name, "ambient_occlusion")) {
        s.ambient_occlusion = read_int(value, 0, 1);
    } else if (!strcmp(name, "xres")) {
        // Opening the window clamps the size to what X holds, and says what it got.
        s.xres = read_int(value, 0, INT_MAX);
    } else if (!strcmp(name, "yres")) {
        s.yres = read_int(value, 0, INT_MAX);
    } else if (!strcmp(name, "multisamples")) {
        s.multisamples = read_int(value, 0, 16);
    } else if (!strcmp(name, "windowed")) {
        // The file stores the opposite of the field: 0 means full screen and any other number a
        // window. config_save reverses it again with 1 - fullscreen.
        s.fullscreen = parse_int(value) == 0 ? 1 : 0;
    } else if (!strcmp(name, "greedy_meshing")) {
        s.greedy_meshing = read_int(value, 0, 1);
    } else if (!strcmp(name, "vsync")) {
        // One number holds three cases: 0 is off, 1 is on, and anything larger is a frame limit,
        // as format_frame_limit shows it.
        s.vsync = read_int(value, 0, CONFIG_FRAME_CAP_MAX);
    } else if (!strcmp(name, "mouse_sensitivity")) {
        // Read with a lower bound of 0 rather than CONFIG_SENSITIVITY_MIN, so that a value of the
        // old scale reaches the test below as it was written.
        s.mouse_sensitivity = read_float(entry, d.mouse_sensitivity, 0.0f, CONFIG_SENSITIVITY_MAX);
        // Files from before the scale of 1 to 10 hold 0.002, which leaves the mouse dead (and
        // the settings screen shows anything this small as 0.00): such a value is the old
        // default and becomes the new one; the next save writes it.
        if (s.mouse_sensitivity > 0 && s.mouse_sensitivity < 0.005f) {
            log_info("mouse_sensitivity %s in config.ini is of the old scale, using %0.6f", value,
                     d.mouse_sensitivity);
            s.mouse_sensitivity = d.mouse_sensitivity;
        }
        // The real minimum is applied only after the old-scale test. An exact 0 is not taken for
        // an old value and ends up here at the minimum.
        s.mouse_sensitivity = std::max(s.mouse_sensitivity, CONFIG_SENSITIVITY_MIN);
    } else if (!strcmp(name, "show_news")) {
        s.show_news = read_int(value, 0, 1);
    } else if (!strcmp(name, "show_fps")) {
        s.show_fps = read_int(value, 0, 1);
    } else if (!strcmp(name, "vol")) {
        s.volume = read_int(value, 0, 10);
    } else if (!strcmp(name, "voxlap_models")) {
        s.voxlap_models = read_int(value, 0, 1);
    } else if (!strcmp(name, "force_displaylist")) {
        s.force_displaylist = read_int(value, 0, 1);
    } else if (!strcmp(name, "inverty")) {
        s.inverty = read_int(value, 0, 1);
    } else if (!strcmp(name, "smooth_fog")) {
        s.smooth_fog = read_int(value, 0, 1);
    } else if (!strcmp(name, "camera_fov")) {
        s.camera_fov = read_float(entry, d.camera_fov, 70.0f, 100.0f);
    } else if (!strcmp(name, "hold_down_sights")) {
        s.hold_down_sights = read_int(value, 0, 1);
    } else if (!strcmp(name, "chat_shadow")) {
        s.chat_shadow = read_int(value, 0, 1);
    } else if (!strcmp(name, "record_matches")) {
        s.record_matches = read_int(value, 0, 1);
    } else if (!strcmp(name, "replay_keep")) {
        s.replay_keep = read_int(value, 1, 100000);
    } else if (!strcmp(name, "serverlist_url")) {
        copy_text(s.serverlist_url, sizeof(s.serverlist_url), value);
    } else if (!strcmp(name, "news_url")) {
        copy_text(s.news_url, sizeof(s.news_url), value);
    } else if (!strcmp(name, "download_url")) {
        copy_text(s.download_url, sizeof(s.download_url), value);
    } else if (!strcmp(name, "discovery_address")) {
        copy_text(s.discovery_address, sizeof(s.discovery_address), value);
    } else if (!strcmp(name, "discovery_ports")) {
        // "first-last" or one port.
        char* end = nullptr;
        // For "32882-32891" the first call stops at the dash and the second reads the end of the
        // range. For a single port last keeps the value of first.
        long first = strtol(value, &end, 10), last = first;
        if (end && *end == '-')
            last = strtol(end + 1, &end, 10);
        // Text left after the number, a reversed range or a port outside 1 to 65535 is refused. An
        // empty value reads as 0 and fails the test for first < 1.
        if (!end || *end || first < 1 || last < first || last > 65535)
            log_warn("discovery_ports = %s in config.ini is not a port or a range of ports, using %i-%i", value,
                     d.discovery_port_first, d.discovery_port_last);
        else
            s.discovery_port_first = (int)first, s.discovery_port_last = (int)last;
    }
}

// inih reads a line into a buffer of INI_MAX_LINE bytes, its line break included, and
// parses the rest of a longer line as a line of its own.
constexpr size_t LINE_MAX_BYTES = INI_MAX_LINE - 1;

// A section or name is written back as it was read only when it fits its field and holds
// no blank or control byte: an empty name is written as a line of blanks that the next read
// takes for the continuation of the entry above, a cut one becomes another name.
bool entry_word_keeps(const char* text, bool may_be_empty, bool may_hold_blanks) {
    // The size of the name field is the limit for sections as well. The length must stay below it
    // to leave room for the terminator.
    size_t n = strlen(text);
    if (n >= sizeof(ConfigFileEntry::name) || (n == 0 && !may_be_empty))
        return false;
    for (size_t i = 0; i < n; i++) {
        // The unsigned type matters: with a signed char the bytes of a UTF-8 letter would be
        // negative and count as control bytes.
        uint8_t c = (uint8_t)text[i];
        if (c < 0x20 || c == 0x7F || (c == ' ' && !may_hold_blanks))
            return false;
    }
    return true;
}

// For a warning: at most 40 characters, the controls as '?'.
std::string shown(const char* text) {
    std::string out;
    uint32_t cp;
    for (size_t i = 0, n = strlen(text), chars = 0; i < n && chars < 40; chars++) {
        // A length of 0 marks a byte that does not decode. It is shown as a question mark and
        // skipped alone, so the loop always advances. cp is looked at only after a successful
        // decode.
        int k = utf8_decode(text + i, n - i, &cp);
        if (k == 0 || cp < 0x20 || cp == 0x7F)
            out += '?';
        else
            out.append(text + i, (size_t)k);
        i += k ? (size_t)k : 1;
    }
    return out;
}

// Takes one name and value from inih, checks and trims them, applies them and keeps the entry. It
// returns 1 even for a refused line, because inih takes 0 for an error.
int handle_ini_line(void* user, const char* section_read, const char* name_read, const char* value_read) {
    (void)user;
    // The three strings must outlive the pointers taken from them on the next line, so they are
    // named locals rather than temporaries.
    const std::string section_text = file_text(section_read), name_text = file_text(name_read),
                      value_text = file_text(value_read);
    const char *section = section_text.c_str(), *name = name_text.c_str(), *value = value_text.c_str();
    // Sections are written between brackets, so blanks in them read back the same.
    if (!entry_word_keeps(section, true, true) || !entry_word_keeps(name, false, false)) {
        log_warn("config.ini entry \"%s\" in [%s] is ignored: its name is empty or too long, or holds "
                 "blanks or control bytes",
                 shown(name).c_str(), shown(section).c_str());
        return 1;
    }
    ConfigFileEntry entry;
    copy_text(entry.section, sizeof(entry.section), section);
    copy_text(entry.name, sizeof(entry.name), name);
    // Saved as "name= value" at the shortest, which must fit the line the reader holds.
    copy_text(entry.value, std::min(sizeof(entry.value), LINE_MAX_BYTES - 2 - strlen(entry.name) + 1), value);
    // A value cut short must not end in blanks, which the next read would drop.
    for (size_t n = strlen(entry.value); n > 0 && isspace((uint8_t)entry.value[n - 1]); n--)
        entry.value[n - 1] = 0;

    // Only the client and controls sections have an effect here. Entries of other sections are
    // just kept for the next save.
    if (!strcmp(section, "client")) {
        apply_client(&entry);
    } else if (!strcmp(section, "controls")) {
        for (int i = 0; i < list_size(&config_keys); i++) {
            ConfigKeyPair* pair = list_get(&config_keys, i);
            // Fixed bindings have an empty name and are skipped, so the file cannot move them.
            if (*pair->name && !strcmp(pair->name, name)) {
                log_debug("found override for %s, from %i to %i", pair->name, pair->key, parse_int(value));
                // Base 0 also accepts hexadecimal: "0x41" gives 65, the same key as "65".
                long key = strtol(value, nullptr, 0);
                pair->key = (int)std::clamp<long>(key, INT_MIN, INT_MAX);
                break;
            }
        }
    }
    // Added only after it was applied, because read_float may have replaced the text of a value
    // that is not a finite number, and the kept entry must carry that replacement.
    list_add(&config_file, entry);
    return 1;
}

// Fills config_keys from the table and sorts it. This must happen before a file is parsed, since
// handle_ini_line can only override bindings that are already in the list.
void register_bindings() {
    for (const Binding& b : bindings) {
        ConfigKeyPair pair = {};
        pair.action = b.action;
        pair.key = b.key;
        // Keeps the built-in key, while key may later be replaced from the file.
        pair.def = b.key;
        pair.toggle = b.toggle;
        copy_text(pair.name, sizeof(pair.name), b.name);
        copy_text(pair.display, sizeof(pair.display), b.display);
        copy_text(pair.category, sizeof(pair.category), b.category);
        list_add(&config_keys, pair);
    }
    // Stable, so bindings that compare equal (the unnamed ones) keep registration order.
    std::stable_sort(config_keys.data, config_keys.data + config_keys.count,
                     [](const ConfigKeyPair& a, const ConfigKeyPair& b) {
                         // Category first, then display text, both in byte order. The fixed
                         // bindings have empty texts and so come before all named ones.
                         int c = strcmp(a.category, b.category);
                         if (c != 0)
                             return c < 0;
                         return strcmp(a.display, b.display) < 0;
                     });
}

void format_size(char* buffer, size_t size, int value) {
    // Serves both width and height, so it tests for the default of each: 800 gives "default:
    // 800px" and 720 gives "720px".
    if (value == 800 || value == 600)
        snprintf(buffer, size, "default: %ipx", value);
    else
        snprintf(buffer, size, "%ipx", value);
}

void format_samples(char* buffer, size_t size, int value) {
    if (value == 0)
        snprintf(buffer, size, "No MSAA");
    else
        snprintf(buffer, size, "%ix MSAA", value);
}

// Must agree with what the vsync number means: 0 gives "disabled", 1 gives "enabled" and 60 gives
// "max 60 fps".
void format_frame_limit(char* buffer, size_t size, int value) {
    if (value == 0)
        snprintf(buffer, size, "disabled");
    else if (value == 1)
        snprintf(buffer, size, "enabled");
    else
        snprintf(buffer, size, "max %i fps", value);
}

// Adds one row for the settings screen. value must point into settings_edit, because field_offset
// measures from the start of that record. For a string, max is a number of characters and not of
// bytes.
void add_setting(void* value, int type, float min, float max, const char* name, const char* help,
                 std::initializer_list<int> presets = {}, ConfigFormatter formatter = nullptr, float step = 0) {
    ConfigSetting s = {};
    s.value = value;
    s.type = type;
    s.min = min;
    s.max = max;
    s.step = step;
    copy_text(s.name, sizeof(s.name), name);
    copy_text(s.help, sizeof(s.help), help);
    for (int p : presets) {
        // The record has room for 8 presets; further ones are dropped without notice.
        if (s.defaults_length < 8)
            s.defaults[s.defaults_length++] = p;
    }
    s.label_callback = formatter;
    list_add(&config_settings, s);
}

// Describes the fields that can be edited, in list order. config_edit_follow and
// config_edit_pending look only at fields described here, so a setting without a row, such as
// replay_keep, is neither followed nor reported as changed. The ranges should agree with those in
// apply_client, or a value accepted on the screen would be clamped at the next start.
void build_settings() {
    Settings& t = settings_edit;
    const int size_max = CONFIG_WINDOW_SIZE_MAX;
    // The maximum is the name's limit in characters; field_equal and field_copy derive the byte
    // length from it.
    add_setting(t.name, CONFIG_TYPE_STRING, 0, CONFIG_NAME_LENGTH, "Name", "Ingame player name");
    add_setting(&t.mouse_sensitivity, CONFIG_TYPE_FLOAT, CONFIG_SENSITIVITY_MIN, CONFIG_SENSITIVITY_MAX,
                "Mouse sensitivity", "Default: 5", {}, nullptr, 0.1f);
    add_setting(&t.camera_fov, CONFIG_TYPE_FLOAT, 70, 100, "Camera FOV", "Field of View in degrees");
    add_setting(&t.volume, CONFIG_TYPE_INT, 0, 10, "Volume", "");
    add_setting(&t.xres, CONFIG_TYPE_INT, 1, size_max, "Game width", "Default: 800",
                {640, 800, 854, 1024, 1280, 1920, 3840}, format_size);
    add_setting(&t.yres, CONFIG_TYPE_INT, 1, size_max, "Game height", "Default: 600",
                {480, 600, 720, 768, 1024, 1080, 2160}, format_size);
    add_setting(&t.vsync, CONFIG_TYPE_INT, 0, CONFIG_FRAME_CAP_MAX, "V-Sync", "Limits your game's fps",
                {0, 1, 60, 120, 144, 240}, format_frame_limit);
    add_setting(&t.fullscreen, CONFIG_TYPE_INT, 0, 1, "Fullscreen", "");
    add_setting(&t.multisamples, CONFIG_TYPE_INT, 0, 16, "Multisamples", "Smooth out block edges",
                {0, 2, 4, 8, 16}, format_samples);
    add_setting(&t.chat_shadow, CONFIG_TYPE_INT, 0, 1, "Chat shadow", "Dark chat background");
    add_setting(&t.voxlap_models, CONFIG_TYPE_INT, 0, 1, "Voxlap models", "Render models like in voxlap");
    add_setting(&t.hold_down_sights, CONFIG_TYPE_INT, 0, 1, "Hold down sights", "Only aim while pressing RMB");
    add_setting(&t.greedy_meshing, CONFIG_TYPE_INT, 0, 1, "Greedy meshing", "Join similar mesh faces");
    add_setting(&t.force_displaylist, CONFIG_TYPE_INT, 0, 1, "Force Displaylist", "Enable this on buggy drivers");
    add_setting(&t.smooth_fog, CONFIG_TYPE_INT, 0, 1, "Smooth fog", "Enable this on buggy drivers");
    add_setting(&t.ambient_occlusion, CONFIG_TYPE_INT, 0, 1, "Ambient occlusion", "(won't work with greedy mesh)");
    add_setting(&t.show_fps, CONFIG_TYPE_INT, 0, 1, "Show fps", "Show current fps and ping ingame");
    add_setting(&t.inverty, CONFIG_TYPE_INT, 0, 1, "Invert y", "Invert vertical mouse movement");
    add_setting(&t.show_news, CONFIG_TYPE_INT, 0, 1, "Show news", "Show news on server list");
}

// The entry last added goes after the last entry of its section, so a save keeps one
// header a section; an entry of a new section stays at the end.
void move_into_section() {
    const int added = list_size(&config_file) - 1;
    // Taken as a copy, because the memmove below overwrites the slot it comes from.
    const ConfigFileEntry entry = *list_get(&config_file, added);
    int last = -1;
    // Ends with the last entry of the same section, leaving the new one itself out. With sections
    // A, A, B and a new A, last is 1 and added is 3: the B entry moves from 2 to 3 and the new one
    // lands at 2.
    for (int i = 0; i < added; i++)
        if (!strcmp(list_get(&config_file, i)->section, entry.section))
            last = i;
    if (last < 0)
        return;
    memmove(list_get(&config_file, last + 2), list_get(&config_file, last + 1),
            sizeof(entry) * (size_t)(added - last - 1));
    *list_get(&config_file, last + 1) = entry;
}

// Updates the first entry of that name whatever its section; section is used only when a new entry
// is made. Names must therefore differ between client and controls.
void set_entry(const char* name, const char* value, const char* section) {
    for (int i = 0; i < list_size(&config_file); i++) {
        ConfigFileEntry* e = list_get(&config_file, i);
        if (!strcmp(e->name, name)) {
            copy_text(e->value, sizeof(e->value), value);
            return;
        }
    }
    ConfigFileEntry e;
    copy_text(e.section, sizeof(e.section), section);
    copy_text(e.name, sizeof(e.name), name);
    copy_text(e.value, sizeof(e.value), value);
    list_add(&config_file, e);
    // The new entry was put at the end of the list, which is where move_into_section expects it.
    move_into_section();
}

void set_int(const char* name, int value) {
    char text[32];
    // The text is plain decimal, which parse_int and the base 0 read of key codes both take back
    // unchanged.
    snprintf(text, sizeof(text), "%i", value);
    set_entry(name, text, "client");
}

// A value that is not finite (the settings screen may produce one) is saved as the default.
void set_float(const char* name, float value, float fallback) {
    char text[64];
    // Six decimals, so 5 is written as 5.000000, the same form read_float uses for a replaced
    // value.
    snprintf(text, sizeof(text), "%0.6f", std::isfinite(value) ? value : fallback);
    set_entry(name, text, "client");
}

// The entries given for this run only, with the file's own entry when it had one.
struct Override {
    // When the file had no such entry, only section and name are filled in, which is enough to
    // find the entry a save creates.
    ConfigFileEntry file;
    bool in_file;
};
std::vector<Override> overrides;

// Undoes in config_file what config_save has just written for settings given for this run. An
// entry the file had gets its old content back, and one the save created is removed. The live
// settings keep the overriding values.
void restore_overridden() {
    for (const Override& o : overrides) {
        for (int i = 0; i < list_size(&config_file); i++) {
            ConfigFileEntry* e = list_get(&config_file, i);
            if (strcmp(e->section, "client") || strcmp(e->name, o.file.name))
                continue;
            if (o.in_file) {
                *e = o.file;
            } else {
                // Closes the gap by moving the entries behind it down by one: with 5 entries and i
                // at 2, two entries move.
                memmove(e, e + 1, sizeof(*e) * (size_t)(list_size(&config_file) - i - 1));
                config_file.count--;
            }
            // Leaving the loop here also avoids going on with an index that a removal has just
            // shifted.
            break;
        }
    }
}

// The live settings as the working copy last followed them: a field of the copy that still
// equals its value here has not been edited.
Settings settings_seen;

// The bytes of a described field in a Settings record.
size_t field_offset(const ConfigSetting& s) {
    // The pointer lies inside settings_edit, so its distance from the start of that record finds
    // the same field in any other Settings.
    return (size_t)(static_cast<const char*>(s.value) - reinterpret_cast<const char*>(&settings_edit));
}

// Compares one described field in two records; neither of them has to be settings_edit.
bool field_equal(const ConfigSetting& s, const Settings& a, const Settings& b) {
    const char* pa = reinterpret_cast<const char*>(&a) + field_offset(s);
    const char* pb = reinterpret_cast<const char*>(&b) + field_offset(s);
    // strncmp stops at the terminator, so bytes left behind by a longer earlier text do not count
    // as a difference.
    if (s.type == CONFIG_TYPE_STRING)
        return strncmp(pa, pb, (size_t)s.max * CONFIG_TEXT_BYTES + 1) == 0;
    // Int and float fields are both 4 bytes and are compared by their bits, so a NaN equals an
    // identical NaN and does not look edited forever.
    return memcmp(pa, pb, 4) == 0;
}

void field_copy(const ConfigSetting& s, Settings* to, const Settings& from) {
    // The same length as in field_equal: the most bytes the permitted characters can take, plus
    // the terminator.
    size_t n = s.type == CONFIG_TYPE_STRING ? (size_t)s.max * CONFIG_TEXT_BYTES + 1 : 4;
    memcpy(reinterpret_cast<char*>(to) + field_offset(s), reinterpret_cast<const char*>(&from) + field_offset(s), n);
}

// Tells config_reload whether the three lists still have to be created or only emptied.
bool lists_created = false;
// The file config_reload read, which a save without a path writes.
std::string loaded_path = "config.ini";
// The file read at start-up was refused as too large: saving would replace what is in it.
bool file_refused = false;


// The text inih is given: every line of the file, each ending in one '\n'. A NUL byte, which
// would end inih's reading there, counts as a line break; a line too long for inih is left
// out whole, with a warning, rather than split into entries nobody wrote.
std::string ini_text(const char* text, size_t length) {
    // Rebuilds the text line by line: "a=1\r\nb=2" becomes "a=1\nb=2\n". The extra byte reserved
    // covers a last line that had no line break.
    std::string out;
    out.reserve(length + 1);
    int line = 1;
    for (size_t start = 0; start < length; line++) {
        size_t end = start;
        while (end < length && text[end] != '\n' && text[end] != '\0')
            end++;
        size_t n = end - start;
        // Dropped before the length is measured, so a file with Windows line ends has the same
        // limit as one without.
        if (n > 0 && text[start + n - 1] == '\r')
            n--;
        if (n > LINE_MAX_BYTES)
            log_warn("config.ini line %i is longer than %i bytes and is ignored", line, (int)LINE_MAX_BYTES);
        else
            out.append(text + start, n);
        // Added for an ignored line as well, which leaves a blank line in its place and keeps
        // inih's line numbers equal to those of the file.
        out += '\n';
        start = end + 1;
    }
    return out;
}

} // namespace

// Replaces the whole record, zeroing it first so that fields not named below do not keep old
// values. It changes only the record it is given: the live settings change only if s points to
// them.
void config_defaults(Settings* s) {
    *s = Settings{};
    copy_text(s->name, sizeof(s->name), "DEV_CLIENT");
    s->ambient_occlusion = 0;
    // Always the built-in distance: apply_client has no name for it and config_save does not write
    // it.
    s->render_distance = CONFIG_RENDER_DISTANCE;
    s->xres = 800;
    s->yres = 600;
    s->multisamples = 0;
    s->fullscreen = 0;
    s->greedy_meshing = 0;
    s->vsync = 0;
    s->mouse_sensitivity = 5.0f; // 0.002 radians a pixel
    s->show_news = 1;
    s->show_fps = 0;
    s->volume = 10;
    s->voxlap_models = 0;
    s->force_displaylist = 0;
    s->inverty = 0;
    s->smooth_fog = 0;
    // Also the lowest value that apply_client and the settings screen accept.
    s->camera_fov = 70.0f;
    s->hold_down_sights = 0;
    s->chat_shadow = 0;
    copy_text(s->serverlist_url, sizeof(s->serverlist_url), "http://127.0.0.1:32886/serverlist.json");
    copy_text(s->news_url, sizeof(s->news_url), "http://127.0.0.1:32886");
    copy_text(s->download_url, sizeof(s->download_url), "http://127.0.0.1:32886/");
    copy_text(s->discovery_address, sizeof(s->discovery_address), "255.255.255.255");
    s->discovery_port_first = 32882;
    s->discovery_port_last = 32891;
    s->record_matches = 1;
    s->replay_keep = 50;
}

// Adds to what is already loaded and clears nothing, so the lists must exist and the bindings be
// registered. The result is inih's: 0 when every line could be parsed, or the number of the first
// line that could not.
int config_parse(const char* text, size_t length) {
    return ini_parse_string(ini_text(text, length).c_str(), handle_ini_line, nullptr);
}

// Loads a file from scratch into the lists. The settings themselves are not reset: whatever the
// file does not name keeps the value it had before, so defaults have to be in place by then.
void config_reload(const char* path) {
    if (lists_created) {
        list_clear(&config_keys);
        list_clear(&config_file);
        list_clear(&config_settings);
    } else {
        list_create(&config_keys);
        list_create(&config_file);
        list_create(&config_settings);
        lists_created = true;
    }
    register_bindings();
    // The saved entries belong to the file loaded before; restoring them into the new list would
    // write old values into it.
    overrides.clear();
    loaded_path = path;

    size_t size = 0;
    bool too_large = false;
    char* text = file_try_load_limited(path, CONFIG_FILE_MAX, &size, &too_large);
    // Remembered until the next reload, so that config_save can refuse to write.
    file_refused = too_large;
    if (too_large) {
        log_error("'%s' is %zu bytes, more than the %zu a settings file may have: it is not read, the "
                  "built-in settings are used and it is not overwritten",
                  path, size, CONFIG_FILE_MAX);
    } else {
        // No text without the too-large flag means the file could not be loaded at all.
        if (!text)
            text = file_load(path, &size); // ends the program with the error of a missing file
        config_parse(text, size);
        free(text);
    }

    build_settings();
    // Comes after parsing, so that the working copy starts equal to the loaded settings and
    // nothing looks edited.
    config_edit_reset();
}

// Takes from the text only the entries that config_file lacks and returns how many were added.
// They go through handle_ini_line, so they take effect in settings or config_keys at once.
int config_merge_missing(const char* text, size_t length) {
    int added = 0;
    // The lambda captures nothing, so that it can be passed to inih as a plain function pointer;
    // the counter travels through user instead.
    auto handler = [](void* user, const char* section, const char* name, const char* value) {
        // Entries added earlier in the same call are found here too, so of two equal names in the
        // text the first one wins.
        for (int i = 0; i < list_size(&config_file); i++) {
            const ConfigFileEntry* e = list_get(&config_file, i);
            if (!strcmp(e->section, section) && !strcmp(e->name, name))
                return 1;
        }
        const int before = list_size(&config_file);
        handle_ini_line(nullptr, section, name, value);
        // An unchanged size means handle_ini_line refused the name. Nothing was added then, and
        // moving the last entry would move one that is already in place.
        if (list_size(&config_file) == before)
            return 1;
        ++*static_cast<int*>(user);
        move_into_section();
        return 1;
    };
    ini_parse_string(ini_text(text, length).c_str(), handler, &added);
    return added;
}

// Drops every unsaved edit, also in fields without a description, because whole records are
// copied.
void config_edit_reset() {
    settings_edit = settings;
    settings_seen = settings;
}

// Carries changes made to the live settings into the working copy without losing edits. If the
// volume was last seen as 10 and is now 7, an untouched 10 in the copy becomes 7, while an edited
// 4 stays 4.
void config_edit_follow() {
    for (int i = 0; i < list_size(&config_settings); i++) {
        const ConfigSetting& s = *list_get(&config_settings, i);
        if (field_equal(s, settings_edit, settings_seen))
            field_copy(s, &settings_edit, settings);
    }
    // Must wait until the loop is done, since the loop needs the old values to tell edited fields
    // from untouched ones.
    settings_seen = settings;
}

bool config_setting_changed(const ConfigSetting& s) {
    // Compares with the live settings rather than settings_seen, so an edit set back to the live
    // value no longer counts as a change.
    return !field_equal(s, settings_edit, settings);
}

bool config_edit_pending() {
    for (int i = 0; i < list_size(&config_settings); i++) {
        if (config_setting_changed(*list_get(&config_settings, i)))
            return true;
    }
    return false;
}

// Applies entries such as "vol=3; vsync=1" to the live settings for this run. config_file is left
// alone, and the working copy gets the values at the next config_edit_follow or config_edit_reset.
// The result counts the items accepted as name=value, including names that apply_client does not
// know.
int config_override(const char* text) {
    int applied = 0;
    std::string all = text;
    size_t start = 0;
    // The last item sets start to one past the size, which ends the loop. An empty text makes one
    // pass and is skipped as blank.
    while (start <= all.size()) {
        size_t end = all.find_first_of(";\n", start);
        if (end == std::string::npos)
            end = all.size();
        std::string item = all.substr(start, end - start);
        start = end + 1;
        size_t from = item.find_first_not_of(" \t\r");
        if (from == std::string::npos)
            continue;
        // Only the first equals sign separates name and value, so a value such as a web address
        // may contain more of them.
        size_t equals = item.find('=');
        auto trimmed = [](std::string t) {
            size_t a = t.find_first_not_of(" \t\r"), b = t.find_last_not_of(" \t\r");
            return a == std::string::npos ? std::string() : t.substr(a, b - a + 1);
        };
        std::string name = equals == std::string::npos ? "" : trimmed(item.substr(0, equals));
        std::string value = equals == std::string::npos ? "" : trimmed(item.substr(equals + 1));
        // An overlong value is refused here, whereas one read from the file is cut to fit.
        if (name.empty() || !entry_word_keeps(name.c_str(), false, false) || value.size() >= CONFIG_VALUE_SIZE) {
            log_warn("KESTRAVA_CONFIG entry \"%s\" is not name=value, ignored", shown(item.c_str()).c_str());
            continue;
        }
        Override o = {};
        // Looks up what the file itself says, so that restore_overridden can put it back. An
        // earlier override of the same name does not disturb this, as overrides never reach
        // config_file.
        for (int i = 0; i < list_size(&config_file); i++) {
            const ConfigFileEntry* e = list_get(&config_file, i);
            if (!strcmp(e->section, "client") && name == e->name) {
                o.file = *e;
                o.in_file = true;
            }
        }
        if (!o.in_file) {
            copy_text(o.file.section, sizeof(o.file.section), "client");
            copy_text(o.file.name, sizeof(o.file.name), name.c_str());
        }
        // A copy, so that the new value and any correction by apply_client stay out of the entry
        // kept for restoring.
        ConfigFileEntry entry = o.file;
        copy_text(entry.value, sizeof(entry.value), value.c_str());
        apply_client(&entry);
        overrides.push_back(o);
        log_info("%s = %s for this run (KESTRAVA_CONFIG)", entry.name, entry.value);
        applied++;
    }
    return applied;
}

// Called at the start of each save, before the settings are read, so a hook can still change what
// gets written. Null means there is none.
void (*config_save_hook)() = nullptr;

// Brings config_file up to date with the settings and bindings, then writes all of it. Entries it
// does not know stay in their place. False means that nothing was written, either because the
// loaded file was refused or because the path could not be opened.
bool config_save(const char* path) {
    if (!path)
        path = loaded_path.c_str();
    if (config_save_hook)
        config_save_hook();
    // A reference and not a copy; it shows whatever the hook has just changed.
    const Settings& s = settings;
    set_entry("name", s.name, "client");
    set_int("xres", s.xres);
    set_int("yres", s.yres);
    set_int("windowed", 1 - s.fullscreen);
    set_int("multisamples", s.multisamples);
    set_int("greedy_meshing", s.greedy_meshing);
    set_int("vsync", s.vsync);
    set_float("mouse_sensitivity", s.mouse_sensitivity, default_settings().mouse_sensitivity);
    set_int("show_news", s.show_news);
    set_int("vol", s.volume);
    set_int("show_fps", s.show_fps);
    set_int("voxlap_models", s.voxlap_models);
    set_int("force_displaylist", s.force_displaylist);
    set_int("inverty", s.inverty);
    set_int("smooth_fog", s.smooth_fog);
    set_int("ambient_occlusion", s.ambient_occlusion);
    set_float("camera_fov", s.camera_fov, default_settings().camera_fov);
    set_int("hold_down_sights", s.hold_down_sights);
    set_int("chat_shadow", s.chat_shadow);
    set_int("record_matches", s.record_matches);
    set_int("replay_keep", s.replay_keep);
    set_entry("serverlist_url", s.serverlist_url, "client");
    set_entry("news_url", s.news_url, "client");
    set_entry("download_url", s.download_url, "client");
    set_entry("discovery_address", s.discovery_address, "client");
    char ports[32];
    // A range of one port is written as a single number, which apply_client reads back as both
    // first and last.
    if (s.discovery_port_first == s.discovery_port_last)
        snprintf(ports, sizeof(ports), "%i", s.discovery_port_first);
    else
        snprintf(ports, sizeof(ports), "%i-%i", s.discovery_port_first, s.discovery_port_last);
    set_entry("discovery_ports", ports, "client");
    // Has to follow the client entries set above, which at this point still hold the values given
    // for this run only.
    restore_overridden();

    for (int i = 0; i < list_size(&config_keys); i++) {
        const ConfigKeyPair* pair = list_get(&config_keys, i);
        // Fixed bindings have no name to be saved under.
        if (!*pair->name)
            continue;
        char text[32];
        snprintf(text, sizeof(text), "%i", pair->key);
        set_entry(pair->name, text, "controls");
    }

    // Must come before fopen, because opening with "wb" already empties the file.
    if (file_refused) {
        log_error("'%s' was too large to be read and is not overwritten: the settings are not saved", path);
        return false;
    }
    // Binary mode, so the line ends written below stay exactly "\r\n" on every platform.
    FILE* f = fopen(path, "wb");
    if (!f)
        return false;
    const char* previous = nullptr;
    for (int i = 0; i < list_size(&config_file); i++) {
        const ConfigFileEntry* e = list_get(&config_file, i);
        // A header is written whenever the section differs from that of the entry before. This
        // gives one header a section only while its entries stand together, which
        // move_into_section sees to for added ones.
        if (!previous || strcmp(previous, e->section) != 0)
            fprintf(f, "\r\n[%s]\r\n", e->section);
        previous = e->section;
        // Aligned at column 31 where the line stays short enough to be read again.
        int room = (int)LINE_MAX_BYTES - (int)strlen(e->name) - 2 - (int)strlen(e->value);
        // "vol" gets 28 blanks. A long value reduces the padding to what the line still has room
        // for, and a result below zero is written as 0, since a negative width would pad on the
        // other side.
        int pad = std::min(31 - (int)strlen(e->name), room);
        fprintf(f, "%s%*s= %s\r\n", e->name, pad > 0 ? pad : 0, "", e->value);
    }
    fclose(f);
    return true;
}

// Gives -1 for an action without a binding, which no key in the table uses.
int config_key(int action) {
    const ConfigKeyPair* pair = config_binding(action);
    return pair ? pair->key : -1;
}

// Returns the first row for the action, or null when there is none. The pointer leads into
// config_keys, whose rows config_reload clears and fills anew, so it should not be kept across a
// reload.
const ConfigKeyPair* config_binding(int action_id) {
    for (int i = 0; i < list_size(&config_keys); i++) {
        const ConfigKeyPair* pair = list_get(&config_keys, i);
        if (pair->action == action_id)
            return pair;
    }
    return nullptr;
}

// Writes at most max actions and returns how many; further matches are left out. The order is that
// of the sorted list, so with the default keys K_Y gives ACTION_YES before ACTION_CHAT_TEAM.
int config_key_actions(int key, int* actions, int max) {
    int n = 0;
    for (int i = 0; i < list_size(&config_keys) && n < max; i++) {
        const ConfigKeyPair* pair = list_get(&config_keys, i);
        if (pair->key == key)
            actions[n++] = pair->action;
    }
    return n;
}
