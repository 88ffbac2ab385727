#include "bot.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <deque>

#include "core/cp437.h"
#include "game/hit.h"
#include "game/physics.h"
#include "combat.h"
#include "match.h"
#include "path.h"
#include "terrain.h"

// Cells one path search may expand, and the cells all searches together expand in one fixed
// step: a longer search goes on in the next step, its bot walking its old path meanwhile.
static constexpr int BOT_SEARCH_CELLS = 30000, BOT_STEP_CELLS = 1500;
// How far bots see enemies, and the range they throw grenades in.
static constexpr float BOT_SIGHT = 96, BOT_GRENADE_NEAR = 10, BOT_GRENADE_FAR = 35;
// A bot looks round every BOT_LOOK_STEPS steps (the bots in turn), casting sight rays to the
// nearest enemies only, at most BOT_LOOK_RAYS of them.
static constexpr int BOT_LOOK_STEPS = 6, BOT_LOOK_RAYS = 4;
static constexpr double BOT_RELOAD_SECONDS = 2.5;
// Attackers fight only what comes this close, and nothing once this near the intel: a side
// that stops for every defender it sees dies on the way and never takes it.
static constexpr float BOT_CLOSE = 24, BOT_RUSH_CLOSE = 6, BOT_RUSH_GOAL = 120;
// An attacker turns after its own intel's carrier this close; a lane's point is reached this close.
static constexpr float BOT_CHASE_CARRIER = 40, BOT_LANE_NEAR = 16;
// A bot this far from the next cell of its path plans a new one.
static constexpr float BOT_OFF_PATH = 3;

enum BotGoal {
    BOT_GOAL_NONE,
    BOT_GOAL_OBJECTIVE, // the mode's: an intel, a base, a territory, a carrier
    BOT_GOAL_WANDER,    // somewhere near, after giving up
};

struct Bot {
    int index;
    int slot = -1; // -1 while waiting for a free slot
    char name[PLAYER_NAME_SIZE];
    uint8_t weapon;
    std::mt19937 random;
    // Where it is going and how.
    int goal = BOT_GOAL_NONE;
    bool lane_done = false;
    int goal_x = -1, goal_y = -1;
    int planned_x = -1, planned_y = -1; // the goal the path was planned for
    int field = -1; // the world's field that leads to the goal, or none
    // Cells numbered y * PATH_SIDE + x; next is the index of the first one not yet reached.
    std::vector<int32_t> path;
    size_t next = 0;
    // True while a search is wanted and queued; it keeps a bot from queueing again on every think.
    bool planning = false;
    double think_at = 0;
    double wander_until = 0;
    float progress_pos[3] = {};
    double progress_at = 0;
    // Thinks in a row in which the bot held forward but hardly moved.
    int stuck = 0;
    // Fighting.
    int target = -1;
    // When the target last changed, not when it was last in view; the reaction time runs from
    // here.
    double seen_at = 0;
    double next_look = 0;
    double next_shot = 0;
    double reload_until = 0;
    bool firing = false;
    double next_grenade = 0;
    double next_build = 0;
    // The keys last relayed. They must agree with the client's input_keys, or send_keys would skip
    // a real change.
    uint8_t keys = 0;
};

// Attackers cross the middle at one of these many points, spread across the map.
static constexpr int BOT_LANES = 3;

// The fields to both intels where they rest at home and to both bases, in that order: the
// long ways, walked without a search. They are built again in turn, a part each step, so
// that block edits reach them.
enum { BOT_FIELD_INTEL = 0, BOT_FIELD_BASE = 2, BOT_FIELDS = 4 };
static constexpr int BOT_FIELD_STEP_CELLS = 1000, BOT_FIELD_WALK = 48;

struct BotWorld {
    PathGrid grid;
    int lanes[BOT_LANES][2];
    PathField fields[BOT_FIELDS];
    int rebuilding = 0; // the field being built again
    PathSearch search;
    Bot* searching = nullptr; // whose search runs on in the next step
    std::deque<Bot*> plans;
    BotStats stats{};
};

static BotWorld* world_of(Server* s) {
    return s->bot_world;
}

static const char* const BOT_NAMES[] = {
    "Ash",   "Birch", "Cedar", "Dune",  "Elm",   "Fern",  "Gale",  "Heath", "Iris",  "Juniper", "Kestrel",
    "Larch", "Moss",  "Nettle", "Oak",  "Pine",  "Quill", "Reed",  "Sage",  "Thorn", "Umber",   "Vale",
    "Willow", "Yarrow", "Zinnia", "Alder", "Bracken", "Clover", "Dock", "Ember", "Flint", "Gorse",
};

// Gives 0 to 1 with both ends included, in steps of 0.0001.
static float frand(Bot* b) {
    return (float)(b->random() % 10001) / 10000.0f;
}

// Null while the bot waits for a slot.
static Client* client_of(Server* s, const Bot* b) {
    return b->slot >= 0 ? &s->clients[(size_t)b->slot] : nullptr;
}

static void send_keys(Server* s, Bot* b, Client* c, uint8_t keys) {
    // A held jump key jumps again on each landing, as a player's does.
    Player* body = client_body(s, c);
    if ((keys & PLAYER_KEY_JUMP) && !body->airborne)
        body->jump = 1;
    if (keys == b->keys)
        return;
    b->keys = keys;
    {
        std::lock_guard<std::mutex> guard(s->mutex);
        c->input_keys = keys;
    }
    PacketInputData in = {c->info.player_id, keys};
    uint8_t buffer[8];
    clients_relay(s, c, PACKET_INPUT_DATA, buffer, write_PacketInputData(&in, buffer, sizeof(buffer)));
}

static void send_tool(Server* s, Client* c, uint8_t tool) {
    if (c->tool == tool)
        return;
    {
        std::lock_guard<std::mutex> guard(s->mutex);
        c->tool = tool;
    }
    PacketSetTool st = {c->info.player_id, tool};
    uint8_t buffer[8];
    clients_relay(s, c, PACKET_SET_TOOL, buffer, write_PacketSetTool(&st, buffer, sizeof(buffer)));
}

// Only tells the clients that firing starts or stops. The hits and the ammunition are handled in
// shoot.
static void send_firing(Server* s, Bot* b, Client* c, bool firing) {
    if (firing == b->firing)
        return;
    b->firing = firing;
    PacketWeaponInput wi = {c->info.player_id, (uint8_t)(firing ? 1 : 0)};
    uint8_t buffer[8];
    clients_relay(s, c, PACKET_WEAPON_INPUT, buffer, write_PacketWeaponInput(&wi, buffer, sizeof(buffer)));
}

// Looks along a map-space direction.
static void face(Server* s, Client* c, const float d[3]) {
    float len = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
    // Written this way round so that a NaN length is turned away along with zero.
    if (!(len > 0))
        return;
    std::lock_guard<std::mutex> guard(s->mutex);
    for (int a = 0; a < 3; a++)
        c->orientation[a] = d[a] / len;
}

static int8_t smaller_team(const Server* s, const Bot* b) {
    int n[2] = {0, 0};
    for (const Client& c : s->clients)
        if (client_active(c) && c.team >= 0)
            n[c.team]++;
    if (n[0] != n[1])
        return n[0] < n[1] ? TEAM_1 : TEAM_2;
    // Even sides, such as 5 against 5, are settled by the index: bot 6 gets 0 and bot 7 gets 1.
    return (int8_t)(b->index % 2);
}

static void bot_join(Server* s, Bot* b, int slot) {
    Client* c = &s->clients[(size_t)slot];
    {
        std::lock_guard<std::mutex> guard(s->mutex);
        memset(c, 0, sizeof(*c));
        c->bot = b;
        c->team = TEAM_SPECTATOR;
        c->info.player_id = (uint8_t)slot;
    }
    b->slot = slot;
    b->goal = BOT_GOAL_NONE;
    b->path.clear();
    b->target = -1;
    b->keys = 0;
    b->firing = false;
    PacketExistingPlayer ep{};
    ep.player_id = (uint8_t)slot;
    ep.team = smaller_team(s, b);
    ep.weapon = b->weapon;
    ep.tool = TOOL_GUN;
    // Team shades, a little different for each bot.
    const uint8_t shade = (uint8_t)(40 + (b->index * 37) % 80);
    ep.red = shade;
    ep.green = ep.team == TEAM_2 ? (uint8_t)(160 + shade / 2) : shade;
    ep.blue = ep.team == TEAM_1 ? (uint8_t)(160 + shade / 2) : shade;
    cp437_utf8_to_wire(b->name, strlen(b->name), ep.name, sizeof(ep.name) - 1);
    match_join(s, c, &ep);
    std::lock_guard<std::mutex> guard(s->mutex);
    c->info.joined = true;
}

static void bot_leave(Server* s, Bot* b) {
    Client* c = client_of(s, b);
    if (!c)
        return;
    // The intel is dropped while the slot still belongs to the bot.
    match_drop_intel(s, c);
    const uint8_t left[1] = {c->info.player_id};
    clients_broadcast(s, PACKET_PLAYER_LEFT, left, sizeof(left));
    {
        std::lock_guard<std::mutex> guard(s->mutex);
        c->bot = nullptr;
        c->info.joined = false;
        c->alive = false;
    }
    client_body(s, c)->connected = 0;
    b->slot = -1;
    // An entry may still be in the plans queue; with the flag cleared, plan_one discards it.
    b->planning = false;
}

bool bots_make_room(Server* s) {
    // From the larger side, so that the teams stay even.
    int n[2] = {0, 0};
    for (const Client& c : s->clients)
        if (client_active(c) && c.team >= 0)
            n[c.team]++;
    Bot* pick = nullptr;
    for (Bot* b : s->bots) {
        Client* c = client_of(s, b);
        if (!c)
            continue;
        // The first seated bot is taken, then replaced only by one from a strictly larger side.
        // With sides of 4 and 6, a first pick from the four gives way to the first bot found among
        // the six. A pick without a team is compared using side 0's count.
        if (!pick || (c->team >= 0 && n[c->team] > n[client_of(s, pick)->team < 0 ? 0 : client_of(s, pick)->team]))
            pick = b;
    }
    // No bot holds a slot, so there is none to free.
    if (!pick)
        return false;
    bot_leave(s, pick);
    return true;
}

static bool slot_free(const Client& c) {
    return !c.peer && !c.bot && !c.info.connected;
}

// Map-space cell of the body's column.
static void column_of(const Client* c, int* x, int* y) {
    *x = (int)std::floor(c->pos[0]);
    *y = (int)std::floor(c->pos[1]);
}

static void set_goal(Bot* b, int kind, int x, int y) {
    b->goal = kind;
    // Keeps goals off the outermost columns: 0 becomes 1 and 600 becomes 510.
    b->goal_x = x < 1 ? 1 : x > 510 ? 510 : x;
    b->goal_y = y < 1 ? 1 : y > 510 ? 510 : y;
}

static void give_up(Server* s, Bot* b, Client* c) {
    world_of(s)->stats.goals_given_up++;
    int x, y;
    column_of(c, &x, &y);
    int at[2] = {x, y};
    // Each offset lies between -30 and 30.
    const int dx = (int)(b->random() % 61) - 30, dy = (int)(b->random() % 61) - 30;
    terrain_find_dry(&s->map, x + dx, y + dy, 12, 1, 510, at);
    set_goal(b, BOT_GOAL_WANDER, at[0], at[1]);
    // The wander lasts 6 to 12 seconds, during which choose_goal leaves the goal alone. Clearing
    // the path makes think ask for a new one.
    b->wander_until = s->now + 6 + frand(b) * 6;
    b->path.clear();
    b->stuck = 0;
}

// One in four of each side stays home (the sides take bots in turn).
static bool defender(const Bot* b) {
    // Picks indices 6, 7, 14, 15 and so on. The role depends on the index alone, so a bot keeps it
    // through deaths and new slots.
    return (b->index / 2) % 4 == 3;
}

static bool near_point(const Client* c, const float p[3], float distance) {
    const float dx = p[0] - c->pos[0], dy = p[1] - c->pos[1];
    return dx * dx + dy * dy < distance * distance;
}

// The mode's objective for this bot.
static void choose_goal(Server* s, Bot* b, Client* c) {
    if (b->goal == BOT_GOAL_WANDER && s->now < b->wander_until)
        return;
    const MatchState& m = s->match;
    const int own = c->team == TEAM_2 ? 1 : 0, enemy = 1 - own;
    const int slot = b->slot;
    float at[3];
    b->field = -1;
    if (c->ammo_clip == 0 && c->ammo_reserve == 0) {
        memcpy(at, m.base[own], sizeof(at)); // out of ammunition: restock
        b->field = BOT_FIELD_BASE + own;
    } else if (s->options.gamemode == GAMEMODE_TC) {
        float best = 1e9f;
        int pick = -1;
        for (int i = 0; i < m.territory_count; i++) {
            if (m.owner[i] == c->team)
                continue;
            float dx = m.territory[i][0] - c->pos[0], dy = m.territory[i][1] - c->pos[1];
            float d = dx * dx + dy * dy;
            if (d < best) {
                best = d;
                pick = i;
            }
        }
        if (pick < 0)
            pick = (int)(b->random() % (uint32_t)m.territory_count);
        memcpy(at, m.territory[pick], sizeof(at));
    } else if (m.carrier[enemy] == slot) {
        memcpy(at, m.base[own], sizeof(at));
        b->field = BOT_FIELD_BASE + own;
    } else if (m.carrier[own] >= 0 && (defender(b) || near_point(c, s->clients[(size_t)m.carrier[own]].pos,
                                                                  BOT_CHASE_CARRIER))) {
        // The defenders, and attackers it passes near, go after the carrier; the others keep
        // on attacking, so that a side that loses its intel still plays for the other.
        memcpy(at, s->clients[(size_t)m.carrier[own]].pos, sizeof(at));
    } else if (!defender(b)) {
        // Attackers cross the middle on lanes of their own, then make for the intel. A lane
        // is done at its point in the middle or once past it.
        memcpy(at, m.intel[enemy], sizeof(at));
        const int* point = world_of(s)->lanes[(b->index / 2) % BOT_LANES];
        const float lane[3] = {(float)point[0], (float)point[1], 0};
        const bool crossed = own == 0 ? c->pos[0] > 256 : c->pos[0] < 256;
        b->lane_done = b->lane_done || crossed || near_point(c, lane, BOT_LANE_NEAR);
        if (!b->lane_done) {
            at[0] = lane[0];
            at[1] = lane[1];
        } else if (m.carrier[enemy] < 0 && m.intel[enemy][0] == m.intel_home[enemy][0] &&
                   m.intel[enemy][1] == m.intel_home[enemy][1]) {
            b->field = BOT_FIELD_INTEL + enemy;
        }
    } else {
        // Defenders keep near their own intel.
        memcpy(at, m.intel[own], sizeof(at));
        at[0] += (float)((int)(b->random() % 31) - 15);
        at[1] += (float)((int)(b->random() % 31) - 15);
    }
    // Dry ground at the point's own height: not the roof of a tower beside it, which no
    // search reaches.
    int cell[2] = {(int)at[0], (int)at[1]};
    const int top = terrain_column_top(&s->map, cell[0], cell[1]);
    if (!terrain_find_dry_near(&s->map, cell[0], cell[1], 8, 1, 510, top, PATH_CLIMB_JUMP, cell))
        terrain_find_dry(&s->map, cell[0], cell[1], 8, 1, 510, cell);
    set_goal(b, BOT_GOAL_OBJECTIVE, cell[0], cell[1]);
}

static void request_path(Server* s, Bot* b) {
    if (b->planning)
        return;
    // Ensures a waiting bot isn't queued again by later thinks.
    b->planning = true;
    world_of(s)->plans.push_back(b);
}

// A way to the goal: down its field when it has one that leads on from here, else by a search.
static void plan(Server* s, Bot* b, Client* c) {
    BotWorld* w = world_of(s);
    int x, y;
    column_of(c, &x, &y);
    if (b->field >= 0 && !b->planning && path_field_walk(&w->grid, &w->fields[b->field], x, y, BOT_FIELD_WALK, &b->path)) {
        b->next = 0;
        b->planned_x = b->goal_x;
        b->planned_y = b->goal_y;
        return;
    }
    request_path(s, b);
}

static bool begin_field(Server* s, int i) {
    BotWorld* w = world_of(s);
    const float* at = i < BOT_FIELD_BASE ? s->match.intel_home[i] : s->match.base[i - BOT_FIELD_BASE];
    return path_field_begin(&w->grid, &w->fields[i], (int)at[0], (int)at[1]);
}

// Every field once, whole, for a new map.
static void build_fields(Server* s) {
    BotWorld* w = world_of(s);
    for (int i = 0; i < BOT_FIELDS; i++) {
        w->fields[i] = PathField{};
        if (begin_field(s, i))
            path_field_continue(&w->grid, &w->fields[i], PATH_SIDE * PATH_SIDE);
    }
    w->rebuilding = 0;
}

// A part of the next field's build; the next begins when one is done.
static void rebuild_fields(Server* s) {
    BotWorld* w = world_of(s);
    PathField* f = &w->fields[w->rebuilding];
    if (!f->running)
        begin_field(s, w->rebuilding);
    if (!f->running || path_field_continue(&w->grid, f, BOT_FIELD_STEP_CELLS))
        w->rebuilding = (w->rebuilding + 1) % BOT_FIELDS;
}

// No way found: an attacker on its way to a lane's point leaves the lane out and makes for
// the intel down its field; anyone else gives the goal up for a while.
static void search_failed(Server* s, Bot* b, Client* c) {
    if (s->options.gamemode == GAMEMODE_CTF && b->goal == BOT_GOAL_OBJECTIVE && !defender(b) && !b->lane_done) {
        b->lane_done = true;
        b->think_at = 0;
        return;
    }
    give_up(s, b, c);
}

// The queued searches in turn, within the step's budget of cells.
static void plan_some(Server* s) {
    BotWorld* w = world_of(s);
    int budget = BOT_STEP_CELLS;
    while (budget > 0) {
        if (!w->searching) {
            if (w->plans.empty())
                return;
            Bot* b = w->plans.front();
            w->plans.pop_front();
            Client* c = client_of(s, b);
            if (!b->planning || !c || !c->alive) {
                b->planning = false;
                continue;
            }
            int x, y;
            column_of(c, &x, &y);
            w->stats.searches++;
            b->planned_x = b->goal_x;
            b->planned_y = b->goal_y;
            if (!path_begin(&w->grid, &w->search, x, y, b->goal_x, b->goal_y)) {
                b->planning = false;
                b->path.clear();
                w->stats.failed++;
                search_failed(s, b, c);
                continue;
            }
            w->searching = b;
        }
        Bot* b = w->searching;
        Client* c = client_of(s, b);
        const int before = w->search.expanded;
        PathResult r = PATH_NONE;
        if (b->planning && c && c->alive)
            r = path_continue(&w->grid, &w->search, budget, BOT_SEARCH_CELLS, &b->path);
        else
            w->search.running = false; // it died or left: the search is dropped
        budget -= w->search.expanded - before;
        if (r == PATH_WORKING)
            return;
        w->searching = nullptr;
        w->stats.cells_expanded += w->search.expanded;
        if (!b->planning || !c || !c->alive) {
            b->planning = false;
            continue;
        }
        b->planning = false;
        b->next = 0;
        if (r != PATH_FOUND) {
            w->stats.failed++;
            search_failed(s, b, c);
        }
    }
}

// Removes the blocks in front of the body at its two heights: a wall in the way.
static void dig_ahead(Server* s, Client* c) {
    const float* o = c->orientation;
    float len = std::sqrt(o[0] * o[0] + o[1] * o[1]);
    // Looking straight up or down leaves no horizontal direction to dig in.
    if (!(len > 0))
        return;
    // The column 1.2 units ahead of the body's centre.
    const int x = (int)std::floor(c->pos[0] + o[0] / len * 1.2f), y = (int)std::floor(c->pos[1] + o[1] / len * 1.2f);
    const int feet = (int)std::floor(c->pos[2] + 2.25f);
    send_tool(s, c, TOOL_SPADE);
    // Map z grows downwards, so this goes from the top layer to the lowest. At z 40.5 feet is 42,
    // and layers 39, 40 and 41 are tried; layers from 62 down are left alone.
    for (int z = feet - 3; z <= feet - 1; z++) {
        if (z < 0 || z >= 62 || !map_is_solid(&s->map, x, y, z))
            continue;
        PacketBlockAction ba = {c->info.player_id, 1, x, y, z};
        terrain_edit(s, c, ba);
    }
}

static void follow_path(Server* s, Bot* b, Client* c) {
    BotWorld* w = world_of(s);
    int x, y;
    column_of(c, &x, &y);
    // Skip cells already reached; close enough is the cell's middle.
    while (b->next < b->path.size()) {
        const int32_t cell = b->path[b->next];
        const float cx = (float)(cell % PATH_SIDE) + 0.5f - c->pos[0], cy = (float)(cell / PATH_SIDE) + 0.5f - c->pos[1];
        if (cx * cx + cy * cy > 0.5f * 0.5f && !(cell % PATH_SIDE == x && cell / PATH_SIDE == y && b->next + 1 < b->path.size()))
            break;
        b->next++;
    }
    if (b->next >= b->path.size()) {
        b->path.clear();
        send_keys(s, b, c, 0);
        return;
    }
    const int32_t cell = b->path[b->next];
    int nx = cell % PATH_SIDE, ny = cell / PATH_SIDE;
    float d[3] = {(float)nx + 0.5f - c->pos[0], (float)ny + 0.5f - c->pos[1], 0};
    face(s, c, d);
    // Taken off the path (a fight, a blast, a slip into the water): a new one from here,
    // walked towards the old one meanwhile.
    if (d[0] * d[0] + d[1] * d[1] > BOT_OFF_PATH * BOT_OFF_PATH)
        plan(s, b, c);
    // Two blocks up just ahead, the bank out of the water too: a jump.
    const float len = std::sqrt(d[0] * d[0] + d[1] * d[1]);
    bool jump = false;
    if (len > 0) {
        const int ax = (int)std::floor(c->pos[0] + d[0] / len * 0.9f), ay = (int)std::floor(c->pos[1] + d[1] / len * 0.9f);
        jump = path_feet(&w->grid, x, y) - path_feet(&w->grid, ax, ay) > PATH_CLIMB_WALK;
    }
    uint8_t keys = PLAYER_KEY_FORWARD;
    if (jump || b->stuck == 2 || b->stuck == 4)
        keys |= PLAYER_KEY_JUMP;
    send_keys(s, b, c, keys);
}

// The nearest enemy in sight, or none. Distances are cheap and rays are not: the enemies
// in range are tried nearest first, and a few rays at most are cast.
static void look_for_enemies(Server* s, Bot* b, Client* c) {
    std::pair<float, int> near[BOT_LOOK_RAYS];
    int n = 0;
    for (Client& other : s->clients) {
        if (!client_active(other) || !other.alive || other.team == TEAM_SPECTATOR || other.team == c->team)
            continue;
        const float dx = other.pos[0] - c->pos[0], dy = other.pos[1] - c->pos[1], dz = other.pos[2] - c->pos[2];
        const float d = dx * dx + dy * dy + dz * dz;
        if (!(d < BOT_SIGHT * BOT_SIGHT) || (n == BOT_LOOK_RAYS && d >= near[n - 1].first))
            continue;
        int at = n < BOT_LOOK_RAYS ? n++ : n - 1;
        for (; at > 0 && near[at - 1].first > d; at--)
            near[at] = near[at - 1];
        near[at] = {d, client_index(s, &other)};
    }
    int best = -1;
    for (int i = 0; i < n && best < 0; i++)
        if (combat_hit_plausible(s, c, &s->clients[(size_t)near[i].second], HIT_PART_TORSO))
            best = near[i].second;
    if (best != b->target)
        b->seen_at = s->now;
    b->target = best;
}

// Map-space aim from the bot's eye to a point of the target, with the skill's error.
static void aim_at(Server* s, Bot* b, Client* c, const Client* t, float eye[3], float d[3]) {
    const Player* from = client_body(s, c);
    packets_position_to_map(from->eye_pos, eye);
    // Raises the eye, since map z grows downwards.
    eye[2] -= 1.1f;
    // The torso: a little below the eye position.
    const float point[3] = {t->pos[0], t->pos[1], t->pos[2] + 0.6f};
    for (int a = 0; a < 3; a++)
        d[a] = point[a] - eye[a];
    float len = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
    // Skill 1 leaves an error of 0.006, skill 0.5 gives 0.026 and skill 0 gives 0.046. It is added
    // to a unit vector, so the miss widens with distance: 0.026 is up to 1.3 units per axis at 50
    // units.
    const float error = 0.006f + 0.04f * (1 - s->options.bot_skill);
    for (int a = 0; a < 3; a++)
        d[a] = d[a] / len + (frand(b) * 2 - 1) * error;
    // The error has changed the length, so the direction is made a unit vector again.
    len = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
    for (int a = 0; a < 3; a++)
        d[a] /= len;
}

// One shot by the weapon rules: the gun's pellets through the same hit test as players'.
static void shoot(Server* s, Bot* b, Client* c, const float eye_map[3], const float d_map[3]) {
    float eye[3], base[3];
    packets_position_to_game(eye_map, eye);
    packets_vector_to_game(d_map, base);
    const int pellets = c->weapon == WEAPON_SHOTGUN ? 8 : 1;
    for (int i = 0; i < pellets; i++) {
        float d[3];
        for (int a = 0; a < 3; a++)
            d[a] = base[a] + (pellets > 1 ? (frand(b) * 2 - 1) * 0.04f : 0.0f);
        HitResult hit;
        hit_test_players(&hit, s->bodies.data(), (int)s->bodies.size(), b->slot, eye, d, 128, (float)s->now);
        if (hit.kind != HIT_PLAYER || hit.player_id >= s->clients.size())
            continue;
        Client* victim = &s->clients[hit.player_id];
        if (!client_active(*victim) || victim->team == c->team)
            continue;
        const uint8_t kill_type = hit.body_part == HIT_PART_HEAD ? 1 : 0;
        combat_damage(s, victim, c, combat_hit_damage(c->weapon, hit.body_part), kill_type, 1, c->pos);
    }
    std::lock_guard<std::mutex> guard(s->mutex);
    c->ammo_clip--;
}

static void reload(Server* s, Bot* b, Client* c) {
    b->reload_until = s->now + BOT_RELOAD_SECONDS;
    send_firing(s, b, c, false);
    // Filled in before the refill below, so the packet carries the counts from before the reload.
    PacketWeaponReload r = {c->info.player_id, c->ammo_clip, c->ammo_reserve};
    uint8_t buffer[8];
    clients_relay(s, c, PACKET_WEAPON_RELOAD, buffer, write_PacketWeaponReload(&r, buffer, sizeof(buffer)));
    const uint32_t want = weapon_clip_size(c->weapon) - c->ammo_clip;
    // A clip of 10 holding 3, with 5 in reserve, wants 7 but gets 5, ending at 8 and 0.
    const uint32_t n = want < c->ammo_reserve ? want : c->ammo_reserve;
    std::lock_guard<std::mutex> guard(s->mutex);
    c->ammo_clip = (uint8_t)(c->ammo_clip + n);
    c->ammo_reserve = (uint8_t)(c->ammo_reserve - n);
}

// A throw that lands near the target after t seconds: the grenade falls 1/60 of a unit
// faster each step and moves 32/60 of its velocity.
static void throw_grenade(Server* s, Bot* b, Client* c, const Client* t) {
    const float dx = t->pos[0] - c->pos[0], dy = t->pos[1] - c->pos[1];
    const float dz = (t->pos[2] + 2.0f) - c->pos[2];
    const float h = std::sqrt(dx * dx + dy * dy);
    // Flight time grows with distance within limits: 21 units away gives 1.5 seconds, while 5
    // units is raised to 0.8.
    const float time = std::min(2.2f, std::max(0.8f, h / 14));
    PacketGrenade g{};
    g.player_id = c->info.player_id;
    // The fuse outlasts the planned flight by 0.4 seconds.
    g.fuse = time + 0.4f;
    memcpy(g.pos, c->pos, sizeof(g.pos));
    g.velocity[0] = dx / (32 * time);
    g.velocity[1] = dy / (32 * time);
    // Falling adds 1 to the speed per second and a speed of 1 covers 32 units per second, so the
    // drop after t seconds is 16 t². For dz 2 and t 1.5 this is (2 - 36) / 48, about -0.71, which
    // is upwards.
    g.velocity[2] = (dz - 16 * time * time) / (32 * time);
    {
        std::lock_guard<std::mutex> guard(s->mutex);
        c->grenades--;
    }
    combat_grenade(s, c, g);
    b->next_grenade = s->now + 12 + frand(b) * 12;
}

// Two blocks on the ground between the bot and its enemy, when it has taken a beating.
static void build_cover(Server* s, Bot* b, Client* c, const Client* t) {
    // Set before the checks, so an attempt that builds nothing also waits 15 seconds.
    b->next_build = s->now + 15;
    float dx = t->pos[0] - c->pos[0], dy = t->pos[1] - c->pos[1];
    float len = std::sqrt(dx * dx + dy * dy);
    if (!(len > 3) || c->blocks < 2)
        return;
    const int x = (int)std::floor(c->pos[0] + dx / len * 1.6f), y = (int)std::floor(c->pos[1] + dy / len * 1.6f);
    int bx, by;
    column_of(c, &bx, &by);
    // Refuses the bot's own column, where the blocks would land on itself.
    if ((x == bx && y == by) || !terrain_in_map(x, y, 0))
        return;
    const int top = terrain_column_top(&s->map, x, y);
    // Builds only on ground level with the bot's own.
    if (top < 3 || top != terrain_column_top(&s->map, bx, by))
        return;
    send_tool(s, c, TOOL_BLOCK);
    // Smaller z is higher, so for a top of 40 the blocks go at 39 and 38. The check for a top of
    // at least 3 keeps both inside the map.
    PacketBlockLine bl = {c->info.player_id, {x, y, top - 1}, {x, y, top - 2}};
    terrain_edit_line(s, c, bl);
}

static void fight(Server* s, Bot* b, Client* c) {
    if (b->target < 0) {
        send_firing(s, b, c, false);
        return;
    }
    Client* t = &s->clients[(size_t)b->target];
    // Enemies are looked for only every sixth tick, so the target may have died or changed sides
    // since.
    if (!client_active(*t) || !t->alive || t->team == c->team) {
        b->target = -1;
        send_firing(s, b, c, false);
        return;
    }
    // Skill 0 waits 0.9 seconds, 0.5 waits 0.55 and 1 waits 0.2. Until then aim and keys stay as
    // they were.
    const float reaction = 0.9f - 0.7f * s->options.bot_skill;
    if (s->now - b->seen_at < reaction)
        return;
    float eye[3], d[3];
    aim_at(s, b, c, t, eye, d);
    face(s, c, d);
    float dx = t->pos[0] - c->pos[0], dy = t->pos[1] - c->pos[1];
    const float distance = std::sqrt(dx * dx + dy * dy);
    // Far off it closes in while shooting; near it stands (and crouches) to aim.
    send_keys(s, b, c, distance > BOT_CLOSE ? PLAYER_KEY_FORWARD : 0);
    // A throw or a try at cover takes the whole turn; the gun comes back out on a later tick.
    if (c->grenades > 0 && s->now >= b->next_grenade && distance > BOT_GRENADE_NEAR && distance < BOT_GRENADE_FAR) {
        send_tool(s, c, TOOL_GRENADE);
        throw_grenade(s, b, c, t);
        return;
    }
    if (c->health < 60 && c->blocks >= 2 && s->now >= b->next_build) {
        build_cover(s, b, c, t);
        return;
    }
    send_tool(s, c, TOOL_GUN);
    // The refilled clip is already in place, so this check is what makes a reload cost time.
    if (s->now < b->reload_until)
        return;
    if (c->ammo_clip == 0) {
        if (c->ammo_reserve > 0)
            reload(s, b, c);
        else
            send_firing(s, b, c, false);
        return;
    }
    if (s->now < b->next_shot)
        return;
    send_firing(s, b, c, true);
    shoot(s, b, c, eye, d);
    b->next_shot = s->now + weapon_delay(c->weapon);
}

static bool attacking(const Server* s, const Bot* b) {
    return s->options.gamemode == GAMEMODE_CTF && b->goal == BOT_GOAL_OBJECTIVE && !defender(b);
}

static bool near_target(Server* s, const Bot* b, const Client* c, float distance) {
    // Needs a valid target index; think tests for one before calling this.
    const Client* t = &s->clients[(size_t)b->target];
    float dx = t->pos[0] - c->pos[0], dy = t->pos[1] - c->pos[1];
    return dx * dx + dy * dy < distance * distance;
}

static bool near_goal(const Bot* b, const Client* c, float distance) {
    float dx = (float)b->goal_x + 0.5f - c->pos[0], dy = (float)b->goal_y + 0.5f - c->pos[1];
    return dx * dx + dy * dy < distance * distance;
}

static void think(Server* s, Bot* b, Client* c) {
    BotWorld* w = world_of(s);
    const bool carrying = s->match.carrier[c->team == TEAM_2 ? 0 : 1] == b->slot;
    // Every so often: the goal, and whether the walk is getting anywhere.
    if (s->now >= b->think_at) {
        b->think_at = s->now + 1.0 + frand(b) * 0.3;
        choose_goal(s, b, c);
        float dx = c->pos[0] - b->progress_pos[0], dy = c->pos[1] - b->progress_pos[1];
        const bool walking = (b->keys & PLAYER_KEY_FORWARD) != 0;
        b->stuck = walking && dx * dx + dy * dy < 0.25f ? b->stuck + 1 : 0;
        memcpy(b->progress_pos, c->pos, sizeof(b->progress_pos));
        // Stuck in the water off a path that keeps to land, or stuck for long: another goal.
        const bool path_wades = b->next < b->path.size() && w->grid.top[(size_t)b->path[b->next]] == 63;
        const bool wet = client_body(s, c)->wade && !path_wades;
        if (b->stuck >= 3 && b->stuck < 6)
            dig_ahead(s, c);
        if (b->stuck >= 6 || (wet && b->stuck >= 2 && b->goal != BOT_GOAL_WANDER))
            give_up(s, b, c);
        const int gdx = b->goal_x - b->planned_x, gdy = b->goal_y - b->planned_y;
        if (b->path.empty() || gdx * gdx + gdy * gdy > 9)
            plan(s, b, c);
    }
    if (((s->ticks + (uint64_t)b->index) % BOT_LOOK_STEPS) == 0)
        look_for_enemies(s, b, c);
    // A carrier runs for home; an attacker on its way fights only what comes close, and
    // nothing once the intel is near; the others fight what they see.
    const bool rushing = attacking(s, b) && b->lane_done && near_goal(b, c, BOT_RUSH_GOAL);
    if (b->target >= 0 && !carrying && !rushing &&
        (!attacking(s, b) || near_target(s, b, c, BOT_RUSH_CLOSE))) {
        fight(s, b, c);
        return;
    }
    send_firing(s, b, c, false);
    send_tool(s, c, TOOL_GUN);
    follow_path(s, b, c);
}

static void bots_tick(Server* s) {
    BotWorld* w = world_of(s);
    for (Bot* b : s->bots) {
        if (b->slot >= 0)
            continue;
        for (size_t i = 0; i < s->clients.size(); i++) {
            if (slot_free(s->clients[i])) {
                bot_join(s, b, (int)i);
                break;
            }
        }
        break; // one join per step
    }
    plan_some(s);
    rebuild_fields(s);
    for (Bot* b : s->bots) {
        Client* c = client_of(s, b);
        if (c && c->alive) {
            think(s, b, c);
        } else if (c) {
            // Dead: it starts afresh where it spawns.
            b->path.clear();
            b->target = -1;
            b->keys = 0;
            b->firing = false;
            b->goal = BOT_GOAL_NONE;
            b->think_at = 0;
            b->lane_done = false;
        }
    }
    (void)w;
}

// The lanes' points: dry land near the middle line, 90 blocks apart, not in a lake there.
static void place_lanes(Server* s) {
    for (int k = 0; k < BOT_LANES; k++) {
        int* at = world_of(s)->lanes[k];
        at[0] = 256;
        at[1] = 256 + (k - 1) * 90;
        terrain_find_dry(&s->map, at[0], at[1], 60, 196, 316, at);
    }
}

static void columns_changed(Server* s, int32_t x, int32_t y) {
    // Without this update searches would plan through new walls and around ones already dug away.
    path_grid_update(&world_of(s)->grid, &s->map, x, y);
}

// Another map: the grid is built anew and every bot plans afresh where it spawns.
static void map_loaded(Server* s) {
    BotWorld* w = world_of(s);
    path_grid_build(&w->grid, &s->map);
    place_lanes(s);
    build_fields(s);
    w->search.running = false;
    w->searching = nullptr;
    w->plans.clear();
    for (Bot* b : s->bots) {
        b->path.clear();
        b->planning = false;
        b->goal = BOT_GOAL_NONE;
        b->think_at = 0;
        b->lane_done = false;
        b->target = -1;
        b->stuck = 0;
    }
}

// A hurt bot turns to face what hurt it.
static void bot_hurt(Server* s, Client* c, const Client* attacker) {
    Bot* b = c->bot;
    if (!b || !attacker || attacker == c || !c->alive)
        return;
    if (b->target >= 0)
        return;
    b->target = client_index(s, attacker);
    b->seen_at = s->now;
}

void bots_init(Server* s) {
    s->bot_world = new BotWorld;
    path_grid_build(&s->bot_world->grid, &s->map);
    place_lanes(s);
    build_fields(s);
    s->changed_columns = columns_changed;
    s->bots_tick = bots_tick;
    s->player_hurt = bot_hurt;
    s->map_loaded = map_loaded;
    static const uint8_t weapons[3] = {WEAPON_RIFLE, WEAPON_SMG, WEAPON_SHOTGUN};
    for (int i = 0; i < s->options.bots; i++) {
        Bot* b = new Bot;
        b->index = i;
        b->random.seed(s->options.seed * 7919u + (uint32_t)i);
        b->weapon = weapons[i % 3];
        // Names say they are bots.
        snprintf(b->name, sizeof(b->name), "Bot %s", BOT_NAMES[i % (int)(sizeof(BOT_NAMES) / sizeof(BOT_NAMES[0]))]);
        b->next_grenade = 5 + (double)(i % 7);
        s->bots.push_back(b);
    }
}

void bots_free(Server* s) {
    // The Bot objects are owned by this list. The tick hook must not run after this function,
    // because it uses bot_world.
    for (Bot* b : s->bots)
        delete b;
    s->bots.clear();
    delete s->bot_world;
    s->bot_world = nullptr;
}


BotStats bots_stats(Server* s) {
    // Without a bot world the counts are all zero.
    return s->bot_world ? s->bot_world->stats : BotStats{};
}
