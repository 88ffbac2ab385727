// The favourite and recent servers and their file, in a folder of the test's own.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "core/log.h"
#include "net/favourites.h"

namespace {

namespace fs = std::filesystem;

std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

void write_file(const fs::path& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary);
    out << text;
}

std::vector<std::string> addresses(const std::vector<SavedServer>& list) {
    std::vector<std::string> out;
    for (const SavedServer& s : list)
        out.push_back(s.address);
    return out;
}

class FavouritesFile : public ::testing::Test {
protected:
    fs::path dir, file, console_path;
    FILE* console = nullptr;

    void SetUp() override {
        char tmpl[] = "/tmp/kestrava_favourites_XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
        file = dir / "servers.ini";
        console_path = dir / "console.txt";
        console = fopen(console_path.c_str(), "w");
        log_set_console(console);
    }
    void TearDown() override {
        log_set_console(nullptr);
        fclose(console);
        fs::remove_all(dir);
    }
    std::string logged() {
        fflush(console);
        return read_file(console_path);
    }
    static size_t count(const std::string& text, const std::string& what) {
        size_t n = 0;
        for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
            n++;
        return n;
    }
};

TEST(FavouritesKey, EveryFormOfAnAddressIsOneServer) {
    struct Case {
        const char* address;
        const char* key; // nullptr: no address
    } cases[] = {
        {"vsk://127.0.0.1:32887", "vsk://127.0.0.1:32887"},
        {"127.0.0.1", "vsk://127.0.0.1:32887"},
        {"vsk://16777343:32887", "vsk://127.0.0.1:32887"}, // a LAN row's server number
        {"vsk://16777343", "vsk://127.0.0.1:32887"},
        {"  127.0.0.1:4000 ", "vsk://127.0.0.1:4000"},
        {"Example.LAN", "vsk://example.lan:32887"},
        {"localhost:1", "vsk://localhost:1"},
        {"vsk://localhost:1", nullptr}, // without a dot, a server number: none here
        {"ctf", nullptr},
        {"vsk://0:32887", nullptr},
        {"vsk://1.2.3.4:0", nullptr},
        {"", nullptr},
    };
    for (const Case& c : cases) {
        char key[48] = "unchanged";
        bool ok = favourites_key(c.address, key, sizeof(key));
        EXPECT_EQ(ok, c.key != nullptr) << c.address;
        if (c.key) {
            EXPECT_STREQ(key, c.key) << c.address;
        }
    }
}

TEST(FavouritesLists, FavouritesAreKeyedByAddressAndToggle) {
    SavedServers s;
    EXPECT_TRUE(favourites_toggle(&s, "vsk://127.0.0.1:32887", "Loopback"));
    // The same server by another name and form is the same favourite: starring it again unstars it.
    EXPECT_TRUE(favourites_toggle(&s, "vsk://10.0.0.2:1", "Loopback")); // same name, other server
    ASSERT_EQ(s.favourites.size(), 2u);
    EXPECT_NE(favourites_find(s.favourites, "vsk://16777343"), nullptr);
    EXPECT_EQ(favourites_find(s.favourites, "vsk://127.0.0.1:32888"), nullptr);
    EXPECT_FALSE(favourites_toggle(&s, "127.0.0.1", "Other name"));
    EXPECT_EQ(addresses(s.favourites), std::vector<std::string>{"vsk://10.0.0.2:1"});
    EXPECT_FALSE(favourites_toggle(&s, "not an address", "x"));
    EXPECT_EQ(s.favourites.size(), 1u);

    // Starred without a name (a typed join), it takes the one the recent list knows.
    ASSERT_TRUE(favourites_note_join(&s, "vsk://127.0.0.1:5", "Known", 100));
    EXPECT_TRUE(favourites_toggle(&s, "127.0.0.1:5", nullptr));
    EXPECT_STREQ(favourites_find(s.favourites, "127.0.0.1:5")->name, "Known");
}

