// Entry point and the one main loop: start-up in a fixed order, then per frame the
// simulation steps, drawing, network service, buffer swap and input, and the frame cap.

#include <GL/glew.h>
#include <GLFW/glfw3.h>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <thread>

#include "audio/sound_al.h"
#include "world/block.h"
#include "game/camera.h"
#include "world/chunk.h"
#include "core/clock.h"
#include "core/config.h"
#include "core/file.h"
#include "core/memory.h"
#include "core/paths.h"
#include "game/debris.h"
#include "game/game_state.h"
#include "game/grenade.h"
#include "game/particle.h"
#include "game/physics.h"
#include "game/tool.h"
#include "game/tracer.h"
#include "game/chat.h"
#include "ui/font.h"
#include "ui/commands.h"
#include "ui/hud.h"
#include "ui/hud_serverlist.h"
#include "ui/hud_state.h"
#include "ui/menus.h"
#include "app/debug_scene.h"
#include "app/keys.h"
#include "app/replay_app.h"
#include "world/map.h"
#include "net/favourites.h"
#include "net/map_download.h"
#include "core/matrix.h"
#include "render/model.h"
#include "render/player_render.h"
#include "world/tesselator.h"
#include "render/texture.h"
#include "core/log.h"
#include "net/network.h"
#include "net/ping.h"
#include "net/serverlist.h"
#include "net/web.h"
#include "game/player.h"
#include "core/timestep.h"
#include "ui/ui.h"
#include "app/window.h"
#include "render/world.h"

int main_fps = 0;

