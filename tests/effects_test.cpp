// Grenades, particles, tracers and falling debris on small maps built here, with a fake
// clock and a sound output that records what is played.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <set>
#include <vector>

#include "audio/sound.h"
#include "core/clock.h"
#include "game/debris.h"
#include "game/grenade.h"
#include "game/particle.h"
#include "game/tracer.h"
#include "world/block.h"
#include "world/chunk.h"
#include "world/map.h"

namespace {

float fake_time = 0;

struct Played {
    Sound* sound;
    float pos[3];
};
std::vector<Played> played;

int count_played(Sound* sound) {
    return (int)std::count_if(played.begin(), played.end(), [&](const Played& p) { return p.sound == sound; });
}

constexpr float STEP = 1.0f / 60;

class Effects : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        chunk_init();
        block_channels_create();
        particle_init();
        grenade_init();
        tracer_init();
        debris_init();
    }

    void SetUp() override {
        fake_time = 100;
        clock_source = [] { return fake_time; };
        played.clear();
        sound_enabled = true;
        sound_backend.create = [](bool relative, Sound* sound, int player, float x, float y, float z) {
            played.push_back({sound, {x, y, z}});
        };
        // Ground: the two bottom layers, game heights 0 and 1, so the ground's top is y = 2.
        map_create(&map_world, 512, 512, 64, nullptr, 0);
        for (int y = 0; y < 512; y++)
            for (int x = 0; x < 512; x++)
                map_set(&map_world, x, y, 62, 0x808080);
    }

    void TearDown() override {
        particles.count = 0;
        grenades.count = 0;
        tracers.count = 0;
        for (uint32_t i = 0; i < falling_debris.count; i++)
            block_debris_free(&falling_debris.data[i]);
        falling_debris.count = 0;
        chunk_queue_flush();
        channel_clear(&chunk_work_channel);
        sound_backend.create = nullptr;
        clock_source = nullptr;
        map_free(&map_world);
    }

    // Solid map blocks over an inclusive box of map coordinates (z down).
    static void fill(int x0, int x1, int y0, int y1, int z0, int z1, uint32_t color = 0x604020) {
        for (int z = z0; z <= z1; z++)
            for (int y = y0; y <= y1; y++)
                for (int x = x0; x <= x1; x++)
                    map_set(&map_world, x, y, z, color);
    }

    static void clear(int x0, int x1, int y0, int y1, int z0, int z1) {
        for (int z = z0; z <= z1; z++)
            for (int y = y0; y <= y1; y++)
                for (int x = x0; x <= x1; x++)
                    map_remove(&map_world, x, y, z);
    }

    static void throw_grenade(float x, float y, float z, float vx, float vy, float vz, float fuse = 100) {
        const float pos[3] = {x, y, z}, v[3] = {vx, vy, vz};
        grenade_add(fuse, pos, v);
    }
};

} // namespace

TEST_F(Effects, GrenadeBouncesOffAWallAtAThirdOfItsSpeedAndIsHeardOnlyWhileFast) {
    // A wall across the flight at x = 12, from the ground up.
    fill(12, 12, 0, 20, 30, 61);
    throw_grenade(10.5f, 10.5f, 10.5f, 1, 0, 0);

    int loud = 0, silent = 0;
    bool first = true;
    for (int step = 0; step < 600; step++) {
        Grenade before = grenades.data[0];
        // Map space velocity after this step's gravity.
        const float v[3] = {before.velocity[0], before.velocity[2], -before.velocity[1] + STEP};
        int sounds = count_played(&sound_grenadebounce);
        grenade_update();
        ASSERT_EQ(grenades.count, 1u);
        const Grenade& after = grenades.data[0];
        bool free_flight = after.velocity[0] == v[0] && after.velocity[2] == v[1] && after.velocity[1] == -v[2];
        if (free_flight) {
            EXPECT_EQ(count_played(&sound_grenadebounce), sounds) << "step " << step;
            continue;
        }
        // A bounce: the grenade stays where it was, every component is cut to 36 %.
        for (int a = 0; a < 3; a++)
            EXPECT_NEAR(after.pos[a], before.pos[a], 1e-4f) << "step " << step;
        EXPECT_FLOAT_EQ(fabsf(after.velocity[0]), 0.36f * fabsf(v[0]));
        EXPECT_FLOAT_EQ(fabsf(after.velocity[2]), 0.36f * fabsf(v[1]));
        EXPECT_FLOAT_EQ(fabsf(after.velocity[1]), 0.36f * fabsf(v[2]));
        if (first) {
            // Off the wall: straight back along x.
            EXPECT_FLOAT_EQ(after.velocity[0], -0.36f);
            EXPECT_LT(before.pos[0] + before.velocity[0] * 32 * STEP, 13.0f);
            first = false;
        }
        bool fast = fabsf(v[0]) > 0.1f || fabsf(v[1]) > 0.1f || fabsf(v[2]) > 0.1f;
        EXPECT_EQ(count_played(&sound_grenadebounce), sounds + (fast ? 1 : 0)) << "step " << step;
        (fast ? loud : silent)++;
    }
    // The wall, then the ground a few times, then it lies still and bounces in silence.
    EXPECT_GE(loud, 2);
    EXPECT_GT(silent, 10);
    const Grenade& rest = grenades.data[0];
    EXPECT_LT(rest.pos[0], 12.0f);
    // Grenade heights are 63 - map z: lying on the ground (top of map z 62) is y = 1.
    EXPECT_GE(rest.pos[1], 1.0f);
    EXPECT_LT(rest.pos[1], 1.2f);
    const Played& bounce = *std::find_if(played.begin(), played.end(), [](const Played& p) {
        return p.sound == &sound_grenadebounce;
    });
    EXPECT_NEAR(bounce.pos[0], 11.5f, 0.6f);
    EXPECT_NEAR(bounce.pos[1], 10.5f, 0.1f);
}

