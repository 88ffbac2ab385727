#include "server_local.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "core/cp437.h"
#include "core/log.h"
#include "net/network.h"
#include "game/physics.h"
#include "bot.h"
#include "chat.h"
#include "combat.h"
#include "discovery.h"
#include "http.h"
#include "match.h"
#include "terrain.h"
#include "world/block.h"

// Real time since creation, from a steady clock, so changing the system time doesn't move it. The
// flood window counts in this time even when the match steps faster.
static double wall_seconds(const Server* s) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - s->started).count();
}

// Player slots: the world update's short form names 32.
static constexpr int SERVER_SLOTS_MAX = 32;
// Map stream bytes in one map chunk message at most.
static constexpr uint32_t SERVER_CHUNK_MAX = 65536;

Server* server_create(const ServerOptions* options) {
    static std::once_flag enet_once;
    static bool enet_ok = false;
    std::call_once(enet_once, [] { enet_ok = enet_initialize() == 0; });
    if (!enet_ok)
        return nullptr;
    Server* s = new Server;
    s->options = *options;
    if (s->options.bots < 0)
        s->options.bots = 0;
    if (s->options.max_clients < s->options.bots + 1)
        s->options.max_clients = s->options.bots + 1;
    if (s->options.max_clients > SERVER_SLOTS_MAX)
        s->options.max_clients = SERVER_SLOTS_MAX;
    if (s->options.chunk_size < 1)
        s->options.chunk_size = 8192;
    // The largest message sent bounds what ENet takes from anyone.
    if (s->options.chunk_size > SERVER_CHUNK_MAX)
        s->options.chunk_size = SERVER_CHUNK_MAX;
    s->random.seed(options->seed);
    s->started = std::chrono::steady_clock::now();
    if (!terrain_build(s)) {
        server_destroy(s);
        return nullptr;
    }
    match_init(s);
    ENetAddress address;
    const char* interface = s->options.lan ? "0.0.0.0" : "127.0.0.1";
    enet_address_set_host_ip(&address, interface);
    address.port = (enet_uint16)s->options.port;
    s->host = enet_host_create(&address, (size_t)s->options.max_clients, 1, 0, 0);
    if (!s->host) {
        log_error("Could not listen on %s port %i", interface, s->options.port);
        server_destroy(s);
        return nullptr;
    }
    // Nothing legal is larger than a map chunk or a full world update; ENet's default
    // would reassemble 32 MiB from anyone.
    s->host->maximumPacketSize = 1 + std::max<size_t>(PACKET_PAYLOAD_MAX, s->options.chunk_size);
    // Connections one address may start at all: refused ones and those never completed
    // hold a peer until they time out.
    if (s->options.connections_per_address > 0)
        s->host->duplicatePeers = (size_t)s->options.connections_per_address * 2;
    discovery_install(s);
    if (s->options.http_port > 0 && !http_start(s)) {
        server_destroy(s);
        return nullptr;
    }
    enet_host_compress_with_range_coder(s->host);
    server_make_slots(s, (size_t)s->options.max_clients);
    bots_init(s);
    return s;
}

void server_destroy(Server* s) {
    if (!s)
        return;
    server_stop(s);
    terrain_free(s);
    http_stop(s);
    discovery_remove(s);
    if (s->host) {
        for (Client& c : s->clients)
            if (c.peer)
                enet_peer_reset(c.peer);
        enet_host_destroy(s->host);
    }
    bots_free(s);
    map_free(&s->map);
    delete s;
}

static void send_chunks(Server* s, Client* c, bool with_challenge) {
    const std::vector<uint8_t>& stream = c->map->stream;
    size_t size = stream.size(), step = s->options.chunk_size;
    for (size_t at = 0, index = 0; at < size; at += step, index++) {
        client_send(s, c, PACKET_MAP_CHUNK, &stream[at], at + step < size ? step : size - at);
        // Real servers put the challenge between the first pieces of the map.
        if (index == 0 && with_challenge)
            client_send(s, c, PACKET_HANDSHAKE_INIT, c->challenge, sizeof(c->challenge));
    }
    if (size == 0 && with_challenge)
        client_send(s, c, PACKET_HANDSHAKE_INIT, c->challenge, sizeof(c->challenge));
}

// The map start with the client's map; the older revision gets the map and the state at
// once, the newer one after saying whether it has the map cached.
static void announce_map(Server* s, Client* c, const MapEncoding* e) {
    c->map = e;
    if (e != s->built.get() && e == s->encoded.get()) {
        bool kept = false;
        for (const auto& in_use : s->encodings_in_use)
            kept = kept || in_use.get() == e;
        if (!kept)
            s->encodings_in_use.push_back(s->encoded);
    }
    PacketMapStart ms{};
    uint32_t size = (uint32_t)e->stream.size();
    ms.map_size = s->options.announce_exact_size ? size : size + size / 2;
    ms.newer = c->info.revision == PROTOCOL_NEWER;
    ms.crc32 = e->crc;
    // The wire form: code page 437 where it has the letters, else 0xFF and UTF-8.
    std::string map_name = discovery_text(s->options.map_name, PACKET_TEXT_MAX);
    snprintf(ms.map_name, sizeof(ms.map_name), "%s", cp437_utf8_to_wire(map_name, PACKET_TEXT_MAX).c_str());
    uint8_t buffer[PACKET_TEXT_MAX + 16];
    client_send(s, c, PACKET_MAP_START, buffer, write_PacketMapStart(&ms, buffer, sizeof(buffer)));
    // The newer revision says first whether it has the map cached.
    c->map_sent = !ms.newer;
    if (!ms.newer) {
        send_chunks(s, c, true);
        match_send_state(s, c);
        terrain_replay(s, c);
    }
}

// Block edits are held for the client until its map is sent; while the edited map is
// encoded the client hears nothing.
static void start_map(Server* s, Client* c) {
    c->map_pending = true;
    const MapEncoding* e = terrain_encoding(s);
    c->map_waiting = e == nullptr;
    if (e)
        announce_map(s, c, e);
}

