// The folders of src/ are layers: a file includes only its own folder and the folders before
// it in this order. Within a folder, some files keep an order of their own (the server's
// parts, the physics below the camera). Reads every source file's includes.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <string>
#include <vector>

namespace {

// The position is the rank, from core at 0 to app at 7; a new folder under src/ needs a place here
// or the scan fails.
const std::vector<std::string> LAYERS = {"core", "world", "audio", "game", "net", "render", "ui", "app"};

// Gives -1 for a folder that is in no layer, which callers must tell apart from rank 0.
int layer_rank(const std::string& folder) {
    for (size_t i = 0; i < LAYERS.size(); i++)
        if (LAYERS[i] == folder)
            return (int)i;
    return -1;
}

struct Include {
    std::string file;
    int line;
    std::string target;
};

std::vector<Include> project_includes(const std::filesystem::path& file) {
    // Only quoted includes match, so system headers in angle brackets are left out, as are lines
    // that start with //. The backslash before the last quote keeps a parenthesis and quote from
    // ending the raw string early. Group 1 is the path.
    static const std::regex quoted(R"(^\s*#\s*include\s*"([^"]+)\")");
    std::vector<Include> out;
    std::ifstream in(file);
    std::string text;
    for (int line = 1; std::getline(in, text); line++) {
        std::smatch m;
        if (std::regex_search(text, m, quoted))
            out.push_back({file.string(), line, m[1]});
    }
    return out;
}

// Every include of a file in folder `from` that goes against the order, as "file:line -> target".
std::vector<std::string> violations(const std::string& from, const std::vector<Include>& includes) {
    std::vector<std::string> out;
    // An unknown folder has rank -1, so each include of a known layer from it counts as a later
    // one.
    const int rank = layer_rank(from);
    for (const Include& inc : includes) {
        const std::string where = inc.file + ":" + std::to_string(inc.line) + " -> " + inc.target;
        // Checked first, so that a climbing path gets its own advice rather than being called "not
        // a layer".
        if (inc.target.find("..") != std::string::npos) {
            out.push_back(where + " (name the layer instead of climbing out of the folder)");
            continue;
        }
        const size_t slash = inc.target.find('/');
        if (slash == std::string::npos)
            continue; // beside the file: same folder
        // Only the first part of the path decides, so deeper folders belong to the layer they lie
        // in: "tools/raster.h" gives "tools", which has no rank.
        const int target_rank = layer_rank(inc.target.substr(0, slash));
        if (target_rank < 0)
            out.push_back(where + " (not a layer)");
        else if (target_rank > rank)
            out.push_back(where + " (a later layer)");
    }
    return out;
}

TEST(Layers, EverySourceIncludesOnlyItsOwnOrEarlierLayers) {
    const std::filesystem::path src = std::filesystem::path(KESTRAVA_SOURCE_DIR) / "src";
    ASSERT_TRUE(std::filesystem::is_directory(src));
    std::vector<std::string> found;
    int files = 0;
    for (const auto& folder : std::filesystem::directory_iterator(src)) {
        // Files directly in src/ belong to no folder and are not checked.
        if (!folder.is_directory())
            continue;
        const std::string name = folder.path().filename().string();
        EXPECT_GE(layer_rank(name), 0) << "src/" << name << " is in no layer: place it in the order";
        // Subfolders are searched too and judged by the name of their top folder.
        for (const auto& entry : std::filesystem::recursive_directory_iterator(folder.path())) {
            const std::string ext = entry.path().extension().string();
            if (ext != ".cpp" && ext != ".h")
                continue;
            files++;
            for (const std::string& v : violations(name, project_includes(entry.path())))
                found.push_back(v);
        }
    }
    // A scan that found next to nothing would pass without checking anything, so a minimum number
    // of files is required.
    EXPECT_GT(files, 50);
    std::string report = "includes against the layer order";
    for (const std::string& layer : LAYERS)
        report += " " + layer;
    // All violations go into one message, so a single run shows the full list.
    for (const std::string& v : found)
        report += "\n  " + v;
    EXPECT_TRUE(found.empty()) << report;
}

// Files of one folder in a declared order: a file includes only files before it (a source
// its own header, which stands just before it). With every set, each source and header of
// the folder has to be placed, so that a new one is given its place.
struct FileOrder {
    std::string folder; // below the source tree
    std::vector<std::string> files;
    bool every;
};

const std::vector<FileOrder> FILE_ORDERS = {
    // The shared records and sends, then the parts that use them, the connections on top.
    {"server",
     {"server.h", "server_local.h", "server_local.cpp", "chat.h", "chat.cpp", "path.h", "path.cpp", "terrain.h", "terrain.cpp",
      "combat.h", "combat.cpp", "match.h", "match.cpp", "bot.h", "bot.cpp", "discovery.h", "discovery.cpp",
      "http.h", "http.cpp", "server.cpp", "main.cpp"},
     true},
    // The camera places itself by the physics; the physics knows nothing of the camera.
    {"src/game", {"physics.h", "physics.cpp", "camera.h", "camera.cpp"}, false},
};

int file_rank(const FileOrder& order, const std::string& name) {
    for (size_t i = 0; i < order.files.size(); i++)
        if (order.files[i] == name)
            return (int)i;
    return -1;
}

// An include of the folder's own files as the file in it: "game/camera.h" or "camera.h"
// from src/game; empty for anything else.
std::string own_file(const std::string& folder, const std::string& target) {
    const std::string last = std::filesystem::path(folder).filename().string();
    if (target.rfind(last + "/", 0) == 0)
        return target.substr(last.size() + 1);
    return target.find('/') == std::string::npos ? target : "";
}

// Every include of the file that goes against the folder's order, as "file:line -> target".
std::vector<std::string> order_violations(const FileOrder& order, const std::string& file,
                                          const std::vector<Include>& includes) {
    std::vector<std::string> out;
    const int rank = file_rank(order, file);
    if (rank < 0)
        return out;
    for (const Include& inc : includes) {
        const int target = file_rank(order, own_file(order.folder, inc.target));
        if (target >= rank)
            out.push_back(inc.file + ":" + std::to_string(inc.line) + " -> " + inc.target + " (not before " + file + ")");
    }
    return out;
}

TEST(Layers, FilesWithinAFolderIncludeOnlyTheFilesBeforeThem) {
    for (const FileOrder& order : FILE_ORDERS) {
        const std::filesystem::path folder = std::filesystem::path(KESTRAVA_SOURCE_DIR) / order.folder;
        ASSERT_TRUE(std::filesystem::is_directory(folder)) << order.folder;
        std::set<std::string> present;
        std::vector<std::string> found;
        for (const auto& entry : std::filesystem::directory_iterator(folder)) {
            const std::string ext = entry.path().extension().string();
            if (ext != ".cpp" && ext != ".h")
                continue;
            const std::string name = entry.path().filename().string();
            present.insert(name);
            if (order.every) {
                EXPECT_GE(file_rank(order, name), 0) << order.folder << "/" << name << " is in no place: put it in the order";
            }
            for (const std::string& v : order_violations(order, name, project_includes(entry.path())))
                found.push_back(v);
        }
        for (const std::string& name : order.files)
            EXPECT_TRUE(present.count(name)) << order.folder << "/" << name << " is ordered but gone";
        std::string report = "includes against the order of " + order.folder + ":";
        for (const std::string& name : order.files)
            report += " " + name;
        for (const std::string& v : found)
            report += "\n  " + v;
        EXPECT_TRUE(found.empty()) << report;
    }
}

// The functions server.h declares at the top level (defined by server.cpp, the top part).
std::vector<std::string> declared_functions(const std::filesystem::path& header) {
    static const std::regex declaration(R"(^[A-Za-z][\w:<>,&\* ]*[ \*&](\w+)\()");
    std::vector<std::string> out;
    std::ifstream in(header);
    std::string text;
    while (std::getline(in, text)) {
        std::smatch m;
        if (std::regex_search(text, m, declaration))
            out.push_back(m[1]);
    }
    return out;
}

// The parts below the connections reach the server's public face through nothing: what
// they share is in server_local, and a call into server.cpp would go up the order.
TEST(Layers, TheServersPartsCallNothingOfTheServersPublicFace) {
    const std::filesystem::path folder = std::filesystem::path(KESTRAVA_SOURCE_DIR) / "server";
    const std::vector<std::string> api = declared_functions(folder / "server.h");
    ASSERT_GT(api.size(), 20u);
    std::vector<std::regex> calls;
    for (const std::string& name : api)
        calls.emplace_back("\\b" + name + "\\s*\\(");
    const FileOrder& order = FILE_ORDERS[0];
    const int top = file_rank(order, "server.cpp");
    std::vector<std::string> found;
    for (int i = 1; i < top; i++) {
        std::ifstream in(folder / order.files[(size_t)i]);
        std::string text;
        for (int line = 1; std::getline(in, text); line++) {
            text = text.substr(0, text.find("//"));
            for (size_t k = 0; k < api.size(); k++)
                if (std::regex_search(text, calls[k]))
                    found.push_back(order.files[(size_t)i] + ":" + std::to_string(line) + " calls " + api[k]);
        }
    }
    std::string report = "calls into server.cpp from below it";
    for (const std::string& v : found)
        report += "\n  " + v;
    EXPECT_TRUE(found.empty()) << report;
}

// The order checker: what it refuses and what it lets through.
TEST(Layers, TheFileOrderCheckerTellsEarlierFromLaterFiles) {
    const FileOrder order = {"src/game", {"physics.h", "physics.cpp", "camera.h", "camera.cpp"}, false};
    struct Case {
        const char* file;
        const char* target;
        bool allowed;
    } cases[] = {
        {"camera.cpp", "game/physics.h", true}, {"camera.cpp", "game/camera.h", true},
        {"camera.cpp", "physics.h", true},      {"physics.cpp", "game/camera.h", false},
        {"physics.cpp", "camera.h", false},     {"physics.h", "game/physics.h", false},
        {"physics.cpp", "game/player.h", true}, {"player.cpp", "game/camera.h", true},
        {"physics.cpp", "render/camera.h", true},
    };
    for (const Case& c : cases) {
        const std::vector<Include> includes = {{c.file, 1, c.target}};
        EXPECT_EQ(order_violations(order, c.file, includes).empty(), c.allowed) << c.file << " -> " << c.target;
    }
}

// The checker itself: the cases it must refuse and the ones it must let through.
TEST(Layers, TheCheckerTellsEarlierFromLaterLayers) {
    struct Case {
        const char* folder;
        const char* target;
        bool allowed;
    } cases[] = {
        {"game", "core/log.h", true},     {"game", "audio/sound.h", true}, {"game", "game/player.h", true},
        {"game", "net/network.h", false}, {"game", "ui/hud.h", false},     {"world", "render/texture.h", false},
        {"net", "game/player.h", true},   {"ui", "app/window.h", false},   {"app", "ui/hud.h", true},
        {"core", "chunk.h", true},        {"ui", "../app/window.h", false}, {"game", "tools/raster.h", false},
        {"ui", "game/tool.h", true},      {"game", "ui/commands.h", false},
    };
    for (const Case& c : cases) {
        const std::vector<Include> includes = {{"x.cpp", 1, c.target}};
        EXPECT_EQ(violations(c.folder, includes).empty(), c.allowed) << c.folder << " -> " << c.target;
    }
}

} // namespace
