// The cost to the main thread of handing a long list to the pinger, and the CPU the ping
// thread then uses while it paces and retries the pings (every row names a loopback port
// nobody answers on).
#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "net/ping.h"
#include "net/serverlist.h"

namespace {

std::vector<std::string> identifiers(int n) {
    std::vector<std::string> out;
    for (int i = 0; i < n; i++)
        out.push_back("vsk://127.0.0.1:" + std::to_string(40000 + i % 20000));
    return out;
}

void start_thread() {
    snprintf(ping_options.discovery_address, sizeof(ping_options.discovery_address), "127.0.0.1");
    ping_options.lan_port_first = 9; // nobody answers
    ping_options.lan_port_count = 1;
    ping_init();
    ping_start();
}

// One refresh's hand-over of `rows` rows, as the list's reader does it on the main thread.
void BM_QueueList(benchmark::State& state) {
    start_thread();
    std::vector<std::string> ids = identifiers((int)state.range(0));
    for (auto _ : state) {
        ping_clear();
        for (const std::string& id : ids)
            benchmark::DoNotOptimize(ping_server(id.c_str()));
    }
    ping_clear();
    ping_stop();
}
BENCHMARK(BM_QueueList)->Arg(4096)->Arg(100000)->Unit(benchmark::kMillisecond);

double cpu_seconds() {
    rusage u;
    getrusage(RUSAGE_SELF, &u);
    return (double)u.ru_utime.tv_sec + u.ru_utime.tv_usec * 1e-6 + (double)u.ru_stime.tv_sec + u.ru_stime.tv_usec * 1e-6;
}

// Process CPU per wall second while 4,096 pings are paced out and retried.
void BM_PingThreadBusyCpu(benchmark::State& state) {
    start_thread();
    for (auto _ : state) {
        for (const std::string& id : identifiers(4096))
            ping_server(id.c_str());
        double cpu = cpu_seconds();
        double wall = 5;
        std::this_thread::sleep_for(std::chrono::duration<double>(wall));
        state.counters["cpu_ms_per_s"] = (cpu_seconds() - cpu) * 1000 / wall;
    }
    ping_clear();
    ping_stop();
}
BENCHMARK(BM_PingThreadBusyCpu)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace
