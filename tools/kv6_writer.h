// A voxel sculpture for the asset tool and its KV6 file writer. Voxels are placed at
// integer coordinates relative to the model's pivot (x to the model's left, y forward,
// z up); the writer finds the bounds, keeps the surface voxels and works out their
// visible faces and normals.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <tuple>

// Colour 0xRRGGBB; exactly 0 marks a team-colour voxel.
struct Kv6Sculpture {
    std::map<std::tuple<int, int, int>, uint32_t> voxels;
    // The pivot relative to the voxel grid: voxel (i, j, k) covers [i, i+1] × [j, j+1] × [k, k+1].
    float pivot[3] = {0, 0, 0};

    void set(int x, int y, int z, uint32_t color) { voxels[{x, y, z}] = color; }
    void clear(int x, int y, int z) { voxels.erase({x, y, z}); }
    bool has(int x, int y, int z) const { return voxels.count({x, y, z}) != 0; }
    // Every voxel of the inclusive box.
    void box(int x0, int y0, int z0, int x1, int y1, int z1, uint32_t color);
    // Voxels whose centres lie within radius of the segment between two points.
    void line(float x0, float y0, float z0, float x1, float y1, float z1, float radius, uint32_t color);
    // Voxels whose centres lie inside the ellipsoid.
    void ellipsoid(float cx, float cy, float cz, float rx, float ry, float rz, uint32_t color);
    // Recolours the voxels that exist inside the box.
    void paint(int x0, int y0, int z0, int x1, int y1, int z1, uint32_t color);
};

struct Kv6Size {
    int x, y, z;
};

// Writes the sculpture as a KV6 file; returns false when it cannot be written.
bool kv6_write(const Kv6Sculpture& s, const std::string& path, Kv6Size* size = nullptr);
