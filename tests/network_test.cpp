#include <gtest/gtest.h>

#include <enet/enet.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <thread>

#include "game/game_state.h"
#include "net/map_download.h"
#include "net/network.h"
#include "network_helpers.h"
#include "core/packets.h"
#include "game/player.h"
#include "server.h"
#include "server_helpers.h"

#include <arpa/inet.h>
#include <dlfcn.h>
#include <netinet/in.h>
#include <sys/socket.h>

// With KESTRAVA_REUSE_PORT set (a second run of this suite does that), every UDP socket the
// system would give a port of its own choosing gets the port the last such socket got,
// whenever that port is free: what a kernel does now and then (about 5 times in 100,000) to
// a socket made right after another let its port go. Client code must work either way.
namespace port_reuse {

// Host byte order; 0 means no port has been recorded yet. Atomic because sockets are bound and
// used from the test thread and from the servers' threads.
std::atomic<int> last_port{0};

// The environment is read on the first call and the answer kept, so setting the variable later in
// the run changes nothing.
bool active() {
    static const bool on = getenv("KESTRAVA_REUSE_PORT") != nullptr;
    return on;
}

using BindFunction = int (*)(int, const sockaddr*, socklen_t);
// RTLD_NEXT finds the next definition of bind after this program's own, which is the C library's.
// Calling bind by name here would come back to the replacement below and recurse.
BindFunction real_bind() {
    static const BindFunction f = reinterpret_cast<BindFunction>(dlsym(RTLD_NEXT, "bind"));
    return f;
}

// A descriptor that is not a socket makes getsockopt fail and counts as not UDP, so it passes
// through the replacements untouched.
bool udp(int fd) {
    int type = 0;
    socklen_t n = sizeof(type);
    return getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &n) == 0 && type == SOCK_DGRAM;
}

// Three kinds of result: -1 for an error or a socket that is not IPv4, 0 for an IPv4 socket
// without a port yet, otherwise the port in host order. sendmsg relies on 0 and -1 being
// different.
int local_port(int fd) {
    sockaddr_in a{};
    socklen_t n = sizeof(a);
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n) != 0 || a.sin_family != AF_INET)
        return -1;
    return ntohs(a.sin_port);
}

// Tries the remembered port first and falls back to the caller's address. With 40001 remembered
// and free, the socket gets 40001; if it is taken, that bind fails, the socket is still unbound,
// and the second bind lets the system choose, say, 51000, which is then remembered.
int bind_reusing(int fd, const sockaddr_in* wanted) {
    int last = last_port.load();
    if (last > 0) {
        // A copy, so the caller's interface address is kept and the fallback still sees port 0.
        sockaddr_in a = *wanted;
        a.sin_port = htons((uint16_t)last);
        if (real_bind()(fd, reinterpret_cast<const sockaddr*>(&a), sizeof(a)) == 0)
            return 0;
    }
    int result = real_bind()(fd, reinterpret_cast<const sockaddr*>(wanted), sizeof(*wanted));
    // The wanted port was 0, so the port really given has to be asked from the socket. A failed
    // bind leaves the remembered port as it was.
    if (result == 0 && local_port(fd) > 0)
        last_port = local_port(fd);
    return result;
}

} // namespace port_reuse

// C linkage gives this the C library's symbol name, so bind calls made inside ENet can land here
// too, not just those in this file.
extern "C" int bind(int fd, const sockaddr* address, socklen_t length) {
    using namespace port_reuse;
    // The null and length checks come before the cast to sockaddr_in. An explicit port fails the
    // test for 0 and is bound exactly as asked, which the test servers with their next_port()
    // numbers depend on.
    if (active() && address && address->sa_family == AF_INET && length >= sizeof(sockaddr_in) &&
        reinterpret_cast<const sockaddr_in*>(address)->sin_port == 0 && udp(fd))
        return bind_reusing(fd, reinterpret_cast<const sockaddr_in*>(address));
    return real_bind()(fd, address, length);
}

// The first send of an unbound socket is where the system picks its port.
extern "C" ssize_t sendmsg(int fd, const msghdr* message, int flags) {
    using SendFunction = ssize_t (*)(int, const msghdr*, int);
    // Same lookup as real_bind(): the next definition in line, resolved once and kept.
    static const SendFunction real = reinterpret_cast<SendFunction>(dlsym(RTLD_NEXT, "sendmsg"));
    using namespace port_reuse;
    // Port 0 means this IPv4 socket has not been bound, by hand or by an earlier send. Later sends
    // find a port and skip this block.
    if (active() && udp(fd) && local_port(fd) == 0) {
        sockaddr_in any{};
        any.sin_family = AF_INET;
        any.sin_addr.s_addr = htonl(INADDR_ANY);
        // The result can be ignored: a socket that is still unbound gets its port from the kernel
        // in the send below.
        bind_reusing(fd, &any);
    }
    return real(fd, message, flags);
}

TEST(NetworkAddressTest, AddressForms) {
    struct Case {
        const char* text;
        bool ok;
        const char* host;
        int port;
    };
    const Case cases[] = {
        {"vsk://1.2.3.4", true, "1.2.3.4", 32887},
        {"vsk://1.2.3.4:1234", true, "1.2.3.4", 1234},
        {"vsk://16777343:32887", true, "127.0.0.1", 32887},
        {"vsk://16777343", true, "127.0.0.1", 32887},
        {"-vsk://127.0.0.1:40000", true, "127.0.0.1", 40000},
        {"Xvsk://127.0.0.1:40000", true, "127.0.0.1", 40000},
        {"vsk://4278190207:1", true, "127.0.0.255", 1},
        {"vsk://-1:1", true, "0.0.0.0", 1},
        {"vsk://4294967296:1", false, "", 0},
        {"", false, "", 0},
        // Typed without the scheme: an IPv4 literal, a name with a dot, or a name with a port.
        {"1.2.3.4:32887", true, "1.2.3.4", 32887},
        {"127.0.0.1", true, "127.0.0.1", 32887},
        {" 127.0.0.1:40000 ", true, "127.0.0.1", 40000},
        {"example.lan", true, "example.lan", 32887},
        {"play.example-host.lan:1", true, "play.example-host.lan", 1},
        {"localhost:32888", true, "localhost", 32888},
        {"lan-box7:65535", true, "lan-box7", 65535},
        // ... and search words, which are not.
        {"ctf", false, "", 0},
        {"localhost", false, "", 0},
        {"2.1", false, "", 0},
        {"1.2.3", false, "", 0},
        {"256.1.1.1", false, "", 0},
        {"1.2.3.4.5", false, "", 0},
        {"v0.1.5", false, "", 0},
        {"16777343:32887", false, "", 0},
        {"Bot Alpha", false, "", 0},
        {"island.", false, "", 0},
        {".lan", false, "", 0},
        {"a..lan", false, "", 0},
        {"-x.lan", false, "", 0},
        {"example.lan:", false, "", 0},
        {"example.lan:0", false, "", 0},
        {"example.lan:65536", false, "", 0},
        {"example.lan:123456", false, "", 0},
        {"example.lan:8a", false, "", 0},
        {"1.2.3.4:5:6", false, "", 0},
        {"under_score.lan", false, "", 0},
        {"vsk://1.2.3.4:70000", false, "", 0},
        // 35 characters fit the host buffer, 36 do not.
        {"vsk://aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa.com", true, "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa.com", 32887},
        {"vsk://aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa.com:1", false, "", 0},
    };
    for (const Case& c : cases) {
        char host[NETWORK_HOST_LENGTH + 1] = "unchanged";
        int port = -1;
        bool ok = network_parse_address(c.text, host, &port);
        ASSERT_EQ(ok, c.ok) << c.text;
        if (!ok)
            continue;
        EXPECT_STREQ(host, c.host) << c.text;
        EXPECT_EQ(port, c.port) << c.text;
    }
    EXPECT_FALSE(network_parse_address(nullptr, nullptr, nullptr));
}

// The codes have gaps, so the rows include a number inside a gap (7), zero and the largest 32-bit
// value; each must give the fallback text.
TEST(NetworkAddressTest, ReasonTable) {
    const std::pair<uint32_t, const char*> rows[] = {
        {1, "Banned"},      {2, "Connection limit"}, {3, "Wrong protocol"}, {4, "Server full"},
        {5, "Server shutdown"}, {10, "Kicked"},      {20, "Invalid name"},  {0, "Unknown"},
        {7, "Unknown"},     {0xFFFFFFFF, "Unknown"},
    };
    for (const auto& r : rows)
        EXPECT_STREQ(network_reason_text(r.first), r.second) << r.first;
}

// Calls the handlers straight from the table, without a connection. With the local player in slot
// 4, a weapon change for slot 4 warns, one for slot 5 (in use) is silent and one for slot 6 (not
// in use) warns.
TEST(NetworkHandlersTest, UnexpectedMessagesWarn) {
    ASSERT_TRUE(network_init());
    local_player_id = 4;
    struct Case {
        uint8_t id;
        std::vector<uint8_t> payload;
        const char* warning; // null: no warning
    };
    const Case cases[] = {
        {PACKET_SHORT_PLAYER_DATA, {1, 2, 3}, "Unexpected ShortPlayerDataPacket"},
        {PACKET_SHORT_PLAYER_DATA, {}, "Unexpected ShortPlayerDataPacket"},
        {PACKET_CHANGE_WEAPON, {4, WEAPON_SMG}, "Unexpected ChangeWeaponPacket"},
        {PACKET_CHANGE_WEAPON, {5, WEAPON_SMG}, nullptr},
        {PACKET_CHANGE_WEAPON, {6, WEAPON_SMG}, "whose slot is not in use"},
        {PACKET_CHANGE_WEAPON, {4}, nullptr}, // too short
    };
    players[5].connected = 1;
    players[6].connected = 0;
    for (const Case& c : cases) {
        // A new capture for every case, so the counts below belong to one message alone.
        LogCapture log;
        // An empty payload arrives as a null pointer with length 0, so a handler must look at the
        // length before the data.
        network_handlers[c.id](c.payload.empty() ? nullptr : c.payload.data(), c.payload.size());
        if (c.warning) {
            EXPECT_EQ(log.count_level("WARN"), 1) << (int)c.id;
            EXPECT_TRUE(log.contains(c.warning)) << (int)c.id;
        } else {
            EXPECT_EQ(log.text(), "") << (int)c.id;
        }
    }
    // The id is global and would otherwise carry over into the tests that follow.
    local_player_id = 0;
}

namespace {

// What the callbacks have reported, in order of arrival. SetUp clears it, and a test that connects
// repeatedly may clear it between attempts.
struct HookLog {
    std::vector<std::string> center_messages;
    std::vector<std::string> disconnects;
    int rebuilds = 0;
    int flushes = 0;
    int connect_waits = 0; // while connecting, between services
    bool waited_unconnected = false;
};
// Global because the callbacks are free functions without a context argument.
HookLog hooks;

void on_center(const char* text, float, uint32_t) {
    hooks.center_messages.push_back(text);
}
void on_disconnect(const char* reason) {
    hooks.disconnects.push_back(reason);
}
void on_rebuild() {
    hooks.rebuilds++;
}
void on_flush() {
    hooks.flushes++;
}
// The flag is OR-ed in, so a single call made while unconnected stays visible however many good
// ones follow.
void on_connect_waiting() {
    hooks.connect_waits++;
    hooks.waited_unconnected |= !network_connected;
}

// Stands in for the game-event handler of a created player: enough for the login state.
void on_create_player(const uint8_t* data, size_t length) {
    PacketCreatePlayer cp;
    if (!read_PacketCreatePlayer(data, length, &cp))
        return;
    Player* p = &players[cp.player_id];
    p->connected = 1;
    p->alive = 1;
    p->team = cp.team;
    p->weapon = cp.weapon;
    // The packet's coordinates are converted to the game's axes, so p->pos must not be compared
    // with cp.pos directly.
    packets_position_to_game(cp.pos, p->pos);
    // A unit vector along the first axis. StateIsSentOnlyWhenItChanges turns away from exactly
    // this direction by small angles, so changing it changes what that test measures.
    p->orientation[0] = 1;
    p->orientation[1] = 0;
    p->orientation[2] = 0;
    // join() waits for this flag; a create message about another player must not set it.
    if (cp.player_id == local_player_id)
        network_logged_in = true;
}

// The process id spreads the starting ports of test programs running side by side, and the counter
// gives each call in one process a new number. Process 1000 starts at 20000 + 7919000 % 30000 =
// 49000, then 49001. The port may still be taken, so callers bind in a retry loop.
int next_port() {
    static int counter = 0;
    return 20000 + (int)((unsigned)getpid() * 7919u % 30000u) + counter++;
}


class NetworkServerTest : public ::testing::Test {
protected:
    // network_init comes first because it refills the handler table; a test that replaces handlers
    // does so after this. Assigning an empty NetworkHooks drops callbacks left by an earlier test
    // before this fixture's are set.
    void SetUp() override {
        ASSERT_TRUE(network_init());
        hooks = HookLog{};
        network_hooks = NetworkHooks{};
        network_hooks.center_message = on_center;
        network_hooks.disconnected = on_disconnect;
        network_hooks.chunk_rebuild_all = on_rebuild;
        network_hooks.chunk_queue_flush = on_flush;
        network_hooks.connect_waiting = on_connect_waiting;
        player_init_all();
        game_state_init();
        // map_world is shared with other threads, so freeing and recreating it needs the exclusive
        // lock.
        std::unique_lock<std::shared_mutex> guard(map_lock);
        map_free(&map_world);
        map_create(&map_world, 512, 512, 64, nullptr, 0);
    }
    // The client leaves while its server still exists. This also runs when an assertion has ended
    // the test early.
    void TearDown() override {
        network_disconnect();
        server_destroy(server_);
    }