TEST(FavouritesLists, RecentKeepsTheLastTwentyJoinsNewestFirstOncePerServer) {
    SavedServers s;
    for (int i = 0; i < 25; i++)
        ASSERT_TRUE(favourites_note_join(&s, ("vsk://127.0.0.1:" + std::to_string(1000 + i)).c_str(), "", 100 + i));
    ASSERT_EQ(s.recent.size(), (size_t)RECENT_MAX);
    EXPECT_STREQ(s.recent.front().address, "vsk://127.0.0.1:1024");
    EXPECT_STREQ(s.recent.back().address, "vsk://127.0.0.1:1005"); // 1000 to 1004 dropped
    // A server joined again moves to the front, by whichever form it was joined, and keeps
    // its name when the join gives none.
    ASSERT_TRUE(favourites_note_join(&s, "vsk://127.0.0.1:1010", "Ten", 200));
    ASSERT_TRUE(favourites_note_join(&s, "127.0.0.1:1010", nullptr, 300));
    EXPECT_EQ(s.recent.size(), (size_t)RECENT_MAX);
    EXPECT_STREQ(s.recent[0].address, "vsk://127.0.0.1:1010");
    EXPECT_STREQ(s.recent[0].name, "Ten");
    EXPECT_EQ(s.recent[0].joined, 300);
    EXPECT_STREQ(s.recent[1].address, "vsk://127.0.0.1:1024");
    EXPECT_EQ(std::count_if(s.recent.begin(), s.recent.end(),
                            [](const SavedServer& r) { return !strcmp(r.address, "vsk://127.0.0.1:1010"); }),
              1);
    EXPECT_FALSE(favourites_note_join(&s, "ctf", "x", 400));
}

TEST_F(FavouritesFile, RoundTripKeepsOrderNamesAndTimes) {
    SavedServers s;
    // Names as servers send them: what could be read as the file's own syntax, a line break,
    // UTF-8, one of 31 characters and one longer, cut at 31 characters.
    const char* names[] = {"Plain", "a = b [recent]", " ; lead", "two\nlines", "Grüße ☆", "", "é"};
    for (int i = 0; i < 7; i++)
        ASSERT_TRUE(favourites_toggle(&s, ("vsk://127.0.0.1:" + std::to_string(2000 + i)).c_str(), names[i]));
    ASSERT_TRUE(favourites_toggle(&s, "vsk://127.0.0.1:3000", "ééééééééééééééééééééééééééééééé"));
    ASSERT_TRUE(favourites_toggle(&s, "vsk://127.0.0.1:3001", "0123456789012345678901234567890é"));
    for (int i = 0; i < 3; i++)
        ASSERT_TRUE(favourites_note_join(&s, ("vsk://127.0.0.1:" + std::to_string(2000 + i)).c_str(), names[i],
                                         1700000000 + i));
    ASSERT_TRUE(favourites_save(file.c_str(), s));
    SavedServers back;
    ASSERT_TRUE(favourites_load(file.c_str(), &back));
    ASSERT_EQ(addresses(back.favourites), addresses(s.favourites));
    ASSERT_EQ(addresses(back.recent), addresses(s.recent));
    for (size_t i = 0; i < s.favourites.size(); i++)
        EXPECT_STREQ(back.favourites[i].name, s.favourites[i].name) << i;
    for (size_t i = 0; i < s.recent.size(); i++) {
        EXPECT_STREQ(back.recent[i].name, s.recent[i].name) << i;
        EXPECT_EQ(back.recent[i].joined, s.recent[i].joined) << i;
    }
    EXPECT_STREQ(back.favourites[3].name, "two lines");
    EXPECT_STREQ(back.favourites[2].name, "; lead");
    EXPECT_STREQ(back.favourites[7].name, "ééééééééééééééééééééééééééééééé");
    EXPECT_STREQ(back.favourites[8].name, "0123456789012345678901234567890"); // the 32nd character went
    EXPECT_EQ(logged(), "");
    // No file yet is no damage.
    SavedServers none;
    EXPECT_TRUE(favourites_load((dir / "missing.ini").c_str(), &none));
    EXPECT_TRUE(none.favourites.empty() && none.recent.empty());
}

TEST_F(FavouritesFile, ASaveReplacesTheFileWholeOrNotAtAll) {
    SavedServers old;
    favourites_toggle(&old, "vsk://127.0.0.1:1", "Old");
    ASSERT_TRUE(favourites_save(file.c_str(), old));
    std::string old_text = read_file(file);
    struct stat before;
    ASSERT_EQ(stat(file.c_str(), &before), 0);

    // A stale temporary file of a crash is neither read nor in the way.
    write_file(dir / "servers.ini.tmp", "[favourite]\naddress = vsk://127.0.0.1:9\nna");
    SavedServers big;
    for (int i = 0; i < FAVOURITES_MAX; i++)
        favourites_toggle(&big, ("vsk://127.0.0.1:" + std::to_string(10000 + i)).c_str(), "A server with a long name");
    ASSERT_TRUE(favourites_save(file.c_str(), big));
    struct stat after;
    ASSERT_EQ(stat(file.c_str(), &after), 0);
    // Renamed into place, not written over: a reader of the old file still had all of it.
    EXPECT_NE(before.st_ino, after.st_ino);
    EXPECT_FALSE(fs::exists(dir / "servers.ini.tmp"));
    SavedServers back;
    ASSERT_TRUE(favourites_load(file.c_str(), &back));
    EXPECT_EQ(back.favourites.size(), (size_t)FAVOURITES_MAX);

    // A write that stops half-way (the disk full: here a file size limit in a child) leaves
    // the old file as it was.
    ASSERT_TRUE(favourites_save(file.c_str(), old));
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        signal(SIGXFSZ, SIG_IGN);
        rlimit limit = {4096, 4096};
        setrlimit(RLIMIT_FSIZE, &limit);
        _exit(favourites_save(file.c_str(), big) ? 0 : 3);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 3) << "the write was not cut short";
    EXPECT_EQ(read_file(file), old_text);
    EXPECT_FALSE(fs::exists(dir / "servers.ini.tmp"));

    // No way to write the temporary file: the save fails and says so, the file stays.
    fs::create_directory(dir / "servers.ini.tmp");
    EXPECT_FALSE(favourites_save(file.c_str(), big));
    EXPECT_EQ(read_file(file), old_text);
    EXPECT_NE(logged().find("Cannot save the favourite and recent servers"), std::string::npos);
}

