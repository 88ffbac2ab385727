// The voxel models the game loads: a blocky soldier in parts, the held items, tracers,
// casings, the intel case and the command post, written as KV6 files into <out>/kv6.
// Coordinates are voxels with x to the model's left, y forward and z up; colour 0 marks
// the voxels drawn in the team's colour.
#include "assets.h"
#include "kv6_writer.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "render/model.h"

static const uint32_t TEAM = 0x000000;
static const uint32_t SKIN = 0xd9a27a;
static const uint32_t SKIN_SHADE = 0xbf8a62;
static const uint32_t HAIR = 0x4a3220;
static const uint32_t EYE = 0x1c1c2a;
static const uint32_t MOUTH = 0x8a4a3a;
static const uint32_t BELT = 0x5a3a1e;
static const uint32_t BUCKLE = 0xd0b050;
static const uint32_t STRAP = 0x3a3a36;
static const uint32_t TROUSERS = 0x4b5320;
static const uint32_t KNEE = 0x3f461b;
static const uint32_t BOOT = 0x2e2418;
static const uint32_t GUNMETAL = 0x3c3f44;
static const uint32_t GUNMETAL_DARK = 0x26282c;
static const uint32_t STEEL = 0x8a9098;
static const uint32_t STEEL_LIGHT = 0xb8bec6;
static const uint32_t WOOD = 0x8b5a2b;
static const uint32_t WOOD_DARK = 0x6b3f1e;
static const uint32_t WOOD_RED = 0x7a3b1e;
static const uint32_t LENS = 0x4a7abf;
static const uint32_t BRASS = 0xc9a13b;
static const uint32_t BRASS_DARK = 0xa0802c;
static const uint32_t SHELL_RED = 0xb3261e;
static const uint32_t OLIVE = 0x4a5a2a;
static const uint32_t OLIVE_DARK = 0x35411d;
static const uint32_t GOLD = 0xd4b040;
static const uint32_t STONE = 0x74767a;
static const uint32_t STONE_LIGHT = 0x909296;

static void face(Kv6Sculpture& s, int x0, int y, int z)
{
    // Eyes, brows and mouth on the front (+y) side of a 6-wide head whose left edge is x0.
    s.set(x0 + 1, y, z + 3, EYE);
    s.set(x0 + 4, y, z + 3, EYE);
    s.set(x0 + 1, y, z + 4, HAIR);
    s.set(x0 + 4, y, z + 4, HAIR);
    s.set(x0 + 2, y, z + 1, MOUTH);
    s.set(x0 + 3, y, z + 1, MOUTH);
}

static Kv6Sculpture playerhead()
{
    Kv6Sculpture s;
    s.box(0, 0, 0, 5, 5, 5, SKIN);
    s.box(0, 0, 5, 5, 5, 5, HAIR);  // crown
    s.box(0, 0, 2, 5, 0, 5, HAIR);  // back
    s.box(0, 0, 4, 0, 4, 5, HAIR);  // sides
    s.box(5, 0, 4, 5, 4, 5, HAIR);
    s.box(0, 0, 0, 5, 5, 0, SKIN_SHADE); // chin and neck shadow
    face(s, 0, 5, 0);
    s.set(2, 6, 2, SKIN_SHADE); // nose
    s.set(3, 6, 2, SKIN_SHADE);
    s.pivot[0] = 2.5f, s.pivot[1] = 2.5f, s.pivot[2] = 0.5f;
    return s;
}

// Belt, buckle and a strap across the chest of a torso slab; front(z) gives the front y
// of the slab at each height.
template <class Front>
static void torso_details(Kv6Sculpture& s, int height, Front front, int depth)
{
    for (int z = 0; z < height; z++) {
        int f = front(z);
        int b = f - depth + 1;
        // The strap runs from the left shoulder down to the right hip, front and back.
        int x = 7 - (z * 7) / (height - 1);
        if (z >= 2) {
            s.set(x, f, z, STRAP);
            s.set(x, b, z, STRAP);
        }
        if (z == 1) {
            s.paint(0, b, z, 7, f, z, BELT);
            s.set(3, f, z, BUCKLE);
            s.set(4, f, z, BUCKLE);
        }
        if (z == 0)
            s.paint(0, b, z, 7, f, z, TROUSERS);
    }
    int top = height - 1, f = front(top);
    s.box(3, f - depth + 2, top, 4, f - 1, top, SKIN_SHADE); // neck
}