    void start_server(bool accept_older = true) {
        ServerOptions o;
        o.accept_older = accept_older;
        o.record_messages = 20000; // the tests read what the client sent
        o.seed = 7;
        for (int attempt = 0; attempt < 20 && !server_; attempt++) {
            o.port = next_port();
            server_ = server_create(&o);
        }
        ASSERT_NE(server_, nullptr);
        port_ = o.port;
        server_start(server_);
    }

    std::string address() const { return "vsk://127.0.0.1:" + std::to_string(port_); }

    // Decodes the server's VXL into a map of its own and compares that with the client's. Both
    // sides go through map_create, so a difference points at the transfer. The decoding happens
    // before the lock is taken, and a shared lock is enough for the comparison.
    bool server_map_in_store() {
        VoxelMap expected{};
        const auto& vxl = server_map_vxl(server_);
        map_create(&expected, 512, 512, 64, vxl.data(), (uint32_t)vxl.size());
        std::shared_lock<std::shared_mutex> guard(map_lock);
        bool same = maps_equal(&map_world, &expected);
        map_free(&expected);
        return same;
    }

    // Asks to enter the game and returns once network_logged_in is set, which happens when the
    // server's create message for this player is handled. Tests install on_create_player before
    // calling this.
    void join(int8_t team) {
        PacketExistingPlayer ep{};
        ep.player_id = local_player_id;
        ep.team = team;
        ep.weapon = WEAPON_RIFLE;
        ep.tool = TOOL_GUN;
        ep.red = 111, ep.green = 111, ep.blue = 111;
        strcpy(ep.name, "Tester");
        uint8_t b[64];
        network_send(PACKET_EXISTING_PLAYER, b, write_PacketExistingPlayer(&ep, b, sizeof(b)));
        ASSERT_TRUE(pump_until([] { return network_logged_in; }, 5.0));
    }

    // Members exist before SetUp and outlive TearDown, so network_init already runs in the
    // temporary folder and the final disconnect still logs to the capture.
    TempFolder folder_;
    LogCapture log_;
    Server* server_ = nullptr;
    int port_ = 0;
};

} // namespace

TEST_F(NetworkServerTest, OlderRevisionDownloadsTheMapAndAnswersTheHandshake) {
    start_server();
    network_handlers[PACKET_CREATE_PLAYER] = on_create_player;
    ASSERT_TRUE(network_connect(address().c_str()));
    EXPECT_TRUE(network_connected);
    EXPECT_TRUE(log_.contains("Connecting to 127.0.0.1 at port " + std::to_string(port_)));
    // The second after connecting gives the caller its turns (meshes go to the GPU then);
    // only while connected.
    EXPECT_GT(hooks.connect_waits, 0);
    EXPECT_FALSE(hooks.waited_unconnected);
    // Taken right after connecting, so the comparison after the download shows that ordinary frame
    // updates did not call the hook.
    const int waits = hooks.connect_waits;
    // Both halves are needed: loading being false says just that no transfer is under way, while
    // the size says that one has delivered data.
    ASSERT_TRUE(pump_until([] { return map_download.decompressed_size > 0 && !map_download.loading; }, 10.0));
    EXPECT_EQ(hooks.connect_waits, waits) << "the frame's own service is no connect wait";
    ServerClientInfo info = server_client(server_, 0);
    EXPECT_EQ(info.revision, (uint32_t)PROTOCOL_OLDER);
    // The older revision is offered first and accepted here, so one attempt is enough;
    // NewerRevisionAfterWrongProtocol expects two.
    EXPECT_EQ(server_connection_attempts(server_), 1);

    // A full generated map, well over 1 MiB of VXL, decoded equal to the server's.
    EXPECT_GT(server_map_vxl(server_).size(), 1u << 20);
    EXPECT_EQ(map_download.decompressed_size, server_map_vxl(server_).size());
    EXPECT_EQ(map_download.decompress_passes, 1);
    EXPECT_TRUE(server_map_in_store());
    EXPECT_GE(hooks.rebuilds, 1);
    EXPECT_EQ(local_player_id, 0);
    EXPECT_STREQ(game_state.team_1.name, "Blue");
    EXPECT_STREQ(game_state.team_2.name, "Green");
    EXPECT_TRUE(log_.contains("map data was " + std::to_string(server_map_stream(server_).size()) + " bytes"));

    // Challenge echoed byte for byte (the server checks), then version and extensions.
    ASSERT_TRUE(pump_until([&] { return server_client(server_, 0).ext_info_received; }, 5.0));
    // Fetched again because info is a copy made before the handshake was answered.
    info = server_client(server_, 0);
    EXPECT_TRUE(info.handshake_ok);
    EXPECT_TRUE(info.version_received);
    for (const ServerMessage& m : server_messages(server_)) {
        if (m.id == PACKET_VERSION_SEND) {
            PacketVersionSend self;
            packets_version_self(&self);
            uint8_t b[300];
            size_t n = write_PacketVersionSend(&self, b, sizeof(b));
            EXPECT_EQ(m.payload, std::vector<uint8_t>(b, b + n));
        }
        if (m.id == PACKET_EXT_INFO) {
            // A count of 4, then an id and a version for each extension: 0x00, 0xC0, 0xC1 and
            // 0xC2, all version 1, so 1 + 4 * 2 = 9 bytes.
            EXPECT_EQ(m.payload, (std::vector<uint8_t>{4, 0x00, 1, 0xC0, 1, 0xC1, 1, 0xC2, 1}));
        }
        EXPECT_NE(m.id, PACKET_MAP_CACHED); // never for the older revision
    }
    EXPECT_TRUE(log_.contains("Server supports the following extensions:"));
    EXPECT_TRUE(log_.contains("Extension 0xC0 of version 1 (which is packetless)"));

    // Chat goes out in its exact layout and comes back.
    PacketChatMessage chat{};
    chat.player_id = local_player_id;
    strcpy(chat.text, "hi");
    uint8_t b[300];
    network_send(PACKET_CHAT_MESSAGE, b, write_PacketChatMessage(&chat, b, sizeof(b)));
    ASSERT_TRUE(pump_until([&] { return server_count(server_, PACKET_CHAT_MESSAGE) == 1; }, 5.0));
    EXPECT_EQ(server_client(server_, 0).malformed, 0);

    // A hit names the player hit, not the sender; the server accepts it as long as the hit
    // type is one of the five.
    const PacketHit hits[] = {{200, 1}, {local_player_id, 4}, {200, 5}};
    for (const PacketHit& hit : hits)
        network_send(PACKET_HIT, b, write_PacketHit(&hit, b, sizeof(b)));
    ASSERT_TRUE(pump_until([&] { return server_count(server_, PACKET_HIT) == 3; }, 5.0));
    EXPECT_EQ(server_client(server_, 0).malformed, 1);
    // Summed so that it does not matter in which of the two slots the traffic was counted.
    EXPECT_GT(network_stats[0].sent + network_stats[1].sent, 0u);
}

