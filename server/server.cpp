#include "server.h"

#include <enet/enet.h>
#include <libdeflate.h>

#include <atomic>
#include <cmath>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <random>
#include <thread>

#include "core/file.h"
#include "core/log.h"
#include "world/block.h"
#include "world/map.h"
#include "world/mapgen.h"
#include "net/network.h"
#include "core/packets.h"
#include "game/player.h"

namespace {

struct Command {
    enum Kind { SEND, KICK, MAP } kind;
    int client;
    uint32_t reason;
    std::vector<uint8_t> message; // id byte first
};

struct Client {
    ENetPeer* peer;
    ServerClientInfo info;
    uint8_t challenge[4];
    bool map_sent;
    char name[PLAYER_NAME_SIZE];
    int8_t team;
    uint8_t weapon;
    float pos[3];         // map space
    float orientation[3]; // map space
    bool state_sent;      // the match state went out: the client may join
    bool alive;
    uint8_t tool;
    uint8_t input_keys;
    uint8_t color[3];     // red, green, blue
    int health;
    double respawn_at;    // server seconds; 0 when no respawn is due
};

// A thrown grenade goes off where its flight ends once its fuse has burnt.
struct PendingBlast {
    double at;
    float pos[3]; // map space
    uint8_t thrower;
};

} // namespace

struct Server {
    ServerOptions options;
    ENetHost* host = nullptr;
    VoxelMap map{};
    std::vector<uint8_t> vxl;
    std::vector<uint8_t> stream;
    uint32_t crc = 0;
    std::vector<Client> clients;
    std::mutex mutex; // guards commands, messages, the client infos and attempts
    std::vector<Command> commands;
    std::vector<ServerMessage> messages;
    std::vector<PendingBlast> blasts;
    int attempts = 0;
    std::chrono::steady_clock::time_point started;
    double last_world_update = 0;
    // Built and written by the service thread; one pair per server, as servers may share a process.
    PacketWorldUpdate world_update;
    uint8_t world_update_bytes[32 * 24];
    std::mt19937 random;
    std::thread thread;
    std::atomic<bool> running{false};
};

static double server_seconds(const Server* s) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - s->started).count();
}

// Top solid block of a column (map z), 63 when the column is empty.
static int column_top(const VoxelMap* map, int x, int y) {
    for (int z = 0; z < 64; z++)
        if (map_is_solid(map, x, y, z))
            return z;
    return 63;
}

static void place_on_terrain(const VoxelMap* map, int x, int y, float out[3]) {
    out[0] = (float)x + 0.5f;
    out[1] = (float)y + 0.5f;
    out[2] = (float)column_top(map, x, y);
}

static bool build_map(Server* s) {
    const ServerOptions& o = s->options;
    if (o.vxl_path) {
        size_t size = 0;
        char* data = file_try_load(o.vxl_path, &size);
        if (!data) {
            log_error("Could not read the map file %s", o.vxl_path);
            return false;
        }
        map_create(&s->map, 512, 512, 64, (const uint8_t*)data, (uint32_t)size);
        s->vxl.assign((uint8_t*)data, (uint8_t*)data + size);
        free(data);
    } else {
        mapgen_generate(&s->map, 512, 512, 64, o.seed);
        MapStream stream;
        map_stream_create(&stream, &s->map, 65536);
        std::vector<uint8_t> piece(65536);
        uint32_t n;
        while ((n = map_stream_read(&stream, piece.data())) > 0)
            s->vxl.insert(s->vxl.end(), piece.begin(), piece.begin() + n);
        map_stream_free(&stream);
    }
    s->crc = libdeflate_crc32(0, s->vxl.data(), s->vxl.size());
    libdeflate_compressor* c = libdeflate_alloc_compressor(9);
    if (!c)
        log_alloc_failed();
    s->stream.resize(libdeflate_zlib_compress_bound(c, s->vxl.size()));
    size_t n = libdeflate_zlib_compress(c, s->vxl.data(), s->vxl.size(), s->stream.data(),
                                        s->stream.size());
    libdeflate_free_compressor(c);
    s->stream.resize(n);
    return n > 0;
}

Server* server_create(const ServerOptions* options) {
    static std::once_flag enet_once;
    static bool enet_ok = false;
    std::call_once(enet_once, [] { enet_ok = enet_initialize() == 0; });
    if (!enet_ok)
        return nullptr;
    Server* s = new Server;
    s->options = *options;
    if (s->options.max_clients < 1)
        s->options.max_clients = 1;
    if (s->options.chunk_size < 1)
        s->options.chunk_size = 8192;
    s->random.seed(options->seed);
    s->started = std::chrono::steady_clock::now();
    if (!build_map(s)) {
        server_destroy(s);
        return nullptr;
    }
    ENetAddress address;
    enet_address_set_host_ip(&address, "127.0.0.1");
    address.port = (enet_uint16)s->options.port;
    s->host = enet_host_create(&address, (size_t)s->options.max_clients, 1, 0, 0);
    if (!s->host) {
        log_error("Could not listen on 127.0.0.1 port %i", s->options.port);
        server_destroy(s);
        return nullptr;
    }
    enet_host_compress_with_range_coder(s->host);
    s->clients.resize((size_t)s->options.max_clients);
    for (Client& c : s->clients)
        memset(&c, 0, sizeof(c));
    return s;
}

void server_destroy(Server* s) {
    if (!s)
        return;
    server_stop(s);
    if (s->host) {
        for (Client& c : s->clients)
            if (c.peer)
                enet_peer_reset(c.peer);
        enet_host_destroy(s->host);
    }
    map_free(&s->map);
    delete s;
}

static void send_to(Server* s, Client* c, const uint8_t* message, size_t length) {
    if (!c->peer || length == 0)
        return;
    ENetPacket* p = enet_packet_create(message, length, ENET_PACKET_FLAG_RELIABLE);
    if (p && enet_peer_send(c->peer, 0, p) < 0)
        enet_packet_destroy(p);
}

static void send_message(Server* s, Client* c, uint8_t id, const void* payload, size_t length) {
    std::vector<uint8_t> m(length + 1);
    m[0] = id;
    if (length)
        memcpy(&m[1], payload, length);
    send_to(s, c, m.data(), m.size());
}

static void send_chunks(Server* s, Client* c, bool with_challenge) {
    size_t size = s->stream.size(), step = s->options.chunk_size;
    for (size_t at = 0, index = 0; at < size; at += step, index++) {
        send_message(s, c, PACKET_MAP_CHUNK, &s->stream[at], at + step < size ? step : size - at);
        // Real servers put the challenge between the first pieces of the map.
        if (index == 0 && with_challenge)
            send_message(s, c, PACKET_HANDSHAKE_INIT, c->challenge, sizeof(c->challenge));
    }
    if (size == 0 && with_challenge)
        send_message(s, c, PACKET_HANDSHAKE_INIT, c->challenge, sizeof(c->challenge));
}

static void send_state(Server* s, Client* c) {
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
    if (s->options.gamemode == GAMEMODE_TC) {
        // Four territories on a diagonal, the outer ones held, the inner ones neutral.
        st.gamemode = GAMEMODE_TC;
        TcState& tc = st.mode_data.tc;
        tc.territory_count = 4;
        for (int i = 0; i < 4; i++) {
            float p[3];
            place_on_terrain(&s->map, 64 + 128 * i, 64 + 128 * i, p);
            memcpy(tc.territories[i].pos, p, sizeof(p));
            tc.territories[i].team = i == 0 ? TEAM_1 : i == 3 ? TEAM_2 : 2;
        }
        uint8_t buffer[256];
        send_message(s, c, PACKET_STATE_DATA, buffer, write_PacketStateData(&st, buffer, sizeof(buffer)));
        return;
    }
    st.gamemode = GAMEMODE_CTF;
    CtfState& ctf = st.mode_data.ctf;
    ctf.capture_limit = 10;
    float p[3];
    place_on_terrain(&s->map, 64, 256, p);
    memcpy(ctf.team_1_base, p, sizeof(p));
    place_on_terrain(&s->map, 448, 256, p);
    memcpy(ctf.team_2_base, p, sizeof(p));
    place_on_terrain(&s->map, 80, 256, p);
    memcpy(ctf.team_1_intel.pos, p, sizeof(p));
    place_on_terrain(&s->map, 432, 256, p);
    memcpy(ctf.team_2_intel.pos, p, sizeof(p));
    uint8_t buffer[256];
    send_message(s, c, PACKET_STATE_DATA, buffer, write_PacketStateData(&st, buffer, sizeof(buffer)));
}

static void start_map(Server* s, Client* c) {
    PacketMapStart ms{};
    uint32_t size = (uint32_t)s->stream.size();
    ms.map_size = s->options.announce_exact_size ? size : size + size / 2;
    ms.newer = c->info.revision == PROTOCOL_NEWER;
    ms.crc32 = s->crc;
    snprintf(ms.map_name, sizeof(ms.map_name), "%s", s->options.map_name);
    uint8_t buffer[PACKET_TEXT_MAX + 16];
    send_message(s, c, PACKET_MAP_START, buffer, write_PacketMapStart(&ms, buffer, sizeof(buffer)));
    // The newer revision says first whether it has the map cached.
    c->map_sent = !ms.newer;
    if (!ms.newer) {
        send_chunks(s, c, true);
        send_state(s, c);
    }
}

static int client_index(const Server* s, const Client* c) {
    return (int)(c - s->clients.data());
}

static void spawn_position(Server* s, int8_t team, float out[3]) {
    int x = team == TEAM_2 ? 440 : 72;
    int y = 240 + (int)(s->random() % 32);
    place_on_terrain(&s->map, x, y, out);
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

// Everyone learns of a (re)spawned player: a new position on the ground of its side.
static void spawn(Server* s, Client* c) {
    {
        std::lock_guard<std::mutex> guard(s->mutex);
        spawn_position(s, c->team, c->pos);
        memset(c->orientation, 0, sizeof(c->orientation));
        c->orientation[0] = c->team == TEAM_1 ? 1.0f : -1.0f;
        c->alive = true;
        c->tool = TOOL_GUN;
        c->input_keys = 0;
        c->health = 100;
        c->respawn_at = 0;
    }
    uint8_t buffer[64];
    size_t n = encode_create(c, buffer, sizeof(buffer));
    for (Client& other : s->clients)
        if (other.peer && other.state_sent)
            send_message(s, &other, PACKET_CREATE_PLAYER, buffer, n);
}

// The caller marks the client joined under the lock: test threads read the flag. The joiner
// first hears of the players already in the match, as real servers tell them.
static void join(Server* s, Client* c, const PacketExistingPlayer* ep) {
    {
        std::lock_guard<std::mutex> guard(s->mutex);
        snprintf(c->name, sizeof(c->name), "%s", ep->name);
        c->team = ep->team;
        c->weapon = ep->weapon;
        c->color[0] = ep->red;
        c->color[1] = ep->green;
        c->color[2] = ep->blue;
    }
    for (Client& other : s->clients) {
        if (&other == c || !other.peer || !other.info.joined)
            continue;
        PacketExistingPlayer known{};
        known.player_id = other.info.player_id;
        known.team = other.team;
        known.weapon = other.weapon;
        known.tool = other.tool;
        known.red = other.color[0];
        known.green = other.color[1];
        known.blue = other.color[2];
        snprintf(known.name, sizeof(known.name), "%s", other.name);
        uint8_t b[64];
        send_message(s, c, PACKET_EXISTING_PLAYER, b, write_PacketExistingPlayer(&known, b, sizeof(b)));
    }
    spawn(s, c);
}

static void broadcast(Server* s, uint8_t id, const uint8_t* payload, size_t length) {
    for (Client& c : s->clients)
        if (c.peer)
            send_message(s, &c, id, payload, length);
}

// To every client but one: what a player does, for the others to see.
static void relay(Server* s, const Client* from, uint8_t id, const uint8_t* payload, size_t length) {
    for (Client& c : s->clients)
        if (c.peer && &c != from && c.state_sent)
            send_message(s, &c, id, payload, length);
}

// Messages a strict server refuses at the wrong moment: the join before the match state or
// a second time, and a player's actions before its player exists.
static bool in_order(const Client* c, uint8_t id) {
    switch (id) {
    case PACKET_EXISTING_PLAYER:
        return c->state_sent && !c->info.joined;
    case PACKET_POSITION_DATA:
    case PACKET_ORIENTATION_DATA:
    case PACKET_INPUT_DATA:
    case PACKET_WEAPON_INPUT:
    case PACKET_SET_TOOL:
    case PACKET_GRENADE:
    case PACKET_BLOCK_ACTION:
    case PACKET_BLOCK_LINE:
    case PACKET_WEAPON_RELOAD:
    case PACKET_CHANGE_TEAM:
    case PACKET_CHANGE_WEAPON:
    case PACKET_HIT:
        return c->info.joined;
    default:
        return true;
    }
}

// Exact documented layouts of what a client sends; anything else counts as malformed, as
// real servers ban for it.
static bool well_formed(const Client* c, uint8_t id, const uint8_t* p, size_t n) {
    auto ends_with_nul = [&](size_t fixed) { return n > fixed && p[n - 1] == 0 && memchr(p + fixed, 0, n - fixed) == p + n - 1; };
    switch (id) {
    case PACKET_POSITION_DATA:
    case PACKET_ORIENTATION_DATA:
        return n == 12;
    case PACKET_HIT:
        // Byte 0 names the player hit, not the sender.
        return n == 2 && p[1] <= 4;
    case PACKET_INPUT_DATA:
    case PACKET_WEAPON_INPUT:
    case PACKET_SET_TOOL:
        return n == 2 && p[0] == c->info.player_id;
    case PACKET_CHANGE_TEAM:
        return n == 2 && p[0] == c->info.player_id && (p[1] <= 1 || p[1] == 255);
    case PACKET_CHANGE_WEAPON:
        return n == 2 && p[0] == c->info.player_id && p[1] <= 2;
    case PACKET_GRENADE:
        return n == 29;
    case PACKET_SET_COLOR:
        return n == 4;
    case PACKET_EXISTING_PLAYER:
        // The sender's own id, a team (255 for a spectator), a weapon and a tool that exist.
        return ends_with_nul(11) && n <= 12 + 15 && p[0] == c->info.player_id &&
               (p[1] <= 1 || p[1] == 255) && p[2] <= 2 && p[3] <= 3;
    case PACKET_BLOCK_ACTION:
        return n == 14;
    case PACKET_BLOCK_LINE:
        return n == 25;
    case PACKET_CHAT_MESSAGE:
        return ends_with_nul(2);
    case PACKET_WEAPON_RELOAD:
        return n == 3;
    case PACKET_MAP_CACHED:
        return n == 1 && p[0] <= 1 && c->info.revision == PROTOCOL_NEWER;
    case PACKET_HANDSHAKE_RETURN:
        return n == sizeof(c->challenge) && memcmp(p, c->challenge, n) == 0;
    case PACKET_VERSION_SEND:
        return n >= 4;
    case PACKET_EXT_INFO:
        return n >= 1 && n == 1 + 2 * (size_t)p[0];
    default:
        return false;
    }
}

// Damage of one hit by the attacker's weapon and the part hit (torso, head, arms, legs) out
// of a life of 100; the spade's melee hit is the same for every weapon.
static int hit_damage(uint8_t weapon, uint8_t part) {
    static const int table[3][4] = {
        {49, 100, 33, 33}, // rifle
        {29, 75, 18, 18},  // SMG
        {27, 37, 16, 16},  // shotgun, per pellet
    };
    if (part == 4)
        return 80;
    if (weapon > 2 || part > 3)
        return 0;
    return table[weapon][part];
}

static Client* joined_player(Server* s, uint8_t id) {
    for (Client& c : s->clients)
        if (c.peer && c.info.joined && c.info.player_id == id)
            return &c;
    return nullptr;
}

// The victim hears its new health, or everyone hears of the kill and a respawn is due.
static void damage_player(Server* s, Client* victim, const Client* attacker, int damage, uint8_t kill_type,
                          const float source[3]) {
    if (!victim->alive || victim->team == TEAM_SPECTATOR || damage <= 0)
        return;
    bool killed;
    {
        std::lock_guard<std::mutex> guard(s->mutex);
        victim->health = victim->health > damage ? victim->health - damage : 0;
        killed = victim->health == 0;
        if (killed) {
            victim->alive = false;
            victim->respawn_at = server_seconds(s) + s->options.respawn_seconds;
        }
    }
    uint8_t buffer[32];
    if (!killed) {
        PacketSetHp hp = {(uint8_t)victim->health, 1, {source[0], source[1], source[2]}};
        send_message(s, victim, PACKET_SET_HP, buffer, write_PacketSetHp(&hp, buffer, sizeof(buffer)));
        return;
    }
    PacketKillAction kill = {victim->info.player_id, attacker ? attacker->info.player_id : victim->info.player_id,
                             kill_type, s->options.respawn_seconds};
    broadcast(s, PACKET_KILL_ACTION, buffer, write_PacketKillAction(&kill, buffer, sizeof(buffer)));
}

static bool block_in_map(int32_t x, int32_t y, int32_t z) {
    return x >= 0 && x < 512 && y >= 0 && y < 512 && z >= 0 && z < 64;
}

// A client's block edit on the server's map by the rules the clients apply to the echo;
// false when it changes nothing there (not echoed then). The bottom layer stays, and a dig
// takes the block with the ones above and below it.
static bool apply_block_action(Server* s, const Client* c, const PacketBlockAction& ba) {
    const int32_t x = ba.x, y = ba.y, z = ba.z;
    if (!block_in_map(x, y, z))
        return false;
    std::lock_guard<std::mutex> guard(s->mutex);
    VoxelMap* map = &s->map;
    switch (ba.action) {
    case 0:
        if (map_is_solid(map, x, y, z))
            return false;
        map_set(map, x, y, z, (uint32_t)c->color[0] << 16 | (uint32_t)c->color[1] << 8 | c->color[2]);
        return true;
    case 1:
        if (z >= 63 || !map_is_solid(map, x, y, z))
            return false;
        map_remove(map, x, y, z);
        return true;
    case 2:
        if (z >= 62 || !map_is_solid(map, x, y, z))
            return false;
        if (z < 61)
            map_remove(map, x, y, z + 1);
        map_remove(map, x, y, z);
        if (z >= 1)
            map_remove(map, x, y, z - 1);
        return true;
    default:
        return false; // blasts are the server's own
    }
}

static void apply_block_line(Server* s, const Client* c, const PacketBlockLine& bl) {
    BlockPos cells[BLOCK_LINE_MAX];
    int n = block_line(BlockPos{bl.start[0], bl.start[1], bl.start[2]}, BlockPos{bl.end[0], bl.end[1], bl.end[2]},
                       cells);
    const uint32_t color = (uint32_t)c->color[0] << 16 | (uint32_t)c->color[1] << 8 | c->color[2];
    std::lock_guard<std::mutex> guard(s->mutex);
    for (int i = 0; i < n; i++)
        if (block_in_map(cells[i].x, cells[i].y, cells[i].z) && !map_is_solid(&s->map, cells[i].x, cells[i].y, cells[i].z))
            map_set(&s->map, cells[i].x, cells[i].y, cells[i].z, color);
}

// The 3 x 3 x 3 blocks around the blast go, sparing the two ground layers; players within 4
// blocks take damage falling off with the distance.
static void blast(Server* s, const PendingBlast& b) {
    const int32_t cx = (int32_t)floorf(b.pos[0]), cy = (int32_t)floorf(b.pos[1]), cz = (int32_t)floorf(b.pos[2]);
    {
        std::lock_guard<std::mutex> guard(s->mutex);
        for (int dz = -1; dz <= 1; dz++)
            for (int dy = -1; dy <= 1; dy++)
                for (int dx = -1; dx <= 1; dx++)
                    if (block_in_map(cx + dx, cy + dy, cz + dz) && cz + dz < 62)
                        map_remove(&s->map, cx + dx, cy + dy, cz + dz);
    }
    uint8_t buffer[32];
    if (block_in_map(cx, cy, cz)) {
        PacketBlockAction ba = {b.thrower, 3, cx, cy, cz};
        broadcast(s, PACKET_BLOCK_ACTION, buffer, write_PacketBlockAction(&ba, buffer, sizeof(buffer)));
    }
    Client* thrower = joined_player(s, b.thrower);
    for (Client& c : s->clients) {
        if (!c.peer || !c.info.joined || !c.alive)
            continue;
        float dx = c.pos[0] - b.pos[0], dy = c.pos[1] - b.pos[1], dz = c.pos[2] - b.pos[2];
        float d = sqrtf(dx * dx + dy * dy + dz * dz);
        if (d < 4)
            damage_player(s, &c, thrower, (int)(100 * (1 - d / 4)), 3, b.pos);
    }
}

// Where a grenade thrown from pos (map space, z down) with velocity (blocks per 1/32 s) lies
// after its fuse, flown at once over the map as it is: gravity, and a bounce that turns back
// and slows the components that would enter a solid cell.
static void grenade_flight(Server* s, float pos[3], const float velocity[3], float fuse) {
    constexpr float STEP = 1.0f / 60;
    float v[3] = {velocity[0], velocity[1], velocity[2]};
    std::lock_guard<std::mutex> guard(s->mutex);
    for (int i = 0; i < (int)(fuse * 60); i++) {
        v[2] += STEP;
        float n[3];
        for (int a = 0; a < 3; a++)
            n[a] = pos[a] + v[a] * 32 * STEP;
        const int32_t c[3] = {(int32_t)floorf(n[0]), (int32_t)floorf(n[1]), (int32_t)floorf(n[2])};
        const bool solid = c[2] >= 64 || (block_in_map(c[0], c[1], c[2]) && map_is_solid(&s->map, c[0], c[1], c[2]));
        if (!solid) {
            for (int a = 0; a < 3; a++)
                pos[a] = n[a];
            continue;
        }
        for (int a = 0; a < 3; a++) {
            if (c[a] != (int32_t)floorf(pos[a]))
                v[a] = -v[a];
            v[a] *= 0.36f;
        }
    }
}

// Respawns and blasts that have come due.
static void run_timers(Server* s) {
    const double now = server_seconds(s);
    for (Client& c : s->clients) {
        if (c.peer && c.info.joined && !c.alive && c.respawn_at > 0 && now >= c.respawn_at)
            spawn(s, &c);
    }
    std::vector<PendingBlast> due;
    for (size_t i = 0; i < s->blasts.size();) {
        if (now >= s->blasts[i].at) {
            due.push_back(s->blasts[i]);
            s->blasts.erase(s->blasts.begin() + (long)i);
        } else {
            i++;
        }
    }
    for (const PendingBlast& b : due)
        blast(s, b);
}

static void receive(Server* s, Client* c, const uint8_t* data, size_t length) {
    if (length < 1)
        return;
    uint8_t id = data[0];
    const uint8_t* p = data + 1;
    size_t n = length - 1;
    {
        std::lock_guard<std::mutex> guard(s->mutex);
        s->messages.push_back(ServerMessage{client_index(s, c), id, std::vector<uint8_t>(p, p + n),
                                            server_seconds(s)});
        if (!well_formed(c, id, p, n)) {
            c->info.malformed++;
            return;
        }
        if (!in_order(c, id)) {
            c->info.out_of_order++;
            return;
        }
    }
    // The player fields are read by test threads through server_player.
    auto locked = [s](auto&& change) {
        std::lock_guard<std::mutex> guard(s->mutex);
        change();
    };
    uint8_t buffer[PACKET_TEXT_MAX + 16];
    switch (id) {
    case PACKET_MAP_CACHED: {
        std::lock_guard<std::mutex> guard(s->mutex);
        c->info.map_cached = p[0];
        break;
    }
    default:
        break;
    }
    switch (id) {
    case PACKET_MAP_CACHED:
        if (!c->map_sent) {
            c->map_sent = true;
            if (p[0])
                send_message(s, c, PACKET_HANDSHAKE_INIT, c->challenge, sizeof(c->challenge));
            else
                send_chunks(s, c, true);
            send_state(s, c);
        }
        break;
    case PACKET_HANDSHAKE_RETURN: {
        std::lock_guard<std::mutex> guard(s->mutex);
        c->info.handshake_ok = true;
        send_message(s, c, PACKET_VERSION_GET, nullptr, 0);
        break;
    }
    case PACKET_VERSION_SEND: {
        {
            std::lock_guard<std::mutex> guard(s->mutex);
            c->info.version_received = true;
        }
        PacketExtInfo ext{};
        ext.count = 2;
        ext.entries[0] = {EXT_256_PLAYERS, 1};
        ext.entries[1] = {EXT_KICK_REASON, 1};
        send_message(s, c, PACKET_EXT_INFO, buffer, write_PacketExtInfo(&ext, buffer, sizeof(buffer)));
        break;
    }
    case PACKET_EXT_INFO: {
        std::lock_guard<std::mutex> guard(s->mutex);
        c->info.ext_info_received = true;
        break;
    }
    case PACKET_EXISTING_PLAYER: {
        PacketExistingPlayer ep;
        if (read_PacketExistingPlayer(p, n, &ep)) {
            join(s, c, &ep);
            std::lock_guard<std::mutex> guard(s->mutex);
            c->info.joined = true;
        }
        break;
    }
    case PACKET_POSITION_DATA: {
        PacketPositionData pd;
        if (read_PacketPositionData(p, n, &pd))
            locked([&] { memcpy(c->pos, pd.pos, sizeof(c->pos)); });
        break;
    }
    case PACKET_ORIENTATION_DATA: {
        PacketOrientationData od;
        if (read_PacketOrientationData(p, n, &od))
            locked([&] { memcpy(c->orientation, od.orientation, sizeof(c->orientation)); });
        break;
    }
    case PACKET_INPUT_DATA:
        locked([&] { c->input_keys = p[1]; });
        relay(s, c, id, p, n);
        break;
    case PACKET_SET_TOOL:
        locked([&] { c->tool = p[1]; });
        relay(s, c, id, p, n);
        break;
    case PACKET_WEAPON_INPUT:
        relay(s, c, id, p, n);
        break;
    case PACKET_WEAPON_RELOAD:
        memcpy(buffer, p, n);
        buffer[0] = c->info.player_id;
        relay(s, c, id, buffer, n);
        break;
    case PACKET_SET_COLOR: {
        PacketSetColor sc;
        if (read_PacketSetColor(p, n, &sc)) {
            locked([&] {
                c->color[0] = sc.red;
                c->color[1] = sc.green;
                c->color[2] = sc.blue;
            });
            sc.player_id = c->info.player_id;
            relay(s, c, id, buffer, write_PacketSetColor(&sc, buffer, sizeof(buffer)));
        }
        break;
    }
    case PACKET_GRENADE: {
        PacketGrenade g;
        if (read_PacketGrenade(p, n, &g) && std::isfinite(g.fuse) && std::isfinite(g.pos[0]) &&
            std::isfinite(g.pos[1]) && std::isfinite(g.pos[2]) && std::isfinite(g.velocity[0]) &&
            std::isfinite(g.velocity[1]) && std::isfinite(g.velocity[2])) {
            g.player_id = c->info.player_id;
            relay(s, c, id, buffer, write_PacketGrenade(&g, buffer, sizeof(buffer)));
            float fuse = g.fuse < 0 ? 0 : (g.fuse > 3 ? 3 : g.fuse);
            PendingBlast b = {server_seconds(s) + fuse, {g.pos[0], g.pos[1], g.pos[2]}, c->info.player_id};
            grenade_flight(s, b.pos, g.velocity, fuse);
            s->blasts.push_back(b);
        }
        break;
    }
    case PACKET_HIT: {
        // Reports of players that do not exist, of team mates and from the dead are ignored.
        PacketHit hit;
        if (!read_PacketHit(p, n, &hit) || !c->alive)
            break;
        Client* victim = joined_player(s, hit.player_id);
        if (!victim || victim == c || victim->team == c->team)
            break;
        uint8_t kill_type = hit.hit_type == 4 ? 2 : (hit.hit_type == 1 ? 1 : 0);
        damage_player(s, victim, c, hit_damage(c->weapon, hit.hit_type), kill_type, c->pos);
        break;
    }
    case PACKET_CHANGE_TEAM:
    case PACKET_CHANGE_WEAPON: {
        // As real servers do: the player dies for the change and spawns again with it.
        bool team = id == PACKET_CHANGE_TEAM;
        PacketKillAction kill = {c->info.player_id, c->info.player_id, (uint8_t)(team ? 5 : 6), 0};
        broadcast(s, PACKET_KILL_ACTION, buffer, write_PacketKillAction(&kill, buffer, sizeof(buffer)));
        locked([&] {
            if (team)
                c->team = (int8_t)p[1];
            else
                c->weapon = p[1];
        });
        spawn(s, c);
        break;
    }
    case PACKET_BLOCK_ACTION: {
        PacketBlockAction ba;
        if (read_PacketBlockAction(p, n, &ba) && apply_block_action(s, c, ba)) {
            ba.player_id = c->info.player_id;
            broadcast(s, id, buffer, write_PacketBlockAction(&ba, buffer, sizeof(buffer)));
        }
        break;
    }
    case PACKET_BLOCK_LINE: {
        PacketBlockLine bl;
        if (read_PacketBlockLine(p, n, &bl) && block_in_map(bl.start[0], bl.start[1], bl.start[2]) &&
            block_in_map(bl.end[0], bl.end[1], bl.end[2])) {
            apply_block_line(s, c, bl);
            bl.player_id = c->info.player_id;
            broadcast(s, id, buffer, write_PacketBlockLine(&bl, buffer, sizeof(buffer)));
        }
        break;
    }
    case PACKET_CHAT_MESSAGE: {
        PacketChatMessage chat;
        if (read_PacketChatMessage(p, n, &chat)) {
            chat.player_id = c->info.player_id;
            broadcast(s, id, buffer, write_PacketChatMessage(&chat, buffer, sizeof(buffer)));
        }
        break;
    }
    default:
        break;
    }
}

static void send_world_update(Server* s) {
    PacketWorldUpdate& wu = s->world_update;
    wu.count = 32;
    memset(wu.entries, 0, sizeof(wu.entries[0]) * 32);
    for (Client& c : s->clients) {
        if (!c.peer || !c.info.joined || c.info.player_id >= 32)
            continue;
        PacketWorldUpdateEntry* e = &wu.entries[c.info.player_id];
        memcpy(e->pos, c.pos, sizeof(e->pos));
        memcpy(e->orientation, c.orientation, sizeof(e->orientation));
    }
    uint8_t* buffer = s->world_update_bytes;
    size_t n = write_PacketWorldUpdate(&wu, false, buffer, sizeof(s->world_update_bytes));
    for (Client& c : s->clients)
        if (c.peer && c.info.joined)
            send_message(s, &c, PACKET_WORLD_UPDATE, buffer, n);
}

static void run_commands(Server* s) {
    std::vector<Command> commands;
    {
        std::lock_guard<std::mutex> guard(s->mutex);
        commands.swap(s->commands);
    }
    for (Command& cmd : commands) {
        for (int i = 0; i < (int)s->clients.size(); i++) {
            Client* c = &s->clients[(size_t)i];
            if (!c->peer || (cmd.client >= 0 && cmd.client != i))
                continue;
            if (cmd.kind == Command::SEND)
                send_to(s, c, cmd.message.data(), cmd.message.size());
            else if (cmd.kind == Command::KICK)
                enet_peer_disconnect(c->peer, cmd.reason);
            else
                start_map(s, c);
        }
    }
}

static void on_connect(Server* s, ENetPeer* peer, uint32_t data) {
    {
        std::lock_guard<std::mutex> guard(s->mutex);
        s->attempts++;
    }
    if (data != PROTOCOL_OLDER && data != PROTOCOL_NEWER) {
        enet_peer_disconnect(peer, 3);
        return;
    }
    if (data == PROTOCOL_OLDER && !s->options.accept_older) {
        enet_peer_disconnect(peer, 3);
        return;
    }
    Client* c = nullptr;
    for (Client& slot : s->clients)
        if (!slot.peer && !slot.info.connected) {
            c = &slot;
            break;
        }
    if (!c) {
        enet_peer_disconnect(peer, 4);
        return;
    }
    {
        std::lock_guard<std::mutex> guard(s->mutex);
        memset(&c->info, 0, sizeof(c->info));
        c->info.connected = true;
        c->info.revision = data;
        c->info.player_id = (uint8_t)client_index(s, c);
        c->info.map_cached = -1;
    }
    c->peer = peer;
    c->team = TEAM_SPECTATOR;
    c->state_sent = false;
    c->alive = false;
    uint32_t r = (uint32_t)s->random();
    memcpy(c->challenge, &r, sizeof(c->challenge));
    peer->data = c;
    start_map(s, c);
}

void server_service(Server* s, int timeout_ms) {
    run_commands(s);
    ENetEvent event;
    int wait = timeout_ms;
    while (enet_host_service(s->host, &event, (enet_uint32)wait) > 0) {
        wait = 0;
        Client* c = (Client*)event.peer->data;
        switch (event.type) {
        case ENET_EVENT_TYPE_CONNECT:
            on_connect(s, event.peer, event.data);
            break;
        case ENET_EVENT_TYPE_RECEIVE:
            if (c)
                receive(s, c, event.packet->data, event.packet->dataLength);
            enet_packet_destroy(event.packet);
            break;
        case ENET_EVENT_TYPE_DISCONNECT:
            if (c) {
                bool joined;
                {
                    std::lock_guard<std::mutex> guard(s->mutex);
                    joined = c->info.joined;
                    c->peer = nullptr;
                    c->info.connected = false;
                    c->info.joined = false;
                    c->state_sent = false;
                    event.peer->data = nullptr;
                }
                if (joined) {
                    const uint8_t left[1] = {c->info.player_id};
                    broadcast(s, PACKET_PLAYER_LEFT, left, sizeof(left));
                }
            }
            break;
        default:
            break;
        }
    }
    run_timers(s);
    double now = server_seconds(s);
    if (now - s->last_world_update >= s->options.world_update_seconds) {
        s->last_world_update = now;
        send_world_update(s);
    }
    enet_host_flush(s->host);
}

void server_start(Server* s) {
    if (s->running.exchange(true))
        return;
    s->thread = std::thread([s] {
        while (s->running.load())
            server_service(s, 2);
    });
}

void server_stop(Server* s) {
    if (!s->running.exchange(false))
        return;
    if (s->thread.joinable())
        s->thread.join();
}

void server_send_raw(Server* s, int client, const uint8_t* message, size_t length) {
    std::lock_guard<std::mutex> guard(s->mutex);
    s->commands.push_back(Command{Command::SEND, client, 0, std::vector<uint8_t>(message, message + length)});
}

void server_send(Server* s, int client, uint8_t id, const void* payload, size_t length) {
    std::vector<uint8_t> m(length + 1);
    m[0] = id;
    if (length)
        memcpy(&m[1], payload, length);
    server_send_raw(s, client, m.data(), m.size());
}

void server_kick(Server* s, int client, uint32_t reason) {
    std::lock_guard<std::mutex> guard(s->mutex);
    s->commands.push_back(Command{Command::KICK, client, reason, {}});
}

void server_send_map(Server* s, int client) {
    std::lock_guard<std::mutex> guard(s->mutex);
    s->commands.push_back(Command{Command::MAP, client, 0, {}});
}

// One scripted message, encoded now and sent by the service thread.
template <class T>
static void send_encoded(Server* s, int client, uint8_t id, const T& m,
                         size_t (*write)(const T*, uint8_t*, size_t)) {
    uint8_t buffer[PACKET_TEXT_MAX + 32];
    size_t n = write(&m, buffer, sizeof(buffer));
    if (n > 0)
        server_send(s, client, id, buffer, n);
}

void server_send_event(Server* s, int client, const PacketKillAction& m) {
    {
        std::lock_guard<std::mutex> guard(s->mutex);
        for (Client& c : s->clients)
            if (c.info.joined && c.info.player_id == m.player_id)
                c.alive = false;
    }
    send_encoded(s, client, PACKET_KILL_ACTION, m, write_PacketKillAction);
}

#define SERVER_EVENT(T, ID)                                             \
    void server_send_event(Server* s, int client, const T& m) {         \
        send_encoded(s, client, ID, m, write_##T);                      \
    }
SERVER_EVENT(PacketChatMessage, PACKET_CHAT_MESSAGE)
SERVER_EVENT(PacketBlockAction, PACKET_BLOCK_ACTION)
SERVER_EVENT(PacketBlockLine, PACKET_BLOCK_LINE)
SERVER_EVENT(PacketIntelPickup, PACKET_INTEL_PICKUP)
SERVER_EVENT(PacketIntelDrop, PACKET_INTEL_DROP)
SERVER_EVENT(PacketIntelCapture, PACKET_INTEL_CAPTURE)
SERVER_EVENT(PacketTerritoryCapture, PACKET_TERRITORY_CAPTURE)
SERVER_EVENT(PacketProgressBar, PACKET_PROGRESS_BAR)
SERVER_EVENT(PacketMoveObject, PACKET_MOVE_OBJECT)
SERVER_EVENT(PacketSetHp, PACKET_SET_HP)
SERVER_EVENT(PacketGrenade, PACKET_GRENADE)
SERVER_EVENT(PacketWeaponReload, PACKET_WEAPON_RELOAD)
SERVER_EVENT(PacketRestock, PACKET_RESTOCK)
SERVER_EVENT(PacketFogColor, PACKET_FOG_COLOR)
SERVER_EVENT(PacketPlayerLeft, PACKET_PLAYER_LEFT)
#undef SERVER_EVENT

std::vector<ServerMessage> server_messages(Server* s) {
    std::lock_guard<std::mutex> guard(s->mutex);
    return s->messages;
}

int server_count(Server* s, uint8_t id) {
    std::lock_guard<std::mutex> guard(s->mutex);
    int n = 0;
    for (const ServerMessage& m : s->messages)
        n += m.id == id;
    return n;
}

ServerClientInfo server_client(Server* s, int client) {
    std::lock_guard<std::mutex> guard(s->mutex);
    if (client < 0 || client >= (int)s->clients.size())
        return ServerClientInfo{};
    return s->clients[(size_t)client].info;
}

ServerPlayer server_player(Server* s, int client) {
    std::lock_guard<std::mutex> guard(s->mutex);
    ServerPlayer out{};
    if (client < 0 || client >= (int)s->clients.size())
        return out;
    const Client& c = s->clients[(size_t)client];
    out.joined = c.info.joined;
    out.alive = c.alive;
    out.team = c.team;
    out.weapon = c.weapon;
    out.tool = c.tool;
    out.input_keys = c.input_keys;
    memcpy(out.color, c.color, sizeof(out.color));
    snprintf(out.name, sizeof(out.name), "%s", c.name);
    memcpy(out.pos, c.pos, sizeof(out.pos));
    memcpy(out.orientation, c.orientation, sizeof(out.orientation));
    out.health = c.health;
    return out;
}

bool server_map_solid(Server* s, int x, int y, int z) {
    std::lock_guard<std::mutex> guard(s->mutex);
    return block_in_map(x, y, z) && map_is_solid(&s->map, x, y, z);
}

int server_connection_attempts(Server* s) {
    std::lock_guard<std::mutex> guard(s->mutex);
    return s->attempts;
}

const std::vector<uint8_t>& server_map_vxl(const Server* s) {
    return s->vxl;
}

const std::vector<uint8_t>& server_map_stream(const Server* s) {
    return s->stream;
}

uint32_t server_map_crc(const Server* s) {
    return s->crc;
}
