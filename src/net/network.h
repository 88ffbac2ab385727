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
constexpr int NETWORK_REASON_SIZE = 4 * 16 + 1; // 16 characters of UTF-8
constexpr int NETWORK_ERROR_SIZE = 160;
// Silence after which the connection counts as interrupted.
constexpr double NETWORK_INTERRUPTED_SECONDS = 2.0;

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
    // At every poll of the second after connecting, before the in-game screen draws: finished
    // chunk meshes go to the GPU then, not only with its first frame.
    void (*connect_waiting)();
    // Looks a host name up; runs on a thread of its own. Defaults to ENet's lookup.
    bool (*resolve)(const char* host, uint32_t* address);
};

extern NetworkHooks network_hooks;
extern NetworkHandler network_handlers[256];
extern NetworkStats network_stats[NETWORK_STATS_SIZE]; // 0 is the current second
extern bool network_connected;
extern bool network_logged_in;
extern bool network_offline; // set before network_init: no host, no socket (playback)
extern int network_revision; // connect data of the last attempt: PROTOCOL_OLDER or PROTOCOL_NEWER
extern char disconnect_reason[NETWORK_REASON_SIZE];

// Initialises ENet, creates the client host (1 peer, 1 channel, range coder; replaced at
// every connection attempt) and fills network_handlers. Returns false when the transport or the host cannot be created. A
// second call only refills the handler table.
bool network_init();

// Parses an address into host and port (default 32887); host needs NETWORK_HOST_LENGTH + 1
// bytes. Two forms:
// - "vsk://" anywhere in the text, then host[:port]: a host with a dot is taken as written;
//   without one the leading digits are a 32-bit server number whose lowest byte is the first
//   part of the dotted address (vsk://16777343 is 127.0.0.1).
// - without the scheme, the whole text (spaces around it aside) when it is host[:port] with
//   a port of 1 to 65535 and the host one of: an IPv4 literal (127.0.0.1), a name with a dot
//   whose last label is not all digits (example.lan), or any name when a port is given
//   (localhost:32887). Anything else is no address: "ctf", "2.1", "v0.1.5", "16777343:1".
bool network_parse_address(const char* text, char* host, int* port);

// Joining in the background, so that frames keep coming while a server answers or does not:
// start, then poll once a frame. Both revisions are tried in turn, the older first, each for
// up to 2.5 s; once connected, the first second is watched for a refusal (a server of the
// other revision refuses at once). Names are looked up on a thread.
enum NetworkConnectState {
    NETWORK_CONNECT_IDLE,      // no join going on
    NETWORK_CONNECT_PENDING,
    NETWORK_CONNECT_CONNECTED, // returned once, then idle
    NETWORK_CONNECT_FAILED,    // returned once, then idle; network_connect_error says why
};
// False (nothing changes) when the text is no address; otherwise any join going on is given
// up and this one begins.
bool network_connect_start(const char* text);
// Services the join without waiting.
NetworkConnectState network_connect_poll();
// Gives the join up at once; nothing is shown.
void network_connect_cancel();
bool network_connect_pending();
// "vsk://HOST:PORT" of the join going on, or of the last one.
const char* network_connect_target();
// "Could not connect to vsk://HOST:PORT: no answer" (or the server's reason for refusing)
// after a failed join, also shown as the centred message for 10 s; empty once a join begins.
extern char network_connect_error[NETWORK_ERROR_SIZE];

// The same join, waiting for its end (the command line and tests).
bool network_connect(const char* text);
// One attempt with one revision, waiting for its end. Every attempt gets a client host of its
// own (a new local port), so nothing a server sends to an earlier attempt reaches it.
bool network_connect_to(const char* host, int port, int revision);

// One received message (id byte first) counted and handed to its handler, or logged when no
// handler takes its id. Live messages and recorded ones go through here alike.
void network_dispatch(const uint8_t* data, size_t length);

// Once per frame: statistics, received messages, the local player's state. Returns 0 when
// the connection was lost during this call, else 1. A server that stops answering is
// "Timed out" when the transport gives up on it.
int network_update();

// Connected, but nothing has come from the server for NETWORK_INTERRUPTED_SECONDS.
bool network_interrupted();

// Sends one message reliably on channel 0; skipped when not connected.
void network_send(int id, const void* payload, size_t length);

// Polite disconnect; waits for the server's acknowledgement up to 3 s per service call.
void network_disconnect();

// The text for a disconnect data value ("Unknown" for values not in the table).
const char* network_reason_text(uint32_t data);

// Seconds through network_hooks.time.
float network_time();
