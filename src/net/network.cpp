/*
 * Connects to a game server over ENet, passes incoming messages to handlers by their id and sends
 * out changes in the local player. start_attempt prepares a join, network_connect_poll moves it
 * from phase to phase, and network_update then services the connection on each call. They share
 * server_peer, network_connected and the attempt record, whose phase tells handle_disconnect a
 * refused join from a lost match. network_init has to come first: it fills the handler table and
 * creates the host that a join needs.
 */
#include "net/network.h"

#include <enet/enet.h>

#include <atomic>
#include <chrono>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <thread>

#include "game/game_state.h"
#include "core/log.h"
#include "net/handlers.h"
#include "net/map_download.h"
#include "net/recorder.h"
#include "net/replay.h"
#include "core/packets.h"
#include "game/player.h"
#include "game/weapon.h"

NetworkHooks network_hooks;
NetworkHandler network_handlers[256];
NetworkStats network_stats[NETWORK_STATS_SIZE];
bool network_connected = false;
bool network_logged_in = false;
int network_revision = 0;
bool network_offline = false;
char disconnect_reason[NETWORK_REASON_SIZE];

static ENetHost* client_host = nullptr;
static ENetPeer* server_peer = nullptr;
// network_time() at the start of the second now being counted in network_stats[0].
static float stats_time = 0.0f;
// When the server was last heard from (a message, or the transport's answer to its own
// keep-alive pings, which a live server gives every half second even with nothing to say),
// for telling a silent server from a quiet one.
static std::chrono::steady_clock::time_point last_heard_time;
static uint32_t last_transport_receive = 0; // ENet's time stamp of it
// The silence test's result as of the last network_update, kept so that only a change is logged
// and network_disconnect knows whether to wait for an answer.
static bool interrupted = false;

// What was last sent about the local player, so only changes go out (game space).
struct NetworkLastSent {
    uint8_t input_keys;
    uint8_t tool;
    float pos[3];
    // When pos last went out, not when it was last compared; orientation_time works the same way
    // for the view direction.
    float pos_time;
    float orientation[3];
    float orientation_time;
};
static NetworkLastSent last_sent;

struct NetworkReason {
    uint32_t data;
    const char* text;
};

static const NetworkReason reason_table[] = {
    {1, "Banned"},
    {2, "Connection limit"},
    {3, "Wrong protocol"},
    {4, "Server full"},
    {5, "Server shutdown"},
    {10, "Kicked"},
    {20, "Invalid name"},
};

// Codes outside the table give "Unknown", and so does 0, the code of a disconnect without a
// reason.
const char* network_reason_text(uint32_t data) {
    for (const NetworkReason& r : reason_table)
        if (r.data == data)
            return r.text;
    return "Unknown";
}

// Counts from the first call, which keeps the value small enough for a float to hold fine steps.
static float monotonic_time() {
    static const auto start = std::chrono::steady_clock::now();
    return std::chrono::duration<float>(std::chrono::steady_clock::now() - start).count();
}

// The statistics, the send intervals and the replay all read this clock, so a time hook shifts
// them together.
float network_time() {
    return network_hooks.time ? network_hooks.time() : monotonic_time();
}

static void show_center_message(const char* text, float seconds, uint32_t color) {
    if (network_hooks.center_message)
        network_hooks.center_message(text, seconds, color);
}

// Puts the id byte in front of the payload and queues the message as reliable on channel 0.
// Without a connection the message is dropped silently, so callers need no check of their own.
void network_send(int id, const void* payload, size_t length) {
    if (!network_connected || !server_peer)
        return;
    ENetPacket* packet = enet_packet_create(nullptr, length + 1, ENET_PACKET_FLAG_RELIABLE);
    if (!packet)
        log_alloc_failed();
    packet->data[0] = (uint8_t)id;
    if (length)
        memcpy(packet->data + 1, payload, length);
    // ENet owns the packet once it is queued; only after a failed send is it still ours to
    // destroy.
    if (enet_peer_send(server_peer, 0, packet) < 0) {
        enet_packet_destroy(packet);
        return;
    }
    // Counts the id byte too, as the received figure does.
    network_stats[0].sent += (uint32_t)(length + 1);
}

static void handle_handshake_init(const uint8_t* data, size_t length) {
    // The challenge goes back byte for byte, whatever its length.
    network_send(PACKET_HANDSHAKE_RETURN, data, length);
}

static void handle_version_get(const uint8_t* data, size_t length) {
    PacketVersionSend version;
    packets_version_self(&version);
    uint8_t buffer[4 + PACKET_TEXT_MAX];
    size_t n = write_PacketVersionSend(&version, buffer, sizeof(buffer));
    network_send(PACKET_VERSION_SEND, buffer, n);
}

static void handle_ext_info(const uint8_t* data, size_t length) {
    PacketExtInfo ext;
    if (!read_PacketExtInfo(data, length, &ext))
        return;
    if (ext.count == 0) {
        log_info("Server does not support extensions");
    } else {
        log_info("Server supports the following extensions:");
        for (int i = 0; i < ext.count; i++) {
            if (ext.entries[i].id >= 0xC0)
                log_info("Extension 0x%02X of version %i (which is packetless)",
                         ext.entries[i].id, ext.entries[i].version);
            else
                log_info("Extension 0x%02X of version %i", ext.entries[i].id,
                         ext.entries[i].version);
        }
    }
    // network_send would drop the answer without a connection, so it is not even built.
    if (network_connected) {
        PacketExtInfo own;
        packets_ext_info_self(&own);
        uint8_t buffer[1 + 2 * 255];
        size_t n = write_PacketExtInfo(&own, buffer, sizeof(buffer));
        network_send(PACKET_EXT_INFO, buffer, n);
    }
}

static void handle_map_start(const uint8_t* data, size_t length) {
    map_download_start(data, length);
}

static void handle_map_chunk(const uint8_t* data, size_t length) {
    map_download_chunk(data, length);
}

// The entries set here come after handlers_install and so win over any it made for the same ids.
// An id left null is logged as invalid by network_dispatch.
static void fill_handlers() {
    memset(network_handlers, 0, sizeof(network_handlers));
    handlers_install(network_handlers);
    network_handlers[PACKET_MAP_START] = handle_map_start;
    network_handlers[PACKET_MAP_CHUNK] = handle_map_chunk;
    network_handlers[PACKET_HANDSHAKE_INIT] = handle_handshake_init;
    network_handlers[PACKET_VERSION_GET] = handle_version_get;
    network_handlers[PACKET_EXT_INFO] = handle_ext_info;
}

// Bound at once to a local port of the system's choice, so that the port is taken from the
// moment the host exists.
static ENetHost* new_host() {
    ENetAddress any;
    any.host = ENET_HOST_ANY;
    any.port = 0;
    // One peer, one channel and no bandwidth limits: the client talks to a single server, on
    // channel 0.
    ENetHost* host = enet_host_create(&any, 1, 1, 0, 0);
    if (!host) {
        log_error("Could not create the network host");
        return nullptr;
    }
    // Both ends must use the same compression, or neither can read the other's packets.
    enet_host_compress_with_range_coder(host);
    return host;
}

static bool create_host() {
    client_host = new_host();
    return client_host != nullptr;
}

// Every attempt gets a host of its own, on a new local port. While a peer is connecting,
// ENet accepts anything addressed to its slot without checking the session, so a refusal
// of the previous attempt that a server resends late would otherwise end this one. The
// new host is bound before the old one lets its port go, so it can never get that port.
static bool renew_host() {
    if (server_peer)
        network_disconnect();
    ENetHost* host = new_host();
    // On failure the old host is kept, because begin_revision refuses to start without a
    // client_host.
    if (!host)
        return false;
    if (client_host)
        enet_host_destroy(client_host);
    client_host = host;
    return true;
}

// May be called again: the table and the weapon callbacks are set anew and an existing host is
// kept. In offline mode it succeeds without a host, and a later join then fails in begin_revision.
bool network_init() {
    fill_handlers();
    weapon_send = network_send;
    weapon_connected = [] { return network_connected; };
    if (client_host || network_offline)
        return true;
    // Remembers a successful start of ENet, so a retry after a failed create_host does not
    // initialise it twice.
    static bool enet_ready = false;
    if (!enet_ready) {
        if (enet_initialize() != 0) {
            log_error("Could not initialise the network transport");
            return false;
        }
        enet_ready = true;
    }
    return create_host();
}