static Kv6Sculpture playertorso()
{
    Kv6Sculpture s;
    s.box(0, 0, 0, 7, 3, 8, TEAM);
    s.clear(0, 0, 8); // rounded shoulders
    s.clear(7, 0, 8);
    s.clear(0, 3, 8);
    s.clear(7, 3, 8);
    torso_details(s, 9, [](int) { return 3; }, 4);
    s.set(2, 3, 5, STRAP); // pocket flaps
    s.set(5, 3, 5, STRAP);
    s.pivot[0] = 3.5f, s.pivot[1] = 1.5f, s.pivot[2] = 9.5f;
    return s;
}

static Kv6Sculpture playertorsoc()
{
    // Bent forward: the shoulders lie ahead of the hips.
    Kv6Sculpture s;
    auto front = [](int z) { return 3 + (z * 4 + 3) / 6; };
    for (int z = 0; z < 7; z++)
        s.box(0, front(z) - 3, z, 7, front(z), z, TEAM);
    torso_details(s, 7, front, 4);
    s.pivot[0] = 3.5f, s.pivot[1] = 6.5f, s.pivot[2] = 6.5f;
    return s;
}

static Kv6Sculpture playerarms()
{
    // Both arms reach forward to a gun held at the right hand, (-3.4, 10) from the body's
    // centre line; the left hand supports it further forward.
    Kv6Sculpture s;
    s.line(-4, 0.5f, -1.5f, -3.4f, 9.5f, -0.5f, 1.05f, SKIN);
    s.line(5, 0.5f, -1.5f, -1.5f, 12.5f, -0.3f, 1.05f, SKIN);
    // Sleeves in the team colour up to the elbows.
    for (auto& [key, color] : s.voxels) {
        auto [x, y, z] = key;
        if (y <= 5)
            color = TEAM;
        else if (y == 6)
            color = STRAP; // cuffs
    }
    s.pivot[0] = 0, s.pivot[1] = 0, s.pivot[2] = 0;
    return s;
}

static Kv6Sculpture playerleg()
{
    Kv6Sculpture s;
    s.box(0, 0, 2, 2, 2, 11, TROUSERS);
    s.box(0, 2, 6, 2, 2, 7, KNEE);
    s.box(0, 0, 0, 2, 4, 1, BOOT);
    s.box(0, 0, 2, 2, 2, 2, BOOT);
    s.pivot[0] = 1, s.pivot[1] = 1.5f, s.pivot[2] = 12;
    return s;
}

static Kv6Sculpture playerlegc()
{
    // Thigh forward from the hip, shin straight down from the knee.
    Kv6Sculpture s;
    s.box(0, 0, 5, 2, 6, 7, TROUSERS);
    s.box(0, 4, 2, 2, 6, 4, TROUSERS);
    s.box(0, 6, 4, 2, 6, 6, KNEE);
    s.box(0, 3, 0, 2, 6, 1, BOOT);
    s.pivot[0] = 1, s.pivot[1] = 1.5f, s.pivot[2] = 7;
    return s;
}

static Kv6Sculpture playerdead()
{
    // Lying on its back, head forward.
    Kv6Sculpture s;
    s.box(0, 0, 0, 2, 11, 2, TROUSERS); // legs
    s.box(5, 0, 0, 7, 11, 2, TROUSERS);
    s.box(0, 0, 0, 2, 1, 4, BOOT);      // feet up
    s.box(5, 0, 0, 7, 1, 4, BOOT);
    s.box(0, 12, 0, 7, 20, 3, TEAM);    // torso
    s.box(0, 12, 0, 7, 12, 3, BELT);
    s.set(3, 12, 3, BUCKLE);
    s.set(4, 12, 3, BUCKLE);
    for (int y = 13; y <= 20; y++)
        s.set(7 - (y - 13), y, 3, STRAP);
    s.box(-2, 12, 0, -1, 20, 1, TEAM);  // arms along the sides
    s.box(8, 12, 0, 9, 20, 1, TEAM);
    s.box(-2, 11, 0, -1, 12, 1, SKIN);
    s.box(8, 11, 0, 9, 12, 1, SKIN);
    s.box(1, 21, 0, 6, 26, 5, SKIN);    // head, face up
    s.box(1, 26, 0, 6, 26, 5, HAIR);
    s.box(1, 21, 0, 6, 26, 0, HAIR);
    s.set(2, 24, 5, EYE);
    s.set(5, 24, 5, EYE);
    s.set(2, 25, 5, HAIR);
    s.set(5, 25, 5, HAIR);
    s.set(3, 22, 5, MOUTH);
    s.set(4, 22, 5, MOUTH);
    s.pivot[0] = 4, s.pivot[1] = 13.5f, s.pivot[2] = 2;
    return s;
}

