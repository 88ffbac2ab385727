// Our server's handling of what clients send, with peers that stand for clients in every
// stage: two joined players (one a team each), a joined spectator, a peer that answered the
// map offer but has not joined, and one of the older revision that has answered nothing. An
// input is a run of records: a byte naming the peer (0-4) and the message (length, bytes with
// the id first), or naming a run of match steps (5-7, then their count).
//
// The dispatch is file-local to server.cpp, so the harness compiles that file into itself; the
// server library's own copy of it is then never linked.
#include "server.cpp"

#include "fuzz_support.h"

namespace {

constexpr int PEERS = 5;
Server* server;

void deliver(Client* c, const uint8_t* message, size_t length) {
    FuzzBlock copy(message, length);
    receive(server, c, copy.bytes, copy.size);
}

template <typename T>
void deliver_packet(Client* c, uint8_t id, const T& packet, size_t (*write)(const T*, uint8_t*, size_t)) {
    uint8_t bytes[1 + PACKET_PAYLOAD_MAX];
    bytes[0] = id;
    deliver(c, bytes, 1 + write(&packet, bytes + 1, sizeof(bytes) - 1));
}

// As a disconnect leaves the slot, then a new connection in it.
void reconnect(int slot) {
    Client* c = &server->clients[(size_t)slot];
    if (c->peer) {
        const bool joined = c->info.joined;
        c->peer->data = nullptr;
        c->peer = nullptr;
        c->info.connected = c->info.joined = false;
        c->state_sent = false;
        c->map = nullptr;
        c->map_waiting = c->map_pending = false;
        client_body(server, c)->connected = 0;
        if (joined)
            match_drop_intel(server, c);
    }
    ENetPeer* peer = &server->host->peers[slot];
    peer->address.host = 0x0100007F;
    peer->address.port = (enet_uint16)(40000 + slot);
    on_connect(server, peer, slot == 4 ? PROTOCOL_OLDER : PROTOCOL_NEWER);
}

// The join of a newer client: the map offer answered, the challenge returned, the version
// and extensions told, then the player with its team.
void join(int slot, int8_t team) {
    Client* c = &server->clients[(size_t)slot];
    const uint8_t cached[2] = {PACKET_MAP_CACHED, 0};
    deliver(c, cached, sizeof(cached));
    if (team == 2)
        return;
    uint8_t handshake[1 + sizeof(c->challenge)] = {PACKET_HANDSHAKE_RETURN};
    memcpy(handshake + 1, c->challenge, sizeof(c->challenge));
    deliver(c, handshake, sizeof(handshake));
    PacketVersionSend version{};
    packets_version_self(&version);
    deliver_packet(c, PACKET_VERSION_SEND, version, write_PacketVersionSend);
    PacketExistingPlayer ep{};
    ep.player_id = c->info.player_id;
    ep.team = team;
    ep.weapon = (uint8_t)slot % 3;
    ep.tool = TOOL_GUN;
    snprintf(ep.name, sizeof(ep.name), "peer %i", slot);
    deliver_packet(c, PACKET_EXISTING_PLAYER, ep, write_PacketExistingPlayer);
}

void check_server() {
    const MatchState& m = server->match;
    const int slots = (int)server->clients.size();
    for (int t = 0; t < 2; t++) {
        FUZZ_REQUIRE(m.carrier[t] >= -1 && m.carrier[t] < slots);
        FUZZ_REQUIRE(fuzz_finite(m.intel[t], 3) && fuzz_finite(m.base[t], 3));
        FUZZ_REQUIRE(m.score[t] >= 0 && m.score[t] <= 255);
    }
    FUZZ_REQUIRE(m.territory_count >= 0 && m.territory_count <= GAME_TERRITORIES_MAX);
    for (int i = 0; i < slots; i++) {
        const Client& c = server->clients[(size_t)i];
        FUZZ_REQUIRE(fuzz_terminated(c.name, sizeof(c.name)));
        FUZZ_REQUIRE(fuzz_finite(c.pos, 3) && fuzz_finite(c.orientation, 3));
        FUZZ_REQUIRE(c.team == 0 || c.team == 1 || c.team == TEAM_SPECTATOR);
        FUZZ_REQUIRE(c.weapon <= WEAPON_SHOTGUN && c.tool <= TOOL_GRENADE);
        FUZZ_REQUIRE(c.health >= 0 && c.health <= 100);
        FUZZ_REQUIRE(!c.info.joined || c.peer);
        const Player& body = server->bodies[(size_t)i];
        FUZZ_REQUIRE(fuzz_finite(body.pos, 3) && fuzz_finite(body.velocity, 3) && fuzz_finite(body.orientation, 3));
    }
    FUZZ_REQUIRE(server->journal.size() <= 100000);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz_quiet_log();
    static ServerOptions options;
    options.port = 0;
    options.max_clients = 8;
    options.step_per_service = true;
    options.world_update_seconds = 0;
    options.flood_limit = 1 << 30;
    options.connections_per_address = 0;
    options.join_menu_seconds = 1e9;
    options.join_seconds = 1e9;
    server = server_create(&options);
    if (!server)
        abort();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    for (int i = 0; i < PEERS; i++)
        reconnect(i);
    join(0, 0);
    join(1, 1);
    join(2, TEAM_SPECTATOR);
    join(3, 2);
    server_service(server, 0);
    FuzzReader in{data, size};
    while (!in.done()) {
        const uint8_t who = in.byte() % 8;
        if (who >= PEERS) {
            for (int steps = in.byte() % 64 + 1; steps > 0; steps--)
                server_service(server, 0);
            continue;
        }
        const std::string message = in.take(in.length());
        deliver(&server->clients[who], (const uint8_t*)message.data(), message.size());
    }
    server_service(server, 0);
    check_server();
    return 0;
}
