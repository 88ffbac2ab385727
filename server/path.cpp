/*
 * Keeps the top block of each map column in a grid and finds walking routes over it in two ways.
 * One is an A* search from a start to a goal. The other is a cost field spread backwards from a
 * goal, which walkers then follow downhill. Both take their moves and prices from the same two
 * helpers, and both are started by a begin call that fills the heap, then advanced in slices by a
 * continue call. The grid has to be built first, since both begin calls refuse an empty one.
 */
#include "path.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

// The water, the bottom layer, is waded through, slowly: paths keep to land where they can.
static constexpr int PATH_WATER = 63;
static constexpr float PATH_WATER_COST = 4.0f;

// Scans from z 0, the sky, downwards, so the first solid block met is the top. A column with
// nothing solid counts as 63, the water layer.
static int column_top(const VoxelMap* map, int x, int y) {
    for (int z = 0; z < 64; z++)
        if (map_is_solid(map, x, y, z))
            return z;
    return 63;
}

void path_grid_build(PathGrid* grid, const VoxelMap* map) {
    grid->top.assign((size_t)PATH_SIDE * PATH_SIDE, 63);
    for (int y = 0; y < PATH_SIDE; y++)
        for (int x = 0; x < PATH_SIDE; x++)
            grid->top[(size_t)(x + y * PATH_SIDE)] = (uint8_t)column_top(map, x, y);
}

void path_grid_update(PathGrid* grid, const VoxelMap* map, int x, int y) {
    if (x < 0 || x >= PATH_SIDE || y < 0 || y >= PATH_SIDE || grid->top.empty())
        return;
    // The whole column is scanned again, because removing the top block can expose one at any
    // depth below.
    grid->top[(size_t)(x + y * PATH_SIDE)] = (uint8_t)column_top(map, x, y);
}

// The height a walker's feet are at on the column (map z): a wader sinks through the water
// layer to the floor below it.
static int top_at(const PathGrid* grid, int x, int y) {
    const int top = grid->top[(size_t)(x + y * PATH_SIDE)];
    // Water therefore lies at 64: leaving it for a top of 62 is a rise of 2, a jump, and a top of
    // 61 is out of reach.
    return top == PATH_WATER ? PATH_WATER + 1 : top;
}

int path_feet(const PathGrid* grid, int x, int y) {
    // Positions off the map take the height of the nearest border column. The grid must already be
    // built, as emptiness is not checked here.
    x = std::clamp(x, 0, PATH_SIDE - 1);
    y = std::clamp(y, 0, PATH_SIDE - 1);
    return top_at(grid, x, y);
}

bool path_walkable(const PathGrid* grid, int x, int y) {
    // The map's edge columns are kept clear of: the box would clip the border.
    return x >= 1 && x < PATH_SIDE - 1 && y >= 1 && y < PATH_SIDE - 1;
}

// Only b is checked against the map, so a must already lie on the grid and be b's neighbour. The
// rule has a direction: a drop of 4 is allowed, the same climb back is not.
bool path_step_allowed(const PathGrid* grid, int ax, int ay, int bx, int by, bool* needs_jump) {
    if (!path_walkable(grid, bx, by))
        return false;
    // Map z grows downwards: a smaller top is higher ground.
    const int rise = top_at(grid, ax, ay) - top_at(grid, bx, by);
    // From a top of 40, a top of 38 is a jump and 44 a permitted drop, while 37 and 45 are
    // refused.
    if (rise > PATH_CLIMB_JUMP || -rise > PATH_DROP_MAX)
        return false;
    if (ax != bx && ay != by) {
        // A diagonal passes both corners: neither may stand higher than a walking climb.
        const int here = top_at(grid, ax, ay);
        for (int k = 0; k < 2; k++) {
            int cx = k ? bx : ax, cy = k ? ay : by;
            if (!path_walkable(grid, cx, cy) || here - top_at(grid, cx, cy) > PATH_CLIMB_WALK ||
                top_at(grid, cx, cy) - here > PATH_DROP_MAX)
                return false;
        }
        // Jumps go straight only, never diagonally.
        if (rise > PATH_CLIMB_WALK)
            return false;
    }
    // Written only when the move is allowed, so callers set their own starting value; null is
    // accepted.
    if (needs_jump)
        *needs_jump = rise > PATH_CLIMB_WALK;
    return true;
}

// A move's cost by its length, into the water or not; jumps cost a little more than level
// ground.
static float move_cost(const PathGrid* grid, int dx, int dy, int to_x, int to_y, bool jump) {
    // Water multiplies the length and the jump is added after: a diagonal into water costs about
    // 5.66, a straight jump on land 2.
    return (dx && dy ? 1.41421356f : 1.0f) * (top_at(grid, to_x, to_y) > PATH_WATER ? PATH_WATER_COST : 1.0f) +
           (jump ? 1.0f : 0.0f);
}