// Guns: the pivot is the right hand on the grip; the barrel points along +y.
static Kv6Sculpture semi()
{
    Kv6Sculpture s;
    s.box(0, -11, -4, 1, -9, 0, WOOD);    // butt
    s.box(0, -8, -2, 1, -3, 0, WOOD);     // stock
    s.box(0, -2, -4, 1, -1, -1, WOOD_DARK); // grip
    s.box(0, -2, -1, 1, 5, 1, GUNMETAL);  // receiver
    s.box(0, 1, -3, 1, 2, -2, GUNMETAL_DARK); // short magazine
    s.box(0, 6, -1, 1, 11, 0, WOOD);      // fore-end
    s.box(0, 6, 1, 1, 18, 1, STEEL);      // barrel
    s.set(0, 18, 2, STEEL_LIGHT);         // front sight
    s.box(0, -1, 3, 1, 5, 4, GUNMETAL_DARK); // scope
    s.box(0, 1, 2, 1, 1, 2, GUNMETAL);
    s.box(0, 4, 2, 1, 4, 2, GUNMETAL);
    s.box(0, 5, 3, 1, 5, 4, LENS);
    s.box(0, -1, 3, 1, -1, 4, LENS);
    s.pivot[0] = 1, s.pivot[1] = 0.5f, s.pivot[2] = 0;
    return s;
}

static Kv6Sculpture smg()
{
    Kv6Sculpture s;
    s.box(0, -3, -1, 1, 6, 1, GUNMETAL);       // receiver
    s.box(0, 7, -1, 1, 9, 1, GUNMETAL_DARK);   // barrel shroud
    s.box(0, 10, 0, 1, 11, 0, STEEL);          // muzzle
    s.box(0, -2, -4, 1, -1, -2, GUNMETAL_DARK); // grip
    s.box(0, 2, -8, 1, 3, -2, GUNMETAL_DARK);  // long magazine
    s.box(0, 2, -8, 1, 3, -8, STEEL);
    s.box(0, -10, 0, 1, -4, 0, STEEL);         // wire stock
    s.box(0, -10, -3, 1, -4, -3, STEEL);
    s.box(0, -10, -3, 1, -10, 0, STEEL);
    s.set(0, -3, 2, STEEL_LIGHT);              // sights
    s.set(0, 8, 2, STEEL_LIGHT);
    s.pivot[0] = 1, s.pivot[1] = 0.5f, s.pivot[2] = 0;
    return s;
}

static Kv6Sculpture shotgun()
{
    Kv6Sculpture s;
    s.box(0, -12, -4, 1, -10, 0, WOOD_RED);  // butt
    s.box(0, -9, -2, 1, -3, 0, WOOD_RED);    // stock
    s.box(0, -2, -4, 1, -1, -1, WOOD_DARK);  // grip
    s.box(0, -2, -1, 1, 4, 1, GUNMETAL);     // receiver
    s.box(0, 5, 0, 1, 20, 1, STEEL);         // heavy barrel
    s.box(0, 5, -1, 1, 16, -1, GUNMETAL_DARK); // tube magazine
    s.box(-1, 8, -3, 2, 13, -1, WOOD_RED);   // pump
    for (int y = 9; y <= 12; y += 3)
        s.paint(-1, y, -3, 2, y, -1, WOOD_DARK);
    s.set(0, 20, 2, BRASS);                  // bead sight
    s.set(1, 20, 2, BRASS);
    s.pivot[0] = 1, s.pivot[1] = 0.5f, s.pivot[2] = 0;
    return s;
}

