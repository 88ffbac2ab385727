#include "world/map.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/log.h"

VoxelMap map_world = {};
// Never destroyed: detached workers may still hold it or wait on it while the process exits.
std::shared_mutex& map_lock = *new std::shared_mutex;

// Dropping colours halves a list's storage; it never goes below this, so a list that was
// emptied still has room for the next insertion.
static constexpr uint32_t COLOR_LIST_MIN_CAPACITY = 64;

static bool map_missing(const VoxelMap* m) {
    return !m || !m->solid_bits || !m->color_lists;
}

static bool in_box(const VoxelMap* m, int64_t x, int64_t y, int64_t z) {
    return x >= 0 && y >= 0 && z >= 0 && x < m->width && y < m->height && z < m->depth;
}

static size_t bit_index(const VoxelMap* m, uint32_t x, uint32_t y, uint32_t z) {
    return z + (size_t)m->depth * (x + (size_t)y * m->width);
}

static bool bit_get(const uint32_t* bits, size_t i) {
    return (bits[i >> 5] >> (i & 31)) & 1u;
}

static void bit_set(uint32_t* bits, size_t i) {
    bits[i >> 5] |= 1u << (i & 31);
}

static void bit_clear(uint32_t* bits, size_t i) {
    bits[i >> 5] &= ~(1u << (i & 31));
}

static size_t solid_words(uint32_t width, uint32_t height, uint32_t depth) {
    return ((size_t)width * height * depth + 31) / 32;
}

static uint32_t lists_across(const VoxelMap* m) {
    return (m->width + 15) / 16;
}

static uint32_t list_total(const VoxelMap* m) {
    return lists_across(m) * ((m->height + 15) / 16);
}

static ColorList* list_of(const VoxelMap* m, uint32_t x, uint32_t y) {
    return &m->color_lists[(y / 16) * lists_across(m) + x / 16];
}

// Wrapped solid test for a block known to be at 0 <= z < depth.
static bool solid_wrapped(const VoxelMap* m, uint32_t x, uint32_t y, uint32_t z) {
    return bit_get(m->solid_bits, bit_index(m, x % m->width, y % m->height, z));
}

// First index whose key is >= key.
static uint32_t list_lower_bound(const ColorEntry* entries, uint32_t count, uint32_t key) {
    uint32_t lo = 0, hi = count;
    while (lo < hi) {
        uint32_t mid = lo + (hi - lo) / 2;
        if (entries[mid].key < key)
            lo = mid + 1;
        else
            hi = mid;
    }
    return lo;
}

static const ColorEntry* list_find(const ColorEntry* entries, uint32_t count, uint32_t key) {
    uint32_t i = list_lower_bound(entries, count, key);
    return (i < count && entries[i].key == key) ? &entries[i] : nullptr;
}

static void list_init(ColorList* list) {
    list->entries = static_cast<ColorEntry*>(checked_malloc(sizeof(ColorEntry) * MAP_COLOR_LIST_CAPACITY));
    list->capacity = MAP_COLOR_LIST_CAPACITY;
    list->count = 0;
}

static void list_upsert(ColorList* list, uint32_t key, uint32_t color) {
    uint32_t i = list_lower_bound(list->entries, list->count, key);
    if (i < list->count && list->entries[i].key == key) {
        list->entries[i].color = color;
        return;
    }
    if (list->count == list->capacity) {
        list->capacity *= 2;
        list->entries = static_cast<ColorEntry*>(
            checked_realloc(list->entries, sizeof(ColorEntry) * list->capacity));
    }
    memmove(&list->entries[i + 1], &list->entries[i], sizeof(ColorEntry) * (list->count - i));
    list->entries[i] = {key, color};
    list->count++;
}

// Decoding appends in key order; data that breaks the order still keeps the list sorted.
static inline void list_append(ColorList* list, uint32_t key, uint32_t color) {
    if (list->count > 0 && list->entries[list->count - 1].key >= key) {
        list_upsert(list, key, color);
        return;
    }
    if (list->count == list->capacity) {
        list->capacity *= 2;
        list->entries = static_cast<ColorEntry*>(
            checked_realloc(list->entries, sizeof(ColorEntry) * list->capacity));
    }
    list->entries[list->count++] = {key, color};
}

static void list_drop(ColorList* list, uint32_t key) {
    uint32_t i = list_lower_bound(list->entries, list->count, key);
    if (i >= list->count || list->entries[i].key != key)
        return;
    memmove(&list->entries[i], &list->entries[i + 1], sizeof(ColorEntry) * (list->count - i - 1));
    list->count--;
    if (list->capacity >= 4 * list->count && list->capacity / 2 >= COLOR_LIST_MIN_CAPACITY) {
        list->capacity /= 2;
        list->entries = static_cast<ColorEntry*>(
            checked_realloc(list->entries, sizeof(ColorEntry) * list->capacity));
    }
}

