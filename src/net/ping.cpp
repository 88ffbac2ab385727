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
#include <deque>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core/hashtable.h"
#include "core/log.h"
#include "net/network.h"
#include "net/serverlist.h"

// Never destroyed: the thread may still wait on it while the process ends.
Channel<PingRequest>& ping_queue = *new Channel<PingRequest>;
PingOptions ping_options;

namespace {

constexpr size_t DATAGRAM_MAX = 512;
constexpr int REPLIES_PER_ROUND = 1024; // a flooding sender cannot hold the thread in one round
constexpr const char* CONTROL_CLEAR = "clear";
constexpr const char* CONTROL_WAKE = "wake";
constexpr const char* CONTROL_STOP = "stop";
constexpr int64_t NS = 1000000000;
constexpr int64_t RETRY_SCAN_NS = 10000000;

// Atomic: a thread left behind by ping_stop must see them closed.
std::atomic<int> ping_socket{-1};
std::atomic<int> lan_socket{-1};
bool queue_ready = false;
// Never destroyed either: a fatal exit during start-up ends the process with it running.
std::thread& ping_thread = *new std::thread;
std::atomic<bool> stopping{false};
std::atomic<bool> thread_done{false};
// A flag rather than a queued request, so that a clear of the queue cannot drop it.
std::atomic<bool> discover_requested{false};

int64_t nanoseconds(const timespec& t) {
    return (int64_t)t.tv_sec * NS + t.tv_nsec;
}

int64_t clock_ns(clockid_t clock) {
    timespec t;
    clock_gettime(clock, &t);
    return nanoseconds(t);
}

const int64_t clock_start = clock_ns(CLOCK_MONOTONIC);

double seconds(int64_t ns) {
    return (double)ns / (double)NS;
}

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
// datagram, so a busy machine does not lengthen the pings it shows. The kernel stamps on the
// wall clock: the datagram's age on that clock, measured now, is taken off the monotonic
// now. Only a step of the wall clock while the datagram waits can spoil an age; one that
// is negative or reaches back before the send is ignored (*age stays -1).
ssize_t receive_stamped(int socket, uint8_t* data, size_t size, sockaddr_in* from, int64_t* age) {
    iovec io = {data, size};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(timespec))];
    msghdr m = {};
    m.msg_name = from;
    m.msg_namelen = sizeof(*from);
    m.msg_iov = &io;
    m.msg_iovlen = 1;
    m.msg_control = control;
    m.msg_controllen = sizeof(control);
    ssize_t n = recvmsg(socket, &m, 0);
    *age = -1;
    if (n < 0)
        return n;
    for (cmsghdr* c = CMSG_FIRSTHDR(&m); c; c = CMSG_NXTHDR(&m, c)) {
        if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_TIMESTAMPNS) {
            timespec stamp;
            memcpy(&stamp, CMSG_DATA(c), sizeof(stamp));
            *age = clock_ns(CLOCK_REALTIME) - nanoseconds(stamp);
        }
    }
    return n;
}

// Sends at most `rate` a second and `burst` at once.
struct Pacer {
    double tokens = 0;
    int64_t last = 0;

    bool take(int64_t now) {
        double rate = std::max(1, ping_options.sends_per_second);
        double burst = std::max(1, ping_options.send_burst);
        tokens = std::min(burst, tokens + seconds(now - last) * rate);
        last = now;
        if (tokens < 1)
            return false;
        tokens -= 1;
        return true;
    }
};

void report_no_answer(const char* identifier) {
    serverlist_ping_result(nullptr, -1, identifier);
}

struct PingThread {
    HashTable<PingKey, PingRequest> pending;
    // Addresses whose first "HELLO" has not left yet, in the order they were queued.
    std::deque<PingKey> unsent;
    Pacer pacer;
    int64_t lan_start = 0;
    std::set<std::string> lan_found; // logged once per discovery
    int64_t next_retry_scan = 0;

    void broadcast() {
        in_addr target;
        if (inet_pton(AF_INET, ping_options.discovery_address, &target) != 1) {
            log_warn("LAN discovery address %s is not an IPv4 address", ping_options.discovery_address);
        } else {
            for (int i = 0; i < ping_options.lan_port_count; i++)
                send_to(lan_socket, target.s_addr, (uint16_t)(ping_options.lan_port_first + i), "HELLOLAN");
        }
        lan_start = ping_now();
        lan_found.clear();
    }

    // A host name is looked up here, off the main thread.
    bool resolve(PingRequest* r) {
        char host[NETWORK_HOST_LENGTH + 1];
        int port = 0;
        if (!network_parse_address(r->identifier, host, &port))
            return false;
        addrinfo hints = {};
        hints.ai_family = AF_INET;
        hints.ai_socktype = SOCK_DGRAM;
        addrinfo* found = nullptr;
        if (getaddrinfo(host, nullptr, &hints, &found) != 0 || !found) {
            if (!stopping) {
                log_warn("Cannot resolve %s for a ping", host);
                report_no_answer(r->identifier);
            }
            return false;
        }
        if (stopping) {
            freeaddrinfo(found);
            return false;
        }
        r->host = reinterpret_cast<sockaddr_in*>(found->ai_addr)->sin_addr.s_addr;
        freeaddrinfo(found);
        if (r->host == 0) {
            report_no_answer(r->identifier);
            return false;
        }
        return true;
    }

    void take(PingRequest r) {
        if (r.port == 0) {
            if (!strcmp(r.identifier, CONTROL_CLEAR))
                clear_unsent();
            return;
        }
        if (r.host == 0 && !resolve(&r))
            return;
        r.time_sent = PING_NOT_SENT;
        r.attempts = 0;
        PingKey key = key_of(r.host, r.port);
        ht_put(&pending, key, r);
        unsent.push_back(key);
    }

    // The rows of the list they were queued for are gone.
    void clear_unsent() {
        for (const PingKey& key : unsent) {
            PingRequest* r = ht_get(&pending, key);
            if (r && r->time_sent == PING_NOT_SENT)
                ht_remove(&pending, key);
        }
        unsent.clear();
    }

    void send_hello(PingRequest* r, int64_t now) {
        send_to(ping_socket, r->host, r->port, "HELLO");
        r->time_sent = now;
    }

    // First "HELLO"s in queue order, as fast as the pacer lets them go.
    void send_first() {
        while (!unsent.empty()) {
            PingRequest* r = ht_get(&pending, unsent.front());
            // Answered, replaced by a later request that is further back, or already sent.
            if (!r || r->time_sent != PING_NOT_SENT) {
                unsent.pop_front();
                continue;
            }
            int64_t now = ping_now();
            if (!pacer.take(now))
                return;
            unsent.pop_front();
            send_hello(r, now);
        }
    }

    void read_replies() {
        uint8_t data[DATAGRAM_MAX];
        for (int i = 0; i < REPLIES_PER_ROUND; i++) {
            sockaddr_in from = {};
            int64_t age = -1;
            ssize_t n = receive_stamped(ping_socket, data, sizeof(data), &from, &age);
            if (n < 0)
                return; // nothing waiting (or an error with no sender to blame)
            if (from.sin_family != AF_INET)
                continue;
            PingKey key = key_of(from.sin_addr.s_addr, ntohs(from.sin_port));
            PingRequest* r = ht_get(&pending, key);
            if (!r || r->time_sent == PING_NOT_SENT)
                continue;
            if (n == 0) {
                // An empty datagram answers nothing: measuring stops.
                report_no_answer(r->identifier);
                ht_remove(&pending, key);
            } else if (ping_reply_matches(data, (size_t)n)) {
                int64_t now = ping_now();
                int64_t round_trip = now - r->time_sent;
                if (age >= 0 && age <= round_trip)
                    round_trip -= age;
                serverlist_ping_result(nullptr, (float)seconds(round_trip), r->identifier);
                ht_remove(&pending, key);
            } else {
                r->attempts++;
            }
        }
    }

