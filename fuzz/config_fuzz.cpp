// config.ini as read at start-up, and the same entries given for one run (KESTRAVA_CONFIG):
// every setting ends within its range and every text inside its field.
#include <cmath>

#include "core/config.h"
#include "fuzz_support.h"

namespace {

// Checks the three globals that reading a config fills: settings, the key bindings in config_keys
// and the raw entries in config_file. The first condition that fails aborts the process, so the
// input that led there is kept.
void check_settings() {
    const Settings& s = settings;
    FUZZ_REQUIRE(fuzz_terminated(s.name, sizeof(s.name)));
    FUZZ_REQUIRE(fuzz_terminated(s.serverlist_url, sizeof(s.serverlist_url)));
    FUZZ_REQUIRE(fuzz_terminated(s.news_url, sizeof(s.news_url)));
    FUZZ_REQUIRE(fuzz_terminated(s.download_url, sizeof(s.download_url)));
    FUZZ_REQUIRE(fuzz_terminated(s.discovery_address, sizeof(s.discovery_address)));
    // The chained comparisons bound both ports and also fail a reversed range, such as first 200
    // with last 100.
    FUZZ_REQUIRE(s.discovery_port_first >= 1 && s.discovery_port_first <= s.discovery_port_last &&
                 s.discovery_port_last <= 65535);
    FUZZ_REQUIRE(std::isfinite(s.mouse_sensitivity) && s.mouse_sensitivity >= CONFIG_SENSITIVITY_MIN &&
                 s.mouse_sensitivity <= CONFIG_SENSITIVITY_MAX);
    FUZZ_REQUIRE(std::isfinite(s.camera_fov) && s.camera_fov >= 70 && s.camera_fov <= 100);
    FUZZ_REQUIRE(std::isfinite(s.render_distance));
    FUZZ_REQUIRE(s.volume >= 0 && s.volume <= 10);
    FUZZ_REQUIRE(s.vsync >= 0 && s.vsync <= CONFIG_FRAME_CAP_MAX);
    FUZZ_REQUIRE(s.multisamples >= 0 && s.multisamples <= 16);
    FUZZ_REQUIRE(s.xres >= 0 && s.yres >= 0);
    for (int i = 0; i < config_keys.count; i++) {
        const ConfigKeyPair& k = config_keys.data[i];
        FUZZ_REQUIRE(fuzz_terminated(k.name, sizeof(k.name)));
        // Action 0 fails too: a stored binding must name an action from 1 to ACTION_COUNT - 1.
        FUZZ_REQUIRE(k.action > 0 && k.action < ACTION_COUNT);
    }
    for (int i = 0; i < config_file.count; i++) {
        const ConfigFileEntry& e = config_file.data[i];
        FUZZ_REQUIRE(fuzz_terminated(e.section, sizeof(e.section)));
        FUZZ_REQUIRE(fuzz_terminated(e.name, sizeof(e.name)));
        FUZZ_REQUIRE(fuzz_terminated(e.value, sizeof(e.value)));
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz_quiet_log();
    fuzz_enter_temp_folder();
    // The path is relative, so this has to follow the move into the temp folder. Each input
    // reloads this file.
    FILE* f = fopen("config.ini", "w");
    fputs("[client]\nname = Deuce\n", f);
    fclose(f);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The first byte holds the mode, so one byte alone is valid and means an empty text.
    if (size < 1 || size > CONFIG_FILE_MAX)
        return 0;
    // The settings are global and outlive a call; starting from the defaults and the same file
    // keeps a result from depending on earlier inputs.
    config_defaults(&settings);
    config_reload("config.ini");
    FuzzBlock text(data + 1, size - 1);
    // Bit 0 picks the route and bit 1 adds a save: 3 overrides and saves, 0 only parses. The save
    // goes to saved.ini, leaving config.ini as it was for the next input.
    if (data[0] & 1) {
        std::string entries((const char*)data + 1, size - 1); // the variable is a C string
        config_override(entries.c_str());
    } else {
        // The block has no terminating NUL, so the parser must stop at the given size.
        config_parse((const char*)text.bytes, text.size);
    }
    check_settings();
    // What was read is written back as the game does on "Apply changes".
    if (data[0] & 2)
        FUZZ_REQUIRE(config_save("saved.ini"));
    return 0;
}