namespace {

// Test and debugging aids, read from the environment so they stay out of the player's
// way. KESTRAVA_FRAMES=n: once n frames have passed with no map transfer and no chunk
// work arriving, the framebuffer is written to KESTRAVA_SCREENSHOT (when set) and the
// window closes. KESTRAVA_CAMERA="x,y,z,yaw,pitch" pins the camera there.
// KESTRAVA_FRAME_STATS=n logs the frame times of every n seconds while the game runs.
struct DebugOptions {
    long frames = -1;
    long settled = 0;
    double settled_since = 0; // time of the first settled frame, for the frame-time figure
    double last_frame = 0;    // end of the frame before, for the frame times
    FrameTimes settled_times;
    double stats_period = 0;  // KESTRAVA_FRAME_STATS: seconds between frame-time lines
    double stats_since = 0;
    double stats_last_frame = 0;
    FrameTimes stats_times;
    const char* screenshot = nullptr;
    const char* hud_boxes = nullptr; // KESTRAVA_HUD_BOXES: where the last frame's HUD boxes go
};
DebugOptions debug;

void debug_read_options() {
    if (const char* frames = getenv("KESTRAVA_FRAMES"))
        debug.frames = strtol(frames, nullptr, 10);
    if (const char* stats = getenv("KESTRAVA_FRAME_STATS")) {
        char* end;
        double period = strtod(stats, &end);
        if (end != stats && !*end && period > 0 && period <= 86400)
            debug.stats_period = period;
        else
            log_error("KESTRAVA_FRAME_STATS: cannot read '%s'", stats);
    }
    if (const char* warm = getenv("KESTRAVA_WARM_UP"))
        world_warm_up = !strcmp(warm, "never") ? WORLD_WARM_UP_NEVER
                        : !strcmp(warm, "every") ? WORLD_WARM_UP_EVERY_FRAME : WORLD_WARM_UP_AS_NEEDED;
    debug.screenshot = getenv("KESTRAVA_SCREENSHOT");
    debug.hud_boxes = getenv("KESTRAVA_HUD_BOXES");
    hud_boxes_recording = debug.hud_boxes != nullptr;
    if (const char* camera = getenv("KESTRAVA_CAMERA")) {
        float v[5];
        if (sscanf(camera, "%f,%f,%f,%f,%f", &v[0], &v[1], &v[2], &v[3], &v[4]) == 5) {
            camera_pinned = true;
            camera_mode = CAMERA_SPECTATOR;
            camera_x = v[0];
            camera_y = v[1];
            camera_z = v[2];
            camera_yaw = v[3];
            camera_pitch = v[4];
        }
    }
}

// One line a box: x, y of its top-left corner (y up), width, height, then what it is.
void debug_write_hud_boxes(const char* path) {
    FILE* f = fopen(path, "w");
    if (!f) {
        log_error("could not write %s", path);
        return;
    }
    const HudBox* boxes;
    int n = hud_boxes(&boxes);
    for (int i = 0; i < n; i++) {
        char what[sizeof(boxes[i].what)];
        snprintf(what, sizeof(what), "%s", boxes[i].what);
        for (char* c = what; *c; c++)
            if ((unsigned char)*c < 32 || *c == 127) // the text is UTF-8: only controls go
                *c = '?';
        fprintf(f, "%.2f %.2f %.2f %.2f %s\n", boxes[i].x, boxes[i].y, boxes[i].w, boxes[i].h, what);
    }
    fclose(f);
}

// Every stats_period seconds, a line of the frame times since the last one.
void debug_frame_stats(double now) {
    if (debug.stats_period <= 0)
        return;
    if (debug.stats_since == 0) {
        debug.stats_since = now;
    } else {
        frame_times_add(&debug.stats_times, now - debug.stats_last_frame);
        if (now - debug.stats_since >= debug.stats_period) {
            char text[160];
            frame_summary_text(frame_times_summary(&debug.stats_times), text, sizeof(text));
            log_info("frame times of the last %.1f s: %zu frames, %s", now - debug.stats_since,
                     debug.stats_times.seconds.size(), text);
            debug.stats_times.seconds.clear();
            debug.stats_since = now;
        }
    }
    debug.stats_last_frame = now;
}

void debug_frame_done(bool chunks_arrived) {
    const double now = glfwGetTime();
    debug_frame_stats(now);
    if (debug.frames < 0)
        return;
    bool settled = !map_download.loading && !chunks_arrived && channel_size(&chunk_work_channel) == 0 &&
                   chunk_jobs_running == 0;
    // Staged edits keep chunks arriving: once they have begun every frame counts.
    if (debug_scene_editing())
        settled = true;
    debug.settled = settled ? debug.settled + 1 : 0;
    if (debug.settled == 1) {
        debug.settled_since = now;
        debug.settled_times.seconds.clear();
        debug_scene_edits_begin();
    } else if (debug.settled > 1) {
        frame_times_add(&debug.settled_times, now - debug.last_frame);
    }
    debug.last_frame = now;
    if (debug.settled < debug.frames)
        return;
    if (debug.frames > 1) {
        char text[160];
        frame_summary_text(frame_times_summary(&debug.settled_times), text, sizeof(text));
        log_info("%ld frames in %.3f s (%s)", debug.frames - 1, now - debug.settled_since, text);
    }
    if (debug.screenshot && !keys_save_screenshot(debug.screenshot))
        log_error("could not write %s", debug.screenshot);
    if (debug.hud_boxes)
        debug_write_hud_boxes(debug.hud_boxes);
    window_close();
}

void main_init() {
    glEnable(GL_DEPTH_TEST);
    glEnable(GL_CULL_FACE);
    glCullFace(GL_BACK);
    glFrontFace(GL_CCW);
    glHint(GL_PERSPECTIVE_CORRECTION_HINT, GL_NICEST);
    glClearDepth(1.0);
    glDepthFunc(GL_LEQUAL);
    glShadeModel(GL_SMOOTH);
    glDisable(GL_FOG);

    map_create(&map_world, 512, 512, 64, nullptr, 0);
    block_init();
    gl_modern = tesselator_gl_is_modern((const char*)glGetString(GL_VERSION));
    world_init();
    font_init();
    font_gl_install();
    font_reset_hook = font_reset; // the window rebakes the fonts when its size changes
    player_name_text = [](const char* name) {
        font_select(FONT_FIXEDSYS);
        font_render(-font_length(64, name) / 2, 0, 64, name);
    };

    particle_init();
    player_init_all();
    game_state_init();
    grenade_init();
    tracer_init();
    debris_init();
    tool_init();

    if (!network_init())
        log_error("Could not start the network transport");
    web_init();
    snprintf(ping_options.discovery_address, sizeof(ping_options.discovery_address), "%s",
             settings.discovery_address);
    ping_options.lan_port_first = settings.discovery_port_first;
    ping_options.lan_port_count = settings.discovery_port_last - settings.discovery_port_first + 1;
    if (!network_offline && ping_init())
        ping_start();
    serverlist_hooks.news_texture = [](int width, int height, uint8_t* pixels) {
        auto* texture = static_cast<Texture*>(checked_calloc(1, sizeof(Texture)));
        texture_create(texture, width, height, pixels);
        texture_filter_linear(texture);
        return texture;
    };
    clock_source = window_time;
    network_hooks.time = window_time;
    network_hooks.center_message = center_message_show;
    network_hooks.disconnected = [](const char* reason) { hud_change(&hud_serverlist); };
    network_hooks.chunk_rebuild_all = chunk_rebuild_all;
    network_hooks.chunk_queue_flush = chunk_queue_flush;
    network_hooks.connect_waiting = chunk_upload_results;
    network_hooks.map_started = [] { camera_mode = CAMERA_OVERVIEW; };

    kv6_load_all();
    config_save_hook = kv6_rebuild_all;
    texture_init();
    sound_init();
    camera_sound_follow();

    hud_init();
    commands_hooks.cursor_capture = window_cursor_capture;
    commands_hooks.cursor_captured = window_cursor_captured;
    commands_hooks.clipboard = window_clipboard;
    menu_hooks.set_title = window_set_title;
    menu_hooks.key_name = window_key_name;
    menu_hooks.samples_hint = window_samples_hint;
    menu_hooks.set_size = window_set_size;
    menu_hooks.apply_swap_interval = window_apply_swap_interval;
    menu_hooks.place = window_place;
    browser_hooks.quit = window_close;
    // Playback fetches no server list: the browser is not shown.
    hud_change(network_offline ? &hud_ingame : &hud_serverlist);

    chunk_init();
    chunk_start_workers();
}

// An installed game: the settings this version brings join the player's file with the
// installed defaults, the player's own values kept.
void main_merge_default_config() {
    const std::string from = paths_default_config_file();
    size_t size = 0;
    char* text = file_try_load(from.c_str(), &size);
    if (!text)
        return;
    int added = config_merge_missing(text, size);
    free(text);
    if (added > 0 && config_save())
        log_info("%i settings of %s added to %s", added, from.c_str(), paths_config_file().c_str());
}

void main_exit() {
    // The network host and the toolkit belong to the main thread, which may still be using
    // them when another thread ends the process.
    if (!log_on_main_thread())
        return;
    ping_stop();
    network_disconnect();
    glfwTerminate();
}

// One fixed 1/60 s step of the players and grenades.
void main_fixed_step() {
    physics_step_players();
    grenade_update();
}

// One update step of everything else that moves, dt seconds long.
void main_update_step(double dt) {
    player_smooth_orientations((float)dt);
    camera_update((float)dt);
    tracer_update((float)dt);
    particle_update((float)dt);
    debris_take_collapsed();
    debris_update((float)dt);
}

// Returns whether chunk meshes arrived this frame.
bool main_draw_frame() {
    bool chunks_arrived = false;
    if (hud_active->render_world) {
        glEnable(GL_DEPTH_TEST);
        chunks_arrived = channel_size(&chunk_result_channel) > 0;
        chunk_upload_results();
        float clear[4];
        world_clear_color(clear);
        glClearColor(clear[0], clear[1], clear[2], clear[3]);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);

        matrix_perspective(camera_field_of_view(), (float)settings.xres / (float)settings.yres, 0.1f,
                           settings.render_distance + 64);
        matrix_upload_projection();
        camera_view();
        matrix_identity(matrix_model);
        matrix_upload();
        frustum_extract();
        // During a map transfer nothing of the world is drawn.
        if (!map_download.loading) {
            debug_scene_apply();
            debug_scene_edit_step();
            world_pass_begin();
            // The other players first, handed to the rasteriser to fill while the terrain
            // is binned. They are opaque, so the order changes no pixel; smooth fog sets up
            // the fog they are drawn in only after the terrain, so it keeps the old order.
            const bool players_first = !settings.smooth_fog;
            if (players_first) {
                players_render();
                world_flush();
            }
            world_render();
            if (camera_mode == CAMERA_FIRST_PERSON)
                tool_update_local();
            world_render_build_target();
            if (hud_active->render_local_player && debug_scene_view_model_shown()) {
                debug_scene_view_model_begin();
                player_render_local();
            }
            if (!players_first)
                players_render();
            for (int id = 0; id < PLAYERS_MAX; id++)
                tool_update_player(id);
            world_render_debris();
            world_pass_end();
        }
    } else {
        glClearColor(0.04f, 0.05f, 0.07f, 1);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    }
    // The world fills while the overlays are drawn.
    if (hud_active->render_world)
        world_flush();
    if (hud_active->render_3d)
        hud_active->render_3d();

