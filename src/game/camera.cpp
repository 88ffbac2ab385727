/*
 * Moves the camera according to camera_mode and builds the view matrix from the result.
 * camera_mouse_look turns the angles, camera_update moves the position for one step, and
 * camera_view then reads both, so it belongs after the update. The modes share the globals below:
 * following modes pick a player through camera_next_followed, and camera_death_start begins a fall
 * that ends by switching to CAMERA_FOLLOW by itself. The position, angles and velocity also feed
 * the sound listener set up by camera_sound_follow.
 */
#include "game/camera.h"

#include <cmath>
#include <cstring>

#include "core/config.h"
#include "core/input.h"
#include "game/chat.h"
#include "game/physics.h"
#include "game/player.h"
#include "core/matrix.h"
#include "audio/sound.h"

int camera_mode = CAMERA_SPECTATOR;
// In blocks; 256 is the middle of the 0 to 512 range the free camera may cross.
float camera_x = 256, camera_y = 60, camera_z = 256;
// Radians. Yaw 0 faces +z and a quarter turn faces +x.
float camera_yaw = 2.04f;
// Radians measured from straight up, so about 1.57 is level and larger values look down; the start
// value looks slightly below the horizon.
float camera_pitch = 1.79f;
float camera_velocity[3];
// Other code may leave a value here that no longer qualifies; camera_next_followed repairs it
// during the update.
int camera_follow_id = 0;
bool camera_follow_eyes = false;
// Lifts the own-team limit on whom to follow, and also lets the free camera pass through blocks.
bool camera_follow_anyone = false;
// How far the follow camera sits behind its target, in blocks; negative means in front of it,
// looking back.
float camera_distance = 0;
// Blocks per step, not per second. It survives between steps, which is what lets the free camera
// glide.
float camera_displacement[3];
float camera_fall_velocity[3];
bool camera_cursor_released = false;
// While set, camera_update and camera_mouse_look leave the camera where it is, and camera_view
// uses the position and angles as they stand, whatever the mode.
bool camera_pinned = false;
// Either hook may be null and is then skipped.
PlayerLocalToolHooks player_local_tool_hooks = {};

namespace {

constexpr float YAW_TURN = 6.283f;
// Kept short of straight up and straight down, where a view with +y as its up vector has no
// defined roll. Even at 3.14 the horizontal part is about 0.0016, above the 0.0001 that view_along
// asks for.
constexpr float PITCH_MIN = 0.005f, PITCH_MAX = 3.14f;
constexpr float SPECTATOR_SPEED = 32.0f;  // blocks per second
constexpr float SPECTATOR_GLIDE = 0.0025f; // share of a slow displacement left after 1 s
constexpr float SPECTATOR_BOX = 0.4f;     // half edge of the free camera's box
constexpr float FOLLOW_DISTANCE = 5.0f;
constexpr float FOLLOW_GROWTH = 8.0f; // blocks per second
constexpr float FOLLOW_SCAN_STEP = 0.05f;
constexpr int FOLLOW_SCAN_COUNT = 100;
constexpr float FOLLOW_CUBE = 0.2f; // half edge of the clearance cubes
constexpr float FALL_GRAVITY = 32.0f; // blocks per second squared
constexpr float FALL_CUBE = 0.4f;
constexpr float FALL_REST = 0.05f;
// Start of the death fall: pushed back from the killer and up a little, blocks per second.
constexpr float FALL_PUSH = 2.0f, FALL_HOP = 2.0f;

// Eye above the player's position where the first-person camera sits.
constexpr float PLAYER_CAMERA_HEIGHT = 1.1f, PLAYER_CAMERA_HEIGHT_CROUCHING = 1.05f;

constexpr uint8_t KEY_CROUCH = 1 << 5, KEY_SPRINT = 1 << 7;
constexpr uint8_t WEAPON_SECONDARY = 1 << 1;

// Cursor position at the last mouse event; camera_mouse_look turns by the difference from it.
double last_cursor_x = 0, last_cursor_y = 0;
// Direction of the death view, fixed when the fall starts.
float fall_look[3];

Player* followed() {
    // The mask keeps the index inside players whatever the id holds; it relies on PLAYERS_MAX
    // being a power of two.
    return &players[camera_follow_id & (PLAYERS_MAX - 1)];
}

// Eye of a player as the camera sees through it.
void player_eye(const Player* p, float out[3]) {
    out[0] = p->eye_pos[0];
    out[1] = p->eye_pos[1] + ((p->input_keys & KEY_CROUCH) ? 1.05f : 1.1f);
    out[2] = p->eye_pos[2];
}

void camera_set(const float p[3]) {
    camera_x = p[0];
    camera_y = p[1];
    camera_z = p[2];
}

bool cube_touches(const float centre[3], float half) {
    const float lo[3] = {centre[0] - half, centre[1] - half, centre[2] - half};
    const float hi[3] = {centre[0] + half, centre[1] + half, centre[2] + half};
    return physics_box_test(lo, hi);
}

// Whether the cube moved from centre from to centre to touches a block it did not touch.
bool cube_enters(const float from[3], const float to[3], float half) {
    float lo[3], hi[3], old_lo[3], old_hi[3];
    for (int a = 0; a < 3; a++) {
        lo[a] = to[a] - half;
        hi[a] = to[a] + half;
        old_lo[a] = from[a] - half;
        old_hi[a] = from[a] + half;
    }
    return physics_box_test_moved(lo, hi, old_lo, old_hi);
}

// A view along dir from eye. A direction that is zero, not finite or straight up would
// give a broken matrix; the camera angles stand in for it.
void view_along(const float eye[3], const float dir[3]) {
    float len = sqrtf(dir[0] * dir[0] + dir[1] * dir[1] + dir[2] * dir[2]);
    float horizontal = sqrtf(dir[0] * dir[0] + dir[2] * dir[2]);
    float d[3];
    // The horizontal part is compared with the length, so the test does not depend on how long dir
    // is. The direction (0, 5, 0) fails it and (3, 0, 4) passes, becoming (0.6, 0, 0.8).
    if (std::isfinite(len) && len > 0 && horizontal > 1e-4f * len) {
        d[0] = dir[0] / len;
        d[1] = dir[1] / len;
        d[2] = dir[2] / len;
    } else {
        camera_direction(camera_yaw, camera_pitch, d);
    }
    vec3 from = {eye[0], eye[1], eye[2]};
    vec3 centre = {eye[0] + d[0], eye[1] + d[1], eye[2] + d[2]};
    vec3 up = {0, 1, 0};
    matrix_lookat(from, centre, up);
}

void view_from_angles() {
    float d[3];
    camera_direction(camera_yaw, camera_pitch, d);
    const float eye[3] = {camera_x, camera_y, camera_z};
    view_along(eye, d);
}

// Whether the camera sees through the followed player's eyes this frame.
bool through_eyes() {
    // When the followed player dies this turns false, and the view returns to the free or orbiting
    // camera without camera_follow_eyes being cleared.
    return (camera_mode == CAMERA_SPECTATOR || camera_mode == CAMERA_FOLLOW) && camera_follow_eyes &&
           followed()->alive;
}

void view_through_eyes() {
    const float eye[3] = {camera_x, camera_y, camera_z};
    view_along(eye, followed()->orientation_smooth);
}

bool follow_qualifies(const Player* p) {
    if (!p->connected)
        return false;
    // A local player on a team may follow only that team; one on neither may follow both. Being
    // alive is not required, so a dead player keeps the camera.
    int team = players[local_player_id].team;
    if ((team == TEAM_1 || team == TEAM_2) && !camera_follow_anyone)
        return p->team == team;
    return p->team == TEAM_1 || p->team == TEAM_2;
}

void update_overview() {
    camera_x = 256;
    camera_y = 79;
    camera_z = 256;
    // The overview stands still, so a velocity left from an earlier mode must not stay behind for
    // the sound listener.
    camera_velocity[0] = camera_velocity[1] = camera_velocity[2] = 0;
}

// Steers the free camera in three stages: keys set a displacement, glide shrinks it, and block
// tests cancel the blocked axes. Only then does the camera move, either by that displacement or
// onto the followed player's eye. Of two opposite keys held together, forward, left and jump win.
void update_spectator(float step) {
    float d[3], dir[3] = {0, 0, 0};
    camera_direction(camera_yaw, camera_pitch, d);
    if (input_key_down(ACTION_MOVE_FORWARD)) {
        for (int i = 0; i < 3; i++)
            dir[i] += d[i];
    } else if (input_key_down(ACTION_MOVE_BACKWARD)) {
        for (int i = 0; i < 3; i++)
            dir[i] -= d[i];
    }
    if (input_key_down(ACTION_MOVE_LEFT)) {
        dir[0] += sinf(camera_yaw + 1.57f);
        dir[2] += cosf(camera_yaw + 1.57f);
    } else if (input_key_down(ACTION_MOVE_RIGHT)) {
        dir[0] += sinf(camera_yaw - 1.57f);
        dir[2] += cosf(camera_yaw - 1.57f);
    }
    if (input_key_down(ACTION_JUMP))
        dir[1] += 1;
    else if (input_key_down(ACTION_CROUCH))
        dir[1] -= 1;

    float len = sqrtf(dir[0] * dir[0] + dir[1] * dir[1] + dir[2] * dir[2]);
    // Dividing by the length keeps diagonal movement as fast as straight movement. With no key
    // held the old displacement stays and only the glide changes it.
    if (len > 0) {
        for (int i = 0; i < 3; i++)
            camera_displacement[i] = dir[i] / len * SPECTATOR_SPEED * step;
    }
    // Under one block per step a component glides to a stop once the keys are let go.
    float glide = powf(SPECTATOR_GLIDE, step);
    for (float& c : camera_displacement) {
        // At 1/60 s a step covers 32 / 60 = 0.533 blocks and glide is about 0.905, leaving 0.483.
        // This applies while keys are held too.
        if (fabsf(c) < 1.0f)
            c *= glide;
    }

    // Axis by axis, so a blocked axis leaves the others to slide along the wall. Only blocks
    // the box does not touch yet stop it: a box resting against the ground or built into a
    // block still moves out, but never into a wall.
    float p[3] = {camera_x, camera_y, camera_z};
    for (int axis = 0; axis < 3; axis++) {
        if (camera_displacement[axis] == 0)
            continue;
        // Starts from the axes already accepted, so the later ones are tested where the box will
        // really be, and a diagonal move cannot cut through a corner.
        float q[3] = {p[0], p[1], p[2]};
        q[axis] += camera_displacement[axis];
        // Height is bounded only from below; the camera may rise above the map without limit.
        bool outside = axis == 1 ? q[1] < 0 : (q[axis] < 0 || q[axis] > 512);
        if (outside || (!camera_follow_anyone && cube_enters(p, q, SPECTATOR_BOX)))
            camera_displacement[axis] = 0;
        else
            p[axis] = q[axis];
    }

    // With a living player to look through, the eye replaces the free movement for this step. If
    // the followed player is dead, the code goes on to the free movement below.
    if (camera_follow_eyes) {
        camera_next_followed();
        const Player* f = followed();
        if (f->alive) {
            float eye[3];
            player_eye(f, eye);
            camera_set(eye);
            for (int i = 0; i < 3; i++)
                camera_velocity[i] = f->velocity[i];
            return;
        }
    }
    // Blocked axes were set to zero above, so this reaches the same spot the tests accepted.
    camera_x += camera_displacement[0];
    camera_y += camera_displacement[1];
    camera_z += camera_displacement[2];
    for (int i = 0; i < 3; i++)
        camera_velocity[i] = camera_displacement[i];
}

// The point the follow camera orbits: the player, raised by 1 when it lies dead.
void follow_target(const Player* f, float t[3]) {
    t[0] = f->pos[0];
    t[1] = f->pos[1] + (f->alive ? 0.0f : 1.0f);
    t[2] = f->pos[2];
}

// Orbits the followed player at up to 5 blocks. The free room along the view line is measured
// afresh on each call, and camera_distance then moves towards it, so it carries over between
// steps.
void update_follow(float step) {
    camera_next_followed();
    const Player* f = followed();
    float t[3], d[3];
    follow_target(f, t);
    camera_direction(camera_yaw, camera_pitch, d);

    float behind = -1, front = -1; // -1: not found
    // Both directions are probed outwards from the target in steps of 0.05, up to 4.95 blocks, and
    // the loop ends early once both answers are known.
    for (int i = 0; i < FOLLOW_SCAN_COUNT && (behind < 0 || front < 0); i++) {
        float r = (float)i * FOLLOW_SCAN_STEP;
        if (behind < 0) {
            const float rear[3] = {t[0] - r * d[0], t[1] - r * d[1], t[2] - r * d[2]};
            // Stops 0.1 short of the first touching cube: a wall met at 2.0 gives 1.9. Closer than
            // 0.1 gives 0, which below means there is no room behind.
            if (cube_touches(rear, FOLLOW_CUBE))
                behind = fmaxf(r - 0.1f, 0.0f);
        }
        if (front < 0) {
            const float ahead[3] = {t[0] + r * d[0], t[1] + r * d[1], t[2] + r * d[2]};
            if (!cube_touches(ahead, FOLLOW_CUBE))
                front = fmaxf(r - 0.1f, 0.0f);
        }
    }
    float target = FOLLOW_DISTANCE;
    // Without a wall behind, the full 5 blocks stand.
    if (behind >= 0) {
        if (front < 0)
            front = FOLLOW_DISTANCE;
        // Blocked right behind the player: the nearest free spot in front, looking back.
        target = behind > 0 ? behind : -front;
    }
    // Coming closer happens at once, since easing in would leave the camera inside the wall for a
    // while; moving away is gradual. From 1.9 back to 5 takes 3.1 / 8, about 0.39 s.
    if (camera_distance > target)
        camera_distance = target;
    else
        camera_distance = fminf(camera_distance + FOLLOW_GROWTH * step, target);

    camera_x = t[0] - camera_distance * d[0];
    camera_y = t[1] - camera_distance * d[1];
    camera_z = t[2] - camera_distance * d[2];
    for (int i = 0; i < 3; i++)
        camera_velocity[i] = f->velocity[i];
    // The eye overrides only the position. camera_distance was still updated above, so the orbit
    // is ready when the eye view ends.
    if (camera_follow_eyes && f->alive) {
        float eye[3];
        player_eye(f, eye);
        camera_set(eye);
    }
}

// Lets the camera fall and bounce. The next position is tried first, with gravity included, and
// taken only if its cube is free.
void update_death_fall(float step) {
    float* v = camera_fall_velocity;
    const float q[3] = {camera_x + step * v[0], camera_y + step * (v[1] - FALL_GRAVITY * step),
                        camera_z + step * v[2]};
    if (cube_touches(q, FALL_CUBE)) {
        // On contact the camera stays put and gravity is not added; the speed is halved and the
        // vertical part turned round, so (2, -8, 0) becomes (1, 4, 0). Repeated contacts bring it
        // under FALL_REST, which starts the orbit.
        v[0] *= 0.5f;
        v[1] *= -0.5f;
        v[2] *= 0.5f;
        if (sqrtf(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]) < FALL_REST)
            camera_mode = CAMERA_FOLLOW;
        return;
    }
    // Gravity goes in before the position changes, matching the position tested above.
    v[1] -= FALL_GRAVITY * step;
    camera_x += step * v[0];
    camera_y += step * v[1];
    camera_z += step * v[2];
}

} // namespace

