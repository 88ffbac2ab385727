/*
 * Decides which folders the game reads from and writes to, keeps the answer in the global paths,
 * and makes those folders ready. paths_init must run first: it finds the executable and hands its
 * folder to paths_decide, which only looks at files and variables and creates nothing.
 * paths_prepare then acts on the stored layout, and the small accessors at the end build names
 * from it. Until paths_init runs, they answer for a game folder.
 */
#include "core/paths.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/file.h"
#include "core/log.h"

namespace fs = std::filesystem;

Paths paths;

namespace {

// Folders are kept ending in '/' so names are appended as they are.
std::string folder(const fs::path& p) {
    // Normalising works on the text alone: "/usr/bin/../share/kestrava" becomes
    // "/usr/share/kestrava" and then gains its slash. An empty path stays empty, since a lone "/"
    // would turn the current folder into the root.
    std::string s = p.lexically_normal().string();
    if (!s.empty() && s.back() != '/')
        s += '/';
    return s;
}

std::string home_folder(PathsEnv env) {
    const char* home = env("HOME");
    // An empty HOME counts as unset.
    if (home && *home)
        return home;
    struct passwd entry;
    struct passwd* found = nullptr;
    char buffer[4096];
    // The strings in entry point into buffer, so the folder is copied into the returned
    // std::string before buffer goes out of scope. A failed lookup, including a record too large
    // for the buffer, falls through to "/".
    if (getpwuid_r(getuid(), &entry, buffer, sizeof(buffer), &found) == 0 && found && found->pw_dir)
        return found->pw_dir;
    return "/";
}

// An XDG base folder: the variable when it names an absolute path, else the fallback under home.
fs::path xdg_folder(PathsEnv env, const char* name, const std::string& home, const char* fallback) {
    const char* value = env(name);
    if (value && value[0] == '/')
        return value;
    return fs::path(home) / fallback;
}

bool is_file(const fs::path& p) {
    // The error_code overload makes a path that cannot be examined count as no file instead of
    // throwing.
    std::error_code ec;
    return fs::is_regular_file(p, ec);
}

// mkdir -p, with the folders it makes private to the player.
bool make_folders(const std::string& path) {
    std::string part;
    // Runs one position past the end so that a last component without a trailing slash is made
    // too. For "/a/b/" the calls are mkdir "/a", "/a/b" and "/a/b/", the last ending in EEXIST.
    for (size_t at = 0; at <= path.size(); at++) {
        if (at < path.size() && path[at] != '/') {
            part += path[at];
            continue;
        }
        if (!part.empty() && mkdir(part.c_str(), 0700) != 0 && errno != EEXIST)
            return false;
        if (at < path.size())
            part += '/';
    }
    struct stat st;
    // EEXIST is also what mkdir reports when a plain file has the name, so only this check proves
    // that the result is a folder.
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Written beside the target and renamed over it, so a crash never leaves half a file.
bool copy_file_whole(const std::string& from, const std::string& to) {
    size_t size = 0;
    char* data = file_try_load(from.c_str(), &size);
    if (!data)
        return false;
    // The process id keeps two games starting together from writing the same temporary file.
    std::string temporary = to + ".new" + std::to_string(getpid());
    FILE* f = fopen(temporary.c_str(), "wb");
    bool ok = f && fwrite(data, 1, size, f) == size;
    if (f)
        ok = fclose(f) == 0 && ok;
    free(data);
    if (ok)
        ok = rename(temporary.c_str(), to.c_str()) == 0;
    if (!ok)
        unlink(temporary.c_str());
    return ok;
}

} // namespace

Paths paths_decide(const std::string& exe_dir, PathsEnv env) {
    Paths p;
    const fs::path share = fs::path(exe_dir) / ".." / "share" / "kestrava";
    if (exe_dir.empty() || is_file(fs::path(exe_dir) / "config.ini") || !is_file(share / "config.ini"))
        return p;
    const std::string home = home_folder(env);
    p.layout = PATHS_INSTALLED;
    p.data = folder(share);
    p.config = folder(xdg_folder(env, "XDG_CONFIG_HOME", home, ".config") / "kestrava");
    p.user_data = folder(xdg_folder(env, "XDG_DATA_HOME", home, ".local/share") / "kestrava");
    p.cache = folder(xdg_folder(env, "XDG_CACHE_HOME", home, ".cache") / "kestrava");
    p.logs = folder(xdg_folder(env, "XDG_STATE_HOME", home, ".local/state") / "kestrava" / "logs");
    return p;
}

void paths_init() {
    std::error_code ec;
    fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    // The cast gives the lambda the exact return type PathsEnv needs. If the link cannot be read,
    // the empty folder selects the game folder layout.
    paths = paths_decide(ec ? std::string() : exe.parent_path().string(), [](const char* name) {
        return (const char*)getenv(name);
    });
}

std::string paths_prepare() {
    if (paths.layout == PATHS_GAME_FOLDER) {
        // The game folder's own layout, as it has always been made.
        for (const char* name : {"logs", "cache", "screenshots", "vxl"})
            file_ensure_directory(name);
        return "";
    }
    for (const std::string& f : {paths.config, paths.user_data + "screenshots/", paths.user_data + "vxl/",
                                 paths.cache, paths.logs}) {
        if (!make_folders(f))
            return f;
    }
    const std::string config = paths_config_file();
    // Anything already at that name, even something other than a regular file, is left alone,
    // because the rename would replace a file. A failed copy is only logged; the folders are
    // usable, so the result is still empty.
    if (!is_file(config) && access(config.c_str(), F_OK) != 0 &&
        !copy_file_whole(paths_default_config_file(), config))
        log_error("could not make %s from %s", config.c_str(), paths_default_config_file().c_str());
    return "";
}

std::string paths_data_file(const char* name) {
    return paths.data + name;
}

std::string paths_config_file() {
    return paths.config + "config.ini";
}

std::string paths_default_config_file() {
    return paths.data + "config.ini";
}

const std::string& paths_config_folder() {
    return paths.config;
}

const std::string& paths_user_data() {
    return paths.user_data;
}