static Kv6Sculpture spade()
{
    Kv6Sculpture s;
    s.box(0, -7, 0, 0, 12, 0, WOOD);          // shaft
    s.box(-2, -8, 0, 2, -8, 0, WOOD_DARK);    // T handle
    s.box(-1, 12, -1, 1, 13, 1, GUNMETAL);    // socket
    s.box(-3, 14, 0, 3, 21, 0, STEEL);        // blade
    s.box(-3, 14, 1, -3, 20, 1, STEEL_LIGHT); // raised edges
    s.box(3, 14, 1, 3, 20, 1, STEEL_LIGHT);
    s.box(-2, 22, 0, 2, 22, 0, STEEL);
    s.box(-1, 23, 0, 1, 23, 0, STEEL_LIGHT);
    s.pivot[0] = 0.5f, s.pivot[1] = 0.5f, s.pivot[2] = 0.5f;
    return s;
}

static Kv6Sculpture block()
{
    // Drawn in the player's block colour; the voxel colours only need to be ordinary.
    Kv6Sculpture s;
    s.box(0, 0, 0, 9, 9, 9, 0xe0e0e0);
    s.pivot[0] = 5, s.pivot[1] = 5, s.pivot[2] = 5;
    return s;
}

static Kv6Sculpture grenade()
{
    Kv6Sculpture s;
    s.ellipsoid(0, 0, 0, 3, 3, 3.6f, OLIVE);
    // Segment grooves.
    for (auto& [key, color] : s.voxels) {
        auto [x, y, z] = key;
        if (z == -2 || z == 1 || x == 0 || y == 0)
            color = OLIVE_DARK;
    }
    s.box(-1, -1, 3, 0, 0, 4, STEEL);     // fuse
    s.box(-1, 1, 4, 0, 1, 4, STEEL); // lever along the side
    s.box(-1, 2, 0, 0, 2, 3, STEEL);
    s.set(-2, -1, 5, STEEL_LIGHT);        // pin ring
    s.set(-3, -1, 4, STEEL_LIGHT);
    s.set(-3, -1, 3, STEEL_LIGHT);
    s.set(-2, -1, 2, STEEL_LIGHT);
    s.pivot[0] = 0, s.pivot[1] = 0, s.pivot[2] = 0;
    return s;
}

// A streak along +y: a bright head fading into the tail.
static Kv6Sculpture tracer(int length, int width, uint32_t head, uint32_t tail)
{
    Kv6Sculpture s;
    s.box(0, 0, 0, width - 1, length - 1, width - 1, tail);
    s.paint(0, length / 2, 0, width - 1, length - 1, width - 1, head);
    s.pivot[0] = width * 0.5f, s.pivot[1] = length * 0.5f, s.pivot[2] = width * 0.5f;
    return s;
}

// A round case along +y: radius r cross-section (corners cut), rim at y 0.
static void round_case(Kv6Sculpture& s, int r, int y0, int y1, uint32_t color)
{
    for (int x = -r; x < r; x++)
        for (int z = -r; z < r; z++) {
            bool corner = (x == -r || x == r - 1) && (z == -r || z == r - 1);
            if (!corner)
                s.box(x, y0, z, x, y1, z, color);
        }
}

static Kv6Sculpture semicasing()
{
    Kv6Sculpture s;
    round_case(s, 2, 0, 9, BRASS);
    s.box(-2, 0, -2, 1, 0, 1, BRASS_DARK);
    round_case(s, 1, 10, 12, BRASS);
    s.pivot[0] = 0, s.pivot[1] = 6.5f, s.pivot[2] = 0;
    return s;
}

static Kv6Sculpture smgcasing()
{
    Kv6Sculpture s;
    round_case(s, 2, 0, 6, BRASS);
    s.box(-2, 0, -2, 1, 0, 1, BRASS_DARK);
    s.pivot[0] = 0, s.pivot[1] = 3.5f, s.pivot[2] = 0;
    return s;
}

static Kv6Sculpture shotguncasing()
{
    Kv6Sculpture s;
    round_case(s, 3, 3, 13, SHELL_RED);
    round_case(s, 3, 0, 2, BRASS);
    s.box(-3, 0, -3, 2, 0, 2, BRASS_DARK);
    s.pivot[0] = 0, s.pivot[1] = 7, s.pivot[2] = 0;
    return s;
}

