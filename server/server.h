// Loopback game server: serves one generated or loaded map to local clients over ENet on
// 127.0.0.1, creates and spawns the player of every join, relays inputs, tools, colours,
// positions and orientations between clients, applies and echoes block edits, deals the
// damage of hits and grenade blasts with kills and respawns, echoes chat, and can be
// scripted by tests to send any game event. A Server is driven by one thread (server_service, or the thread that
// server_start runs); the scripting and record functions may be called from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct ServerOptions {
    int port = 32887;
    bool accept_older = true;     // false: the older revision is refused with reason 3
    uint32_t seed = 1;            // map generator seed when no file is given
    const char* vxl_path = nullptr;
    const char* map_name = "kestrava";
    uint8_t gamemode = 0;         // 0 flag mode, 1 territory mode (four territories)
    uint32_t chunk_size = 8192;   // map stream bytes per map chunk message
    int max_clients = 8;
    bool announce_exact_size = false; // else the map start announces an estimate, as real servers do
    double world_update_seconds = 0.1; // between world updates; 0 sends one every service round
    uint8_t respawn_seconds = 5;  // from a kill by a hit or a blast to the new spawn
    int cap_limit = 10;           // flag mode: captures that win a round
    int territories = 4;          // territory mode: how many (1 to 16)
    // Maps played in turn, each after a won round ("seed:N" generated, else a VXL file),
    // the served map counting as the first; empty: a won round goes on on the same map.
    std::vector<std::string> rotation;
    // Refuse positions faster than the physics allows, hits out of reach or through walls
    // and block actions out of reach or without blocks, correcting the client. Off only
    // for tests that move their player about by hand.
    bool check_actions = true;
    int bots = 0;                 // computer players kept in the match (room allowing)
    float bot_skill = 0.5f;       // 0 slow and wild, 1 quick and exact
    // Every service round advances the match by one fixed step of 1/60 s instead of
    // following the clock: tests run matches faster than real time.
    bool step_per_service = false;
    // Messages a client may send in one second before it is throttled; kicked after
    // flood_kick_seconds such seconds.
    int flood_limit = 1000;
    int flood_kick_seconds = 3;
    // A peer that has not answered the map offer join_seconds after connecting, or not
    // joined join_menu_seconds after it, is disconnected; one address
    // holds at most this many connections (the next is refused with "Connection limit").
    double join_seconds = 10;
    double join_menu_seconds = 120; // to join once the map offer is answered
    int connections_per_address = 4;
    // Test aid: the last record_messages messages received are kept with their payloads
    // (server_messages) and every message is counted by id (server_count). 0, as in
    // kestrava-server: nothing is kept.
    int record_messages = 0;
    // Being found: "HELLO" and "HELLOLAN" on the game port, and the browser's documents.
    const char* server_name = "Kestrava local server"; // in lists and LAN replies
    bool lan = false;             // the game port and HTTP listen on every interface, not only 127.0.0.1
    int http_port = 0;            // 0: no HTTP; else /serverlist.json, /kst/version/ and /kst/news/
    const char* news_dir = "png/news"; // the pictures of the news tiles
    std::vector<std::string> listed; // other servers ("vsk://...") the list names
};

// One message received from a client (payload without the id byte).
struct ServerMessage {
    int client;      // slot of the sending client
    uint8_t id;
    std::vector<uint8_t> payload;
    double time;     // seconds since the server started
};

// What the server saw of one client.
struct ServerClientInfo {
    bool connected;
    uint32_t revision;        // connect data
    uint8_t player_id;
    bool handshake_ok;        // answered the challenge byte for byte
    bool version_received;
    bool ext_info_received;
    int map_cached;           // -1 none received, else the byte sent
    bool joined;
    int malformed;            // messages that broke the documented layouts
    int out_of_order;         // well-formed messages a strict server refuses at that moment
    int refused;              // implausible actions refused (and corrected)
    int throttled;            // messages dropped over the flood limit
};