TEST_F(NetworkServerTest, NewerRevisionAfterWrongProtocol) {
    start_server(false);
    ASSERT_TRUE(network_connect(address().c_str()));
    EXPECT_EQ(server_connection_attempts(server_), 2);
    EXPECT_EQ(server_client(server_, 0).revision, (uint32_t)PROTOCOL_NEWER);
    EXPECT_TRUE(log_.contains("server disconnected! reason: Wrong protocol"));
    // The refusal of the first revision is part of joining: no disconnect, no message.
    EXPECT_TRUE(hooks.disconnects.empty());
    EXPECT_TRUE(hooks.center_messages.empty());
    EXPECT_EQ(network_connect_error[0], 0);
    ASSERT_TRUE(pump_until([] { return map_download.decompressed_size > 0 && !map_download.loading; }, 10.0));
    EXPECT_TRUE(server_map_in_store());
    EXPECT_EQ(server_client(server_, 0).map_cached, 0);
    char name[32];
    map_download_cache_name(server_map_crc(server_), name, sizeof(name));
    EXPECT_TRUE(log_.contains(name));
    ASSERT_TRUE(pump_until([&] { return server_client(server_, 0).ext_info_received; }, 5.0));
    EXPECT_EQ(server_client(server_, 0).malformed, 0);
}

namespace {
bool map_seen_at_start = false;
// The handler below is a plain function, so the server it compares with and its result have to be
// globals.
Server* cached_server = nullptr;
// Runs the real map start handler and compares immediately, before another message can be handled.
// This shows that a cached map is in place when the handler returns, not merely by the end of the
// login.
void start_and_check(const uint8_t* data, size_t length) {
    map_download_start(data, length);
    VoxelMap expected{};
    const auto& vxl = server_map_vxl(cached_server);
    map_create(&expected, 512, 512, 64, vxl.data(), (uint32_t)vxl.size());
    map_seen_at_start = maps_equal(&map_world, &expected);
    map_free(&expected);
}
} // namespace

TEST_F(NetworkServerTest, CachedMapNeedsNoChunks) {
    start_server(false);
    char name[32];
    map_download_cache_name(server_map_crc(server_), name, sizeof(name));
    // Puts the server's own VXL where the client looks, under the name derived from its checksum.
    // This has to happen before connecting, since the map start message triggers the lookup.
    FILE* f = fopen(name, "wb");
    ASSERT_NE(f, nullptr);
    fwrite(server_map_vxl(server_).data(), 1, server_map_vxl(server_).size(), f);
    fclose(f);
    cached_server = server_;
    map_seen_at_start = false;
    network_handlers[PACKET_MAP_START] = start_and_check;
    int chunks = 0;
    // The handler is a lambda without captures so it can go into the table; it reaches the local
    // count through this static pointer, which is set anew on every run.
    static int* chunk_counter;
    chunk_counter = &chunks;
    network_handlers[PACKET_MAP_CHUNK] = [](const uint8_t* d, size_t n) {
        (*chunk_counter)++;
        map_download_chunk(d, n);
    };
    ASSERT_TRUE(network_connect(address().c_str()));
    ASSERT_TRUE(pump_until([&] { return server_client(server_, 0).ext_info_received; }, 10.0));
    EXPECT_TRUE(map_seen_at_start);
    EXPECT_EQ(server_client(server_, 0).map_cached, 1);
    EXPECT_EQ(chunks, 0);
    EXPECT_TRUE(map_download.cached);
    EXPECT_FALSE(map_download.loading);
    EXPECT_TRUE(server_map_in_store());
    network_init(); // restores the table
}

// Kicks with 7, a code without a text of its own, and expects "Unknown" in the log, the centre
// message and a single disconnect callback.
TEST_F(NetworkServerTest, DisconnectReasons) {
    start_server();
    ASSERT_TRUE(network_connect(address().c_str()));
    server_kick(server_, 0, 7);
    ASSERT_TRUE(pump_until([] { return !network_connected; }, 5.0));
    ASSERT_EQ(hooks.disconnects.size(), 1u);
    EXPECT_EQ(hooks.disconnects[0], "Unknown");
    EXPECT_EQ(hooks.center_messages.back(), "Unknown");
    EXPECT_TRUE(log_.contains("server disconnected! reason: Unknown"));
    EXPECT_EQ(network_update(), 1); // nothing more to lose

    // A reason sent as a chat line before the disconnect wins over the table.
    ASSERT_TRUE(network_connect(address().c_str()));
    // Connecting has to leave this buffer empty, or text from an earlier connection would replace
    // the reason of the next one.
    EXPECT_EQ(disconnect_reason[0], 0);
    strcpy(disconnect_reason, "Bye");
    server_kick(server_, -1, 10);
    ASSERT_TRUE(pump_until([] { return !network_connected; }, 5.0));
    // Code 10 would read "Kicked" in the table, so "Bye" proves that the buffer took precedence.
    EXPECT_EQ(hooks.disconnects.back(), "Bye");
}