    // Retries wait behind the first "HELLO"s: every row gets a figure before any is asked again.
    // The table is looked over every few milliseconds, not every round: thousands of
    // pending pings would cost the thread more than their sends.
    void retry() {
        int64_t now = ping_now();
        if (now < next_retry_scan)
            return;
        next_retry_scan = now + RETRY_SCAN_NS;
        int64_t wait = (int64_t)((double)ping_options.retry_seconds * (double)NS);
        std::vector<PingKey> expired;
        ht_for_each(&pending, [&](const PingKey& key, PingRequest& r) {
            if (r.time_sent == PING_NOT_SENT || now - r.time_sent <= wait)
                return;
            if (r.attempts > 2) {
                expired.push_back(key);
                return;
            }
            if (!unsent.empty() || !pacer.take(now))
                return;
            send_hello(&r, now);
            r.attempts++;
            log_warn("Ping timeout on %s, retrying", r.identifier);
        });
        for (const PingKey& key : expired) {
            report_no_answer(ht_get(&pending, key)->identifier);
            ht_remove(&pending, key);
        }
    }

    void read_lan_reply() {
        char data[DATAGRAM_MAX];
        sockaddr_in from = {};
        socklen_t from_length = sizeof(from);
        ssize_t n = recvfrom(lan_socket, data, sizeof(data), 0, reinterpret_cast<sockaddr*>(&from), &from_length);
        if (n <= 0 || from.sin_family != AF_INET)
            return;
        // Only the ports asked answer: another program's datagram is no server.
        int port = ntohs(from.sin_port);
        if (port < ping_options.lan_port_first || port >= ping_options.lan_port_first + ping_options.lan_port_count)
            return;
        ServerEntry row;
        if (!serverlist_parse_lan(data, (size_t)n, &row))
            return;
        row.ping = (int32_t)std::min<double>(std::ceil(seconds(ping_now() - lan_start) * 1000.0), INT32_MAX);
        ping_lan_identifier(from.sin_addr.s_addr, (uint16_t)port, row.identifier, sizeof(row.identifier));
        snprintf(row.country, sizeof(row.country), "LAN");
        if (lan_found.size() < SERVERLIST_LAN_MAX && lan_found.insert(row.identifier).second) {
            // The reader left no control character in the name to reach the terminal.
            log_info("Found %s on the local network: %s", row.identifier, row.name);
        }
        serverlist_ping_result(&row, 0, nullptr);
    }

    void run() {
        ht_create(&pending, 64);
        discover_requested = false;
        broadcast();
        pacer.last = ping_now();
        pacer.tokens = std::max(1, ping_options.send_burst);
        while (!stopping) {
            if (discover_requested.exchange(false))
                broadcast();
            // Asked again before each take: a clear in between would leave this thread blocked
            // on an empty queue (ping_clear queues a request after clearing, which wakes it).
            size_t waiting = channel_size(&ping_queue);
            for (size_t i = 0; i < waiting && channel_size(&ping_queue) > 0; i++) {
                PingRequest r;
                channel_take(&ping_queue, &r);
                take(r);
            }
            // Nothing to time and discovery is over: sleep until the browser asks again.
            int64_t lan_wait = (int64_t)((double)ping_options.lan_wait_seconds * (double)NS);
            if (pending.count == 0 && ping_now() - lan_start >= lan_wait && !stopping && !discover_requested) {
                PingRequest r;
                channel_take(&ping_queue, &r);
                take(r);
                continue;
            }
            if (stopping)
                break;
            read_replies();
            send_first();
            retry();
            read_lan_reply();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        ht_free(&pending);
    }
};

} // namespace

int64_t ping_now() {
    return clock_ns(CLOCK_MONOTONIC) - clock_start + (int64_t)(ping_options.clock_offset_seconds * (double)NS);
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
    r.time_sent = PING_NOT_SENT;
    r.host = is_numeric ? numeric.s_addr : 0;
    channel_put(&ping_queue, r);
    return true;
}

void ping_clear() {
    if (!queue_ready)
        return;
    channel_clear(&ping_queue);
    put_control(CONTROL_CLEAR);
}

void ping_discover() {
    if (queue_ready && ping_thread.joinable()) {
        discover_requested = true;
        put_control(CONTROL_WAKE);
    }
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