// An air block's colour is stored unconditionally (map_set records the colour of the block
// it is about to fill); a solid block's only while it can be seen.
static void store_color(VoxelMap* m, int64_t x, int64_t y, int64_t z, uint32_t color) {
    if (!in_box(m, x, y, z))
        return;
    if (bit_get(m->solid_bits, bit_index(m, x, y, z)) && !map_is_exposed(m, x, y, z))
        return;
    list_upsert(list_of(m, x, y), map_key(x, y, z), color);
}

static void drop_color(VoxelMap* m, int64_t x, int64_t y, int64_t z) {
    if (!in_box(m, x, y, z) || !bit_get(m->solid_bits, bit_index(m, x, y, z)))
        return;
    list_drop(list_of(m, x, y), map_key(x, y, z));
}

static void map_allocate(VoxelMap* m, uint32_t width, uint32_t height, uint32_t depth, int fill) {
    m->width = width;
    m->height = height;
    m->depth = depth;
    size_t words = solid_words(width, height, depth);
    m->solid_bits = static_cast<uint32_t*>(checked_malloc(words * 4 > 0 ? words * 4 : 4));
    memset(m->solid_bits, fill, words * 4);
    uint32_t lists = list_total(m);
    m->color_lists = static_cast<ColorList*>(checked_calloc(lists > 0 ? lists : 1, sizeof(ColorList)));
    for (uint32_t i = 0; i < lists; i++)
        list_init(&m->color_lists[i]);
}

static bool map_decode(VoxelMap* m, const uint8_t* data, uint64_t length);

static uint32_t next_generation() {
    static std::atomic<uint32_t> generations{0};
    return ++generations;
}

int map_create(VoxelMap* map, uint32_t width, uint32_t height, uint32_t depth,
               const uint8_t* data, uint32_t length) {
    if (!map)
        return 0;
    map->generation = next_generation();
    if (!data) {
        map_allocate(map, width, height, depth, 0);
        for (uint32_t y = 0; y < height; y++) {
            for (uint32_t x = 0; x < width; x++)
                map_set(map, x, y, depth - 1, MAP_DEFAULT_COLOR);
        }
        return 1;
    }
    map_allocate(map, width, height, depth, 0xFF);
    return map_decode(map, data, length) ? 1 : 0;
}

void map_restore(VoxelMap* map, const VoxelMap* model) {
    if (!map || map == model)
        return;
    if (map_missing(model)) {
        map_free(map);
        return;
    }
    if (map_missing(map) || map->width != model->width || map->height != model->height ||
        map->depth != model->depth) {
        map_free(map);
        map_copy(model, map);
        map->generation = next_generation();
        return;
    }
    map->generation = next_generation();
    // Compared a page at a time: a few edits cost a few pages.
    const size_t words = solid_words(map->width, map->height, map->depth), page = 1024;
    for (size_t at = 0; at < words; at += page) {
        const size_t n = std::min(page, words - at) * 4;
        if (memcmp(map->solid_bits + at, model->solid_bits + at, n) != 0)
            memcpy(map->solid_bits + at, model->solid_bits + at, n);
    }
    const uint32_t lists = list_total(map);
    for (uint32_t i = 0; i < lists; i++) {
        ColorList* list = &map->color_lists[i];
        const ColorList* from = &model->color_lists[i];
        if (list->count == from->count &&
            memcmp(list->entries, from->entries, sizeof(ColorEntry) * from->count) == 0)
            continue;
        // A list an edit grew far past the model's is brought back to the model's size.
        const uint32_t room = std::max(from->count, MAP_COLOR_LIST_CAPACITY);
        if (list->capacity < from->count || list->capacity > 2 * room) {
            list->capacity = room;
            list->entries = static_cast<ColorEntry*>(
                checked_realloc(list->entries, sizeof(ColorEntry) * list->capacity));
        }
        memcpy(list->entries, from->entries, sizeof(ColorEntry) * from->count);
        list->count = from->count;
    }
}

void map_free(VoxelMap* map) {
    if (!map)
        return;
    if (map->color_lists) {
        uint32_t lists = list_total(map);
        for (uint32_t i = 0; i < lists; i++)
            free(map->color_lists[i].entries);
        free(map->color_lists);
    }
    free(map->solid_bits);
    map->color_lists = nullptr;
    map->solid_bits = nullptr;
}

