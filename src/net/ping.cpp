/*
 * Times game servers over UDP and discovers servers on the local network from a background thread.
 * The main thread checks an identifier, stamps a request and puts it in ping_queue; the thread
 * files it in its own pending table, matches datagrams to it by sender address and port, and hands
 * the time to serverlist_ping_result. Rows found by broadcast go the same way, as whole entries.
 * ping_init has to come before ping_start, and ping_stop ends the thread before it closes the
 * sockets. Send and arrival times share the wall clock, because the kernel stamps datagrams with
 * it.
 */
#include "net/ping.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <thread>
#include <vector>

#include "core/hashtable.h"
#include "core/log.h"
#include "net/network.h"
#include "net/serverlist.h"

// Never destroyed: the thread may still wait on it while the process ends.
Channel<PingRequest>& ping_queue = *new Channel<PingRequest>;
PingOptions ping_options;

static float ping_arrival(const timespec& stamp);

namespace {

// The receive calls cut a longer datagram to this, so a LAN reply has to fit its JSON into 512
// bytes.
constexpr size_t DATAGRAM_MAX = 512;
constexpr int REPLIES_PER_ROUND = 1024; // a flooding sender cannot hold the thread in one round
// Control words travel in the identifier of a request whose port is 0. Only this one is compared
// in take; the stop word merely wakes a blocked thread.
constexpr const char* CONTROL_DISCOVER = "discover";
constexpr const char* CONTROL_STOP = "stop";

// Atomic: a thread left behind by ping_stop must see them closed.
std::atomic<int> ping_socket{-1};
// Separate from ping_socket, so discovery answers do not mix with the replies that read_replies
// matches against the pending table.
std::atomic<int> lan_socket{-1};
// Stays true once the queue exists: ping_stop empties the queue but does not take it down.
bool queue_ready = false;
// Never destroyed either: a fatal exit during start-up ends the process with it running.
std::thread& ping_thread = *new std::thread;
// Set by the main thread and polled by the ping thread in its loop and around a name look-up.
std::atomic<bool> stopping{false};
// A join has no time limit, so ping_stop watches this flag to bound its wait.
std::atomic<bool> thread_done{false};

// Pending table key: the server address and two zero bytes.
struct PingKey {
    // Network byte order, as in PingRequest; the port below is in host order.
    uint32_t host;
    uint16_t port;
    // Fills what would be padding, so all eight bytes of a key have a defined value.
    uint16_t zero;
};

PingKey key_of(uint32_t host, uint16_t port) {
    return PingKey{host, port, 0};
}

// The host is already in network byte order and is copied as it is; only the port is converted.
sockaddr_in address_of(uint32_t host, uint16_t port) {
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = host;
    a.sin_port = htons(port);
    return a;
}

// The text goes out without its NUL, so "HELLO" is 5 bytes. A failed send is not reported; for a
// "HELLO" the retry timer treats it like a lost datagram.
void send_to(int socket, uint32_t host, uint16_t port, const char* text) {
    sockaddr_in a = address_of(host, port);
    sendto(socket, text, strlen(text), MSG_NOSIGNAL, reinterpret_cast<sockaddr*>(&a), sizeof(a));
}

int make_socket(bool broadcast) {
    // Non-blocking, because one loop serves both sockets: a read with nothing waiting has to
    // return at once or retries would stall.
    int s = socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (s < 0)
        return -1;
    int on = 1;
    if (broadcast && setsockopt(s, SOL_SOCKET, SO_BROADCAST, &on, sizeof(on)) != 0) {
        close(s);
        return -1;
    }
    return s;
}

void put_control(const char* what) {
    // Zeroing leaves the port at 0, which is what marks the request as a control one.
    PingRequest r = {};
    snprintf(r.identifier, sizeof(r.identifier), "%s", what);
    channel_put(&ping_queue, r);
}

// The kernel's time of arrival is taken rather than the moment this thread gets to read the
// datagram, so a busy machine does not lengthen the pings it shows.
ssize_t receive_stamped(int socket, uint8_t* data, size_t size, sockaddr_in* from, float* arrived) {
    iovec io = {data, size};
    // The CMSG macros read this buffer as cmsghdr structures, so it needs their alignment.
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(timespec))];
    msghdr m = {};
    m.msg_name = from;
    m.msg_namelen = sizeof(*from);
    m.msg_iov = &io;
    m.msg_iovlen = 1;
    m.msg_control = control;
    m.msg_controllen = sizeof(control);
    ssize_t n = recvmsg(socket, &m, 0);
    *arrived = ping_now();
    if (n < 0)
        return n;
    // The time of reading set above stands as the fallback when the datagram carries no kernel
    // stamp.
    for (cmsghdr* c = CMSG_FIRSTHDR(&m); c; c = CMSG_NXTHDR(&m, c)) {
        if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_TIMESTAMPNS) {
            timespec stamp;
            // Copied out, since the control data need not be aligned for a timespec.
            memcpy(&stamp, CMSG_DATA(c), sizeof(stamp));
            *arrived = ping_arrival(stamp);
        }
    }
    return n;
}