    glDisable(GL_DEPTH_TEST);
    glDisable(GL_MULTISAMPLE);
    matrix_ortho(0, (float)settings.xres, 0, (float)settings.yres, -1, 1);
    matrix_upload_projection();
    matrix_identity(matrix_view);
    matrix_identity(matrix_model);
    matrix_upload();
    hud_render_2d(settings.xres, settings.yres);
    if (settings.multisamples > 0)
        glEnable(GL_MULTISAMPLE);
    return chunks_arrived;
}

void sleep_seconds(double seconds) {
    struct timespec ts;
    ts.tv_sec = (time_t)seconds;
    ts.tv_nsec = (long)((seconds - (double)ts.tv_sec) * 1e9);
    nanosleep(&ts, nullptr);
}

int main_loop() {
    double last_frame_time = 0;
    Timestep timestep;
    for (;;) {
        if (window_should_close())
            return 0;

        double now = window_time();
        double dt = now - last_frame_time;
        last_frame_time = window_time();

        if (hud_active->render_world) {
            TimestepPlan plan = timestep_advance(&timestep, dt);
            for (int i = 0; i < plan.fixed_steps; i++)
                main_fixed_step();
            for (int i = 0; i < plan.update_steps; i++)
                main_update_step(plan.update_length);
        }

        bool chunks_arrived = main_draw_frame();

        sound_update();
        network_update();
        serverlist_connect_poll();

        debug_frame_done(chunks_arrived);
        glfwSwapBuffers(window_handle);
        window_poll_events();

        double sleep = timestep_cap_sleep(settings.vsync, window_time() - last_frame_time);
        if (sleep > 0)
            sleep_seconds(sleep);

        main_fps = dt > 0 ? (int)(1.0 / dt) : 0;
    }
}

} // namespace

