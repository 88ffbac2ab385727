// Helpers shared by the networking tests: a temporary working folder, a captured log, map
// comparison and servicing the client connection while a test waits.
#pragma once

#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <enet/enet.h>
#include <libdeflate.h>

#include "core/log.h"
#include "game/game_state.h"
#include "game/player.h"
#include "net/network.h"
#include "world/block.h"
#include "world/chunk.h"
#include "world/map.h"
#include "world_helpers.h"

// Runs the test inside a fresh folder with a cache/ subfolder ("cache/..." is relative).
class TempFolder {
public:
    TempFolder() {
        char templ[] = "/tmp/kestrava-net-XXXXXX";
        path_ = mkdtemp(templ);
        old_ = std::filesystem::current_path();
        std::filesystem::current_path(path_);
        std::filesystem::create_directory("cache");
    }
    ~TempFolder() {
        std::filesystem::current_path(old_);
        std::filesystem::remove_all(path_);
    }

private:
    std::string path_;
    std::filesystem::path old_;
};

// Sends the console part of the log into a buffer the test can search.
class LogCapture {
public:
    LogCapture() {
        file_ = tmpfile();
        log_set_console(file_);
    }
    ~LogCapture() {
        log_set_console(nullptr);
        fclose(file_);
    }
    std::string text() {
        fflush(file_);
        long size = ftell(file_);
        std::string s((size_t)size, '\0');
        rewind(file_);
        size_t n = fread(s.data(), 1, (size_t)size, file_);
        s.resize(n);
        fseek(file_, 0, SEEK_END);
        return s;
    }
    bool contains(const std::string& needle) { return text().find(needle) != std::string::npos; }
    int count_level(const char* level) {
        std::string s = text();
        int n = 0;
        for (size_t at = s.find(level); at != std::string::npos; at = s.find(level, at + 1))
            n++;
        return n;
    }

private:
    FILE* file_;
};

inline std::vector<uint8_t> zlib_compress(const std::vector<uint8_t>& data, int level = 6) {
    libdeflate_compressor* c = libdeflate_alloc_compressor(level);
    std::vector<uint8_t> out(libdeflate_zlib_compress_bound(c, data.size()));
    out.resize(libdeflate_zlib_compress(c, data.data(), data.size(), out.data(), out.size()));
    libdeflate_free_compressor(c);
    return out;
}

// Same solid bits and the same colours (shading byte aside) in every list.
inline ::testing::AssertionResult maps_equal(const VoxelMap* a, const VoxelMap* b) {
    if (!a->solid_bits || !b->solid_bits)
        return ::testing::AssertionFailure() << "a map is missing";
    if (a->width != b->width || a->height != b->height || a->depth != b->depth)
        return ::testing::AssertionFailure() << "sizes differ";
    size_t words = (size_t)a->width * a->height * a->depth / 32;
    if (memcmp(a->solid_bits, b->solid_bits, words * 4) != 0)
        return ::testing::AssertionFailure() << "solid bits differ";
    size_t lists = (size_t)((a->width + 15) / 16) * ((a->height + 15) / 16);
    for (size_t i = 0; i < lists; i++) {
        const ColorList& la = a->color_lists[i];
        const ColorList& lb = b->color_lists[i];
        if (la.count != lb.count)
            return ::testing::AssertionFailure() << "colour list " << i << " sizes differ";
        for (uint32_t k = 0; k < la.count; k++)
            if (la.entries[k].key != lb.entries[k].key ||
                ((la.entries[k].color ^ lb.entries[k].color) & 0xFFFFFF))
                return ::testing::AssertionFailure() << "colour list " << i << " differs";
    }
    return ::testing::AssertionSuccess();
}

// Services the client connection until done() holds or the time is up.
inline bool pump_until(const std::function<bool()>& done, double seconds) {
    auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < end) {
        network_update();
        if (done())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return done();
}

inline void pump_for(double seconds) {
    pump_until([] { return false; }, seconds);
}

// The client's game state, players and map as at start-up.
inline void reset_client_world() {
    player_init_all();
    game_state_init();
    std::unique_lock<std::shared_mutex> guard(map_lock);
    map_free(&map_world);
    map_create(&map_world, 512, 512, 64, nullptr, 0);
}

// A UDP port on 127.0.0.1, of the system's choice, held by the test and never answered: a
// port merely thought free could be taken by another test's server meanwhile. What arrives
// stays queued for ports().
class SilentSocket {
public:
    SilentSocket() {
        socket_ = enet_socket_create(ENET_SOCKET_TYPE_DATAGRAM);
        ENetAddress address;
        enet_address_set_host_ip(&address, "127.0.0.1");
        address.port = 0;
        if (socket_ != ENET_SOCKET_NULL && enet_socket_bind(socket_, &address) == 0 &&
            enet_socket_get_address(socket_, &address) == 0)
            port = address.port;
    }
    ~SilentSocket() {
        if (socket_ != ENET_SOCKET_NULL)
            enet_socket_destroy(socket_);
    }
    std::string address() const { return "vsk://127.0.0.1:" + std::to_string(port); }
    // The local ports that datagrams came from: one a connection attempt.
    std::set<int> ports() {
        std::set<int> from;
        for (;;) {
            enet_uint32 wait = ENET_SOCKET_WAIT_RECEIVE;
            if (enet_socket_wait(socket_, &wait, 0) != 0 || !(wait & ENET_SOCKET_WAIT_RECEIVE))
                return from;
            uint8_t data[1500];
            ENetBuffer buffer = {data, sizeof(data)};
            ENetAddress sender;
            if (enet_socket_receive(socket_, &sender, &buffer, 1) <= 0)
                return from;
            from.insert(sender.port);
        }
    }

    int port = 0;

private:
    ENetSocket socket_ = ENET_SOCKET_NULL;
};