// The clients that waited get the map just encoded, with the edits made since it was copied.
static void deliver_encoded_map(Server* s) {
    if (!terrain_encoded(s))
        return;
    for (Client& c : s->clients)
        if (c.peer && c.map_waiting) {
            c.map_waiting = false;
            announce_map(s, &c, s->encoded.get());
        }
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
    // Map and handshake replies come before the join, so they can't be held to it; chat and colour
    // pass at any stage too.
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
        return n == 2 && p[0] == c->info.player_id;
    case PACKET_SET_TOOL:
        return n == 2 && p[0] == c->info.player_id && p[1] <= TOOL_GRENADE;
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
        return ends_with_nul(11) && p[0] == c->info.player_id &&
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

// Within the flood limit: counts the message in the client's one-second window. Past the
// limit messages are dropped; a client that keeps on for flood_kick_seconds windows is
// disconnected with a reason.
static bool within_flood_limit(Server* s, Client* c) {
    // Called with s->mutex held. A window closes when the first message after its second arrives,
    // not on a timer. With a limit of 100 and 3 kick windows, two windows over the limit bring
    // flood_windows to 2, and message 101 of the third disconnects the client. A window within the
    // limit sets the run back to 0.
    const double now = wall_seconds(s);
    if (now - c->flood_start >= 1.0) {
        if (c->flood_count > s->options.flood_limit)
            c->flood_windows++;
        else
            c->flood_windows = 0;
        c->flood_start = now;
        c->flood_count = 0;
    }
    c->flood_count++;
    if (c->flood_count <= s->options.flood_limit)
        return true;
    c->info.throttled++;
    // Testing for exactly one past the limit makes this happen once per window instead of for each
    // dropped message.
    if (c->flood_count == s->options.flood_limit + 1 && c->flood_windows + 1 >= s->options.flood_kick_seconds &&
        c->peer) {
        log_warn("Kicking player %u for flooding", (unsigned)c->info.player_id);
        PacketChatMessage reason{};
        reason.player_id = 255;
        reason.chat_type = 2;
        snprintf(reason.text, sizeof(reason.text), "Kicked: flooding");
        uint8_t buffer[64];
        client_send(s, c, PACKET_CHAT_MESSAGE, buffer, write_PacketChatMessage(&reason, buffer, sizeof(buffer)));
        // The later form sends what is queued first; a plain disconnect would discard the reason
        // just written.
        enet_peer_disconnect_later(c->peer, 10);
    }
    return false;
}

// Block edits by a player come from within its reach and spend its blocks.
static constexpr float SERVER_BUILD_REACH = 6, SERVER_DIG_REACH = 5, SERVER_SHOT_REACH = 131;

// From the eye the client aims from (above the position, lower when crouching) to the
// block's middle.
static bool within_reach(Server* s, const Client* c, int32_t x, int32_t y, int32_t z, float reach) {
    const float eye_z = c->pos[2] - ((c->input_keys & PLAYER_KEY_CROUCH) ? 1.05f : 1.1f);
    const float dx = (float)x + 0.5f - c->pos[0], dy = (float)y + 0.5f - c->pos[1];
    const float dz = (float)z + 0.5f - eye_z;
    (void)s;
    return dx * dx + dy * dy + dz * dz <= (reach + 1.5f) * (reach + 1.5f);
}

// An empty cell against another block (or the ground), under the caller's lock: where the
// client's aim puts a block, and each end of a line.
static bool against_a_block(Server* s, int32_t x, int32_t y, int32_t z) {
    if (!terrain_in_map(x, y, z) || map_is_solid(&s->map, x, y, z))
        return false;
    bool touches = z >= 63;
    const int32_t n[6][3] = {{1, 0, 0}, {-1, 0, 0}, {0, 1, 0}, {0, -1, 0}, {0, 0, 1}, {0, 0, -1}};
    for (const auto& d : n)
        touches |= terrain_in_map(x + d[0], y + d[1], z + d[2]) && map_is_solid(&s->map, x + d[0], y + d[1], z + d[2]);
    return touches;
}

// A block is built against another (or the ground) and never into a player's body.
static bool build_site_free(Server* s, int32_t x, int32_t y, int32_t z) {
    std::lock_guard<std::mutex> guard(s->mutex);
    if (!against_a_block(s, x, y, z))
        return false;
    for (const Client& c : s->clients) {
        if (!client_active(c) || !client_in_play(c))
            continue;
        // The body stands from its position (the eye, z down) to the feet 2.25 below it.
        if ((int32_t)std::floor(c.pos[0]) == x && (int32_t)std::floor(c.pos[1]) == y && z >= (int32_t)std::floor(c.pos[2]) &&
            z <= (int32_t)std::floor(c.pos[2] + 2.25f))
            return false;
    }
    return true;
}

static bool block_action_allowed(Server* s, Client* c, const PacketBlockAction& ba) {
    if (!s->options.check_actions)
        return true;
    if (!client_in_play(*c))
        return false;
    switch (ba.action) {
    case 0:
        return c->blocks > 0 && within_reach(s, c, ba.x, ba.y, ba.z, SERVER_BUILD_REACH) &&
               build_site_free(s, ba.x, ba.y, ba.z) && combat_build_allowed(s, c, 1);
    case 1: {
        const float reach = c->tool == TOOL_SPADE ? SERVER_DIG_REACH : SERVER_SHOT_REACH;
        return within_reach(s, c, ba.x, ba.y, ba.z, reach) && combat_block_break_allowed(s, c, ba.x, ba.y, ba.z);
    }
    case 2:
        return within_reach(s, c, ba.x, ba.y, ba.z, SERVER_DIG_REACH) && combat_dig_allowed(s, c);
    default:
        return false;
    }
}

static bool block_line_allowed(Server* s, Client* c, const PacketBlockLine& bl) {
    if (!s->options.check_actions)
        return true;
    BlockPos cells[BLOCK_LINE_MAX];
    int n = block_line(BlockPos{bl.start[0], bl.start[1], bl.start[2]}, BlockPos{bl.end[0], bl.end[1], bl.end[2]},
                       cells);
    if (!client_in_play(*c) || n > c->blocks ||
        !within_reach(s, c, bl.start[0], bl.start[1], bl.start[2], SERVER_BUILD_REACH) ||
        !within_reach(s, c, bl.end[0], bl.end[1], bl.end[2], SERVER_BUILD_REACH))
        return false;
    {
        // Both ends are aimed at as a single block is.
        std::lock_guard<std::mutex> guard(s->mutex);
        if (!against_a_block(s, bl.start[0], bl.start[1], bl.start[2]) ||
            !against_a_block(s, bl.end[0], bl.end[1], bl.end[2]))
            return false;
    }
    return combat_build_allowed(s, c, n);
}

// Test aid, under the mutex: the last messages and a count by id.
static void record(Server* s, const Client* c, uint8_t id, const uint8_t* p, size_t n) {
    const size_t keep = s->options.record_messages > 0 ? (size_t)s->options.record_messages : 0;
    if (keep == 0)
        return;
    s->message_counts[id]++;
    if (s->messages.size() >= keep)
        s->messages.pop_front();
    s->messages.push_back(ServerMessage{client_index(s, c), id, std::vector<uint8_t>(p, p + n), server_seconds(s)});
}

static void receive(Server* s, Client* c, const uint8_t* data, size_t length) {
    if (length < 1)
        return;
    uint8_t id = data[0];
    const uint8_t* p = data + 1;
    size_t n = length - 1;
    {
        std::lock_guard<std::mutex> guard(s->mutex);
        if (!within_flood_limit(s, c))
            return;
        record(s, c, id, p, n);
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
                client_send(s, c, PACKET_HANDSHAKE_INIT, c->challenge, sizeof(c->challenge));
            else
                send_chunks(s, c, true);
            match_send_state(s, c);
            terrain_replay(s, c);
        }
        break;
    case PACKET_HANDSHAKE_RETURN: {
        std::lock_guard<std::mutex> guard(s->mutex);
        c->info.handshake_ok = true;
        client_send(s, c, PACKET_VERSION_GET, nullptr, 0);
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
        client_send(s, c, PACKET_EXT_INFO, buffer, write_PacketExtInfo(&ext, buffer, sizeof(buffer)));
        break;
    }
    case PACKET_EXT_INFO: {
        std::lock_guard<std::mutex> guard(s->mutex);
        c->info.ext_info_received = true;
        break;
    }
    case PACKET_EXISTING_PLAYER: {
        PacketExistingPlayer ep;
        if (read_PacketExistingPlayer(p, n, &ep) && names_join(s, c, p + 11, n - 12, ep.name)) {
            match_join(s, c, &ep);
            std::lock_guard<std::mutex> guard(s->mutex);
            c->info.joined = true;
        }
        break;
    }
    case PACKET_POSITION_DATA: {
        PacketPositionData pd;
        if (read_PacketPositionData(p, n, &pd))
            match_report_position(s, c, pd.pos);
        break;
    }
    case PACKET_ORIENTATION_DATA: {
        PacketOrientationData od;
        // A facing that is no number would reach every other client in the world updates.
        if (read_PacketOrientationData(p, n, &od) && std::isfinite(od.orientation[0]) &&
            std::isfinite(od.orientation[1]) && std::isfinite(od.orientation[2]))
            locked([&] { memcpy(c->orientation, od.orientation, sizeof(c->orientation)); });
        break;
    }
    case PACKET_INPUT_DATA:
        locked([&] { c->input_keys = p[1]; });
        // As every client does: the jump bit asks for one jump.
        client_body(s, c)->jump = (p[1] & PLAYER_KEY_JUMP) ? 1 : 0;
        clients_relay(s, c, id, p, n);
        break;
    case PACKET_SET_TOOL:
        locked([&] { c->tool = p[1]; });
        clients_relay(s, c, id, p, n);
        break;
    case PACKET_WEAPON_INPUT:
        c->weapon_input = p[1];
        clients_relay(s, c, id, p, n);
        break;
    case PACKET_WEAPON_RELOAD: {
        PacketWeaponReload r;
        if (read_PacketWeaponReload(p, n, &r))
            combat_reload(s, c, r);
        break;
    }
    case PACKET_SET_COLOR: {
        PacketSetColor sc;
        if (read_PacketSetColor(p, n, &sc)) {
            locked([&] {
                c->color[0] = sc.red;
                c->color[1] = sc.green;
                c->color[2] = sc.blue;
            });
            sc.player_id = c->info.player_id;
            clients_relay(s, c, id, buffer, write_PacketSetColor(&sc, buffer, sizeof(buffer)));
        }
        break;
    }
    case PACKET_GRENADE: {
        PacketGrenade g;
        if (read_PacketGrenade(p, n, &g))
            combat_client_grenade(s, c, g);
        break;
    }
    case PACKET_HIT: {
        PacketHit hit;
        if (read_PacketHit(p, n, &hit))
            combat_hit(s, c, hit);
        break;
    }
    case PACKET_CHANGE_TEAM:
    case PACKET_CHANGE_WEAPON: {
        // As real servers do: the player dies for the change and spawns again with it.
        match_change(s, c, id == PACKET_CHANGE_TEAM, p[1]);
        break;
    }
    case PACKET_BLOCK_ACTION: {
        PacketBlockAction ba;
        if (!read_PacketBlockAction(p, n, &ba))
            break;
        if (block_action_allowed(s, c, ba))
            terrain_edit(s, c, ba);
        else
            refusal_note(s, c, "block edit");
        break;
    }
    case PACKET_BLOCK_LINE: {
        PacketBlockLine bl;
        if (!read_PacketBlockLine(p, n, &bl) || !terrain_in_map(bl.start[0], bl.start[1], bl.start[2]) ||
            !terrain_in_map(bl.end[0], bl.end[1], bl.end[2]))
            break;
        if (block_line_allowed(s, c, bl))
            terrain_edit_line(s, c, bl);
        else
            refusal_note(s, c, "block line");
        break;
    }
    case PACKET_CHAT_MESSAGE:
        chat_receive(s, c, p, n);
        break;
    default:
        break;
    }
}

static void send_world_update(Server* s) {
    // Entries are placed by player id, 32 of them whoever is present. They are zeroed first, so a
    // player who left doesn't linger at an old position.
    PacketWorldUpdate& wu = s->world_update;
    wu.count = 32;
    memset(wu.entries, 0, sizeof(wu.entries[0]) * 32);
    for (Client& c : s->clients) {
        if (!client_active(c) || c.info.player_id >= 32)
            continue;
        PacketWorldUpdateEntry* e = &wu.entries[c.info.player_id];
        memcpy(e->pos, c.pos, sizeof(e->pos));
        memcpy(e->orientation, c.orientation, sizeof(e->orientation));
    }
    uint8_t* buffer = s->world_update_bytes;
    size_t n = write_PacketWorldUpdate(&wu, false, buffer, sizeof(s->world_update_bytes));
    for (Client& c : s->clients)
        if (c.peer && c.info.joined)
            client_send(s, &c, PACKET_WORLD_UPDATE, buffer, n);
}

// The queue is swapped out under the lock and worked through without it, so other threads can go
// on queueing while messages are sent. Commands run in the order queued; a negative client means
// every connected one.
static void run_commands(Server* s) {
    std::vector<ServerCommand> commands;
    {
        std::lock_guard<std::mutex> guard(s->mutex);
        commands.swap(s->commands);
    }
    for (ServerCommand& cmd : commands) {
        // Here reason carries the victim's player id. The client field isn't looked at, so the
        // victim dies on the server even if only one client is sent the message.
        if (cmd.kind == ServerCommand::KILL) {
            std::lock_guard<std::mutex> guard(s->mutex);
            for (Client& c : s->clients)
                if (c.info.joined && c.info.player_id == cmd.reason)
                    c.alive = false;
            continue;
        }
        for (int i = 0; i < (int)s->clients.size(); i++) {
            Client* c = &s->clients[(size_t)i];
            if (!c->peer || (cmd.client >= 0 && cmd.client != i))
                continue;
            if (cmd.kind == ServerCommand::SEND)
                client_send_raw(s, c, cmd.message.data(), cmd.message.size());
            else if (cmd.kind == ServerCommand::KICK)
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
    if (s->options.connections_per_address > 0) {
        int from_address = 0;
        for (const Client& other : s->clients)
            from_address += other.peer && other.peer->address.host == peer->address.host;
        if (from_address >= s->options.connections_per_address) {
            enet_peer_disconnect(peer, 2);
            return;
        }
    }
    // A full server: a bot makes room for the person.
    Client* c = nullptr;
    for (int pass = 0; pass < 2 && !c; pass++) {
        for (Client& slot : s->clients)
            if (!slot.peer && !slot.bot && !slot.info.connected) {
                c = &slot;
                break;
            }
        if (!c && (pass > 0 || !bots_make_room(s)))
            break;
    }
    if (!c) {
        enet_peer_disconnect(peer, 4);
        return;
    }
    {
        // server_player reads these from other threads.
        std::lock_guard<std::mutex> guard(s->mutex);
        memset(&c->info, 0, sizeof(c->info));
        c->info.connected = true;
        c->info.revision = data;
        c->info.player_id = (uint8_t)client_index(s, c);
        c->info.map_cached = -1;
        c->peer = peer;
        c->team = TEAM_SPECTATOR;
        c->state_sent = false;
        c->alive = false;
    }
    rules_reset(s, c);
    c->connected_at = wall_seconds(s);
    c->kicked = false;
    c->map = nullptr;
    c->map_waiting = false;
    c->map_pending = false;
    uint32_t r = (uint32_t)s->random();
    memcpy(c->challenge, &r, sizeof(c->challenge));
    peer->data = c;
    start_map(s, c);
}

// Peers that hold a slot without joining are let go.
static void disconnect_idle(Server* s) {
    const double now = wall_seconds(s);
    for (Client& c : s->clients) {
        // A client answers the map offer at once; a person may then read the team and gun
        // menus for a while before joining.
        const bool answered = c.info.map_cached >= 0;
        const double limit = answered ? s->options.join_menu_seconds : s->options.join_seconds;
        if (!c.peer || c.kicked || c.info.joined || now - c.connected_at < limit)
            continue;
        log_info("Disconnecting client %i: no %s within %.0f s", client_index(s, &c), answered ? "join" : "answer", limit);
        PacketChatMessage reason{};
        reason.player_id = 255;
        reason.chat_type = 2;
        snprintf(reason.text, sizeof(reason.text), "Kicked: no join");
        uint8_t buffer[64];
        client_send(s, &c, PACKET_CHAT_MESSAGE, buffer, write_PacketChatMessage(&reason, buffer, sizeof(buffer)));
        enet_peer_disconnect_later(c.peer, 10);
        c.kicked = true;
    }
}

static void run_tick(Server* s) {
    s->tick_time += SERVER_TICK;
    s->now = s->tick_time;
    s->ticks++;
    if (s->bots_tick)
        s->bots_tick(s);
    match_tick(s);
    combat_tick(s);
}

void server_service(Server* s, int timeout_ms) {
    // Movement and hit tests on this thread read the served map.
    map_query_use(&s->map);
    run_commands(s);
    ENetEvent event;
    int wait = s->options.step_per_service ? 0 : timeout_ms;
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
                c->map = nullptr;
                c->map_waiting = c->map_pending = false;
                client_body(s, c)->connected = 0;
                refusals_report(s, c);
                if (joined) {
                    match_drop_intel(s, c);
                    const uint8_t left[1] = {c->info.player_id};
                    clients_broadcast(s, PACKET_PLAYER_LEFT, left, sizeof(left));
                }
            }
            break;
        default:
            break;
        }
    }
    deliver_encoded_map(s);
    disconnect_idle(s);
    terrain_journal_trim(s);
    // Fixed steps up to the clock (a few at most, so a stall does not snowball), or exactly
    // one when the match runs faster than real time.
    if (s->paused.load()) {
        s->tick_time = s->options.step_per_service ? s->tick_time : wall_seconds(s);
    } else if (s->options.step_per_service) {
        run_tick(s);
    } else {
        const double wall = wall_seconds(s);
        for (int i = 0; i < 6 && s->tick_time + SERVER_TICK <= wall; i++)
            run_tick(s);
        if (s->tick_time + SERVER_TICK <= wall)
            s->tick_time = wall - SERVER_TICK; // skipped, not made up
        s->now = s->now > wall ? s->now : wall;
    }
    double now = server_seconds(s);
    if (now - s->last_world_update >= s->options.world_update_seconds) {
        s->last_world_update = now;
        send_world_update(s);
    }
    enet_host_flush(s->host);
    map_query_use(nullptr);
}

void server_start(Server* s) {
    // The exchange makes a second start do nothing instead of replacing a running thread.
    if (s->running.exchange(true))
        return;
    s->thread = std::thread([s] {
        while (s->running.load())
            server_service(s, 2);
    });
}

// Returns once the current round has ended. It does nothing if the server isn't running, and
// mustn't be called on the service thread, which can't join itself.
void server_stop(Server* s) {
    if (!s->running.exchange(false))
        return;
    if (s->thread.joinable())
        s->thread.join();
}

// Takes effect in the next round. Only the ticks stop; commands, messages and world updates go on.
void server_pause(Server* s, bool paused) {
    s->paused.store(paused);
}

// Copies the message and leaves the sending to the next run_commands, since an ENet host may be
// used by only one thread at a time. The bytes go out as given, id included.
void server_send_raw(Server* s, int client, const uint8_t* message, size_t length) {
    std::lock_guard<std::mutex> guard(s->mutex);
    s->commands.push_back(ServerCommand{ServerCommand::SEND, client, 0, std::vector<uint8_t>(message, message + length)});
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
    s->commands.push_back(ServerCommand{ServerCommand::KICK, client, reason, {}});
}

void server_send_map(Server* s, int client) {
    std::lock_guard<std::mutex> guard(s->mutex);
    s->commands.push_back(ServerCommand{ServerCommand::MAP, client, 0, {}});
}

// One scripted message, encoded now and sent by the service thread.
template <class T>
static void send_encoded(Server* s, int client, uint8_t id, const T& m,
                         size_t (*write)(const T*, uint8_t*, size_t)) {
    // A writer that returns 0 has produced nothing, and nothing is queued.
    uint8_t buffer[PACKET_TEXT_MAX + 32];
    size_t n = write(&m, buffer, sizeof(buffer));
    if (n > 0)
        server_send(s, client, id, buffer, n);
}

// The victim is marked dead by the service thread, in order with the message, like every
// other change of a client's state: the service thread reads that state without the lock.
void server_send_event(Server* s, int client, const PacketKillAction& m) {
    {
        // This block ends before send_encoded, which locks the same mutex again through
        // server_send_raw.
        std::lock_guard<std::mutex> guard(s->mutex);
        s->commands.push_back(ServerCommand{ServerCommand::KILL, client, m.player_id, {}});
    }
    send_encoded(s, client, PACKET_KILL_ACTION, m, write_PacketKillAction);
}

// Makes one overload per packet type; ##T picks the writer from the type's name, so the two names
// have to match.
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
    return std::vector<ServerMessage>(s->messages.begin(), s->messages.end());
}

int server_count(Server* s, uint8_t id) {
    std::lock_guard<std::mutex> guard(s->mutex);
    return s->message_counts[id];
}

ServerClientInfo server_client(Server* s, int client) {
    std::lock_guard<std::mutex> guard(s->mutex);
    // An index out of range gives an empty record, not an error.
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
    out.score = c.score;
    out.bot = c.bot != nullptr;
    out.blocks = c.blocks;
    out.grenades = c.grenades;
    out.ammo_clip = c.ammo_clip;
    out.ammo_reserve = c.ammo_reserve;
    return out;
}

bool server_map_solid(Server* s, int x, int y, int z) {
    std::lock_guard<std::mutex> guard(s->mutex);
    // The bounds test comes first and keeps map_is_solid from being asked about a cell outside the
    // map.
    return terrain_in_map(x, y, z) && map_is_solid(&s->map, x, y, z);
}

int server_connection_attempts(Server* s) {
    std::lock_guard<std::mutex> guard(s->mutex);
    return s->attempts;
}

int server_port(const Server* s) {
    return s->options.port;
}

const std::vector<uint8_t>& server_map_vxl(const Server* s) {
    return s->built->vxl;
}

const std::vector<uint8_t>& server_map_stream(const Server* s) {
    return s->built->stream;
}

uint32_t server_map_crc(const Server* s) {
    return s->built->crc;
}

// Encodes the map as it stands now, edits included, in pieces of up to 65536 bytes until a read
// returns 0. Only the n bytes read are appended, as a piece may be short. The lock is held
// throughout, so the service thread waits wherever it needs it.
std::vector<uint8_t> server_map_now(Server* s) {
    std::lock_guard<std::mutex> guard(s->mutex);
    std::vector<uint8_t> out, piece(65536);
    MapStream stream;
    map_stream_create(&stream, &s->map, (uint32_t)piece.size());
    uint32_t n;
    while ((n = map_stream_read(&stream, piece.data())) > 0)
        out.insert(out.end(), piece.begin(), piece.begin() + n);
    map_stream_free(&stream);
    return out;
}

ServerBotStats server_bot_stats(Server* s) {
    return bots_stats(s);
}
