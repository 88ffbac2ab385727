/*
 * Moves collapsed structures from a channel into a locked list, then steps each as one rigid body:
 * gravity, a test of its blocks against the map, then a move or a bounce. A group whose bounce has
 * become too slow bursts into particles and is released as it leaves the list. debris_init has to
 * create the list first; the two functions that change it afterwards hold its mutex while they do.
 */
#include "game/debris.h"

#include <cmath>
#include <mutex>
#include <shared_mutex>

#include "audio/sound.h"
#include "game/particle.h"
#include "core/matrix.h"
#include "world/map.h"

LockedList<FallingDebris> falling_debris;
void (*debris_buffer_release)(MeshBuffer* buffer) = nullptr;

static constexpr float DEBRIS_TURN_RATE = 75; // degrees per second

static bool solid_at(const float p[3]) {
    return map_world_solid(map_cell(p[0]), map_cell(p[1]), map_cell(p[2]));
}

// Keys are x << 8 | z << 20 | h, absolute block coordinates.
static void key_coords(uint32_t key, float out[3]) {
    // Key 0x00300502 gives x 5, height 2 and z 3.
    out[0] = (float)((key >> 8) & 0xFFF);
    out[1] = (float)(key & 0xFF);
    out[2] = (float)(key >> 20);
}

static void release(FallingDebris* d) {
    // A group may go before its mesh was made, so the buffer is released only when the flag is
    // set; the blocks are freed either way.
    if (d->buffer_created && debris_buffer_release)
        debris_buffer_release(&d->buffer);
    block_debris_free(d);
}

void debris_init() {
    locked_list_create(&falling_debris, 32);
}

void debris_take_collapsed() {
    // Reading the size once bounds the loop: structures that arrive meanwhile wait for the next
    // call.
    size_t waiting = channel_size(&debris_channel);
    for (size_t i = 0; i < waiting; i++) {
        FallingDebris d;
        channel_take(&debris_channel, &d);
        // Block keys stay absolute while position moves, so the starting position is kept as the
        // origin that block_point subtracts.
        for (int a = 0; a < 3; a++)
            d.offset[a] = d.position[a];
        d.buffer = MeshBuffer{};
        d.buffer_created = 0;
        sound_create(false, &sound_debris, -1, d.position[0], d.position[1], d.position[2]);
        std::lock_guard<std::mutex> guard(falling_debris.mutex);
        // The oldest group gives way; the list stays in the order the groups came.
        if (falling_debris.count >= DEBRIS_MAX) {
            release(&falling_debris.data[0]);
            locked_list_drop_first(&falling_debris, 1);
        }
        locked_list_append(&falling_debris, d);
    }
}

// Where a block's centre lies, moved along the group's frame by the given displacement.
static void block_point(mat4 transform, const FallingDebris* d, uint32_t key, const float shift[3], float out[3]) {
    float b[3];
    key_coords(key, b);
    // Subtracting offset makes the block local to the group, and 0.5 reaches its centre: x 12 with
    // offset 10 and no shift gives 2.5.
    vec4 local = {b[0] + shift[0] - d->offset[0] + 0.5f, b[1] + shift[1] - d->offset[1] + 0.5f,
                  b[2] + shift[2] - d->offset[2] + 0.5f, 1};
    vec4 world;
    matrix_transform_point(transform, local, world);
    out[0] = world[0];
    out[1] = world[1];
    out[2] = world[2];
}

static void burst(mat4 transform, FallingDebris* d) {
    const float none[3] = {0, 0, 0};
    ht_for_each(&d->blocks, [&](uint32_t key, uint32_t color) {
        float centre[3];
        block_point(transform, d, key, none, centre);
        for (int i = 0; i < 2; i++) {
            float v[3];
            particle_random_direction(v);
            for (float& c : v)
                c *= 2.5f;
            particle_add(color, centre, v, 0.25f + particle_random() * 0.15f);
        }
    });
}

// One step of one group; true once it has burst.
static bool step_group(FallingDebris* d, float t) {
    float* v = d->velocity;
    // Velocity loses one unit per second, which at 32 blocks per second a unit is a fall of 32
    // blocks per second squared.
    v[1] -= t;

    mat4 transform;
    matrix_identity(transform);
    matrix_translate(transform, d->position[0], d->position[1], d->position[2]);
    matrix_rotate(transform, d->rotation[0], 1, 0, 0);
    matrix_rotate(transform, d->rotation[1], 0, 1, 0);

    // Velocities are in blocks per 1/32 s.
    const float shift[3] = {t * v[0] * 32, t * v[1] * 32, t * v[2] * 32};
    bool touched = false;
    bool finished = false;
    ht_for_each(&d->blocks, [&](uint32_t key, uint32_t) {
        // One contact per step is enough. Without this flag each further touching block would flip
        // and damp the velocity again.
        if (touched)
            return;
        float p[3];
        block_point(transform, d, key, shift, p);
        if (!solid_at(p))
            return;
        touched = true;
        d->directions = (d->directions + 1) & 3;
        v[0] *= 0.85f;
        v[1] *= -0.85f;
        v[2] *= 0.85f;
        sound_create(false, &sound_bounce, -1, d->position[0], d->position[1], d->position[2]);
        // Judged on the damped vertical speed alone: contact at -0.11 leaves 0.0935 and ends the
        // group, even if it still moves sideways.
        if (fabsf(v[1]) < 0.1f)
            finished = true;
    });
    if (finished) {
        burst(transform, d);
        return true;
    }
    // After a contact the group keeps its place for this step, as the shifted position was found
    // to be blocked; it still turns.
    if (!touched) {
        for (int a = 0; a < 3; a++)
            d->position[a] += shift[a];
    }
    // The two low bits of directions choose the sign of each turn: 1 turns forward about x and
    // back about y, 2 the reverse. Each bounce advances the value, so the tumbling changes.
    d->rotation[0] += (d->directions & 1 ? t : -t) * DEBRIS_TURN_RATE;
    d->rotation[1] += (d->directions & 2 ? t : -t) * DEBRIS_TURN_RATE;
    return false;
}

void debris_update(float step) {
    std::lock_guard<std::mutex> guard(falling_debris.mutex);
    locked_list_keep(&falling_debris, [&](FallingDebris* d) {
        if (!step_group(d, step))
            return true;
        release(d);
        return false;
    });
}
