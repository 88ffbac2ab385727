// Hit detection: the voxel ray walk through the map, the ray-box test and the nearest thing
// a shot or a swing meets. Game space (y up). Map queries take map_lock's read side per
// cell; the results belong to the caller. Main thread.
#pragma once

#include <cstdint>

enum HitKind : uint8_t {
    HIT_NONE = 0,
    HIT_BLOCK = 1,
    HIT_PLAYER = 2,
};

// Filled by hit_test.
struct HitResult {
    uint8_t kind;
    float position[3];   // the block's cell corner, or the player's position
    float distance;      // along the ray; FLT_MAX when nothing was hit
    int32_t previous[3]; // the empty cell the ray came from
    uint8_t player_id;
    uint8_t body_part;
};

enum MapRayMode {
    MAP_RAY_EMPTY = 0, // the empty cell in front of the first solid block
    MAP_RAY_SOLID = 1, // the first solid block
};

struct MapRayCell {
    int32_t cell[3];
    int32_t previous[3]; // the cell the walk came from; the origin's cell is its own
};

// Walks the cells from origin to origin + 128 x direction while x and z stay in 0..511 and
// y >= 0 (above the map is air). False when nothing was found.
bool map_ray(int mode, const float origin[3], const float direction[3], MapRayCell* out);

// Slab test of a ray against an axis-aligned box; distance in units of the direction's
// length from the origin (0 when it starts inside).
bool ray_box(const float box_min[3], const float box_max[3], const float origin[3], const float direction[3],
             float* distance);

// Body-part codes of hit reports.
enum HitPart : uint8_t {
    HIT_PART_TORSO = 0,
    HIT_PART_HEAD = 1,
    HIT_PART_ARMS = 2,
    HIT_PART_LEGS = 3,
    HIT_PART_MELEE = 4,
};

// Added to a victim's eye height where its blood is shown, by part code (melee as torso).
float hit_blood_offset(int part);

// The nearest block or body part along a direction within range; excluded is a player slot
// or -1. Live players on a team within range horizontally are tested.
void hit_test(HitResult* result, int excluded, const float origin[3], const float direction[3], float range);
// The same against a set of player records indexed by id (a game server's bodies), on the
// map the calling thread queries, posed at now on the clock that stamped them.
struct Player;
void hit_test_players(HitResult* result, const Player* set, int count, int excluded, const float origin[3],
                      const float direction[3], float range, float now);

// hit_test from the player's eye along its view (the camera's for the local player),
// skipping the player itself.
void eye_hit(HitResult* result, int player, float range);
// The player's eye: eye_pos raised by 1.1, or 1.05 while crouching.
void hit_eye_position(int player, float out[3]);

// The build target: the empty cell in front of the first solid block along the camera's
// view. False when there is none.
bool camera_block_hit(MapRayCell* out);
