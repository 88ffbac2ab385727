/*
 * Builds a world from a seed as a height field with structures on top. make_terrain fills the
 * ground and moisture arrays, place_structures flattens footprints, claims columns in owner and
 * writes structure blocks, and mapgen_generate then fills the ground and has the blocks coloured.
 * The passes share one Generator and must run in that order, as later ones read what earlier ones
 * left. Terrain and colours come from position hashes, structures from one sequential random
 * stream.
 */
#include "world/mapgen.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

// Everything here is in map space (z = 0 the top layer); "level" is the height above the
// bottom layer, level = depth - 1 - z. Level 0 is the sea floor and the water surface.

static uint32_t hash3(uint32_t a, uint32_t b, uint32_t c) {
    // Unsigned overflow wraps, so the result is repeatable. The offsets keep a zero b or c from
    // dropping out of the mix.
    uint32_t h = a * 0x9E3779B1u ^ (b + 0x7F4A7C15u) * 0x85EBCA77u ^ (c + 0x165667B1u) * 0xC2B2AE3Du;
    h ^= h >> 15;
    h *= 0x2C1B3C6Du;
    h ^= h >> 12;
    h *= 0x297A2D39u;
    h ^= h >> 15;
    return h;
}

// Keeps the top 24 bits, which a float holds exactly, so the result lies in [0, 1) and cannot
// round up to 1.
static float unit(uint32_t h) {
    return (float)(h >> 8) * (1.0f / 16777216.0f);
}

struct Random {
    uint64_t state;
};

static uint32_t random_next(Random* r) {
    r->state += 0x9E3779B97F4A7C15ull;
    uint64_t z = r->state;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return (uint32_t)((z ^ (z >> 31)) >> 32);
}

// Both ends are included: 1 and 3 give 1 + n % 3. A range with hi <= lo returns lo without
// drawing, so the stream does not advance.
static int random_range(Random* r, int lo, int hi) {
    if (hi <= lo)
        return lo;
    return lo + (int)(random_next(r) % (uint32_t)(hi - lo + 1));
}

// Value noise on a lattice that repeats across the map, so terrain wraps like the map.
static float value_noise(uint32_t seed, uint32_t x, uint32_t y, uint32_t cell, uint32_t width, uint32_t height) {
    // With width 512 and cell 128, px is 4: x = 500 lies in lattice column 3, whose right
    // neighbour (3 + 1) % 4 is column 0, joining the map edges. A cell larger than a side would
    // make the modulo below divide by zero.
    uint32_t px = width / cell, py = height / cell;
    uint32_t ix = x / cell, iy = y / cell;
    float fx = (float)(x % cell) / cell, fy = (float)(y % cell) / cell;
    fx = fx * fx * (3 - 2 * fx);
    fy = fy * fy * (3 - 2 * fy);
    uint32_t x0 = ix % px, x1 = (ix + 1) % px, y0 = iy % py, y1 = (iy + 1) % py;
    float a = unit(hash3(seed, x0, y0)), b = unit(hash3(seed, x1, y0));
    float c = unit(hash3(seed, x0, y1)), d = unit(hash3(seed, x1, y1));
    float top = a + (b - a) * fx, bottom = c + (d - c) * fx;
    return top + (bottom - top) * fy;
}

static float fractal(uint32_t seed, uint32_t x, uint32_t y, uint32_t width, uint32_t height) {
    static const uint32_t cells[5] = {128, 64, 32, 16, 8};
    static const float weights[5] = {1.0f, 0.5f, 0.25f, 0.125f, 0.0625f};
    // The lattice must repeat along both sides, so the shorter one bounds the cell.
    const uint32_t largest = std::min(width, height) / 2;
    float sum = 0, total = 0;
    for (int i = 0; i < 5; i++) {
        // On a 64 x 64 map the first three octaves all use cell 32; the seed offset keeps them
        // from being the same noise.
        uint32_t cell = cells[i] <= largest ? cells[i] : largest;
        sum += weights[i] * value_noise(seed + 101 * i, x, y, cell, width, height);
        total += weights[i];
    }
    return sum / total;
}

