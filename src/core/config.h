// User settings and key bindings: the one Settings record, the sorted key-binding table,
// the entries of config.ini as read (kept so a save rewrites them all) and the setting
// descriptions the settings screen is drawn from. Owned by the main thread.
#pragma once

#include <cstddef>

#include "core/list.h"

// Action ids of the key-binding table; several keys may share one, and one key may carry several.
enum ConfigAction {
    ACTION_MOVE_FORWARD = 1,
    ACTION_MOVE_BACKWARD = 2,
    ACTION_MOVE_LEFT = 3,
    ACTION_MOVE_RIGHT = 4,
    ACTION_SNEAK = 5,
    ACTION_CROUCH = 6,
    ACTION_SPRINT = 7,
    ACTION_JUMP = 8,
    ACTION_CUBE_COLOR_UP = 9,
    ACTION_CUBE_COLOR_DOWN = 10,
    ACTION_CUBE_COLOR_LEFT = 11,
    ACTION_CUBE_COLOR_RIGHT = 12,
    ACTION_VIEW_SCORE = 13,
    ACTION_QUIT_GAME = 14,
    ACTION_YES = 15,
    ACTION_NO = 16,
    ACTION_RELOAD = 17,
    ACTION_TOOL_SPADE = 18,
    ACTION_TOOL_BLOCK = 19,
    ACTION_TOOL_GUN = 20,
    ACTION_TOOL_GRENADE = 21,
    ACTION_CUBE_COLOR_SAMPLE = 22,
    ACTION_CHAT_GLOBAL = 23,
    ACTION_CAMERA_1 = 24, // F1..F4: camera modes 0..3 while not connected
    ACTION_CAMERA_2 = 25,
    ACTION_CAMERA_3 = 26,
    ACTION_CAMERA_4 = 27,
    ACTION_CHANGE_TEAM = 28,
    ACTION_CHANGE_WEAPON = 29,
    ACTION_CHAT_SEND = 30,
    ACTION_CHAT_ERASE = 31,
    ACTION_VIEW_MAP = 32,
    ACTION_VOLUME_UP = 33,
    ACTION_VOLUME_DOWN = 34,
    ACTION_PASTE = 35,
    ACTION_FULLSCREEN = 36,
    ACTION_SCREENSHOT = 37,
    ACTION_CHAT_COMMAND = 38,
    ACTION_HIDE_HUD = 39,
    ACTION_LAST_TOOL = 40,
    ACTION_NETWORK_STATS = 41,
    ACTION_SPRINT_FIXED = 42,
    ACTION_SAVE_MAP = 43,
    ACTION_CHOICE_1 = 44,
    ACTION_CHOICE_2 = 45,
    ACTION_CHOICE_3 = 46,
    ACTION_CHAT_TEAM = 47,
    // Playback's keys: another context than play, so they may share keys with it.
    ACTION_REPLAY_PAUSE = 48,
    ACTION_REPLAY_BACK = 49,
    ACTION_REPLAY_FORWARD = 50,
    ACTION_REPLAY_SLOWER = 51,
    ACTION_REPLAY_FASTER = 52,
    ACTION_REPLAY_FREE_CAMERA = 53,
    ACTION_COUNT = 54,
};

// The largest config.ini that is read; a settings file is a few kilobytes.
constexpr size_t CONFIG_FILE_MAX = 256 * 1024;
// Bytes of a config.ini value: a URL fits in the line the INI reader holds.
constexpr size_t CONFIG_VALUE_SIZE = 192;

// View distance in blocks; fixed, so the renderer can size its tables by it.
constexpr float CONFIG_RENDER_DISTANCE = 128.0f;

// Ranges of the settings, for config.ini (out of range is clamped) and the settings screen.
// A sensitivity of 0 would leave the mouse dead; 5 turns 0.002 radians a pixel.
constexpr float CONFIG_SENSITIVITY_MIN = 0.1f;
constexpr float CONFIG_SENSITIVITY_MAX = 100.0f;
// X keeps window sizes in 16 bits and no driver offers more than this.
constexpr int CONFIG_WINDOW_SIZE_MAX = 16384;
constexpr int CONFIG_FRAME_CAP_MAX = 1000;

// Characters of the player's name; a text setting holds up to 4 UTF-8 bytes a character.
constexpr int CONFIG_NAME_LENGTH = 15;
constexpr int CONFIG_TEXT_BYTES = 4;

