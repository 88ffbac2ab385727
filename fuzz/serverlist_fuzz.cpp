// The master server list (a JSON array of servers), read as the browser reads it, and its rows
// sorted by every column.
#include "serverlist_checks.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz_quiet_log();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzBlock body(data, size);
    std::vector<ServerEntry> rows;
    const char* why = nullptr;
    if (!serverlist_parse((const char*)body.bytes, body.size, &rows, &why)) {
        FUZZ_REQUIRE(rows.empty());
        FUZZ_REQUIRE(why && (!strcmp(why, "not JSON") || !strcmp(why, "not a JSON array")));
        return 0;
    }
    FUZZ_REQUIRE(rows.size() <= (size_t)SERVERLIST_MAX);
    for (const ServerEntry& e : rows) {
        check_row(e);
        FUZZ_REQUIRE(e.ping == PING_UNMEASURED);
    }
    check_orders(rows);
    return 0;
}