enum StructureKind {
    STRUCTURE_BUILDING,
    STRUCTURE_TOWER,
    STRUCTURE_BRIDGE,
};

struct Structure {
    StructureKind kind;
    uint32_t color;
};

struct Generator {
    VoxelMap* map;
    uint32_t width, height, depth;
    uint32_t seed;
    std::vector<int16_t> ground;   // terrain level per column; 0 is water
    std::vector<uint8_t> owner;    // structure index + 1 per column, 0 = terrain only
    std::vector<float> moisture;   // colour variation per column
    std::vector<Structure> structures;
};

static size_t column(const Generator* g, uint32_t x, uint32_t y) {
    return (size_t)y * g->width + x;
}

// At depth 64, level 0 of column (0, 0) is z 63, so word 1, bit 31. Levels outside the map are
// dropped, but x and y are not checked: callers must keep them inside.
static void put_solid(Generator* g, uint32_t x, uint32_t y, int level) {
    if (level < 0 || level >= (int)g->depth)
        return;
    uint32_t z = g->depth - 1 - level;
    size_t bit = z + (size_t)g->depth * (x + (size_t)y * g->width);
    g->map->solid_bits[bit >> 5] |= 1u << (bit & 31);
}

static void make_terrain(Generator* g) {
    const float scale = (float)g->depth / 64.0f;
    // terrain_color repeats this formula for its snow and bare rock limits, so the two must change
    // together.
    const int max_level = (int)(g->depth * 0.6f);
    for (uint32_t y = 0; y < g->height; y++) {
        for (uint32_t x = 0; x < g->width; x++) {
            float n = fractal(g->seed, x, y, g->width, g->height);
            // Spread the noise's narrow middle into hills and valleys.
            float shaped = (n - 0.36f) * 2.4f;
            // At depth 64, noise 0.6 gives shaped 0.576, a power of about 0.475 and level 14 + 1 =
            // 15. Noise up to 0.36 becomes water; the + 1 keeps the lowest land apart from it.
            int level = shaped <= 0 ? 0 : (int)(powf(shaped, 1.35f) * 30.0f * scale) + 1;
            if (level > max_level)
                level = max_level;
            g->ground[column(g, x, y)] = (int16_t)level;
            g->moisture[column(g, x, y)] = fractal(g->seed ^ 0xA5A5u, x, y, g->width, g->height);
        }
    }
}

// A footprint whose margin crosses the map edge is refused, so structures do not wrap as terrain
// does and the later loops can index columns unchecked.
static bool footprint_free(const Generator* g, int x0, int y0, int w, int d, int margin) {
    for (int y = y0 - margin; y < y0 + d + margin; y++) {
        for (int x = x0 - margin; x < x0 + w + margin; x++) {
            if (x < 0 || y < 0 || x >= (int)g->width || y >= (int)g->height)
                return false;
            if (g->owner[column(g, x, y)])
                return false;
        }
    }
    return true;
}

static void footprint_range(const Generator* g, int x0, int y0, int w, int d, int* lo, int* hi) {
    *lo = 1 << 30;
    *hi = -1;
    for (int y = y0; y < y0 + d; y++) {
        for (int x = x0; x < x0 + w; x++) {
            int level = g->ground[column(g, x, y)];
            *lo = level < *lo ? level : *lo;
            *hi = level > *hi ? level : *hi;
        }
    }
}

// The size after the push is index + 1, the form owner stores; generator_color takes the 1 off
// again.
static uint8_t add_structure(Generator* g, StructureKind kind, uint32_t color) {
    g->structures.push_back({kind, color});
    return (uint8_t)g->structures.size();
}

// Raises the footprint's terrain to a flat base, so the structure stands on the ground.
static void level_footprint(Generator* g, int x0, int y0, int w, int d, int base, uint8_t id) {
    for (int y = y0; y < y0 + d; y++) {
        for (int x = x0; x < x0 + w; x++) {
            g->ground[column(g, x, y)] = (int16_t)base;
            g->owner[column(g, x, y)] = id;
        }
    }
}

static const uint32_t BUILDING_COLORS[] = {0xB8A88A, 0x9C5B43, 0xC9C1B2, 0x7D7F86, 0xA4744E, 0xD8CDB0};
static const uint32_t TOWER_COLORS[] = {0x8A8D91, 0x6E6259, 0xA89A7C};

