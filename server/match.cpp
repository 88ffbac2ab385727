#include "match.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstdio>
#include <cstring>

#include "chat.h"
#include "combat.h"
#include "core/log.h"
#include "game/physics.h"
#include "terrain.h"

// Touching an objective: this close horizontally, and the feet this close to its height.
static constexpr float MATCH_TOUCH = 2.5f, MATCH_TOUCH_HEIGHT = 3.0f;
// A territory counts the players this close horizontally and vertically.
static constexpr float MATCH_TERRITORY_RADIUS = 8.0f, MATCH_TERRITORY_HEIGHT = 6.0f;
static constexpr double MATCH_RESTOCK_COOLDOWN = 15.0;
// From a won round to the next map of a rotation: the win is seen before the map changes.
static constexpr double MATCH_MAP_CHANGE_SECONDS = 3.0;
// How far an intel's ground may lie above or below its base's.
static constexpr int MATCH_INTEL_RISE = 4;
// Eye (pos) to feet, standing, map space.
static constexpr float MATCH_EYE_TO_FEET = 2.25f;
// How far a reported position may lie from the last one taken: horizontal and vertical
// blocks per second (beyond sprinting and falling speed), and a margin for latency.
static constexpr float MATCH_MAX_SPEED = 14.0f, MATCH_MAX_FALL = 40.0f, MATCH_POSITION_SLACK = 3.0f;

// The centre of a dry column near (x, y) in [x_min, x_max], at its top (map space).
static void place_dry(const VoxelMap* map, int x, int y, int x_min, int x_max, float out[3]) {
    int at[2] = {x, y};
    if (!terrain_find_dry(map, x, y, 64, x_min, x_max, at)) {
        at[0] = x;
        at[1] = y;
    }
    terrain_place(map, at[0], at[1], out);
}

// An intel in front of its base: the dry column nearest (x, y) within radius whose top lies
// within MATCH_INTEL_RISE blocks of the base's, so that neither side's intel sits on a peak
// or in a hollow the other side's walkers hardly reach; else the nearest dry column.
static void place_intel(const VoxelMap* map, int x, int y, int x_min, int x_max, const float base[3], float out[3]) {
    int at[2];
    if (terrain_find_dry_near(map, x, y, 64, x_min, x_max, (int)base[2], MATCH_INTEL_RISE, at))
        terrain_place(map, at[0], at[1], out);
    else
        place_dry(map, x, y, x_min, x_max, out);
}

void match_init(Server* s) {
    s->player_killed = match_drop_intel;
    MatchState& m = s->match;
    const VoxelMap* map = &s->map;
    m.cap_limit = s->options.cap_limit > 0 ? s->options.cap_limit : 10;
    // Bases and intels on the land of each side; team 1 holds the west half. Each intel lies
    // out in front of its base, between the spawns and the middle.
    place_dry(map, 64, 256, 8, 247, m.base[0]);
    place_dry(map, 448, 256, 264, 503, m.base[1]);
    place_intel(map, 128, 256, 8, 247, m.base[0], m.intel_home[0]);
    place_intel(map, 384, 256, 264, 503, m.base[1], m.intel_home[1]);
    memcpy(m.intel, m.intel_home, sizeof(m.intel));
    m.carrier[0] = m.carrier[1] = -1;
    int n = s->options.territories;
    n = n < 1 ? 4 : n > GAME_TERRITORIES_MAX ? GAME_TERRITORIES_MAX : n;
    m.territory_count = n;
    // On the diagonal, the outer ones held by the side they lie on, the inner ones neutral.
    for (int i = 0; i < n; i++) {
        int at = (int)((i + 0.5f) * 512 / n);
        place_dry(map, at, at, 0, 511, m.territory[i]);
        m.start_owner[i] = n > 1 && i == 0 ? TEAM_1 : n > 1 && i == n - 1 ? TEAM_2 : 2;
        m.owner[i] = m.start_owner[i];
        m.capturing[i] = -1;
    }
    // The territory mode restocks at each side's outermost territory.
    if (s->options.gamemode == GAMEMODE_TC) {
        memcpy(m.base[0], m.territory[0], sizeof(m.base[0]));
        memcpy(m.base[1], m.territory[n - 1], sizeof(m.base[1]));
    }
}

static void send_state_data(Server* s, Client* c);

// The players already in the match, so that what they do reaches a client that has not
// joined yet (block edits carry their builder's colour), as real servers tell them.
static void send_existing_players(Server* s, Client* c) {
    for (Client& other : s->clients) {
        if (&other == c || !client_active(other))
            continue;
        PacketExistingPlayer known{};
        known.player_id = other.info.player_id;
        known.team = other.team;
        known.weapon = other.weapon;
        known.tool = other.tool;
        known.score = other.score;
        known.red = other.color[0];
        known.green = other.color[1];
        known.blue = other.color[2];
        snprintf(known.name, sizeof(known.name), "%s", other.name);
        uint8_t b[64];
        client_send(s, c, PACKET_EXISTING_PLAYER, b, write_PacketExistingPlayer(&known, b, sizeof(b)));
    }
}

void match_send_state(Server* s, Client* c) {
    send_state_data(s, c);
    send_existing_players(s, c);
}

static void send_state_data(Server* s, Client* c) {
    const MatchState& m = s->match;
    PacketStateData st{};
    st.player_id = c->info.player_id;
    st.fog_color[0] = 255; // blue
    st.fog_color[1] = 232;
    st.fog_color[2] = 128;
    st.team_1_color[0] = 255; // blue team
    st.team_2_color[1] = 255; // green team
    memcpy(st.team_1_name, "Blue", 4);
    memcpy(st.team_2_name, "Green", 5);
    st.has_mode_data = true;
    c->state_sent = true;
    uint8_t buffer[256];
    if (s->options.gamemode == GAMEMODE_TC) {
        st.gamemode = GAMEMODE_TC;
        TcState& tc = st.mode_data.tc;
        tc.territory_count = (uint8_t)m.territory_count;
        for (int i = 0; i < m.territory_count; i++) {
            memcpy(tc.territories[i].pos, m.territory[i], sizeof(m.territory[i]));
            tc.territories[i].team = (uint8_t)m.owner[i];
        }
        client_send(s, c, PACKET_STATE_DATA, buffer, write_PacketStateData(&st, buffer, sizeof(buffer)));
        return;
    }
    st.gamemode = GAMEMODE_CTF;
    CtfState& ctf = st.mode_data.ctf;
    ctf.team_1_score = (uint8_t)m.score[0];
    ctf.team_2_score = (uint8_t)m.score[1];
    ctf.capture_limit = (uint8_t)m.cap_limit;
    ctf.intel_flags = (uint8_t)((m.carrier[0] >= 0 ? 1 : 0) | (m.carrier[1] >= 0 ? 2 : 0));
    CtfIntel intel[2];
    for (int t = 0; t < 2; t++) {
        if (m.carrier[t] >= 0) {
            memset(&intel[t], 0, sizeof(intel[t]));
            intel[t].carrier = s->clients[(size_t)m.carrier[t]].info.player_id;
        } else {
            memcpy(intel[t].pos, m.intel[t], sizeof(m.intel[t]));
        }
    }
    ctf.team_1_intel = intel[0];
    ctf.team_2_intel = intel[1];
    memcpy(ctf.team_1_base, m.base[0], sizeof(m.base[0]));
    memcpy(ctf.team_2_base, m.base[1], sizeof(m.base[1]));
    client_send(s, c, PACKET_STATE_DATA, buffer, write_PacketStateData(&st, buffer, sizeof(buffer)));
}

// A spawn on dry land in the team's own half, along the line x = 72 (team 1) or 440
// (team 2) across the middle of the map; the eye a little above the ground.
static void spawn_position(Server* s, int8_t team, float out[3]) {
    const bool second = team == TEAM_2;
    const int x = second ? 440 : 72, x_min = second ? 264 : 8, x_max = second ? 503 : 247;
    const int y = 240 + (int)(s->random() % 32);
    int at[2] = {x, y};
    terrain_find_dry(&s->map, x, y, 64, x_min, x_max, at);
    terrain_place(&s->map, at[0], at[1], out);
    out[2] -= 3.0f;
}

static size_t encode_create(const Client* c, uint8_t* buffer, size_t capacity) {
    PacketCreatePlayer cp{};
    cp.player_id = c->info.player_id;
    cp.weapon = c->weapon;
    cp.team = c->team;
    memcpy(cp.pos, c->pos, sizeof(cp.pos));
    snprintf(cp.name, sizeof(cp.name), "%s", c->name);
    return write_PacketCreatePlayer(&cp, buffer, capacity);
}

void match_refill(Client* c) {
    c->health = 100;
    c->blocks = 50;
    c->grenades = 3;
    c->ammo_clip = (uint8_t)weapon_clip_size(c->weapon);
    c->ammo_reserve = (uint8_t)weapon_reserve_size(c->weapon);
    c->reloading = false;
}

// Everyone learns of a (re)spawned player: a new position on the ground of its side.
void match_spawn(Server* s, Client* c) {
    Player* body = client_body(s, c);
    {
        std::lock_guard<std::mutex> guard(s->mutex);
        spawn_position(s, c->team, c->pos);
        memset(c->orientation, 0, sizeof(c->orientation));
        c->orientation[0] = c->team == TEAM_1 ? 1.0f : -1.0f;
        c->alive = true;
        c->tool = TOOL_GUN;
        c->input_keys = 0;
        c->respawn_at = 0;
        c->position_time = s->now;
        c->budget_time = 0; // a fresh budget where the player spawns
        match_refill(c);
    }
    memset(body, 0, sizeof(*body));
    body->connected = 1;
    body->alive = c->team != TEAM_SPECTATOR;
    body->team = c->team;
    body->weapon = c->weapon;
    body->held_tool = TOOL_GUN;
    packets_position_to_game(c->pos, body->pos);
    memcpy(body->eye_pos, body->pos, sizeof(body->pos));
    packets_vector_to_game(c->orientation, body->orientation);
    memcpy(body->orientation_smooth, body->orientation, sizeof(body->orientation));
    body->airborne = 1;
    uint8_t buffer[64];
    size_t n = encode_create(c, buffer, sizeof(buffer));
    for (Client& other : s->clients)
        if (other.peer && other.state_sent)
            client_send(s, &other, PACKET_CREATE_PLAYER, buffer, n);
    // A spawn shows everyone the default colour; people send theirs, bots have it sent.
    if (c->bot) {
        PacketSetColor sc = {c->info.player_id, c->color[2], c->color[1], c->color[0]};
        clients_broadcast(s, PACKET_SET_COLOR, buffer, write_PacketSetColor(&sc, buffer, sizeof(buffer)));
    }
}

// The caller marks the client joined under the lock: test threads read the flag.
void match_join(Server* s, Client* c, const PacketExistingPlayer* ep) {
    const int8_t team = rules_join_team(s, c, ep->team);
    {
        std::lock_guard<std::mutex> guard(s->mutex);
        snprintf(c->name, sizeof(c->name), "%s", ep->name);
        c->team = team;
        c->weapon = ep->weapon;
        c->color[0] = ep->red;
        c->color[1] = ep->green;
        c->color[2] = ep->blue;
        c->score = 0;
    }
    match_spawn(s, c);
}

static int carried_intel(const Server* s, const Client* c) {
    for (int t = 0; t < 2; t++)
        if (s->match.carrier[t] == client_index(s, c))
            return t;
    return -1;
}

// The carrier's intel falls to the ground where the carrier was.
void match_drop_intel(Server* s, Client* c) {
    int t = carried_intel(s, c);
    if (t < 0)
        return;
    MatchState& m = s->match;
    m.carrier[t] = -1;
    terrain_ground_below(&s->map, c->pos, m.intel[t]);
    PacketIntelDrop drop = {c->info.player_id, {m.intel[t][0], m.intel[t][1], m.intel[t][2]}};
    uint8_t buffer[32];
    clients_broadcast(s, PACKET_INTEL_DROP, buffer, write_PacketIntelDrop(&drop, buffer, sizeof(buffer)));
}

void match_change(Server* s, Client* c, bool team, uint8_t code) {
    const int8_t new_team = (int8_t)code;
    if (team ? new_team == c->team : code == c->weapon)
        return;
    if (!rules_change_allowed(s, c, team, new_team))
        return;
    // A spectator joins a side at once; the dead (and a spectator's weapon) only choose what
    // the next spawn has.
    const bool kill = c->alive && c->team != TEAM_SPECTATOR;
    const bool spawn = team && c->alive && c->team == TEAM_SPECTATOR;
    {
        std::lock_guard<std::mutex> guard(s->mutex);
        if (team)
            c->team = new_team;
        else
            c->weapon = code;
        if (kill) {
            c->alive = false;
            c->health = 0;
            c->respawn_at = s->now + s->options.respawn_seconds;
        }
    }
    if (spawn) {
        match_spawn(s, c);
        return;
    }
    if (!kill)
        return;
    client_body(s, c)->alive = 0;
    match_drop_intel(s, c);
    uint8_t buffer[16];
    PacketKillAction death = {c->info.player_id, c->info.player_id, (uint8_t)(team ? 5 : 6),
                              s->options.respawn_seconds};
    clients_broadcast(s, PACKET_KILL_ACTION, buffer, write_PacketKillAction(&death, buffer, sizeof(buffer)));
}

// The distance a player may still cover: refilled at the fastest legal speed (horizontal,
// and vertical for falls), and never above what MATCH_BUDGET_SECONDS of it and the latency
// margin give, so that neither reports sent back to back nor standing still save up more.
static constexpr float MATCH_BUDGET_SECONDS = 1.5f;
// Highest eye a player reaches above the map's top layer (map z is negative up there).
static constexpr float MATCH_TOP_Z = -4.0f;

static void refill_move_budget(const Server* s, Client* c) {
    const float cap_h = MATCH_MAX_SPEED * MATCH_BUDGET_SECONDS + MATCH_POSITION_SLACK;
    const float cap_v = MATCH_MAX_FALL * MATCH_BUDGET_SECONDS + MATCH_POSITION_SLACK;
    if (c->budget_time == 0) {
        c->move_budget = cap_h;
        c->fall_budget = cap_v;
    } else {
        const float dt = (float)std::max(0.0, s->now - c->budget_time);
        c->move_budget = std::min(cap_h, c->move_budget + MATCH_MAX_SPEED * dt);
        c->fall_budget = std::min(cap_v, c->fall_budget + MATCH_MAX_FALL * dt);
    }
    c->budget_time = s->now;
}

// Whether the straight way from a to b goes through a wall: the body's middle (a block below
// the eye) inside solid blocks for more than half a block of the way. A corner cut by a walker
// between two reports touches less.
static bool through_wall(const float a[3], const float b[3]) {
    const float dx = b[0] - a[0], dy = b[1] - a[1], dz = b[2] - a[2];
    const float length = std::sqrt(dx * dx + dy * dy + dz * dz);
    const int samples = (int)std::ceil(length / 0.25f);
    int run = 0;
    for (int i = 1; i < samples; i++) {
        const float t = (float)i / (float)samples;
        run = physics_clip(a[0] + dx * t, a[1] + dy * t, a[2] + dz * t + 1.0f) ? run + 1 : 0;
        if (run >= 3)
            return true;
    }
    return false;
}

// Whether the physics lets a player get from its last position to pos within its budget,
// inside the map, not through a wall and without ending inside a block. Spends the budget
// when it does.
static bool position_plausible(const Server* s, Client* c, const float pos[3]) {
    if (!(pos[2] >= MATCH_TOP_Z) || physics_clip(pos[0], pos[1], pos[2]))
        return false;
    refill_move_budget(s, c);
    const float dx = pos[0] - c->pos[0], dy = pos[1] - c->pos[1], dz = pos[2] - c->pos[2];
    const float h = std::sqrt(dx * dx + dy * dy), v = std::fabs(dz);
    if (h > c->move_budget || v > c->fall_budget || through_wall(c->pos, pos))
        return false;
    c->move_budget -= h;
    c->fall_budget -= v;
    return true;
}

void match_report_position(Server* s, Client* c, const float pos[3]) {
    if (!c->alive)
        return;
    const bool finite = std::isfinite(pos[0]) && std::isfinite(pos[1]) && std::isfinite(pos[2]);
    const bool trusted = !s->options.check_actions || c->team == TEAM_SPECTATOR;
    if (finite && (trusted || position_plausible(s, c, pos))) {
        Player* body = client_body(s, c);
        std::lock_guard<std::mutex> guard(s->mutex);
        memcpy(c->pos, pos, sizeof(c->pos));
        packets_position_to_game(pos, body->pos);
        memcpy(body->eye_pos, body->pos, sizeof(body->pos));
        c->position_time = s->now;
        return;
    }
    // Faster than anyone can move, or into a wall: the client is put back where it was.
    PacketPositionData back = {{c->pos[0], c->pos[1], c->pos[2]}};
    uint8_t buffer[16];
    client_send(s, c, PACKET_POSITION_DATA, buffer, write_PacketPositionData(&back, buffer, sizeof(buffer)));
    refusal_note(s, c, "move");
}

static bool touches(const float pos[3], const float object[3]) {
    float dx = pos[0] - object[0], dy = pos[1] - object[1];
    float feet = pos[2] + MATCH_EYE_TO_FEET;
    return dx * dx + dy * dy < MATCH_TOUCH * MATCH_TOUCH && std::fabs(feet - object[2]) < MATCH_TOUCH_HEIGHT;
}

static void send_move_object(Server* s, uint8_t id, uint8_t team, const float pos[3]) {
    PacketMoveObject mo = {id, team, {pos[0], pos[1], pos[2]}};
    uint8_t buffer[32];
    clients_broadcast(s, PACKET_MOVE_OBJECT, buffer, write_PacketMoveObject(&mo, buffer, sizeof(buffer)));
}

// After a win: scores back to 0, objectives home, and everyone spawns anew.
static void new_round(Server* s) {
    MatchState& m = s->match;
    m.score[0] = m.score[1] = 0;
    if (s->options.gamemode == GAMEMODE_TC) {
        for (int i = 0; i < m.territory_count; i++) {
            m.owner[i] = m.start_owner[i];
            m.capturing[i] = -1;
            m.rate[i] = 0;
            m.progress[i] = 0;
            send_move_object(s, (uint8_t)i, (uint8_t)m.owner[i], m.territory[i]);
        }
    } else {
        for (int t = 0; t < 2; t++) {
            m.carrier[t] = -1;
            memcpy(m.intel[t], m.intel_home[t], sizeof(m.intel[t]));
            send_move_object(s, (uint8_t)t, (uint8_t)t, m.intel[t]);
        }
    }
    for (Client& c : s->clients)
        if (client_active(c) && c.team != TEAM_SPECTATOR)
            match_spawn(s, &c);
}

bool match_rotation_entry(const std::string& entry, uint32_t* seed, std::string* path) {
    path->clear();
    if (entry.rfind("seed:", 0) != 0) {
        *path = entry;
        return !entry.empty();
    }
    const char* text = entry.c_str() + 5;
    char* end = nullptr;
    const unsigned long v = strtoul(text, &end, 10);
    if (!*text || *end || *text == '-' || v > 0xFFFFFFFFul)
        return false;
    *seed = (uint32_t)v;
    return true;
}

// The served map becomes the rotation entry's; false (the map as it was) when the entry
// names no seed or no readable file.
static bool load_map(Server* s, const std::string& entry) {
    uint32_t seed = s->options.seed;
    std::string path;
    if (!match_rotation_entry(entry, &seed, &path))
        return false;
    if (!path.empty()) {
        FILE* f = fopen(path.c_str(), "rb");
        if (!f)
            return false;
        fclose(f);
    }
    std::lock_guard<std::mutex> guard(s->mutex);
    s->options.seed = seed;
    // The entry's text outlives the options' pointer: the rotation stays as it was given.
    s->options.vxl_path = path.empty() ? nullptr : entry.c_str();
    map_free(&s->map);
    s->map = VoxelMap{};
    s->edit_serial++;
    if (!terrain_build(s)) {
        // Read a moment ago, unreadable now: a generated map rather than none.
        s->options.vxl_path = nullptr;
        map_free(&s->map);
        s->map = VoxelMap{};
        terrain_build(s);
    }
    // Edits of the old map are no part of the new one, and an encoding of the old map still
    // on its way is stale.
    s->journal.clear();
    s->journal_base = s->edit_serial;
    return true;
}

// The rotation's next map: everyone who plays is sent it as on connecting and joins again;
// the bots keep their sides and spawn on it.
static void next_map(Server* s) {
    const std::vector<std::string>& rotation = s->options.rotation;
    bool loaded = false;
    for (size_t tries = 0; tries < rotation.size() && !loaded; tries++) {
        s->rotation_at = (s->rotation_at + 1) % rotation.size();
        loaded = load_map(s, rotation[s->rotation_at]);
        if (!loaded)
            log_error("Map rotation: cannot load %s, skipped", rotation[s->rotation_at].c_str());
    }
    if (loaded)
        log_info("Map rotation: now %s", rotation[s->rotation_at].c_str());
    s->blasts.clear();
    s->match = MatchState{};
    match_init(s);
    for (Client& c : s->clients) {
        if (!c.peer)
            continue;
        {
            std::lock_guard<std::mutex> guard(s->mutex);
            c.info.joined = false;
            c.state_sent = false;
            c.alive = false;
            c.team = TEAM_SPECTATOR;
            c.respawn_at = 0;
        }
        client_body(s, &c)->connected = 0;
    }
    if (s->map_loaded)
        s->map_loaded(s);
    for (Client& c : s->clients)
        if (c.bot && client_active(c) && c.team != TEAM_SPECTATOR)
            match_spawn(s, &c);
    // The connections' own path sends the map, the state and the players known.
    std::lock_guard<std::mutex> guard(s->mutex);
    s->commands.push_back(ServerCommand{ServerCommand::MAP, -1, 0, {}});
}

// A won round: a new one on the same map, or after a moment the rotation's next map.
static void round_won(Server* s) {
    if (s->options.rotation.empty())
        new_round(s);
    else
        s->match.next_map_at = s->now + MATCH_MAP_CHANGE_SECONDS;
}

static void restock(Server* s, Client* c) {
    {
        std::lock_guard<std::mutex> guard(s->mutex);
        match_refill(c);
        c->restock_at = s->now + MATCH_RESTOCK_COOLDOWN;
    }
    PacketRestock r = {c->info.player_id};
    uint8_t buffer[8];
    client_send(s, c, PACKET_RESTOCK, buffer, write_PacketRestock(&r, buffer, sizeof(buffer)));
}

static void flag_rules(Server* s, Client* c) {
    MatchState& m = s->match;
    const int own = c->team == TEAM_2 ? 1 : 0, enemy = 1 - own;
    const int slot = client_index(s, c);
    uint8_t buffer[32];
    if (m.carrier[enemy] < 0 && touches(c->pos, m.intel[enemy])) {
        m.carrier[enemy] = slot;
        PacketIntelPickup pickup = {c->info.player_id};
        clients_broadcast(s, PACKET_INTEL_PICKUP, buffer, write_PacketIntelPickup(&pickup, buffer, sizeof(buffer)));
    }
    if (!touches(c->pos, m.base[own]))
        return;
    if (m.carrier[enemy] == slot) {
        m.carrier[enemy] = -1;
        m.score[own]++;
        {
            std::lock_guard<std::mutex> guard(s->mutex);
            c->score += 10;
        }
        const bool winning = m.score[own] >= m.cap_limit;
        PacketIntelCapture capture = {c->info.player_id, (uint8_t)winning};
        clients_broadcast(s, PACKET_INTEL_CAPTURE, buffer, write_PacketIntelCapture(&capture, buffer, sizeof(buffer)));
        memcpy(m.intel[enemy], m.intel_home[enemy], sizeof(m.intel[enemy]));
        send_move_object(s, (uint8_t)enemy, (uint8_t)enemy, m.intel[enemy]);
        if (winning) {
            round_won(s);
            return;
        }
    }
    if (s->now >= c->restock_at)
        restock(s, c);
}

// Territory mode: a territory is gained by the only team standing on it, faster with more
// of them; contested or empty, it holds its progress.
static void territory_rules(Server* s) {
    MatchState& m = s->match;
    uint8_t buffer[32];
    for (int i = 0; i < m.territory_count; i++) {
        int count[2] = {0, 0};
        for (const Client& c : s->clients) {
            if (!client_active(c) || !c.alive || c.team == TEAM_SPECTATOR)
                continue;
            const float dx = c.pos[0] - m.territory[i][0], dy = c.pos[1] - m.territory[i][1];
            const float dz = c.pos[2] + MATCH_EYE_TO_FEET - m.territory[i][2];
            if (dx * dx + dy * dy < MATCH_TERRITORY_RADIUS * MATCH_TERRITORY_RADIUS &&
                std::fabs(dz) < MATCH_TERRITORY_HEIGHT)
                count[c.team == TEAM_2 ? 1 : 0]++;
        }
        int8_t team = -1;
        int rate = 0;
        if ((count[0] > 0) != (count[1] > 0)) {
            team = count[0] > 0 ? TEAM_1 : TEAM_2;
            rate = count[team] < 4 ? count[team] : 4;
            if (team == m.owner[i])
                rate = 0;
        }
        if (rate > 0 && team != m.capturing[i]) {
            m.capturing[i] = team;
            m.progress[i] = 0;
        }
        // Clients run the bar on from the progress at the moment the rate changed.
        if (m.capturing[i] >= 0 && (int8_t)rate != m.rate[i]) {
            m.rate[i] = (int8_t)rate;
            PacketProgressBar bar = {(uint8_t)i, (uint8_t)m.capturing[i], (int8_t)rate,
                                     m.progress[i] < 1 ? m.progress[i] : 1.0f};
            clients_broadcast(s, PACKET_PROGRESS_BAR, buffer, write_PacketProgressBar(&bar, buffer, sizeof(buffer)));
        }
        if (rate > 0)
            m.progress[i] += (float)(rate * 0.05 * SERVER_TICK);
        if (m.capturing[i] < 0 || m.progress[i] < 1)
            continue;
        m.owner[i] = m.capturing[i];
        m.capturing[i] = -1;
        m.rate[i] = 0;
        m.progress[i] = 0;
        bool all = true;
        for (int k = 0; k < m.territory_count; k++)
            all = all && m.owner[k] == m.owner[i];
        PacketTerritoryCapture capture = {(uint8_t)i, (uint8_t)all, (uint8_t)m.owner[i]};
        clients_broadcast(s, PACKET_TERRITORY_CAPTURE, buffer,
                          write_PacketTerritoryCapture(&capture, buffer, sizeof(buffer)));
        if (all) {
            round_won(s);
            return;
        }
    }
}

// A slot's body follows the keys and facing its player last sent; a landing too hard hurts.
static void move(Server* s, Client* c) {
    Player* body = client_body(s, c);
    body->input_keys = c->input_keys;
    body->held_tool = c->tool;
    packets_vector_to_game(c->orientation, body->orientation);
    memcpy(body->orientation_smooth, body->orientation, sizeof(body->orientation));
    float landing = physics_step_body(body, (float)s->now);
    {
        std::lock_guard<std::mutex> guard(s->mutex);
        packets_position_to_map(body->pos, c->pos);
    }
    int damage = (int)physics_landing_damage(landing);
    if (damage > 0)
        combat_damage(s, c, nullptr, damage, 4, 0, c->pos);
}

void match_tick(Server* s) {
    if (s->match.next_map_at > 0 && s->now >= s->match.next_map_at) {
        next_map(s);
        return;
    }
    // Between a won round and the next map the objectives rest.
    const bool playing = s->match.next_map_at == 0;
    for (Client& c : s->clients) {
        if (!client_active(c) || c.team == TEAM_SPECTATOR)
            continue;
        if (c.alive)
            move(s, &c);
        if (c.alive && s->options.gamemode == GAMEMODE_CTF && playing)
            flag_rules(s, &c);
        else if (c.alive && touches(c.pos, s->match.base[c.team == TEAM_2 ? 1 : 0]) && s->now >= c.restock_at)
            restock(s, &c);
    }
    if (s->options.gamemode == GAMEMODE_TC && playing)
        territory_rules(s);
    for (Client& c : s->clients) {
        if (client_active(c) && !c.alive && c.respawn_at > 0 && s->now >= c.respawn_at)
            match_spawn(s, &c);
    }
    combat_run_blasts(s, s->now);
}
