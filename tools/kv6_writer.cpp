/*
 * Fills a sparse voxel map with simple shapes and saves it as a KV6 model. Box, line and ellipsoid
 * add voxels through set, while paint recolours voxels already there, so it has to follow the
 * shapes it colours. The writer measures the occupied box, then walks it by x, y and descending z,
 * collecting surface voxels and column counts together because the counts describe that order.
 * Sculpture z grows upwards and file z downwards, so heights, normals and pivot are flipped on
 * output.
 */
#include "kv6_writer.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include "render/model.h"

// Both corners are inclusive: x0 = 2, x1 = 4 fills three layers. A reversed pair fills nothing.
void Kv6Sculpture::box(int x0, int y0, int z0, int x1, int y1, int z1, uint32_t color)
{
    for (int x = x0; x <= x1; x++)
        for (int y = y0; y <= y1; y++)
            for (int z = z0; z <= z1; z++)
                set(x, y, z, color);
}

// Fills voxels whose centres lie within radius of the segment, which gives rounded ends.
void Kv6Sculpture::line(float x0, float y0, float z0, float x1, float y1, float z1, float radius, uint32_t color)
{
    int lo[3] = {(int)std::floor(std::fmin(x0, x1) - radius), (int)std::floor(std::fmin(y0, y1) - radius),
                 (int)std::floor(std::fmin(z0, z1) - radius)};
    int hi[3] = {(int)std::ceil(std::fmax(x0, x1) + radius), (int)std::ceil(std::fmax(y0, y1) + radius),
                 (int)std::ceil(std::fmax(z0, z1) + radius)};
    float d[3] = {x1 - x0, y1 - y0, z1 - z0};
    float len2 = d[0] * d[0] + d[1] * d[1] + d[2] * d[2];
    for (int x = lo[0]; x <= hi[0]; x++)
        for (int y = lo[1]; y <= hi[1]; y++)
            for (int z = lo[2]; z <= hi[2]; z++) {
                float p[3] = {x + 0.5f - x0, y + 0.5f - y0, z + 0.5f - z0};
                // Clamping t measures voxels past an end from that end: along x from 0 to 10,
                // voxel 12 has p = 12.5, t = 1.25 clamped to 1, distance 2.5. A zero-length
                // segment keeps t at 0 and draws a ball.
                float t = len2 > 0 ? (p[0] * d[0] + p[1] * d[1] + p[2] * d[2]) / len2 : 0;
                t = std::fmax(0.0f, std::fmin(1.0f, t));
                float q[3] = {p[0] - t * d[0], p[1] - t * d[1], p[2] - t * d[2]};
                if (q[0] * q[0] + q[1] * q[1] + q[2] * q[2] <= radius * radius)
                    set(x, y, z, color);
            }
}

void Kv6Sculpture::ellipsoid(float cx, float cy, float cz, float rx, float ry, float rz, uint32_t color)
{
    for (int x = (int)std::floor(cx - rx); x <= (int)std::ceil(cx + rx); x++)
        for (int y = (int)std::floor(cy - ry); y <= (int)std::ceil(cy + ry); y++)
            for (int z = (int)std::floor(cz - rz); z <= (int)std::ceil(cz + rz); z++) {
                // Testing centres keeps shapes symmetric: cx = 0, rx = 2 spans voxels -2 to 1
                // along the axis, centres -1.5 to 1.5.
                float a = (x + 0.5f - cx) / rx, b = (y + 0.5f - cy) / ry, c = (z + 0.5f - cz) / rz;
                if (a * a + b * b + c * c <= 1)
                    set(x, y, z, color);
            }
}

void Kv6Sculpture::paint(int x0, int y0, int z0, int x1, int y1, int z1, uint32_t color)
{
    for (auto& [key, value] : voxels) {
        auto [x, y, z] = key;
        if (x >= x0 && x <= x1 && y >= y0 && y <= y1 && z >= z0 && z <= z1)
            value = color;
    }
}

static void put_u32(std::vector<uint8_t>& out, uint32_t v)
{
    // Low byte first whatever the host order: 0x01020304 becomes 04 03 02 01.
    for (int i = 0; i < 4; i++)
        out.push_back((uint8_t)(v >> (8 * i)));
}

static void put_u16(std::vector<uint8_t>& out, uint16_t v)
{
    out.push_back((uint8_t)v);
    out.push_back((uint8_t)(v >> 8));
}

static void put_float(std::vector<uint8_t>& out, float f)
{
    uint32_t bits;
    static_assert(sizeof bits == sizeof f);
    std::memcpy(&bits, &f, sizeof f);
    put_u32(out, bits);
}

// Index of the table normal nearest to the direction (KV6 axes: z down).
static uint8_t nearest_normal(float x, float y, float z)
{
    float len = std::sqrt(x * x + y * y + z * z);
    // Opposing offsets can cancel out, as for a lone voxel; returning here avoids dividing by
    // zero.
    if (len < 1e-6f)
        return 255;
    int best = 255;
    float best_dot = -2;
    for (int i = 0; i < 256; i++) {
        float d = (kv6_normals[i][0] * x + kv6_normals[i][1] * y + kv6_normals[i][2] * z) / len;
        if (d > best_dot) {
            best_dot = d;
            best = i;
        }
    }
    return (uint8_t)best;
}