// Octile distance, weighted: paths within a few percent of the shortest for far fewer cells
// expanded, most of all where the straight way runs into a bay that has to be walked round.
static float estimate(int x, int y, int32_t goal) {
    const float dx = (float)std::abs(x - goal % PATH_SIDE), dy = (float)std::abs(y - goal / PATH_SIDE);
    // For 3 columns by 4 this is 1.5 * (4 + 0.414 * 3), about 7.86. The factor gives up the
    // guarantee of the cheapest path.
    return 1.5f * (std::max(dx, dy) + 0.41421356f * std::min(dx, dy));
}

// The standard heap calls keep the largest element in front; the reversed comparison brings the
// cheapest there. Each push and pop on a heap must use this same order.
static bool later(const std::pair<float, int32_t>& a, const std::pair<float, int32_t>& b) {
    return a.first > b.first;
}

bool path_begin(const PathGrid* grid, PathSearch* search, int sx, int sy, int gx, int gy) {
    search->running = false;
    search->expanded = 0;
    search->open.clear();
    // The start need only be on the grid, so a walker standing on an edge column can still find a
    // way inwards.
    if (grid->top.empty() || sx < 0 || sx >= PATH_SIDE || sy < 0 || sy >= PATH_SIDE || !path_walkable(grid, gx, gy))
        return false;
    const size_t cells = (size_t)PATH_SIDE * PATH_SIDE;
    if (search->stamp.size() != cells) {
        search->cost.assign(cells, 0);
        search->parent.assign(cells, -1);
        search->stamp.assign(cells, 0);
        search->current = 0;
    }
    // Raising the stamp outdates all old cells without clearing the buffers. When the counter
    // wraps to 0, old stamps could match again, so they are wiped and counting restarts at 1.
    if (++search->current == 0) {
        std::fill(search->stamp.begin(), search->stamp.end(), 0);
        search->current = 1;
    }
    search->start = sx + sy * PATH_SIDE;
    search->goal = gx + gy * PATH_SIDE;
    const size_t start = (size_t)search->start;
    search->stamp[start] = search->current;
    search->cost[start] = 0;
    search->parent[start] = -1;
    search->open.push_back({estimate(sx, sy, search->goal), search->start});
    search->running = true;
    return true;
}

PathResult path_continue(const PathGrid* grid, PathSearch* search, int step_cells, int max_cells,
                         std::vector<int32_t>* out) {
    if (!search->running)
        return PATH_NONE;
    const uint32_t now = search->current;
    const int32_t start = search->start, goal = search->goal;
    auto& open = search->open;
    // With 300 cells expanded, a step of 200 and a maximum of 400, this part stops at 400.
    const int stop = std::min(max_cells, search->expanded + step_cells);
    while (!open.empty() && search->expanded < stop) {
        std::pop_heap(open.begin(), open.end(), later);
        const auto [f, cell] = open.back();
        open.pop_back();
        const int x = cell % PATH_SIDE, y = cell / PATH_SIDE;
        const float g = search->cost[(size_t)cell];
        // A stale entry: the cell was reached cheaper since.
        if (f > g + estimate(x, y, goal) + 1e-3f)
            continue;
        search->expanded++;
        if (cell == goal) {
            out->clear();
            // Parents lead from the goal back to the start, which is left out, hence the reversal.
            // A start equal to the goal is found with an empty path.
            for (int32_t at = goal; at != start && at >= 0; at = search->parent[(size_t)at])
                out->push_back(at);
            std::reverse(out->begin(), out->end());
            search->running = false;
            return PATH_FOUND;
        }
        for (int dy = -1; dy <= 1; dy++) {
            for (int dx = -1; dx <= 1; dx++) {
                if (!dx && !dy)
                    continue;
                const int nx = x + dx, ny = y + dy;
                bool jump = false;
                if (nx < 0 || nx >= PATH_SIDE || ny < 0 || ny >= PATH_SIDE ||
                    !path_step_allowed(grid, x, y, nx, ny, &jump))
                    continue;
                const int32_t next = nx + ny * PATH_SIDE;
                const float cost = g + move_cost(grid, dx, dy, nx, ny, jump);
                // The stamp is tested first, since a cost left by an earlier search means nothing
                // in this one.
                if (search->stamp[(size_t)next] == now && search->cost[(size_t)next] <= cost)
                    continue;
                search->stamp[(size_t)next] = now;
                search->cost[(size_t)next] = cost;
                search->parent[(size_t)next] = cell;
                open.push_back({cost + estimate(nx, ny, goal), next});
                std::push_heap(open.begin(), open.end(), later);
            }
        }
    }
    // Reaching max_cells ends the search even with cells still open.
    if (!open.empty() && search->expanded < max_cells)
        return PATH_WORKING;
    search->running = false;
    out->clear();
    return PATH_NONE;
}

PathResult path_find(const PathGrid* grid, PathSearch* search, int sx, int sy, int gx, int gy, int max_cells,
                     std::vector<int32_t>* out) {
    out->clear();
    if (!path_begin(grid, search, sx, sy, gx, gy))
        return PATH_NONE;
    // A step as large as the maximum means this call never returns PATH_WORKING.
    return path_continue(grid, search, max_cells, max_cells, out);
}

bool path_field_begin(const PathGrid* grid, PathField* field, int gx, int gy) {
    // Drops a build under way, but leaves cost and ready alone, so walks go on using the last
    // complete field.
    field->running = false;
    field->open.clear();
    if (grid->top.empty() || !path_walkable(grid, gx, gy))
        return false;
    const int32_t goal = gx + gy * PATH_SIDE;
    field->building.assign((size_t)PATH_SIDE * PATH_SIDE, PATH_FAR);
    field->building[(size_t)goal] = 0;
    field->open.push_back({0.0f, goal});
    field->goal = goal;
    field->running = true;
    return true;
}

bool path_field_continue(const PathGrid* grid, PathField* field, int step_cells) {
    if (!field->running)
        return false;
    auto& open = field->open;
    auto& cost = field->building;
    for (int settled = 0; !open.empty() && settled < step_cells;) {
        std::pop_heap(open.begin(), open.end(), later);
        const auto [g, cell] = open.back();
        open.pop_back();
        // An exact comparison works because the heap and the array were given the same float.
        if (g > cost[(size_t)cell])
            continue; // reached cheaper since
        settled++;
        const int x = cell % PATH_SIDE, y = cell / PATH_SIDE;
        // The columns from which one move leads here.
        for (int dy = -1; dy <= 1; dy++) {
            for (int dx = -1; dx <= 1; dx++) {
                const int px = x + dx, py = y + dy;
                bool jump = false;
                // The move is tested from the neighbour to this cell, the way a walker will go.
                // The neighbour needs its own walkable check, since the step test covers only the
                // destination.
                if ((!dx && !dy) || px < 0 || px >= PATH_SIDE || py < 0 || py >= PATH_SIDE ||
                    !path_walkable(grid, px, py) || !path_step_allowed(grid, px, py, x, y, &jump))
                    continue;
                const float c = g + move_cost(grid, dx, dy, x, y, jump);
                const size_t from = (size_t)(px + py * PATH_SIDE);
                if (c >= cost[from])
                    continue;
                cost[from] = c;
                open.push_back({c, (int32_t)from});
                std::push_heap(open.begin(), open.end(), later);
            }
        }
    }
    if (!open.empty())
        return false;
    // The old field's memory becomes the buffer for the next build.
    field->cost.swap(field->building);
    field->running = false;
    field->ready = true;
    return true;
}

bool path_field_walk(const PathGrid* grid, const PathField* field, int x, int y, int max_cells,
                     std::vector<int32_t>* out) {
    out->clear();
    if (!field->ready || x < 0 || x >= PATH_SIDE || y < 0 || y >= PATH_SIDE)
        return false;
    const std::vector<float>& cost = field->cost;
    while ((int)out->size() < max_cells) {
        const float here = cost[(size_t)(x + y * PATH_SIDE)];
        if (here <= 0)
            break;
        int best = -1;
        float lowest = here;
        for (int dy = -1; dy <= 1; dy++) {
            for (int dx = -1; dx <= 1; dx++) {
                const int nx = x + dx, ny = y + dy;
                // Moves are tested on the present grid, so blocks edited since the build can end
                // the walk early. The step test also keeps the index below on the map.
                if ((!dx && !dy) || !path_step_allowed(grid, x, y, nx, ny, nullptr))
                    continue;
                const int32_t next = nx + ny * PATH_SIDE;
                // Each step must lower the cost strictly, so the walk cannot circle.
                if (cost[(size_t)next] < lowest) {
                    lowest = cost[(size_t)next];
                    best = next;
                }
            }
        }
        if (best < 0)
            break;
        out->push_back(best);
        x = best % PATH_SIDE;
        y = best / PATH_SIDE;
    }
    // True means some progress, not arrival: the path may stop short of the goal.
    return !out->empty();
}