void map_copy(const VoxelMap* from, VoxelMap* to) {
    *to = *from;
    size_t words = solid_words(from->width, from->height, from->depth);
    to->solid_bits = static_cast<uint32_t*>(checked_malloc(words * 4 > 0 ? words * 4 : 4));
    memcpy(to->solid_bits, from->solid_bits, words * 4);
    uint32_t lists = list_total(from);
    to->color_lists = static_cast<ColorList*>(checked_calloc(lists > 0 ? lists : 1, sizeof(ColorList)));
    for (uint32_t i = 0; i < lists; i++) {
        const ColorList& list = from->color_lists[i];
        ColorList& copy = to->color_lists[i];
        copy.capacity = list.count > 0 ? list.count : 1;
        copy.count = list.count;
        copy.entries = static_cast<ColorEntry*>(checked_malloc(sizeof(ColorEntry) * copy.capacity));
        memcpy(copy.entries, list.entries, sizeof(ColorEntry) * list.count);
    }
}

int32_t map_cell(float v) {
    float f = floorf(v);
    if (!(f > -1e6f))
        return -1000000;
    return f < 1e6f ? (int32_t)f : 1000000;
}

static thread_local const VoxelMap* query_map = nullptr;

void map_query_use(const VoxelMap* map) {
    query_map = map;
}

bool map_query_solid(int32_t x, int32_t y, int32_t z) {
    if (query_map)
        return map_is_solid(query_map, x, y, z);
    std::shared_lock<std::shared_mutex> lock(map_lock);
    return map_is_solid(&map_world, x, y, z);
}

bool map_world_solid(int32_t x, int32_t y, int32_t z) {
    return map_query_solid(x, z, 63 - y);
}

bool map_is_solid(const VoxelMap* map, int32_t x, int32_t y, int32_t z) {
    if (z < 0)
        return false;
    if (map_missing(map))
        return true;
    if ((uint32_t)z >= map->depth)
        return true;
    return solid_wrapped(map, (uint32_t)x, (uint32_t)y, (uint32_t)z);
}

uint32_t map_get_color(const VoxelMap* map, int32_t x, int32_t y, int32_t z) {
    if (map_missing(map) || !in_box(map, x, y, z))
        return 0;
    if (!bit_get(map->solid_bits, bit_index(map, x, y, z)))
        return 0;
    const ColorList* list = list_of(map, x, y);
    const ColorEntry* entry = list_find(list->entries, list->count, map_key(x, y, z));
    return entry ? entry->color : MAP_DEFAULT_COLOR;
}

bool map_is_exposed(const VoxelMap* map, int32_t x, int32_t y, int32_t z) {
    // Neighbours are formed in unsigned arithmetic: x - 1 of 0 wraps like the map does.
    uint32_t ux = (uint32_t)x, uy = (uint32_t)y;
    int64_t depth = map_missing(map) ? 0 : map->depth;
    if (z < depth) {
        if (!map_is_solid(map, ux, uy + 1, z) || !map_is_solid(map, ux, uy - 1, z)
            || !map_is_solid(map, ux + 1, uy, z) || !map_is_solid(map, ux - 1, uy, z))
            return true;
    }
    if ((int64_t)z + 1 < depth && !map_is_solid(map, ux, uy, z + 1))
        return true;
    if (z == 0)
        return true;
    if ((int64_t)z - 1 < depth && !map_is_solid(map, ux, uy, z - 1))
        return true;
    return false;
}

void map_set(VoxelMap* map, int32_t x, int32_t y, int32_t z, uint32_t color) {
    if (map_missing(map) || !in_box(map, x, y, z))
        return;
    store_color(map, x, y, z, color);
    bit_set(map->solid_bits, bit_index(map, x, y, z));
    const int64_t neighbours[6][3] = {
        {x, y + 1ll, z}, {x, y - 1ll, z}, {x + 1ll, y, z},
        {x - 1ll, y, z}, {x, y, z + 1ll}, {x, y, z - 1ll},
    };
    for (int i = 0; i < 6; i++) {
        const int64_t* n = neighbours[i];
        // A neighbour across the map's edge keeps its entry.
        if (!in_box(map, n[0], n[1], n[2]))
            continue;
        if (bit_get(map->solid_bits, bit_index(map, n[0], n[1], n[2]))
            && !map_is_exposed(map, n[0], n[1], n[2]))
            drop_color(map, n[0], n[1], n[2]);
    }
}