namespace {

// Polls a join to its end, as the frame loop does, timing every poll.
struct PolledJoin {
    NetworkConnectState end = NETWORK_CONNECT_PENDING;
    double seconds = 0;       // from the start to the end
    double longest_poll = 0;  // seconds
    int polls = 0;
};

PolledJoin poll_join(double limit_seconds, const std::function<bool(double)>& give_up = nullptr) {
    using clock = std::chrono::steady_clock;
    PolledJoin j;
    auto start = clock::now();
    while (j.end == NETWORK_CONNECT_PENDING) {
        double elapsed = std::chrono::duration<double>(clock::now() - start).count();
        if (elapsed > limit_seconds || (give_up && give_up(elapsed)))
            break;
        auto before = clock::now();
        j.end = network_connect_poll();
        j.longest_poll = std::max(j.longest_poll, std::chrono::duration<double>(clock::now() - before).count());
        j.polls++;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    j.seconds = std::chrono::duration<double>(clock::now() - start).count();
    return j;
}

// Stands in for a name server that takes its time; counts the lookups.
std::atomic<int> slow_lookups{0};
bool slow_resolve(const char* host, uint32_t* address) {
    slow_lookups++;
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    if (strcmp(host, "slow.test") != 0)
        return false;
    ENetAddress a;
    enet_address_set_host_ip(&a, "127.0.0.1");
    *address = a.host;
    return true;
}

} // namespace

// No answer to either revision: frames go on all along (no poll waits), and the join ends
// after both have had their 2.5 s with one message that names the address.
TEST_F(NetworkServerTest, NoAnswerNeverBlocksAndSaysSoOnce) {
    SilentSocket silent;
    ASSERT_NE(silent.port, 0);
    const std::string target = "vsk://127.0.0.1:" + std::to_string(silent.port);
    ASSERT_TRUE(network_connect_start(("127.0.0.1:" + std::to_string(silent.port)).c_str()));
    EXPECT_TRUE(network_connect_pending());
    EXPECT_EQ(std::string(network_connect_target()), target);
    PolledJoin j = poll_join(30);
    EXPECT_EQ(j.end, NETWORK_CONNECT_FAILED);
    // Far below one revision's 2.5 s: a poll that waited for an answer would show here.
    EXPECT_LT(j.longest_poll, 1.0);
    EXPECT_GT(j.polls, 50);
    EXPECT_GE(j.seconds, 4.9);
    EXPECT_FALSE(network_connected);
    EXPECT_FALSE(network_connect_pending());
    EXPECT_EQ(network_connect_poll(), NETWORK_CONNECT_IDLE) << "the end is told once";
    const std::string said = "Could not connect to " + target + ": no answer";
    EXPECT_EQ(hooks.center_messages, std::vector<std::string>{said});
    EXPECT_EQ(std::string(network_connect_error), said);
    EXPECT_TRUE(hooks.disconnects.empty());
    // Both revisions, each from a client host of its own.
    EXPECT_EQ(silent.ports().size(), 2u);

    // The blocking form says the same.
    hooks = HookLog{};
    network_hooks.center_message = on_center;
    EXPECT_FALSE(network_connect(silent.address().c_str()));
    EXPECT_EQ(hooks.center_messages, std::vector<std::string>{said});
}

TEST_F(NetworkServerTest, CancelGivesTheJoinUpAtOnce) {
    SilentSocket silent;
    ASSERT_NE(silent.port, 0);
    ASSERT_TRUE(network_connect_start(silent.address().c_str()));
    PolledJoin j = poll_join(30, [](double elapsed) { return elapsed > 0.3; });
    EXPECT_EQ(j.end, NETWORK_CONNECT_PENDING);
    network_connect_cancel();
    EXPECT_FALSE(network_connect_pending());
    // Nothing comes of it later: no second revision, no message.
    pump_for(3.0);
    EXPECT_EQ(network_connect_poll(), NETWORK_CONNECT_IDLE);
    EXPECT_TRUE(hooks.center_messages.empty());
    EXPECT_EQ(network_connect_error[0], 0);
    EXPECT_EQ(silent.ports().size(), 1u);

    // A text that is no address changes nothing; the next join works.
    start_server();
    EXPECT_FALSE(network_connect_start("ctf"));
    EXPECT_FALSE(network_connect_pending());
    ASSERT_TRUE(network_connect_start(address().c_str()));
    EXPECT_EQ(poll_join(30).end, NETWORK_CONNECT_CONNECTED);
    EXPECT_TRUE(network_connected);
    EXPECT_EQ(server_connection_attempts(server_), 1);
}

// Names are looked up on a thread: a slow lookup holds no poll, and a cancelled one's late
// answer is dropped.
TEST_F(NetworkServerTest, NameLookupRunsBesideTheFrames) {
    start_server();
    network_hooks.resolve = slow_resolve;
    slow_lookups = 0;
    ASSERT_TRUE(network_connect_start(("slow.test:" + std::to_string(port_)).c_str()));
    PolledJoin j = poll_join(30);
    EXPECT_EQ(j.end, NETWORK_CONNECT_CONNECTED);
    EXPECT_LT(j.longest_poll, 1.0);
    EXPECT_GE(j.seconds, 1.4);
    EXPECT_TRUE(network_connected);
    EXPECT_EQ(slow_lookups.load(), 1);
    network_disconnect();

    ASSERT_TRUE(network_connect_start(("vsk://nowhere.test:" + std::to_string(port_)).c_str()));
    EXPECT_EQ(poll_join(30).end, NETWORK_CONNECT_FAILED);
    EXPECT_EQ(std::string(network_connect_error),
              "Could not connect to vsk://nowhere.test:" + std::to_string(port_) + ": unknown host");

    const int attempts = server_connection_attempts(server_);
    ASSERT_TRUE(network_connect_start(("slow.test:" + std::to_string(port_)).c_str()));
    network_connect_cancel();
    std::this_thread::sleep_for(std::chrono::milliseconds(2000));
    EXPECT_EQ(network_connect_poll(), NETWORK_CONNECT_IDLE);
    pump_for(0.5);
    EXPECT_EQ(server_connection_attempts(server_), attempts);
    EXPECT_FALSE(network_connected);

    // The real lookup, of a name the hosts file knows.
    network_hooks.resolve = nullptr;
    ASSERT_TRUE(network_connect_start(("localhost:" + std::to_string(port_)).c_str()));
    EXPECT_EQ(poll_join(30).end, NETWORK_CONNECT_CONNECTED);
    EXPECT_EQ(server_connection_attempts(server_), attempts + 1);
    // One revision to a host given as it is, dots or none.
    network_disconnect();
    EXPECT_TRUE(network_connect_to("localhost", port_, PROTOCOL_OLDER));
    EXPECT_EQ(server_connection_attempts(server_), attempts + 2);
}

// A server that stops answering: "Connection interrupted" after 2 s of silence, "Timed out"
// once the transport gives up, or over when it answers again in time. A quiet server (nothing to
// send before the player joins) still answers the transport's pings and is not silent.
TEST_F(NetworkServerTest, SilentServerIsInterruptedThenTimedOut) {
    start_server();
    ASSERT_TRUE(network_connect(address().c_str()));
    ASSERT_TRUE(pump_until([] { return map_download.decompressed_size > 0 && !map_download.loading; }, 10.0));
    bool ever = false;
    pump_until([&] { ever |= network_interrupted(); return false; }, 3.5);
    EXPECT_FALSE(ever) << "a quiet server counted as silent";

    using clock = std::chrono::steady_clock;
    server_stop(server_);
    auto stopped = clock::now();
    ASSERT_TRUE(pump_until([] { return network_interrupted(); }, 10.0));
    // The silence began with the last answer, up to half a second before the stop.
    EXPECT_GE(std::chrono::duration<double>(clock::now() - stopped).count(), 1.4);
    EXPECT_TRUE(log_.contains("Connection interrupted"));
    EXPECT_TRUE(network_connected);
    ASSERT_TRUE(pump_until([] { return !network_connected; }, 60.0));
    ASSERT_EQ(hooks.disconnects.size(), 1u);
    EXPECT_EQ(hooks.disconnects[0], "Timed out");
    EXPECT_TRUE(log_.contains("server disconnected! reason: Timed out"));
    EXPECT_FALSE(network_interrupted());

    // A pause shorter than the transport's patience: interrupted, then back.
    server_start(server_);
    ASSERT_TRUE(network_connect(address().c_str()));
    server_stop(server_);
    ASSERT_TRUE(pump_until([] { return network_interrupted(); }, 10.0));
    server_start(server_);
    ASSERT_TRUE(pump_until([] { return !network_interrupted(); }, 10.0));
    EXPECT_TRUE(network_connected);
    EXPECT_TRUE(log_.contains("Connection back"));
    EXPECT_EQ(hooks.disconnects.size(), 1u);
}

namespace {

// A bare ENet server that refuses the older revision with reason 3 and then stops serving
// for a while, as a busy server does, so it reads the client's acknowledgement late and
// sends the refusal again. The newer revision is accepted and left connected.
class PausingServer {
public:
    // host_ stays null when none of the 20 ports could be bound; no thread is started then, and
    // ok() tells the test.
    explicit PausingServer(int pause_ms) : pause_ms_(pause_ms) {
        for (int attempt = 0; attempt < 20 && !host_; attempt++) {
            ENetAddress address;
            enet_address_set_host_ip(&address, "127.0.0.1");
            port_ = next_port();
            address.port = (enet_uint16)port_;
            host_ = enet_host_create(&address, 8, 1, 0, 0);
        }
        if (!host_)
            return;
        // Both ends must use the same compressor, because ENet drops compressed datagrams when its
        // host has none set.
        enet_host_compress_with_range_coder(host_);
        // Started in the constructor body, when running_ and accepted_, declared after thread_,
        // have been initialised.
        thread_ = std::thread([this] { run(); });
    }
    // The thread uses host_ without a lock, so it has to be joined before the host is destroyed.
    // The join can take as long as one pause.
    ~PausingServer() {
        running_ = false;
        if (thread_.joinable())
            thread_.join();
        if (host_)
            enet_host_destroy(host_);
    }
    bool ok() const { return host_ != nullptr; }
    std::string address() const { return "vsk://127.0.0.1:" + std::to_string(port_); }
    int accepted() const { return accepted_.load(); }

private:
    void run() {
        while (running_) {
            ENetEvent event;
            // The 1 ms timeout ends the inner loop when nothing arrives, so running_ is looked at
            // again soon.
            while (enet_host_service(host_, &event, 1) > 0) {
                // The data of a connect event is the number the client passed when connecting,
                // here its protocol revision.
                if (event.type == ENET_EVENT_TYPE_CONNECT && event.data == PROTOCOL_OLDER) {
                    enet_peer_disconnect(event.peer, 3);
                    // The disconnect is merely queued until the host is serviced or flushed;
                    // without this it would leave after the pause rather than before it.
                    enet_host_flush(host_);
                    std::this_thread::sleep_for(std::chrono::milliseconds(pause_ms_));
                } else if (event.type == ENET_EVENT_TYPE_CONNECT) {
                    accepted_++;
                } else if (event.type == ENET_EVENT_TYPE_RECEIVE) {
                    // A received packet belongs to the receiver and leaks unless it is destroyed.
                    enet_packet_destroy(event.packet);
                }
            }
        }
    }

