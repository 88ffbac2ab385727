// The loopback server's own records and what every part of it uses: the lookups of clients
// and bodies, and the reliable sends. The parts build on this one after another, each calling
// only those before it: the served map (terrain), combat, the match, the bots, being found
// (discovery, http), and on top the connections and the dispatch of messages (server.cpp).
// A part that must hear of something a later one decides is told through a hook on Server
// that the later part installs. Everything here runs on the service thread; fields that
// test threads read through the record functions change under Server::mutex.
#pragma once

#include <algorithm>

#include <enet/enet.h>

#include <atomic>
#include <chrono>
#include <deque>
#include <memory>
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

// Actions at most one per interval on average, with a burst for reports that bunch up on
// the way. Zeroed, it starts full.
struct RateBucket {
    double tokens;
    double time;
    bool used;
    bool take(double now, double interval, double burst) {
        tokens = !used ? burst : std::min(burst, tokens + (now - time) / interval);
        used = true;
        time = now;
        if (tokens < 1)
            return false;
        tokens -= 1;
        return true;
    }
};

// What chat.cpp keeps of a client: its chat rate and mutes, when it may change team or
// weapon again, and its refusals counted by kind.
struct ClientRefusal {
    const char* kind;
    int count;
};
struct ClientRules {
    double chat_tokens, chat_time, muted_until, last_mute;
    int mutes;
    double team_change_at, weapon_change_at;
    ClientRefusal refusals[12];
};

// The map as sent to joining clients: VXL bytes, the compressed stream, its CRC-32, and the
// block edits (counted by Server::edit_serial) it includes.
struct MapEncoding {
    std::vector<uint8_t> vxl;
    std::vector<uint8_t> stream;
    uint32_t crc = 0;
    uint64_t serial = 0;
};

struct Client {
    ENetPeer* peer;     // null for a bot
    Bot* bot;           // the bot playing this slot, or null
    ServerClientInfo info;
    uint8_t challenge[4];
    bool map_sent;
    char name[PACKET_NAME_SIZE]; // as on the wire: code page 437, or 0xFF and UTF-8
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
    // The gun's reload under way (from reload_start, server seconds), and the weapon input
    // bits last sent (bit 0 fire): shots come out of the clip only while firing.
    bool reloading;
    double reload_start;
    uint8_t weapon_input;
    // Rounds in all at the last step, and when a spawn or a restock last raised them.
    int rounds;
    double refilled_at;
    double restock_at;    // the base restocks again from then
    double position_time; // the last position report taken
    // Blocks the player may still move, horizontally and vertically, refilled from budget_time.
    float move_budget;
    float fall_budget;
    double budget_time;
    // Messages in the current one-second window, and the windows spent over the limit.
    double flood_start;
    int flood_count;
    int flood_windows;
    // What a player does at a tool's pace: the gun's shots (with the hits left of the shot in
    // progress, a shotgun's pellets), blocks broken, dug and built.
    RateBucket shots;
    double shot_time;
    int shot_hits_left;
    RateBucket breaks, digs, builds;
    ClientRules rules;
    double connected_at;  // wall seconds
    bool kicked;          // disconnecting: not kicked again
    // The map a joining client is given, and whether it waits for the edited map to be
    // encoded (then nothing is broadcast to it) or for its map to be sent (block edits are
    // then held for it and replayed after the map).
    const MapEncoding* map;
    bool map_waiting;
    bool map_pending;
};

// Whether the client may act in the match: alive, in a team (spectators only watch).
inline bool client_in_play(const Client& c) {
    return c.alive && c.team != TEAM_SPECTATOR;
}

// Waits for its map: block edits broadcast meanwhile are journaled for it.
inline bool client_owed_edits(const Client& c) {
    return c.peer && (c.map_waiting || c.map_pending);
}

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
    // A round won with a map rotation: the next map loads then (server seconds; 0 none).
    double next_map_at;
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
    // The map as built, the newest encoding of the edited map, and the encodings clients
    // are still being given.
    std::shared_ptr<const MapEncoding> built;
    std::shared_ptr<const MapEncoding> encoded;
    std::vector<std::shared_ptr<const MapEncoding>> encodings_in_use;
    struct TerrainEncoder* encoder = nullptr; // terrain.cpp: encodes off the service thread
    bool encoding = false;                    // a copy of the map is being encoded
    // Block edit messages broadcast so far, and those since journal_base that clients
    // still waiting for their map are owed.
    uint64_t edit_serial = 0;
    uint64_t journal_base = 0;
    std::deque<std::vector<uint8_t>> journal;
    std::vector<Client> clients;
    std::vector<Player> bodies;    // game space, one per slot, moved by the core physics
    MatchState match{};
    std::vector<Bot*> bots;        // every bot, playing or waiting for a slot
    BotWorld* bot_world = nullptr;
    // Installed by the bots: their walking grid follows block changes; one step of theirs
    // runs before every fixed step of the match.
    void (*changed_columns)(Server* s, int32_t x, int32_t y) = nullptr;
    void (*bots_tick)(Server* s) = nullptr;
    // Installed above combat: a killed player's intel falls (the match); a hurt player, if a
    // bot, turns on what hurt it (the bots).
    void (*player_killed)(Server* s, Client* victim) = nullptr;
    void (*player_hurt)(Server* s, Client* victim, const Client* attacker) = nullptr;
    // Installed by the bots: the match loaded another map (their grid is built anew).
    void (*map_loaded)(Server* s) = nullptr;
    size_t rotation_at = 0; // the rotation's entry being played
    double now = 0;                // server seconds
    double tick_time = 0;          // of the last fixed step
    uint64_t ticks = 0;
    std::mutex mutex; // guards commands, messages, the client infos and attempts
    std::vector<ServerCommand> commands;
    std::deque<ServerMessage> messages; // test aid, at most options.record_messages
    int message_counts[256] = {};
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
// The body the core physics moves for the client's slot.
Player* client_body(Server* s, const Client* c);
// Gives the server count empty slots, each with its empty body.
void server_make_slots(Server* s, size_t count);

// Reliable sends on channel 0; broadcast reaches every connected client (block edits are
// journaled instead for those whose map is not yet sent, and a client waiting for the map to
// be encoded hears nothing), relay every client that has the match state except the sender.
void client_send_raw(Server* s, Client* c, const uint8_t* message, size_t length);
void client_send(Server* s, Client* c, uint8_t id, const void* payload, size_t length);
void clients_broadcast(Server* s, uint8_t id, const uint8_t* payload, size_t length);
void clients_relay(Server* s, const Client* from, uint8_t id, const uint8_t* payload, size_t length);
