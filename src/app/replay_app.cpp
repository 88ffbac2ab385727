#include "app/replay_app.h"

#include <GL/glew.h>
#include <GLFW/glfw3.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "app/window.h"
#include "core/config.h"
#include "core/input.h"
#include "core/log.h"
#include "game/camera.h"
#include "game/chat.h"
#include "game/game_state.h"
#include "game/player.h"
#include "net/map_download.h"
#include "net/network.h"
#include "net/recording.h"
#include "net/replay.h"
#include "render/texture.h"
#include "ui/font.h"
#include "ui/hud.h"
#include "ui/hud_layout.h"
#include "ui/hud_replays.h"
#include "ui/hud_state.h"

namespace {

// Whom the viewer watches: the recorder's own view, another player's, or a free flight.
enum ViewKind {
    VIEW_RECORDER,
    VIEW_PLAYER,
    VIEW_FREE,
};
struct Viewer {
    int kind = VIEW_RECORDER;
    int player = 0;
    std::vector<ReplayMark> marks;
    bool from_browser = false; // Esc goes back to the Replays tab rather than out of the game
};
Viewer viewer;

Hud hud_replay;

int replay_info(const char* path) {
    Recording r;
    std::string error;
    if (!recording_load(path, &r, &error)) {
        fprintf(stderr, "%s: %s\n", path, error.c_str());
        return 1;
    }
    if (r.blocks == 0 && r.end != RECORDING_COMPLETE) {
        fprintf(stderr, "%s: damaged before its first block: %s\n", path, r.message.c_str());
        return 1;
    }
    printf("%s\n", recording_info_json(r, recording_summarise(r)).c_str());
    return 0;
}

// The handlers move the camera as in live play (a spawn, a death); the viewer's choice stays.
void keep_view() {
    selection_state = SELECTION_NONE;
    if (camera_pinned || map_download.loading)
        return;
    if (viewer.kind == VIEW_FREE) {
        camera_mode = CAMERA_SPECTATOR;
        camera_follow_eyes = false;
        return;
    }
    camera_mode = CAMERA_SPECTATOR;
    camera_follow_eyes = true;
    camera_follow_id = viewer.kind == VIEW_RECORDER ? local_player_id : viewer.player;
}

// The n-th player on a team (1 on) in slot order other than the recorder, or -1.
int nth_player(int n) {
    for (int id = 0; id < PLAYERS_MAX; id++) {
        const Player& p = players[id];
        if (id != local_player_id && p.connected && (p.team == TEAM_1 || p.team == TEAM_2) && --n == 0)
            return id;
    }
    return -1;
}

void seek_to(double seconds) {
    double ms = replay_seek(seconds);
    keep_view();
    log_info("Replay at %.1f s (seek took %.1f ms)", replay_position(), ms);
}

void seek_by(double seconds) {
    seek_to(replay_position() + seconds);
}

// Back to the Replays tab, the world emptied as at start-up.
void leave_to_browser() {
    replay_close();
    replay_reset_world();
    replay_after_apply = nullptr;
    camera_follow_anyone = false;
    camera_follow_eyes = false;
    camera_mode = CAMERA_OVERVIEW;
    viewer = Viewer{};
    hud_change(&hud_replays);
}

void toggle_free_camera() {
    // The free camera starts where the view was, looking the same way.
    if (viewer.kind != VIEW_FREE && !camera_pinned) {
        const Player& p = players[viewer.kind == VIEW_RECORDER ? local_player_id : viewer.player];
        const float* o = p.orientation_smooth;
        float len = std::sqrt(o[0] * o[0] + o[1] * o[1] + o[2] * o[2]);
        if (len > 0.01f && p.alive) {
            camera_yaw = std::atan2(o[0], o[2]);
            if (camera_yaw < 0)
                camera_yaw += 6.283f;
            camera_pitch = std::clamp(std::acos(std::clamp(o[1] / len, -1.0f, 1.0f)), 0.005f, 3.14f);
            // A few steps behind, so that the player is in view rather than around the camera.
            camera_x -= 3 * o[0] / len;
            camera_y -= 3 * o[1] / len;
            camera_z -= 3 * o[2] / len;
        }
    }
    viewer.kind = viewer.kind == VIEW_FREE ? VIEW_RECORDER : VIEW_FREE;
    keep_view();
}

// Playback's own actions (bound in Controls, group "Replay"), then the fixed keys: the digits
// follow a player, Esc leaves.
void replay_keyboard(int action_id, int action, int ctrl, int key) {
    if (action == 0)
        return;
    const bool press = action == 1;
    const bool shift = glfwGetKey(window_handle, GLFW_KEY_LEFT_SHIFT) == GLFW_PRESS ||
                       glfwGetKey(window_handle, GLFW_KEY_RIGHT_SHIFT) == GLFW_PRESS;
    int actions[8];
    int n = config_key_actions(key, actions, 8);
    switch (action_id) {
    case ACTION_REPLAY_PAUSE:
        // The free camera must not rise as with the jump key that may share this key.
        for (int i = 0; i < n; i++)
            input_key_set(actions[i], false);
        if (press)
            replay_toggle_pause();
        return;
    case ACTION_REPLAY_BACK:
        seek_by(shift ? -60 : -10);
        return;
    case ACTION_REPLAY_FORWARD:
        seek_by(shift ? 60 : 10);
        return;
    case ACTION_REPLAY_SLOWER:
    case ACTION_REPLAY_FASTER:
        if (press)
            replay_speed_step(action_id == ACTION_REPLAY_FASTER ? 1 : -1);
        return;
    case ACTION_REPLAY_FREE_CAMERA:
        if (press)
            toggle_free_camera();
        return;
    default:
        break;
    }
    // A key with several bindings is heard once for each: the fixed keys act on the first.
    if (!press || (n > 0 && action_id != actions[0]))
        return;
    if (key == GLFW_KEY_ESCAPE) {
        if (viewer.from_browser)
            leave_to_browser();
        else
            window_close();
    } else if (key == GLFW_KEY_0) {
        viewer.kind = VIEW_RECORDER;
        keep_view();
    } else if (key >= GLFW_KEY_1 && key <= GLFW_KEY_9) {
        int id = nth_player(key - GLFW_KEY_0);
        if (id >= 0) {
            viewer.kind = VIEW_PLAYER;
            viewer.player = id;
            keep_view();
        }
    }
}

// With the scores held: a click on a name follows that player, one on the timeline seeks there.
void replay_mouse_button(double x, double y, int button, int released, int ctrl) {
    int width = 0, height = 0;
    window_framebuffer_size(&width, &height);
    if (button != 0 || released || width <= 0 || replay_length() <= 0)
        return;
    const float s = height / 600.0f;
    if (y < height - 14 * s) {
        int id = input_key_down(ACTION_VIEW_SCORE) ? hud_score_entry_at((float)x, (float)y, (float)width, (float)height) : -1;
        if (id >= 0 && (players[id].team == TEAM_1 || players[id].team == TEAM_2)) {
            viewer.kind = id == local_player_id ? VIEW_RECORDER : VIEW_PLAYER;
            viewer.player = id;
            keep_view();
        }
        return;
    }
    seek_to(replay_length() * std::clamp(x / width, 0.0, 1.0));
}

void replay_render_2d(UiContext* ui, float scalex, float scaley) {
    // The cursor is free while the scores are held, for clicking a name or the timeline, and
    // captured for looking around otherwise.
    const bool free = input_key_down(ACTION_VIEW_SCORE);
    if (free == window_cursor_captured())
        window_cursor_capture(!free);
    hud_ingame_render_2d(ui, scalex, scaley);
    // The in-game pass decides each frame whether the recorder's own body is drawn.
    hud_replay.render_local_player = hud_ingame.render_local_player;
    const float W = (float)settings.xres, H = (float)settings.yres, s = H / 600.0f;
    // The timeline along the bottom: played part, then a mark for every kill and capture.
    const double length = replay_length();
    const float bar = 6 * s;
    glDisable(GL_TEXTURE_2D);
    glColor4f(0, 0, 0, 0.6f);
    texture_draw_empty(0, bar, W, bar);
    glColor3f(0.9f, 0.9f, 0.9f);
    if (length > 0)
        texture_draw_empty(0, bar, (float)(W * replay_position() / length), bar);
    for (const ReplayMark& m : viewer.marks) {
        if (length <= 0)
            break;
        if (m.kind == REPLAY_MARK_KILL)
            glColor3f(1, 0.2f, 0.2f);
        else
            glColor3f(1, 0.85f, 0.1f);
        texture_draw_empty((float)(W * m.seconds / length) - s, bar + 3 * s, 2 * s, bar + 3 * s);
    }
    char line[320];
    const char* who = viewer.kind == VIEW_FREE ? "free camera" : viewer.kind == VIEW_RECORDER ? "recorder" : "";
    char name[48];
    if (viewer.kind == VIEW_PLAYER)
        snprintf(name, sizeof(name), "%s", players[viewer.player].name);
    // The keys as bound.
    char keys[6][32];
    const int actions[6] = {ACTION_REPLAY_PAUSE, ACTION_REPLAY_BACK, ACTION_REPLAY_FORWARD,
                            ACTION_REPLAY_SLOWER, ACTION_REPLAY_FASTER, ACTION_REPLAY_FREE_CAMERA};
    for (int i = 0; i < 6; i++)
        window_key_name(config_key(actions[i]), keys[i], sizeof(keys[i]));
    snprintf(line, sizeof(line),
             "%d:%02d / %d:%02d  x%g%s  %s   %s pause  %s/%s 10 s (Shift 60 s)  %s %s speed  %s free  0-9 follow  Esc leave",
             (int)replay_position() / 60, (int)replay_position() % 60, (int)length / 60, (int)length % 60,
             replay_speed(), replay.paused ? "  paused" : "", viewer.kind == VIEW_PLAYER ? name : who, keys[0],
             keys[1], keys[2], keys[3], keys[4], keys[5]);
    glEnable(GL_TEXTURE_2D);
    glColor3f(1, 1, 1);
    font_select(FONT_FIXEDSYS);
    // Under the top line of the HUD, clear of its counters and the chat at the bottom.
    font_render(4 * s, H - 24 * s, 10 * s, line);
    if (!replay.stopped.empty()) {
        glColor3f(1, 0.2f, 0.2f);
        font_render(4 * s, H - 36 * s, 10 * s, replay.stopped.c_str());
    }
}

bool start_playback(const char* path, bool from_browser) {
    std::string error;
    if (!replay_open(path, &error)) {
        log_error("Cannot play %s: %s", path, error.c_str());
        return false;
    }
    viewer = Viewer{};
    viewer.from_browser = from_browser;
    viewer.marks = replay_marks(replay.recording);
    camera_follow_anyone = true;
    replay_after_apply = keep_view;
    hud_replay = hud_ingame;
    hud_replay.input_keyboard = replay_keyboard;
    hud_replay.input_mouse_button = replay_mouse_button;
    hud_replay.input_scroll = [](double) {};
    hud_replay.render_2d = replay_render_2d;
    hud_change(&hud_replay);
    return true;
}

} // namespace

int replay_app_command_line(int argc, char** argv, const char** replay_file) {
    // The Replays tab plays through here; a file that fails stays on the tab with the reason.
    hud_replays_play = [](const char* path) {
        if (!start_playback(path, true))
            center_message_show("This recording cannot be played", 5.0f, 0xFF);
    };
    if (argc < 2 || (strcmp(argv[1], "--replay") != 0 && strcmp(argv[1], "--replay-info") != 0))
        return -1;
    if (argc < 3) {
        fprintf(stderr, "%s needs a recording: %s FILE\n", argv[1], argv[1]);
        return 1;
    }
    if (!strcmp(argv[1], "--replay-info"))
        return replay_info(argv[2]);
    // A file that is no recording is answered before the window opens.
    uint8_t head[4096];
    FILE* f = fopen(argv[2], "rb");
    size_t n = f ? fread(head, 1, sizeof(head), f) : 0;
    if (f)
        fclose(f);
    RecordingHeader header;
    size_t header_size;
    std::string error = "cannot open it";
    if (!f || !recording_read_header(head, n, &header, &header_size, &error)) {
        fprintf(stderr, "%s: %s\n", argv[2], error.c_str());
        return 1;
    }
    *replay_file = argv[2];
    network_offline = true; // playback opens no socket
    return -1;
}



bool replay_app_start(const char* path) {
    if (!start_playback(path, false))
        return false;
    // Test aids: KESTRAVA_REPLAY_SEEK=SECONDS[,SECONDS...] seeks there in turn once loaded;
    // KESTRAVA_REPLAY_STATE=path then gets the match state after each seek.
    if (const char* seek = getenv("KESTRAVA_REPLAY_SEEK")) {
        const char* state_path = getenv("KESTRAVA_REPLAY_STATE");
        FILE* state = state_path ? fopen(state_path, "w") : nullptr;
        for (const char* p = seek; *p;) {
            char* end;
            double seconds = strtod(p, &end);
            if (end == p || !std::isfinite(seconds) || (*end && *end != ',')) {
                log_error("KESTRAVA_REPLAY_SEEK: cannot read '%s'", seek);
                break;
            }
            seek_to(seconds);
            if (state)
                fprintf(state, "at %.1f\n%s", replay_position(), replay_state_text().c_str());
            p = *end ? end + 1 : end;
        }
        if (state)
            fclose(state);
    }
    return true;
}