    int pause_ms_;
    int port_ = 0;
    ENetHost* host_ = nullptr;
    std::thread thread_;
    std::atomic<bool> running_{true};
    std::atomic<int> accepted_{0};
};

} // namespace

TEST_F(NetworkServerTest, LateRefusalDoesNotReachTheSecondAttempt) {
    for (int pause_ms : {5, 10, 30, 100}) {
        PausingServer server(pause_ms);
        ASSERT_TRUE(server.ok());
        for (int attempt = 1; attempt <= 3; attempt++) {
            SCOPED_TRACE(std::to_string(pause_ms) + " ms pause, attempt " + std::to_string(attempt));
            hooks = HookLog{};
            EXPECT_TRUE(network_connect(server.address().c_str()));
            EXPECT_EQ(server.accepted(), attempt);
            EXPECT_TRUE(hooks.center_messages.empty());
            network_disconnect();
        }
    }
}

namespace {

// Answers every datagram with a bare ENet disconnect command for peer slot 0, before any
// connection is verified: a refusal that arrives ahead of the connect event.
class RefusingSocket {
public:
    // Creating and binding the socket can fail separately, so bound_ is kept apart from socket_.
    // The thread starts just when a port was obtained.
    explicit RefusingSocket(uint32_t reason) : reason_(reason) {
        socket_ = enet_socket_create(ENET_SOCKET_TYPE_DATAGRAM);
        for (int attempt = 0; attempt < 20 && socket_ != ENET_SOCKET_NULL; attempt++) {
            ENetAddress address;
            enet_address_set_host_ip(&address, "127.0.0.1");
            port_ = next_port();
            address.port = (enet_uint16)port_;
            if (enet_socket_bind(socket_, &address) == 0) {
                bound_ = true;
                break;
            }
        }
        if (bound_)
            thread_ = std::thread([this] { run(); });
    }
    // Joined before the socket is destroyed, as run() may still be waiting on it.
    ~RefusingSocket() {
        running_ = false;
        if (thread_.joinable())
            thread_.join();
        if (socket_ != ENET_SOCKET_NULL)
            enet_socket_destroy(socket_);
    }
    bool ok() const { return bound_; }
    std::string address() const { return "vsk://127.0.0.1:" + std::to_string(port_); }

private:
    void run() {
        while (running_) {
            // Set again on each pass, because enet_socket_wait overwrites it with what happened. A
            // timeout clears the receive bit, and the loop goes back to check running_.
            enet_uint32 wait = ENET_SOCKET_WAIT_RECEIVE;
            if (enet_socket_wait(socket_, &wait, 1) != 0 || !(wait & ENET_SOCKET_WAIT_RECEIVE))
                continue;
            uint8_t data[1500];
            ENetBuffer buffer = {data, sizeof(data)};
            ENetAddress from;
            // The datagram's content is not examined; it is received to empty the queue and to
            // learn the sender's address.
            if (enet_socket_receive(socket_, &from, &buffer, 1) <= 0)
                continue;
            // Header: peer id 0, no sent time. Command: disconnect on no channel, sequence 1,
            // then the reason, all big-endian.
            const uint8_t reply[10] = {0, 0, ENET_PROTOCOL_COMMAND_DISCONNECT, 0xFF, 0, 1,
                                       (uint8_t)(reason_ >> 24), (uint8_t)(reason_ >> 16),
                                       (uint8_t)(reason_ >> 8), (uint8_t)reason_};
            // ENetBuffer wants a non-const pointer, though sending does not write through it. For
            // reason 4 the last four bytes are 0, 0, 0, 4.
            ENetBuffer out = {(void*)reply, sizeof(reply)};
            enet_socket_send(socket_, &from, &out, 1);
        }
    }

