// Voxel models (KV6 files): every model the game draws, read once at start-up into a list
// of surface voxels, and the CPU side of turning them into geometry (face quads, greedy
// merged or not, and point lists). The models are globals owned by the main thread; the
// GPU side (upload, drawing, rebuild) sits in model_gl.cpp.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "world/chunk.h"
#include "world/tesselator.h"

// Visible-face bits of a voxel.
enum Kv6Face {
    KV6_FACE_NEG_X = 1 << 0,
    KV6_FACE_POS_X = 1 << 1,
    KV6_FACE_NEG_Y = 1 << 2,
    KV6_FACE_POS_Y = 1 << 3,
    KV6_FACE_TOP = 1 << 4,
    KV6_FACE_BOTTOM = 1 << 5,
};

struct Kv6Voxel {
    uint16_t x, y;
    uint16_t z;     // upwards: zsiz - file zpos - 1
    uint8_t vis;    // Kv6Face bits
    uint32_t color; // red << 16 | green << 8 | blue, normal index in bits 24-31; 24 zero bits: team colour
};

// Model space as drawn: voxel (x, y, z) covers [x, x+1] × [z, z+1] × [y, y+1] in render
// X, Y, Z, so model up is render Y and the model faces along render +Z.
struct Kv6Model {
    uint16_t xsiz, ysiz, zsiz;
    float xpiv, ypiv;
    float zpiv;           // zsiz - file zpivot: the pivot measured upwards
    uint8_t built;        // GPU meshes exist
    uint8_t built_points; // ... and were built as points (else as faces)
    uint8_t colorize;     // ordinary voxels take the tint colour
    MeshBuffer mesh;      // ordinary voxels
    MeshBuffer team_mesh; // team-colour voxels, unless joined
    ChunkFaceGroups mesh_groups, team_groups; // of the face meshes (not of points)
    uint8_t joined;       // face mode: mesh holds the team-colour faces too (kv6_join_faces)
    Kv6Voxel* voxels;     // owned, sorted by x, then y, then z downwards as in the file
    int32_t voxel_count;  // 0 disables drawing
    float scale;          // world units per voxel
    float tint[3];        // R, G, B in 0..1, for colorize models
};

// 256 unit normals (golden-angle spiral, rounded to five decimals) in KV6 axes (z down).
extern const float (&kv6_normals)[256][3];

// The normal of a voxel colour's index in render space: (x, -z, y) × 128 as signed bytes.
void kv6_normal_bytes(uint32_t color, int8_t out[3]);

// Reads a KV6 image of size bytes into model. Every count is checked against the size
// first; on any fault the model is left empty (no voxels, sizes 0) and false returned.
// A wrong magic logs "Data not in kv6 format". The model's old voxels are released.
bool kv6_parse(Kv6Model* model, const uint8_t* data, size_t size, float scale);

// Reads the file (a missing one ends the program) and parses it; built and colorize
// start at 0. Returns whether the file was a sound model.
bool kv6_load(Kv6Model* model, const char* path, float scale);

// Releases the voxels and empties the model (its GPU objects are the caller's).
void kv6_free(Kv6Model* model);

// When the largest dimension times the scale exceeds limit: logs "Model dimensions too
// large" and disables drawing (sizes and pivots stay). Returns whether the model fits.
bool kv6_check_size(Kv6Model* model, float limit);

// A merged face rectangle as the box [x0, x1) × [y0, y1) × [z0, z1) of the voxels whose
// faces it covers (voxel coordinates, z upwards).
struct Kv6Rect {
    int x0, x1, y0, y1, z0, z1;
};

// The bits of a voxel's colour word two faces must share to merge: the colour alone, or
// the colour and the normal index, which together decide everything a lit face shows.
constexpr uint32_t KV6_MATCH_COLOR = 0x00FFFFFF;
constexpr uint32_t KV6_MATCH_LOOK = 0xFFFFFFFF;

// Greedy growth of a rectangle of equal faces (equal in the colour word's bits of match)
// from voxel index start and one face bit (used holds a byte of face bits per voxel);
// sets the used bits of the faces taken. Returns false when that face of start was
// already used (nothing to emit).
bool kv6_merge_face(const Kv6Model* model, uint8_t* used, int start, int face, Kv6Rect* rect,
                    uint32_t match = KV6_MATCH_COLOR);

// Face-mode geometry: two VERTEX_INT16 tesselators with normals (created here, freed by
// the caller) for ordinary and team-colour voxels, one quad per visible face or, with
// greedy set, one per merged rectangle. Face colour factors shade the six sides.
void kv6_build_faces(const Kv6Model* model, bool greedy, Tesselator* mesh, Tesselator* team_mesh);