// Gives a vector of length 1: yaw 0 with a level pitch gives (0, 0, 1), and pitch 0 gives (0, 1,
// 0) for every yaw.
void camera_direction(float yaw, float pitch, float out[3]) {
    out[0] = sinf(yaw) * sinf(pitch);
    out[1] = cosf(pitch);
    out[2] = cosf(yaw) * sinf(pitch);
}

// Starts with the current slot, so a player who still qualifies is kept. To move on to another
// player, a caller has to change camera_follow_id first. If nobody qualifies, the current slot
// stays selected, so followed() may return a player who does not qualify.
void camera_next_followed() {
    int start = camera_follow_id & (PLAYERS_MAX - 1);
    for (int i = 0; i < 2 * PLAYERS_MAX; i++) {
        int slot = (start + i) % PLAYERS_MAX;
        if (follow_qualifies(&players[slot])) {
            camera_follow_id = slot;
            return;
        }
    }
    // 512 tests come round to the starting slot.
    camera_follow_id = start;
}

bool camera_follow_qualifies(int slot) {
    // The range is checked before the slot is used as an index.
    return slot >= 0 && slot < PLAYERS_MAX && follow_qualifies(&players[slot]);
}

// Runs one step of the local player in a fixed order: tool change, input, camera, weapon, then
// aim. The camera is placed before the weapon hook runs, so the hook finds it at this step's eye.
void player_local_update(float step) {
    Player* p = &players[local_player_id];
    p->alive = 1;
    p->connected = 1;

    if (player_local_tool_hooks.auto_tool_change)
        player_local_tool_hooks.auto_tool_change(p);

    player_local_input(p);

    float lift = (p->input_keys & PLAYER_KEY_CROUCH) ? PLAYER_CAMERA_HEIGHT_CROUCHING
                                                      : PLAYER_CAMERA_HEIGHT;
    camera_x = p->eye_pos[0];
    camera_y = p->eye_pos[1] + lift;
    camera_z = p->eye_pos[2];

    if (player_local_tool_hooks.weapon_update)
        player_local_tool_hooks.weapon_update(p, step);

    // While chat is open the keys read above are wiped, so code that looks at the player's input
    // after this call finds nothing held.
    if (chat_input_mode != 0) {
        p->input_keys = 0;
        p->weapon_input = 0;
    }

    float d[3];
    camera_direction(camera_yaw, camera_pitch, d);
    // The share of the old direction that is kept depends on time, not on the number of calls: 0.7
    // for 1/60 s and 0.49 for 1/30 s, the same as two shorter steps.
    float a = std::pow(0.7f, 60 * step);
    for (int i = 0; i < 3; i++)
        p->orientation_smooth[i] = d[i] * (1 - a) + p->orientation_smooth[i] * a;
    const float* sm = p->orientation_smooth;
    float len = std::sqrt(sm[0] * sm[0] + sm[1] * sm[1] + sm[2] * sm[2]);
    // Blending two directions shortens the vector, so orientation gets a normalised copy. Opposite
    // directions could cancel out to zero, and then the previous orientation stays.
    if (len > 0) {
        for (int i = 0; i < 3; i++)
            p->orientation[i] = sm[i] / len;
    }
    for (int i = 0; i < 3; i++)
        camera_velocity[i] = p->velocity[i];
}

void camera_update(float step) {
    if (camera_pinned)
        return;
    switch (camera_mode) {
    case CAMERA_OVERVIEW: update_overview(); break;
    case CAMERA_FIRST_PERSON: player_local_update(step); break;
    case CAMERA_SPECTATOR: update_spectator(step); break;
    case CAMERA_FOLLOW: update_follow(step); break;
    case CAMERA_DEATH_FALL: update_death_fall(step); break;
    default: break;
    }
}

void camera_view() {
    matrix_identity(matrix_view);
    if (camera_pinned) {
        view_from_angles();
        return;
    }
    switch (camera_mode) {
    case CAMERA_OVERVIEW:
        // Straight down onto the map.
        matrix_rotate(matrix_view, 90.0f, 1, 0, 0);
        matrix_translate(matrix_view, -camera_x, -camera_y, -camera_z);
        break;
    case CAMERA_FIRST_PERSON: view_from_angles(); break;
    case CAMERA_SPECTATOR:
        if (through_eyes())
            view_through_eyes();
        else
            view_from_angles();
        break;
    case CAMERA_FOLLOW:
        if (through_eyes()) {
            view_through_eyes();
        } else {
            float t[3], d[3];
            follow_target(followed(), t);
            camera_direction(camera_yaw, camera_pitch, d);
            // The eye is worked out again from the player's present position, using the distance
            // update_follow found clear. With a distance of -1.5 it lies 1.5 blocks ahead, and the
            // vector to the target then points back at the player.
            const float eye[3] = {t[0] - camera_distance * d[0], t[1] - camera_distance * d[1],
                                  t[2] - camera_distance * d[2]};
            const float to[3] = {t[0] - eye[0], t[1] - eye[1], t[2] - eye[2]};
            // At distance 0 the camera sits on the target and looks along its angles.
            if (fabsf(camera_distance) > 1e-4f)
                view_along(eye, to);
            else
                view_along(eye, d);
        }
        break;
    case CAMERA_DEATH_FALL: {
        const float eye[3] = {camera_x, camera_y, camera_z};
        // The view keeps its direction during the fall, and the mouse does not turn it.
        view_along(eye, fall_look);
        break;
    }
    default: view_from_angles(); break;
    }
}

float camera_field_of_view() {
    const Player* p = nullptr;
    if (camera_mode == CAMERA_FIRST_PERSON)
        p = &players[local_player_id];
    else if ((camera_mode == CAMERA_SPECTATOR || camera_mode == CAMERA_FOLLOW) && camera_follow_eyes)
        p = followed();
    // Aiming narrows the view only for a living player with the gun out, the secondary button held
    // and no sprint. Through another player's eyes, that player's state decides.
    if (p && p->held_tool == TOOL_GUN && (p->weapon_input & WEAPON_SECONDARY) && !(p->input_keys & KEY_SPRINT) &&
        p->alive)
        return CAMERA_AIM_FOV;
    // The setting is in degrees and the result in radians: 90 gives about 1.57.
    return settings.camera_fov * GLM_PIf / 180.0f;
}

void camera_mouse_look(double x, double y) {
    // The position is still recorded while looking is off, so the view does not jump by the whole
    // distance travelled when it comes back on.
    if (camera_cursor_released || camera_pinned) {
        last_cursor_x = x;
        last_cursor_y = y;
        return;
    }
    float dx = (float)(x - last_cursor_x), dy = (float)(y - last_cursor_y);
    last_cursor_x = x;
    last_cursor_y = y;

    const Player* local = &players[local_player_id];
    // Aiming in first person halves the turning speed.
    float f = (camera_mode == CAMERA_FIRST_PERSON && local->held_tool == TOOL_GUN &&
               (local->weapon_input & WEAPON_SECONDARY))
                  ? 0.5f
                  : 1.0f;
    // At sensitivity 5 this is 0.002 radians per unit of cursor movement, so 100 units turn the
    // view by 0.2, or 0.1 while aiming.
    float scale = settings.mouse_sensitivity / 5.0f * 0.002f;
    camera_yaw -= f * dx * scale;
    camera_pitch += f * (settings.inverty ? -dy : dy) * scale;
    camera_pitch = fminf(fmaxf(camera_pitch, PITCH_MIN), PITCH_MAX);
    // One correction is enough as long as a single event turns by less than a full circle.
    if (camera_yaw > YAW_TURN)
        camera_yaw -= YAW_TURN;
    if (camera_yaw < 0)
        camera_yaw += YAW_TURN;
}