// A storey is 4 levels: with base 10 and two storeys, top is 18, slabs fill levels 14 and 18, and
// windows open at 12 and 16. base is the highest ground under the footprint, so flattening only
// raises terrain.
static void build_building(Generator* g, Random* r, int x0, int y0, int w, int d, int base) {
    uint8_t id = add_structure(g, STRUCTURE_BUILDING,
                               BUILDING_COLORS[random_next(r) % (sizeof BUILDING_COLORS / sizeof BUILDING_COLORS[0])]);
    level_footprint(g, x0, y0, w, d, base, id);
    int storeys = random_range(r, 1, 3);
    int top = base + storeys * 4;
    // On high ground the last storey may be cut short; it still gets a roof because level == top
    // counts as floor.
    if (top >= (int)g->depth - 2)
        top = g->depth - 3;
    for (int y = y0; y < y0 + d; y++) {
        for (int x = x0; x < x0 + w; x++) {
            bool wall = x == x0 || y == y0 || x == x0 + w - 1 || y == y0 + d - 1;
            bool corner = (x == x0 || x == x0 + w - 1) && (y == y0 || y == y0 + d - 1);
            for (int level = base + 1; level <= top; level++) {
                int in_storey = (level - base - 1) % 4;
                bool floor = in_storey == 3 || level == top;
                bool window = wall && !corner && in_storey == 1 && ((x + y) % 3 == 0);
                bool door = wall && !corner && y == y0 && x == x0 + w / 2 && level <= base + 2;
                if ((wall && !window && !door) || floor)
                    put_solid(g, x, y, level);
            }
        }
    }
}

static void build_tower(Generator* g, Random* r, int x0, int y0, int side, int base) {
    uint8_t id = add_structure(g, STRUCTURE_TOWER,
                               TOWER_COLORS[random_next(r) % (sizeof TOWER_COLORS / sizeof TOWER_COLORS[0])]);
    int platform = side + 4;
    int px = x0 - 2, py = y0 - 2;
    level_footprint(g, x0, y0, side, side, base, id);
    // Claims the overhang too, so its blocks get the tower's colour and no later structure takes
    // those columns. The ground there keeps its own height.
    for (int y = py; y < py + platform; y++) {
        for (int x = px; x < px + platform; x++)
            g->owner[column(g, x, y)] = id;
    }
    int top = base + random_range(r, 18, 30);
    if (top > (int)g->depth - 3)
        top = g->depth - 3;
    // A hollow shaft with a wide platform and a parapet: cut at its foot, it falls whole.
    for (int y = y0; y < y0 + side; y++) {
        for (int x = x0; x < x0 + side; x++) {
            bool shell = x == x0 || y == y0 || x == x0 + side - 1 || y == y0 + side - 1;
            for (int level = base + 1; level < top; level++) {
                if (shell || (level - base) % 6 == 0)
                    put_solid(g, x, y, level);
            }
        }
    }
    for (int y = py; y < py + platform; y++) {
        for (int x = px; x < px + platform; x++) {
            put_solid(g, x, y, top);
            bool rim = x == px || y == py || x == px + platform - 1 || y == py + platform - 1;
            if (rim && (x + y) % 2 == 0)
                put_solid(g, x, y, top + 1);
        }
    }
}

// A deck between two piers across low ground, along x or along y.
static bool build_bridge(Generator* g, Random* r) {
    bool along_x = random_next(r) & 1;
    uint32_t line = random_next(r) % (along_x ? g->height : g->width);
    uint32_t length = along_x ? g->width : g->height;
    if (length < 128)
        return false;
    auto level_at = [&](int i) {
        int x = along_x ? i : (int)line, y = along_x ? (int)line : i;
        return (int)g->ground[column(g, x, y)];
    };
    int start = random_range(r, 4, (int)length - 80);
    // Find land, then low ground or water, then land again within reach.
    int i = start;
    // Stopping 4 short of the edge leaves room for the two extra deck columns beyond each bank.
    while (i < (int)length - 4 && level_at(i) < 4)
        i++;
    while (i < (int)length - 4 && level_at(i) >= 4)
        i++;
    // a is the last land column before the dip, b the first after it. If one of the loops ran out
    // of columns, b is length - 4 and the attempt fails.
    int a = i - 1;
    while (i < (int)length - 4 && level_at(i) < 4)
        i++;
    int b = i;
    if (b >= (int)length - 4 || b - a < 8 || b - a > 70)
        return false;
    int deck = std::max(level_at(a), level_at(b)) + 3;
    if (deck > (int)g->depth - 4)
        return false;
    const int half = 1;
    // Tests the whole strip, five columns wide, before writing anything, so a refused attempt
    // leaves no partial bridge.
    for (int k = a - 2; k <= b + 2; k++) {
        for (int w = -half - 1; w <= half + 1; w++) {
            int x = along_x ? k : (int)line + w, y = along_x ? (int)line + w : k;
            if (x < 0 || y < 0 || x >= (int)g->width || y >= (int)g->height || g->owner[column(g, x, y)])
                return false;
        }
    }
    uint8_t id = add_structure(g, STRUCTURE_BRIDGE, 0x8B6B45);
    for (int k = a - 2; k <= b + 2; k++) {
        for (int w = -half - 1; w <= half + 1; w++) {
            int x = along_x ? k : (int)line + w, y = along_x ? (int)line + w : k;
            g->owner[column(g, x, y)] = id;
            bool rail = w == -half - 1 || w == half + 1;
            if (!rail || (k - a) % 2 == 0)
                put_solid(g, x, y, rail ? deck + 1 : deck);
            if (rail)
                put_solid(g, x, y, deck);
            // Piers at both ends down to the ground.
            bool pier = (k == a - 2 || k == a - 1 || k == b + 1 || k == b + 2);
            if (pier && !rail) {
                for (int level = g->ground[column(g, x, y)] + 1; level < deck; level++)
                    put_solid(g, x, y, level);
            }
        }
    }
    return true;
}

// All kinds draw from one stream, so one more or fewer draw can change the placements after it. A
// 1024 x 1024 map has area_scale 4 and aims for 40 buildings, 16 towers and 12 bridges; the capped
// tries let a map without fitting ground finish with fewer.
static void place_structures(Generator* g) {
    Random r = {((uint64_t)g->seed << 32) ^ 0x5DEECE66Dull};
    int area_scale = (int)((g->width * g->height) / (512u * 512u));
    if (area_scale < 1)
        area_scale = 1;
    int buildings = 10 * area_scale, towers = 4 * area_scale, bridges = 3 * area_scale;
    for (int tries = 0; tries < 400 && buildings > 0; tries++) {
        int w = random_range(&r, 7, 14), d = random_range(&r, 7, 14);
        int x0 = random_range(&r, 2, g->width - w - 3), y0 = random_range(&r, 2, g->height - d - 3);
        if (!footprint_free(g, x0, y0, w, d, 3))
            continue;
        int lo, hi;
        footprint_range(g, x0, y0, w, d, &lo, &hi);
        if (lo < 2 || hi - lo > 3)
            continue;
        build_building(g, &r, x0, y0, w, d, hi);
        buildings--;
    }
    for (int tries = 0; tries < 400 && towers > 0; tries++) {
        int side = random_range(&r, 3, 5);
        int x0 = random_range(&r, 6, g->width - side - 7), y0 = random_range(&r, 6, g->height - side - 7);
        if (!footprint_free(g, x0 - 2, y0 - 2, side + 4, side + 4, 2))
            continue;
        int lo, hi;
        footprint_range(g, x0, y0, side, side, &lo, &hi);
        if (lo < 2 || hi - lo > 4 || hi > (int)g->depth / 3)
            continue;
        build_tower(g, &r, x0, y0, side, hi);
        towers--;
    }
    for (int tries = 0; tries < 400 && bridges > 0; tries++) {
        if (build_bridge(g, &r))
            bridges--;
    }
}

// Blends each channel on its own, truncating. t must lie in 0 to 1, or a channel could spill into
// its neighbours.
static uint32_t mix(uint32_t a, uint32_t b, float t) {
    uint32_t out = 0;
    for (int shift = 0; shift < 24; shift += 8) {
        float ca = (float)((a >> shift) & 0xFF), cb = (float)((b >> shift) & 0xFF);
        out |= (uint32_t)(ca + (cb - ca) * t) << shift;
    }
    return out;
}

