// Replies as the ping thread takes them: ping answers of listed servers and LAN servers'
// descriptions, both merged into the shared server list. An input is a run of records: a kind
// byte, then for a ping the row it answers and the round trip, for a LAN reply the sender's
// port and the datagram.
#include "net/ping.h"
#include "serverlist_checks.h"

namespace {

// The master list's rows the replies answer, one of them twice.
void list_rows() {
    std::lock_guard<std::mutex> guard(server_list_lock);
    server_list.entries.clear();
    for (int i = 0; i < 6; i++) {
        ServerEntry e{};
        e.current = i;
        e.max = 32;
        e.ping = PING_UNMEASURED;
        snprintf(e.name, sizeof(e.name), "server %i", i);
        snprintf(e.identifier, sizeof(e.identifier), "vsk://127.0.0.%i:32887", i % 5 + 1);
        snprintf(e.country, sizeof(e.country), "DE");
        server_list.entries.push_back(e);
    }
    server_list.sort_column = SERVERLIST_DEFAULT;
    server_list.sort_reversed = false;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz_quiet_log();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzReader in{data, size};
    list_rows();
    serverlist_sort(in.byte() % 6 - 1);
    while (!in.done()) {
        const uint8_t kind = in.byte();
        if (kind & 1) {
            const uint16_t port = in.u16();
            FuzzBlock datagram(in.take(in.length()));
            ServerEntry row;
            if (!serverlist_parse_lan((const char*)datagram.bytes, datagram.size, &row))
                continue;
            check_row(row);
            row.ping = kind >> 1;
            ping_lan_identifier(0x0100007F, port, row.identifier, sizeof(row.identifier));
            snprintf(row.country, sizeof(row.country), "LAN");
            serverlist_ping_result(&row, 0, nullptr);
        } else {
            FuzzBlock datagram(in.take(in.length()));
            char identifier[64];
            snprintf(identifier, sizeof(identifier), "vsk://127.0.0.%i:32887", in.byte() % 6 + 1);
            int32_t ms = (int32_t)(in.u16() | in.u16() << 16);
            float seconds;
            memcpy(&seconds, &ms, sizeof(seconds));
            if (ping_reply_matches(datagram.bytes, datagram.size)) {
                FUZZ_REQUIRE(datagram.size >= 2 && datagram.bytes[0] == 'H' && datagram.bytes[1] == 'I');
                serverlist_ping_result(nullptr, seconds, identifier);
            }
        }
    }
    std::vector<ServerEntry> rows;
    {
        std::lock_guard<std::mutex> guard(server_list_lock);
        rows = server_list.entries;
        int lan = 0;
        for (const ServerEntry& e : rows) {
            check_row(e);
            lan += !strcmp(e.country, "LAN");
        }
        FUZZ_REQUIRE(lan <= SERVERLIST_LAN_MAX);
        // The list keeps the order in force through every change.
        const int column = server_list.sort_column;
        const bool reversed = server_list.sort_reversed;
        FUZZ_REQUIRE(std::is_sorted(rows.begin(), rows.end(), [&](const ServerEntry& a, const ServerEntry& b) {
            return serverlist_column_before(a, b, column, reversed);
        }));
    }
    check_orders(rows);
    return 0;
}