TEST_F(FavouritesFile, ADamagedFileIsReportedOnceAndSetAside) {
    const std::string good = "[favourite]\naddress = vsk://127.0.0.1:7\nname = Kept\n\n";
    struct Case {
        const char* what;
        std::string text;
        size_t favourites; // read before the damage
    } cases[] = {
        {"garbage", "\x89PNG\r\n\x1a\n\x01\x02 binary", 0},
        {"a zero byte", good + std::string("name = x\0y\n", 11), 0},
        {"a line without '='", good + "[recent]\naddress vsk://127.0.0.1:8\n", 1},
        {"an address that is none", good + "[favourite]\naddress = ctf\n", 1},
        {"a time that is no number", good + "[recent]\naddress = vsk://127.0.0.1:8\njoined = soon\n", 1},
        {"a setting before any section", "address = vsk://127.0.0.1:8\n" + good, 0},
        {"a server without an address", good + "[favourite]\nname = nobody\n[recent]\n", 1},
        {"a section cut short", good + "[favour", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove(dir / "servers.ini.bad");
        write_file(file, c.text);
        size_t lines_before = count(logged(), "is damaged");
        SavedServers s;
        EXPECT_FALSE(favourites_load(file.c_str(), &s));
        EXPECT_EQ(s.favourites.size(), c.favourites);
        EXPECT_FALSE(fs::exists(file));
        EXPECT_EQ(read_file(dir / "servers.ini.bad"), c.text);
        EXPECT_EQ(count(logged(), "is damaged"), lines_before + 1);
        // Set aside, it is not read (nor reported) again; the next save starts afresh.
        EXPECT_TRUE(favourites_load(file.c_str(), &s));
        EXPECT_EQ(count(logged(), "is damaged"), lines_before + 1);
    }

    // What a newer game may add is no damage, nor are line ends of another system or a
    // missing last line end; the recent list comes out newest first whatever the order.
    write_file(file, "; comment\r\n[window]\nsize = 3\n[favourite]\r\naddress = 127.0.0.1\r\nflag = blue\r\n"
                     "[recent]\naddress = vsk://127.0.0.1:2\njoined = 5\n[recent]\naddress = vsk://127.0.0.1:3\n"
                     "joined = 9\n[recent]\naddress = vsk://127.0.0.1:2\njoined = 1");
    SavedServers s;
    EXPECT_TRUE(favourites_load(file.c_str(), &s));
    EXPECT_EQ(addresses(s.favourites), std::vector<std::string>{"vsk://127.0.0.1:32887"});
    EXPECT_EQ(addresses(s.recent), (std::vector<std::string>{"vsk://127.0.0.1:3", "vsk://127.0.0.1:2"}));
    EXPECT_EQ(s.recent[1].joined, 5);
    EXPECT_TRUE(fs::exists(file));
}

TEST_F(FavouritesFile, TheStoreReadsItsFileOnceAndSavesEveryJoin) {
    fs::path old_cwd = fs::current_path();
    fs::current_path(dir);
    write_file(file, "[favourite]\naddress = vsk://127.0.0.1:7\nname = Starred\n");
    favourites_store_forget();
    EXPECT_EQ(favourites_store().favourites.size(), 1u);
    favourites_joined("vsk://127.0.0.1:7", nullptr);
    favourites_joined("no address", nullptr);
    SavedServers back;
    ASSERT_TRUE(favourites_load(file.c_str(), &back));
    ASSERT_EQ(back.recent.size(), 1u);
    EXPECT_STREQ(back.recent[0].name, "Starred");
    EXPECT_GT(back.recent[0].joined, 1700000000);
    favourites_store_forget();
    fs::current_path(old_cwd);
}

} // namespace
