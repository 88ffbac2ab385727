// The folders of src/ are layers: a file includes only its own folder and the folders before
// it in this order. Reads every source file's includes.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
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
    };
    for (const Case& c : cases) {
        // The include is made up, so the rule is tested without reading a file. For "ui" and
        // "app/window.h", rank 7 is above 6 and one violation is expected.
        const std::vector<Include> includes = {{"x.cpp", 1, c.target}};
        EXPECT_EQ(violations(c.folder, includes).empty(), c.allowed) << c.folder << " -> " << c.target;
    }
}

} // namespace