// Must be called while the camera is still at the place of death, because the direction to look_at
// and the fall both start from the current position. Null means there is no point to look at.
void camera_death_start(const float look_at[3]) {
    camera_mode = CAMERA_DEATH_FALL;
    // The fall ends orbiting the local body.
    camera_follow_id = local_player_id;

    // The player's own aim is the fallback, kept when look_at is null or gives a direction that is
    // not finite.
    const float* o = players[local_player_id].orientation;
    for (int i = 0; i < 3; i++)
        fall_look[i] = o[i];
    camera_fall_velocity[0] = camera_fall_velocity[2] = 0;
    camera_fall_velocity[1] = FALL_HOP;
    if (!look_at)
        return;
    float to[3] = {look_at[0] - camera_x, look_at[1] - camera_y, look_at[2] - camera_z};
    if (!std::isfinite(to[0]) || !std::isfinite(to[1]) || !std::isfinite(to[2]))
        return;
    for (int i = 0; i < 3; i++)
        fall_look[i] = to[i];
    // Knocked back, away from the killer.
    float horizontal = sqrtf(to[0] * to[0] + to[2] * to[2]);
    // Only the horizontal direction counts, and the push is equally strong at any distance: an
    // offset of (3, 0, 4) gives -1.2 in x and -1.6 in z. Directly above or below there is no
    // direction to push in, so only the hop remains.
    if (horizontal > 1e-3f) {
        camera_fall_velocity[0] = -to[0] / horizontal * FALL_PUSH;
        camera_fall_velocity[2] = -to[2] / horizontal * FALL_PUSH;
    }
}

// Registers callbacks that read the globals each time they are called, so one registration keeps
// following later changes of mode and position.
void camera_sound_follow() {
    physics_heard_at_listener = [] { return camera_mode == CAMERA_FIRST_PERSON; };
    sound_follow.listener = [](float pos[3], float velocity[3], float forward[3]) {
        pos[0] = camera_x, pos[1] = camera_y, pos[2] = camera_z;
        memcpy(velocity, camera_velocity, sizeof(camera_velocity));
        camera_direction(camera_yaw, camera_pitch, forward);
    };
    sound_follow.player = [](int id, float pos[3], float velocity[3]) -> bool {
        // The id is used as an index unchecked, so it has to be a valid slot. Position and
        // velocity are filled in even when the result is false.
        const Player* p = &players[id];
        memcpy(pos, p->pos, sizeof(p->pos));
        memcpy(velocity, p->velocity, sizeof(p->velocity));
        return p->connected;
    };
}