void map_remove(VoxelMap* map, int32_t x, int32_t y, int32_t z) {
    if (map_missing(map) || !in_box(map, x, y, z))
        return;
    uint32_t ux = x, uy = y;
    const int64_t neighbours[6][3] = {
        {x, y + 1ll, z}, {x, y - 1ll, z}, {x + 1ll, y, z},
        {x - 1ll, y, z}, {x, y, z + 1ll}, {x, y, z - 1ll},
    };
    // Wrapped coordinates for the tests; the unwrapped ones decide where a colour goes.
    const uint32_t wrapped[4][2] = {{ux, uy + 1}, {ux, uy - 1}, {ux + 1, uy}, {ux - 1, uy}};
    bool visible[6];
    for (int i = 0; i < 4; i++) {
        uint32_t nx = wrapped[i][0], ny = wrapped[i][1];
        visible[i] = !map_is_solid(map, nx, ny, z) || map_is_exposed(map, nx, ny, z);
    }
    uint32_t below = (uint32_t)z + 1;
    visible[4] = (below >= map->depth || map_is_solid(map, ux, uy, below))
                     ? map_is_exposed(map, ux, uy, below)
                     : true;
    visible[5] = true;
    if (z >= 1 && map_is_solid(map, ux, uy, z - 1))
        visible[5] = map_is_exposed(map, ux, uy, z - 1);

    drop_color(map, x, y, z);
    bit_clear(map->solid_bits, bit_index(map, x, y, z));

    for (int i = 0; i < 6; i++) {
        if (i == 5 && z < 1)
            continue;
        if (visible[i])
            continue;
        bool exposed_now = i < 4 ? map_is_exposed(map, wrapped[i][0], wrapped[i][1], z)
                                 : map_is_exposed(map, ux, uy, (int32_t)neighbours[i][2]);
        // Its true colour went when it was covered: a newly uncovered block shows brown.
        if (exposed_now)
            store_color(map, neighbours[i][0], neighbours[i][1], neighbours[i][2], MAP_DEFAULT_COLOR);
    }
}

// The column's solid bits, bit z = block z (depth <= 64 only).
static uint64_t column_bits_any(const VoxelMap* m, uint32_t x, uint32_t y);

static inline uint64_t column_bits(const VoxelMap* m, uint32_t x, uint32_t y) {
    // The game's map: power-of-two sides and one aligned word per column.
    if (m->depth == 64 && (m->width & (m->width - 1)) == 0 && (m->height & (m->height - 1)) == 0) {
        uint64_t bits;
        memcpy(&bits, &m->solid_bits[2 * ((x & (m->width - 1)) + (size_t)(y & (m->height - 1)) * m->width)], 8);
        return bits;
    }
    return column_bits_any(m, x, y);
}

static uint64_t column_bits_any(const VoxelMap* m, uint32_t x, uint32_t y) {
    size_t first = bit_index(m, x % m->width, y % m->height, 0);
    size_t word = first >> 5;
    uint32_t have = 32 - (uint32_t)(first & 31);
    uint64_t bits = m->solid_bits[word] >> (first & 31);
    while (have < m->depth) {
        word++;
        bits |= (uint64_t)m->solid_bits[word] << have;
        have += 32;
    }
    return m->depth == 64 ? bits : bits & ((1ull << m->depth) - 1);
}

// The exposed solid blocks of a column by the rule of map_is_exposed, bit z = block z
// (depth <= 64 only).
static inline uint64_t column_exposed(const VoxelMap* m, uint32_t x, uint32_t y, uint64_t column) {
    uint64_t full = m->depth == 64 ? ~0ull : (1ull << m->depth) - 1;
    uint64_t enclosed = column_bits(m, x, y + 1) & column_bits(m, x, y - 1)
                        & column_bits(m, x + 1, y) & column_bits(m, x - 1, y)
                        & ((column >> 1) | 1ull << (m->depth - 1)) // below the map is solid
                        & (column << 1);                           // above z = 0 is sky
    return column & ~enclosed & full;
}

// Per-block solid and exposed flags of one column, by the rule of map_is_exposed.
static void column_flags(const VoxelMap* m, uint32_t x, uint32_t y, uint8_t* solid, uint8_t* exposed) {
    if (m->depth <= 64) {
        uint64_t column = column_bits(m, x, y);
        uint64_t seen = column_exposed(m, x, y, column);
        for (uint32_t z = 0; z < m->depth; z++) {
            solid[z] = (column >> z) & 1;
            exposed[z] = (seen >> z) & 1;
        }
        return;
    }
    for (uint32_t z = 0; z < m->depth; z++) {
        solid[z] = solid_wrapped(m, x, y, z);
        exposed[z] = solid[z] && map_is_exposed(m, x, y, z);
    }
}

static uint32_t read_u32(const uint8_t* p) {
    return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
}