// The thread's own state. No other thread touches the pending table, so it has no lock.
struct PingThread {
    HashTable<PingKey, PingRequest> pending;
    float lan_start = 0;

    void broadcast() {
        in_addr target;
        if (inet_pton(AF_INET, ping_options.discovery_address, &target) != 1) {
            log_warn("LAN discovery address %s is not an IPv4 address", ping_options.discovery_address);
        } else {
            // One datagram per port: with the default options 32882 to 32891.
            for (int i = 0; i < ping_options.lan_port_count; i++)
                send_to(lan_socket, target.s_addr, (uint16_t)(ping_options.lan_port_first + i), "HELLOLAN");
        }
        // Set even when the address was bad, so the idle wait in run still counts from this
        // attempt.
        lan_start = ping_now();
    }

    // A host name is looked up here, off the main thread.
    bool resolve(PingRequest* r) {
        char host[NETWORK_HOST_LENGTH + 1];
        int port = 0;
        if (!network_parse_address(r->identifier, host, &port))
            return false;
        addrinfo hints = {};
        // IPv4 only, which is what allows the result to be read as a sockaddr_in below.
        hints.ai_family = AF_INET;
        hints.ai_socktype = SOCK_DGRAM;
        addrinfo* found = nullptr;
        if (getaddrinfo(host, nullptr, &hints, &found) != 0 || !found) {
            if (!stopping)
                log_warn("Cannot resolve %s for a ping", host);
            return false;
        }
        // The look-up may have outlasted ping_stop's wait, so nothing more is sent once stopping
        // is set.
        if (stopping) {
            freeaddrinfo(found);
            return false;
        }
        r->host = reinterpret_cast<sockaddr_in*>(found->ai_addr)->sin_addr.s_addr;
        freeaddrinfo(found);
        if (r->host == 0)
            return false;
        // Stamped after the look-up, so a slow name server does not count towards the ping.
        r->time_sent = ping_now();
        send_to(ping_socket, r->host, r->port, "HELLO");
        return true;
    }

    // Sorts a request three ways: port 0 is a control request, host 0 needs a look-up and its
    // first "HELLO", and anything else was already sent by ping_server and only has to be filed.
    void take(PingRequest r) {
        if (r.port == 0) {
            if (!strcmp(r.identifier, CONTROL_DISCOVER))
                broadcast();
            return;
        }
        if (r.host == 0 && !resolve(&r))
            return;
        ht_put(&pending, key_of(r.host, r.port), r);
    }

    void read_replies() {
        uint8_t data[DATAGRAM_MAX];
        for (int i = 0; i < REPLIES_PER_ROUND; i++) {
            sockaddr_in from = {};
            float arrived = 0;
            ssize_t n = receive_stamped(ping_socket, data, sizeof(data), &from, &arrived);
            if (n < 0)
                return; // nothing waiting (or an error with no sender to blame)
            if (from.sin_family != AF_INET)
                continue;
            // The sender's address and port are the only link to a request; datagrams from anyone
            // not pending are dropped.
            PingKey key = key_of(from.sin_addr.s_addr, ntohs(from.sin_port));
            PingRequest* r = ht_get(&pending, key);
            if (!r)
                continue;
            // An empty datagram ends the wait for that server without a result.
            if (n == 0) {
                ht_remove(&pending, key);
            } else if (ping_reply_matches(data, (size_t)n)) {
                // Reported under the identifier of the request, not the sender's address, so a
                // server listed by host name finds its row. Sent at 12.000 and arrived at 12.034
                // gives 0.034 s.
                serverlist_ping_result(nullptr, arrived - r->time_sent, r->identifier);
                ht_remove(&pending, key);
            } else {
                // A wrong answer uses up an attempt but leaves the request pending, so a proper
                // one may still follow.
                r->attempts++;
            }
        }
    }