// host must hold NETWORK_HOST_LENGTH + 1 bytes. A name that is too long is refused rather than
// cut, since a cut name could be another server's.
static bool copy_host(char* host, const char* begin, size_t length) {
    if (length > NETWORK_HOST_LENGTH)
        return false;
    memcpy(host, begin, length);
    host[length] = 0;
    return true;
}

static bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

static bool is_letter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// A typed address without the scheme: an IPv4 literal, a name with a dot whose last label is
// not all digits, or any name with a port. Everything else ("ctf", "2.1", "v0.1.5") is a
// search word.
static bool parse_bare_address(const char* text, char* host, int* port) {
    while (*text == ' ' || *text == '\t')
        text++;
    size_t length = strlen(text);
    while (length > 0 && (text[length - 1] == ' ' || text[length - 1] == '\t'))
        length--;
    const char* end = text + length;
    const char* colon = (const char*)memchr(text, ':', length);
    const char* host_end = colon ? colon : end;
    unsigned long port_value = NETWORK_DEFAULT_PORT;
    if (colon) {
        size_t digits = (size_t)(end - colon - 1);
        // At most five digits keep port_value at 99999 or below, so it cannot overflow before the
        // range check.
        if (digits < 1 || digits > 5)
            return false;
        port_value = 0;
        for (const char* c = colon + 1; c < end; c++) {
            if (!is_digit(*c))
                return false;
            port_value = port_value * 10 + (unsigned long)(*c - '0');
        }
        if (port_value < 1 || port_value > 65535)
            return false;
    }
    if (host_end == text)
        return false;
    int labels = 0, numeric_labels = 0;
    bool last_has_letter = false, octets_fit = true;
    // The <= lets the loop see the empty label after a trailing dot, so "a.b." is refused just
    // like "a..b". After the last label, label lies past host_end and the loop ends.
    for (const char* label = text; label <= host_end; labels++) {
        const char* dot = label;
        while (dot < host_end && *dot != '.')
            dot++;
        if (dot == label || *label == '-')
            return false;
        bool letter = false, numeric = true;
        for (const char* c = label; c < dot; c++) {
            if (!is_digit(*c) && !is_letter(*c) && *c != '-')
                return false;
            letter |= is_letter(*c);
            numeric &= is_digit(*c);
        }
        if (numeric) {
            numeric_labels++;
            // The length is tested first, so strtoul sees three digits at most; it stops by itself
            // at the dot, colon or blank that follows.
            octets_fit &= dot - label <= 3 && strtoul(label, nullptr, 10) <= 255;
        }
        last_has_letter = letter;
        label = dot + 1;
    }
    // "2.1" has two numeric labels, so it is neither. "v0.1.5" has a label with a letter, but not
    // the last one. "ctf" is a single label and needs a port: "ctf:5000" passes as a name.
    bool ipv4 = labels == 4 && numeric_labels == 4 && octets_fit;
    bool name = numeric_labels < labels && (labels > 1 ? last_has_letter : colon != nullptr);
    if (!ipv4 && !name)
        return false;
    *port = (int)port_value;
    return copy_host(host, text, (size_t)(host_end - text));
}

// The scheme may stand anywhere in the text; what comes before it is ignored. After a false return
// neither output is to be used, as port may already have been written.
bool network_parse_address(const char* text, char* host, int* port) {
    if (!text)
        return false;
    const char* address = strstr(text, "vsk://");
    if (!address)
        return parse_bare_address(text, host, port);
    address += 6;
    const char* colon = strchr(address, ':');
    size_t host_length = colon ? (size_t)(colon - address) : strlen(address);
    // Dotted: a host as written; otherwise a server number.
    bool named = memchr(address, '.', host_length) != nullptr;
    unsigned long port_value = NETWORK_DEFAULT_PORT;
    if (colon) {
        // Parsing stops at the first character that is not a digit, so text after the port does no
        // harm.
        port_value = strtoul(colon + 1, nullptr, 10);
        // A port that does not fit 16 bits would silently become another one.
        if (port_value > 65535)
            return false;
    }
    *port = (int)port_value;
    if (named)
        return copy_host(host, address, host_length);
    // Leading digits only: a sign or a value beyond 32 bits must not wrap around into
    // some other address.
    uint64_t number = 0;
    // Testing after every digit keeps number within ten times the 32-bit range, far from
    // overflowing its 64 bits.
    for (const char* c = address; is_digit(*c); c++) {
        number = number * 10 + (uint64_t)(*c - '0');
        if (number > UINT32_MAX)
            return false;
    }
    // The lowest byte becomes the first octet: 0x04030201 gives the octets 1, 2, 3 and 4.
    uint32_t v = (uint32_t)number;
    snprintf(host, NETWORK_HOST_LENGTH + 1, "%i.%i.%i.%i", (int)(v & 0xFF), (int)((v >> 8) & 0xFF),
             (int)((v >> 16) & 0xFF), (int)(v >> 24));
    return true;
}

