/*
 * Tests how the game's settings file is read, clamped, converted and written back, along with the
 * key bindings, the settings screen's working copy and the file loader underneath. The config
 * tests share one pattern: write text to a temporary config.ini, reload it, then look at the
 * globals the reload filled (settings, config_file, config_keys, config_settings) or at the bytes
 * a save produced. Because those globals outlive a test, the fixture puts the defaults back before
 * each one, and loops that try several inputs do so again where a stale value could hide a
 * failure. Tests that expect warnings send the log to a temporary stream and detach it before
 * closing that stream.
 */
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>
#include <sys/stat.h>
#include <unistd.h>

#include "core/config.h"
#include "core/file.h"
#include "core/log.h"

namespace {

// Gives each test a private directory, so a reload finds just what the test wrote and a save
// cannot touch a real settings file.
class ConfigTest : public ::testing::Test {
protected:
    std::string path;

    void SetUp() override {
        // Must be a writable array, since mkdtemp replaces the six X characters in place and dir
        // then holds the real directory name.
        char dir[] = "/tmp/kestrava_config_XXXXXX";
        ASSERT_NE(mkdtemp(dir), nullptr);
        path = std::string(dir) + "/config.ini";
        config_defaults(&settings);
    }

    void TearDown() override {
        // The file goes first because rmdir removes only an empty directory. The directory name is
        // path up to its last slash.
        unlink(path.c_str());
        rmdir(path.substr(0, path.rfind('/')).c_str());
    }

    void load(const std::string& text) {
        // The temporary stream is destroyed at the end of this statement, which flushes and closes
        // the file before the reload opens it. Binary mode and std::string's stored length let
        // carriage returns and NUL bytes reach the disk unchanged.
        std::ofstream(path, std::ios::binary) << text;
        config_reload(path.c_str());
    }

    // Saves over the same file that load() wrote and returns its exact bytes, so callers can check
    // line endings and padding. A later config_reload of path therefore reads the saved version,
    // not the test's text.
    std::string saved() {
        // An ASSERT cannot be used here, as it returns without a value and this method returns a
        // string; a failed save is recorded and the read goes on.
        EXPECT_TRUE(config_save(path.c_str()));
        std::ifstream in(path, std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }
};

// What a console stream holds so far.
std::string read_all(FILE* f) {
    // Seeking to the end both flushes what was written and lets ftell give the size. The later
    // rewind is needed before the same stream can be read.
    fseek(f, 0, SEEK_END);
    std::string text((size_t)ftell(f), '\0');
    rewind(f);
    // Cuts the string to the bytes really read, so a short read leaves no trailing zeros.
    text.resize(fread(text.data(), 1, text.size(), f));
    return text;
}

// Looks a binding up by its name in the file, where config_key and config_binding go by action
// number. Gives the first match, or null if there is none.
const ConfigKeyPair* binding(const char* name) {
    for (int i = 0; i < list_size(&config_keys); i++) {
        if (!strcmp(list_get(&config_keys, i)->name, name))
            return list_get(&config_keys, i);
    }
    return nullptr;
}

} // namespace

TEST_F(ConfigTest, DefaultsBeforeTheFileIsRead) {
    load("");
    EXPECT_STREQ(settings.name, "DEV_CLIENT");
    EXPECT_EQ(settings.xres, 800);
    EXPECT_EQ(settings.yres, 600);
    EXPECT_EQ(settings.fullscreen, 0);
    EXPECT_EQ(settings.multisamples, 0);
    EXPECT_FLOAT_EQ(settings.mouse_sensitivity, 5.0f);
    EXPECT_EQ(settings.show_news, 1);
    EXPECT_EQ(settings.volume, 10);
    EXPECT_FLOAT_EQ(settings.camera_fov, 70);
    EXPECT_FLOAT_EQ(settings.render_distance, 128);
}

// Covers conversions where the stored value differs from the text: a volume held to 0..10,
// windowed stored inverted as fullscreen, and numbers read up to the first character that does not
// fit, so "1024abc" gives 1024 and "abc" gives 0.
TEST_F(ConfigTest, ReadRulesClampAndConvert) {
    struct Case {
        const char* line;
        // A pointer to member lets one loop check a different int of settings in each row.
        int Settings::*field;
        int expected;
    };
    const Case cases[] = {
        {"vol = 15", &Settings::volume, 10},
        {"vol = -3", &Settings::volume, 0},
        {"windowed = 0", &Settings::fullscreen, 1},
        {"windowed = 1", &Settings::fullscreen, 0},
        {"xres = 1024abc", &Settings::xres, 1024},
        {"yres = abc", &Settings::yres, 0},
        {"vsync = 144", &Settings::vsync, 144},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        // Without this, a value left by the row before could satisfy the next one even if its line
        // were ignored.
        config_defaults(&settings);
        load(std::string("[client]\n") + c.line + "\n");
        EXPECT_EQ(settings.*(c.field), c.expected);
    }
    // The field of view is held to 70..100: 120 comes down to 100, 50 goes up to 70, and 85.5
    // passes with its fraction.
    const std::pair<const char*, float> fovs[] = {{"120", 100}, {"50", 70}, {"85.5", 85.5f}};
    for (const auto& [value, expected] : fovs) {
        load(std::string("[client]\ncamera_fov = ") + value + "\n");
        EXPECT_FLOAT_EQ(settings.camera_fov, expected) << value;
    }
    load("[client]\nname = AVeryLongPlayerNameIndeed\n");
    // The first 15 characters of the name are kept, and the length check below confirms that the
    // terminator comes right after them.
    EXPECT_STREQ(settings.name, "AVeryLongPlaye" "r");
    EXPECT_EQ(strlen(settings.name), 15u);
    // The limit is in characters: fifteen two-byte letters stay whole.
    std::string letters;
    for (int i = 0; i < 20; i++)
        letters += "\xc3\xa9";
    load("[client]\nname = " + letters + "\n");
    // Each letter takes two bytes, so 15 of the 20 letters make 30 bytes. A limit counted in bytes
    // would have stopped in the middle of the eighth letter.
    EXPECT_EQ(std::string(settings.name), letters.substr(0, 30));
}

// On/off settings end up as 0 or 1 whatever number the file holds, and a number too big for an int
// becomes the largest int instead of wrapping: 99999999999 reads as INT_MAX.
TEST_F(ConfigTest, IntegersAreClampedToTheirRanges) {
    struct Case {
        const char* line;
        int Settings::*field;
        int expected;
    };
    const Case cases[] = {
        {"multisamples = 64", &Settings::multisamples, 16},
        {"multisamples = -2", &Settings::multisamples, 0},
        {"greedy_meshing = 5", &Settings::greedy_meshing, 1},
        {"ambient_occlusion = -1", &Settings::ambient_occlusion, 0},
        {"show_news = 7", &Settings::show_news, 1},
        {"chat_shadow = 2", &Settings::chat_shadow, 1},
        // The window's opening clamps the size, and logs what it got.
        {"xres = -5", &Settings::xres, 0},
        {"xres = 99999999999", &Settings::xres, INT_MAX},
        {"vsync = -1", &Settings::vsync, 0},
        {"vsync = 240", &Settings::vsync, 240},
        {"vsync = 2147483647", &Settings::vsync, CONFIG_FRAME_CAP_MAX},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        config_defaults(&settings);
        load(std::string("[client]\n") + c.line + "\n");
        EXPECT_EQ(settings.*(c.field), c.expected);
    }
}

TEST_F(ConfigTest, DecimalsThatAreNotNumbersGiveTheDefault) {
    struct Case {
        const char* key;
        float Settings::*field;
        float fallback;
        const char* saved;
    };
    const Case keys[] = {
        {"camera_fov", &Settings::camera_fov, 70.0f, "camera_fov                     = 70.000000\r\n"},
        {"mouse_sensitivity", &Settings::mouse_sensitivity, 5.0f,
         "mouse_sensitivity              = 5.000000\r\n"},
    };
    for (const Case& k : keys) {
        // Covers the spellings that parse as a float without being a usable number; 1e999 is
        // written as digits but overflows to infinity. Comparisons with NaN are false, so a plain
        // range clamp could let it through.
        for (const char* value : {"nan", "NaN", "-nan", "inf", "-inf", "infinity", "1e999"}) {
            SCOPED_TRACE(std::string(k.key) + " = " + value);
            config_defaults(&settings);
            // A second entry with the same name must not be written back unchanged either.
            load(std::string("[client]\n") + k.key + " = 90\n" + k.key + " = " + value + "\n");
            // The valid 90 comes first in the file, so getting the fallback shows that the bad
            // second entry resets the field to its default and does not just leave the earlier
            // value standing.
            EXPECT_FLOAT_EQ(settings.*(k.field), k.fallback);
            std::string text = saved();
            EXPECT_NE(text.find(k.saved), std::string::npos) << text;
            // Searches the whole saved text, so neither of the two entries with this key may still
            // carry the bad value.
            EXPECT_EQ(text.find("nan"), std::string::npos) << text;
            EXPECT_EQ(text.find("inf"), std::string::npos) << text;
        }
    }
    // Finite values are clamped; the sensitivity never to 0, which leaves the mouse dead.
    load("[client]\nmouse_sensitivity = -1\ncamera_fov = 1e30\n");
    EXPECT_FLOAT_EQ(settings.mouse_sensitivity, CONFIG_SENSITIVITY_MIN);
    EXPECT_FLOAT_EQ(settings.camera_fov, 100.0f);
    // A value of the old scale, as files before it hold, is the old default; a player's own
    // choice on the new scale is kept within the range.
    const std::pair<const char*, float> sensitivities[] = {
        {"0.002", 5.0f}, {"0.002000", 5.0f}, {"0.0049", 5.0f}, {"0", 0.1f}, {"0.05", 0.1f},
        {"1e30", 100.0f}, {"0.5", 0.5f},     {"2.5", 2.5f},
    };
    // The old scale is recognised by size: 0.0049 still becomes the default 5.0, while 0.05 counts
    // as a choice on the new scale and is raised to the minimum of 0.1. Zero is also raised to 0.1
    // and not taken for an old value.
    for (const auto& [text, expected] : sensitivities) {
        SCOPED_TRACE(text);
        load(std::string("[client]\nmouse_sensitivity = ") + text + "\n");
        EXPECT_FLOAT_EQ(settings.mouse_sensitivity, expected);
    }
    // Relies on the last row of the table above, 2.5, being the value still loaded.
    EXPECT_NE(saved().find("mouse_sensitivity              = 2.500000\r\n"), std::string::npos);
    load("[client]\nmouse_sensitivity = 0.002\n");
    EXPECT_NE(saved().find("mouse_sensitivity              = 5.000000\r\n"), std::string::npos);
    // A value the settings screen left unusable is saved as the default.
    settings.camera_fov = NAN;
    EXPECT_NE(saved().find("camera_fov                     = 70.000000\r\n"), std::string::npos);
}

// Key numbers follow C's prefixes: 0x52 is 82, 010 is octal and gives 8, and 65 is plain decimal.
// An unknown action in the section does not disturb the others.
TEST_F(ConfigTest, ControlsOverrideWithAutomaticBase) {
    load("[controls]\nreload = 0x52\njump = 010\nsprint = 65\nunknown_action = 5\n");
    EXPECT_EQ(binding("reload")->key, 82);
    // The default stays beside the current key, so a binding can be compared with it or put back.
    EXPECT_EQ(binding("reload")->def, 82);
    EXPECT_EQ(binding("jump")->key, 8);
    EXPECT_EQ(binding("sprint")->key, 65);
    EXPECT_EQ(config_key(ACTION_RELOAD), 82);
    // The file does not mention this action, so it keeps its default key.
    EXPECT_EQ(config_key(ACTION_MOVE_FORWARD), 87);
}

// The section decides whether an entry is read as a client setting, so "name" under [controls]
// leaves the player's name alone. Saving matches by name only, which is why the same entry then
// receives DEV_CLIENT.
TEST_F(ConfigTest, NameInControlsSectionIsNotAClientSetting) {
    load("[controls]\nname = Intruder\n[client]\nxres = 640\n");
    EXPECT_STREQ(settings.name, "DEV_CLIENT");
    // A save overwrites the first entry with that name, whatever its section.
    std::string text = saved();
    EXPECT_NE(text.find("\r\n[controls]\r\nname                           = DEV_CLIENT\r\n"), std::string::npos)
        << text;
    EXPECT_EQ(text.find("Intruder"), std::string::npos);
}

TEST_F(ConfigTest, SavedLayoutKeepsEntriesAndAppendsMissingOnes) {
    load("; comment\n[client]\nxres = 800\nwindowed = 0\ncustom_key = kept\n[other]\nfoo = bar\n");
    EXPECT_EQ(settings.fullscreen, 1);
    std::string text = saved();
    // The file starts with an empty line and the first entry's section.
    const std::string head = "\r\n[client]\r\nxres" + std::string(27, ' ') + "= 800\r\n";
    EXPECT_EQ(text.substr(0, head.size()), head);
    // The file said windowed, so the save writes that inverted key back and adds no second client
    // entry for the same setting. Full screen on is therefore stored as 0.
    EXPECT_NE(text.find("windowed                       = 0\r\n"), std::string::npos);
    // The only "fullscreen" line is the key binding of that name.
    size_t fullscreen = text.find("fullscreen");
    const std::string binding_line = "fullscreen                     = 300\r\n";
    EXPECT_EQ(text.compare(fullscreen, binding_line.size(), binding_line), 0);
    EXPECT_EQ(text.find("fullscreen", fullscreen + 1), std::string::npos);
    EXPECT_NE(text.find("custom_key                     = kept\r\n"), std::string::npos);
    EXPECT_NE(text.find("\r\n[other]\r\nfoo                            = bar\r\n"), std::string::npos);
    // Entries the file lacked come after it, in the client section, then the controls.
    EXPECT_NE(text.find("mouse_sensitivity              = 5.000000\r\n"), std::string::npos);
    EXPECT_NE(text.find("camera_fov                     = 70.000000\r\n"), std::string::npos);
    EXPECT_NE(text.find("\r\n[controls]\r\n"), std::string::npos);
    EXPECT_GT(text.find("move_forward                   = 87\r\n"), text.find("[controls]"));
    // Comments are not kept as entries, so a save drops them.
    EXPECT_EQ(text.find("comment"), std::string::npos);

    // Reading the saved file gives the same settings back.
    Settings before = settings;
    // Clearing the settings first makes the comparison prove that the values came from the saved
    // file.
    config_defaults(&settings);
    config_reload(path.c_str());
    EXPECT_EQ(settings.fullscreen, before.fullscreen);
    EXPECT_EQ(settings.xres, before.xres);
    EXPECT_EQ(binding("reload")->key, 82);
}

// A value is one port or "first-last", with ports from 1 to 65535 and the first not above the
// last. Anything else gives the whole default range 32882..32891: in "40000-" and "40000 x" the
// readable 40000 is not kept.
TEST_F(ConfigTest, DiscoveryPortsAreARangeOrOnePort) {
    const struct {
        const char* value;
        int first, last;
    } cases[] = {
        {"32882-32891", 32882, 32891}, {"40000", 40000, 40000}, {"1-65535", 1, 65535},
        {"0", 32882, 32891},           {"5-3", 32882, 32891},   {"70000", 32882, 32891},
        {"abc", 32882, 32891},         {"40000-", 32882, 32891}, {"40000 x", 32882, 32891},
    };
    for (const auto& c : cases) {
        config_defaults(&settings);
        load(std::string("[client]\ndiscovery_ports = ") + c.value + "\n");
        EXPECT_EQ(settings.discovery_port_first, c.first) << c.value;
        EXPECT_EQ(settings.discovery_port_last, c.last) << c.value;
    }
    config_defaults(&settings);
    load("[client]\ndiscovery_ports = 40000\n");
    // When both ends are equal the save writes the single port, not "40000-40000".
    EXPECT_NE(saved().find("discovery_ports                = 40000\r\n"), std::string::npos);
}

// Overrides change the live settings for this run but stay apart from what a save writes. A
// setting the file has keeps the file's value, and one it lacks is not added with the run's value.
TEST_F(ConfigTest, RunOverridesApplyButAreNeverSaved) {
    load("[client]\nserverlist_url = http://list.example/serverlist.json\nxres = 1024\n");
    // Entries are separated by semicolons or newlines, and blanks around the equals sign are
    // dropped. The result counts the entries applied: the two addresses and the port make 3, while
    // the empty entry, the text without an equals sign and "=x" with no name are passed over.
    EXPECT_EQ(config_override("serverlist_url=http://127.0.0.1:32884/serverlist.json; news_url = http://127.0.0.1:32884"
                              "\ndiscovery_ports=32885;;not an entry;=x\n"),
              3);
    EXPECT_STREQ(settings.serverlist_url, "http://127.0.0.1:32884/serverlist.json");
    EXPECT_STREQ(settings.news_url, "http://127.0.0.1:32884");
    EXPECT_EQ(settings.discovery_port_first, 32885);
    // A change of another setting is saved; the file keeps its own list and gains none of
    // the run's values.
    settings.xres = 1280;
    std::string text = saved();
    EXPECT_NE(text.find("serverlist_url                 = http://list.example/serverlist.json\r\n"), std::string::npos)
        << text;
    EXPECT_EQ(text.find("32884"), std::string::npos) << text;
    EXPECT_EQ(text.find("32885"), std::string::npos) << text;
    EXPECT_NE(text.find("xres                           = 1280\r\n"), std::string::npos) << text;
    // Still in effect after the save.
    EXPECT_STREQ(settings.serverlist_url, "http://127.0.0.1:32884/serverlist.json");
}

TEST_F(ConfigTest, NulBytesDoNotEndTheFile) {
    using namespace std::string_literals;
    // The s suffix keeps the literal's full length; as a plain C string it would end at the first
    // NUL and most of the input would never reach the file.
    load("[client]\nxres = 640\n\0\0\0\nyres = 480\r\nvol = 5\0garbage\n[other]\ncustom = kept\n"s);
    EXPECT_EQ(settings.xres, 640);
    EXPECT_EQ(settings.yres, 480);
    // The NUL ends the value but not the file: "garbage" is lost, and the [other] section after it
    // is still read.
    EXPECT_EQ(settings.volume, 5);
    std::string text = saved();
    EXPECT_NE(text.find("\r\n[other]\r\ncustom                         = kept\r\n"), std::string::npos) << text;
    EXPECT_EQ(text.find('\0'), std::string::npos);
}

TEST_F(ConfigTest, LinesTooLongForTheReaderAreDroppedWhole) {
    FILE* log = tmpfile();
    log_set_console(log);
    // The reader holds 199 bytes of a line; the tail of a longer one once became an entry.
    auto line = [](const char* name, size_t length, const char* tail) {
        std::string l = std::string(name) + " = ";
        return l + std::string(length - l.size() - strlen(tail), 'x') + tail;
    };
    // The lengths sit on both sides of the limit: 199 bytes is kept and 200 is dropped. The
    // 260-byte line ends in "junk = 5", which would look like an entry if the reader resumed in
    // the middle of it. The dropped xres line leaves the default 800.
    load("[other]\n" + line("fits", 199, "") + "\r\n" + line("too_long", 200, "") + "\r\n" +
         line("split", 260, "junk = 5") + "\nafter = kept\n[client]\n" + line("xres", 230, "") +
         "\nyres = 480\n");
    log_set_console(nullptr);
    std::string text = saved();
    // The value keeps its field's length; its line is aligned only as far as it stays
    // short enough for the reader.
    const std::string fits = "fits  = " + std::string(CONFIG_VALUE_SIZE - 1, 'x');
    ASSERT_EQ(fits.size(), 199u);
    EXPECT_NE(text.find("\r\n" + fits + "\r\n"), std::string::npos) << text;
    for (const char* gone : {"too_long", "split", "junk"})
        EXPECT_EQ(text.find(gone), std::string::npos) << gone << "\n" << text;
    EXPECT_NE(text.find("after                          = kept\r\n"), std::string::npos) << text;
    EXPECT_EQ(settings.xres, 800);
    EXPECT_EQ(settings.yres, 480);

    std::string logged = read_all(log);
    fclose(log);
    // The numbers count lines of the file, dropped ones included: [other] is 1, fits is 2,
    // too_long is 3, split is 4 and the long xres is 7.
    for (const char* warning : {"config.ini line 3 is longer than 199 bytes and is ignored",
                                "config.ini line 4 is longer", "config.ini line 7 is longer"})
        EXPECT_NE(logged.find(warning), std::string::npos) << warning << "\n" << logged;
    // The space after the number keeps this from matching a longer line number that starts with 2.
    EXPECT_EQ(logged.find("line 2 "), std::string::npos) << logged;
}

// What a save leaves in memory must equal what a reload of that file gives, whatever the input
// held: empty names, control characters, blanks inside names, and names or sections too long for
// their fields.
TEST_F(ConfigTest, HostileLinesReadBackAfterASaveAsTheyWereRead) {
    using namespace std::string_literals;
    // Cases that open another section end with [client], because the loop appends a yres line that
    // has to land there. The two long values place a blank as the last character that fits the
    // field: 190 letters and one blank, or 189 and two, make 191.
    const std::string cases[] = {
        "=7"s,
        "[other]\n   =7\n[client]"s,
        "abc\0=7"s,
        "xr\0es = 5"s,
        "my key = 3"s,
        "a\tb = 3"s,
        "ke\x01y = 3"s,
        "key\x7f = 3"s,
        "name_of_exactly_31_characters__ = kept"s,
        "name_of_32_characters_is_cut_xyz = 1"s,
        "a_name_of_sixty_characters_that_the_reader_itself_cuts_short = 1"s,
        // Values cut to their field right after a blank.
        "n=" + std::string(CONFIG_VALUE_SIZE - 2, 'a') + " bc",
        "m=" + std::string(CONFIG_VALUE_SIZE - 3, 'v') + "   w"s,
        "[" + std::string(40, 's') + "]\nfoo = 1\n[client]"s,
        "[sec\x02tion]\nfoo = 1\n[client]"s,
        "[ spaced section ]\nfoo = 1\n[client]"s,
    };
    // Flattens the loaded entries into comparable strings in file order, so a changed section,
    // name, value, order or count shows up as a difference.
    auto entries = [] {
        std::vector<std::string> out;
        for (int i = 0; i < list_size(&config_file); i++) {
            const ConfigFileEntry* e = list_get(&config_file, i);
            out.push_back(std::string(e->section) + "|" + e->name + "|" + e->value);
        }
        return out;
    };
    FILE* log = tmpfile();
    log_set_console(log);
    for (const std::string& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c));
        config_defaults(&settings);
        // The odd line sits between good ones, so the checks on xres, yres and reload show that it
        // damages neither what comes before nor what comes after.
        load("[client]\nxres = 1024\n" + c + "\nyres = 768\n[controls]\nreload = 70\n");
        EXPECT_EQ(settings.xres, 1024);
        EXPECT_EQ(settings.yres, 768);
        saved();
        const Settings before = settings;
        // Taken after the save, so it describes the entries as written and not as first parsed.
        const std::vector<std::string> written = entries();
        config_defaults(&settings);
        config_reload(path.c_str());
        EXPECT_EQ(entries(), written);
        EXPECT_EQ(settings.xres, before.xres);
        EXPECT_EQ(settings.yres, before.yres);
        EXPECT_EQ(binding("reload")->key, 70);
        // And a second round changes nothing more.
        std::ifstream first(path, std::ios::binary);
        // The text is copied before saved() below writes the same file again. The extra
        // parentheses keep the line from being parsed as a function declaration.
        std::string text((std::istreambuf_iterator<char>(first)), std::istreambuf_iterator<char>());
        EXPECT_EQ(saved(), text);
    }
    log_set_console(nullptr);
    fclose(log);
}

TEST_F(ConfigTest, AFileTooLargeForSettingsIsNeitherReadNorOverwritten) {
    FILE* log = tmpfile();
    log_set_console(log);
    std::string huge = "[client]\nxres = 1024\n";
    // Stops at the first size over the limit: 21 bytes of header and 43688 lines of 6 bytes make
    // 262149, just 5 more than 262144.
    while (huge.size() <= CONFIG_FILE_MAX)
        huge += "k = 1\n";
    load(huge);
    EXPECT_EQ(settings.xres, 800); // the built-in settings
    EXPECT_EQ(list_size(&config_file), 0);
    EXPECT_EQ(list_size(&config_keys), 54);
    // With nothing loaded, a save would replace the player's file with bare defaults, so it is
    // refused until a reload succeeds.
    EXPECT_FALSE(config_save(path.c_str()));
    std::ifstream in(path, std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Compared through EXPECT_TRUE so that a failure does not print two texts of a quarter of a
    // megabyte.
    EXPECT_TRUE(text == huge) << "the file was rewritten";
    std::string logged = read_all(log);
    log_set_console(nullptr);
    fclose(log);
    EXPECT_NE(logged.find("more than the 262144 a settings file may have"), std::string::npos) << logged;

    // One that fits is read again as usual.
    load("[client]\nxres = 1024\n");
    EXPECT_EQ(settings.xres, 1024);
    EXPECT_TRUE(config_save(path.c_str()));
}

// A name of 31 characters fills the padded column, so the equals sign follows it directly; the
// name is not shortened to make room for a blank.
TEST_F(ConfigTest, LongNamesArePaddedWithNothing) {
    load("[client]\nthis_is_a_key_name_of_31_chars_ = x\n");
    std::string text = saved();
    EXPECT_NE(text.find("this_is_a_key_name_of_31_chars_= x\r\n"), std::string::npos) << text;
}

TEST_F(ConfigTest, BindingTableIsSortedByGroupThenLabel) {
    load("");
    ASSERT_EQ(list_size(&config_keys), 54);
    // Comparing neighbours is enough to prove the order of the whole list. The label decides only
    // where the groups are equal.
    for (int i = 1; i < list_size(&config_keys); i++) {
        const ConfigKeyPair* a = list_get(&config_keys, i - 1);
        const ConfigKeyPair* b = list_get(&config_keys, i);
        int c = strcmp(a->category, b->category);
        EXPECT_TRUE(c < 0 || (c == 0 && strcmp(a->display, b->display) <= 0)) << a->name << " " << b->name;
    }
    // The unnamed bindings have empty labels and come first.
    EXPECT_STREQ(list_get(&config_keys, 0)->name, "");
    EXPECT_TRUE(binding("view_map")->toggle);
    EXPECT_TRUE(binding("hide_hud")->toggle);
    EXPECT_TRUE(binding("network_stats")->toggle);
    EXPECT_FALSE(binding("jump")->toggle);
}

// The settings screen edits settings_edit while the game may change settings itself. Following
// must carry over live changes without undoing the player's unsaved edits, so the volume stays at
// the edited 3 though the live value went from 10 to 7.
TEST_F(ConfigTest, TheWorkingCopyFollowsTheLiveSettingsButForEditedFields) {
    load("");
    EXPECT_FALSE(config_edit_pending());
    settings_edit.volume = 3;
    strcpy(settings_edit.name, "Edited");
    // The window manager resizes the window, the full-screen key and the volume keys act.
    settings.xres = 1000;
    settings.fullscreen = 1;
    settings.volume = 7;
    config_edit_follow();
    EXPECT_EQ(settings_edit.xres, 1000);
    EXPECT_EQ(settings_edit.fullscreen, 1);
    EXPECT_EQ(settings_edit.volume, 3);
    EXPECT_STREQ(settings_edit.name, "Edited");
    EXPECT_TRUE(config_edit_pending());
    // An edit put back to the live value is no edit.
    settings_edit.volume = 7;
    strcpy(settings_edit.name, settings.name);
    EXPECT_FALSE(config_edit_pending());
    settings_edit.camera_fov = 90;
    // Index 2 is the field of view in the settings list, so this check depends on the order of
    // that list.
    EXPECT_TRUE(config_setting_changed(*list_get(&config_settings, 2)));
    // Drops the edit by copying the live value back, which is why the field of view returns to 70.
    config_edit_reset();
    EXPECT_FALSE(config_edit_pending());
    EXPECT_EQ(settings_edit.camera_fov, 70.0f);
}

TEST_F(ConfigTest, TeamChatIsABindingOfItsOwn) {
    load("[controls]\nchat_team = 85\n");
    const ConfigKeyPair* team = config_binding(ACTION_CHAT_TEAM);
    ASSERT_NE(team, nullptr);
    EXPECT_STREQ(team->name, "chat_team");
    EXPECT_STREQ(team->display, "Team chat");
    EXPECT_EQ(team->key, 85);
    EXPECT_EQ(team->def, 89); // Y
    // Y still answers the prompts, Z too.
    int actions[4];
    // Several actions may share a key, so the lookup fills an array and returns how many it found.
    // Team chat also defaults to 89, but the file moved it to 85, which leaves ACTION_YES alone on
    // the key.
    EXPECT_EQ(config_key_actions(89, actions, 4), 1);
    EXPECT_EQ(actions[0], ACTION_YES);
    EXPECT_EQ(config_binding(ACTION_YES)->key, 89);
    EXPECT_EQ(config_binding(12345), nullptr);
    // A file without it gets the default and a save adds it.
    load("");
    EXPECT_EQ(config_key(ACTION_CHAT_TEAM), 89);
    EXPECT_NE(saved().find("chat_team                      = 89\r\n"), std::string::npos);
}

// Entries are fetched by position, so adding or moving a setting means updating the indices and
// the count of 19 here.
TEST_F(ConfigTest, SettingDescriptionsAndFormatters) {
    load("");
    ASSERT_EQ(list_size(&config_settings), 19);
    const ConfigSetting* name = list_get(&config_settings, 0);
    EXPECT_STREQ(name->name, "Name");
    EXPECT_EQ(name->type, CONFIG_TYPE_STRING);
    EXPECT_EQ(name->max, 15);
    // Compares addresses, not text: the description must point into the working copy, so that
    // typing on the screen does not change the live name.
    EXPECT_EQ(name->value, settings_edit.name);
    const ConfigSetting* xres = list_get(&config_settings, 4);
    EXPECT_STREQ(xres->name, "Game width");
    ASSERT_EQ(xres->defaults_length, 7);
    EXPECT_EQ(xres->defaults[6], 3840);
    char text[32];
    // The callback writes the label for the value passed in, not for the current setting. 800 is
    // the built-in width and gets the "default: " prefix; 1024 does not.
    xres->label_callback(text, sizeof(text), 800);
    EXPECT_STREQ(text, "default: 800px");
    xres->label_callback(text, sizeof(text), 1024);
    EXPECT_STREQ(text, "1024px");
    const ConfigSetting* vsync = list_get(&config_settings, 6);
    // One number has three meanings: 0 is off, 1 is on, and a larger value such as 144 is a frame
    // rate limit.
    for (auto [value, expected] : {std::pair{0, "disabled"}, {1, "enabled"}, {144, "max 144 fps"}}) {
        vsync->label_callback(text, sizeof(text), value);
        EXPECT_STREQ(text, expected);
    }
    const ConfigSetting* samples = list_get(&config_settings, 8);
    samples->label_callback(text, sizeof(text), 0);
    EXPECT_STREQ(text, "No MSAA");
    samples->label_callback(text, sizeof(text), 4);
    EXPECT_STREQ(text, "4x MSAA");
    EXPECT_STREQ(list_get(&config_settings, 18)->name, "Show news");
}

TEST(FileLoad, AppendsZeroAndReportsSize) {
    char path[] = "/tmp/kestrava_file_XXXXXX";
    int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, "abc", 3), 3);
    close(fd);
    size_t size = 0;
    char* data = file_load(path, &size);
    // The size leaves out the added zero, which is there so that the data can be used as a C
    // string. The caller frees the buffer.
    EXPECT_EQ(size, 3u);
    EXPECT_STREQ(data, "abc");
    free(data);
    unlink(path);
    EXPECT_EQ(file_try_load("/nonexistent/kestrava"), nullptr);
}