int main(int argc, char** argv) {
    memory_keep_freed();
    // Only argv[1] is looked at. It is answered before anything is created, so --help and a
    // malformed address need no game folder, config.ini or display.
    const char* address = nullptr;
    const char* replay_file = nullptr;
    if (int status = replay_app_command_line(argc, argv, &replay_file); status >= 0)
        return status;
    if (argc > 1 && !replay_file) {
        if (!strcmp(argv[1], "--help")) {
            log_info("Usage: client                     [server browser]");
            log_info("       client -vsk://<ip>:<port>  [custom address]");
            log_info("       client --replay FILE       [play a recording]");
            log_info("       client --replay-info FILE  [a recording's facts as JSON]");
            return 0;
        }
        if (!strcmp(argv[1], "--version")) {
            printf("kestrava %s\n", KESTRAVA_VERSION);
            return 0;
        }
        // A link as the desktop hands it over is taken whole; otherwise the first character
        // is dropped whatever it is (normally '-'), and an empty argument has none to drop.
        address = !strncmp(argv[1], "vsk://", 6) ? argv[1] : argv[1][0] ? argv[1] + 1 : nullptr;
        char host[NETWORK_HOST_LENGTH + 1];
        int port;
        if (!address || !network_parse_address(address, host, &port)) {
            log_error("Error: Connection failed (use --help for instructions)");
            return 1;
        }
    }

    config_defaults(&settings);

    paths_init();
    const std::string unmade = paths_prepare();

    log_set_threshold(LOG_INFO);
    // A server repeating a bad message must not fill the disk.
    log_set_rate_limit(true);
    time_t now = time(nullptr);
    struct tm local;
    localtime_r(&now, &local);
    char log_name[32];
    strftime(log_name, sizeof(log_name), "%m-%d-%Y.log", &local);
    log_open_file((paths.logs + log_name).c_str());
    srand((unsigned)now);

    log_info("Game started!");
    if (!unmade.empty())
        log_error("could not create the folder %s", unmade.c_str());
    config_reload(paths_config_file().c_str());
    if (paths.layout == PATHS_INSTALLED) {
        log_info("data from %s, settings in %s, files in %s, maps downloaded to %s, logs in %s", paths.data.c_str(),
                 paths.config.c_str(), paths.user_data.c_str(), paths.cache.c_str(), paths.logs.c_str());
        main_merge_default_config();
    }
    if (const char* overrides = getenv("KESTRAVA_CONFIG"))
        config_override(overrides);
    debug_read_options();
    debug_scene_read();

    glfwWindowHint(GLFW_VISIBLE, GLFW_FALSE);
    glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 1);
    glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 1);
    window_install_error_callback();

    if (!glfwInit()) {
        log_fatal("GLFW3 init failed");
        exit(1);
    }

    if (settings.multisamples > 0)
        glfwWindowHint(GLFW_SAMPLES, settings.multisamples);

    // X keeps window sizes in 16 bits: a wider request wraps around (65536 becomes 0 and
    // ends the process with an X error). No display or driver offers more than this.
    const int largest = 16384;
    const int asked_width = settings.xres, asked_height = settings.yres;
    settings.xres = std::clamp(settings.xres, 1, largest);
    settings.yres = std::clamp(settings.yres, 1, largest);
    GLFWmonitor* monitor = glfwGetPrimaryMonitor();
    GLFWwindow* window = glfwCreateWindow(settings.xres, settings.yres, "Kestrava v" KESTRAVA_VERSION,
                                          settings.fullscreen ? monitor : nullptr, nullptr);
    if (!window) {
        log_fatal("Could not open window");
        glfwTerminate();
        exit(1);
    }

    // The window system may grant less than was asked (X keeps sizes in 16 bits): every
    // buffer and every layout is sized from the framebuffer actually made.
    int width = 0, height = 0;
    glfwGetFramebufferSize(window, &width, &height);
    if (width > 0 && height > 0 && (width != asked_width || height != asked_height)) {
        log_warn("Window opened at %ix%i pixels instead of %ix%i", width, height, asked_width, asked_height);
        settings.xres = width;
        settings.yres = height;
    }

    if (const GLFWvidmode* mode = monitor ? glfwGetVideoMode(monitor) : nullptr)
        glfwSetWindowPos(window, (int)((mode->width - settings.xres) * 0.5f),
                         (int)((mode->height - settings.yres) * 0.5f));
    glfwShowWindow(window);
    glfwMakeContextCurrent(window);

    window_install_callbacks(window);

    if (glewInit() != GLEW_OK)
        log_error("Could not load extended OpenGL functions!");

    log_info("Vendor: %s", (const char*)glGetString(GL_VENDOR));
    log_info("Renderer: %s", (const char*)glGetString(GL_RENDERER));
    log_info("Version: %s", (const char*)glGetString(GL_VERSION));

    if (settings.multisamples > 0) {
        glEnable(GL_MULTISAMPLE);
        log_info("MSAAx%i on", settings.multisamples);
    }

    while (glGetError() != GL_NO_ERROR) {
    }

    main_init();
    atexit(main_exit);

    window_apply_swap_interval();

    // Test aid: KESTRAVA_MENU=settings or controls starts on that menu screen.
    if (const char* menu = getenv("KESTRAVA_MENU")) {
        if (!strcmp(menu, "settings"))
            hud_change(&hud_settings);
        else if (!strcmp(menu, "controls"))
            hud_change(&hud_controls);
    }

    if (replay_file && !replay_app_start(replay_file))
        exit(1);
    if (address) {
        if (!network_connect(address)) {
            log_error("Error: Connection failed (use --help for instructions)");
            exit(1);
        }
        log_info("Connection to %s successful", address);
        favourites_joined(address, nullptr);
        hud_change(&hud_ingame);
    }

    return main_loop();
}