// What the server knows of a client's player (map space, as on the wire).
struct ServerPlayer {
    bool joined;
    bool alive;
    int8_t team;
    uint8_t weapon;
    uint8_t tool;
    uint8_t input_keys;
    uint8_t color[3]; // red, green, blue
    char name[20];
    float pos[3];
    float orientation[3];
    int health;       // 0..100
    int32_t score;
    bool bot;
    uint8_t blocks;
    uint8_t grenades;
    uint8_t ammo_clip;
    uint8_t ammo_reserve;
};

struct Server;

// What the bots' planning did so far.
struct ServerBotStats {
    int searches;       // path searches run
    int failed;         // searches that found no way
    int cells_expanded; // over all searches
    int goals_given_up; // stuck, drowned or unreachable
};

// Builds (or loads) the map and listens on 127.0.0.1. Null when the map file cannot be read
// or the port cannot be bound.
Server* server_create(const ServerOptions* options);
void server_destroy(Server* server);

// Runs one service round, waiting up to timeout_ms for the first event.
void server_service(Server* server, int timeout_ms);
// Runs server_service on a thread of its own until server_stop.
void server_start(Server* server);
void server_stop(Server* server);
// While paused, service rounds handle the network but the match does not move on.
void server_pause(Server* server, bool paused);

// Scripting, executed by the service thread in order. A client of -1 means every client.
// The raw form sends the bytes as they are (id byte first), malformed or not.
void server_send_raw(Server* server, int client, const uint8_t* message, size_t length);
void server_send(Server* server, int client, uint8_t id, const void* payload, size_t length);
void server_kick(Server* server, int client, uint32_t reason);
// Sends the map again (map start, chunks, state), as on a map change.
void server_send_map(Server* server, int client);

// Scripted game events, encoded by the codec (map-space values, as on the wire). A kill
// also marks the victim dead for the server's world updates.
struct PacketKillAction;
struct PacketChatMessage;
struct PacketBlockAction;
struct PacketBlockLine;
struct PacketIntelPickup;
struct PacketIntelDrop;
struct PacketIntelCapture;
struct PacketTerritoryCapture;
struct PacketProgressBar;
struct PacketMoveObject;
struct PacketSetHp;
struct PacketGrenade;
struct PacketWeaponReload;
struct PacketRestock;
struct PacketFogColor;
struct PacketPlayerLeft;
void server_send_event(Server* server, int client, const PacketKillAction& m);
void server_send_event(Server* server, int client, const PacketChatMessage& m);
void server_send_event(Server* server, int client, const PacketBlockAction& m);
void server_send_event(Server* server, int client, const PacketBlockLine& m);
void server_send_event(Server* server, int client, const PacketIntelPickup& m);
void server_send_event(Server* server, int client, const PacketIntelDrop& m);
void server_send_event(Server* server, int client, const PacketIntelCapture& m);
void server_send_event(Server* server, int client, const PacketTerritoryCapture& m);
void server_send_event(Server* server, int client, const PacketProgressBar& m);
void server_send_event(Server* server, int client, const PacketMoveObject& m);
void server_send_event(Server* server, int client, const PacketSetHp& m);
void server_send_event(Server* server, int client, const PacketGrenade& m);
void server_send_event(Server* server, int client, const PacketWeaponReload& m);
void server_send_event(Server* server, int client, const PacketRestock& m);
void server_send_event(Server* server, int client, const PacketFogColor& m);
void server_send_event(Server* server, int client, const PacketPlayerLeft& m);

// Copies of the records. The messages are the last record_messages received (none when
// the option is 0); the count is of every message with the id since the server started.
std::vector<ServerMessage> server_messages(Server* server);
int server_count(Server* server, uint8_t id);
ServerClientInfo server_client(Server* server, int client);
ServerPlayer server_player(Server* server, int client);
int server_connection_attempts(Server* server);
int server_port(const Server* server);
// Whether a block of the server's map (map space) is solid now: block edits of the clients
// change it.
bool server_map_solid(Server* server, int x, int y, int z);
// The map as built or loaded: VXL bytes, its compressed stream and its CRC-32.
const std::vector<uint8_t>& server_map_vxl(const Server* server);
const std::vector<uint8_t>& server_map_stream(const Server* server);
uint32_t server_map_crc(const Server* server);
// The served map as it is now (block edits included), as VXL bytes.
std::vector<uint8_t> server_map_now(Server* server);
ServerBotStats server_bot_stats(Server* server);