// Walks one column's spans from pos, calling air(from, to) for the air z = from .. to - 1
// and colors(z, bytes, count) for each run of colours, and returns where the next column
// starts, or 0 when the data ends inside a span or a span does not move down the column.
// Moving down: every later span's air starts below the air of the span before it, and
// every colour lies below the colours before it. That bounds a column's work (at most 256
// spans and 256 colours) however the spans are packed; the data a real encoder writes
// always moves down.
template <typename Air, typename Colors>
static uint64_t parse_column(const uint8_t* data, uint64_t length, uint64_t pos, Air&& air, Colors&& colors) {
    uint32_t floor = 0; // no colour above this z any more
    for (;;) {
        if (pos + 3 >= length)
            return 0;
        const uint32_t n = data[pos], s = data[pos + 1], e = data[pos + 2], a = data[pos + 3];
        if (e + 1 < s || s < floor)
            return 0;
        const uint32_t top = e + 1 - s;
        if (n != 0 && top > n - 1)
            return 0;
        const uint64_t size = n != 0 ? 4ull * n : 4ull * (top + 1);
        if (pos + size - 1 >= length)
            return 0;
        air(a, s);
        colors(s, &data[pos + 4], top);
        if (n == 0)
            return pos + size;
        const uint64_t next = pos + 4ull * n;
        if (next + 3 >= length)
            return 0;
        // The bottom colours belong to the blocks just above the next span's air.
        const uint32_t next_air = data[next + 3], bottom = n - 1 - top;
        if (next_air <= a || next_air < s + top + bottom)
            return 0;
        if (bottom > 0)
            colors(next_air - bottom, &data[pos + 4 + 4 * top], bottom);
        floor = next_air;
        pos = next;
    }
}

// Bits from .. to - 1 of a column word, to clamped to 64.
static uint64_t bit_range(uint32_t from, uint32_t to) {
    if (to > 64)
        to = 64;
    if (from >= to)
        return 0;
    uint64_t below_to = to == 64 ? ~0ull : (1ull << to) - 1;
    return below_to & ~((1ull << from) - 1);
}

// Two passes: the solid bits of every column first, then the colours of the blocks that
// can be seen. A colour the data gives a hidden block is dropped, as the encoder drops it,
// so a stream that colours every block costs no more memory than a real map.
// On failure what came before the failing span stays; later columns stay solid.
static bool map_decode(VoxelMap* m, const uint8_t* data, uint64_t length) {
    const uint64_t columns = (uint64_t)m->width * m->height;
    const bool packed = m->depth == 64; // a column is one aligned 64-bit word
    uint64_t pos = 0, done = 0;
    bool ok = true;
    for (; done < columns; done++) {
        const uint32_t x = done % m->width, y = (uint32_t)(done / m->width);
        uint64_t air_bits = 0;
        uint64_t next = parse_column(
            data, length, pos,
            [&](uint32_t from, uint32_t to) {
                if (packed) {
                    air_bits |= bit_range(from, to);
                    return;
                }
                size_t base = bit_index(m, x, y, 0);
                for (uint32_t z = from; z < to && z < m->depth; z++)
                    bit_clear(m->solid_bits, base + z);
            },
            [](uint32_t, const uint8_t*, uint32_t) {});
        if (packed) {
            uint64_t column = ~air_bits;
            memcpy(&m->solid_bits[2 * done], &column, 8);
        }
        if (next == 0) {
            ok = false;
            break;
        }
        pos = next;
    }
    // The failing column keeps the colours of its spans before the failure.
    const uint64_t coloured = ok ? columns : done + 1;
    uint8_t solid[256], exposed[256];
    pos = 0;
    for (uint64_t c = 0; c < coloured; c++) {
        const uint32_t x = c % m->width, y = (uint32_t)(c / m->width);
        ColorList* list = list_of(m, x, y);
        // Blocks with air above or below them are seen whatever the neighbours: those look at
        // the column itself only; the neighbour columns are read for the first other colour.
        uint64_t seen = 0;
        bool neighbours_read = false;
        if (m->depth <= 64) {
            const uint64_t column = column_bits(m, x, y);
            const uint64_t floor = 1ull << (m->depth - 1); // below the map is solid
            seen = column & ~(((column >> 1) | floor) & (column << 1));
        } else {
            column_flags(m, x, y, solid, exposed);
        }
        pos = parse_column(
            data, length, pos, [](uint32_t, uint32_t) {},
            [&](uint32_t z, const uint8_t* bytes, uint32_t count) {
                for (uint32_t i = 0; i < count; i++, z++) {
                    if (z >= m->depth)
                        return;
                    if (m->depth <= 64 && !(seen >> z & 1) && !neighbours_read) {
                        seen = column_exposed(m, x, y, column_bits(m, x, y));
                        neighbours_read = true;
                    }
                    if (m->depth <= 64 ? (seen >> z & 1) : exposed[z])
                        list_append(list, map_key(x, y, z), read_u32(&bytes[4 * i]));
                }
            });
    }
    if (!ok)
        return false;
    // The map wraps horizontally, so a border block can be seen through the far side even
    // when the data gave it no colour.
    auto patch = [&](uint32_t x0, uint32_t y0, uint32_t x1, uint32_t y1) {
        for (uint32_t z = 0; z < m->depth; z++) {
            bool s0 = bit_get(m->solid_bits, bit_index(m, x0, y0, z));
            if (s0 == bit_get(m->solid_bits, bit_index(m, x1, y1, z)))
                continue;
            uint32_t x = s0 ? x0 : x1, y = s0 ? y0 : y1;
            ColorList* list = list_of(m, x, y);
            if (!list_find(list->entries, list->count, map_key(x, y, z)))
                list_upsert(list, map_key(x, y, z), MAP_DEFAULT_COLOR);
        }
    };
    for (uint32_t x = 0; x < m->width; x++)
        patch(x, 0, x, m->height - 1);
    for (uint32_t y = 0; y < m->height; y++)
        patch(0, y, m->width - 1, y);
    return true;
}

