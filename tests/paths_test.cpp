// Where the game keeps what: the layout decided from the executable's folder and the
// environment, the folders made at start-up, and an older settings file brought up to date.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "core/config.h"
#include "core/paths.h"

namespace fs = std::filesystem;

namespace {

// Binary mode keeps carriage returns as stored, which the line-ending check on the saved settings
// relies on. A file that cannot be opened reads as an empty string, so a missing file shows up as
// a failed text comparison.
std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// A prefix with bin/ and share/kestrava/config.ini, and a game folder beside it.
class PathsTest : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp writes the unique name over the X characters, so the template has to be a
        // writable array and not a string literal.
        char tmpl[] = "/tmp/kestrava_paths_XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        root = tmpl;
        fs::create_directories(root + "/usr/bin");
        fs::create_directories(root + "/usr/share/kestrava");
        std::ofstream(root + "/usr/share/kestrava/config.ini") << "[client]\nname = Installed\n";
        fs::create_directories(root + "/game");
        std::ofstream(root + "/game/config.ini") << "[client]\n";
        // One test assigns the global paths, so the value from before is kept here and put back in
        // TearDown.
        saved = paths;
    }
    void TearDown() override {
        paths = saved;
        fs::remove_all(root);
    }

    // Stands in for the process environment. It is static so that it can be passed as a plain
    // function, and it returns null for an unset variable. The pointer belongs to the map entry
    // and lasts only until env is next changed.
    static const char* lookup(const char* name) {
        auto it = env.find(name);
        return it == env.end() ? nullptr : it->second.c_str();
    }

    std::string root;
    Paths saved;
    // Static because lookup has no object to work on. The contents outlive a single test, so each
    // test assigns env before it calls paths_decide.
    static std::map<std::string, std::string> env;
};
std::map<std::string, std::string> PathsTest::env;

TEST_F(PathsTest, AGameFolderKeepsEverythingWhereItRuns) {
    env = {{"HOME", "/home/p"}, {"XDG_CONFIG_HOME", "/xdg/config"}};
    // Data beside the executable wins even with an installed copy above it; no executable
    // folder at all (it could not be read) is a game folder too.
    fs::create_directories(root + "/game/share/kestrava");
    std::ofstream(root + "/game/share/kestrava/config.ini") << "";
    // The last folder is never created and has no share folder beside it, yet it must give the
    // same layout as the real game folder.
    for (const std::string& exe : {root + "/game", std::string(), root + "/elsewhere"}) {
        Paths p = paths_decide(exe, lookup);
        EXPECT_EQ(p.layout, PATHS_GAME_FOLDER) << exe;
        // Folders are prefixes joined by plain concatenation, so an empty one means relative to
        // the working directory. The XDG_CONFIG_HOME set above must have no effect here.
        EXPECT_EQ(p.data, "");
        EXPECT_EQ(p.config, "");
        EXPECT_EQ(p.user_data, "");
        EXPECT_EQ(p.cache, "cache/");
        EXPECT_EQ(p.logs, "logs/");
    }
}

TEST_F(PathsTest, AnInstalledGameUsesTheXdgFolders) {
    struct Case {
        std::map<std::string, std::string> env;
        const char *config, *data, *cache, *logs;
    };
    // XDG_DATA_HOME in the second row already ends in a slash and must not produce a double one:
    // "/x/data/" gives "/x/data/kestrava/". The third row leaves XDG_CACHE_HOME unset, so all four
    // folders fall back to HOME.
    const Case cases[] = {
        {{{"HOME", "/home/p"}}, "/home/p/.config/kestrava/", "/home/p/.local/share/kestrava/",
         "/home/p/.cache/kestrava/", "/home/p/.local/state/kestrava/logs/"},
        {{{"HOME", "/home/p"},
          {"XDG_CONFIG_HOME", "/x/conf"},
          {"XDG_DATA_HOME", "/x/data/"},
          {"XDG_CACHE_HOME", "/x/cache"},
          {"XDG_STATE_HOME", "/x/state"}},
         "/x/conf/kestrava/", "/x/data/kestrava/", "/x/cache/kestrava/", "/x/state/kestrava/logs/"},
        // Relative or empty values do not count.
        {{{"HOME", "/home/p"}, {"XDG_CONFIG_HOME", "conf"}, {"XDG_DATA_HOME", ""}, {"XDG_STATE_HOME", "./s"}},
         "/home/p/.config/kestrava/", "/home/p/.local/share/kestrava/", "/home/p/.cache/kestrava/",
         "/home/p/.local/state/kestrava/logs/"},
    };
    for (const Case& c : cases) {
        env = c.env;
        Paths p = paths_decide(root + "/usr/bin", lookup);
        EXPECT_EQ(p.layout, PATHS_INSTALLED);
        EXPECT_EQ(p.data, root + "/usr/share/kestrava/");
        EXPECT_EQ(p.config, c.config);
        EXPECT_EQ(p.user_data, c.data);
        EXPECT_EQ(p.cache, c.cache);
        EXPECT_EQ(p.logs, c.logs);
    }
    // Without HOME the password database names the home folder.
    env = {};
    Paths p = paths_decide(root + "/usr/bin", lookup);
    EXPECT_EQ(p.layout, PATHS_INSTALLED);
    // The home folder depends on the machine, so only the ending is compared: "/.config/kestrava/"
    // is 18 characters long and must start 18 before the end.
    EXPECT_EQ(p.config.rfind("/.config/kestrava/"), p.config.size() - 18) << p.config;
    EXPECT_EQ(p.config[0], '/');
}