TEST(FileLoad, OnlyRegularFilesAreRead) {
    char dir[] = "/tmp/kestrava_file_XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    std::string fifo = std::string(dir) + "/fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
    // A FIFO without a writer must not block the reader.
    for (const std::string& path : {std::string(dir), fifo, std::string("/dev/zero")})
        EXPECT_EQ(file_try_load(path.c_str()), nullptr) << path;
    unlink(fifo.c_str());
    rmdir(dir);
}

TEST(FileLoadDeathTest, MissingFileEndsTheProgram) {
    // The call runs in a child process, since it exits; the child must end with code 1 and its
    // error output must match the text. A directory is reported the same way as a missing file.
    EXPECT_EXIT(file_load("/nonexistent/config.ini"), ::testing::ExitedWithCode(1),
                "ERROR: failed to open '/nonexistent/config.ini', exiting");
    EXPECT_EXIT(file_load("/tmp"), ::testing::ExitedWithCode(1), "ERROR: failed to open '/tmp', exiting");
}

TEST_F(ConfigTest, TheNameIsUtf8AndCountsCharacters) {
    FILE* log = tmpfile();
    log_set_console(log);
    // Each row pairs a raw line with the name expected after the reload. In the third, 2 + 3 bytes
    // for the first two characters and 13 of the 14 letters a make 15 characters in 18 bytes. In
    // the last, the lone byte FC is not valid UTF-8 and is taken as Latin-1 ü, while 85 is a
    // control character there and becomes a question mark.
    struct Case {
        std::string line;
        const char* name;
    } cases[] = {
        {"name = Jürgen Ø", "Jürgen Ø"},
        {"name = ÄÖÜäöüßÄÖÜäöüßéx", "ÄÖÜäöüßÄÖÜäöüßé"},   // 15 letters, not 15 bytes
        {"name = Ж€" + std::string(14, 'a'), "Ж€aaaaaaaaaaaaa"}, // never half a letter
        {"name = J\xFCrgen \x85", "Jürgen ?"},            // an earlier version's Latin-1 byte
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        config_defaults(&settings);
        load("[client]\n" + c.line + "\n");
        EXPECT_STREQ(settings.name, c.name);
        // Written and read back as UTF-8.
        EXPECT_NE(saved().find(std::string("= ") + c.name + "\r\n"), std::string::npos);
        // Clears the name, so the second check proves that the saved bytes alone restore it.
        config_defaults(&settings);
        config_reload(path.c_str());
        EXPECT_STREQ(settings.name, c.name);
    }
    // A warning names an entry by its letters.
    load("[client]\nnäme\x01 = 1\n");
    std::string logged = read_all(log);
    log_set_console(nullptr);
    fclose(log);
    // The log keeps the letter ä whole and shows the control character as a question mark.
    EXPECT_NE(logged.find("config.ini entry \"näme?\" in [client] is ignored"), std::string::npos) << logged;
}