    // With no answer, attempts goes 0, 1, 2, 3 on successive timeouts, each sending another
    // "HELLO"; the next timeout drops the request. That is four sends over about 8 s at the
    // default interval, and no result is reported.
    void retry() {
        float now = ping_now();
        // Keys are collected first and removed after the walk, so the table does not change while
        // it is being iterated.
        std::vector<PingKey> expired;
        ht_for_each(&pending, [&](const PingKey& key, PingRequest& r) {
            if (now - r.time_sent <= ping_options.retry_seconds)
                return;
            if (r.attempts > 2) {
                expired.push_back(key);
                return;
            }
            send_to(ping_socket, r.host, r.port, "HELLO");
            // The ping is measured from the latest "HELLO", not the first.
            r.time_sent = now;
            r.attempts++;
            log_warn("Ping timeout on %s, retrying", r.identifier);
        });
        for (const PingKey& key : expired)
            ht_remove(&pending, key);
    }

    // Takes at most one datagram per pass of the loop; the rest wait in the socket for the next
    // passes.
    void read_lan_reply() {
        char data[DATAGRAM_MAX];
        sockaddr_in from = {};
        socklen_t from_length = sizeof(from);
        ssize_t n = recvfrom(lan_socket, data, sizeof(data), 0, reinterpret_cast<sockaddr*>(&from), &from_length);
        if (n <= 0 || from.sin_family != AF_INET)
            return;
        ServerEntry row;
        if (!serverlist_parse_lan(data, (size_t)n, &row))
            return;
        // Measured from the broadcast to this read and rounded up to whole milliseconds.
        row.ping = (int32_t)std::ceil((ping_now() - lan_start) * 1000.0f);
        // Built from the sender's address, so the row can be connected to whatever the reply says
        // about itself.
        ping_lan_identifier(from.sin_addr.s_addr, ntohs(from.sin_port), row.identifier, sizeof(row.identifier));
        // This text is the mark by which the server list recognises LAN rows, keeps them when a
        // new list arrives and sorts them first.
        snprintf(row.country, sizeof(row.country), "LAN");
        serverlist_ping_result(&row, 0, nullptr);
    }

    void run() {
        ht_create(&pending, 64);
        broadcast();
        while (!stopping) {
            // The count is taken once, so requests added meanwhile wait for the next pass and
            // replies still get their turn.
            size_t waiting = channel_size(&ping_queue);
            for (size_t i = 0; i < waiting; i++) {
                PingRequest r;
                channel_take(&ping_queue, &r);
                take(r);
            }
            // Nothing to time and discovery is over: sleep until the browser asks again.
            if (pending.count == 0 && ping_now() - lan_start >= ping_options.lan_wait_seconds && !stopping) {
                PingRequest r;
                channel_take(&ping_queue, &r);
                take(r);
            }
            // A stop request may be what ended the wait above; leave before using the sockets
            // again.
            if (stopping)
                break;
            read_replies();
            retry();
            read_lan_reply();
            // Paces the polling, as neither socket blocks.
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        ht_free(&pending);
    }
};

} // namespace

namespace {

// The clock of the kernel's receive time stamps.
double realtime(const timespec& t) {
    return (double)t.tv_sec + (double)t.tv_nsec * 1e-9;
}

double realtime_now() {
    timespec t;
    clock_gettime(CLOCK_REALTIME, &t);
    return realtime(t);
}

// Kept as a double: seconds since 1970 are about 1.7e9, where neighbouring floats lie 128 s apart.
// Subtracting first leaves a small number that a float can hold.
const double clock_start = realtime_now();

} // namespace

float ping_now() {
    return (float)(realtime_now() - clock_start);
}

static float ping_arrival(const timespec& stamp) {
    return (float)(realtime(stamp) - clock_start);
}

// May be called again: only what is missing is created.
bool ping_init() {
    ping_now();
    if (!queue_ready)
        queue_ready = channel_create(&ping_queue, 64) == 1;
    if (ping_socket < 0) {
        ping_socket = make_socket(false);
        // Asks for the stamps that receive_stamped looks for. A refusal is ignored, as the time of
        // reading then serves instead.
        int on = 1;
        if (ping_socket >= 0)
            setsockopt(ping_socket, SOL_SOCKET, SO_TIMESTAMPNS, &on, sizeof(on));
    }
    if (lan_socket < 0)
        lan_socket = make_socket(true);
    if (!queue_ready || ping_socket < 0 || lan_socket < 0) {
        log_warn("Cannot create the ping sockets: servers are not pinged");
        return false;
    }
    return true;
}