TEST_F(Effects, FastGrenadesBounceOffThinFloorsAndWallsInsteadOfPassingThrough) {
    // A one-block floor at game height 30 (map z 33) and a one-block wall at x = 300, both in
    // the air; speeds in blocks per 1/32 s (one step moves 32/60 of that).
    fill(180, 220, 180, 220, 33, 33);
    fill(300, 300, 80, 120, 10, 40);
    struct Case {
        float x, y, z, vx, vy;
        const char* what;
    };
    const Case cases[] = {
        {200.5f, 32.5f, 200.5f, 0, -3, "falling at 1.6 blocks a step"},
        {200.5f, 32.5f, 200.5f, 0, -4, "falling at 2.1 blocks a step"},
        {200.5f, 40.5f, 200.5f, 0, -20, "falling at 10.7 blocks a step"},
        {200.5f, 40.5f, 200.5f, 0.3f, -60, "falling at 32 blocks a step"},
        {297.5f, 40.5f, 100.5f, 5, 0, "thrown at a wall, 2.7 blocks a step"},
        {290.5f, 40.5f, 100.5f, 40, 0.2f, "thrown at a wall, 21 blocks a step"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        grenades.count = 0;
        throw_grenade(c.x, c.y, c.z, c.vx, c.vy, 0);
        for (int step = 0; step < 30; step++) {
            grenade_update();
            const Grenade& g = grenades.data[0];
            if (c.vy < 0 && c.vx < 1)
                ASSERT_GE(g.pos[1], 30.0f) << "step " << step; // the top of map z 33
            else
                ASSERT_LT(g.pos[0], 300.0f) << "step " << step;
        }
        const Grenade& g = grenades.data[0];
        if (c.vx < 1)
            EXPECT_GT(g.velocity[1], -1.0f); // it bounced up at least once
        else
            EXPECT_LT(g.velocity[0], 1.0f);
    }
    EXPECT_GE(count_played(&sound_grenadebounce), 6);
}

TEST_F(Effects, FloodsOfGrenadesAndExplosionsStayBoundedOldestOutFirst) {
    // A fuse as long as a float goes is cut; the grenades fly in the sky, far from anything.
    throw_grenade(100.5f, 60.5f, 100.5f, 0, 0, 0, 3e38f);
    EXPECT_EQ(grenades.data[0].fuse, GRENADE_FUSE_MAX);
    grenades.count = 0;
    for (uint32_t i = 0; i < GRENADES_MAX + 500; i++) {
        fake_time = 100 + i * 0.001f;
        throw_grenade(100.5f, 60.5f, 100.5f, 0, 0.01f, 0, 5);
    }
    ASSERT_LE(grenades.count, GRENADES_MAX);
    EXPECT_GT(grenades.count, GRENADES_MAX * 7 / 8);
    // The newest is the last one thrown; the oldest left is newer than every one dropped.
    float oldest = grenades.data[0].created;
    EXPECT_GT(oldest, 100 + 499 * 0.001f);
    for (uint32_t i = 1; i < grenades.count; i++)
        ASSERT_GE(grenades.data[i].created, grenades.data[i - 1].created);
    EXPECT_FLOAT_EQ(grenades.data[grenades.count - 1].created, 100 + (GRENADES_MAX + 499) * 0.001f);

    // All go off at once: 64 particles each, but never more than the particle list holds.
    fake_time += 10;
    uint32_t exploding = grenades.count;
    grenade_update();
    EXPECT_EQ(grenades.count, 0u);
    EXPECT_EQ(count_played(&sound_explode), (int)exploding);
    ASSERT_LE(particles.count, PARTICLES_MAX);
    EXPECT_GT(particles.count, PARTICLES_MAX * 7 / 8);
    // The particles that age away first go first, and the list stays in order of birth.
    for (int i = 0; i < 3; i++) {
        fake_time += STEP;
        particle_update(STEP);
    }
    uint32_t before = particles.count;
    for (int i = 0; i < 64; i++) {
        const float at[3] = {100.5f, 60, 100.5f}, v[3] = {0, 0, 0};
        particle_add(0xFF, at, v, 0.3f);
    }
    EXPECT_LE(particles.count, PARTICLES_MAX);
    EXPECT_EQ(particles.data[particles.count - 1].color, 0xFFu);
    EXPECT_GE(particles.count, before > PARTICLES_MAX - 64 ? PARTICLES_MAX * 7 / 8 : before + 64);
}

TEST_F(Effects, GrenadeExplodesWhenItsFuseHasRunOutInTheColourOfWhereItIs) {
    // The water is the map's bottom block, open to the sky, here blue (0xRRGGBB in the map).
    map_remove(&map_world, 100, 200, 62);
    map_set(&map_world, 100, 200, 63, 0x2050A0);
    struct Case {
        float y;
        Sound* sound;
        uint32_t color; // red in the low byte
    };
    const Case cases[] = {
        {0.5f, &sound_waterexplode, 0xA05020},
        {10.5f, &sound_explode, 0x505050},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.y);
        played.clear();
        particles.count = 0;
        throw_grenade(100.5f, c.y, 200.5f, 0, 0, 0, 1.0f);
        fake_time += 1.0f; // not yet: the fuse must be exceeded
        grenade_update();
        ASSERT_EQ(grenades.count, 1u);
        EXPECT_TRUE(played.empty());
        float y = grenades.data[0].pos[1];

        fake_time += 0.01f;
        grenade_update();
        EXPECT_EQ(grenades.count, 0u);
        ASSERT_EQ(played.size(), 1u);
        EXPECT_EQ(played[0].sound, c.sound);
        EXPECT_FLOAT_EQ(played[0].pos[1], y);
        ASSERT_EQ(particles.count, 64u);
        for (uint32_t i = 0; i < particles.count; i++) {
            const Particle& p = particles.data[i];
            EXPECT_EQ(p.color, c.color);
            EXPECT_EQ(p.kind, PARTICLE_PLAIN);
            EXPECT_FLOAT_EQ(p.pos[1], y + 1.5f);
            // A unit direction times 20, stretched to 30 upwards.
            float vx = p.velocity[0] / 20, vy = p.velocity[1] / 30, vz = p.velocity[2] / 20;
            EXPECT_NEAR(vx * vx + vy * vy + vz * vz, 1.0f, 1e-4f);
            EXPECT_GE(p.size, 0.1f);
            EXPECT_LE(p.size, 0.5f);
        }
    }
}

TEST_F(Effects, GrenadeCrossingTheMapEdgeInXFliesOnOverTheOppositeSide) {
    struct Case {
        float x, vx;
        int wall; // map column x of a wall, or -1
        bool bounces;
    };
    const Case cases[] = {
        {0.2f, -1, -1, false},
        {0.2f, -1, 511, true}, // the wall stands on the far side
        {511.8f, 1, -1, false},
        {511.8f, 1, 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.x << " " << c.vx << " wall " << c.wall);
        grenades.count = 0;
        if (c.wall >= 0)
            fill(c.wall, c.wall, 90, 110, 0, 61);
        throw_grenade(c.x, 40.5f, 100.5f, c.vx, 0, 0);
        for (int step = 0; step < 3; step++)
            grenade_update();
        const Grenade& g = grenades.data[0];
        if (c.bounces) {
            EXPECT_FLOAT_EQ(g.velocity[0], -0.36f * c.vx);
            EXPECT_NEAR(g.pos[0], c.x, 0.6f);
        } else {
            EXPECT_FLOAT_EQ(g.velocity[0], c.vx);
            EXPECT_NEAR(g.pos[0], c.x + 3 * c.vx * 32 * STEP, 1e-3f);
        }
        if (c.wall >= 0)
            clear(c.wall, c.wall, 90, 110, 0, 61);
    }
}