// How face quads are joined: one per unit face; rectangles of faces with the same colour
// and normal, which draw exactly what the unit faces draw; or rectangles of the same
// colour whatever the normal (greedy_meshing).
enum Kv6FaceMerge {
    KV6_FACES_UNIT,
    KV6_FACES_SAME_LOOK,
    KV6_FACES_GREEDY,
};
void kv6_build_faces(const Kv6Model* model, Kv6FaceMerge merge, Tesselator* mesh, Tesselator* team_mesh);

// Face quads as triangles over shared corners, for flat shading, where a triangle shows
// the lit colour of its last corner only: each quad ends both its triangles at a corner
// of its own colour and normal, and its other corners are any corner at that place. The
// quads keep their order: quad q is indices 6q .. 6q + 5.
struct Kv6IndexedFaces {
    std::vector<int16_t> positions; // 3 per corner
    std::vector<uint8_t> colors;    // 4 per corner
    std::vector<int8_t> normals;    // 3 per corner
    std::vector<uint32_t> indices;  // 6 per quad
};
void kv6_index_faces(const Tesselator* quads, Kv6IndexedFaces* out);

// A model's ordinary and team-colour faces (each indexed and grouped by direction) in one
// mesh, so that a model is one draw: every corner of an ordinary face has texture
// coordinate 0 and every corner of a team face 1, which picks white or the team's colour
// from a two-texel texture. Corners are never shared between the two kinds, as texture
// coordinates are interpolated whatever the shade model. Each direction's quads stay
// together, the ordinary ones first.
struct Kv6JoinedFaces {
    Kv6IndexedFaces faces;
    std::vector<int16_t> texcoords; // 1 per corner
    ChunkFaceGroups groups;
};
void kv6_join_faces(const Kv6IndexedFaces& mesh, const ChunkFaceGroups& mesh_groups, const Kv6IndexedFaces& team,
                    const ChunkFaceGroups& team_groups, Kv6JoinedFaces* out);

// Point-mode geometry: one vertex per voxel, positions already scaled and centred on the
// pivot (floats), normals as signed bytes and colours R, G, B, 255.
struct Kv6Points {
    std::vector<float> positions;
    std::vector<int8_t> normals;
    std::vector<uint8_t> colors;
    uint32_t count = 0;
};
void kv6_build_points(const Kv6Model* model, Kv6Points* points, Kv6Points* team_points);

extern Kv6Model model_playerdead, model_playerhead, model_playertorso, model_playertorsoc, model_playerarms,
    model_playerleg, model_playerlegc, model_intel, model_cp, model_semi, model_smg, model_shotgun, model_spade,
    model_block, model_grenade, model_semitracer, model_smgtracer, model_shotguntracer, model_semicasing,
    model_smgcasing, model_shotguncasing;

struct Kv6ModelFile {
    Kv6Model* model;
    const char* path; // relative to the game folder
    float scale;
    float size_limit; // 0: none
    bool colorize;
};

constexpr int KV6_MODEL_COUNT = 21;
extern const Kv6ModelFile kv6_model_files[KV6_MODEL_COUNT];

// Loads every model of the table (paths relative to the working folder), then runs the
// size checks in table order.
void kv6_load_all();

// OpenGL side (model_gl.cpp), main thread only.

// Set by the world pass while it draws: point-mode models then fade into the fog.
extern bool kv6_world_pass;
// The eye in world space while the models drawn are seen from it through the current view
// and projection (the other players): face-mode models then skip the face groups that face
// away from it. Null while the projection or the eye is another (view model, overlay).
extern const float* kv6_cull_eye;

// Draws the model under the current model matrix (already uploaded). Team 0 and 1 give
// the team-colour voxels that team's colour, anything else black; null draws nothing.
// The first call builds the GPU meshes by the voxlap_models setting; in face mode that
// call draws nothing.
void kv6_render(Kv6Model* model, int team);
// Between these two, the models drawn share one set-up of the drawing state (lighting,
// texture stage, point program) instead of each setting it up and undoing it, which a
// software rasteriser pays for at every draw. Nothing but models may draw in between
// unless kv6_release_state is called first.
void kv6_batch_begin();
void kv6_batch_end();
// Undoes the shared state now; the next model drawn sets it up again.
void kv6_release_state();
// Deletes the GPU meshes so the next draw builds them again with the current settings.
void kv6_rebuild(Kv6Model* model);
// kv6_rebuild of every built model of the table (run when the settings are saved).
void kv6_rebuild_all();
