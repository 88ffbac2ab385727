// The installed game: `cmake --install` into a staging folder (DESTDIR), then the installed
// client started as a desktop starts it, in an empty home folder, from a folder it must not
// write to, joining a loopback server given as a plain vsk:// link.
#include "client_helpers.h"

#include <cstring>
#include <memory>
#include <set>

using namespace client_helpers;

namespace {

// A fresh folder under /tmp, removed again at the end.
struct TempFolder {
    TempFolder() {
        char tmpl[] = "/tmp/kestrava_install_XXXXXX";
        if (mkdtemp(tmpl))
            path = tmpl;
    }
    ~TempFolder() {
        if (!path.empty())
            fs::remove_all(path);
    }
    std::string path;
};

// Every file and folder below root, as paths relative to it.
std::set<std::string> tree(const std::string& root) {
    std::set<std::string> out;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec))
        out.insert(fs::relative(it->path(), root).string());
    return out;
}

bool wait_for_file(const fs::path& dir, double seconds) {
    for (double waited = 0; waited < seconds; waited += 0.05) {
        std::error_code ec;
        if (fs::is_directory(dir, ec) && !fs::is_empty(dir, ec))
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

class InstallTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        stage_ = new TempFolder;
        std::string command = "DESTDIR='" + stage_->path + "' '" KESTRAVA_CMAKE "' --install '" KESTRAVA_BINARY_DIR
                              "' --prefix /usr > '" + stage_->path + "/install.txt' 2>&1";
        install_status_ = shell(command);
    }
    static void TearDownTestSuite() {
        delete stage_;
        stage_ = nullptr;
    }
    void SetUp() override {
        ASSERT_EQ(install_status_, 0) << read_file(stage_->path + "/install.txt");
        quiet_port_ = quiet_port(&quiet_);
        ASSERT_GT(quiet_port_, 0);
        fs::create_directories(home.path + "/home");
        fs::create_directories(home.path + "/start");
    }

    static std::string prefix() { return stage_->path + "/usr"; }
    std::string home_dir() const { return home.path + "/home"; }
    std::string start_dir() const { return home.path + "/start"; }

    // The installed client, run from the start folder with the home folder and no XDG
    // variables, as a desktop session without them starts it.
    ClientProcess* start_client(const std::vector<std::string>& args, std::vector<std::string> env) {
        // Nothing is asked of any server but the test's own.
        std::vector<std::string> all = {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME",
                                        "KESTRAVA_FRAMES", "KESTRAVA_SCREENSHOT", "HOME=" + home_dir(),
                                        "ALSOFT_DRIVERS=null",
                                        "KESTRAVA_CONFIG=discovery_address=127.0.0.1;discovery_ports=" +
                                            std::to_string(quiet_port_) +
                                            ";serverlist_url=http://127.0.0.1:9/serverlist.json;"
                                            "news_url=http://127.0.0.1:9"};
        all.insert(all.end(), env.begin(), env.end());
        client.reset(new ClientProcess(start_dir(), args, all, prefix() + "/bin/kestrava", home.path + "/output.txt"));
        return client.get();
    }
    std::string output() const { return client ? client->output() : ""; }

    // Waits for the client to end on its own; its exit status, or -1.
    int wait_exit(pid_t* pid, double seconds) {
        for (double waited = 0; waited < seconds; waited += 0.05) {
            int status = 0;
            if (waitpid(*pid, &status, WNOHANG) == *pid) {
                *pid = -1;
                return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        stop_process(pid);
        return -1;
    }

    void TearDown() override {
        if (quiet_ >= 0)
            close(quiet_);
    }

    TempFolder home;
    std::unique_ptr<ClientProcess> client;
    static TempFolder* stage_;
    static int install_status_;

private:
    int quiet_ = -1;
    int quiet_port_ = 0;
};

TempFolder* InstallTest::stage_ = nullptr;
int InstallTest::install_status_ = -1;

TEST_F(InstallTest, PutsEveryFileInItsPlace) {
    const std::string p = prefix();
    for (const char* file : {"bin/kestrava", "bin/kestrava-server", "share/kestrava/config.ini",
                             "share/kestrava/kv6/spade.kv6", "share/kestrava/wav/jump.wav",
                             "share/kestrava/png/ui/flags.png", "share/kestrava/png/news/join.png",
                             "share/applications/kestrava.desktop", "share/icons/hicolor/48x48/apps/kestrava.png",
                             "share/icons/hicolor/128x128/apps/kestrava.png",
                             "share/icons/hicolor/256x256/apps/kestrava.png", "share/metainfo/io.github.kestrava.Kestrava.metainfo.xml",
                             "share/man/man6/kestrava.6.gz", "share/man/man6/kestrava-server.6.gz",
                             "share/doc/kestrava/copyright"})
        EXPECT_TRUE(fs::is_regular_file(p + "/" + file)) << file;
    // The fonts stay in their Debian packages; what a run of the build's game folder leaves
    // there is no part of the game.
    for (const char* absent : {"share/kestrava/fonts", "share/kestrava/logs", "share/kestrava/cache",
                               "share/kestrava/kestrava", "share/kestrava/vxl", "share/kestrava/screenshots"})
        EXPECT_FALSE(fs::exists(p + "/" + absent)) << absent;
    for (int size : {48, 128, 256}) {
        Image icon;
        std::string s = std::to_string(size);
        ASSERT_TRUE(icon.load(p + "/share/icons/hicolor/" + s + "x" + s + "/apps/kestrava.png")) << s;
        EXPECT_EQ(icon.width, (unsigned)size);
        EXPECT_EQ(icon.height, (unsigned)size);
    }
    const std::string desktop = read_file(p + "/share/applications/kestrava.desktop");
    EXPECT_NE(desktop.find("\nExec=kestrava %u\n"), std::string::npos) << desktop;
    EXPECT_NE(desktop.find("\nMimeType=x-scheme-handler/vsk;\n"), std::string::npos) << desktop;
    EXPECT_EQ(read_file(p + "/share/kestrava/config.ini"), read_file(KESTRAVA_SOURCE_DIR "/data/config.ini"));
}

// --version answers before anything is made: no folder, no log, no window (there is no display).
TEST_F(InstallTest, VersionPrintsTheOneVersionAndMakesNothing) {
    for (const char* program : {"kestrava", "kestrava-server"}) {
        RunResult r = run_client(start_dir(), "--version",
                                 "env -u DISPLAY -u XDG_CONFIG_HOME -u XDG_DATA_HOME -u XDG_CACHE_HOME "
                                 "-u XDG_STATE_HOME HOME='" + home_dir() + "'",
                                 prefix() + "/bin/" + program);
        EXPECT_EQ(r.exit_code, 0) << program << r.output;
        EXPECT_EQ(r.output, std::string("kestrava ") + KESTRAVA_VERSION + "\n") << program;
    }
    EXPECT_TRUE(tree(home_dir()).empty());
    EXPECT_TRUE(tree(start_dir()).empty());
}

// The whole first start: the settings made from the installed default, the plain link
// joined, a screenshot and a saved map in the player's data folder, the log in the state
// folder, and nothing in the folder the game was started from or anywhere else at home.
TEST_F(InstallTest, FirstStartJoinsALinkAndKeepsFilesInTheXdgFolders) {
    if (shell("command -v Xvfb >/dev/null && command -v xdotool >/dev/null") != 0)
        GTEST_SKIP() << "needs Xvfb and xdotool";
    XServer x;
    ASSERT_FALSE(x.display.empty());
    Server server;
    const std::string link = "vsk://127.0.0.1:" + std::to_string(server.port);
    ClientProcess* client = start_client({link}, {"DISPLAY=" + x.display});
    ASSERT_TRUE(client->wait_for("Connection to " + link + " successful", 30)) << output();
    ASSERT_TRUE(client->wait_for("map data was", 30)) << output();

    const std::string data = home_dir() + "/.local/share/kestrava";
    const std::string xdo = "DISPLAY=" + x.display + " xdotool ";
    ASSERT_EQ(shell(xdo + "search --sync --name 'Kestrava v" KESTRAVA_VERSION "' windowfocus --sync key F5 key F9"), 0);
    ASSERT_TRUE(wait_for_file(data + "/screenshots", 10)) << output();
    ASSERT_TRUE(wait_for_file(data + "/vxl", 10)) << output();
    ASSERT_TRUE(client->wait_for("Saved map as " + data + "/vxl/", 10)) << output();
    EXPECT_NE(output().find("Saved screenshot as " + data + "/screenshots/"), std::string::npos) << output();

    // Leave for the browser (Esc, Y), then quit (Esc, Enter): the game ends on its own.
    ASSERT_EQ(shell(xdo + "key Escape"), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    ASSERT_EQ(shell(xdo + "key y"), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    ASSERT_EQ(shell(xdo + "key Escape"), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    ASSERT_EQ(shell(xdo + "key Return"), 0);
    EXPECT_EQ(wait_exit(&client->pid, 20), 0) << output();
    EXPECT_NE(output().find("Quit from the server browser"), std::string::npos) << output();

    EXPECT_TRUE(tree(start_dir()).empty()) << "written into the start folder: " << *tree(start_dir()).begin();
    EXPECT_EQ(read_file(home_dir() + "/.config/kestrava/config.ini"), read_file(prefix() + "/share/kestrava/config.ini"));
    EXPECT_TRUE(fs::is_directory(home_dir() + "/.cache/kestrava"));
    bool logged = false;
    for (const auto& e : fs::directory_iterator(home_dir() + "/.local/state/kestrava/logs"))
        logged = logged || read_file(e.path().string()).find("Connection to " + link + " successful") != std::string::npos;
    EXPECT_TRUE(logged) << "no log in " << home_dir() << "/.local/state/kestrava/logs";
    // Everything else at home is the OpenGL driver's shader cache.
    const std::set<std::string> parents = {".config", ".local", ".local/share", ".local/state", ".cache"};
    for (const std::string& entry : tree(home_dir())) {
        bool ours = parents.count(entry) > 0;
        for (const std::string root : {".config/kestrava", ".local/share/kestrava", ".local/state/kestrava",
                                       ".cache/kestrava", ".cache/mesa_shader_cache"})
            ours = ours || entry == root || entry.rfind(root + "/", 0) == 0;
        EXPECT_TRUE(ours) << entry;
    }
}

// An older version's settings file: its values stay, the settings it lacks come in with the
// installed defaults, and a second start changes nothing more.
TEST_F(InstallTest, OlderSettingsFileGainsTheNewKeysAndKeepsItsValues) {
    if (shell("command -v Xvfb >/dev/null") != 0)
        GTEST_SKIP() << "needs Xvfb";
    XServer x;
    ASSERT_FALSE(x.display.empty());
    const std::string config = home_dir() + "/.config/kestrava/config.ini";
    fs::create_directories(home_dir() + "/.config/kestrava");
    std::ofstream(config) << "[client]\r\nname = Veteran\r\nxres = 640\r\nyres = 480\r\nwindowed = 1\r\n"
                             "[controls]\r\nreload = 71\r\n[mine]\r\nkept = yes\r\n";
    for (int run = 0; run < 2; run++) {
        ClientProcess* client = start_client({}, {"DISPLAY=" + x.display, "KESTRAVA_FRAMES=3"});
        ASSERT_EQ(wait_exit(&client->pid, 60), 0) << output();
        if (run == 0)
            EXPECT_NE(output().find("settings of " + prefix() + "/share/kestrava/config.ini added to " + config),
                      std::string::npos)
                << output();
        else
            EXPECT_EQ(output().find("settings of "), std::string::npos) << output();
    }
    const std::string text = read_file(config);
    for (const char* kept : {"Veteran", "= 640\r\n", "= 480\r\n", "reload", "= 71\r\n", "[mine]\r\n", "kept"})
        EXPECT_NE(text.find(kept), std::string::npos) << kept << "\n" << text;
    for (const char* added : {"\r\nchat_shadow", "\r\ndiscovery_ports                = 32882-32891\r\n",
                              "\r\nmouse_sensitivity              = 5.000000\r\n"})
        EXPECT_NE(text.find(added), std::string::npos) << added << "\n" << text;
    // One header a section: the new keys joined the sections they belong to.
    for (const char* header : {"[client]", "[controls]"})
        EXPECT_EQ(text.find(header, text.find(header) + 1), std::string::npos) << header << "\n" << text;
    EXPECT_TRUE(tree(start_dir()).empty());
}

} // namespace
