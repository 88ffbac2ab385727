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
    enum Kind { SEND, KICK, MAP, KILL } kind;
    int client;
    uint32_t reason; // KICK: the disconnect reason; KILL: the victim's player id
    std::vector<uint8_t> message; // id byte first
};

struct Bot;
struct BotWorld;

struct Client {
    ENetPeer* peer;     // null for a bot
    Bot* bot;           // the bot playing this slot, or null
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
    int32_t score;
    // What the server counts of the player's supplies (a bot lives by them).
    uint8_t blocks;
    uint8_t grenades;
    uint8_t ammo_clip;
    uint8_t ammo_reserve;
    double restock_at;    // the base restocks again from then
    double position_time; // the last position report taken
    // Messages in the current one-second window, and the windows spent over the limit.
    double flood_start;
    int flood_count;
    int flood_windows;
};

// In the match: a connected client that has joined, or a bot.
inline bool client_active(const Client& c) {
    return (c.peer || c.bot) && c.info.joined;
}

// The match's objectives, map space as on the wire.
struct MatchState {
    // Flag mode: team t's base and intel; the intel's carrier slot or -1.
    float base[2][3];
    float intel_home[2][3];
    float intel[2][3];
    int carrier[2];
    int score[2];
    int cap_limit;
    // Territory mode.
    int territory_count;
    float territory[GAME_TERRITORIES_MAX][3];
    int8_t owner[GAME_TERRITORIES_MAX];         // 2 neutral
    int8_t start_owner[GAME_TERRITORIES_MAX];
    int8_t capturing[GAME_TERRITORIES_MAX];     // the team gaining it, -1 none
    int8_t rate[GAME_TERRITORIES_MAX];          // as last sent
    float progress[GAME_TERRITORIES_MAX];       // 0..1 towards capturing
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
    bool map_edited = false; // since vxl and stream were encoded
    std::vector<Client> clients;
    std::vector<Player> bodies;    // game space, one per slot, moved by the core physics
    MatchState match{};
    std::vector<Bot*> bots;        // every bot, playing or waiting for a slot
    BotWorld* bot_world = nullptr;
    // Installed by the bots: their walking grid follows block changes; one step of theirs
    // runs before every fixed step of the match.
    void (*changed_columns)(Server* s, int32_t x, int32_t y) = nullptr;
    void (*bots_tick)(Server* s) = nullptr;
    double now = 0;                // server seconds
    double tick_time = 0;          // of the last fixed step
    uint64_t ticks = 0;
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
    std::atomic<bool> paused{false};
    ServerHttp* http = nullptr;
};

constexpr double SERVER_TICK = 1.0 / 60;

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

// The match: objectives placed at creation, its state message, spawns, joins and leaves,
// and one fixed step (movement, objectives, restock, timers).
void match_init(Server* s);
void match_send_state(Server* s, Client* c);
void match_spawn(Server* s, Client* c);
void match_join(Server* s, Client* c, const PacketExistingPlayer* ep);
// A carried intel falls where its carrier is (death, leaving, a team change).
void match_drop_intel(Server* s, Client* c);
// The player dies for a team or weapon change and spawns again with it.
void match_change(Server* s, Client* c, bool team, uint8_t code);
// A position report: taken when the physics allows it, else answered with the server's.
void match_report_position(Server* s, Client* c, const float pos[3]);
void match_tick(Server* s);
Player* client_body(Server* s, const Client* c);
// The counters a spawn or a restock gives.
void match_refill(Client* c);

// Combat: hit reports, grenades and blasts.
void combat_hit(Server* s, Client* c, const PacketHit& hit);
void combat_grenade(Server* s, Client* c, const PacketGrenade& g);
void combat_run_blasts(Server* s, double now);
// Damage by weapon, blast or fall; a kill tells everyone and makes a respawn due. The damage
// type is that of PacketSetHp (1 a weapon).
void combat_damage(Server* s, Client* victim, const Client* attacker, int damage, uint8_t kill_type,
                   uint8_t damage_type, const float source[3]);
// Damage of one hit by the weapon on the body part (0..4).
int combat_hit_damage(uint8_t weapon, uint8_t part);
// Whether the shooter could have hit the victim: within the weapon's (or the spade's)
// reach and with no block between eye and body.
bool combat_hit_plausible(Server* s, const Client* shooter, const Client* victim, uint8_t part);

// The served map: built or loaded at creation, edited by the clients' block actions.
bool terrain_build(Server* s);
// The map as it is now into vxl, stream and crc, when blocks changed since: a joining
// client gets the map the others play on.
void terrain_encode(Server* s);
bool terrain_in_map(int32_t x, int32_t y, int32_t z);
// Top solid block of a column (map z), 63 when the column is empty.
int terrain_column_top(const VoxelMap* map, int x, int y);
// The centre of a column at its top block (map space).
void terrain_place(const VoxelMap* map, int x, int y, float out[3]);
// A column whose top is dry land (above the water) with no higher neighbour, searched
// outwards from (x, y) within radius and the x range [x_min, x_max]. False if none.
bool terrain_find_dry(const VoxelMap* map, int x, int y, int radius, int x_min, int x_max, int out[2]);
bool terrain_block_action(Server* s, const Client* c, const PacketBlockAction& ba);
// Blocks placed.
int terrain_block_line(Server* s, const Client* c, const PacketBlockLine& bl);
// A player's edit applied, counted against its blocks and sent to everyone.
void terrain_edit(Server* s, Client* c, const PacketBlockAction& ba);
void terrain_edit_line(Server* s, Client* c, const PacketBlockLine& bl);
// Blocks of the column changed (the bots' walking grid follows).
void terrain_changed(Server* s, int32_t x, int32_t y);
// Where something dropped at pos comes to rest: the top of the first solid block below it.
void terrain_ground_below(const VoxelMap* map, const float pos[3], float out[3]);

// Being found: "HELLO" and "HELLOLAN" answered on the game port through ENet's intercept
// (discovery.cpp), and the server list, version and news over HTTP (http.cpp).
void discovery_install(Server* s);
void discovery_remove(Server* s);
// The "HELLOLAN" answer: name, game_mode, map, players_current, players_max as JSON.
std::string discovery_describe(Server* s);
// Players in the match (bots included); any thread.
int discovery_players(Server* s);
// False when the port cannot be bound.
bool http_start(Server* s);
void http_stop(Server* s);
