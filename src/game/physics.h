// Player movement: the deterministic box-clipping model every connected slot moves by in
// fixed 1/60 s steps (local prediction and remote extrapolation alike), the local player's
// keys and crouching, remote orientation smoothing and the sounds tied to movement. Pure
// logic: the loopback server runs the same steps. The camera builds on it, never the other
// way round: what the physics must know of the view it asks through physics_heard_at_listener.
#pragma once

#include <cstdint>

struct Player;

// Bits of Player::input_keys.
enum PlayerKeyBit : uint8_t {
    PLAYER_KEY_FORWARD = 1 << 0,
    PLAYER_KEY_BACKWARD = 1 << 1,
    PLAYER_KEY_LEFT = 1 << 2,
    PLAYER_KEY_RIGHT = 1 << 3,
    PLAYER_KEY_JUMP = 1 << 4,
    PLAYER_KEY_CROUCH = 1 << 5,
    PLAYER_KEY_SNEAK = 1 << 6,
    PLAYER_KEY_SPRINT = 1 << 7,
};

// Height at which the local first-person view model is drawn (game space y).
extern float view_eye_height;

// Map space (z down): whether the point is inside something solid.
bool physics_clip(float x, float y, float z);
// Game space box (y up): whether it touches any solid block, touching faces included.
bool physics_box_test(const float min[3], const float max[3]);
// The same for a box moved from [old_min, old_max]. When the old box touched nothing this is
// physics_box_test; when it was against or inside blocks, only going into a block it was not
// in yet counts, so it can slide along a face or leave a block but not enter another.
bool physics_box_test_moved(const float min[3], const float max[3], const float old_min[3], const float old_max[3]);

// One fixed step for all 256 slots in id order.
void physics_step_players();
// One fixed step of one slot: the movement model when alive, the corpse model otherwise.
void physics_step_player(int id);
// One step of a player record that is not a slot (a game server's bodies) on the map the
// calling thread queries, without sounds; now in seconds of the caller's clock. Returns the
// vertical speed of a landing (map space, blocks per 1/32 s), 0 when the step did not land.
float physics_step_body(Player* p, float now);
// Health lost by a landing at that speed: 0 up to the speed that plays the hurt sound, 100
// or more for a fall of about thirty blocks.
float physics_landing_damage(float speed);
// Eases remote players' displayed orientations.
void player_smooth_orientations(float step);
// The local player's movement keys, sneak, sprint, crouching (the box and the view model's
// eye go down and up with it) and jump from the input, nothing while the chat line is open;
// and the view model's eye height. The first-person camera's update runs it
// (player_local_update).
void player_local_input(Player* p);

// Whether the local player's own movement sounds play at the listener rather than where its
// body is. The camera installs it (camera_sound_follow): in first-person mode. Unset, every
// player's sounds play where the player is.
extern bool (*physics_heard_at_listener)();