void map_fill_colors(VoxelMap* map, MapColorFunction fn, void* context) {
    if (map_missing(map))
        return;
    uint32_t lists = list_total(map);
    for (uint32_t i = 0; i < lists; i++)
        map->color_lists[i].count = 0;
    uint8_t solid[256], exposed[256];
    for (uint32_t y = 0; y < map->height; y++) {
        for (uint32_t x = 0; x < map->width; x++) {
            column_flags(map, x, y, solid, exposed);
            ColorList* list = list_of(map, x, y);
            for (uint32_t z = 0; z < map->depth; z++) {
                if (exposed[z])
                    list_append(list, map_key(x, y, z), fn(context, x, y, z));
            }
        }
    }
}

void map_stream_create(MapStream* stream, const VoxelMap* map, uint32_t chunk_size) {
    if (chunk_size < 1)
        chunk_size = 1;
    stream->map = map;
    uint32_t lists = map_missing(map) ? 1 : list_total(map);
    stream->cursors = static_cast<uint32_t*>(checked_calloc(lists > 0 ? lists : 1, sizeof(uint32_t)));
    stream->chunk_size = chunk_size;
    // One column takes at most a header and a colour per block plus a final header; with
    // a small chunk size twice the chunk would not hold it.
    uint32_t column_max = map_missing(map) ? 4 : 8 * map->depth + 4;
    uint32_t size = 2 * chunk_size;
    if (size < chunk_size + column_max)
        size = chunk_size + column_max;
    stream->buffer = static_cast<uint8_t*>(checked_malloc(size));
    stream->buffer_size = size;
    stream->fill = 0;
    stream->position = 0;
}

void map_stream_free(MapStream* stream) {
    free(stream->cursors);
    free(stream->buffer);
    stream->cursors = nullptr;
    stream->buffer = nullptr;
}

static uint8_t* put_header(uint8_t* out, uint32_t n, uint32_t s, uint32_t e, uint32_t a) {
    out[0] = (uint8_t)n;
    out[1] = (uint8_t)s;
    out[2] = (uint8_t)e;
    out[3] = (uint8_t)a;
    return out + 4;
}

// Columns are visited in key order, so each list's cursor only moves forward.
static uint8_t* put_colors(MapStream* stream, uint8_t* out, uint32_t x, uint32_t y, uint32_t from, uint32_t to) {
    const VoxelMap* m = stream->map;
    const ColorList* list = list_of(m, x, y);
    uint32_t& cursor = stream->cursors[list - m->color_lists];
    for (uint32_t z = from; z < to; z++) {
        uint32_t key = map_key(x, y, z);
        while (cursor < list->count && list->entries[cursor].key < key)
            cursor++;
        uint32_t color = (cursor < list->count && list->entries[cursor].key == key)
                             ? list->entries[cursor].color
                             : MAP_DEFAULT_COLOR;
        color = (color & 0xFFFFFF) | 0x7F000000;
        out[0] = color & 0xFF;
        out[1] = (color >> 8) & 0xFF;
        out[2] = (color >> 16) & 0xFF;
        out[3] = color >> 24;
        out += 4;
    }
    return out;
}

