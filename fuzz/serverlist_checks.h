// What must hold of server list rows, however they were read: texts inside their fields and
// an order that sorting can rely on.
#pragma once

#include <algorithm>
#include <vector>

#include "fuzz_support.h"
#include "net/serverlist.h"

inline void check_row(const ServerEntry& e) {
    FUZZ_REQUIRE(fuzz_terminated(e.name, sizeof(e.name)));
    FUZZ_REQUIRE(fuzz_terminated(e.map, sizeof(e.map)));
    FUZZ_REQUIRE(fuzz_terminated(e.gamemode, sizeof(e.gamemode)));
    FUZZ_REQUIRE(fuzz_terminated(e.identifier, sizeof(e.identifier)));
    FUZZ_REQUIRE(fuzz_terminated(e.country, sizeof(e.country)));
    FUZZ_REQUIRE(e.ping >= 0 || e.ping == PING_UNMEASURED || e.ping == PING_NO_ANSWER);
}

// Every column's order is a strict weak order on these rows (std::sort reads past the rows
// when it is not), and sorting by it leaves them sorted.
inline void check_orders(std::vector<ServerEntry> rows) {
    if (rows.size() > 16)
        rows.resize(16);
    for (int column = SERVERLIST_DEFAULT; column <= SERVERLIST_PING; column++) {
        for (bool reversed : {false, true}) {
            auto before = [&](const ServerEntry& a, const ServerEntry& b) {
                return serverlist_column_before(a, b, column, reversed);
            };
            for (const ServerEntry& a : rows) {
                FUZZ_REQUIRE(!before(a, a));
                for (const ServerEntry& b : rows) {
                    if (!before(a, b))
                        continue;
                    FUZZ_REQUIRE(!before(b, a));
                    for (const ServerEntry& c : rows)
                        FUZZ_REQUIRE(!before(b, c) || before(a, c));
                }
            }
            std::vector<ServerEntry> sorted = rows;
            std::sort(sorted.begin(), sorted.end(), before);
            FUZZ_REQUIRE(std::is_sorted(sorted.begin(), sorted.end(), before));
        }
    }
}
