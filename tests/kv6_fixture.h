// Builds small KV6 images in memory for the model tests: voxels are given per column,
// the header and the two count tables are written as the format lays them out.
#pragma once

#include <cstdint>
#include <cstring>
#include <map>
#include <utility>
#include <vector>

namespace kv6_fixture {

struct Voxel {
    uint16_t zpos; // from the top
    uint32_t color; // 0xRRGGBB
    uint8_t vis;
    uint8_t normal;
};

class Kv6Bytes {
public:
    Kv6Bytes(uint32_t xs, uint32_t ys, uint32_t zs, float xpivot, float ypivot, float zpivot)
        : xs(xs), ys(ys), zs(zs), pivot{xpivot, ypivot, zpivot} {}

    void column(uint32_t x, uint32_t y, std::vector<Voxel> voxels) { columns[{x, y}] = std::move(voxels); }

    std::vector<uint8_t> bytes() const {
        std::vector<uint8_t> out = {'K', 'v', 'x', 'l'};
        u32(out, xs);
        u32(out, ys);
        u32(out, zs);
        for (float f : pivot) {
            uint32_t bits;
            memcpy(&bits, &f, 4);
            u32(out, bits);
        }
        uint32_t count = 0;
        for (const auto& [key, list] : columns)
            count += (uint32_t)list.size();
        u32(out, count);
        // std::map orders the columns x-major, as the file stores them.
        std::vector<uint32_t> xlen(xs, 0);
        for (const auto& [key, list] : columns) {
            for (const Voxel& v : list) {
                out.push_back((uint8_t)v.color);
                out.push_back((uint8_t)(v.color >> 8));
                out.push_back((uint8_t)(v.color >> 16));
                out.push_back(128);
                out.push_back((uint8_t)v.zpos);
                out.push_back((uint8_t)(v.zpos >> 8));
                out.push_back(v.vis);
                out.push_back(v.normal);
            }
            if (key.first < xs)
                xlen[key.first] += (uint32_t)list.size();
        }
        for (uint32_t n : xlen)
            u32(out, n);
        for (uint32_t x = 0; x < xs; x++)
            for (uint32_t y = 0; y < ys; y++) {
                auto it = columns.find({x, y});
                uint16_t n = it == columns.end() ? 0 : (uint16_t)it->second.size();
                out.push_back((uint8_t)n);
                out.push_back((uint8_t)(n >> 8));
            }
        return out;
    }

private:
    static void u32(std::vector<uint8_t>& out, uint32_t v) {
        for (int i = 0; i < 4; i++)
            out.push_back((uint8_t)(v >> (8 * i)));
    }

    uint32_t xs, ys, zs;
    float pivot[3];
    std::map<std::pair<uint32_t, uint32_t>, std::vector<Voxel>> columns;
};

} // namespace kv6_fixture
