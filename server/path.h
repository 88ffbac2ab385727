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
// The map z a walker's feet are at on the column: its top, or the floor under the water.
int path_feet(const PathGrid* grid, int x, int y);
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
// A walking distance field: each column's cost of the way to one goal, found by a search out
// from the goal over the moves walkers make towards it, so that every walker heading there
// finds its way at once, however long it is. Built in parts too: the field in use stays as
// it was until the next one is complete, and block edits are seen by the next build.
struct PathField {
    std::vector<float> cost;     // in use; PATH_FAR where no way leads to the goal
    std::vector<float> building; // the next build's
    std::vector<std::pair<float, int32_t>> open;
    int32_t goal = -1;
    bool ready = false;    // cost holds a complete build
    bool running = false;  // a build is under way
};
constexpr float PATH_FAR = 1e30f;

// Starts a new build of the field to the goal; false (nothing started) when the goal cannot
// be stood on.
bool path_field_begin(const PathGrid* grid, PathField* field, int gx, int gy);
// Settles up to step_cells more columns of the build; true once the build is complete and
// in use.
bool path_field_continue(const PathGrid* grid, PathField* field, int step_cells);
// Walks down the field from (x, y) by allowed moves, at most max_cells; out holds the cells
// after the start. False when no move leads closer (no field yet, no way, or the goal).
bool path_field_walk(const PathGrid* grid, const PathField* field, int x, int y, int max_cells,
                     std::vector<int32_t>* out);

// A whole search at once, expanding at most max_cells.
PathResult path_find(const PathGrid* grid, PathSearch* search, int sx, int sy, int gx, int gy, int max_cells,
                     std::vector<int32_t>* out);