// Returns false for an empty sculpture before any file is created.
bool kv6_write(const Kv6Sculpture& s, const std::string& path, Kv6Size* size_out)
{
    if (s.voxels.empty())
        return false;
    int lo[3] = {1 << 30, 1 << 30, 1 << 30}, hi[3] = {-(1 << 30), -(1 << 30), -(1 << 30)};
    for (const auto& [key, color] : s.voxels) {
        const int p[3] = {std::get<0>(key), std::get<1>(key), std::get<2>(key)};
        for (int a = 0; a < 3; a++) {
            lo[a] = std::min(lo[a], p[a]);
            hi[a] = std::max(hi[a], p[a]);
        }
    }
    const int xs = hi[0] - lo[0] + 1, ys = hi[1] - lo[1] + 1, zs = hi[2] - lo[2] + 1;
    // Takes box-relative coordinates. Neighbours outside the box are absent from the map and so
    // count as empty.
    auto solid = [&](int x, int y, int z) { return s.has(x + lo[0], y + lo[1], z + lo[2]); };

    std::vector<uint8_t> voxels;
    std::vector<uint32_t> xlen(xs, 0);
    std::vector<uint16_t> ylen((size_t)xs * ys, 0);
    uint32_t count = 0;
    for (int x = 0; x < xs; x++)
        for (int y = 0; y < ys; y++)
            // Top first: KV6 heights grow downwards.
            for (int z = zs - 1; z >= 0; z--) {
                if (!solid(x, y, z))
                    continue;
                uint8_t vis = 0;
                if (!solid(x - 1, y, z)) vis |= KV6_FACE_NEG_X;
                if (!solid(x + 1, y, z)) vis |= KV6_FACE_POS_X;
                if (!solid(x, y - 1, z)) vis |= KV6_FACE_NEG_Y;
                if (!solid(x, y + 1, z)) vis |= KV6_FACE_POS_Y;
                if (!solid(x, y, z + 1)) vis |= KV6_FACE_TOP;
                if (!solid(x, y, z - 1)) vis |= KV6_FACE_BOTTOM;
                // Enclosed voxels are dropped, so a solid 3x3x3 box yields 26 records, not 27.
                if (!vis)
                    continue;
                // The normal points away from the solid neighbourhood.
                float n[3] = {0, 0, 0};
                for (int dx = -2; dx <= 2; dx++)
                    for (int dy = -2; dy <= 2; dy++)
                        for (int dz = -2; dz <= 2; dz++)
                            if (!solid(x + dx, y + dy, z + dz)) {
                                // Sums the offsets of empty cells. On top of a wide, thick slab x
                                // and y cancel, and the 25 cells at each of dz 1 and 2 give n[2] =
                                // -75, which is up in file axes.
                                n[0] += dx;
                                n[1] += dy;
                                n[2] -= dz;
                            }
                uint32_t color = s.voxels.at({x + lo[0], y + lo[1], z + lo[2]});
                voxels.push_back((uint8_t)color);         // blue
                voxels.push_back((uint8_t)(color >> 8));  // green
                voxels.push_back((uint8_t)(color >> 16)); // red
                voxels.push_back(128);
                // With zs = 5, the top voxel z = 4 is stored as height 0 and z = 0 as 4.
                put_u16(voxels, (uint16_t)(zs - 1 - z));
                voxels.push_back(vis);
                voxels.push_back(nearest_normal(n[0], n[1], n[2]));
                xlen[x]++;
                // Must grow with every record pushed, since a reader splits the flat voxel list
                // into columns by these counts.
                ylen[(size_t)x * ys + y]++;
                count++;
            }

    std::vector<uint8_t> out = {'K', 'v', 'x', 'l'};
    put_u32(out, (uint32_t)xs);
    put_u32(out, (uint32_t)ys);
    put_u32(out, (uint32_t)zs);
    // Moves the pivot into the trimmed box: pivot 0 with lowest voxel -3 becomes 3.
    put_float(out, s.pivot[0] - (float)lo[0]);
    put_float(out, s.pivot[1] - (float)lo[1]);
    // The file's z pivot is measured downwards from the top.
    put_float(out, (float)zs - (s.pivot[2] - (float)lo[2]));
    put_u32(out, count);
    out.insert(out.end(), voxels.begin(), voxels.end());
    for (uint32_t n : xlen)
        put_u32(out, n);
    for (uint16_t n : ylen)
        put_u16(out, n);

    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f)
        return false;
    bool ok = std::fwrite(out.data(), 1, out.size(), f) == out.size();
    // Closing comes first in the expression so the file is closed even after a short write, and a
    // failed final flush also counts as failure.
    ok = std::fclose(f) == 0 && ok;
    // Optional output, filled even if writing failed, but untouched by the earlier returns.
    if (size_out)
        *size_out = {xs, ys, zs};
    return ok;
}