static void handle_disconnect(uint32_t data);

// Runs for every revision tried, before its first event is serviced, so that nothing carries over
// from an earlier connection.
static void reset_connection_state() {
    network_logged_in = false;
    memset(network_stats, 0, sizeof(network_stats));
    memset(disconnect_reason, 0, sizeof(disconnect_reason));
    memset(&last_sent, 0, sizeof(last_sent));
    // The join request already names the gun as the held tool, so only another tool needs a
    // message.
    last_sent.tool = TOOL_GUN;
    weapon_input_sent = 0;
    stats_time = network_time();
    last_heard_time = std::chrono::steady_clock::now();
    last_transport_receive = 0;
    interrupted = false;
}

// ENet's stamp comes from a clock of its own, so it is only compared for change; the moment itself
// is taken from steady_clock.
static void note_heard() {
    if (server_peer && server_peer->lastReceiveTime != last_transport_receive) {
        last_transport_receive = server_peer->lastReceiveTime;
        last_heard_time = std::chrono::steady_clock::now();
    }
}

// Seconds since anything came from the server, as of the last service.
static double silence_seconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - last_heard_time).count();
}

// The flag can outlast the connection it was set for, hence the test of network_connected.
bool network_interrupted() {
    return network_connected && interrupted;
}

// A name lookup runs on a thread of its own and hands its answer back through this record,
// which it shares with the join; a cancelled join drops its share and so the answer.
struct NameLookup {
    char host[NETWORK_HOST_LENGTH + 1];
    std::atomic<int> state{0}; // 0 running, 1 found, 2 not found
    uint32_t address = 0;      // written before state
};

// The join in progress: one revision after the other, each through the phases below.
enum ConnectPhase {
    PHASE_IDLE,
    PHASE_RESOLVING,
    PHASE_WAITING,   // for the connect event
    PHASE_VERIFYING, // connected; a refusal comes within the first second
};

struct ConnectAttempt {
    ConnectPhase phase = PHASE_IDLE;
    char host[NETWORK_HOST_LENGTH + 1] = {};
    int port = 0;
    ENetAddress address = {};
    int revisions[2] = {};
    int revision_count = 0;
    int next_revision = 0;
    std::chrono::steady_clock::time_point phase_start;
    // The reason of a refusal, "Wrong protocol" only if no other refusal said more.
    char refusal[NETWORK_REASON_SIZE] = {};
    // Set by handle_disconnect in the middle of network_update; network_connect_poll acts on it
    // afterwards.
    bool lost = false; // a disconnect during the phase
    std::shared_ptr<NameLookup> lookup;
};
static ConnectAttempt attempt;

char network_connect_error[NETWORK_ERROR_SIZE];
static char connect_target[NETWORK_HOST_LENGTH + 16];

const char* network_connect_target() {
    return connect_target;
}

bool network_connect_pending() {
    return attempt.phase != PHASE_IDLE;
}

// Blocks until the system's resolver answers, which is why it runs on the lookup thread.
static bool default_resolve(const char* host, uint32_t* address) {
    ENetAddress a;
    if (enet_address_set_host(&a, host) != 0)
        return false;
    *address = a.host;
    return true;
}

// Forgets the peer at once: enet_peer_reset neither tells the server nor raises a disconnect
// event.
static void drop_peer() {
    recorder_stop("Connection failed");
    if (server_peer)
        enet_peer_reset(server_peer);
    server_peer = nullptr;
    network_connected = false;
    network_logged_in = false;
}

