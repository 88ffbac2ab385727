// The one connection to a game server: the ENet client host, address parsing, connecting
// with either protocol revision, the per-frame service that dispatches received messages
// and sends the local player's changed state, and the traffic statistics. Main thread only.
#pragma once

#include <cstddef>
#include <cstdint>

struct PacketStateData;

// Connect data values that select the protocol revision.
constexpr int PROTOCOL_OLDER = 3;
constexpr int PROTOCOL_NEWER = 4;

constexpr int NETWORK_DEFAULT_PORT = 32887;
constexpr int NETWORK_HOST_LENGTH = 35; // host texts longer than this are refused
constexpr int NETWORK_STATS_SIZE = 40;
constexpr int NETWORK_REASON_SIZE = 20;

struct NetworkStats {
    uint32_t sent;     // bytes
    uint32_t received; // bytes
    uint32_t ping;     // milliseconds
};

// Gets the payload after the id byte and its length.
using NetworkHandler = void (*)(const uint8_t* data, size_t length);

// Effects outside networking, set by the client; every one may stay null (nothing happens).
struct NetworkHooks {
    float (*time)();                                              // seconds; defaults to a monotonic clock
    void (*center_message)(const char* text, float seconds, uint32_t color);
    void (*disconnected)(const char* reason);                    // back to the server browser
    void (*chunk_rebuild_all)();                                  // a new map is in place
    void (*chunk_queue_flush)();                                  // end of every network_update
    void (*map_started)();                                        // camera to the selection view
    void (*state_received)(const PacketStateData* state);        // after the match state is applied
    // Between the services of the second after connecting, before the main loop runs again:
    // finished chunk meshes go to the GPU then, not only with the first frame.
    void (*connect_waiting)();
};

extern NetworkHooks network_hooks;
extern NetworkHandler network_handlers[256];
extern NetworkStats network_stats[NETWORK_STATS_SIZE]; // 0 is the current second
extern bool network_connected;
extern bool network_logged_in;
extern char disconnect_reason[NETWORK_REASON_SIZE];

// Initialises ENet, creates the client host (1 peer, 1 channel, range coder; replaced at
// every connection attempt) and fills network_handlers. Returns false when the transport or the host cannot be created. A
// second call only refills the handler table.
bool network_init();

// Parses "vsk://host[:port]" (host dotted or a 32-bit server number whose lowest byte is the
// first part). host needs NETWORK_HOST_LENGTH + 1 bytes.
bool network_parse_address(const char* text, char* host, int* port);

// Connects to a "vsk://" address, trying the older revision first, then the newer.
bool network_connect(const char* text);
// One attempt with one revision, on a client host created for it (a new local port), so
// nothing a server sends to an earlier attempt reaches it. A refusal shows its reason.
bool network_connect_to(const char* host, int port, int revision);

// Once per frame: statistics, received messages, the local player's state. Returns 0 when
// the connection was lost during this call, else 1.
int network_update();

// Sends one message reliably on channel 0; skipped when not connected.
void network_send(int id, const void* payload, size_t length);

// Polite disconnect; waits for the server's acknowledgement up to 3 s per service call.
void network_disconnect();

// The text for a disconnect data value ("Unknown" for values not in the table).
const char* network_reason_text(uint32_t data);

// Seconds through network_hooks.time.
float network_time();
