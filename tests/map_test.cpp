/*
 * Exercises the voxel map: creation, edits, span encoding and decoding, terrain generation, file
 * writing, restore, snapshots and the global lock at process exit. A typical test builds a map
 * with map_create or mapgen_generate, drains it to bytes through encode, decodes those bytes into
 * a second map and compares the two. The helpers read solid_bits and color_lists directly, because
 * map_get_color alone can't tell a stored colour from the default one. z grows downwards: above z
 * = 0 is air, and from z = depth on everything counts as solid. The GeneratedMap tests share one
 * map and its encoding, so they must leave both unchanged and edit only maps of their own.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <set>
#include <shared_mutex>
#include <string>
#include <thread>
#include <vector>

#include "world/map.h"
#include "world/mapgen.h"

namespace {

// Frees the map when the scope ends, which includes the early return of a failed ASSERT. The map
// starts zeroed, so map_free also runs on maps that were never created.
struct MapGuard {
    VoxelMap map = {};
    ~MapGuard() { map_free(&map); }
};

// Finds the list for a 16 x 16 tile of columns, with tiles laid out row by row and partial tiles
// rounded up. At width 40 a row has (40 + 15) / 16 = 3 lists, so column (39, 22) is in list 1 * 3
// + 2 = 5. Nothing wraps here: x and y must lie inside the map.
const ColorList* list_for(const VoxelMap* m, int x, int y) {
    return &m->color_lists[(y / 16) * ((m->width + 15) / 16) + x / 16];
}

// Scans the whole list instead of searching by key order, so it finds an entry even in a list that
// is out of order. A null result means that no colour is stored, which is how tests recognise a
// hidden block.
const ColorEntry* entry_of(const VoxelMap* m, int x, int y, int z) {
    const ColorList* list = list_for(m, x, y);
    uint32_t key = map_key(x, y, z);
    for (uint32_t i = 0; i < list->count; i++) {
        if (list->entries[i].key == key)
            return &list->entries[i];
    }
    return nullptr;
}

// Reference solid and exposure rules, written out block by block.
bool ref_solid(const VoxelMap* m, int x, int y, int z) {
    // Both z limits are settled before the bit index is formed, since a z outside the box would
    // land in another column's bits.
    if (z < 0)
        return false;
    if (z >= (int)m->depth)
        return true;
    int w = m->width, h = m->height;
    // The remainder of a negative number is negative in C++, hence the second step: for x = -1 and
    // w = 512, -1 + 512 = 511, which stays 511 after the last remainder.
    x = ((x % w) + w) % w;
    y = ((y % h) + h) % h;
    // Bits run down a column first, then along x, then along y. With depth 64, block (1, 0, 5) is
    // bit 5 + 64 = 69, that is word 2, bit 5.
    size_t bit = z + (size_t)m->depth * (x + (size_t)y * w);
    return (m->solid_bits[bit / 32] >> (bit % 32)) & 1;
}

// A block is exposed when at least one of its six face neighbours is air. Side neighbours wrap
// round the map through ref_solid, a block at z = 0 always has air above it, and the bottom layer
// never has air below it.
bool ref_exposed(const VoxelMap* m, int x, int y, int z) {
    return !ref_solid(m, x + 1, y, z) || !ref_solid(m, x - 1, y, z) || !ref_solid(m, x, y + 1, z)
           || !ref_solid(m, x, y - 1, z) || !ref_solid(m, x, y, z + 1) || !ref_solid(m, x, y, z - 1);
}

// Reads pieces until the stream reports 0 bytes, which is its end mark. Each piece may be shorter
// than the chunk, so only the first n bytes of the buffer are appended.
std::vector<uint8_t> encode(const VoxelMap* m, uint32_t chunk = 1024) {
    MapStream stream;
    map_stream_create(&stream, m, chunk);
    std::vector<uint8_t> out;
    std::vector<uint8_t> block(chunk);
    for (;;) {
        uint32_t n = map_stream_read(&stream, block.data());
        if (n == 0)
            break;
        EXPECT_LE(n, chunk);
        out.insert(out.end(), block.begin(), block.begin() + n);
    }
    map_stream_free(&stream);
    return out;
}

// Byte offset where each column starts, walking the spans.
std::vector<size_t> column_offsets(const std::vector<uint8_t>& data, size_t columns) {
    // Trusts its input: there are no bounds checks, so the data must hold at least the given
    // number of complete columns.
    std::vector<size_t> offsets;
    size_t pos = 0;
    for (size_t c = 0; c < columns; c++) {
        offsets.push_back(pos);
        // A span's first byte is its length in 4-byte words, header included. Zero marks the last
        // span of a column, which has to be measured by its colour range instead.
        while (data[pos] != 0)
            pos += 4 * data[pos];
        // One header word plus one word per colour, last - first + 1 of them. Colours 30..30 give
        // 4 * (30 - 30 + 2) = 8 bytes; the empty range 64..63 gives 4 * (63 - 64 + 2) = 4.
        pos += 4 * (data[pos + 2] - data[pos + 1] + 2);
    }
    // The end of the last column goes in too, so the result has columns + 1 offsets and its back
    // can be compared with the data size.
    offsets.push_back(pos);
    return offsets;
}

// Keys must rise strictly, so a duplicate key fails as well as a wrong order. Lists of zero or one
// entry pass.
bool lists_sorted(const VoxelMap* m) {
    uint32_t lists = ((m->width + 15) / 16) * ((m->height + 15) / 16);
    for (uint32_t l = 0; l < lists; l++) {
        const ColorList& list = m->color_lists[l];
        // Checked before the entries are read, so that a wrong count can't lead the loop past the
        // array.
        if (list.count > list.capacity)
            return false;
        for (uint32_t i = 1; i < list.count; i++) {
            if (list.entries[i - 1].key >= list.entries[i].key)
                return false;
        }
    }
    return true;
}

// The same size, solid bits and colour lists (entries and counts; capacities may differ).
::testing::AssertionResult same_map(const VoxelMap* a, const VoxelMap* b) {
    if (a->width != b->width || a->height != b->height || a->depth != b->depth)
        return ::testing::AssertionFailure() << "sizes differ";
    // Compares bit by bit up to the exact number of blocks, so spare bits in the last word don't
    // matter. A 40 x 23 x 7 map has 6440 bits: 201 full words and 8 bits of the next.
    size_t bits = (size_t)a->width * a->height * a->depth;
    for (size_t i = 0; i < bits; i++)
        if (((a->solid_bits[i / 32] ^ b->solid_bits[i / 32]) >> (i % 32)) & 1)
            return ::testing::AssertionFailure() << "solid bit " << i << " differs";
    uint32_t lists = ((a->width + 15) / 16) * ((a->height + 15) / 16);
    for (uint32_t l = 0; l < lists; l++) {
        const ColorList &x = a->color_lists[l], &y = b->color_lists[l];
        // The capacity test comes first so that memcmp stays within the list's array.
        if (x.count != y.count || x.count > x.capacity ||
            memcmp(x.entries, y.entries, sizeof(ColorEntry) * x.count) != 0)
            return ::testing::AssertionFailure() << "colour list " << l << " differs";
    }
    return ::testing::AssertionSuccess();
}

// Generates the map and its encoding once for the whole suite. Tests take both as the reference,
// so an edit to either would change the outcome of tests that run later.
class GeneratedMap : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // The determinism test generates a map with this same size and seed 7 and expects
        // identical bytes, so the two calls have to change together.
        mapgen_generate(&generated, 512, 512, 64, 7);
        vxl = new std::vector<uint8_t>(encode(&generated));
    }
    static void TearDownTestSuite() {
        map_free(&generated);
        delete vxl;
    }
    static VoxelMap generated;
    static std::vector<uint8_t>* vxl;
};
VoxelMap GeneratedMap::generated = {};
std::vector<uint8_t>* GeneratedMap::vxl = nullptr;

} // namespace

// Without data, map_create gives a map with just the bottom layer solid, every floor block having
// a stored default colour.
TEST(MapStore, FlatMapIsOneBrownFloor) {
    MapGuard g;
    ASSERT_EQ(map_create(&g.map, 512, 512, 64, nullptr, 0), 1);
    // Odd strides make the samples fall at varying places within the 16 x 16 colour lists.
    for (int y = 0; y < 512; y += 37) {
        for (int x = 0; x < 512; x += 29) {
            for (int z = 0; z < 63; z++)
                EXPECT_FALSE(map_is_solid(&g.map, x, y, z));
            EXPECT_TRUE(map_is_solid(&g.map, x, y, 63));
            EXPECT_EQ(map_get_color(&g.map, x, y, 63), MAP_DEFAULT_COLOR);
            EXPECT_NE(entry_of(&g.map, x, y, 63), nullptr);
            EXPECT_TRUE(map_is_solid(&g.map, x, y, 64));
        }
    }
    EXPECT_FALSE(map_is_solid(&g.map, 0, 0, -1));
    // Air answers 0, unlike a solid block without an entry, which answers MAP_DEFAULT_COLOR.
    EXPECT_EQ(map_get_color(&g.map, 5, 5, 10), 0u);
}

// A null map answers as solid from z = 0 down and as air above, with colour 0. Creating or writing
// it reports 0, and edits have to return without touching anything.
TEST(MapStore, MissingMapAnswersNeutrally) {
    EXPECT_TRUE(map_is_solid(nullptr, 1, 2, 3));
    EXPECT_FALSE(map_is_solid(nullptr, 1, 2, -1));
    EXPECT_EQ(map_get_color(nullptr, 1, 2, 3), 0u);
    EXPECT_EQ(map_create(nullptr, 512, 512, 64, nullptr, 0), 0);
    EXPECT_EQ(map_write_file(nullptr, "/tmp/never.vxl"), 0u);
    map_set(nullptr, 1, 2, 3, 0xFF);
    map_remove(nullptr, 1, 2, 3);
}

TEST(MapStore, ReadsWrapHorizontallyButColoursDoNot) {
    MapGuard g;
    map_create(&g.map, 512, 512, 64, nullptr, 0);
    map_set(&g.map, 511, 0, 10, 0xABCDEF);
    map_set(&g.map, 3, 511, 20, 0x123456);
    // Solidity wraps on both axes (-1 and 1023 both mean 511), while a colour query outside the
    // box gives 0 even though the wrapped block has a colour.
    EXPECT_TRUE(map_is_solid(&g.map, -1, 0, 10));
    EXPECT_TRUE(map_is_solid(&g.map, 511 + 512, 0, 10));
    EXPECT_EQ(map_get_color(&g.map, -1, 0, 10), 0u);
    EXPECT_EQ(map_get_color(&g.map, 511, 0, 10), 0xABCDEFu);
    EXPECT_TRUE(map_is_solid(&g.map, 3, -1, 20));
    EXPECT_EQ(map_get_color(&g.map, 3, 512, 20), 0u);
    // Outside the box edits do nothing.
    map_set(&g.map, 512, 0, 10, 0x1);
    map_set(&g.map, 0, 0, 64, 0x1);
    map_remove(&g.map, -1, 0, 10);
    // These are the blocks that the ignored edits would have hit had they wrapped: removing x = -1
    // would clear 511, and setting x = 512 would fill 0.
    EXPECT_TRUE(map_is_solid(&g.map, 511, 0, 10));
    EXPECT_FALSE(map_is_solid(&g.map, 0, 0, 10));
}

// A 5 x 5 x 5 solid cube around (100, 100, 30) with its centre left out.
static void build_cube_with_hole(VoxelMap* m, uint32_t color) {
    for (int z = 28; z <= 32; z++)
        for (int y = 98; y <= 102; y++)
            for (int x = 98; x <= 102; x++)
                if (!(x == 100 && y == 100 && z == 30))
                    map_set(m, x, y, z, color);
}

// The six blocks that share a face with the centre. Each lies one layer inside the cube's surface,
// so the hole is the only air it touches and filling it hides all six at once.
static const int FACE_NEIGHBOURS[6][3] = {{101, 100, 30}, {99, 100, 30}, {100, 101, 30},
                                          {100, 99, 30},  {100, 100, 31}, {100, 100, 29}};

TEST(MapStore, FillingAHoleHidesItsNeighboursColours) {
    MapGuard g;
    map_create(&g.map, 512, 512, 64, nullptr, 0);
    build_cube_with_hole(&g.map, 0x3366AA);
    // While the hole is open, each neighbour is visible through it and must have an entry. This
    // shows that the later absence comes from filling the hole.
    for (const auto& n : FACE_NEIGHBOURS)
        ASSERT_NE(entry_of(&g.map, n[0], n[1], n[2]), nullptr);

    map_set(&g.map, 100, 100, 30, 0xFF0000);
    // The new block is itself hidden on all six sides, yet it keeps the colour it was given. Only
    // its neighbours lose theirs.
    const ColorEntry* centre = entry_of(&g.map, 100, 100, 30);
    ASSERT_NE(centre, nullptr);
    EXPECT_EQ(centre->color, 0xFF0000u);
    for (const auto& n : FACE_NEIGHBOURS) {
        EXPECT_EQ(entry_of(&g.map, n[0], n[1], n[2]), nullptr);
        EXPECT_EQ(map_get_color(&g.map, n[0], n[1], n[2]), MAP_DEFAULT_COLOR); // hidden: default
    }
    // Setting a hidden block again keeps its old entry.
    map_set(&g.map, 100, 100, 30, 0x00FF00);
    EXPECT_EQ(map_get_color(&g.map, 100, 100, 30), 0xFF0000u);
}

// A hidden block's colour is dropped, not remembered. The neighbours were 0x3366AA before the hole
// was filled, and come back with the default colour once it is opened again.
TEST(MapStore, UncoveredBlocksTurnBrown) {
    MapGuard g;
    map_create(&g.map, 512, 512, 64, nullptr, 0);
    build_cube_with_hole(&g.map, 0x3366AA);
    map_set(&g.map, 100, 100, 30, 0xFF0000);
    map_remove(&g.map, 100, 100, 30);
    EXPECT_FALSE(map_is_solid(&g.map, 100, 100, 30));
    EXPECT_EQ(entry_of(&g.map, 100, 100, 30), nullptr);
    for (const auto& n : FACE_NEIGHBOURS) {
        const ColorEntry* e = entry_of(&g.map, n[0], n[1], n[2]);
        ASSERT_NE(e, nullptr);
        EXPECT_EQ(e->color, MAP_DEFAULT_COLOR);
    }
    // An outer block that was always visible keeps its colour.
    EXPECT_EQ(map_get_color(&g.map, 98, 98, 28), 0x3366AAu);
}

TEST(MapStore, ColourListsStillAcceptInsertionsAfterShrinking) {
    MapGuard g;
    map_create(&g.map, 16, 16, 64, nullptr, 0);
    // Several rounds make the same list grow and shrink repeatedly, so each refill starts from an
    // array that has already been shrunk.
    for (int round = 0; round < 3; round++) {
        for (int z = 40; z < 63; z++)
            for (int y = 0; y < 16; y++)
                for (int x = 0; x < 16; x++)
                    map_set(&g.map, x, y, z, 0x100 * round + z);
        // Covers z = 63 as well, so the floor goes too and the single list of this 16 x 16 map
        // ends up empty. In later rounds the floor is already air, which makes those removals
        // edits of empty space.
        for (int z = 0; z < 64; z++)
            for (int y = 0; y < 16; y++)
                for (int x = 0; x < 16; x++)
                    map_remove(&g.map, x, y, z);
        const ColorList& list = g.map.color_lists[0];
        EXPECT_EQ(list.count, 0u);
        // An emptied list must keep some room, and the insertion that follows shows that this room
        // is usable.
        EXPECT_GT(list.capacity, 0u);
        map_set(&g.map, 3, 4, 50, 0x42);
        EXPECT_EQ(map_get_color(&g.map, 3, 4, 50), 0x42u);
        map_remove(&g.map, 3, 4, 50);
    }
}

TEST(MapCodec, AllAirColumnIsFourBytes) {
    // The smallest possible column: length 0 marks the last span, the colour range 64..63 is
    // empty, and the air starts at 0 and runs to the bottom.
    const uint8_t air[4] = {0x00, 0x40, 0x3F, 0x00};
    MapGuard g;
    ASSERT_EQ(map_create(&g.map, 1, 1, 64, air, 4), 1);
    for (int z = 0; z < 64; z++)
        EXPECT_FALSE(map_is_solid(&g.map, 0, 0, z));
    std::vector<uint8_t> out = encode(&g.map);
    ASSERT_EQ(out.size(), 4u);
    EXPECT_EQ(0, memcmp(out.data(), air, 4));
}

// The bottom colours have no range of their own. The first span is 5 words long: minus the header
// and 2 top colours, 2 are left. They end just above the next span's air, which starts at 22, and
// so belong to blocks 20 and 21.
TEST(MapCodec, SpansDecodeTopAndBottomColours) {
    // Column: air 0..9, top colours 10..11, hidden 12..19, bottom colours 20..21 over air
    // 22..29, then solid to the bottom with top colour 30.
    const uint8_t data[] = {
        5, 10, 11, 0, 0x01, 0, 0, 0x7F, 0x02, 0, 0, 0x7F, 0x03, 0, 0, 0x7F, 0x04, 0, 0, 0x7F,
        0, 30, 30, 22, 0x05, 0, 0, 0x7F,
    };
    MapGuard g;
    ASSERT_EQ(map_create(&g.map, 1, 1, 64, data, sizeof data), 1);
    for (int z = 0; z < 64; z++) {
        bool air = z < 10 || (z >= 22 && z < 30);
        EXPECT_EQ(map_is_solid(&g.map, 0, 0, z), !air) << z;
    }
    // Colour bytes are stored lowest first, so 0x01, 0, 0, 0x7F reads as 0x7F000001.
    EXPECT_EQ(map_get_color(&g.map, 0, 0, 10), 0x7F000001u);
    EXPECT_EQ(map_get_color(&g.map, 0, 0, 21), 0x7F000004u);
    EXPECT_EQ(map_get_color(&g.map, 0, 0, 30), 0x7F000005u);
    // In a one-column map the column is its own neighbour on every side: 11 and 20 lie
    // between solid blocks, so their colours go like every hidden block's.
    for (int z : {11, 15, 20})
        EXPECT_EQ(entry_of(&g.map, 0, 0, z), nullptr) << z;
}

// Spans that do not move down the column cost work without describing anything: a stream
// of them is refused, however long.
TEST(MapCodec, SpansThatDoNotMoveDownAreRefused) {
    // Joins the spans of one column into a flat byte string, so each case below can be written
    // span by span.
    auto column = [](std::initializer_list<std::vector<uint8_t>> spans) {
        std::vector<uint8_t> out;
        for (const auto& s : spans)
            out.insert(out.end(), s.begin(), s.end());
        return out;
    };
    const uint8_t c = 0x7F; // a colour's last byte
    struct Case {
        const char* what;
        std::vector<uint8_t> data;
        int result;
    };
    // The first case is the valid one that the others depart from: each next span starts its air
    // below what came before. In the bottom colour case, 3 words less the header and one top
    // colour leave one bottom colour. With the next air at 11 it would belong to block 10, which
    // the top colour already has.
    const Case cases[] = {
        {"air, colour, air, colour", column({{2, 10, 10, 0, 1, 0, 0, c}, {0, 30, 30, 20, 2, 0, 0, c}}), 1},
        {"next air where this one began", column({{1, 10, 9, 5}, {0, 64, 63, 5}}), 0},
        {"next air above this one", column({{1, 10, 9, 5}, {0, 64, 63, 3}}), 0},
        {"next air above the top colours", column({{2, 10, 10, 0, 1, 0, 0, c}, {0, 64, 63, 10}}), 0},
        {"bottom colours over the top colours",
         column({{3, 10, 10, 0, 1, 0, 0, c, 2, 0, 0, c}, {0, 64, 63, 11}}), 0},
        {"top colours above the air before them",
         column({{2, 10, 10, 0, 1, 0, 0, c}, {0, 25, 25, 30, 2, 0, 0, c}}), 0},
    };
    for (const Case& k : cases) {
        MapGuard g;
        EXPECT_EQ(map_create(&g.map, 1, 1, 64, k.data.data(), k.data.size()), k.result) << k.what;
    }

    // A million header-only spans in one column, as a small zlib stream can carry them.
    std::vector<uint8_t> data;
    // Every repeat claims the same air, 5..9, so the second span already fails to move down.
    for (int i = 0; i < 1000000; i++)
        data.insert(data.end(), {1, 10, 9, 5});
    data.insert(data.end(), {0, 64, 63, 5});
    MapGuard g;
    EXPECT_EQ(map_create(&g.map, 1, 1, 64, data.data(), data.size()), 0);
    // The closing span would have turned 5..63 into air. Block 20 being solid shows that decoding
    // stopped before reaching it.
    EXPECT_TRUE(map_is_solid(&g.map, 0, 0, 20));
    EXPECT_FALSE(map_is_solid(&g.map, 0, 0, 5)) << "the first span's air stays";
}

// Colours for every block of a solid map: only the blocks that can be seen keep theirs,
// so the map takes the memory of a real one.
TEST(MapCodec, ColoursOfHiddenBlocksAreDropped) {
    const uint32_t side = 64;
    std::vector<uint8_t> data;
    for (uint32_t column = 0; column < side * side; column++) {
        // One last span with no air and colours for all 64 blocks. That makes 64 * 64 * 64 =
        // 262144 colours in the data, of which only the 4096 at z = 0 can be seen: the sides wrap
        // onto solid blocks, and below the box counts as solid.
        data.insert(data.end(), {0, 0, 63, 0});
        for (uint32_t z = 0; z < 64; z++)
            data.insert(data.end(), {(uint8_t)z, (uint8_t)column, 0, 0x7F});
    }
    MapGuard g;
    ASSERT_EQ(map_create(&g.map, side, side, 64, data.data(), data.size()), 1);
    size_t entries = 0, capacity = 0;
    for (uint32_t l = 0; l < (side / 16) * (side / 16); l++) {
        entries += g.map.color_lists[l].count;
        capacity += g.map.color_lists[l].capacity;
    }
    EXPECT_EQ(entries, side * side) << "the top layer only";
    // Bounds the reserved room as well as the entries, so memory taken for the dropped colours
    // must not stay behind.
    EXPECT_LE(capacity, 2 * MAP_COLOR_LIST_CAPACITY * (side / 16) * (side / 16));
    // Column 3 wrote z in its lowest byte and the column number in the next, which gives
    // 0x7F000300 at z = 0.
    EXPECT_EQ(map_get_color(&g.map, 3, 0, 0), 0x7F000300u);
    EXPECT_EQ(entry_of(&g.map, 3, 0, 1), nullptr);
    EXPECT_TRUE(lists_sorted(&g.map));
}

TEST(MapCodec, MalformedSpansNeverReachOutsideTheBox) {
    struct Case {
        std::vector<uint8_t> data;
        int result;
    };
    const Case cases[] = {
        {{0, 10, 5, 0}, 0},                               // last colour before the first
        {{2, 10, 13, 0, 1, 2, 3, 0x7F, 0, 64, 63, 0}, 0}, // four top colours in a 2-word span
        {{0, 200, 201, 0, 1, 1, 1, 0x7F, 2, 2, 2, 0x7F}, 1}, // colours below the box: dropped
        {{0, 64, 63, 250}, 1},                            // air starts below the box
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> data = c.data;
        MapGuard g;
        EXPECT_EQ(map_create(&g.map, 1, 1, 64, data.data(), data.size()), c.result);
        EXPECT_TRUE(lists_sorted(&g.map));
        // A single column has 64 blocks and a block has at most one entry, so a higher count would
        // mean entries for places outside the box.
        EXPECT_LE(g.map.color_lists[0].count, 64u);
    }
}

TEST_F(GeneratedMap, RoundTripKeepsSolidsAndVisibleColours) {
    MapGuard g;
    ASSERT_EQ(map_create(&g.map, 512, 512, 64, vxl->data(), vxl->size()), 1);
    EXPECT_EQ(0, memcmp(g.map.solid_bits, generated.solid_bits, 512 * 512 * 64 / 8));
    size_t exposed = 0;
    for (int y = 0; y < 512; y++) {
        for (int x = 0; x < 512; x++) {
            for (int z = 0; z < 64; z++) {
                // Hidden blocks are skipped because the encoding doesn't preserve their colours.
                // The reference rules decide what counts as visible, independently of the code
                // under test.
                if (!ref_solid(&generated, x, y, z) || !ref_exposed(&generated, x, y, z))
                    continue;
                exposed++;
                uint32_t original = map_get_color(&generated, x, y, z);
                uint32_t decoded = map_get_color(&g.map, x, y, z);
                // Only the low 24 bits have to survive. The top byte of a decoded colour is 0x7F
                // whatever the source map held.
                ASSERT_EQ(decoded & 0xFFFFFF, original & 0xFFFFFF) << x << "," << y << "," << z;
                ASSERT_EQ(decoded >> 24, 0x7Fu);
            }
        }
    }
    // 262144 is 512 * 512, so there must be more visible blocks than columns. This also guards
    // against the loop having compared nothing.
    EXPECT_GT(exposed, 262144u);
    EXPECT_TRUE(lists_sorted(&g.map));
    // A decoded map encodes to the same bytes.
    EXPECT_EQ(encode(&g.map), *vxl);
}

TEST_F(GeneratedMap, GeneratorIsDeterministicAndVaried) {
    MapGuard a, b;
    mapgen_generate(&a.map, 512, 512, 64, 7);
    mapgen_generate(&b.map, 512, 512, 64, 8);
    EXPECT_EQ(encode(&a.map), *vxl);
    EXPECT_NE(encode(&b.map), *vxl);
    // Water (only the bottom layer) and land of several heights.
    int water = 0, high = 0;
    std::set<uint32_t> colours;
    for (int y = 0; y < 512; y++) {
        for (int x = 0; x < 512; x++) {
            // A column whose block at z = 62 is air has nothing but the bottom layer and counts as
            // water. Solid at z = 40 means ground at least 24 blocks high.
            water += !map_is_solid(&a.map, x, y, 62);
            high += map_is_solid(&a.map, x, y, 40);
            int z = 0;
            // Ends even in a column of pure air, because z = 64 is below the box and reads as
            // solid.
            while (!map_is_solid(&a.map, x, y, z))
                z++;
            colours.insert(map_get_color(&a.map, x, y, z));
        }
    }
    EXPECT_GT(water, 512 * 512 / 10);
    EXPECT_GT(high, 100);
    EXPECT_GT(colours.size(), 100u);
}

// The terrain lattice has to fit the shorter side of a map that is not square.
TEST(MapGenerator, NonSquareSizesGenerateTerrain) {
    struct Size {
        uint32_t width, height, depth;
    };
    // Covers a long side on each axis and a shallower map.
    for (const Size& s : {Size{512, 64, 64}, Size{64, 512, 64}, Size{128, 64, 32}}) {
        MapGuard g;
        mapgen_generate(&g.map, s.width, s.height, s.depth, 1);
        int land = 0;
        for (uint32_t y = 0; y < s.height; y++) {
            for (uint32_t x = 0; x < s.width; x++) {
                ASSERT_TRUE(map_is_solid(&g.map, x, y, s.depth - 1)) << s.width << "x" << s.height;
                // Two layers above the bottom, so the bottom layer that every column has can't
                // count as land.
                land += map_is_solid(&g.map, x, y, s.depth - 3);
            }
        }
        EXPECT_GT(land, 0) << s.width << "x" << s.height;
        EXPECT_TRUE(lists_sorted(&g.map));
    }
}

TEST_F(GeneratedMap, StreamChunkSizeDoesNotChangeTheBytes) {
    // Sizes such as 1, 7 and 515 are no multiple of 4, so a piece can end in the middle of a
    // header or colour and the next read has to resume exactly there.
    for (uint32_t chunk : {1u, 7u, 100u, 515u, 4096u, 65536u})
        EXPECT_EQ(encode(&generated, chunk), *vxl) << chunk;
}

TEST_F(GeneratedMap, WriteFileWritesTheEncoding) {
    // A folder of this process's own: copies of the test running at once write apart.
    std::string dir = testing::TempDir() + "kestrava_map_XXXXXX";
    // mkdtemp replaces the six X characters in place, so it needs the string's own writable
    // buffer. The file path can only be built afterwards.
    ASSERT_NE(mkdtemp(dir.data()), nullptr);
    std::string path = dir + "/map.vxl";
    uint32_t written = map_write_file(&generated, path.c_str());
    EXPECT_EQ(written, vxl->size());
    // One byte more than expected, so a file that is too long shows up as a size difference
    // instead of being cut to match.
    std::vector<uint8_t> bytes(vxl->size() + 1);
    FILE* f = fopen(path.c_str(), "rb");
    if (f) {
        bytes.resize(fread(bytes.data(), 1, bytes.size(), f));
        fclose(f);
    }
    // The cleanup comes before the ASSERT on f, which would leave the test and the folder behind.
    remove(path.c_str());
    rmdir(dir.c_str());
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(bytes, *vxl);
    EXPECT_EQ(map_write_file(&generated, nullptr), 0u);
    EXPECT_EQ(map_write_file(&generated, "/nonexistent-dir/map.vxl"), 0u);
}

TEST_F(GeneratedMap, TruncatedDataKeepsWhatWasDecoded) {
    std::vector<size_t> offsets = column_offsets(*vxl, 512 * 512);
    ASSERT_EQ(offsets.back(), vxl->size());
    const size_t cut_column = 1000; // y = 1, x = 488
    // Cuts at the column's very start, inside its first header, and one byte past that header.
    for (size_t extra : {0, 2, 5}) {
        size_t length = offsets[cut_column] + extra;
        std::vector<uint8_t> data(vxl->begin(), vxl->begin() + length);
        MapGuard g;
        EXPECT_EQ(map_create(&g.map, 512, 512, 64, data.data(), data.size()), 0);
        // Checks every column around the cut and up to 2000, then only each 97th to keep the test
        // quick.
        for (size_t c = 0; c < 512 * 512; c += (c < 2000 ? 1 : 97)) {
            int x = c % 512, y = c / 512;
            for (int z = 0; z < 64; z++) {
                // Columns before the cut match the source. Those after it were never decoded and
                // stay solid without colours. The cut column itself may be half decoded, so
                // neither rule is applied to it.
                if (c < cut_column) {
                    ASSERT_EQ(map_is_solid(&g.map, x, y, z), map_is_solid(&generated, x, y, z));
                } else if (c > cut_column) {
                    ASSERT_TRUE(map_is_solid(&g.map, x, y, z));
                    ASSERT_EQ(entry_of(&g.map, x, y, z), nullptr);
                }
            }
        }
    }
}

TEST_F(GeneratedMap, RestoreUndoesEditsAndReplacedMaps) {
    using Make = void (*)(VoxelMap*);
    // The builders are plain function pointers, so their lambdas can't capture. They can use vxl
    // because it is a static member.
    const Make floor = [](VoxelMap* m) { map_create(m, 512, 512, 64, nullptr, 0); };
    const Make decoded = [](VoxelMap* m) { map_create(m, 512, 512, 64, vxl->data(), (uint32_t)vxl->size()); };
    struct Case {
        const char* what;
        Make make, model;
    };
    // In each case make builds the map to be restored and model the state it must return to. They
    // differ by edits, by origin, by size, or in that there is no map at all.
    const Case cases[] = {
        {"untouched", floor, floor},
        {"edited", [](VoxelMap* m) {
             map_create(m, 512, 512, 64, nullptr, 0);
             map_set(m, 10, 20, 50, 0x123456);   // a block above the floor
             map_remove(m, 511, 511, 63);        // a hole in the floor at the far corner
             map_set(m, 300, 7, 63, 0xABCDEF);   // a floor block recoloured
             for (int y = 32; y < 48; y++)       // a list emptied and shrunk
                 for (int x = 0; x < 16; x++)
                     map_remove(m, x, y, 63);
         }, floor},
        {"replaced by a decoded map", decoded, floor},
        {"a decoded map edited", [](VoxelMap* m) {
             map_create(m, 512, 512, 64, vxl->data(), (uint32_t)vxl->size());
             for (int z = 0; z < 64; z++)        // a list grown far past its size
                 for (int y = 100; y < 116; y++)
                     for (int x = 200; x < 216; x++)
                         map_set(m, x, y, z, 0x010101 * (uint32_t)z);
             map_remove(m, 5, 6, 40);
         }, decoded},
        {"sizes that are no page or list", [](VoxelMap* m) {
             // 6440 bits are 805 bytes, and the 3 x 2 colour lists are cut off at the right and
             // bottom edges, so copying in whole units has to handle a remainder.
             map_create(m, 40, 23, 7, nullptr, 0);
             map_set(m, 39, 22, 1, 0x42);
             map_remove(m, 33, 17, 6);
         }, [](VoxelMap* m) { map_create(m, 40, 23, 7, nullptr, 0); }},
        {"another size", [](VoxelMap* m) { map_create(m, 64, 64, 64, nullptr, 0); }, floor},
        {"missing", [](VoxelMap*) {}, floor},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        MapGuard g, model;
        c.make(&g.map);
        c.model(&model.map);
        // Taken before the restore, because the new number must differ both from this one and from
        // the model's. Code that remembers either one can then tell that the map has changed.
        const uint32_t before = g.map.generation;
        map_restore(&g.map, &model.map);
        EXPECT_TRUE(same_map(&g.map, &model.map));
        EXPECT_TRUE(lists_sorted(&g.map));
        EXPECT_NE(g.map.generation, before);
        EXPECT_NE(g.map.generation, model.map.generation);
        // Edits after the restore behave as on the model, which stays as it was.
        const uint32_t depth = g.map.depth;
        // The same edits on both maps must give the same result. Storage shared between the two,
        // or state that was only half restored, would show up as a difference. Both positions fit
        // even the smallest case, 40 x 23 x 7.
        for (VoxelMap* m : {&g.map, &model.map}) {
            map_set(m, 1, 2, 3, 0x777777);
            map_remove(m, 0, 0, depth - 1);
        }
        EXPECT_TRUE(same_map(&g.map, &model.map));
    }
    MapGuard g;
    floor(&g.map);
    // A zeroed model stands for no map: restoring to it takes the floor away, and queries then
    // answer as they do for a null map.
    const VoxelMap missing = {};
    map_restore(&g.map, &missing);
    EXPECT_TRUE(map_is_solid(&g.map, 0, 0, 10)); // as a missing map answers
    EXPECT_EQ(map_get_color(&g.map, 0, 0, 63), 0u);
}

TEST_F(GeneratedMap, RandomEditsKeepColoursOnExactlyTheVisibleBlocks) {
    MapGuard g;
    ASSERT_EQ(map_create(&g.map, 512, 512, 64, vxl->data(), vxl->size()), 1);
    // Edits around a structure-free area and across the map's corner, where wrapped
    // neighbours keep their entries.
    struct Region {
        int x0, y0, z0, size, depth;
    };
    // The second region spans x and y 500..523, which wrap to 0..11, so it lies across the corner.
    // Both regions reach down to z = 63.
    const Region regions[] = {{200, 200, 20, 24, 44}, {500, 500, 30, 24, 34}};
    std::mt19937 rng(12345);
    auto inside = [&](const Region& r, int x, int y) {
        // Distance from the region's start, measured across the wrap: for x = 5 and x0 = 500, -495
        // becomes 17.
        int dx = ((x - r.x0) % 512 + 512) % 512, dy = ((y - r.y0) % 512 + 512) % 512;
        return dx < r.size + 2 && dy < r.size + 2;
    };
    // Hidden blocks with entries before the edits may keep them; no other hidden block
    // may gain one.
    std::set<uint32_t> hidden_with_entry;
    // Looks one block beyond each side of a region, since an edit at its rim changes which blocks
    // outside it are visible.
    auto scan = [&](bool record) {
        for (const Region& r : regions) {
            for (int dy = -1; dy <= r.size; dy++) {
                for (int dx = -1; dx <= r.size; dx++) {
                    int x = ((r.x0 + dx) % 512 + 512) % 512, y = ((r.y0 + dy) % 512 + 512) % 512;
                    for (int z = 0; z < 64; z++) {
                        const ColorEntry* e = entry_of(&g.map, x, y, z);
                        if (!ref_solid(&g.map, x, y, z)) {
                            ASSERT_EQ(e, nullptr) << "air with an entry " << x << "," << y << "," << z;
                        } else if (ref_exposed(&g.map, x, y, z)) {
                            if (x == 0 || y == 0 || x == 511 || y == 511)
                                continue; // border blocks seen through the wrap are patched at load
                            ASSERT_NE(e, nullptr) << "visible without entry " << x << "," << y << "," << z;
                            ASSERT_EQ(map_get_color(&g.map, x, y, z), e->color);
                        } else if (record) {
                            if (e)
                                hidden_with_entry.insert(map_key(x, y, z));
                        } else if (e && !hidden_with_entry.count(map_key(x, y, z))) {
                            // Only a block on the border can keep an entry while hidden.
                            ASSERT_TRUE(x == 0 || y == 0 || x == 511 || y == 511)
                                << "hidden block gained an entry " << x << "," << y << "," << z;
                        }
                    }
                }
            }
        }
    };
    // Has to run before the first edit. It records which hidden blocks already have entries, and
    // the final scan allows for those.
    scan(true);
    for (int i = 0; i < 6000; i++) {
        const Region& r = regions[i % 2];
        // Positions past 511 are wrapped by hand, because edits outside the box do nothing.
        int x = (r.x0 + (int)(rng() % r.size)) % 512;
        int y = (r.y0 + (int)(rng() % r.size)) % 512;
        int z = r.z0 + (int)(rng() % r.depth);
        ASSERT_TRUE(inside(r, x, y));
        if (rng() % 2) {
            // A block placed into an enclosed hole keeps the colour it was given.
            if (!ref_solid(&g.map, x, y, z) && !ref_exposed(&g.map, x, y, z))
                hidden_with_entry.insert(map_key(x, y, z));
            map_set(&g.map, x, y, z, rng() & 0xFFFFFF);
        }
        else
            map_remove(&g.map, x, y, z);
    }
    scan(false);
    EXPECT_TRUE(lists_sorted(&g.map));
}

// A snapshot answers like the map for the chunk's columns and every column its meshes
// look at around them, across the map's edges too; its colours are the chunk's list.
TEST_F(GeneratedMap, SnapshotCopiesTheNeighbourhoodAndOneList) {
    // Chunk coordinates in units of 16 columns: one chunk in the interior and three at corners,
    // where the neighbourhood continues on the opposite side.
    for (auto [cx, cy] : {std::pair{16, 8}, std::pair{0, 0}, std::pair{31, 31}, std::pair{0, 31}}) {
        MapSnapshot copy;
        map_snapshot(&generated, &copy, cx * 16, cy * 16);
        EXPECT_EQ(copy.width, 512u);
        EXPECT_EQ(copy.depth, 64u);
        EXPECT_EQ(copy.count, list_for(&generated, cx * 16, cy * 16)->count);
        // The snapshot reaches further back in y than in x: 9 columns before the chunk against 1,
        // and 1 after it on both axes.
        for (int y = cy * 16 - 9; y < cy * 16 + 17; y++) {
            for (int x = cx * 16 - 1; x < cx * 16 + 17; x++) {
                // The snapshot is asked with coordinates inside the box, the map with the raw ones
                // it wraps itself. Adding 512 once is enough, as the lowest value is -9.
                int wx = (x + 512) % 512, wy = (y + 512) % 512;
                for (int z = 0; z < 64; z++)
                    ASSERT_EQ(map_snapshot_is_solid(&copy, wx, wy, z), map_is_solid(&generated, x, y, z))
                        << x << "," << y << "," << z;
            }
        }
        for (int y = cy * 16; y < cy * 16 + 16; y++) {
            for (int x = cx * 16; x < cx * 16 + 16; x++) {
                for (int z = 0; z < 64; z++) {
                    const ColorEntry* e = entry_of(&generated, x, y, z);
                    // For a solid block without an entry the snapshot gives 0, where map_get_color
                    // would give the default colour. The top byte of a stored colour is masked
                    // off.
                    ASSERT_EQ(map_snapshot_get_color(&copy, x, y, z), e ? (e->color & 0xFFFFFF) : 0u);
                }
            }
        }
        map_snapshot_free(&copy);
    }
}

TEST_F(GeneratedMap, TruncationsAndRandomDataStayInsideTheBuffer) {
    // A small world keeps thousands of decodes quick under the sanitizers.
    MapGuard small;
    mapgen_generate(&small.map, 64, 64, 64, 3);
    std::vector<uint8_t> valid = encode(&small.map);
    // Steps by 13 bytes, which shifts the cut within the 4-byte words, then tries every length
    // near the end of the data. Each proper prefix must be reported as incomplete.
    for (size_t length = 1; length < valid.size(); length += (length + 600 > valid.size() ? 1 : 13)) {
        std::vector<uint8_t> data(valid.begin(), valid.begin() + length);
        MapGuard g;
        ASSERT_EQ(map_create(&g.map, 64, 64, 64, data.data(), data.size()), 0) << length;
    }
    std::mt19937 rng(99);
    for (int i = 0; i < 3000; i++) {
        std::vector<uint8_t> data(1 + rng() % 3000);
        for (auto& b : data)
            b = rng();
        // Plausible headers now and then, so decoding gets past the first span.
        if (i % 2) {
            for (size_t p = 0; p + 3 < data.size(); p += 4 * (1 + rng() % 4)) {
                // Lengths of 0..5 words and first colours up to 69, so some lie below the 64-deep
                // box. The last colour is first - 1 to first + 2, giving 0 to 3 top colours,
                // except where first is 0 and the byte wraps to 255.
                data[p] = rng() % 6;
                data[p + 1] = rng() % 70;
                data[p + 2] = data[p + 1] + rng() % 4 - 1;
            }
        }
        MapGuard g;
        // The result is ignored, since random bytes may happen to decode. What must hold either
        // way is that the lists are in order and within their capacity.
        map_create(&g.map, 16, 16, 64, data.data(), data.size());
        ASSERT_TRUE(lists_sorted(&g.map));
        // Mutations of a valid file.
        std::vector<uint8_t> mutated = valid;
        for (int k = 0; k < 4; k++)
            mutated[rng() % mutated.size()] = rng();
        MapGuard m;
        map_create(&m.map, 64, 64, 64, mutated.data(), mutated.size());
        ASSERT_TRUE(lists_sorted(&m.map));
    }
}

// Detached workers may hold the map lock, or wait on it, when the process exits: the exit
// must neither hang nor abort on the lock.
TEST(MapLockDeathTest, ExitWhileWorkersHoldAndAwaitTheLock) {
    // In this style the child process runs the test binary afresh instead of continuing from a
    // fork, so it starts without threads or locks left over from earlier tests.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    auto run = [] {
        std::thread([] {
            map_lock.lock();
            for (;;)
                std::this_thread::sleep_for(std::chrono::hours(1));
        }).detach();
        // Gives the first thread time to take the lock, so that the second really has to wait. The
        // later pause lets that one block before the exit.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        std::thread([] { std::shared_lock<std::shared_mutex> wait(map_lock); }).detach();
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        // Runs the process's exit handlers and static destructors while both threads are still
        // alive, one owning the lock and one waiting for it.
        exit(0);
    };
    EXPECT_EXIT(run(), ::testing::ExitedWithCode(0), "");
}