    uint32_t reason_;
    ENetSocket socket_ = ENET_SOCKET_NULL;
    int port_ = 0;
    bool bound_ = false;
    std::thread thread_;
    std::atomic<bool> running_{true};
};

} // namespace

TEST_F(NetworkServerTest, RefusalBeforeTheConnectEventShowsItsReason) {
    RefusingSocket server(4);
    ASSERT_TRUE(server.ok());
    ASSERT_FALSE(network_connect(server.address().c_str()));
    EXPECT_FALSE(network_connected);
    // Both revisions refused: one message, the server's reason, and no disconnect.
    EXPECT_EQ(hooks.center_messages,
              (std::vector<std::string>{"Could not connect to " + server.address() + ": Server full"}));
    EXPECT_TRUE(hooks.disconnects.empty());
    EXPECT_TRUE(log_.contains("server disconnected! reason: Server full"));
}

TEST(NetworkTwoServersTest, WorldUpdatesCarryOnlyTheirOwnServersPlayers) {
    ASSERT_TRUE(network_init());
    // Two servers in one process, each with one player, team 1 spawning in the west half and
    // team 2 in the east. Both send a world update on every service round.
    const int8_t teams[2] = {TEAM_1, TEAM_2};
    float spawn_x[2] = {};
    Server* servers[2] = {};
    server_helpers::ProtoClient clients[2];
    for (int i = 0; i < 2; i++) {
        ServerOptions o;
        o.seed = 7;
        o.world_update_seconds = 0;
        for (int attempt = 0; attempt < 20 && !servers[i]; attempt++) {
            o.port = next_port();
            servers[i] = server_create(&o);
        }
        ASSERT_NE(servers[i], nullptr);
        server_start(servers[i]);
        ASSERT_TRUE(clients[i].connect(o.port, 2000));
        PacketExistingPlayer ep{};
        ep.team = teams[i];
        strcpy(ep.name, "Twin");
        uint8_t b[64];
        clients[i].send(PACKET_EXISTING_PLAYER, b, write_PacketExistingPlayer(&ep, b, sizeof(b)));
        clients[i].flush();
    }
    for (int i = 0; i < 2; i++) {
        // Joined when the server has read the message, however loaded the machine; the
        // clients take what comes meanwhile. The deadline is only a guard.
        auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!server_player(servers[i], 0).joined && std::chrono::steady_clock::now() < end) {
            for (server_helpers::ProtoClient& c : clients)
                c.service();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        ServerPlayer p = server_player(servers[i], 0);
        ASSERT_TRUE(p.joined) << "server " << i;
        spawn_x[i] = p.pos[0];
        EXPECT_EQ(spawn_x[i] < 256, teams[i] == TEAM_1) << "server " << i;
    }
    // Service rounds as fast as they come, on one thread per server; each round may wait a
    // millisecond for the client, so that two spinning servers do not starve it of the
    // processor on a small machine (ThreadSanitizer on two cores).
    for (Server* s : servers)
        server_stop(s);
    std::atomic<bool> running{true};
    std::thread threads[2];
    for (int i = 0; i < 2; i++)
        threads[i] = std::thread([&, i] {
            while (running)
                server_service(servers[i], 1);
        });
    // Until each client has had its hundred updates: on a loaded machine the map transfer
    // before them alone can take longer than any fixed window. The deadline is only a guard.
    constexpr int ENOUGH = 100;
    int updates[2] = {0, 0}, foreign[2] = {0, 0};
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while ((updates[0] < ENOUGH || updates[1] < ENOUGH) && std::chrono::steady_clock::now() < end) {
        for (int i = 0; i < 2; i++)
            clients[i].service([&](uint8_t id, const uint8_t* p, size_t n) {
                PacketWorldUpdate wu;
                if (id != PACKET_WORLD_UPDATE || !read_PacketWorldUpdate(p, n, &wu) || wu.count < 1)
                    return;
                updates[i]++;
                foreign[i] += wu.entries[0].pos[0] != spawn_x[i];
            });
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    running = false;
    for (std::thread& t : threads)
        t.join();
    for (int i = 0; i < 2; i++) {
        EXPECT_GE(updates[i], ENOUGH) << "server " << i;
        EXPECT_EQ(foreign[i], 0) << "server " << i << ", of " << updates[i] << " updates";
        server_destroy(servers[i]);
    }
}

TEST_F(NetworkServerTest, MalformedServerMessagesAreSurvived) {
    start_server();
    ASSERT_TRUE(network_connect(address().c_str()));
    ASSERT_TRUE(pump_until([] { return map_download.decompressed_size > 0 && !map_download.loading; }, 10.0));
    const std::vector<std::vector<uint8_t>> messages = {
        {PACKET_STATE_DATA, 1, 2, 3},          // too short
        {PACKET_MAP_START, 1, 2},              // too short for either revision
        {PACKET_EXT_INFO, 3, 0, 1, 0xC0, 1, 0xC1}, // count 3 in 6 bytes: no answer
        {PACKET_HANDSHAKE_INIT},               // an empty challenge
        {200, 1, 2, 3},                        // no such message
        {},
    };
    ASSERT_TRUE(pump_until([&] { return server_client(server_, 0).ext_info_received; }, 5.0));
    // Taken after the login's own extension answer has arrived, so any increase comes from the
    // malformed request below.
    int ext_before = server_count(server_, PACKET_EXT_INFO);
    for (const auto& m : messages)
        if (!m.empty())
            server_send_raw(server_, 0, m.data(), m.size());
    // The first byte is the id, so the four bytes sent count as length 3. This message goes out
    // last, which makes its log line a sign that the list has been sent.
    ASSERT_TRUE(pump_until([&] { return log_.contains("Invalid packet id 200, length: 3"); }, 5.0));
    // Gives a wrongly sent answer time to reach the server before the counts are compared.
    pump_for(0.2);
    EXPECT_TRUE(network_connected);
    EXPECT_EQ(server_count(server_, PACKET_EXT_INFO), ext_before);
    EXPECT_TRUE(server_map_in_store());
}

TEST_F(NetworkServerTest, StateIsSentOnlyWhenItChanges) {
    start_server();
    network_handlers[PACKET_CREATE_PLAYER] = on_create_player;
    ASSERT_TRUE(network_connect(address().c_str()));
    ASSERT_TRUE(pump_until([] { return map_download.decompressed_size > 0 && !map_download.loading; }, 10.0));
    join(TEAM_1);
    Player* me = &players[local_player_id];
    // Counts run from the start of the server, so most checks compare with a number taken earlier
    // rather than with 0.
    auto count = [&](uint8_t id) { return server_count(server_, id); };
    const uint8_t state_ids[] = {PACKET_POSITION_DATA, PACKET_ORIENTATION_DATA, PACKET_INPUT_DATA,
                                 PACKET_WEAPON_INPUT, PACKET_SET_TOOL};

    // Standing still: the first position and orientation, then nothing.
    pump_for(0.3);
    int positions = count(PACKET_POSITION_DATA), orientations = count(PACKET_ORIENTATION_DATA);
    EXPECT_LE(positions, 1);
    EXPECT_LE(orientations, 1);
    // Longer than two of the 1 s position intervals, so a resend on a timer would show.
    pump_for(2.2);
    EXPECT_EQ(count(PACKET_POSITION_DATA), positions);
    EXPECT_EQ(count(PACKET_ORIENTATION_DATA), orientations);

    // Moving sends one position after the 1 s cadence; a turn under half a degree sends no
    // orientation, a larger one does.
    me->pos[0] += 1.0f;
    // 0.4 degrees is about 0.007 radians. Cosine and sine keep the orientation at unit length, so
    // the turn is the sole change.
    float a = 0.4f * 3.14159265f / 180.0f;
    me->orientation[0] = cosf(a);
    me->orientation[2] = sinf(a);
    pump_for(1.3);
    EXPECT_EQ(count(PACKET_POSITION_DATA), positions + 1);
    EXPECT_EQ(count(PACKET_ORIENTATION_DATA), orientations);
    a = 5.0f * 3.14159265f / 180.0f;
    me->orientation[0] = cosf(a);
    me->orientation[2] = sinf(a);
    // Short on purpose: a turn has to go out without waiting for the 1 s interval that positions
    // follow.
    pump_for(0.3);
    EXPECT_EQ(count(PACKET_ORIENTATION_DATA), orientations + 1);

    // Inputs and tools go out once per change, weapon input only bits 0-1.
    me->input_keys = INPUT_FORWARD | INPUT_SPRINT;
    me->weapon_input = 0xFF;
    me->held_tool = TOOL_SPADE;
    pump_for(0.3);
    EXPECT_EQ(count(PACKET_INPUT_DATA), 1);
    EXPECT_EQ(count(PACKET_WEAPON_INPUT), 1);
    EXPECT_EQ(count(PACKET_SET_TOOL), 1);
    for (const ServerMessage& m : server_messages(server_)) {
        if (m.id == PACKET_WEAPON_INPUT) {
            // The sender's id, then 0xFF reduced to its two low bits, 3.
            EXPECT_EQ(m.payload, (std::vector<uint8_t>{local_player_id, 3}));
        }
    }

    // Spectating or dead: nothing at all, whatever changes.
    auto totals = [&] {
        int n = 0;
        for (uint8_t id : state_ids)
            n += count(id);
        return n;
    };
    // Round 0 is a living spectator, round 1 a dead member of team 1, so each condition has to
    // stop the sending by itself.
    for (int round = 0; round < 2; round++) {
        if (round == 0)
            me->team = TEAM_SPECTATOR;
        else
            me->team = TEAM_1, me->alive = 0;
        int before = totals();
        me->pos[0] += 5.0f;
        me->orientation[0] = -me->orientation[0];
        me->input_keys ^= INPUT_JUMP;
        me->weapon_input ^= 1;
        // Picks a tool other than the current one each time: spade to block in the first round,
        // block to gun in the second. Together with the lines above, all five kinds of state
        // change, and the 1.5 s that follow exceed the position interval.
        me->held_tool = me->held_tool == TOOL_BLOCK ? TOOL_GUN : TOOL_BLOCK;
        pump_for(1.5);
        EXPECT_EQ(totals(), before) << (round == 0 ? "spectator" : "dead");
    }
    EXPECT_EQ(server_client(server_, 0).malformed, 0);
    // Refills the handler table, which still holds on_create_player.
    network_init();
}
