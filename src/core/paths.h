// Where the game reads its data and keeps the player's files, decided once at start-up.
// A game folder (the build's build/game, or any folder holding config.ini beside the
// executable) keeps everything in the folder the game runs from, as names relative to it.
// An installed game reads its data from <prefix>/share/kestrava, found from the
// executable's own place, and keeps the player's files in the XDG folders of the home
// folder, never in the folder it was started from.
#pragma once

#include <string>

enum PathsLayout {
    PATHS_GAME_FOLDER,
    PATHS_INSTALLED,
};

// Every folder is empty (the current folder) or ends in '/', so a file name is appended.
struct Paths {
    PathsLayout layout = PATHS_GAME_FOLDER;
    std::string data;      // read-only: models, sounds, images, the default config.ini
    std::string config;    // config.ini and the player's other settings files
    std::string user_data; // saved maps (vxl/), screenshots (screenshots/), recordings
    std::string cache = "cache/"; // downloaded maps
    std::string logs = "logs/";   // the daily log files
};

// The layout in use; a game folder until paths_init decides otherwise.
extern Paths paths;

// Reads an environment variable; null when it is not set.
using PathsEnv = const char* (*)(const char* name);

// The layout for an executable in exe_dir: installed when exe_dir holds no config.ini and
// exe_dir/../share/kestrava does. XDG_CONFIG_HOME, XDG_DATA_HOME, XDG_CACHE_HOME and
// XDG_STATE_HOME count only when absolute, as the XDG rules say; otherwise ~/.config,
// ~/.local/share, ~/.cache and ~/.local/state, from HOME (or the password database).
Paths paths_decide(const std::string& exe_dir, PathsEnv env);

// Decides the layout for this process's executable and the environment, into paths.
void paths_init();

// Creates the folders the layout writes to when they are missing (a failure is ignored, as
// the writes then fail and say so) and, for an installed game, the player's config.ini
// from the installed default when there is none. Returns the folder that could not be
// made, or an empty text.
std::string paths_prepare();

// A data file by its name in the game folder ("kv6/spade.kv6").
std::string paths_data_file(const char* name);

// The player's config.ini, and the default it is made from (the same file in a game folder).
std::string paths_config_file();
std::string paths_default_config_file();

// The folder of config.ini, for the player's other settings files.
const std::string& paths_config_folder();

// Saved maps, screenshots and recordings go into folders of this one.
const std::string& paths_user_data();