TEST_F(Effects, ParticleOnTheGroundStopsOnceEveryComponentIsSlow) {
    // Just above the ground's top (y = 2), moving into it: the y test hits, every component
    // is damped by 0.1 per second and those below 0.1 stop.
    struct Case {
        float velocity[3];
        float after[3]; // after one step
    };
    const float damp = powf(0.1f, STEP);
    const Case cases[] = {
        {{0.05f, -0.09f, 0.08f}, {0, 0, 0}},
        {{0.5f, -0.09f, 0.05f}, {0.5f * damp, 0, 0}},
        {{-0.09f, -3.0f, 0.0f}, {0, 1.8f * damp, 0}},
        // Not touching: only the air drag of 0.4 per second.
        {{0.05f, 0.0f, 0.08f}, {0.05f * powf(0.4f, STEP), 0, 0.08f * powf(0.4f, STEP)}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.velocity[0] << " " << c.velocity[1] << " " << c.velocity[2]);
        particles.count = 0;
        const float pos[3] = {20.5f, 2.0005f, 20.5f};
        particle_add(0xFF, pos, c.velocity, 0.2f);
        particle_update(STEP);
        ASSERT_EQ(particles.count, 1u);
        for (int a = 0; a < 3; a++)
            EXPECT_FLOAT_EQ(particles.data[0].velocity[a], c.after[a]) << a;
    }

    // Once stopped it lies still for the rest of its life: the ground holds it up.
    particles.count = 0;
    const float pos[3] = {30.5f, 2.0005f, 30.5f}, slow[3] = {0.05f, -0.09f, -0.05f};
    particle_add(0xFF, pos, slow, 0.3f);
    particle_update(STEP);
    const Particle rest = particles.data[0];
    for (int step = 0; step < 100; step++) {
        fake_time += STEP;
        particle_update(STEP);
        ASSERT_EQ(particles.count, 1u);
        const Particle& p = particles.data[0];
        for (int a = 0; a < 3; a++) {
            ASSERT_EQ(p.velocity[a], 0.0f) << step;
            ASSERT_EQ(p.pos[a], rest.pos[a]) << step;
        }
    }
}

TEST_F(Effects, SpawnedParticlesFlyEveryWayAtTheirSpeedAndSize) {
    const float at[3] = {100.5f, 20.5f, 100.5f};
    for (int i = 0; i < 50; i++) {
        particle_spawn(0xFF, at, 3.5f, 0.4f);
        particle_spawn_small(0xFF00, at);
    }
    ASSERT_EQ(particles.count, 50u * 12);
    int positive[3] = {}, negative[3] = {};
    for (uint32_t i = 0; i < particles.count; i++) {
        const Particle& p = particles.data[i];
        bool blood = p.color == 0xFF;
        const float* v = p.velocity;
        EXPECT_NEAR(sqrtf(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]), blood ? 3.5f : 2.5f, 1e-4f);
        EXPECT_GE(p.size, 0.1f);
        EXPECT_LE(p.size, blood ? 0.4f : 0.25f);
        for (int a = 0; a < 3; a++) {
            positive[a] += v[a] > 0;
            negative[a] += v[a] < 0;
        }
    }
    // Every direction about equally often, whatever the C library's RAND_MAX.
    for (int a = 0; a < 3; a++) {
        EXPECT_GT(positive[a], 200) << a;
        EXPECT_GT(negative[a], 200) << a;
    }
}

TEST_F(Effects, ParticlesShrinkAwayWithinTwoSeconds) {
    const float pos[3] = {40.5f, 30, 40.5f}, v[3] = {0, 0, 0};
    particle_add(0xFF, pos, v, 0.4f);
    // Visible size 0.4 x (1 - age / 2) drops below 0.01 at 1.95 s.
    fake_time += 1.94f;
    particle_update(STEP);
    EXPECT_EQ(particles.count, 1u);
    fake_time += 0.02f;
    particle_update(STEP);
    EXPECT_EQ(particles.count, 0u);
}