// Starts the attempt with the next revision; false when none is left or it cannot start.
static bool begin_revision() {
    if (attempt.next_revision >= attempt.revision_count)
        return false;
    // Used up before anything can fail, so the next call moves on to the other revision instead of
    // repeating this one.
    int revision = attempt.revisions[attempt.next_revision++];
    network_revision = revision;
    if (!client_host || !renew_host())
        return false;
    // The revision travels as the data of ENet's connect request.
    server_peer = enet_host_connect(client_host, &attempt.address, 1, (enet_uint32)revision);
    reset_connection_state();
    if (!server_peer)
        return false;
    // Sends the request now instead of at the next poll.
    enet_host_flush(client_host);
    attempt.phase = PHASE_WAITING;
    attempt.lost = false;
    attempt.phase_start = std::chrono::steady_clock::now();
    return true;
}

// The first reason is stored, and a later one replaces it unless it is "Wrong protocol". "Wrong
// protocol" followed by "Server full" ends as "Server full", and so does the reverse order.
static void note_refusal(const char* reason) {
    if (!attempt.refusal[0] || strcmp(reason, network_reason_text(3)) != 0)
        snprintf(attempt.refusal, sizeof(attempt.refusal), "%s", reason);
}

// A noted refusal takes precedence over why, which only describes a join that got no reason from
// the server.
static NetworkConnectState connect_failed(const char* why) {
    attempt.phase = PHASE_IDLE;
    attempt.lookup.reset();
    drop_peer();
    snprintf(network_connect_error, sizeof(network_connect_error), "Could not connect to %s: %s", connect_target,
             attempt.refusal[0] ? attempt.refusal : why);
    log_error("%s", network_connect_error);
    show_center_message(network_connect_error, 10.0f, 0xFF);
    return NETWORK_CONNECT_FAILED;
}

// This revision did not make it: the next one, or the end.
static NetworkConnectState next_revision_or_fail() {
    // Must come before begin_revision: with server_peer still set, renew_host would call
    // network_disconnect, and that would cancel this very attempt.
    drop_peer();
    if (begin_revision())
        return NETWORK_CONNECT_PENDING;
    return connect_failed("no answer");
}

static void start_attempt(const char* host, int port, const int* revisions, int count) {
    // Ends a join in progress. server_peer is null after that, so the test below only finds an
    // established connection, which is left with a proper goodbye.
    network_connect_cancel();
    if (server_peer)
        network_disconnect();
    log_info("Connecting to %s at port %i", host, port);
    attempt = ConnectAttempt{};
    snprintf(attempt.host, sizeof(attempt.host), "%s", host);
    attempt.port = port;
    for (int i = 0; i < count && i < 2; i++)
        attempt.revisions[attempt.revision_count++] = revisions[i];
    snprintf(connect_target, sizeof(connect_target), "vsk://%s:%i", host, port);
    network_connect_error[0] = 0;
    attempt.address.port = (enet_uint16)port;
    attempt.phase_start = std::chrono::steady_clock::now();
    // Dotted numbers need no name lookup; names may take the resolver seconds.
    if (enet_address_set_host_ip(&attempt.address, host) == 0) {
        // connect_failed reports the error and leaves the phase idle. The next poll then returns
        // NETWORK_CONNECT_IDLE, which connect_blocking takes as a failure.
        if (!begin_revision())
            connect_failed("the network is not available");
        return;
    }
    auto lookup = std::make_shared<NameLookup>();
    snprintf(lookup->host, sizeof(lookup->host), "%s", host);
    // The hook is read here, on the calling thread, and handed to the lookup thread as a plain
    // function pointer.
    bool (*resolve)(const char*, uint32_t*) = network_hooks.resolve ? network_hooks.resolve : default_resolve;
    attempt.lookup = lookup;
    attempt.phase = PHASE_RESOLVING;
    // The thread holds its own share of lookup and never touches attempt, so it may finish after
    // the join is cancelled or replaced.
    std::thread([lookup, resolve] {
        uint32_t address = 0;
        bool found = resolve(lookup->host, &address);
        lookup->address = address;
        // Stored last: a poll that sees a state other than 0 also sees the address written before
        // it.
        lookup->state = found ? 1 : 2;
    }).detach();
}

// The order of the attempts: the newer revision is tried only after the older one was refused or
// went unanswered.
static const int BOTH_REVISIONS[2] = {PROTOCOL_OLDER, PROTOCOL_NEWER};

// False only for text that is not an address. A join that fails to start still returns true and
// leaves its reason in network_connect_error.
bool network_connect_start(const char* text) {
    char host[NETWORK_HOST_LENGTH + 1];
    int port;
    if (!network_parse_address(text, host, &port))
        return false;
    start_attempt(host, port, BOTH_REVISIONS, 2);
    return true;
}