void ping_start() {
    if (ping_thread.joinable() || ping_socket < 0 || lan_socket < 0)
        return;
    // Both flags are reset before the thread exists, or it could see the values left by an earlier
    // stop.
    stopping = false;
    thread_done = false;
    ping_thread = std::thread([] {
        PingThread().run();
        thread_done = true;
    });
}

void ping_stop() {
    if (ping_thread.joinable()) {
        // Set before the control request is queued: in the other order the thread could wake,
        // still see false and block again.
        stopping = true;
        put_control(CONTROL_STOP);
        // A name look-up cannot be interrupted: the exit does not wait for a slow one.
        auto end = std::chrono::steady_clock::now() + std::chrono::seconds(2);
        while (!thread_done && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        if (thread_done) {
            ping_thread.join();
        } else {
            log_warn("The ping thread is still looking up a name; not waiting for it");
            // The thread left behind sees stopping when its look-up returns and leaves its loop.
            ping_thread.detach();
        }
    }
    if (queue_ready)
        channel_clear(&ping_queue);
    for (std::atomic<int>* s : {&ping_socket, &lan_socket}) {
        // The -1 is in place before the close, so a remaining thread does not pick up a descriptor
        // number that the system may hand out again.
        int fd = s->exchange(-1);
        if (fd >= 0)
            close(fd);
    }
}

bool ping_server(const char* identifier) {
    char host[NETWORK_HOST_LENGTH + 1];
    int port = 0;
    // Checked before narrowing to 16 bits: 65536 would turn into 0 and be taken for a control
    // request.
    if (!network_parse_address(identifier, host, &port) || port <= 0 || port > 65535)
        return false;
    // A server number without digits reads as 0.0.0.0, which names no server.
    in_addr numeric;
    bool is_numeric = inet_pton(AF_INET, host, &numeric) == 1;
    if (is_numeric && numeric.s_addr == 0)
        return false;
    if (!queue_ready || ping_socket < 0)
        return true; // listed; pings are off for this run
    PingRequest r = {};
    r.port = (uint16_t)port;
    snprintf(r.identifier, sizeof(r.identifier), "%s", identifier);
    // Stamped before the send, so a pause of this thread cannot shorten the ping.
    r.time_sent = ping_now();
    // A host name skips this and keeps host 0, which tells the thread to resolve it and send the
    // first "HELLO".
    if (is_numeric) {
        r.host = numeric.s_addr;
        send_to(ping_socket, r.host, r.port, "HELLO");
    }
    channel_put(&ping_queue, r);
    return true;
}

// Requests already in the thread's pending table are not affected, so their results can still
// arrive.
void ping_clear() {
    if (queue_ready)
        channel_clear(&ping_queue);
}

void ping_discover() {
    // Without a running thread nothing would take the request out of the queue.
    if (queue_ready && ping_thread.joinable())
        put_control(CONTROL_DISCOVER);
}

bool ping_reply_matches(const uint8_t* data, size_t length) {
    // "HI" or "HI" with its NUL; a lone "H" is not an answer.
    static const uint8_t hi[3] = {'H', 'I', 0};
    // Compares up to three bytes: "HI" passes on two, "HI", NUL and more text passes, "HIT" does
    // not.
    return length >= 2 && memcmp(data, hi, std::min<size_t>(length, 3)) == 0;
}

void ping_lan_identifier(uint32_t host, uint16_t port, char* out, size_t size) {
    snprintf(out, size, "vsk://%u:%u", (unsigned)host, (unsigned)port);
}

// The outputs are written only on success. A host name fails at inet_pton and is not looked up.
bool ping_parse_numeric(const char* identifier, uint32_t* host, uint16_t* port) {
    char text[NETWORK_HOST_LENGTH + 1];
    int p = 0;
    in_addr numeric;
    if (!network_parse_address(identifier, text, &p) || p <= 0 || p > 65535 ||
        inet_pton(AF_INET, text, &numeric) != 1 || numeric.s_addr == 0)
        return false;
    *host = numeric.s_addr;
    *port = (uint16_t)p;
    return true;
}