static uint32_t encode_column(MapStream* stream, uint32_t x, uint32_t y, uint8_t* out) {
    const VoxelMap* m = stream->map;
    const uint32_t depth = m->depth;
    uint8_t solid[256], exposed[256];
    column_flags(m, x, y, solid, exposed);
    uint8_t* start = out;
    uint32_t z = 0;
    for (;;) {
        uint32_t air = z;
        uint32_t s = z;
        while (s < depth && !solid[s])
            s++;
        if (s == depth) {
            out = put_header(out, 0, depth, depth - 1, air);
            break;
        }
        uint32_t e = s;
        while (e < depth && solid[e] && exposed[e])
            e++;
        uint32_t top = e - s;
        while (e < depth && solid[e] && !exposed[e])
            e++;
        if (e == depth) {
            out = put_header(out, 0, s, s + top - 1, air);
            out = put_colors(stream, out, x, y, s, s + top);
            break;
        }
        if (solid[e]) {
            uint32_t b = e;
            while (b < depth && solid[b] && exposed[b])
                b++;
            if (b < depth) {
                out = put_header(out, 1 + top + (b - e), s, s + top - 1, air);
                out = put_colors(stream, out, x, y, s, s + top);
                out = put_colors(stream, out, x, y, e, b);
                z = b;
                continue;
            }
            // The run reaches the bottom: it becomes the top run of the final span.
        }
        out = put_header(out, 1 + top, s, s + top - 1, air);
        out = put_colors(stream, out, x, y, s, s + top);
        z = e;
    }
    return (uint32_t)(out - start);
}

uint32_t map_stream_read(MapStream* stream, uint8_t* destination) {
    const VoxelMap* m = stream->map;
    if (map_missing(m))
        return 0;
    while (stream->fill < stream->chunk_size) {
        uint32_t y = stream->position >> 20;
        uint32_t x = (stream->position >> 8) & 0xFFF;
        if (y >= m->height)
            break;
        stream->fill += encode_column(stream, x, y, stream->buffer + stream->fill);
        x++;
        if (x >= m->width) {
            x = 0;
            y++;
        }
        stream->position = x << 8 | y << 20;
    }
    uint32_t n = stream->fill < stream->chunk_size ? stream->fill : stream->chunk_size;
    memcpy(destination, stream->buffer, n);
    memmove(stream->buffer, stream->buffer + n, stream->fill - n);
    stream->fill -= n;
    return n;
}

uint32_t map_write_file(const VoxelMap* map, const char* path) {
    if (map_missing(map) || !path)
        return 0;
    FILE* file = fopen(path, "wb");
    if (!file) {
        log_error("cannot create map file '%s'", path);
        return 0;
    }
    MapStream stream;
    map_stream_create(&stream, map, 1024);
    uint8_t block[1024];
    uint32_t total = 0;
    bool ok = true;
    for (;;) {
        uint32_t n = map_stream_read(&stream, block);
        if (n == 0)
            break;
        if (fwrite(block, 1, n, file) != n) {
            ok = false;
            break;
        }
        total += n;
    }
    map_stream_free(&stream);
    if (fclose(file) != 0)
        ok = false;
    // A partly written map is no saved map: report it as a failure.
    if (!ok) {
        log_error("failed to write map file '%s'", path);
        return 0;
    }
    return total;
}

// The list's entries, plus an entry of the default colour for every exposed block of its
// columns that has none, in key order; returns their number and writes them to out unless
// it is null. A block uncovered across the map's edge gets no entry, and the meshers and
// the minimap draw only blocks with one: they are to show it as map_get_color reports it.
static uint32_t snapshot_entries(const VoxelMap* m, const ColorList* list, uint32_t x0, uint32_t y0,
                                 ColorEntry* out) {
    uint32_t n = 0, cursor = 0;
    auto emit = [&](ColorEntry e) {
        if (out)
            out[n] = e;
        n++;
    };
    const uint32_t x1 = x0 + 16 < m->width ? x0 + 16 : m->width;
    const uint32_t y1 = y0 + 16 < m->height ? y0 + 16 : m->height;
    uint8_t solid[256], exposed[256];
    for (uint32_t y = y0; y < y1; y++) {
        for (uint32_t x = x0; x < x1; x++) {
            const uint32_t next_column = map_key(x, y, 0) + (1u << 8);
            uint32_t first = cursor;
            while (cursor < list->count && list->entries[cursor].key < next_column)
                cursor++;
            uint64_t missing = 0;
            if (m->depth <= 64) {
                uint64_t have = 0;
                for (uint32_t i = first; i < cursor; i++)
                    have |= 1ull << (list->entries[i].key & 0xFF);
                missing = column_exposed(m, x, y, column_bits(m, x, y)) & ~have;
            }
            if (m->depth <= 64 && !missing) {
                for (uint32_t i = first; i < cursor; i++)
                    emit(list->entries[i]);
                continue;
            }
            column_flags(m, x, y, solid, exposed);
            uint32_t i = first;
            for (uint32_t z = 0; z < m->depth; z++) {
                uint32_t key = map_key(x, y, z);
                while (i < cursor && list->entries[i].key < key)
                    emit(list->entries[i++]);
                if (i < cursor && list->entries[i].key == key)
                    emit(list->entries[i++]);
                else if (exposed[z])
                    emit(ColorEntry{key, MAP_DEFAULT_COLOR});
            }
            while (i < cursor)
                emit(list->entries[i++]);
        }
    }
    while (cursor < list->count)
        emit(list->entries[cursor++]);
    return n;
}

