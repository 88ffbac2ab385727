// The ping thread: times every listed server with "HELLO"/"HI" datagrams on its game port,
// retries lost pings, and finds servers on the local network with a "HELLOLAN" broadcast
// answered by JSON. Results go to the server list (serverlist_ping_result). The thread owns
// its pending table; the main thread hands it requests through ping_queue only.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/channel.h"

// Nanoseconds on ping_now(); a request not sent yet waits for its turn on the ping thread.
constexpr int64_t PING_NOT_SENT = -1;

struct PingRequest {
    uint32_t host;        // IPv4 in network byte order; 0: resolve the identifier's host first
    uint16_t port;        // 0: a control request (clear, rediscover, or wake the thread to stop)
    char identifier[64];  // the server's "vsk://" text
    int64_t time_sent;    // nanoseconds on ping_now(), or PING_NOT_SENT
    int32_t attempts;
};

// Filled by the main thread, emptied by the ping thread; created by ping_init.
extern Channel<PingRequest>& ping_queue;

// Read when the thread broadcasts (tests point discovery at 127.0.0.1 and their own ports).
struct PingOptions {
    char discovery_address[64] = "255.255.255.255";
    int lan_port_first = 32882;
    int lan_port_count = 10;
    float lan_wait_seconds = 8;   // after the broadcast, before an idle thread blocks
    float retry_seconds = 2;
    // "HELLO"s leave at most this many a second, at most send_burst at once, so that a
    // list of thousands does not leave in one burst that drops its own replies.
    int sends_per_second = 200;
    int send_burst = 10;
    double clock_offset_seconds = 0; // added to ping_now() (tests: a client up for weeks)
};
extern PingOptions ping_options;

// The queue and the two sockets (the LAN one may broadcast). False when a socket cannot be
// created; pings and discovery are then off for the run.
bool ping_init();
// Starts the thread (once, after ping_init). It broadcasts "HELLOLAN" at once.
void ping_start();
// Stops and joins the thread, then closes both sockets; safe to call when never started.
void ping_stop();

// Main thread: queues a ping of the server named by a "vsk://" identifier; nothing is sent
// from the caller's thread.
// The ping thread resolves a host name and sends the "HELLO"s, in the order queued.
// False when the identifier does not parse: the server stays listed and unpinged.
bool ping_server(const char* identifier);
// Drops the requests queued and those the thread has not sent yet (a new list replaces them).
void ping_clear();
// Asks the thread to broadcast "HELLOLAN" again.
void ping_discover();

// Nanoseconds since start-up on the monotonic clock every PingRequest is stamped with (any
// thread). A step of the wall clock does not move it.
int64_t ping_now();

// Whether a datagram from a pending server answers its "HELLO": "HI", with or without its
// NUL and whatever follows it.
bool ping_reply_matches(const uint8_t* data, size_t length);
// "vsk://%u:%u" from a host in network byte order read as a 32-bit number, and a port.
void ping_lan_identifier(uint32_t host, uint16_t port, char* out, size_t size);
// A numeric "vsk://" identifier as an IPv4 host in network byte order and a port; false for
// identifiers that do not parse or name their host by name.
bool ping_parse_numeric(const char* identifier, uint32_t* host, uint16_t* port);
