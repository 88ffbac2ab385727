#include "ui/hud.h"

#include <GL/glew.h>
#include <cstdlib>
#include <cstring>

#include "core/clock.h"
#include "core/config.h"
#include "core/input.h"
#include "game/game_state.h"
#include "net/map_download.h"
#include "ui/hud_scene.h"
#include "ui/hud_serverlist.h"
#include "ui/hud_replays.h"
#include "ui/hud_settings.h"
#include "ui/menus.h"
#include "game/camera.h"
#include "ui/commands.h"
#include "core/log.h"
#include "net/network.h"
#include "net/serverlist.h"
#include "render/texture.h"
#include "ui/hud_state.h"
#include "ui/overlay_3d.h"
#include "ui/ui.h"

namespace {

// The menus' background: the pattern tiled once per 512 pixels, drifting diagonally by one
// tile every 32 seconds.
void menu_background(int width, int height) {
    float t = clock_now() / 32.0f;
    glColor4f(0.5f, 0.5f, 0.5f, 1);
    texture_draw_sector(&texture_ui_bg, 0, (float)height, (float)width, (float)height, t, t, (float)width / 512.0f,
                        (float)height / 512.0f);
}

void serverlist_render(UiContext* ui, float scalex, float scaley) {
    menu_background(settings.xres, settings.yres);
    hud_serverlist_build(ui, settings.xres, settings.yres, clock_now());
    serverlist_poll();
}

// The browser's pictures: the common icons, the join, reload and star icons, the news tiles.
Texture* serverlist_icon(int icon_id, bool* square) {
    switch (icon_id) {
    case 16: *square = true; return &texture_ui_join;
    case 17: *square = true; return &texture_ui_reload;
    case SERVERLIST_ICON_STAR: *square = true; return &texture_ui_star;
    case SERVERLIST_ICON_STAR_EMPTY: *square = true; return &texture_ui_star_empty;
    default: break;
    }
    if (icon_id >= 32 && icon_id < 32 + news_count && icon_id - 32 < NEWS_MAX)
        return news_items[icon_id - 32].texture;
    return hud_common_icon(icon_id, square);
}

void settings_render(UiContext* ui, float scalex, float scaley) {
    menu_background(settings.xres, settings.yres);
    hud_settings_build(ui, settings.xres, settings.yres);
}

void controls_render(UiContext* ui, float scalex, float scaley) {
    menu_background(settings.xres, settings.yres);
    hud_controls_build(ui, settings.xres, settings.yres);
}

void replays_render(UiContext* ui, float scalex, float scaley) {
    menu_background(settings.xres, settings.yres);
    hud_replays_build(ui, settings.xres, settings.yres);
}

void ingame_init() {
    commands_init();
}

void ingame_render_2d(UiContext* ui, float scalex, float scaley) {
    // The state message opens the team menu from the network service.
    commands_cursor_sync();
    // Test aid (ui/hud_scene.h): a fixed scene once the match state is in.
    static const char* scene = getenv("KESTRAVA_HUD_SCENE");
    if (scene && !map_download.loading && game_state.team_1.name[0]) {
        if (!strcmp(scene, "download")) {
            // The download screen of a transfer 40 % through, for this pass only: the frame
            // counter of the screenshot aid waits for a finished transfer.
            MapDownload saved = map_download;
            map_download.loading = true;
            map_download.size_received = 600 * 1024;
            map_download.expected_size = 1536 * 1024;
            hud_ingame_render_2d(ui, scalex, scaley);
            map_download = saved;
            return;
        }
        hud_scene_apply(scene, clock_now());
    }
    hud_ingame_render_2d(ui, scalex, scaley);
}

} // namespace

Hud hud_ingame = {
    ingame_init, overlay_3d_render, ingame_render_2d, commands_keyboard, commands_mouse_move, commands_mouse_button,
    commands_scroll, nullptr, nullptr,
    true, false, nullptr,
};

Hud hud_serverlist = {
    hud_serverlist_enter, nullptr, serverlist_render, nullptr, nullptr, nullptr, nullptr, nullptr, serverlist_icon,
    false, false, nullptr,
};

Hud hud_settings = {
    hud_settings_enter, nullptr, settings_render, nullptr, nullptr, nullptr, nullptr, nullptr, hud_common_icon,
    false, false, nullptr,
};

Hud hud_controls = {
    hud_controls_enter, nullptr, controls_render, controls_keyboard, nullptr, nullptr, nullptr, nullptr,
    hud_common_icon, false, false, nullptr,
};

Hud hud_replays = {
    hud_replays_enter, nullptr, replays_render, nullptr, nullptr, nullptr, nullptr, nullptr, hud_common_icon,
    false, false, nullptr,
};

Hud* hud_active = &hud_serverlist;

void hud_init() {
    // The connection is dropped here rather than by the browser's activation, which also
    // follows a server's disconnect from inside the network service.
    commands_hooks.leave_game = [] {
        network_disconnect();
        hud_change(&hud_serverlist);
    };
    menu_hooks.play = [] { hud_change(&hud_ingame); };
    menu_hooks.change_tab = [](int tab) {
        Hud* screens[] = {&hud_serverlist, &hud_settings, &hud_controls, &hud_replays};
        hud_change(screens[tab]);
    };
    Hud* menus[] = {&hud_serverlist, &hud_settings, &hud_controls, &hud_replays};
    for (Hud* screen : menus)
        screen->ui = static_cast<UiContext*>(checked_calloc(1, sizeof(UiContext)));
}

void hud_change(Hud* screen) {
    input_release_toggles();
    hud_active = screen;
    if (screen->ui)
        hud_ui_reset(screen->ui);
    if (screen->init)
        screen->init();
}
