// Opening web pages: which URLs are handed on, and that the opener gets one argument with
// no shell between (a stand-in opener on PATH records what it was given).
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "core/url_open.h"

namespace fs = std::filesystem;

namespace {

// Runs a table of addresses straight through url_open_allowed, then has url_open start a scripted
// xdg-open and compares what that script was given. The fixture must put the script on PATH before
// url_open runs, because the opener is looked up there. The script is a separate process, so its
// answer comes back through a file that received polls for. Each spawn test gets a fresh
// directory, so it cannot read an answer left by an earlier one.
TEST(UrlOpen, OnlyWebAddressesAreAllowed) {
    struct Case {
        const char* url;
        bool allowed;
    } cases[] = {
        {"http://127.0.0.1:32886/download", true},
        {"https://example.invalid/news?id=3&x=$(id)", true},
        {"http://a", true},
        {"file:///etc/passwd", false},
        {"javascript:alert(1)", false},
        {"-http://127.0.0.1/", false},
        {"--help", false},
        {"vsk://127.0.0.1:32887", false},
        {"HTTP://127.0.0.1/", false},
        {"http://", false},
        {"http:///etc/passwd", false},
        {"http://127.0.0.1/a b", false},
        {"http://127.0.0.1/\n--new-window", false},
        {"http://127.0.0.1/\x01", false},
        {"http://127.0.0.1/\x7f", false},
        {"", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(url_open_allowed(c.url), c.allowed) << c.url;
    EXPECT_FALSE(url_open_allowed(nullptr));
    // The prefix is 17 characters, so this address is exactly URL_OPEN_MAX long and still
    // accepted; one character more is refused.
    std::string longest = "http://127.0.0.1/" + std::string(URL_OPEN_MAX - 17, 'a');
    EXPECT_TRUE(url_open_allowed(longest.c_str()));
    EXPECT_FALSE(url_open_allowed((longest + "a").c_str()));
}

class UrlOpenSpawn : public ::testing::Test {
protected:
    fs::path dir;
    std::string old_path;

    void SetUp() override {
        char tmpl[] = "/tmp/kestrava_opener_XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
        // Writes its argument count and each argument on a line of its own.
        std::ofstream script(dir / "xdg-open");
        // The list goes to args.tmp and is renamed to args only when complete, so a poll that
        // finds args never reads half an answer.
        script << "#!/bin/sh\n{ echo \"$#\"; for a in \"$@\"; do printf '%s\\n' \"$a\"; done; } > '"
               << (dir / "args.tmp").string() << "'\nmv '" << (dir / "args.tmp").string() << "' '"
               << (dir / "args").string() << "'\n";
        // Flushes the script and gives up the write handle before it is run; Linux refuses to
        // execute a file that is open for writing.
        script.close();
        fs::permissions(dir / "xdg-open", fs::perms::owner_all);
        old_path = getenv("PATH") ? getenv("PATH") : "";
        // Prepended rather than replaced, so the script can still find mv on the old path.
        setenv("PATH", (dir.string() + ":" + old_path).c_str(), 1);
    }

    void TearDown() override {
        setenv("PATH", old_path.c_str(), 1);
        fs::remove_all(dir);
    }

    // What the opener received, once it has written it (empty after the wait).
    std::string received(double seconds) {
        for (double waited = 0; waited < seconds; waited += 0.02) {
            if (fs::exists(dir / "args")) {
                std::ifstream in(dir / "args");
                std::stringstream s;
                s << in.rdbuf();
                return s.str();
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return "";
    }
};

TEST_F(UrlOpenSpawn, ShellCharactersArriveAsOneInertArgument) {
    fs::path marker = dir / "pwned";
    // ${IFS} takes the place of spaces, which the address check refuses; a shell would expand it
    // and create the marker.
    std::string url = "http://127.0.0.1/a;touch${IFS}" + marker.string() + "&$(touch${IFS}" + marker.string() +
                      ")|`touch${IFS}" + marker.string() + "`'\"";
    ASSERT_TRUE(url_open(url.c_str()));
    EXPECT_EQ(received(10), "1\n" + url + "\n");
    EXPECT_FALSE(fs::exists(marker));
}

TEST_F(UrlOpenSpawn, RefusedAddressesStartNothing) {
    for (const char* url : {"file:///etc/passwd", "javascript:alert(1)", "-http://x/", "http://x/ --y"})
        EXPECT_FALSE(url_open(url)) << url;
    // An allowed one afterwards is the only one the opener ever sees.
    ASSERT_TRUE(url_open("https://127.0.0.1/ok"));
    EXPECT_EQ(received(10), "1\nhttps://127.0.0.1/ok\n");
}

TEST_F(UrlOpenSpawn, AMissingOpenerIsReported) {
    // With this directory as the whole PATH, an xdg-open installed on the machine cannot be found
    // instead.
    setenv("PATH", dir.string().c_str(), 1);
    fs::remove(dir / "xdg-open");
    EXPECT_FALSE(url_open("http://127.0.0.1/"));
}

} // namespace
