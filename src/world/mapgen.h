// Map generator: deterministic worlds for tests, benchmarks and the local server. Rolling
// terrain with water in the low areas, buildings, towers and bridges. The generated map
// belongs to the caller (release it with map_free).
#pragma once

#include <cstdint>

#include "world/map.h"

// Creates the map anew (its old storage must have been released) and fills it. The same
// sizes and seed always give the same map. Sizes: width and height powers of two from 64,
// depth from 32 to 64; the game uses 512 x 512 x 64.
void mapgen_generate(VoxelMap* map, uint32_t width, uint32_t height, uint32_t depth, uint32_t seed);
