// Player poses: where each body part of a player sits and how it is turned, as model
// matrices, and the hit test of a ray against the fixed boxes placed by those same
// matrices. The player renderer draws its models under these transforms, so what is
// seen is what is hit. Pure: no drawing here; game space (y up). Main thread.
#pragma once

#include <cglm/cglm.h>

#include <cstdint>

struct Player;

// Body parts in the order of PlayerHits.
enum PlayerHitPart {
    PLAYER_HIT_HEAD = 0,
    PLAYER_HIT_TORSO = 1,
    PLAYER_HIT_LEG_1 = 2,
    PLAYER_HIT_LEG_2 = 3,
    PLAYER_HIT_ARMS = 4,
    PLAYER_HIT_PARTS = 5,
};

// What player_hit_test found; distances along the ray in world units.
struct PlayerHits {
    uint8_t hit[PLAYER_HIT_PARTS];
    float distance[PLAYER_HIT_PARTS];
};

// A box in voxels (scale 0.1) as a model file would give it: sizes and pivots in model
// file axes, x across, y along the facing, z up.
struct PlayerBox {
    float size[3];
    float pivot[3];
};

extern const PlayerBox hitbox_head, hitbox_torso, hitbox_torso_crouch, hitbox_leg, hitbox_leg_crouch,
    hitbox_arms, hitbox_arms_tilted;

// Height of the body origin above eye_pos: 0.85 standing, 0.8 crouching for other players;
// 1.1 and 1.05 for the local player's own view.
float player_body_height(const Player* p, bool local_view);
bool player_crouching(const Player* p);
bool player_sprinting(const Player* p);

// The displayed facing (orientation_smooth) at unit length; +x when it has no length.
void player_pose_facing(const Player* p, float d[3]);

// Each pose starts from identity: m = the part's model matrix. Sizes are in voxels. Poses
// that move take now on the clock the player's animation times were stamped by (the
// client's window time, a server's match time).
// Turns m so that the model's +Z faces along (dx, dy, dz).
void player_pose_turn(mat4 m, float dx, float dy, float dz);
// Head of a model with this scale and up pivot, scaled by the length of orientation.
void player_pose_head(mat4 m, const Player* p, float h, float head_scale, float head_zpiv);
void player_pose_torso(mat4 m, const Player* p, float h);
// leg 0 or 1; torso and leg sizes are those of the models drawn (or the boxes tested).
void player_pose_leg(mat4 m, const Player* p, float h, int leg, float torso_xsiz, float torso_zsiz,
                     float leg_xsiz, float now);
// The arms as seen from outside the player (not the first-person view): lowered body
// offset, facing, sprint tilt and spade swing.
void player_pose_arms(mat4 m, const Player* p, float h, float now);

// Spade and arm swing angles in degrees (about x and about y) for the player's current
// spade action; 0 when it is over.
void tool_swing_angles(const Player* p, float now, float* a, float* b);

// The ray (game space) against the seven boxes of the player's body as other players are
// drawn at now.
void player_hit_test(const Player* p, const float origin[3], const float direction[3], float now, PlayerHits* hits);