struct Settings {
    char name[CONFIG_NAME_LENGTH * CONFIG_TEXT_BYTES + 1];
    int ambient_occlusion;
    float render_distance;
    int xres;
    int yres;
    int multisamples;
    int fullscreen;
    int greedy_meshing;
    int vsync; // 0 off, 1 vertical sync, n > 1 frame cap of n per second
    float mouse_sensitivity;
    int show_news;
    int show_fps;
    int volume; // 0..10
    int voxlap_models;
    int force_displaylist;
    int inverty;
    int smooth_fog;
    float camera_fov; // degrees, 70..100
    int hold_down_sights;
    int chat_shadow;
    // Where the server browser looks; the defaults name the local server of `make run`.
    char serverlist_url[CONFIG_VALUE_SIZE];   // the master list
    char news_url[CONFIG_VALUE_SIZE];         // base of the news and version paths
    char download_url[CONFIG_VALUE_SIZE];     // the update dialog's download page
    char discovery_address[64];               // where "HELLOLAN" is broadcast
    int discovery_port_first;                 // the ports it goes to ("discovery_ports")
    int discovery_port_last;
    int record_matches; // every stay on a server is kept in the replay folder
    int replay_keep;    // recordings kept; the oldest beyond go when a new one starts
};

extern Settings settings;

struct ConfigKeyPair {
    int action;
    int key;     // current GLFW key code
    int def;     // default GLFW key code
    int toggle;  // toggle actions flip their held state on press
    char name[24];  // config.ini key; empty for bindings that are not configurable
    char display[24];
    char category[24];
};

struct ConfigFileEntry {
    char section[32];
    char name[32];
    char value[CONFIG_VALUE_SIZE];
};

enum ConfigSettingKind {
    CONFIG_TYPE_STRING = 0,
    CONFIG_TYPE_INT = 1,
    CONFIG_TYPE_FLOAT = 2,
};

using ConfigFormatter = void (*)(char* buffer, size_t size, int value);

struct ConfigSetting {
    void* value;
    int type;
    float min;
    float max; // for text: the maximum length in characters
    float step; // above 0: a number field that a drag changes by this much a pixel
    char name[32];
    char help[32];
    int defaults[8];
    int defaults_length;
    ConfigFormatter label_callback;
};

extern List<ConfigKeyPair> config_keys;
extern List<ConfigFileEntry> config_file;
extern List<ConfigSetting> config_settings;
// The settings screen's working copy; the setting descriptions point into it.
extern Settings settings_edit;

// The working copy against the live settings, field by field of the descriptions. A field
// the player has not edited follows the live value (a window resized by the window manager,
// the full-screen key); an edited one is kept until applied or discarded.
void config_edit_follow();
// Working copy = live settings, nothing edited (also done by config_reload).
void config_edit_reset();
// The setting's working value differs from the live one.
bool config_setting_changed(const ConfigSetting& s);
bool config_edit_pending();

// Built-in defaults, set before config.ini is read.
void config_defaults(Settings* s);

// Builds the key-binding table, reads path (the program exits through file_load when it
// is missing), applies it and builds the setting descriptions. A save without a path
// writes this file.
void config_reload(const char* path = "config.ini");

// Adds the entries of INI text (the installed default config.ini) that the file read
// lacks, by section and name, each after the last entry of its section, and applies them
// as read: a key a newer version brings gets its default while the player's values stay.
// Returns how many were added.
int config_merge_missing(const char* text, size_t length);

// Applies INI text of length bytes to the settings and bindings as config_reload does (the
// key-binding table must exist). Reads the whole text: NUL bytes count as line breaks, and
// lines longer than the INI reader's limit are ignored with a warning. Returns inih's
// result: 0, or the first line with an error.
int config_parse(const char* text, size_t length);

// Applies [client] entries "name=value", separated by ';' or line breaks, for this run
// only (the KESTRAVA_CONFIG variable): a save keeps the file's own values for them. Returns
// how many were applied; malformed entries are logged and skipped.
int config_override(const char* text);

// Writes settings and named bindings into the entry list and the list to path (null: the
// file config_reload read). Returns
// false when the file cannot be written (nothing is written then). Runs config_save_hook
// first: the client releases the GPU copies of the voxel models there so they are
// rebuilt with the new settings.
bool config_save(const char* path = nullptr);
extern void (*config_save_hook)();

// The bindings of this category act in playback only.
constexpr const char* CONFIG_REPLAY_CATEGORY = "Replay";

// Current key of an action, or -1 when it has no binding.
int config_key(int action);

// The first binding of an action in table order, or null when it has none.
const ConfigKeyPair* config_binding(int action_id);

// Collects, in table order, the actions bound to key; returns how many (at most max).
int config_key_actions(int key, int* actions, int max);