TEST_F(PathsTest, PrepareMakesTheFoldersAndTheSettingsOnce) {
    // This home folder does not exist yet, so the parents have to be created too. It lies under
    // root, where TearDown removes it.
    env = {{"HOME", root + "/home"}};
    // paths_prepare and the accessors below take no layout argument; they work from this global.
    paths = paths_decide(root + "/usr/bin", lookup);
    EXPECT_EQ(paths_prepare(), "");
    for (const std::string& f : {paths.config, paths.user_data + "screenshots/", paths.user_data + "vxl/", paths.cache,
                                 paths.logs}) {
        EXPECT_TRUE(fs::is_directory(f)) << f;
        // Owner-only access, mode 0700, is expected; the mask leaves the set-id and sticky bits
        // out of the comparison.
        EXPECT_EQ(fs::status(f).permissions() & fs::perms::all, fs::perms::owner_all) << f;
    }
    EXPECT_EQ(paths_config_file(), root + "/home/.config/kestrava/config.ini");
    EXPECT_EQ(paths_config_folder(), root + "/home/.config/kestrava/");
    EXPECT_EQ(paths_user_data(), root + "/home/.local/share/kestrava/");
    EXPECT_EQ(read_file(paths_config_file()), "[client]\nname = Installed\n");
    EXPECT_EQ(paths_data_file("kv6/spade.kv6"), root + "/usr/share/kestrava/kv6/spade.kv6");

    // The player's file is never replaced, and no temporary file is left.
    std::ofstream(paths_config_file()) << "[client]\nname = Mine\n";
    EXPECT_EQ(paths_prepare(), "");
    EXPECT_EQ(read_file(paths_config_file()), "[client]\nname = Mine\n");
    // Only config.ini itself may be counted; a leftover temporary file would make it 2.
    int files = 0;
    for (const auto& e : fs::directory_iterator(paths.config))
        files += e.is_regular_file();
    EXPECT_EQ(files, 1);

    // A file where a folder must go is reported.
    fs::remove_all(root + "/home/.cache");
    // The first run made .cache a folder, so it had to be removed before a regular file could take
    // its name. The return value is then the folder that could not be made, where success gives an
    // empty string.
    std::ofstream(root + "/home/.cache") << "";
    EXPECT_EQ(paths_prepare(), paths.cache);
}

// An older file lacks keys; they come in with the defaults, in their own sections.
TEST(ConfigMergeTest, MissingKeysJoinTheirSectionsAndValuesStay) {
    config_defaults(&settings);
    char tmpl[] = "/tmp/kestrava_merge_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    const std::string path = std::string(tmpl) + "/config.ini";
    std::ofstream(path) << "[client]\nname = Veteran\nxres = 640\n[controls]\nreload = 71\n[mine]\nkept = yes\n";
    config_reload(path.c_str());
    const std::string defaults = "[client]\nname = Default\nxres = 800\nchat_shadow = 1\n"
                                 "[controls]\nreload = 82\njump = 74\n[new]\nthing = 2\n";
    // The three are chat_shadow, jump and thing. The keys name, xres and reload are already in the
    // file and keep its values, so reload stays 71 and not 82.
    EXPECT_EQ(config_merge_missing(defaults.c_str(), defaults.size()), 3);
    EXPECT_STREQ(settings.name, "Veteran");
    EXPECT_EQ(settings.xres, 640);
    EXPECT_EQ(settings.chat_shadow, 1);
    EXPECT_EQ(config_key(ACTION_RELOAD), 71);
    EXPECT_EQ(config_key(ACTION_JUMP), 74);
    // Merged keys now count as present, so a second merge adds nothing.
    EXPECT_EQ(config_merge_missing(defaults.c_str(), defaults.size()), 0);

    ASSERT_TRUE(config_save());
    const std::string text = read_file(path);
    for (const char* header : {"[client]", "[controls]", "[mine]", "[new]"}) {
        size_t at = text.find(header);
        // If the header is missing, at + 1 wraps round to 0 and the second search finds nothing
        // either, so only this check fails.
        EXPECT_NE(at, std::string::npos) << header;
        EXPECT_EQ(text.find(header, at + 1), std::string::npos) << header << " twice:\n" << text;
    }
    // Position shows the section: chat_shadow has to come before the next header to be inside
    // [client], and jump likewise inside [controls]. The new section goes after everything the
    // file already had.
    EXPECT_LT(text.find("chat_shadow"), text.find("[controls]"));
    EXPECT_LT(text.find("jump"), text.find("[mine]"));
    EXPECT_LT(text.find("kept"), text.find("[new]"));
    EXPECT_NE(text.find("thing                          = 2\r\n"), std::string::npos) << text;
    fs::remove_all(tmpl);
}

} // namespace
