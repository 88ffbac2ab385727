// Path finding for the server's bots: a walking grid over the column tops of the served map
// and a bounded A* search over it. A cell is a column; a walker stands on its top block.
// Moves go to the eight neighbours (a diagonal only when both sides are open): up one
// block walking, up two with a jump, down at most four; water (the bottom layer) is waded
// at a higher cost. The grid follows block edits column by column. Owned by the server's
// service thread.
#pragma once

#include <cstdint>
#include <vector>

#include "world/map.h"

constexpr int PATH_SIDE = 512;
constexpr int PATH_CLIMB_WALK = 1, PATH_CLIMB_JUMP = 2, PATH_DROP_MAX = 4;

struct PathGrid {
    std::vector<uint8_t> top; // map z of each column's top block, [x + y * 512]
};

// Search buffers reused between searches; a stamp per search marks what is current. One
// search at a time, which may run in parts.
struct PathSearch {
    std::vector<float> cost;
    std::vector<int32_t> parent;
    std::vector<uint32_t> stamp;
    std::vector<std::pair<float, int32_t>> open;
    uint32_t current = 0;
    int expanded = 0; // cells the current (or last) search expanded so far
    int32_t start = 0, goal = 0;
    bool running = false; // begun and neither found nor given up
};

enum PathResult {
    PATH_FOUND,
    PATH_NONE,    // no way within the budget
    PATH_WORKING, // not done yet: continue it
};

void path_grid_build(PathGrid* grid, const VoxelMap* map);
// A column's blocks changed.
void path_grid_update(PathGrid* grid, const VoxelMap* map, int x, int y);
// Whether a walker may stand on the column (not at the map's edge).
bool path_walkable(const PathGrid* grid, int x, int y);
// Whether one move from a to its neighbour b is allowed; needs_jump tells a two-block climb.
bool path_step_allowed(const PathGrid* grid, int ax, int ay, int bx, int by, bool* needs_jump);

// A search from start to goal, run by path_continue; false (and nothing running) when either
// lies off the grid or the goal cannot be stood on.
bool path_begin(const PathGrid* grid, PathSearch* search, int sx, int sy, int gx, int gy);
// Expands up to step_cells more cells of the running search, at most max_cells in all; when
// found, out holds the cells (x + y * 512) from the one after start to goal. Block edits
// between the parts are seen by the cells expanded after them.
PathResult path_continue(const PathGrid* grid, PathSearch* search, int step_cells, int max_cells,
                         std::vector<int32_t>* out);
// A whole search at once, expanding at most max_cells.
PathResult path_find(const PathGrid* grid, PathSearch* search, int sx, int sy, int gx, int gy, int max_cells,
                     std::vector<int32_t>* out);