// One offset serves all three channels, so a block turns lighter or darker. Amount 10 gives h % 21
// - 10, so -10 to 10.
static uint32_t jitter(uint32_t color, uint32_t h, int amount) {
    int d = (int)(h % (2 * amount + 1)) - amount;
    uint32_t out = 0;
    for (int shift = 0; shift < 24; shift += 8) {
        int c = (int)((color >> shift) & 0xFF) + d;
        c = c < 0 ? 0 : (c > 255 ? 255 : c);
        out |= (uint32_t)c << shift;
    }
    return out;
}

// level is the block, top the ground of its column. After the water case, buried blocks are sorted
// out, so the later tests see only the surface. At depth 64 and top 25, levels up to 21 are rock,
// 22 to 24 soil, and 25 bare rock.
static uint32_t terrain_color(const Generator* g, uint32_t x, uint32_t y, int level, int top) {
    uint32_t h = hash3(g->seed ^ 0x51ED27u, x, y * 64 + level);
    float wet = g->moisture[column(g, x, y)];
    int max_level = (int)(g->depth * 0.6f);
    if (top == 0)
        return jitter(mix(0x1F5F9F, 0x2A7FBF, wet), h, 6); // water
    if (level < top - 3)
        return jitter(mix(0x6E6A66, 0x85807A, unit(h)), h, 4); // rock
    if (level < top)
        return jitter(0x674028, h, 8); // soil
    if (top <= 1)
        return jitter(0xD9C98F, h, 8); // sand at the shore
    if (top > max_level * 0.8f)
        return jitter(0xEDEFF2, h, 4); // snow on the peaks
    if (top > max_level * 0.55f)
        return jitter(0x7E7B74, h, 10); // bare rock
    return jitter(mix(0x4C8A2E, 0x79A83E, wet), h, 10); // grass
}

// Passed to map_fill_colors with the Generator as context. Blocks at or below the ground take
// terrain colours even in claimed columns, such as the low ground under a bridge.
static uint32_t generator_color(void* context, uint32_t x, uint32_t y, uint32_t z) {
    const Generator* g = static_cast<const Generator*>(context);
    int level = (int)g->depth - 1 - (int)z;
    int top = g->ground[column(g, x, y)];
    uint8_t id = g->owner[column(g, x, y)];
    if (id == 0 || level <= top)
        return terrain_color(g, x, y, level, top);
    const Structure& s = g->structures[id - 1];
    uint32_t h = hash3(g->seed ^ 0xB00Bu, x, y * 64 + level);
    // Matches the slabs because level_footprint set the ground to the building's base.
    if (s.kind == STRUCTURE_BUILDING && (level - top) % 4 == 0)
        return jitter(0x5A5450, h, 4); // floor slabs show as bands
    return jitter(s.color, h, 9);
}

void mapgen_generate(VoxelMap* map, uint32_t width, uint32_t height, uint32_t depth, uint32_t seed) {
    map_create(map, width, height, depth, nullptr, 0);
    // Clears the floor that map_create lays without data. The bit count is rounded up to whole
    // 32-bit words, 4 bytes each.
    memset(map->solid_bits, 0, (((size_t)width * height * depth + 31) / 32) * 4);
    Generator g;
    g.map = map;
    g.width = width;
    g.height = height;
    g.depth = depth;
    g.seed = seed;
    g.ground.assign((size_t)width * height, 0);
    g.owner.assign((size_t)width * height, 0);
    g.moisture.assign((size_t)width * height, 0.0f);
    make_terrain(&g);
    place_structures(&g);
    for (uint32_t y = 0; y < height; y++) {
        for (uint32_t x = 0; x < width; x++) {
            int top = g.ground[column(&g, x, y)];
            for (int level = 0; level <= top; level++)
                put_solid(&g, x, y, level);
        }
    }
    // Comes last, as which blocks are exposed depends on the finished solid bits.
    map_fill_colors(map, generator_color, &g);
}
