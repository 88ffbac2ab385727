// The server browser's data: a master list of 1,000 and of 100,000 servers (about 15 MB, read
// on a worker thread) parsed and sorted in the default order, and the CPU the ping thread
// uses while it has nothing to do.
#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "net/ping.h"
#include "net/serverlist.h"

namespace {

std::string list_body(int servers) {
    std::string body = "[";
    for (int i = 0; i < servers; i++) {
        body += std::string(i ? "," : "") + "{\"name\": \"Server number " + std::to_string(i * 7919 % servers) +
                "\", \"identifier\": \"vsk://" + std::to_string(16777343 + i) + ":32887\", \"map\": \"hills\", " +
                "\"game_mode\": \"ctf\", \"country\": \"DE\", \"players_current\": " + std::to_string(i % 33) +
                ", \"players_max\": 32}";
    }
    return body + "]";
}

void BM_ServerListParseAndSort(benchmark::State& state) {
    const std::string body = list_body((int)state.range(0));
    std::vector<ServerEntry> rows;
    for (auto _ : state) {
        serverlist_parse(body.data(), body.size(), &rows);
        std::sort(rows.begin(), rows.end(), serverlist_before);
        benchmark::DoNotOptimize(rows.data());
    }
    state.counters["bytes"] = (double)body.size();
}
BENCHMARK(BM_ServerListParseAndSort)->Arg(1000)->Arg(100000)->Unit(benchmark::kMillisecond);

double cpu_seconds() {
    rusage u;
    getrusage(RUSAGE_SELF, &u);
    return (double)u.ru_utime.tv_sec + u.ru_utime.tv_usec * 1e-6 + (double)u.ru_stime.tv_sec + u.ru_stime.tv_usec * 1e-6;
}

// Process CPU per wall second while the main thread sleeps: first during the discovery
// window (the thread polls every millisecond), then idle (blocked on its queue).
void BM_PingThreadIdleCpu(benchmark::State& state) {
    snprintf(ping_options.discovery_address, sizeof(ping_options.discovery_address), "127.0.0.1");
    ping_options.lan_port_first = 9; // nobody answers
    ping_options.lan_port_count = 1;
    ping_options.lan_wait_seconds = 2;
    ping_init();
    ping_start();
    for (auto _ : state) {
        double wall = 1.8;
        double cpu = cpu_seconds();
        std::this_thread::sleep_for(std::chrono::duration<double>(wall));
        state.counters["discovery_cpu_ms_per_s"] = (cpu_seconds() - cpu) * 1000 / wall;
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        cpu = cpu_seconds();
        wall = 3;
        std::this_thread::sleep_for(std::chrono::duration<double>(wall));
        state.counters["idle_cpu_ms_per_s"] = (cpu_seconds() - cpu) * 1000 / wall;
    }
    ping_stop();
}
BENCHMARK(BM_PingThreadIdleCpu)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace
