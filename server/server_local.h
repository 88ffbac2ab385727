// The loopback server's own records and the calls its parts make to each other: the
// connections and the relay (server.cpp), the match (match.cpp), combat (combat.cpp) and
// the served map with its block edits (terrain.cpp). Everything here runs on the service
// thread; fields that test threads read through the record functions change under
// Server::mutex.
#pragma once

#include <enet/enet.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "server.h"
#include "core/packets.h"
#include "game/player.h"
#include "world/map.h"

struct ServerCommand {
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

struct ServerHttp; // http.cpp

struct Server {
    ServerOptions options;
    ENetHost* host = nullptr;
    VoxelMap map{};
    std::vector<uint8_t> vxl;
    std::vector<uint8_t> stream;
    uint32_t crc = 0;
    std::vector<Client> clients;
    std::mutex mutex; // guards commands, messages, the client infos and attempts
    std::vector<ServerCommand> commands;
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
    ServerHttp* http = nullptr;
};

double server_seconds(const Server* s);
int client_index(const Server* s, const Client* c);
// The joined player with this id, or null.
Client* server_find_player(Server* s, uint8_t id);

// Reliable sends on channel 0; broadcast reaches every connected client, relay every client
// that has the match state except the sender.
void client_send_raw(Server* s, Client* c, const uint8_t* message, size_t length);
void client_send(Server* s, Client* c, uint8_t id, const void* payload, size_t length);
void clients_broadcast(Server* s, uint8_t id, const uint8_t* payload, size_t length);
void clients_relay(Server* s, const Client* from, uint8_t id, const uint8_t* payload, size_t length);

// The match: its state message, spawns, joins and the timers that come due.
void match_send_state(Server* s, Client* c);
void match_spawn(Server* s, Client* c);
void match_join(Server* s, Client* c, const PacketExistingPlayer* ep);
void match_run_timers(Server* s);

// Combat: hit reports, grenades and blasts.
void combat_hit(Server* s, Client* c, const PacketHit& hit);
void combat_grenade(Server* s, Client* c, const PacketGrenade& g);
void combat_run_blasts(Server* s, double now);

// The served map: built or loaded at creation, edited by the clients' block actions.
bool terrain_build(Server* s);
bool terrain_in_map(int32_t x, int32_t y, int32_t z);
// Top solid block of a column (map z), 63 when the column is empty.
int terrain_column_top(const VoxelMap* map, int x, int y);
// The centre of a column at its top block (map space).
void terrain_place(const VoxelMap* map, int x, int y, float out[3]);
bool terrain_block_action(Server* s, const Client* c, const PacketBlockAction& ba);
void terrain_block_line(Server* s, const Client* c, const PacketBlockLine& bl);

// Being found: "HELLO" and "HELLOLAN" answered on the game port through ENet's intercept
// (discovery.cpp), and the server list, version and news over HTTP (http.cpp).
void discovery_install(Server* s);
void discovery_remove(Server* s);
// The "HELLOLAN" answer: name, game_mode, map, players_current, players_max as JSON.
std::string discovery_describe(Server* s);
// Players who joined; any thread.
int discovery_players(Server* s);
// False when the port cannot be bound.
bool http_start(Server* s);
void http_stop(Server* s);
