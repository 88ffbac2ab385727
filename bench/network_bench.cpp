// Map download over loopback: from the map start message to the map in the store, for a
// full generated map served by the in-process server. Reported split into the transfer
// (map start until the state message), the zlib decompression and the VXL decode.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <mutex>
#include <thread>

#include "core/log.h"
#include "world/map.h"
#include "net/map_download.h"
#include "net/network.h"
#include "server.h"

namespace {

using Clock = std::chrono::steady_clock;
// Written by the two timing handlers below and read by the benchmark loop, which clears map_done
// before it asks for another map.
Clock::time_point map_start_time;
Clock::time_point state_time;
bool map_done = false;

// The clock is read before the real handler runs, so the work of map_download_start counts towards
// the transfer.
void timed_map_start(const uint8_t* data, size_t length) {
    map_start_time = Clock::now();
    map_download_start(data, length);
}

// The handler that timed_state replaces; it must be saved before the table entry is overwritten.
NetworkHandler state_handler = nullptr;
void timed_state(const uint8_t* data, size_t length) {
    // Taken before the real handler, while map_done is set after it returns. The pump therefore
    // ends only once the handler's own work is complete, and that work stays out of the transfer
    // time.
    state_time = Clock::now();
    state_handler(data, length);
    map_done = true;
}

// Calls network_update without sleeping until the flag is set or the time is up; false means the
// deadline passed first.
bool pump_until_map(double seconds) {
    auto end = Clock::now() + std::chrono::duration<double>(seconds);
    while (!map_done && Clock::now() < end)
        network_update();
    return map_done;
}

} // namespace

static void BM_MapDownloadLoopback(benchmark::State& state) {
    FILE* sink = fopen("/dev/null", "w");
    log_set_console(sink);
    if (!network_init()) {
        state.SkipWithError("no network host");
        return;
    }
    {
        // Exclusive hold on the map while it is created anew.
        std::unique_lock<std::shared_mutex> guard(map_lock);
        map_create(&map_world, 512, 512, 64, nullptr, 0);
    }
    ServerOptions options;
    options.seed = 3;
    Server* server = nullptr;
    // Tries 20 neighbouring ports from a start that depends on the process id, so that runs side
    // by side seldom collide. Process 12345 begins at 52345 and goes on to 52346 if that fails.
    for (int attempt = 0; attempt < 20 && !server; attempt++) {
        options.port = 40000 + (int)((unsigned)getpid() % 20000u) + attempt;
        server = server_create(&options);
    }
    if (!server) {
        state.SkipWithError("no server");
        return;
    }
    server_start(server);
    // Saving has to come before replacing, or timed_state would call itself. Entry 18 needs no
    // saved copy because timed_map_start calls map_download_start by name.
    state_handler = network_handlers[15];
    network_handlers[15] = timed_state;
    network_handlers[18] = timed_map_start;
    char address[64];
    snprintf(address, sizeof(address), "vsk://127.0.0.1:%i", options.port);
    map_done = false;
    // The map that comes with the connection is waited for here, outside the timed loop.
    if (!network_connect(address) || !pump_until_map(20.0)) {
        state.SkipWithError("no connection");
        server_destroy(server);
        return;
    }
    double transfer = 0, decompress = 0, decode = 0;
    int passes = 0;
    for (auto _ : state) {
        // Without this the pump would return at once on the flag left by the previous map.
        map_done = false;
        server_send_map(server, 0);
        if (!pump_until_map(20.0)) {
            state.SkipWithError("map did not arrive");
            break;
        }
        auto done = Clock::now();
        // Counted from the map start message, so the server's delay before sending it is left out.
        state.SetIterationTime(std::chrono::duration<double>(done - map_start_time).count());
        transfer += std::chrono::duration<double>(state_time - map_start_time).count();
        decompress += map_download.decompress_seconds;
        decode += map_download.decode_seconds;
        passes += map_download.decompress_passes;
    }
    // The sums become averages per iteration, and the factor 1e3 turns seconds into milliseconds.
    double n = (double)state.iterations();
    state.counters["transfer_ms"] = transfer / n * 1e3;
    state.counters["decompress_ms"] = decompress / n * 1e3;
    state.counters["decode_ms"] = decode / n * 1e3;
    state.counters["passes"] = passes / n;
    state.counters["stream_KiB"] = (double)server_map_stream(server).size() / 1024.0;
    state.counters["vxl_KiB"] = (double)server_map_vxl(server).size() / 1024.0;
    network_disconnect();
    server_destroy(server);
    network_init();
    log_set_console(nullptr);
    fclose(sink);
}
BENCHMARK(BM_MapDownloadLoopback)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);

// Decompression and decode alone, on the same kind of stream, without the network.
static void BM_MapDownloadFinish(benchmark::State& state) {
    FILE* sink = fopen("/dev/null", "w");
    log_set_console(sink);
    ServerOptions options;
    options.seed = 3;
    options.port = 0; // any free port; only the map is used
    Server* server = server_create(&options);
    if (!server) {
        state.SkipWithError("no server");
        return;
    }
    const auto& stream = server_map_stream(server);
    const uint8_t start[4] = {0, 0, 0, 0};
    for (auto _ : state) {
        map_download_start(start, sizeof(start));
        // Feeds the stream in pieces of at most 8192 bytes; 20000 bytes would go in as 8192, 8192
        // and 3616.
        for (size_t at = 0; at < stream.size(); at += 8192)
            map_download_chunk(stream.data() + at, std::min<size_t>(8192, stream.size() - at));
        map_download_finish();
    }
    state.counters["decompress_ms"] = map_download.decompress_seconds * 1e3;
    state.counters["decode_ms"] = map_download.decode_seconds * 1e3;
    // Throughput is measured in bytes of the decoded VXL map, not of the compressed stream.
    state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)server_map_vxl(server).size());
    server_destroy(server);
    log_set_console(nullptr);
    fclose(sink);
}
BENCHMARK(BM_MapDownloadFinish)->Unit(benchmark::kMillisecond);