static Kv6Sculpture intel()
{
    // A case in the team's colour with a handle, latches and steel corners.
    Kv6Sculpture s;
    s.box(0, 0, 0, 7, 2, 5, TEAM);
    for (int x : {0, 7})
        for (int y : {0, 2})
            for (int z : {0, 5})
                s.set(x, y, z, STEEL);
    for (int y : {0, 2}) {
        s.set(1, y, 4, GOLD);
        s.set(6, y, 4, GOLD);
    }
    s.box(2, 1, 6, 2, 1, 6, STRAP);
    s.box(5, 1, 6, 5, 1, 6, STRAP);
    s.box(2, 1, 7, 5, 1, 7, STRAP);
    s.pivot[0] = 4, s.pivot[1] = 1.5f, s.pivot[2] = 0;
    return s;
}

static Kv6Sculpture cp()
{
    // A flag in the team's colour on a pole over a stone base.
    Kv6Sculpture s;
    s.box(-3, -3, 0, 3, 3, 0, STONE);
    s.box(-2, -2, 1, 2, 2, 1, STONE_LIGHT);
    s.box(0, 0, 2, 0, 0, 12, STEEL_LIGHT);
    s.set(0, 0, 13, GOLD);
    s.box(1, 0, 8, 5, 0, 11, TEAM);
    s.pivot[0] = 0.5f, s.pivot[1] = 0.5f, s.pivot[2] = 0;
    return s;
}

struct AssetModel {
    const char* path; // as in the game's model table
    Kv6Sculpture (*make)();
};

static Kv6Sculpture semitracer() { return tracer(24, 2, 0xfff4b0, 0xe0a040); }
static Kv6Sculpture smgtracer() { return tracer(16, 2, 0xffe070, 0xd08030); }
static Kv6Sculpture shotguntracer() { return tracer(10, 1, 0xffc060, 0xc06020); }

static const AssetModel ASSET_MODELS[] = {
    {"kv6/playerdead.kv6",    playerdead},
    {"kv6/playerhead.kv6",    playerhead},
    {"kv6/playertorso.kv6",   playertorso},
    {"kv6/playertorsoc.kv6",  playertorsoc},
    {"kv6/playerarms.kv6",    playerarms},
    {"kv6/playerleg.kv6",     playerleg},
    {"kv6/playerlegc.kv6",    playerlegc},
    {"kv6/intel.kv6",         intel},
    {"kv6/cp.kv6",            cp},
    {"kv6/semi.kv6",          semi},
    {"kv6/smg.kv6",           smg},
    {"kv6/shotgun.kv6",       shotgun},
    {"kv6/spade.kv6",         spade},
    {"kv6/block.kv6",         block},
    {"kv6/grenade.kv6",       grenade},
    {"kv6/semitracer.kv6",    semitracer},
    {"kv6/smgtracer.kv6",     smgtracer},
    {"kv6/shotguntracer.kv6", shotguntracer},
    {"kv6/semicasing.kv6",    semicasing},
    {"kv6/smgcasing.kv6",     smgcasing},
    {"kv6/shotguncasing.kv6", shotguncasing},
};
static_assert(sizeof ASSET_MODELS / sizeof ASSET_MODELS[0] == KV6_MODEL_COUNT, "one file per model of the game");

// Reads a written file back through the game's own loader and size check.
static bool verify(const std::string& file, const Kv6ModelFile& entry)
{
    Kv6Model model = {};
    bool ok = kv6_load(&model, file.c_str(), entry.scale) && model.voxel_count > 0 &&
              (entry.size_limit <= 0 || kv6_check_size(&model, entry.size_limit));
    kv6_free(&model);
    return ok;
}

int assets_write_models(const std::string& out_dir)
{
    std::error_code ec;
    std::filesystem::create_directories(out_dir + "/kv6", ec);
    if (ec) {
        std::fprintf(stderr, "kestrava-assets: cannot create %s/kv6: %s\n", out_dir.c_str(), ec.message().c_str());
        return 1;
    }
    int failed = 0;
    for (const AssetModel& m : ASSET_MODELS) {
        const Kv6ModelFile* entry = nullptr;
        for (const Kv6ModelFile& f : kv6_model_files)
            if (std::string(f.path) == m.path)
                entry = &f;
        std::string file = out_dir + "/" + m.path;
        if (!entry || !kv6_write(m.make(), file) || !verify(file, *entry)) {
            std::fprintf(stderr, "kestrava-assets: %s failed\n", m.path);
            failed++;
        }
    }
    return failed;
}