TEST_F(Effects, TracerEndsAtItsHitWithTheImpactOrSilentlyAfterHalfASecond) {
    // A wall at x = 20 (10 to 30 high) and another far off at x = 60.
    fill(20, 20, 0, 20, 33, 61);
    fill(60, 60, 0, 20, 33, 61);
    struct Case {
        float velocity[3]; // blocks per 1/32 s
        bool impact;
        float removed_after; // seconds, roughly
    };
    const Case cases[] = {
        // 256 blocks/s: from 12.5 the wall is 7.5 away, passed after the second step.
        {{8, 0, 0}, true, 3 * STEP},
        // Into the sky: nothing to hit.
        {{0, 8, 0}, false, 0.5f},
        // 16 blocks/s towards the far wall: time runs out first, still with its impact.
        {{0.5f, 0, 0}, true, 0.5f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.velocity[0] << " " << c.velocity[1]);
        played.clear();
        tracers.count = 0;
        const float eye[3] = {10.5f, 10.5f, 10.5f};
        tracer_add(0, eye, c.velocity);
        ASSERT_EQ(tracers.count, 1u);
        EXPECT_EQ(tracers.data[0].hit.kind, c.impact ? HIT_BLOCK : HIT_NONE);
        float start = fake_time, gone = -1;
        for (int step = 0; step < 60 && gone < 0; step++) {
            fake_time += STEP;
            tracer_update(STEP);
            if (tracers.count == 0)
                gone = fake_time - start;
            else
                EXPECT_TRUE(played.empty());
        }
        ASSERT_GE(gone, 0);
        EXPECT_NEAR(gone, c.removed_after, STEP * 1.5f);
        EXPECT_EQ(count_played(&sound_impact), c.impact ? 1 : 0);
        EXPECT_EQ(played.size(), c.impact ? 1u : 0u);
        if (c.impact && c.velocity[0] == 8) {
            EXPECT_GE(played[0].pos[0], 20.0f);
        }
    }
}

TEST_F(Effects, FallingGroupBouncesUntilSlowThenBurstsIntoTwoParticlesPerBlock) {
    // Three blocks in a row floating at height 10 (map z 53), each its own colour.
    const uint32_t colors[3] = {0xFF0000, 0x00FF00, 0x0000FF};
    for (int i = 0; i < 3; i++)
        map_set(&map_world, 50 + i, 50, 53, colors[i]);
    channel_put(&collapse_channel, CollapseItem{50, 10, 50, map_world.generation});
    ASSERT_EQ(collapse_process_queued(), 1);
    EXPECT_FALSE(map_is_solid(&map_world, 51, 50, 53));

    debris_take_collapsed();
    ASSERT_EQ(falling_debris.count, 1u);
    ASSERT_EQ(count_played(&sound_debris), 1);
    EXPECT_FLOAT_EQ(played[0].pos[0], 51.5f);
    EXPECT_FLOAT_EQ(played[0].pos[1], 10.5f);
    EXPECT_FLOAT_EQ(played[0].pos[2], 50.5f);

    int bounces = 0;
    bool burst = false;
    for (int step = 0; step < 2000 && !burst; step++) {
        FallingDebris before = falling_debris.data[0];
        int sounds = count_played(&sound_bounce);
        debris_update(STEP);
        float vy = before.velocity[1] - STEP;
        bool bounced = count_played(&sound_bounce) == sounds + 1;
        if (falling_debris.count == 0) {
            ASSERT_TRUE(bounced);
            EXPECT_LT(fabsf(0.85f * vy), 0.1f);
            burst = true;
            break;
        }
        const FallingDebris& after = falling_debris.data[0];
        if (!bounced) {
            ASSERT_FLOAT_EQ(after.velocity[1], vy) << step;
            continue;
        }
        bounces++;
        ASSERT_FLOAT_EQ(after.velocity[1], -0.85f * vy) << step;
        EXPECT_GE(fabsf(after.velocity[1]), 0.1f);
        // Its blocks sit where they were cut off, so the first touch is at the ground.
        if (bounces == 1) {
            EXPECT_GT(after.position[1], 1.5f);
            EXPECT_LT(after.position[1], 3.0f);
        }
    }
    ASSERT_TRUE(burst);
    EXPECT_GE(bounces, 2);
    ASSERT_EQ(particles.count, 6u);
    std::multiset<uint32_t> seen;
    for (uint32_t i = 0; i < particles.count; i++) {
        const Particle& p = particles.data[i];
        seen.insert(p.color);
        EXPECT_GE(p.size, 0.25f);
        EXPECT_LE(p.size, 0.4f);
        EXPECT_GT(p.pos[0], 49.0f);
        EXPECT_LT(p.pos[0], 54.0f);
        EXPECT_LT(p.pos[1], 3.5f);
        float speed = sqrtf(p.velocity[0] * p.velocity[0] + p.velocity[1] * p.velocity[1] +
                            p.velocity[2] * p.velocity[2]);
        EXPECT_NEAR(speed, 2.5f, 1e-4f);
    }
    // Packed with red in the low byte.
    EXPECT_EQ(seen, (std::multiset<uint32_t>{0xFF, 0xFF, 0xFF00, 0xFF00, 0xFF0000, 0xFF0000}));
}