void network_connect_cancel() {
    if (attempt.phase == PHASE_IDLE)
        return;
    log_info("Connecting to %s cancelled", connect_target);
    // No polite goodbye: a server that never answered would keep us waiting for one.
    if (server_peer)
        enet_peer_disconnect_now(server_peer, 0);
    server_peer = nullptr;
    network_connected = false;
    network_logged_in = false;
    attempt = ConnectAttempt{};
}

// One step of the join, without waiting, to be called until it stops returning pending. Connected
// and failed are each reported once; later calls return idle.
NetworkConnectState network_connect_poll() {
    using namespace std::chrono;
    const auto now = steady_clock::now();
    switch (attempt.phase) {
    case PHASE_IDLE:
        return NETWORK_CONNECT_IDLE;
    case PHASE_RESOLVING: {
        // Loaded once, so that both tests below judge the same value while the lookup thread may
        // be writing.
        int state = attempt.lookup->state.load();
        if (state == 0)
            return NETWORK_CONNECT_PENDING;
        attempt.address.host = attempt.lookup->address;
        attempt.lookup.reset();
        if (state == 2)
            return connect_failed("unknown host");
        if (!begin_revision())
            return connect_failed("the network is not available");
        return NETWORK_CONNECT_PENDING;
    }
    case PHASE_WAITING: {
        ENetEvent event;
        while (server_peer && enet_host_service(client_host, &event, 0) > 0) {
            if (event.type == ENET_EVENT_TYPE_RECEIVE) {
                enet_packet_destroy(event.packet);
            } else if (event.type == ENET_EVENT_TYPE_DISCONNECT) {
                // Refused before the connection was verified: the reason, not "no answer".
                handle_disconnect(event.data);
                return next_revision_or_fail();
            } else if (event.type == ENET_EVENT_TYPE_CONNECT) {
                // Set before the connection is verified, so that network_update services it and
                // network_send lets the handshake answers out.
                network_connected = true;
                last_heard_time = now;
                attempt.phase = PHASE_VERIFYING;
                attempt.phase_start = now;
                return NETWORK_CONNECT_PENDING;
            }
        }
        // Each revision gets 2.5 s, so a server that never answers costs about 5 s when both are
        // tried.
        if (now - attempt.phase_start < milliseconds(2500))
            return NETWORK_CONNECT_PENDING;
        log_warn("No response from %s at port %i", attempt.host, attempt.port);
        return next_revision_or_fail();
    }
    case PHASE_VERIFYING:
        // A server that rejects the client (with "Wrong protocol", say) disconnects at once.
        if (!attempt.lost)
            network_update();
        // Tested after network_update, which may just have handled the disconnect that sets it.
        if (attempt.lost)
            return next_revision_or_fail();
        if (network_hooks.connect_waiting)
            network_hooks.connect_waiting();
        if (now - attempt.phase_start < seconds(1))
            return NETWORK_CONNECT_PENDING;
        // Makes the phase idle, so from here on handle_disconnect treats a disconnect as the end
        // of a match and calls the hook.
        attempt = ConnectAttempt{};
        return NETWORK_CONNECT_CONNECTED;
    }
    return NETWORK_CONNECT_IDLE;
}