// 64 bits of a column from z = 64 * word on, bit i = block 64 * word + i; past the depth
// the bits are solid, as below the map.
static uint64_t column_word(const VoxelMap* m, uint32_t x, uint32_t y, uint32_t word) {
    if (m->depth == 64) {
        uint64_t bits;
        memcpy(&bits, &m->solid_bits[2 * ((size_t)x + (size_t)y * m->width)], 8);
        return bits;
    }
    uint64_t bits = ~0ull;
    for (uint32_t i = 0; i < 64 && 64 * word + i < m->depth; i++) {
        if (!bit_get(m->solid_bits, bit_index(m, x, y, 64 * word + i)))
            bits &= ~(1ull << i);
    }
    return bits;
}

void map_snapshot(const VoxelMap* map, MapSnapshot* copy, int32_t x, int32_t y) {
    copy->width = map->width;
    copy->height = map->height;
    copy->depth = map->depth;
    copy->words = (map->depth + 63) / 64;
    const uint32_t x0 = (uint32_t)x % map->width / 16 * 16, y0 = (uint32_t)y % map->height / 16 * 16;
    copy->x0 = (x0 + map->width - MAP_SNAPSHOT_BEFORE_X % map->width) % map->width;
    copy->y0 = (y0 + map->height - MAP_SNAPSHOT_BEFORE_Y % map->height) % map->height;
    copy->solid_bits = static_cast<uint64_t*>(
        checked_malloc(sizeof(uint64_t) * MAP_SNAPSHOT_COLUMNS_X * MAP_SNAPSHOT_COLUMNS_Y * copy->words));
    uint64_t* out = copy->solid_bits;
    for (uint32_t j = 0; j < MAP_SNAPSHOT_COLUMNS_Y; j++) {
        const uint32_t my = (copy->y0 + j) % map->height;
        for (uint32_t i = 0; i < MAP_SNAPSHOT_COLUMNS_X; i++) {
            const uint32_t mx = (copy->x0 + i) % map->width;
            for (uint32_t w = 0; w < copy->words; w++)
                *out++ = column_word(map, mx, my, w);
        }
    }
    const ColorList* list = list_of(map, x0, y0);
    copy->count = snapshot_entries(map, list, x0, y0, nullptr);
    copy->entries = static_cast<ColorEntry*>(checked_malloc(sizeof(ColorEntry) * (copy->count > 0 ? copy->count : 1)));
    if (copy->count == list->count)
        memcpy(copy->entries, list->entries, sizeof(ColorEntry) * list->count);
    else
        snapshot_entries(map, list, x0, y0, copy->entries);
}

uint64_t map_snapshot_column(const MapSnapshot* copy, int32_t x, int32_t y, uint32_t word) {
    // Map sizes are powers of two, where a mask is much cheaper than the modulo.
    auto offset = [](uint32_t v, uint32_t origin, uint32_t size) {
        return (size & (size - 1)) == 0 ? (v - origin) & (size - 1) : (v + size - origin) % size;
    };
    const uint32_t i = offset((uint32_t)x, copy->x0, copy->width);
    const uint32_t j = offset((uint32_t)y, copy->y0, copy->height);
    if (i >= MAP_SNAPSHOT_COLUMNS_X || j >= MAP_SNAPSHOT_COLUMNS_Y || word >= copy->words)
        return ~0ull;
    return copy->solid_bits[(j * MAP_SNAPSHOT_COLUMNS_X + i) * copy->words + word];
}

bool map_snapshot_is_solid(const MapSnapshot* copy, int32_t x, int32_t y, int32_t z) {
    return (map_snapshot_column(copy, x, y, (uint32_t)z >> 6) >> (z & 63)) & 1;
}

uint32_t map_snapshot_get_color(const MapSnapshot* copy, int32_t x, int32_t y, int32_t z) {
    const ColorEntry* entry = list_find(copy->entries, copy->count, map_key(x, y, z));
    return entry ? entry->color & 0xFFFFFF : 0;
}

void map_snapshot_free(MapSnapshot* copy) {
    free(copy->solid_bits);
    free(copy->entries);
    copy->solid_bits = nullptr;
    copy->entries = nullptr;
    copy->count = 0;
}
