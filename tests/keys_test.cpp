// Keys pressed in the real client's window (through the X test extension, on a display of
// the test's own) do their press-time work: screenshots and map saving.
#include "client_helpers.h"

#include <cstring>

#include "world/map.h"
#include "world/mapgen.h"

using namespace client_helpers;

namespace {

// A missing folder gives an empty list, so callers can ask before the client has created it. The
// order of the entries is unspecified.
std::vector<fs::path> files_in(const fs::path& dir) {
    std::vector<fs::path> out;
    if (fs::is_directory(dir))
        for (const auto& entry : fs::directory_iterator(dir))
            out.push_back(entry.path());
    return out;
}

// Tells only that a file exists, not that it has been written to its end.
bool wait_for_file(const fs::path& dir, double seconds) {
    for (double waited = 0; waited < seconds; waited += 0.05) {
        if (!files_in(dir).empty())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

} // namespace

TEST(KeysTest, ScreenshotAndMapSaveKeys) {
    if (shell("command -v Xvfb >/dev/null && command -v xdotool >/dev/null") != 0)
        GTEST_SKIP() << "needs Xvfb and xdotool";
    // Locals are destroyed in reverse order, so the client stops before the server, the game
    // folder and the display it uses.
    XServer x;
    ASSERT_FALSE(x.display.empty());
    GameFolder game;
    Server server;
    ClientProcess client(game.path, {server.address()}, {"DISPLAY=" + x.display});
    ASSERT_TRUE(client.wait_for("map data was", 30)) << client.output();
    ASSERT_TRUE(client.wait_for("successful", 30)) << client.output();

    const std::string xdo = "DISPLAY=" + x.display + " xdotool ";
    // The focus must be confirmed before the keys go out, or they could land elsewhere. F5 comes
    // before F9, so the screenshot message is expected by the time the map message appears.
    ASSERT_EQ(shell(xdo + "search --sync --name 'Kestrava v0.1.5' windowfocus --sync key F5 key F9"), 0);

    ASSERT_TRUE(wait_for_file(fs::path(game.path) / "screenshots", 10)) << client.output();
    ASSERT_TRUE(wait_for_file(fs::path(game.path) / "vxl", 10)) << client.output();
    // The message is awaited because the file may appear before it is complete, and it is read
    // back below.
    ASSERT_TRUE(client.wait_for("Saved map as vxl/", 10)) << client.output();
    EXPECT_NE(client.output().find("Saved screenshot as screenshots/"), std::string::npos) << client.output();

    fs::path shot = files_in(fs::path(game.path) / "screenshots")[0];
    EXPECT_EQ(shot.extension(), ".png");
    Image image;
    ASSERT_TRUE(image.load(shot.string()));
    EXPECT_EQ(image.width, 800u);
    EXPECT_EQ(image.height, 600u);
    EXPECT_EQ(image.at(0, 0)[3], 255); // alpha forced opaque

    // The saved map is the server's map: the same generator and seed.
    fs::path saved = files_in(fs::path(game.path) / "vxl")[0];
    EXPECT_EQ(saved.extension(), ".vxl");
    std::ifstream in(saved, std::ios::binary);
    // The extra parentheses keep this from being parsed as a function declaration.
    std::vector<uint8_t> data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    VoxelMap loaded = {}, expected = {};
    ASSERT_EQ(map_create(&loaded, 512, 512, 64, data.data(), (uint32_t)data.size()), 1);
    mapgen_generate(&expected, 512, 512, 64, 1);
    // One bit per voxel: 512 * 512 * 64 / 8 = 2097152 bytes. Colours are not compared.
    EXPECT_EQ(memcmp(loaded.solid_bits, expected.solid_bits, 512 * 512 * 64 / 8), 0);
    map_free(&loaded);
    map_free(&expected);
}