static bool connect_blocking() {
    for (;;) {
        NetworkConnectState state = network_connect_poll();
        if (state == NETWORK_CONNECT_CONNECTED)
            return true;
        if (state != NETWORK_CONNECT_PENDING)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

// Tries the given revision only, with no fallback to the other, and blocks until the join is
// decided. start_attempt copies the revision, so the pointer to the parameter does not outlive the
// call.
bool network_connect_to(const char* host, int port, int revision) {
    if (!host || strlen(host) > NETWORK_HOST_LENGTH)
        return false;
    start_attempt(host, port, &revision, 1);
    return connect_blocking();
}

bool network_connect(const char* text) {
    return network_connect_start(text) && connect_blocking();
}

// Blocks while it waits for the server to confirm the goodbye, except during a join or on an
// interrupted connection.
void network_disconnect() {
    recorder_stop("Left the server");
    if (attempt.phase != PHASE_IDLE) {
        network_connect_cancel();
        return;
    }
    // Cleared before the wait below, so nothing more is sent while the goodbye is under way.
    network_connected = false;
    network_logged_in = false;
    if (!server_peer || !client_host)
        return;
    // A server that has stopped answering would not acknowledge a goodbye either.
    if (interrupted) {
        enet_peer_disconnect_now(server_peer, 0);
        server_peer = nullptr;
        return;
    }
    enet_peer_disconnect(server_peer, 0);
    ENetEvent event;
    while (true) {
        // Waits up to 3 s for each event. Messages still arriving are thrown away; a timeout or an
        // error resets the peer without the server's confirmation.
        int result = enet_host_service(client_host, &event, 3000);
        if (result <= 0) {
            enet_peer_reset(server_peer);
            break;
        }
        if (event.type == ENET_EVENT_TYPE_RECEIVE)
            enet_packet_destroy(event.packet);
        else if (event.type == ENET_EVENT_TYPE_DISCONNECT)
            break;
    }
    server_peer = nullptr;
}

// Entry 0 counts the current second and entry 1 holds the one before. A longer gap between calls
// still shifts the history by one entry only, because stats_time jumps to now.
static void advance_stats() {
    float now = network_time();
    if (now - stats_time < 1.0f)
        return;
    memmove(&network_stats[1], &network_stats[0], sizeof(NetworkStats) * (NETWORK_STATS_SIZE - 1));
    network_stats[0].sent = 0;
    network_stats[0].received = 0;
    network_stats[0].ping = server_peer ? server_peer->roundTripTime : 0;
    stats_time = now;
}

// Needs no connection. The handler gets the payload without the id byte, so its length may be 0;
// an empty message has no id and is ignored.
void network_dispatch(const uint8_t* data, size_t length) {
    network_stats[0].received += (uint32_t)length;
    if (length < 1)
        return;
    uint8_t id = data[0];
    NetworkHandler handler = network_handlers[id];
    if (handler) {
        log_debug("Packet id %i", id);
        handler(data + 1, length - 1);
    } else {
        log_error("Invalid packet id %i, length: %i", id, (int)(length - 1));
    }
}

static void dispatch(const ENetPacket* packet) {
    last_heard_time = std::chrono::steady_clock::now();
    // Recorded before it is handled, as raw bytes with the id still in front.
    recorder_message(packet->data, packet->dataLength);
    network_dispatch(packet->data, packet->dataLength);
}

static void handle_disconnect(uint32_t data) {
    char reason[NETWORK_REASON_SIZE];
    // A text already in disconnect_reason says more than the numeric code, so it comes first. Code
    // 0 after a long silence is ENet's own timeout; the rest goes through the table.
    if (disconnect_reason[0])
        snprintf(reason, sizeof(reason), "%s", disconnect_reason);
    else if (data == 0 && silence_seconds() >= NETWORK_INTERRUPTED_SECONDS)
        snprintf(reason, sizeof(reason), "Timed out"); // ENet gave up on a silent server
    else
        snprintf(reason, sizeof(reason), "%s", network_reason_text(data));
    log_error("server disconnected! reason: %s", reason);
    recorder_stop(reason);
    network_connected = false;
    network_logged_in = false;
    // ENet has already reset the peer when it reports the disconnect, so only the pointer is
    // dropped. The service loops test it before they go on.
    server_peer = nullptr;
    if (attempt.phase != PHASE_IDLE) {
        // A refusal while joining: the join says it, the caller stays where it is.
        note_refusal(reason);
        attempt.lost = true;
        return;
    }
    if (network_hooks.disconnected)
        network_hooks.disconnected(reason);
    show_center_message(reason, 10.0f, 0xFF);
}

static float distance_squared(const float a[3], const float b[3]) {
    float dx = a[0] - b[0], dy = a[1] - b[1], dz = a[2] - b[2];
    return dx * dx + dy * dy + dz * dz;
}

// Sends only what differs from the last values sent. Spectators and dead players send nothing and
// leave last_sent alone, so changes made meanwhile go out once the player is alive again.
static void send_local_state() {
    const Player* p = &players[local_player_id];
    if (p->team == TEAM_SPECTATOR || !p->alive)
        return;
    uint8_t buffer[32];
    if (p->input_keys != last_sent.input_keys) {
        PacketInputData msg = {local_player_id, p->input_keys};
        network_send(PACKET_INPUT_DATA, buffer, write_PacketInputData(&msg, buffer, sizeof(buffer)));
        last_sent.input_keys = p->input_keys;
    }
    // Only the two lowest bits are compared and sent; a change in the others causes no message.
    uint8_t weapon_input = p->weapon_input & 3;
    if (weapon_input != weapon_input_sent) {
        PacketWeaponInput msg = {local_player_id, weapon_input};
        network_send(PACKET_WEAPON_INPUT, buffer, write_PacketWeaponInput(&msg, buffer, sizeof(buffer)));
        weapon_input_sent = weapon_input;
    }
    if (p->held_tool != last_sent.tool) {
        PacketSetTool msg = {local_player_id, p->held_tool};
        network_send(PACKET_SET_TOOL, buffer, write_PacketSetTool(&msg, buffer, sizeof(buffer)));
        last_sent.tool = p->held_tool;
    }
    float now = network_time();
    // At most one position a second, and only after a move of more than 0.1 units: the limit of
    // 0.01 is a squared distance.
    if (now - last_sent.pos_time > 1.0f && distance_squared(p->pos, last_sent.pos) > 0.01f) {
        PacketPositionData msg;
        packets_position_to_map(p->pos, msg.pos);
        network_send(PACKET_POSITION_DATA, buffer, write_PacketPositionData(&msg, buffer, sizeof(buffer)));
        // Stored in game space, before conversion, so that the next comparison is between like
        // values.
        memcpy(last_sent.pos, p->pos, sizeof(last_sent.pos));
        last_sent.pos_time = now;
    }
    if (now - last_sent.orientation_time > 0.05f) {
        float dot = p->orientation[0] * last_sent.orientation[0] +
                    p->orientation[1] * last_sent.orientation[1] +
                    p->orientation[2] * last_sent.orientation[2];
        // Rounding can push the dot product of unit vectors just past 1.
        dot = fmaxf(-1.0f, fminf(1.0f, dot));
        // About half a degree. After a reset the stored direction is all zeros, which makes the
        // dot product 0 and the angle 90 degrees, so the first orientation goes out.
        if (acosf(dot) > 0.008726389f) {
            PacketOrientationData msg;
            packets_vector_to_map(p->orientation, msg.orientation);
            network_send(PACKET_ORIENTATION_DATA, buffer,
                         write_PacketOrientationData(&msg, buffer, sizeof(buffer)));
            memcpy(last_sent.orientation, p->orientation, sizeof(last_sent.orientation));
            last_sent.orientation_time = now;
        }
    }
}

// Returns 0 only in the call that handles a disconnect event, which also skips the chunk flush;
// otherwise 1, even without a connection. A replay is served first and needs no connection.
int network_update() {
    if (replay_active())
        replay_service(network_time());
    if (network_connected && server_peer) {
        advance_stats();
        ENetEvent event;
        // server_peer is tested again on each round because a handler may have ended the
        // connection. The timeout of 0 takes what has arrived without waiting.
        while (server_peer && enet_host_service(client_host, &event, 0) > 0) {
            switch (event.type) {
            case ENET_EVENT_TYPE_RECEIVE:
                dispatch(event.packet);
                // The data is gone after this, so a handler must copy what it wants to keep, as
                // map_download_chunk does.
                enet_packet_destroy(event.packet);
                break;
            case ENET_EVENT_TYPE_DISCONNECT:
                handle_disconnect(event.data);
                return 0;
            default:
                break;
            }
        }
        // Runs after the incoming messages, so it sends the state they left behind, and before the
        // flush, so the result leaves in this same call.
        if (network_logged_in) {
            send_local_state();
            recorder_local();
        }
        if (server_peer)
            enet_host_flush(client_host);
        // Comes after the service calls and before the silence test, so an answered ping counts
        // even when no message came.
        note_heard();
        bool silent = silence_seconds() >= NETWORK_INTERRUPTED_SECONDS;
        if (silent != interrupted) {
            interrupted = silent;
            if (silent)
                log_warn("Connection interrupted: nothing from the server for %.0f s", NETWORK_INTERRUPTED_SECONDS);
            else
                log_info("Connection back: the server answers again");
        }
    }
    if (network_hooks.chunk_queue_flush)
        network_hooks.chunk_queue_flush();
    return 1;
}
